// The sky dome and background: the dome UV weld on its own, the speed a node name encodes,
// and the manager over sky banks loaded by the real sky-dome resources on the recording
// device: the period sets, the dome override, the origin shift, the BACK scene set-up and a
// dome material without its two texture slots.
#include "world/mng_background.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "support/log_capture.h"
#include "support/world_resource_writer.h"
#include "sky_fake_rig.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of the weld table. positions holds three floats per vertex and uvs and expected hold
// two, so the arrays must describe the same number of vertices; the vertex count is taken from uvs
// alone.
struct WeldCase {
    const char* what;
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<float> expected;
};

// The rows bracket the weld threshold: u values 0.0002 apart are pulled to their mean 0.2501,
// while 0.00005 apart is left alone. Vertices at different distances but in the same horizontal
// direction still form one cluster, as (1,0,0) and (2,0,0) do.
TEST(DomeWeldTest, SeamClustersAreWeldedUnlessTheyWrapOrBarelyDiffer)
{
    // Every vertex lies below 13 degrees, so only the seam weld acts.
    const std::vector<WeldCase> cases = {
        {"a wrap cluster stays", {1, 0, 0, 2, 0, 0}, {0, 0.5f, 1, 0.5f}, {0, 0.5f, 1, 0.5f}},
        {"a seam is welded to the mean", {1, 0, 0, 2, 0, 0}, {0.25f, 0.5f, 0.2502f, 0.5f}, {0.2501f, 0.5f, 0.2501f, 0.5f}},
        {"u 0.00005 apart stays", {1, 0, 0, 2, 0, 0}, {0.25f, 0.5f, 0.25005f, 0.5f}, {0.25f, 0.5f, 0.25005f, 0.5f}},
        {"no interior member: the mean of all", {0, 0, 1, 0, 0, 3}, {0, 0.3f, 0, 0.5f}, {0, 0.4f, 0, 0.4f}},
        {"other directions are no cluster", {1, 0, 0, 0, 0, 1}, {0.25f, 0.5f, 0.75f, 0.5f}, {0.25f, 0.5f, 0.75f, 0.5f}},
    };
    for (const WeldCase& c : cases) {
        // WeldVertices rewrites the UVs in place, so the const table row is copied first. Four
        // floats make a count of 2 vertices.
        std::vector<float> uvs = c.uvs;
        MngBackground::WeldVertices(0, c.positions.data(), uvs.data(), uint32_t(uvs.size() / 2));
        for (size_t i = 0; i < uvs.size(); ++i)
            EXPECT_NEAR(uvs[i], c.expected[i], 1e-6f) << c.what << " [" << i << "]";
    }
}

TEST(DomeWeldTest, TheUpperDomeTakesTexturesByElevationAndTheMessagesSayWhatChanged)
{
    // The two summary messages are looked for with verbose logging on, so it must be switched on
    // before the weld runs.
    LogSetVerbose(true);
    {
        testsupport::StderrLog log;
        // Both vertices lie at height 0 and point in different directions, so neither pass has
        // work: no cluster is welded and no vertex is above 13 degrees.
        const float positions[6] = {1, 0, 0, 0, 0, 1};
        float uvs[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        MngBackground::WeldVertices(3, positions, uvs, 2);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("Dome UV weld: primitive 3, 2 verts -> 0 seam cluster(s) welded (0 wrap cluster(s) left "
                            "alone), largest UV step removed 0.00000"),
                  std::string::npos)
            << text;
        // With no vertex above the limit the printed elevation range is inverted, 90.00 down to
        // 13.00, and that is the text expected for an empty upper dome.
        EXPECT_NE(text.find("Dome upper-UV flattened: 0 vertices above 13.0 deg (elev 90.00..13.00)"), std::string::npos)
            << text;
    }
    // One ring at 45 degrees: every vertex maps to bin 0 and takes the ring's mean.
    const float ring[9] = {1, 1, 0, 0, 1, 1, -1, 1, 0};
    float uvs[6] = {0.0f, 0.2f, 0.3f, 0.4f, 0.6f, 0.9f};
    MngBackground::WeldVertices(0, ring, uvs, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(uvs[2 * i], 0.3f, 1e-6f) << i;
        EXPECT_NEAR(uvs[2 * i + 1], 0.5f, 1e-6f) << i;
    }
    // The apex (no horizontal extent) counts as 90 degrees; two heights fill bins 0 and 47.
    const float column[9] = {1, 1, 0, 0, 5, 0, 0, 1, 1};
    float spread[6] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f};
    MngBackground::WeldVertices(0, column, spread, 3);
    EXPECT_NEAR(spread[2], 0.5f, 1e-6f);
    EXPECT_NEAR(spread[3], 1.0f, 1e-6f);
    EXPECT_NEAR(spread[0], 0.5f, 1e-6f); // bin 0: mean of the two ring vertices
    EXPECT_NEAR(spread[1], 0.0f, 1e-6f);
    // Verbose logging is global and would leak into later tests. The checks above are EXPECT and
    // not ASSERT, so a failed one still reaches this line.
    LogSetVerbose(false);
}

// SpeedFromKey gets the hashed key and not the string, so the digits must be recoverable from the
// hash. Digits followed by another letter do not count: A1B gives 0, while CLOUD_12 gives 12.
TEST(DomeWeldTest, ANamesTrailingDigitsAreItsSpeed)
{
    const std::pair<const char*, float> cases[] = {{"L12", 12.0f}, {"CLOUD_12", 12.0f}, {"A7", 7.0f},
                                                   {"A1B", 0.0f},  {"LAYER", 0.0f},     {"", 0.0f}};
    for (const auto& [name, speed] : cases)
        EXPECT_FLOAT_EQ(MngBackground::SpeedFromKey(ComputeNameKey(name)), speed) << name;
}

// ---------------------------------------------------------------------------------------------

// Sky banks of one dome, the fixed object "RANDOM" and two layered objects; two descriptions
// name the objects and the dome bitmaps.
class MngBackgroundTest : public testing::Test {
protected:
    // Writes the default banks into the in-memory files and publishes the fixture's weather.
    // Nothing is loaded yet, which lets a test replace FX/dome.bnk or add a day before it calls
    // Start.
    MngBackgroundTest()
    {
        testsupport::SkyBankSpec dome;
        dome.hierarchies = {{{"DOME"}}};
        dome.bitmaps = {"dome_day", "dome_dusk", "dome_alt"};
        dome.positions = {1, 0, 0, 0, 1, 1, -1, 0, 0};
        dome.uvs = {0, 0, 0.5f, 1, 1, 0};
        testsupport::SkyBankSpec clouds;
        // Builds the four nodes of a layered object: the root, a near node ending in _N, the node
        // L12 whose name carries a speed, and a far node ending in _F. Their heights 0 to 3
        // differ, so mixed-up nodes would have different positions.
        auto layered = [](const std::string& name, float x) {
            return std::vector<testsupport::SkyNodeSpec>{{name, -1, {x, 0, 0}},
                                                         {name + "_N", 0, {x, 1, 0}},
                                                         {"L12", 1, {x, 2, 0}},
                                                         {name + "_F", 0, {x, 3, 0}}};
        };
        clouds.hierarchies = {layered("RANDOM", 0), layered("HILLS", 10), layered("BANKS", 20)};
        clouds.bitmaps = {"cloud"};
        files.files["FX/dome.bnk"] = testsupport::WriteSkyBank(dome);
        files.files["FX/clouds.bnk"] = testsupport::WriteSkyBank(clouds);
        rig.UseFiles();
        gpWeather = &weather;
    }
    // The body runs before the members are destroyed, so gpWeather is already null when
    // background, declared last and therefore destroyed first, goes away. The tests call Release
    // themselves while the weather is still published.
    ~MngBackgroundTest() override
    {
        gpWeather = nullptr;
    }

    // A day of `periods` periods; period i's description shows `objects[i]` and dome bitmap `domes[i]`.
    void AddDay(const std::vector<std::string>& domes, const std::vector<std::vector<std::string>>& objects)
    {
        // domes and objects are read with the same index, so objects needs at least as many
        // entries as domes. A failed ASSERT in here leaves just this helper, and the calling test
        // goes on.
        auto config = std::make_unique<WeatherConfiguration>();
        config->name = "DAY";
        for (size_t i = 0; i < domes.size(); ++i) {
            auto d = std::make_unique<WeatherState>("D" + std::to_string(i));
            d->domeName = domes[i];
            d->cloudNames = objects[i];
            // There is a single colour for however many objects the period shows, so a second
            // object has no entry of its own and shows what happens past the end of the list.
            d->cloudColors = {Color4{0.5f, 0.25f, 1.0f, 1.0f}};
            ASSERT_TRUE(weather.AddDescription(d));
            ASSERT_TRUE(config->AddPeriod(weather, "D" + std::to_string(i), ""));
        }
        ASSERT_TRUE(weather.AddConfig(config));
        weather.SetConfig("DAY");
    }
    uint64_t Slot(uint32_t n) const
    {
        // Reads the bitmap name bound to entry n of the dome's first texture slot. It needs a
        // started background with a dome material, and n must be below the slot count.
        return background->GetDomeMaterial()->GetLayer(0)->GetTextureSlot(0)->slots[n].hashcode;
    }
    void Start()
    {
        // The resources are loaded first because Init looks up its nodes in them. The file is read
        // again on each call, so a bank replaced between two calls takes effect.
        ASSERT_TRUE(resources.skyDome.Reload());
        // On a second call the new manager is constructed before the old one is destroyed by the
        // assignment, which is why tests that start again call Release first.
        background = std::make_unique<MngBackground>();
        ASSERT_TRUE(background->Init(nullptr));
        background->Start();
    }

    SkyFakeRig rig;
    testsupport::FakeSceneTable& table = rig.table;
    testsupport::MemoryBankFiles& files = rig.files;
    GSWeather weather;
    GSMngResources resources;
    std::unique_ptr<MngBackground> background;
};

TEST_F(MngBackgroundTest, TheConstructorSetsUpBackAndInitFindsTheDomeAndRandom)
{
    Start();
    EXPECT_EQ(gpMngBackground, background.get());
    EXPECT_STREQ(background->GetName(), "BackGround");
    RenderScene& back = table.Scene(kSceneBack);
    EXPECT_FLOAT_EQ(back.view.near, 2.0f);
    EXPECT_FLOAT_EQ(back.view.far, 1.0e9f);
    // Taken together the four byte checks expect 0xFF0000FF: the lowest and highest bytes full,
    // the two between them zero.
    const uint32_t clear = back.viewport->clearColour;
    EXPECT_EQ(clear & 0xFF, 255u);
    EXPECT_EQ(clear >> 8 & 0xFF, 0u);
    EXPECT_EQ(clear >> 16 & 0xFF, 0u);
    EXPECT_EQ(clear >> 24, 255u);
    ASSERT_NE(background->GetDomeNode(), nullptr);
    EXPECT_EQ(background->GetDomeNode()->instance->hashcode, ComputeNameKey("DOME"));
    EXPECT_EQ(background->GetDomeMaterial()->depthWriteMode, 2);
    // No day was added in this test, so the fixed set with RANDOM is filled without any weather
    // period.
    ASSERT_EQ(background->Set(MngBackground::kFixedSet).count, 1u);
    const BackgroundObject& random = background->Set(MngBackground::kFixedSet).objects[0];
    ASSERT_NE(random.nearNode, nullptr);
    ASSERT_NE(random.farNode, nullptr);
    EXPECT_EQ(random.farNode->instance->hashcode, ComputeNameKey("RANDOM_F"));
    // The sky-layer state of every node's material.
    const Material* m = random.nearNode->instance->GetMaterial(0);
    EXPECT_EQ(m->bucketId, 18);
    EXPECT_EQ(m->depthMode, 1);
    EXPECT_EQ(m->blendSrc, 5);
    EXPECT_EQ(m->blendDst, 6);
    EXPECT_EQ(random.nearNode->instance->flags & 0x40, 0x40u);
    // The child named with 1 and 2 after a letter turns at speed 12.
    EXPECT_FLOAT_EQ(random.speeds[3], 12.0f);
    // The starting angle is not assumed. One second adds 1.0 * 0.005 * 12 = 0.06 radians, and
    // adding a full turn before fmod covers a wrap: from 6.25 to about 0.027 still gives 0.06.
    const float before = random.angles[3];
    background->Update(1.0f, 0.0f);
    EXPECT_NEAR(std::fmod(random.angles[3] - before + 6.2831855f, 6.2831855f), 1.0f * 0.005f * 12.0f, 1e-5f);
    background->Draw();
    // The two layers of one object go to different scenes: the near one is drawn in the near scene
    // without fog, the far one behind it in BACK with the dome.
    EXPECT_EQ(table.Scene(kSceneNearNoFog).GetContent()->hierarchies.size(), 1u);
    EXPECT_EQ(back.GetContent()->hierarchies.size(), 2u); // RANDOM's far layer and the dome
    background->Release();
    EXPECT_EQ(background->GetDomeNode(), nullptr);
    EXPECT_EQ(background->Set(MngBackground::kFixedSet).count, 0u);
}

TEST_F(MngBackgroundTest, OnePeriodFillsBothSetsFromOneDescriptionAndTheOverrideComesAndGoes)
{
    // NOSUCH stands between two valid names to show that a skipped object leaves no gap: BANKS
    // lands at index 1, not 2.
    AddDay({"dome_day"}, {{"HILLS", "NOSUCH", "BANKS"}});
    Start();
    // A missing hierarchy is skipped; both sets hold the same two objects.
    ASSERT_EQ(background->CurrentSet()->count, 2u);
    ASSERT_EQ(background->NextSet()->count, 2u);
    EXPECT_EQ(background->CurrentSet()->description, background->NextSet()->description);
    EXPECT_EQ(background->CurrentSet()->objects[1].root->instance->hashcode, ComputeNameKey("BANKS"));
    EXPECT_FLOAT_EQ(background->CurrentSet()->objects[0].colour[1], 0.25f);
    EXPECT_FLOAT_EQ(background->CurrentSet()->objects[1].colour[1], 1.0f); // past the colour list
    EXPECT_EQ(Slot(0), ComputeNameKey("dome_day"));
    EXPECT_EQ(Slot(1), ComputeNameKey("dome_day"));

    // Both texture entries are overridden, so a cross-fade between them has no visible effect.
    // Switching the override off must bring back the period's own name in both.
    background->SetDomeOverride(true, ComputeNameKey("dome_alt"));
    EXPECT_EQ(Slot(0), ComputeNameKey("dome_alt"));
    EXPECT_EQ(Slot(1), ComputeNameKey("dome_alt"));
    background->SetDomeOverride(false, 0);
    EXPECT_EQ(Slot(0), ComputeNameKey("dome_day"));
    EXPECT_EQ(Slot(1), ComputeNameKey("dome_day"));
    // Checks that the restored name is also resolved to a bitmap, which the hash comparisons alone
    // would not show.
    EXPECT_NE(background->GetDomeMaterial()->GetTextureBitmap(0, 0), nullptr);
    background->Release();
}

TEST_F(MngBackgroundTest, TwoPeriodsCrossFadeAndAnOriginShiftKeepsEveryObjectInItsWorldPlace)
{
    AddDay({"dome_day", "dome_dusk"}, {{"HILLS"}, {"BANKS"}});
    Start();
    EXPECT_EQ(Slot(0), ComputeNameKey("dome_day"));
    EXPECT_EQ(Slot(1), ComputeNameKey("dome_dusk"));
    ASSERT_EQ(background->CurrentSet()->count, 1u);
    EXPECT_EQ(background->NextSet()->objects[0].root->instance->hashcode, ComputeNameKey("BANKS"));
    background->fade = 0.5f;
    // A zero time step keeps the objects from turning while the new fade is written to their
    // instance colours.
    background->Update(0.0f, 0.0f);
    const float t = weather.GetBlendFactor();
    const RenderInstance* near = background->CurrentSet()->objects[0].nearNode->instance;
    // The current set fades out as the blend factor t rises, scaled by fade and rounded: at t = 0
    // the alpha is 0.5 * 255 + 0.5 = 128. The low byte is the red 0.5 of the colour list, also
    // 128.
    EXPECT_EQ(near->colour >> 24, uint32_t((1.0f - t) * 0.5f * 255.0f + 0.5f));
    EXPECT_EQ(near->colour & 0xFF, 128u);

    const Vec4 origin{1000, 0, -500, 0};
    const Vec4 delta = origin;
    const Vec4 zero{};
    background->OnOriginShift(&delta, &zero, &origin);
    background->Update(0.0f, 0.0f);
    for (uint32_t s = 0; s < 3; ++s) {
        const BackgroundObjectSet& set = background->Set(s);
        for (uint32_t i = 0; i < set.count; ++i)
            for (uint32_t slot : {0u, 1u, 2u, 3u}) {
                const RenderInstance* instance = set.objects[i].SlotInstance(slot);
                ASSERT_NE(instance, nullptr);
                // Instance positions are relative to the origin, so adding it back must give the
                // base position. For a base x of 10 the matrix holds -990 after the shift, and
                // -990 + 1000 = 10.
                const Vec4 world = instance->world.row[3] + origin;
                EXPECT_FLOAT_EQ(world.x, set.objects[i].basePositions[slot].x) << s << " " << slot;
                EXPECT_FLOAT_EQ(world.z, set.objects[i].basePositions[slot].z) << s << " " << slot;
            }
    }
    background->Release();
}

TEST_F(MngBackgroundTest, AUvStreamOfAnotherFormatIsNotWeldedAndAShortPrimitiveChainEndsTheWalk)
{
    testsupport::SkyBankSpec dome;
    dome.hierarchies = {{{"DOME"}}};
    dome.bitmaps = {"dome_day"};
    dome.positions = {1, 0, 0, 0, 1, 1, -1, 0, 0};
    dome.uvs = {0, 0, 0.5f, 1, 1, 0};
    // The positions are left as they were, so the UV format is the one thing that differs from a
    // dome that is welded.
    dome.uvFormat = 6;
    files.files["FX/dome.bnk"] = testsupport::WriteSkyBank(dome);
    testsupport::StderrLog log;
    Start();
    std::string text = log.Stop();
    // The searched text stops at inRange=, so the test does not depend on how the range check
    // turns out for this format.
    EXPECT_NE(text.find("Dome UV weld skipped for primitive 0 (posFmt=0 uvFmt=6 inRange="), std::string::npos) << text;
    background->Release();

    // An object that claims more primitives than its geometry holds: the walk stops at the end.
    dome.uvFormat = 12;
    // The geometry holds one primitive of three vertices. The log must name primitive 0 and must
    // not go on to primitive 1.
    dome.objectPrimitives = 5;
    files.files["FX/dome.bnk"] = testsupport::WriteSkyBank(dome);
    LogSetVerbose(true);
    testsupport::StderrLog second;
    Start();
    text = second.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("Dome UV weld: primitive 0, 3 verts"), std::string::npos) << text;
    EXPECT_EQ(text.find("primitive 1"), std::string::npos) << text;
    background->Release();

    // A vertex count whose stream sizes pass 32 bits: the range test sees it past the block.
    dome.objectPrimitives = 1;
    dome.vertexCountOverride = 0x40000001; // x 12 and x 8 leave 12 and 8 in 32 bits
    files.files["FX/dome.bnk"] = testsupport::WriteSkyBank(dome);
    testsupport::StderrLog third;
    Start();
    text = third.Stop();
    // Both formats are accepted ones here, so the range test alone causes the skip. Sizes cut to
    // 32 bits would be 12 and 8 bytes and would fit the real streams of 36 and 24 bytes.
    EXPECT_NE(text.find("Dome UV weld skipped for primitive 0 (posFmt=0 uvFmt=12 inRange=0)"), std::string::npos)
        << text;
    background->Release();
}

TEST_F(MngBackgroundTest, ADomeMaterialWithoutItsTwoSlotsIsLeftAsItIs)
{
    files.files["FX/dome.bnk"] = [] {
        testsupport::SkyBankSpec dome;
        dome.hierarchies = {{{"DOME"}}};
        dome.bitmaps = {"dome_day"};
        dome.materialSlots = 1;
        return testsupport::WriteSkyBank(dome);
    }();
    // The day names a dome bitmap so that there is something the manager could write into the
    // material; the empty inner list means a period without objects.
    AddDay({"dome_day"}, {{}});
    Start();
    ASSERT_NE(background->GetDomeMaterial(), nullptr);
    EXPECT_EQ(background->GetDomeMaterial()->GetLayer(0)->GetTextureSlot(0)->GetSlotCount(), 1u);
    // The entry keeps the value it was loaded with although the day names dome_day. With a slot
    // count of 1, entry 0 is the one that may be read.
    EXPECT_EQ(Slot(0), 0x1234u);
    background->Release();
}

} // namespace
