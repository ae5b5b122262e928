/*
 * Builds the three pages of the video menu as lists of entries whose callbacks read and write the
 * live values. OpenDisplayPages first copies the present values into a DisplayOptionsState, then
 * builds the pages around a pointer to it, so that state has to outlive the list. Pending entries
 * change only that state or the options manager's selection, and the list's first callback hands
 * them on together. Immediate entries go straight to the timer, renderer, device or player data,
 * while the state keeps the values from the opening. RevertDisplayPages compares against these and
 * puts them back. The small Dp helpers hide whether the renderer or its device exists yet.
 */
#include "system/display_pages.h"

#include "database/port_strings.h"
#include "gs_timer.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/ruvane_settings.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_manager_access.h"
#include "render/vulkan/render_device.h"
#include "system/mng_options.h"
#include "system/options_list.h"
#include "world/night_lights_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Zero stands for no cap and is shown as unlimited. StepFrameRateCap counts on exactly six
// entries, so a new rate also needs its loop bound and modulus changed.
constexpr int32_t kDpFrameRates[] = {0, 30, 60, 120, 144, 240};
// Must stay in ascending order: StepPeakLuminance takes the first larger preset going up and, from
// index 7 down, the first smaller one.
constexpr float kDpPeaks[] = {400, 600, 800, 1000, 1500, 2000, 4000, 10000};

RenderDevice* DpDevice()
{
    // The device is asked for only while the renderer exists. Null sends the getters and setters
    // below to the settings values instead.
    return gpRender ? gKaRender.GetDevice() : nullptr;
}

// The HDR output values: the render device's while it exists, else the settings file's copy
// (which is handed to the device when one is made).
bool DpHdrOutputOn()
{
    const RenderDevice* device = DpDevice();
    return device ? device->IsHdrRequested() : GetRuvaneSettingsValues().hdrOutput;
}
float DpPaperWhite()
{
    const RenderDevice* device = DpDevice();
    return device ? device->GetHdrSettings().paperWhite : GetRuvaneSettingsValues().hdrPaperWhite;
}
float DpPeak()
{
    const RenderDevice* device = DpDevice();
    return device ? device->GetHdrSettings().peakLuminance : GetRuvaneSettingsValues().hdrPeak;
}
float DpHighlights()
{
    const RenderDevice* device = DpDevice();
    return device ? device->GetHdrSettings().highlightStrength : GetRuvaneSettingsValues().hdrHighlights;
}
// The limits 80 and 500 are the ends of the paper white slider, whose position covers 80 plus 420
// nits; change them together.
void DpSetPaperWhite(float nits)
{
    nits = std::clamp(nits, 80.0f, 500.0f);
    // The setter takes the HDR request as well, so the device's present request is passed back and
    // only the paper white is given a new value.
    if (RenderDevice* device = DpDevice())
        device->SetHdrPaperWhite(device->IsHdrRequested(), nits);
    else
        GetRuvaneSettingsValues().hdrPaperWhite = nits;
}
void DpSetPeak(float nits)
{
    // Zero and below collapse to 0, the value the page shows as automatic, before the clamp could
    // lift them to 400. A request for 250 becomes 400, and one for 20000 becomes 10000.
    nits = nits <= 0.0f ? 0.0f : std::clamp(nits, 400.0f, 10000.0f);
    if (RenderDevice* device = DpDevice())
        device->SetHdrPeakLuminance(nits);
    else
        GetRuvaneSettingsValues().hdrPeak = nits;
}
void DpSetHighlights(float strength)
{
    // The upper limit of 2 matches the slider, which turns a position of 0 to 1 into twice that
    // strength.
    strength = std::clamp(strength, 0.0f, 2.0f);
    if (RenderDevice* device = DpDevice())
        device->SetHdrHighlights(strength);
    else
        GetRuvaneSettingsValues().hdrHighlights = strength;
}

bool DpDenseReflections()
{
    // Reads as off while there is no render manager access, and the setter below then drops the
    // change without keeping it anywhere.
    return gpRenderManagerAccess && gpRenderManagerAccess->switches.denseReflection;
}
void DpSetDenseReflections(bool on)
{
    if (gpRenderManagerAccess)
        gpRenderManagerAccess->switches.denseReflection = on;
}

int32_t DpDetailLevel()
{
    // Without a renderer the level reads as 2, the highest of the three levels that the detail
    // entry cycles through.
    return gpRender ? gpRender->detailLevel : 2;
}
void DpSetDetailLevel(int32_t level)
{
    if (gpRender)
        gpRender->SetDetailLevel(uint32_t(level));
}

float DpGamma()
{
    return gpPlayerData ? gpPlayerData->GetCommonData().gamma : 0.5f;
}
// Stores the gamma rounded to a tenth and clamped, then builds the ramp of its level.
void DpSetGamma(float value)
{
    // Rounding comes before the clamp, so 0.34 is stored as 0.3 and a step past either end stays
    // at 0 or 1.
    value = std::clamp(RoundToStep(value, 0.1f), 0.0f, 1.0f);
    if (gpPlayerData)
        gpPlayerData->GetCommonData().gamma = value;
    // The ramp level is a whole number from 0 to 10; a gamma of 0.5 gives level 5. The ramp is
    // built even when there is no player data to store the gamma in.
    if (gpRender)
        gpRender->SetGammaFromBrightness(float(int32_t(std::clamp(value, 0.0f, 1.0f) * 10.0f)));
}

std::string DpNits(float nits)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f NITS", double(nits));
    return text;
}

std::string DpPort(uint32_t id)
{
    return GetPortString(id);
}

OptionsEntry DpEntry(OptionsEntryKind kind, std::function<std::string()> label)
{
    OptionsEntry entry;
    entry.kind = kind;
    entry.getLabel = std::move(label);
    return entry;
}

// Returns a function rather than a text: the string is looked up at each call, and the id is
// captured by value so the function can outlive this call.
std::function<std::string()> DpPortLabel(uint32_t id)
{
    return [id] { return DpPort(id); };
}

bool DpResolutionSelectable(const DisplayOptionsState* state)
{
    return state->displayMode != MngOptions::kBorderless;
}

} // namespace

// Finds the nearest whole number of steps in double precision and scales it back: 0.37 with a step
// of 0.05 is 7.4 steps, rounded to 7, giving 0.35. The step must not be zero.
float RoundToStep(float value, float step)
{
    return float(std::round(double(value) / double(step)) * double(step));
}

// Moves through the table as a ring. A cap that is not in the table counts as index 0, so from 75
// a step up gives 30 and a step down gives 240.
int32_t StepFrameRateCap(int32_t current, int32_t direction)
{
    int32_t index = 0;
    for (int32_t i = 0; i < 6; ++i)
        if (kDpFrameRates[i] == current)
            index = i;
    // The remainder of a negative number is negative in C++, so 6 is added before the second
    // modulo: index 0 with direction -1 becomes 5, which is 240.
    index = ((index + direction) % 6 + 6) % 6;
    return kDpFrameRates[index];
}

// Steps through a ring in which 0 (automatic) sits between 10000 and 400. Values between presets
// move to the neighbour in the chosen direction: 1200 goes up to 1500 or down to 1000. A direction
// of 0 counts as down.
float StepPeakLuminance(float current, int32_t direction)
{
    if (direction > 0) {
        // Going up from the last preset leads to automatic. From automatic itself the search below
        // finds 400, the first preset above 0.
        if (current < 0.0f || current >= 10000.0f)
            return 0.0f;
        for (float preset : kDpPeaks)
            if (preset > current)
                return preset;
        return 0.0f;
    }
    // Going down from automatic wraps to the highest preset, and the next test turns 400 or less
    // into automatic, which closes the ring.
    if (current <= 0.0f)
        return 10000.0f;
    if (current <= 400.0f)
        return 0.0f;
    for (int32_t i = 7; i >= 0; --i)
        if (kDpPeaks[i] < current)
            return kDpPeaks[i];
    return 0.0f;
}

// The callbacks capture a pointer to the state, and several labels hold the movie pointer. Both
// must stay valid for as long as the returned pages are in use.
OptionsPageSet BuildDisplayPages(DisplayOptionsState& state, FlashPlayer* movie)
{
    DisplayOptionsState* s = &state;
    OptionsPageSet pages(3);
    pages[0].title = DpPort(PS_DisplayMode);
    pages[1].title = DpPort(PS_Quality);
    pages[2].title = DpPort(PS_Hdr);
    // This reference and the two like it below stay valid because the page set is created with all
    // three pages and is not resized afterwards.
    std::vector<OptionsEntry>& display = pages[0].entries;

    // 1: display mode (pending).
    OptionsEntry mode = DpEntry(OptionsEntryKind::Choice, DpPortLabel(PS_DisplayMode));
    mode.getValueText = [s] {
        return DpPort(s->displayMode == MngOptions::kFullscreen   ? PS_FullScreen
                      : s->displayMode == MngOptions::kBorderless ? PS_Borderless
                                                                  : PS_Windowed);
    };
    // Only the pending mode in the state moves here. Adding 3 before the second modulo lets a step
    // down from 0 land on 2.
    mode.onChange = [s](int direction) { s->displayMode = ((s->displayMode + direction) % 3 + 3) % 3; };
    display.push_back(mode);

    // 2, 3: resolution and refresh rate of the options manager (pending), not for borderless.
    OptionsEntry resolution = DpEntry(OptionsEntryKind::Choice, MovieTextLabel{movie, "/:mpc_Resolution"});
    resolution.getValueText = [] { return gpMngOptions ? gpMngOptions->GetResolutionText() : std::string(); };
    resolution.onChange = [](int direction) {
        if (gpMngOptions)
            gpMngOptions->StepResolution(direction);
    };
    // Asks the pending mode, not the applied one, so choosing borderless in the first entry
    // already disables this one before anything is applied.
    resolution.getEnabled = [s] { return DpResolutionSelectable(s); };
    display.push_back(resolution);
    OptionsEntry refresh = DpEntry(OptionsEntryKind::Choice, MovieTextLabel{movie, "/:mpc_RefreshRate"});
    refresh.getValueText = [] { return gpMngOptions ? gpMngOptions->GetRefreshRateText() : std::string(); };
    refresh.onChange = [](int direction) {
        if (gpMngOptions)
            gpMngOptions->StepRefreshRate(direction);
    };
    refresh.getEnabled = [s] { return DpResolutionSelectable(s); };
    display.push_back(refresh);

    // 4: VSync (pending).
    OptionsEntry vsync = DpEntry(OptionsEntryKind::CheckBox, DpPortLabel(PS_VSync));
    vsync.getOn = [s] { return s->vsync; };
    // A check box has two states, so the direction is ignored and each change flips the value.
    vsync.onChange = [s](int) { s->vsync = !s->vsync; };
    display.push_back(vsync);

    // 5: frame-rate cap (at once).
    OptionsEntry frameRate = DpEntry(OptionsEntryKind::Choice, DpPortLabel(PS_FrameRate));
    frameRate.getValueText = [] {
        const int32_t cap = GSTimer::GetMaxFrameRate();
        return cap <= 0 ? DpPort(PS_Unlimited) : std::to_string(cap);
    };
    frameRate.onChange = [](int direction) {
        GSTimer::SetMaxFrameRate(StepFrameRateCap(GSTimer::GetMaxFrameRate(), direction));
        SaveSettings();
    };
    display.push_back(frameRate);

    std::vector<OptionsEntry>& quality = pages[1].entries;
    // 6: anti-aliasing (pending).
    OptionsEntry antiAliasing = DpEntry(OptionsEntryKind::Choice, MovieTextLabel{movie, "/:mpc_Antialiasing"});
    antiAliasing.getValueText = [] { return gpMngOptions ? gpMngOptions->GetAntiAliasingText() : std::string(); };
    antiAliasing.onChange = [](int direction) {
        if (gpMngOptions)
            gpMngOptions->StepAntiAliasing(direction);
    };
    quality.push_back(antiAliasing);
    // 7: HDR rendering (pending).
    OptionsEntry hdrRendering = DpEntry(OptionsEntryKind::CheckBox, MovieTextLabel{movie, "/:mpc_HDR"});
    hdrRendering.getOn = [] { return gpMngOptions && gpMngOptions->IsHdrRenderingPending(); };
    hdrRendering.onChange = [](int) {
        if (gpMngOptions)
            gpMngOptions->ToggleHdrRendering();
    };
    quality.push_back(hdrRendering);
    // 8: luminosity (at once, not written to the settings file).
    OptionsEntry luminosity = DpEntry(OptionsEntryKind::Slider, MovieTextLabel{movie, "/:m_Luminosity"});
    luminosity.getPosition = [] { return DpGamma(); };
    // Position and gamma share the range 0 to 1, so no conversion is needed. DpSetGamma does the
    // rounding and stops the value at the ends.
    luminosity.onChange = [](int direction) { DpSetGamma(DpGamma() + float(direction) * 0.1f); };
    luminosity.setPosition = [](float position) { DpSetGamma(position); };
    quality.push_back(luminosity);
    // 9: level of detail (at once).
    OptionsEntry detail = DpEntry(OptionsEntryKind::Choice, MovieTextLabel{movie, "/:mpc_LevelOfDetails"});
    detail.getValueText = [] { return gpMngOptions ? gpMngOptions->GetDetailText() : std::string(); };
    // The options manager steps the level when it exists. Otherwise the level is set on the
    // renderer directly, cycling through 0, 1 and 2.
    detail.onChange = [](int direction) {
        if (gpMngOptions)
            gpMngOptions->StepDetail(direction);
        else
            DpSetDetailLevel(((DpDetailLevel() + direction) % 3 + 3) % 3);
    };
    quality.push_back(detail);
    // 10: reflections (at once).
    OptionsEntry reflections = DpEntry(OptionsEntryKind::Choice, DpPortLabel(PS_Reflections));
    reflections.getValueText = [] { return DpPort(DpDenseReflections() ? PS_High : PS_Default); };
    reflections.onChange = [](int) {
        DpSetDenseReflections(!DpDenseReflections());
        SaveSettings();
    };
    quality.push_back(reflections);
    // 11: night lights (at once).
    OptionsEntry nightLights = DpEntry(OptionsEntryKind::Choice, DpPortLabel(PS_NightLights));
    nightLights.getValueText = [] {
        static const uint32_t kNames[] = {PS_Low, PS_Default, PS_High, PS_Ultra};
        // The clamp keeps the index inside the four names even if the stored level lies outside 0
        // to 3.
        return DpPort(kNames[std::clamp(GetNightLightsLevel(), 0, 3)]);
    };
    nightLights.onChange = [](int direction) {
        SetNightLightsLevel(((GetNightLightsLevel() + direction) % 4 + 4) % 4);
        SaveSettings();
    };
    quality.push_back(nightLights);

    std::vector<OptionsEntry>& hdr = pages[2].entries;
    // Shared by the four HDR entries that depend on the output being available. The soft
    // highlights entry at the end does not use it.
    const auto available = [] { return gpMngOptions && gpMngOptions->IsHdrOutputAvailable(); };
    // 12: HDR output (pending).
    OptionsEntry hdrOutput = DpEntry(OptionsEntryKind::CheckBox, DpPortLabel(PS_HdrDisplay));
    hdrOutput.getOn = [s] { return s->hdrOutput; };
    hdrOutput.onChange = [s](int) { s->hdrOutput = !s->hdrOutput; };
    hdrOutput.getEnabled = available;
    hdr.push_back(hdrOutput);
    // 13: paper white (at once).
    OptionsEntry paperWhite =
        DpEntry(OptionsEntryKind::Slider, [] { return DpPort(PS_PaperWhite) + "  " + DpNits(DpPaperWhite()); });
    // Maps 80 to 500 nits onto 0 to 1: 290 nits gives 210 / 420, which is 0.5. setPosition below
    // is the inverse, rounded to 10 nits.
    paperWhite.getPosition = [] { return (DpPaperWhite() - 80.0f) / 420.0f; };
    paperWhite.onChange = [](int direction) {
        DpSetPaperWhite(RoundToStep(DpPaperWhite() + float(direction) * 10.0f, 10.0f));
        SaveSettings();
    };
    paperWhite.setPosition = [](float position) {
        DpSetPaperWhite(RoundToStep(80.0f + position * 420.0f, 10.0f));
        SaveSettings();
    };
    paperWhite.getEnabled = available;
    hdr.push_back(paperWhite);
    // 14: peak brightness (at once).
    OptionsEntry peak = DpEntry(OptionsEntryKind::Choice, DpPortLabel(PS_PeakBrightness));
    peak.getValueText = [] { return DpPeak() <= 0.0f ? DpPort(PS_Auto) : DpNits(DpPeak()); };
    peak.onChange = [](int direction) {
        DpSetPeak(StepPeakLuminance(DpPeak(), direction));
        SaveSettings();
    };
    peak.getEnabled = available;
    hdr.push_back(peak);
    // 15: highlights (at once).
    OptionsEntry highlights = DpEntry(OptionsEntryKind::Slider, [] {
        char text[32];
        std::snprintf(text, sizeof(text), "  %.2f", double(DpHighlights()));
        return DpPort(PS_Highlights) + text;
    });
    highlights.getPosition = [] { return DpHighlights() / 2.0f; };
    highlights.onChange = [](int direction) {
        // Rounding to the step keeps repeated additions of 0.05 from drifting. At 2.0 a further
        // step up is clamped back to 2.0.
        DpSetHighlights(RoundToStep(DpHighlights() + float(direction) * 0.05f, 0.05f));
        SaveSettings();
    };
    highlights.setPosition = [](float position) {
        DpSetHighlights(RoundToStep(position * 2.0f, 0.05f));
        SaveSettings();
    };
    highlights.getEnabled = available;
    hdr.push_back(highlights);
    // 16: soft highlights (at once).
    OptionsEntry soft = DpEntry(OptionsEntryKind::CheckBox, DpPortLabel(PS_SoftHighlights));
    soft.getOn = [] { return PostFXHooks().softHighlights; };
    soft.onChange = [](int) {
        PostFXHooks().softHighlights = !PostFXHooks().softHighlights;
        SaveSettings();
    };
    hdr.push_back(soft);
    return pages;
}

// Covers the immediate values only; the pending display mode, VSync and HDR output are neither
// compared nor restored here.
bool RevertDisplayPages(const DisplayOptionsState& state)
{
    // Floats are compared exactly, so the smallest difference counts as a change. When nothing
    // differs, the early return avoids writing the settings file.
    const bool same = GSTimer::GetMaxFrameRate() == state.maxFrameRate &&
                      DpDenseReflections() == state.denseReflections && GetNightLightsLevel() == state.nightLights &&
                      DpDetailLevel() == state.detailLevel && DpGamma() == state.gamma &&
                      DpPaperWhite() == state.paperWhite && DpPeak() == state.hdrPeak &&
                      DpHighlights() == state.hdrHighlights && PostFXHooks().softHighlights == state.softHighlights;
    if (same)
        return false;
    // Values go back through the same setters the entries use, so each one again reaches the
    // device or the settings copy, whichever is in use now.
    GSTimer::SetMaxFrameRate(state.maxFrameRate);
    DpSetDenseReflections(state.denseReflections);
    SetNightLightsLevel(state.nightLights);
    DpSetDetailLevel(state.detailLevel);
    DpSetGamma(state.gamma);
    DpSetPaperWhite(state.paperWhite);
    DpSetPeak(state.hdrPeak);
    DpSetHighlights(state.hdrHighlights);
    PostFXHooks().softHighlights = state.softHighlights;
    // Saved once after the last restore, so the file receives the complete old set and not a
    // mixture.
    SaveSettings();
    return true;
}

void OpenDisplayPages(DisplayOptionsState& state, OptionsList& list, FlashPlayer* movie)
{
    if (gpMngOptions)
        gpMngOptions->RefreshDisplayModes();
    // This value and the next two are starting points for pending entries. The rest are the copies
    // RevertDisplayPages needs, so they must be taken before an entry can change anything.
    state.displayMode = MngOptions::GetDisplayMode();
    state.vsync = gpRender && gpRender->vsyncInterval != 0;
    state.hdrOutput = DpHdrOutputOn();
    state.maxFrameRate = GSTimer::GetMaxFrameRate();
    state.denseReflections = DpDenseReflections();
    state.softHighlights = PostFXHooks().softHighlights;
    state.nightLights = GetNightLightsLevel();
    state.detailLevel = DpDetailLevel();
    state.gamma = DpGamma();
    state.paperWhite = DpPaperWhite();
    state.hdrPeak = DpPeak();
    state.hdrHighlights = DpHighlights();
    DisplayOptionsState* s = &state;
    // The first callback passes the three pending values to the options manager and does nothing
    // without one. The second undoes the immediate changes.
    list.Open(
        BuildDisplayPages(state, movie),
        [s] {
            if (gpMngOptions)
                gpMngOptions->ApplyVideoWith(s->displayMode, s->vsync, s->hdrOutput);
        },
        [s] { RevertDisplayPages(*s); });
}
