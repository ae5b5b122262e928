/*
 * Reads objects out of a Havok packfile without patching or copying it. Parsing checks the header,
 * finds the data section and indexes its fixup tables into two maps, one from pointer position to
 * target and one from object to class name. Later lookups go through these maps, and field reads
 * go through a single bounds-checked copy. Object positions are offsets from the start of the data
 * section, while class names point into the blob, so the blob must outlive the scene.
 */
#include "physics/havok/havok_packfile.h"

#include "core/logger.h"
#include "core/unaligned.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte positions inside a section header. The value at kFieldDataStart counts from the start of
// the blob, the other values from the start of that section's data.
constexpr int32_t kFieldDataStart = 20;
constexpr int32_t kFieldLocal = 24;
constexpr int32_t kFieldGlobal = 28;
constexpr int32_t kFieldVirtual = 32;
constexpr int32_t kFieldExports = 36;
constexpr int32_t kFieldImports = 40;

} // namespace

bool HavokScene::Parse(const void* blob, uint32_t size)
{
    blob_ = static_cast<const uint8_t*>(blob);
    size_ = size;
    sectionCount_ = 0;
    valid_ = false;
    dataSection_ = -1;
    data_ = nullptr;
    dataStart_ = dataBytes_ = bound_ = 0;
    pointers_.clear();
    classes_.clear();
    if (!blob_ || size < kHeaderSize)
        return false;
    const uint32_t magic0 = uint32_t(LoadUnaligned<int32_t>(blob_)), magic1 = uint32_t(LoadUnaligned<int32_t>(blob_ + 4));
    if (magic0 != kMagic0 || magic1 != kMagic1) {
        LOG_WARN("Havok scene: bad packfile magic %08x %08x\n", magic0, magic1);
        return false;
    }
    const int32_t count = LoadUnaligned<int32_t>(blob_ + 20);
    if (count < 0 || uint64_t(kHeaderSize) + uint64_t(kSectionHeaderSize) * uint64_t(count) > size) {
        LOG_WARN("Havok scene: %d sections overflow the %u-byte scene\n", count, size);
        return false;
    }
    sectionCount_ = count;
    // Set before the data section is looked for, so a scene without a usable one still parses; its
    // maps stay empty and its reads give zeros.
    valid_ = true;
    for (int32_t i = 0; i < count; ++i) {
        const char* tag = reinterpret_cast<const char*>(blob_ + kHeaderSize + size_t(i) * kSectionHeaderSize);
        if (strncmp(tag, "__data__", 16) != 0)
            continue;
        dataSection_ = i;
        const uint32_t start = uint32_t(SectionField(i, kFieldDataStart));
        if (start <= size) {
            // These members must be set before IndexFixups, which reads the tables through them.
            data_ = blob_ + start;
            dataStart_ = start;
            dataBytes_ = size - start;
            // Objects are read below the imports offset and never past the blob's end.
            const int32_t imports = SectionField(i, kFieldImports);
            // With 700 data bytes, an imports offset of 900 gives a bound of 700. An offset of
            // zero or less gives 0, yet the fixups are still indexed, as they are limited by
            // dataBytes_ instead.
            bound_ = imports > 0 ? std::min(uint32_t(imports), dataBytes_) : 0;
            IndexFixups();
        }
        break;
    }
    return true;
}

// Does no range check: section must be below the count that Parse has validated.
int32_t HavokScene::SectionField(int32_t section, int32_t field) const
{
    return LoadUnaligned<int32_t>(blob_ + kHeaderSize + size_t(section) * kSectionHeaderSize + size_t(field));
}

int32_t HavokScene::DataI32(int64_t offset) const { return LoadUnaligned<int32_t>(data_ + offset); }

// Clamps a table to the data bytes, so loops that stay below end can use the unchecked DataI32.
// The outputs are meaningful only when it returns true. An exports offset of -1 makes the virtual
// table run up to the imports.
bool HavokScene::Table(int32_t beginField, int32_t endField, int64_t& begin, int64_t& end) const
{
    if (!data_)
        return false;
    begin = SectionField(dataSection_, beginField);
    end = SectionField(dataSection_, endField);
    if (endField == kFieldExports && end == -1)
        end = SectionField(dataSection_, kFieldImports);
    begin = std::max<int64_t>(begin, 0);
    end = std::min<int64_t>(end, int64_t(dataBytes_));
    return begin < end;
}

void HavokScene::IndexFixups()
{
    pointers_.clear();
    classes_.clear();
    int64_t begin, end;
    // A target outside the data is stored as -1, the same answer ResolvePointer gives for an
    // unknown position. The entry still blocks later ones for its source.
    auto target = [&](int32_t t) { return t >= 0 && uint32_t(t) < dataBytes_ ? t : -1; };
    // The first entry for a source wins, and a local fixup before any global one.
    if (Table(kFieldLocal, kFieldGlobal, begin, end))
        for (int64_t at = begin; at + 8 <= end; at += 8)
            pointers_.emplace(DataI32(at), target(DataI32(at + 4)));
    if (Table(kFieldGlobal, kFieldVirtual, begin, end))
        for (int64_t at = begin; at + 12 <= end; at += 12)
            if (DataI32(at + 4) == dataSection_)
                pointers_.emplace(DataI32(at), target(DataI32(at + 8)));
    if (!Table(kFieldVirtual, kFieldExports, begin, end))
        return;
    // A name must end with a NUL inside the blob: at or before the last one.
    const void* lastNul = memrchr(blob_, 0, size_);
    // If the last NUL is at 120, a name at 90 is accepted and one at 121 is not. A limit of 0 is
    // ambiguous, hence the separate test of lastNul below.
    const uint64_t nameLimit = lastNul ? uint64_t(static_cast<const uint8_t*>(lastNul) - blob_) : 0;
    for (int64_t at = begin; at + 12 <= end; at += 12) {
        const int32_t source = DataI32(at);
        if (source < 0)
            break;
        if (classes_.count(source))
            continue;
        const int32_t section = DataI32(at + 4), nameOffset = DataI32(at + 8);
        const char* text = nullptr;
        if (section >= 0 && section < sectionCount_ && nameOffset >= 0) {
            const uint32_t start = uint32_t(SectionField(section, kFieldDataStart));
            const uint64_t name = uint64_t(start) + uint64_t(nameOffset);
            if (start <= size_ && name < size_ && lastNul && name <= nameLimit)
                text = reinterpret_cast<const char*>(blob_ + name);
        }
        // An unusable name is recorded as null, so a later entry for the same object cannot
        // replace it.
        classes_.emplace(source, text);
    }
}

int32_t HavokScene::ResolvePointer(int32_t offset) const
{
    const auto it = pointers_.find(offset);
    return it == pointers_.end() ? -1 : it->second;
}

const char* HavokScene::GetClassName(int32_t object) const
{
    const auto it = classes_.find(object);
    return it == classes_.end() ? nullptr : it->second;
}

int32_t HavokScene::GetRegionIndex(int32_t object) const
{
    // The lookup key is the position of the pointer field, not the value stored there.
    const int32_t properties = ResolvePointer(object + 68);
    if (properties < 0 || !InBound(object, 76))
        return -1;
    const int32_t count = ReadI32(int64_t(object) + 72);
    // The cap and the bound check keep a damaged count from causing a long or stray scan; a
    // negative count scans nothing.
    for (int32_t i = 0; i < count && i < 4096; ++i) {
        const int64_t entry = int64_t(properties) + 16 * int64_t(i);
        if (!InBound(entry, 16))
            break;
        if (ReadU32(entry) == 0x0FFFFFFFu)
            return ReadI32(entry + 8);
    }
    return -1;
}

bool HavokScene::Read(int64_t offset, void* out, uint32_t bytes) const
{
    if (!data_ || !InBound(offset, bytes)) {
        // Zeroing lets callers that pass no ok flag get 0 rather than uninitialised memory; the
        // flag tells a stored 0 from a failed read.
        std::memset(out, 0, bytes);
        return false;
    }
    std::memcpy(out, data_ + offset, bytes);
    return true;
}

template <class T>
T HavokScene::ReadAs(int64_t offset, bool* ok) const
{
    T v;
    const bool read = Read(offset, &v, sizeof(T));
    if (ok)
        *ok = read;
    return v;
}

uint32_t HavokScene::ReadU32(int64_t offset, bool* ok) const { return ReadAs<uint32_t>(offset, ok); }
uint16_t HavokScene::ReadU16(int64_t offset, bool* ok) const { return ReadAs<uint16_t>(offset, ok); }
uint8_t HavokScene::ReadU8(int64_t offset, bool* ok) const { return ReadAs<uint8_t>(offset, ok); }
float HavokScene::ReadFloat(int64_t offset, bool* ok) const { return ReadAs<float>(offset, ok); }
