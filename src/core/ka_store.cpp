#include "core/ka_store.h"

#include "core/crc32.h"
#include "core/logger.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint16_t ReadBE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// The width is a constant of each value type: the copy unrolls into one store instead of a
// loop that checks its counter per byte.
template <uint32_t Width>
void WriteBE(uint8_t* p, uint64_t value)
{
    for (uint32_t i = 0; i < Width; ++i)
        p[i] = uint8_t(value >> (8 * (Width - 1 - i)));
}

} // namespace

// The bounds checks of a single push or pop, run for every value of every record a fuzz target
// reads, with no comparison in them worth a hint (a cursor against a size): uninstrumented they
// leave the fuzzer its time for the readers. Their failures still show as the coverage of
// reserve_buffer and LogPopFailure. The scalar pushes and pops around them only pass a width.
#if defined(__clang__)
#define KA_STORE_HOT_PATH __attribute__((no_sanitize("coverage")))
#else
#define KA_STORE_HOT_PATH
#endif

kaStore::kaStore()
{
    // The table is built on first use; asking for it here keeps that out of the readers.
    (void)crc::Table();
}

uint16_t kaStore::TypeIdFromName(const char* name)
{
    // The register without its final inversion, folded to 16 bits.
    uint32_t crc = crc::Bank(name, name ? std::strlen(name) : 0);
    return uint16_t((crc >> 16) ^ crc);
}

void kaStore::free()
{
    if (!external_ && m_buffer)
        std::free(m_buffer);
    m_buffer = nullptr;
    // Without a buffer there is no data for the cursor to stand in.
    size_ = capacity_ = cursor_ = 0;
    external_ = 0;
}

void kaStore::set_buffer(void* buffer, uint32_t length)
{
    free();
    m_buffer = static_cast<uint8_t*>(buffer);
    if (!m_buffer)
        length = 0; // nothing to read from a null pointer, whatever length came with it
    size_ = capacity_ = length;
    external_ = 1;
    error_ = 0;
    cursor_ = length < 2 ? length : 2;
    typeId_ = length >= 2 ? ReadBE16(m_buffer) : 0;
}

void kaStore::clear()
{
    if (!external_) {
        free();
        capacity_ = 0;
    }
    size_ = 0;
    cursor_ = 0;
    typeId_ = 0;
    error_ = 0;
}

int kaStore::reserve_buffer(uint32_t n)
{
    // The bytes go at the cursor; the data grows only by what passes its current end.
    const uint64_t end = uint64_t(cursor_) + n;
    const uint32_t newSize = end > size_ ? uint32_t(end) : size_;

    if (external_) {
        // The last byte of lent memory is never filled.
        if (end < capacity_) {
            size_ = newSize;
            return 0;
        }
        LOG_WARN("**WARNING** kaStore::reserve_buffer  m_external_buffer too small (%d bytes)\n", int(capacity_));
        SetError();
        return -1;
    }

    if (end > UINT32_MAX - 512u) {
        LOG_WARN("**WARNING** kaStore::reserve_buffer m_buffer == NULL\n");
        SetError();
        return -1;
    }

    if (!m_buffer) {
        m_buffer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (!m_buffer) {
            size_ = capacity_ = cursor_ = 0;
            LOG_WARN("**WARNING** kaStore::reserve_buffer m_buffer == NULL\n");
            SetError();
            return -1;
        }
        size_ = capacity_ = n;
        return 0;
    }

    if (capacity_ >= newSize) {
        size_ = newSize;
        return 0;
    }

    const uint32_t newCapacity = newSize + 512u;
    auto* grown = static_cast<uint8_t*>(std::realloc(m_buffer, newCapacity));
    if (!grown) {
        std::free(m_buffer);
        m_buffer = nullptr;
        size_ = capacity_ = cursor_ = 0;
        LOG_WARN("**WARNING** kaStore::reserve_buffer m_buffer == NULL\n");
        SetError();
        return -1;
    }
    m_buffer = grown;
    capacity_ = newCapacity;
    size_ = newSize;
    return 0;
}

int kaStore::seek(uint32_t position)
{
    // A cursor beyond the data would let the next push write outside the buffer.
    if (position > size_) {
        SetError();
        return -1;
    }
    cursor_ = position;
    return 0;
}

int kaStore::rewind_to_end()
{
    cursor_ = size_;
    return 0;
}

void kaStore::begin_write(uint16_t typeId)
{
    typeId_ = typeId;
    cursor_ = size_ = 0;
    error_ = 0;
    if (external_) {
        if (!m_buffer || capacity_ < 2) {
            LOG_WARN("**WARNING** kaStore::reserve_buffer  m_external_buffer too small (%d bytes)\n", int(capacity_));
            SetError();
            return;
        }
    } else if (reserve_buffer(4) != 0) {
        return;
    }
    WriteBE<2>(m_buffer, typeId);
    cursor_ = size_ = 2;
}

KA_STORE_HOT_PATH uint8_t* kaStore::PushSpace(uint32_t n)
{
    if (error_ == kErrorState)
        return nullptr;
    const uint32_t at = cursor_;
    const uint64_t end = uint64_t(at) + n;
    // Room before the buffer's last byte, owned or lent: what reserve_buffer would do, without
    // its cases (a value is pushed per field, tens of thousands per career).
    if (end < capacity_) {
        if (end > size_)
            size_ = uint32_t(end);
        cursor_ = uint32_t(end);
        return m_buffer + at;
    }
    if (reserve_buffer(n) != 0)
        return nullptr;
    cursor_ = at + n;
    return m_buffer + at;
}

template <uint32_t Width>
void kaStore::PushBE(uint64_t value)
{
    if (uint8_t* p = PushSpace(Width))
        WriteBE<Width>(p, value);
}

KA_STORE_HOT_PATH void kaStore::push_byte(uint8_t value)
{
    PushBE<1>(value);
}

KA_STORE_HOT_PATH void kaStore::push_ushort(uint16_t value)
{
    PushBE<2>(value);
}

KA_STORE_HOT_PATH void kaStore::push_int(uint32_t value)
{
    PushBE<4>(value);
}

KA_STORE_HOT_PATH void kaStore::push_ulonglong(uint64_t value)
{
    PushBE<8>(value);
}

KA_STORE_HOT_PATH void kaStore::push_float(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PushBE<4>(bits);
}

KA_STORE_HOT_PATH void kaStore::push_double(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    PushBE<8>(bits);
}

void kaStore::PushPrefixed(const void* data, size_t length)
{
    if (error_ == kErrorState)
        return;
    if (length > kMaxLength) {
        // A cut prefix would desynchronise every value after it.
        LOG_WARN("**WARNING** kaStore: %lu bytes do not fit a 16-bit length\n", (unsigned long)length);
        SetError();
        return;
    }
    uint8_t* p = PushSpace(2);
    if (!p)
        return;
    WriteBE<2>(p, length);
    if (length == 0)
        return;
    if (uint8_t* q = PushSpace(uint32_t(length)))
        std::memcpy(q, data, length);
}

void kaStore::push_string(const char* text)
{
    PushPrefixed(text, text ? std::strlen(text) : 0);
}

void kaStore::push_buffer(const void* data, uint32_t length)
{
    PushPrefixed(data, data ? length : 0);
}

void kaStore::push_object(const kaStore& other)
{
    if (&other == this) {
        // Growing the buffer would move the bytes being copied.
        std::vector<uint8_t> copy(m_buffer, m_buffer + size_);
        PushPrefixed(copy.data(), copy.size());
        return;
    }
    PushPrefixed(other.m_buffer, other.m_buffer ? other.size_ : 0);
}

int kaStore::begin_read(uint16_t expectedTypeId)
{
    cursor_ = 0;
    error_ = 0;
    if (size_ >= 2) {
        typeId_ = ReadBE16(m_buffer);
        if (typeId_ == expectedTypeId) {
            cursor_ = 2;
            return 0;
        }
    }
    SetError();
    return -1;
}

int kaStore::begin_read_named(const char* name)
{
    return begin_read(TypeIdFromName(name));
}

void kaStore::LogPopFailure(Pop pop)
{
    // A record read from a short store fails every pop after the end, thousands for a garage:
    // a silent log is asked nothing.
    if (GetLogSettings().silent)
        return;
    switch (pop) {
    case Pop::Byte: LOG_ERROR("pop_byte()=>file .\\sources\\kaStore line:1100\n"); break;
    case Pop::UShort: LOG_ERROR("pop_ushort()=>file .\\sources\\kaStore line:1082\n"); break;
    case Pop::Int: LOG_ERROR("pop_int()=>file .\\sources\\kaStore line:1091\n"); break;
    case Pop::UInt: LOG_ERROR("pop_uint()=>file .\\sources\\kaStore line:1109\n"); break;
    case Pop::ULong: LOG_ERROR("pop_ulong()=>file .\\sources\\kaStore line:1405\n"); break;
    case Pop::ULongLong: LOG_ERROR("pop_ulonglong()=>file .\\sources\\kaStore line:1415\n"); break;
    case Pop::Float: LOG_ERROR("pop_float()=>file .\\sources\\kaStore line:1436\n"); break;
    case Pop::Double: LOG_ERROR("pop_double()=>file .\\sources\\kaStore line:1446\n"); break;
    case Pop::String: LOG_ERROR("pop_string_noalloc()=>file .\\sources\\kaStore line:1334\n"); break;
    case Pop::Buffer: LOG_ERROR("pop_buffer_noalloc()=>file .\\sources\\kaStore line:1310\n"); break;
    case Pop::Object: LOG_ERROR("pop_object_noalloc()=>file .\\sources\\kaStore line:1240\n"); break;
    }
}

template <uint32_t Width>
KA_STORE_HOT_PATH bool kaStore::PopBE(Pop pop, uint64_t& value)
{
    value = 0;
    if (error_ == kErrorState || !m_buffer || uint64_t(cursor_) + Width > size_) {
        SetError();
        LogPopFailure(pop);
        return false;
    }
    const uint8_t* p = m_buffer + cursor_;
    for (uint32_t i = 0; i < Width; ++i)
        value = (value << 8) | p[i];
    cursor_ += Width;
    return true;
}

KA_STORE_HOT_PATH uint8_t kaStore::pop_byte()
{
    uint64_t v;
    PopBE<1>(Pop::Byte, v);
    return uint8_t(v);
}

KA_STORE_HOT_PATH uint16_t kaStore::pop_ushort()
{
    uint64_t v;
    PopBE<2>(Pop::UShort, v);
    return uint16_t(v);
}

KA_STORE_HOT_PATH int32_t kaStore::pop_int()
{
    uint64_t v;
    PopBE<4>(Pop::Int, v);
    return int32_t(uint32_t(v));
}

KA_STORE_HOT_PATH uint32_t kaStore::pop_uint()
{
    uint64_t v;
    PopBE<4>(Pop::UInt, v);
    return uint32_t(v);
}

KA_STORE_HOT_PATH uint32_t kaStore::pop_ulong()
{
    uint64_t v;
    PopBE<4>(Pop::ULong, v);
    return uint32_t(v);
}

KA_STORE_HOT_PATH uint64_t kaStore::pop_ulonglong()
{
    uint64_t v;
    PopBE<8>(Pop::ULongLong, v);
    return v;
}

KA_STORE_HOT_PATH float kaStore::pop_float()
{
    uint64_t v;
    PopBE<4>(Pop::Float, v);
    uint32_t bits = uint32_t(v);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

KA_STORE_HOT_PATH double kaStore::pop_double()
{
    uint64_t v;
    PopBE<8>(Pop::Double, v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

bool kaStore::PopPrefix(Pop pop, uint32_t& length)
{
    uint64_t v;
    length = 0;
    if (!PopBE<2>(pop, v) || v == 0)
        return false;
    length = uint32_t(v);
    if (length > kLargeLength) {
        switch (pop) {
        case Pop::String: LOG_WARN("**WARNING** kaStore::pop_string_noalloc too BIG = %lu\n", (unsigned long)length); break;
        case Pop::Buffer: LOG_WARN("**WARNING** kaStore::pop_buffer_noalloc too BIG = %lu\n", (unsigned long)length); break;
        default: LOG_WARN("**WARNING** kaStore::pop_object_noalloc too BIG = %lu\n", (unsigned long)length); break;
        }
    }
    if (uint64_t(cursor_) + length > size_) {
        SetError();
        LogPopFailure(pop);
        length = 0;
        return false;
    }
    return true;
}

uint32_t kaStore::pop_string_noalloc(char* destination, uint32_t maximum)
{
    uint32_t n;
    if (!PopPrefix(Pop::String, n))
        return 0;
    const uint32_t k = maximum < n ? maximum : n;
    if (destination) {
        const uint8_t* src = m_buffer + cursor_;
        for (uint32_t i = 0; i < k; ++i) {
            destination[i] = char(src[i]);
            if (src[i] == 0)
                break;
        }
        destination[k] = '\0';
    }
    cursor_ += n;
    return k;
}

uint32_t kaStore::pop_buffer_noalloc(void* destination, uint32_t maximum)
{
    uint32_t n;
    if (!PopPrefix(Pop::Buffer, n))
        return 0;
    const uint32_t k = maximum < n ? maximum : n;
    if (destination && k)
        std::memcpy(destination, m_buffer + cursor_, k);
    cursor_ += n;
    return k;
}

bool kaStore::pop_object_noalloc(kaStore& other)
{
    uint32_t n;
    if (!PopPrefix(Pop::Object, n))
        return false;
    bool copied = false;
    if (&other != this && other.m_buffer && other.capacity_ >= n) {
        std::memcpy(other.m_buffer, m_buffer + cursor_, n);
        other.size_ = n;
        other.error_ = 0;
        other.cursor_ = n < 2 ? n : 2;
        // A one-byte image has no complete id.
        other.typeId_ = n >= 2 ? ReadBE16(other.m_buffer) : 0;
        copied = true;
    }
    cursor_ += n;
    return copied;
}
