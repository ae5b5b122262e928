/*
 * Holds one career in memory, carries out its purchases and sales and turns it into the
 * "playersave" image and back. The constructor hands the sections each other's addresses. Activate
 * resets them and publishes the garage, the road discovery and the challenge flags through
 * globals, which Deactivate withdraws; NewGame or Read must therefore come after Activate.
 * Purchases and sales go through the driver's pending money, are counted in the statistics and
 * request a save. Write and Read take the sections in one fixed order, as each begins where the
 * one before it ended.
 */
#include "player_data/player_save.h"

#include "core/crc32.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "core/name_hash.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"
#include "player_data/challenge_states.h"
#include "player_data/local_player_data.h"
#include "player_data/player_data_world_answers.h"
#include "player_data/player_defaults.h"
#include "player_data/saved_key_map.h"

#include <cstring>

namespace {

constexpr int32_t kSaveStartMoney = 200000;
constexpr int32_t kSaveQuickMoneyUnset = 100000000;
constexpr int32_t kSaveQuickCoupons = 200;
constexpr uint32_t kSaveAvatarReadSize = 1024;

} // namespace

// Null counts as empty. Write stores these values and Read compares them, so a change to the
// calculation would make existing careers unreadable for their own profile.
uint32_t AccountCrc(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    return length == 0 ? 0 : crc::Standard(text, length);
}

SaveCounters& GetSaveCounters()
{
    static SaveCounters counters;
    return counters;
}

PlayerSave::PlayerSave()
{
    BindSections();
}

// The addresses stay right for the life of the object because PlayerSave can't be copied.
void PlayerSave::BindSections()
{
    driver.BindStatistics(&statistics);
    driver.BindGarage(&garage);
    garage.BindDriver(&driver);
    garage.BindStatistics(&statistics);
    ranking.BindMisc(&misc);
    statistics.BindDriver(&driver);
    statistics.BindAchievements(&achievements);
    AchievementCareer parts;
    parts.driver = &driver;
    parts.garage = &garage;
    parts.ranking = &ranking;
    parts.items = &itemTable;
    parts.roads = &roadDiscovery;
    parts.statistics = &statistics;
    achievements.BindCareer(parts);
    achievements.BindMailbox(&mailbox);
}

// Without the hook each car counts as kind 0, so its trades go to the base statistic.
uint32_t PlayerSave::KindBit(uint32_t carId) const
{
    const auto& hooks = GetCareerHooks();
    return hooks.vehicleKindBit ? hooks.vehicleKindBit(carId) : 0;
}

void PlayerSave::ResetAvatarSection(AvatarSection& section)
{
    section.tag = 0;
    section.configuration.Clear();
    std::memset(section.block, 0, sizeof section.block);
    section.length = 0;
}

void PlayerSave::Activate()
{
    achievements.Build();
    driver.AddNotifier(&extraNotifier);
    Reset();
    SavedRoadDiscovery::SetCurrent(&roadDiscovery);
    // This is a pointer into the item table, not a copy, so it must be withdrawn before this
    // object goes away.
    gPlayerChallengeStates.career = itemTable.flags;
    gPlayerChallengeStates.careerCount = SavedItemTable::kCount;
    gpGarage = &garage;
    // Repeating this at each activation only sets the same function again. Deactivate needn't undo
    // it, since the answer checks gpGarage first.
    InstallPlayerDataWorldAnswers();
    active = true;
}

void PlayerSave::Deactivate()
{
    const bool exiting = PlayerDataEngineExiting();
    // Saving comes first, while the achievements and the published globals are still in place. It
    // is skipped while the engine exits, when saving is disabled or before the player data is
    // ready.
    if (!exiting && gpPlayerData && (gpPlayerData->stateFlags & GSPlayerData::kFlagSavingEnabled) && gPlayerDataReady)
        gpPlayerData->SaveNow();
    achievements.Clear();
    driver.RemoveNotifier(&extraNotifier);
    // Each global is withdrawn only if it still points at this career, so one that has been
    // published by another PlayerSave in the meantime is kept.
    if (SavedRoadDiscovery::Current() == &roadDiscovery)
        SavedRoadDiscovery::SetCurrent(nullptr);
    if (gPlayerChallengeStates.career == itemTable.flags) {
        gPlayerChallengeStates.career = nullptr;
        gPlayerChallengeStates.careerCount = 0;
    }
    if (gpGarage == &garage)
        gpGarage = nullptr;
    active = false;
}

void PlayerSave::Update(float delta)
{
    driver.Update(delta);
    carReserve.Update();
    achievements.Update();
    float speed = 0.0f, runTime = 0.0f;
    uint32_t carId = 0;
    bool grounded = false;
    // A hook that returns false may already have written some of its outputs, so speed, run time
    // and grounded go back to zero. The statistics are updated in either case.
    if (const auto& motion = GetCareerHooks().playerVehicleMotion)
        if (!motion(speed, carId, grounded, runTime))
            speed = runTime = 0.0f, grounded = false;
    statistics.Update(speed, carId, grounded, runTime);
}

// Unlike Reset, this also clears misc and sets nextCarId to 0, but leaves the save counters and
// the tutorial progress alone.
void PlayerSave::ResetAll()
{
    driver.Reset();
    carReserve.Reset();
    garage.Reset(true);
    tradeOffers.Reset(true);
    ranking.Reset();
    mailbox.Reset();
    newsList.Reset();
    nextCarId = 0;
    itemTable.Reset();
    ResetAvatarSection(avatarSection);
    roadDiscovery.Reset();
    misc.Reset();
    achievements.Reset();
    statistics.Reset(false);
}

// Sets the save and change counters to 0 but keeps the other fields of SaveCounters. misc and
// nextCarId keep their values too; NewGame sets the latter itself.
void PlayerSave::Reset()
{
    MutexGuard guard(PlayerDataLock());
    GetSaveCounters().save = 0;
    GetSaveCounters().change = 0;
    driver.Reset();
    garage.Reset(true);
    tradeOffers.Reset(true);
    ranking.Reset();
    mailbox.Reset();
    newsList.Reset();
    itemTable.Reset();
    ResetAvatarSection(avatarSection);
    carReserve.Reset();
    roadDiscovery.Reset();
    achievements.Reset();
    statistics.Reset(false);
    if (const auto& reset = GetCareerHooks().resetTutorialProgress)
        reset();
}

void PlayerSave::NewGame(bool withStartData)
{
    Reset();
    // Serials start at 1, the same value Read arrives at for a career with an empty garage.
    nextCarId = 1;
    const uint32_t id = NewCareerDriverId();
    if (!withStartData) {
        driver.Init("", id, kSaveStartMoney, 0, 0, 0, 0, 0);
    } else {
        // A normal start gives 200000 and no coupons. A quick start gives 200 coupons and the
        // configured money, or 100000000 if none was configured; a configured 0 counts as given
        // because moneySet is tested, not the amount.
        const int32_t money = gLoginQuickStart
                                  ? (gPlayerSaveDefaults.moneySet ? gPlayerSaveDefaults.money : kSaveQuickMoneyUnset)
                                  : kSaveStartMoney;
        driver.Init("", id, money, gLoginQuickStart ? kSaveQuickCoupons : 0, 0, 0, 0, 0);
        AddStartHouseAndCars();
        // Outside a quick start the driver begins at house key 0 if it has a free place, even when
        // AddStartHouseAndCars has just chosen the default house.
        if (!gLoginQuickStart && garage.FindFreeSlot(0, 0) >= 0) {
            driver.SetCurrentHouseRaw(0);
            driver.Notify(1);
        }
    }
    garage.RefreshCount();
    // Covers a quick start whose house step placed no car, for instance because no house is named.
    // The first default car then goes into slot 0, with -1 for colour, rim and interior. The test
    // for a positive id also keeps out the -1 that ends the list.
    if (withStartData && garage.GetCount() == 0 && gLoginQuickStart && !gPlayerSaveDefaults.garage.empty() &&
        gPlayerSaveDefaults.garage.front() > 0) {
        garage.slots[0].Assign(uint32_t(gPlayerSaveDefaults.garage.front()), -1, -1, -1, nextCarId++);
        garage.RefreshCount();
    }
    garage.Notify(0);
}

// Does nothing unless a default house is named, the hook reports places for it and the garage
// accepts it.
void PlayerSave::AddStartHouseAndCars()
{
    const auto& hooks = GetCareerHooks();
    if (gPlayerSaveDefaults.house.empty() || !hooks.housePlaces)
        return;
    const uint64_t key = ComputeNameKey(gPlayerSaveDefaults.house.c_str());
    const int32_t places = hooks.housePlaces(key);
    if (places <= 0 || !garage.AssignHouse(key))
        return;
    achievements.Evaluate(7);
    const std::vector<int32_t>& cars = gPlayerSaveDefaults.garage;
    int32_t placed = 0;
    // Stops at the end of the list, at a -1 entry or when the house is full. With two places, the
    // list 12, 15, 20 places 12 and 15; the list 12, -1, 20 places only 12.
    for (size_t i = 0; i < cars.size() && placed < places && cars[i] != -1; ++i) {
        const int32_t slot = garage.FindFreeSlot(key, 0);
        if (slot < 0)
            break;
        const uint32_t carId = uint32_t(cars[i]);
        // Index 0 picks the first choice; -1 means the car has none or the hook that counts them
        // is unset. Rim and interior follow the same rule.
        const int32_t colour = hooks.colourCount && hooks.colourCount(carId) > 0 ? 0 : -1;
        const int32_t rim = hooks.rimCount && hooks.rimCount(carId) > 0 ? 0 : -1;
        const int32_t interior = hooks.interiorCount && hooks.interiorCount(carId, 0) > 0 ? 0 : -1;
        // The serial identifies this one car, where carId is shared by all cars of the model.
        // SellCar searches by it, so each assignment has to use up a new number.
        garage.slots[slot].Assign(carId, colour, rim, interior, nextCarId++);
        ++placed;
    }
    if (garage.OwnsHouse(key)) {
        driver.SetCurrentHouseRaw(key);
        driver.Notify(1);
    }
    garage.RefreshCount();
    garage.Notify(0);
}

void PlayerSave::BuyCar(uint32_t carId, uint32_t slot, int32_t colour, int32_t rim, int32_t interior)
{
    // A slot number beyond the table falls back to slot 0, which must then pass the same checks.
    if (slot >= Garage::kAllSlots)
        slot = 0;
    GarageSlot& place = garage.slots[slot];
    // The temporary slot, and a slot that holds a car (which would stay while the price is
    // charged), buy nothing.
    if (uint32_t(place.houseKey.Get64()) != 0xFFFFFFFFu && !place.IsValid()) {
        MutexGuard guard(PlayerDataLock());
        place.Assign(carId, colour, rim, interior, nextCarId++);
        const auto& hooks = GetCareerHooks();
        // An unset price hook makes the car free. The cast to int32_t drops the fraction for both
        // the statistic and the charge, so the two agree.
        const float price = hooks.carPrice ? hooks.carPrice(carId, colour, rim, interior) : 0.0f;
        const uint32_t k = KindBit(carId);
        statistics.Add(34 | k, int32_t(price));
        // The charge is added to what is already pending: with -500 pending, a price of 2000
        // leaves -2500.
        driver.SetPendingMoney(driver.GetPendingMoney() - int32_t(price));
        driver.PlayMoneyGainAnimation();
        // The money the driver keeps once the price is counted off.
        LOG_INFO("Car %u bought into garage place %u for %d: money %d\n", carId, slot, int32_t(price),
                 driver.GetMoney() + driver.GetPendingMoney());
        garage.RefreshCount();
        statistics.CountCarPurchase(carId, true, false);
        achievements.RecordRewardCarBought(carId);
        achievements.HoldPopups();
        achievements.Evaluate(7);
        if (gpPlayerData)
            gpPlayerData->RequestSave(2);
    }
    // Sent even when the purchase was refused.
    garage.Notify(1);
}

void PlayerSave::SellCar(uint32_t uniqueId)
{
    GarageSlot* found = nullptr;
    // Takes the first valid slot with this serial. An unknown serial ends the call without a
    // payment or a notification.
    for (uint32_t s = 0; s < Garage::kSlots && !found; ++s)
        if (garage.slots[s].IsValid() && garage.slots[s].serial == uniqueId)
            found = &garage.slots[s];
    if (!found)
        return;
    {
        MutexGuard guard(PlayerDataLock());
        // The car id and the look that sets the price must be read before Clear empties the slot.
        const uint32_t carId = found->GetCarId();
        const auto& hooks = GetCareerHooks();
        // A sale pays half the current price of the car in its present look: 35001 gives 17500.5,
        // which is credited as 17500.
        const float price =
            (hooks.carPrice ? hooks.carPrice(carId, found->colourIndex, found->rimIndex, found->interiorIndex) : 0.0f) *
            0.5f;
        const uint32_t k = KindBit(carId);
        // The base here is odd, so the kind has to be added: for a kind of 1, 17 + 1 gives 18
        // while 17 | 1 would stay 17. With an even base such as 6 both forms give 7.
        statistics.Add(17 + k, int32_t(price));
        driver.SetPendingMoney(driver.GetPendingMoney() + int32_t(price));
        driver.PlayMoneyGainAnimation();
        statistics.Add(6 | k, 1);
        found->Clear();
        garage.RefreshCount();
        if (gpPlayerData)
            gpPlayerData->RequestSave(2);
    }
    garage.Notify(2);
}

void PlayerSave::SwapSlots(int32_t first, uint64_t firstHouse, int32_t second, uint64_t secondHouse)
{
    GarageSlot& a = garage.GetCarInHouse(first, firstHouse, false);
    GarageSlot& b = garage.GetCarInHouse(second, secondHouse, false);
    // Both lookups can return the same slot, and then there is nothing to exchange.
    if (&a != &b) {
        // Only the car descriptions move: house keys and flags stay with the slots.
        CarDesc held;
        held = a;
        // The cast selects the assignment of CarDesc; a plain a = b would copy the whole
        // GarageSlot.
        static_cast<CarDesc&>(a) = b;
        static_cast<CarDesc&>(b) = held;
    }
    garage.Notify(4);
}

// The array is indexed by stage and the entry before it is read as well, so stage 3 needs entries
// 0 to 3. With null offers or a stage outside 1 to 3 the price is 0 and the car stays as it is,
// but the steps after that still run.
void PlayerSave::BuyPartOrPaint(const ShopOffer* offers, int32_t stage)
{
    float price = 0.0f;
    GarageSlot& car = garage.slots[driver.currentCar < Garage::kAllSlots ? driver.currentCar : 0];
    if (offers && stage >= 1 && stage <= 3) {
        const ShopOffer& offer = offers[stage];
        price = offer.price;
        if (!offer.isPack) {
            // An offer that isn't a pack turns the car into the target car id and removes the
            // fitted pack.
            car.SetCarId(offer.targetCarId);
            car.afterMarketPack = UINT64_MAX;
        } else if (offers[stage - 1].packKey != UINT64_MAX) {
            car.afterMarketPack = offers[stage - 1].packKey;
        }
    }
    // Taken after the change, so the purchase counts for the kind of the car id now in the slot.
    const uint32_t k = KindBit(car.GetCarId());
    statistics.Add(42 | k, int32_t(price));
    driver.SetPendingMoney(driver.GetPendingMoney() - int32_t(price));
    driver.PlayMoneyGainAnimation();
    statistics.Add(55 + k, 1);
    achievements.CountTuningPurchase();
    achievements.HoldPopups();
    achievements.Evaluate(7);
    if (gpPlayerData)
        gpPlayerData->RequestSave(2);
    garage.Notify(6);
}

void PlayerSave::WriteAvatarSection(kaStore& store) const
{
    kaStore configuration;
    avatarSection.configuration.WriteCompact(configuration);
    store.push_object(configuration);
    kaStore block;
    block.begin_write(avatarSection.tag);
    // Bytes 0 and 1 are not pushed; the tag is passed to begin_write instead and comes back
    // through get_type_id on reading. The rest of the block is written in full, whatever its
    // recorded length.
    for (uint32_t i = 2; i < AvatarSection::kBlockSize; ++i)
        block.push_byte(avatarSection.block[i]);
    store.push_object(block);
}

void PlayerSave::ReadAvatarSection(kaStore& store)
{
    std::vector<uint8_t> buffer(kSaveAvatarReadSize + 1);
    kaStore configuration;
    configuration.set_buffer(buffer.data(), uint32_t(buffer.size()));
    if (store.pop_object_noalloc(configuration))
        avatarSection.configuration.ReadCompact(configuration);
    // The store works in this buffer, so the vector has to outlive it.
    std::vector<uint8_t> block(AvatarSection::kBlockSize + 1);
    kaStore opaque;
    opaque.set_buffer(block.data(), uint32_t(block.size()));
    if (store.pop_object_noalloc(opaque)) {
        // The read buffer is one byte larger than the block, so the length is capped to keep the
        // copy inside avatarSection.block.
        const uint32_t length = opaque.get_size() < AvatarSection::kBlockSize ? opaque.get_size() : AvatarSection::kBlockSize;
        std::memcpy(avatarSection.block, block.data(), length);
        avatarSection.length = length;
        avatarSection.tag = opaque.get_type_id();
    }
}

uint32_t PlayerSave::Write(uint8_t* buffer, uint32_t capacity, const LocalPlayerData& common)
{
    MutexGuard guard(PlayerDataLock());
    // Clears the whole capacity, so the bytes after the image hold nothing from an earlier use of
    // the buffer.
    std::memset(buffer, 0, capacity);
    kaStore store;
    store.set_buffer(buffer, capacity);
    store.clear();
    store.push_int(kVersion);
    // Written as it stands: raising the counter is the caller's task.
    store.push_int(GetSaveCounters().save);
    store.push_int(AccountCrc(common.nickname));
    store.push_int(AccountCrc(common.email));
    // The password is never stored, not even as its CRC.
    store.push_int(0);
    // Any change to the order or content of the sections has to be made in Read as well, and needs
    // a new kVersion so that older images are refused instead of misread.
    driver.Save(store);
    garage.Save(store);
    ranking.Write(store);
    mailbox.Write(store);
    newsList.Write(store);
    WriteAvatarSection(store);
    itemTable.Write(store);
    roadDiscovery.Write(store);
    misc.Write(store);
    carReserve.Save(store);
    achievements.Write(store);
    statistics.Write(store);
    // The tutorial part lies between the statistics and the change counter, so loadTutorial must
    // consume exactly what saveTutorial wrote or the counter is read from the wrong place.
    if (const auto& tutorial = GetCareerHooks().saveTutorial)
        tutorial(store);
    else
        ASSERT(!"gpTutorial != nullptr");
    store.push_int(GetSaveCounters().change);
    return store.has_error() ? 0 : store.get_size();
}

// Nothing is rolled back on failure: the save counter is set before the account check, and
// sections may already be filled. After false the career needs a Reset or NewGame before use.
bool PlayerSave::Read(const uint8_t* data, uint32_t length, const LocalPlayerData& common)
{
    if (!data || length == 0)
        return false;
    // The store only pops: it reads the image in place, where a copy of a quarter of a
    // megabyte per career read cost more than most of the sections it holds.
    kaStore store;
    store.set_buffer(const_cast<uint8_t*>(data), length);
    store.seek(0);
    const uint32_t version = store.pop_uint();
    const uint32_t counter = store.pop_uint();
    if (store.has_error() || version != kVersion)
        return false;
    GetSaveCounters().save = counter;
    // A save read with its own password CRC is checked against the context's common data;
    // the stored one is 0, as the file keeps no password.
    const uint32_t nickname = store.pop_uint();
    const uint32_t email = store.pop_uint();
    const uint32_t password = store.pop_uint();
    if (nickname != AccountCrc(common.nickname) || email != AccountCrc(common.email) ||
        (password != 0 && password != AccountCrc(common.password)))
        return false;
    driver.Load(store);
    if (!driver.IsValid())
        return false;
    garage.Load(store);
    // The loop below stops after this many cars, so the count has to be current.
    garage.RefreshCount();
    uint32_t highest = 0;
    for (uint32_t s = 0, seen = 0; s < Garage::kSlots && seen < uint32_t(garage.GetCount()); ++s) {
        if (!garage.slots[s].IsValid())
            continue;
        ++seen;
        // 0xFFFFFFFF is skipped because adding 1 to it would wrap to 0. Serials 3, 7 and 5 make
        // the next one 8.
        if (garage.slots[s].serial != 0xFFFFFFFFu && garage.slots[s].serial > highest)
            highest = garage.slots[s].serial;
    }
    nextCarId = highest + 1;
    LOG_DEBUG("Save loaded: driver '%s' (id %u, level %.1f), %u credits, %.1f km, car %u, %d car(s) in garage, next "
              "car id %u\n",
              driver.GetName(), driver.id, double(driver.GetLevel()), unsigned(driver.GetMoney()),
              double(driver.GetKm()), unsigned(driver.currentCar), int(garage.GetCount()), nextCarId);
    ranking.Read(store);
    mailbox.Read(store);
    newsList.Read(store);
    newsList.RemoveOld(TodayNewsDate());
    ReadAvatarSection(store);
    itemTable.Read(store);
    roadDiscovery.Read(store);
    misc.Read(store);
    carReserve.Load(store);
    achievements.Read(store);
    statistics.Read(store);
    // A store that ran out before the statistics were whole has zeroed sections: not a career.
    if (store.has_error())
        return false;
    LOG_DEBUG("Statistics loaded: top speed %.1f, level %u\n", double(statistics.GetTopSpeed()),
              achievements.ComputeLevel());
    // The error check lies before this point, so a tutorial part that is cut short doesn't reject
    // the career.
    if (const auto& tutorial = GetCareerHooks().loadTutorial)
        tutorial(store);
    else
        ASSERT(!"gpTutorial != nullptr");
    // An image that ends here is accepted, with the counter at 0.
    GetSaveCounters().change = store.can_read() ? store.pop_uint() : 0;
    const uint32_t consumed = store.get_cursor();
    // Padding to a multiple of 8 leaves at most 7 bytes: 1001 bytes of content become 1008. A
    // larger rest means the sections read less than was stored, which is logged but still
    // accepted.
    if (length - consumed < 8)
        LOG_DEBUG("'playersave' fully consumed: %u of %u bytes (%u byte of TEA padding)\n", consumed, length,
                  length - consumed);
    else
        LOG_WARN("'playersave' was not fully consumed: stopped at %u of %u (%u bytes left)\n", consumed, length,
                 length - consumed);
    bool repaired = false;
    // Moves a career on when it already has the house at step 6 or the car at step 8. Only one of
    // the two applies per load, and the driver is notified only if something changed.
    if (driver.tutorialStep == 6 && garage.CountOwnedHouses() > 0) {
        driver.tutorialStep = 7;
        driver.tutorialSubStep = 0;
        repaired = true;
    } else if (driver.tutorialStep == 8 && garage.GetCount() > 0) {
        driver.tutorialStep = 9;
        repaired = true;
    }
    if (repaired)
        driver.Notify(0);
    return true;
}
