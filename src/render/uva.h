#pragma once
// UV animation files: a flat sequence of chunks, each an 8-byte header {u32 tag, u32 body
// size} followed by its body. "ANM!" holds the format version (f32, exactly 1.1) and the
// animation hashcode, "DATA" the keys, "EOF!" ends the file. The animation is linked into
// the material slots whose UV-animation links name its hashcode.

#include <cstddef>
#include <cstdint>

constexpr uint32_t kUvaChunkHeaderSize = 8;
// The "ANM!" body: version at 0, hashcode at 8.
constexpr uint32_t kUvaHeaderBodySize = 16;

class UvAnimation {
public:
    // Walks the chunks of an image of `size` bytes. False for an unknown tag (logged), a
    // chunk running past the size, an "ANM!" body under 16 bytes, a missing "ANM!" or "DATA"
    // chunk, or a version other than 1.1.
    bool Load(const void* image, size_t size);

    uint64_t GetHashcode() const;
    float GetVersion() const;
    const uint8_t* GetHeader() const { return header; }
    const uint8_t* GetData() const { return data; }
    uint32_t GetDataSize() const { return dataSize; }

private:
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
};
