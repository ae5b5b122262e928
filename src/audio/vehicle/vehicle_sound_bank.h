#pragma once
// The sound banks of the vehicles: the one bank every car shares ("Common.bnk" with its
// "CommonVSTConfig.xmb": common waves and the interior reverb presets) and one bank per car
// model ("<name>_audio.bnk" with its "CarVSTConfig.xmb" and up to 43 waves). Wave tables
// keep each wave's entry size beside its address.

#include "core/ka_xmb.h"
#include "filesystem/bank.h"

#include <cstdint>
#include <string>
#include <vector>

struct VehicleWave {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Where the vehicle banks are read from: the file service and the boot data, with the order
// the configuration chooses.
struct VehicleBankSources {
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
    bool bootFirst = false;
};

// The entry of that name as a wave (data null when the bank has none).
VehicleWave FindVehicleWave(const Bank& bank, const char* name);

class VehicleSoundBank : public Bank {
public:
    static constexpr int32_t kMaxWaves = 43;

    // Loads "<root>Sound/Vehicules/<name>_audio.bnk" and reads its config and waves.
    bool Load(const VehicleBankSources& sources, const char* dataRoot, const char* bankName);

    XmbNode config;
    std::string name;
    VehicleWave waves[kMaxWaves];
    int32_t waveCount = 0;
    int32_t carId = -1;
    int32_t references = 0;
};

class CommonVehicleSounds : public Bank {
public:
    // Loads "<root>Sound/Vehicules/Common.bnk" once; true while its config is valid.
    bool Load(const VehicleBankSources& sources, const char* dataRoot);
    void Clear();

    XmbNode config;
    std::vector<VehicleWave> waves;
};

// The shared bank of every car, for the whole run.
extern CommonVehicleSounds gCommonVehicleSounds;
