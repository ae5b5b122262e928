// The spot list of the free-ride menus.
#include "game/freeride/flash_list_spots.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "game/freeride/mng_screenshots.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"

#include <cstdio>
#include <cstring>

namespace {

struct SpotListKindRow {
    const char* text;
    int32_t kind;
    // -1 leaves the list's category as it was: "tuning" chosen after "estates" sets kind 4 and
    // still passes category 4 to the spot table.
    int32_t category;
};

constexpr SpotListKindRow kSpotListKinds[] = {
    {"bikeDealer", 2, -1}, {"carDealer", 1, -1}, {"carRental", 8, 2}, {"carWash", 8, 0},
    {"estates", 8, 4},     {"goodies", 3, -1},   {"tuning", 4, -1},   {"carPaint", 8, 1},
};

constexpr const char* kSpotPictureHook = "picture";

// The selected place's picture over the list's picture sprite, while the movie draws.
void DrawSpotPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* list = static_cast<FlashListSpots*>(user);
    // The hook stays registered between selections, so each draw tests the list's current state,
    // not the state at registration.
    if (!list || !list->movie || !list->picture)
        return;
    DrawPictureOverSprite(context, list->movie, "/menus/ss_menus/array/spots/pict/picture", list->picture);
}

} // namespace

FlashListSpots::FlashListSpots() : screens(std::make_unique<SpotScreensBank>())
{
    columns = 1;
    flags |= kShowsEmpty | kPointer;
}

FlashListSpots::~FlashListSpots()
{
    // The hook carries this list as its user pointer; left registered, a later draw would reach a
    // destroyed object.
    gFlashRenderHooks.UnregisterOne(&DrawSpotPicture, kSpotPictureHook);
}

void FlashListSpots::ChooseKind(const char* whatSpot)
{
    // Reset first, so that a null, empty or unknown text ends as the house list; the category is
    // not reset.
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
    // Houses are counted from the garage's answer, the other kinds from the spot table. LineName
    // and SelectRow ask the same sources again, so a row number holds only while those answers
    // stay the same.
    if (spotKind == 0)
        return hooks.ownedHouses ? int32_t(hooks.ownedHouses().size()) : 0;
    const SpotTable* table = hooks.spots ? hooks.spots() : nullptr;
    return table ? table->CountOfKind(spotKind, spotCategory) : 0;
}

void FlashListSpots::Open()
{
    selectedSpot = nullptr;
    picture = nullptr;
    char what[32] = {};
    if (movie)
        movie->GetVariableText("/:WhatSpot", what, sizeof(what));
    // Kind and pictures are settled before the base opens, so whatever length or line it asks for
    // is already of the new kind.
    ChooseKind(what);
    if (!screensLoaded)
        screensLoaded = screens->Load();
    FlashList::Open();
}

void FlashListSpots::Close()
{
    flags = uint8_t(flags & ~kOpen);
    selectedSpot = nullptr;
    // The hook goes before the bank is unloaded, because it draws a picture that the bank handed
    // out.
    gFlashRenderHooks.UnregisterName(kSpotPictureHook);
    if (screensLoaded) {
        picture = nullptr;
        screens->Unload();
        screensLoaded = false;
    }
}

std::string FlashListSpots::LineName(int32_t row) const
{
    if (spotKind == 0) {
        const auto houses = hooks.ownedHouses ? hooks.ownedHouses() : SpotListNames{};
        return row >= 0 && size_t(row) < houses.size() ? houses[size_t(row)].first : std::string();
    }
    // Returned when the row has no spot, there is no shop source or no code matches; a house row
    // out of range gives an empty name instead.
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
        // One byte is held back for the terminator the memset left. With 505 bytes used, room is
        // 6: a 10-byte piece is cut to 6 and the loop ends.
        const size_t room = kGarageTextBytes - 1 - used;
        const size_t n = piece.size() < room ? piece.size() : room;
        std::memcpy(out + used, piece.data(), n);
        used += n;
        if (n < piece.size())
            break;
    }
}

uint64_t FlashListSpots::SelectRow(int32_t row)
{
    const SpotTable* table = hooks.spots ? hooks.spots() : nullptr;
    uint64_t key = 0;
    if (spotKind != 0) {
        const uint8_t* spot = table ? table->FindNthOfKind(row, spotKind, spotCategory) : nullptr;
        key = spot ? SpotData::Key(spot) : 0;
    } else {
        const auto houses = hooks.ownedHouses ? hooks.ownedHouses() : SpotListNames{};
        if (row >= 0 && size_t(row) < houses.size()) {
            // The key comes from the house's second name, not from the displayed one.
            key = ComputeNameKey(houses[size_t(row)].second.c_str());
            BuildGarageText(hooks.carsInHouse ? hooks.carsInHouse(key) : SpotListNames{}, garageText);
            // The movie is given a reference to the member buffer, which must therefore outlive
            // the variable's use; the next house selected rewrites it in place.
            if (movie)
                movie->SetVariableStringRef("/:garage_list", garageText);
        }
    }
    // A key without a spot in the table is still returned, but leaves no selected spot, and free
    // ride then opens the map on "gosh".
    selectedSpot = table && key ? table->Find(key) : nullptr;
    return key;
}

void FlashListSpots::OnSelectionChanged()
{
    const uint64_t key = SelectRow(SelectedRow());
    gFlashRenderHooks.UnregisterName(kSpotPictureHook);
    picture = nullptr;
    if (screensLoaded) {
        picture = screens->FindTextureByKey(key);
        // A key without a picture of its own, 0 included, shows the "undf" one.
        if (!picture)
            picture = screens->FindTexture("undf");
    }
    if (picture)
        gFlashRenderHooks.Register(kSpotPictureHook, &DrawSpotPicture, this);
    if (movie)
        movie->GotoLabel("change", "/menus/ss_menus/array/spots/pict", true);
}
