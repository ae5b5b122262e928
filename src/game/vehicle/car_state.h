#pragma once
// The car states and the display objects of cars, bikes and traffic, as the render managers
// and the vehicle effects read them. The car-state service and the vehicle displays are still
// to come; until they exist the pointers stay null and tests fill these records.

#include "core/logger.h"
#include "core/matrix44.h"

#include <cstdint>
#include <span>

class HierarchyNode;
class PhysicsVehicle;
class Render2DB;
class RenderInstance;
class RenderScene;

// The rider of a bike display, which adds itself to a scene.
class VehicleRider {
public:
    virtual ~VehicleRider() = default;
    virtual void AddToScene(RenderScene* scene) = 0;
};

class VehicleBase {
public:
    static constexpr uint32_t kDisplayLists = 32;
    static constexpr uint32_t kMaxEnvMapInstances = 5;

    virtual ~VehicleBase() = default;

    bool IsDisplaySuppressed() const { return suppressed; }
    RenderInstance* GetDisplayInstance(uint32_t list) const { return list < kDisplayLists ? displayInstances[list] : nullptr; }
    // The interior nodes in depth-first order.
    virtual std::span<HierarchyNode* const> GetInteriorNodes() const { return {}; }

    // Binds the live environment map, or the static cube map "CUBEMAPB" without one, to the
    // car's environment-mapped materials; comes with the vehicle displays.
    static void BindEnvironmentMaps(VehicleBase* /*vehicle*/, Render2DB* /*map*/) { UNIMPLEMENTED_ONCE(); }

    bool suppressed = false;
    RenderInstance* displayInstances[kDisplayLists] = {};
    HierarchyNode* hierarchy = nullptr;
    int32_t displayKind = 0; // 0 to 3
    bool visible = true;
    bool castsShadow = false;
    float alpha = 1.0f;
    Render2DB* shadowTexture = nullptr;
    RenderInstance* envMapInstances[kMaxEnvMapInstances] = {};
    uint32_t envMapInstanceCount = 0;
    void* trafficObject = nullptr;
    VehicleRider* rider = nullptr;
    // The driver's display: its world matrix (the position row is read) and its fade.
    Matrix44 driverWorld;
    float fadeFactor = 1.0f;

    // What the headlights read: the display flags (0x01 and 0x20 both set: shown and lit) and,
    // per front side (0 left, 1 right), the centre points of the side's usable headlight
    // nodes in world space relative to the origin; the vehicle displays fill them.
    static constexpr uint32_t kMaxHeadlightNodes = 3;
    uint32_t displayFlags = 0;
    Vec4 headlightPoints[2][kMaxHeadlightNodes] = {};
    uint32_t headlightPointCount[2] = {};
};

// One 304-byte wheel record of a car state, as far as the vehicle effects read it.
struct CarWheelState {
    static constexpr uint8_t kInContact = 1u << 1;
    static constexpr uint8_t kOnSmokeSurface = 1u << 2; // surfaces of type 1, 2, 3 or 7

    float spin = 0.0f; // the record's first value
    uint8_t flags = 0;
    uint8_t surfaceClass = 0; // 0 none, 1 dust and gravel, 2 dust, gravel and grass
    float spinFactor = 1.0f;
    float motion[3] = {}; // A, B, C, copied from the physics wheel information
    Vec4 position;        // in the car frame
    float dustGrey = 0.5f; // grey of the wheel's surface effect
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

struct CarState {
    static constexpr uint32_t kFlagBike = 1u << 6;
    static constexpr int32_t kKindPlayer = 0;
    static constexpr int32_t kKindAi = 1;
    static constexpr int32_t kKindTraffic = 2;
    static constexpr int32_t kKindParked = 3;
    static constexpr int32_t kMaxWheels = 4;

    // RGBA with r = g = b = the wheel's dust grey and a = 1.
    Vec4 GetWheelDustColour(int32_t wheel) const
    {
        const float g = wheels[wheel].dustGrey;
        return Vec4{g, g, g, 1.0f};
    }

    int32_t kind = kKindPlayer;
    int32_t control = 0;
    Matrix44 world;       // forward axis and position; its first three rows orient the wheel emitters
    Matrix44 secondWorld; // the second world matrix (forward in row 2, position in row 3)
    Vec4 secondPosition;
    VehicleBase* display = nullptr;
    void* rider = nullptr;
    float speed = 0.0f;    // units per second
    Matrix44 bodyMatrix;   // takes wheel positions out of the car frame
    PhysicsVehicle* physicsVehicle = nullptr;
    int32_t wheelCount = 4;
    CarWheelState wheels[kMaxWheels];

    // What the cameras read.
    static constexpr int32_t kClassBike = 2;
    int32_t databaseId = 0;    // the car's row in the game database
    int32_t vehicleClass = 0;  // 2: a bike
    int32_t driverState = 0;   // 1 and 3: the driver is seated and drives
    Vec4 driverHeadPosition;   // in the car frame
    Vec4 driverHeadDirection;  // in the car frame
    Vec4 position{0, 0, 0, 1};
    Vec4 forward{0, 0, 1, 0};
    float lateral = 0.0f;      // the sideways value the chase view leans with
    Vec4 halfExtents;          // of the car's box
    bool raisedClearance = false; // the vehicle camera's raised ground rule
    uint32_t flags = 0;
    CarStateInputs input;
    // Light flags: bit 3 the headlights are on (the car-state service and the AI set it at night).
    static constexpr uint32_t kLightHeadlights = 1u << 3;
    uint32_t lightFlags = 0;
    // What the race rules read: three speed values in m/s (the extra challenge's stop check
    // reads the first, the speed gauge the second, the radars the third), the distance
    // travelled, the wheels on the road against those touching the ground, the drive flags
    // (low two bits and bit 8 tell the off-road rule the car is not really driving), the two
    // busy bytes, the car's id and whether the autopilot drives it.
    float speeds[3] = {};
    float travelled = 0.0f;
    int32_t onRoadWheels = 4;
    int32_t touchingWheels = 4;
    uint32_t driveFlags = 0;
    uint8_t busy[2] = {};
    int32_t carId = 0;
    bool autopilot = false;
    bool IsBusy() const { return busy[0] != 0 || busy[1] != 0; }
    // The control byte (bit 0x10: held by a game mechanism) and the hold count of its
    // driving control, which the mechanisms raise and lower around a grid or a teleport.
    static constexpr uint8_t kControlHeld = 0x10;
    uint8_t controlByte = 0;
    int32_t holdCount = 0;
    // The car stands still: its speeds and the pedals the player input left. (The two
    // physics vehicle flags it also clears come with the vehicle model.)
    void ResetMotion()
    {
        speed = 0.0f;
        speeds[0] = speeds[1] = speeds[2] = 0.0f;
        input.throttle = input.brake = input.handbrake = 0.0f;
    }
    uint8_t stateFlags = 0;    // bit 1: the view is inside this car (the showcase camera)
    uint8_t status = 0;        // bit 0: the bike roadside camera may film the car
    bool IsInteriorFlagSet() const { return (stateFlags & 2u) != 0; }

    // What the physics world reads.
    int32_t wheelCounter = 0;        // compared with the vehicle's wheel count (tag-3 support)
    const void* aiVehicle = nullptr; // the car's AI vehicle record, none for the player
    int32_t aiVehicleState = 0;      // its state (2 keeps the car out of replays)
};

class GSCarState {
public:
    static constexpr uint32_t kSlots = 32;

    // The occupied slot whose physics vehicle it is, or null.
    CarState* FindByPhysicsVehicle(const PhysicsVehicle* vehicle)
    {
        for (uint32_t i = 0; i < kSlots; ++i)
            if (inUse[i] && vehicle && slots[i].physicsVehicle == vehicle)
                return &slots[i];
        return nullptr;
    }

    CarState slots[kSlots];
    bool inUse[kSlots] = {};
};

class GSCarDisplay {
public:
    // Gives the live environment map to one car and puts the previous one back on the static
    // cube map; comes with the car displays.
    void SetReflectionVehicle(VehicleBase* vehicle)
    {
        UNIMPLEMENTED_ONCE();
        reflectionVehicle = vehicle;
    }

    VehicleBase* reflectionVehicle = nullptr;
    CarState* reflectionCarState = nullptr;
};

inline GSCarState* gpCarState = nullptr;
inline GSCarDisplay* gpCarDisplay = nullptr;
