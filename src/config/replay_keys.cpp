// Commands of the replay file: the recorder configuration and the replay road camera.
#include "config/gs_config.h"
#include "core/logger.h"
#include "game/mission/replay_config.h"
#include "render/camera/replay_camera_settings.h"

#include <cstdio>

using configtext::Atof;

namespace {

// Up to n numbers; those not read become 0.
void Numbers(const char* v, float* out, int n)
{
    // The scan reports how many numbers it read, and the loop clears the rest: "1.5 2" with n = 4
    // gives 1.5, 2, 0, 0. Old values therefore never survive a short line.
    const int read = configtext::ScanFloats(v, out, n);
    for (int i = read; i < n; ++i)
        out[i] = 0.0f;
}

// Works on a copy of the five settings, so a refused line changes nothing, not even the numbers
// that were in range.
void RecorderConfig(const char* v)
{
    uint32_t values[5];
    for (int i = 0; i < 5; ++i)
        values[i] = gReplayRecorderConfig.recorderConfig[i];
    // The scan stops at the first field it can't read, and the remaining entries keep the current
    // settings loaded above. "4096 2" replaces the first two and leaves the other three.
    std::sscanf(v, "%u %u %u %u %u", &values[0], &values[1], &values[2], &values[3], &values[4]);
    // The buffer size and the slot count (product of the three layout counts) size
    // allocations of the recorder and the replay mechanism: both must stay representable.
    const uint64_t slots = uint64_t(values[1]) * uint64_t(values[2]) * uint64_t(values[3]);
    // The limit is the largest signed 32-bit number. Counts of 2048, 1024 and 1024 give 2147483648
    // slots, one more than allowed, and the line is refused.
    if (values[0] > 0x7FFFFFFFu || slots > 0x7FFFFFFFu) {
        LOG_WARN("RPL_CONFIG '%s' refused: buffer size or slot count out of range\n", v);
        return;
    }
    for (int i = 0; i < 5; ++i)
        gReplayRecorderConfig.recorderConfig[i] = values[i];
}

} // namespace

// Short lines are treated in two ways: the list commands that go through Numbers set what is left
// out to 0, while RPL_CONFIG and RPL_FREQUENCY keep the earlier value.
void RegisterReplayKeys(GSConfig& config)
{
    GSConfig* c = &config;
    // The handler keeps the raw destination pointer, so it must point to storage that lives as
    // long as the commands; here that is the global camera settings. The count must not exceed the
    // length of the array.
    auto numbers = [c](const char* name, float* out, int n) {
        c->RegisterCommand(name, [out, n](const char* v) { Numbers(v, out, n); });
    };
    auto number = [c](const char* name, float* out) {
        c->RegisterCommand(name, [out](const char* v) { *out = float(Atof(v)); });
    };
    c->RegisterCommand("SAVEREPLAY", [](const char*) {});
    c->RegisterCommand("LOADREPLAY", [](const char*) {});
    c->RegisterCommand("RPL_CONFIG", RecorderConfig);
    // The numbers are scanned straight into the global settings, so a line with one number changes
    // the first frequency and leaves the second alone.
    c->RegisterCommand("RPL_FREQUENCY", [](const char* v) {
        std::sscanf(v, "%d %d", &gReplayRecorderConfig.shotFrequency[0], &gReplayRecorderConfig.shotFrequency[1]);
    });
    number("RPL_SWAPLENGTH", &gReplayCameraSettings.swapLength);
    numbers("RPL_SWAPTIME", gReplayCameraSettings.swapTime, 2);
    numbers("RPL_HEIGHTS", gReplayCameraSettings.heights, 3);
    number("RPL_WIDTH", &gReplayCameraSettings.width);
    number("RPL_SPEEDRATIO", &gReplayCameraSettings.speedRatio);
    numbers("RPL_CARWHEELOFFSET", gReplayCameraSettings.carWheelOffset, 4);
    // Only three coordinates come from the file. The fourth is set to 1, as for a point in
    // homogeneous coordinates, so a matrix translation applies to it; RPL_CAROFFSETTRG does the
    // same.
    c->RegisterCommand("RPL_CAROFFSETPOS", [](const char* v) {
        Numbers(v, gReplayCameraSettings.carOffsetPos, 3);
        gReplayCameraSettings.carOffsetPos[3] = 1.0f;
    });
    c->RegisterCommand("RPL_CAROFFSETTRG", [](const char* v) {
        Numbers(v, gReplayCameraSettings.carOffsetTarget, 3);
        gReplayCameraSettings.carOffsetTarget[3] = 1.0f;
    });
    numbers("RPL_FOVNORMAL", gReplayCameraSettings.fovNormal, 2);
    numbers("RPL_FOVZOOM", gReplayCameraSettings.fovZoom, 4);
    numbers("RPL_FOVLARGE", gReplayCameraSettings.fovLarge, 2);
    number("RPL_FOVCAR", &gReplayCameraSettings.fovCar);
    numbers("RPL_DOFCAMNORMAL", gReplayCameraSettings.dofCamNormal, 2);
    numbers("RPL_DOFCAMZOOM", gReplayCameraSettings.dofCamZoom, 2);
    numbers("RPL_DOFCAMLARGE", gReplayCameraSettings.dofCamLarge, 2);
    numbers("RPL_DOFCAMFIXED", gReplayCameraSettings.dofCamFixed, 2);
    numbers("RPL_SPRINGMINPOS", gReplayCameraSettings.springMinPos, 3);
    numbers("RPL_SPRINGMAXPOS", gReplayCameraSettings.springMaxPos, 3);
    numbers("RPL_SPRINGRATE", gReplayCameraSettings.springRate, 3);
    numbers("RPL_SPRINGDAMPING", gReplayCameraSettings.springDamping, 3);
    numbers("RPL_SPRINGFORCESCALE", gReplayCameraSettings.springForceScale, 3);
    numbers("RPL_SPRINGFORCEDEADZONE", gReplayCameraSettings.springForceDeadZone, 3);
    numbers("RPL_SPRINGFORCECLAMPING", gReplayCameraSettings.springForceClamping, 3);
    number("RPL_SPRINGTIMESCALE", &gReplayCameraSettings.springTimeScale);
    // Numbers fills the five speeds first and the loop then scales them in place to metres per
    // second. Speeds missing from the line are 0 and stay 0.
    c->RegisterCommand("RPL_HELICO_SPEEDS", [](const char* v) {
        Numbers(v, gReplayCameraSettings.helicoSpeeds, 5);
        for (float& speed : gReplayCameraSettings.helicoSpeeds)
            speed *= GSConfig::kMphToMetresPerSecond;
    });
    number("RPL_HELICO_HEIGHT", &gReplayCameraSettings.helicoHeight);
    number("RPL_HELICO_FOV", &gReplayCameraSettings.helicoFov);
    // The fourth component is 0 here, not 1 as in the car offsets: in homogeneous coordinates that
    // marks a direction, which a translation doesn't move.
    c->RegisterCommand("RPL_HELICO_AIM", [](const char* v) {
        Numbers(v, gReplayCameraSettings.helicoAim, 3);
        gReplayCameraSettings.helicoAim[3] = 0.0f;
    });
}
