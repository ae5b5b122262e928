/*
 * Streams traffic car models in and out of memory, draws loaded ones by weight, and builds and
 * releases the cars made from them. Init fills a fixed table and ComputeWeights weighs it; Update
 * then moves entries from unloaded to loading to loaded, and marks heavily used ones as retiring
 * until they can be unloaded. SpawnFromTemplate counts the cars it makes, and those counts feed
 * the retiring score in Update. Database, file service and car states are reached through the
 * current AiTrafficSource. Both lists hold pointers into the table, and an entry sits in at most
 * one of them.
 */
#include "ai/ai_pool_traffic.h"

#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/vehicle_traffic.h"

#include <algorithm>

namespace {
AiTrafficSource gAiTrafficDefaultSource;
AiTrafficSource* gAiTrafficSource = nullptr;

// Weights at or below this count as none.
constexpr float kAiTrafficWeightEpsilon = 1e-4f;

// A linear congruential step that wraps modulo 2^32 through unsigned arithmetic. The new state is
// also the result, so callers sharing a state share one sequence; those passing null share the
// static one.
uint32_t AiTrafficNext(uint32_t* state)
{
    static uint32_t fallbackState = 12345;
    uint32_t& s = state ? *state : fallbackState;
    s = s * 2147001325u + 715136305u;
    return s;
}

const AiTrafficZone& AiTrafficZoneOr0(const AiTrafficZone* zone) { return zone ? *zone : gAiConfig.zones[0]; }

float AiTrafficFrequency(const AiTrafficZone& zone, int32_t carId)
{
    // The first matching entry wins. An entry with id 0 and frequency 0 counts as blank, so it
    // does not end a search for car id 0.
    for (const AiTrafficZone::Entry& entry : zone.entries)
        if (entry.database_id == carId && (entry.frequency != 0.0f || entry.database_id != 0))
            return entry.frequency;
    return 0.0f;
}

void AiTrafficRemove(std::vector<AiTrafficTemplate*>& list, AiTrafficTemplate* t)
{
    // A pointer that is not in the list changes nothing, which lets Unload call this on both lists
    // without knowing where the entry is.
    list.erase(std::remove(list.begin(), list.end(), t), list.end());
}
} // namespace

AiTrafficSource& GetAiTrafficSource() { return gAiTrafficSource ? *gAiTrafficSource : gAiTrafficDefaultSource; }
void SetAiTrafficSource(AiTrafficSource* source) { gAiTrafficSource = source; }

std::vector<int32_t> AiTrafficSource::TrafficCarIds()
{
    std::vector<int32_t> ids;
    if (!gpDatabase)
        return ids;
    VehicleRowSource& rows = GetVehicleRowSource();
    for (const auto& vehicle : gpDatabase->Vehicles()) {
        if (!vehicle)
            continue;
        const CarPhysicsRow* row = rows.FindCar(vehicle->carId);
        if (row && rows.IsTraffic(row) && rows.IsEnabled(vehicle->carId))
            ids.push_back(int32_t(vehicle->carId));
    }
    return ids;
}

bool AiTrafficSource::CarDimensions(int32_t carId, float out[3])
{
    // A negative id would become a huge unsigned one, so it is refused before the lookup.
    const CarPhysicsRow* row = carId >= 0 ? GetVehicleRowSource().FindCar(uint32_t(carId)) : nullptr;
    if (!row)
        return false;
    out[0] = float(row->width);
    out[1] = float(row->length);
    out[2] = float(row->height);
    return true;
}

const std::vector<std::string>* AiTrafficSource::ForcedModels() { return gpConfig ? &gpConfig->forceCarModels : nullptr; }

int64_t AiTrafficSource::FindForcedModel(const std::string& name)
{
    if (!gpDatabase || name.empty())
        return -1;
    // "VANB" splits into model "VAN" and version "B". The empty test above is needed because
    // size() - 1 would wrap round on an empty name.
    const std::string model = name.substr(0, name.size() - 1), version = name.substr(name.size() - 1);
    return gpDatabase->FindVehicleByNames("TRAFFIC", model.c_str(), version.c_str());
}

bool AiTrafficSource::FileServiceBusy() { return gpFile && gpFile->IsBusy(); }

VehicleResources* AiTrafficSource::BeginLoad(int32_t carId, int32_t variant, bool async)
{
    if (!gpCarState || carId < 0)
        return nullptr;
    VehicleResources* resources = gpCarState->AllocVehicleResources();
    if (!resources)
        return nullptr;
    // The variant goes in as the stored value and the interior is left out. If loading cannot
    // start, the record is freed here, so the caller has nothing to give back.
    if (!resources->Load(uint32_t(carId), -1, variant, 0, UINT64_MAX, async ? 1 : 0, false)) {
        gpCarState->FreeVehicleResources(resources);
        return nullptr;
    }
    return resources;
}

int32_t AiTrafficSource::LoadState(VehicleResources* resources)
{
    if (!resources)
        return -1;
    // Loaded has to be asked first, because the test below takes a record without the loading flag
    // as failed.
    if (resources->IsLoaded())
        return 1;
    // A bank whose read failed falls back to empty while the record still waits for it.
    const BankVehicle* bank = resources->exterior.bank;
    if (!(resources->flags & VehicleResources::kLoading) || !bank || bank->GetLoadState() == BankVehicle::kStateEmpty)
        return -1;
    return 0;
}

int32_t AiTrafficSource::UseCount(VehicleResources* resources) { return resources ? resources->refCount : 0; }

void AiTrafficSource::Unload(VehicleResources* resources)
{
    if (!resources)
        return;
    // The record is unloaded before it is freed, since it must not be touched once the car-state
    // service has it back.
    resources->Unload();
    if (gpCarState)
        gpCarState->FreeVehicleResources(resources);
}

bool AiTrafficSource::PumpFileService()
{
    if (!gpFile)
        return false;
    gpFile->Update(0.0f, 0.0f);
    return gpFile->IsBusy();
}

CarState* AiTrafficSource::SpawnCar(VehicleResources* resources, int32_t slot, const Matrix44& transform)
{
    if (!gpCarState || !resources)
        return nullptr;
    // Only a negative slot starts the search, which stops at the first free index because slot is
    // then no longer negative. A given slot is passed on without asking whether it is occupied.
    if (slot < 0) {
        for (int32_t i = 0; i < 16 && slot < 0; ++i)
            if (!gpCarState->IsOccupied(uint32_t(i)))
                slot = i;
        if (slot < 0)
            return nullptr;
    }
    CarSpawnParams params = CarSpawnParams::At(transform);
    return gpCarState->Instantiate(resources, params, kSpawnTrafficCar, slot);
}

void AiTrafficSource::ReleaseCar(CarState* car)
{
    if (gpCarState && car)
        gpCarState->Uninstantiate(car, true);
}

bool AiTrafficSource::Overlaps(CarState* car)
{
    if (!car || !gpAI)
        return false;
    AiVec4 centre;
    float radius = 0.0f;
    car->GetBoundingSphere(&centre, &radius);
    for (GameObject* other = gpAI->gameObjects.head; other; other = other->next) {
        if (other == car)
            continue;
        AiVec4 c;
        float r = 0.0f;
        other->GetBoundingSphere(&c, &r);
        const float dx = c.x - centre.x, dy = c.y - centre.y, dz = c.z - centre.z;
        // Squared values are compared to avoid a square root. Radii 2 and 3 at distance 4 overlap
        // (16 < 25); at distance 5 they do not, as the test is strict.
        if (dx * dx + dy * dy + dz * dz < (r + radius) * (r + radius))
            return true;
    }
    return false;
}

bool AiTrafficSource::RoadOccupiedNear(const AiRoad* road, const Vec4& point, float radius)
{
    if (!road || !gpAI)
        return false;
    for (GameObject* other = gpAI->gameObjects.head; other; other = other->next) {
        // The kind is tested as well as the id, since the id names a road only when the location
        // is one. Objects count as points here: their own size is not added to the radius.
        if (other->location.Kind() != kGameLocationRoad || other->location.id != int32_t(road->id))
            continue;
        const AiVec4 p = other->GetPosition();
        const float dx = p.x - point.x, dy = p.y - point.y, dz = p.z - point.z;
        if (dx * dx + dy * dy + dz * dz < radius * radius)
            return true;
    }
    return false;
}

int32_t AiTrafficSource::CountCarColors(int32_t carId)
{
    return gpDatabase && carId >= 0 ? gpDatabase->CountCarColors(uint32_t(carId)) : 0;
}

std::string AiTrafficSource::CarColourName(int32_t carId, int32_t n)
{
    const uint8_t* row = gpDatabase && carId >= 0 ? gpDatabase->GetCarColor(uint32_t(carId), n) : nullptr;
    return row ? GSDatabase::NameOfRow(kDbCarColors, row) : "";
}

VehicleTraffic* AiTrafficSource::TrafficDisplay(CarState* car)
{
    return car ? dynamic_cast<VehicleTraffic*>(car->display) : nullptr;
}

AiTrafficTemplates::AiTrafficTemplates()
{
    for (AiTrafficTemplate& t : templates)
        t.owner = this;
}

bool AiTrafficTemplates::Unloaded(const AiTrafficTemplate& t) const
{
    // An entry still loading already has its resources set, so it is not a candidate either.
    return !t.resources && !t.failed && t.carId >= 0;
}

void AiTrafficTemplates::Init()
{
    // The lists are cleared and the entries overwritten without unloading anything, so ReleaseAll
    // must come first when models are loaded or loading.
    loaded.clear();
    loading.clear();
    for (AiTrafficTemplate& t : templates) {
        // The assignment also wipes the owner, which is why it is set again for each entry.
        t = AiTrafficTemplate{};
        t.owner = this;
    }
    templateCount = weightedCount = policeTemplateCount = 0;
    for (int32_t carId : GetAiTrafficSource().TrafficCarIds()) {
        // The table is fixed: further models are left out.
        if (templateCount >= kEntries)
            break;
        AiTrafficTemplate& t = templates[templateCount++];
        t.carId = carId;
        if (carId == kPoliceCarId) {
            t.police = true;
            ++policeTemplateCount;
        }
    }
    // This must be set before ComputeWeights runs, which derives maxRetiring from it.
    maxLoaded = 8;
    retiringCount = 0;
    retireThreshold = -1.0f;
    ComputeWeights();
}

void AiTrafficTemplates::ComputeWeights()
{
    weightedCount = 0;
    maxWeight = 0.0f;
    float sum = 0.0f;
    // Police entries keep the weight they had; streaming does not need it, as they are chosen by
    // their flag.
    for (int32_t i = 0; i < templateCount; ++i)
        if (!templates[i].police)
            templates[i].weight = 0.0f;
    AiTrafficSource& source = GetAiTrafficSource();
    const std::vector<std::string>* forced = source.ForcedModels();
    if (!forced || forced->empty()) {
        const AiTrafficZone& table = AiTrafficZoneOr0(zone);
        for (const AiTrafficZone::Entry& entry : table.entries) {
            for (int32_t i = 0; i < templateCount; ++i) {
                AiTrafficTemplate& t = templates[i];
                if (t.carId != entry.database_id)
                    continue;
                t.weight = entry.frequency;
                if (entry.frequency > kAiTrafficWeightEpsilon) {
                    maxWeight = std::max(maxWeight, entry.frequency);
                    ++weightedCount;
                    sum += entry.frequency;
                }
            }
        }
    } else {
        // Forced names replace the zone table entirely, and those beyond the first 34 are ignored.
        const size_t names = std::min<size_t>(forced->size(), kEntries);
        for (size_t n = 0; n < names; ++n) {
            const int64_t id = source.FindForcedModel((*forced)[n]);
            if (id < 0)
                continue;
            for (int32_t i = 0; i < templateCount; ++i) {
                AiTrafficTemplate& t = templates[i];
                if (t.carId != int32_t(id))
                    continue;
                // Equal weights make the forced models equally likely when Pick falls back on
                // them.
                t.weight = 1.0f;
                ++weightedCount;
                sum += 1.0f;
            }
            maxWeight = std::max(maxWeight, 1.0f);
        }
    }
    // Frequencies 4, 2 and 0 give a sum of 6 over two weighted models, so the mean is 3. With none
    // weighted it is 0, which avoids a division by zero.
    meanWeight = weightedCount > 0 ? sum / float(weightedCount) : 0.0f;
    // Models rotate only when they cannot all be held: with 12 weighted and room for 8, up to 8
    // may be retiring, while with 8 weighted none is.
    maxRetiring = weightedCount > maxLoaded ? std::max(maxLoaded, 1) : 0;
}

bool AiTrafficTemplates::IsLoaded(const AiTrafficTemplate& t)
{
    return t.resources && GetAiTrafficSource().LoadState(t.resources) == 1;
}

void AiTrafficTemplates::CollectFinishedLoad(bool fileServiceGone)
{
    if (loading.empty())
        return;
    // New loads go in at the front, so the back is the oldest one.
    AiTrafficTemplate* t = loading.back();
    const int32_t state = GetAiTrafficSource().LoadState(t->resources);
    if (state == 1) {
        loading.pop_back();
        loaded.insert(loaded.begin(), t);
    } else if (state < 0 || fileServiceGone) {
        // Not tried again in this run.
        loading.pop_back();
        // The record is given back at once, and the failed flag then keeps Unloaded from offering
        // the entry again until Init clears it.
        GetAiTrafficSource().Unload(t->resources);
        t->resources = nullptr;
        t->failed = true;
    }
}

void AiTrafficTemplates::StartLoad(AiTrafficTemplate& t)
{
    // The count restarts with each streamed load, so the retiring score measures use since then
    // and not over the whole run.
    t.spawnedSinceLoad = 0;
    t.resources = GetAiTrafficSource().BeginLoad(t.carId, t.variant, true);
    if (t.resources)
        loading.insert(loading.begin(), &t);
    else
        t.weight = 0.0f;
}

void AiTrafficTemplates::Update()
{
    CollectFinishedLoad(false);
    if (streamingFrozen)
        return;
    AiTrafficSource& source = GetAiTrafficSource();
    // Streaming in: one load at a time, while the file service is idle.
    if (loading.empty() && LoadedCount() < maxLoaded && !source.FileServiceBusy()) {
        const int32_t wanted = policeTemplateCount + weightedCount - LoadedCount();
        if (wanted > 0) {
            AiTrafficTemplate* chosen = nullptr;
            // A police model that is not loaded goes before any other, whatever its weight.
            for (int32_t i = 0; i < templateCount && !chosen; ++i)
                if (templates[i].police && Unloaded(templates[i]))
                    chosen = &templates[i];
            if (!chosen) {
                const uint32_t r = AiTrafficNext(randomState);
                // Scales the 32-bit draw to 0..wanted - 1 without a modulo: with wanted 3 and r
                // 2147483648, k is 1, the second eligible entry. If fewer entries are eligible
                // than k needs, nothing loads and the next update draws again.
                const int32_t k = std::min(wanted - 1, int32_t((uint64_t(uint32_t(wanted)) * r) >> 32));
                int32_t n = 0;
                for (int32_t i = 0; i < templateCount && !chosen; ++i) {
                    AiTrafficTemplate& t = templates[i];
                    // n++ stands last so that it runs only for eligible entries; placed earlier,
                    // it would count the others too.
                    if (Unloaded(t) && (t.weight > kAiTrafficWeightEpsilon || t.police) && n++ == k)
                        chosen = &t;
                }
            }
            if (chosen)
                StartLoad(*chosen);
        }
    }
    // Unloading one retired model that no car uses.
    if (retiringCount > 0) {
        for (AiTrafficTemplate* t : loaded) {
            if (!t->retiring || (t->resources && source.UseCount(t->resources) > 0))
                continue;
            // Unload erases from the list being walked, which invalidates the loop's iterators, so
            // the break below is required.
            Unload(*t);
            t->retiring = false;
            --retiringCount;
            break;
        }
    }
    // Retiring the models used beyond their weight.
    while (retiringCount < maxRetiring) {
        // With VehicleMaxCount 40 and a mean weight of 2 the threshold is 20. It is then kept,
        // even when the weights change, until Init makes it negative again.
        if (retireThreshold < 0.0f)
            retireThreshold = meanWeight > 0.0f ? float(gAiConfig.VehicleMaxCount) / meanWeight : 0.0f;
        AiTrafficTemplate* chosen = nullptr;
        float best = retireThreshold;
        for (AiTrafficTemplate* t : loaded) {
            if (t->retiring || t->police)
                continue;
            // A model without weight goes at once, whatever its score; this also keeps the
            // division below from a zero weight.
            if (t->weight <= kAiTrafficWeightEpsilon) {
                chosen = t;
                break;
            }
            // Rare models wear out sooner. With maxWeight 4, a model of weight 1 spawned 6 times
            // scores 24, while one of weight 4 needs 24 spawns for that.
            const float score = maxWeight / t->weight * float(t->spawnedSinceLoad);
            if (score > best) {
                best = score;
                chosen = t;
            }
        }
        if (!chosen)
            break;
        chosen->retiring = true;
        ++retiringCount;
    }
}

AiTrafficTemplate* AiTrafficTemplates::FindLoaded(int32_t carId)
{
    for (AiTrafficTemplate* t : loaded)
        if (t->carId == carId)
            return t;
    return nullptr;
}

AiTrafficTemplate* AiTrafficTemplates::Pick(int32_t zoneIndex, bool sizeLimit)
{
    const AiTrafficZone& table =
        zoneIndex >= 0 && zoneIndex < AiConfig::kZoneCount ? gAiConfig.zones[zoneIndex] : AiTrafficZoneOr0(zone);
    AiTrafficSource& source = GetAiTrafficSource();
    AiTrafficTemplate* candidates[kEntries];
    float weights[kEntries];
    int32_t count = 0;
    const int32_t limit = LoadedCount() - policeTemplateCount;
    for (AiTrafficTemplate* t : loaded) {
        if (count >= limit || count >= kEntries)
            break;
        // Retiring models get no new cars from here, so their use count can fall to zero and
        // Update can unload them.
        if (t->police || t->retiring)
            continue;
        float dims[3];
        if (sizeLimit && source.CarDimensions(t->carId, dims) &&
            (dims[0] > kParkedMaxWidth || dims[1] > kParkedMaxLength || dims[2] > kParkedMaxHeight))
            continue;
        candidates[count] = t;
        weights[count] = AiTrafficFrequency(table, t->carId);
        ++count;
    }
    if (count <= 0)
        return nullptr;
    bool anyZoneWeight = false;
    for (int32_t i = 0; i < count; ++i)
        anyZoneWeight = anyZoneWeight || weights[i] != 0.0f;
    // When the zone lists none of the candidates, their own weights decide, which is how forced
    // models unknown to the zone are still drawn by weight.
    if (!anyZoneWeight)
        for (int32_t i = 0; i < count; ++i)
            weights[i] = candidates[i]->weight;
    float total = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        total += weights[i];
    const double u = double(AiTrafficNext(randomState)) * (1.0 / 4294967296.0);
    // Without any weight the draw is uniform: 3 candidates and u = 0.5 give index 1.
    if (total <= 0.0f)
        return candidates[std::clamp(int32_t(double(count) * u), 0, count - 1)];
    const double target = u * double(total);
    double running = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        // Weights 1, 3 and 4 with u = 0.25 give a target of 2; the running sum goes 1, then 4, so
        // the second candidate is taken.
        running += double(weights[i]);
        if (running >= target)
            return candidates[i];
    }
    // Reached only if rounding leaves the double sum just below a target taken from the float
    // total.
    return candidates[count - 1];
}

void AiTrafficTemplates::Unload(AiTrafficTemplate& t)
{
    // The retiring flag and retiringCount are left alone, so callers must settle them themselves.
    GetAiTrafficSource().Unload(t.resources);
    t.resources = nullptr;
    AiTrafficRemove(loaded, &t);
    AiTrafficRemove(loading, &t);
}

VehicleResources* AiTrafficTemplates::GetCarResources(int32_t carId)
{
    // A model that is already loaded returns its existing record, and nothing is evicted.
    if (AiTrafficTemplate* t = FindLoaded(carId))
        return t->resources;
    AiTrafficSource& source = GetAiTrafficSource();
    while (LoadedCount() >= maxLoaded && !loaded.empty()) {
        AiTrafficTemplate* least = loaded.front();
        // The comparison is strict, so among equally used models the one nearest the head stays
        // chosen.
        for (AiTrafficTemplate* t : loaded)
            if (source.UseCount(t->resources) < source.UseCount(least->resources))
                least = t;
        // The pool's cars of this model are removed first, because they use the record that is
        // about to be unloaded.
        if (pool)
            pool->RemoveByModel(least->carId);
        if (least->retiring) {
            least->retiring = false;
            --retiringCount;
        }
        if (least->police)
            --policeTemplateCount;
        Unload(*least);
    }
    AiTrafficTemplate* entry = nullptr;
    for (int32_t i = 0; i < templateCount && !entry; ++i)
        if (templates[i].carId == carId)
            entry = &templates[i];
    // An entry that has resources here is still loading, and starting a second load would lose its
    // record.
    if (!entry || entry->resources)
        return nullptr;
    // Without weight the model is first in line to retire, and streaming will not bring it back
    // unless ComputeWeights weighs it again.
    entry->weight = 0.0f;
    entry->resources = source.BeginLoad(carId, entry->variant, false);
    if (!entry->resources)
        return nullptr;
    // The load was synchronous, so anything but loaded means failure here. The entry is not marked
    // failed and may be tried again.
    if (source.LoadState(entry->resources) != 1) {
        source.Unload(entry->resources);
        entry->resources = nullptr;
        return nullptr;
    }
    loaded.insert(loaded.begin(), entry);
    return entry->resources;
}

void AiTrafficTemplates::ReleaseAll()
{
    AiTrafficSource& source = GetAiTrafficSource();
    while (!loading.empty()) {
        // A load the file service no longer holds cannot finish: it ends the wait as failed.
        const bool holding = source.PumpFileService();
        // A load that finished in the last pump still counts as loaded, since its state is checked
        // first. Once the service holds nothing, each pass removes one entry, so the loop ends.
        CollectFinishedLoad(!holding);
    }
    // Unload takes the entry off the list, so the front is a new one on each pass.
    while (!loaded.empty())
        Unload(*loaded.front());
    retiringCount = 0;
    for (AiTrafficTemplate& t : templates)
        t.retiring = false;
}

// ---- the pool's template cars

CarState* AiPool::SpawnFromTemplate(AiTrafficTemplate* t, AiVehicle* vehicle, bool link, const Matrix44& transform)
{
    if (!t || !t->resources)
        return nullptr;
    // A vehicle brings its own car-state slot; without one, SpawnCar looks for a free slot.
    const int32_t slot = vehicle ? vehicle->carStateSlot : -1;
    CarState* car = GetAiTrafficSource().SpawnCar(t->resources, slot, transform);
    if (!car)
        return nullptr;
    if (link && vehicle)
        car->aiVehicle = vehicle;
    if (vehicle)
        vehicle->trafficTemplate = t;
    // Counted only once a car exists, so failed spawns do not push the model towards retiring.
    ++t->spawnedSinceLoad;
    ++t->spawnedTotal;
    return car;
}

void AiPool::ReleaseTemplateCar(CarState* car, AiVehicle* vehicle)
{
    if (car) {
        // The back link is cleared only if it points to this vehicle, and before the car is given
        // up.
        if (car->aiVehicle == vehicle)
            car->aiVehicle = nullptr;
        GetAiTrafficSource().ReleaseCar(car);
    }
    if (vehicle)
        vehicle->trafficTemplate = nullptr;
}
