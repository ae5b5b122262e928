/*
 * Builds ID3 tags in memory. A version 2 tag is assembled body first, because the header in front
 * of the frames carries the body's length, and a version 1 tag is filled into a fixed 128-byte
 * block. Size overrides change only the written number; the bytes that follow keep their real
 * length.
 */
#include "support/id3_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

// Seven bits go into each byte, high group first, so 300 becomes 0, 0, 2, 44. Bits above the 28th
// are dropped.
void PushSyncsafe(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 21 & 0x7F));
    out.push_back(uint8_t(value >> 14 & 0x7F));
    out.push_back(uint8_t(value >> 7 & 0x7F));
    out.push_back(uint8_t(value & 0x7F));
}

void PushBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

std::vector<uint8_t> WriteId3v2(const Id3v2Spec& spec)
{
    std::vector<uint8_t> body;
    for (const Id3Frame& frame : spec.frames) {
        // The size counts the encoding byte too, so the text "Abc" gives 4.
        const uint32_t size = frame.sizeOverride.value_or(uint32_t(frame.text.size() + 1));
        body.insert(body.end(), frame.id.begin(), frame.id.end());
        if (spec.major == 2) {
            PushBigEndian(body, size, 3);
        } else {
            if (spec.major == 4)
                PushSyncsafe(body, size);
            else
                PushBigEndian(body, size, 4);
            PushBigEndian(body, frame.flags, 2);
        }
        body.push_back(frame.encoding);
        body.insert(body.end(), frame.text.begin(), frame.text.end());
    }
    body.resize(body.size() + spec.padding, 0);
    const uint32_t size = spec.sizeOverride.value_or(uint32_t(body.size()));
    std::vector<uint8_t> out = {'I', 'D', '3', spec.major, 0, spec.flags};
    PushSyncsafe(out, size);
    out.insert(out.end(), body.begin(), body.end());
    // The footer repeats the header with its identifier reversed; the size counts neither of them.
    if (spec.flags & 0x10) {
        const uint8_t footer[] = {'3', 'D', 'I', spec.major, 0, spec.flags};
        out.insert(out.end(), footer, footer + 6);
        PushSyncsafe(out, size);
    }
    return out;
}

std::vector<uint8_t> WriteId3v1(const std::string& title, const std::string& artist)
{
    std::vector<uint8_t> out(128, 0);
    std::memcpy(out.data(), "TAG", 3);
    std::memcpy(out.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
    std::memcpy(out.data() + 33, artist.data(), std::min<size_t>(artist.size(), 30));
    out[127] = 0xFF;
    return out;
}

std::vector<uint8_t> Id3v2Filler(uint32_t totalBytes)
{
    std::vector<uint8_t> out = {'I', 'D', '3', 3, 0, 0};
    // totalBytes includes the header, so it must be at least 10 or the subtraction wraps.
    PushSyncsafe(out, totalBytes - 10);
    out.resize(totalBytes, 0);
    return out;
}

} // namespace testsupport
