#pragma once
// Everything that receives movie messages: lists, panels, the flash service's own receiver,
// the option screens and the screen managers of the game modes.

#include <cstdint>

class FlashPlayer;

class FlashEntity {
public:
    virtual ~FlashEntity() = default;
    virtual void Update(float delta, float time) {}
    // words: the message split at ":" into 32-bit words, each part padded, ended by 0;
    // true when handled.
    virtual bool OnMessage(const uint32_t* words, FlashPlayer* player) = 0;
};

// A four-character movie code in text order ("afok" is 'a' << 24 | ... | 'k'); message words
// hold their four bytes the same way, so a word compares with a code as the texts compare.
constexpr uint32_t FlashCode(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

// The text the words from the given one on hold, up to the first zero byte (at most
// capacity - 1 bytes); the empty text for none.
const char* FlashWordsText(const uint32_t* words, char* out, unsigned capacity);
