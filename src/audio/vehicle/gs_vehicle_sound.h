#pragma once
// GSVehicleSound ("Service : Vehicle Sound"): makes every simulated car audible. It owns the
// common vehicle bank, a cache of per-car sound banks (two lists of at most 32: cars of an
// ordinary brand and cars of the reserved brand), one sound engine for each of at most 32
// car states, the voice source the engines play through, the muting of car categories and
// the interior reverb of the listened car. The car-state pool asks it for a car's engine and
// gives it back; the car-state update calls `UpdateVehicles` once per frame.

#include "audio/vehicle/vehicle_sound_bank.h"
#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioClient;
class CarStateSoundReader;
class kaAudioReverb;
class VehicleSoundCarReader;
class VehicleSoundEngine;
class VehicleVoiceSource;
class CarState;
struct VehicleSoundCarView;

class GSVehicleSound : public GameSystem {
public:
    static constexpr int32_t kEngineSlots = 32;
    static constexpr size_t kMaxBanksPerList = 32;
    // Category bits of a car.
    static constexpr uint32_t kCategoryUnsimulatedAi = 1u << 0;
    static constexpr uint32_t kCategoryNoWorldLighting = 1u << 1;
    static constexpr uint32_t kCategoryOrdinaryBrand = 1u << 2;
    static constexpr uint32_t kCategoryReservedBrand = 1u << 3;
    static constexpr uint32_t kCategoryShowroom = 1u << 4;

    GSVehicleSound();
    ~GSVehicleSound() override;

    const char* GetName() const override { return "Service : Vehicle Sound"; }
    bool Init(EngineInstance* engineInstance) override;
    // Unloads the banks no engine uses any more.
    void Update(float time, float delta) override;
    void Release() override;

    // The car's engine, created on the first call; null when the car cannot sound.
    VehicleSoundEngine* AcquireEngine(CarState* car);
    void ReleaseEngine(CarState* car);
    // Once per frame, after the car states were refreshed; the listener is the active
    // camera's position.
    void UpdateVehicles(const Vec4& listener);

    VehicleSoundBank* FindOrLoadBank(int32_t carId, bool reservedBrand, const char* name);
    void PurgeBankCache();
    void UpdateInteriorReverb(VehicleSoundEngine& engine);
    void SetMutedCategories(uint32_t mask);
    uint32_t GetMutedCategories() const { return mutedCategories; }
    static uint32_t CategoryBits(const VehicleSoundCarView& car, bool reservedBrand);

    // Where cars, the camera and car rows are read, and where banks come from (tests give
    // their own; the defaults are the game's services).
    void SetCarReader(VehicleSoundCarReader* reader);
    void SetBankSources(const VehicleBankSources& sources)
    {
        bankSources = sources;
        customSources = true;
    }

    VehicleSoundEngine* GetEngine(int32_t slot) const
    {
        return slot >= 0 && slot < kEngineSlots ? engines[slot].get() : nullptr;
    }
    const std::vector<std::unique_ptr<VehicleSoundBank>>& GetBanks(bool reservedBrand) const
    {
        return banks[reservedBrand ? 1 : 0];
    }
    VehicleVoiceSource* GetVoiceSource() const { return voiceSource.get(); }
    AudioClient* GetClient() const { return client; }
    kaAudioReverb* GetVehicleReverb() const { return vehicleReverb; }

private:
    void FreeEngine(int32_t slot);

    AudioClient* client = nullptr;
    kaAudioReverb* vehicleReverb = nullptr;
    std::unique_ptr<VehicleVoiceSource> voiceSource;
    std::unique_ptr<VehicleSoundEngine> engines[kEngineSlots];
    bool reservedBrand[kEngineSlots] = {};
    uint32_t mutedCategories = 0;
    std::vector<std::unique_ptr<VehicleSoundBank>> banks[2];
    std::unique_ptr<CarStateSoundReader> defaultReader;
    VehicleSoundCarReader* reader = nullptr;
    VehicleBankSources bankSources;
    bool customSources = false;
};

// The vehicle sound service, null while it does not exist.
extern GSVehicleSound* gpVehicleSound;
