/*
 * Reads an MP3 file's title and artist through a read function the caller supplies, and keeps no
 * state between calls. ReadId3v2Tags locates the tag, loads its whole body into memory, undoes
 * unsynchronisation and walks the frames until it meets padding or a size that does not fit.
 * ReadId3v1Tags decodes the fixed record at the file's end. Neither calls the other, so trying one
 * after the other is up to the caller, and both write the result only on success.
 */
#include "audio/radio/radio_id3.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t kId3HeaderSize = 10;
constexpr size_t kId3v1Size = 128;
constexpr size_t kMaxTakenText = 63;

bool ReadExactly(const RadioFileReadAt& read, uint64_t offset, void* buffer, size_t count)
{
    // A short read counts as a failure, so callers do not parse a half-filled buffer.
    return read(offset, buffer, count) == count;
}

// A 28-bit size of four 7-bit bytes; false when a byte has its top bit set.
bool SyncsafeSize(const uint8_t* p, uint32_t& size)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return false;
    // Each byte gives seven bits: 00 00 02 01 is 2 * 128 + 1 = 257.
    size = uint32_t(p[0]) << 21 | uint32_t(p[1]) << 14 | uint32_t(p[2]) << 7 | uint32_t(p[3]);
    return true;
}

uint32_t BigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// Removes the 0x00 that unsynchronisation puts after every 0xFF.
void Resynchronise(std::vector<uint8_t>& data)
{
    // Works in place, since out does not pass i. FF 00 00 becomes FF 00: one zero goes, the next
    // is kept.
    size_t out = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        data[out++] = data[i];
        if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00)
            ++i;
    }
    data.resize(out);
}

struct Id3Header {
    uint8_t major = 0;
    uint8_t flags = 0;
    uint32_t size = 0; // the bytes after the header, without a footer
};

bool ParseId3Header(const uint8_t* p, const char* magic, Id3Header& header)
{
    if (std::memcmp(p, magic, 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF)
        return false;
    header.major = p[3];
    header.flags = p[5];
    return SyncsafeSize(p + 6, header.size);
}

// Where an ID3v2 tag starts: at the file's start, or found through a footer at the end
// (before an ID3v1 tag when there is one).
bool LocateId3v2(const RadioFileReadAt& read, uint64_t fileSize, uint64_t& start, Id3Header& header)
{
    uint8_t bytes[kId3HeaderSize];
    if (fileSize >= kId3HeaderSize && ReadExactly(read, 0, bytes, sizeof bytes) &&
        ParseId3Header(bytes, "ID3", header)) {
        start = 0;
        // A tag at the start that runs past the file's end fails the search outright; the footer
        // is not tried then.
        return kId3HeaderSize + uint64_t(header.size) <= fileSize;
    }
    for (uint64_t tail : {uint64_t(0), uint64_t(kId3v1Size)}) {
        if (fileSize < tail + 2 * kId3HeaderSize)
            continue;
        const uint64_t footer = fileSize - tail - kId3HeaderSize;
        Id3Header foot;
        if (!ReadExactly(read, footer, bytes, sizeof bytes) || !ParseId3Header(bytes, "3DI", foot))
            continue;
        // Keeps the subtraction below from wrapping under zero. With a 1000-byte file, the footer
        // at 990 and a size of 200, the tag starts at 780.
        if (uint64_t(foot.size) + kId3HeaderSize > footer)
            continue;
        start = footer - foot.size - kId3HeaderSize;
        if (ReadExactly(read, start, bytes, sizeof bytes) && ParseId3Header(bytes, "ID3", header) &&
            header.size == foot.size)
            return true;
    }
    return false;
}

// The text of a text frame when it is taken: 1 to 63 bytes after the encoding byte, in
// ISO-8859-1 (kept) or UTF-8 (converted).
bool TakeFrameText(const uint8_t* data, size_t size, std::string& out)
{
    // Also rejects an empty frame before its encoding byte is read.
    if (size < 2 || size - 1 > kMaxTakenText)
        return false;
    const uint8_t encoding = data[0];
    if (encoding != 0 && encoding != 3)
        return false;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::string value(text, strnlen(text, size - 1));
    out = encoding == 3 ? RadioUtf8ToLatin1(value) : value;
    return true;
}

} // namespace

bool ReadId3v2Tags(const RadioFileReadAt& read, uint64_t fileSize, RadioTrackTags& out)
{
    uint64_t start = 0;
    Id3Header header;
    if (!LocateId3v2(read, fileSize, start, header))
        return false;
    // Version 2.2 had a compression flag that no reader knows how to undo.
    if (header.major == 2 && (header.flags & 0x40))
        return false;
    // LocateId3v2 has held this size to the file, so a damaged header cannot ask for more memory
    // than the file is long.
    std::vector<uint8_t> body(header.size);
    if (!body.empty() && !ReadExactly(read, start + kId3HeaderSize, body.data(), body.size()))
        return false;
    const bool tagUnsynchronised = (header.flags & 0x80) != 0;
    // Up to 2.3 the whole tag is undone at once, before the sizes inside it are read. In 2.4 this
    // waits for each frame, because the frame sizes count the bytes as stored.
    if (tagUnsynchronised && header.major < 4)
        Resynchronise(body);

    size_t pos = 0;
    if (header.major > 2 && (header.flags & 0x40)) {
        if (body.size() < 4)
            return false;
        uint32_t extended = 0;
        if (header.major == 3) {
            // The 2.3 size leaves out its own four bytes, so a stored 6 skips 10; the 2.4 size
            // includes them.
            extended = BigEndian(body.data(), 4) + 4;
        } else if (!SyncsafeSize(body.data(), extended) || extended < 6) {
            return false;
        }
        if (extended > body.size())
            return false;
        pos = extended;
    }

    const bool v22 = header.major == 2;
    const size_t idBytes = v22 ? 3 : 4;
    const size_t frameHeader = v22 ? 6 : 10;
    const char* titleId = v22 ? "TT2" : "TIT2";
    const char* artistId = v22 ? "TP1" : "TPE1";
    bool haveTitle = false, haveArtist = false;
    std::string title, artist;
    while (pos + frameHeader <= body.size()) {
        const uint8_t* p = body.data() + pos;
        bool idValid = true;
        for (size_t i = 0; i < idBytes; ++i)
            idValid = idValid && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9'));
        if (!idValid)
            break; // padding, or the end of what can be read
        uint32_t size = 0;
        uint8_t format = 0;
        if (v22) {
            size = BigEndian(p + 3, 3);
        } else if (header.major == 3) {
            size = BigEndian(p + 4, 4);
            format = p[9];
        } else {
            if (!SyncsafeSize(p + 4, size))
                break;
            format = p[9];
        }
        // The loop's condition has shown that a frame header fits, so this subtraction cannot go
        // below zero.
        if (size > body.size() - pos - frameHeader)
            break; // a frame larger than the rest of its tag
        const uint8_t* data = p + frameHeader;
        // Advanced before the checks, so that each continue below goes on with the next frame.
        pos += frameHeader + size;

        const bool isTitle = std::memcmp(p, titleId, idBytes) == 0;
        const bool isArtist = std::memcmp(p, artistId, idBytes) == 0;
        // Passes over other frames and repeats of one already taken. A frame rejected further down
        // leaves its flag false, so a second title frame can still supply the text.
        if ((!isTitle || haveTitle) && (!isArtist || haveArtist))
            continue;
        // A copy, because the steps below remove bytes while later frames are still to be read
        // from body.
        std::vector<uint8_t> frameData(data, data + size);
        if (header.major == 3) {
            if (format & 0xC0) // compressed or encrypted
                continue;
            if (format & 0x20) { // grouping identity
                if (frameData.empty())
                    continue;
                frameData.erase(frameData.begin());
            }
        } else if (header.major == 4) {
            if (format & 0x0C) // compressed or encrypted
                continue;
            // A grouping byte and a four-byte length may precede the text: format 0x41 skips five
            // bytes.
            size_t skip = (format & 0x40 ? 1 : 0) + (format & 0x01 ? 4 : 0);
            if (skip > frameData.size())
                continue;
            frameData.erase(frameData.begin(), frameData.begin() + std::ptrdiff_t(skip));
            if ((format & 0x02) || tagUnsynchronised)
                Resynchronise(frameData);
        }
        std::string text;
        if (!TakeFrameText(frameData.data(), frameData.size(), text))
            continue;
        if (isTitle) {
            title = text;
            haveTitle = true;
        } else {
            artist = text;
            haveArtist = true;
        }
    }
    if (!haveTitle)
        return false; // a tag without a usable title counts as absent, artist and all
    out.title = title;
    out.artist = artist;
    return true;
}

bool ReadId3v1Tags(const RadioFileReadAt& read, uint64_t fileSize, RadioTrackTags& out)
{
    if (fileSize < kId3v1Size)
        return false;
    char tag[kId3v1Size];
    if (!ReadExactly(read, fileSize - kId3v1Size, tag, sizeof tag) || std::memcmp(tag, "TAG", 3) != 0)
        return false;
    // A text that fills its 30 bytes has no terminator, so strnlen stops at the field's end. The
    // title lies at bytes 3 to 32, the artist at 33 to 62.
    out.title.assign(tag + 3, strnlen(tag + 3, 30));
    out.artist.assign(tag + 33, strnlen(tag + 33, 30));
    return true;
}

std::string RadioUtf8ToLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the text is invalid, which keeps the loop below from
        // reading past it.
        bool valid = length > 0 && i + length <= n;
        uint32_t code = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            // For C3 A9 the code starts as 3 and becomes 3 * 64 + 41 = 233, the single byte E9.
            code = code << 6 | (s[i + k] & 0x3F);
        }
        if (!valid) {
            out.push_back(char(b)); // not UTF-8: taken as the single-byte character it is
            ++i;
            continue;
        }
        // One '?' stands for the whole character, however many bytes it took.
        out.push_back(code <= 0xFF ? char(code) : '?');
        i += length;
    }
    return out;
}
