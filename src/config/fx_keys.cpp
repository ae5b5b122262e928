// Commands of the effect files: gOceanEffectSettings, menu gMenuBlurParams, HDR post effect and its per-mode
// switches, HDR glow configurations, reflection background, avatar light and tall gTallGrassParams.
#include "config/gs_config.h"
#include "core/logger.h"
#include "game/menu_blur_params.h"
#include "game/scenaric/entity/avatar_light_factors.h"
#include "render/render_settings.h"
#include "world/environment_settings.h"
#include "world/weather/gs_weather.h"

#include <algorithm>

using configtext::Atof;
using configtext::Atoi;

namespace {

// Element counts of a grass belt size the tall-grass manager's pools.
constexpr int32_t kMaxGrassBeltElements = 65536;

// Clamps to 0..1 before scaling, since converting an out-of-range float to a byte is undefined.
// The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127, while 1.0 gives 255.
uint8_t ColorByte(float value)
{
    return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

// Gives the HDR configuration that the last HDRCONF_NAME selected, or null without a weather
// service. Callers have to test the result.
HdrConfiguration* CurrentHdrConfig(GSConfig& c)
{
    return gpWeather ? gpWeather->GetHdrConfig(c.weatherCommands.currentHdrConfig) : nullptr;
}

} // namespace

// Most commands here write straight into global parameter records. The HDRCONF group is different:
// its values go to whichever configuration is current, so their order in the file matters.
void RegisterFxKeys(GSConfig& config)
{
    GSConfig* c = &config;
    // The handler keeps only the target's address, so the target must outlive the command table.
    // The globals passed below do.
    auto number = [c](const char* name, float* target) {
        c->RegisterCommand(name, [target](const char* v) { *target = float(Atof(v)); });
    };
    // Registers a name whose value is dropped, so that the key is known but has no effect.
    auto ignore = [c](const char* name) { c->RegisterCommand(name, [](const char*) {}); };
    number("FXO_REFLECTIONBLURINESS", &gOceanEffectSettings.reflectionBlurriness);
    number("FXO_SPECULARPOWER", &gOceanEffectSettings.specularPower);
    number("FXO_BLURINESS_ATTENUATION", &gOceanEffectSettings.blurrinessAttenuation);
    number("FXO_FRESNEL_ATTENUATION", &gOceanEffectSettings.fresnelAttenuation);
    number("FXO_NMAP_LR", &gOceanEffectSettings.normalMapLowRes);
    number("FXO_NMAP_HR", &gOceanEffectSettings.normalMapHighRes);
    number("FXO_NMAP_SCALER", &gOceanEffectSettings.normalMapScaler);
    c->RegisterCommand("FXO_FRESNEL", [](const char* v) { GSConfig::ParseFloatTokens(v, gOceanEffectSettings.fresnel, 2); });
    ignore("FXO_USE_REFLECTION_MAP");
    c->RegisterCommand("FXO_REFLECTION_COLOR", [](const char* v) { GSConfig::ParseFloatTokens(v, gOceanEffectSettings.reflectionColor, 3); });
    for (const char* name : {"FXB_LUMTHRESHOLD", "FXB_BLURNBPASS", "FXB_BLURSIZE", "FXB_MODCOEFF0", "FXB_MODCOEFF1"})
        ignore(name);
    number("FXP_FADEIN_DELAY", &gMenuBlurParams.fadeInDelay);
    number("FXP_FADEOUT_DELAY", &gMenuBlurParams.fadeOutDelay);
    number("FXP_LUMTHRESHOLD", &gMenuBlurParams.lumThreshold);
    number("FXP_BLURSIZE", &gMenuBlurParams.blurSize);
    number("FXP_MODCOEFF0", &gMenuBlurParams.modCoeff0);
    number("FXP_MODCOEFF1", &gMenuBlurParams.modCoeff1);
    // Each command switches on one mode, so a file lists one line for each mode it wants. Modes
    // outside 0..30 are dropped, and no command here switches a mode off again.
    c->RegisterCommand("FXHDRI_GAMEMODE", [](const char* v) {
        const int32_t mode = Atoi(v);
        if (mode >= 0 && mode <= 30)
            gHdriModeSwitches.enabled[mode] = true;
    });
    number("FXHDRI_MIN_AVG_LUM", &gHdriParams.minAverageLuminance);
    number("FXHDRI_MAX_AVG_LUM", &gHdriParams.maxAverageLuminance);
    c->RegisterCommand("FXHDRI_DO_ADAPTATION", [](const char* v) { gHdriParams.adaptation = Atoi(v) != 0; });
    number("FXHDRI_ADAPTATION_TIME", &gHdriParams.adaptationTime);
    number("FXHDRI_CONTRAST", &gHdriParams.contrast);
    number("FXHDRI_MIDDLE_GRAY", &gHdriParams.middleGray);
    number("FXHDRI_SATURATION", &gHdriParams.saturation);
    c->RegisterCommand("FXHDRI_GLOW_BLUR_NBPASS", [](const char* v) { gHdriParams.glowBlurPassCount = Atoi(v); });
    number("FXHDRI_GLOW_BLUR_KERNEL_SZ", &gHdriParams.glowBlurKernelSize);

    // Starts a new HDR configuration and makes it current; the HDRCONF values that follow are
    // meant for it. A file therefore has to give the name before the values.
    c->RegisterCommand("HDRCONF_NAME", [c](const char* v) {
        // Cleared first, so that a failed creation doesn't leave the previous configuration
        // selected for the values that follow.
        c->weatherCommands.currentHdrConfig = -1;
        if (!gpWeather)
            return;
        HdrConfiguration* created = gpWeather->NewHdrConfig();
        if (!created)
            return;
        // The new configuration is taken to be the last in the weather service's list: with three
        // in the list the index is 2.
        c->weatherCommands.currentHdrConfig = int32_t(gpWeather->GetHdrConfigCount()) - 1;
        size_t cursor = 0;
        // The name is cut to 15 characters.
        created->name = GSConfig::ParseStringToken(v, cursor).substr(0, 15);
    });
    // Takes a member pointer instead of an address, because the configuration isn't known at
    // registration. It is looked up each time a command runs, and the value is dropped when there
    // is none.
    auto hdrValue = [c](const char* name, float HdrConfiguration::*field) {
        c->RegisterCommand(name, [c, field](const char* v) {
            if (HdrConfiguration* h = CurrentHdrConfig(*c))
                h->*field = float(Atof(v));
        });
    };
    hdrValue("HDRCONF_GLOW_MOD", &HdrConfiguration::glowModulation);
    hdrValue("HDRCONF_STAR_MOD", &HdrConfiguration::starModulation);
    hdrValue("HDRCONF_BRIGHT_THRESHOLD_GLOW", &HdrConfiguration::brightThresholdGlow);
    hdrValue("HDRCONF_BRIGHT_THRESHOLD_STAR", &HdrConfiguration::brightThresholdStar);

    // Three components come from the file; the fourth is fixed at 255.
    c->RegisterCommand("FXREFL_BG_COLOR", [](const char* v) {
        float rgb[3];
        GSConfig::ParseFloatTokens(v, rgb, 3);
        // Values outside 0..1 would not fit a byte.
        gReflectionBackgroundColor = ReflectionBackgroundColor{ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2]), 255};
    });
    c->RegisterCommand("AVATAROUTCARLIGHTFACTOR", [](const char* v) { GSConfig::ParseFloatTokens(v, gAvatarLightFactors.outCar, 6); });
    c->RegisterCommand("AVATARCONVERTIBLELIGHTFACTOR", [](const char* v) { GSConfig::ParseFloatTokens(v, gAvatarLightFactors.convertible, 6); });
    c->RegisterCommand("AVATARINCARLIGHTFACTOR", [](const char* v) { GSConfig::ParseFloatTokens(v, gAvatarLightFactors.inCar, 6); });

    // Both name tables follow the order of gTallGrassParams.belts: 0 ultra-near, 1 near, 2 far.
    // Changing one order without the others would send values to the wrong belt.
    const char* beltNames[3] = {"ULTRANEAR", "NEAR", "FAR"};
    static const std::string countNames[3] = {"NBELTULTRANEAR", "NBELTNEAR", "NBELTFAR"};
    for (int b = 0; b < 3; ++b) {
        // The handler captures this pointer by value, so each command keeps its own belt after the
        // loop has moved on.
        GrassBelt* belt = &gTallGrassParams.belts[b];
        c->RegisterCommand(countNames[b].c_str(), [belt](const char* v) {
            const int32_t count = Atoi(v);
            // An out-of-range count is refused, not clamped, and the earlier count stays. Both 0
            // and 65536 are accepted.
            if (count < 0 || count > kMaxGrassBeltElements) {
                LOG_WARN("Grass belt element count %d refused (0 to %d); %d kept\n", count, kMaxGrassBeltElements,
                         belt->count);
                return;
            }
            belt->count = count;
        });
    }
    for (int b = 0; b < 3; ++b) {
        GrassBelt* belt = &gTallGrassParams.belts[b];
        const std::string suffix = beltNames[b];
        // The key is the prefix joined to the belt name, so belt 1 gets "ALPHASTARTNEAR". The
        // joined string ends with the statement, so its pointer is good only during the call.
        number(("ALPHASTART" + suffix).c_str(), &belt->alphaStart);
        number(("ALPHALENGTH" + suffix).c_str(), &belt->alphaLength);
        number(("SCALESTART" + suffix).c_str(), &belt->scaleStart);
        number(("SCALELENGTH" + suffix).c_str(), &belt->scaleLength);
        number(("SCALEFACTOR" + suffix).c_str(), &belt->scaleFactor);
    }
    c->RegisterCommand("ALPHAREF", [](const char* v) { gTallGrassParams.alphaRef = Atoi(v); });
    number("HEIGHTGRASS", &gTallGrassParams.grassHeight);
    number("WIDTHRATIOGRASS", &gTallGrassParams.grassWidthRatio);
    number("SIZEDELTAGRASS", &gTallGrassParams.grassSizeDelta);
    number("HEIGHTBUSHES", &gTallGrassParams.bushHeight);
    number("WIDTHRATIOBUSHES", &gTallGrassParams.bushWidthRatio);
    number("SIZEDELTABUSHES", &gTallGrassParams.bushSizeDelta);
}
