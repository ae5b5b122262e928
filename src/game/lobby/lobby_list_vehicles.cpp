/*
 * Fills the lobby's car list with garage slot numbers, orders them and writes them to the lines of
 * a Flash movie. Build collects the slots that suit the lobby's current spot, SortEntries orders
 * them in place, and FillLine turns one entry back into a name, a power and a line state. Opening
 * the list runs that chain once and then attaches a notifier to the garage, whose Refresh runs it
 * again. The entries are slot indices, so names and powers are read from the garage at the moment
 * they are needed. Garage, powers and spot matching go through a table of test hooks first.
 */
#include "game/lobby/lobby_list_vehicles.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "game/lobby/gm_lobby.h"
#include "game/lobby/mng_lobby.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Null when no hook is set and there is no career, so callers check the result before using a
// slot.
Garage* LobbyListGarage()
{
    LobbyListTestSeam& hooks = GetLobbyListTestSeam();
    if (hooks.garage)
        return hooks.garage();
    IPlayerData* career = MechanismCareer();
    return career ? &career->GetGarage() : nullptr;
}

// The slot is not range-checked here. The returned text belongs to the vehicle entry, so it must
// not be kept beyond a change to that entry; a missing entry and an empty name both give null.
const char* LobbyListName(const Garage& garage, uint32_t slot)
{
    const VehicleEntry* entry = garage.slots[slot].vehicleEntry;
    return entry && !entry->displayName.empty() ? entry->displayName.c_str() : nullptr;
}

// The power of the slot's car row (-1: no row).
int32_t LobbyListRowPower(uint32_t slot)
{
    LobbyListTestSeam& hooks = GetLobbyListTestSeam();
    if (hooks.rowPower)
        return hooks.rowPower(slot);
    const Garage* garage = LobbyListGarage();
    if (!garage || slot >= Garage::kAllSlots)
        return -1;
    const CarPhysicsRow* row = GetVehicleRowSource().FindCar(garage->slots[slot].GetCarId());
    return row ? row->enginePower : -1;
}

// The power percentage of the slot's after-market pack (negative: no pack).
float LobbyListPackPercent(uint32_t slot)
{
    LobbyListTestSeam& hooks = GetLobbyListTestSeam();
    if (hooks.packPercent)
        return float(hooks.packPercent(slot));
    const Garage* garage = LobbyListGarage();
    VehiclePerfPack pack;
    if (!garage || slot >= Garage::kAllSlots || !GetVehicleRowSource().FindPerfPack(garage->slots[slot].afterMarketPack, &pack))
        return -1.0f;
    return pack.power;
}

// Without a spot there is no restriction and the car is accepted.
bool LobbyListAccepts(const uint8_t* spot, uint32_t slot, const Garage& garage)
{
    LobbyListTestSeam& hooks = GetLobbyListTestSeam();
    if (hooks.accepts)
        return hooks.accepts(spot, slot);
    return !spot || VehicleRestriction::MatchesSpot(garage.slots[slot].GetCarId(), spot);
}

} // namespace

// One shared instance returned by reference: a hook stays in force until it is cleared again.
LobbyListTestSeam& GetLobbyListTestSeam()
{
    static LobbyListTestSeam hooks;
    return hooks;
}

// The entries must be rebuilt and sorted before the lines are redrawn, since the lines look up
// their slot through them.
void LobbyListVehiclesNotifier::Refresh(uint32_t)
{
    list->Build();
    list->SortEntries();
    if (list->movie)
        list->movie->SetVariableFormat("/:nb_cars", "%d", int(list->count));
    list->RefreshLines();
    list->OnSelectionChanged();
}

LobbyListVehicles::LobbyListVehicles()
{
    movieLevel = 1;
    flags |= kPointer;
}

// Raises the row's power by the pack's percentage and truncates: 150 with a 5 percent pack gives
// 150 * 105 * 0.01 = 157.5, shown as 157. A negative result means no row, which FillLine shows as
// blank text.
int32_t LobbyListVehicles::ShownPower(uint32_t slot)
{
    const int32_t power = LobbyListRowPower(slot);
    if (power < 0)
        return power;
    const float pack = LobbyListPackPercent(slot);
    return pack >= 0.0f ? int32_t(float(power) * (100.0f + pack) * 0.01f) : power;
}

void LobbyListVehicles::Build()
{
    // Cleared before the early return, so a missing garage or lobby leaves an empty list, not
    // stale slots.
    count = 0;
    Garage* garage = LobbyListGarage();
    GMLobby* lobby = owner ? owner->lobby : nullptr;
    if (!garage || !lobby)
        return;
    const uint8_t* spot = lobby->GetSpot();
    // Every occupied owned place in slot order; the temporary place joins last.
    for (uint32_t s = 0; s < Garage::kSlots && count < kCapacity; ++s) {
        if (!garage->slots[s].IsValid())
            continue;
        if (spot && SpotData::Kind(spot) != 6 && !(SpotData::Kind(spot) == 7 && (SpotData::SubKind(spot) & 0xF) == 0)) {
            UNIMPLEMENTED_ONCE();
            continue;
        }
        if (LobbyListAccepts(spot, s, *garage))
            items[count++] = int32_t(s);
    }
    // The temporary place counts only in the rental state, and it skips the spot check made for
    // the owned places.
    if (garage->slots[Garage::kTemporarySlot].IsValid() &&
        garage->slots[Garage::kTemporarySlot].state == Garage::kStateRental && count < kCapacity)
        items[count++] = int32_t(Garage::kTemporarySlot);
}

void LobbyListVehicles::SortEntries()
{
    Garage* garage = LobbyListGarage();
    if (!garage)
        return;
    // The toggle inverts the comparison below. Powers 120 and 90 are exchanged when ascending,
    // giving 90, 120, and stay as they are when descending.
    const bool descending = (flags & kSortToggled) != 0;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) {
            const uint32_t a = uint32_t(items[i]), b = uint32_t(items[j]);
            bool exchange;
            switch (column) {
            case 0: {
                const char* na = LobbyListName(*garage, a);
                const char* nb = LobbyListName(*garage, b);
                // The comparison is by bytes, so case matters, and a car without a name counts as
                // empty text and comes first when ascending. Equal names are exchanged when
                // ascending, so ties do not keep their slot order.
                exchange = std::strcmp(na ? na : "", nb ? nb : "") >= 0;
                break;
            }
            case 1: exchange = ShownPower(a) >= ShownPower(b); break;
            default: exchange = a > b; break;
            }
            if (exchange != descending)
                std::swap(items[i], items[j]);
        }
}

// Both arguments are ignored; the order comes from the column and the sort flag already set on the
// list.
void LobbyListVehicles::Sort(int32_t, FlashPlayer*)
{
    Build();
    SortEntries();
    RefreshLines();
    OnSelectionChanged();
}

void LobbyListVehicles::Open()
{
    FlashList::Open();
    if (owner) {
        owner->slotsReset = false;
        owner->listOpen = true;
    }
    static constexpr uint64_t kColumnTexts[4] = {57475810, 63115810, 56805810, 56925810};
    // The movie's column variables count from 1, hence c + 1. Without a movie the loop does not
    // run.
    for (int32_t c = 0; c < 4 && movie; ++c) {
        const char* text = gpDatabase ? gpDatabase->GetString(0, kColumnTexts[c]) : nullptr;
        char variable[160];
        std::snprintf(variable, sizeof variable, "%s:column%d", path.c_str(), int(c + 1));
        movie->SetVariableStringRef(variable, text ? text : "");
    }
    Sort(0, nullptr);
    UNIMPLEMENTED(); // the online lobby's list of the other players' cars
    notifier.movie = movie;
    notifier.AttachNotifier(LobbyListGarage());
}

void LobbyListVehicles::Close()
{
    // Detached first, so a garage change can no longer trigger a refresh of a list that is
    // closing.
    notifier.DetachNotifier();
    FlashList::Close();
    flags = uint8_t(flags & ~kOpen);
    if (owner)
        owner->listOpen = false;
}

// `row` indexes the sorted entries and `line` is the place on screen; a line past the last entry
// is set empty.
void LobbyListVehicles::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    Garage* garage = LobbyListGarage();
    const int32_t slot = SlotAt(row);
    if (!garage || slot < 0 || !movie)
        return;
    const GarageSlot& car = garage->slots[slot];
    if (car.flags == 1) {
        SetLineState(kLineRed, line);
    } else {
        movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 1);
        const bool current = uint32_t(slot) == garage->CurrentCarSlot();
        movie->GotoLabel(current ? "gold" : "normal", LinePath(line, "").c_str(), false);
    }
    const char* name = LobbyListName(*garage, uint32_t(slot));
    SetLineText(line, "name", name ? name : "??");
    const int32_t power = ShownPower(uint32_t(slot));
    if (power >= 0) {
        const char* unit = gpDatabase ? gpDatabase->GetString(0, 5829587) : nullptr;
        char text[32];
        std::snprintf(text, sizeof text, "%d %s", int(power), unit ? unit : "");
        SetLineText(line, "power", text);
    } else {
        SetLineText(line, "power", "");
        SetLineText(line, "type", "");
    }
}

void LobbyListVehicles::OnSelectionChanged()
{
    // The specifications panel and the car gauges follow the highlighted car once the car
    // rows give their gauges here.
}
