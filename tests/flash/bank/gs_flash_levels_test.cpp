// The flash service over real movie banks: a level pushed synchronously makes its slots
// ready; a paused movie is neither advanced nor drawn, a frozen one is still drawn and gets
// the menu keys; a release empties the slots and a start after it brings them back; the
// read-error popup opens in GENERAL and its answer ends the game.
#include "config/gs_config.h"
#include "filesystem/file_service_fixture.h"
#include "filesystem/gs_dirty_disk.h"
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_bank_services.h"
#include "flash/flash_filesystem_answers.h"
#include "flash/flash_player_data_answers.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "support/bnk_writer.h"
#include "support/fake_flash_bank_services.h"
#include "support/flash_draw_recorder.h"
#include "support/vmf_writer.h"
#include "../flash_service_player.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<FlashDrawTarget*> gLevelTestSubmitted;

} // namespace

class GSFlashLevelTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        savedServices = FlashBankServicesInstance();
        FlashBankServicesInstance() = &services;
        gFlash.ResetConfiguration();
        gFlashSceneSubmit = [](FlashDrawTarget* list) { gLevelTestSubmitted.push_back(list); };
        gLevelTestSubmitted.clear();
    }
    void TearDown() override
    {
        while (gFlash.LevelCount() > 0)
            gFlash.PopLevel();
        gFlash.ResetConfiguration();
        gFlashSceneSubmit = nullptr;
        FlashBankServicesInstance() = savedServices;
        FileServiceTest::TearDown();
    }
    void WriteMovieBank(const std::string& name, int32_t mode = -1)
    {
        testsupport::VmfMovie movie;
        movie.root.Shape({.id = 1, .bounds = {0, 200, 0, 100}}).Place({.depth = 1, .character = 1}).ShowFrame();
        movie.root.ShowFrame();
        WriteMovieBank(name, movie, mode);
    }
    void WriteMovieBank(const std::string& name, const testsupport::VmfMovie& movie, int32_t mode = -1)
    {
        Write("ui/LowRes/" + name + ".bnk",
              testsupport::WriteBnk({{.path = "Movies\\" + name + ".vmf", .type = 3, .subtype = 0, .data = movie.Write()}}));
        Write("ui/HiRes/" + name + ".bnk",
              testsupport::WriteBnk({{.path = "Movies\\" + name + ".vmf", .type = 3, .subtype = 0, .data = movie.Write()}}));
        gFlash.RegisterMovie({name, mode, 64, 100, 1000, "ui/"});
    }

    testsupport::FakeFlashBankServices services;
    FlashBankServices* savedServices = nullptr;
};

TEST_F(GSFlashLevelTest, APausedMovieIsNeitherAdvancedNorDrawnAndAFrozenOneIsDrawn)
{
    WriteMovieBank("PAUSED");
    WriteMovieBank("FROZEN");
    gFlash.PushLevel(0, nullptr, false);
    EXPECT_EQ(gFlash.LevelCount(), 2);
    FlashPlayer* paused = gFlash.GetPlayer("PAUSED");
    FlashPlayer* frozen = gFlash.GetPlayer("FROZEN");
    ASSERT_NE(paused, nullptr);
    ASSERT_NE(frozen, nullptr);
    gFlash.SetMovieFlag("PAUSED", GSFlash::kPause, false, 1u);
    gFlash.SetMovieFlag("FROZEN", GSFlash::kTimeFreeze, true, 1u);
    const double before = paused->Resource()->lastAdvanceTime;
    // The first player presses MENU_VALIDATE: the frozen movie still receives key 13.
    GSConfig config;
    config.numPlayers = 1;
    config.playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
    PlayerInputConfig& player = config.playerInputConfigs[0];
    player.actions = std::make_unique<InputAction[]>(1);
    player.actionCount = 1;
    std::strcpy(player.actions[0].name, "MENU_VALIDATE");
    player.actions[0].state = InputAction::kActive | InputAction::kBecameActive | InputAction::kChanged;
    EXPECT_EQ(gFlash.TranslateMenuKey(), 13);
    gFlash.Update(0.0f, 0.016f);
    gFlash.Draw(0.016f);
    EXPECT_EQ(frozen->Resource()->pendingKey, 13);
    EXPECT_EQ(paused->Resource()->pendingKey, 0);
    EXPECT_EQ(paused->Resource()->lastAdvanceTime, before);
    ASSERT_EQ(gLevelTestSubmitted.size(), 1u);
    EXPECT_EQ(gLevelTestSubmitted[0], gFlash.SlotAt(1).bank->GetDrawList());

    // The debug panel lists the named slots in a headless context.
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::NewFrame();
    ImGui::SetNextItemOpen(true);
    gFlash.DrawDebug(0.016f);
    ImGui::EndFrame();
    ImGui::DestroyContext();

    // Popping to 0 frees every slot.
    gFlash.PopLevel();
    gFlash.PopLevel();
    EXPECT_EQ(gFlash.CountPlayers(0), 0u);
    EXPECT_EQ(gFlash.GetPlayer("PAUSED"), nullptr);
}

// An update a second after the last: a movie catches up four frames of it at most, and one
// while catch-up is held (the steps a mode runs before it draws).
TEST_F(GSFlashLevelTest, AHeldCatchUpAdvancesAMovieOneFrameAnUpdate)
{
    testsupport::VmfMovie movie;
    for (int frame = 0; frame < 20; ++frame)
        movie.root.ShowFrame();
    WriteMovieBank("LONG", movie);
    gFlash.PushLevel(0, nullptr, false);
    FlashPlayer* player = gFlash.GetPlayer("LONG");
    ASSERT_NE(player, nullptr);
    gFlash.Update(0.0f, 0.016f);
    FlashResource& resource = *player->Resource();
    const auto framesOfASecond = [&] {
        const int32_t before = resource.root.frame;
        resource.lastAdvanceTime -= 1.0;
        gFlash.Update(0.0f, 1.0f);
        return resource.root.frame - before;
    };
    EXPECT_EQ(framesOfASecond(), 4);
    gFlash.HoldCatchUp(true);
    EXPECT_EQ(framesOfASecond(), 1);
    EXPECT_EQ(framesOfASecond(), 1);
    gFlash.HoldCatchUp(false);
    EXPECT_EQ(framesOfASecond(), 4);
}

TEST_F(GSFlashLevelTest, AReleaseEmptiesTheSlotsAndAStartAfterItLoadsMoviesAgain)
{
    WriteMovieBank("FIRST");
    ASSERT_TRUE(gFlash.Init(nullptr));
    // The test's render side stays: the service installs its own only when none is set. The
    // font banks get a collection of the service's.
    EXPECT_EQ(FlashBankServicesInstance(), &services);
    EXPECT_EQ(services.collections, 1);
    gFlash.PushLevel(0, nullptr, false);
    ASSERT_NE(gFlash.GetPlayer("FIRST"), nullptr);
    gFlash.Release();
    EXPECT_EQ(gFlash.LevelCount(), 0);
    EXPECT_TRUE(gFlash.Movies().empty());
    EXPECT_EQ(FlashBankServicesInstance(), &services);
    EXPECT_EQ(services.collections, 0);

    // The configuration declares the movies again at the next start.
    ASSERT_TRUE(gFlash.Init(nullptr));
    WriteMovieBank("FIRST");
    gFlash.PushLevel(0, nullptr, false);
    EXPECT_NE(gFlash.GetPlayer("FIRST"), nullptr);
    EXPECT_EQ(gFlash.CountPlayers(0), 2u); // FIRST and the system's own RUVANE
    // Released once more, the service starts again for the tests that follow, as it runs in
    // the program.
    gFlash.Release();
    ASSERT_TRUE(gFlash.Init(nullptr));
}

TEST_F(GSFlashLevelTest, TheReadErrorPopupOpensInGeneralAndItsAnswerEndsTheGame)
{
    ResetArchiveReadErrorForTests();
    InstallFlashFilesystemAnswers(); // what the service's Init installs; this test does not Init it
    WriteMovieBank("GENERAL", FlashServiceMovie({"avert"}, {"on"}));
    gFlash.PushLevel(0, nullptr, false);
    FlashPlayer* general = gFlash.GetPlayer("GENERAL");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(gFlashPopup.GetMovie(), general);
    gFlash.Update(0.0f, 0.016f); // the first frame places the box sprite
    const char* argv[] = {""};
    EngineInstance instance(argv, 1);
    GSDirtyDisk disk;
    ASSERT_TRUE(disk.Init(&instance));
    ReportArchiveReadError();
    disk.Update(0.0f, 0.0f);
    ASSERT_EQ(gFlashPopup.IsOpen(), FlashPopup::kOpening);
    FlashSprite* box = general->Resource()->root.FindSprite("/avert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->targetFrame, box->FrameOfLabel("on"));
    // The box shows and the player validates; the answer arrives with the next frame.
    gFlash.Receiver().OnMessage(GSFlash::SplitMessage("gein").data(), general);
    gFlash.Receiver().OnMessage(GSFlash::SplitMessage("avye").data(), general);
    EXPECT_FALSE(instance.IsExitRequested());
    gFlash.Update(0.0f, 0.016f);
    EXPECT_TRUE(instance.IsExitRequested());
    EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);
    gFlash.Receiver().OnMessage(GSFlash::SplitMessage("geou").data(), general);
    gFlash.Update(0.0f, 0.016f);
    RemoveFlashFilesystemAnswers();
    ResetArchiveReadErrorForTests();
}

namespace {

struct LevelTestOwner : FlashEntity {
    bool OnMessage(const uint32_t*, FlashPlayer*) override { return false; }
};

} // namespace

TEST_F(GSFlashLevelTest, EveryModeMoviesServeTheModesOwnerWhereverAModeMovieIsRegisteredBetweenThem)
{
    WriteMovieBank("FIRST");
    WriteMovieBank("HOMEPAGE", 7); // a mode's movie registered between two global ones
    WriteMovieBank("SECOND");
    ASSERT_TRUE(gFlash.Init(nullptr));
    LevelTestOwner owner;
    gFlash.PushLevel(7, &owner, false);
    ASSERT_NE(gFlash.GetPlayer("SECOND"), nullptr);
    EXPECT_EQ(gFlash.GetMovieOwner("FIRST"), &owner);
    EXPECT_EQ(gFlash.GetMovieOwner("SECOND"), &owner);
    EXPECT_EQ(gFlash.GetMovieOwner("RUVANE"), nullptr); // the system's own movie keeps none

    gFlash.ReleaseModeMovies();
    EXPECT_EQ(gFlash.GetMovieOwner("FIRST"), nullptr);
    EXPECT_EQ(gFlash.GetMovieOwner("SECOND"), nullptr);
    EXPECT_EQ(gFlash.LevelCount(), 1);
}

// The player data's units and help switch go into the first movie of the mode's level, once
// one is loaded; a movie of every mode is left alone.
TEST_F(GSFlashLevelTest, TheFrontEndWritesThePlayerDatasLevelValuesIntoTheModesFirstMovie)
{
    const char* argv[] = {""};
    EngineInstance instance(argv, 1);
    instance.RequestGameMode(7);
    InstallFlashPlayerDataAnswers();
    const auto setLevelValue = GetPlayerDataScreenHooks().setLevelValue;
    RemoveFlashPlayerDataAnswers();
    ASSERT_TRUE(setLevelValue);
    setLevelValue("/:state_Metric", 1); // no level yet: nothing to write to
    WriteMovieBank("EVERY");
    WriteMovieBank("MODE", 7);
    gFlash.PushLevel(7, nullptr, false);
    FlashPlayer* every = gFlash.GetPlayer("EVERY");
    FlashPlayer* mode = gFlash.GetPlayer("MODE");
    ASSERT_NE(every, nullptr);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(gFlash.GetPlayerAt(1, 0), mode);
    setLevelValue("/:state_Metric", 1);
    setLevelValue("/:IsHelpSystem", 1);
    EXPECT_EQ(mode->GetVariableInt("/:state_Metric"), 1);
    EXPECT_EQ(mode->GetVariableInt("/:IsHelpSystem"), 1);
    EXPECT_EQ(every->GetVariableInt("/:state_Metric"), 0);
}
