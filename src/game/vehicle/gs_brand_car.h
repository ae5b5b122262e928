#pragma once
// GSBrandCar ("Service : Brand Car"): the parked cars that dealerships and other scenario
// places show in the world. A scenario entity asks for its car when the player comes near
// and gives it back when he leaves; the service keeps 16 records, loads each car's banks,
// builds the car as a parked car in a car-state slot and releases it again on request, on a
// limit or when the service stops. While the map mode runs the service ignores requests.
//
// The resource worker only marks a queued record ready; the next update builds the car on
// the game thread, so the worker never touches the car-state slots or their listeners and a
// brand car appears in its slot complete (display, physics, listener) or not at all.

#include "core/matrix44.h"
#include "game_system.h"
#include "streamed_resource.h"

#include <atomic>
#include <cstdint>

class CarState;
struct VehicleResources;

// What the service needs of the database, the car-state pool, the car displays, the physics
// and the engine. The default reaches the running services; tests give their own.
class BrandCarServices {
public:
    struct CarRow {
        const void* database = nullptr;
        const uint8_t* car = nullptr;
        uint32_t bitField = 0; // bit 0: enabled
        const uint8_t* brand = nullptr;
        uint32_t brandFlags = 0; // bit 0: enabled
    };

    virtual ~BrandCarServices() = default;
    virtual CarRow DescribeCar(uint32_t carId);
    // A resources record with the car's banks read and bound within the call (default rim,
    // colour 1, request flags 16, no after-market pack, no interior); null when no record is
    // free or the load is refused (the record is then freed).
    virtual VehicleResources* LoadResources(uint32_t carId);
    virtual bool IsLoaded(VehicleResources* resources);
    virtual int32_t CarIdOf(const VehicleResources* resources);
    virtual void UnloadAndFree(VehicleResources* resources);
    // Waits until every queued file request and resource job has run.
    virtual void WaitForRequests();
    virtual bool QueueResource(StreamedResource* resource);
    // Builds the parked car from the loaded resources at the transform: the lowest free slot,
    // its display, its physics teleported there and the display as its listener; null (and
    // nothing kept) when it cannot.
    virtual CarState* BuildParkedCar(VehicleResources* resources, const Matrix44& transform);
    virtual void Uninstantiate(CarState* car);
    virtual bool HasPhysicsVehicle(const CarState* car);
    // The car's world transform, and its interpolated one without the floating origin.
    virtual void ApplyTransform(CarState* car, const Matrix44& transform);
    // The local player's car position; false without one.
    virtual bool GetPlayerPosition(Vec4& position);
};

class BrandCar : public StreamedResource {
public:
    // states
    static constexpr int32_t kFree = 0;
    static constexpr int32_t kBanksRequested = 1;
    static constexpr int32_t kQueued = 2;
    static constexpr int32_t kInstantiated = 3;

    // The worker's part: the record is ready to be built by the next update.
    void instanciate() override;

    std::atomic<bool> queued{false};
    std::atomic<bool> ready{false};
    int32_t state = kFree;
    const void* requester = nullptr;
    CarState* carState = nullptr;
    VehicleResources* resources = nullptr;
    Matrix44 transform;
};

class GSBrandCar : public GameSystem {
public:
    static constexpr uint32_t kMaxCars = 16;
    static constexpr int32_t kKeptRequested = 10;

    // Sets gpBrandCar.
    explicit GSBrandCar(BrandCarServices* services = nullptr);
    ~GSBrandCar() override;

    const char* GetName() const override { return "Service : Brand Car"; }
    bool Init(EngineInstance* instance) override;
    void Update(float time, float delta) override;
    void OnStop() override;
    void Release() override;

    void AddCar(const void* requester, uint32_t carId, const Matrix44& transform);
    void RemoveCar(const void* requester);
    // Keeps at most 10 - count requested records: the farthest from the player go first.
    void ReleaseFarthest(int32_t count);
    void SetSuspended(bool on) { suspended = on; }
    bool IsSuspended() const { return suspended; }

    BrandCar& GetRecord(uint32_t n) { return cars[n % kMaxCars]; }
    uint32_t CountRequested() const;
    void SetServices(BrandCarServices* s) { services = s ? s : &defaultServices; }

private:
    void ReleaseRecord(BrandCar& car);
    // The game thread's part of building a ready record.
    void BuildRecord(BrandCar& car);

    BrandCar cars[kMaxCars];
    bool suspended = false;
    BrandCarServices defaultServices;
    BrandCarServices* services = &defaultServices;
};

inline GSBrandCar* gpBrandCar = nullptr;
