// The spot list of the free-ride menus.
#include "game/freeride/flash_list_spots.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "flash/flash_player.h"
#include "game/scenaric/spots.h"

#include <cstdio>
#include <cstring>

namespace {

struct SpotListKindRow {
    const char* text;
    int32_t kind;
    int32_t category;
};

constexpr SpotListKindRow kSpotListKinds[] = {
    {"bikeDealer", 2, -1}, {"carDealer", 1, -1}, {"carRental", 8, 2}, {"carWash", 8, 0},
    {"estates", 8, 4},     {"goodies", 3, -1},   {"tuning", 4, -1},   {"carPaint", 8, 1},
};

} // namespace

FlashListSpots::FlashListSpots()
{
    columns = 1;
    flags |= kShowsEmpty | kPointer;
}

void FlashListSpots::ChooseKind(const char* whatSpot)
{
    spotKind = 0;
    for (const SpotListKindRow& row : kSpotListKinds)
        if (whatSpot && !std::strcmp(whatSpot, row.text)) {
            spotKind = row.kind;
            if (row.category != -1)
                spotCategory = row.category;
            return;
        }
}

int32_t FlashListSpots::getListLength()
{
    if (spotKind == 0)
        return hooks.ownedHouses ? int32_t(hooks.ownedHouses().size()) : 0;
    const SpotTable* table = hooks.spots ? hooks.spots() : nullptr;
    return table ? table->CountOfKind(spotKind, spotCategory) : 0;
}

void FlashListSpots::Open()
{
    selectedSpot = nullptr;
    char what[32] = {};
    if (movie)
        movie->GetVariableText("/:WhatSpot", what, sizeof(what));
    ChooseKind(what);
    // The place pictures of "FrontEnd/AllRes/SpotsScr.bnk" join with the spot screens bank.
    UNIMPLEMENTED_ONCE();
    FlashList::Open();
}

void FlashListSpots::Close()
{
    flags = uint8_t(flags & ~kOpen);
    selectedSpot = nullptr;
}

std::string FlashListSpots::LineName(int32_t row) const
{
    if (spotKind == 0) {
        const auto houses = hooks.ownedHouses ? hooks.ownedHouses() : SpotListNames{};
        return row >= 0 && size_t(row) < houses.size() ? houses[size_t(row)].first : std::string();
    }
    std::string name = "UNKNOW NAME";
    const SpotTable* table = hooks.spots ? hooks.spots() : nullptr;
    const uint8_t* spot = table ? table->FindNthOfKind(row, spotKind, spotCategory) : nullptr;
    if (!spot || !hooks.shopRows)
        return name;
    const uint64_t key = SpotData::Key(spot);
    for (const auto& shop : hooks.shopRows())
        if (ComputeNameKey(shop.first.c_str()) == key)
            return shop.second;
    return name;
}

void FlashListSpots::FillLine(int32_t row, int32_t line)
{
    const int32_t n = line - 1 >= 0 && line - 1 < 16 ? line - 1 : 0;
    lineNames[n] = LineName(row);
    SetLineVariable(line, "name", lineNames[n].c_str());
}

void FlashListSpots::BuildGarageText(const std::vector<std::pair<std::string, std::string>>& cars,
                                     char (&out)[kGarageTextBytes])
{
    std::memset(out, 0, sizeof(out));
    size_t used = 0;
    for (size_t i = 0; i < cars.size(); ++i) {
        const std::string& name = !cars[i].first.empty() && cars[i].first[0] == '?' ? cars[i].second : cars[i].first;
        const std::string piece = (i ? "\n" : "") + name;
        const size_t room = kGarageTextBytes - 1 - used;
        const size_t n = piece.size() < room ? piece.size() : room;
        std::memcpy(out + used, piece.data(), n);
        used += n;
        if (n < piece.size())
            break;
    }
}

void FlashListSpots::SelectRow(int32_t row)
{
    const SpotTable* table = hooks.spots ? hooks.spots() : nullptr;
    uint64_t key = 0;
    if (spotKind != 0) {
        const uint8_t* spot = table ? table->FindNthOfKind(row, spotKind, spotCategory) : nullptr;
        key = spot ? SpotData::Key(spot) : 0;
    } else {
        const auto houses = hooks.ownedHouses ? hooks.ownedHouses() : SpotListNames{};
        if (row >= 0 && size_t(row) < houses.size()) {
            key = ComputeNameKey(houses[size_t(row)].second.c_str());
            BuildGarageText(hooks.carsInHouse ? hooks.carsInHouse(key) : SpotListNames{}, garageText);
            if (movie)
                movie->SetVariableStringRef("/:garage_list", garageText);
        }
    }
    selectedSpot = table && key ? table->Find(key) : nullptr;
}

void FlashListSpots::OnSelectionChanged()
{
    SelectRow(SelectedRow());
    if (movie)
        movie->GotoLabel("change", "/menus/ss_menus/array/spots/pict", true);
}
