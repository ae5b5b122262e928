#pragma once
// kaStore: the byte-stream record of the save and description formats.
//
// A store image starts with a 16-bit type id and then holds values back to back, without
// tags or alignment, every multi-byte value big-endian. Strings, buffers and nested
// stores carry a 16-bit big-endian length prefix. A store owns a growable heap buffer or
// works in place on memory the caller lends it.
//
// Every failure puts the store into an error state: later pushes do nothing and later
// pops return 0, so a reader pops a whole record and tests the state once. The cursor
// never leaves the data: a seek beyond it, a pop past the end or a value too long for
// its length prefix sets the error state instead.

#include <cstddef>
#include <cstdint>

class kaStore {
public:
    static constexpr uint8_t kErrorState = 255;
    // Length prefixes above this value are accepted but reported.
    static constexpr uint32_t kLargeLength = 32765;
    // Largest string, buffer or nested store the 16-bit prefix can describe.
    static constexpr uint32_t kMaxLength = 0xFFFF;

    kaStore();
    ~kaStore() { free(); }
    kaStore(const kaStore&) = delete;
    kaStore& operator=(const kaStore&) = delete;

    // The type id of a record name: the folded CRC-32 register of its characters.
    static uint16_t TypeIdFromName(const char* name);

    // Buffers.
    void free();
    void set_buffer(void* buffer, uint32_t length);
    void clear();
    int reserve_buffer(uint32_t n);
    int seek(uint32_t position);
    int rewind_to_end();
    int has_error() const { return error_ == kErrorState ? -1 : 0; }
    bool can_read() const { return error_ != kErrorState && cursor_ < size_; }

    // Writing.
    void begin_write(uint16_t typeId);
    void push_byte(uint8_t value);
    void push_ushort(uint16_t value);
    void push_int(uint32_t value);
    void push_ulonglong(uint64_t value);
    void push_float(float value);
    void push_double(double value);
    void push_string(const char* text);
    void push_buffer(const void* data, uint32_t length);
    void push_object(const kaStore& other);

    // Reading.
    int begin_read(uint16_t expectedTypeId);
    int begin_read_named(const char* name);
    uint8_t pop_byte();
    uint16_t pop_ushort();
    int32_t pop_int();
    uint32_t pop_uint();
    uint32_t pop_ulong();
    uint64_t pop_ulonglong();
    float pop_float();
    double pop_double();
    // Copies at most `maximum` characters and a terminator (destination holds maximum + 1).
    uint32_t pop_string_noalloc(char* destination, uint32_t maximum);
    uint32_t pop_buffer_noalloc(void* destination, uint32_t maximum);
    bool pop_object_noalloc(kaStore& other);

    // State.
    uint32_t get_size() const { return size_; }
    uint32_t get_capacity() const { return capacity_; }
    uint32_t get_cursor() const { return cursor_; }
    uint16_t get_type_id() const { return typeId_; }
    bool is_external() const { return external_ != 0; }
    const uint8_t* get_buffer() const { return m_buffer; }
    uint8_t* get_buffer() { return m_buffer; }

private:
    enum class Pop : uint8_t { Byte, UShort, Int, UInt, ULong, ULongLong, Float, Double, String, Buffer, Object };

    void SetError() { error_ = kErrorState; }
    // Reserves n bytes at the cursor and returns where they go, or null (error state).
    uint8_t* PushSpace(uint32_t n);
    template <uint32_t Width>
    void PushBE(uint64_t value);
    void PushPrefixed(const void* data, size_t length);
    // Reads a big-endian value of `Width` bytes, or fails with the line of `pop`.
    template <uint32_t Width>
    bool PopBE(Pop pop, uint64_t& value);
    // Reads the length prefix and checks that the payload lies in the data.
    bool PopPrefix(Pop pop, uint32_t& length);
    static void LogPopFailure(Pop pop);

    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    uint32_t cursor_ = 0;
    uint32_t external_ = 0;
    uint16_t typeId_ = 0;
    uint8_t error_ = 0;
    uint8_t* m_buffer = nullptr;
};
