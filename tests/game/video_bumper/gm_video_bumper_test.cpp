// The video bumper on fake movie decoders, the input service's replaced keyboard and a real
// interface movie in the flash service: the queue, the skip rule, the post-video action, the
// mode request, and the boot sequence of the engine's start-up.
#include "game/video_bumper/gm_video_bumper.h"

#include "config/gs_config.h"
#include "filesystem/file_service_fixture.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game_mode_table.h"
#include "input/input_service_fixture.h"
#include "krv_instance.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "movie/fake_movie_decoder.h"
#include "movie/mng_movie.h"
#include "render/draw_list.h"
#include "render/render_scene.h"
#include "support/bnk_writer.h"
#include "support/fake_flash_bank_services.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/log_capture.h"
#include "support/managers_test_registry.h"
#include "support/shader_table_fixture.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The file service in a temporary working folder (the flash service reads its banks through
// it, the movie screen finds the working folder's unit).
struct BumperFiles : FileServiceTest {
    void TestBody() override {}
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    using FileServiceTest::Write;
    std::string Folder() const { return dir.Path().string(); }
};

constexpr int32_t kBumperEscScancode = 41;

class VideoBumperTest : public InputServiceTest {
protected:
    void SetUp() override
    {
        InputServiceTest::SetUp();
        Install();
        files.Up();
        gFlash.ResetConfiguration();
        ResetVideoBumperQueue();
        decoders.spec.audioTracks = 0;
        BinkMovie::SetClock([] { return 0.0f; });
        gKaMovie.Init();
        LogSetVerbose(true);
    }
    void TearDown() override
    {
        if (bumper)
            EndBumper();
        LogSetVerbose(false);
        gKaMovie.Shutdown();
        BinkMovie::SetClock(nullptr);
        while (gFlash.LevelCount() > 0)
            gFlash.PopLevel();
        gFlash.ResetConfiguration();
        ResetVideoBumperQueue();
        files.Down();
        InputServiceTest::TearDown();
    }
    // "LOG_IN": a root sprite "popup" whose second frame is labelled "on", loaded at level 0.
    FlashPlayer* LoadLoginMovie()
    {
        testsupport::VmfTimeline popup;
        popup.ShowFrame();
        popup.Label("on").ShowFrame();
        testsupport::VmfMovie movie;
        movie.root.Sprite(10, popup);
        testsupport::VmfPlace place;
        place.depth = 1;
        place.character = 10;
        place.name = "popup";
        movie.root.Place(place);
        movie.root.ShowFrame();
        testsupport::BnkEntrySpec entry;
        entry.path = "Movies\\LOG_IN.vmf";
        entry.type = 3;
        entry.data = movie.Write();
        files.Write("ui/HiRes/LOG_IN.bnk", testsupport::WriteBnk({entry}));
        files.Write("ui/LowRes/LOG_IN.bnk", testsupport::WriteBnk({entry}));
        gFlash.RegisterMovie({"LOG_IN", -1, 64, 100, 1000, "ui/"});
        gFlash.PushLevel(0, nullptr, false);
        FlashPlayer* player = gFlash.GetPlayer("LOG_IN");
        if (player)
            player->Advance(0, false, false); // the first frame places the sprites
        return player;
    }
    static bool PopupOn(FlashPlayer* player)
    {
        FlashSprite* popup = player->Resource()->root.FindSprite("/popup");
        return popup && popup->FrameOfLabel("on") != 0 && popup->targetFrame == popup->FrameOfLabel("on");
    }
    void SetEsc(bool down)
    {
        backend.keys[kBumperEscScancode] = down ? 1 : 0;
        Frame();
        Frame(); // held, no longer a new press
    }
    // What the run loop does at a mode's end: the managers stop, then the mode.
    void EndBumper()
    {
        bumper->GetMovieManager().Stop();
        bumper->Stop();
        bumper.reset();
    }
    size_t QuadsIn(uint32_t scene)
    {
        const std::vector<DrawList*>& lists = table.Scene(scene).GetContent()->drawLists;
        return size_t(std::count(lists.begin(), lists.end(), bumper->GetQuad()));
    }

    BumperFiles files;
    testsupport::InstalledFakeFlashBankServices flashServices;
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice renderDevice;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    FakeMovieDecoders decoders;
    EngineInstance engine{nullptr, 0};
    std::unique_ptr<GMVideoBumper> bumper;
};

} // namespace

TEST_F(VideoBumperTest, TheQueueStartsAtItsDefaultsAndLogsWhatIsQueued)
{
    const VideoBumperQueue& q = GetVideoBumperQueue();
    EXPECT_EQ(q.nextVideo, "");
    EXPECT_EQ(q.nextGameMode, GM_LIVING);
    EXPECT_TRUE(q.skippable);
    EXPECT_FALSE(q.postVideoArmed);

    testsupport::StderrLog capture;
    SetNextVideo("Vorla.bik");
    SetNextGameMode(GM_LOGIN);
    SetPostVideoAction("LOG_IN", "/popup", "on", false);
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Next video set to 'Vorla.bik'"), std::string::npos) << log;
    EXPECT_NE(log.find("Next game mode set to 'LOGIN'"), std::string::npos) << log;
    EXPECT_EQ(q.nextVideo, "Vorla.bik");
    EXPECT_EQ(q.nextGameMode, GM_LOGIN);
    EXPECT_TRUE(q.postVideoArmed);
    EXPECT_EQ(q.postVideoMovie + q.postVideoPath + q.postVideoLabel, "LOG_IN/popupon");
    ClearNextVideo();
    EXPECT_EQ(q.nextVideo, "");
}

TEST_F(VideoBumperTest, AKeyHeldWhenTheMovieStartsSkipsOnlyAfterItWasLetGoOnce)
{
    SetNextVideo("Vorla.bik");
    SetNextGameMode(GM_LOGIN);
    SetEsc(true);
    bumper = std::make_unique<GMVideoBumper>();
    bumper->Start();
    ASSERT_NE(bumper->GetMovieManager().GetMovie(), nullptr);
    EXPECT_EQ(decoders.made.at(0)->openedPath, files.Folder() + "/EURO/Video/Vorla.bik");
    for (int frame = 0; frame < 3; ++frame)
        bumper->Update(0.016f, 0.0f);
    EXPECT_FALSE(bumper->IsExitRequested());
    EXPECT_FALSE(bumper->IsSkipArmed());
    SetEsc(false);
    bumper->Update(0.016f, 0.0f);
    EXPECT_TRUE(bumper->IsSkipArmed());
    EXPECT_FALSE(bumper->IsExitRequested());
    // Pressed again: the movie counts as ended and the next mode is requested.
    SetEsc(true);
    bumper->Update(0.016f, 0.0f);
    EXPECT_TRUE(bumper->IsExitRequested());
    EXPECT_EQ(engine.GetActiveGameMode(), GM_LOGIN);
    // The quad goes to the scene before the 2D scene each frame, after it once the movie ended.
    EXPECT_EQ(QuadsIn(GameMode::kSceneBefore2D), 5u);
    EXPECT_EQ(QuadsIn(GameMode::kSceneAfter2D), 1u);
    EndBumper();
}

TEST_F(VideoBumperTest, AMovieThatCannotBeOpenedSendsThePostVideoActionThenLeavesAFrameLater)
{
    FlashPlayer* login = LoadLoginMovie();
    ASSERT_NE(login, nullptr);
    decoders.spec.openFails = true;
    SetNextVideo("Vorla.bik");
    SetNextGameMode(GM_LOGIN);
    SetPostVideoAction("LOG_IN", "/popup", "on", false);
    bumper = std::make_unique<GMVideoBumper>();
    MngMovie& screen = bumper->GetMovieManager();
    ASSERT_TRUE(screen.Init(nullptr));
    bumper->Start();
    EXPECT_EQ(screen.GetMovie(), nullptr);
    EXPECT_FALSE(gFlash.IsMovieEnabled("LOG_IN", GSFlash::kPause)); // paused while the movie plays

    // The frames as the run loop makes them: the movie screen draws nothing.
    bumper->Update(0.016f, 0.0f);
    screen.Update(0.016f, 0.0f);
    screen.Draw();
    EXPECT_TRUE(PopupOn(login));
    EXPECT_FALSE(GetVideoBumperQueue().postVideoArmed);
    EXPECT_FALSE(bumper->IsExitRequested());
    EXPECT_NE(engine.GetActiveGameMode(), GM_LOGIN);
    bumper->Update(0.016f, 0.0f);
    screen.Update(0.016f, 0.0f);
    screen.Draw();
    EXPECT_TRUE(bumper->IsExitRequested());
    EXPECT_EQ(engine.GetActiveGameMode(), GM_LOGIN);
    EXPECT_TRUE(table.Scene(kScene2D).GetContent()->drawLists.empty());
    EndBumper();
}

TEST_F(VideoBumperTest, ASkipLetGoBeforeTheLastFrameStillEndsTheMovie)
{
    SetNextVideo("Vorla.bik");
    SetNextGameMode(GM_LOGIN);
    SetPostVideoAction("LOG_IN", "/popup", "on", false);
    bumper = std::make_unique<GMVideoBumper>();
    bumper->Start();
    bumper->Update(0.016f, 0.0f); // armed
    SetEsc(true);
    bumper->Update(0.016f, 0.0f); // skipped: the action is consumed
    EXPECT_FALSE(GetVideoBumperQueue().postVideoArmed);
    SetEsc(false);
    bumper->Update(0.016f, 0.0f);
    EXPECT_TRUE(bumper->IsExitRequested());
    EXPECT_EQ(engine.GetActiveGameMode(), GM_LOGIN);
    EndBumper();
}

// Movies off, or a bumper built without any queue call (an empty name opens nothing): it
// leaves in its first update and requests its next mode; an armed action is dropped unsent.
TEST_F(VideoBumperTest, WithoutAMovieToWaitForTheBumperLeavesInItsFirstUpdate)
{
    FlashPlayer* login = LoadLoginMovie();
    ASSERT_NE(login, nullptr);
    struct Case {
        bool moviesOn;
        bool queued;
        int32_t requested;
    };
    for (const Case c : {Case{false, true, GM_LOGIN}, Case{true, false, GM_LIVING}}) {
        ResetVideoBumperQueue();
        engine.RequestGameMode(GM_VIDEO_BUMPER);
        config->SetDisplayFlag(kDisplayMoviesEnabled, c.moviesOn);
        decoders.spec.openFails = !c.queued;
        if (c.queued) {
            SetNextVideo("Vorla.bik");
            SetNextGameMode(GM_LOGIN);
            SetPostVideoAction("LOG_IN", "/popup", "on", false);
        }
        bumper = std::make_unique<GMVideoBumper>();
        bumper->Start();
        EXPECT_EQ(bumper->GetMovieManager().GetMovie(), nullptr) << c.moviesOn;
        bumper->Update(0.016f, 0.0f);
        EXPECT_TRUE(bumper->IsExitRequested()) << c.moviesOn;
        EXPECT_EQ(engine.GetActiveGameMode(), c.requested) << c.moviesOn;
        EXPECT_FALSE(GetVideoBumperQueue().postVideoArmed) << c.moviesOn;
        EXPECT_FALSE(PopupOn(login)) << c.moviesOn;
        EndBumper();
    }
    config->SetDisplayFlag(kDisplayMoviesEnabled, true);
}

// The engine's start-up: the publisher movie, then the maker movie, then LOGIN; what the queue
// holds afterwards stays until something sets it again.
TEST_F(VideoBumperTest, TheBootMoviesPlayInOrderThenLoginIsRequested)
{
    decoders.spec.openFails = true; // each bumper leaves at once
    SetGameModeRenderFrameHook([](bool) { return 0u; });
    testsupport::StderrLog capture;
    RunBootMovies(&engine);
    const std::string log = capture.Stop();
    SetGameModeRenderFrameHook(nullptr);
    const size_t first = log.find("Starting loading movie '" + files.Folder() + "/EURO/Video/Vorla.bik'");
    const size_t second =
        log.find("Starting loading movie '" + files.Folder() + "/EURO/Video/Bumper_PALTO_KRV.bik'");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second) << log;
    EXPECT_NE(log.find("Next game mode set to 'VIDEO BUMPER'"), std::string::npos) << log;
    EXPECT_EQ(engine.GetActiveGameMode(), GM_LOGIN);
    EXPECT_EQ(engine.GetPreviousGameMode(), GM_VIDEO_BUMPER);
    const VideoBumperQueue& q = GetVideoBumperQueue();
    EXPECT_EQ(q.nextVideo, "Bumper_PALTO_KRV.bik");
    EXPECT_EQ(q.nextGameMode, GM_LOGIN);
    EXPECT_FALSE(q.postVideoArmed);
}
