/*
 * Runs an AI driver on a car. Setup binds the car, loads its handling figures and picks at most
 * one object from each of four families: behaviour, controller, navigation and locomotion. Update
 * steps the signals and the fades, then those four in that order, so a plan made this frame
 * becomes a drive target and then motion. Pose and speed flow back through OnCarStateUpdate when
 * physics or the player moves the car. Detach releases the active objects but keeps the link to
 * the car, which ClearCarLink drops. The queries on slip, lanes and contact times read this shared
 * state and change nothing.
 */
#include "ai/ai_vehicle.h"

#include "ai/ai_config.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_occupants.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A pending removal with the time -1 means at once: a clock counting from zero has already passed
// it.
bool VehicleRemovalDue(const AiVehicle& v, float now) { return v.removalPending && now >= v.removalTime; }

// Whether the car's physics vehicle collides normally again (collision mode 1): a re-placed
// car stays a ghost until no other vehicle overlaps it, and fades in only then.
bool VehicleCollisionNormal(const CarState& car)
{
    if (!car.physicsVehicle)
        return false;
    PhysicsLock lock; // the physics step changes the mode
    return car.physicsVehicle->collisionMode == 1;
}

// The database top speed of the car (m/s): 0 without a row or with none given.
float VehicleDatabaseTopSpeed(int32_t carId)
{
    if (!gpAiCarList)
        return 0.0f;
    // The first row with the car's id decides, even if its speed is zero; Setup then falls back to
    // the default.
    for (int32_t row = 0; row < gpAiCarList->Count(); ++row)
        if (gpAiCarList->CarId(row) == carId)
            return gpAiCarList->TopSpeed(row) * AiVehicle::kKmhToMs;
    return 0.0f;
}

// A race car's start: the transform projected onto the nearest discovered and open road,
// unless the position given names another road (then that position).
AiRoadPos VehicleRaceStart(const AiFrame& transform, const AiRoadPos& position)
{
    AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map ? map->FindNearestRoad(transform.Position(), false) : nullptr;
    // The given position also stands when the nearest road has no detail to project onto, or when
    // the projection below fails.
    if (!road || !road->detail || (position.road && position.road != road))
        return position;
    AiRoadPos projected;
    AiFrame frame;
    return AiProjectOntoRoadDirect(transform, &projected, &frame, false, road) ? projected : position;
}

} // namespace

CarState* AiLocalPlayerCar()
{
    if (!gpCarState)
        return nullptr;
    for (uint32_t i = 0; i < GSCarState::kSlots; ++i)
        if (gpCarState->IsOccupied(i) && gpCarState->slots[i].IsLocalPlayerCar())
            return &gpCarState->slots[i];
    return nullptr;
}

void AiBotCategoryIndices(uint32_t categoryHash, int32_t& difficulty, int32_t& behaviour)
{
    struct Row {
        uint32_t hash;
        int32_t difficulty, behaviour;
    };
    // Eleven of the twelve pairs of difficulty 0 to 2 and behaviour 0 to 3 have a row; the twelfth
    // is the default set below.
    static constexpr Row kRows[] = {
        {53473256u, 2, 1}, {54373256u, 2, 2}, {54473256u, 1, 1}, {55473256u, 0, 1}, {56373256u, 0, 2}, {57373256u, 2, 3},
        {58373256u, 1, 3}, {59373256u, 0, 3}, {60373256u, 2, 0}, {61373256u, 1, 0}, {62373256u, 0, 0},
    };
    // An unknown hash keeps difficulty 1 and behaviour 2, the one pair without a row.
    difficulty = 1;
    behaviour = 2;
    for (const Row& r : kRows)
        if (r.hash == categoryHash) {
            difficulty = r.difficulty;
            behaviour = r.behaviour;
        }
}

float AiBrakingDistance(float c1, float c2, float s1, float s2, float g)
{
    // Speeding up gives the same distance with a minus sign. The swapped call has s1 above s2, so
    // it recurses once.
    if (s1 < s2)
        return -AiBrakingDistance(c1, c2, s2, s1, g);
    s1 = std::max(s1, 0.0f);
    s2 = std::max(s2, 0.0f);
    const float squares = s1 * s1 - s2 * s2;
    const float d = c1 * (s1 - s2) + c2 * squares;
    if (d <= 0.0f)
        return 0.0f;
    // The inverse distance is proportional to the deceleration, so the slope's share of gravity
    // can simply be added to it. From 20 m/s with d = 19.2 and g = 0.1, k is 0.0049 + 0.0521 =
    // 0.0570 and the distance shrinks to about 17.5 m; a negative g lengthens it. Very short
    // distances and tiny speed changes skip the correction.
    if (d >= 1.0f && g != 0.0f && squares >= 1.0f) {
        const float k = 2.0f * 9.81f * g / squares + 1.0f / d;
        // A steep negative g can bring k down to zero or below, where its inverse would be huge or
        // negative; the flat distance is used then.
        if (k > 1e-4f)
            return 1.0f / k;
    }
    return d;
}

// Works only while infringementChecking is on; Setup, Reset and Detach all switch it off, so it
// has to be enabled after them.
void AiVehicle::InfringementChecker::OnPlayerCarUpdate(CarState* car, float delta)
{
    if (car && vehicle && vehicle->infringementChecking)
        car->infringement.Update(car, delta);
}

// The checker keeps this object's address and Setup registers both with the car state, so the
// vehicle must stay where it is in memory while in use.
AiVehicle::AiVehicle() { infringementChecker.vehicle = this; }

AiVehicle::~AiVehicle() = default;

// The speed at which a curve of this radius can be taken, or -1 for a negative radius. With
// Setup's defaults (2.8 and 0) a radius of 100 m gives 28 m/s, which is a constant sideways
// acceleration of 7.84 m/s² for any radius above the 1 m/s floor. Traffic takes 80 percent of it,
// here 22.4 m/s, capped at its top speed.
float AiVehicle::GetTurningSpeed(float radius) const
{
    if (radius < 0.0f)
        return -1.0f;
    const float v = std::max(1.0f, turningC1 * std::sqrt(radius) + turningC2 * radius);
    if (locomotionType == kLocomotionTraffic)
        return std::min(topSpeed, 0.8f * v);
    // When the curve speed comes within 1 m/s of the top speed, the driver's curve factor is left
    // out.
    if (std::fabs(topSpeed - v) <= 1.0f)
        return v;
    // Without physics the factor may slow the car but not push it beyond the computed curve speed.
    float factor = driverProfile.curveSpeedFactor;
    if (!IsPhysicsDriven())
        factor = std::clamp(factor, 0.0f, 1.0f);
    return v * factor;
}

// Negative when toSpeed is the higher one, as in AiBrakingDistance. The driver's factor scales the
// result after the slope correction, so it stretches both parts alike.
float AiVehicle::GetBrakingDistance(float fromSpeed, float toSpeed, float slope) const
{
    if (fromSpeed < toSpeed)
        return -GetBrakingDistance(toSpeed, fromSpeed, slope);
    return AiBrakingDistance(brakingC1, brakingC2, fromSpeed, toSpeed, slope) * driverProfile.brakingDistanceFactor;
}

bool AiVehicle::CarStateFlag() const
{
    return car_ && car_->held != 0;
}

bool AiVehicle::CarStateSecondFlag() const
{
    return car_ && car_->heldConfirmed != 0;
}

// Common start of all vehicle kinds. It returns before changing anything when the car or its
// physics vehicle is missing. Otherwise the order counts: car link and state first, then the
// handling figures, then the active objects, with the locomotion last because the start speed
// comes from the navigation. Flags such as removable are set to defaults here, so the
// kind-specific functions change them afterwards.
void AiVehicle::Setup(int32_t aiKind, CarState* car, const AiRoadPos& start, int32_t lane, int32_t behaviourTypeIn,
                      int32_t controllerTypeIn, int32_t navigationTypeIn, int32_t locomotionTypeIn, bool keepPlayerInput)
{
    if (!car || !car->physicsVehicle)
        return;
    PhysicsVehicle& pv = *car->physicsVehicle;
    // The old car must drop its pointer to this vehicle before car_ is overwritten, as nothing
    // here would find that car again.
    if (car_ && car_ != car)
        ClearCarLink();
    car_ = car;
    carState = car;
    car->aiVehicle = this;
    car->aiVehicleState = aiKind;
    kind = aiKind;
    const Vec4& body = car->GetDimensions();
    width = body.x;
    height = body.y;
    length = body.z;
    // Takes the car out of the player's hands; Detach gives it back. A player tracker only follows
    // along, so the player keeps driving.
    if (aiKind != kKindPlayerTracker)
        pv.playerControl = 0;
    if (gpCarState) {
        // Setup may run again on the same car, so the slot's listeners are searched first to avoid
        // registering this vehicle twice.
        bool listening = false;
        for (uint32_t n = 0; n < GSCarState::kListenersPerSlot; ++n)
            listening = listening || gpCarState->GetListener(uint32_t(car->slotIndex), n).listener == this;
        if (!listening)
            gpCarState->AddEventListener(car, this, nullptr);
        if (car->IsLocalPlayerCar())
            gpCarState->SetSlotUserData(car, &infringementChecker);
    }

    // Without the AI system the vehicle goes on from the last time its own Update was given.
    const float now = gpAI ? gpAI->gameTime : clock_;
    clock_ = now;
    removalTime = fadeInEnd = -1.0f;
    replacementFadeStart = 0.0f;
    removable = true;
    removalPending = false;
    infringementChecking = roadBlock = replacementFade = replacementFadeStarted = false;
    spawnTime = secondTimeStamp = now;
    fadeByDistance = fadeRunning = false;
    matrix = AiFrame::Identity();
    moving = false;
    speed = smoothedSpeed = 0.0f;
    screenValues[0] = screenValues[1] = -1.0f;
    visibility = 0.0f;
    stopped = false;
    halted = false;
    stuckTime = 0.0f;
    routeState = 0;

    signals.Bind(car, behaviourTypeIn == kBehaviourPolice);
    signals.Reset();
    // A car that keeps its player's input may be in mid-drive, so its wheel state is left alone.
    if (!keepPlayerInput) {
        // The physics step works on the wheels meanwhile.
        PhysicsLock lock;
        pv.ResetWheelState();
    }

    const Vec4& v = car->motion.linearVelocity;
    velocity = v;
    moving = std::fabs(v.x) > 1e-5f || std::fabs(v.y) > 1e-5f || std::fabs(v.z) > 1e-5f;
    matrix = AiFrameOf(car->motion.worldTransform);
    // Unlike SetPoseFromCar, this takes off the wheel offset but not half the car's height.
    matrix.row[3].y -= pv.GetMeanWheelGroundOffset();
    poseValid = true;
    startPosition = start;
    startLane = lane;
    if (start.road)
        car->ComputeSegmentFrame(start, nullptr);

    const float databaseTop = VehicleDatabaseTopSpeed(car->carId);
    // Top speed comes from the weakest source first: the default, then the database, then a
    // positive log_max_speed of the config entry below.
    topSpeed = databaseTop > 0.0f ? databaseTop : kDefaultTopSpeed;
    // Fallback coefficients for a car without a config entry; an entry replaces all five values
    // together.
    brakingC1 = 0.3f;
    brakingC2 = 0.033f;
    turningC1 = 2.8f;
    turningC2 = 0.0f;
    handlingMark = 100.0f;
    if (const AiVehiclePhysics* entry = AiFindVehiclePhysics(gAiConfig, car->carId)) {
        brakingC1 = entry->braking_dist_c1;
        brakingC2 = entry->braking_dist_c2;
        turningC1 = entry->turning_speed_c1;
        turningC2 = entry->turning_speed_c2;
        handlingMark = entry->handling_mark;
        if (entry->log_max_speed > 0.0f)
            topSpeed = entry->log_max_speed;
    }
    // The speed reads as the top speed while the objects attach and make their first zero-time
    // updates; the real start speed is set after them.
    speed = smoothedSpeed = topSpeed;

    SetBehaviour(behaviourTypeIn);
    SetController(controllerTypeIn);
    SetNavigation(navigationTypeIn);

    speed = 0.0f;
    // An opponent starts with the speed its physics body already has. The others take the
    // navigation's target speed, or zero when there is no navigation or it has no target.
    if (navigationType == kNavigationOpponent) {
        PhysicsLock lock;
        speed = AiLength3(pv.GetLinearVelocity());
    } else if (navigation) {
        AiVec4 direction;
        float target = 0.0f;
        if (navigation->GetDriveTarget(direction, target))
            speed = target;
    }
    smoothedSpeed = speed;

    // Comes last so that the locomotion attaches with pose, coefficients and start speed already
    // in place.
    SetLocomotion(locomotionTypeIn, true, keepPlayerInput);

    if (car->display)
        car->display->OnCarStateUpdate(car, 0.0f, nullptr);
    fadeInEnd = now + gAiConfig.FadeInDuration;
    // These kinds can appear in the middle of the world, so they start invisible and UpdateFade
    // brings them in. Opponents, cinematic cars and the tracked player car keep their display
    // alpha.
    if (aiKind == kKindTraffic || aiKind == kKindCop || aiKind == kKindRoadBlock || aiKind == kKindParked ||
        aiKind == kKindBot) {
        fadeByDistance = fadeRunning = true;
        SetDisplayAlpha(0.0f);
    }
}

namespace {

// Detaches the family's active object, then picks the one of the type (none outside the
// table) and its type number; answers the new one.
template <typename Family, size_t N>
Family* VehicleSwitchObject(Family*& active, int32_t& activeType, int32_t type, int32_t none,
                            Family* const (&objects)[N])
{
    // Runs even when the same type is chosen again, so the object goes through a full detach and
    // attach.
    if (active)
        active->Detach();
    // Any number outside the table, such as a none type, leaves the family empty; the callers then
    // stop before attaching.
    active = type >= 0 && type < int32_t(N) ? objects[type] : nullptr;
    activeType = active ? type : none;
    return active;
}

} // namespace

void AiVehicle::SetBehaviour(int32_t type)
{
    // The type number is the index into this table, so its order has to match the behaviour
    // constants. The other three switches work the same way.
    AiVehBehaviour* const objects[] = {&bhvPolice, &bhvOpponent, &bhvTraffic, &bhvBot, &bhvPassive};
    if (!VehicleSwitchObject(behaviour, behaviourType, type, kBehaviourNone, objects))
        return;
    behaviour->Attach(*this);
    behaviour->Update(0.0f, 0.0f);
}

void AiVehicle::SetController(int32_t type)
{
    if (type == kControllerReserved)
        UNIMPLEMENTED_ONCE(); // controller 8 drives as the route controller
    // Types 0, 3, 4, 5 and 8 share the one route object. The number asked for still goes into
    // controllerType, so code can tell them apart by it.
    AiVehController* const objects[] = {&ctrlRoute, &ctrlChase,       &ctrlRacePath, &ctrlRoute, &ctrlRoute,
                                        &ctrlRoute, &ctrlCurrentRoad, &ctrlFreeRoam, &ctrlRoute};
    if (!VehicleSwitchObject(controller, controllerType, type, kControllerNone, objects))
        return;
    controller->Attach(*this);
    controller->Update(0.0f, 0.0f);
}

void AiVehicle::SetNavigation(int32_t type)
{
    AiVehNavigation* const objects[] = {&navTraffic, &navOpponent, &navCinematic, &navTrainer};
    if (!VehicleSwitchObject(navigation, navigationType, type, kNavigationNone, objects))
        return;
    navigation->Attach(*this);
    // The traffic navigation settles its lane and speed over five zero-time updates.
    const int32_t updates = type == kNavigationTraffic ? 5 : 1;
    for (int32_t i = 0; i < updates; ++i)
        navigation->Update(0.0f, 0.0f);
}

void AiVehicle::SetLocomotion(int32_t type, bool reset, bool keepPlayerInput)
{
    AiVehLocomotion* const objects[] = {&locoTraffic, &locoOpponent, &locoParked};
    if (!VehicleSwitchObject(locomotion, locomotionType, type, kLocomotionNone, objects))
        return;
    if (reset) {
        // Reset runs before Attach here, so the owner has to be set by hand first.
        locomotion->owner = this;
        locomotion->Reset(true);
    }
    // Must be set before Attach, which would otherwise run with the value of an earlier use.
    locomotion->placeOnAttach = keepPlayerInput ? 0 : 1;
    locomotion->Attach(*this);
}

void AiVehicle::SetupCinematic(CarState* car)
{
    Setup(kKindCinematic, car, AiRoadPos::Empty(), 0, kBehaviourNone, kControllerNone, kNavigationCinematic,
          kLocomotionTraffic, false);
    if (car_ != car)
        return;
    // Has to follow Setup, which resets the locomotion.
    locoTraffic.SetSteeringSmoothing(true, 0.25f);
    locomotion->SetPhysicsActive(true, false);
    // Setup made the vehicle removable; from here on ScheduleRemoval ignores its requests.
    removable = false;
}

void AiVehicle::SetupCop(CarState* car, const AiRoadPos& position, int32_t lane)
{
    Setup(kKindCop, car, position, lane, kBehaviourPolice, kControllerRoute, kNavigationTraffic, kLocomotionTraffic,
          false);
    if (car_ != car)
        return;
    // The state can be requested only now, since Setup is what attaches the police behaviour.
    bhvPolice.RequestState(2);
    removable = false;
}

void AiVehicle::SetupRoadBlock(CarState* car)
{
    // Setup takes the start by reference and writes startPosition, so it is given a copy and not
    // the member itself. The place chosen earlier, for example by SetPoseFromCar with relocate, is
    // thereby kept.
    const AiRoadPos start = startPosition;
    Setup(kKindRoadBlock, car, start, 0, kBehaviourPolice, kControllerNone, kNavigationNone, kLocomotionParked, false);
    if (car_ != car)
        return;
    roadBlock = true;
    bhvPolice.RequestState(7);
    locoParked.RequestState(AiVehLocoParked::kStateRelocate);
    removable = false;
    signals.headlightDefault = false;
}

void AiVehicle::SetupParked(CarState* car)
{
    Setup(kKindParked, car, AiRoadPos::Empty(), 0, kBehaviourNone, kControllerNone, kNavigationNone,
          kLocomotionParked, false);
    if (car_ != car)
        return;
    removable = false;
    signals.headlightDefault = false;
}

void AiVehicle::SetupOpponent(CarState* car, const AiFrame& transform, int32_t controllerTypeIn,
                              const AiRoadPos& position)
{
    if (!car || !car->physicsVehicle)
        return;
    const AiRoadPos start = VehicleRaceStart(transform, position);
    // Setup reads the pose back from the car's world transform, so the new one has to be written
    // before the call.
    car->motion.worldTransform = AiMatrixOf(transform);
    Setup(kKindOpponent, car, start, 0, kBehaviourOpponent, controllerTypeIn, kNavigationOpponent,
          kLocomotionOpponent, false);
    locomotion->SetPhysicsActive(true, false);
    locoOpponent.SetSteeringSmoothing(true, 0.2f);
    removable = false;
    signals.headlightDefault = false;
}

// Follows the local player's car without driving it: the race path controller and the opponent
// navigation run, but there is no locomotion and the player's input is kept. The pose then comes
// from OnCarStateUpdate, which accepts a vehicle without locomotion.
void AiVehicle::SetupPlayerTracker(const AiFrame& transform, const AiRoadPos& position)
{
    CarState* car = AiLocalPlayerCar();
    if (!car || !car->physicsVehicle)
        return;
    const AiRoadPos start = VehicleRaceStart(transform, position);
    car->motion.worldTransform = AiMatrixOf(transform);
    Setup(kKindPlayerTracker, car, start, 0, kBehaviourPassive, kControllerRacePath, kNavigationOpponent,
          kLocomotionNone, true);
    removable = false;
    signals.headlightDefault = false;
}

// Undoes Setup's registrations and lets go of the active objects in the reverse of the order in
// which they were attached. car_ stays set, so a caller that wants the car free of this vehicle
// also needs ClearCarLink.
void AiVehicle::Detach()
{
    if (car_) {
        if (car_->physicsVehicle)
            car_->physicsVehicle->playerControl = 1;
        if (gpCarState) {
            for (uint32_t n = 0; n < GSCarState::kListenersPerSlot; ++n)
                if (gpCarState->GetListener(uint32_t(car_->slotIndex), n).listener == this) {
                    // Setup registers at most one listener per car, so the search can end here.
                    gpCarState->RemoveEventListener(car_, this);
                    break;
                }
            // The slot's user data is cleared only if it is still this vehicle's checker; another
            // owner's entry is left in place.
            if (gpCarState->GetSlotUserData(uint32_t(car_->slotIndex)) == &infringementChecker)
                gpCarState->SetSlotUserData(car_, nullptr);
        }
    }
    if (locomotion)
        locomotion->Detach();
    if (navigation)
        navigation->Detach();
    if (controller)
        controller->Detach();
    if (behaviour)
        behaviour->Detach();
    locomotion = nullptr;
    navigation = nullptr;
    controller = nullptr;
    behaviour = nullptr;
    locomotionType = kLocomotionNone;
    navigationType = kNavigationNone;
    controllerType = kControllerNone;
    behaviourType = kBehaviourNone;
    matrix = AiFrame::Identity();
    speed = smoothedSpeed = 0.0f;
    screenValues[0] = screenValues[1] = -1.0f;
    visibility = 0.0f;
    stopped = false;
    routeState = 0;
    signals.Reset();
    removalPending = false;
    removalTime = fadeInEnd = -1.0f;
    fadeByDistance = fadeRunning = false;
    infringementChecking = false;
    replacementFade = replacementFadeStarted = false;
}

void AiVehicle::ClearCarLink()
{
    // Another vehicle may have taken over the car since; its link must survive.
    if (car_ && car_->aiVehicle == this) {
        car_->aiVehicle = nullptr;
        car_->aiVehicleState = 0;
    }
    car_ = nullptr;
    carState = nullptr;
    // Unbinds the signals from the car but passes the police setting through unchanged.
    signals.Bind(nullptr, signals.policeSignals);
    signals.Reset();
}

// A partial reset clears timers, fades and flags. A full one also resets the driver profile, the
// pose and speed, and whichever objects are active, without detaching them.
void AiVehicle::Reset(bool full, bool)
{
    const float now = Now();
    removalPending = false;
    removalTime = fadeInEnd = -1.0f;
    removable = true;
    infringementChecking = roadBlock = replacementFade = replacementFadeStarted = false;
    replacementFadeStart = 0.0f;
    spawnTime = secondTimeStamp = now;
    fadeByDistance = fadeRunning = false;
    UNIMPLEMENTED_ONCE(); // a reserved step of the reset
    if (!full)
        return;
    driverProfile.Reset();
    matrix = AiFrame::Identity();
    moving = false;
    speed = smoothedSpeed = 0.0f;
    screenValues[0] = screenValues[1] = -1.0f;
    visibility = 0.0f;
    stopped = false;
    if (locomotion)
        locomotion->Reset(true);
    if (navigation)
        navigation->Reset(true);
    if (controller)
        controller->Reset(true);
    if (behaviour)
        behaviour->Reset(true);
}

// Ends the drive for good: the locomotion gets fixed manual inputs instead of AI control, the
// navigation is dropped and the hazard signal starts. Behaviour and controller keep running. A
// second call does nothing, so the hazard start time is not renewed.
void AiVehicle::Stop()
{
    if (stopped)
        return;
    stopped = true;
    if (locomotion) {
        locomotion->SetAiControlled(false);
        locomotion->SetManualInputs(0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    }
    if (navigation)
        navigation->Detach();
    navigation = nullptr;
    navigationType = kNavigationNone;
    signals.StartHazard(Now());
}

void AiVehicle::Update(float dt, float now)
{
    clock_ = now;
    // A zero-time update must not advance the signals.
    if (dt > 0.0f)
        signals.Step(now);
    // Once the removal is due, the vehicle stands still in its logic until it is taken away; only
    // the clock and the signals have moved on.
    if (VehicleRemovalDue(*this, now))
        return;
    UpdateFade(now);
    if (replacementFade && car_ && car_->display && VehicleCollisionNormal(*car_)) {
        // The first frame with normal collision just notes the time; the alpha starts to change on
        // the next one.
        if (!replacementFadeStarted) {
            replacementFadeStarted = true;
            replacementFadeStart = now;
        } else {
            // Rises from one half to full over one second: 0.5 s after the start it is 0.75. A
            // start time later than now means the clock was set back, and the fade ends at once.
            const float alpha = (now - replacementFadeStart + 1.0f) * 0.5f;
            if (alpha >= 1.0f || replacementFadeStart > now) {
                SetDisplayAlpha(1.0f);
                replacementFade = replacementFadeStarted = false;
            } else {
                SetDisplayAlpha(alpha);
            }
        }
    }
    if (behaviour) {
        const CarState* before = car_;
        behaviour->Update(dt, now);
        // A behaviour may remove its vehicle from the pool (a bot too far): nothing more then.
        if (before && !car_)
            return;
    }
    // Each stage works on what the one before it left this frame, so swapping them would make the
    // car act on an older plan or target.
    if (controller)
        controller->Update(dt, now);
    if (navigation)
        navigation->Update(dt, now);
    if (locomotion)
        locomotion->Update(dt, now);
}

void AiVehicle::ScheduleRemoval(float delay, const char* reason)
{
    if (!removable)
        return;
    const float now = Now();
    // An earlier timed removal stands. At time 10 with a removal due at 12, a delay of 5 changes
    // nothing, while a delay of 1 moves it to 11.
    if (removalPending && removalTime >= 0.0f && removalTime < now + delay)
        return;
    removalPending = true;
    // A negative delay stores -1, which together with the pending flag means at once.
    removalTime = delay < 0.0f ? -1.0f : now + delay;
    std::snprintf(removalReason, sizeof removalReason, "%s", reason ? reason : "");
}

// Hides the car and starts the fade, but leaves fadeInEnd alone: the ramp runs towards the end
// time already stored. Returns null when no car is linked.
CarState* AiVehicle::BeginFadeIn(bool byDistance)
{
    fadeRunning = true;
    fadeByDistance = byDistance;
    SetDisplayAlpha(0.0f);
    return car_;
}

void AiVehicle::UpdateFade(float now)
{
    if (!fadeRunning)
        return;
    const float fadeIn = gAiConfig.FadeInDuration;
    const float fadeOut = gAiConfig.FadeOutDuration;
    // A fade-in cannot normally end later than its own length from now, so a larger distance
    // points to a clock that was set back. The fade-in is then treated as finished.
    if (fadeInEnd > now + fadeIn + 1.0f)
        fadeInEnd = now;
    if (removalTime > now + fadeOut + 1.0f)
        removalTime = now + fadeOut;
    float alpha;
    // A scheduled removal takes precedence over the fade-in.
    if (removalTime >= 0.0f) {
        const float left = removalTime - now;
        // Opaque until the last fadeOut seconds, then linear: with a fade of 2 s and 0.5 s left
        // the alpha is 0.25.
        alpha = left <= 0.0f ? 0.0f : left > fadeOut ? 1.0f : left / fadeOut;
    } else {
        // Linear up to fadeInEnd: with a duration of 2 s and 0.5 s to go the alpha is 0.75. The
        // first test also keeps a zero duration out of the division once the end is reached.
        alpha = now >= fadeInEnd ? 1.0f : std::clamp(1.0f - (fadeInEnd - now) / fadeIn, 0.0f, 1.0f);
        if (fadeByDistance && kind != kKindOpponent && car_) {
            const AiVec4 centre = gpAI ? gpAI->bubble.centre : AiPoint(0.0f, 0.0f, 0.0f);
            const float d = AiDistance3(centre, car_->motion.worldTransform.row[3]);
            // Nearness to the bubble's centre can only make the car more visible: fully opaque
            // within 100 m, 0.5 at 150 m, and no effect from 200 m on.
            alpha = std::max(alpha, std::clamp(1.0f - (d - 100.0f) / 100.0f, 0.0f, 1.0f));
        }
    }
    SetDisplayAlpha(alpha);
    if (alpha >= 1.0f)
        fadeRunning = false;
}

void AiVehicle::SetDisplayAlpha(float alpha) const
{
    if (car_ && car_->display)
        car_->display->alpha = alpha;
}

void AiVehicle::ApplyPersonality(int32_t difficulty, int32_t behaviourIndex, int32_t pattern)
{
    // An unknown combination falls back to the plain driver profile and leaves the steering
    // assistance as it was.
    const AiBotPersonality* record = gAiBotPersonalities.Get(difficulty, behaviourIndex, pattern);
    if (!record) {
        driverProfile.Reset();
        return;
    }
    driverProfile.personality = *record;
    // Draws from the AI system's common random state when there is one, else from the vehicle's
    // own.
    driverProfile.Draw(gpAI ? gpAI->randomState : randomState);
    if (car_ && car_->physicsVehicle) {
        PhysicsLock lock; // the physics step reads the vehicle's inputs
        // Whatever its name says, this record field sets the steering assistance here, in tenths:
        // a value of 5 gives 0.5.
        car_->physicsVehicle->steeringAssistance = float(record->rpm_to_change_gear_index) * 0.1f;
    }
}

void AiVehicle::SetBotIdentity(int32_t botId)
{
    const char* name = nullptr;
    uint32_t category = 0;
    // An unknown bot loses its id, name and category, but difficulty and behaviour keep their
    // former values.
    if (!gpAiBotRows || !gpAiBotRows->Find(botId, name, category)) {
        driverProfile.botId = -1;
        driverProfile.name[0] = '\0';
        driverProfile.category = -1;
        return;
    }
    driverProfile.botId = botId;
    std::snprintf(driverProfile.name, sizeof driverProfile.name, "%s", name ? name : "");
    driverProfile.category = int32_t(category);
    AiBotCategoryIndices(category, driverProfile.difficulty, driverProfile.behaviour);
}

// Stores the pose at ground level from a transform at the car's body centre. It relies on the
// height that Setup read from the car.
void AiVehicle::SetPoseFromCar(const AiFrame& transform, bool relocate)
{
    matrix = transform;
    const float offset = car_ && car_->physicsVehicle ? car_->physicsVehicle->GetMeanWheelGroundOffset() : 0.0f;
    // With a height of 1.4 m and a wheel offset of 0.3 m the pose lies 0.7 + 0.3 = 1 m below the
    // transform.
    matrix.row[3].y -= 0.5f * height + offset;
    poseValid = true;
    if (!relocate)
        return;
    AiRoadLocator locator;
    // Searches from the transform as given, not from the lowered pose. When no road is found the
    // start becomes empty, so an old one cannot linger.
    startPosition = AiFindNearestRoadPos(transform.row[3], nullptr, nullptr, false, &locator) ? locator.position
                                                                                                : AiRoadPos::Empty();
    startLane = 0;
}

// Gives each axle's sideways slip relative to its rolling speed, signed by direction, and the
// strongest sideways speed of a single wheel. Everything stays zero without wheels. The factor 5
// puts the limit of the skid tests at 1: two wheels sliding at 1 each while rolling at 10 give 5 *
// 2 / 10 = 1.
void AiVehicle::GetAxleSlips(float& front, float& rear, float& largest) const
{
    front = rear = largest = 0.0f;
    const PhysicsVehicle* pv = car_ ? car_->physicsVehicle : nullptr;
    const int32_t n = pv ? pv->GetWheelCount() : 0;
    if (n <= 0)
        return;
    // The rear pair's first wheel, 2^(n/2 - 1), lies beyond the wheels from 8 wheels on (and
    // beyond the model's wheels sooner): such an index counts as no wheel.
    const int32_t exponent = n / 2 - 1;
    // Four wheels give the pairs 0, 1 and 2, 3; six give 0, 1 and 4, 5. From exponent 30 on the
    // index is marked as missing, which keeps the shift within the integer's range.
    const int32_t rearFirst = exponent < 0 ? 0 : exponent >= 30 ? -1 : (1 << exponent);
    const int32_t pairs[2][2] = {{0, n / 4}, {rearFirst, rearFirst < 0 ? -1 : n / 4 + rearFirst}};
    const int32_t present = std::min(n, PhysicsVehicle::kMaxWheels);
    float* out[2] = {&front, &rear};
    PhysicsLock lock; // the physics step writes the wheels
    for (int32_t axle = 0; axle < 2; ++axle) {
        float slip = 0.0f, rolling = 0.0f;
        int32_t wheels = 0;
        for (int32_t index : pairs[axle]) {
            if (index < 0 || index >= present)
                continue;
            const auto& w = pv->model.wheels[index];
            slip += w.lateralSpeed;
            rolling += std::fabs(w.longitudinalSpeed);
            ++wheels;
            // Compares magnitudes but keeps the sign, so the caller can see the direction.
            if (std::fabs(w.lateralSpeed) > std::fabs(largest))
                largest = w.lateralSpeed;
        }
        const float mean = wheels > 0 ? rolling / float(wheels) : 0.0f;
        // At a near standstill the division would turn tiny movements into huge slips, so the axle
        // keeps zero.
        if (mean > 0.1f)
            *out[axle] = 5.0f * slip / mean;
    }
}

// Both axles slide to the same side beyond the limit; how the two compare does not matter here.
bool AiVehicle::IsSkidding() const
{
    float f, r, l;
    GetAxleSlips(f, r, l);
    return (f > 1.0f && r > 1.0f) || (f < -1.0f && r < -1.0f);
}

// The rear slides more than the front, as with front 0.5 and rear 1.2. If the axles slide in
// opposite directions the car is turning about itself, and both must exceed 1.
bool AiVehicle::IsOversteering() const
{
    float f, r, l;
    GetAxleSlips(f, r, l);
    const bool sameSign = (f >= 0.0f) == (r >= 0.0f);
    if (sameSign)
        return std::fabs(r) > std::fabs(f) && std::fabs(r) > 1.0f;
    return std::fabs(r) > 1.0f && std::fabs(f) > 1.0f;
}

// The mirror case of oversteering, but axles sliding in opposite directions never count. Equal
// slips are neither of the two.
bool AiVehicle::IsUndersteering() const
{
    float f, r, l;
    GetAxleSlips(f, r, l);
    return (f >= 0.0f) == (r >= 0.0f) && std::fabs(f) > std::fabs(r) && std::fabs(f) > 1.0f;
}

AiVec4 AiVehicle::GetCentrePoint() const
{
    // The pose lies at ground level, so half the height is added along the car's own up axis,
    // which also holds on slopes.
    AiVec4 p = matrix.row[3] + AiDirection(matrix.row[1].x, matrix.row[1].y, matrix.row[1].z) * (0.5f * height);
    p.w = 1.0f;
    return p;
}

bool AiVehicle::IsPoliceChasing() const
{
    // The police behaviour alone is not enough: the car must also be on the opponent navigation
    // and in state 4 or 5.
    return behaviourType == kBehaviourPolice && navigationType == kNavigationOpponent &&
           (bhvPolice.state == 4 || bhvPolice.state == 5);
}

bool AiVehicle::IsJunctionOccupied(int32_t junctionId) const
{
    const AiRoadBucket* bucket = gpAI ? gpAI->roadBuckets.GetJunctionBucket(junctionId) : nullptr;
    if (!bucket)
        return false;
    const GameObject* o = bucket->first;
    // The bucket's count bounds the walk in addition to the end of the chain. The own car is
    // recognised by its two ids; without a car state any occupant counts.
    for (uint32_t i = 0; i < bucket->count && o; ++i, o = o->bucketLink)
        if (!carState || o->listId != carState->listId || o->linkedId != carState->linkedId)
            return true;
    return false;
}

// Seconds until the bounding spheres touch if both keep their velocity, 0 when they overlap
// already, -1 for no contact. It solves for the time at which the centres are as far apart as the
// two radii together. With 100 m between the centres, radii adding up to 4 m and a closing speed
// of 20 m/s the result is 96 / 20 = 4.8 s.
float AiVehicle::TimeToContact(const GameObject& other, const AiVec4& otherVelocity) const
{
    if (!carState)
        return -1.0f;
    AiVec4 ownCentre, otherCentre;
    float ownRadius = 0.0f, otherRadius = 0.0f;
    carState->GetBoundingSphere(&ownCentre, &ownRadius);
    other.GetBoundingSphere(&otherCentre, &otherRadius);
    const AiVec4 d = AiDirection(otherCentre.x - ownCentre.x, otherCentre.y - ownCentre.y, otherCentre.z - ownCentre.z);
    const AiVec4 v = AiDirection(otherVelocity.x - velocity.x, otherVelocity.y - velocity.y, otherVelocity.z - velocity.z);
    const float reach = ownRadius + otherRadius;
    const float gap = AiLengthSq3(d) - reach * reach;
    const float relative = AiLengthSq3(v);
    // A cheap early exit for pairs that would need more than about 50 s; 2500 is 50 squared.
    if (gap > 2500.0f * relative)
        return -1.0f;
    // With almost equal velocities the distance does not change, and the division below would
    // break down.
    if (relative < 1e-4f)
        return gap <= 0.0f ? 0.0f : -1.0f;
    const float b = 2.0f * AiDot3(d, v);
    const float discriminant = b * b - 4.0f * relative * gap;
    // A slightly negative value may be mere rounding on a grazing pass, so it is treated as zero.
    if (discriminant < -0.001f)
        return -1.0f;
    const float root = std::sqrt(std::max(discriminant, 0.0f));
    const float first = (-b - root) / (2.0f * relative);
    const float second = (-b + root) / (2.0f * relative);
    // The smaller root is the first touch. If it lies in the past but the larger one does not, the
    // spheres overlap now; if both are past, the objects are moving apart.
    if (first >= 0.0f)
        return first;
    return second >= 0.0f ? 0.0f : -1.0f;
}

float AiVehicle::TimeToContact(const GameObject& other) const
{
    return TimeToContact(other, other.GetVelocity());
}

namespace {

// The position's fraction of its road (the road's own frame); false without a road path.
bool VehicleRoadFraction(const AiRoadPos& position, float* t, float* length)
{
    const AiRoadPath* path = AiGetRoadPath(position.road);
    if (!path || !position.Segment())
        return false;
    *t = path->FractionFromPos(position);
    *length = AiOccupantRoadLength(position.road);
    // The callers divide by the length, so a road without one counts as a failure.
    return *length > 0.0f;
}

} // namespace

// The lane in which most of the car lies, judged by its two sides, or -1 when the car is not on
// the position's road.
int32_t AiVehicle::GetNearestLaneIndex(const AiRoadPos& position) const
{
    AiOccupantSpan span;
    const AiRoadSegment* segment = position.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    if (!carState || !profile || !AiOccupantSpanOf(*carState, &span) ||
        carState->location.id != int32_t(position.road->id))
        return -1;
    const bool forward = position.forward != 0;
    const int32_t low = profile->GetLaneAt(forward, span.lateral[0]);
    const int32_t high = profile->GetLaneAt(forward, span.lateral[1]);
    if (low == high)
        return low;
    // Each side lies in its lane as deep as that lane's boundary towards the other side.
    float a0, a1, b0, b1;
    profile->GetLaneBounds(low, forward, &a0, &a1);
    profile->GetLaneBounds(high, forward, &b0, &b1);
    // If the lanes meet at 0.5 and the car reaches from 0.4 to 0.8, the depths are 0.1 and 0.3 and
    // the second lane wins. A tie goes to the lane of the first side.
    const float lowDepth = std::max(a0, a1) - span.lateral[0];
    const float highDepth = span.lateral[1] - std::min(b0, b1);
    return highDepth > lowDepth ? high : low;
}

bool AiVehicle::IsLaneSpanFree(int32_t lane, const AiRoadPos& position, float window, float nearDistance,
                               float farDistance) const
{
    float t = 0.0f, length = 0.0f;
    if (!VehicleRoadFraction(position, &t, &length))
        return false;
    const bool forward = position.forward != 0;
    // Against the road's direction the fraction falls as the car moves ahead: on a 200 m road at
    // 0.5, a point 20 m ahead is at 0.6 forwards and at 0.4 backwards.
    const float nearT = forward ? t + nearDistance / length : t - nearDistance / length;
    const float farT = forward ? t + farDistance / length : t - farDistance / length;
    // A stretch reaching past either end of the road cannot be judged here and counts as not free.
    if (nearT < 0.0f || nearT > 1.0f || farT < 0.0f || farT > 1.0f)
        return false;
    // Driving backwards swaps the two ends, so they are put in rising order for the box test.
    const float c0 = std::min(nearT, farT), c1 = std::max(nearT, farT);
    float l0 = -1.0f, l1 = 1.0f;
    if (!AiOccupantLaneBounds(position.road, t, lane, forward, &l0, &l1))
        return false;
    return AiIsRoadBoxFree(int32_t(position.road->id), c0, c1, l0, l1, window, carState ? carState->listId : 0,
                           carState ? carState->linkedId : -1);
}

const GameObject* AiVehicle::FindNextOccupantOnRoad(const AiRoadPos& position, int32_t lane, float* gap,
                                                    float* speed) const
{
    float t = 0.0f, length = 0.0f;
    if (!VehicleRoadFraction(position, &t, &length))
        return nullptr;
    float l0 = -1.0f, l1 = 1.0f;
    if (!AiOccupantLaneBounds(position.road, t, lane, position.forward != 0, &l0, &l1))
        return nullptr;
    return AiFindOccupantAheadOfPoint(int32_t(position.road->id), t, position.forward != 0, l0, l1,
                                      carState ? carState->listId : 0, carState ? carState->linkedId : -1, gap,
                                      speed);
}

// The earliest contact with any other object within 50 s, or -1. A car that is not moving gets -1
// even if something is heading for it.
float AiVehicle::FindFirstContact(const GameObject** out) const
{
    if (out)
        *out = nullptr;
    if (!moving || !carState || !gpAI)
        return -1.0f;
    constexpr float kReach = 50.0f;
    AiOccupantSpan own;
    const bool ownOnRoad = AiOccupantSpanOf(*carState, &own);
    float best = -1.0f;
    for (const GameObject* o = gpAI->gameObjects.head; o; o = o->next) {
        if (o == carState)
            continue;
        float time = -1.0f;
        AiOccupantSpan s;
        // On a shared road the spans along and across it are compared, so cars passing in separate
        // lanes need not count as a contact. Otherwise the bounding spheres in world space decide.
        if (ownOnRoad && AiOccupantSpanOf(*o, &s) && o->location.id == carState->location.id) {
            // Both on one road: the other's spans move against the car's at the rate difference.
            if (!AiOccupantMeetTime(s, s.alongRate - own.alongRate, s.lateralRate - own.lateralRate, own.along[0],
                                    own.along[1], own.lateral[0], own.lateral[1], kReach, &time))
                time = -1.0f;
        } else {
            time = TimeToContact(*o);
        }
        // A negative best means nothing found yet; of equal times the first object in the list is
        // kept.
        if (time >= 0.0f && time <= kReach && (best < 0.0f || time < best)) {
            best = time;
            if (out)
                *out = o;
        }
    }
    return best;
}

void AiVehicle::DrawDebug(DebugDrawList& list)
{
    if (behaviour)
        behaviour->DrawDebug(list);
    if (controller)
        controller->DrawDebug(list);
    if (navigation)
        navigation->DrawDebug(list);
    if (locomotion)
        locomotion->DrawDebug(list);
}

void AiVehicle::OnCarStateUpdate(CarState* car, float, void*)
{
    // A car moved by its locomotion without physics must not take its pose from here. Updates of a
    // car this vehicle no longer drives are ignored too.
    if (!car || car != car_ || !(IsPhysicsDriven() || locomotionType == kLocomotionNone))
        return;
    moving = true;
    speed = car->motion.speed;
    // Each update takes a fifth of the new speed: after a jump from 0 to 10 the values are 2, 3.6
    // and 4.88. The weight is per update, not per second, so the frame rate affects how fast it
    // follows.
    smoothedSpeed = 0.8f * smoothedSpeed + 0.19999999f * speed;
    // The average only creeps towards zero after a stop, so the rest is cut off.
    if (std::fabs(smoothedSpeed) <= 1e-4f)
        smoothedSpeed = 0.0f;
    velocity = car->motion.linearVelocity;
    // The pose comes down from the chassis: the world transform the car state shows is the
    // body's display transform, already half the display height lower, and a pose lowered
    // from it lies so deep that a teleport to it finds no ground under the wheels (the car
    // is put into the road and falls through the island).
    AiFrame transform = AiFrameOf(car->motion.worldTransform);
    if (car->physicsVehicle && car->physicsVehicle->HasChassis()) {
        transform = AiFrameOf(car->motion.physicsTransform);
        const Vec4 origin = PhysicsOriginPoint();
        // The chassis position is relative to the physics origin; adding that point brings it back
        // to world coordinates.
        transform.row[3] = transform.row[3] + AiDirection(origin.x, origin.y, origin.z);
    }
    SetPoseFromCar(transform);
}
