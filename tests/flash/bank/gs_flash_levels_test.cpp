// The flash service over real movie banks: a level pushed synchronously makes its slots
// ready; a paused movie is neither advanced nor drawn, a frozen one is still drawn.
#include "filesystem/file_service_fixture.h"
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_bank_services.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "support/bnk_writer.h"
#include "support/fake_flash_bank_services.h"
#include "support/flash_draw_recorder.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>
#include <imgui.h>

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
    void WriteMovieBank(const std::string& name)
    {
        testsupport::VmfMovie movie;
        movie.root.Shape({.id = 1, .bounds = {0, 200, 0, 100}}).Place({.depth = 1, .character = 1}).ShowFrame();
        movie.root.ShowFrame();
        Write("ui/LowRes/" + name + ".bnk",
              testsupport::WriteBnk({{.path = "Movies\\" + name + ".vmf", .type = 3, .subtype = 0, .data = movie.Write()}}));
        Write("ui/HiRes/" + name + ".bnk",
              testsupport::WriteBnk({{.path = "Movies\\" + name + ".vmf", .type = 3, .subtype = 0, .data = movie.Write()}}));
        gFlash.RegisterMovie({name, -1, 64, 100, 1000, "ui/"});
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
    gFlash.Update(0.0f, 0.016f);
    gFlash.Draw(0.016f);
    EXPECT_EQ(paused->Resource()->lastAdvanceTime, before);
    ASSERT_EQ(gLevelTestSubmitted.size(), 1u);
    EXPECT_EQ(gLevelTestSubmitted[0], gFlash.SlotAt(1).bank->GetDrawList());

    // The debug panel lists the named slots in a headless context.
    ImGui::CreateContext();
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
