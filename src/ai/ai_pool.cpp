/*
 * Hands out 16 AI vehicles from a fixed array and runs their frame: which of them physics
 * simulates, which are removed, and whose turn it is for the expensive steps. A vehicle is
 * allocated, set up on its car and then registered, which enters it in list 0 and in the category
 * lists; the ways out unlist it, detach it from the car and free the slot. The frame step depends
 * on its order: distances are sorted, the cull reads them and queues removals, the queue is run,
 * the category lists are rebuilt from list 0, and then the turns and the vehicles' own updates
 * read those lists. The autopilot and the arrest borrow a vehicle of the same pool for the
 * player's car and later give the car back.
 */
#include "ai/ai_pool.h"

#include "ai/ai_debug_draw.h"
#include "ai/gs_ai.h"

#include "ai/ai_config.h"
#include "core/arg_parser.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_veh_controller.h"
#include "core/logger.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"

#include <algorithm>
#include <cstdio>

AiPlayerHooks gAiPlayerHooks;
bool gAiNoTraffic = false;

namespace {
// The callback ignores the option's value, so naming the option is enough to turn traffic off.
ArgRegistration gAiPoolNoTrafficOption("notraffic", [](const char*) { gAiNoTraffic = true; });

// Cars this far from the world's origin (just under 8000 m) are never simulated.
constexpr float kAiPoolOriginLimitSq = 63999900.0f;
// Police keep physics within 400 m and gain it within 300 m.
constexpr float kAiPoolCopKeepSq = 160000.0f;
constexpr float kAiPoolCopGainSq = 90000.0f;

AiVec4 AiPoolCarPoint(const AiVehicle* vehicle)
{
    const CarState* car = vehicle->Car();
    return car ? car->GetPosition() : vehicle->Position();
}

// Height is left out, so a car on a bridge straight above the point counts as distance 0. The
// result stays squared, and limits compared with it must be squared too.
float AiPoolHorizontalDistanceSq(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

int32_t AiPoolWanted(int32_t maxCount, float density)
{
    // Adding 0.5 before the cut rounds to the nearest count: 10 at density 0.25 gives 2.5 + 0.5 =
    // 3. The inner max keeps the upper bound from falling below 0 for a negative maximum, which
    // std::clamp does not allow.
    const int32_t wanted = int32_t(float(maxCount) * density + 0.5f);
    return std::clamp(wanted, 0, std::max(maxCount, 0));
}
} // namespace

AiPool::AiPool()
{
    // The members keep pointers into this pool, so it must stay at its address; a copied pool
    // would have members that still point at the first one.
    templates.randomState = &randomState;
    templates.pool = this;
    spawnRequest.pool = this;
}

void AiPool::Init()
{
    // The templates hold a pointer to the same randomState, so whatever they draw here shifts the
    // seeds the vehicles get below.
    templates.Init();
    for (int32_t k = 0; k < kVehicles; ++k) {
        // A linear congruential step in unsigned arithmetic, where wrapping at 32 bits is
        // intended. Each vehicle starts from its own value of the sequence, so the same starting
        // state gives the same seeds again.
        randomState = randomState * 2147001325u + 715136305u;
        vehicles_[k].randomState = randomState;
        // Slots 16 to 31: NextTurn counts in a cycle of 32 and needs slot numbers below that.
        vehicles_[k].carStateSlot = 16 + k;
    }
}

int32_t AiPool::GetWantedTrafficCount() const
{
    if (gAiNoTraffic || !trafficAllowed)
        return 0;
    return AiPoolWanted(gAiConfig.TrafficMaxCount, trafficDensity);
}

int32_t AiPool::GetWantedCopCount() const
{
    if (!copsEnabled)
        return 0;
    return AiPoolWanted(gAiConfig.PoliceMaxCount, copDensity);
}

AiVehicle* AiPool::Allocate()
{
    // A negative count means the stack was never filled, while 0 means every vehicle is out. The
    // two must stay apart, or an exhausted pool would refill itself and hand out vehicles still in
    // use.
    if (freeCount_ < 0) {
        // Vehicle 15 on top: the first allocations give 15, 14, 13 ...
        for (int32_t i = 0; i < kVehicles; ++i)
            freeStack_[i] = &vehicles_[i];
        freeCount_ = kVehicles;
    }
    if (freeCount_ == 0)
        return nullptr;
    AiVehicle* vehicle = freeStack_[--freeCount_];
    out_[vehicle - vehicles_] = true;
    return vehicle;
}

void AiPool::Free(AiVehicle* vehicle)
{
    // The range test comes before the lookup, because the pointer difference is only an index for
    // vehicles of this array. Refusing a vehicle that is not out stops a second free from stacking
    // it twice, which would give one vehicle to two users and run the stack past its end.
    if (!vehicle || vehicle < vehicles_ || vehicle >= vehicles_ + kVehicles || !out_[vehicle - vehicles_])
        return;
    Unindex(vehicle);
    out_[vehicle - vehicles_] = false;
    freeStack_[freeCount_++] = vehicle;
}

void AiPool::AppendToList(int32_t list, AiVehicle* vehicle)
{
    AiVehicle** begin = lists_[list];
    int32_t& count = listCounts_[list];
    // A vehicle already in the list is not added again, so registering or indexing twice changes
    // nothing. With 16 distinct vehicles the list cannot outgrow its row.
    if (count < kVehicles && std::find(begin, begin + count, vehicle) == begin + count)
        begin[count++] = vehicle;
}

void AiPool::Register(AiVehicle* vehicle)
{
    if (!vehicle)
        return;
    AppendToList(kListAll, vehicle);
    IndexVehicle(vehicle);
}

void AiPool::IndexVehicle(AiVehicle* vehicle)
{
    if (!vehicle)
        return;
    // The "none" value of each number is the one past its lists.
    const auto indexBy = [&](int32_t first, int32_t value, int32_t none) {
        // Each category owns a run of lists from its first number, so kind 5 goes to list 1 + 5 =
        // 6. Without the upper check a kind of 9 would land in list 10, the first behaviour list.
        if (value >= 0 && value < none)
            AppendToList(first + value, vehicle);
    };
    indexBy(kListKind, vehicle->kind, AiVehicle::kKindNone);
    indexBy(kListBehaviour, vehicle->behaviourType, AiVehicle::kBehaviourNone);
    indexBy(kListController, vehicle->controllerType, AiVehicle::kControllerNone);
    indexBy(kListNavigation, vehicle->navigationType, AiVehicle::kNavigationNone);
    indexBy(kListLocomotion, vehicle->locomotionType, AiVehicle::kLocomotionNone);
    AppendToList(vehicle->trafficTemplate ? kListFromTemplate : kListNoTemplate, vehicle);
    if (vehicle->kind == AiVehicle::kKindTraffic && vehicle->Car())
        AppendToList(kListTrafficWithCar, vehicle);
}

void AiPool::Unindex(AiVehicle* vehicle)
{
    // Every list is searched instead of those the current kind and types point to, since these may
    // have changed after the vehicle was indexed.
    for (int32_t list = 0; list < kLists; ++list) {
        AiVehicle** begin = lists_[list];
        int32_t& count = listCounts_[list];
        AiVehicle** end = begin + count;
        AiVehicle** it = std::find(begin, end, vehicle);
        if (it == end)
            continue;
        // Closes the gap and keeps the order: a, b, c, d without b becomes a, c, d, and the last
        // place is cleared. In list 0 that order is the order of the updates.
        std::copy(it + 1, end, it);
        begin[--count] = nullptr;
    }
}

AiVehicle* AiPool::AddCinematicVehicle(CarState* car)
{
    // A car has one AI vehicle at most: one the AI drives already (the autopilot's) keeps it.
    if (!car || !car->physicsVehicle || car->aiVehicle)
        return nullptr;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return nullptr;
    vehicle->SetupCinematic(car);
    Register(vehicle);
    return vehicle;
}

void AiPool::RemoveVehicle(AiVehicle* vehicle, const char* reason, bool releaseCar)
{
    if (!vehicle)
        return;
    LOG_DEBUG("AI vehicle removed: %s\n", reason ? reason : "");
    // Read before the vehicle is detached, because the steps after that still need the car.
    CarState* car = vehicle->Car();
    if (car) {
        GetAiDebugDraw().RecordRemoval(*vehicle, reason);
        // A reserved step of the removal (after the debug overlay's removal history).
        UNIMPLEMENTED_ONCE();
    }
    // A queued removal must not reach the next vehicle handed out of this slot.
    DropQueuedRemoval(vehicle);
    Unindex(vehicle);
    vehicle->Detach();
    // The car may be linked to another vehicle by now; that link is left alone.
    if (car && car->aiVehicle == vehicle)
        car->aiVehicle = nullptr;
    // Only vehicles spawned from a traffic template and bots own their cars.
    if (car && releaseCar) {
        // The template decides who takes the car back, so it is cleared only after this branch.
        // For other kinds the car stays in the world, even with releaseCar set.
        if (vehicle->trafficTemplate) {
            vehicle->ClearCarLink();
            GetAiTrafficSource().ReleaseCar(car);
        } else if (vehicle->kind == AiVehicle::kKindBot && gpCarState) {
            // At once, not deferred: the freed vehicle is the next one handed out, with the
            // same car-state slot, which a car still waiting for its release would hold.
            vehicle->ClearCarLink();
            gpCarState->Release(car, false, true);
        }
    }
    // The slot is handed out again, and a template left here would sort its next user into the
    // template list and expose it to RemoveByModel.
    vehicle->trafficTemplate = nullptr;
    vehicle->ClearCarLink();
    Free(vehicle);
}

void AiPool::Dismiss(AiVehicle* vehicle)
{
    // The way out for a vehicle whose car stays in use: unlike RemoveVehicle it takes no reason
    // and does not release the car.
    Unindex(vehicle);
    vehicle->Detach();
    vehicle->ClearCarLink();
    Free(vehicle);
}

void AiPool::RemoveKind(int32_t kind, const char* reason)
{
    if (kind < 0 || kind >= AiVehicle::kKindNone)
        return;
    // Each removal unindexes the vehicle, so the list's first entry is the next one.
    const int32_t list = kListKind + kind;
    // The list shows the kinds as they were last indexed; a vehicle whose kind changed since then
    // is found under the old one until the next rebuild.
    while (AiVehicle* vehicle = ListAt(list, 0)) {
        vehicle->removable = true;
        RemoveVehicle(vehicle, reason, true);
    }
}

void AiPool::DisableCops()
{
    RemoveKind(AiVehicle::kKindCop, "cops disabled");
    RemoveKind(AiVehicle::kKindRoadBlock, "cop dams disabled");
}

void AiPool::CancelSpawnRequest()
{
    spawnRequest.Cancel();
}

void AiPool::RemoveAll(bool releaseTemplates)
{
    CancelSpawnRequest();
    while (AiVehicle* vehicle = ListAt(kListAll, 0))
        RemoveVehicle(vehicle, "all AI removed", true);
    // The removals have dropped their own entries; this forgets requests for vehicles that were
    // not in list 0.
    pendingCount_ = 0;
    // Templates go last, because removing a vehicle still reads its template to decide where the
    // car goes.
    if (releaseTemplates)
        templates.ReleaseAll();
}

void AiPool::RemoveByModel(int32_t carId)
{
    CancelSpawnRequest();
    // Backwards, because a removal shifts only the entries behind it, and those have been visited
    // already.
    for (int32_t i = ListCount(kListAll) - 1; i >= 0; --i) {
        AiVehicle* vehicle = ListAt(kListAll, i);
        if (vehicle && vehicle->trafficTemplate && vehicle->trafficTemplate->carId == carId)
            RemoveVehicle(vehicle, "model rsc removed", true);
    }
}

void AiPool::RemoveTraffic()
{
    // Each removal drops its own queued entry; the others keep their order.
    RemoveKind(AiVehicle::kKindTraffic, "traffic removed");
}

void AiPool::QueueRemoval(AiVehicle* vehicle, const char* reason)
{
    if (!vehicle)
        return;
    // A second request keeps the first one's reason. One entry per vehicle also matters to
    // DropQueuedRemoval, which stops at the first match.
    for (int32_t i = 0; i < pendingCount_; ++i)
        if (pending_[i].vehicle == vehicle)
            return;
    // Since no vehicle is queued twice, the 16 places are enough for the whole pool; entry 0 is
    // overwritten only if a vehicle from outside it is queued as well.
    PendingRemoval& entry = pendingCount_ < kVehicles ? pending_[pendingCount_++] : pending_[0];
    entry.vehicle = vehicle;
    std::snprintf(entry.reason, sizeof entry.reason, "%s", reason ? reason : "");
}

void AiPool::DropQueuedRemoval(AiVehicle* vehicle)
{
    for (int32_t i = 0; i < pendingCount_; ++i) {
        if (pending_[i].vehicle != vehicle)
            continue;
        std::copy(pending_ + i + 1, pending_ + pendingCount_, pending_ + i);
        pending_[--pendingCount_] = PendingRemoval{};
        return;
    }
}

void AiPool::RunQueuedRemovals()
{
    while (pendingCount_ > 0) {
        // Copied, so that vehicle and reason stay the same while the call shifts the queue under
        // them. The loop ends because each call takes out one entry; a null vehicle would return
        // early and never leave the queue, which is why QueueRemoval refuses null.
        PendingRemoval entry = pending_[0];
        RemoveVehicle(entry.vehicle, entry.reason, true); // drops entry 0
    }
}

AiVehicle* AiPool::AddOpponent(CarState* car, const AiFrame& transform, const AiRoadPos& position, int32_t mode)
{
    if (mode != 5 || !car)
        return nullptr;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return nullptr;
    vehicle->SetupOpponent(car, transform, AiVehicle::kControllerRacePath, position);
    Register(vehicle);
    return vehicle;
}

AiVehicle* AiPool::AddPlayerTracker(const AiFrame& transform, const AiRoadPos& position)
{
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return nullptr;
    vehicle->SetupPlayerTracker(transform, position);
    Register(vehicle);
    return vehicle;
}

void AiPool::SortForCulling(const AiVec4& reference)
{
    culling.referencePoint = reference;
    culling.entryCount = 0;
    // An insertion sort, built anew on each call; with at most 16 entries the quadratic cost is
    // small.
    for (int32_t i = 0; i < ListCount(kListAll) && i < AiCullingState::kEntries; ++i) {
        AiVehicle* vehicle = ListAt(kListAll, i);
        const AiCullingState::Entry entry{vehicle, AiPoolHorizontalDistanceSq(AiPoolCarPoint(vehicle), reference),
                                          false};
        // Before the first entry that is not nearer.
        int32_t at = 0;
        // The strict comparison puts a newcomer ahead of entries at the same distance: 9, 4 and
        // then another 4 end as second 4, first 4, 9.
        while (at < culling.entryCount && culling.entries[at].distanceSq < entry.distanceSq)
            ++at;
        // The ranges overlap and move up by one, so the copy has to run from the back. The loop's
        // bound leaves room for the extra entry.
        std::copy_backward(culling.entries + at, culling.entries + culling.entryCount,
                           culling.entries + culling.entryCount + 1);
        culling.entries[at] = entry;
        ++culling.entryCount;
    }
}

void AiPool::CullVehicles(float time)
{
    const float last = culling.lastCullTime;
    // A negative last time means no cull has run yet, and a time before the last one means the
    // clock was set back; both cull at once. With an interval of 0.5 and a last cull at 10.0, time
    // 10.3 is skipped, while 10.5 and 4.0 are not.
    if (last >= 0.0f && last <= time && time - last < gAiConfig.TrafficRefreshInterval)
        return;
    culling.lastCullTime = time;
    // The first radius limits which ordinary vehicles may be simulated; from the second one on,
    // removable traffic is queued to go.
    const float near1Sq = gAiConfig.CullingDistance1 * gAiConfig.CullingDistance1;
    const float far2Sq = gAiConfig.CullingDistance2 * gAiConfig.CullingDistance2;
    const AiVec4 origin = gAiPoolWorldHooks.originPoint ? gAiPoolWorldHooks.originPoint() : AiVec4{};
    // The entries come nearest first, so the budget goes to the nearest ordinary vehicles. Only
    // the last branch below spends it; the cases before it are simulated on top.
    int32_t budget = gAiConfig.PhysicsMaxCount;
    for (int32_t i = 0; i < culling.entryCount; ++i) {
        AiCullingState::Entry& entry = culling.entries[i];
        AiVehicle* vehicle = entry.vehicle;
        const float d2 = entry.distanceSq;
        // The gap between the two limits stops a car near the edge from switching back and forth.
        // At 350 m the square is 122500: a car already driven by physics keeps it (below 160000),
        // another does not gain it (above 90000). Opponents use the same band.
        const bool copBand = vehicle->IsPhysicsDriven() ? d2 < kAiPoolCopKeepSq : d2 <= kAiPoolCopGainSq;
        bool simulated = false;
        const AiVec4 point = AiPoolCarPoint(vehicle);
        // A condition for every kind: without a car, too far from the origin or in a sector that
        // is not resident, nothing is simulated. This distance includes height, unlike the sorted
        // one. An unset sector hook counts as resident.
        const bool placeable = vehicle->Car() &&
                               AiPoolHorizontalDistanceSq(point, origin) + (point.y - origin.y) * (point.y - origin.y) <=
                                   kAiPoolOriginLimitSq &&
                               (!gAiPoolWorldHooks.sectorResident || gAiPoolWorldHooks.sectorResident(point));
        if (placeable) {
            // The order of the cases matters, since the first match decides. Traffic marked
            // stopped but still faster than 1 is simulated at any distance. Opponents stay out
            // while paused; otherwise navigation state 0 or 2 puts them in at any distance, and
            // the band decides for the rest.
            const int32_t kind = vehicle->kind;
            if (kind == AiVehicle::kKindTraffic && vehicle->stopped && vehicle->speed > 1.0f)
                simulated = true;
            else if (kind == AiVehicle::kKindCop)
                simulated = copBand;
            else if (kind == AiVehicle::kKindOpponent)
                simulated = !culling.opponentsPaused &&
                            ((vehicle->navigationType == AiVehicle::kNavigationOpponent &&
                              (vehicle->navOpponent.state == 0 || vehicle->navOpponent.state == 2)) ||
                             copBand);
            else if (kind == AiVehicle::kKindCinematic)
                simulated = true;
            else if (d2 < near1Sq && budget > 0) {
                simulated = true;
                --budget;
            }
        }
        entry.simulated = simulated;
        // Sent for false as well as true, so that a vehicle that dropped out of range or budget
        // leaves physics again.
        if (vehicle->locomotion)
            vehicle->locomotion->SetPhysicsActive(simulated, false);
        if (vehicle->removalPending) {
            // A removal time of 0 or less sets no deadline; then the vehicle goes only once its
            // visibility has fallen to 1 or below.
            if (vehicle->visibility <= 1.0f || (vehicle->removalTime > 0.0f && vehicle->removalTime <= time))
                QueueRemoval(vehicle, vehicle->removalReason);
        } else if (vehicle->kind == AiVehicle::kKindTraffic && vehicle->removable && d2 >= far2Sq) {
            QueueRemoval(vehicle, "culling: traffic outside bubble");
        }
    }
}

int32_t AiPool::NextTurn(const int32_t* slots, int32_t count, int32_t previous)
{
    if (count <= 0)
        return -1;
    if (count == 1)
        return slots[0];
    // Starting from 32 makes each slot's distance the slot number itself, so with no previous
    // holder the lowest slot wins.
    const int32_t p = previous < 0 ? 32 : previous;
    int32_t best = -1, bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = slots[i];
        if (b == previous)
            continue;
        // Steps forward from the previous slot, wrapping at 32. For slots 16, 19 and 23 after 19,
        // slot 23 is 4 away and slot 16 is 16 - 19 + 32 = 29 away, so 23 is next; after 23 the
        // nearest is 16 with 25. The previous holder need not be among the slots any more.
        const int32_t distance = p < b ? b - p : b - p + 32;
        if (best < 0 || distance < bestDistance) {
            best = b;
            bestDistance = distance;
        }
    }
    return best;
}

void AiPool::AdvanceTurns()
{
    int32_t navigators[kVehicles], chasers[kVehicles];
    const int32_t navigatorList = kListNavigation + AiVehicle::kNavigationOpponent;
    const int32_t chaserList = kListController + AiVehicle::kControllerChase;
    const int32_t navigatorCount = ListCount(navigatorList), chaserCount = ListCount(chaserList);
    for (int32_t i = 0; i < navigatorCount; ++i)
        navigators[i] = ListAt(navigatorList, i)->carStateSlot;
    for (int32_t i = 0; i < chaserCount; ++i)
        chasers[i] = ListAt(chaserList, i)->carStateSlot;
    // Every eighth update no opponent navigation runs its expensive steps; the rotation then
    // goes on from the vehicle that held the turn last.
    timeSlice = (timeSlice + 1) % 8;
    // With navigators in slots 29, 30 and 31, a fresh pool gives the turns 29, 30, 31, 29, 30, 31,
    // 29, then one rest, then 30.
    if (timeSlice != 0)
        opponentRotation = NextTurn(navigators, navigatorCount, opponentRotation);
    opponentTurn = timeSlice != 0 ? opponentRotation : -1;
    // This turn has no resting update. It falls to -1 when nobody chases, so the next chase starts
    // from the lowest slot.
    chaseTurn = NextTurn(chasers, chaserCount, chaseTurn);
}


bool AiPool::ToggleAutopilot(CarState* car, bool freeRoam)
{
    if (!car || !car->IsLocalPlayerCar())
        return false;
    // Any AI vehicle on the car counts as the autopilot being on, whatever its kind, and this call
    // then switches it off.
    if (AiVehicle* vehicle = car->aiVehicle) {
        vehicle->infringementChecking = false;
        Dismiss(vehicle);
        car->aiVehicle = nullptr;
        // Only bit 0 belongs to the autopilot; the other bits of the hold stay as they are.
        car->aiHold &= ~1u;
        car->infringement.autopilot = 0;
        ReturnToPlayer(car);
        return false;
    }
    if (!car->physicsVehicle)
        return false;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return false;
    car->physicsVehicle->PrepareForAutopilot();
    // The start: the nearest road to the car, at the lane its lateral offset gives.
    const AiVec4 point = car->GetPosition();
    AiRoadLocator locator;
    const AiLaneProfile* profile = nullptr;
    // Stays empty, with lane 0, when no road map is loaded or no road is found; the autopilot is
    // still set up.
    AiRoadPos start = AiRoadPos::Empty();
    int32_t lane = 0;
    if (AiLoadedRoadMap() && AiFindNearestRoadPos(point, &profile, nullptr, false, &locator)) {
        start = locator.position;
        const AiVec4& side = locator.frame.Side();
        const AiVec4& at = locator.frame.Position();
        // The offset from the road's point projected on its side vector: a signed distance,
        // positive towards that side.
        const float lateral = (point.x - at.x) * side.x + (point.y - at.y) * side.y + (point.z - at.z) * side.z;
        const float halfWidth = profile ? 0.5f * profile->width : 0.0f;
        // The cast cuts towards zero, so lane 0 covers everything within half the width. With a
        // width of 8, an offset of 3 gives 0.75 and lane 0, 5 gives 1.25 and lane 1, and -9 gives
        // -2 clamped to -1. The width test above avoids a division by zero.
        if (halfWidth > 0.0f)
            lane = std::clamp(int32_t(lateral / halfWidth), -1, 1);
        // The projection goes along the road's direction nearest to +z: a car heading the
        // other way drives on the way it faces, on the same side of the road (the lanes
        // count from the other side then).
        if (AiDot3(locator.frame.Forward(), car->GetMatrix().Forward()) < 0.0f) {
            start = start.TurnedTo(start.forward == 0);
            lane = -lane;
        }
    }
    vehicle->Setup(freeRoam ? AiVehicle::kKindOpponent : AiVehicle::kKindAutopilot, car, start, lane,
                   AiVehicle::kBehaviourNone, freeRoam ? AiVehicle::kControllerFreeRoam : AiVehicle::kControllerReserved,
                   AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent, true);
    // The link tells whether the setup took the car. The vehicle is not registered yet at this
    // point, so freeing it is enough.
    if (vehicle->Car() != car) {
        Free(vehicle);
        return false;
    }
    Register(vehicle);
    vehicle->navOpponent.respectLane = gAiConfig.NavOppRespectLane;
    vehicle->infringementChecking = true;
    vehicle->removable = false;
    vehicle->navOpponent.RequestState(15);
    // These two marks are what the switch-off branch at the top takes back; anything added here
    // needs its counterpart there.
    car->aiHold |= 1u;
    car->infringement.autopilot = 1;
    return true;
}

void AiPool::ReturnToPlayer(CarState* car)
{
    // The player's driving is checked by the player's own police check again.
    if (gpCarState)
        gpCarState->SetSlotUserData(car, gAiPlayerHooks.infringementCheck ? gAiPlayerHooks.infringementCheck() : nullptr);
    if (car->physicsVehicle && gpPhysics) {
        // Held to the end of the block, so that the change of driving control and the options go
        // in under one lock.
        PhysicsLock lock;
        car->physicsVehicle->drivingControl = gpPhysics;
        // The player's own driving options come back with the car.
        if (gpPlayerData) {
            // Starts from a copy of the car's present options, so any field the player data does
            // not fill keeps its value. Without the bike hook the car is treated as no bike.
            VehicleDrivingOptions options = car->physicsVehicle->options;
            const auto& isBike = GetCareerHooks().isBike;
            gpPlayerData->FillDrivingOptions(options, isBike && isBike(uint32_t(car->carId)));
            car->physicsVehicle->ApplyDrivingOptions(options);
        }
    }
}

void AiPool::TakeOverPlayerCar(int32_t action, CarState* car)
{
    if (!car)
        return;
    if (action == 0) {
        // Set before the steps that can return early, and cleared only by action 2.
        car->aiControlled = true;
        if (!car->physicsVehicle)
            return;
        AiVehicle* vehicle = Allocate();
        if (!vehicle)
            return;
        car->physicsVehicle->SetPedals(0.0f, 0.0f, 0.0f);
        vehicle->SetupOpponent(car, AiFrameOf(car->motion.worldTransform), AiVehicle::kControllerCurrentRoad, AiRoadPos::Empty());
        if (vehicle->Car() != car) {
            Free(vehicle);
            return;
        }
        Register(vehicle);
        {
            // The inner block ends the lock right after the car is stopped, before the cops and
            // the police manager are dealt with.
            PhysicsLock lock;
            car->physicsVehicle->SetLinearVelocity(Vec4{0.0f, 0.0f, 0.0f, 0.0f}, false);
        }
        vehicle->removable = false;
        car->infringement.underArrest = true;
        if (vehicle->locomotion)
            vehicle->locomotion->SetManualInputs(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        // The police cars chasing the car stop their chase; the police manager starts the arrest.
        for (int32_t i = 0; i < VehicleCount(); ++i) {
            AiVehicle* cop = VehicleAt(i);
            if (cop->behaviourType == AiVehicle::kBehaviourPolice && cop->bhvPolice.chaseTarget == car)
                cop->bhvPolice.RequestState(AiVehBhvPolice::kPatrol);
        }
        if (gpAI)
            gpAI->copManager.StartArrest();
        car->infringement.arrestFinished = true;
    } else if (action == 1) {
        // Only the vehicle goes here: the car keeps its arrest and AI control marks until action 2
        // clears them.
        if (AiVehicle* vehicle = car->aiVehicle)
            Dismiss(vehicle);
    } else if (action == 2) {
        car->infringement.underArrest = false;
        ReturnToPlayer(car);
        // The grace is stored as an end time: at game time 100 a delay of 5 gives 105. Without the
        // AI service it counts from 0.
        car->infringement.graceEnd = (gpAI ? gpAI->gameTime : 0.0f) + gAiConfig.InfACGraceDelay;
        car->aiControlled = false;
    }
}

void AiPool::Update(float step, float time)
{
    // Recorded before the early return, so a paused frame shows its step of 0 as well.
    lastStep = step;
    if (step <= 0.0f)
        return;
    spawnRequest.Update();
    // A reserved step of the pool's update (before the traffic templates' update).
    UNIMPLEMENTED_ONCE();
    templates.Update();
    // The world origin remains the reference when neither the player's car nor the camera hook
    // supplies a point.
    AiVec4 reference{0.0f, 0.0f, 0.0f, 1.0f};
    CarState* player = AiLocalPlayerCar();
    if (player && !(gpAI && gpAI->bubble.cameraMode)) {
        reference = player->GetPosition();
    } else if (gAiPoolWorldHooks.cameraPosition) {
        gAiPoolWorldHooks.cameraPosition(&reference);
    }
    // A second reserved step, once the reference point is chosen.
    UNIMPLEMENTED_ONCE();
    // Has to run before the cull on every update: the entries of the last one may name vehicles
    // that have been freed or handed out again since.
    SortForCulling(reference);
    CullVehicles(time);
    // Run before the lists are rebuilt and the vehicles updated, so a removed vehicle gets neither
    // a turn nor a frame.
    RunQueuedRemovals();
    // The vehicles' kinds and driving types may have changed since the last frame.
    for (int32_t list = kListKind; list < kLists; ++list) {
        std::fill_n(lists_[list], kVehicles, nullptr);
        listCounts_[list] = 0;
    }
    for (int32_t i = 0; i < ListCount(kListAll); ++i)
        IndexVehicle(ListAt(kListAll, i));
    AdvanceTurns();
    // The count is read anew each time, so a vehicle registered during the loop still gets its
    // frame. A vehicle that has to go during it belongs in QueueRemoval: taking it out at once
    // would shift the list and make the next vehicle miss its update.
    for (int32_t i = 0; i < ListCount(kListAll); ++i)
        ListAt(kListAll, i)->Update(step, time);
}

