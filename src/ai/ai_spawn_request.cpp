/*
 * Brings AI cars into the world through one reusable request that moves from state to state. The
 * pool's request functions check their conditions and limits, allocate an AI vehicle and fill the
 * request; traffic, road-block and parked cars are then created at once, while a bot first waits
 * for its car's resources to load. Creation leaves the car hidden, the next update sets it up and
 * registers its vehicle, and the one after that shows it and returns the request to idle. A new
 * spawn is refused while the request is busy, so updates must keep coming, or the request be
 * cancelled, before another car can follow.
 */
#include "ai/ai_spawn_request.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_random.h"
#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/db_bot_row.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/vehicle_traffic.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// A linear congruential step that wraps modulo 2^32. It changes the caller's state, so each call
// shifts all later draws from the same state.
uint32_t AiSpawnNext(uint32_t& state)
{
    state = state * 2147001325u + 715136305u;
    return state;
}

// A car without a display is left alone. Only the shown bit changes, the other display flags are
// kept.
void AiSpawnSetShown(CarState* car, bool shown)
{
    if (!car || !car->display)
        return;
    uint8_t& flags = car->display->displayFlags;
    flags = shown ? uint8_t(flags | VehicleBase::kDisplayShown) : uint8_t(flags & ~VehicleBase::kDisplayShown);
}

// The car at the transform; with a physics vehicle it is teleported there (snapped to the
// ground when asked) under the physics lock.
void AiSpawnPlace(CarState* car, const Matrix44& transform, bool snap)
{
    car->motion.worldTransform = transform;
    if (car->physicsVehicle && gpPhysics) {
        PhysicsLock lock;
        car->physicsVehicle->Teleport(transform, snap);
    }
}

// The placement of a parked car or road block: raised by half the car's height.
Matrix44 AiSpawnRaised(const CarState* car, Matrix44 transform)
{
    transform.row[3].y += 0.5f * car->GetDimensions().y;
    return transform;
}

// A missing segment has 0 lanes, which makes the traffic request end up with lane -1 and refuse
// the spawn.
int32_t AiSpawnLanes(const AiRoadSegment* segment, bool forward)
{
    return segment ? (forward ? segment->forwardLanes : segment->backwardLanes) : 0;
}

// The traffic zone byte of a road segment (zone 0 when out of range).
int32_t AiSpawnSegmentZone(const AiRoadSegment* segment)
{
    const int32_t zone = segment ? segment->unused20[0] : 0;
    return zone < AiConfig::kZoneCount ? zone : 0;
}

// A turn about the vertical axis, with the axes in the rows and the position in the last one.
// Angle 0 keeps the axes; a quarter turn gives c = 0, s = 1, so the car's z axis (row 2) points
// along world x.
Matrix44 AiSpawnYaw(float angle, const AiVec4& position)
{
    Matrix44 m;
    const float c = std::cos(angle), s = std::sin(angle);
    m.row[0] = Vec4{c, 0.0f, -s, 0.0f};
    m.row[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    m.row[2] = Vec4{s, 0.0f, c, 0.0f};
    m.row[3] = Vec4{position.x, position.y, position.z, 1.0f};
    return m;
}
} // namespace

// Reads the last two characters as a number, a non-digit counting as 0, and clamps it to 1..11: a
// name ending in "07" gives 7, "_5" gives 5, "15" gives 11 and one without digits 1. Only a null
// name or one shorter than two characters gives 0, which the caller takes as "no number".
int32_t AiTrafficPaintNumber(const char* colourName)
{
    const size_t n = colourName ? std::strlen(colourName) : 0;
    if (n <= 1)
        return 0;
    const char a = colourName[n - 2], b = colourName[n - 1];
    const int32_t tens = a >= '0' && a <= '9' ? a - '0' : 0;
    const int32_t units = b >= '0' && b <= '9' ? b - '0' : 0;
    return std::clamp(tens * 10 + units, 1, 11);
}

// Gives the vehicle back to the pool and frees the request for the next spawn. The car pointer is
// merely forgotten here, so a caller that still holds a car has to release it first.
void AiSpawnRequest::Fail()
{
    if (pool && vehicle)
        pool->Free(vehicle);
    vehicle = nullptr;
    car = nullptr;
    state = kStateIdle;
}

// The pointers are dropped without freeing anything: by now the vehicle is registered with the
// pool and holds the car. After a failed set-up the car is null and this only leaves the request
// idle.
void AiSpawnRequest::Show()
{
    AiSpawnSetShown(car, true);
    state = kStateIdle;
    car = nullptr;
    vehicle = nullptr;
}

// Runs only from the ready state; in any other it answers false and touches nothing. When no car
// comes out, the vehicle has been freed by the time it returns false, so callers must not go on
// using it.
bool AiSpawnRequest::Create()
{
    if (state != kStateReady || !pool)
        return false;
    state = kStateCreating;
    AiTrafficTemplates& templates = pool->templates;
    car = nullptr;
    switch (kind) {
    case kKindTraffic: {
        // When the police template is not loaded or gives no car, the flag is cleared and the
        // request goes on as ordinary traffic, so that the set-up later treats the car as what it
        // really is.
        if (policeCar) {
            if (AiTrafficTemplate* police = templates.FindLoaded(AiTrafficTemplates::kPoliceCarId))
                car = pool->SpawnFromTemplate(police, vehicle, false, transform);
            policeCar = car != nullptr;
            // (Which physics-vehicle flag a police car clears is the physics vehicle's.)
        }
        if (!car) {
            const int32_t zone = AiSpawnSegmentZone(roadPosition.Segment());
            if (AiTrafficTemplate* t = templates.Pick(zone, false))
                car = pool->SpawnFromTemplate(t, vehicle, false, transform);
        }
        if (!car)
            break;
        // The car has to stand at its place before the overlap test can tell anything. If it
        // overlaps, it goes back to its template and the vehicle's template link is cleared before
        // the vehicle itself is freed below.
        AiSpawnPlace(car, transform, false);
        if (GetAiTrafficSource().Overlaps(car)) {
            pool->ReleaseTemplateCar(car, vehicle);
            car = nullptr;
            vehicle->trafficTemplate = nullptr;
        }
        break;
    }
    case kKindParked:
        // A parked request carries an empty road position, so there is no segment to take a zone
        // from and -1 is passed instead.
        if (AiTrafficTemplate* t = templates.Pick(-1, true))
            car = pool->SpawnFromTemplate(t, vehicle, false, transform);
        break;
    case kKindRoadBlock:
        if (AiTrafficTemplate* police = templates.FindLoaded(AiTrafficTemplates::kPoliceCarId))
            car = pool->SpawnFromTemplate(police, vehicle, false, transform);
        break;
    case kKindBot:
        if (resources && gpCarState) {
            CarSpawnParams params;
            car = gpCarState->Instantiate(resources, params, kSpawnAiCar, vehicle ? vehicle->carStateSlot : -1);
            if (car) {
                resources = nullptr; // the car owns them now
                car->aiVehicle = vehicle;
            }
        }
        break;
    default:
        break;
    }
    // The common exit for all kinds: no template, an overlap or a failed instantiation all end
    // here with the vehicle freed.
    if (!car) {
        Fail();
        return false;
    }
    // Hidden until the request shows it, so that the teleport, paint and driver of the set-up are
    // not seen happening.
    AiSpawnSetShown(car, false);
    state = kStateCreated;
    return true;
}

// Takes the number from a random colour row of the car. The number is stored in the car even when
// it has no traffic display; the paint and the logo, one of three, need the display.
int32_t AiSpawnRequest::AssignTrafficPaint()
{
    if (!car || !pool)
        return 0;
    AiTrafficSource& source = GetAiTrafficSource();
    uint32_t& random = pool->randomState;
    const int32_t rows = source.CountCarColors(car->carId);
    int32_t number = 0;
    if (rows > 0) {
        const int32_t row = AiRandomInt(random, 0, rows - 1);
        number = AiTrafficPaintNumber(source.CarColourName(car->carId, row).c_str());
    }
    // Reached with 0 when the car has no colour rows or the name is too short; the draw then
    // covers the same 1..11 as the parsed numbers.
    if (number <= 0)
        number = AiRandomInt(random, 1, 11);
    VehicleTraffic* display = source.TrafficDisplay(car);
    if (display)
        display->ApplyTrafficPaint(number);
    car->colourIndex = number;
    if (display)
        display->SetLogoTexture(uint32_t(AiRandomInt(random, 0, 2)));
    return number;
}

namespace {
// The bot's driver: the row's character configuration (else the avatar service's default) on
// a driver avatar of the scenario's bank, seated in the car. The car's release gives the
// avatar back. Without the bank the bot drives with no visible driver.
bool AiSeatBotDriver(CarState* car, int32_t botId)
{
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    if (!bank || !car)
        return false;
    AvatarConfiguration configuration;
    if (gpAvatar) {
        const DbBotRow* row = gpAI ? gpAI->botManager.table.Row(botId) : nullptr;
        // The row's configuration counts only if it is named and loads; a missing row, an empty
        // name or a failed load all lead to the default one below.
        const bool configured = row && !row->avatarConfiguration.empty() &&
                                gpAvatar->LoadPnjConfiguration(configuration, row->avatarConfiguration.c_str());
        if (!configured)
            configuration = gpAvatar->defaultConfiguration;
    }
    const bool bike = (car->flags & CarState::kFlagBike) != 0;
    EntityAvatar* avatar = bank->AcquireConfiguredAvatar(configuration, ScenaricAvatarBank::kAnyKey, 3, bike);
    if (!avatar)
        return false;
    auto* driver = dynamic_cast<EntityDriver*>(avatar);
    if (driver && gpScenaric->SeatDriver(car, driver))
        return true;
    // The avatar was acquired but is not an entity driver or could not be seated. No car holds it
    // then, so it must go back to the bank here.
    bank->ReleaseAvatar(avatar);
    return false;
}
} // namespace

// The second half of a spawn: places the car, sets the vehicle up for its kind and then registers
// it with the pool. It does not show the car; the caller does that afterwards.
void AiSpawnRequest::Finish()
{
    if (!car || !vehicle || !pool)
        return;
    // A traffic car or a bot is driven through its physics vehicle, without which the AI
    // vehicle does not take the car: the car goes back, or it would hold the vehicle's car
    // slot with no one to release it, and every later spawn into that slot would fail.
    if ((kind == kKindTraffic || kind == kKindBot) && !car->physicsVehicle) {
        LOG_DEBUG("AI spawn of car %d given back: it has no physics vehicle\n", car->carId);
        // Each car goes back the way it came: traffic to its template, a bot's car, instantiated
        // from its own resources, to the car state service. The pointer is cleared before the
        // vehicle is freed.
        if (kind == kKindTraffic)
            pool->ReleaseTemplateCar(car, vehicle);
        else if (gpCarState)
            gpCarState->Release(car, false, true);
        car = nullptr;
        Fail();
        return;
    }
    switch (kind) {
    case kKindTraffic:
        if (!policeCar)
            AssignTrafficPaint();
        // Already placed once for the overlap test, in an earlier step; placing it again makes the
        // set-up start from the requested transform even if the car has moved since.
        AiSpawnPlace(car, transform, false);
        if (policeCar)
            vehicle->SetupCop(car, roadPosition, lane);
        else
            vehicle->Setup(AiVehicle::kKindTraffic, car, roadPosition, lane, AiVehicle::kBehaviourTraffic,
                           AiVehicle::kControllerRoute, AiVehicle::kNavigationTraffic, AiVehicle::kLocomotionTraffic,
                           false);
        pool->Register(vehicle);
        // A reserved step after every traffic car's set-up.
        UNIMPLEMENTED();
        break;
    case kKindParked:
        AssignTrafficPaint();
        // Unlike moving traffic, the standing kinds ask the teleport to snap them to the ground,
        // starting from a point half the car's height above the given one: 0.75 up for a car 1.5
        // high.
        AiSpawnPlace(car, AiSpawnRaised(car, transform), true);
        vehicle->SetupParked(car);
        pool->Register(vehicle);
        vehicle->locoParked.ownerEntity = ownerEntity;
        break;
    case kKindRoadBlock:
        AiSpawnPlace(car, AiSpawnRaised(car, transform), true);
        vehicle->startPosition = roadPosition;
        vehicle->SetupRoadBlock(car);
        pool->Register(vehicle);
        car->aiVehicle = vehicle;
        // Counted only once the car is set up, so a road block whose creation failed never enters
        // the count.
        ++pool->roadBlockCount;
        break;
    case kKindBot:
        AiSpawnPlace(car, transform, false);
        vehicle->SetBotIdentity(botId);
        vehicle->Setup(AiVehicle::kKindBot, car, roadPosition, lane, AiVehicle::kBehaviourBot,
                       AiVehicle::kControllerFreeRoam, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent,
                       false);
        vehicle->removable = false;
        vehicle->signals.headlightDefault = false;
        {
            // The result is only logged: a bot without a visible driver is registered and drives
            // all the same.
            const bool seated = AiSeatBotDriver(car, botId);
            const AiBotTable* table = gpAI ? &gpAI->botManager.table : nullptr;
            const DbBotRow* bot = table ? table->Row(botId) : nullptr;
            LOG_DEBUG("Bot %d '%s' drives car %d in district %d%s\n", botId, bot ? bot->name.c_str() : "", car->carId,
                      bot ? bot->homeDistrict : -1, seated ? ", driver seated" : "");
        }
        pool->Register(vehicle);
        car->aiVehicle = vehicle;
        if (car->display)
            car->display->SetAppearance(car->carId, 0, colour, -1, -1, nullptr, nullptr, nullptr, nullptr);
        break;
    default:
        UNIMPLEMENTED_ONCE();
        break;
    }
}

// Advances the request by at most one stage a call, except that a finished load goes straight on
// to creation. A new car therefore stays hidden through the call that sets it up and appears in
// the next one.
void AiSpawnRequest::Update()
{
    switch (state) {
    case kStateLoading:
        // Covers a load that gave no resources when the bot was requested; the vehicle allocated
        // for it is freed.
        if (!resources) {
            Fail();
        } else if (GetAiTrafficSource().LoadState(resources) == 1) {
            // Creation refuses any state but ready, so this must come first.
            state = kStateReady;
            Create();
        } else if (GetAiTrafficSource().LoadState(resources) < 0) {
            // Failing the request does not touch the resources, so they are unloaded before it.
            GetAiTrafficSource().Unload(resources);
            resources = nullptr;
            Fail();
        }
        break;
    case kStateCreated:
        // Set before the set-up, not after: a set-up that fails puts the request back to idle, and
        // a later assignment would overwrite that.
        state = kStateSetUp;
        Finish();
        break;
    case kStateSetUp:
        Show();
        break;
    default:
        break;
    }
}

// Ends the request at once and leaves it idle from whatever stage it is in. A car that already
// exists is kept, its set-up completed if need be and then shown; only a bot still loading is
// given up.
void AiSpawnRequest::Cancel()
{
    switch (state) {
    case kStateCreated:
        // Set up now so that the car belongs to its vehicle (a vehicle registered without
        // its car would leave the car behind at its removal), then shown.
        state = kStateSetUp;
        Finish();
        Show();
        break;
    case kStateSetUp:
        Show();
        break;
    case kStateLoading: {
        AiTrafficSource& source = GetAiTrafficSource();
        // A load the file service no longer holds cannot finish: the wait ends there.
        while (resources && source.LoadState(resources) == 0 && source.PumpFileService()) {
        }
        // The bot is dropped even if the wait above saw its load complete, so the resources are
        // unloaded in each case and the vehicle freed.
        source.Unload(resources);
        resources = nullptr;
        Fail();
        break;
    }
    default:
        state = kStateIdle;
        break;
    }
}

// ---- the pool's requests

namespace {
// The travel direction of new traffic on the road: forward on a road without backward
// lanes; the position's own on a two-way road whose both ends join two or more roads; else
// forward when only the end does, and backward otherwise.
bool AiSpawnTrafficDirection(const AiRoad* road, bool requested)
{
    if (road->backwardLanes == 0)
        return true;
    // Keeps new traffic from heading for a dead end; a missing junction counts as one. With one
    // edge at the start and three at the end the answer is forward, with three and one backward,
    // whatever was requested. Without forward lanes it is backward too.
    if (road->forwardLanes != 0 && road->end && road->end->edgeCount >= 2)
        return road->start && road->start->edgeCount >= 2 ? requested : true;
    return false;
}
} // namespace

// All the refusals come before the allocation, so they have nothing to undo; still, a refusal
// after the lane draw has advanced the pool's random state. True means the car exists, hidden, and
// awaits its set-up.
bool AiPool::RequestTrafficSpawn(const AiRoadPos& requested, bool policeCar)
{
    if (!requested.road)
        return false;
    AiRoadPos position = requested;
    const bool forward = AiSpawnTrafficDirection(requested.road, requested.forward != 0);
    // The parameter runs along the travel direction, so turning round mirrors it to stay on the
    // same spot: 0.3 one way is 0.7 the other.
    if (forward != (position.forward != 0)) {
        position.forward = forward ? 1 : 0;
        position.t = 1.0f - position.t;
    }
    const int32_t n = AiSpawnLanes(position.Segment(), forward);
    const uint32_t r = AiSpawnNext(randomState);
    // Scales the 32-bit draw to a lane by taking the high half of n * r: with 3 lanes and r =
    // 0x80000000 the product is 1.5 * 2^32, lane 1. With no lanes the minimum is -1, which the
    // next test refuses.
    const int32_t lane = std::min(n - 1, int32_t((uint64_t(uint32_t(std::max(n, 0))) * r) >> 32));
    AiFrame frame;
    if (lane < 0 || !position.GetFrame(&frame, lane))
        return false;
    if (GetAiTrafficSource().RoadOccupiedNear(position.road, frame.Position(), 50.0f))
        return false;
    if (!spawnRequest.Idle())
        return false;
    // Parked cars come from templates too but have their own limit, so they are taken off: 30
    // template cars with 8 parked count as 22 against the traffic maximum.
    if (ListCount(kListFromTemplate) - ListCount(kListKind + AiVehicle::kKindParked) >= gAiConfig.TrafficMaxCount)
        return false;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return false;
    // The request object is reused and keeps the values of the last spawn, so the fields this kind
    // reads must all be written, including the police flag, which creation may have cleared.
    spawnRequest.kind = AiSpawnRequest::kKindTraffic;
    spawnRequest.state = AiSpawnRequest::kStateReady;
    spawnRequest.vehicle = vehicle;
    spawnRequest.transform = AiMatrixOf(frame);
    spawnRequest.roadPosition = position;
    spawnRequest.lane = lane;
    spawnRequest.policeCar = policeCar;
    spawnRequest.colour = -1;
    spawnRequest.ownerEntity = nullptr;
    return spawnRequest.Create();
}

bool AiPool::RequestBotSpawn(const AiRoadPos& position)
{
    if (!position.road)
        return false;
    const AiRoad* road = position.road;
    const bool twoJunctionKind2 = road->start && road->end && road->start->kind == 2 && road->end->kind == 2;
    // Only a road between two junctions of kind 2 asks for the lane at half the lateral range, its
    // sign following the travel direction; on other roads it is the lane at lateral 0, or lane 0
    // without a profile.
    const float lateral = twoJunctionKind2 ? (position.forward ? 0.5f : -0.5f) : 0.0f;
    const AiLaneProfile* profile = position.Segment() ? position.Segment()->laneProfile : nullptr;
    const int32_t lane = profile ? profile->GetLaneAt(position.forward != 0, lateral) : 0;
    AiFrame frame;
    if (!position.GetFrame(&frame, lane))
        return false;
    if (!gpAI)
        return false;
    const int32_t bot = gpAI->botManager.PickBot(*this, AiDistrictOfRoadPos(position), randomState);
    if (bot < 0)
        return false;
    if (GetAiTrafficSource().RoadOccupiedNear(position.road, frame.Position(), 10.0f))
        return false;
    if (!spawnRequest.Idle())
        return false;
    if (ListCount(kListKind + AiVehicle::kKindBot) >= gAiConfig.BotMaxCount)
        return false;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return false;
    spawnRequest.kind = AiSpawnRequest::kKindBot;
    // Starts in the loading state, not ready, so nothing is created here. A true answer means only
    // that the load was started; the bot can still fail in a later update.
    spawnRequest.state = AiSpawnRequest::kStateLoading;
    spawnRequest.vehicle = vehicle;
    spawnRequest.transform = AiMatrixOf(frame);
    spawnRequest.roadPosition = position;
    spawnRequest.lane = lane;
    spawnRequest.policeCar = false;
    spawnRequest.botId = bot;
    spawnRequest.ownerEntity = nullptr;
    spawnRequest.resources = nullptr;
    const int32_t carId = gpAI->botManager.table.CarDatabaseId(bot);
    AiTrafficSource& source = GetAiTrafficSource();
    float dims[3];
    // The dimensions themselves are not used; the query only tells whether the car is known before
    // a load is begun. The request was already filled, so it is put back to idle by hand and the
    // vehicle freed.
    if (carId < 0 || !source.CarDimensions(carId, dims)) {
        // The bot's car is not in the database.
        spawnRequest.state = AiSpawnRequest::kStateIdle;
        spawnRequest.vehicle = nullptr;
        Free(vehicle);
        return false;
    }
    spawnRequest.resources = source.BeginLoad(carId, 0, true);
    spawnRequest.colour = gpAI->botManager.table.CarColour(bot);
    return true;
}

// Needs an idle request, some loaded template and a road before it allocates. The car itself comes
// from the police template, so creation still fails, and frees the vehicle, when that one is not
// loaded.
bool AiPool::RequestRoadBlockSpawn(const AiRoadPos& position, float lateral)
{
    if (!spawnRequest.Idle() || templates.LoadedCount() <= 0 || !position.road)
        return false;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return false;
    const AiRoadSegment* segment = position.Segment();
    // Without a lane profile both offsets stay 0 and the car stands at the road position itself.
    float metres = 0.0f, height = 0.0f;
    if (segment && segment->laneProfile)
        segment->laneProfile->SampleCrossSection(lateral, &metres, &height);
    const AiVec4 point = position.GetOffsetPoint(metres, height);
    const AiVec4 side = position.GetSideVector();
    // Measured with the opposite sign to the yaw matrix, hence the minus where the transform is
    // built. A side vector of (1, 0, 0) gives -pi/2, so a yaw of pi/2, which points the car's z
    // axis along the side vector: it stands across the road.
    const float heading = std::atan2(-side.x, side.z);
    const uint32_t first = AiSpawnNext(randomState);
    // The first draw picks the side of the turn, the second its size from 0 to 0.4 radians (about
    // 23 degrees), so that the car does not stand exactly square: a second draw of 0x80000000
    // gives 0.2.
    const float sign = first >= 0x7fffffffu ? -1.0f : 1.0f;
    const float size = float(double(AiSpawnNext(randomState)) * (1.0 / 4294967296.0)) * 0.4f;
    spawnRequest.kind = AiSpawnRequest::kKindRoadBlock;
    spawnRequest.state = AiSpawnRequest::kStateReady;
    spawnRequest.vehicle = vehicle;
    spawnRequest.transform = AiSpawnYaw(-(heading + sign * size), point);
    spawnRequest.roadPosition = position;
    spawnRequest.lane = 0;
    spawnRequest.policeCar = true;
    spawnRequest.colour = -1;
    spawnRequest.ownerEntity = nullptr;
    return spawnRequest.Create();
}

// The returned vehicle has its car but is not registered yet; that happens in the next update.
// Null means refused or failed.
AiVehicle* AiPool::RequestParkedSpawn(const Matrix44& transform, int32_t colour, const void* owner)
{
    if (!spawnRequest.Idle() || ListCount(kListKind + AiVehicle::kKindParked) >= gAiConfig.ParkedMaxCount ||
        templates.LoadedCount() <= 0)
        return nullptr;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return nullptr;
    spawnRequest.kind = AiSpawnRequest::kKindParked;
    spawnRequest.state = AiSpawnRequest::kStateReady;
    spawnRequest.vehicle = vehicle;
    spawnRequest.transform = transform;
    spawnRequest.roadPosition = AiRoadPos::Empty();
    spawnRequest.lane = 0;
    spawnRequest.policeCar = false;
    spawnRequest.colour = colour;
    spawnRequest.ownerEntity = owner;
    // The result is not needed: a failed creation has freed the vehicle, which the allocation test
    // below detects.
    spawnRequest.Create();
    return IsAllocated(vehicle) ? vehicle : nullptr;
}
