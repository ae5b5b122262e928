#pragma once
// ID3 tags for tests: ID3v2.2 to 2.4 tags of text frames (with an optional footer, padding
// and damaged sizes) and 128-byte ID3v1 tags.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Id3Frame {
    std::string id;       // "TIT2", "TPE1" (v2.3/2.4) or "TT2", "TP1" (v2.2)
    uint8_t encoding = 0; // 0 ISO-8859-1, 1 UTF-16, 3 UTF-8
    std::string text;     // bytes after the encoding byte
    uint16_t flags = 0;   // v2.3/2.4 frame flags
    std::optional<uint32_t> sizeOverride;
};

struct Id3v2Spec {
    uint8_t major = 3;
    uint8_t flags = 0; // 0x10 writes a footer (v2.4)
    std::vector<Id3Frame> frames;
    uint32_t padding = 0;
    std::optional<uint32_t> sizeOverride; // the header's tag size
};

std::vector<uint8_t> WriteId3v2(const Id3v2Spec& spec);
// "TAG", title (30), artist (30), album, year, comment, genre.
std::vector<uint8_t> WriteId3v1(const std::string& title, const std::string& artist);
// A 10-byte header of that many bytes of zeros after it.
std::vector<uint8_t> Id3v2Filler(uint32_t totalBytes);

} // namespace testsupport
