#pragma once
// The engine that converts a native render file (32-bit offsets, retail layout) into the
// runtime layout (64-bit pointers holding absolute addresses): the same section tree with
// every section re-aligned to 16 bytes, every offset field widened, and the "REAL" sections
// dropped. Each file kind brings its section converters by deriving from RenderFileUpgrade.
//
// Converters read only inside the native section they convert: a body shorter than its
// layout refuses the upgrade. The conversion keeps no state between calls.

#include <cstddef>
#include <cstdint>
#include <vector>

class RenderFileUpgrade {
public:
    static constexpr uint32_t kAnyTarget = 0;
    // A field whose target no converted record can be (it stays null).
    static constexpr uint32_t kNoTarget = 0xFFFFFFFFu;
    // A field whose target must be a section header, of any kind.
    static constexpr uint32_t kAnySection = 0xFFFFFFFEu;

    // One native section as the converters see it (image offsets).
    struct NativeSection {
        uint32_t offset;
        uint32_t tag;
        uint32_t size;
        uint32_t body;     // offset of the body
        uint32_t bodySize; // bytes up to the first child or the end
        uint32_t parentTag; // 0 at the top level
    };

    // `label` starts the log lines ("Material upgrade").
    RenderFileUpgrade(const void* native, size_t size, const char* label);
    virtual ~RenderFileUpgrade();

    // Converts the image into a new 16-byte aligned block (free it with FreeUpgradedBlock);
    // null for a null or damaged image, with a log line.
    uint8_t* Run(size_t* outSize);

protected:
    // The runtime body size of a native section; false refuses the upgrade.
    virtual bool GetRuntimeBodySize(const NativeSection& section, uint64_t* size) = 0;
    // Writes the runtime body at output offset `out`; false refuses the upgrade.
    virtual bool ConvertBody(const NativeSection& section, uint32_t out) = 0;
    // Runs after the sections were converted and the output aligned (records outside the
    // section tree); false refuses the upgrade.
    virtual bool ConvertExtraRecords() { return true; }
    // Whether the header's size covers the whole block (else it ends with the sections).
    virtual bool HeaderSizeIsBlockSize() const { return true; }
    // The kind under which a section is entered in the offset map: its tag, unless the file
    // kind reads sections by their place rather than their tag.
    virtual uint32_t SectionKind(const NativeSection& section) const { return section.tag; }
    // The run [from, to) of a runtime body of `bodySize` bytes that ConvertBody fills whole
    // with native bytes: the output is zero-filled around it only, rather than zeroed and
    // then copied over. None by default.
    virtual void CopiedBodyRange(const NativeSection& section, uint64_t bodySize, uint64_t* from, uint64_t* to) const
    {
        *from = *to = 0;
    }

    // Native reads, bounds-checked by the caller.
    uint8_t NativeU8(uint32_t at) const { return native[at]; }
    uint16_t NativeU16(uint32_t at) const;
    uint32_t NativeU32(uint32_t at) const;
    uint64_t NativeU64(uint32_t at) const;
    size_t NativeSize() const { return nativeSize; }
    // Output writes; the output is zero-filled as it grows.
    void PutU32(uint32_t at, uint32_t v);
    void PutU64(uint32_t at, uint64_t v);
    void CopyNative(uint32_t out, uint32_t from, uint32_t count);
    // Grows the output by `count` zero bytes; answers the old size. False when the output
    // would pass 4 GiB.
    bool Grow(uint64_t count, uint32_t* at);
    void AlignOutput(uint32_t alignment);
    uint32_t OutputSize() const { return uint32_t(outputSize); }
    // Widens the native offset into a 64-bit pointer at output offset `field`, resolved once
    // the block exists; a zero offset leaves the pointer null. With an expected kind (a
    // section tag or a record kind) a target of another kind is left null too: a pointer
    // read as one record must not land on another.
    void Widen(uint32_t field, uint32_t nativeOffset, uint32_t expectedKind = kAnyTarget);
    // Enters a converted record: sections under their kind, other records under theirs.
    void MapOffset(uint32_t nativeOffset, uint32_t outputOffset, uint32_t kind, bool section = false);
    bool IsMapped(uint32_t nativeOffset) const { return Find(nativeOffset) != nullptr; }
    const char* Label() const { return label; }

private:
    // Grow, with the run [from, to) of the new bytes left for the caller to fill.
    bool GrowAround(uint64_t count, uint32_t* at, uint64_t from, uint64_t to);
    struct MappedRecord {
        uint32_t native;
        uint32_t output;
        uint32_t kind;
        bool section;
    };
    bool ConvertSection(uint32_t offset, uint32_t depth, uint32_t parentTag);
    const MappedRecord* Find(uint32_t nativeOffset) const;
    bool Reserve(size_t bytes);

    const uint8_t* native;
    size_t nativeSize;
    const char* label;
    // The output block, handed out as it is: 16-byte aligned, zero-filled as it grows.
    uint8_t* output = nullptr;
    size_t outputSize = 0;
    size_t outputCapacity = 0;
    struct Fixup {
        uint32_t field;
        uint32_t target;
        uint32_t expectedKind;
    };
    // Sections are converted in native order, so their records stay sorted; a look-up
    // searches only the records of its 4 KiB page of the native image (pageFirst[p]: the
    // first record at or past page p, for the pages up to the last record's), so that it
    // costs the same for any file size. The records behind the sections (any order) sit in
    // an open-addressed table of their own (a power of two of slots, at most half full).
    struct ExtraSlot {
        uint32_t native;
        uint32_t record; // index into extraRecords + 1; 0: empty
    };
    static constexpr uint32_t kRecordPageShift = 12;
    const MappedRecord* FindExtra(uint32_t nativeOffset) const;
    void AddExtra(const MappedRecord& record);
    size_t ExtraSlotAt(uint32_t nativeOffset) const;
    std::vector<MappedRecord> sectionRecords;
    std::vector<uint32_t> pageFirst;
    std::vector<MappedRecord> extraRecords;
    std::vector<ExtraSlot> extraSlots;
    uint32_t extraSlotShift = 32;
    std::vector<Fixup> fixups;
    // The fields of fixups from `first` on whose target is already converted are written
    // while the section's output is still in the caches, and leave the list (the rest keep
    // their order for the pass at the end): one pass over the output rather than two.
    void ResolveKnownFixups(size_t first);
    // The pointer of a fixup, or false (with nothing written) when it stays null.
    bool ResolvedPointer(const Fixup& fixup, uint64_t* pointer) const;
    // The fields written that way, moved with the block if it grows.
    std::vector<uint32_t> resolvedFields;
};

void FreeUpgradedBlock(uint8_t* block);
