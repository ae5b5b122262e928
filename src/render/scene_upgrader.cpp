/*
 * Rewrites the sections of a native 3DD image so that their 32-bit offsets become 8-byte pointer
 * fields at aligned positions. Upgrade hands the image to a SceneUpgrade, whose inherited Run
 * drives the conversion through the overridden hooks. LayoutOf picks one layout per section, and
 * the size, kind and body hooks all switch on it, so what ConvertBody writes must fit the size
 * that GetRuntimeBodySize gave. Offsets are not resolved here: each goes to Widen with the kind of
 * thing it should point at.
 */
#include "render/scene_upgrader.h"

#include "core/logger.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file_upgrade.h"

namespace {

// Smallest native body that each fixed layout reads: the descriptor's last copy, for example, ends
// at 144 + 16 = 160 bytes.
constexpr uint32_t kSceneNativeObjectHead = 32;
constexpr uint32_t kSceneNativeHeightMapHead = 48;
constexpr uint32_t kSceneNativeDescriptor = 160;
constexpr uint32_t kSceneNativeRecord = 16;
// Kinds of the offset map beyond the section tags: what a pointer is read as.
constexpr uint32_t kSceneObjectKind = MakeRenderTag('o', 'b', 'j', 'k');
constexpr uint32_t kSceneDescriptorKind = MakeRenderTag('i', 'n', 's', 'k');
constexpr uint32_t kSceneRecordKind = MakeRenderTag('h', 'i', 'e', 'k');
constexpr uint32_t kSceneEntryKind = MakeRenderTag('h', 'e', 'n', 't');

class SceneUpgrade final : public RenderFileUpgrade {
public:
    SceneUpgrade(const void* native, size_t size) : RenderFileUpgrade(native, size, "3DD upgrade") {}

protected:
    enum class Layout { Container, Entries, Object, HeightMap, Record, Descriptor, Copy };

    // Known tags are tested before the parent, because a hash section inside an instance or
    // hierarchy container has that same parent and must convert as entries, not as a descriptor or
    // record.
    static Layout LayoutOf(const NativeSection& s)
    {
        switch (s.tag) {
        case kRenderTagHierarchies:
        case kRenderTagObjects:
        case kRenderTagMaterialBanks:
        case kRenderTagInstances:
            return Layout::Container;
        case kHashcodesMagic:
        case kMaterialBankMagic:
            return Layout::Entries;
        case kRenderTagObject:
            return Layout::Object;
        case kRenderTagHeightMapObject:
            return Layout::HeightMap;
        default:
            if (s.parentTag == kRenderTagHierarchies)
                return Layout::Record;
            if (s.parentTag == kRenderTagInstances)
                return Layout::Descriptor;
            return Layout::Copy;
        }
    }

    // Plain objects and height maps share one kind, so an offset widened with kSceneObjectKind may
    // name either.
    uint32_t SectionKind(const NativeSection& s) const override
    {
        switch (LayoutOf(s)) {
        case Layout::Object:
        case Layout::HeightMap:
            return kSceneObjectKind;
        case Layout::Record:
            return kSceneRecordKind;
        case Layout::Descriptor:
            return kSceneDescriptorKind;
        default:
            return s.tag;
        }
    }

    // Reports a body too small for its layout, so that GetRuntimeBodySize can fail the section
    // instead of letting ConvertBody read beyond it.
    bool Short(const NativeSection& s, uint64_t needed)
    {
        if (s.bodySize >= needed)
            return false;
        LOG_ERROR("3DD upgrade: section 0x%08x at 0x%x holds %u bytes, its layout needs %llu\n", s.tag, s.offset,
                  s.bodySize, (unsigned long long)needed);
        return true;
    }

    bool GetRuntimeBodySize(const NativeSection& s, uint64_t* size) override
    {
        switch (LayoutOf(s)) {
        case Layout::Container:
            *size = 0;
            return true;
        // A trailing partial entry is dropped, as in ConvertBody's loop: 40 bytes give 32, which
        // is two entries.
        case Layout::Entries:
            *size = s.bodySize / 16 * 16;
            return true;
        case Layout::Object:
            *size = kSceneObjectBodySize;
            return !Short(s, kSceneNativeObjectHead);
        // The fixed part grows from 48 to 64 bytes and the tail keeps its length, so 100 bytes
        // become 116; the sum is done in 64 bits so that it cannot wrap.
        case Layout::HeightMap:
            *size = s.bodySize <= kSceneNativeHeightMapHead ? 64 : uint64_t(s.bodySize) + 16;
            return !Short(s, kSceneNativeHeightMapHead);
        case Layout::Record:
            *size = kHierarchyRecordBodySize;
            return !Short(s, kSceneNativeRecord);
        case Layout::Descriptor:
            *size = kInstanceDescriptorBodySize;
            return !Short(s, kSceneNativeDescriptor);
        case Layout::Copy:
            break;
        }
        *size = s.bodySize;
        return true;
    }

    // The kind a "HASH" entry of this container points at.
    static uint32_t EntryTarget(const NativeSection& s)
    {
        if (s.tag == kMaterialBankMagic)
            return kNoTarget; // materials live in 2DM files and are linked at run time
        switch (s.parentTag) {
        case kRenderTagObjects:
            return kSceneObjectKind;
        case kRenderTagInstances:
            return kSceneDescriptorKind;
        case kRenderTagHierarchies:
            return kSceneRecordKind;
        default:
            return kAnySection;
        }
    }

    // Shared by objects and height maps: the 32-byte native head becomes 48 bytes, with four bytes
    // of padding before the first pointer and four after the word at 24.
    void ConvertObjectHead(uint32_t out, uint32_t in)
    {
        CopyNative(out, in, 4);
        // Geometry lives in 3DG files and is linked at run time.
        Widen(out + 8, NativeU32(in + 4), kNoTarget);
        Widen(out + 16, NativeU32(in + 8), kNoTarget);
        CopyNative(out + 24, in + 12, 4);
        CopyNative(out + 32, in + 16, 16);
    }

    bool ConvertBody(const NativeSection& s, uint32_t out) override
    {
        const uint32_t in = s.body;
        switch (LayoutOf(s)) {
        case Layout::Container:
            return true;
        case Layout::Entries: {
            const uint32_t target = EntryTarget(s);
            for (uint32_t i = 0; i < s.bodySize / 16; ++i) {
                // Records where this entry moved to, under a kind of its own, apart from the
                // section's.
                MapOffset(in + 16 * i, out + 16 * i, kSceneEntryKind);
                CopyNative(out + 16 * i, in + 16 * i, 8);
                // The pointer covers the native offset and the four bytes after it, so an entry
                // stays 16 bytes and the native word at 12 is not carried over.
                Widen(out + 16 * i + 8, NativeU32(in + 16 * i + 8), target);
            }
            return true;
        }
        case Layout::Object:
            ConvertObjectHead(out, in);
            return true;
        case Layout::HeightMap:
            ConvertObjectHead(out, in);
            // Native bytes 32 to 47 land directly behind the widened head, and the variable tail
            // follows at 64.
            CopyNative(out + 48, in + 32, 16);
            if (s.bodySize > kSceneNativeHeightMapHead)
                CopyNative(out + 64, in + kSceneNativeHeightMapHead, s.bodySize - kSceneNativeHeightMapHead);
            return true;
        // The words at 0 and 8 are each padded to eight bytes ahead of a pointer, so 16 native
        // bytes take 32.
        case Layout::Record:
            CopyNative(out, in, 4);
            Widen(out + 8, NativeU32(in + 4), kSceneDescriptorKind);
            CopyNative(out + 16, in + 8, 4);
            Widen(out + 24, NativeU32(in + 12), kSceneRecordKind);
            return true;
        // Alignment shifts the first pointer by 4, then each of the five widened offsets adds 4
        // more for what follows: 68 moves to 72, 140 to 160, and the end from 160 to 184.
        case Layout::Descriptor:
            CopyNative(out, in, 68);
            Widen(out + 72, NativeU32(in + 68), kMaterialBankMagic);
            CopyNative(out + 80, in + 72, 8);
            Widen(out + 88, NativeU32(in + 80), kSceneObjectKind);
            CopyNative(out + 96, in + 84, 16);
            Widen(out + 112, NativeU32(in + 100), kSceneObjectKind);
            CopyNative(out + 120, in + 104, 16);
            Widen(out + 136, NativeU32(in + 120), kSceneObjectKind);
            CopyNative(out + 144, in + 124, 16);
            Widen(out + 160, NativeU32(in + 140), kSceneObjectKind);
            CopyNative(out + 168, in + 144, 16);
            return true;
        case Layout::Copy:
            break;
        }
        // A section without a layout of its own keeps its size and bytes; nothing inside it is
        // widened.
        CopyNative(out, in, s.bodySize);
        return true;
    }
};

} // namespace

uint8_t* SceneUpgrader::Upgrade(const void* native, size_t size, size_t* outSize)
{
    SceneUpgrade upgrade(native, size);
    return upgrade.Run(outSize);
}
