/*
 * Keeps the active profile's settings in a text file of "key = value" lines and passes them to the
 * parts of the program they steer. Loading first sets defaults, then applies the lines one by one,
 * and only then hands the HDR values to the render device and, if needed, reapplies the video mode
 * once. Saving asks the live objects for their present state and uses the held values where no
 * device exists. Both do nothing when no valid path can be formed.
 */
#include "player_data/ruvane_settings.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"
#include "gs_timer.h"
#include "input/input_templates.h"
#include "player_data/custom_paint_setting.h"
#include "player_data/display_settings.h"
#include "player_data/user_profile.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_manager_access.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"
#include "world/night_lights_level.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace {

constexpr const char* kSettingsFileName = "Ruvane.ini";

// A function left empty in the seam falls through to the real renderer, so a test can replace just
// the calls it needs.
SettingsVideoTestSeam gSettingsVideoTestSeam;

// The active profile's name, empty when none is active.
std::string SettingsProfileName()
{
    return GetProfileList().ActiveName();
}

// Numbers that do not parse read as 0.
int32_t SettingsInt(const std::string& value)
{
    // Parsing stops at the first character that is no digit: "60fps" reads as 60. Words such as
    // "on" read as 0, so switches must be written as numbers.
    return int32_t(std::strtol(value.c_str(), nullptr, 10));
}

float SettingsFloat(const std::string& value)
{
    std::istringstream in(value);
    // The classic locale fixes the point as decimal sign, so "1.5" reads alike whatever the global
    // locale is, and matches what SaveSettings writes.
    in.imbue(std::locale::classic());
    float number = 0.0f;
    if (!(in >> number))
        return 0.0f;
    return number;
}

RenderDevice* SettingsRenderDevice()
{
    return gpRender ? gKaRender.GetDevice() : nullptr;
}

bool SettingsVideoReady()
{
    if (gSettingsVideoTestSeam.ready)
        return gSettingsVideoTestSeam.ready();
    // The two helpers below use gpConfig and gpRender without a test of their own, so this must
    // have returned true before they are called.
    return gpRender && gpRender->IsInstalled() && gpConfig;
}

bool SettingsWindowInConfiguredMode()
{
    if (gSettingsVideoTestSeam.windowInConfiguredMode)
        return gSettingsVideoTestSeam.windowInConfiguredMode();
    return gKaSys.IsVideoModeCurrent(gpConfig->fullscreenMode, gpConfig->GetDisplayFlag(kDisplayWindowed));
}

void SettingsReapplyVideo()
{
    if (gSettingsVideoTestSeam.reapply) {
        gSettingsVideoTestSeam.reapply();
        return;
    }
    // Size, refresh rate, antialiasing and the HDR request are passed back at their present
    // values, so reapplying asks for no change in them.
    gpRender->ApplyVideoMode(gpRender->width, gpRender->height, uint32_t(gSysRefreshRate), gpRender->antialiasing,
                             (gpRender->flags & GSRender::kFlagHdrRequested) != 0);
}

// The switches of the render managers live in the render service's table while it has one.
void SettingsSetDenseReflections(bool on)
{
    if (gpRenderManagerAccess)
        gpRenderManagerAccess->switches.denseReflection = on;
}

// The names must match those ApplySettingsKey accepts, or a saved mode would be refused on the
// next load.
const char* SettingsDisplayModeName()
{
    switch (GetConfigDisplayMode()) {
    case kDisplayModeFullscreen:
        return "Fullscreen";
    case kDisplayModeBorderless:
        return "Borderless";
    default:
        return "Windowed";
    }
}

} // namespace

// One instance, made on first use, is shared by loading, saving and the key handler.
RuvaneSettingsValues& GetRuvaneSettingsValues()
{
    static RuvaneSettingsValues values;
    return values;
}

void SetSettingsVideoTestSeam(SettingsVideoTestSeam hooks)
{
    // Passing an empty seam brings back the live calls.
    gSettingsVideoTestSeam = std::move(hooks);
}

// The result has the form savegame folder / profile / Ruvane.ini. On failure the caller's string
// is left as it was.
bool GetSettingsPath(std::string& path)
{
    if (!gpFile)
        return false;
    const std::string profile = SettingsProfileName();
    // The name becomes a folder: it must stay one level below the savegame folder.
    if (!FileDirectAccess::IsSafeFolderName(profile.c_str(), false))
        return false;
    const std::string folder = gpFile->SaveFolderPath(GSFile::kSaveGame);
    if (folder.empty())
        return false;
    path = folder + "/" + profile + "/" + kSettingsFileName;
    return true;
}

// Key names match in any letter case. Most settings take effect here, but the HDR values are only
// held, and a new display mode reaches the window later, in LoadSettings. False means that the
// value was not accepted, and LoadSettings carries on with the next line.
bool ApplySettingsKey(const std::string& key, const std::string& value)
{
    RuvaneSettingsValues& values = GetRuvaneSettingsValues();
    const char* name = key.c_str();
    if (strcasecmp(name, "DisplayMode") == 0) {
        for (auto [text, mode] : {std::pair{"Windowed", kDisplayModeWindowed},
                                  std::pair{"Fullscreen", kDisplayModeFullscreen},
                                  std::pair{"Borderless", kDisplayModeBorderless}}) {
            if (strcasecmp(value.c_str(), text) == 0) {
                SetConfigDisplayMode(mode);
                return true;
            }
        }
        LOG_WARN("%s: unknown display mode '%s'\n", kSettingsFileName, value.c_str());
        return false;
    }
    if (strcasecmp(name, "MaxFrameRate") == 0) {
        // A negative cap becomes 0. The value is held even when the command line decides, so that
        // SaveSettings can write back the profile's own cap.
        values.maxFrameRate = std::max(0, SettingsInt(value));
        // A cap given on the command line wins over the profile's.
        if (!GSTimer::IsMaxFrameRateFromCommandLine())
            GSTimer::SetMaxFrameRate(values.maxFrameRate);
        return true;
    }
    if (strcasecmp(name, "DenseReflections") == 0) {
        SettingsSetDenseReflections(SettingsInt(value) != 0);
        return true;
    }
    if (strcasecmp(name, "NightLights") == 0) {
        // A negative level marks an unknown name; the level in force then stays.
        const int32_t level = NightLightsLevelOfName(value);
        if (level < 0) {
            LOG_WARN("%s: unknown night lights quality '%s'\n", kSettingsFileName, value.c_str());
            return false;
        }
        SetNightLightsLevel(level);
        return true;
    }
    if (strcasecmp(name, "CalibratedCustomPaint") == 0) {
        gCalibratedCustomPaint = SettingsInt(value) != 0;
        return true;
    }
    if (strcasecmp(name, "VSync") == 0) {
        SetRenderVSync(SettingsInt(value) != 0);
        return true;
    }
    if (strcasecmp(name, "HDROutput") == 0) {
        // Held only: the device takes this switch together with the paper white, so LoadSettings
        // sends them after the last line and their order in the file does not matter.
        values.hdrOutput = SettingsInt(value) != 0;
        return true;
    }
    if (strcasecmp(name, "HDRPaperWhite") == 0) {
        values.hdrPaperWhite = SettingsFloat(value);
        return true;
    }
    if (strcasecmp(name, "HDRPeak") == 0) {
        // 0 stands for the automatic peak, which SaveSettings writes as "Auto" again. Text that is
        // no number also ends up as 0 and so as automatic.
        values.hdrPeak = strcasecmp(value.c_str(), "Auto") == 0 ? 0.0f : SettingsFloat(value);
        return true;
    }
    if (strcasecmp(name, "HDRHighlights") == 0) {
        values.hdrHighlights = SettingsFloat(value);
        return true;
    }
    if (strcasecmp(name, "SoftHighlights") == 0) {
        PostFXHooks().softHighlights = SettingsInt(value) != 0;
        return true;
    }
    return InputTemplates::ParseSetting(key, value);
}

void LoadSettings()
{
    std::string path;
    if (!GetSettingsPath(path))
        return;
    // What a file must name to keep.
    RuvaneSettingsValues& values = GetRuvaneSettingsValues();
    // From here on the defaults are set, even when the file turns out to be missing. Display mode,
    // dense reflections, vertical sync and the timer's cap are not reset: a file that omits them
    // leaves them as they are.
    values.maxFrameRate = GSTimer::IsMaxFrameRateFromCommandLine() ? 0 : GSTimer::GetMaxFrameRate();
    SetNightLightsLevel(1);
    gCalibratedCustomPaint = false;
    values.hdrOutput = false;
    values.hdrPaperWhite = 203.0f;
    values.hdrPeak = 0.0f;
    values.hdrHighlights = 1.0f;
    PostFXHooks().softHighlights = false;
    InputTemplates::ResetSettings();
    // Taken before the lines are applied, since a VSync line may change the interval; the
    // comparison below needs the old one.
    const int32_t vsyncBefore = gpRender ? gpRender->vsyncInterval : 0;

    std::ifstream in(path);
    const bool read = bool(in);
    std::string line;
    while (read && std::getline(in, line)) {
        // A comment may follow a value, so neither sign can be part of one: "VSync = 1 ; on"
        // leaves the value 1.
        const size_t comment = line.find_first_of(";#");
        if (comment != std::string::npos)
            line.erase(comment);
        // The first equals sign splits the line and later ones belong to the value. Lines without
        // one, such as "[Video]", are skipped.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        ApplySettingsKey(InputTemplates::Trim(line.substr(0, equals)), InputTemplates::Trim(line.substr(equals + 1)));
    }

    // The render device clamps the values; they stay here while there is none.
    if (RenderDevice* device = SettingsRenderDevice()) {
        device->SetHdrPaperWhite(values.hdrOutput, values.hdrPaperWhite);
        device->SetHdrPeakLuminance(values.hdrPeak);
        device->SetHdrHighlights(values.hdrHighlights);
    }

    // Waiting until the file is read through lets a new display mode and a new vertical sync share
    // a single mode change. Without a file the window is left alone.
    if (read && SettingsVideoReady()) {
        const bool vsyncChanged = gpRender && gpRender->vsyncInterval != vsyncBefore;
        if (!SettingsWindowInConfiguredMode() || vsyncChanged)
            SettingsReapplyVideo();
    }
}

void SaveSettings()
{
    std::string path;
    if (!GetSettingsPath(path))
        return;
    std::error_code error;
    // The error is not examined here: if the folder cannot be made, the write at the end fails and
    // logs the warning.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);

    const RuvaneSettingsValues& values = GetRuvaneSettingsValues();
    std::ostringstream out;
    // Keeps the decimal point and prevents digit grouping; a cap written as "1,000" would be read
    // back as 1.
    out.imbue(std::locale::classic());
    out << "[Video]\n";
    out << "DisplayMode = " << SettingsDisplayModeName() << "\n";
    // With a cap from the command line the profile's own value is written, so a cap meant for one
    // run does not end up in the file.
    out << "MaxFrameRate = "
        << (GSTimer::IsMaxFrameRateFromCommandLine() ? values.maxFrameRate : GSTimer::GetMaxFrameRate()) << "\n";
    out << "DenseReflections = " << (GetManagerSwitches().denseReflection ? 1 : 0) << "\n";
    out << "NightLights = " << NightLightsLevelName(GetNightLightsLevel()) << "\n";
    out << "CalibratedCustomPaint = " << (gCalibratedCustomPaint ? 1 : 0) << "\n";
    // Without a renderer the line is left out, and the next load then keeps the interval it finds.
    if (gpRender)
        out << "VSync = " << (gpRender->vsyncInterval != 0 ? 1 : 0) << "\n";
    bool hdrOutput = values.hdrOutput;
    float paperWhite = values.hdrPaperWhite, peak = values.hdrPeak, highlights = values.hdrHighlights;
    // The device's figures replace the held ones because it may have clamped them or had them
    // changed since loading.
    if (const RenderDevice* device = SettingsRenderDevice()) {
        const HdrSettings& hdr = device->GetHdrSettings();
        hdrOutput = device->IsHdrRequested();
        paperWhite = hdr.paperWhite;
        peak = hdr.peakLuminance;
        highlights = hdr.highlightStrength;
    }
    out << "HDROutput = " << (hdrOutput ? 1 : 0) << "\n";
    out << "HDRPaperWhite = " << paperWhite << "\n";
    out << "HDRPeak = ";
    if (peak <= 0.0f)
        out << "Auto";
    else
        out << peak;
    out << "\n";
    out << "HDRHighlights = " << highlights << "\n";
    out << "SoftHighlights = " << (PostFXHooks().softHighlights ? 1 : 0) << "\n";
    InputTemplates::WriteSettings(out);

    // Every line ends in a carriage return and a line feed, as the retail platform writes text.
    std::string text;
    // Adding the carriage returns in one pass over the finished text lets the code above, and
    // InputTemplates too, write plain line feeds.
    for (char c : out.str()) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    if (!GSFile::WriteFileReplacing(path, text.data(), uint32_t(text.size())))
        LOG_WARN("Failed to write '%s'\n", path.c_str());
}
