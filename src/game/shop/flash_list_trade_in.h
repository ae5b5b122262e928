#pragma once
// FlashListTradeIn: the list of the player's garage cars a dealer offers to take in trade,
// each line the car's name, its resale price and a check box. Prices, names and whether a
// place is listed are read once at construction; the lines are rebuilt at every sort.

#include "flash/entities/flash_list.h"

#include <cstdint>

class ShopLogicDealer;

// What the list reads of the database about a car: its full and resale prices for the colour,
// rim and interior, and its vehicle-list display name (null when it is not in the list).
// Tests answer their own; null members take the database's.
struct TradeInCarSource {
    float (*fullPrice)(uint32_t carId, int32_t colour, int32_t rim, int32_t interior) = nullptr;
    float (*resalePrice)(uint32_t carId, int32_t colour, int32_t rim, int32_t interior) = nullptr;
    const char* (*displayName)(uint32_t carId) = nullptr;
};
TradeInCarSource& GetTradeInCarSource();

class FlashListTradeIn : public FlashList {
public:
    static constexpr int32_t kSlots = 640;
    static constexpr uint64_t kColumnNameText = 57475810;
    static constexpr uint64_t kColumnPriceText = 56695810;

    FlashListTradeIn();

    int32_t getListLength() override;
    void Open() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;

    // The line table: every valid place not in state 1 with a full price above 0, in order.
    void BuildLineTable();
    // The table sorted by the sort column (0 name, 1 full price, else place) and direction.
    void SortLines();

    int32_t lineSlots[kSlots];
    ShopLogicDealer* dealer = nullptr;
    char columnTitles[2][512] = {};
    float fullPrices[kSlots] = {};
    const char* names[kSlots] = {};
    uint8_t unlisted[kSlots] = {};
};
