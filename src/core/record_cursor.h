#pragma once
// A bounded reader over one serialised record in bank memory. Every read checks the bytes
// that are left; a read that does not fit reads nothing, answers zero and marks the cursor
// failed, and every later read fails too, so a reader can check once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>

class RecordCursor {
public:
    RecordCursor(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    size_t Position() const { return position_; }
    size_t Remaining() const { return size_ - position_; }
    bool Failed() const { return failed_; }
    // Whether count more bytes are present (false once failed).
    bool Fits(uint64_t count) const { return !failed_ && count <= Remaining(); }
    // The bytes at the current position (null when nothing is left).
    const uint8_t* Current() const { return position_ < size_ ? data_ + position_ : nullptr; }

    // Marks the cursor failed without moving it: for records whose contents contradict
    // themselves although they fit.
    void Fail() { failed_ = true; }

    bool Skip(uint64_t count)
    {
        if (!Fits(count)) {
            failed_ = true;
            return false;
        }
        position_ += size_t(count);
        return true;
    }
    uint32_t ReadU32() { return Read<uint32_t>(); }
    int32_t ReadI32() { return Read<int32_t>(); }
    uint64_t ReadU64() { return Read<uint64_t>(); }
    float ReadF32() { return Read<float>(); }

private:
    // Little-endian host assumed, as everywhere in the readers of retail data.
    template <typename T>
    T Read()
    {
        T value{};
        if (!Fits(sizeof(T))) {
            failed_ = true;
            return value;
        }
        std::memcpy(&value, data_ + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool failed_ = false;
};
