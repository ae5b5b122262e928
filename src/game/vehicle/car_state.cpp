/*
 * Fills and reads one car's record as it goes from a blank slot to a driven car. Reset puts the
 * motion, wheels and links back to their starting values, and AttachPhysicsVehicle then takes the
 * wheel layout and body size from the physics model, so a Reset after it drops the link again.
 * SampleEnvironment stores world colours in the wheels, and AverageWheelLighting turns those into
 * light colours, so it has to run second to see the current frame. The matrix, box and sphere
 * getters all work from the motion block's world transform and dimensions.
 */
#include "game/vehicle/car_state.h"

#include "game/scenaric/entity/entity_driver.h"

#include "ai/gs_ai.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/setup_node.h"
#include "world/gs_world.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>

CarStateReleaseHooks gCarStateReleaseHooks;

namespace {

AiFrame FrameOf(const Matrix44& m)
{
    AiFrame f;
    for (int i = 0; i < 4; ++i)
        f.row[i] = m.row[i];
    return f;
}

} // namespace

// ---- wheels and motion ----------------------------------------------------------------------

Vec4 CarWheelState::GetSurfaceColour() const
{
    // This first value also serves a wheel that no branch matches, such as one on the road with
    // neither height flag and no surface category. The order of the tests matters: contact off the
    // road wins over the surface category, which wins over the height flags.
    float g = lightingA.x;
    const bool contact = (wheelFlags & kInContact) != 0;
    const bool onRoad = (wheelFlags & kOnRoad) != 0;
    if (contact && !onRoad) {
        g = lightingA.x;
    } else if (surfaceCategory != 0) {
        g = lightingA.z;
    } else if (onRoad && (wheelFlags & kHighAboveMap)) {
        // Fades from the y to the x channel with height: at 1.3 m t is 0.5, halfway, and from 2.3
        // m up it stays at 1.
        const float t = std::min((heightAboveGround - 0.3f) * 0.5f, 1.0f);
        g = lightingA.y + (lightingA.x - lightingA.y) * t;
    } else if (onRoad && (wheelFlags & kBelowMap)) {
        g = lightingA.y;
    }
    return Vec4{g, g, g, 1.0f};
}

void CarState::SampleEnvironment(const Vec4& origin)
{
    if (!display)
        return;
    const Vec4 white{1.0f, 1.0f, 1.0f, 1.0f};
    // The display element of each wheel: 4 + i for cars and traffic, 4 and 6 for a bike.
    auto hasElement = [this](uint32_t wheel) {
        const uint32_t element = display->kind == VehicleBase::kKindBike ? 4 + 2 * wheel : 4 + wheel;
        return element < display->displayInstances.size() && display->displayInstances[element].instance;
    };
    // Bounded by the wheels the car really has as well as by the display's kind, so a car with no
    // wheels attached yet samples nothing.
    const uint32_t count = std::min<uint32_t>(wheelCount, display->kind == VehicleBase::kKindBike ? 2u : 4u);
    const bool noLighting = HasNoWorldLighting();
    // Both colours start white, so a missing world or a failed sample leaves a neutral 1 in each
    // channel. The no-lighting flag suppresses only the first colour; the second is still sampled
    // because the surface category is worked out from it.
    auto sample = [noLighting, &white](const Vec4& at, Vec4& a, Vec4& b) {
        a = b = white;
        if (!gpWorld)
            return;
        Vec4 colour;
        if (!noLighting && gpWorld->SampleColour(colour, at, 130))
            a = colour;
        if (gpWorld->SampleColour(colour, at, 1))
            b = colour;
    };
    if (aiVehicle) {
        // One sample for the whole car, at its interpolated position.
        const Vec4& p = motion.interpolatedTransform.row[3];
        Vec4 a, b;
        // The interpolated transform is in physics space, so the origin is added here to reach
        // world space.
        sample(Vec4{p.x + origin.x, p.y + origin.y, p.z + origin.z, 1.0f}, a, b);
        for (uint32_t i = 0; i < count; ++i)
            if (hasElement(i))
                wheels[i].lightingA = a, wheels[i].lightingB = b;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (!hasElement(i))
                continue;
            // The world transform holds the floating origin already: adding it again would
            // sample the maps away from the car as soon as the origin moves.
            const Vec4 p = MatrixTransform(wheels[i].mountPoint, motion.worldTransform);
            sample(Vec4{p.x, p.y, p.z, 1.0f}, wheels[i].lightingA, wheels[i].lightingB);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        CarWheelState& wheel = wheels[i];
        const uint8_t contactBits = CarWheelState::kInContact | CarWheelState::kOnRoad;
        // Only a wheel touching ground off the road is classed; the others keep the category they
        // had. Green must beat red by more than a tenth: red 0.5 with green 0.6 passes 0.55 and
        // gives 2. The white fallback has them equal and gives 1.
        if (hasElement(i) && (wheel.wheelFlags & contactBits) == CarWheelState::kInContact)
            wheel.surfaceCategory = wheel.lightingB.y > 1.1f * wheel.lightingB.x ? 2 : 1;
    }
}

float CarState::AverageWheelLighting(RenderLight* record, RenderLight* second) const
{
    Vec4 sum{};
    int n = 0;
    for (const CarWheelState& wheel : wheels) {
        const Vec4 c = wheel.GetSurfaceColour();
        // Unlit wheels are left out of the count as well as the sum, so they don't darken the
        // average.
        if (c.x > 0.001f) {
            sum = sum + c;
            ++n;
        }
    }
    // The weather's vehicle colours: its sun light's ambient, diffuse and specular colours.
    Vec4 a{0.2f, 0.2f, 0.2f, 1}, b{1, 1, 1, 1}, c{1, 1, 1, 1};
    if (gpWeather) {
        gpWeather->RefreshIfDirty();
        const WeatherState& state = gpWeather->GetWorkingState();
        a = state.GetSunAmbientColor();
        b = state.GetSunDiffuseColor();
        c = state.GetSunSpecularColor();
    }
    const float* v = gVehicleLightingValues.values;
    float luminance = -1.0f;
    if (n > 0) {
        // The first tuning value is a percentage. Wheels of 0.4 and 0.6 at 100 average to 0.5, and
        // as the colour is grey and the weights add up to 1, the luminance is also 0.5 before the
        // clamp.
        const Vec4 m = sum * (1.0f / float(n)) * (v[0] / 100.0f);
        luminance = std::clamp(0.299f * m.x + 0.587f * m.y + 0.114f * m.z, v[2], v[3]);
        // The weight sets how far the luminance scales a colour: weight 0 leaves it alone, and
        // weight 0.5 with luminance 0.5 multiplies it by 0.75.
        auto tint = [luminance](const Vec4& colour, float w) { return colour * (w * luminance) + colour * (1.0f - w); };
        a = tint(a, v[4]);
        b = tint(b, v[5]);
        c = tint(c, v[6]);
    }
    if (record) {
        record->colour0 = {b.x, b.y, b.z, 1.0f};
        record->colour1 = {a.x, a.y, a.z, 1.0f};
        record->colour2 = {c.x, c.y, c.z, 1.0f};
    }
    if (second) {
        const float g = (c.x + c.y + c.z) / 3.0f;
        second->colour0 = {b.x * 0.5f, b.y * 0.5f, b.z * 0.5f, 0.5f};
        second->colour1 = {a.x, a.y, a.z, 1.0f};
        second->colour2 = {0.5f * g + 0.5f * c.x, 0.5f * g + 0.5f * c.y, 0.5f * g + 0.5f * c.z, 1.0f};
        // The second light points back against the first horizontally, with its y never positive.
        // It reads the first record's vector, which isn't written here, so the caller must have
        // set it beforehand.
        if (record)
            second->vector = {-record->vector.x, -std::fabs(record->vector.y), -record->vector.z, record->vector.w};
    }
    return luminance;
}

void CarMotion::Init()
{
    worldTransform = interpolatedTransform = previousWorldTransform = physicsTransform = Matrix44{};
    angularVelocity = linearVelocity = localVelocity = acceleration = Vec4{};
    engineSpeed = 10.0f;
    speed = 0.0f;
    gear = 1;
    gearDisplay = 2;
    odometerKm = odometerTenMetres = odometerMetres = 0;
    lightBits = signalBits = envBits = 0;
    partsCommand = 0;
    dimensions = Vec4{2.0f, 1.0f, 4.0f, 0.0f};
    wheelbase = 3.0f;
    frontTrack = rearTrack = 1.8f;
}

void CarMotion::ResetRecovery()
{
    // A reset asked for stays asked for.
    const uint8_t resetRequested = recovery.resetRequested;
    recovery = RecoveryBlock{};
    recovery.resetRequested = resetRequested;
}

// ---- car state ------------------------------------------------------------------------------

CarState::CarState()
{
    kind = kCarKindParked;
    Reset();
}

CarState::~CarState()
{
    // Comes first, while the members are still intact for the listener to read.
    if (gCarStateReleaseHooks.released)
        gCarStateReleaseHooks.released(this);
    if (gpAI)
        RemoveFromList(&gpAI->gameObjects);
}

// Links are only cleared, nothing they point to is freed. The driver link and the
// no-world-lighting flag survive.
void CarState::Reset()
{
    infringement.Reset();
    collisionListeners[0].function = collisionListeners[1].function = nullptr;
    motion.Init();
    for (CarWheelState& wheel : wheels)
        wheel.Reset();
    carFlags = uint8_t(carFlags & ~(kMotionValid | kShowroom));
    carId = colourIndex = rimIndex = -1;
    kind = kCarKindAi;
    simulated = 1;
    wheelCount = 0;
    physicsVehicle = nullptr;
    display = nullptr;
    sound = nullptr;
    aiVehicle = nullptr;
    aiHold = 0;
    resetWord = 1;
    SetBike(false);
    name = "UNKNOWN";
}

int32_t CarState::GetDriverState() const
{
    // The link must hold from both ends: a driver who now points at another car counts as no
    // driver.
    if (!driver || driver->carState != this)
        return 0;
    return driver->IsDriving() ? 1 : 3;
}

void CarState::SetBike(bool bike)
{
    vehicleClass = bike ? kClassBike : 0;
    flags = bike ? flags | kFlagBike : flags & ~kFlagBike;
}

// Going through ResetRecovery keeps a pending reset request alive. Clutch, lean and gear inputs
// are not touched.
void CarState::ResetMotion()
{
    motion.ResetRecovery();
    // The car also stands still for its readers: its speeds and the pedals the player left.
    motion.speed = 0.0f;
    motion.speedMin60 = motion.speedMin16 = 0.0f;
    input.throttle = input.brake = input.handbrake = 0.0f;
}

AiFrame CarState::GetMatrix() const
{
    return FrameOf(motion.worldTransform);
}

AiVec4 CarState::GetPosition() const
{
    return motion.worldTransform.row[3];
}

// Either output may be null. The default dimensions 2, 1, 4, 0 give half the root of 21, about
// 2.29 m.
void CarState::GetBoundingSphere(AiVec4* centre, float* radius) const
{
    if (centre)
        *centre = motion.worldTransform.row[3];
    if (radius) {
        const Vec4& d = motion.dimensions;
        *radius = 0.5f * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w);
    }
}

AiFrame CarState::GetBox() const
{
    Matrix44 box;
    box.row[0] = {motion.dimensions.x, 0.0f, 0.0f, 0.0f};
    box.row[1] = {0.0f, motion.dimensions.y, 0.0f, 0.0f};
    box.row[2] = {0.0f, 0.0f, motion.dimensions.z, 0.0f};
    // The car's origin lies at the bottom of the box, so the centre is raised by half the height
    // before the world transform is applied.
    box.row[3] = {0.0f, 0.5f * motion.dimensions.y, 0.0f, 1.0f};
    return FrameOf(MatrixMultiply(box, motion.worldTransform));
}

Vec4 CarState::GetWorldAcceleration() const
{
    const Matrix44& w = motion.worldTransform;
    const Vec4 a = motion.acceleration * 9.81f;
    // Uses the three axis rows only; the translation in row 3 must not enter a direction.
    return w.row[0] * a.x + w.row[1] * a.y + w.row[2] * a.z;
}

void CarState::AttachPhysicsVehicle(PhysicsVehicle* vehicle)
{
    {
        // Crash damage looks cars up by their vehicle inside the physics step.
        PhysicsLock lock;
        physicsVehicle = vehicle;
    }
    if (!vehicle)
        return;
    wheelCount = uint32_t(std::max(vehicle->GetWheelCount(), 0));
    const VehicleModel& model = vehicle->model;
    // The model may report more wheels than the array holds, so the copy stops at kMaxWheels.
    const uint32_t n = std::min<uint32_t>(wheelCount, kMaxWheels);
    for (uint32_t i = 0; i < n; ++i) {
        CarWheelState& wheel = wheels[i];
        const VehicleSuspension& suspension = model.suspension[i];
        wheel.radius = model.wheels[i].radius;
        // A mount at 0.5 m with a longest suspension of 0.3 m gives 0.2.
        wheel.mountDrop = suspension.mountLocal[1] - suspension.maxLength;
        wheel.physicsIndex = int32_t(i);
        wheel.mountPoint = {suspension.mountLocal[0], suspension.mountLocal[1], suspension.mountLocal[2], 1.0f};
        wheel.wheelFlags |= CarWheelState::kValid;
    }
    // Needs the mount points filled by the loop above, since wheel 0's z becomes the fourth
    // component.
    motion.dimensions = {model.bodyWidth, model.displayHeight, model.bodyLength, wheels[0].mountPoint.z};
    if (wheelCount >= 4) {
        // Wheels 0 and 1 are the front pair, 2 and 3 the rear. Mounts at z 1.4 and -1.3 give a
        // wheelbase of 2.7. With fewer than four wheels the earlier values stay.
        motion.wheelbase = wheels[0].mountPoint.z - wheels[2].mountPoint.z;
        motion.frontTrack = std::fabs(wheels[1].mountPoint.x - wheels[0].mountPoint.x);
        motion.rearTrack = std::fabs(wheels[3].mountPoint.x - wheels[2].mountPoint.x);
    }
    if (gpAI)
        AddToList(&gpAI->gameObjects);
    if (gpPhysics)
        gpPhysics->SetVehicleOwner(vehicle, this);
}

// True means the car has no driver afterwards. Without the car-state service a seated driver stays
// seated and the answer is false.
bool CarState::DetachDriver()
{
    if (!driver)
        return true;
    if (!gpCarState)
        return false;
    EntityDriver* seated = driver;
    // Cleared before the driver is told, so anything that call reads back from the car already
    // finds the seat empty.
    driver = nullptr;
    seated->SetCarState(nullptr);
    return true;
}

void CarState::AddCollisionListener(CarCollisionListener listener, void* data)
{
    for (CollisionListenerEntry& entry : collisionListeners)
        if (!entry.function) {
            entry.function = listener;
            entry.data = data;
            return;
        }
    // Reached only when both entries are taken: a listener already registered gets its new data,
    // and a further one is dropped without notice.
    for (CollisionListenerEntry& entry : collisionListeners)
        if (entry.function == listener) {
            entry.data = data;
            return;
        }
}

void CarState::RemoveCollisionListener(CarCollisionListener listener)
{
    for (CollisionListenerEntry& entry : collisionListeners)
        if (entry.function == listener) {
            entry.function = nullptr;
            return;
        }
}

bool CarState::HasCollisionListener(CarCollisionListener listener, const void* data) const
{
    // Null data matches the listener whatever data it was registered with.
    for (const CollisionListenerEntry& entry : collisionListeners)
        if (entry.function == listener && (!data || entry.data == data))
            return true;
    return false;
}
