#pragma once
// Vehicle sound banks for tests: "Common.bnk" with its "CommonVSTConfig.xmb" (common waves
// and interior reverb presets) and "<name>_audio.bnk" with its "CarVSTConfig.xmb" (the slot
// list: waves, links with their curves, positions, volumes, clip values) and WAV entries.
//
//   testsupport::VehicleSoundBankSpec car;
//   car.waves = {{"idle.wav", testsupport::VehicleToneWav()}};
//   car.slots = {testsupport::VehicleSoundSlot(0, 0)};
//   files.files["EURO/BNK/Sound/Vehicules/Car_audio.bnk"] = testsupport::WriteVehicleSoundBank(car);

#include "support/xmb_writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct VehicleSoundLinkSpec {
    std::vector<int32_t> physic; // per voice, the input index
    uint32_t audio = 1;          // 0 pitch, else volume
    std::vector<float> curve;    // x, y pairs
};

struct VehicleSoundSlotSpec {
    uint32_t sampleId = 0;
    std::optional<uint32_t> bank; // 1: the common wave table (absent: written as 0)
    int32_t waveIndex = 0;
    bool looped = false;
    bool trigger = false;
    uint32_t panelId = 0;
    float baseVolume = 1.0f;
    float clipNear = 1.0f, clipFar = 100.0f, refraction = 0.0f;
    float trackingClipNear = 1.0f, trackingClipFar = 100.0f, trackingRefraction = 0.0f;
    std::vector<float> trackingFactors;
    // Absent or empty: no playback state volumes at all.
    std::optional<std::vector<float>> stateVolumes = std::vector<float>(6, 1.0f);
    std::string name = "slot";
    std::vector<std::array<float, 3>> positions = {{0.0f, 0.0f, 0.0f}};
    std::vector<VehicleSoundLinkSpec> links;
};

// A slot of that id playing car wave `waveIndex`, heard everywhere at full volume.
VehicleSoundSlotSpec VehicleSoundSlot(uint32_t sampleId, int32_t waveIndex, bool looped = false);

struct VehicleWaveSpec {
    std::string name;
    std::vector<uint8_t> wav;
};

struct VehicleSoundBankSpec {
    std::vector<std::string> sampleFiles; // empty: the wave names in order
    std::vector<VehicleWaveSpec> waves;
    std::vector<VehicleSoundSlotSpec> slots;
    std::optional<uint32_t> reverbInternal;
    bool withConfig = true;
};

struct VehicleReverbPresetSpec {
    float dryVolume = 0.5f, wetVolume = 0.5f, dryWetRatio = 0.3f;
    uint32_t cutoff = 8000;
    float roomSize = 0.4f;
    uint32_t complexity = 8;
    float diffusion = 0.5f;
};

struct CommonVehicleSoundsSpec {
    std::vector<std::string> sampleFiles;
    std::vector<VehicleWaveSpec> waves;
    std::vector<VehicleReverbPresetSpec> reverbPresets = {VehicleReverbPresetSpec{}};
    bool withConfig = true;
};

// A mono 16-bit tone at 48000 Hz.
std::vector<uint8_t> VehicleToneWav(uint32_t frames = 4800);

xmb::Image WriteCarVstConfig(const VehicleSoundBankSpec& spec);
std::vector<uint8_t> WriteVehicleSoundBank(const VehicleSoundBankSpec& spec);
std::vector<uint8_t> WriteCommonVehicleSounds(const CommonVehicleSoundsSpec& spec);

// A bank filling all 43 slots: looped engine, tyre and wind loops over four wheel points
// driven by engine speed, wheel speeds and slips, one-shots in the role slots.
VehicleSoundBankSpec FullVehicleSoundBankSpec();

} // namespace testsupport
