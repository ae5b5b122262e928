// The game-mode life cycle on a bare engine instance: wait frames, fades, the frame loop's
// end rules, manager order and the loading texts.
#include "audio/implementation/ka_audio_object.h"
#include "core/logger.h"
#include "flash/gs_flash.h"
#include "game/gm_base.h"
#include "game_system.h"
#include "krv_instance.h"
#include "platform/user_locale.h"
#include "render/draw_list.h"
#include "render/render_scene.h"
#include "support/fake_audio_backend.h"
#include "support/fake_geometry_device.h"
#include "support/fake_scene_table.h"
#include "support/log_capture.h"
#include "support/managers_test_registry.h"
#include "system/ka_sys.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One frame as the render hook saw it.
struct GmFrame {
    // The argument the mode passed to the hook: false for the frames of a window wait and for the
    // undrawn ones around the fades.
    bool draw;
    // Volume of the audio root at the moment of the frame, from 0 to 1 while a fade runs.
    float gain;
    uint8_t alpha;
};

// A mode that only counts its calls and hands each update to onUpdate, so a test can script the
// run step by step. The counters are raised before the callback, so the callback sees updates == 1
// in the first step.
class GmRecordingMode : public GameMode {
public:
    void Update(float, float) override
    {
        ++updates;
        if (GetFadeFlags() & kFadeWaitFrames) {
            ++waitUpdates;
            // Adds the running total of draws, not the draws of this step. A single draw before
            // the third of 60 wait steps would add 1 in each of the last 58, so a sum of 0 proves
            // that nothing was drawn until the wait was over.
            waitDraws += draws;
        }
        if (onUpdate)
            onUpdate(*this);
    }
    void Draw(float, float) override { ++draws; }
    int updates = 0;
    int waitUpdates = 0;
    int waitDraws = 0;
    int draws = 0;
    std::function<void(GmRecordingMode&)> onUpdate;
};

class GmOrderManager : public Manager {
public:
    // Keeps the name pointer and a reference to the sink, not copies, so both must outlive the
    // manager. Several managers can share one sink, which then shows their order relative to each
    // other.
    GmOrderManager(const char* managerName, std::vector<std::string>& sink) : name(managerName), log(sink) {}
    const char* GetName() const override { return name; }
    void Update(float, float) override { log.push_back(name); }
    const char* name;
    std::vector<std::string>& log;
};

// Runs real modes on a bare engine with a fake audio backend. The render hook stands in for the
// renderer: it records a GmFrame for each frame and answers with renderResult, through which a
// test can pretend that the render module stopped.
class GameModeRunTest : public testsupport::FakeAudioEngineTest {
protected:
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        // The hook below reads the audio root on each frame, so the engine has to be up before any
        // mode runs.
        ASSERT_EQ(gKaAudio.Init(), kaAudio::kStatusOk);
        SetGameModeRenderFrameHook([this](bool draw) {
            // A test may have reset the mode, hence the null check; such a frame is recorded with
            // alpha 0.
            frames.push_back({draw, gKaAudio.GetRoot()->volume.load(), mode ? mode->GetLastFadeAlpha() : uint8_t(0)});
            return renderResult;
        });
    }
    void TearDown() override
    {
        // The hook captures the fixture, so it goes before the fixture does. The quit request is a
        // global and would end the first mode of the next test.
        SetGameModeRenderFrameHook(nullptr);
        gSysQuitRequested = false;
        FakeAudioEngineTest::TearDown();
    }
    // Ends the loop after `frames` loop steps.
    void ExitAfterLoopFrames(int loopFrames)
    {
        mode->onUpdate = [this, loopFrames](GmRecordingMode& m) {
            // Wait and fade-in steps are not counted, because the increment stands behind the flag
            // test. Updates go on during the fade-out and push the count past the limit, so the
            // comparison with == asks for the exit just once.
            if (!(m.GetFadeFlags() & (GameMode::kFadeWaitFrames | GameMode::kFadeInAfter2D | GameMode::kFadeInBefore2D)) &&
                ++loopSteps == loopFrames)
                m.Exit();
        };
    }
    size_t DrawnFrames() const
    {
        size_t n = 0;
        for (const GmFrame& f : frames)
            n += f.draw;
        return n;
    }

    // Declared before the mode, so the engine is built first and destroyed last.
    EngineInstance engine{nullptr, 0};
    std::unique_ptr<GmRecordingMode> mode = std::make_unique<GmRecordingMode>();
    std::vector<GmFrame> frames;
    // What the hook returns for each frame: 0 lets the mode run on, 4 ends it.
    uint32_t renderResult = 0;
    int loopSteps = 0;
};

} // namespace

TEST_F(GameModeRunTest, TheDefaultFadesWaitSixtyStepsThenFadeInAndOutInAboutThirtyPassesEach)
{
    // 57 is 32 + 16 + 8 + 1, so four flags are set by default. The check at the end of the test
    // masks with 0x1F and therefore covers 16, 8 and 1, but not 32.
    EXPECT_EQ(mode->GetFadeFlags(), 57u);
    ExitAfterLoopFrames(3);
    GameMode::Run(mode.get(), &engine);

    EXPECT_EQ(mode->waitUpdates, 60);
    EXPECT_EQ(mode->waitDraws, 0);
    // Frames: window wait (2), one undrawn before the fade-in, fade-in, loop (3), fade-out,
    // one undrawn after it and the second window wait (2).
    ASSERT_GE(frames.size(), 3u);
    // Skips the three undrawn frames at the start: two of the window wait and one before the
    // fade-in.
    size_t i = 3;
    size_t fadeIn = 0;
    // Below any real gain, so that a first fade-in frame at gain 0 still counts as a rise.
    float previousGain = -1.0f;
    // The fade-in lasts until the first frame with a fully transparent quad. The gain has to rise
    // strictly from frame to frame, so a fade that stalls fails here.
    while (i < frames.size() && frames[i].alpha != 0) {
        EXPECT_TRUE(frames[i].draw);
        EXPECT_GT(frames[i].gain, previousGain);
        previousGain = frames[i].gain;
        ++fadeIn, ++i;
    }
    EXPECT_GE(fadeIn, 29u);
    EXPECT_LE(fadeIn, 31u);
    // The loop runs at full gain with a transparent last quad.
    for (int k = 0; k < 3; ++k, ++i) {
        ASSERT_LT(i, frames.size());
        EXPECT_FLOAT_EQ(frames[i].gain, 1.0f);
        EXPECT_EQ(frames[i].alpha, 0u);
    }
    // Undrawn frames are not in the count, so what remains after the fade-in and the three loop
    // frames is the fade-out: 63 drawn frames with a fade-in of 30 leave 30.
    const size_t fadeOut = DrawnFrames() - fadeIn - 3;
    EXPECT_GE(fadeOut, 29u);
    EXPECT_LE(fadeOut, 32u);
    EXPECT_EQ(mode->GetLastFadeAlpha(), 255u);
    EXPECT_FLOAT_EQ(gKaAudio.GetRoot()->volume.load(), 0.0f);
    EXPECT_EQ(mode->GetFadeFlags() & 0x1Fu, 0u);
}

// The movies catch up on no time of the undrawn wait steps (which a slow machine takes
// seconds over): the flash service holds catch-up through them, and only through them.
TEST_F(GameModeRunTest, TheWaitStepsHoldTheMoviesCatchUp)
{
    GSFlash* const saved = gpFlash;
    // The mode reaches the flash service through this pointer, so it has to be set before the run;
    // it is put back afterwards for the other tests.
    gpFlash = &gFlash;
    int heldWaiting = 0, heldAfter = 0;
    mode->onUpdate = [&](GmRecordingMode& m) {
        if (m.GetFadeFlags() & GameMode::kFadeWaitFrames)
            heldWaiting += gFlash.IsCatchUpHeld();
        else
            heldAfter += gFlash.IsCatchUpHeld();
        if (!(m.GetFadeFlags() & (GameMode::kFadeWaitFrames | GameMode::kFadeInAfter2D | GameMode::kFadeInBefore2D)))
            m.Exit();
    };
    GameMode::Run(mode.get(), &engine);
    gpFlash = saved;
    EXPECT_EQ(heldWaiting, 60);
    EXPECT_EQ(heldAfter, 0);
    EXPECT_FALSE(gFlash.IsCatchUpHeld());
}

TEST_F(GameModeRunTest, WithoutFadeFlagsTheGainJumpsAndNothingWaits)
{
    // Clears the wait flag together with the fades, so the first update is already a loop step.
    mode->SetFadeFlags(0);
    std::vector<float> gains;
    mode->onUpdate = [&](GmRecordingMode& m) {
        gains.push_back(gKaAudio.GetRoot()->volume.load());
        if (m.updates == 2)
            m.Exit();
    };
    // A start value other than 1, so that the 1.0 read in both updates has to come from the run
    // itself.
    gKaAudio.SetMasterVolume(0.25f);
    GameMode::Run(mode.get(), &engine);
    EXPECT_EQ(mode->updates, 2);
    EXPECT_EQ(mode->waitUpdates, 0);
    EXPECT_EQ(gains, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(gKaAudio.GetRoot()->volume.load(), 0.0f);
    // One drawn frame per update: the step that asks for the exit is still drawn, and no fade
    // frames are added.
    EXPECT_EQ(DrawnFrames(), 2u);
}

TEST_F(GameModeRunTest, ExitWhilePausedLoopsUntilQuitGame)
{
    mode->SetFadeFlags(0);
    mode->onUpdate = [](GmRecordingMode& m) {
        if (m.updates == 1) {
            // The pause comes before the exit request, so the loop finds both set at the end of
            // step 1 and must keep going. QuitGame in step 5 is what ends it, and the pause is
            // gone after the run.
            m.SetPaused(true);
            m.Exit();
        }
        if (m.updates == 5)
            QuitGame();
    };
    GameMode::Run(mode.get(), &engine);
    EXPECT_EQ(mode->updates, 5);
    EXPECT_FALSE(mode->IsPaused());
    EXPECT_TRUE(engine.IsExitRequested());
}

// A closed window ends a mode that the pause menu holds paused: the loop does not wait for a
// resume.
TEST_F(GameModeRunTest, AClosedWindowEndsAPausedMode)
{
    mode->SetFadeFlags(0);
    mode->onUpdate = [](GmRecordingMode& m) {
        if (m.updates == 1)
            m.SetPaused(true);
        if (m.updates == 3)
            gSysQuitRequested = true;
        if (m.updates == 50)
            QuitGame(); // a safety end: the test fails on the count below
    };
    GameMode::Run(mode.get(), &engine);
    gSysQuitRequested = false;
    // Exactly 3: the step that raises the request is the last one, although the pause was never
    // lifted.
    EXPECT_EQ(mode->updates, 3);
    EXPECT_TRUE(engine.IsExitRequested());
}

// The pause menu's quit question open (paused, the fades held by its popup) when the window
// closes: the mode ends and fades out to the opaque end, as no one can answer the popup now.
TEST_F(GameModeRunTest, AClosedWindowEndsAModeWhoseOpenPopupHoldsTheFades)
{
    // With the fade-out alone there is no wait and no fade-in, so updates count loop steps from
    // the start.
    mode->SetFadeFlags(GameMode::kFadeOutAfter2D);
    mode->onUpdate = [](GmRecordingMode& m) {
        if (m.updates == 1) {
            m.SetPaused(true);
            m.SetFadesAdvance(false);
        }
        if (m.updates == 3)
            gSysQuitRequested = true;
        if (m.updates == 500)
            m.SetFadesAdvance(true); // a safety end of a held fade: the test fails on the count below
    };
    GameMode::Run(mode.get(), &engine);
    gSysQuitRequested = false;
    // Three loop steps and a fade-out of about thirty passes stay far below 200, while a fade
    // still held by the popup would run on to the safety end at 500.
    EXPECT_LT(mode->updates, 200);
    EXPECT_TRUE(engine.IsExitRequested());
    EXPECT_EQ(mode->GetLastFadeAlpha(), 255u);
    EXPECT_FLOAT_EQ(gKaAudio.GetRoot()->volume.load(), 0.0f);
}

TEST_F(GameModeRunTest, AStoppedRenderModuleOrAClosedWindowEndsModeAndProgram)
{
    struct Case {
        const char* what;
        bool stopRender;
    };
    for (const Case c : {Case{"render result 4", true}, Case{"quit request", false}}) {
        SCOPED_TRACE(c.what);
        // Set on the class rather than on an instance, so a value left by an earlier run would
        // otherwise carry over into this case.
        EngineInstance::SetLoginReentryPending(false);
        auto fresh = std::make_unique<GmRecordingMode>();
        fresh->SetFadeFlags(0);
        fresh->onUpdate = [&](GmRecordingMode& m) {
            if (m.updates == 2) {
                // Returned by the hook for the frame of this same step, so both causes must end
                // the mode with updates at 2.
                if (c.stopRender)
                    renderResult = 4;
                else
                    gSysQuitRequested = true;
            }
        };
        // The hook reads the alpha through the fixture's pointer, so the mode under test has to
        // live there.
        mode = std::move(fresh);
        EngineInstance local(nullptr, 0);
        GameMode::Run(mode.get(), &local);
        EXPECT_EQ(mode->updates, 2);
        EXPECT_TRUE(local.IsExitRequested());
        EXPECT_TRUE(mode->IsExitRequested());
        // Both causes are cleared before the next case, which would otherwise end for the wrong
        // reason.
        renderResult = 0;
        gSysQuitRequested = false;
        // The mode goes before the local engine it ran on; the hook copes with the empty pointer.
        mode.reset();
    }
}

TEST_F(GameModeRunTest, TheWindowWaitEndsOnAQuitRequestWhileTheWindowHasNoFocus)
{
    // Without the mend the wait after the fade-out spins forever: the window is unfocused
    // and will never regain the focus.
    gSysNoFocusPause = false;
    mode->SetFadeFlags(0);
    mode->onUpdate = [](GmRecordingMode&) {
        // The event is handed straight to the system object and does not pass through SDL's queue,
        // so the focus is lost at a known point: in the step that also raises the quit request.
        SDL_Event lost{};
        lost.type = SDL_WINDOWEVENT;
        lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        gKaSys.HandleEvent(lost);
        gSysQuitRequested = true;
    };
    GameMode::Run(mode.get(), &engine);
    EXPECT_TRUE(engine.IsExitRequested());
    // The system object is shared by the tests, so the focus is given back; otherwise later runs
    // would start in an unfocused window.
    SDL_Event gained{};
    gained.type = SDL_WINDOWEVENT;
    gained.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    gKaSys.HandleEvent(gained);
    EXPECT_TRUE(gKaSys.IsRunning());
}

TEST_F(GameModeRunTest, AQuitRequestDuringTheSetUpEndsTheModeAndTheProgram)
{
    // Closing the window while a mode sets itself up (or the program receives SIGTERM then)
    // must not be forgotten when the set-up is over.
    struct ClosingManager : Manager {
        // The assignment yields true, so Init reports success while it raises the quit request,
        // before the first step of the mode.
        bool Init(EngineInstance*) override { return gSysQuitRequested = true; }
    } closing;
    mode->RegisterManager(&closing);
    int frames = 0;
    mode->onUpdate = [&frames](GmRecordingMode& m) {
        // The limit leaves room for the default 60 wait steps and about 30 passes for each fade,
        // so only a run that ignored the request gets past it.
        if (++frames > 200)
            m.Exit(); // without the mend the loop would run on
    };
    GameMode::Run(mode.get(), &engine);
    EXPECT_TRUE(engine.IsExitRequested());
    EXPECT_LE(frames, 200);

    // The same with a window that lost the focus and never gets it back: the wait after the
    // fade-out must not hold the ending program.
    gSysNoFocusPause = false;
    auto unfocused = std::make_unique<GmRecordingMode>();
    unfocused->RegisterManager(&closing);
    unfocused->onUpdate = [](GmRecordingMode& m) { m.Exit(); };
    EngineInstance ending(nullptr, 0);
    struct FocusLosingManager : Manager {
        // Start comes after Init, so the focus is lost when the quit request is already up.
        void Start() override
        {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
            gKaSys.HandleEvent(event);
        }
    } losing;
    unfocused->RegisterManager(&losing);
    GameMode::Run(unfocused.get(), &ending);
    EXPECT_TRUE(ending.IsExitRequested());
    SDL_Event gained{};
    gained.type = SDL_WINDOWEVENT;
    gained.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    gKaSys.HandleEvent(gained);
}

TEST_F(GameModeRunTest, EveryManagerIsInitialisedStartedUpdatedDrawnStoppedAndReleasedInOrder)
{
    struct LifeManager : Manager {
        LifeManager(std::vector<std::string>& sink, bool initResult) : log(sink), result(initResult) {}
        // The comma operator logs the call first and then returns the chosen result.
        bool Init(EngineInstance*) override { return log.push_back("init"), result; }
        void Start() override { log.push_back("start"); }
        void Update(float, float) override { log.push_back("update"); }
        void Draw() override { log.push_back("draw"); }
        void Stop() override { log.push_back("stop"); }
        void Release() override { log.push_back("release"); }
        std::vector<std::string>& log;
        bool result;
    };
    std::vector<std::string> log;
    // Init fails on purpose: the expected list shows that a false result does not take the manager
    // out of the later calls.
    LifeManager failing(log, false);
    mode->SetFadeFlags(0);
    mode->RegisterManager(&failing);
    // Leaving in the first step makes each call appear once; the managers are still updated and
    // drawn in that step.
    mode->onUpdate = [](GmRecordingMode& m) { m.Exit(); };
    GameMode::Run(mode.get(), &engine);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "start", "update", "draw", "stop", "release"}));
}

TEST_F(GameModeRunTest, AManagerRegisteredFirstIsUpdatedFirstAndLoggedSo)
{
    // The registration lines are written at the verbose level, which is switched back after the
    // capture.
    LogSetVerbose(true);
    std::vector<std::string> order;
    GmOrderManager a("A", order), b("B", order), first("F", order);
    // The log lines name the requested mode, here "FREE RIDE".
    engine.RequestGameMode(1);
    auto named = std::make_unique<GmRecordingMode>();
    testsupport::StderrLog capture;
    named->RegisterManager(&a);
    named->RegisterManager(&b);
    named->RegisterManagerFirst(&first);
    const std::string text = capture.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("Registered manager 'A' (for game mode 'FREE RIDE')"), std::string::npos) << text;
    EXPECT_NE(text.find("Registered manager 'F' first (for game mode 'FREE RIDE')"), std::string::npos) << text;
    // Called directly, without a run, so the sink holds just one round of updates. F comes out
    // first although it was registered last.
    named->UpdateManagers(0.0f, 0.0f, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"F", "A", "B"}));
    EXPECT_EQ(gpGameMode, named.get());
    // The newest mode owns the global pointer, and its destructor clears it even though the
    // fixture's older mode is still alive.
    named.reset();
    EXPECT_EQ(gpGameMode, nullptr);
}

TEST(GameModeFadeList, TheFadeQuadIsABlackStripInAfter2D)
{
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeGeometryDevice device;
    testsupport::FakeSceneTable scenes;
    // Answers 0 for each frame, so the mode runs on without a renderer.
    SetGameModeRenderFrameHook([](bool) { return 0u; });
    {
        EngineInstance engine(nullptr, 0);
        struct OneStep : GameMode {
            void Update(float, float) override
            {
                // Both subtracted flags are part of the default, so the difference is the default
                // with those bits cleared. That value is reached once the wait and the fade-in are
                // over, which makes the first loop step the exit.
                if (GetFadeFlags() == kFadeFlagsDefault - kFadeWaitFrames - kFadeInAfter2D)
                    Exit();
            }
        } mode;
        ASSERT_NE(mode.GetFadeList(), nullptr);
        EXPECT_EQ(mode.GetFadeList()->GetName(), "Trans_rlist2d");
        EXPECT_EQ(mode.GetFadeList()->GetMaxPrimitives(), 10u);
        EXPECT_EQ(mode.GetFadeList()->GetFormat().normals, 0u);
        EXPECT_EQ(mode.GetFadeList()->GetFormat().texCoords, 0u);
        GameMode::Run(&mode, &engine);
        // One primitive is left after two whole fades, so the passes replace the quad and do not
        // pile up towards the limit of 10.
        EXPECT_EQ(mode.GetFadeList()->GetNumPrimitives(), 1u);
        const auto& lists = scenes.Scene(GameMode::kSceneAfter2D).GetContent()->drawLists;
        EXPECT_NE(std::find(lists.begin(), lists.end(), mode.GetFadeList()), lists.end());
    }
    SetGameModeRenderFrameHook(nullptr);
}

TEST(GameModeLoadingText, LocalesMapToTheBuiltInTexts)
{
    struct Case {
        const char* lcAll;
        const char* lang;
        int32_t id;
        const char* text;
    };
    // LC_ALL wins over LANG (es_ES beside de_DE gives 10), but an empty LC_ALL counts as unset, so
    // fr_CA is taken and gives 12. "C" and no locale at all both give 9.
    const Case cases[] = {
        {nullptr, "de_DE.UTF-8", 7, "Es wird geladen ... Bitte warten ..."},
        {"es_ES", "de_DE", 10, "Cargando... Un momento, por favor..."},
        {"", "fr_CA.UTF-8", 12, "Chargement en cours, veuillez patienter..."},
        {nullptr, "it", 16, "Caricamento in corso... Attendere..."},
        {nullptr, "ja_JP.eucJP", 17, "_no trad"},
        {nullptr, "ko_KR", 18, "Loading... Please wait..."},
        {nullptr, "zh_CN", 4, "Loading... Please wait..."},
        {nullptr, "pl_PL", 21, "_no trad"},
        {nullptr, "ru_RU.KOI8-R", 25, "_no trad"},
        {nullptr, "C", 9, "Loading... Please wait..."},
        {nullptr, nullptr, 9, "Loading... Please wait..."},
    };
    for (const Case& c : cases) {
        std::map<std::string, const char*> vars = {{"LC_ALL", c.lcAll}, {"LANG", c.lang}};
        // The lookup is passed in, so the test does not touch the process environment. A name
        // outside the map and a null entry both read as an unset variable.
        const int32_t id = platform::GetUserPrimaryLanguage([&](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second;
        });
        EXPECT_EQ(id, c.id) << (c.lang ? c.lang : "(none)");
        EXPECT_STREQ(GetBuiltInLoadingText(id), c.text);
    }
}

TEST_F(GameModeRunTest, AFadeOutHoldsTransparentWhileAModalPopupIsOpen)
{
    mode->SetFadeFlags(GameMode::kFadeOutAfter2D);
    int heldFrames = 0;
    mode->onUpdate = [&](GmRecordingMode& m) {
        // The exit and the hold fall in the same step, so the fade-out is held from its start.
        // Steps 2 to 11 are then counted as held, and the tenth of them releases the fade.
        if (m.updates == 1) {
            m.Exit();
            m.SetFadesAdvance(false); // a popup opens as the mode ends
        } else if (!(m.GetFlags() & GameMode::kFlagFadesAdvance) && ++heldFrames == 10) {
            m.SetFadesAdvance(true);
        }
    };
    GameMode::Run(mode.get(), &engine);
    EXPECT_EQ(heldFrames, 10);
    // Undrawn frames also carry alpha 0, so they are left out of the count.
    size_t transparentDrawn = 0;
    for (const GmFrame& f : frames)
        transparentDrawn += f.draw && f.alpha == 0;
    // The loop frame, then the held fade-out frames, all without a quad to see.
    EXPECT_GE(transparentDrawn, 11u);
    EXPECT_EQ(mode->GetLastFadeAlpha(), 255u);
    EXPECT_FLOAT_EQ(gKaAudio.GetRoot()->volume.load(), 0.0f);
}
