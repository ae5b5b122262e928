#pragma once
// The display objects of the car display service: 32 cars, 32 bikes and 32 traffic cars,
// constructed once and initialised at install, handed to the car states and taken back.
// No display is ever made or freed while the game runs.

#include <cstdint>
#include <memory>

class CarState;
class VehicleBase;
class VehicleBike;
class VehicleCar;
class VehicleTraffic;
struct VehicleBankSlot;

class VehicleDisplayPools {
public:
    static constexpr uint32_t kPoolSize = 32;

    VehicleDisplayPools();
    ~VehicleDisplayPools();
    VehicleDisplayPools(const VehicleDisplayPools&) = delete;
    VehicleDisplayPools& operator=(const VehicleDisplayPools&) = delete;

    void InitialiseAll();
    // The first free display of the pool, set up for the car state; null when the pool is
    // full or the set-up failed (its exterior could not be prepared): such a display is not
    // handed out and not counted.
    VehicleCar* AcquireCar(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                           VehicleBankSlot* rimB);
    VehicleBike* AcquireBike(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                             VehicleBankSlot* rimB);
    VehicleTraffic* AcquireTraffic(CarState* car, VehicleBankSlot* exterior);
    // The display that shows the car state, searched among cars, bikes, then traffic; null
    // when no pool holds it.
    VehicleBase* Find(const CarState* car, int32_t* pool = nullptr) const;
    // Releases the display of the pool and counts it out.
    void Release(VehicleBase* display, int32_t pool);
    // Every display in use, each pool in slot order: its update (with the accumulated time
    // and the frame's delta); a suppressed one is released.
    void UpdateAll(float time, float delta);
    void DrawAll();
    // At the service's release: cars and bikes released and detached, traffic detached.
    void ReleaseAll();
    void EnableEmitters(bool enabled);
    // Every display in use renders for a cinematic (or not).
    void SetCinematicRendering(bool on);

    VehicleCar& Car(uint32_t n) { return cars[n % kPoolSize]; }
    VehicleBike& Bike(uint32_t n) { return bikes[n % kPoolSize]; }
    VehicleTraffic& Traffic(uint32_t n) { return traffic[n % kPoolSize]; }
    uint32_t carCount = 0, bikeCount = 0, trafficCount = 0;

private:
    std::unique_ptr<VehicleCar[]> cars;
    std::unique_ptr<VehicleBike[]> bikes;
    std::unique_ptr<VehicleTraffic[]> traffic;
};
