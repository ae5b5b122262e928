/*
 * Converts a 3DG file from its native layout, with 32-bit offsets, to the runtime layout, where
 * those offsets become 64-bit fields. The base class drives the work through the overrides here:
 * one names a section's kind, one gives its runtime size, one reports the runs copied whole and
 * one writes the body. These must agree on each section's layout, so a change to one case usually
 * needs the same change in the others.
 */
#include "render/geometry_upgrader.h"

#include "core/logger.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/render_file_upgrade.h"

namespace {

// The fixed part of a native primitive; its 4-byte stream offsets start right behind it.
constexpr uint32_t kNativePrimitiveHead = 120;
// Kinds of the offset map beyond the section tags.
constexpr uint32_t kGeometryUpgradeGeometryKind = MakeRenderTag('g', 'e', 'o', 'm');
constexpr uint32_t kGeometryUpgradeEntryKind = MakeRenderTag('h', 'e', 'n', 't');

class GeometryUpgrade final : public RenderFileUpgrade {
public:
    GeometryUpgrade(const void* native, size_t size) : RenderFileUpgrade(native, size, "3DG upgrade") {}

protected:
    // The hashcode table points at geometries whatever their tag, so they share one kind that its
    // widened offsets can be matched against.
    uint32_t SectionKind(const NativeSection& s) const override
    {
        // A geometry is any section of the container but its hashcode table.
        if (s.parentTag == kRenderTagGeometries && s.tag != kHashcodesMagic)
            return kGeometryUpgradeGeometryKind;
        return s.tag;
    }

    // Returns true when the body is too small, after logging it; a body of exactly the needed size
    // passes.
    bool Short(const NativeSection& s, uint64_t needed)
    {
        if (s.bodySize >= needed)
            return false;
        LOG_ERROR("3DG upgrade: section 0x%08x at 0x%x holds %u bytes, its layout needs %llu\n", s.tag, s.offset,
                  s.bodySize, (unsigned long long)needed);
        return true;
    }

    // d, the number of stream offsets of a native primitive.
    uint32_t StreamOffsetCount(const NativeSection& s) const
    {
        uint32_t d = 0;
        for (uint32_t k = 0; k < kPrimitiveElementKinds; ++k)
            d += NativeU8(s.body + 48 + 4 * k);
        return d;
    }

    // Whether the primitive carries its heights (height map with a heights offset).
    bool HasHeights(const NativeSection& s, uint32_t d) const
    {
        return NativeU8(s.body + 4) == kPrimitiveTypeHeightMap && s.bodySize - kNativePrimitiveHead - 4 * d >= 4;
    }

    bool GetRuntimeBodySize(const NativeSection& s, uint64_t* size) override
    {
        switch (s.tag) {
        // The container has no body of its own to convert; its geometries are separate sections.
        case kRenderTagGeometries:
            *size = 0;
            return true;
        // Rounds down to whole 16-byte entries, as ConvertBody does: 40 bytes give two entries and
        // 32 bytes.
        case kHashcodesMagic:
            *size = s.bodySize / 16 * 16;
            return true;
        case kRenderTagPrimitive: {
            if (Short(s, kNativePrimitiveHead))
                return false;
            const uint32_t d = StreamOffsetCount(s);
            if (Short(s, kNativePrimitiveHead + 4ull * d))
                return false;
            const uint64_t trailing = s.bodySize - kNativePrimitiveHead - 4ull * d;
            if (!HasHeights(s, d)) {
                *size = kPrimitiveHeadSize + 4ull * d + trailing;
                return true;
            }
            const uint32_t offset = NativeU32(s.body + kNativePrimitiveHead);
            const uint64_t count = NativeU32(s.body + 36);
            // Computed in 64 bits, because a count of 0x40000000 times 4 would wrap to 0 in 32
            // bits and slip past the bounds check.
            const uint64_t heightsEnd = uint64_t(offset) + 4 * count;
            if (heightsEnd > NativeSize()) {
                ::LogAssertFailure(__FILE__, unsigned(__LINE__), "heightsEnd <= DiskSize");
                LOG_ERROR("HMap heights out of bounds: off=0x%x end=%llu diskSize=%u\n", offset,
                          (unsigned long long)heightsEnd, unsigned(NativeSize()));
                return false;
            }
            *size = kPrimitiveHeadSize + 4ull * d + 8 + 4 * count;
            return true;
        }
        case kRenderTagStream:
            *size = s.bodySize;
            return !Short(s, kStreamRecordSize);
        default:
            *size = s.bodySize;
            return true;
        }
    }

    // The runs ConvertBody copies whole: the body of an ordinary section, the data after a
    // stream's record, and a primitive's heights or trailing bytes.
    void CopiedBodyRange(const NativeSection& s, uint64_t, uint64_t* from, uint64_t* to) const override
    {
        *from = *to = 0;
        // Ranges are relative to the runtime body, not the native one. Tables report an empty
        // range because ConvertBody rewrites them entry by entry.
        switch (s.tag) {
        case kRenderTagGeometries:
        case kHashcodesMagic:
            return;
        case kRenderTagPrimitive: {
            const uint32_t d = StreamOffsetCount(s);
            const uint64_t trailingAt = kPrimitiveHeadSize + 4ull * d;
            if (HasHeights(s, d)) {
                *from = trailingAt + 8;
                *to = *from + 4ull * NativeU32(s.body + 36);
            } else {
                *from = trailingAt;
                *to = trailingAt + (s.bodySize - kNativePrimitiveHead - 4ull * d);
            }
            return;
        }
        case kRenderTagStream:
            *from = kStreamRecordSize;
            *to = s.bodySize;
            return;
        default:
            *to = s.bodySize;
            return;
        }
    }

    bool ConvertBody(const NativeSection& s, uint32_t out) override
    {
        const uint32_t in = s.body;
        switch (s.tag) {
        case kRenderTagGeometries:
            return true;
        case kHashcodesMagic:
            for (uint32_t i = 0; i < s.bodySize / 16; ++i) {
                // Entries are 16 bytes in both layouts, so each keeps its place in the table. The
                // 4-byte offset at byte 8 widens to fill the entry's second half.
                MapOffset(in + 16 * i, out + 16 * i, kGeometryUpgradeEntryKind);
                CopyNative(out + 16 * i, in + 16 * i, 8);
                Widen(out + 16 * i + 8, NativeU32(in + 16 * i + 8), kGeometryUpgradeGeometryKind);
            }
            return true;
        case kRenderTagPrimitive: {
            const uint32_t d = StreamOffsetCount(s);
            CopyNative(out, in, 5);
            // The streams are read as StreamBuffer records: a pointer must name a stream section.
            Widen(out + 8, NativeU32(in + 8), kRenderTagStream);
            Widen(out + 16, NativeU32(in + 12), kRenderTagStream);
            // Unlike the two stream pointers above, this one may name a section of any kind.
            Widen(out + 24, NativeU32(in + 16), kAnySection);
            // From here to the end of the head, fields lie 16 bytes further on than in the native
            // body, since the pointers before them have grown: native 25 becomes 41 and the
            // element records move from 48 to 64.
            CopyNative(out + 41, in + 25, 1);
            CopyNative(out + 42, in + 26, 2);
            CopyNative(out + 44, in + 28, 2);
            CopyNative(out + 48, in + 32, 16);
            CopyNative(out + 64, in + 48, 56);
            // Stream offsets stay 32 bits wide, so their block keeps its size and only its start
            // moves.
            CopyNative(out + kPrimitiveHeadSize, in + kNativePrimitiveHead, 4 * d);
            const uint32_t trailingAt = out + kPrimitiveHeadSize + 4 * d;
            if (HasHeights(s, d)) {
                const uint32_t offset = NativeU32(in + kNativePrimitiveHead);
                // Native heights lie elsewhere in the file and are reached by a file offset; here
                // they are pulled into the body, behind an 8-byte slot that GetRuntimeBodySize
                // counts and this method does not write.
                CopyNative(trailingAt + 8, offset, 4 * NativeU32(in + 36));
            } else {
                CopyNative(trailingAt, in + kNativePrimitiveHead + 4 * d, s.bodySize - kNativePrimitiveHead - 4 * d);
            }
            return true;
        }
        case kRenderTagStream:
            // The record has the same total size in both layouts although its fields move, so the
            // stream data behind it keeps its position.
            CopyNative(out + 16, in + 8, 12);
            CopyNative(out + 40, in + 24, 4);
            CopyNative(out + kStreamRecordSize, in + kStreamRecordSize, s.bodySize - kStreamRecordSize);
            return true;
        default:
            CopyNative(out, in, s.bodySize);
            return true;
        }
    }
};

} // namespace

// A new converter is built for each call, so no offsets carry over from one file to the next. The
// native data must stay readable until Run returns.
uint8_t* GeometryUpgrader::Upgrade(const void* native, size_t size, size_t* outSize)
{
    GeometryUpgrade upgrade(native, size);
    return upgrade.Run(outSize);
}
