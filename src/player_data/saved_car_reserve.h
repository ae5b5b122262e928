#pragma once
// The car reserve of a career: which rare cars the dealers have in stock. Every database car
// whose rarity is below 1 is rolled in or out of a stock of at most 64 entries by the career
// generator from a saved seed, so a load rebuilds the same stock; it is rolled again every
// 30 minutes of play. A car the player reserved stays in stock once a roll brings it in.
// Beside it, the trade offers of the trading screens, kept with the career but not saved.

#include "core/notifier.h"
#include "game/vehicle/car_desc.h"

#include <cstdint>

class kaStore;

class SavedCarReserve {
public:
    static constexpr uint32_t kEntries = 64;
    static constexpr uint32_t kRollIntervalMs = 1800000;
    static constexpr int32_t kShopMode = 4;

    SavedCarReserve();

    void Reset();
    // False, changing nothing, while a dealer (the SHOP mode) is open.
    bool Refresh(bool keepSeed);
    void Update();
    int32_t IndexOf(uint32_t carId) const;
    bool IsAvailable(uint32_t carId) const;
    bool IsReservedCar(uint32_t carId) const { return carId == reservedCar; }
    bool ReserveCar(uint32_t carId);
    bool CancelReservation(uint32_t carId);

    void Load(kaStore& store);
    void Save(kaStore& store) const;

    uint32_t reservedCar = 0;
    uint32_t stockCars[kEntries] = {};
    bool present[kEntries] = {};
    int32_t colour[kEntries] = {};
    int32_t interior[kEntries] = {};
    int32_t rim[kEntries] = {};
    uint32_t elapsed = 0;
    uint32_t arrivedCar = 0;
    uint32_t clockStart = 0;
    uint32_t generatorState = 0;
    uint32_t seed = 0;

private:
    void Roll(uint32_t carId, bool force);
    uint32_t NextRandom();
};

// One offer of the trading screens.
class EbayOffer : public Notifiable {
public:
    bool NotifyOnAttach() override { return offerId != -1; }
    void Reset();

    int32_t offerId = -1;
    int32_t sellerId = -1;
    int32_t itemId = -1;
    int32_t price = -1;
    int32_t startPrice = -1;
    int32_t bids = 0;
    int32_t remaining = 0;
    // -1 while the offer is sold; its packed date (year, month, day).
    int32_t soldMarker = 0;
    uint32_t date = 0;
    char seller[32] = {};
    CarDesc car;
};

// The offers of other players: selection[0] and [1] the range the data arrived for,
// selection[2] the count (-1: not available).
class EbayList : public Notifiable {
public:
    static constexpr uint32_t kOffers = 128;

    EbayList() { Reset(true); }
    bool NotifyOnAttach() override { return selection[2] != -1; }
    void Reset(bool withOffers);

    EbayOffer offers[kOffers];
    int32_t selection[3] = {-1, -1, -1};
    uint64_t value = 0;
};
