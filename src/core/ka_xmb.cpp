/*
 * Turns the offsets stored in an XMB image into XmbNode cursors, testing them against the image
 * bounds. OpenRoot checks the header and makes the root. GetChildAt resolves a child's descriptor,
 * name and value position into a new cursor, and GetChild finds the index by name before calling
 * it. Typed reads then decode the bytes at value_ as type_ says. GetChildAt caches the last
 * child's index and slot offset in the cursor it is called on, which keeps reading in stored order
 * cheap. Cursors and the strings they return point into the image, so it must outlive them.
 */
#include "core/ka_xmb.h"

#include "core/logger.h"
#include "core/saturating_cast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kArrayBit = 0x80000000u;
// Bit 30 of a reference is dropped by this mask and plays no part in the lookup.
constexpr uint32_t kIndexMask = 0x3FFFFFFFu;
// A string slot holding this offset has no text: the child exists, but its value_ stays null and
// GetBlob gives the default.
constexpr uint32_t kNoString = 0xFFFFFFFFu;

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Worked example for the three helpers: the word 0x60030 has type 0 (kNone), 3 children and a
// value size of 12 bytes.
uint32_t DescriptorType(uint32_t word)
{
    return word & 0xFu;
}

uint32_t DescriptorChildCount(uint32_t word)
{
    return (word >> 4) & 0x7FFu;
}

uint32_t DescriptorValueSize(uint32_t word)
{
    return word >> 15;
}

} // namespace

// Compares n with the bytes left instead of forming p + n, so a huge n cannot wrap the pointer. p
// may equal imageEnd_ when n is 0.
bool XmbNode::InImage(const uint8_t* p, uint64_t n) const
{
    return p && image_ && p >= image_ && p <= imageEnd_ && n <= uint64_t(imageEnd_ - p);
}

// The index is 64-bit because callers add child positions to a 32-bit index taken from the image,
// a sum that could wrap in 32 bits.
bool XmbNode::Word(uint64_t index, uint32_t& word) const
{
    if (!descriptors_)
        return false;
    const uint64_t at = uint64_t(descriptors_ - image_) + index * 4;
    // The cap on index rules out a wrapped index * 4: without it an index of 2^62 would come out
    // as word 0 and pass the size test.
    if (index > (uint64_t(1) << 40) || at + 4 > uint64_t(imageEnd_ - image_))
        return false;
    word = ReadLE32(image_ + at);
    return true;
}

// Refuses a text that runs to the image's end without a zero, so callers may treat the pointer as
// a C string. It also refuses the null that At returns, so an At result can be passed in untested.
bool XmbNode::TextAt(const uint8_t* p) const
{
    return InImage(p, 1) && std::memchr(p, 0, size_t(imageEnd_ - p)) != nullptr;
}

// base must be null or lie inside the image. With n = 0 the result may be imageEnd_ itself, which
// is not readable; text lookups therefore follow up with TextAt.
const uint8_t* XmbNode::At(const uint8_t* base, uint64_t offset, uint64_t n) const
{
    if (!base || !image_)
        return nullptr;
    const uint64_t at = uint64_t(base - image_);
    const uint64_t size = uint64_t(imageEnd_ - image_);
    // offset and n are each compared alone first, so the sum after them cannot wrap.
    if (offset > size || n > size || at + offset + n > size)
        return nullptr;
    return base + offset;
}

// An array's slot is a count and an offset, and a string's slot is one offset, whatever value size
// the descriptor gives. Other types take the descriptor's value size.
bool XmbNode::SlotSize(uint32_t i, uint32_t& size) const
{
    uint32_t ref, child;
    if (!Word(uint64_t(descriptorIndex_) + 3 + 2 * uint64_t(i), ref))
        return false;
    if (ref & kArrayBit) {
        size = 8;
        return true;
    }
    if (!Word(ref & kIndexMask, child))
        return false;
    size = DescriptorType(child) == kString ? 4 : DescriptorValueSize(child);
    return true;
}

bool XmbNode::ReadValue(uint32_t width, uint64_t& value) const
{
    return ReadValueAt(value_, width, value);
}

// Puts the bytes together lowest first, so p needs no alignment and the host's byte order does not
// matter: 34 12 reads as 0x1234. width is at most 8. On failure value is left as it was.
bool XmbNode::ReadValueAt(const uint8_t* p, uint32_t width, uint64_t& value) const
{
    if (!InImage(p, width))
        return false;
    value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value |= uint64_t(p[i]) << (8 * i);
    return true;
}

XmbNode XmbNode::OpenRoot(const void* image, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(image);
    if (!p || size < kHeaderSize || std::memcmp(p, "XMBF", 4) != 0)
        return XmbNode();
    const uint32_t poolOffset = ReadLE32(p + 8);
    // Tested before the offsets are compared with size, so such an image is reported as well as
    // refused.
    if (poolOffset >= kMaxPoolOffset) {
        UNIMPLEMENTED();
        return XmbNode();
    }
    const uint32_t descriptorOffset = ReadLE32(p + 12);
    const uint32_t valueOffset = ReadLE32(p + 16);
    if (poolOffset > size || descriptorOffset > size || valueOffset > size)
        return XmbNode();

    XmbNode root;
    root.image_ = p;
    root.imageEnd_ = p + size;
    root.pool_ = p + poolOffset;
    root.descriptors_ = p + descriptorOffset;
    root.values_ = p + valueOffset;
    const uint8_t* name = root.At(root.pool_, ReadLE32(p + 20), 0);
    uint32_t word;
    root.descriptorIndex_ = ReadLE32(p + 24);
    if (!root.TextAt(name) || !root.Word(root.descriptorIndex_, word))
        return XmbNode();
    root.name_ = reinterpret_cast<const char*>(name);
    // The root has no value of its own: its children's slots start at the first byte of the value
    // data.
    root.type_ = kNone;
    root.value_ = root.values_;
    return root;
}

// The empty node has no descriptors, so Word fails and the count is 0. For an array this is the
// child count of its elements, not the number of elements.
uint32_t XmbNode::GetChildCount() const
{
    uint32_t word;
    return Word(descriptorIndex_, word) ? DescriptorChildCount(word) : 0;
}

// Sums the slot sizes before the child, checks its name and descriptor, then finds its value by
// kind: array, string, link or a value held in the slot. A node without a value has no slots to
// read, so its children cannot be reached.
XmbNode XmbNode::GetChildAt(int32_t index)
{
    uint32_t word;
    if (!value_ || !Word(descriptorIndex_, word))
        return XmbNode();
    if (index < 0 || uint32_t(index) >= DescriptorChildCount(word))
        return XmbNode();

    // Slot offset, walked forward from the cached child when that is behind the target.
    uint64_t offset = 0;
    int32_t from = 0;
    // The cached offset belongs to the cached index, so the walk can go on from there. With slots
    // of 4, 4, 8 and 4 bytes, child 3 lies at 16; from a cache at child 2 (offset 8) one step of 8
    // gets there. A target before the cached child is walked to from 0.
    if (index >= cacheIndex_) {
        offset = uint64_t(uint32_t(cacheOffset_));
        from = cacheIndex_;
    }
    for (int32_t j = from; j < index; ++j) {
        uint32_t slot;
        if (!SlotSize(uint32_t(j), slot))
            return XmbNode();
        offset += slot;
        if (offset > uint64_t(imageEnd_ - image_))
            return XmbNode();
    }
    // Index and offset must change together, as the next walk trusts the pair. They are right even
    // if the child itself proves damaged below.
    cacheIndex_ = index;
    cacheOffset_ = int32_t(uint32_t(offset));

    XmbNode child;
    child.image_ = image_;
    child.imageEnd_ = imageEnd_;
    child.pool_ = pool_;
    child.descriptors_ = descriptors_;
    child.values_ = values_;

    uint32_t nameOffset, ref, childWord;
    if (!Word(uint64_t(descriptorIndex_) + 2 + 2 * uint64_t(index), nameOffset) ||
        !Word(uint64_t(descriptorIndex_) + 3 + 2 * uint64_t(index), ref))
        return XmbNode();
    const uint8_t* name = At(pool_, nameOffset, 0);
    if (!TextAt(name))
        return XmbNode();
    child.name_ = reinterpret_cast<const char*>(name);
    child.descriptorIndex_ = ref & kIndexMask;
    child.isArray_ = (ref & kArrayBit) ? 1 : 0;
    if (!Word(child.descriptorIndex_, childWord))
        return XmbNode();
    child.type_ = DescriptorType(childWord);
    const uint32_t valueSize = DescriptorValueSize(childWord);

    // The slot holds the element count and the offset of the elements in the value data. String
    // elements are 4-byte text offsets there.
    if (child.isArray_) {
        const uint8_t* slot = At(value_, offset, 8);
        if (!slot)
            return XmbNode();
        child.arrayCount_ = ReadLE32(slot);
        const uint64_t elementSize = child.type_ == kString ? 4 : valueSize;
        // Elements that take no bytes are not bounded by the image: a damaged count would
        // have every reader walk billions of empty elements. No real file holds more of them
        // than it has bytes.
        if (elementSize == 0)
            child.arrayCount_ = uint32_t(std::min<uint64_t>(child.arrayCount_, uint64_t(imageEnd_ - image_)));
        // This one check covers every element, which lets later reads step from value_ by index. A
        // 17-bit size times a 32-bit count cannot overflow 64 bits.
        child.value_ = At(values_, ReadLE32(slot + 4), elementSize * child.arrayCount_);
        if (!child.value_)
            return XmbNode();
    } else if (child.type_ == kString) {
        const uint8_t* slot = At(value_, offset, 4);
        if (!slot)
            return XmbNode();
        const uint32_t at = ReadLE32(slot);
        if (at != kNoString) {
            child.value_ = At(values_, at, 0);
            if (!TextAt(child.value_))
                return XmbNode();
        }
    } else if (child.type_ == kLink) {
        const uint8_t* slot = At(value_, offset, 8);
        uint32_t linkedWord;
        if (!slot || !Word(ReadLE32(slot), linkedWord))
            return XmbNode();
        // A link's slot names another descriptor and a value offset. The cursor takes both over,
        // so its type and children are the target's while its name stays the child's own.
        child.descriptorIndex_ = ReadLE32(slot);
        child.type_ = DescriptorType(linkedWord);
        child.value_ = At(values_, ReadLE32(slot + 4), DescriptorValueSize(linkedWord));
        if (!child.value_)
            return XmbNode();
    } else if (valueSize != 0) {
        // The value sits in the slot itself. With a value size of 0 this branch is skipped and
        // value_ stays null: the child is not the empty node, but GetUInt and GetFloat give the
        // default.
        child.value_ = At(value_, offset, valueSize);
        if (!child.value_)
            return XmbNode();
    }
    return child;
}

bool XmbNode::ChildNamed(int32_t i, const char* name, size_t length) const
{
    // A child's name is the one asked for when the name's bytes and its end stand in the image
    // at the child's offset: no need to find where every other child's name ends first.
    uint32_t nameOffset;
    if (!Word(uint64_t(descriptorIndex_) + 2 + 2 * uint64_t(i), nameOffset))
        return false;
    const uint8_t* p = At(pool_, nameOffset, length);
    // length counts the terminator, so a mere prefix does not match: for "Pos" four bytes are
    // compared, and "Position" differs at the fourth.
    return p && std::memcmp(p, name, length) == 0;
}

// Searching on from the cached child makes reads in stored order take a comparison or two each.
// With repeated names the answer depends on the cache: for children A, B, A with B read last, "A"
// gives child 2, and asking again wraps round to child 0.
XmbNode XmbNode::GetChild(const char* name)
{
    uint32_t word;
    if (!value_ || !name || !Word(descriptorIndex_, word))
        return XmbNode();
    const int32_t count = int32_t(DescriptorChildCount(word));
    const size_t length = std::strlen(name) + 1;
    // After the cached child to the end, then from the start up to and including it.
    const int32_t start = cacheIndex_ == 0 ? 0 : cacheIndex_ + 1;
    for (int32_t i = start; i < count; ++i)
        if (ChildNamed(i, name, length))
            return GetChildAt(i);
    for (int32_t i = 0; i <= cacheIndex_ && i < count; ++i)
        if (ChildNamed(i, name, length))
            return GetChildAt(i);
    return XmbNode();
}

// Searches from child 0 and leaves the cache alone, so unlike GetChild its answer does not depend
// on earlier lookups.
int32_t XmbNode::FindChildIndex(const char* name) const
{
    uint32_t word;
    if (!name || !Word(descriptorIndex_, word))
        return -1;
    const int32_t count = int32_t(DescriptorChildCount(word));
    const size_t length = std::strlen(name) + 1;
    for (int32_t i = 0; i < count; ++i)
        if (ChildNamed(i, name, length))
            return i;
    return -1;
}

XmbNode XmbNode::GetArrayElement(uint32_t n) const
{
    if (!isArray_ || !value_ || n >= arrayCount_)
        return XmbNode();
    XmbNode element = *this;
    // The copy keeps the array's name, type and descriptor. isArray_ must be cleared because
    // GetUInt, GetFloat and GetBlob refuse arrays.
    element.isArray_ = 0;
    element.arrayCount_ = 0;
    element.cacheIndex_ = 0;
    element.cacheOffset_ = 0;
    if (type_ == kString) {
        // The elements were checked to lie in the image when the array was reached.
        const uint32_t at = ReadLE32(value_ + uint64_t(n) * 4);
        element.value_ = nullptr;
        if (at != kNoString) {
            element.value_ = At(values_, at, 0);
            if (!TextAt(element.value_))
                return XmbNode();
        }
    } else {
        uint32_t word;
        if (!Word(descriptorIndex_, word))
            return XmbNode();
        element.value_ = value_ + uint64_t(n) * DescriptorValueSize(word);
    }
    return element;
}

// Looks the descriptor up once for a whole array, so the bulk readers need not do so for each
// element.
bool XmbNode::PackedArrayStride(uint64_t& stride) const
{
    uint32_t word;
    if (!isArray_ || !value_ || type_ == kString || !Word(descriptorIndex_, word))
        return false;
    stride = DescriptorValueSize(word);
    return true;
}

// An index past the array gives the default on both paths: the packed one tests it before forming
// an address, the other gets the empty node from GetArrayElement.
void XmbNode::ReadArrayFloats(float* out, uint32_t count, float defaultValue) const
{
    uint64_t size = 0;
    const bool packed = PackedArrayStride(size);
    // Text elements each point somewhere else: read one by one.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = !packed                ? GetArrayElement(i).GetFloat(defaultValue)
                 : i < arrayCount_      ? FloatAt(value_ + uint64_t(i) * size, defaultValue)
                                        : defaultValue;
}

void XmbNode::ReadArrayUInts(uint32_t* out, uint32_t count, uint32_t defaultValue) const
{
    uint64_t size = 0;
    const bool packed = PackedArrayStride(size);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = !packed                ? GetArrayElement(i).GetUInt(defaultValue)
                 : i < arrayCount_      ? UIntAt(value_ + uint64_t(i) * size, defaultValue)
                                        : defaultValue;
}

uint32_t XmbNode::GetUInt(uint32_t defaultValue) const
{
    if (!value_ || isArray_)
        return defaultValue;
    return UIntAt(value_, defaultValue);
}

// type_ sets the width and the sign rule. Int8 and Int16 are widened with their sign, so the byte
// 0xFF gives 0xFFFFFFFF as kInt8 but 255 as kUInt8. 64-bit integers keep their low 32 bits.
uint32_t XmbNode::UIntAt(const uint8_t* p, uint32_t defaultValue) const
{
    uint64_t v = 0;
    switch (type_) {
    case kBool:
    case kUInt8: return ReadValueAt(p, 1, v) ? uint32_t(v) : defaultValue;
    case kInt8: return ReadValueAt(p, 1, v) ? uint32_t(int32_t(int8_t(uint8_t(v)))) : defaultValue;
    case kInt16: return ReadValueAt(p, 2, v) ? uint32_t(int32_t(int16_t(uint16_t(v)))) : defaultValue;
    case kUInt16: return ReadValueAt(p, 2, v) ? uint32_t(v) : defaultValue;
    case kInt32:
    case kUInt32: return ReadValueAt(p, 4, v) ? uint32_t(v) : defaultValue;
    case kInt64:
    case kUInt64: return ReadValueAt(p, 8, v) ? uint32_t(v) : defaultValue;
    case kFloat: {
        if (!ReadValueAt(p, 4, v))
            return defaultValue;
        float f;
        uint32_t bits = uint32_t(v);
        std::memcpy(&f, &bits, 4);
        // Goes through SaturatingInt32 because a plain cast of a value outside the integer's range
        // is undefined in C++.
        return uint32_t(SaturatingInt32(double(f)));
    }
    case kDouble: {
        if (!ReadValueAt(p, 8, v))
            return defaultValue;
        double d;
        std::memcpy(&d, &v, 8);
        return uint32_t(SaturatingInt32(d));
    }
    default: return defaultValue;
    }
}

float XmbNode::GetFloat(float defaultValue) const
{
    if (!value_ || isArray_)
        return defaultValue;
    return FloatAt(value_, defaultValue);
}

// Converts by value, so the kInt8 byte 0xFF gives -1.0. Integers beyond 2^24 may be rounded:
// 16777217 becomes 16777216.
float XmbNode::FloatAt(const uint8_t* p, float defaultValue) const
{
    uint64_t v = 0;
    switch (type_) {
    case kBool:
    case kUInt8: return ReadValueAt(p, 1, v) ? float(uint8_t(v)) : defaultValue;
    case kInt8: return ReadValueAt(p, 1, v) ? float(int8_t(uint8_t(v))) : defaultValue;
    case kInt16: return ReadValueAt(p, 2, v) ? float(int16_t(uint16_t(v))) : defaultValue;
    case kUInt16: return ReadValueAt(p, 2, v) ? float(uint16_t(v)) : defaultValue;
    case kInt32: return ReadValueAt(p, 4, v) ? float(int32_t(uint32_t(v))) : defaultValue;
    case kUInt32: return ReadValueAt(p, 4, v) ? float(uint32_t(v)) : defaultValue;
    case kInt64: return ReadValueAt(p, 8, v) ? float(int64_t(v)) : defaultValue;
    case kUInt64: return ReadValueAt(p, 8, v) ? float(v) : defaultValue;
    case kFloat: {
        if (!ReadValueAt(p, 4, v))
            return defaultValue;
        float f;
        uint32_t bits = uint32_t(v);
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case kDouble: {
        if (!ReadValueAt(p, 8, v))
            return defaultValue;
        double d;
        std::memcpy(&d, &v, 8);
        return float(d);
    }
    default: return 0.0f;
    }
}

const char* XmbNode::GetBlob(const char* defaultValue) const
{
    if (type_ == kString && !isArray_ && value_)
        return reinterpret_cast<const char*>(value_);
    return defaultValue;
}

// Gives the first element of an array or the text of a string, and null for a single number.
const void* XmbNode::GetValuePtr() const
{
    if (isArray_ || type_ == kString)
        return value_;
    return nullptr;
}

// count is cleared first so that each refusal leaves it 0. The value size is tested too, as the
// caller takes count as a number of bytes.
const uint8_t* XmbNode::GetByteArray(uint32_t& count) const
{
    count = 0;
    uint32_t word;
    if (!isArray_ || !value_ || (type_ != kUInt8 && type_ != kInt8) || !Word(descriptorIndex_, word) ||
        DescriptorValueSize(word) != 1)
        return nullptr;
    // The elements were checked to lie in the image when the array was reached.
    count = arrayCount_;
    return value_;
}

// A missing child is the empty node, whose null value_ leads to the default, so the result of
// GetChild needs no test.
uint32_t XmbNode::GetChildUInt(const char* name, uint32_t defaultValue)
{
    return GetChild(name).GetUInt(defaultValue);
}

bool XmbNode::GetChildBool(const char* name, bool defaultValue)
{
    XmbNode child = GetChild(name);
    uint64_t v;
    if (child.type_ == kBool && !child.isArray_ && child.ReadValue(1, v))
        return v != 0;
    return child.GetUInt(defaultValue ? 1u : 0u) != 0;
}

float XmbNode::GetChildFloat(const char* name, float defaultValue)
{
    return GetChild(name).GetFloat(defaultValue);
}

const char* XmbNode::GetChildString(const char* name, const char* defaultValue)
{
    return GetChild(name).GetBlob(defaultValue);
}
