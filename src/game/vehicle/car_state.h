#pragma once
// The car states and the display objects of cars, bikes and traffic, as the render managers
// and the vehicle effects read them. The car-state service and the vehicle displays are still
// to come; until they exist the pointers stay null and tests fill these records.

#include "core/logger.h"
#include "core/matrix44.h"
#include "game/vehicle/vehicle_base.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

class HierarchyNode;
class PhysicsVehicle;
class Render2DB;
class RenderInstance;
class RenderScene;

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

    // What the vehicle displays read and write.
    float spinSpeed = 0.0f;        // rad/s
    float steerAngle = 0.0f;       // rad, toe included
    float suspensionOffset = 0.0f; // m
    float mountDrop = 0.0f;        // mount height minus the maximum suspension length, m
    float displaySpinAngle = 0.0f; // rad, written only by the displays
    Vec4 contactPoint{0, 0, 0, 1};
    Matrix44 wheelTransform;
    Matrix44 wheelDisplayTransform;
};

// One collision of the car taken from its physics vehicle this frame.
struct CarCollisionEvent {
    uint8_t bytes[96] = {};
};

// The motion block of a car state, as far as the vehicle displays read it.
struct CarMotion {
    Matrix44 worldTransform;
    float engineSpeed = 10.0f; // rad/s
    float speed = 0.0f;        // m/s
    static constexpr uint8_t kLightBrake = 1u << 1;
    static constexpr uint8_t kLightReversing = 1u << 2;
    static constexpr uint8_t kLightHeadlights = 1u << 3;
    static constexpr uint8_t kLightHazard = 1u << 5;
    static constexpr uint8_t kLightLeftIndicator = 1u << 7;
    uint8_t lightBits = 0;
    uint8_t signalBits = 0;
    int32_t partsCommand = 0; // the two animated parts (the windows): -1 open, 1 close
    Vec4 dimensions{2, 1, 4, 0}; // width, height, length, wheel 0's z
    std::vector<CarCollisionEvent> collisionEvents;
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
    // The car-state flag byte of the displays: read back this frame, no world lighting, showroom.
    static constexpr uint8_t kMotionValid = 1u << 0;
    static constexpr uint8_t kNoWorldLighting = 1u << 1;
    static constexpr uint8_t kShowroom = 1u << 2;
    CarMotion motion;
    uint8_t carFlags = 0;
    int32_t simulated = 1;
    int32_t rimIndex = -1;
    int32_t colourIndex = -1;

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
    static constexpr uint32_t kTrafficBlocks = 32;
    static constexpr uint32_t kTrafficBlockBytes = 52224; // 48 entries of 1,088 bytes

    // The previous reflection vehicle goes back to the static cube maps; the new one, when
    // given, shows the dynamic reflection map.
    void SetReflectionVehicle(VehicleBase* vehicle)
    {
        if (reflectionVehicle)
            reflectionVehicle->BindEnvironmentMaps(nullptr, false, nullptr);
        reflectionVehicle = vehicle;
        reflectionCarState = vehicle ? vehicle->carState : nullptr;
        if (vehicle)
            vehicle->BindEnvironmentMaps(nullptr, true, nullptr);
    }

    // The first free traffic material block (16-byte aligned), or null.
    uint8_t* AcquireTrafficMaterials()
    {
        for (uint32_t i = 0; i < kTrafficBlocks; ++i)
            if (!trafficInUse[i]) {
                if (!trafficBlocks[i])
                    trafficBlocks[i].reset(new (std::align_val_t(16)) uint8_t[kTrafficBlockBytes]);
                trafficInUse[i] = true;
                return trafficBlocks[i].get();
            }
        return nullptr;
    }
    // An unknown block: nothing.
    void ReleaseTrafficMaterials(const uint8_t* block)
    {
        for (uint32_t i = 0; i < kTrafficBlocks; ++i)
            if (block && trafficBlocks[i].get() == block)
                trafficInUse[i] = false;
    }

    VehicleBase* reflectionVehicle = nullptr;
    CarState* reflectionCarState = nullptr;

private:
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(16)); }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> trafficBlocks[kTrafficBlocks];
    bool trafficInUse[kTrafficBlocks] = {};
};

inline GSCarState* gpCarState = nullptr;
inline GSCarDisplay* gpCarDisplay = nullptr;
