// The scene game-mode base: its managers, scene flags, the time-of-day option, the spot
// cinematics and the indoor rule.
#include "core/arg_parser.h"
#include "core/logger.h"
#include "flash/bank/bank_flash.h"
#include "flash/gs_flash.h"
#include "game/gm_scene.h"
#include "mechanism/mechanism_career.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scene_car.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "game_system.h"
#include "input/input_service_fixture.h"
#include "krv_instance.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "support/log_capture.h"
#include "support/spot_table_writer.h"

#include "world/details/birds.h"
#include "world/details/gs_details.h"
#include "world/details/papers.h"
#include "world/details/particles_detail.h"
#include "world/details/road_patch.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

// A cinematic without a timeline. It counts the calls and keeps only the state bits in step, so a
// test decides itself when playing ends.
class FakeSceneCinematic : public EntityCinematic {
public:
    explicit FakeSceneCinematic(const char* cinematicName) { name = cinematicName; }
    void PrepareResources() override { ++prepared; }
    void PlayAtSpot(const uint8_t*, float startTime) override
    {
        ++plays;
        playedFrom = startTime;
        // Replaces the state bits and leaves the others alone, so a flag such as the garage light
        // survives a play.
        flags = uint8_t((flags & ~kStateMask) | kStatePlaying);
    }
    // Clears the state but tells no listener, so a test that needs the stop event has to send it
    // to the scene itself.
    void Stop(bool release) override
    {
        flags = uint8_t(flags & ~kStateMask);
        released = release;
    }
    int prepared = 0;
    int plays = 0;
    // Below any real start time, because 0 is a valid one.
    float playedFrom = -1.0f;
    bool released = false;
};

// Owns the fake cinematics of one spot. Each test names the ones that exist, and the scene looks
// them up as it would in a loaded scenario.
class FakeSpotEntities : public EntityCollection {
public:
    explicit FakeSpotEntities(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            entities.push_back(std::make_unique<FakeSceneCinematic>(n));
    }
    EntityCinematic* FindCinematic(const char* name) override
    {
        // Ignores case, so "C_INTRO_TUTORIAL" finds an entity called "c_intro_tutorial". An
        // unknown name gives null, which the scene has to take as "this spot has none".
        for (auto& e : entities)
            if (strcasecmp(e->name.c_str(), name) == 0)
                return e.get();
        return nullptr;
    }
    // The downcast holds because the collection stores nothing but fakes; a null result stays
    // null.
    FakeSceneCinematic* Get(const char* name) { return static_cast<FakeSceneCinematic*>(FindCinematic(name)); }
    std::vector<std::unique_ptr<FakeSceneCinematic>> entities;
};

// Builds scene modes on a bare engine. The weather calls of a scene go to two hooks that record
// them, so most tests need no weather service.
class GameModeSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The step count runs on from scene to scene within a process, so without the reset the
        // streaming test would depend on the tests before it.
        GameModeScene::ResetSceneStepCountForTests();
        GetSceneWeatherTestSeam().setTimeOfDay = [this](int32_t h, int32_t m) { timesOfDay.push_back({h, m}); };
        GetSceneWeatherTestSeam().setConfig = [this](const char* name) { configs.push_back(name); };
    }
    void TearDown() override
    {
        // The hooks capture the fixture, so they are replaced by empty ones before it goes. A time
        // of day still pending would be applied by the next test's first scene.
        GetSceneWeatherTestSeam() = SceneWeatherTestSeam{};
        gPendingTimeOfDay = PendingTimeOfDay{};
    }
    std::unique_ptr<GameModeScene> MakeScene(int32_t modeId)
    {
        // The mode is requested before the scene is built, so the constructor already finds its id
        // and name.
        engine.RequestGameMode(modeId);
        auto scene = std::make_unique<GameModeScene>();
        // No fades and no wait, so the first update is a loop step.
        scene->SetFadeFlags(0);
        return scene;
    }

    // A member, so the engine outlives the scenes that the test bodies create.
    EngineInstance engine{nullptr, 0};
    std::vector<std::pair<int32_t, int32_t>> timesOfDay;
    std::vector<std::string> configs;
};

// A scene whose light factor, frozen state and lighting step the test drives.
class LitScene : public GameModeScene {
public:
    // Replaces the rule of the base class, so a test can freeze the scene without the game state
    // behind it.
    bool IsFrozen() const override { return frozen; }
    void SetLightFactor(float factor) { lightFactor = factor; }
    using GameModeScene::UpdateLighting;
    bool frozen = false;
};

} // namespace

TEST_F(GameModeSceneTest, FifteenManagersRegisterInTheirOrder)
{
    LogSetVerbose(true);
    testsupport::StderrLog capture;
    // The managers register in the constructor, so building the scene inside the capture is
    // enough; nothing is started.
    auto scene = MakeScene(13);
    const std::string text = capture.Stop();
    LogSetVerbose(false);
    const std::vector<std::string> names = {
        "MngFlashGM", "Shadow",   "MngActor", "NoName",                "ZONE",      "DbgScnrc",
        "MngCinematics", "Music", "MngFade", "MngFlashLocalize",   "MngPanel",  "ShowCaseCarControl",
        "Rental",  "MngFlashCounter", "MngDebugHUD"};
    size_t at = 0;
    for (const std::string& name : names) {
        const std::string line = "Registered manager '" + name + "' (for game mode 'Goodies')";
        // Each search begins at the previous hit, so a line that exists but comes too early is not
        // found and the test fails on order as well as on absence.
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(scene->GetManagers().size(), GameModeScene::kManagerCount);
    EXPECT_EQ(scene->GetActors().firstFlag, 1u);
    EXPECT_EQ(gpGameModeScene, scene.get());
    EXPECT_EQ(gpMngFade, &scene->GetFade());
    // The destructor clears both globals, so nothing can reach the scene or its fade manager
    // afterwards.
    scene.reset();
    EXPECT_EQ(gpGameModeScene, nullptr);
    EXPECT_EQ(gpMngFade, nullptr);
}

TEST_F(GameModeSceneTest, TheStreamingFlagWaitsForTheSixtiethSceneStepOfTheRun)
{
    {
        auto first = MakeScene(1);
        // Steps 1 to 59 leave the flag clear, and the 60th update sets it.
        for (int step = 1; step <= 59; ++step)
            first->Update(0.0f, 0.0f);
        EXPECT_FALSE(first->GetSceneFlags() & GameModeScene::kSceneStreamingWarm);
        first->Update(0.0f, 0.0f);
        EXPECT_TRUE(first->GetSceneFlags() & GameModeScene::kSceneStreamingWarm);
    }
    // The flag belongs to the scene and starts clear, but the count belongs to the run: the first
    // update here is step 61, which is past the limit, so the flag comes at once.
    auto later = MakeScene(2);
    EXPECT_FALSE(later->GetSceneFlags() & GameModeScene::kSceneStreamingWarm);
    later->Update(0.0f, 0.0f);
    EXPECT_TRUE(later->GetSceneFlags() & GameModeScene::kSceneStreamingWarm);
}

TEST_F(GameModeSceneTest, TheTimeOfDayOptionAppliesOnceAtTheNextSceneStart)
{
    const char* words[] = {"", "-tod", "21:30"};
    // The option only stores the time, because no scene exists yet to take it.
    ArgParser::Instance().Parse(words, 3);
    EXPECT_TRUE(gPendingTimeOfDay.pending);
    // Each temporary scene is destroyed at the end of its statement. The first start uses the
    // stored time up, so the second adds no entry to the list.
    MakeScene(1)->Start();
    MakeScene(1)->Start();
    EXPECT_EQ(timesOfDay, (std::vector<std::pair<int32_t, int32_t>>{{21, 30}}));
    // A text that is not a time is refused and leaves nothing pending.
    EXPECT_FALSE(SetPendingTimeOfDay("noon"));
    EXPECT_FALSE(gPendingTimeOfDay.pending);
}

TEST_F(GameModeSceneTest, WithoutHooksTheWeatherServiceTakesTheTimeOfDay)
{
    // With the hooks removed the scene takes its normal way to the weather service.
    GetSceneWeatherTestSeam() = SceneWeatherTestSeam{};
    GSWeather* saved = gpWeather;
    // The pointer is emptied and the test does not set it again, so the local service has to
    // install itself for the scene to reach it.
    gpWeather = nullptr;
    {
        GSWeather weather;
        ASSERT_TRUE(SetPendingTimeOfDay("21:30"));
        MakeScene(1)->Start();
        // 21:30 is 75600 + 1800 = 77400 seconds after midnight.
        EXPECT_FLOAT_EQ(weather.GetTimeOfDay().Seconds(), 21.0f * 3600.0f + 30.0f * 60.0f);
        EXPECT_FALSE(gPendingTimeOfDay.pending);
    }
    gpWeather = saved;
}

TEST_F(GameModeSceneTest, ASceneModeFollowsTheWeatherFromItsInitUntilItsReleaseOrItsEnd)
{
    GSWeather* saved = gpWeather;
    gpWeather = nullptr;
    {
        GSWeather weather;
        auto scene = MakeScene(1);
        ASSERT_TRUE(scene->Init(nullptr));
        ASSERT_TRUE(scene->Init(nullptr)); // a second start registers it once
        EXPECT_EQ(weather.CountListener(scene.get()), 1u);
        scene->Release();
        EXPECT_EQ(weather.CountListener(scene.get()), 0u);
        ASSERT_TRUE(scene->Init(nullptr));
        // Kept as an address to search for once the scene is gone; the test does not read through
        // it.
        const WorldListener* listener = scene.get();
        // This time there is no Release, so the destructor has to take the scene off the weather's
        // list; otherwise the weather would keep a pointer to a dead scene.
        scene.reset();
        EXPECT_EQ(weather.CountListener(listener), 0u);
    }
    gpWeather = saved;
}

// The lighting step grades the enabled colour steps with the weather's saturation (times the
// light factor, clamped), contrast and balance; HDR also takes the glow and star pairs and the
// middle grey times 2 to the power of the exposure. A frozen scene and a switched-off step keep
// what they have.
TEST_F(GameModeSceneTest, TheLightingStepGradesTheEnabledColourStepsWithTheWeather)
{
    GSWeather* savedWeather = gpWeather;
    GSPostFX* savedPostFX = gpPostFX;
    gpWeather = nullptr;
    gpPostFX = nullptr;
    {
        GSWeather weather;
        // Brings the working state up to date before the test writes its own values into it.
        weather.RefreshIfDirty();
        WeatherState& state = weather.GetWorkingState();
        state.desaturation = 0.8f;
        state.contrast = 1.3f;
        // The third value lies outside the range on purpose: 2.0 has to arrive as 1.0, while -0.2
        // is in range and arrives unchanged.
        const float balance[3] = {0.1f, -0.2f, 2.0f};
        state.SetBalance(balance);
        state.hdrExposure = 1.0f;
        // As the checks below show, 0.7 and 1.2 become the thresholds of the glow and the star
        // pass, and 2.5 and 4.0 the strengths with which they are mixed in.
        weather.GetWorkingHdrConfig() = {"Dusk", 0.7f, 2.5f, 1.2f, 4.0f};
        state.SetHdrConfiguration(&weather.GetWorkingHdrConfig());

        GSPostFX postfx;
        auto* grey = new PostFXStepDesaturate(&postfx);
        // The step is handed over to the service's table; the test keeps the pointer only to look
        // at it and does not delete it.
        postfx.steps[GSPostFX::kStepDesaturate] = grey;
        ASSERT_TRUE(grey->Create());
        auto* hdri = new PostFXStepHDRI(&postfx);
        postfx.steps[GSPostFX::kStepHDRI] = hdri;
        // This step is not created in full. The lighting code needs just these three nodes, so
        // they are put in by hand.
        hdri->compose = new PostFXNodeHDR();
        hdri->glowBright = new PostFXNodeModulateHDR();
        hdri->starBright = new PostFXNodeModulateHDR();

        engine.RequestGameMode(1);
        LitScene scene;
        scene.SetLightFactor(1.5f);
        scene.frozen = true;
        scene.UpdateLighting();
        // Still the 1.0 of a new node and not the weather's 1.3: a frozen scene leaves both steps
        // alone.
        EXPECT_FLOAT_EQ(grey->desaturate->contrast, 1.0f);
        EXPECT_FLOAT_EQ(hdri->compose->contrast, 1.0f);

        scene.frozen = false;
        scene.UpdateLighting();
        const PostFXNodeDesaturate& d = *grey->desaturate;
        EXPECT_FLOAT_EQ(d.saturation, 1.0f); // 0.8 x 1.5, clamped
        EXPECT_FLOAT_EQ(d.contrast, 1.3f);
        EXPECT_FLOAT_EQ(d.balance[0], 0.1f);
        EXPECT_FLOAT_EQ(d.balance[1], -0.2f);
        EXPECT_FLOAT_EQ(d.balance[2], 1.0f);
        const PostFXNodeHDR& c = *hdri->compose;
        EXPECT_FLOAT_EQ(c.contrast, 1.3f);
        EXPECT_FLOAT_EQ(c.saturation, 1.0f);
        EXPECT_FLOAT_EQ(c.balance[2], 1.0f);
        EXPECT_FLOAT_EQ(c.glowMod, 2.5f);
        EXPECT_FLOAT_EQ(c.starMod, 4.0f);
        EXPECT_FLOAT_EQ(c.middleGray, 0.6f); // 2^1 x 0.3
        EXPECT_FLOAT_EQ(hdri->glowBright->threshold, 0.7f);
        EXPECT_FLOAT_EQ(hdri->starBright->threshold, 1.2f);
        // Both bright passes take the same middle grey as the compose node, so all three judge
        // brightness on one scale.
        EXPECT_FLOAT_EQ(hdri->glowBright->middleGray, 0.6f);
        EXPECT_FLOAT_EQ(hdri->starBright->middleGray, 0.6f);

        // With its node off, the desaturation step must keep the 1.3 of the previous pass, while
        // the HDR step follows to 0.5. The new factor gives 0.8 x 0.5 = 0.4, which needs no
        // clamping.
        grey->desaturate->SetEnabled(false);
        state.contrast = 0.5f;
        scene.SetLightFactor(0.5f);
        scene.UpdateLighting();
        EXPECT_FLOAT_EQ(grey->desaturate->contrast, 1.3f);
        EXPECT_FLOAT_EQ(hdri->compose->contrast, 0.5f);
        EXPECT_FLOAT_EQ(hdri->compose->saturation, 0.4f);
    }
    // Put back only after the block above, when the local services are already destroyed.
    gpPostFX = savedPostFX;
    gpWeather = savedWeather;
}

// The previous mode's Stop switched the colour steps off; a scene mode's Start and a render
// configuration change switch them on again for the mode (without the desaturation step
// nothing copies the scene's picture to the screen).
TEST_F(GameModeSceneTest, StartAndARenderConfigurationChangeReapplyTheModesPostEffectSwitches)
{
    GSPostFX* savedPostFX = gpPostFX;
    gpPostFX = nullptr;
    {
        GSPostFX postfx;
        auto* grey = new PostFXStepDesaturate(&postfx);
        postfx.steps[GSPostFX::kStepDesaturate] = grey;
        ASSERT_TRUE(grey->Create());
        engine.RequestGameMode(17);
        GameModeScene scene;
        // Without float scene targets the mode's switches turn the desaturation on.
        for (const int32_t event : {0, 3}) {
            // Switched off by hand before each call, so an enabled node afterwards can only be the
            // work of that call.
            grey->GetOutputNode()->SetEnabled(false);
            EXPECT_TRUE(scene.OnRenderConfigurationChange(event));
            EXPECT_TRUE(grey->GetOutputNode()->IsEnabled()) << event;
        }
        grey->GetOutputNode()->SetEnabled(false);
        scene.Start();
        EXPECT_TRUE(grey->GetOutputNode()->IsEnabled());
        // Stop takes back what Start switched on, which is the state the next mode finds.
        scene.Stop();
        EXPECT_FALSE(grey->GetOutputNode()->IsEnabled());
    }
    gpPostFX = savedPostFX;
}

TEST_F(GameModeSceneTest, TheLevelOneMoviesPauseAndResumeThroughBitOneOfTheirPauseWord)
{
    gFlash.ResetConfiguration();
    gFlash.RegisterMovie({"GLOBAL", -1, 10, 10, 10, ""});
    gFlash.RegisterMovie({"SCREEN", -1, 10, 10, 10, ""});
    gFlash.AddMovie(gFlash.Movies()[0], nullptr);
    gFlash.AddMovie(gFlash.Movies()[1], nullptr);
    // The second movie is moved to level 1 by hand, so both levels are filled without a second
    // push.
    gFlash.SlotAt(1).level = 1;
    GSFlash* saved = gpFlash;
    gpFlash = &gFlash;
    auto scene = MakeScene(1);
    scene->PauseLevelOneMovies(true);
    // 2 is bit one of the word. Bit zero is left free for the other kind of pause, so the two do
    // not cancel each other, and the movie on level 0 is not touched.
    EXPECT_EQ(gFlash.SlotAt(1).words[GSFlash::kPause], 2u);
    EXPECT_EQ(gFlash.SlotAt(0).words[GSFlash::kPause], 0u);
    scene->PauseLevelOneMovies(false);
    EXPECT_EQ(gFlash.SlotAt(1).words[GSFlash::kPause], 0u);
    gpFlash = saved;
    // Back on level 0, so that the clean-up below finds both movies there.
    gFlash.SlotAt(1).level = 0;
    if (gFlash.CountPlayers(0) > 0) {
        gFlash.LoadLevel(false);
        gFlash.PopLevel();
    }
    gFlash.ResetConfiguration();
}

TEST_F(GameModeSceneTest, SpotIntroNamesHaveTheirPriorityAndAreLogged)
{
    struct Case {
        int32_t tutorialStep;
        std::initializer_list<const char*> names;
        const char* intro;
        const char* loop;
    };
    // In step 0 C_INTRO_I goes before the tutorial and the plain intro, and C_INTERIOR_L before
    // C_LIVING. In step 3 the tutorial beats C_INTRO, in step 13 it no longer does. The log shows
    // the entity's own spelling, so the lower-case name stays lower-case.
    const Case cases[] = {
        {0, {"C_INTRO", "C_INTRO_I", "C_INTRO_TUTORIAL", "C_LIVING", "C_INTERIOR_L"}, "C_INTRO_I", "C_INTERIOR_L"},
        {3, {"C_INTRO", "c_intro_tutorial"}, "c_intro_tutorial", "<none>"},
        {13, {"C_INTRO", "C_INTRO_TUTORIAL"}, "C_INTRO", "<none>"},
        {0, {"C_INTRO_I_2", "C_INT_L", "C_LIVING"}, "C_INTRO_I_2", "C_INT_L"},
        {0, {"OTHER"}, "<none>", "<none>"},
    };
    auto scene = MakeScene(11);
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{0x00000000DEADBEEFull, "SPOT", 0.0f, 0.0f}});
    for (const Case& c : cases) {
        FakeSpotEntities entities(c.names);
        // The step takes part in the choice of the intro, so it is set before the installation.
        scene->SetTutorialStep(c.tutorialStep);
        LogSetVerbose(true);
        testsupport::StderrLog capture;
        scene->InstallSpotCinematics(spot.data(), &entities);
        const std::string text = capture.Stop();
        LogSetVerbose(false);
        // The spot's key is written with all 16 hex digits in lower case, leading zeros included.
        const std::string line = std::string("Cinematics installed for spot 0x00000000deadbeef: introI='") + c.intro +
                                 "' loop='" + c.loop + "'";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // Null in the case that has no intro name at all; a chosen intro has been prepared exactly
        // once.
        if (auto* intro = static_cast<FakeSceneCinematic*>(scene->GetIntro())) {
            EXPECT_EQ(intro->prepared, 1);
        }
    }
}

TEST_F(GameModeSceneTest, TheIntroPlaysBeforeTheLoopAndASkipInItsLastFadeIsIgnored)
{
    auto scene = MakeScene(11);
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{7, "SPOT", 0.0f, 0.0f}});
    FakeSpotEntities entities({"C_INTRO", "C_INT_L"});
    scene->InstallSpotCinematics(spot.data(), &entities);
    FakeSceneCinematic* intro = entities.Get("C_INTRO");
    FakeSceneCinematic* loop = entities.Get("C_INT_L");
    EXPECT_EQ(loop->prepared, 1); // with an intro the loop gets ready too
    // The first update starts the intro and makes the scene its listener. The loop stays ready but
    // silent, and the next update must not start the intro again.
    scene->Update(0.0f, 0.0f);
    EXPECT_EQ(intro->plays, 1);
    EXPECT_EQ(intro->listener, scene.get());
    EXPECT_EQ(loop->plays, 0);
    EXPECT_TRUE(scene->GetSceneFlags() & GameModeScene::kSceneWeatherApplied);
    scene->Update(0.0f, 0.0f);
    EXPECT_EQ(intro->plays, 1);

    // A skip in the last fade time is not heard; before it the listener gets event 6.
    intro->duration = 10.0f;
    // The lead is in milliseconds and the times are in seconds: the last fade begins at 10 - 0.5 =
    // 9.5, so a skip at 9.6 is ignored and one at 9.4 is passed on.
    intro->fadeLead = 500.0f;
    intro->currentTime = 9.6f;
    struct SkipListener : CinematicPlayer {
        bool OnCinematicEvent(int32_t event, EntityCinematic*) override { return events.push_back(event), false; }
        std::vector<int32_t> events;
    } listener;
    // Takes the scene's place, so the request is only recorded and the scene does not react to it
    // yet.
    intro->listener = &listener;
    GameModeScene::RequestSkip(intro);
    EXPECT_TRUE(listener.events.empty());
    intro->currentTime = 9.4f;
    GameModeScene::RequestSkip(intro);
    EXPECT_EQ(listener.events, std::vector<int32_t>{6});

    intro->Stop(false);
    // The fake's Stop sends no event, so the test reports the end itself. The scene then drops the
    // intro and plays the loop from time 0 within this same call.
    EXPECT_FALSE(scene->OnCinematicEvent(CinematicPlayer::kEventStopped, intro));
    EXPECT_EQ(scene->GetIntro(), nullptr);
    EXPECT_EQ(loop->plays, 1);
    EXPECT_EQ(loop->playedFrom, 0.0f);
}

TEST_F(GameModeSceneTest, TheMusicStartsOnceNoModeCinematicOrIntroRuns)
{
    auto scene = MakeScene(10);
    FakeSceneCinematic modeCinematic("C_MODE");
    // The state is set directly, without a play call, so the scene meets a cinematic that is
    // already running.
    modeCinematic.flags = EntityCinematic::kStatePlaying;
    scene->SetModeCinematic(&modeCinematic);
    scene->Update(0.0f, 0.0f);
    EXPECT_FALSE(scene->GetSceneFlags() & GameModeScene::kSceneMusicStarted);
    modeCinematic.Stop(true);
    // Stopping alone is not enough for the scene: it hears of the end through this event, and the
    // music flag follows in the next update.
    EXPECT_FALSE(scene->OnCinematicEvent(CinematicPlayer::kEventStopped, &modeCinematic));
    scene->Update(0.0f, 0.0f);
    EXPECT_TRUE(scene->GetSceneFlags() & GameModeScene::kSceneMusicStarted);
}

TEST_F(GameModeSceneTest, IndoorScenesByMode)
{
    struct Case {
        int32_t mode;
        int32_t shopState;
        bool garageLight;
        bool indoor;
    };
    // The shop state matters in mode 4, where both 1 and 2 make the scene an outdoor one. In modes
    // 10 and 11 it is the garage light flag of the mode's cinematic that does so.
    const Case cases[] = {{13, 0, false, true}, {1, 0, false, false}, {3, 0, false, true},  {22, 0, false, true},
                          {10, 0, false, true}, {10, 0, true, false}, {11, 0, true, false}, {4, 0, false, true},
                          {4, 1, false, false}, {4, 2, false, false}, {2, 0, false, false}};
    for (const Case& c : cases) {
        auto scene = MakeScene(c.mode);
        FakeSceneCinematic cinematic("C_MODE");
        if (c.garageLight) {
            // The flag is set without a playing state, so the rule depends on the flag alone.
            cinematic.flags = EntityCinematic::kFlagGarageLight;
            scene->SetModeCinematic(&cinematic);
        }
        scene->SetShopState(c.shopState);
        EXPECT_EQ(scene->IsIndoorScene(), c.indoor) << "mode " << c.mode;
        // The cinematic is destroyed before the scene, as it was declared later, so the scene has
        // to let go of it first.
        scene->SetModeCinematic(nullptr);
    }
}

// The scene's stop switches its colour steps off unless the post effects are disabled; its
// release forgets the weather's pending refresh.
TEST_F(GameModeSceneTest, StopSwitchesTheColourStepsOffAndReleaseForgetsThePendingRefresh)
{
    GSWeather* savedWeather = gpWeather;
    GSPostFX* savedPostFX = gpPostFX;
    gpWeather = nullptr;
    gpPostFX = nullptr;
    {
        GSWeather weather;
        GSPostFX postfx;
        auto* grey = new PostFXStepDesaturate(&postfx);
        postfx.steps[GSPostFX::kStepDesaturate] = grey;
        ASSERT_TRUE(grey->Create());
        auto* hdri = new PostFXStepHDRI(&postfx);
        postfx.steps[GSPostFX::kStepHDRI] = hdri;
        hdri->compose = new PostFXNodeHDR();
        // With the effects disabled the nodes stay as they were, so the expected state equals the
        // loop variable: on in the first pass, off in the second.
        for (const bool disabled : {true, false}) {
            // Switched on again in each pass, so a node that is off afterwards was switched off by
            // this Stop.
            grey->desaturate->SetEnabled(true);
            hdri->compose->SetEnabled(true);
            postfx.SetDisabled(disabled);
            auto scene = MakeScene(11);
            scene->Stop();
            EXPECT_EQ(grey->desaturate->IsEnabled(), disabled) << disabled;
            EXPECT_EQ(hdri->compose->IsEnabled(), disabled) << disabled;
        }
        // The world's birds and papers stop with the scene; its other details run on.
        GSDetails details;
        // All details are enabled first, so the two that are off after the stop were switched off
        // by it, and the two that are still on were spared.
        for (uint32_t i = 0; i < details.GetDetailCount(); ++i)
            details.GetDetail(i)->SetEnabled(true);
        MakeScene(11)->Stop();
        EXPECT_FALSE(details.GetBirds().IsEnabled());
        EXPECT_FALSE(details.GetPapers().IsEnabled());
        EXPECT_TRUE(details.GetRoadPatch().IsEnabled());
        EXPECT_TRUE(details.GetParticles().IsEnabled());
        // The refresh is already pending when the scene starts; Release has to clear it and also
        // take the scene off the listeners.
        weather.SetDirty();
        auto scene = MakeScene(11);
        scene->Init(&engine);
        scene->Release();
        EXPECT_FALSE(weather.IsDirty());
        EXPECT_EQ(weather.CountListener(scene.get()), 0u);
    }
    gpPostFX = savedPostFX;
    gpWeather = savedWeather;
}

// A scene's start asks the career's pending save, except in free ride, the map, a mission,
// the test car and the dressing room.
TEST_F(GameModeSceneTest, StartAsksThePendingSaveOutsideFreeRideMapMissionTestCarAndDressing)
{
    const struct {
        int32_t mode;
        bool asks;
    } cases[] = {{11, true}, {13, true}, {1, false}, {2, false}, {5, false}, {9, false}, {16, false}};
    for (const auto& c : cases) {
        // A new career for each case, so a save asked for by one mode cannot show up in the next.
        MechanismCareerScope career;
        // The living room's first flush is the home's own: its pending save shows after it.
        career.service.stateFlags |= GSPlayerData::kFlagHomeFlushConsumed;
        auto scene = MakeScene(c.mode);
        // The mode is given to the scene itself as well as requested from the engine, so the start
        // judges by the id of this case.
        scene->SetModeId(c.mode);
        scene->Start();
        EXPECT_EQ(career.service.IsSavePending(), c.asks) << c.mode;
    }
}

// The map's transition holds the player's car under the parked control, and giving the
// control back restores the car's own; without a car nothing changes.
TEST_F(GameModeSceneTest, SuspendingThePlayersControlParksTheCarUntilItIsGivenBack)
{
    GSScenaric* const saved = gpScenaric;
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    // Does nothing with the inputs; the test needs it for its address, to recognise the car's own
    // control when it comes back.
    struct OwnControl : PhysicsDrivingControl {
        void ApplyDrivingInputs(PhysicsVehicle&) override {}
    } own;
    PhysicsVehicle vehicle;
    vehicle.drivingControl = &own;
    CarState car;
    car.physicsVehicle = &vehicle;
    auto scene = MakeScene(1);
    // There is no player car yet, so both calls must do nothing and leave the vehicle's control as
    // it was.
    scene->SuspendPlayerControl();
    scene->RestorePlayerControl();
    EXPECT_EQ(vehicle.drivingControl, &own) << "no player car";
    scenaric.localPlayer.carState = &car;
    scene->SuspendPlayerControl();
    // The parked control is one shared object, so comparing addresses is enough to recognise it.
    EXPECT_EQ(vehicle.drivingControl, &GetParkedPhysControl());
    scene->RestorePlayerControl();
    EXPECT_EQ(vehicle.drivingControl, &own);
    // The kept control was used up by the first call, so a second one must not write a stale or
    // null pointer into the vehicle.
    scene->RestorePlayerControl();
    EXPECT_EQ(vehicle.drivingControl, &own) << "given back once";
    // The car and the vehicle are destroyed before the scenario object, as they were declared
    // later, so the links to them are cut first.
    scenaric.localPlayer.carState = nullptr;
    car.physicsVehicle = nullptr;
    gpScenaric = saved;
}

namespace {

class SceneSkipTest : public InputServiceTest {};

} // namespace

// The first joystick's control 13 skips a skippable intro, whatever the pad's bindings say.
TEST_F(SceneSkipTest, TheFirstJoysticksControlThirteenSkipsASkippableIntro)
{
    Install();
    testsupport::VirtualPad pad({SDL_JOYSTICK_TYPE_WHEEL, 0x046d, 0xc24f, 3, 15, 0, false, "Wheel"});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    // One input frame lets the service notice the new pad; before it the joystick cannot be found.
    Frame();
    const Device* joystick = gKaDev.FindDevice(kDeviceJoystick, 0);
    ASSERT_NE(joystick, nullptr);
    ASSERT_GT(joystick->controlCount, 13u);
    // Makes sure that index 13 really is the button pressed below, as the scene reads the control
    // by its index.
    ASSERT_STREQ(joystick->Control(13).name, "BUTTON_13");
    EngineInstance engine{nullptr, 0};
    engine.RequestGameMode(11);
    // Only the configuration call is caught here, so that starting the intro needs no weather
    // service.
    GetSceneWeatherTestSeam().setConfig = [](const char*) {};
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{7, "SPOT", 0.0f, 0.0f}});
    // Both conditions are needed: a press on an intro that is not skippable and a skippable intro
    // without a press both let it play on.
    const struct {
        bool skippable, pressed, skips;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "skippable " << c.skippable << ", pressed " << c.pressed);
        GameModeScene scene;
        scene.SetFadeFlags(0);
        FakeSpotEntities entities({"C_INTRO"});
        FakeSceneCinematic* intro = entities.Get("C_INTRO");
        if (c.skippable)
            intro->recordFlags32 |= EntityCinematic::kRecordSkippable;
        scene.InstallSpotCinematics(spot.data(), &entities);
        // The intro starts here with the button still up, so the press that follows meets a
        // running intro.
        scene.Update(0.0f, 0.0f);
        ASSERT_TRUE(intro->IsPlaying());
        pad.Button(13, c.pressed);
        // The press reaches the device state with the next input frame, so this has to come before
        // the scene's update.
        Frame();
        scene.Update(0.0f, 0.0f);
        EXPECT_EQ(intro->skipped, c.skips);
        EXPECT_EQ(intro->IsPlaying(), !c.skips);
        // Released and polled again, so the next case does not begin with the button held down.
        pad.Button(13, false);
        Frame();
    }
    // The pad is removed and one more frame is run, so the service drops the device before the
    // fixture is torn down.
    pad.Detach();
    Frame();
    GetSceneWeatherTestSeam() = SceneWeatherTestSeam{};
}
