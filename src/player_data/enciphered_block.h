#pragma once
// A value kept in memory as one XTEA block under the save key, as the career and the save
// files keep money, ids, counters and ranks: a 32-bit value (or float) fills the first four
// bytes of the block, a 64-bit value (or double) all eight. Writing a 32-bit value deciphers
// the old block first, so that the four other plain bytes keep what they held.
//
// The key is the configured save key. Without one, a key drawn once per run stands in: the
// values still work in memory, but nothing can be saved (SaveKeyConfigured is false).

#include <cstdint>

class kaStore;
struct XteaKey;

// The key of the enciphered values and save files. RUVANE_SAVE_KEY is looked up once and
// kept: a change of the variable counts from the next RefreshSaveKey on.
XteaKey CurrentSaveBlockKey();
bool SaveKeyConfigured();
void RefreshSaveKey();

class EncipheredBlock {
public:
    // Holds the encipherment of eight zero bytes.
    EncipheredBlock();

    uint32_t Get32() const { return GetWord(0); }
    void Set32(uint32_t value) { SetWord(0, value); }
    int32_t GetInt() const { return int32_t(GetWord(0)); }
    void SetInt(int32_t value) { SetWord(0, uint32_t(value)); }
    float GetFloat() const;
    void SetFloat(float value);
    // Word 0 the low half.
    uint64_t Get64() const;
    void Set64(uint64_t value);
    double GetDouble() const;
    void SetDouble(double value);
    // One plain 32-bit word of the two (0 or 1); setting one keeps the other.
    uint32_t GetWord(int index) const;
    void SetWord(int index, uint32_t value);
    void SetWords(uint32_t first, uint32_t second);

    // The block as it stands in memory (enciphered), one 32-bit word at a time in memory
    // order, as the save sections store it.
    uint32_t StoredWord(int index) const;
    void SetStoredWord(int index, uint32_t value);
    void PushStored(kaStore& store) const;
    void PopStored(kaStore& store);

    bool operator==(const EncipheredBlock& other) const;

    uint8_t bytes[8];
};

// The same operations on a raw block of eight bytes (the car descriptions keep theirs so).
void WriteEncipheredWord(uint8_t block[8], uint32_t value);
uint32_t ReadEncipheredWord(const uint8_t block[8]);
