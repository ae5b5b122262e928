/*
 * Validates the record structure of a movie image and copies texts out of single records.
 * CheckFraming walks the tag stream once from the root sprite, keeping a stack of the sprites
 * still open, and compares their frame tables and spans with the tags it meets. The first mismatch
 * is logged and ends the check with false. Later walks step by tag size alone, so this check has
 * to pass before any of them starts.
 */
#include "flash/implementation/flash_image.h"

#include "core/logger.h"

#include <vector>

namespace flashimage {

size_t Record::Text(uint32_t offset, char* out, size_t capacity) const
{
    if (!out || capacity == 0)
        return 0;
    size_t n = 0;
    while (n + 1 < capacity && Has(offset + uint32_t(n), 1) && offset + n >= offset) {
        const char c = char(data[offset + n]);
        if (c == 0)
            break;
        out[n++] = c;
    }
    out[n] = 0;
    return n;
}

namespace {

// A sprite whose End tag has not been reached yet; shown counts its own ShowFrame tags, not those
// of nested sprites.
struct FramingOpenSprite {
    uint32_t start;
    uint32_t frames;
    uint32_t shown;
};

bool FramingRefuse(uint32_t offset, const char* reason)
{
    LOG_ERROR("Failed to load Flash resource: bad record at offset %u (%s)\n", offset, reason);
    return false;
}

// Checks the header of the sprite record at offset s whose header size is h.
bool FramingCheckSpriteHeader(const uint8_t* image, uint32_t size, uint32_t s, uint32_t h, FramingOpenSprite& out)
{
    if (h < kSpriteHeaderMin || h % 4 != 0)
        return FramingRefuse(s, "sprite header size below 24 or not a multiple of 4");
    if (h > size - s)
        return FramingRefuse(s, "sprite header runs past the end of the image");
    const uint32_t frames = LoadU16(image + s + 12);
    // The frame table starts at byte 20 with 4 bytes per entry and has one entry more than there
    // are frames: 2 frames need a header of 20 + 12 = 32 bytes.
    if ((h - 20) / 4 != frames + 1)
        return FramingRefuse(s, "frame table does not hold frame count + 1 entries");
    if (LoadU32(image + s + 20) != h)
        return FramingRefuse(s, "first frame offset differs from the header size");
    out = {s, frames, 0};
    return true;
}

} // namespace

bool CheckFraming(const uint8_t* image, uint32_t size, Framing& out)
{
    out = Framing{};
    if (!image || size < kRootOffset + 8)
        return FramingRefuse(kRootOffset, "image ends before the root sprite record");
    std::vector<FramingOpenSprite> open;
    FramingOpenSprite root{};
    if (!FramingCheckSpriteHeader(image, size, kRootOffset, TagSize(image + kRootOffset), root))
        return false;
    open.push_back(root);
    uint32_t pos = kRootOffset + TagSize(image + kRootOffset);
    uint32_t shown = 0;
    for (;;) {
        // Testing pos first keeps the subtraction from wrapping. The 8 bytes cover the id and size
        // read next.
        if (pos > size || size - pos < 8)
            return FramingRefuse(pos, "tag header runs past the end of the image");
        const uint32_t id = TagId(image + pos);
        const uint32_t tagSize = TagSize(image + pos);
        // The reference is valid until the stack grows; the sprite branch pushes and then
        // continues without using it again.
        FramingOpenSprite& top = open.back();
        if (id == kTagEnd) {
            const bool atRoot = open.size() == 1;
            // Size 0 marks the root End, where the load walk in BindMovie stops. A nested End has
            // size 8, so that walk steps across it.
            if (atRoot ? tagSize != 0 : tagSize != 8)
                return FramingRefuse(pos, atRoot ? "root End tag size is not 0" : "sprite End tag size is not 8");
            if (top.shown != top.frames)
                return FramingRefuse(top.start, "frame count differs from the ShowFrame tags");
            if (atRoot)
                break;
            // The span at byte 16 runs from the sprite's start to just past its End tag.
            if (LoadU32(image + top.start + 16) != pos + 8 - top.start)
                return FramingRefuse(top.start, "sprite span does not end at its End tag");
            open.pop_back();
            pos += 8;
            continue;
        }
        if (tagSize < 8)
            return FramingRefuse(pos, "tag size below 8");
        if (tagSize > size - pos)
            return FramingRefuse(pos, "tag runs past the end of the image");
        if (id == kTagSprite) {
            FramingOpenSprite child{};
            if (!FramingCheckSpriteHeader(image, size, pos, tagSize, child))
                return false;
            open.push_back(child);
            // A sprite's tag size covers its header alone, so this step enters the sprite and its
            // tags come next.
            pos += tagSize;
            continue;
        }
        if (id == kTagShowFrame) {
            // The timeline steps over a ShowFrame by its header alone: bytes after it would be
            // read as the next tags without having been checked.
            if (tagSize != 8)
                return FramingRefuse(pos, "ShowFrame tag of more than its header");
            ++shown;
            if (++top.shown > top.frames)
                return FramingRefuse(pos, "more ShowFrame tags than frames");
            // Table entry k holds the offset, from the sprite's start, just past its ShowFrame
            // number k. For a one-frame sprite at 100 with a 28-byte header and its ShowFrame at
            // 128, entry 1 must be 36.
            const uint32_t expected = pos + 8 - top.start;
            if (LoadU32(image + top.start + 20 + 4 * top.shown) != expected)
                return FramingRefuse(top.start, "frame offset does not point past its ShowFrame");
        }
        pos += tagSize;
    }
    out.rootEnd = pos;
    out.shownFrames = shown;
    const uint32_t index = pos + 8;
    // Cannot wrap, since the loop made sure that 8 bytes remain at the root End tag.
    const uint32_t rest = size - index;
    if (rest == 0)
        return true;
    if (rest < 8 || LoadU32(image + index) != kIndexMagic)
        return FramingRefuse(index, "bytes after the root End tag are not a bitmap index block");
    const uint32_t count = LoadU32(image + index + 4);
    // Dividing the remaining bytes avoids the overflow that count times entry size could have.
    // With 72 bytes left, at most 2 entries fit.
    if (count > (rest - 8) / kIndexEntrySize)
        return FramingRefuse(index, "bitmap index block is incomplete");
    out.indexOffset = index;
    out.indexCount = count;
    return true;
}

} // namespace flashimage
