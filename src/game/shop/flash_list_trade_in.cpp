/*
 * Lists the garage cars a dealer would take in trade. The constructor reads full prices and names
 * for each garage place once; a line table then packs the numbers of the places worth listing.
 * Opening or sorting the list rebuilds and orders that table before the lines are refreshed, and
 * each line goes through the table to its garage place. Database answers can be replaced by the
 * functions of one shared source object.
 */
#include "game/shop/flash_list_trade_in.h"

#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/mng_flash_localize.h"
#include "game/shop/shop_logic.h"
#include "player_data/saved_garage.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const GarageSlot* TradeInSlot(int32_t n)
{
    return gpGarage && n >= 0 && n < FlashListTradeIn::kSlots ? &gpGarage->slots[n] : nullptr;
}

float TradeInFullPrice(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    if (const auto f = GetTradeInCarSource().fullPrice)
        return f(carId, colour, rim, interior);
    return gpDatabase ? gpDatabase->GetCarPrice(carId, colour, rim, interior) : 0.0f;
}

float TradeInResalePrice(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    if (const auto f = GetTradeInCarSource().resalePrice)
        return f(carId, colour, rim, interior);
    return gpDatabase ? gpDatabase->GetCarPriceHalf(carId, colour, rim, interior) : 0.0f;
}

const char* TradeInDisplayName(uint32_t carId)
{
    if (const auto f = GetTradeInCarSource().displayName)
        return f(carId);
    const VehicleEntry* entry = gpDatabase ? gpDatabase->FindVehicle(carId) : nullptr;
    return entry ? entry->displayName.c_str() : nullptr;
}

} // namespace

// The source is handed out by reference, so a function set here serves later lookups; the
// constructor keeps the prices and names it read, so set it before a list is made.
TradeInCarSource& GetTradeInCarSource()
{
    static TradeInCarSource source;
    return source;
}

FlashListTradeIn::FlashListTradeIn()
{
    for (int32_t i = 0; i < kSlots; ++i) {
        unlisted[i] = 1;
        const GarageSlot* slot = TradeInSlot(i);
        if (!slot || !slot->IsValid())
            continue;
        const uint32_t carId = slot->GetCarId();
        fullPrices[i] = TradeInFullPrice(carId, slot->colourIndex, slot->rimIndex, slot->interiorIndex);
        const char* name = TradeInDisplayName(carId);
        names[i] = name ? name : "";
        unlisted[i] = name ? 0 : 1;
    }
    BuildLineTable();
}

// The accepted places are packed at the front and the rest stays -1, which ends the list: places
// 0, 2 and 5 give 0, 2, 5, -1 and a length of 3.
void FlashListTradeIn::BuildLineTable()
{
    int32_t n = 0;
    for (int32_t i = 0; i < kSlots; ++i)
        lineSlots[i] = -1;
    for (int32_t i = 0; i < kSlots; ++i) {
        const GarageSlot* slot = TradeInSlot(i);
        if (slot && slot->IsValid() && slot->state != 1 && fullPrices[i] > 0.0f)
            lineSlots[n++] = i;
    }
}

int32_t FlashListTradeIn::getListLength()
{
    // The garage's priced cars of the list: those the line table holds.
    int32_t n = 0;
    while (n < kSlots && lineSlots[n] >= 0)
        ++n;
    return n;
}

// Exchange sort over the rebuilt table. k means "a belongs at or after b", so ascending swaps when
// k holds and descending when it does not: prices 30, 10, 20 become 10, 30, 20 and then 10, 20,
// 30. Equal entries swap when ascending, so their place order is not kept.
void FlashListTradeIn::SortLines()
{
    BuildLineTable();
    const int32_t n = getListLength();
    const bool descending = (flags & kSortToggled) != 0;
    for (int32_t i = 0; i + 1 < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t a = lineSlots[i], b = lineSlots[j];
            bool k;
            if (column == 0)
                k = std::strcmp(names[a] ? names[a] : "", names[b] ? names[b] : "") >= 0;
            else if (column == 1)
                k = fullPrices[a] >= fullPrices[b];
            else
                k = a > b;
            if (k != descending)
                std::swap(lineSlots[i], lineSlots[j]);
        }
}

void FlashListTradeIn::Open()
{
    if (dealer)
        dealer->RefreshFunds();
    const uint64_t titles[2] = {kColumnNameText, kColumnPriceText};
    for (int32_t c = 0; c < 2; ++c) {
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->FormatText(columnTitles[c], sizeof columnTitles[c], titles[c]);
        else
            std::snprintf(columnTitles[c], sizeof columnTitles[c], "ERR");
        if (movie) {
            char variable[128];
            std::snprintf(variable, sizeof variable, "%s:column%d", path.c_str(), c + 1);
            movie->SetVariableStringRef(variable, columnTitles[c]);
        }
    }
    FlashList::Open();
    SortLines();
    RefreshLines();
}

// Both arguments are ignored: SortLines reads the list's own column and flags.
void FlashListTradeIn::Sort(int32_t, FlashPlayer*)
{
    SortLines();
    RefreshLines();
    if (!movie)
        return;
    // FillLine puts a line at "normal", so the cursor's line is marked selected after the refresh.
    movie->SetVariableInt(LinePath(cursor, "/:IsValid").c_str(), 1);
    movie->GotoLabel("selected", LinePath(cursor, "").c_str(), false);
}

void FlashListTradeIn::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength() || row < 0) {
        SetLineState(kLineEmpty, line);
        return;
    }
    if (!movie)
        return;
    movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 1);
    movie->GotoLabel("normal", LinePath(line, "").c_str(), false);
    const int32_t s = lineSlots[row];
    const GarageSlot* slot = TradeInSlot(s);
    if (!slot)
        return;
    const uint32_t carId = slot->GetCarId();
    if (TradeInDisplayName(carId))
        SetLineVariable(line, "name", names[s]);
    char price[64] = {};
    // The line shows the resale price, cut to a whole number, while the table is filtered and
    // sorted by the full price.
    const float half = TradeInResalePrice(carId, slot->colourIndex, slot->rimIndex, slot->interiorIndex);
    FormatThousands(price, int32_t(half));
    SetLineText(line, "price", price);
    SetLineLabel(line, "checkbox", dealer && dealer->IsTradeInSelected(s) ? "on" : "off");
}
