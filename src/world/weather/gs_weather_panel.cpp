// The weather service's debug panel: the clock, the blend of the current day period, the sky
// dome override and the working state's sun colours.
#include "world/weather/gs_weather.h"

#include "core/name_hash.h"
#include "world/mng_background.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Shows one colour of a weather state and writes an edit back through the given setter. `value` is
// a copy, so dragging changes only the local array, and the state changes only in a frame where
// the widget reports an edit. The setter takes three floats, so the fourth component is shown but
// not passed on. Equal minimum and maximum of 0 leave the drag without bounds.
void WeatherPanelColour(const char* label, Color4 value, void (WeatherState::*set)(float, float, float),
                        WeatherState& state)
{
    float v[4] = {value.r, value.g, value.b, value.a};
    if (ImGui::DragFloat4(label, v, 1.0f, 0.0f, 0.0f, "%.3f"))
        (state.*set)(v[0], v[1], v[2]);
}

} // namespace

void GSWeather::DrawDebug(float /*delta*/)
{
    ImGui::Text("Time of day");
    ImGui::Separator();
    bool frozen = IsFrozen();
    if (ImGui::Checkbox("Freeze time", &frozen))
        SetFrozen(frozen);
    ImGui::DragFloat("Time scale", &timeScale, 1.0f, 0.0f, 10000.0f, "%.3f");
    // The fractions are cut for the sliders: 37.8 seconds shows as 37. The clock is written only
    // when a slider moves, since writing it every frame would drop the fraction each time.
    int h = int(timeOfDay.hours), m = int(timeOfDay.minutes), s = int(timeOfDay.seconds);
    bool changed = ImGui::SliderInt("Hours", &h, 0, 23, "%d");
    // `|=` does not short-circuit, so the later sliders are still drawn after an earlier one has
    // changed.
    changed |= ImGui::SliderInt("Minutes", &m, 0, 59, "%d");
    changed |= ImGui::SliderInt("Seconds", &s, 0, 59, "%d");
    if (changed)
        DebugSetTime(TimeOfDay{float(h), float(m), float(s)});
    ImGui::Text("Active day period: %d", currentPeriod);

    ImGui::Text("Day period blend");
    ImGui::Separator();
    if (currentConfig && currentConfig->periodCount >= 1) {
        const int32_t p = currentPeriod;
        const int32_t q = NextPeriod(p);
        const WeatherState* current = CurrentDescription();
        const WeatherState* next = DescriptionAt(q);
        // The weight of the current state; the next one gets the rest. A blend factor of 0.25
        // shows 0.75 and 0.25, and the clamp keeps both within 0 to 1.
        const float c = std::clamp(1.0f - blendFactor, 0.0f, 1.0f);
        ImGui::Text("Coeff (t) : %.5f", blendFactor);
        ImGui::Text("%-32s x %.5f", current ? current->name.c_str() : "<none>", c);
        ImGui::Text("%-32s x %.5f", next ? next->name.c_str() : "<none>", 1.0f - c);
        const TimeOfDay& from = periodStart[std::clamp(p, 0, kMaxNumConfig - 1)];
        // When the next period is 0 the day wraps, so the span ends with the day and not at period
        // 0's start, which would lie before `from`.
        const TimeOfDay to = q == 0 ? TimeOfDay{23, 59, 59} : periodStart[std::clamp(q, 0, kMaxNumConfig - 1)];
        ImGui::Text("Period %d spans %02d:%02d:%02d -> %02d:%02d:%02d", p, int(from.hours), int(from.minutes),
                    int(from.seconds), int(to.hours), int(to.minutes), int(to.seconds));
        ImGui::DragFloat("Target t", &debugTargetT, 0.001f, 0.0f, 1.0f, "%.5f");
        ImGui::SameLine();
        if (ImGui::Button("Go to t")) {
            const float b = from.Seconds();
            const float e = q == 0 ? TimeOfDay{23, 59, 59.999f}.Seconds() : to.Seconds();
            // Linear between the period's two ends: from 21600 to 36000 seconds, a target of 0.25
            // gives 25200.
            DebugSetTime(TimeOfDay::Normalized(b + (e - b) * debugTargetT));
        }
        const Vec4 sun = working.GetSunDirection();
        // The direction runs from the sun to the ground, so its y is negated: y = -0.5 gives 30
        // degrees. The clamp keeps rounding from pushing asin out of its domain, and the factor
        // turns radians into degrees.
        const float elevation = -std::asin(std::clamp(sun.y, -1.0f, 1.0f)) * 57.29578f;
        ImGui::Text("SUNDIR working   : %.6f %.6f %.6f (%.2f deg)", sun.x, sun.y, sun.z, elevation);
        const Vec4 sunRandom = random.GetSunDirection();
        ImGui::Text("SUNDIR random : %.6f %.6f %.6f", sunRandom.x, sunRandom.y, sunRandom.z);
        ImGui::Text("HEIGHTMAPCONTRAST: %.6f working / %.6f random", working.GetHeightmapContrast(),
                    random.GetHeightmapContrast());
    } else {
        ImGui::Text("No weather desc is active.");
    }

    ImGui::Text("Sky dome 2DB override");
    ImGui::Separator();
    if (MngBackground* background = gpMngBackground) {
        // The distinct dome names of all descriptions, in the order they first appear.
        std::vector<const std::string*> domes;
        // The list holds pointers into the descriptions' own names, so it must not outlive this
        // call.
        for (const WeatherState* description : descriptions) {
            const std::string& name = description->domeName;
            if (!name.empty() && std::none_of(domes.begin(), domes.end(), [&](const std::string* d) { return *d == name; }))
                domes.push_back(&name);
        }
        const char* preview = "None (weather-driven)";
        // The background gives back only a hash, so the name is found by hashing each known dome.
        // An override that matches none stays "<unknown>".
        if (background->IsDomeOverride()) {
            preview = "<unknown>";
            for (const std::string* d : domes)
                if (ComputeNameKey(d->c_str()) == background->GetOverrideHashcode())
                    preview = d->c_str();
        }
        if (ImGui::BeginCombo("Active dome", preview)) {
            if (ImGui::Selectable("None (weather-driven)", !background->IsDomeOverride()))
                background->SetDomeOverride(false, 0);
            for (const std::string* d : domes) {
                const uint64_t key = ComputeNameKey(d->c_str());
                const bool selected = background->IsDomeOverride() && background->GetOverrideHashcode() == key;
                if (ImGui::Selectable(d->c_str(), selected))
                    background->SetDomeOverride(true, key);
            }
            ImGui::EndCombo();
        }
    } else {
        ImGui::Text("MngBackground is not active.");
    }

    ImGui::Text("Weather Config");
    ImGui::Separator();
    ImGui::Text("%s", working.name.c_str());
    // These edits go to the working state itself, not to the descriptions it is blended from.
    WeatherPanelColour("SunAmbientColor", working.sunAmbient, &WeatherState::SetSunAmbientColor, working);
    WeatherPanelColour("SunDiffuseColor", working.sunDiffuse, &WeatherState::SetSunDiffuseColor, working);
    WeatherPanelColour("SunSpecularColor", working.sunSpecular, &WeatherState::SetSunSpecularColor, working);
}
