// Commands of the weather files (configurations, descriptions, per-mode choices, clock) and
// of the lights file (lamp models, lit windows, headlights, self-lit textures).
#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "world/rvn_lights.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using configtext::Atof;
using configtext::Atoi;

namespace {

// Looks the description up by index each time rather than keeping a pointer. SelectState leaves
// the index at -1 when nothing was selected, so GetDescription must answer -1 with null; the value
// handlers rely on that to skip their lines.
WeatherState* CurrentState(GSConfig& c)
{
    return gpWeather ? gpWeather->GetDescription(c.weatherCommands.currentState) : nullptr;
}

// The counterpart of CurrentState for the index that SelectConfig sets. STATICCFG tests the result
// for null before using it.
WeatherConfiguration* CurrentConfig(GSConfig& c)
{
    return gpWeather ? gpWeather->GetConfig(c.weatherCommands.currentConfig) : nullptr;
}

Color4 ReadColor(const char* v)
{
    float f[4];
    size_t cursor = 0;
    GSConfig::ParseFloat4Token(v, cursor, f);
    return Color4{f[0], f[1], f[2], f[3]};
}

// The fourth number of the file is read but replaced: "0.2 0.4 0.6 0.5" is stored with an alpha of
// 1.
Color4 OpaqueColor(const char* v)
{
    Color4 color = ReadColor(v);
    color.a = 1.0f;
    return color;
}

// Makes the named configuration the target of the STATICCFG lines that follow. The index is reset
// to -1 first, so each early return leaves nothing selected and those lines can't land in the
// previous configuration.
void SelectConfig(GSConfig& c, const char* v)
{
    c.weatherCommands.currentConfig = -1;
    if (!gpWeather)
        return;
    const std::string name = GSConfig::ParseStringValue(v);
    const int32_t existing = gpWeather->FindConfigIndex(name);
    if (existing >= 0) {
        // A name seen before keeps its index but is cleared, so a repeated definition starts over
        // instead of adding to the old one.
        gpWeather->GetConfig(existing)->Clear();
        c.weatherCommands.currentConfig = existing;
        return;
    }
    std::unique_ptr<WeatherConfiguration> config = std::make_unique<WeatherConfiguration>();
    config->name = name;
    // A configuration that no list holds could never be chosen: the lines that follow go nowhere.
    if (!gpWeather->AddConfig(config)) {
        LOG_WARN("Weather configuration '%s' refused: %zu configurations exist\n", name.c_str(), kMaxWeatherConfigs);
        return;
    }
    // The new configuration is expected at the end of the list, so its index is the count minus
    // one: the fourth entry gets 3.
    c.weatherCommands.currentConfig = int32_t(gpWeather->GetConfigCount()) - 1;
}

// Makes the named description the target of the value commands that follow, with the same reset to
// -1 as SelectConfig. An existing description is not cleared, though: later lines overwrite only
// the values they name and the others stay. An empty name selects nothing.
void SelectState(GSConfig& c, const char* v)
{
    c.weatherCommands.currentState = -1;
    std::string name = GSConfig::ParseStringValue(v);
    if (name.empty() || !gpWeather)
        return;
    // With the HDR set loaded, "CLEAR" is stored as "HDR_CLEAR", so both variants can exist side
    // by side. The prefix must be added before the lookup, or the plain description would be found
    // and changed.
    const bool hdr = c.GetLoadFlag(kLoadHdrWeatherSet);
    if (hdr)
        name = "HDR_" + name;
    const int32_t existing = gpWeather->FindDescriptionIndex(name);
    if (existing >= 0) {
        c.weatherCommands.currentState = existing;
        return;
    }
    std::unique_ptr<WeatherState> state = std::make_unique<WeatherState>(name, hdr);
    if (!gpWeather->AddDescription(state)) {
        LOG_WARN("Weather description '%s' refused: %zu descriptions exist\n", name.c_str(), kMaxWeatherDescriptions);
        return;
    }
    // Like the configuration index, this relies on new descriptions being added at the end.
    c.weatherCommands.currentState = gpWeather->GetDescriptionCount() - 1;
}

// A lamp can be named by its text or by its key in hexadecimal: "0x1F" gives 31 directly, while
// other text is hashed. Only a lower-case x marks a number, so "0X1F" is hashed as a name.
uint64_t LampKey(const std::string& name)
{
    if (name.size() >= 2 && name[0] == '0' && name[1] == 'x')
        return std::strtoull(name.c_str() + 2, nullptr, 16);
    return ComputeNameKey(name.c_str());
}

} // namespace

// The commands depend on their order in the file. NAME chooses the configuration that STATICCFG
// extends, and WEATHERCONFIGNAME chooses the description that the value commands fill; without a
// valid choice those lines are ignored. The gLampGlow commands need neither.
void RegisterWeatherKeys(GSConfig& config)
{
    GSConfig* c = &config;

    // Selection and structure.
    c->RegisterCommand("WEATHERENABLED", [](const char* v) {
        if (gpWeather)
            gpWeather->SetClockEnabled(Atoi(v) != 0);
    });
    c->RegisterCommand("SETDEFAULTWEATHERDESC", [](const char* v) {
        if (gpWeather)
            gpWeather->SetDefaultConfigName(GSConfig::ParseStringValue(v));
    });
    // Assigns a configuration name to one game mode. Modes outside 0 to 30 and empty names are
    // ignored without a message.
    c->RegisterCommand("SETWEATHERDESC", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const int32_t mode = GSConfig::ParseIntToken(value, cursor);
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        if (gpWeather && mode >= 0 && mode <= 30 && !name.empty())
            gpWeather->SetModeConfigName(mode, name);
    });
    c->RegisterCommand("TIMESCALE", [](const char* v) {
        if (gpWeather)
            gpWeather->SetTimeScale(float(Atof(v)));
    });
    c->RegisterCommand("NAME", [c](const char* v) { SelectConfig(*c, v); });
    // Each line adds one period to the current configuration, so repeated lines build up a list. A
    // configuration that isn't null also proves gpWeather is set, since CurrentConfig returns null
    // without it; that is why it is dereferenced below without its own test.
    c->RegisterCommand("STATICCFG", [c](const char* v) {
        WeatherConfiguration* config = CurrentConfig(*c);
        if (!config)
            return;
        const std::string value = v;
        size_t cursor = 0;
        const std::string description = GSConfig::ParseStringToken(value, cursor);
        const std::string hdrConfig = GSConfig::ParseStringToken(value, cursor);
        config->AddPeriod(*gpWeather, description, hdrConfig);
    });
    c->RegisterCommand("DYNAMICCFG", [](const char*) {});
    c->RegisterCommand("WEATHERCONFIGNAME", [c](const char* v) { SelectState(*c, v); });

    // Description values: each handler receives the current description.
    using Setter = void (*)(WeatherState&, const char*);
    // The setters are plain function pointers, so the lambdas passed below can't capture anything
    // and receive the description as an argument. It is looked up when the command runs, and the
    // line is skipped when none is selected.
    auto value = [c](const char* name, Setter set) {
        c->RegisterCommand(name, [c, set](const char* v) {
            if (WeatherState* s = CurrentState(*c))
                set(*s, v);
        });
    };
    // Stores the number exactly as read, with no limits. Values that need a range use a setter
    // through value instead.
    auto number = [c](const char* name, float WeatherState::*field) {
        c->RegisterCommand(name, [c, field](const char* v) {
            if (WeatherState* s = CurrentState(*c))
                s->*field = float(Atof(v));
        });
    };
    // For colours whose alpha is of no use: OpaqueColor forces it to 1. Colours that keep the
    // alpha of the file go through ReadColor.
    auto opaque = [c](const char* name, Color4 WeatherState::*field) {
        c->RegisterCommand(name, [c, field](const char* v) {
            if (WeatherState* s = CurrentState(*c))
                s->*field = OpaqueColor(v);
        });
    };
    auto text = [c](const char* name, std::string WeatherState::*field) {
        c->RegisterCommand(name, [c, field](const char* v) {
            if (WeatherState* s = CurrentState(*c))
                s->*field = GSConfig::ParseStringValue(v);
        });
    };

    opaque("GLOBALAMBIENTCOLOR", &WeatherState::globalAmbient);
    opaque("SUNAMBIENTCOLOR", &WeatherState::sunAmbient);
    opaque("SUNDIFFUSECOLOR", &WeatherState::sunDiffuse);
    opaque("SUNSPECULARCOLOR", &WeatherState::sunSpecular);
    value("SUNDIR", [](WeatherState& s, const char* v) {
        float f[4];
        size_t cursor = 0;
        GSConfig::ParseFloat4Token(v, cursor, f);
        // Scales the direction to unit length: "0 3 4 0" has length 5 and is stored as 0, 0.6,
        // 0.8. A vector of zeros is stored unchanged, because dividing by its length would give
        // invalid numbers.
        const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2] + f[3] * f[3]);
        for (int i = 0; i < 3; ++i)
            s.sunDirection[i] = length > 0.0f ? f[i] / length : f[i];
    });
    c->RegisterCommand("SUNDIRT2ANGLE", [](const char*) { UNIMPLEMENTED(); });
    number("OCEANAMPLITUDE", &WeatherState::oceanAmplitude);
    // A negative speed is ignored and the previous one kept; it is not raised to 0.
    value("WINDSPEED", [](WeatherState& s, const char* v) {
        const float speed = float(Atof(v));
        if (speed >= 0.0f)
            s.windSpeed = speed;
    });
    // The two numbers describe a horizontal direction, the second with its sign reversed on the z
    // axis: "1 2" becomes (1, 0, -2, 0).
    value("WINDDIR", [](WeatherState& s, const char* v) {
        const std::string text = v;
        size_t cursor = 0;
        const float a = GSConfig::ParseFloatToken(text, cursor);
        const float b = GSConfig::ParseFloatToken(text, cursor);
        const float direction[4] = {a, 0.0f, -b, 0.0f};
        s.SetWindDirection(direction);
    });
    value("CLOUDSPERLINCOVER", [](WeatherState& s, const char* v) { s.cloudsPerlinCover = std::clamp(float(Atof(v)), 0.0f, 1.0f); });
    // The lower limit is just above zero, unlike that of the cover, so 0 is stored as 0.000001 and
    // a divisor made from it would not be zero. Anything above 1 becomes 1.
    value("CLOUDSPERLINSHARPNESS", [](WeatherState& s, const char* v) {
        s.cloudsPerlinSharpness = std::clamp(float(Atof(v)), 0.000001f, 1.0f);
    });
    value("CLOUDSPERLINOPACIFIER", [](WeatherState& s, const char* v) {
        s.cloudsPerlinOpacifier = std::clamp(float(Atof(v)), 0.000001f, 10000.0f);
    });
    opaque("CLOUDSPERLINCOLOR", &WeatherState::cloudsPerlinColor);
    // Only a lower limit applies to the two scales: 0 and negative numbers become 0.00001, and
    // large ones pass through.
    value("CLOUDSPERLINSCALEU", [](WeatherState& s, const char* v) { s.cloudsPerlinScaleU = std::max(float(Atof(v)), 0.00001f); });
    value("CLOUDSPERLINSCALEV", [](WeatherState& s, const char* v) { s.cloudsPerlinScaleV = std::max(float(Atof(v)), 0.00001f); });
    number("CLOUDSPERLINALPHASTART", &WeatherState::cloudsPerlinAlphaStart);
    // Kept at 0.001 or more, so the stretch that begins at the alpha start never has zero or
    // negative length.
    value("CLOUDSPERLINALPHALENGTH", [](WeatherState& s, const char* v) {
        s.cloudsPerlinAlphaLength = std::max(float(Atof(v)), 0.001f);
    });
    number("FOGSTART", &WeatherState::fogStart);
    number("FOGEND", &WeatherState::fogEnd);
    number("FOGMAX", &WeatherState::fogMax);
    // Registered so that the name is accepted; its colour is not stored.
    value("FOGCOLOR_ADD", [](WeatherState&, const char*) {});
    opaque("FOGCOLOR", &WeatherState::fogColor);
    number("SUNMARKERSIZE", &WeatherState::sunMarkerSize);
    // The alpha of the file is kept for the sun colours. SUNZSURFCOLOR calls the same setter, so
    // the later of the two lines decides the core colour.
    value("SUNCORECOLOR", [](WeatherState& s, const char* v) { s.SetSunCoreColor(ReadColor(v)); });
    value("SUNZSURFCOLOR", [](WeatherState& s, const char* v) { s.SetSunCoreColor(ReadColor(v)); });
    value("SUNHALOCOLOR", [](WeatherState& s, const char* v) { s.SetSunHaloColor(ReadColor(v)); });
    number("SUNCOEFF", &WeatherState::sunCoeff);
    number("SUNCOEFFHALO", &WeatherState::sunCoeffHalo);
    number("SUNDAZZLETHRESHOLD", &WeatherState::sunDazzleThreshold);
    number("SUNDAZZLEDECREASESPEED", &WeatherState::sunDazzleDecreaseSpeed);
    text("DOME2DB", &WeatherState::domeName);
    opaque("DOMEEMISSIVE", &WeatherState::domeEmissive);
    number("CLOUDSEMISSIVE", &WeatherState::cloudsEmissive);
    number("SUNEMISSIVE", &WeatherState::sunEmissive);
    text("FILTER2DB", &WeatherState::filterName);
    text("SUN2DB", &WeatherState::sunName);
    // Writes the same field as SUN2DB; if a description has both, the later line wins.
    text("SUNCORE2DB", &WeatherState::sunName);
    text("SUNHALO2DB", &WeatherState::sunHaloName);
    opaque("HEIGHTMAPCOLOR", &WeatherState::heightmapColor);
    number("HEIGHTMAPCONTRAST", &WeatherState::heightmapContrast);
    number("CONTRAST", &WeatherState::contrast);
    number("DESATURATION", &WeatherState::desaturation);
    // The three tokens are read in file order with one cursor and handed over together, so the
    // balance is never set in part.
    value("BALANCE", [](WeatherState& s, const char* v) {
        const std::string text = v;
        size_t cursor = 0;
        float balance[3];
        for (float& f : balance)
            f = GSConfig::ParseFloatToken(text, cursor);
        s.SetBalance(balance);
    });
    value("CLOUDNAME", [](WeatherState& s, const char* v) { s.AddCloudName(GSConfig::ParseStringValue(v)); });
    value("CLOUDCOLOR", [](WeatherState& s, const char* v) { s.AddCloudColor(OpaqueColor(v)); });
    // CLOUD3DNAME and CLOUD3DCOLOR do exactly what CLOUDNAME and CLOUDCOLOR do, so a description
    // may mix the two spellings and they feed the same setters.
    value("CLOUD3DNAME", [](WeatherState& s, const char* v) { s.AddCloudName(GSConfig::ParseStringValue(v)); });
    value("CLOUD3DCOLOR", [](WeatherState& s, const char* v) { s.AddCloudColor(OpaqueColor(v)); });
    number("CARGLOBALFACTOR", &WeatherState::carGlobalFactor);
    number("CARGLOBALENV", &WeatherState::carGlobalEnv);
    number("CARLUMMIN", &WeatherState::carLumMin);
    number("CARLUMMAX", &WeatherState::carLumMax);
    number("CARAMBIANTFACTOR", &WeatherState::carAmbiantFactor);
    number("CARDIFFUSEFACTOR", &WeatherState::carDiffuseFactor);
    number("CARSPECULARFACTOR", &WeatherState::carSpecularFactor);
    number("CARREFLECTIONFACTOR", &WeatherState::carReflectionFactor);
    number("CARREFLECTIONLUM", &WeatherState::carReflectionLum);
    number("CARCLOUDSGROUNDFACTOR", &WeatherState::carCloudsGroundFactor);
    number("RVN_UNLITSCALE", &WeatherState::unlitScale);
    number("RVN_STARS", &WeatherState::stars);
    number("RVN_MOON", &WeatherState::moon);
    number("RVN_LAMPS", &WeatherState::lamps);
    number("RVN_HDREXPOSURE", &WeatherState::hdrExposure);
    number("RVN_EMISSIVE", &WeatherState::emissive);

    // Lamps and lit windows.
    c->RegisterCommand("RVN_EMISSIVETEXTURE", [](const char* v) {
        const std::string name = GSConfig::ParseStringValue(v);
        if (name.empty()) {
            LOG_WARN("Invalid RVN_EMISSIVETEXTURE '%s'\n", v);
            return;
        }
        // Only the hashed key is handed over, so a texture must be looked up with the key that
        // ComputeNameKey gives for the same name.
        gLampGlow.AddEmissiveTexture(ComputeNameKey(name.c_str()));
    });
    // Reads a name followed by seven numbers: three for position, three for colour and one for
    // radius. The name may be a hexadecimal key, as LampKey explains.
    c->RegisterCommand("RVN_LIGHTMODEL", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        float f[7];
        // The scan starts where the name token ended. All seven numbers are required; a shorter
        // line is refused whole, so no model is added with unset values.
        if (name.empty() || configtext::ScanFloats(value.c_str() + cursor, f, 7) != 7) {
            LOG_WARN("Invalid RVN_LIGHTMODEL '%s'\n", v);
            return;
        }
        LightModel model;
        model.key = LampKey(name);
        // The offsets into f assume that position and color hold three floats each; changing
        // either size means changing the offset, the count and the radius index too.
        std::memcpy(model.position, f, sizeof model.position);
        std::memcpy(model.color, f + 3, sizeof model.color);
        model.radius = f[6];
        gLampGlow.AddLightModel(model);
    });
    c->RegisterCommand("RVN_HEADLIGHTS", [](const char* v) {
        float h[10];
        const int read = configtext::ScanFloats(v, h, 10);
        if (read < 9) {
            LOG_WARN("Invalid RVN_HEADLIGHTS '%s'\n", v);
            return;
        }
        // The tenth number is optional. With exactly nine read, its place is still unset and gets
        // 0.35; fewer than nine were refused above.
        if (read == 9)
            h[9] = 0.35f;
        gLampGlow.SetHeadlights(h);
    });
    // Takes the same nine numbers as RVN_WINDOWPROFILE but passes no name with them. A line with
    // fewer than nine is refused.
    c->RegisterCommand("RVN_WINDOWS", [](const char* v) {
        float w[9];
        if (configtext::ScanFloats(v, w, 9) != 9) {
            LOG_WARN("Invalid RVN_WINDOWS '%s'\n", v);
            return;
        }
        gLampGlow.AddWindowProfile(std::string(), w);
    });
    c->RegisterCommand("RVN_WINDOWPROFILE", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        float w[9];
        // The name is tested first, and the numbers are scanned from the end of its token. Either
        // failure refuses the line before any profile is added.
        if (name.empty() || configtext::ScanFloats(value.c_str() + cursor, w, 9) != 9) {
            LOG_WARN("Invalid RVN_WINDOWPROFILE '%s'\n", v);
            return;
        }
        gLampGlow.AddWindowProfile(name, w);
    });
    c->RegisterCommand("RVN_WINDOWEXCLUDE", [](const char* v) {
        const std::string name = GSConfig::ParseStringValue(v);
        if (name.empty()) {
            LOG_WARN("Invalid RVN_WINDOWEXCLUDE '%s'\n", v);
            return;
        }
        // The name is always hashed here. A "0x" prefix has no special meaning, unlike in
        // RVN_LIGHTMODEL.
        gLampGlow.AddWindowExclude(ComputeNameKey(name.c_str()));
    });
    c->RegisterCommand("RVN_WINDOWSPOTRADIUS", [](const char* v) { gLampGlow.SetWindowSpotRadius(float(Atof(v))); });

    // This is a value of the weather description, not of gLampGlow, so it needs a
    // WEATHERCONFIGNAME line before it.
    number("RVN_BAKEDSHADOW", &WeatherState::bakedShadow);
}
