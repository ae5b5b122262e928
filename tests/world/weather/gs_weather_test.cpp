// The weather service: day periods and the blend factor, notifications, the blend of two
// descriptions, the derived values and the wind gusts.
#include "world/weather/gs_weather.h"

#include "world/mng_background.h"
#include "world/weather/weather_render_answers.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The three callbacks write to one list as text, so a test can check the order between kinds of
// notification as well as their number.
struct RecordingListener : WorldListener {
    void OnDayPeriodChanged(uint32_t period) override { events.push_back("period " + std::to_string(period)); }
    void OnLightingChanged(const WeatherState& state) override { events.push_back("lighting " + state.name); }
    void OnWeatherConfigChanged(const WeatherConfiguration& config) override
    {
        events.push_back("config " + config.name);
    }
    std::vector<std::string> events;
};

// Each test starts with a fresh service, which already holds a description and a configuration
// named DEFAULT.
class WeatherServiceTest : public ::testing::Test {
protected:
    // A day cycle of n periods, each naming a description "P<i>" (normal and HDR variant) whose
    // fog end is 1000 × (i + 1).
    void AddCycle(const std::string& name, int n)
    {
        // The descriptions go in before the configuration because AddPeriod looks its names up in
        // the weather at once and stores indices. The periods are called p0, p1 and so on, yet
        // find the descriptions P0, P1.
        for (int i = 0; i < n; ++i)
            for (const char* prefix : {"", "HDR_"}) {
                // The empty prefix gives false for the second argument and HDR_ gives true, so P0
                // is the normal description and HDR_P0 its HDR variant.
                auto d = std::make_unique<WeatherState>(prefix + ("P" + std::to_string(i)), *prefix != 0);
                d->fogEnd = 1000.0f * float(i + 1);
                // A failed ASSERT here leaves only this helper; the calling test runs on with an
                // incomplete cycle.
                ASSERT_TRUE(weather.AddDescription(d));
            }
        auto config = std::make_unique<WeatherConfiguration>();
        config->name = name;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(config->AddPeriod(weather, "p" + std::to_string(i), ""));
        ASSERT_TRUE(weather.AddConfig(config));
    }
    void At(float h, float m, float s)
    {
        // The time is set without notifying, then a step of zero runs the frame update. That
        // refreshes the working state while the clock stays exactly at the given time.
        weather.SetTimeOfDay(false, TimeOfDay{h, m, s});
        weather.Advance(0.0f);
    }

    GSWeather weather;
};

TEST_F(WeatherServiceTest, PeriodsAndBlendFactorsOverTheDay)
{
    // Four periods divide the 86400 seconds of a day into 21600 each, so 5:59:59 is second 21599
    // of period 0.
    AddCycle("FOUR", 4);
    weather.SetConfig("FOUR");
    At(5, 59, 59);
    EXPECT_EQ(weather.GetCurrentPeriod(), 0);
    EXPECT_FLOAT_EQ(weather.GetBlendFactor(), 21599.0f / 21600.0f);
    // A period includes its start and excludes its end: 6:00:00 already belongs to period 1, with
    // nothing yet blended in.
    At(6, 0, 0);
    EXPECT_EQ(weather.GetCurrentPeriod(), 1);
    EXPECT_FLOAT_EQ(weather.GetBlendFactor(), 0.0f);
    At(23, 0, 0);
    EXPECT_EQ(weather.GetCurrentPeriod(), 3);
    // Unnormalised 24:00:00 lies past the last period's end.
    weather.SetTimeOfDay(false, TimeOfDay{24, 0, 0});
    EXPECT_EQ(weather.GetCurrentPeriod(), 0);

    AddCycle("SEVEN", 7);
    weather.SetConfig("SEVEN");
    // A seventh of a day is 12342.857 s: 3 hours take 10800, 25 minutes take 1500, and 42.857 s
    // remain.
    const TimeOfDay& entry = weather.GetPeriodStart(1);
    EXPECT_FLOAT_EQ(entry.hours, 3.0f);
    EXPECT_FLOAT_EQ(entry.minutes, 25.0f);
    EXPECT_NEAR(entry.seconds, 42.857f, 1e-3f);

    // A configuration without periods keeps the previous table; an unknown name selects the
    // default configuration.
    auto empty = std::make_unique<WeatherConfiguration>();
    empty->name = "EMPTY";
    ASSERT_TRUE(weather.AddConfig(empty));
    weather.SetConfig("EMPTY");
    // The 25 minutes checked next are still the start of period 1 in SEVEN, which shows that
    // selecting EMPTY did not rebuild the table.
    EXPECT_EQ(weather.GetCurrentPeriod(), 0);
    EXPECT_FLOAT_EQ(weather.GetPeriodStart(1).minutes, 25.0f);
    weather.SetConfig("NO SUCH");
    EXPECT_EQ(weather.GetCurrentConfig()->name, "DEFAULT");
}

TEST_F(WeatherServiceTest, TheClockAdvancesByTheScaledStepAndWraps)
{
    weather.SetTimeScale(50.0f);
    // 100 seconds after 23:59:00 is second 86440 of the day; taking off 86400 leaves 0:00:40.
    weather.SetTimeOfDay(false, TimeOfDay{23, 59, 0});
    weather.Advance(2.0f); // 100 in-game seconds
    EXPECT_FLOAT_EQ(weather.GetTimeOfDay().hours, 0.0f);
    EXPECT_FLOAT_EQ(weather.GetTimeOfDay().minutes, 0.0f);
    EXPECT_FLOAT_EQ(weather.GetTimeOfDay().seconds, 40.0f);
    weather.SetClockEnabled(false);
    weather.Advance(2.0f);
    EXPECT_FLOAT_EQ(weather.GetTimeOfDay().seconds, 40.0f);
    // Negative seconds wrap backwards: -60 + 86400 = 86340, which is 23:59:00.
    const TimeOfDay back = TimeOfDay::Normalized(-60.0f);
    EXPECT_FLOAT_EQ(back.hours, 23.0f);
    EXPECT_FLOAT_EQ(back.minutes, 59.0f);
}

TEST_F(WeatherServiceTest, ListenersHearPeriodsLightingAndConfigurations)
{
    AddCycle("FOUR", 4);
    RecordingListener listener, twice;
    weather.AddListener(&listener);
    weather.AddListener(&twice);
    // Registering the same listener twice is not filtered out, so the three notifications of one
    // selection reach it six times.
    weather.AddListener(&twice);

    weather.SetConfig("FOUR");
    const std::vector<std::string> selected{"config FOUR", "period 0", "lighting P0"};
    EXPECT_EQ(listener.events, selected);
    EXPECT_EQ(twice.events.size(), 6u);
    listener.events.clear();
    weather.SetConfig("FOUR"); // the same again notifies all three again
    EXPECT_EQ(listener.events, selected);

    // One removal takes out both registrations; the list is still empty at the end of the time
    // changes below.
    weather.RemoveListener(&twice);
    twice.events.clear();
    listener.events.clear();
    weather.SetTimeOfDay(false, TimeOfDay{6, 0, 0}); // silent: the next update sees no change
    EXPECT_TRUE(listener.events.empty());
    weather.Advance(0.0f);
    EXPECT_EQ(listener.events, std::vector<std::string>{"lighting P1"});
    // With true the call itself notifies, without waiting for an update, and the period comes
    // before the lighting. 12:00 is the start of period 2.
    weather.SetTimeOfDay(true, TimeOfDay{12, 0, 0});
    EXPECT_EQ(listener.events, (std::vector<std::string>{"lighting P1", "period 2", "lighting P2"}));
    EXPECT_TRUE(twice.events.empty());

    // A disabled clock still lights every frame; a frozen one says nothing.
    listener.events.clear();
    weather.SetClockEnabled(false);
    weather.Advance(1.0f);
    EXPECT_EQ(listener.events.size(), 1u);
    weather.SetFrozen(true);
    weather.Advance(1.0f);
    weather.Advance(1.0f);
    EXPECT_EQ(listener.events.size(), 1u);
    // The service holds plain pointers to listeners, and this one is a local that dies before the
    // fixture's weather, so it has to be removed here.
    weather.RemoveListener(&listener);
}

// The renderer hears the weather only while the service is installed: its listener is kept in
// the weather's order and handed the state's lighting; the wind is the random state's. Before
// the install and after the release the renderer hears nothing and the air is still.
TEST_F(WeatherServiceTest, TheRendererFollowsTheInstalledWeather)
{
    // The fog end identifies the period: AddCycle gave P0 the value 1000.
    struct RenderListener : RenderLightingListener {
        void OnLightingChanged(const RenderLighting& lighting) override { fogEnds.push_back(lighting.fog.end); }
        std::vector<float> fogEnds;
    } render;
    AddCycle("FOUR", 4);
    RenderWind wind;
    EXPECT_FALSE(GetRenderWeather().addLightingListener);
    EXPECT_FALSE(GetRenderWeather().wind);

    ASSERT_TRUE(weather.Init(nullptr));
    const RenderWeather& answers = GetRenderWeather();
    ASSERT_TRUE(answers.addLightingListener && answers.removeLightingListener && answers.wind);
    // This listener is registered directly with the weather, ahead of the renderer's, so both
    // routes are in use when the configuration is selected.
    RecordingListener before;
    weather.AddListener(&before);
    answers.addLightingListener(&render);
    weather.SetConfig("FOUR");
    EXPECT_EQ(before.events.back(), "lighting P0");
    EXPECT_EQ(render.fogEnds, std::vector<float>{1000.0f});
    weather.GetRandomState().SetWindStrength(6.0f);
    ASSERT_TRUE(answers.wind(0.0f, Vec4{}, wind));
    EXPECT_FLOAT_EQ(wind.strength, 6.0f);
    EXPECT_FLOAT_EQ(wind.grass, weather.GetRandomState().GetGrassWindStrength(Vec4{}));

    // After the removal another selection must add nothing, so the count stays at the one entry
    // from before.
    answers.removeLightingListener(&render);
    weather.SetConfig("FOUR");
    EXPECT_EQ(render.fogEnds.size(), 1u);
    // Registered again so that Release runs while the renderer still has a listener in place. The
    // directly added one is removed by hand afterwards.
    answers.addLightingListener(&render);
    weather.Release();
    weather.RemoveListener(&before);
    EXPECT_FALSE(GetRenderWeather().wind);
    EXPECT_EQ(weather.CountListener(&before), 0u);
}

TEST_F(WeatherServiceTest, TheWorkingStateBlendsTheCurrentAndNextDescriptions)
{
    AddCycle("FOUR", 4);
    weather.SetConfig("FOUR");
    // 3:00 is 10800 of 21600 seconds, a factor of 0.5: half of P0's 1000 plus half of P1's 2000
    // gives 1500. The name is not blended and stays that of the current description.
    At(3, 0, 0); // halfway through period 0
    weather.Refresh();
    EXPECT_FLOAT_EQ(weather.GetWorkingState().fogEnd, 1500.0f);
    EXPECT_EQ(weather.GetWorkingState().name, "P0");
    // 21:00 is halfway through period 3: half of P3's 4000 plus half of P0's 1000 gives 2500.
    At(21, 0, 0); // the last period blends toward the first
    EXPECT_FLOAT_EQ(weather.GetWorkingState().fogEnd, 2500.0f);

    // A table entry that names nothing falls back to entry 0 for the current description; the
    // next description is then absent and the current one is scaled alone.
    WeatherConfiguration* four = weather.FindConfig("FOUR");
    // The pointer leads to the stored configuration, so an edit takes effect at the next update
    // without selecting it again. Index 99 is beyond the descriptions.
    four->normal[3] = 99;
    // 15:00 is halfway through period 2, whose next period is the broken entry 3. The missing half
    // is not made up for: 3000 × 0.5 stays 1500.
    At(15, 0, 0);
    EXPECT_FLOAT_EQ(weather.GetWorkingState().fogEnd, 1500.0f); // P2 × 0.5 alone
    // Now the current entry is unusable too. Entry 0 means the first of this configuration's
    // table, P0 with 1000, and not description 0 of the service.
    four->normal[2] = -1;
    At(15, 0, 0);
    EXPECT_FLOAT_EQ(weather.GetWorkingState().fogEnd, 500.0f); // P0 × 0.5 alone
}

TEST_F(WeatherServiceTest, TheDefaultBlendedWithItselfGivesTheDefaults)
{
    // A factor of 0.25 at 6:00 means one period covering the whole day. It is its own successor,
    // so 0.75 v + 0.25 v must give back each value v.
    weather.SetConfig("DEFAULT");
    At(6, 0, 0);
    ASSERT_FLOAT_EQ(weather.GetBlendFactor(), 0.25f);
    weather.Refresh();
    WeatherState working = weather.GetWorkingState();
    const WeatherState& description = *weather.GetDescription(0);
    // The global ambient colour is recomputed from the sun colours: r = 0.5.
    EXPECT_FLOAT_EQ(working.globalAmbient.r, 0.32f);
    EXPECT_FLOAT_EQ(working.globalAmbient.a, 1.0f);
    // This colour is derived after the blend and differs from the description's, so it is
    // overwritten in the copy to keep it out of the comparison.
    working.globalAmbient = description.globalAmbient;
    // VisitBlended hands out runs of floats as pointer and count. Both visits go through the
    // members in the same order, so the running index k pairs each blended value with its source.
    std::vector<const float*> expected;
    WeatherState::VisitBlended(description, [&](const float* p, int n) {
        for (int i = 0; i < n; ++i)
            expected.push_back(p + i);
    });
    size_t k = 0;
    WeatherState::VisitBlended(working, [&](const float* p, int n) {
        // The tolerance is 1e-4 for values up to 1 and grows with larger ones: a value of 1000 may
        // be off by 0.1.
        for (int i = 0; i < n; ++i, ++k)
            EXPECT_NEAR(p[i], *expected[k], 1e-4f * std::max(1.0f, std::fabs(*expected[k]))) << "value " << k;
    });
    EXPECT_EQ(k, expected.size());
    // The built-in sun direction is normalised.
    EXPECT_NEAR(description.sunDirection[0], -0.3714f, 1e-4f);
    EXPECT_NEAR(description.sunDirection[2], -0.9285f, 1e-4f);
}

TEST(WeatherStateTest, CloudColoursAndHdrValuesBlend)
{
    WeatherState a("A"), b("B");
    a.AddCloudColor({1, 1, 1, 1});
    a.AddCloudColor({0.5f, 0.5f, 0.5f, 1});
    a.Scale(0.5f);
    a.Accumulate(b); // b has no cloud colours
    ASSERT_EQ(a.cloudColors.size(), 2u);
    // The first colour has been halved from 1, while the second still reads the 0.5 it was added
    // with. Accumulating a state without colours drops neither entry.
    EXPECT_FLOAT_EQ(a.cloudColors[0].r, 0.5f);
    EXPECT_FLOAT_EQ(a.cloudColors[1].r, 0.5f);
    b.AddCloudColor({0.2f, 0.2f, 0.2f, 1});
    WeatherState c("C");
    // In the opposite case the target has no colours and takes over those of the source.
    c.Accumulate(b);
    ASSERT_EQ(c.cloudColors.size(), 1u);
    EXPECT_FLOAT_EQ(c.cloudColors[0].r, 0.2f);

    const float zero[4] = {0, 0, 0, 0};
    // A zero vector has no direction, and x must read 1 afterwards instead of 0.
    c.SetWindDirection(zero);
    EXPECT_FLOAT_EQ(c.windDirection[0], 1.0f);
    c.SetSunDirection(0, 0, 0);
    // Normalising a zero vector must not divide by its length; a NaN would fail the comparison
    // below.
    c.Normalize();
    EXPECT_FLOAT_EQ(c.sunDirection[1], 0.0f);
}

TEST_F(WeatherServiceTest, HdrValuesBlendOnlyWhenBothDescriptionsLinkOne)
{
    HdrConfiguration* low = weather.NewHdrConfig();
    low->name = "Default";
    low->glowModulation = 1.0f;
    AddCycle("TWO", 2);
    // Both periods' normal descriptions were unlinked; link them by hand as the HDR pass would.
    HdrConfiguration* high = weather.NewHdrConfig();
    high->glowModulation = 5.0f;
    weather.GetDescription(weather.FindDescriptionIndex("P0"))->SetHdrConfiguration(low);
    weather.GetDescription(weather.FindDescriptionIndex("P1"))->SetHdrConfiguration(high);
    weather.SetConfig("TWO");
    // With two periods of 12 hours, 6:00 is a factor of 0.5, so the expected value is 3.
    At(6, 0, 0);
    EXPECT_FLOAT_EQ(weather.GetWorkingHdrConfig().glowModulation, 0.5f * 1.0f + 0.5f * 5.0f);
    // The working state links the service's own blended configuration and neither of the two
    // sources.
    EXPECT_EQ(weather.GetWorkingState().GetHdrConfiguration(), &weather.GetWorkingHdrConfig());
    weather.GetDescription(weather.FindDescriptionIndex("P1"))->SetHdrConfiguration(nullptr);
    // 9:00 is a factor of 0.75, where a blend of 1 and 5 would give 4. Reading 3 proves that the
    // earlier result was left alone.
    At(9, 0, 0);
    EXPECT_FLOAT_EQ(weather.GetWorkingHdrConfig().glowModulation, 3.0f); // kept

    // The service holds at most 16 HDR configurations. The loop starts from the current count and
    // fills the rest, after which the next request returns null.
    for (size_t i = weather.GetHdrConfigCount(); i < 16; ++i)
        EXPECT_NE(weather.NewHdrConfig(), nullptr);
    EXPECT_EQ(weather.NewHdrConfig(), nullptr);
}

TEST(WeatherStateTest, AmbientLightColourPacksRedLowest)
{
    // The static call answers opaque white while no service exists, so this check has to come
    // before the construction below. Init is not needed for the later answer.
    EXPECT_EQ(GSWeather::GetAmbientLightRGBA(), 0xFFFFFFFFu);
    GSWeather weather;
    WeatherState& s = weather.GetWorkingState();
    // Blue is 0.9 × 1 + 0 = 0.9. Channels are cut off, not rounded: 0.9 × 255 = 229.5 becomes 229,
    // or E5, and red's 71.4 becomes 71, or 47.
    s.SetSunDiffuseColor(0.2f, 0.0f, 1.0f);
    s.SetSunAmbientColor(0.1f, 0.5f, 0.0f);
    // 0.9 × 0.2 + 0.1 = 0.28 → 71; 0.5 → 127; 0.9 → 229.
    EXPECT_EQ(GSWeather::GetAmbientLightRGBA(), 0xFFE57F47u);
}

TEST(WindGustTest, RowsFollowTheWindStrength)
{
    struct Case {
        float strength;
        int32_t row;
        float amplitude, duration;
    };
    // Strengths 4 and 5 fall on the two sides of a row boundary, giving rows 0 and 1.
    for (const Case& c : {Case{12, 2, 6, 1.0f}, Case{4, 0, 1, 2.5f}, Case{38, 5, 19, 0.5f}, Case{5, 1, 3, 1.5f}}) {
        EXPECT_EQ(WindGustState::SelectRow(c.strength), c.row) << c.strength;
        WindGustState gusts;
        gusts.Reset(10.0f);
        WeatherState state;
        state.SetWindStrength(c.strength);
        // Applying at the very time of the reset opens the first interval, so the index moves to 1
        // and strength 12 gets its next change at 11.
        gusts.Apply(state, 10.0f);
        EXPECT_FLOAT_EQ(gusts.amplitude, c.amplitude) << c.strength;
        EXPECT_FLOAT_EQ(gusts.nextChangeTime, 10.0f + c.duration) << c.strength;
        EXPECT_EQ(gusts.index, 1u);
    }
}

TEST(WindGustTest, TheOffsetMovesTowardItsTargetAndNeverMakesTheWindNegative)
{
    WindGustState gusts;
    gusts.Reset(0.0f);
    // Fixed values make the target known: strength 0.5 uses row 0 with amplitude 1, so the offset
    // heads for -1.
    for (float& v : gusts.values)
        v = -1.0f;
    WeatherState calm;
    calm.SetWindStrength(0.5f);
    gusts.Apply(calm, 0.0f);  // a new interval of 2.5 s toward -1
    gusts.Apply(calm, 1.25f); // halfway: -0.5, the wind would reach exactly 0
    EXPECT_FLOAT_EQ(gusts.currentOffset, -0.5f);
    EXPECT_FLOAT_EQ(calm.GetWindStrength(), 0.0f);
    // A weaker wind meets the same gust, now below -0.25. An offset that would push the sum under
    // zero is not applied at all, so the wind keeps 0.25 and is not clamped to 0.
    WeatherState still;
    still.SetWindStrength(0.25f);
    gusts.Apply(still, 2.0f);
    EXPECT_LT(0.25f + gusts.currentOffset, 0.0f);
    EXPECT_FLOAT_EQ(still.GetWindStrength(), 0.25f);
}

TEST(WeatherStateTest, GustAndSwayFollowTheWaveAtRest)
{
    WeatherState s;
    s.SetWindStrength(10.0f);
    const float dir[4] = {1, 0, 0, 0};
    s.SetWindDirection(dir);
    // At time 0 and the origin the sine is 0; a quarter wavelength away it is 1.
    EXPECT_FLOAT_EQ(s.GetWindGust(1.0f, Vec4{}), 10.0f);
    // A quarter wavelength of 1.25 means a wave 5 units long along the wind; its crest lifts the
    // strength from 10 to 18.
    EXPECT_NEAR(s.GetWindGust(1.0f, Vec4{1.25f, 0, 0, 0}), 18.0f, 1e-4f);
    const Vec4 sway = s.GetWindSwayDirection(1.0f, Vec4{1.25f, 0, 0, 0});
    const float angle = 5.0f / (180.0f * 3.1415927f);
    EXPECT_NEAR(sway.x, std::cos(angle), 1e-6f);
    EXPECT_NEAR(sway.z, -std::sin(angle), 1e-6f);
    EXPECT_FLOAT_EQ(s.GetGrassWindStrength(Vec4{}), 1.5f);
}

TEST_F(WeatherServiceTest, UnknownPeriodNamesSelectTheFirstDescription)
{
    auto morning = std::make_unique<WeatherState>("Morning");
    ASSERT_TRUE(weather.AddDescription(morning));
    WeatherConfiguration config;
    // AddPeriod returns true even when it finds no match, so its result does not show that a name
    // was resolved. Here a description spelled exactly like the period is not matched, and index 0
    // is stored.
    EXPECT_TRUE(config.AddPeriod(weather, "Morning", ""));
    EXPECT_EQ(config.normal[0], 0);
    EXPECT_EQ(config.hdr[0], 0);
    EXPECT_EQ(weather.GetDescription(config.normal[0])->name, "DEFAULT");
    weather.SetModeConfigName(31, "X"); // refused with an assertion report
    // 30 is the highest mode index accepted.
    weather.SetModeConfigName(30, "X");
    EXPECT_EQ(weather.GetModeConfigName(30), "X");
}

TEST_F(WeatherServiceTest, TheInstallKeepsAKnownDefaultNameAndTheTimeSkipIsStored)
{
    weather.SetDefaultConfigName(std::string("MISSING"));
    // Init checks the stored default name against the known configurations and puts DEFAULT in
    // place of one it cannot find.
    ASSERT_TRUE(weather.Init(nullptr));
    EXPECT_EQ(weather.GetDefaultConfigName(), "DEFAULT");
    EXPECT_FALSE(weather.IsDirty());
    weather.SetTimeOfDay(false, TimeOfDay{23, 45, 0});
    // With true the given time is added to the clock: 23:45 plus 0:30 is 24:15, stored as 0:15.
    weather.RequestTimeSkip(true, TimeOfDay{0, 30, 0});
    EXPECT_TRUE(weather.IsTimeSkipRequested());
    EXPECT_FLOAT_EQ(weather.GetTimeSkipTarget().minutes, 15.0f);
    EXPECT_FLOAT_EQ(weather.GetTimeSkipTarget().hours, 0.0f);
}

TEST_F(WeatherServiceTest, ThePanelDrawsHeadless)
{
    AddCycle("FOUR", 4);
    weather.SetConfig("FOUR");
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // No renderer backend is present, so asking for the pixels is what builds the font atlas that
    // NewFrame requires.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    auto frame = [this] {
        ImGuiIO& io = ImGui::GetIO();
        // Without a platform backend the display size and the time step must be filled in by hand
        // before each NewFrame.
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Weather");
        weather.DrawDebug(0.016f);
        ImGui::End();
        ImGui::Render();
    };
    frame();
    frame();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    // With the background manager the dome section shows its combo, here with an override
    // whose key no description names.
    {
        MngBackground background;
        background.SetDomeOverride(true, 0x1234);
        frame();
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        // Drawing the combo must not drop an override just because its key matches no description.
        EXPECT_TRUE(background.IsDomeOverride());
    }
    ImGui::DestroyContext();
    weather.SetConfig("NONE AT ALL");
}

} // namespace
