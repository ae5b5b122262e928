/*
 * Grows one byte vector from typed values, writing numbers in the byte order the method names,
 * whatever the host's order. The appending methods return the writer, so a record can be chained
 * in the order its fields lie in the file. A size known only at the end is appended as a
 * placeholder and later overwritten by a patch method, at an offset noted from Size().
 */
#pragma once
// Byte-buffer helpers for building synthetic retail files in tests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ByteWriter {
public:
    std::vector<uint8_t> bytes;

    size_t Size() const { return bytes.size(); }
    const uint8_t* Data() const { return bytes.data(); }

    ByteWriter& U8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    ByteWriter& U16LE(uint16_t v) { return PutLE(v, 2); }
    ByteWriter& U32LE(uint32_t v) { return PutLE(v, 4); }
    ByteWriter& U64LE(uint64_t v) { return PutLE(v, 8); }
    ByteWriter& U16BE(uint16_t v) { return PutBE(v, 2); }
    ByteWriter& U32BE(uint32_t v) { return PutBE(v, 4); }
    ByteWriter& U64BE(uint64_t v) { return PutBE(v, 8); }
    ByteWriter& F32LE(float f)
    {
        // Copies the bit pattern instead of converting the number, so 1.0f goes out as 00 00 80
        // 3F.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32LE(v);
    }
    ByteWriter& F32BE(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32BE(v);
    }
    ByteWriter& Bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // The source must not lie in this same buffer, as growing it can move the bytes being
        // read.
        bytes.insert(bytes.end(), p, p + size);
        return *this;
    }
    ByteWriter& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
    // Writes the characters without a terminator.
    ByteWriter& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
    // Writes the characters and a zero terminator.
    ByteWriter& CString(std::string_view text) { return Text(text).U8(0); }
    ByteWriter& Zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    // Pads with zeros up to a multiple of alignment.
    ByteWriter& Align(size_t alignment)
    {
        // Alignment must not be zero. For an alignment of 4, a size of 8 stays 8 and 9 grows to
        // 12.
        while (bytes.size() % alignment)
            bytes.push_back(0);
        return *this;
    }
    // Overwrites a little-endian 32-bit value at offset (for sizes known only later).
    void PatchU32LE(size_t offset, uint32_t v)
    {
        // Patching does not grow the buffer: all four bytes must exist already, and the index is
        // not checked.
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(v >> (8 * i));
    }
    void PatchU32BE(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(v >> (8 * (3 - i)));
    }

private:
    ByteWriter& PutLE(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ByteWriter& PutBE(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
};

} // namespace testsupport
