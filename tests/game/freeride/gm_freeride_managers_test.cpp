// Free ride's managers that depend on the installation: the pedestrians manager joins first
// when the mounted maps hold its file; the debug panel draws without a player car.
#include "game/freeride/gm_freeride.h"

#include "filesystem/file_service_fixture.h"
#include "support/log_capture.h"
#include "support/map_writer.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

class FreerideInstallTest : public FileServiceTest {
protected:
    void MountPedestrians()
    {
        const testsupport::Pack pack = testsupport::WritePack({{"Ruvane/Pedestrians/Pedestrians.ini", {'x'}, 0}}, '4', 1);
        Write("packs/ped/CarPack.map", pack.map);
        Write("packs/ped/CarPack.big", pack.big);
        ASSERT_GE(file->MountMap("", "packs/ped/CarPack.big", "packs/ped/CarPack.map", GSFile::kMapSlotCount,
                                 GSFile::kFirstPackSlot),
                  0);
    }
};

} // namespace

TEST_F(FreerideInstallTest, ThePedestriansManagerJoinsFirstOnlyWithItsFileMounted)
{
    {
        GMFreeride plain;
        for (Manager* m : plain.GetManagers())
            EXPECT_EQ(dynamic_cast<MngPedestrians*>(m), nullptr);
    }
    MountPedestrians();
    LogSetVerbose(true);
    testsupport::StderrLog log;
    GMFreeride mode;
    const std::string text = log.Stop();
    LogSetVerbose(false);
    ASSERT_FALSE(mode.GetManagers().empty());
    EXPECT_NE(dynamic_cast<MngPedestrians*>(mode.GetManagers().front()), nullptr);
    EXPECT_NE(text.find("Registered manager 'NoName' first"), std::string::npos) << text;
}

TEST(FreerideDebugPanel, WithoutACarThePanelSaysSoAndSwitchesMapScreenshotsIn)
{
    GMFreeride mode;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::Begin("GameMode");
        mode.DrawDebugMenu(0.016f);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext();
    // Without map screenshots the manager is not listed.
    for (Manager* m : mode.GetManagers())
        EXPECT_STRNE(m->GetName(), "MngMapScreenshot");
}
