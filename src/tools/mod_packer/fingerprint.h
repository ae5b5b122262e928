#pragma once
// A fast 64-bit fingerprint of a byte stream, fed in pieces of any size. It only tells
// whether the archive read back holds the bytes that were written, so it needs no
// cryptographic strength, only speed (four independent multiply lanes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

class PackFingerprint {
public:
    void Update(const uint8_t* data, size_t size)
    {
        total_ += size;
        if (pendingSize_) {
            size_t take = std::min(size, sizeof pending_ - pendingSize_);
            std::memcpy(pending_ + pendingSize_, data, take);
            pendingSize_ += take;
            data += take;
            size -= take;
            if (pendingSize_ < sizeof pending_)
                return;
            Block(pending_);
            pendingSize_ = 0;
        }
        for (; size >= kBlock; data += kBlock, size -= kBlock)
            Block(data);
        std::memcpy(pending_, data, size);
        pendingSize_ = size;
    }

    uint64_t Finish() const
    {
        uint64_t h = total_ * kPrime1;
        for (uint64_t lane : lanes_)
            h = Mix(h ^ lane);
        for (size_t i = 0; i < pendingSize_; ++i)
            h = Mix(h ^ pending_[i]);
        return h;
    }

private:
    static constexpr size_t kBlock = 32;
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

    static uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static uint64_t Mix(uint64_t h) { return Rotl(h * kPrime2, 29) * kPrime1; }

    // One multiply a word: the multiplier was the limit of the whole pass (two a word ran at
    // about the speed the kernel copies the bytes).
    void Block(const uint8_t* p)
    {
        for (int i = 0; i < 4; ++i) {
            uint64_t word;
            std::memcpy(&word, p + 8 * i, 8);
            lanes_[i] = Rotl((lanes_[i] ^ word) * kPrime1, 31);
        }
    }

    uint64_t lanes_[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
    uint8_t pending_[kBlock] = {};
    size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};
