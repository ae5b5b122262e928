#pragma once
// What the vehicle sound reads of a car, its physics vehicle, its display and the active
// camera, as plain values: the engines never touch the car state itself, so their logic
// runs the same on a test's made-up car. `CarStateSoundReader` is the reader over the game's
// car states; a reader is asked once per car and frame.

#include "core/matrix44.h"

#include <cstdint>

class CarState;

struct VehicleSoundWheelView {
    float speedKmh = 0.0f;  // the larger of the ground speed and the spin speed, km/h
    float load = 0.0f;      // newtons
    float slipRatio = 0.0f;
    float slipAngle = 0.0f;
    float slipKmh = 0.0f;   // sideways speed, km/h
    bool contact = false;
    int32_t surfaceKind = 0;
};

struct VehicleSoundCarView {
    static constexpr int32_t kKindPlayer = 0;
    static constexpr int32_t kKindAi = 1;
    static constexpr int32_t kMaxWheels = 4;

    // The car state.
    int32_t carId = -1;
    int32_t kind = kKindAi;
    int32_t simulated = 1;
    bool noWorldLighting = false;
    bool showroom = false;
    bool sceneControlled = false; // the current scene mode's controlled car
    float engineRpm = 0.0f;
    float speedKmh = 0.0f;
    float enginePower = 0.0f;
    float engineTorque = 0.0f;
    uint8_t lightBits = 0;
    int32_t wheelCount = 0;
    VehicleSoundWheelView wheels[kMaxWheels];
    Matrix44 world;
    float velocity[3] = {};
    // Its display: only a full car display (not a bike or a traffic car) has doors and
    // windows that sound; 0 closed to 1 open, door angles in radians.
    bool hasDisplay = false;
    bool fullCarDisplay = false;
    float windowOpen[2] = {};
    float doorAngle[2] = {};
    // Its physics vehicle: gear -1 reverse, 0 neutral, 1 first...; the shift under way +1 up,
    // -1 down, 0 none.
    bool hasPhysicsVehicle = false;
    bool hasBody = false;
    int32_t gear = 0;
    int32_t shiftDirection = 0;
    bool cranking = false;
    float mass = 0.0f;

    bool IsPlayerDriven() const { return kind == kKindPlayer && simulated == 1; }
};

// The active camera as the listening class and the interior switch read it.
struct VehicleSoundCamera {
    static constexpr uint32_t kShowInterior = 0x40000;

    bool active = false;
    int32_t viewId = -1;
    uint32_t showFlags = 0;
};

// The database row of a car as the sound bank choice reads it (texts may be null).
struct VehicleSoundCarRow {
    bool reservedBrand = false;
    const char* modelName = nullptr;
    const char* versionName = nullptr;
    const char* bankName = nullptr;
};

class VehicleSoundCarReader {
public:
    virtual ~VehicleSoundCarReader() = default;
    virtual void ReadCar(const CarState* car, VehicleSoundCarView& out) = 0;
    virtual void ReadCamera(VehicleSoundCamera& out) = 0;
    virtual bool HasDatabase() = 0;
    // False for a car id the database does not know.
    virtual bool FindCarRow(int32_t carId, VehicleSoundCarRow& out) = 0;
};

// The reader over the car-state service's records, the physics vehicles, the camera service
// and the game database.
class CarStateSoundReader final : public VehicleSoundCarReader {
public:
    void ReadCar(const CarState* car, VehicleSoundCarView& out) override;
    void ReadCamera(VehicleSoundCamera& out) override;
    bool HasDatabase() override;
    bool FindCarRow(int32_t carId, VehicleSoundCarRow& out) override;
};
