#pragma once
// The reader of the retail Havok packfiles (32-bit layout, little-endian). It never relocates
// the image nor follows a stored pointer: pointer fields are resolved through the data
// section's fixup tables and classes through its virtual fixups, both indexed once when the
// packfile is parsed. Results are offsets into the data section, read back only through the
// bounded accessors below.

#include <cstdint>
#include <unordered_map>

class HavokScene {
public:
    static constexpr uint32_t kMagic0 = 0x57E0E057u;
    static constexpr uint32_t kMagic1 = 0x10C0C010u;
    static constexpr uint32_t kHeaderSize = 64;
    static constexpr uint32_t kSectionHeaderSize = 48;

    // True for a packfile whose section headers fit (also when none is the data section).
    bool Parse(const void* blob, uint32_t size);
    // The data-section offset the pointer field at `offset` points to, or -1.
    int32_t ResolvePointer(int32_t offset) const;
    // The class name of the object at a data-section offset, or null.
    const char* GetClassName(int32_t object) const;
    // The region property (key 0x0FFFFFFF) of a rigid body, or -1.
    int32_t GetRegionIndex(int32_t object) const;

    // The object bound: the data-section bytes that objects may be read from (the imports
    // offset, no further than the data present in the blob).
    uint32_t GetBound() const { return bound_; }
    bool HasData() const { return data_ != nullptr; }
    // Reads a field wholly inside the bound; false (and zero) otherwise.
    bool Read(int64_t offset, void* out, uint32_t bytes) const;
    uint32_t ReadU32(int64_t offset, bool* ok = nullptr) const;
    int32_t ReadI32(int64_t offset, bool* ok = nullptr) const { return int32_t(ReadU32(offset, ok)); }
    uint8_t ReadU8(int64_t offset, bool* ok = nullptr) const;
    uint16_t ReadU16(int64_t offset, bool* ok = nullptr) const;
    float ReadFloat(int64_t offset, bool* ok = nullptr) const;
    // Whether [offset, offset + bytes) lies inside the bound (64-bit arithmetic).
    bool InBound(int64_t offset, uint64_t bytes) const
    {
        return offset >= 0 && uint64_t(offset) <= bound_ && bytes <= bound_ - uint64_t(offset);
    }

    int32_t GetSectionCount() const { return sectionCount_; }
    int32_t GetDataSectionIndex() const { return dataSection_; }
    bool IsValid() const { return valid_; }

private:
    // Fixup table [begin, end) of the data section, in data-section offsets, clamped to the
    // blob; false when there is none.
    bool Table(int32_t beginField, int32_t endField, int64_t& begin, int64_t& end) const;
    int32_t SectionField(int32_t section, int32_t field) const;
    int32_t DataI32(int64_t offset) const;
    void IndexFixups();
    template <class T>
    T ReadAs(int64_t offset, bool* ok) const;

    const uint8_t* blob_ = nullptr;
    uint32_t size_ = 0;
    int32_t sectionCount_ = 0;
    bool valid_ = false;
    int32_t dataSection_ = -1;
    const uint8_t* data_ = nullptr;
    uint32_t dataStart_ = 0;
    uint32_t dataBytes_ = 0; // data-section bytes present in the blob
    uint32_t bound_ = 0;
    std::unordered_map<int32_t, int32_t> pointers_;    // pointer field -> target, -1 for none
    std::unordered_map<int32_t, const char*> classes_; // object -> class name, null when refused
};
