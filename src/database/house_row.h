#pragma once
// A row of the houses table as the house modes and the career read it: the house's
// identifier (the name of its spot, whose name key is the house key), the spot name of the
// realtor agency that sells it ("ERE_BONUS" for a bonus house no agency sells), the display
// name, the listing order, the garage places, the purchase price and the resale value.
// The database decodes its rows into these records; tests fill their own.

#include <cstdint>

struct HouseRow {
    static constexpr const char* kBonusAgency = "ERE_BONUS";

    const char* identifier = nullptr;
    const char* agency = nullptr;
    const char* name = nullptr;
    int32_t order = 0;
    int32_t places = 0;
    int32_t price = 0;
    int32_t resale = 0;

    // The name key of the identifier; 0 without one.
    uint64_t Key() const;
    // Sold by no agency.
    bool IsBonus() const;
};
