#pragma once
// SceneCar: the carousel of parked cars an interior shows (the dealer's cars in a shop, the
// player's in the garage, the living room, the trading menu, the estates and the after-market
// scene). It holds up to 128 entries (owned cars or bare car ids), keeps the 16 entries
// around the selected one streamed (their banks loaded and a parked car built), places each
// built car where its owner parks it, fades new cars in, loads the selected car's interior for
// the inside view, points the camera at a car and raises its steering wheel for the cockpit
// view. Every built car is held still by ParkedPhysControl. The owner calls Update once a
// frame, on the main thread.

#include "core/matrix44.h"
#include "filesystem/bank.h"
#include "physics/vehicle/physics_vehicle.h"

#include <cstdint>
#include <memory>

class CarDesc;
class CarState;
class HierarchyNode;
struct ScenaricBank;
class VehicleBase;
struct VehicleResources;
struct Material;

// The driving control of a parked car: no pedals, the handbrake on, gear 1, lights off.
class ParkedPhysControl : public PhysicsDrivingControl {
public:
    void ApplyDrivingInputs(PhysicsVehicle& vehicle) override;
};
ParkedPhysControl& GetParkedPhysControl();

struct SceneCarEntry {
    const CarDesc* desc = nullptr; // not owned; null for an entry added by car id
    int32_t carId = -1;            // -1: an empty entry (a free parking place)
    int32_t colour = -1, rim = -1, interior = -1;
    bool streamed = false;
    Matrix44 placement;
    // 0 none given, 1 to apply, 2 applied, 3 to apply as soon as the car is built.
    int32_t placementState = 0;
    // 0 shown, 1 built and appearance to apply, 2 none, 3 release asked while loading,
    // 4 wanted and waiting.
    int32_t interiorState = 2;
};

// What the carousel asks of the car services; tests answer their own. Null members take the
// car-state service, the vehicle banks and the current scene mode.
struct SceneCarServices {
    VehicleResources* (*allocResources)() = nullptr;
    void (*freeResources)(VehicleResources* resources) = nullptr;
    // Starts the asynchronous load; false when it is refused.
    bool (*loadResources)(VehicleResources* resources, int32_t carId, int32_t rim) = nullptr;
    bool (*isLoaded)(VehicleResources* resources) = nullptr;
    bool (*isLoading)(VehicleResources* resources) = nullptr;
    void (*unloadResources)(VehicleResources* resources) = nullptr;
    // A parked car built from loaded resources, its physics vehicle at the start transform.
    CarState* (*buildCar)(VehicleResources* resources, const Matrix44& start) = nullptr;
    void (*releaseCar)(CarState* car) = nullptr;
    bool (*cinematicPlaying)() = nullptr;
    bool (*indoorScene)() = nullptr;
};
SceneCarServices& GetSceneCarServices();

class SceneCar {
public:
    static constexpr int32_t kCapacity = 128;
    static constexpr int32_t kWindow = 16;
    static constexpr uint8_t kDisplayHidden = 1u << 4;
    static constexpr uint8_t kListenerFlag = 0x80;
    static constexpr const char* kDealerBank = "scenarics/Cinematics/car_dealer.bnk";

    SceneCar();
    ~SceneCar();
    SceneCar(const SceneCar&) = delete;
    SceneCar& operator=(const SceneCar&) = delete;

    // Appending: nothing while closed or full.
    void AddCarDesc(const CarDesc* desc);
    // The car with its default rim (-1 when none matches); -1 appends an empty parking place.
    void AddCarById(int32_t carId);
    void AddCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior);
    // Only while closed: every car released, the list emptied, the dealer scenario unloaded.
    void ReleaseCars();

    int32_t Count() const { return count; }
    int32_t CountCars() const;
    int32_t NthCarIndex(int32_t n) const;
    bool IsEntryFilled(int32_t index) const;
    int32_t LastAvailableShopSlot() const;
    SceneCarEntry& GetEntry(int32_t index) { return entries[Slot(index)]; }
    const SceneCarEntry& GetEntry(int32_t index) const { return entries[Slot(index)]; }
    CarState* GetCarState(int32_t index) const { return index >= 0 && index < kCapacity ? carStates[index] : nullptr; }
    VehicleResources* GetResources(int32_t index) const { return index >= 0 && index < kCapacity ? resources[index] : nullptr; }
    float GetFade(int32_t index) const { return index >= 0 && index < kCapacity ? fade[index] : 0.0f; }

    // The entries streamed around the centre: the centre first, then one forward and one back
    // in turn (wrapping), at most 16; the window is retried every frame while an entry that
    // leaves it still loads.
    void SelectStreamWindow(int32_t center);
    // The window's indices as last chosen (-1 unused).
    const int32_t* GetWindow() const { return window; }
    int32_t GetPendingWindowCenter() const { return pendingWindowCenter; }
    void SetPlacement(int32_t index, const Matrix44& matrix);
    void ApplyPendingPlacements();
    // Another owned car into the entry; while its banks still load the replacement waits.
    void ReplaceCar(const CarDesc* desc, int32_t index);

    void SetColour(int32_t index, int32_t colour);
    void SetRim(int32_t index, int32_t rim);
    void SetVehicleHidden(int32_t index, bool hidden);
    void SetVehiclesHidden(bool hidden);
    VehicleBase* GetVehicle(int32_t index) const;
    VehicleBase* GetCarVehicle(int32_t index) const;

    void RequestInterior(int32_t index);
    void ReleaseInterior(int32_t index);
    bool ApplyAppearance(int32_t index);
    void FocusCamera(int32_t index);
    void Unfocus(int32_t index);
    int32_t GetSteerIndex() const { return steerIndex; }
    int32_t GetSteerState() const { return steerState; }
    // The raise of the wheel for a camera's steering-wheel height byte: b / 1270 - 0.1.
    static float SteeringWheelRaise(uint8_t heightByte);
    // The node's local matrix: 0.26 radians about X, its translation moved by d along Y.
    static void AdjustSteeringWheel(HierarchyNode* node, float d);
    void LoadDealerBank();
    bool IsDealerInstalled() const { return dealerInstalled; }
    static void SetInnerViewLock(int32_t value);
    void Update(float dt);

    // Set by the owner once the list is filled.
    bool closed = false;
    Material* envMap = nullptr;
    Material* envMapParam = nullptr;

private:
    int32_t Slot(int32_t index) const
    {
        int32_t s = head + index + 1;
        return s >= capacity ? s - capacity : s;
    }
    SceneCarEntry* Append();
    bool EntryEmpty(const SceneCarEntry& e) const { return e.carId == -1 && !e.desc; }
    // The entry's car and resources go; false when its resources still load.
    bool StreamOut(int32_t index, bool keepPending);
    void ReleaseResources(int32_t index);
    void SpawnCar(int32_t index, SceneCarEntry& entry);
    void PlaceCar(int32_t index);
    void StepInterior(int32_t index, bool cinematic);
    bool AnyInteriorReleasing() const;
    void FocusStep(int32_t index);

    int32_t capacity = kCapacity;
    int32_t count = 0;
    int32_t head = kCapacity - 1;
    int32_t writePos = 0;
    std::unique_ptr<SceneCarEntry[]> entries;
    int32_t pendingWindowCenter = -1;
    const CarDesc* pendingDesc = nullptr;
    int32_t pendingIndex = -1;
    int32_t pendingInteriorState = 2;
    CarState* carStates[kCapacity] = {};
    VehicleResources* resources[kCapacity] = {};
    float fade[kCapacity] = {};
    PhysicsDrivingControl* savedControls[kCapacity] = {};
    int32_t window[kWindow];
    bool hidden = false;
    bool dealerInstalled = false;
    Bank dealerBank;
    std::unique_ptr<ScenaricBank> dealerScenario;
    int32_t steerState = 0;
    int32_t steerIndex = -1;
};
