#pragma once
// XmbNode: a cursor into an XMB image, the binary form of a tree of named values.
//
// Image layout (little-endian): "XMBF", an unused word, then the offsets of the name
// pool, the descriptor table and the value data, the root's name offset in the pool and
// the root's descriptor index. A descriptor is a run of 32-bit words: word 0 packs the
// value type (bits 0-3), the child count (bits 4-14) and the value size (bits 15-31);
// child i has its name offset at word 2 + 2i and its reference at word 3 + 2i (bit 31:
// array, bits 0-29: descriptor word index). A node's value area holds one slot per child.
//
// The reader never copies or changes the image; every lookup returns another cursor by
// value. Every offset, count and string read from the image is checked against the
// image size: anything that would leave the image gives the empty node ("Empty"), whose
// typed reads return the caller's default.

#include <cstddef>
#include <cstdint>

class XmbNode {
public:
    enum Type : uint32_t {
        kNone = 0,
        kBool = 1,
        kInt8 = 2,
        kInt16 = 3,
        kInt32 = 4,
        kInt64 = 5,
        kUInt8 = 6,
        kUInt16 = 7,
        kUInt32 = 8,
        kUInt64 = 9,
        kFloat = 10,
        kDouble = 11,
        kString = 12,
        kLink = 13,
    };

    // Images whose name-pool offset reaches this value are not supported.
    static constexpr uint32_t kMaxPoolOffset = 1u << 24;
    static constexpr size_t kHeaderSize = 28;

    XmbNode() = default; // the empty node

    // The root of an image of `size` bytes, or the empty node when the image is null,
    // too small, has the wrong magic or a header offset outside it.
    static XmbNode OpenRoot(const void* image, size_t size);

    XmbNode GetChildAt(int32_t index);
    XmbNode GetChild(const char* name);
    // The index of the first child of that name (the one GetChild answers on a fresh cursor
    // when the node has a value), or -1. The elements of an array have the array's children:
    // an index found on the array serves every element through GetChildAt.
    int32_t FindChildIndex(const char* name) const;
    XmbNode GetArrayElement(uint32_t n) const;

    // The values of elements 0 .. count-1 of an array, each as GetArrayElement(i) then
    // GetFloat / GetUInt read it (the default where that gives none), without making a
    // cursor per element; count is at most GetArrayCount().
    void ReadArrayFloats(float* out, uint32_t count, float defaultValue) const;
    void ReadArrayUInts(uint32_t* out, uint32_t count, uint32_t defaultValue) const;

    uint32_t GetUInt(uint32_t defaultValue) const;
    float GetFloat(float defaultValue) const;
    const char* GetBlob(const char* defaultValue) const;
    const void* GetValuePtr() const;
    // The bytes of an array of 8-bit values (a blob such as an embedded sample), with their
    // count; null (count 0) when the node is not such an array.
    const uint8_t* GetByteArray(uint32_t& count) const;

    uint32_t GetChildUInt(const char* name, uint32_t defaultValue);
    bool GetChildBool(const char* name, bool defaultValue);
    float GetChildFloat(const char* name, float defaultValue);
    const char* GetChildString(const char* name, const char* defaultValue);

    const char* GetName() const { return name_; }
    bool IsEmpty() const { return descriptors_ == nullptr; }
    uint32_t GetType() const { return type_; }
    uint32_t GetDescriptorIndex() const { return descriptorIndex_; }
    bool IsArray() const { return isArray_ != 0; }
    uint32_t GetArrayCount() const { return arrayCount_; }
    uint32_t GetChildCount() const;
    int32_t GetCacheIndex() const { return cacheIndex_; }
    int32_t GetCacheOffset() const { return cacheOffset_; }

private:
    bool InImage(const uint8_t* p, uint64_t n) const;
    // Pointer to n bytes at offset from base (inside the image), or null when they leave it.
    const uint8_t* At(const uint8_t* base, uint64_t offset, uint64_t n) const;
    // Reads descriptor word `index`; false when it lies outside the image.
    bool Word(uint64_t index, uint32_t& word) const;
    // True when a zero-terminated text starts at p inside the image.
    bool TextAt(const uint8_t* p) const;
    // Whether child i's name is `name` (of `length` bytes with its end).
    bool ChildNamed(int32_t i, const char* name, size_t length) const;
    // Size of child i's slot in this node's value area; false on a bad descriptor.
    bool SlotSize(uint32_t i, uint32_t& size) const;
    // Reads `width` bytes of the value as a little-endian number.
    bool ReadValue(uint32_t width, uint64_t& value) const;
    bool ReadValueAt(const uint8_t* p, uint32_t width, uint64_t& value) const;
    // A value of this node's type at p, as GetUInt / GetFloat read it.
    uint32_t UIntAt(const uint8_t* p, uint32_t defaultValue) const;
    float FloatAt(const uint8_t* p, float defaultValue) const;
    // The byte stride of a packed array of numbers; false where the elements must be read one
    // by one (no array, no values, text elements, a damaged descriptor).
    bool PackedArrayStride(uint64_t& stride) const;

    const uint8_t* image_ = nullptr;
    const uint8_t* imageEnd_ = nullptr;
    const uint8_t* pool_ = nullptr;
    const uint8_t* descriptors_ = nullptr;
    const uint8_t* values_ = nullptr;
    const char* name_ = "Empty";
    uint32_t descriptorIndex_ = 0;
    uint32_t type_ = 0;
    uint8_t isArray_ = 0;
    uint32_t arrayCount_ = 0;
    const uint8_t* value_ = nullptr;
    int32_t cacheIndex_ = 0;
    int32_t cacheOffset_ = 0;
};
