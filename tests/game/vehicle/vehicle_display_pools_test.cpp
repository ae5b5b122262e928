// The display pools of the car display service: 32 displays per kind, a full pool and a failed
// set-up hand out nothing, and a released display is free again.
#include "game/vehicle/vehicle_display_pools.h"

#include "game/vehicle/car_display_panel.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"
#include "vehicle_display_fixture.h"

#include <imgui.h>

#include <memory>

namespace {

bool DrawPoolPanelFrame(VehicleDisplayPools& pools)
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowCollapsed(false);
    ImGui::Begin("CarDisplay");
    ImGui::SetNextItemOpen(true);
    const bool changed = DrawCarDisplayPanel(pools);
    ImGui::End();
    ImGui::Render();
    return changed;
}

} // namespace

TEST_F(VehicleDisplayTest, TheThirtyThirdCarAndACarWithoutAPreparedExteriorGetNoDisplay)
{
    {
        auto pools = std::make_unique<VehicleDisplayPools>();
        pools->InitialiseAll();
        // Without a prepared exterior the set-up fails: nothing is handed out or counted.
        CarState unprepared;
        EXPECT_EQ(pools->AcquireCar(&unprepared, nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(pools->carCount, 0u);
        EXPECT_FALSE(pools->Car(0).IsInUse());
        EXPECT_EQ(pools->Find(&unprepared), nullptr);
        EXPECT_EQ(pools->AcquireTraffic(&unprepared, nullptr), nullptr);
        EXPECT_EQ(pools->trafficCount, 0u);

        std::vector<CarState> cars(33);
        for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i)
            Bind(pools->Car(i).renderSets[VehicleBase::kSetExterior], testsupport::CarDisplayScene(), {{"GLASS", 0x1234, {}, {}, {}}});
        for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i)
            ASSERT_EQ(pools->AcquireCar(&cars[i], nullptr, nullptr, nullptr, nullptr), &pools->Car(i)) << i;
        EXPECT_EQ(pools->carCount, 32u);
        EXPECT_EQ(pools->AcquireCar(&cars[32], nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(pools->carCount, 32u);

        int32_t pool = -1;
        VehicleBase* display = pools->Find(&cars[5], &pool);
        EXPECT_EQ(display, &pools->Car(5));
        EXPECT_EQ(pool, 0);
        pools->Release(display, pool);
        EXPECT_EQ(pools->carCount, 31u);
        EXPECT_FALSE(pools->Car(5).IsInUse());
        EXPECT_EQ(pools->Find(&cars[5]), nullptr);
        // The freed display serves the next car.
        Bind(pools->Car(5).renderSets[VehicleBase::kSetExterior], testsupport::CarDisplayScene(), {{"GLASS", 0x1234, {}, {}, {}}});
        EXPECT_EQ(pools->AcquireCar(&cars[32], nullptr, nullptr, nullptr, nullptr), &pools->Car(5));
        pools->UpdateAll(0.5f, 1.0f / 60.0f);
        pools->DrawAll();
        // The debug panel lists the cars in use; nothing changes without input.
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr; // no layout file
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_FALSE(DrawPoolPanelFrame(*pools));
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        ImGui::DestroyContext();
        pools->ReleaseAll();
        EXPECT_EQ(pools->carCount, 0u);
        for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i)
            pools->Car(i).renderSets[VehicleBase::kSetExterior].Release();
    }
    EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
    EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
}

TEST_F(VehicleDisplayTest, ADisplaySuppressedInItsFirstFrameIsGivenBackAndItsCarForgetsIt)
{
    auto pools = std::make_unique<VehicleDisplayPools>();
    pools->InitialiseAll();
    CarState spawned;
    Bind(pools->Car(0).renderSets[VehicleBase::kSetExterior], testsupport::CarDisplayScene(), {{"GLASS", 0x1234, {}, {}, {}}});
    VehicleBase* display = pools->AcquireCar(&spawned, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(display, &pools->Car(0));
    spawned.display = display;
    // A body that could not be built suppresses the display: its first frame gives it back.
    display->displayFlags |= VehicleBase::kDisplaySuppressed;
    pools->UpdateAll(0.0f, 1.0f / 60.0f);
    EXPECT_FALSE(pools->Car(0).IsInUse());
    EXPECT_EQ(pools->carCount, 0u);
    EXPECT_EQ(pools->Find(&spawned), nullptr);
    // The car has no display left to release (before, its release found none in any pool).
    EXPECT_EQ(spawned.display, nullptr);
    pools->ReleaseAll();
    pools->Car(0).renderSets[VehicleBase::kSetExterior].Release();
}
