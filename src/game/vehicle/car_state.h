#pragma once
// CarState: the game-side record of one car slot (the player's car, an AI car, a traffic car
// or a parked one): its ids and kind, its motion as the per-frame update reads it back from
// physics, its wheels, and the pointers to its display, physics vehicle, sound, driver and AI.
// Everything else (displays, cameras, AI, police, HUD, sound) reads the car from here. It is a
// GameObject, so the AI world sees it as an object on the road network.

#include "core/logger.h"
#include "ai/ai_road_pos.h"
#include "ai/infringement_state.h"
#include "core/matrix44.h"
#include "game/game_object.h"
#include "game/vehicle/car_recovery_block.h"
#include "game/vehicle/vehicle_base.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class AiVehicle;
class EntityDriver;
class EntityAvatarPassenger;
class EntityPassengerGoodies;
class HierarchyNode;
class PhysicsVehicle;
class Render2DB;
class RenderInstance;
class RenderScene;
class CarState;
struct RenderLight;
struct VehicleResources;

enum CarKind : int32_t {
    kCarKindPlayer = 0,
    kCarKindAi = 1,
    kCarKindTraffic = 2,
    kCarKindParked = 3,
};

// One wheel of a car state; only the first `wheelCount` (at most 4) are used.
struct CarWheelState {
    // wheelFlags
    static constexpr uint8_t kValid = 1u << 0;
    static constexpr uint8_t kInContact = 1u << 1;
    static constexpr uint8_t kOnRoad = 1u << 2;
    static constexpr uint8_t kHighAboveMap = 1u << 3; // more than 1 m above the height map
    static constexpr uint8_t kBelowMap = 1u << 4;     // more than 1 m below it, or no height map

    float spinSpeed = 0.0f; // rad/s
    float steerAngle = 0.0f;
    float suspensionOffset = 0.0f;
    float slipA = 0.0f, slipB = 0.0f;
    float longitudinalSpeed = 0.0f, lateralSpeed = 0.0f;
    float load = 0.0f;
    float heightAboveGround = 0.0f;
    float radius = 0.35f;
    float mountDrop = 0.0f; // mount height minus the maximum suspension length (m)
    int32_t physicsIndex = -1;
    int32_t surfaceKind = 0;
    uint8_t surfaceCategory = 0; // 0 none, 1 dust and gravel, 2 dust, gravel and grass
    float wheelSpeedKmh = 0.0f, wheelSlipKmh = 0.0f;
    float wheelSlipRatio = 0.0f, wheelSlipAngle = 0.0f;
    Vec4 lightingA, lightingB; // colours sampled from the world
    Vec4 mountPoint{0, 0, 0, 1};   // in the car frame
    Vec4 contactPoint{0, 0, 0, 1};
    Matrix44 wheelTransform, wheelDisplayTransform;
    uint8_t wheelFlags = 0;
    float displaySpinAngle = 0.0f; // rad, written only by the displays: each frame's spin step
    // Kept for the vehicle effects until the read-back fills the contact values above: the
    // factor on the spin and three values of the physics wheel information (A, B, C).
    float spinFactor = 1.0f;
    float motion[3] = {};

    void Reset() { *this = CarWheelState{}; }
    // The grey of the wheel's surface effect from lightingA, broadcast to (g, g, g, 1).
    Vec4 GetSurfaceColour() const;
};

// One collision of the car taken from its physics vehicle this frame.
struct CarCollisionEvent {
    uint8_t bytes[96] = {};
};

// The car's motion and read-back block.
struct CarMotion {
    Matrix44 worldTransform;        // display transform in world space
    Matrix44 interpolatedTransform; // interpolated chassis transform in physics space
    Matrix44 previousWorldTransform;
    Matrix44 physicsTransform;
    Vec4 angularVelocity, linearVelocity;
    Vec4 localVelocity; // in car axes
    Vec4 acceleration;  // g, in car axes
    float revLimitSpeed = 0.0f, engineTorqueValue = 0.0f;
    float engineSpeed = 10.0f; // rad/s
    float speed = 0.0f;        // m/s
    float speedMin60 = 0.0f, speedMin16 = 0.0f;
    float engineRpm = 0.0f, enginePower = 0.0f, engineTorque = 0.0f, speedKmh = 0.0f;
    // lightBits: 1 brake, 2 reversing, 3 headlights, 4 previous headlight switch, 5 hazard,
    // 6 the vehicle's light switch, 7 left indicator.
    static constexpr uint8_t kLightBrake = 1u << 1;
    static constexpr uint8_t kLightReversing = 1u << 2;
    static constexpr uint8_t kLightHeadlights = 1u << 3;
    static constexpr uint8_t kLightHazard = 1u << 5;
    static constexpr uint8_t kLightLeftIndicator = 1u << 7;
    uint8_t lightBits = 0;
    uint8_t signalBits = 0; // 0 right indicator, 1 beacon, 2 teleported, 3 cinematic wheels, 4 wide road, 5 link
    uint8_t envBits = 0;    // 0 rider body, 1 chassis frame flag, 2 rider body active
    uint8_t aiFlags[2] = {}; // bit 0x10 of the second: in a tunnel
    int32_t partsCommand = 0;
    int32_t gear = 1, gearDisplay = 2;
    uint32_t odometerKm = 0, odometerTenMetres = 0, odometerMetres = 0;
    int32_t wheelsOnRoad = 0, wheelsInContact = 0;
    float steerState = 0.0f, leanAngle = 0.0f, riderPitch = 0.0f, leanInput = 0.0f, steerLean = 0.0f;
    Vec4 riderVelocity;
    Matrix44 secondaryTransforms[2];
    RecoveryBlock recovery;
    Vec4 dimensions{2.0f, 1.0f, 4.0f, 0.0f}; // width, height, length, wheel 0's z
    float wheelbase = 3.0f, frontTrack = 1.8f, rearTrack = 1.8f;
    std::string names[2];
    std::vector<CarCollisionEvent> collisionEvents;

    void Init();
    void ResetRecovery();
};

// The driving inputs of a car state as the player's input writes them.
struct CarStateInputs {
    float throttle = 0.0f;
    float brake = 0.0f;
    float handbrake = 0.0f;
    float clutch = 0.0f;
    float lean = 0.0f;
    int32_t gearSelection = 1;
    bool gearUp = false;
    bool gearDown = false;
    bool launchHold = false;
    bool launchPress = false;
    bool lookBackPress = false;
};

// Who holds on to a car past the call that frees it (the HUDs) fills this, to let go of it
// before it is read again: told once for a car as its slot is torn down (every release of
// the car-state service goes through that) and as a car state is destroyed. Unset: nobody.
struct CarStateReleaseHooks {
    void (*released)(const CarState* car) = nullptr;
};
extern CarStateReleaseHooks gCarStateReleaseHooks;

// Called with (collision kind, other car state, object hit, data) when the car causes a collision.
using CarCollisionListener = void (*)(int32_t kind, CarState* other, void* object, void* data);

class CarState : public GameObject {
public:
    static constexpr uint32_t kFlagBike = 1u << 6;
    static constexpr CarKind kKindPlayer = kCarKindPlayer;
    static constexpr CarKind kKindAi = kCarKindAi;
    static constexpr CarKind kKindTraffic = kCarKindTraffic;
    static constexpr CarKind kKindParked = kCarKindParked;
    static constexpr int32_t kMaxWheels = 4;
    // carFlags
    static constexpr uint8_t kMotionValid = 1u << 0;
    static constexpr uint8_t kNoWorldLighting = 1u << 1;
    static constexpr uint8_t kShowroom = 1u << 2;

    CarState();
    ~CarState() override;

    // GameObject: kind 0, the world transform, its translation, the bounding sphere, the box.
    int32_t GetKind() const override { return 0; }
    AiFrame GetMatrix() const override;
    AiVec4 GetPosition() const override;
    void GetBoundingSphere(AiVec4* centre, float* radius) const override;
    AiVec4 GetVelocity() const override { return motion.linearVelocity; }
    float GetWidthOnRoad(int32_t) const override { return 0.0f; }
    AiFrame GetBox() const override;
    const Vec4& GetLinearVelocity() const { return motion.linearVelocity; }
    const Vec4& GetDimensions() const { return motion.dimensions; }
    // The acceleration x 9.81 through the rows of the world transform.
    Vec4 GetWorldAcceleration() const;

    void Reset();
    // Clears the recovery block (and, once the vehicle model has them, two recovery flags of
    // its physics vehicle).
    void ResetMotion();
    // Stores the vehicle (null only stores null); with one, takes its wheel count, the wheels'
    // static values and the car's dimensions, then lists the car on the road network and
    // tells the physics service it owns the vehicle.
    void AttachPhysicsVehicle(PhysicsVehicle* vehicle);
    bool DetachDriver();
    // One frame of recovery, for a car with a physics body (the car-state update's step).
    void UpdateRecovery(float delta);
    // This frame's collision events: the AI vehicles told, the player blamed (the update's step).
    void ProcessCollisionEvents();
    // On a road: the lane code of the car's lateral position within its lane bounds (0 below
    // 0.5 m/s) and the speed above the road's limit there, for a collision at that velocity.
    int32_t GetLanePosition(const Vec4& velocity, float* overSpeed) const;
    void OpenBodyParts(); // a spawned player car of an open body type shows both parts open

    void AddCollisionListener(CarCollisionListener listener, void* data);
    void RemoveCollisionListener(CarCollisionListener listener);
    bool HasCollisionListener(CarCollisionListener listener, const void* data = nullptr) const;

    bool IsLocalPlayerCar() const { return kind == kCarKindPlayer && simulated == 1; }
    bool IsBraking() const { return (motion.lightBits & CarMotion::kLightBrake) != 0; }
    bool IsReversing() const { return (motion.lightBits & CarMotion::kLightReversing) != 0; }
    bool AreHeadlightsOn() const { return (motion.lightBits & CarMotion::kLightHeadlights) != 0; }
    bool AreHazardLightsOn() const { return (motion.lightBits & CarMotion::kLightHazard) != 0; }
    bool IsIndicatingLeft() const { return (motion.lightBits & CarMotion::kLightLeftIndicator) != 0; }
    bool IsIndicatingRight() const { return (motion.signalBits & 1u) != 0; }
    bool HasNoWorldLighting() const { return (carFlags & kNoWorldLighting) != 0; }

    // The average surface light of the wheels tints the weather's three vehicle colours
    // into the lighting record (and the second record, the interior's); answers the
    // luminance handed to the display, or -1 when no wheel is lit.
    // This frame's world colours under the wheels (lightingA, lightingB) and, off the road, the
    // surface category they show; only with a display.
    void SampleEnvironment(const Vec4& origin);
    float AverageWheelLighting(RenderLight* record, RenderLight* second) const;

    // The wheel's surface colour (see CarWheelState::GetSurfaceColour).
    Vec4 GetWheelDustColour(int32_t wheel) const { return wheels[wheel].GetSurfaceColour(); }

    std::string name = "UNKNOWN";
    CarKind kind = kCarKindAi;
    int32_t simulated = 1;
    InfringementState infringement;
    int32_t slotIndex = 0;
    uint32_t wheelCount = 0;
    CarMotion motion;
    CarWheelState wheels[kMaxWheels];
    int32_t carId = -1, colourIndex = -1, rimIndex = -1;
    VehicleBase* display = nullptr;
    void* sound = nullptr;
    EntityDriver* driver = nullptr;
    // The passenger beside the driver and the goods on board (the scenario service seats them).
    EntityAvatarPassenger* passenger = nullptr;
    EntityPassengerGoodies* goodiesPassenger = nullptr;
    AiVehicle* aiVehicle = nullptr;
    // Where the car stands at the start of its race (the race session writes its grid place
    // here when a race stops).
    Matrix44 startTransform;
    uint32_t aiHold = 0;
    bool aiControlled = false; // while the fine popup or an arrest holds the player's car
    struct CollisionListenerEntry {
        CarCollisionListener function = nullptr;
        void* data = nullptr;
    };
    CollisionListenerEntry collisionListeners[2];
    uint8_t carFlags = 0;
    // Set while the spot markers ignore the car; and the word a reset sets to 1 (the check
    // points report a car whose word reads 0).
    uint8_t spotDetectionOff = 0;
    int32_t resetWord = 1;
    VehicleResources* resources = nullptr;
    PhysicsVehicle* physicsVehicle = nullptr;

    // What the cameras read beyond the motion block. The car's place is the motion's world
    // transform (row 3 the position, row 2 the forward axis); its box, its driver's state and
    // head come from the dimensions, the seated driver and the driver pose the update copies.
    static constexpr int32_t kClassBike = 2;
    int32_t vehicleClass = 0;  // 2: a bike (set at spawn, with kFlagBike)
    float lateral = 0.0f;      // the sideways value the chase view leans with
    bool raisedClearance = false; // the vehicle camera's raised ground rule
    Vec4 GetForward() const { return motion.worldTransform.row[2]; }
    Vec4 GetHalfExtents() const { return motion.dimensions * 0.5f; }
    // 0 without a seated driver; 1 seated and driving; 3 seated while a scene holds the
    // driver's hands off the car.
    int32_t GetDriverState() const;
    // The driver's head in the car frame (the second transform of the driver pose).
    Vec4 GetDriverHeadPosition() const { return motion.secondaryTransforms[1].row[3]; }
    Vec4 GetDriverHeadDirection() const { return motion.secondaryTransforms[1].row[2]; }
    // Marks the car a bike or not (the class the cameras read and kFlagBike).
    void SetBike(bool bike);
    uint32_t flags = 0;
    CarStateInputs input;
    // What the driver's animation reads of the vehicle: seven driving inputs d0 to d6 (d4 the
    // steering -1..1, d5 the throttle, d6 the brake; d0 to d3 the motorbike rider's), the
    // motorbike stance bits (bit 0 foot down, bits 1 and 2 the stance), the stance matrix
    // while the foot is down and the offset taken off the motorbike's seat point.
    float drivingInputs[7] = {};
    uint8_t stanceBits = 0;
    Matrix44 stanceMatrix;
    Vec4 riderSeatOffset{0, 0, 0, 0};
    // The two busy bytes the race rules read (whether the autopilot drives the car is its
    // police record's autopilot byte). The rest of what they read is the car's own motion:
    // its speed and filtered speeds, odometer and wheel counts, and its flags.
    uint8_t busy[2] = {};
    bool IsBusy() const { return busy[0] != 0 || busy[1] != 0; }
    // The control byte (bit 0x10: held by a game mechanism) and the hold count of its
    // driving control, which the mechanisms raise and lower around a grid or a teleport.
    static constexpr uint8_t kControlHeld = 0x10;
    uint8_t controlByte = 0;
    int32_t holdCount = 0;
    // The held and held-confirmed flags, read by the AI: an opponent's racing line keeps four
    // times the margin while the car is held, and with both set its tracking stands still.
    uint8_t held = 0;
    uint8_t heldConfirmed = 0;
    // Two control words of the car's driver; a car whose words read 0 and 1 is the chased car
    // the traffic's police avoidance measures from.
    uint32_t controlWords[2] = {0, 0};
    // Where a chase controller last saw the car (no road: nowhere), and when; the police
    // search there.
    AiRoadPos lastSeenPosition;
    float lastSeenTime = -1.0f;
    uint8_t stateFlags = 0;    // bit 1: the view is inside this car (the showcase camera)
    uint8_t status = 0;        // bit 0: the bike roadside camera may film the car
    bool IsInteriorFlagSet() const { return (stateFlags & 2u) != 0; }

    // What the physics world reads.
    int32_t wheelCounter = 0;   // compared with the vehicle's wheel count (tag-3 support)
    int32_t aiVehicleState = 0; // its AI vehicle's state (2 keeps the car out of replays)
};
