// Free ride's managers that depend on the installation: the pedestrians manager joins first
// when the mounted maps hold its file; the debug panel draws without a player car.
#include "game/freeride/gm_freeride.h"

#include "database/car_physics_row.h"
#include "game/freeride/freeride_settings.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"

#include "filesystem/file_service_fixture.h"
#include "support/log_capture.h"
#include "support/map_writer.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>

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

namespace {

// Two cars, the second with two colours (one interior for the first colour) and one rim; the
// rows remember which cars the panel asked about.
struct DebugPanelRows : VehicleRowSource {
    std::set<std::string> asked;
    CarRimRow rim{"Star"};
    int32_t CountCars() override { return 2; }
    uint32_t GetCarIdAt(int32_t n) override { return 1030u + uint32_t(n); }
    std::string GetCarName(uint32_t id) override
    {
        asked.insert("name " + std::to_string(id));
        return id == 1030 ? "Alpha" : "Beta";
    }
    int32_t CountCarColors(uint32_t id) override { return id == 1031 ? 2 : 0; }
    bool GetCarColor(uint32_t id, int32_t n, CarColourRow* out) override
    {
        asked.insert("colour " + std::to_string(id));
        *out = {};
        out->paintNames[1] = n ? "Red" : nullptr;
        return id == 1031 && n >= 0 && n < 2;
    }
    bool GetColorSlot(uint32_t id, int32_t colour, int32_t n, CarInteriorSlotRow* out) override
    {
        asked.insert("interior " + std::to_string(id) + " " + std::to_string(colour));
        *out = {};
        return id == 1031 && colour == 0 && n == 0;
    }
    const CarRimRow* GetCarRim(uint32_t id, int32_t n) override
    {
        asked.insert("rim " + std::to_string(id));
        return id == 1031 && n == 0 ? &rim : nullptr;
    }
    const CarPhysicsRow* FindCar(uint32_t) override { return nullptr; }
};

// Draws two frames of the panel in a window tall enough for every row; answers the vertices.
int DrawFreerideDebugPanel(GMFreeride& mode)
{
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::GetIO().DisplaySize = ImVec2(1000, 4000);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    int vertices = 0;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 4000));
        ImGui::Begin("GameMode");
        ImGui::SetNextItemOpen(true);
        mode.DrawDebugMenu(0.016f);
        ImGui::End();
        ImGui::Render();
        vertices = ImGui::GetDrawData()->TotalVtxCount;
    }
    ImGui::DestroyContext();
    return vertices;
}

} // namespace

// With a player car and a database of cars the panel lists the cars and the paints, interiors
// and rims of the debug vehicle (not of the player's car), an out-of-range paint or interior
// starting again at 0; without cars in the database those rows are not drawn. While map
// screenshots are on the manager's own panel follows their switch.
TEST(FreerideDebugPanel, TheVehicleRowsFollowTheDebugVehicle)
{
    const FreerideDebugSelections savedDebug = gFreerideDebug;
    const WorldCarSwitchState savedSwitch = gWorldCarSwitch;
    const bool savedScreenshots = gFreerideSettings.mapScreenshotsEnabled;
    DebugPanelRows rows;
    SetVehicleRowSource(&rows);
    CarState car;
    car.carId = 1030;
    {
        GMFreeride mode;
        mode.SetPlayerCar(&car, nullptr);
        gWorldCarSwitch.carId = 1031;
        gFreerideDebug.paintIndex = 5;
        gFreerideDebug.interiorIndex = 4;
        DrawFreerideDebugPanel(mode);
        EXPECT_EQ(rows.asked, (std::set<std::string>{"name 1030", "name 1031", "colour 1031", "interior 1031 0",
                                                     "rim 1031"}));
        EXPECT_EQ(gFreerideDebug.paintIndex, 0) << "beyond the two colours";
        EXPECT_EQ(gFreerideDebug.interiorIndex, 0) << "beyond the one interior";

        // The deluxe paint has no interiors.
        rows.asked.clear();
        gFreerideDebug.paintIndex = -1;
        gFreerideDebug.interiorIndex = 0;
        DrawFreerideDebugPanel(mode);
        EXPECT_EQ(rows.asked.count("interior 1031 -1"), 1u);
        EXPECT_EQ(gFreerideDebug.paintIndex, -1);

        gFreerideSettings.mapScreenshotsEnabled = false;
        const int without = DrawFreerideDebugPanel(mode);
        gFreerideSettings.mapScreenshotsEnabled = true;
        EXPECT_GT(DrawFreerideDebugPanel(mode), without) << "the screenshot manager's panel";
        gFreerideSettings.mapScreenshotsEnabled = false;

        struct NoCars : DebugPanelRows {
            int32_t CountCars() override { return 0; }
        } none;
        SetVehicleRowSource(&none);
        DrawFreerideDebugPanel(mode);
        EXPECT_TRUE(none.asked.empty());
        mode.SetPlayerCar(nullptr, nullptr);
    }
    SetVehicleRowSource(nullptr);
    gFreerideSettings.mapScreenshotsEnabled = savedScreenshots;
    gWorldCarSwitch = savedSwitch;
    gFreerideDebug = savedDebug;
}
