// Commands of the effect files: ocean, menu blur, HDR post effect and its per-mode
// switches, HDR glow configurations, reflection background, avatar light and tall grass.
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

void Floats(const char* v, float* out, int n)
{
    const std::string value = v;
    size_t cursor = 0;
    for (int i = 0; i < n; ++i)
        out[i] = GSConfig::ParseFloatToken(value, cursor);
}

uint8_t ColorByte(float value)
{
    return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

HdrConfig* CurrentHdrConfig(GSConfig& c)
{
    return gpWeather ? gpWeather->GetHdrConfig(c.weatherCommands.currentHdrConfig) : nullptr;
}

} // namespace

void RegisterFxKeys(GSConfig& config)
{
    GSConfig* c = &config;
    auto number = [c](const char* name, float* target) {
        c->RegisterCommand(name, [target](const char* v) { *target = float(Atof(v)); });
    };
    auto ignore = [c](const char* name) { c->RegisterCommand(name, [](const char*) {}); };
    OceanParams& ocean = gOceanParams;
    number("FXO_REFLECTIONBLURINESS", &ocean.reflectionBluriness);
    number("FXO_SPECULARPOWER", &ocean.specularPower);
    number("FXO_BLURINESS_ATTENUATION", &ocean.blurinessAttenuation);
    number("FXO_FRESNEL_ATTENUATION", &ocean.fresnelAttenuation);
    number("FXO_NMAP_LR", &ocean.normalMapLowRes);
    number("FXO_NMAP_HR", &ocean.normalMapHighRes);
    number("FXO_NMAP_SCALER", &ocean.normalMapScaler);
    c->RegisterCommand("FXO_FRESNEL", [&ocean](const char* v) { Floats(v, ocean.fresnel, 2); });
    ignore("FXO_USE_REFLECTION_MAP");
    c->RegisterCommand("FXO_REFLECTION_COLOR", [&ocean](const char* v) { Floats(v, ocean.reflectionColor, 3); });
    for (const char* name : {"FXB_LUMTHRESHOLD", "FXB_BLURNBPASS", "FXB_BLURSIZE", "FXB_MODCOEFF0", "FXB_MODCOEFF1"})
        ignore(name);
    MenuBlurParams& blur = gMenuBlurParams;
    number("FXP_FADEIN_DELAY", &blur.fadeInDelay);
    number("FXP_FADEOUT_DELAY", &blur.fadeOutDelay);
    number("FXP_LUMTHRESHOLD", &blur.lumThreshold);
    number("FXP_BLURSIZE", &blur.blurSize);
    number("FXP_MODCOEFF0", &blur.modCoeff0);
    number("FXP_MODCOEFF1", &blur.modCoeff1);
    HdriParams& hdri = gHdriParams;
    c->RegisterCommand("FXHDRI_GAMEMODE", [](const char* v) {
        const int32_t mode = Atoi(v);
        if (mode >= 0 && mode <= 30)
            gHdriModeSwitches.enabled[mode] = true;
    });
    number("FXHDRI_MIN_AVG_LUM", &hdri.minAverageLuminance);
    number("FXHDRI_MAX_AVG_LUM", &hdri.maxAverageLuminance);
    c->RegisterCommand("FXHDRI_DO_ADAPTATION", [&hdri](const char* v) { hdri.adaptation = Atoi(v) != 0; });
    number("FXHDRI_ADAPTATION_TIME", &hdri.adaptationTime);
    number("FXHDRI_CONTRAST", &hdri.contrast);
    number("FXHDRI_MIDDLE_GRAY", &hdri.middleGray);
    number("FXHDRI_SATURATION", &hdri.saturation);
    c->RegisterCommand("FXHDRI_GLOW_BLUR_NBPASS", [&hdri](const char* v) { hdri.glowBlurPassCount = Atoi(v); });
    number("FXHDRI_GLOW_BLUR_KERNEL_SZ", &hdri.glowBlurKernelSize);

    c->RegisterCommand("HDRCONF_NAME", [c](const char* v) {
        c->weatherCommands.currentHdrConfig = -1;
        if (!gpWeather)
            return;
        HdrConfig* created = gpWeather->CreateHdrConfig();
        if (!created)
            return;
        c->weatherCommands.currentHdrConfig = int32_t(gpWeather->GetHdrConfigCount()) - 1;
        size_t cursor = 0;
        created->name = GSConfig::ParseStringToken(v, cursor).substr(0, 15);
    });
    auto hdrValue = [c](const char* name, float HdrConfig::*field) {
        c->RegisterCommand(name, [c, field](const char* v) {
            if (HdrConfig* h = CurrentHdrConfig(*c))
                h->*field = float(Atof(v));
        });
    };
    hdrValue("HDRCONF_GLOW_MOD", &HdrConfig::glowModulation);
    hdrValue("HDRCONF_STAR_MOD", &HdrConfig::starModulation);
    hdrValue("HDRCONF_BRIGHT_THRESHOLD_GLOW", &HdrConfig::brightThresholdGlow);
    hdrValue("HDRCONF_BRIGHT_THRESHOLD_STAR", &HdrConfig::brightThresholdStar);

    c->RegisterCommand("FXREFL_BG_COLOR", [](const char* v) {
        float rgb[3];
        Floats(v, rgb, 3);
        // Values outside 0..1 would not fit a byte.
        gReflectionBackgroundColor = ReflectionBackgroundColor{ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2]), 255};
    });
    c->RegisterCommand("AVATAROUTCARLIGHTFACTOR", [](const char* v) { Floats(v, gAvatarLightFactors.outCar, 6); });
    c->RegisterCommand("AVATARCONVERTIBLELIGHTFACTOR", [](const char* v) { Floats(v, gAvatarLightFactors.convertible, 6); });
    c->RegisterCommand("AVATARINCARLIGHTFACTOR", [](const char* v) { Floats(v, gAvatarLightFactors.inCar, 6); });

    TallGrassParams& grass = gTallGrassParams;
    const char* beltNames[3] = {"ULTRANEAR", "NEAR", "FAR"};
    static const std::string countNames[3] = {"NBELTULTRANEAR", "NBELTNEAR", "NBELTFAR"};
    for (int b = 0; b < 3; ++b) {
        GrassBelt* belt = &grass.belts[b];
        c->RegisterCommand(countNames[b].c_str(), [belt](const char* v) {
            const int32_t count = Atoi(v);
            if (count < 0 || count > kMaxGrassBeltElements) {
                LOG_WARN("Grass belt element count %d refused (0 to %d); %d kept\n", count, kMaxGrassBeltElements,
                         belt->count);
                return;
            }
            belt->count = count;
        });
    }
    for (int b = 0; b < 3; ++b) {
        GrassBelt* belt = &grass.belts[b];
        const std::string suffix = beltNames[b];
        number(("ALPHASTART" + suffix).c_str(), &belt->alphaStart);
        number(("ALPHALENGTH" + suffix).c_str(), &belt->alphaLength);
        number(("SCALESTART" + suffix).c_str(), &belt->scaleStart);
        number(("SCALELENGTH" + suffix).c_str(), &belt->scaleLength);
        number(("SCALEFACTOR" + suffix).c_str(), &belt->scaleFactor);
    }
    c->RegisterCommand("ALPHAREF", [&grass](const char* v) { grass.alphaRef = Atoi(v); });
    number("HEIGHTGRASS", &grass.grassHeight);
    number("WIDTHRATIOGRASS", &grass.grassWidthRatio);
    number("SIZEDELTAGRASS", &grass.grassSizeDelta);
    number("HEIGHTBUSHES", &grass.bushHeight);
    number("WIDTHRATIOBUSHES", &grass.bushWidthRatio);
    number("SIZEDELTABUSHES", &grass.bushSizeDelta);
}
