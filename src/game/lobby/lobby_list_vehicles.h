#pragma once
// The lobby's list of the player's vehicles that the challenge accepts ("/vehicles/array_list"
// of "CHALLENG"), with the temporary car last; a notifier on the garage rebuilds it while open.

#include "flash/entities/flash_list.h"
#include "flash/entities/flash_panel.h"

#include <cstdint>
#include <functional>

class Garage;
class LobbyListVehicles;
class MngLobby;

// A test seam: what the list asks of the garage and the database; an empty entry reads the career's garage
// and the car rows. Tests fill their own.
struct LobbyListTestSeam {
    std::function<Garage*()> garage;
    // Whether the slot's car passes the spot's vehicle restriction (null spot: every car).
    std::function<bool(const uint8_t* spot, uint32_t slot)> accepts;
    // The row power of the slot's car (-1: no car row) and its after-market pack's percentage
    // (-1: no pack).
    std::function<int32_t(uint32_t slot)> rowPower;
    std::function<int32_t(uint32_t slot)> packPercent;
};
LobbyListTestSeam& GetLobbyListTestSeam();

class LobbyListVehiclesNotifier : public FlashPanel {
public:
    explicit LobbyListVehiclesNotifier(LobbyListVehicles* list) : list(list) {}
    void Refresh(uint32_t message) override;

private:
    LobbyListVehicles* list;
};

class LobbyListVehicles : public FlashList {
public:
    static constexpr int32_t kCapacity = 641;
    static constexpr const char* kPath = "/vehicles/array_list";

    LobbyListVehicles();

    int32_t getListLength() override { return count; }
    void Open() override;
    void Close() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;

    // Rebuilds `items` from the garage and orders them by the sort column.
    void Build();
    void SortEntries();
    // The shown power of a slot: the row's, times (100 + pack percentage) / 100 with a pack.
    static int32_t ShownPower(uint32_t slot);
    int32_t SlotAt(int32_t row) const { return row >= 0 && row < count ? items[row] : -1; }

    LobbyListVehiclesNotifier notifier{this};
    MngLobby* owner = nullptr;
    int32_t items[kCapacity] = {};
    int32_t count = 0;
};
