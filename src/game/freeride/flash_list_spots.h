#pragma once
// The spot list of the free-ride menus: the places of one kind ("/:WhatSpot" chooses it:
// the player's houses, dealers, rentals, car washes, estates, goodies, tuning and paint
// shops), the name of each line and, for a house, the cars parked there. Its selection is
// the spot that "gosh" enters.

#include "flash/entities/flash_list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Material;
class SpotScreensBank;
class SpotTable;
using SpotListNames = std::vector<std::pair<std::string, std::string>>;

// What the list reads of the player's garage and the database: the free-ride mode that owns
// the list fills it (tests answer their own); an empty entry answers nothing.
struct SpotListSources {
    // The owned houses in database order: display name and name.
    std::function<std::vector<std::pair<std::string, std::string>>()> ownedHouses;
    // The two name fields of the database rows of the cars parked in the house.
    std::function<std::vector<std::pair<std::string, std::string>>(uint64_t houseKey)> carsInHouse;
    // The shop table's rows: code and display name.
    std::function<std::vector<std::pair<std::string, std::string>>()> shopRows;
    std::function<const SpotTable*()> spots;
};

class FlashListSpots : public FlashList {
public:
    static constexpr uint32_t kGarageTextBytes = 512;

    FlashListSpots();
    ~FlashListSpots() override;
    FlashListSpots(const FlashListSpots&) = delete;
    FlashListSpots& operator=(const FlashListSpots&) = delete;

    int32_t getListLength() override;
    void Open() override;
    void Close() override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;

    // Sets kind and category from a "/:WhatSpot" text (-1 keeps the category; an unknown
    // text lists the houses).
    void ChooseKind(const char* whatSpot);
    // The garage text of a house's cars: names (the second when the first begins with "?")
    // separated by newlines within 512 bytes.
    static void BuildGarageText(const std::vector<std::pair<std::string, std::string>>& cars,
                                char (&out)[kGarageTextBytes]);
    // The line's display name: the shop row whose code keys like the spot, else "UNKNOW NAME".
    std::string LineName(int32_t row) const;
    // Selects the spot of a row (the house key for kind 0); the row's key, 0 for none.
    uint64_t SelectRow(int32_t row);

    SpotListSources hooks;
    int32_t spotKind = 0;
    int32_t spotCategory = 0;
    const uint8_t* selectedSpot = nullptr;
    // The pictures of the places, loaded while the list is open; the selected place's one.
    std::unique_ptr<SpotScreensBank> screens;
    bool screensLoaded = false;
    Material* picture = nullptr;
    char garageText[kGarageTextBytes] = {};
    std::string lineNames[16];
};
