// The physics debug page in a headless ImGui frame, the collision wireframe's colours and
// cap, and the vehicle view.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "physics/debug_lines.h"
#include "physics/gs_physicsfx.h"
#include "physics/physics_tuning.h"

#include <imgui.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Global because ImGui takes the clipboard callback as a plain function pointer: the lambda in
// SetUp cannot capture the fixture.
std::string gPanelClipboard;

// Runs ImGui without a window or renderer and reads a page back as text through ImGui's clipboard
// log. The drawing switches are globals, so TearDown turns them off again before the next test.
class PhysicsPanelTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        ImGui::CreateContext();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels builds the font atlas, which a renderer backend would normally do
        // before the first frame. The pixels themselves are not used.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Keeps ImGui from loading or saving window settings on disk, which could carry state from
        // one run to the next.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { gPanelClipboard = text; };
        row.vehicleKind = "CAR";
    }
    void TearDown() override
    {
        ImGui::DestroyContext();
        gDrawCollisionVis = gDrawCollisionTerrain = gDrawVehicleCollider = gDrawVehicleCoM = false;
        CollisionWorldTest::TearDown();
    }
    // The text a page writes in one frame.
    template <class F>
    std::string PageText(F&& draw)
    {
        ImGuiIO& io = ImGui::GetIO();
        // Display size and frame time normally come from a platform backend, and ImGui needs both
        // before NewFrame.
        io.DisplaySize = ImVec2(1280, 2000);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Page");
        // Text is logged from here up to LogFinish, and LogFinish is what calls the clipboard
        // callback. Reading gPanelClipboard any earlier would give the text of a previous page.
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
        ImGui::End();
        // Closes the frame, which ImGui requires before the next NewFrame; several tests draw more
        // than one page.
        ImGui::Render();
        return gPanelClipboard;
    }
    BodyID Box(uint64_t tag, EMotionType motion, ObjectLayer layer)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{1, 1, 1, 0});
        s.motionType = motion;
        s.objectLayer = layer;
        s.userData = tag;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    // Reduces the vertices to their distinct colours, so that tests depend neither on line order
    // nor on how many lines a shape takes.
    static std::set<uint32_t> Colours(const std::vector<DebugLineVertex>& v)
    {
        std::set<uint32_t> out;
        for (const DebugLineVertex& x : v)
            out.insert(x.colour);
        return out;
    }
    CarPhysicsRow row;
};

// Packed with alpha in the top byte and red in the lowest: orange, 0xFF008CFF, has red 0xFF, green
// 0x8C and blue 0.
constexpr uint32_t kOrange = 0xFF008CFFu, kGreen = 0xFF28E628u, kGrey = 0xFF5A5A5Au;

TEST_F(PhysicsPanelTest, ThePagesShowTheirStateAndTheVehicles)
{
    std::string text = PageText([&] { service->DrawDebug(0.0f); });
    EXPECT_NE(text.find("No active vehicle"), std::string::npos) << text;
    EXPECT_NE(text.find("Hardcore mode"), std::string::npos);
    Matrix44 world;
    world.row[3] = Vec4{0, 1, 0, 1};
    // Only the row and the start matrix are given. That is enough for a vehicle to show up on the
    // page.
    ASSERT_NE(service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0), nullptr);
    text = PageText([&] { service->DrawDebug(0.0f); });
    EXPECT_EQ(text.find("No active vehicle"), std::string::npos);
    EXPECT_NE(text.find("Vehicle 0"), std::string::npos);
    EXPECT_NE(text.find("FL"), std::string::npos);

    // Freshly built and never given a configuration, so the page must show the unloaded state and
    // no active slots.
    GSPhysicsFX fx;
    text = PageText([&] { fx.DrawDebug(0.0f); });
    EXPECT_NE(text.find("Config loaded  : no"), std::string::npos) << text;
    EXPECT_NE(text.find("Active slots   : 0 / 32"), std::string::npos);
}

// Sets the model's fields by hand and looks for the formatted values on the page. Nothing steps
// the world between draws, so the load display is the only reading that moves by itself.
TEST_F(PhysicsPanelTest, TheVehicleReadoutsComeFromTheVehicleModel)
{
    Matrix44 world;
    world.row[3] = Vec4{0, 1, 0, 1};
    PhysicsVehicle* car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
    ASSERT_NE(car, nullptr);
    car->model.drivetrain.gear = 0; // reverse
    VehicleAids& aids = car->model.aids;
    aids.gripDifference = -1.5f;
    aids.stabilityThreshold = 0.75f;
    aids.stabilitySlipScaleFront = 2.0f;
    aids.stabilitySlipScaleRear = 0.5f;
    // Wheel 1 is the one shown as FR.
    VehicleWheel& w = car->model.wheels[1];
    VehicleSuspension& s = car->model.suspension[1];
    w.contact = true;
    w.load = 1000.0f;
    w.clampedSlipRatio = 0.25f;
    w.clampedSlipAngle = -0.125f;
    w.stabilityState = 1;
    w.stabilityTorque = -250.0f;
    w.appliedBrake = 3600.0f;
    s.length = 0.2f;
    s.maxLength = 0.31f;
    // The third length expected below is the mount height minus the longest travel: 0.5 - 0.31 =
    // 0.19.
    s.mountLocal[1] = 0.5f;
    VehicleWheelInfo info;
    // The bump margin is taken from the vehicle's own wheel report, so the test does not repeat
    // its formula.
    car->GetWheelInfo(1, info);
    char expected[160];
    std::snprintf(expected, sizeof expected, "%.3f | %.3f | %.3f | +0.25 | -0.12 | 1 | -250 | +3600",
                  double(info.bumpMargin), 0.2, 0.19);
    // Each state of the stability control, and the load display easing towards the load.
    struct Case {
        bool valid, active;
        const char* esp;
        const char* load;
    };
    // The order matters, with one draw per case: the shown load closes a tenth of the gap to 1000
    // each time, from 0 to 100, then 100 + 90 = 190, then 190 + 81 = 271. An extra draw or a
    // swapped case changes the numbers.
    for (const Case& c : {Case{false, false, "ESP off ", "| 100 |"}, Case{true, false, "ESP idle", "| 190 |"},
                          Case{true, true, "ESP ON  ", "| 271 |"}}) {
        aids.aidsValid = c.valid;
        aids.stabilityActive = c.active;
        const std::string text = PageText([&] { service->DrawDebug(0.0f); });
        EXPECT_NE(text.find("Gear -1"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.esp) + "  gripDiff  -1.50 / thr  0.75   mag F 2.00 R 0.50"), std::string::npos)
            << text;
        const size_t fr = text.find("FR | yes ");
        // Fatal, because substr throws when its start is npos.
        ASSERT_NE(fr, std::string::npos) << text;
        // Cuts out the FR line so that a match cannot come from another wheel. Without a newline
        // after it, the count is huge and substr stops at the end of the text.
        const std::string line = text.substr(fr, text.find('\n', fr) - fr);
        EXPECT_NE(line.find(c.load), std::string::npos) << line;
        EXPECT_NE(line.find(expected), std::string::npos) << line << " / " << expected;
    }
}

TEST_F(PhysicsPanelTest, TheWireframeColoursBodiesAndSkipsTerrainUnlessAsked)
{
    Box(7, EMotionType::Dynamic, 1); // a prop: orange whatever its tag
    Box(7, EMotionType::Static, 0);  // scenery: green
    BodyCreationSettings terrain;
    // Sixteen flat samples, 4 by 4.
    terrain.shape = Shape::CreateHeightField(std::vector<float>(16, 0.0f), 4, Vec4{}, Vec4{1, 1, 1, 0});
    terrain.motionType = EMotionType::Static;
    terrain.userData = 4;
    System().CreateAndAddBody(terrain, EActivation::DontActivate);
    std::vector<DebugLineVertex> lines;
    service->GatherCollisionWireframe(lines);
    std::set<uint32_t> colours = Colours(lines);
    EXPECT_TRUE(colours.count(kOrange));
    EXPECT_TRUE(colours.count(kGreen));
    EXPECT_FALSE(colours.count(kGrey));
    // Without this switch the terrain adds no grey lines, while props and scenery are drawn either
    // way.
    gDrawCollisionTerrain = true;
    service->GatherCollisionWireframe(lines);
    EXPECT_TRUE(Colours(lines).count(kGrey));
}

TEST_F(PhysicsPanelTest, TheWireframeStopsAtItsCap)
{
    std::vector<Vec4> vertices;
    std::vector<MeshTriangle> triangles;
    // No triangle shares a vertex with another, so three edges of two vertices each make 51000 x 6
    // = 306000 line vertices. The cap has to stay below that for this test to reach it.
    for (uint32_t i = 0; i < 51000; ++i) {
        const float x = float(i % 300), z = float(i / 300);
        vertices.push_back(Vec4{x, 0, z, 0});
        vertices.push_back(Vec4{x + 1, 0, z, 0});
        vertices.push_back(Vec4{x, 0, z + 1, 0});
        triangles.push_back(MeshTriangle{{3 * i, 3 * i + 1, 3 * i + 2}, 0});
    }
    BodyCreationSettings s;
    s.shape = Shape::CreateMesh(vertices, triangles, {});
    s.motionType = EMotionType::Static;
    s.userData = 2;
    // Checked first, since a mesh that failed to build would leave nothing to draw and hide the
    // cause.
    ASSERT_TRUE(s.shape);
    System().CreateAndAddBody(s, EActivation::DontActivate);
    std::vector<DebugLineVertex> lines;
    service->GatherCollisionWireframe(lines);
    EXPECT_EQ(lines.size(), GSPhysics::kMaxWireframeVertices);
}

TEST_F(PhysicsPanelTest, TheVehicleViewDrawsTheColliderAndTheMassMarkers)
{
    std::vector<DebugLineVertex> collider, mass;
    gDrawVehicleCollider = gDrawVehicleCoM = true;
    // With both switches on, the lack of a vehicle is the only reason for the empty lists.
    service->GatherVehicleDebug(collider, mass);
    EXPECT_TRUE(collider.empty() && mass.empty()); // no vehicle
    Matrix44 world;
    world.row[3] = Vec4{0, 1, 0, 1};
    ASSERT_NE(service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0), nullptr);
    service->GatherVehicleDebug(collider, mass);
    EXPECT_FALSE(collider.empty());
    EXPECT_EQ(Colours(collider), std::set<uint32_t>{0xFFFFE600u});
    // The extra parentheses keep the comma between the two colours from splitting the macro's
    // arguments; braces do not protect it.
    EXPECT_EQ(Colours(mass), (std::set<uint32_t>{0xFFF0F0F0u, 0xFFC828FFu}));
    EXPECT_TRUE(DebugLines::Vertices().empty()); // the shared list is left as it was
}

} // namespace
