// The car-state pool's frame: deferred releases, the stream position, the read-back of every
// physics vehicle into its car state, recovery, the camera frame, sound, collisions, the
// listeners and the map's availability while the autopilot drives.
#include "game/replay_controller.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/vehicle/gs_car_state.h"

#include "audio/gs_audio.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "core/logger.h"
#include "physics/physics_tuning.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/car_state_update.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/road_phantom_manager.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/hierarchy_node.h"
#include "render/camera/gs_camera.h"
#include "render/mng_shadow.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace {

// The camera service's frozen flag: the camera is not stepped by the car states.
constexpr uint8_t kCarStateCameraFrozen = 1u << 5;

// Both windows are fed only from ReadBackCar, for the local player's car with at least two wheels
// in contact, so they span samples on the ground rather than a fixed time.
SpeedMinWindow<60> gPlayerSpeedMin60;
SpeedMinWindow<16> gPlayerSpeedMin16;

// Values carried from the read-back, which holds the physics lock, to the sound step, which runs
// after it is released and no longer touches the vehicle. A slot that was not read back keeps
// valid false and gets no sound update this frame.
struct CarStateScratch {
    float netTorque = 0.0f;
    uint32_t wheels = 0;
    bool valid = false;
};

// The active camera's eye in absolute world coordinates: its camera-to-world matrix is
// relative to the floating origin for some cameras and absolute for others, the eye point
// is absolute for all of them.
Vec4 CarStateCameraPosition()
{
    const CameraGame* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    // Without an active camera the world origin stands in, so callers always get a usable point
    // with w 1.
    return camera ? Vec4{camera->position.x, camera->position.y, camera->position.z, 1.0f} : Vec4{0, 0, 0, 1};
}

// A rotation and translation blended from a to b by t.
Matrix44 CarStateBlend(const Matrix44& a, const Matrix44& b, float t)
{
    // A t of 1 or more returns b exactly, without the rounding of a blend; the negated test sends
    // a NaN the same way.
    if (!(t < 1.0f))
        return b;
    Matrix44 m;
    // Row 3 is the translation and stays as blended: x from 10 to 14 with t 0.25 gives 11. Only
    // the three axes are rebuilt below, because a linear blend of rotations shortens and skews
    // them.
    for (int r = 0; r < 4; ++r)
        m.row[r] = a.row[r] + (b.row[r] - a.row[r]) * t;
    // The blended axes are made orthonormal again, forward first.
    auto normalised = [](Vec4 v) {
        const float l = std::sqrt(Dot3(v, v));
        // Opposed axes can cancel to almost nothing halfway through a blend; such a vector is left
        // as it is instead of being divided by a length near zero.
        return l > 1e-6f ? v * (1.0f / l) : v;
    };
    const Vec4 forward = normalised(m.row[2]);
    // Forward keeps its blended direction and the blended up only settles the roll. The second
    // cross product takes two perpendicular unit vectors, so its result needs no normalising.
    const Vec4 right = normalised(Cross3(m.row[1], forward));
    const Vec4 up = Cross3(forward, right);
    m.row[0] = {right.x, right.y, right.z, 0.0f};
    m.row[1] = {up.x, up.y, up.z, 0.0f};
    m.row[2] = {forward.x, forward.y, forward.z, 0.0f};
    return m;
}

// The height of the resident terrain under a point; kNoGroundHeight without one.
float CarStateGroundHeight(const Vec4& point)
{
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    Sector* sector = streaming ? streaming->FindSectorAt(point) : nullptr;
    // A sector can be found before its content is resident, so its state is checked before the
    // height map is read.
    if (!sector || sector->state != Sector::kResident || !sector->content.terrain.heightMap)
        return kNoGroundHeight;
    const float h = GetHeightmapHeight(sector->content.terrain.heightMap, sector->bank.desc, point.x, point.z);
    // The terrain query reports a miss as a height of kNoHeight or more; it is turned into the one
    // value that callers of this function compare against.
    return h >= kNoHeight ? kNoGroundHeight : h;
}

// The display nodes of the vehicle's attached bodies follow the physics: the chassis node takes
// the chassis body's pose carried onto the drawn transform T, each part node its body's pose
// as its links allow. Runs under the physics lock.
void PoseAttachedBodies(CarState& car, const PhysicsVehicle& vehicle, const Matrix44& drawn, const Vec4& origin)
{
    // A display without elements (not built yet) has no node to pose.
    if (vehicle.parts.empty() || !car.display || !car.display->HasElements() || !gpPhysics)
        return;
    HierarchyNode* root = car.display->GetDisplayNode(0);
    HierarchyNode* chassisNode = root ? HierarchyNode::FindByHashcode(root, vehicle.chassisName) : nullptr;
    if (!chassisNode)
        return;
    // The physics pose of the chassis and its display matrix are both kept for the loop, where
    // they carry linked parts from the simulated chassis over to the drawn one.
    const Matrix44 chassis = vehicle.GetWorldTransform();
    const Matrix44 w = AttachedChassisNodeMatrix(chassis, vehicle.bodyDisplay, drawn);
    chassisNode->local = w;
    chassisNode->dirty = true;
    for (const VehiclePart& part : vehicle.parts) {
        HierarchyNode* node = HierarchyNode::FindByHashcode(root, part.partName);
        if (!node)
            continue;
        // The state of a part's links picks its pose: on its own body, relative to the chassis, or
        // untouched. A continue inside the switch moves on to the next part, so a failed body
        // query also leaves the node with its last pose.
        const ConstraintLinkCounts links = gpPhysics->CountConstraintLinks(part.body);
        Matrix44 pose;
        bool active = false;
        switch (ChooseAttachedNodePose(links.plain, links.breakable, links.broken)) {
        case AttachedNodePose::Free:
            if (!gpPhysics->GetBodyRenderTransform(part.body, pose, active))
                continue;
            // Display nodes are relative to the floating origin, so it is taken off the body's
            // position; the zero w leaves the row's own w alone.
            pose.row[3] = pose.row[3] - Vec4{origin.x, origin.y, origin.z, 0.0f};
            break;
        case AttachedNodePose::Relative:
            if (!gpPhysics->GetBodyTransform(part.body, pose, active))
                continue;
            pose = AttachedRelativeNodeMatrix(pose, origin, chassis, w);
            break;
        case AttachedNodePose::Kept:
            continue;
        }
        node->local = pose;
        node->dirty = true;
    }
}

// Copies one vehicle into its car state. The caller holds the physics lock and has checked that
// the vehicle has a chassis. Poses, steering and lean are blended between the two render snapshots
// by a, while velocities, contacts and engine values are read from the vehicle as it stands.
void ReadBackCar(CarState& car, PhysicsVehicle& vehicle, float a, const Vec4& origin, CarStateScratch& scratch)
{
    CarMotion& m = car.motion;
    m.physicsTransform = vehicle.transform;
    VehicleSnapshot snapshot;
    const VehicleSnapshot& from = vehicle.renderSnapshots[0];
    const VehicleSnapshot& to = vehicle.renderSnapshots[1];
    // A factor of 0 gives snapshot 0 and 1 gives snapshot 1. A steerState going from 0.2 to 0.6
    // with a at 0.25 comes out as 0.3.
    snapshot.body = CarStateBlend(from.body, to.body, a);
    snapshot.second = CarStateBlend(from.second, to.second, a);
    snapshot.steerState = from.steerState + (to.steerState - from.steerState) * a;
    snapshot.leanAngle = from.leanAngle + (to.leanAngle - from.leanAngle) * a;
    snapshot.riderPitch = from.riderPitch + (to.riderPitch - from.riderPitch) * a;
    for (int w = 0; w < 4; ++w) {
        snapshot.wheelSteer[w] = from.wheelSteer[w] + (to.wheelSteer[w] - from.wheelSteer[w]) * a;
        snapshot.wheelOffset[w] = from.wheelOffset[w] + (to.wheelOffset[w] - from.wheelOffset[w]) * a;
    }
    m.interpolatedTransform = snapshot.body;
    // The old world transform has to be saved before the next line overwrites it.
    // interpolatedTransform stays relative to the floating origin, while worldTransform gets the
    // origin added and is absolute.
    m.previousWorldTransform = m.worldTransform;
    m.worldTransform = snapshot.body;
    m.worldTransform.row[3] = m.worldTransform.row[3] + Vec4{origin.x, origin.y, origin.z, 0.0f};

    m.angularVelocity = vehicle.GetAngularVelocity();
    m.linearVelocity = vehicle.GetLinearVelocity();
    const Vec4 v = m.linearVelocity;
    // Projecting the velocity on the body's axes gives sideways, upward and forward parts. A car
    // facing world +x at 20 m/s has 20 in z and 0 in x, whatever its world heading was before.
    m.localVelocity = {Dot3(v, snapshot.body.row[0]), Dot3(v, snapshot.body.row[1]), Dot3(v, snapshot.body.row[2]), 0.0f};
    vehicle.inputs.previousHeadlightSwitch = vehicle.inputs.headlightSwitch;

    // The light bits come from the vehicle unless an AI drives the car (its state 7 excepted).
    if (!car.aiVehicle || car.aiVehicleState == 7) {
        uint8_t bits = m.lightBits;
        bits = uint8_t(vehicle.inputs.lightSwitch ? bits | (1u << 6) : bits & ~(1u << 6));
        bits = uint8_t(vehicle.inputs.headlightSwitch ? bits | CarMotion::kLightHeadlights
                                                      : bits & ~CarMotion::kLightHeadlights);
        bits = uint8_t(vehicle.inputs.previousHeadlightSwitch ? bits | (1u << 4) : bits & ~(1u << 4));
        // Bit 7 and the two low signal bits are cleared only on this path; a car driven by an AI
        // keeps the light and signal bits it already has.
        m.lightBits = uint8_t(bits & ~(1u << 7));
        m.signalBits = uint8_t(m.signalBits & ~3u);
    }
    m.partsCommand = int32_t(vehicle.inputs.partsCommand);
    const bool teleported = (vehicle.teleportEvent & 1u) != 0;
    // The event is consumed here, so the teleport signal lasts for one read-back and is cleared by
    // the next one.
    vehicle.teleportEvent = 0;
    m.signalBits = uint8_t(teleported ? m.signalBits | (1u << 2) : m.signalBits & ~(1u << 2));
    // Making both transforms equal keeps the jump from looking like one frame of very fast
    // movement to code that compares them.
    if (teleported)
        m.previousWorldTransform = m.worldTransform;
    // The wide-road bit of the player's own car: its road's lane cross-section there spans
    // more than 2.
    const GameRoadLocation& road = car.location;
    // The checks short-circuit, so the lane lookup runs only for the player's car on a road. It
    // samples the middle of the location's stretch: from 10 to 30 it asks at 20.
    const bool wide = car.IsLocalPlayerCar() && road.Kind() == kGameLocationRoad &&
                      AiRoadLaneSpanAt(road.id, 0.5f * (road.AlongFrom() + road.AlongTo())) > 2.0f;
    m.signalBits = uint8_t(wide ? m.signalBits | (1u << 4) : m.signalBits & ~(1u << 4));
    PoseAttachedBodies(car, vehicle, snapshot.body, origin);
    m.signalBits = uint8_t(vehicle.attachmentLinked ? m.signalBits | (1u << 5) : m.signalBits & ~(1u << 5));
    m.signalBits = uint8_t(vehicle.givenWheelPoses ? m.signalBits | (1u << 3) : m.signalBits & ~(1u << 3));
    // A negative count is raised to 0 before the unsigned conversion, which would otherwise turn
    // it into a huge number; the upper limit keeps the loops inside the car's wheel array.
    const uint32_t wheelCount = std::min<uint32_t>(uint32_t(std::max(vehicle.GetWheelCount(), 0)), CarState::kMaxWheels);
    if (vehicle.givenWheelPoses)
        for (uint32_t w = 0; w < wheelCount; ++w) {
            car.wheels[w].wheelTransform = vehicle.givenWheelPose[0][w];
            car.wheels[w].wheelDisplayTransform = vehicle.givenWheelPose[1][w];
        }
    m.speed = vehicle.GetGroundSpeed(false);
    m.steerState = snapshot.steerState;
    m.leanAngle = snapshot.leanAngle;
    m.riderPitch = snapshot.riderPitch;
    m.leanInput = vehicle.leanInput;
    // Steering fades out as the lean grows: a lean of 0.25 with a steerState of 0.8 gives 0.6, and
    // a lean of 1 or more to either side gives 0.
    m.steerLean = std::clamp(1.0f - std::fabs(m.leanAngle), 0.0f, 1.0f) * m.steerState;
    // The driver's animation reads the rider's four values, the steering and the pedals of
    // the last step.
    const float inputs[7] = {m.steerState, m.leanAngle,          m.riderPitch,         m.leanInput,
                             m.steerLean,  vehicle.driving.throttle, vehicle.driving.brake};
    std::copy(std::begin(inputs), std::end(inputs), car.drivingInputs);
    m.envBits = uint8_t(!vehicle.riderBody.IsInvalid() ? m.envBits | 1u : m.envBits & ~1u);
    m.envBits = uint8_t(vehicle.chassisFrameFlag ? m.envBits | 2u : m.envBits & ~2u);
    // With a rider body the blended second pose replaces the driver pose that Update stored in
    // this entry, which is why Update writes the driver poses before any read-back.
    if (m.envBits & 1u)
        m.secondaryTransforms[0] = snapshot.second;
    m.engineSpeed = vehicle.GetEngineSpeed();
    m.gear = vehicle.GetGear();
    // Reverse, a gear of -1, becomes 0 here and gear 0 becomes 1, so the displayed number starts
    // at 0.
    m.gearDisplay = m.gear + 1;
    // Negative counters are raised to 0 before they become unsigned, and the metres lose their
    // fraction: 7.9 is stored as 7.
    m.odometerKm = uint32_t(std::max(vehicle.odometerKm, 0));
    m.odometerTenMetres = uint32_t(std::max(vehicle.odometerRest, 0));
    m.odometerMetres = uint32_t(std::max(vehicle.odometer, 0.0f));
    m.revLimitSpeed = vehicle.model.drivetrain.engine.revLimitSpeed;
    m.engineTorqueValue = vehicle.model.drivetrain.engine.torque;

    VehicleGearboxState gearbox;
    vehicle.GetGearboxState(gearbox);
    // The pedal alone does not settle the brake light; the gearbox mode, the auto-reverse state
    // and the input mode are weighed with it.
    const bool braking = IsBrakeLightOn(vehicle.brake, gearbox.automatic, vehicle.autoReverseState, vehicle.inputs.inputMode);
    m.lightBits = uint8_t(braking ? m.lightBits | CarMotion::kLightBrake : m.lightBits & ~CarMotion::kLightBrake);
    m.lightBits = uint8_t(m.gear < 0 ? m.lightBits | CarMotion::kLightReversing : m.lightBits & ~CarMotion::kLightReversing);

    const bool vehicleVis = gDrawVehicleCollider || gDrawVehicleCoM;
    int32_t inContact = 0, onRoad = 0;
    for (uint32_t w = 0; w < wheelCount; ++w) {
        VehicleWheelInfo info;
        vehicle.GetWheelInfo(int32_t(w), info);
        CarWheelState& wheel = car.wheels[w];
        // The flags are edited in a local copy and stored once at the end of the loop body, so
        // bits not handled here survive from the last frame.
        uint8_t flags = uint8_t(wheel.wheelFlags | CarWheelState::kValid);
        flags = uint8_t((info.contact & 1u) ? flags | CarWheelState::kInContact : flags & ~CarWheelState::kInContact);
        wheel.spinSpeed = info.spinSpeed;
        wheel.steerAngle = snapshot.wheelSteer[w];
        wheel.suspensionOffset = snapshot.wheelOffset[w];
        wheel.slipA = info.slipRatio;
        wheel.slipB = info.slipAngle;
        wheel.longitudinalSpeed = info.longitudinalSpeed;
        wheel.lateralSpeed = info.lateralSpeed;
        wheel.load = info.load;
        wheel.radius = info.radius;
        wheel.mountPoint = {info.mount[0], info.mount[1], info.mount[2], 1.0f};
        wheel.contactPoint = {info.contactPoint.x, info.contactPoint.y, info.contactPoint.z, 1.0f};
        // The contact point is relative to the floating origin while the terrain is looked up in
        // world coordinates, hence the added origin.
        const float h = CarStateGroundHeight(wheel.contactPoint + Vec4{origin.x, origin.y, origin.z, 0.0f});
        flags = WheelGroundBits(flags, wheel.contactPoint.y, h, wheel.heightAboveGround);
        // Contact is read from the flags after WheelGroundBits has returned them, not from the
        // physics contact bit directly, so the counters agree with the stored flags.
        const bool contact = (flags & CarWheelState::kInContact) != 0;
        // While a collider or centre-of-mass view is drawn, every wheel counts as on the road,
        // even one in the air, so wheelsOnRoad can then exceed wheelsInContact.
        const bool road = (contact && IsRoadSurface(info.surfaceType, false)) || vehicleVis;
        flags = uint8_t(road ? flags | CarWheelState::kOnRoad : flags & ~CarWheelState::kOnRoad);
        inContact += contact;
        onRoad += road;
        wheel.surfaceKind = WheelSurfaceKind(info.materialIndex, info.surfaceType, vehicleVis);
        wheel.wheelFlags = flags;
    }
    m.wheelsInContact = inContact;
    m.wheelsOnRoad = onRoad;

    if (car.IsLocalPlayerCar()) {
        // With fewer than two wheels down no sample is pushed and the last minima stand, so a jump
        // does not disturb them. Other cars have no window and simply report their current speed
        // as both minima.
        if (inContact >= 2) {
            const float horizontal = vehicle.GetGroundSpeed(true);
            m.speedMin60 = gPlayerSpeedMin60.Push(horizontal);
            m.speedMin16 = gPlayerSpeedMin16.Push(horizontal);
        }
    } else {
        m.speedMin60 = m.speedMin16 = m.speed;
    }
    // The ghost opacity goes to the display once the vehicle displays exist.

    std::vector<VehicleCollisionEvent> events;
    vehicle.TakeCollisionEvents(events);
    m.collisionEvents.resize(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        VehicleCollisionEvent e = events[i];
        // Each event is stamped with the car's road location in its reserved bytes, cut to the
        // smaller of the two sizes. The raw copy on the next line relies on the stored byte array
        // holding a whole event.
        std::memcpy(e.reserved, &car.location, std::min(sizeof(e.reserved), sizeof(car.location)));
        std::memcpy(m.collisionEvents[i].bytes, &e, sizeof(e));
    }
    car.carFlags |= CarState::kMotionValid;
    scratch.netTorque = vehicle.model.drivetrain.engine.netTorque;
    scratch.wheels = wheelCount;
    scratch.valid = true;
}

// Turns the read-back values into the units the sound uses. It works from the car state and the
// scratch alone, which is what lets Update call it outside the physics lock.
void UpdateCarSound(CarState& car, const CarStateScratch& scratch)
{
    CarMotion& m = car.motion;
    // Radians per second to revolutions per minute, 60 / (2 * pi): 100 rad/s is about 955 rpm.
    m.engineRpm = m.engineSpeed * 9.5493f;
    // Angular speed times torque is power in watts, and the factor makes it metric horsepower: 300
    // rad/s at 200 Nm is 60000 W, about 81.6.
    m.enginePower = m.engineSpeed * scratch.netTorque * 0.00135962f;
    m.engineTorque = scratch.netTorque;
    m.speedKmh = m.speed * 3.6f;
    for (uint32_t w = 0; w < scratch.wheels; ++w) {
        CarWheelState& wheel = car.wheels[w];
        // The faster of ground and tread speed is taken, so a locked wheel still sliding and a
        // wheel spinning on the spot both count. 50 rad/s on a 0.3 m radius is 15 m/s and beats 10
        // m/s of travel, giving 54 km/h.
        wheel.wheelSpeedKmh = 3.6f * std::max(std::fabs(wheel.longitudinalSpeed), std::fabs(wheel.spinSpeed * wheel.radius));
        wheel.wheelSlipKmh = 3.6f * std::fabs(wheel.lateralSpeed);
        // Slip is measured against speed and turns erratic near standstill, so both slip values
        // are held at 0 until the wheel travels or spins at 1 or more.
        const bool rolling = std::fabs(wheel.longitudinalSpeed) >= 1.0f || std::fabs(wheel.spinSpeed) >= 1.0f;
        wheel.wheelSlipRatio = rolling ? wheel.slipA : 0.0f;
        wheel.wheelSlipAngle = rolling ? wheel.slipB : 0.0f;
    }
    // The test runs every frame, so a car that got no engine sound asks again on its next update.
    if (gpVehicleSound && !car.sound)
        car.sound = gpVehicleSound->AcquireEngine(&car);
}

} // namespace

void GSCarState::UpdateStreamPosition()
{
    if (!gpMngWorld || !gpWorld || !gpScenaric)
        return;
    CarState* player = gpScenaric->localPlayer.carState;
    PhysicsVehicle* vehicle = player ? player->physicsVehicle : nullptr;
    // The camera leads when the player has no vehicle or the world manager's follow is set. If
    // noCamera is set as well, this branch leaves the stream position unchanged, as does a vehicle
    // that has no chassis.
    if (!vehicle || gpMngWorld->follow) {
        if (!gpMngWorld->noCamera && gpCamera) {
            const Vec4 p = CarStateCameraPosition();
            gpWorld->SetStreamPosition(&p);
        }
    } else if (vehicle->HasChassis()) {
        Vec4 p;
        {
            // The lock covers just the copy of the transform; the origin is added after it is
            // released, to turn the position into world coordinates.
            PhysicsLock lock;
            const Matrix44 t = vehicle->transform;
            p = Vec4{t.row[3].x, t.row[3].y, t.row[3].z, 1.0f};
        }
        if (gpWorldStreaming)
            p = p + gpWorldStreaming->GetOrigin();
        p.w = 1.0f;
        gpWorld->SetStreamPosition(&p);
    }
    // An open map viewer's position wins.
    Vec4 viewed;
    // This comes last because each SetStreamPosition call replaces the one before it.
    if (gCarStateMapStreamSource && gCarStateMapStreamSource(&viewed))
        gpWorld->SetStreamPosition(&viewed);
}

void GSCarState::Update(float, float delta)
{
    // Pending releases are settled first, so the loops below work on the pool as those releases
    // leave it.
    DrainDeferred();
    UpdateStreamPosition();
    Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{};
    // With w at 0 the origin can be added to a point without changing the point's own w.
    origin.w = 0.0f;

    CarStateScratch scratch[kSlots];
    {
        // One lock spans the read-back, recovery, environment and camera, so all of them work from
        // the same physics state.
        PhysicsLock lock;
        // Without the physics service a factor of 1 selects the newer snapshot unblended.
        const float a = gpPhysics ? gpPhysics->GetInterpolationFactor() : 1.0f;
        // The seated drivers' poses, for every slot.
        for (uint32_t i = 0; i < kSlots; ++i)
            if (const EntityDriver* driver = slots[i].driver) {
                slots[i].motion.secondaryTransforms[0] = driver->avatarInCar;
                slots[i].motion.secondaryTransforms[1] = driver->headInCar;
                if (slots[i].physicsVehicle)
                    slots[i].physicsVehicle->driverPose = driver->avatarInCar;
            }
        for (uint32_t i = 0; i < kSlots; ++i) {
            PhysicsVehicle* vehicle = slots[i].physicsVehicle;
            if (IsOccupied(i) && vehicle && vehicle->HasChassis())
                ReadBackCar(slots[i], *vehicle, a, origin, scratch[i]);
        }
        // Recovery and environment sampling have loops of their own so that every car has been
        // read back before the first of them runs.
        for (uint32_t i = 0; i < kSlots; ++i)
            if (IsOccupied(i))
                slots[i].UpdateRecovery(delta);
        for (uint32_t i = 0; i < kSlots; ++i)
            if (IsOccupied(i) && slots[i].resources)
                slots[i].SampleEnvironment(origin);
        // The camera follows the read-back so that it sees this frame's car poses. The active
        // camera is copied to the main one before the override and the interpolation, and the
        // result goes to the renderer last.
        if (gpCamera && !(gpCamera->serviceFlags & kCarStateCameraFrozen)) {
            gpCamera->SelectCamera(delta);
            gpCamera->CopyActiveToMain();
            gpCamera->ApplyOverride(gpCamera->mainCamera);
            gpCamera->Interpolate(a);
            gpCamera->PushToRender();
        }
    }
    for (uint32_t i = 0; i < kSlots; ++i)
        if (scratch[i].valid)
            UpdateCarSound(slots[i], scratch[i]);
    // Both sound calls take their position from the camera, so they wait until it has been stepped
    // for this frame.
    if (gpAudio)
        gpAudio->UpdateListenerFromCamera();
    if (gpVehicleSound)
        gpVehicleSound->UpdateVehicles(CarStateCameraPosition());
    {
        // The lock is taken again because collision events, road phantoms and the replay follow
        // the unlocked sound step.
        PhysicsLock lock;
        for (uint32_t i = 0; i < kSlots; ++i)
            if (slots[i].resources)
                slots[i].ProcessCollisionEvents();
        // Each event is handed on once: a queue left full would repeat its enters every
        // frame and take no later leave.
        if (gpPhysics) {
            gpPhysics->GetRoadPhantoms().DispatchEvents();
            gpPhysics->GetRoadPhantoms().ClearEvents();
        }
        gReplayController.Update();
    }
    // Listeners are called with the physics lock released, and for each slot that has entries,
    // whether or not it is occupied.
    for (uint32_t i = 0; i < kSlots; ++i)
        for (ListenerEntry& entry : listeners[i])
            if (entry.listener)
                entry.listener->OnCarStateUpdate(&slots[i], delta, entry.userData);
    CarState* player = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    const int32_t playerSlot = SlotOf(player);
    if (playerSlot >= 0 && slotUsers[playerSlot])
        slotUsers[playerSlot]->OnPlayerCarUpdate(player, delta);
    const bool autopilot = player && player->infringement.autopilot != 0;
    if (mapAvailability) {
        // A negative result means there is nothing to write, so the availability value is set only
        // when the helper asks for it.
        const int32_t value = MapAvailabilityWrite(mapAvailability->Get(), autopilot);
        if (value >= 0)
            mapAvailability->Set(value);
    }
    if (gpMngShadow)
        for (uint32_t i = 0; i < kSlots; ++i)
            if (IsOccupied(i) && slots[i].physicsVehicle && slots[i].physicsVehicle->HasChassis())
                gpMngShadow->AddVehicleCaster(&slots[i]);
}
