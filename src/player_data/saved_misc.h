#pragma once
// Two small sections of the career save. SavedItemTable: per extra challenge (convoy,
// hitch-hiker, shopping, transporter) its state, whether it was completed (perfectly) and
// the car it was done with. SavedMisc: up to 128 short text keys with short text values
// ("Version", "RnkChkC", the names of mod news already posted).

#include "core/notifier.h"

#include <cstdint>

class kaStore;

class SavedItemTable : public Notifiable {
public:
    static constexpr int32_t kCount = 100;
    // Low byte of a flags word: the state.
    static constexpr uint16_t kStateAvailable = 1;
    static constexpr uint16_t kStateUnavailable = 2;
    static constexpr uint16_t kCompleted = 0x1000;
    static constexpr uint16_t kPerfect = 0x2000;

    SavedItemTable() { Reset(); }

    // Every challenge available, no car, the spare value 0.
    void Reset();
    // Ends by notifying with 0.
    void Read(kaStore& store);
    void Write(kaStore& store) const;

    uint16_t flags[kCount];
    uint32_t values[kCount];
    uint32_t spare = 0;
};

class SavedMisc {
public:
    static constexpr int32_t kCount = 128;
    static constexpr uint32_t kTextLength = 8;

    struct Entry {
        char key[kTextLength + 1];
        char value[kTextLength + 1];
    };

    SavedMisc() { Reset(); }

    // The first entry whose key equals the given one in its first 8 characters, letter case
    // ignored; null when none.
    Entry* Find(const char* key);
    const Entry* Find(const char* key) const;
    const char* GetValue(const char* key) const;
    // The entry of the key, else the first free one; false (nothing changed) when neither.
    bool SetValue(const char* key, const char* value);

    void Reset();
    void Read(kaStore& store);
    void Write(kaStore& store) const;

    Entry entries[kCount];
};
