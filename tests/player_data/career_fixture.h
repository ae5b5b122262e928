/*
 * Gives each career test the same starting state and undoes it afterwards. The constructor sets
 * the key variable, has it read again, empties the career hooks and points clock and date at
 * globals; the destructor clears all of that. A derived fixture must therefore install its hooks
 * in its own constructor, which runs later. Bytes and Load carry a written section from one store
 * to another.
 */
#pragma once
// The test base of the career records: a save key, fresh hooks and a fixed clock and date.

#include "core/ka_store.h"
#include "core/notifier.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"
#include "player_data/enciphered_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <vector>

// Read afresh at every clock call, so a test can move time forward by assigning to it.
inline uint32_t gCareerFixtureClock = 0;
inline int32_t gCareerFixtureDate[3] = {2024, 12, 31};

class CareerRecordTest : public testing::Test {
protected:
    CareerRecordTest()
    {
        setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
        RefreshSaveKey();
        GetCareerHooks() = CareerTables{};
        gCareerFixtureClock = 0;
        SetCareerClock([] { return gCareerFixtureClock; });
        SetCareerDate([](int32_t& y, int32_t& m, int32_t& d) {
            y = gCareerFixtureDate[0];
            m = gCareerFixtureDate[1];
            d = gCareerFixtureDate[2];
        });
    }
    ~CareerRecordTest() override
    {
        GetCareerHooks() = CareerTables{};
        SetCareerClock(nullptr);
        SetCareerDate(nullptr);
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
    }

    static std::vector<uint8_t> Bytes(const kaStore& store)
    {
        return std::vector<uint8_t>(store.get_buffer(), store.get_buffer() + store.get_size());
    }
    // A store that reads the bytes from their start.
    static void Load(kaStore& store, const std::vector<uint8_t>& bytes)
    {
        store.push_buffer(bytes.data(), 0); // makes the store its own
        store.clear();
        for (uint8_t b : bytes)
            store.push_byte(b);
        // The pushes leave the position at the end; reading has to begin at the first byte.
        store.seek(0);
    }
};

class CareerNoteCounter : public Notifier {
public:
    void OnNotify(uint32_t message) override { messages.push_back(message); }
    std::vector<uint32_t> messages;
};
