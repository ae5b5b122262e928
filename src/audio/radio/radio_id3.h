#pragma once
// Title and artist of an MP3 file from its tags: an ID3v2 tag (versions 2.2 to 2.4) at the
// start of the file or appended before its end (found through the tag's footer), else an
// ID3v1 tag in the file's last 128 bytes. Texts come back in Latin-1.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct RadioTrackTags {
    std::string title;
    std::string artist;
};

// Reads count bytes at offset of the file; the number of bytes read.
using RadioFileReadAt = std::function<size_t(uint64_t offset, void* buffer, size_t count)>;

// True when an ID3v2 tag gives a title (the artist is optional). A frame is taken only when
// its text is 1 to 63 bytes after the encoding byte, in ISO-8859-1 or UTF-8; every size is
// held to the tag and the tag to the file.
bool ReadId3v2Tags(const RadioFileReadAt& read, uint64_t fileSize, RadioTrackTags& out);
// True when the file ends with an ID3v1 tag; title and artist at most 30 characters.
bool ReadId3v1Tags(const RadioFileReadAt& read, uint64_t fileSize, RadioTrackTags& out);

// UTF-8 to Latin-1: characters above 255 become '?'; bytes that are no UTF-8 stay as they are.
std::string RadioUtf8ToLatin1(const std::string& text);
