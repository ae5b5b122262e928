// An ambiance zone resource of a sector bank: its records and points registered against a
// fixed set of environments, measured from listeners inside, on and around the zones, and
// unregistered.
#include "audio/gs_ambiance.h"
#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "support/ambiance_writer.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    static const testsupport::xmb::Image common = [] {
        testsupport::AmbianceCommonSpec spec;
        spec.presets = {testsupport::AmbianceReverbSpec{}};
        testsupport::AmbianceEnvironmentSpec fade;
        fade.fadeStart = 5.0f;
        fade.fadeStop = 60.0f;
        fade.attenuation = 0.3f;
        testsupport::AmbianceEnvironmentSpec tunnel;
        tunnel.tunnel = true;
        tunnel.classId = 7;
        spec.environments = {fade, testsupport::AmbianceEnvironmentSpec{}, tunnel};
        return testsupport::WriteAmbianceCommon(spec);
    }();
    // The resource lies in a block of exactly its size, so that reading past it is caught.
    std::vector<uint8_t> resource(data, data + size);
    GSAmbiance ambiance;
    ambiance.SetContextQuery([](AmbianceContext& c) { c.hasPlayerCar = c.playerInTunnel = true; });
    ambiance.BuildTables(common.Data(), common.Size());
    char owner = 0;
    ambiance.RegisterEmitters(resource.data(), resource.size(), &owner);
    const float listeners[][2] = {{0.0f, 0.0f}, {12.5f, -3.0f}, {-250.0f, 400.0f}, {1e30f, -1e30f}};
    float sum = 0.0f;
    for (const auto& l : listeners) {
        gAudioListener.position[0] = l[0];
        gAudioListener.position[2] = l[1];
        ambiance.Update(0.0f, 0.016f);
        sum += ambiance.GetAmbientVolume();
        for (int32_t c = 0; c < GSAmbiance::kRegionClasses; ++c)
            sum += ambiance.IsClassAudible(c) ? 1.0f : 0.0f;
    }
    ambiance.UnregisterEmitters(&owner);
    gAudioListener = AudioListener{};
    return ambiance.GetUsedEmitters() != 0 || sum < 0.0f ? 1 : 0;
}
