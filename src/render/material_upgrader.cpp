/*
 * Rewrites a material image so that its 4-byte file offsets become 8-byte fields, which moves and
 * enlarges the records that hold them. The base class drives the work through overrides:
 * GetRuntimeBodySize checks that a section holds what its layout needs and reports the new size,
 * and ConvertBody relies on those checks when it writes the new body. Layer sets leave the offsets
 * of their slot tables in slotTables on the way. ConvertExtraRecords reads that list to append the
 * tables and their links, so it has to run after the bodies.
 */
#include "render/material_upgrader.h"

#include "core/logger.h"
#include "render/render_2dm.h"
#include "render/render_file_upgrade.h"

#include <vector>

namespace {

// A 16-byte head and eight slots of 32 bytes: 16 + 8 * 32 = 272. With slots of 40 bytes the
// runtime body is 16 + 8 * 40 = 336.
constexpr uint32_t kNativeSlotSetBody = 272;
constexpr uint32_t kNativeTextureListBody = 128;
constexpr uint32_t kNativeLayerHead = 80;
constexpr uint32_t kNativeMaterialHead = 208;
// Larger counts are not treated as a table at all, see ConvertExtraRecords.
constexpr uint32_t kMaxSlotTableEntries = 64;
// Kinds of the records behind the sections.
constexpr uint32_t kSlotTableRecord = MakeRenderTag('s', 't', 'a', 'b');
constexpr uint32_t kUvLinkRecord = MakeRenderTag('u', 'v', 'l', 'k');

class MaterialUpgrade final : public RenderFileUpgrade {
public:
    MaterialUpgrade(const void* native, size_t size) : RenderFileUpgrade(native, size, "Material upgrade") {}

protected:
    // ConvertExtraRecords appends behind the last section, so the block can be larger than the
    // size in the header.
    bool HeaderSizeIsBlockSize() const override { return false; }

    // True means failure: the section is too small for its layout, and the error is already
    // logged. Callers must not read the body past what they have checked.
    bool Short(const NativeSection& s, uint64_t needed)
    {
        if (s.bodySize >= needed)
            return false;
        LOG_ERROR("Material upgrade: section 0x%08x at 0x%x holds %u bytes, its layout needs %llu\n", s.tag, s.offset,
                  s.bodySize, (unsigned long long)needed);
        return true;
    }

    // Native bytes a non-texture-list layer needs: its head, entries and parameter data.
    bool LayerBytes(const NativeSection& s, uint64_t* bytes)
    {
        if (Short(s, kNativeLayerHead))
            return false;
        const uint32_t count = NativeU32(s.body + 64);
        // The entries must be known to fit before the loop reads a size from each of them. The
        // 64-bit product keeps a huge count from wrapping to a small one.
        if (Short(s, kNativeLayerHead + 16ull * count))
            return false;
        // Two entries with 16 and 32 bytes of data give 2 * 16 + 48 = 80 bytes; the native section
        // then needs 160 and the runtime body takes 168.
        uint64_t data = 0;
        for (uint32_t i = 0; i < count; ++i)
            data += NativeU32(s.body + kNativeLayerHead + 16 * i + 8);
        if (Short(s, kNativeLayerHead + 16ull * count + data))
            return false;
        *bytes = 16ull * count + data;
        return true;
    }

    // Sizes here must match what ConvertBody writes for the same tag; a field added in one place
    // needs its room in the other.
    bool GetRuntimeBodySize(const NativeSection& s, uint64_t* size) override
    {
        switch (s.tag) {
        case kRenderTagLayerSets:
        case kRenderTagLayers:
        case kRenderTagMaterials:
            *size = 0;
            return true;
        case kRenderTagLayerSet:
            *size = 336;
            return !Short(s, kNativeSlotSetBody);
        case kRenderTagLayer: {
            // The first word decides the layout, so it is checked on its own before either
            // layout's full size is.
            if (Short(s, 4))
                return false;
            if (NativeU32(s.body) == 1) {
                *size = 160;
                return !Short(s, kNativeTextureListBody);
            }
            uint64_t bytes = 0;
            if (!LayerBytes(s, &bytes))
                return false;
            *size = 88 + bytes;
            return true;
        }
        // A trailing part shorter than 16 bytes is dropped by the division, here and in
        // ConvertBody alike.
        case kHashcodesMagic:
            *size = uint64_t(s.bodySize / 16) * 24;
            return true;
        case kRenderTagMaterial: {
            if (Short(s, 4))
                return false;
            // The layer count sits in the head, hence the two checks. Three layers need 208 + 12 =
            // 220 native bytes and take 288 + 24 = 312.
            const uint32_t layers = NativeU16(s.body + 2);
            *size = 288 + 8ull * layers;
            return !Short(s, kNativeMaterialHead + 4ull * layers);
        }
        default:
            *size = s.bodySize;
            return true;
        }
    }

    bool ConvertBody(const NativeSection& s, uint32_t out) override
    {
        const uint32_t in = s.body;
        switch (s.tag) {
        case kRenderTagLayerSets:
        case kRenderTagLayers:
        case kRenderTagMaterials:
            return true;
        case kRenderTagLayerSet:
            CopyNative(out, in, 14);
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t from = in + 16 + 32 * i;
                const uint32_t to = out + 16 + 40 * i;
                CopyNative(to, from, 16);
                // Bitmaps live in 2DB files and are linked at run time; no record of this
                // image can be one.
                Widen(to + 16, NativeU32(from + 16), kNoTarget);
                CopyNative(to + 24, from + 20, 7);
                const uint32_t table = NativeU32(from + 28);
                Widen(to + 32, table, kSlotTableRecord);
                // Several slots may name the same table; the duplicates are skipped when the
                // tables are written.
                if (table)
                    slotTables.push_back(table);
            }
            return true;
        case kRenderTagLayer:
            CopyNative(out, in, 64);
            if (NativeU32(in) == 1) {
                CopyNative(out + 64, in + 64, 32);
                for (uint32_t i = 0; i < 8; ++i)
                    Widen(out + 96 + 8 * i, NativeU32(in + 96 + 4 * i), kRenderTagLayerSet);
            } else {
                uint64_t bytes = 0;
                // The result can be ignored because GetRuntimeBodySize has rejected sections for
                // which this fails; the call just recomputes the length to copy.
                LayerBytes(s, &bytes);
                PutU32(out + 64, NativeU32(in + 64));
                // The widened offset fills bytes 72 to 79, which moves the entries from 80 to 88.
                Widen(out + 72, NativeU32(in + 68), kRenderTagLayerSet);
                CopyNative(out + 88, in + kNativeLayerHead, uint32_t(bytes));
            }
            return true;
        case kHashcodesMagic:
            for (uint32_t i = 0; i < s.bodySize / 16; ++i) {
                CopyNative(out + 24 * i, in + 16 * i, 8);
                Widen(out + 24 * i + 8, NativeU32(in + 16 * i + 8), kRenderTagMaterial);
            }
            return true;
        case kRenderTagMaterial: {
            const uint32_t layers = NativeU16(in + 2);
            CopyNative(out, in, 12);
            // From here each widened field shifts what follows: the 64 bytes at 16 land at 24, and
            // the 16 shader slots at 80 start at 88 and end at 216.
            Widen(out + 16, NativeU32(in + 12));
            CopyNative(out + 24, in + 16, 64);
            // The shader slots: a file cannot name a shader object, whatever its offsets say.
            for (uint32_t i = 0; i < 16; ++i)
                Widen(out + 88 + 8 * i, NativeU32(in + 80 + 4 * i), kNoTarget);
            CopyNative(out + 224, in + 144, 64);
            for (uint32_t i = 0; i < layers; ++i)
                Widen(out + 288 + 8 * i, NativeU32(in + kNativeMaterialHead + 4 * i), kRenderTagLayer);
            return true;
        }
        default:
            CopyNative(out, in, s.bodySize);
            return true;
        }
    }

    bool ConvertExtraRecords() override
    {
        for (const uint32_t table : slotTables) {
            // An offset that is already mapped was written for an earlier slot that shares the
            // table.
            if (IsMapped(table))
                continue;
            // Comparing the remaining bytes instead of adding to the offset avoids an overflow for
            // offsets near the top of the range.
            if (table > NativeSize() || NativeSize() - table < 16) {
                LOG_ERROR("Material upgrade: slot table at 0x%x lies outside the %zu-byte image\n", table, NativeSize());
                return false;
            }
            const uint32_t count = NativeU32(table);
            if (count < 1 || count > kMaxSlotTableEntries)
                continue; // its pointers stay unresolved
            if ((NativeSize() - table - 16) / 16 < count) {
                LOG_ERROR("Material upgrade: slot table at 0x%x of %u entries runs past the image\n", table, count);
                return false;
            }
            AlignOutput(8);
            uint32_t at = 0;
            // The table is mapped to the current end of the output, so this has to come after the
            // alignment and before Grow moves that end.
            MapOffset(table, OutputSize(), kSlotTableRecord);
            // A table has room for at least four entries: 16 + 4 * 24 = 112 bytes. Five entries
            // take 136.
            if (!Grow(count <= 4 ? 112 : 16 + 24ull * count, &at))
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t entry = table + 16 + 16 * i;
                const uint32_t kind = NativeU32(entry);
                const uint32_t target = NativeU32(entry + 4);
                // Only entries of kind 0 lead to a link to copy. A link shared by several entries
                // is appended once.
                if (kind != 0 || target == 0 || IsMapped(target))
                    continue;
                if (target > NativeSize() || NativeSize() - target < 8) {
                    LOG_ERROR("Material upgrade: UV-animation link at 0x%x lies outside the image\n", target);
                    return false;
                }
                AlignOutput(8);
                uint32_t link = 0;
                MapOffset(target, OutputSize(), kUvLinkRecord);
                if (!Grow(16, &link))
                    return false;
                CopyNative(link, target, 8);
            }
            // The links now lie behind the table's reserved bytes, which are filled through the
            // offset kept in at.
            PutU32(at, count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t entry = table + 16 + 16 * i;
                const uint32_t kind = NativeU32(entry);
                PutU32(at + 16 + 24 * i, kind);
                Widen(at + 16 + 24 * i + 8, NativeU32(entry + 4), kind == 0 ? kUvLinkRecord : kAnyTarget);
            }
        }
        return true;
    }

private:
    // Native offsets of slot tables in the order the layer sets name them, duplicates included.
    std::vector<uint32_t> slotTables;
};

} // namespace

uint8_t* MaterialUpgrader::Upgrade(const void* native, size_t size, size_t* outSize)
{
    // The converter is a local, so no slot table or mapping carries over from one image to the
    // next.
    MaterialUpgrade upgrade(native, size);
    return upgrade.Run(outSize);
}
