/*
 * Decides by seeded random draws which cars are in stock and in which colour, interior and rim,
 * and clears the trade offer records. Refresh sets or keeps the seed and hands the cars with a
 * rarity from 0 to below 1 to Roll; Update calls it again after enough play time. reservedCar is
 * the car asked for; once rolled in it becomes arrivedCar, which later rolls keep in stock. Save
 * stores no stock entries, so Load rolls them again from the seed.
 */
#include "player_data/saved_car_reserve.h"

#include "core/ka_store.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"

namespace {

// The database answers it from its install on; without a database no car has a rarity, so
// none rolls into stock.
float ReserveRarity(uint32_t carId)
{
    const auto& rarity = GetCareerHooks().carRarity;
    return rarity ? rarity(carId) : -1.0f;
}

int32_t ReserveCount(const std::function<int32_t(uint32_t)>& count, uint32_t carId)
{
    return count ? count(carId) : 0;
}

} // namespace

SavedCarReserve::SavedCarReserve()
{
    clockStart = CareerClockMs();
    Refresh(false);
}

void SavedCarReserve::Reset()
{
    for (bool& used : present)
        used = false;
    reservedCar = 0;
    elapsed = 0;
    clockStart = CareerClockMs();
    arrivedCar = 0;
}

uint32_t SavedCarReserve::NextRandom()
{
    CareerGenerator generator(generatorState);
    generatorState = generator.Next();
    return generatorState;
}

bool SavedCarReserve::Refresh(bool keepSeed)
{
    const auto& hooks = GetCareerHooks();
    if (CareerGameMode() == kShopMode)
        return false;
    if (!keepSeed) {
        const double time = CareerAccumulatedTime();
        // The low 32 bits of a hundred times the play time: 12.5 gives 1250.
        seed = time > 0.0 ? uint32_t(uint64_t(time * 100.0)) : 0;
    }
    generatorState = seed;
    if (hooks.carRowCount && hooks.carRowId) {
        const uint32_t rows = hooks.carRowCount();
        for (uint32_t i = 0; i < rows; ++i) {
            const uint32_t carId = hooks.carRowId(i);
            const float rarity = ReserveRarity(carId);
            if (rarity >= 0.0f && rarity < 1.0f)
                Roll(carId, false);
        }
    }
    return true;
}

void SavedCarReserve::Roll(uint32_t carId, bool force)
{
    const float rarity = ReserveRarity(carId);
    if (rarity < 0.0f)
        return;
    // Scales the draw to a value from 0 to below 1. With a rarity of 0.25, a draw of 0.1 puts the
    // car in stock and 0.3 turns it away.
    const double u = double(NextRandom()) / 4294967296.0;
    const int32_t index = IndexOf(carId);
    if (double(rarity) <= u && carId != arrivedCar && !force) {
        if (index >= 0)
            present[index] = false;
        return;
    }
    int32_t entry = index;
    // A car already in stock keeps its entry; a new one takes the highest free entry, and with all
    // 64 taken it is left out.
    for (int32_t i = int32_t(kEntries) - 1; entry < 0 && i >= 0; --i)
        if (!present[i])
            entry = i;
    if (entry < 0)
        return;
    const auto& hooks = GetCareerHooks();
    stockCars[entry] = carId;
    present[entry] = true;
    const int32_t colours = ReserveCount(hooks.colourCount, carId);
    colour[entry] = colours > 1 ? int32_t(NextRandom() % uint32_t(colours)) : 0;
    // The count depends on the colour just drawn, so the colour must come first.
    const int32_t interiors = hooks.interiorCount ? hooks.interiorCount(carId, colour[entry]) : 0;
    interior[entry] = interiors > 1 ? int32_t(NextRandom() % uint32_t(interiors)) : 0;
    const int32_t rims = ReserveCount(hooks.rimCount, carId);
    rim[entry] = rims > 1 ? int32_t(NextRandom() % uint32_t(rims)) : 0;
    if (carId == reservedCar) {
        arrivedCar = carId;
        reservedCar = 0;
    }
}

void SavedCarReserve::Update()
{
    const uint32_t now = CareerClockMs();
    // The 32-bit difference stays right when the clock wraps, and the sum in 64 bits cannot
    // overflow. 1000000 ms carried over plus 800001 ms since clockStart passes the limit of
    // 1800000.
    if (uint64_t(elapsed) + uint32_t(now - clockStart) > kRollIntervalMs) {
        elapsed = 0;
        clockStart = now;
        Refresh(false);
    }
}

int32_t SavedCarReserve::IndexOf(uint32_t carId) const
{
    for (uint32_t i = 0; i < kEntries; ++i)
        if (present[i] && stockCars[i] == carId)
            return int32_t(i);
    return -1;
}

bool SavedCarReserve::IsAvailable(uint32_t carId) const
{
    return IndexOf(carId) >= 0 || ReserveRarity(carId) == 1.0f;
}

bool SavedCarReserve::ReserveCar(uint32_t carId)
{
    reservedCar = carId;
    // A car that had arrived before loses its hold and can drop out at the next roll.
    arrivedCar = 0;
    return true;
}

bool SavedCarReserve::CancelReservation(uint32_t)
{
    reservedCar = 0;
    return true;
}

void SavedCarReserve::Save(kaStore& store) const
{
    store.push_int(seed);
    store.push_int(elapsed + (CareerClockMs() - clockStart));
    store.push_int(arrivedCar);
    store.push_int(reservedCar);
}

void SavedCarReserve::Load(kaStore& store)
{
    seed = store.pop_uint();
    elapsed = store.pop_uint();
    arrivedCar = store.pop_uint();
    reservedCar = store.pop_uint();
    // Roll consults both cars, so they must be read before this call.
    Refresh(true);
    clockStart = CareerClockMs();
}

void EbayOffer::Reset()
{
    offerId = sellerId = itemId = price = startPrice = -1;
    bids = 0;
    remaining = 0;
    soldMarker = 0;
    date = 0;
    seller[0] = 0;
    car.Clear();
}

void EbayList::Reset(bool withOffers)
{
    // Marks the list as not available; without withOffers the old offers and their range stay.
    selection[2] = -1;
    value = 0;
    if (!withOffers)
        return;
    for (EbayOffer& offer : offers)
        offer.Reset();
    selection[0] = selection[1] = -1;
}
