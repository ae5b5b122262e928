// Night lights: the nearest lamps handed to the renderer with their fade, and the per-draw
// hooks (lit windows, self-lit surfaces, road panels) as the recording device sees them.
#include "world/rvn_lights.h"

#include "environment_fixture.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "gs_intro_pool.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/car_state_world_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "render/draw_list.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_manager_access.h"
#include "render/render_instance.h"
#include "support/bnk_writer.h"
#include "support/config_records.h"
#include "support/draw_test_material.h"
#include "support/environment_file_writer.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/map_writer.h"
#include "support/memory_bank_files.h"
#include "support/temp_dir.h"
#include "support/render_file_writer.h"
#include "support/spot_table_writer.h"
#include "world/draw_list_streams.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_panel.h"
#include "world/sector.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

class NightLightsTest : public testing::Test {
protected:
    void SetUp() override
    {
        gLampGlow = LampGlowTables{};
        savedLampVector = gKaRender.lampVector;
        ResetLampGlowHookState();
    }
    void TearDown() override
    {
        gLampGlow = LampGlowTables{};
        gKaRender.lampVector = savedLampVector;
        ResetLampGlowHookState();
    }
    static void Night(float lamps, float emissive) { gKaRender.lampVector = {lamps, 0.0f, emissive, 0.0f}; }

    Vec4 savedLampVector;
};

std::string Writes(const std::vector<std::string>& writes)
{
    std::string all;
    for (const std::string& w : writes)
        all += w + "\n";
    return all;
}

} // namespace

TEST_F(NightLightsTest, TheNearestLampsFadeTowardsTheFirstOneLeftOut)
{
    LightModel model;
    model.key = 1;
    model.color[0] = 0.5f;
    model.radius = 12.0f;
    gLampGlow.AddLightModel(model);
    const Vec4 origin{1000.0f, 0.0f, 0.0f, 0.0f};
    // 31 lamps at 100 to 130 units, then two at 140: the 33rd sets the fade limit, and the
    // 32nd, at that very distance, fades out completely.
    std::vector<Lamp> lamps;
    for (int i = 0; i < 31; ++i)
        lamps.push_back({1000.0f + 100.0f + float(i), 0.0f, 0.0f, 0.0f});
    lamps.push_back({1000.0f, 0.0f, 140.0f, 0.0f});
    lamps.insert(lamps.begin(), {1000.0f, 0.0f, -140.0f, 0.0f});
    LampLightRecord record;
    FillLampLights({&lamps}, origin, Vec4{}, &record);
    ASSERT_EQ(record.numLamps, 32u);
    EXPECT_EQ(record.lamps[0].position.x, 100.0f); // relative to the origin, nearest first
    EXPECT_EQ(record.lamps[0].position.w, 12.0f);
    EXPECT_EQ(record.lamps[0].colour.x, 0.5f);
    EXPECT_EQ(record.lamps[0].colour.w, 1.0f);
    EXPECT_FLOAT_EQ(record.lamps[30].colour.w, (140.0f - 130.0f) / 20.0f);
    // Of two lamps at one distance the one found first stays in front.
    EXPECT_EQ(record.lamps[31].position.z, -140.0f);
    EXPECT_EQ(record.lamps[31].colour.w, 0.0f);

    // Exactly 150 units is kept (and fades to 0), beyond is not; 32 or fewer keep the limit 150.
    const std::vector<Lamp> edge = {
        {0.0f, 150.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 150.01f, 0.0f}, {0.0f, 0.0f, 130.0f, 0.0f}};
    FillLampLights({&edge}, Vec4{}, Vec4{}, &record);
    ASSERT_EQ(record.numLamps, 2u);
    EXPECT_FLOAT_EQ(record.lamps[0].colour.w, 1.0f);
    EXPECT_EQ(record.lamps[1].position.y, 150.0f);
    EXPECT_EQ(record.lamps[1].colour.w, 0.0f);
}

TEST_F(NightLightsTest, LampsArePlacedForEveryModelOfTheKeyFromTheFirst)
{
    LightModel a;
    a.key = 7;
    a.position[1] = 10.0f;
    gLampGlow.AddLightModel(a);
    LightModel other;
    other.key = 8;
    gLampGlow.AddLightModel(other);
    LightModel b = a;
    b.position[0] = 2.0f; // a clearly different offset: a second lamp
    gLampGlow.AddLightModel(b);
    LightModel nearlyA = a;
    nearlyA.position[1] = 10.0f * (1.0f + 0.0005f); // within a thousandth: replaces the first
    nearlyA.radius = 3.0f;
    gLampGlow.AddLightModel(nearlyA);
    ASSERT_EQ(gLampGlow.lampModels.size(), 3u);
    EXPECT_EQ(gLampGlow.lampModels[0].radius, 3.0f);
    LightModel zero;
    zero.key = 9;
    gLampGlow.AddLightModel(zero);
    gLampGlow.AddLightModel(zero); // two zero offsets are equal
    EXPECT_EQ(gLampGlow.lampModels.size(), 4u);

    Matrix44 m;
    m.row[0] = {0, 0, -1, 0}; // turned a quarter about y
    m.row[2] = {1, 0, 0, 0};
    m.row[3] = {5, 1, 5, 1};
    std::vector<Lamp> lamps;
    PlaceLamps(gLampGlow.lampModels, lamps, 0, m, Vec4{100, 0, 200, 0});
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_FLOAT_EQ(lamps[0].y, 1.0f + 10.005f);
    EXPECT_EQ(lamps[0].x, 105.0f);
    EXPECT_EQ(lamps[1].z, 205.0f - 2.0f);
    EXPECT_EQ(lamps[1].model, 2.0f);
    PlaceLamps(gLampGlow.lampModels, lamps, 4, m, Vec4{});
    PlaceLamps(gLampGlow.lampModels, lamps, -1, m, Vec4{});
    EXPECT_EQ(lamps.size(), 2u);
}

TEST_F(NightLightsTest, SelfLitMaterialsWriteTheirConstantAroundTheDraw)
{
    testsupport::FakeRenderDevice device;
    testsupport::DrawTestMaterial plain(1), glowing(1), listed(1);
    glowing.Get()->colours[3][2] = 0.01f;
    listed.Get()->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode = 0xE1;
    gLampGlow.AddEmissiveTexture(0xE1);

    Night(0.0f, 0.0f); // daytime: nothing glows
    SetEmissiveConstant(glowing.Get());
    ClearEmissiveConstant();
    EXPECT_TRUE(device.constantWrites.empty());

    Night(0.0f, 0.75f);
    SetEmissiveConstant(plain.Get());
    ClearEmissiveConstant();
    EXPECT_TRUE(device.constantWrites.empty());
    SetEmissiveConstant(glowing.Get());
    ClearEmissiveConstant();
    ClearEmissiveConstant(); // cleared once
    SetEmissiveConstant(listed.Get());
    SetEmissiveConstant(nullptr);
    EXPECT_EQ(Writes(device.constantWrites), "vs 250 1 : 0.75 0 0 0\n"
                                             "vs 250 1 : 0 0 0 0\n"
                                             "vs 250 1 : 0.75 0 0 0\n");
}

TEST_F(NightLightsTest, TheRoadPanelsGlowAtNight)
{
    testsupport::EnvironmentFixture env;
    testsupport::Bitmap2DBSpec spec;
    spec.name = "PANELFONT";
    spec.width = 16;
    spec.height = 16;
    std::vector<uint8_t> bitmap = testsupport::Write2DB(spec);
    std::vector<uint8_t> font = testsupport::WritePanelFont({{0, 8, 0, 16}, {8, 16, 0, 8}},
                                                            {{{-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 3}}, {}, {}});
    env.streaming->levelEntries.roadPanelBitmaps = bitmap.data();
    env.streaming->levelEntries.roadPanelBitmapsSize = uint32_t(bitmap.size());
    env.streaming->levelEntries.roadPanelPlacements = font.data();
    env.streaming->levelEntries.roadPanelPlacementsSize = uint32_t(font.size());
    MngPanel panel;
    ASSERT_TRUE(panel.Init(nullptr));
    ASSERT_NE(panel.GetMaterial(), nullptr);

    testsupport::FakeRenderDevice device;
    Night(0.0f, 0.0f);
    SetEmissiveConstant(panel.GetMaterial());
    Night(0.4f, 0.0f);
    SetEmissiveConstant(panel.GetMaterial());
    ClearEmissiveConstant();
    EXPECT_EQ(Writes(device.constantWrites), "vs 250 1 : 0 1 0 0\nvs 250 1 : 0 0 0 0\n");
    panel.Release();
}

TEST_F(NightLightsTest, WindowsLightByProfileAndStayDarkNearSpots)
{
    testsupport::FakeRenderDevice device;
    RenderInstance building;
    std::memcpy(&building.hashcode, "BLDA\0\0\0\0", 8);
    // At (100.5, 200.9) in the world, whatever the floating origin.
    const Vec4 origin = WorldOrigin();
    building.world.row[3] = {100.5f - origin.x, 3.0f, 200.9f - origin.z, 1.0f};

    // No profile: zeros once, then nothing.
    Night(0.5f, 0.0f);
    SetWindowConstants(&building, nullptr);
    SetWindowConstants(&building, nullptr);
    SetWindowConstants(nullptr, nullptr);
    EXPECT_EQ(Writes(device.constantWrites), "ps 125 3 : 0 0 0 0 0 0 0 0 0 0 0 0\n");

    const float defaults[9] = {9, 9, 9, 9, 9, 9, 9, 9, 1};
    const float bl[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float bld[9] = {1, 2, 3, 4, 5, 6, 7, 8, 3};
    gLampGlow.AddWindowProfile("", defaults);
    gLampGlow.AddWindowProfile("BL", bl);
    gLampGlow.AddWindowProfile("BLD", bld);
    device.constantWrites.clear();
    SetWindowConstants(&building, nullptr);
    const int seed = ((100 * 1117) ^ (200 * 159)) & 0xFFF;
    EXPECT_EQ(Writes(device.constantWrites),
              "ps 125 3 : 1 2 3 4 5 6 7 8 1.5 " + std::to_string(seed) + " 0 0\n");
    EXPECT_NE(seed, ((101 * 1117) ^ (200 * 159)) & 0xFFF);

    // A spot 299 units away inside a radius of 300 keeps the windows dark; kind 7 does not.
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    gLampGlow.SetWindowSpotRadius(300.0f);
    testsupport::MainSpot house{1, "HOUSE", 100.5f + 299.0f, 200.9f}, challenge = house;
    challenge.kind = 7;
    const std::vector<uint8_t> houses = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({house}));
    const std::vector<uint8_t> challenges =
        testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({challenge}));
    scenaric.GetSpotTables().world.Attach(houses.data(), uint32_t(houses.size()));
    device.constantWrites.clear();
    SetWindowConstants(&building, nullptr);
    EXPECT_EQ(Writes(device.constantWrites), "ps 125 3 : 0 0 0 0 0 0 0 0 0 0 0 0\n");
    scenaric.GetSpotTables().world.Attach(challenges.data(), uint32_t(challenges.size()));
    EXPECT_FALSE(IsNearWindowSpot(100.5f, 200.9f));
    device.constantWrites.clear();
    SetWindowConstants(&building, nullptr);
    gpScenaric = nullptr;

    // Daytime: no lookup, zeros.
    Night(0.0f, 0.0f);
    SetWindowConstants(&building, nullptr);
    EXPECT_EQ(Writes(device.constantWrites), "ps 125 3 : 1 2 3 4 5 6 7 8 1.5 " + std::to_string(seed) +
                                                 " 0 0\nps 125 3 : 0 0 0 0 0 0 0 0 0 0 0 0\n");
}

// The line a lit window writes: the profile's eight values, L x intensity and the seed of the
// absolute position (x, z) rounded down.
std::string LitWindow(const float (&v)[9], float lamps, int x, int z)
{
    std::string line = "ps 125 3 :";
    char text[32];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(text, sizeof text, " %g", double(v[i]));
        line += text;
    }
    std::snprintf(text, sizeof text, " %g %d 0 0", double(lamps * v[8]), ((x * 1117) ^ (z * 159)) & 0xFFF);
    return line + text + "\n";
}

const char* const kDarkWindow = "ps 125 3 : 0 0 0 0 0 0 0 0 0 0 0 0\n";

// A building "BLDA" at (100.5, 200.9) and its profile "BLD", for what the hooks keep per instance.
class KeptWindowTest : public NightLightsTest {
protected:
    void SetUp() override
    {
        NightLightsTest::SetUp();
        std::memcpy(&building.hashcode, "BLDA\0\0\0\0", 8);
        building.world.row[3] = {100.5f, 3.0f, 200.9f, 1.0f};
        gLampGlow.AddWindowProfile("BLD", bld);
    }
    static constexpr float bld[9] = {1, 2, 3, 4, 5, 6, 7, 8, 2};
    testsupport::FakeRenderDevice device;
    RenderInstance building;
};

// Each draw goes twice, the second from what the instance kept: both must follow every change
// of what the constants are made from.
TEST_F(KeptWindowTest, TheConstantsFollowTheProfilesTheLampsTheKeyAndThePosition)
{
    const float bldAgain[9] = {2, 2, 2, 2, 2, 2, 2, 2, 4};
    const float house[9] = {9, 9, 9, 9, 9, 9, 9, 9, 1};
    const float houseOff[9] = {9, 9, 9, 9, 9, 9, 9, 9, 0};
    gLampGlow.AddWindowProfile("HOUSE", house);
    auto draw = [&] {
        SetWindowConstants(&building, nullptr);
        SetWindowConstants(&building, nullptr);
    };
    std::string expected;
    auto expect = [&](const std::string& line) { expected += line + line; };

    Night(0.5f, 0.0f);
    draw();
    expect(LitWindow(bld, 0.5f, 100, 200));
    Night(0.25f, 0.0f); // the lamp intensity
    draw();
    expect(LitWindow(bld, 0.25f, 100, 200));
    gLampGlow.AddWindowProfile("BLD", bldAgain); // the profile table
    draw();
    expect(LitWindow(bldAgain, 0.25f, 100, 200));
    building.world.row[3] = {101.2f, 3.0f, 200.1f, 1.0f}; // the instance moved
    draw();
    expect(LitWindow(bldAgain, 0.25f, 101, 200));
    std::memcpy(&building.hashcode, "HOUSE\0\0\0", 8); // another key
    draw();
    expect(LitWindow(house, 0.25f, 101, 200));
    {
        // An origin shift moves the absolute position, the instance staying where it is.
        GSWorldStreaming* streaming = StaticWorldStreaming();
        streaming->Init(nullptr);
        streaming->SetOriginDirectly({1000.0f, 0.0f, -2000.0f, 0.0f});
        draw();
        expect(LitWindow(house, 0.25f, 1101, -1800));
        streaming->SetOriginDirectly({});
        streaming->Release();
    }
    draw();
    expect(LitWindow(house, 0.25f, 101, 200));
    gLampGlow.AddWindowProfile("HOUSE", houseOff); // an intensity of 0 turns it off
    draw();
    expected += kDarkWindow;
    // A lookup of the new key by someone else leaves no stale constants behind.
    std::memcpy(&building.hashcode, "BLDA\0\0\0\0", 8);
    EXPECT_EQ(gLampGlow.FindWindowProfileIndex(building), 0);
    draw();
    expect(LitWindow(bldAgain, 0.25f, 101, 200));
    EXPECT_EQ(Writes(device.constantWrites), expected);
}

// The material's checks go with every draw; the spot answer an instance keeps follows the
// radius, the grid's rebuilds, a reset and the scenario service.
TEST_F(KeptWindowTest, TheConstantsFollowTheMaterialAndTheSpots)
{
    testsupport::DrawTestMaterial plain(3), excluded(3);
    excluded.Get()->GetLayer(0)->GetTextureSlot(0)->slots[2].hashcode = 0xEE;
    gLampGlow.AddWindowExclude(0xEE);
    Night(0.5f, 0.0f);
    const std::string lit = LitWindow(bld, 0.5f, 100, 200);
    std::string expected;

    SetWindowConstants(&building, plain.Get());
    SetWindowConstants(&building, excluded.Get());
    SetWindowConstants(&building, plain.Get());
    expected += lit + kDarkWindow + lit;

    GSScenaric scenaric;
    gpScenaric = &scenaric;
    // The world spot table: a spot 299 units from the building, then the same spot as a
    // challenge (no dark windows around it) with one far away.
    const testsupport::MainSpot near{1, "NEAR", 100.5f + 299.0f, 200.9f}, far{2, "FAR", 5000.0f, 5000.0f};
    testsupport::MainSpot nearChallenge = near;
    nearChallenge.kind = 7;
    const std::vector<uint8_t> oneSpot = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({near}));
    std::vector<uint8_t> twoSpots =
        testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({nearChallenge, far}));
    SpotTable& world = scenaric.GetSpotTables().world;
    world.Attach(oneSpot.data(), uint32_t(oneSpot.size()));
    gLampGlow.SetWindowSpotRadius(300.0f);
    SetWindowConstants(&building, plain.Get());
    gLampGlow.SetWindowSpotRadius(200.0f); // the radius
    SetWindowConstants(&building, plain.Get());
    gLampGlow.SetWindowSpotRadius(300.0f);
    SetWindowConstants(&building, plain.Get());
    expected += kDarkWindow + lit + kDarkWindow;

    building.world.row[3] = {4100.5f, 3.0f, 200.9f, 1.0f}; // moved away from the spot
    SetWindowConstants(&building, plain.Get());
    building.world.row[3] = {100.5f, 3.0f, 200.9f, 1.0f};
    SetWindowConstants(&building, plain.Get());
    expected += LitWindow(bld, 0.5f, 4100, 200) + kDarkWindow;

    world.Attach(twoSpots.data(), uint32_t(twoSpots.size())); // a new table: the grid is built again
    SetWindowConstants(&building, plain.Get());
    twoSpots[32 + 28] = 0; // the near spot is no challenge any more, in the same table
    world.Attach(twoSpots.data(), uint32_t(twoSpots.size())); // the same table: the grid stays
    SetWindowConstants(&building, plain.Get());
    ResetLampGlowHookState(); // forgets the grid
    SetWindowConstants(&building, plain.Get());
    expected += lit + lit + kDarkWindow;

    gpScenaric = nullptr; // no scenario service: no spot test
    SetWindowConstants(&building, plain.Get());
    expected += lit;
    EXPECT_EQ(Writes(device.constantWrites), expected);
}

// A draw with a material, as the render buckets make them, keeps its constants without asking
// anything while nothing changed: each change between two such draws must still be seen.
TEST_F(KeptWindowTest, TheHooksDrawsLeaveTheKeptConstantsOnEveryChange)
{
    testsupport::DrawTestMaterial plain(3);
    plain.Get()->GetLayer(0)->GetTextureSlot(0)->slots[2].hashcode = 0xEE;
    const float bldAgain[9] = {2, 2, 2, 2, 2, 2, 2, 2, 4};
    const float house[9] = {9, 9, 9, 9, 9, 9, 9, 9, 1};
    gLampGlow.AddWindowProfile("HOUSE", house);
    GSScenaric scenaric;
    const std::vector<uint8_t> nearSpot = testsupport::WriteSpotTableEntry(
        testsupport::WriteMainSpotTable({{1, "NEAR", 100.5f + 299.0f, 200.9f}}));
    scenaric.GetSpotTables().world.Attach(nearSpot.data(), uint32_t(nearSpot.size()));
    GSWorldStreaming* streaming = StaticWorldStreaming();
    Night(0.5f, 0.0f);
    const std::string lit = LitWindow(bld, 0.5f, 100, 200);

    struct Step {
        const char* change;
        std::function<void()> make;
        std::string writes; // of two draws
    };
    const Step steps[] = {
        {"none", [] {}, lit + lit},
        {"an exclusion of the material's texture", [] { gLampGlow.AddWindowExclude(0xEE); }, kDarkWindow},
        {"the exclusion gone", [] { gLampGlow.windowExclusions.clear(); }, lit + lit},
        {"a spot radius reaching a spot",
         [&] {
             gpScenaric = &scenaric;
             gLampGlow.SetWindowSpotRadius(300.0f);
         },
         kDarkWindow},
        {"no spot radius", [] { gLampGlow.SetWindowSpotRadius(0.0f); }, lit + lit},
        {"no device", [] { SetCoreDevice(nullptr); }, ""},
        {"the device back", [&] { SetCoreDevice(&device); }, lit + lit},
        {"the lamp intensity", [] { Night(0.25f, 0.0f); },
         LitWindow(bld, 0.25f, 100, 200) + LitWindow(bld, 0.25f, 100, 200)},
        {"the profile table", [&] { gLampGlow.AddWindowProfile("BLD", bldAgain); },
         LitWindow(bldAgain, 0.25f, 100, 200) + LitWindow(bldAgain, 0.25f, 100, 200)},
        {"the position", [&] { building.world.row[3] = {101.2f, 3.0f, 200.1f, 1.0f}; },
         LitWindow(bldAgain, 0.25f, 101, 200) + LitWindow(bldAgain, 0.25f, 101, 200)},
        {"the key", [&] { std::memcpy(&building.hashcode, "HOUSE\0\0\0", 8); },
         LitWindow(house, 0.25f, 101, 200) + LitWindow(house, 0.25f, 101, 200)},
        {"the origin",
         [&] {
             streaming->Init(nullptr);
             streaming->SetOriginDirectly({1000.0f, 0.0f, -2000.0f, 0.0f});
         },
         LitWindow(house, 0.25f, 1101, -1800) + LitWindow(house, 0.25f, 1101, -1800)},
        {"the origin back",
         [&] {
             streaming->SetOriginDirectly({});
             streaming->Release();
         },
         LitWindow(house, 0.25f, 101, 200) + LitWindow(house, 0.25f, 101, 200)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        device.constantWrites.clear();
        ApplyLampGlows(&building, plain.Get());
        ApplyLampGlows(&building, plain.Get());
        EXPECT_EQ(Writes(device.constantWrites), step.writes);
    }
    gpScenaric = nullptr;
}

// Whether the material drawn lies in a loaded spot bank is kept with the instance: a spot bank
// loaded or unloaded between two draws, or another material, asks again.
TEST_F(KeptWindowTest, TheConstantsFollowTheSpotBanksOfTheMaterial)
{
    ASSERT_TRUE(gIntroPool.Init(nullptr));
    auto manager = std::make_unique<StreamingManager>(); // its spots take their slices of the pool
    StreamingManager* const savedManager = gpWorld->GetStreamingManager();
    gpWorld->SetStreamingManager(manager.get());
    // One spot, "SHOP_A", to stream into the first slot.
    const std::string level = "EURO/BNK/Level/Level_0/";
    testsupport::MemoryBankFiles files;
    files.files[level + "Spots/SHOP_A.bnk"] = testsupport::WriteBnk({{"spot/scene.bin", 20, 1, {1, 2, 3, 4}}});
    const std::vector<uint8_t> mainTable = testsupport::WriteMainSpotTable({{1, "SHOP_A", 10.0f, 0.0f}});
    const std::vector<uint8_t> sectorTable = testsupport::WriteSectorSpotRecords({1});
    SpotTables tables;
    tables.world.records = mainTable.data();
    tables.world.count = 1;
    tables.sectors.slots[0].records = sectorTable.data();
    tables.sectors.slots[0].count = 1;
    SpotStreamer& spots = manager->Spots();
    spots.tables = &tables;
    spots.Reset();
    spots.flags[0] = spots.flags[1] = 1;
    // A material of the spot's bank lies in the first slot's image (without texture exclusions
    // the window hook reads no further than its address).
    Material* inBank = reinterpret_cast<Material*>(spots.slots[0].spot.Slice() + 64);
    testsupport::DrawTestMaterial plain(3);
    Night(0.5f, 0.0f);
    const std::string lit = LitWindow(bld, 0.5f, 100, 200);

    SetWindowConstants(&building, inBank);
    spots.Update({0.0f, 0.0f, 0.0f, 1.0f}, &files, level); // the bank is loaded
    SetWindowConstants(&building, inBank);
    SetWindowConstants(&building, plain.Get()); // another material on the same instance
    SetWindowConstants(&building, inBank);
    spots.UnloadAll(); // and unloaded
    SetWindowConstants(&building, inBank);
    spots.Update({0.0f, 0.0f, 0.0f, 1.0f}, &files, level);
    SetWindowConstants(&building, inBank);
    // A new manager (a new level) has nothing loaded yet in the same slices of the pool.
    manager.reset();
    manager = std::make_unique<StreamingManager>();
    gpWorld->SetStreamingManager(manager.get());
    SetWindowConstants(&building, inBank);
    EXPECT_EQ(Writes(device.constantWrites), lit + kDarkWindow + lit + kDarkWindow + lit + kDarkWindow + lit);

    gpWorld->SetStreamingManager(savedManager);
    manager.reset();
    gIntroPool.Release();
}

TEST_F(NightLightsTest, HeadlightsStayOffInDaylightOrUnconfigured)
{
    Night(0.5f, 0.0f);
    EXPECT_FALSE(AreHeadlightsOn());
    const float values[10] = {1, 1, 1, 30, 60, 20, 40, 5, 2, 0.35f};
    gLampGlow.SetHeadlights(values);
    EXPECT_TRUE(AreHeadlightsOn());
    Night(0.0f, 0.0f);
    EXPECT_FALSE(AreHeadlightsOn());
    UpdateHeadlights();
    EXPECT_EQ(gKaRender.lampLights.numVehicleLights, 0u);
}

TEST_F(NightLightsTest, ThePlayersCarKeepsItsHeadlightsAheadOfTheNearestOthers)
{
    const float values[10] = {1, 0.9f, 0.8f, 30, 60, 20, 40, 90, 2, 0.35f};
    gLampGlow.SetHeadlights(values);
    GSCarState cars;
    gpCarState = &cars;
    InstallCarStateWorldAnswers();
    testsupport::FakeVehicleDisplay displays[6];
    // Five lit cars along x (the player's the farthest), one without a right-hand node.
    const float at[6] = {500, 10, 20, 30, 40, 5};
    for (uint32_t i = 0; i < 6; ++i) {
        cars.SetOccupied(i, true);
        CarState& car = cars.slots[i];
        car.kind = i == 0 ? CarState::kKindPlayer : CarState::kKindAi;
        car.display = &displays[i];
        car.motion.lightBits = CarMotion::kLightHeadlights;
        car.motion.worldTransform.row[3] = {at[i], 0, 0, 1};
        car.motion.worldTransform.row[2] = {0, 0, -1, 0}; // pointing away from its lights: turned round
        displays[i].displayFlags = 0x21;
        displays[i].headlightPoints[0][0] = {at[i] - 1, 1, 2, 1};
        displays[i].headlightPoints[0][1] = {at[i] - 1, 1, 4, 1};
        displays[i].headlightPointCount[0] = 2;
        displays[i].headlightPoints[1][0] = {at[i] + 1, 1, 3, 1};
        displays[i].headlightPointCount[1] = i == 5 ? 0 : 1;
    }
    Night(0.0f, 0.0f);
    UpdateHeadlights();
    EXPECT_EQ(gKaRender.lampLights.numVehicleLights, 0u); // daytime

    Night(0.5f, 0.0f);
    UpdateHeadlights();
    const LampLightRecord& record = gKaRender.lampLights;
    ASSERT_EQ(record.numVehicleLights, 8u);
    const float order[4] = {500, 10, 20, 30};
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(record.vehicleLights[2 * c].position.x, order[c] - 1) << c;
        EXPECT_EQ(record.vehicleLights[2 * c].position.z, 3.0f) << c; // the average of the side
        EXPECT_EQ(record.vehicleLights[2 * c + 1].position.x, order[c] + 1) << c;
    }
    // The forward axis turned towards the lights, then tilted down by the pitch (90 degrees).
    EXPECT_NEAR(record.vehicleLights[0].direction.y, -1.0f, 1e-5f);
    EXPECT_EQ(record.vehicleLights[0].position.w, 30.0f);
    EXPECT_NEAR(record.vehicleLights[0].direction.w, std::cos(20.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(record.vehicleLights[0].colour.w, std::cos(40.0f * 0.017453292f), 1e-6f);
    EXPECT_EQ(record.vehicleLights[0].colour.y, 0.9f);
    EXPECT_FLOAT_EQ(record.vehicleLightValue, 1.0f);
    // The high beam reaches farther for the player only.
    SetHighBeamHeld(true);
    UpdateHeadlights();
    EXPECT_EQ(record.vehicleLights[0].position.w, 60.0f);
    EXPECT_EQ(record.vehicleLights[2].position.w, 30.0f);
    SetHighBeamHeld(false);
    RemoveCarStateWorldAnswers();
    gpCarState = nullptr;
}

TEST_F(NightLightsTest, HalosKeepTheLevelsNearestAndShaftsDimWithDistance)
{
    // "Low": 300 lamps inside 1000 units give the 256 nearest halos.
    std::vector<Lamp> lamps;
    for (int i = 0; i < 300; ++i)
        lamps.push_back({float(i) * 3.0f, 0.0f, 0.0f, 0.0f});
    lamps.push_back({1000.5f, 0.0f, 0.0f, 0.0f}); // outside the glow distance
    std::vector<GlowCandidate> candidates;
    GatherGlowCandidates({&lamps}, Vec4{}, Vec4{}, 0, candidates);
    ASSERT_EQ(candidates.size(), 256u);
    for (const GlowCandidate& c : candidates)
        EXPECT_LT(c.distance, 256.0f * 3.0f);
    GatherGlowCandidates({&lamps}, Vec4{}, Vec4{}, 3, candidates);
    EXPECT_EQ(candidates.size(), 301u); // "Ultra" reaches 8000 units

    // Shaft strengths: full from 5 units horizontally, dimmer past 100, none at 150 or from above.
    const struct {
        Vec4 camera;
        int32_t n;
    } cases[] = {{{125, 0, 0, 1}, 8},  {{50, 0, 0, 1}, 16},       {{150, 0, 0, 1}, 0},
                 {{0, 10, 1, 1}, 0}, {{0, 10, 3.25f, 1}, 8}};
    for (const auto& c : cases) {
        GlowCandidate lamp;
        const float dx = c.camera.x, dy = c.camera.y, dz = c.camera.z;
        lamp.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        EXPECT_EQ(GlowShaftStrength(lamp, c.camera), c.n) << c.camera.x << " " << c.camera.z;
    }

    // The billboard faces the camera; seen from straight above its right axis falls back to x.
    const Matrix44 side = BuildGlowBillboard({0, 0, 10, 1}, Vec4{});
    EXPECT_EQ(side.row[2].z, 1.0f);
    EXPECT_EQ(side.row[0].x, 1.0f);
    EXPECT_EQ(side.row[1].y, 1.0f);
    const Matrix44 above = BuildGlowBillboard({0, 0, 0, 1}, {0, 10, 0, 1});
    EXPECT_EQ(above.row[2].y, -1.0f);
    EXPECT_EQ(above.row[0].x, 1.0f);
    EXPECT_FLOAT_EQ(above.row[1].z, 1.0f); // leaning by (|F.y| - 0.9) x 10 = 1
    EXPECT_EQ(above.row[3].w, 1.0f);
}

namespace {

// A world with one resident sector holding the lamps, the halo bitmap in the world's texture
// links once `LinkHalo` is called, and the main view's camera at the world's zero point.
class LampGlowsTest : public NightLightsTest {
protected:
    void SetUp() override
    {
        NightLightsTest::SetUp();
        ForgetLampGlowFailure();
        savedManager = gpWorld->GetStreamingManager();
        gpWorld->SetStreamingManager(env.streaming.get());
        Camera& camera = env.table.SceneCamera(kSceneNear);
        camera.LookAt(Vec4{0, 0, 0, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 0, -1, 1});
        env.table.Scene(kSceneNear).view.SetCamera(&camera, false);
        Sector& sector = env.streaming->GetSector(0);
        sector.state = Sector::kResident;
        origin = WorldOrigin();
        LightModel model;
        model.key = 0x4C414D50;
        model.position[1] = 6.0f;
        model.radius = 10.0f;
        gLampGlow.AddLightModel(model);
    }
    void TearDown() override
    {
        ReleaseLampGlows();
        ForgetLampGlowFailure();
        if (halo.IsBound()) {
            gpWorld->RemoveBitmapFile(&halo);
            halo.Unload();
        }
        env.streaming->GetSector(0).content.layers[0].lamps.clear();
        env.streaming->GetSector(0).state = Sector::kEmpty;
        gpWorld->SetStreamingManager(savedManager);
        NightLightsTest::TearDown();
    }
    void AddLamp(float x, float y, float z)
    {
        env.streaming->GetSector(0).content.layers[0].lamps.push_back({x + origin.x, y + origin.y, z + origin.z, 0});
    }
    void LinkHalo()
    {
        testsupport::Bitmap2DBSpec spec;
        spec.name = "O_HALO_2";
        haloImage = testsupport::Write2DB(spec);
        ASSERT_TRUE(halo.Load(haloImage.data(), haloImage.size()));
        gpWorld->AddBitmapFile(&halo);
    }
    std::vector<DrawList*>& MainViewLists() { return env.table.Scene(kSceneNear).GetContent()->drawLists; }

    testsupport::EnvironmentFixture env;
    StreamingManager* savedManager = nullptr;
    Vec4 origin;
    std::vector<uint8_t> haloImage;
    Render2DB halo;
};

} // namespace

TEST_F(LampGlowsTest, HalosFaceTheCameraAtTheirLampsOnceTheHaloBitmapIsLinked)
{
    AddLamp(0, 5, -20);
    AddLamp(0, 5, -1500); // within the "Default" glow distance of 2000
    AddLamp(0, 5, -2500); // outside
    Night(0.0f, 0.0f);
    DrawLampGlows(); // daytime: nothing made
    EXPECT_EQ(GetLampGlowDrawList(), nullptr);

    Night(1.5f, 0.0f);
    DrawLampGlows(); // the halo bitmap is not there yet: no glows, no message
    ASSERT_NE(GetLampGlowDrawList(), nullptr);
    EXPECT_TRUE(MainViewLists().empty());
    Material* haloMaterial = GetLampGlowMaterial(-1);
    ASSERT_NE(haloMaterial, nullptr);
    EXPECT_EQ(GetLampGlowMaterial(0), nullptr); // no shaft bitmap in the maps: no shafts
    EXPECT_EQ(haloMaterial->bucketId, 40);
    EXPECT_EQ(haloMaterial->depthMode, 1);
    EXPECT_EQ(haloMaterial->depthWriteMode, 2);
    EXPECT_EQ(haloMaterial->alphaRef, 40);
    EXPECT_EQ(haloMaterial->blendSrc, 5);
    EXPECT_EQ(haloMaterial->blendDst, 2);
    MaterialLayer* layer = haloMaterial->GetLayer(0);
    EXPECT_EQ(layer->GetParameterEntry(0)->id, 122u);
    const float* parameter = reinterpret_cast<const float*>(layer->GetParameterData(0));
    EXPECT_EQ(parameter[1], 1500.0f);
    EXPECT_EQ(parameter[3], 0.02f);

    LinkHalo();
    DrawLampGlows();
    ASSERT_EQ(MainViewLists().size(), 1u);
    const DrawList* list = GetLampGlowDrawList();
    EXPECT_EQ(MainViewLists()[0], list);
    EXPECT_EQ(list->GetName(), "RVNLightGlows");
    EXPECT_EQ(list->GetMaxPrimitives(), 4224u);
    EXPECT_EQ(list->GetVertexCapacity(), 18688u);
    ASSERT_EQ(list->GetNumPrimitives(), 2u);
    EXPECT_EQ(layer->GetTextureSlot(0)->slots[0].bitmap, halo.GetBitmapSection());
    EXPECT_EQ(haloMaterial->colours[1][3], 1.0f); // the intensity, clamped to 1
    // The halo's matrix stands at its lamp facing the camera; its corners are at the centre
    // with the expansion in the vector channel.
    const Matrix44* m = list->GetPrimitiveMatrix(0);
    EXPECT_EQ(m->row[3].z, -20.0f);
    EXPECT_EQ(m->row[3].y, 5.0f);
    EXPECT_NEAR(m->row[2].z, -20.0f / std::sqrt(425.0f), 1e-6f);
    EXPECT_EQ(list->GetPrimitiveMaterial(1), haloMaterial);
    EXPECT_EQ(list->GetPrimitive(0)->vertexCount, 4u);

    // The next frame starts the list again.
    MainViewLists().clear();
    DrawLampGlows();
    EXPECT_EQ(GetLampGlowDrawList()->GetNumPrimitives(), 2u);
    EXPECT_EQ(MainViewLists().size(), 1u);
}

TEST_F(LampGlowsTest, AFailedCreationWarnsOnceAndTurnsTheGlowsOffForTheRun)
{
    AddLamp(0, 5, -20);
    Night(0.5f, 0.0f);
    env.device.failBufferCreations = 1;
    testsupport::StderrLog log;
    DrawLampGlows();
    DrawLampGlows();
    const std::string text = log.Stop();
    EXPECT_TRUE(HaveLampGlowsFailed());
    EXPECT_EQ(GetLampGlowDrawList(), nullptr);
    size_t count = 0;
    for (size_t at = text.find("Failed to create the lamp glow resources"); at != std::string::npos;
         at = text.find("Failed to create the lamp glow resources", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    // The lamp lights go on.
    UpdateLampLights();
    EXPECT_EQ(gKaRender.lampLights.numLamps, 1u);
}

TEST_F(LampGlowsTest, ShaftsHangBelowTheNearLampsWhenTheMapsHoldTheShaftBitmap)
{
    // The shaft bitmap in a mounted map.
    testsupport::TempDir dir;
    testsupport::Bitmap2DBSpec spec;
    spec.name = "LIGHTSHAFT";
    const testsupport::Pack pack =
        testsupport::WritePack({{"FX/LightShaft_Ruvane.2db", testsupport::Write2DB(spec), 0}});
    dir.WriteFile("Shafts.map", pack.map.data(), pack.map.size());
    dir.WriteFile("Shafts.big", pack.big.data(), pack.big.size());
    ASSERT_EQ(gpFile, nullptr);
    GSFile files;
    ASSERT_TRUE(files.Init(nullptr));
    ASSERT_GE(files.MountMap(GetFileServiceSettings().ResourceRoot().c_str(), (dir / "Shafts.big").c_str(),
                             (dir / "Shafts.map").c_str(), GSFile::kMapSlotCount, GSFile::kFirstPackSlot),
              0);

    AddLamp(0, 5, -20);  // full strength: material 16
    AddLamp(0, 5, -125); // dimmer: (1 - 25.1 / 50) x 16 rounds to 8
    AddLamp(0, 10, 0.5f); // seen from straight below: no shaft
    AddLamp(0, 5, -400);  // too far for a shaft
    Night(0.8f, 0.0f);
    LinkHalo();
    DrawLampGlows();
    Material* brightest = GetLampGlowMaterial(15);
    ASSERT_NE(brightest, nullptr);
    EXPECT_EQ(brightest->alphaTestMode, 1);
    EXPECT_EQ(brightest->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, 0x100000000ull);
    EXPECT_NE(brightest->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap, nullptr);
    EXPECT_FLOAT_EQ(brightest->colours[1][3], 0.8f * 0.35f);
    EXPECT_FLOAT_EQ(GetLampGlowMaterial(7)->colours[1][3], 0.8f * 0.35f * 0.5f);

    // Per lamp its halo, then its two shaft strips.
    const DrawList* list = GetLampGlowDrawList();
    ASSERT_EQ(list->GetNumPrimitives(), 8u);
    EXPECT_EQ(list->GetPrimitiveMaterial(1), brightest);
    EXPECT_EQ(list->GetPrimitiveMaterial(2), brightest);
    EXPECT_EQ(list->GetPrimitiveMaterial(4), GetLampGlowMaterial(7));
    EXPECT_EQ(list->GetPrimitiveMaterial(6), GetLampGlowMaterial(-1));
    EXPECT_EQ(list->GetPrimitive(1)->vertexCount, 18u);
    EXPECT_EQ(list->GetPrimitiveMatrix(1)->row[3].z, 0.0f);
    // The strip hangs the model's 6 units down, 4.5 units to the side at the bottom.
    const DrawListStreams strip = GetDrawListStreams(*const_cast<DrawList*>(list), 1);
    ASSERT_NE(strip.positions, nullptr);
    EXPECT_EQ(strip.positions[2], -20.0f);
    EXPECT_EQ(strip.positions[1], 5.0f);
    EXPECT_FLOAT_EQ(strip.positions[3 * 17], -4.5f);
    EXPECT_FLOAT_EQ(strip.positions[3 * 17 + 1], -1.0f);

    // Past 64 near lamps the rest get halos only.
    for (int i = 0; i < 70; ++i)
        AddLamp(float(i) - 35.0f, 5, -30);
    DrawLampGlows();
    uint32_t strips = 0;
    for (uint32_t n = 0; n < list->GetNumPrimitives(); ++n)
        strips += list->GetPrimitive(n)->vertexCount == 18;
    EXPECT_EQ(strips, 128u);
    EXPECT_EQ(list->GetNumPrimitives(), 74u + 128u);
    ReleaseLampGlows();
    files.Release();
}
