#include "game/scenaric/gs_scenaric.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "world/spot_stream.h"

#include <algorithm>

GSScenaric::GSScenaric() : spotBanks(new ScenaricBank[kSpotBanks]), spotTables(new SpotTables)
{
    if (!gpScenaric)
        gpScenaric = this;
}

void GSScenaric::OnStop()
{
    GetLocalPlayer().SetCarState(nullptr);
}

GSScenaric::~GSScenaric()
{
    if (gpScenaric == this)
        gpScenaric = nullptr;
}

Entity* GSScenaric::ResolveEntity(uint64_t key) const
{
    for (const ScenaricBank* bank : banks)
        if (Entity* entity = bank ? bank->FindTemplate(key) : nullptr)
            return entity;
    return worldBank ? worldBank->FindTemplate(key) : nullptr;
}

namespace {

template <typename Find>
void* ScenaricResolveInBanks(const std::vector<ScenaricBank*>& banks, const ScenaricBank* world, Find find)
{
    for (const ScenaricBank* bank : banks)
        if (void* found = bank ? find(*bank) : nullptr)
            return found;
    return world ? find(*world) : nullptr;
}

} // namespace

void* GSScenaric::ResolvePath(uint64_t key) const
{
    return ScenaricResolveInBanks(banks, worldBank, [key](const ScenaricBank& b) { return b.FindPath(key); });
}

void* GSScenaric::ResolveSound(uint64_t key) const
{
    return ScenaricResolveInBanks(banks, worldBank, [key](const ScenaricBank& b) { return b.FindSound(key); });
}

void* GSScenaric::ResolveSecondaryEntity(uint64_t key) const
{
    return ScenaricResolveInBanks(banks, worldBank, [key](const ScenaricBank& b) { return b.FindSecondaryEntity(key); });
}

const void* GSScenaric::ResolveSkeleton(const ScenaricBank*, uint64_t) const
{
    UNIMPLEMENTED_ONCE(); // the banks' resource key tables come with the bank loader
    return nullptr;
}

const void* GSScenaric::ResolveAnimation(const ScenaricBank*, uint64_t) const
{
    UNIMPLEMENTED_ONCE(); // the banks' resource key tables come with the bank loader
    return nullptr;
}

Entity* GSScenaric::FindPedestrianTemplate() const
{
    for (const ScenaricBank* bank : banks)
        if (Entity* entity = bank ? bank->FindEntityByType(Entity::kTypePedestrian) : nullptr)
            return entity;
    return worldBank ? worldBank->FindEntityByType(Entity::kTypePedestrian) : nullptr;
}

bool GSScenaric::SeatDriver(CarState* car, EntityDriver* driver)
{
    if (!car || !driver)
        return false;
    car->driver = driver;
    driver->SetDriving(true);
    return true;
}

ScenaricBank* GSScenaric::FindFreeSpotBank()
{
    for (uint32_t n = 0; n < kSpotBanks; ++n)
        if (spotBanks[n].IsFreeOrFailed())
            return &spotBanks[n];
    return nullptr;
}

ScenaricBank& GSScenaric::GetSpotBank(uint32_t n)
{
    return spotBanks[n < kSpotBanks ? n : kSpotBanks - 1];
}

void GSScenaric::RegisterBank(ScenaricBank* bank)
{
    if (bank && std::find(banks.begin(), banks.end(), bank) == banks.end())
        banks.push_back(bank);
}

void GSScenaric::UnloadBank(ScenaricBank* bank)
{
    if (!bank)
        return;
    banks.erase(std::remove(banks.begin(), banks.end(), bank), banks.end());
    bank->Clear();
}

bool GSScenaric::HasProximitySound(uint32_t listKind, uint64_t modelName) const
{
    if (listKind >= kSoundListKinds)
        return false;
    const std::vector<uint64_t>& list = soundModels[listKind];
    return std::find(list.begin(), list.end(), modelName) != list.end();
}

void GSScenaric::StartProximitySound(const void* object, const Vec4& position)
{
    // The sound itself (its sample from the sound list, played through the audio service)
    // comes with the scenario service's sounds; the object is kept so that it is stopped.
    UNIMPLEMENTED_ONCE();
    proximitySounds.push_back({object, position});
}

void GSScenaric::StopProximitySounds(const void* object)
{
    proximitySounds.erase(std::remove_if(proximitySounds.begin(), proximitySounds.end(),
                                         [object](const ProximitySound& s) { return s.object == object; }),
                          proximitySounds.end());
}

void GSScenaric::UpdateProximitySounds(int32_t value)
{
    if (value != -1 && !proximitySounds.empty())
        UNIMPLEMENTED_ONCE();
}
