/*
 * Keeps the driver's money, coupons, current car and house, and moves them to and from the career
 * store. Spend books an amount as pending, PlayMoneyGainAnimation starts a countdown, and Update
 * then shifts the pending money into the held money step by step until the countdown ends. The
 * statistics and garage pointers may be null. Save and Load must handle the stored fields in the
 * same order.
 */
#include "player_data/saved_driver.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "player_data/career_hooks.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_garage.h"

#include <cstring>

void Driver::Init(const char* driverName, uint32_t driverId, int32_t startMoney, int32_t startCoupons, uint16_t car,
                  int32_t club, uint32_t clubKeyLow, uint32_t clubKeyHigh)
{
    // A driver already in place is left alone, so start money and coupons are not granted or
    // counted twice.
    if (IsValid())
        return;
    id = driverId;
    if (statistics)
        statistics->Add(33, startMoney);
    money.SetInt(startMoney);
    if (statistics)
        statistics->Add(51, startCoupons);
    coupons.SetInt(startCoupons);
    currentCar = car;
    std::memset(name, 0, sizeof name);
    if (driverName)
        std::strncpy(name, driverName, kNameSize - 1);
    clubFlag = club;
    clubKey[0] = clubKeyLow;
    clubKey[1] = clubKeyHigh;
    storedWord = 0;
    level.SetFloat(0.0f);
    Notify(0);
}

void Driver::StopMoneySound() const
{
    if (const auto& stop = GetCareerHooks().stopSoundGroup)
        stop("money");
}

void Driver::Reset()
{
    id = 0xFFFFFFFFu;
    money.SetInt(0);
    coupons.SetInt(0);
    pendingMoney.SetInt(0);
    countTime = -1.0f;
    StopMoneySound();
    currentCar = 0;
    std::memset(name, 0, sizeof name);
    currentHouse.Set64(0);
    tutorialStep = 0;
    tutorialSubStep = 0;
    if (const auto& reset = GetCareerHooks().resetScenarioTutorial)
        reset();
    storedWord = 0;
    level.SetFloat(0.0f);
    distance.SetFloat(0.0f);
    clubFlag = 0;
    clubKey[0] = clubKey[1] = 0;
    std::memset(clubName, 0, sizeof clubName);
    online = false;
}

void Driver::SetMoney(int32_t value)
{
    money.SetInt(value < 0 ? 0 : value);
    Notify(0);
}

void Driver::Spend(int32_t amount, int32_t category, bool apply)
{
    // The statistics count the amount even when apply is false; only the pending money depends on
    // it.
    if (statistics)
        statistics->Add(uint32_t(34 + category), amount);
    // Spending 500 with nothing pending leaves -500, which Update later takes from the money. The
    // unsigned arithmetic keeps an overflow defined.
    if (apply)
        pendingMoney.SetInt(int32_t(uint32_t(pendingMoney.GetInt()) - uint32_t(amount)));
}

void Driver::PlayMoneyGainAnimation()
{
    StopMoneySound();
    if (const auto& play = GetCareerHooks().playMessageSound)
        play("money_up:money");
    // Update acts only while this is zero or more, so pending money waits until it is set here.
    countTime = 1.0f;
}

void Driver::AddCoupons(int32_t amount)
{
    if (statistics)
        statistics->AddCouponsEarned(amount);
    coupons.SetInt(coupons.GetInt() + amount);
    Notify(0);
}

void Driver::SpendCoupons(int32_t amount)
{
    if (statistics)
        statistics->AddCouponsSpent(amount);
    coupons.SetInt(coupons.GetInt() - amount);
    Notify(0);
}

void Driver::SetCurrentHouse(uint64_t key)
{
    if (garage && garage->OwnsHouse(key))
        currentHouse.Set64(key);
    Notify(1);
}

void Driver::Update(float delta)
{
    if (countTime < 0.0f)
        return;
    const int32_t pending = pendingMoney.GetInt();
    // Remaining money over remaining time: 1000 pending, 1.0 left and a delta of 0.25 give a rate
    // of 1000 and a step of 250; next, 750 over 0.75 gives 1000 again. The test for 0 avoids a
    // division by zero.
    const int32_t rate = countTime != 0.0f ? int32_t(float(pending) / countTime) : 0;
    const int32_t step = int32_t(float(rate) * delta);
    int32_t amount = 0;
    // The step is held between zero and the pending amount, whichever its sign, so a long frame
    // cannot move more than is pending.
    if (pending >= 0)
        amount = step < 0 ? 0 : (step < pending ? step : pending);
    else if (step > 0)
        amount = 0;
    else
        amount = step < pending ? pending : step;
    SetMoney(GetMoney() + amount);
    pendingMoney.SetInt(pending - amount);
    countTime -= delta;
    if (countTime < 0.0f) {
        // Pays what the rounding of the steps left over, so the whole pending sum is settled.
        SetMoney(GetMoney() + pendingMoney.GetInt());
        pendingMoney.SetInt(0);
        countTime = -1.0f;
        StopMoneySound();
    }
}

void Driver::Save(kaStore& store) const
{
    store.push_int(id);
    store.push_buffer(name, kNameSize);
    // Money still being counted belongs to the money: a save in that second loses none.
    EncipheredBlock total;
    total.SetInt(GetMoney() + GetPendingMoney());
    total.PushStored(store);
    coupons.PushStored(store);
    distance.PushStored(store);
    uint16_t car = currentCar;
    // The temporary slot is not stored: the garage's remembered slot goes out instead, or 0
    // without a garage.
    if (car == kTemporarySlot)
        car = garage ? uint16_t(garage->rememberedSlot) : 0;
    store.push_ushort(car);
    store.push_int(uint32_t(clubFlag));
    currentHouse.PushStored(store);
    store.push_int(storedWord);
    store.push_int(tutorialStep);
    store.push_int(uint32_t(tutorialSubStep));
    store.push_int(online ? 1u : 0u);
    store.push_buffer(clubName, uint32_t(strnlen(clubName, kClubNameSize - 1)));
}

void Driver::Load(kaStore& store)
{
    id = store.pop_uint();
    std::memset(name, 0, sizeof name);
    store.pop_buffer_noalloc(name, kNameSize);
    money.PopStored(store);
    coupons.PopStored(store);
    distance.PopStored(store);
    currentCar = store.pop_ushort();
    // The value must still be taken off the store, or the house and the fields after it would be
    // read from the wrong place.
    store.pop_uint(); // the club flag is written, never taken back
    currentHouse.PopStored(store);
    storedWord = store.pop_uint();
    tutorialStep = store.pop_uint();
    tutorialSubStep = store.pop_int();
    online = store.pop_int() != 0;
    store.pop_string_noalloc(clubName, kClubNameSize - 1);
    Notify(0);
}
