/*
 * Decodes a movie image into a tree of tags and encodes such a tree again. ParseVMF checks the
 * fixed header, hands the root to ParseVMFSprite, which recurses into nested sprites, and reads
 * the index block from the offset where the root ended; WriteVMF appends the same pieces in the
 * same order. Damage that makes the bytes unwalkable stops parsing with the movie's error, while a
 * stored value that merely disagrees with the content becomes a warning, since writing derives it
 * afresh. PlaceObject2 data stays raw in the tree, and VMFPlacement decodes or encodes it on
 * request.
 */
#include "tools/asset_extractor/vmf_movie.h"

#include "core/crc32.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kVmfRootOffset = 72;
constexpr size_t kVmfMinimumImage = 92;
constexpr size_t kVmfCrcOffset = 68;
constexpr uint8_t kVmfMagic[4] = {'V', 'M', 'F', 0};
constexpr uint8_t kVmfIndexMagic[4] = {'X', 'I', 'X', 'T'};

uint16_t VmfU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t VmfU32(const uint8_t* p)
{
    // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 as a plain int
    // would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void VmfPut16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void VmfPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes that must already exist in the buffer; WriteVMFSprite reserves them before
// it knows their values.
void VmfPatch32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

void VmfPutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    VmfPut32(out, v);
}

void VmfPadTo4(std::vector<uint8_t>& out)
{
    // Alignment counts from the start of the buffer, so this suits a buffer holding a single
    // record, as in VMFPlacement::Write, and not a record appended to a longer image.
    while (out.size() % 4)
        out.push_back(0);
}

[[gnu::format(printf, 1, 2)]] std::string VmfFormat(const char* format, ...)
{
    // A message longer than 159 characters is cut there, because vsnprintf never writes past the
    // array and ends it with a NUL.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Sprites are absent from the list because their id lies in the sprite header and not in tag data;
// GetCharacterId handles them first.
bool VmfDefinesCharacter(uint32_t code)
{
    switch (code) {
    case 2:  // DefineShape
    case 7:  // DefineButton
    case 10: // DefineFont
    case 11: // DefineText
    case 14: // DefineSound
    case 20: // DefineBitsLossless
    case 37: // DefineEditText
    case 46: // DefineMorphShape
    case 64: // the format's own character-defining tag
        return true;
    default:
        return false;
    }
}

// The framing checks at a sprite's End tag: each inconsistency is one warning; the writer
// recomputes all of it.
void VmfCheckSpriteFraming(VMFMovie& movie, const uint8_t* sprite, size_t spriteOffset, size_t headerSize,
                           size_t end, const std::vector<size_t>& frameOffsets)
{
    // frameOffsets holds the start of frame 1 plus one entry after each ShowFrame, so a sprite of
    // 3 frames has 4 entries.
    const uint32_t storedFrames = VmfU16(sprite + 12);
    if (size_t(storedFrames) + 1 != frameOffsets.size())
        movie.warnings.push_back(VmfFormat("sprite at 0x%zx stores %u frames, has %zu", spriteOffset, storedFrames,
                                           frameOffsets.size() - 1));
    const uint32_t storedSpan = VmfU32(sprite + 16);
    if (storedSpan != end - spriteOffset)
        movie.warnings.push_back(
            VmfFormat("sprite at 0x%zx stores span 0x%x, has 0x%zx", spriteOffset, storedSpan, end - spriteOffset));
    // The table fills the header past its 20 fixed bytes: a header of 32 bytes stores 3 offsets,
    // enough for 2 frames. ParseVMFSprite has already refused sizes below 24, so the subtraction
    // cannot wrap.
    const size_t storedOffsets = (headerSize - 20) / 4;
    if (storedOffsets != frameOffsets.size()) {
        movie.warnings.push_back(VmfFormat("sprite at 0x%zx stores %zu frame offsets, has %zu", spriteOffset,
                                           storedOffsets, frameOffsets.size()));
        // With differing lengths the loop below could read past the stored table into tag bytes.
        return;
    }
    for (size_t i = 0; i < frameOffsets.size(); ++i) {
        const uint32_t stored = VmfU32(sprite + 20 + 4 * i);
        if (stored != frameOffsets[i]) {
            movie.warnings.push_back(VmfFormat("sprite at 0x%zx frame %zu stores 0x%x, starts at 0x%x", spriteOffset,
                                               i + 1, stored, uint32_t(frameOffsets[i])));
            // One wrong entry usually means the later ones are shifted too, so only the first is
            // reported.
            return;
        }
    }
}

void VmfRaiseNextId(const VMFTag& sprite, uint64_t& next)
{
    // Looks at the children and not at the sprite itself, so the root's own id never counts. The
    // 64-bit maximum keeps id + 1 from wrapping for a 32-bit sprite id of 0xFFFFFFFF.
    for (const VMFTag& child : sprite.children) {
        uint32_t id = 0;
        if (child.GetCharacterId(id))
            next = std::max(next, uint64_t(id) + 1);
        if (child.code == kVMFTagDefineSprite)
            VmfRaiseNextId(child, next);
    }
}

} // namespace

bool VMFTag::GetCharacterId(uint32_t& id) const
{
    if (code == kVMFTagDefineSprite) {
        id = spriteId;
        return true;
    }
    if (!VmfDefinesCharacter(code) || data.size() < 2)
        return false;
    id = VmfU16(data.data());
    return true;
}

void VMFTag::CollectPlacedCharacters(std::vector<uint16_t>& ids) const
{
    for (const VMFTag& child : children) {
        if (child.code != kVMFTagPlaceObject2)
            continue;
        VMFPlacement placement;
        // A placement without a character flag, such as one that only moves what stands at a
        // depth, is skipped; its characterId would be the default 0, which could be mistaken for a
        // real id.
        if (placement.Parse(child.data) && (placement.flags & kVMFPlaceHasCharacter))
            ids.push_back(placement.characterId);
    }
}

bool VMFPlacement::Parse(const std::vector<uint8_t>& data)
{
    *this = VMFPlacement{};
    // The reset above lets one object be reused: fields the new record doesn't flag return to
    // their defaults. After a failure the object holds whatever was decoded up to that point.
    const uint8_t* p = data.data();
    const size_t size = data.size();
    size_t at = 0;
    // Tests at <= size first because align4 can step past the end. With 6 bytes all consumed, at
    // becomes 8, and size - at would wrap to a huge number.
    auto has = [&](size_t bytes) { return at <= size && bytes <= size - at; };
    auto readU16 = [&](uint16_t& value) {
        if (!has(2))
            return false;
        value = VmfU16(p + at);
        at += 2;
        return true;
    };
    auto readPair = [&](float& first, float& second) {
        if (!has(8))
            return false;
        std::memcpy(&first, p + at, 4);
        std::memcpy(&second, p + at + 4, 4);
        at += 8;
        return true;
    };
    // Aligns relative to the start of the data: after depth, flags and a character id at is 6 and
    // moves to 8, while without the id it is 4 and stays.
    auto align4 = [&] { at = (at + 3) & ~size_t(3); };

    if (!readU16(depth) || !readU16(flags))
        return false;
    if ((flags & kVMFPlaceHasCharacter) && !readU16(characterId))
        return false;
    // The parts are stored as scale, rotation, translation, which is not the order of their flag
    // bits. Part flags count only when the matrix flag is set too, and Write must follow the same
    // order.
    if (flags & kVMFPlaceHasMatrix) {
        align4();
        if ((flags & kVMFPlaceMatrixScale) && !readPair(scaleX, scaleY))
            return false;
        if ((flags & kVMFPlaceMatrixRotate) && !readPair(rotateSkew0, rotateSkew1))
            return false;
        if ((flags & kVMFPlaceMatrixTranslate) && !readPair(translateX, translateY))
            return false;
    }
    if (flags & kVMFPlaceHasColorTransform) {
        align4();
        if (!has(16))
            return false;
        for (int16_t& value : colorTransform) {
            value = int16_t(VmfU16(p + at));
            at += 2;
        }
    }
    if ((flags & kVMFPlaceHasRatio) && !readU16(ratio))
        return false;
    if ((flags & kVMFPlaceHasClipDepth) && !readU16(clipDepth))
        return false;
    if (flags & kVMFPlaceHasName) {
        if (at >= size)
            return false;
        // The search is bounded by the bytes left, so an unterminated name fails instead of being
        // read beyond the record.
        const void* nul = std::memchr(p + at, 0, size - at);
        if (!nul)
            return false;
        const size_t length = size_t(static_cast<const uint8_t*>(nul) - (p + at));
        name.assign(reinterpret_cast<const char*>(p + at), length);
        at += length + 1;
    }
    // An alignment may have stepped past the end of a record that flags a matrix or a colour
    // transform with no part of it present.
    if (at > size)
        return false;
    // Usually holds the zero padding after the last field; keeping it lets Write reproduce the
    // tail exactly.
    rest.assign(p + at, p + size);
    return true;
}

std::vector<uint8_t> VMFPlacement::Write() const
{
    std::vector<uint8_t> out;
    auto putPair = [&](float first, float second) {
        VmfPutFloat(out, first);
        VmfPutFloat(out, second);
    };
    VmfPut16(out, depth);
    VmfPut16(out, flags);
    if (flags & kVMFPlaceHasCharacter)
        VmfPut16(out, characterId);
    if (flags & kVMFPlaceHasMatrix) {
        // Pads at the same point where Parse aligns, even if no matrix part follows; otherwise the
        // floats would be read back from the wrong offset.
        VmfPadTo4(out);
        if (flags & kVMFPlaceMatrixScale)
            putPair(scaleX, scaleY);
        if (flags & kVMFPlaceMatrixRotate)
            putPair(rotateSkew0, rotateSkew1);
        if (flags & kVMFPlaceMatrixTranslate)
            putPair(translateX, translateY);
    }
    if (flags & kVMFPlaceHasColorTransform) {
        VmfPadTo4(out);
        for (int16_t value : colorTransform)
            VmfPut16(out, uint16_t(value));
    }
    if (flags & kVMFPlaceHasRatio)
        VmfPut16(out, ratio);
    if (flags & kVMFPlaceHasClipDepth)
        VmfPut16(out, clipDepth);
    if (flags & kVMFPlaceHasName) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    // A placement built in code has no tail, so it is padded here: depth, flags and a character id
    // make 6 bytes, written as 8. A parsed tail already includes its own padding and goes out
    // unchanged.
    if (rest.empty())
        VmfPadTo4(out);
    else
        out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

uint16_t VMFMovie::NextFreeCharacterId() const
{
    uint64_t next = 0;
    VmfRaiseNextId(root, next);
    return uint16_t(next);
}

size_t CountFrames(const VMFTag& sprite)
{
    // Counts direct children only; the ShowFrame tags of a nested sprite belong to that sprite's
    // own frames.
    return size_t(std::count_if(sprite.children.begin(), sprite.children.end(),
                                [](const VMFTag& child) { return child.code == kVMFTagShowFrame; }));
}

VMFTag MakeFrameLabelTag(const std::string& name)
{
    VMFTag tag;
    tag.code = kVMFTagFrameLabel;
    tag.data.assign(name.begin(), name.end());
    // Adding 4 before rounding down guarantees a terminating zero: "abc" gives 4 bytes with one
    // zero, "abcd" gives 8 with four.
    tag.data.resize((name.size() + 4) & ~size_t(3), 0);
    return tag;
}

bool ParseVMFSprite(VMFMovie& movie, const uint8_t* bytes, size_t size, size_t spriteOffset, bool root,
                    VMFTag& out, size_t& endOffset, int32_t level)
{
    // The offset is compared before the subtraction, which would otherwise wrap. The 20 bytes are
    // the fixed header fields read below, ahead of the offset table.
    if (spriteOffset > size || size - spriteOffset < 20) {
        movie.error = VmfFormat("sprite at 0x%zx is truncated", spriteOffset);
        return false;
    }
    const uint8_t* sprite = bytes + spriteOffset;
    const uint32_t headerSize = VmfU32(sprite + 4);
    // Even a sprite with no frames stores one offset, hence the minimum of 20 + 4 bytes. The last
    // test keeps the table and the first cursor inside the image.
    if (headerSize < 24 || headerSize % 4 != 0 || headerSize > size - spriteOffset) {
        movie.error = VmfFormat("sprite at 0x%zx has a bad header size 0x%x", spriteOffset, headerSize);
        return false;
    }
    out = VMFTag{};
    out.code = VmfU32(sprite);
    out.spriteId = VmfU32(sprite + 8);
    out.depthCount = VmfU16(sprite + 14);

    // Offsets count from the sprite's header, so frame 1 starts at headerSize. The final entry
    // marks where the tags after the last ShowFrame begin.
    std::vector<size_t> frameOffsets{headerSize};
    size_t cursor = spriteOffset + headerSize;
    for (;;) {
        // The cursor never exceeds size, because each step below is checked against the bytes
        // left, so this subtraction cannot wrap.
        if (size - cursor < 8) {
            movie.error = VmfFormat("sprite at 0x%zx runs past the end of the file", spriteOffset);
            return false;
        }
        const uint32_t code = VmfU32(bytes + cursor);
        const uint32_t tagSize = VmfU32(bytes + cursor + 4);
        if (code == kVMFTagEnd) {
            const uint32_t expected = root ? 0 : 8;
            if (tagSize != expected)
                movie.warnings.push_back(VmfFormat("End tag at 0x%zx has size %u", cursor, tagSize));
            // The End tag is 8 bytes whatever its size field says.
            endOffset = cursor + 8;
            VmfCheckSpriteFraming(movie, sprite, spriteOffset, headerSize, endOffset, frameOffsets);
            return true;
        }
        // Must come before the general size check: the second word of a nested sprite is its
        // header size, not its full length. Only the recursive call finds where the sprite ends,
        // and the walk resumes there.
        if (code == kVMFTagDefineSprite) {
            // Each level is one more recursion here, and the player goes no deeper.
            if (level + 1 >= kVMFMaxSpriteLevels) {
                movie.error =
                    VmfFormat("sprite at 0x%zx lies %d levels deep, deeper than the player walks", cursor, level + 1);
                return false;
            }
            VMFTag child;
            size_t childEnd = 0;
            if (!ParseVMFSprite(movie, bytes, size, cursor, false, child, childEnd, level + 1))
                return false;
            out.children.push_back(std::move(child));
            cursor = childEnd;
            continue;
        }
        // The lower bound also guarantees progress; a tag of size 0 would leave the cursor in
        // place forever.
        if (tagSize < 8 || tagSize > size - cursor) {
            movie.error = VmfFormat("tag 0x%x at 0x%zx has a bad size 0x%x", code, cursor, tagSize);
            return false;
        }
        VMFTag child;
        child.code = code;
        child.data.assign(bytes + cursor + 8, bytes + cursor + tagSize);
        out.children.push_back(std::move(child));
        cursor += tagSize;
        if (code == kVMFTagShowFrame) {
            // The 16-bit frame count could not describe another frame: such a sprite would be
            // written with a wrong frame table.
            if (frameOffsets.size() > kVMFMaxSpriteFrames) {
                movie.error = VmfFormat("sprite at 0x%zx has more than %zu frames", spriteOffset, kVMFMaxSpriteFrames);
                return false;
            }
            // The next frame starts just past this ShowFrame, and the distance includes the bytes
            // of any nested sprites before it.
            frameOffsets.push_back(cursor - spriteOffset);
        }
    }
}

bool ParseVMF(VMFMovie& movie, const uint8_t* bytes, size_t size)
{
    // Header fields are not reset here; they are overwritten only once the size and magic checks
    // pass, so an earlier failure leaves their previous values.
    movie.error.clear();
    movie.warnings.clear();
    movie.root = VMFTag{};
    movie.xixtRecords.clear();
    movie.trailingBytes.clear();
    if (!bytes || size < kVmfMinimumImage) {
        movie.error = "file too small";
        return false;
    }
    if (std::memcmp(bytes, kVmfMagic, 4) != 0) {
        movie.error = "bad magic";
        return false;
    }
    // The CRC covers the 68 bytes before its own field. A mismatch only warns, as WriteVMF
    // computes a new one.
    const uint32_t stored = VmfU32(bytes + kVmfCrcOffset);
    const uint32_t computed = crc::Standard(bytes, kVmfCrcOffset);
    if (stored != computed)
        movie.warnings.push_back(VmfFormat("header CRC %08x, computed %08x", stored, computed));

    movie.byte4 = bytes[4];
    movie.majorVersion = bytes[5];
    movie.minorVersion = VmfU16(bytes + 6);
    movie.word8 = VmfU32(bytes + 8);
    std::memcpy(movie.headerBlock.data(), bytes + 12, movie.headerBlock.size());
    for (size_t i = 0; i < movie.headerWords.size(); ++i)
        movie.headerWords[i] = VmfU32(bytes + 44 + 4 * i);
    movie.u16At60 = VmfU16(bytes + 60);
    movie.characterCount = VmfU16(bytes + 62);
    movie.u16At64 = VmfU16(bytes + 64);
    movie.u16At66 = VmfU16(bytes + 66);

    size_t end = 0;
    if (!ParseVMFSprite(movie, bytes, size, kVmfRootOffset, true, movie.root, end, 0))
        return false;
    // The index block has no stored position: it must follow the root's End tag directly, so a
    // root walked to the wrong end is caught here.
    if (size - end < 8 || std::memcmp(bytes + end, kVmfIndexMagic, 4) != 0) {
        movie.error = VmfFormat("missing XIXT block at 0x%zx", end);
        return false;
    }
    const uint32_t count = VmfU32(bytes + end + 4);
    const size_t recordsAt = end + 8;
    // The product is taken in 64 bits, since 0x08000000 records of 32 bytes would wrap to 0 in 32.
    // Checking before the resize also keeps a bogus count from causing a huge allocation.
    if (uint64_t(count) * sizeof(VMFIndexRecord) > size - recordsAt) {
        movie.error = VmfFormat("XIXT block truncated (%u entries)", count);
        return false;
    }
    movie.xixtRecords.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(movie.xixtRecords[i].data(), bytes + recordsAt + i * sizeof(VMFIndexRecord), sizeof(VMFIndexRecord));
    const size_t trailingAt = recordsAt + size_t(count) * sizeof(VMFIndexRecord);
    movie.trailingBytes.assign(bytes + trailingAt, bytes + size);
    if (!movie.trailingBytes.empty())
        movie.warnings.push_back(VmfFormat("%zu trailing bytes past the XIXT block", movie.trailingBytes.size()));
    return true;
}

void WriteVMFSprite(std::vector<uint8_t>& out, const VMFTag& sprite, bool root)
{
    // The buffer already holds the file header or enclosing sprites, so the span and frame offsets
    // are measured from here.
    const size_t start = out.size();
    // A parsed sprite never holds more frames than the count describes; a larger tree built
    // in code gets the first offsets only.
    const uint16_t frames = uint16_t(CountFrames(sprite));
    // 20 fixed bytes plus frames + 1 offsets: 2 frames give 32.
    const uint32_t headerSize = 24 + 4 * uint32_t(frames);
    VmfPut32(out, sprite.code);
    VmfPut32(out, headerSize);
    VmfPut32(out, sprite.spriteId);
    VmfPut16(out, frames);
    VmfPut16(out, sprite.depthCount);
    // Reserves the span and offset table as zeros, since their values are known only after the
    // children are written. Together with the 16 bytes above this makes exactly headerSize.
    out.resize(out.size() + 4 + 4 * (size_t(frames) + 1), 0);

    std::vector<uint32_t> frameOffsets{headerSize};
    for (const VMFTag& child : sprite.children) {
        if (child.code == kVMFTagDefineSprite) {
            // The nested sprite writes its own header and End tag, so it gets no ordinary tag
            // header.
            WriteVMFSprite(out, child, false);
            continue;
        }
        VmfPut32(out, child.code);
        VmfPut32(out, uint32_t(child.data.size() + 8));
        out.insert(out.end(), child.data.begin(), child.data.end());
        if (child.code == kVMFTagShowFrame)
            frameOffsets.push_back(uint32_t(out.size() - start));
    }
    VmfPut32(out, kVMFTagEnd);
    // The End tag takes 8 bytes in both cases, but the root's stores size 0; ParseVMFSprite
    // expects the same difference.
    VmfPut32(out, root ? 0 : 8);

    VmfPatch32(out, start + 16, uint32_t(out.size() - start));
    // The bound on frames keeps patches within the reserved table, so surplus offsets cannot
    // overwrite the tags after it.
    for (size_t i = 0; i < frameOffsets.size() && i <= frames; ++i)
        VmfPatch32(out, start + 20 + 4 * i, frameOffsets[i]);
}

std::vector<uint8_t> WriteVMF(const VMFMovie& movie)
{
    std::vector<uint8_t> out(kVmfMagic, kVmfMagic + 4);
    out.push_back(movie.byte4);
    out.push_back(movie.majorVersion);
    VmfPut16(out, movie.minorVersion);
    VmfPut32(out, movie.word8);
    out.insert(out.end(), movie.headerBlock.begin(), movie.headerBlock.end());
    for (uint32_t word : movie.headerWords)
        VmfPut32(out, word);
    VmfPut16(out, movie.u16At60);
    // Written as the movie holds it, not derived from the tree, so code that changes the set of
    // characters must update it first.
    VmfPut16(out, movie.characterCount);
    VmfPut16(out, movie.u16At64);
    VmfPut16(out, movie.u16At66);
    // Exactly 68 bytes have been appended by now, so the CRC covers them all and lands at its
    // offset, and the root sprite then starts at 72. Adding or reordering a field above would
    // break both.
    VmfPut32(out, crc::Standard(out.data(), kVmfCrcOffset));

    WriteVMFSprite(out, movie.root, true);
    out.insert(out.end(), kVmfIndexMagic, kVmfIndexMagic + 4);
    VmfPut32(out, uint32_t(movie.xixtRecords.size()));
    for (const VMFIndexRecord& record : movie.xixtRecords)
        out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), movie.trailingBytes.begin(), movie.trailingBytes.end());
    return out;
}
