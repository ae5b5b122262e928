// The appearance of a display from the car rows: colour rows, rims, interior slots, the
// custom paint of a car description and the look again once the interior arrives.
#include "core/name_hash.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_appearance.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_resources.h"
#include "player_data/enciphered_block.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "vehicle_display_fixture.h"
#include "vehicle_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::PaintMaterialSpec;
using testsupport::VehicleMaterialSpec;

constexpr uint64_t kLookShader = 0x183157B81C6C7357ull;

// A car display that records what the concrete class is asked to rebuild.
class LookRecordingCar : public VehicleCar {
public:
    void SetRims(const void* rimRow) override
    {
        rims.push_back(rimRow);
    }
    void SetInterior(const char* nameA, const char* nameB) override
    {
        interiors.push_back(std::string(nameA ? nameA : "") + "/" + (nameB ? nameB : ""));
    }
    std::vector<const void*> rims;
    std::vector<std::string> interiors;
};

VehicleMaterialSpec LookTarget(const char* name)
{
    return {name, kLookShader, {}, {{122, {}}, {123, {}}, {124, {}}}, {"DIFFUSE"}};
}

PaintMaterialSpec LookColour(const char* name, float red)
{
    return {ComputeNameKey(name), kLookShader, true, {{122, {red, 0, 0, 1}}, {123, {0, red, 0, 1}}}};
}

const std::vector<std::string> kSwapSlots = {"DIFFUSE", "OWN1", "OWN2"};

// A colour material with `extra` parameters more (each adds 32 bytes to a clone).
PaintMaterialSpec SwapColour(const char* name, float red, uint32_t extra)
{
    PaintMaterialSpec spec = LookColour(name, red);
    for (uint32_t i = 0; i < extra; ++i)
        spec.parameters[300 + i] = {0, 0, 0, 0};
    return spec;
}

float LookRed(Material* material)
{
    return material ? reinterpret_cast<float*>(material->GetLayer(0)->FindParameterData(122))[0] : -1.0f;
}

// The material a scene's banks name for a hashcode, null when none does.
RenderSection* LookSceneMaterial(Render3DD& scene, uint64_t hashcode)
{
    RenderSection* banks = scene.GetMaterialBanks();
    if (!banks)
        return nullptr;
    const uint8_t* end = banks->End();
    for (RenderSection* bank = banks->FirstChild(); bank; bank = bank->Next(end)) {
        auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
        for (uint32_t i = 0; i < bank->BodySize() / sizeof(SceneHashEntry); ++i)
            if (entries[i].hashcode == hashcode)
                return entries[i].section;
    }
    return nullptr;
}

class VehicleAppearanceTest : public VehicleDisplayTest {
protected:
    void SetUp() override
    {
        VehicleDisplayTest::SetUp();
        SetVehicleBankFiles(&files);
        SetVehicleRowSource(&rows);
        files.AddFile("EURO/BNK/Vehicules/colors.bnk",
                      testsupport::WriteColoursBank({LookColour("RED", 0.2f), LookColour("BLUE", 0.4f),
                                                     LookColour("SEAT", 0.6f), LookColour("TRIM", 0.8f),
                                                     LookColour("FLOOR", 1.0f), SwapColour("SWAP", 0.2f, 0),
                                                     SwapColour("SWAP_N", 0.4f, 0), SwapColour("BIG", 0.6f, 10)},
                                                    true,
                                                    {{ComputeNameKey("SWAP"), kSwapSlots},
                                                     {ComputeNameKey("SWAP_N"), kSwapSlots},
                                                     {ComputeNameKey("BIG"), kSwapSlots}}));
        ASSERT_TRUE(colours.Init(nullptr));
        gpCarColors = &colours;
        testsupport::TestVehicleRows::Car& model = rows.Add(12, "Roadster");
        model.row.defaultRim = &defaultRim;
        model.rims = {&rims[0], &rims[1]};
        model.colours = {CarColourRow{{"RED", nullptr, nullptr, nullptr}}, CarColourRow{{"BLUE", "Blue", nullptr, nullptr}}};
        model.interiorSlots = {{}, {CarInteriorSlotRow{{"SEAT", "TRIM", "FLOOR"}}}};
        car.resources = &resources;

        Bind(display.renderSets[VehicleBase::kSetExterior], testsupport::CarDisplayScene(), {LookTarget("PAINT")});
        display.Initialise();
        display.Init(&car, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        display.ReleaseDisplay();
        display.DetachLights();
        gpCarColors = nullptr;
        SetVehicleRowSource(nullptr);
        SetVehicleBankFiles(nullptr);
        VehicleDisplayTest::TearDown();
    }
    void BindInterior()
    {
        Bind(display.renderSets[VehicleBase::kSetInterior], testsupport::CarDisplayScene(),
             {LookTarget("C1_SEAT"), LookTarget("C2_TRIM"), LookTarget("MAT_FLR")});
    }
    Material* Exterior(const char* name) { return display.renderSets[0].materials->FindMaterialByName(name); }
    Material* Interior(const char* name) { return display.renderSets[1].materials->FindMaterialByName(name); }

    testsupport::MemoryVehicleBankFiles files;
    testsupport::TestVehicleRows rows;
    GSCarColors colours;
    VehicleResources resources;
    CarRimRow defaultRim, rims[2];
    LookRecordingCar display;
};

} // namespace

TEST_F(VehicleAppearanceTest, TheColourRowInteriorSlotAndRimsOfAnAppearance)
{
    BindInterior();
    // An index equal to the row count paints row 0 but finds no interior slot.
    display.SetAppearance(12, 0, 2, -1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(LookRed(Exterior("PAINT")), 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(LookRed(Interior("C1_SEAT")), 0.0f);
    EXPECT_TRUE(display.interiors.empty());
    EXPECT_TRUE(display.rims.empty()); // the rim index did not change
    EXPECT_TRUE(display.appearance.applied);

    // Row 1 with its interior slot 0: both interior colours, the interior material, the models.
    display.SetAppearance(12, 0, 1, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(LookRed(Exterior("PAINT")), 0.4f, 1e-6f);
    EXPECT_NEAR(LookRed(Interior("C1_SEAT")), 0.6f, 1e-6f);
    EXPECT_NEAR(LookRed(Interior("C2_TRIM")), 0.8f, 1e-6f);
    EXPECT_NEAR(LookRed(Interior("MAT_FLR")), 1.0f, 1e-6f);
    ASSERT_EQ(display.interiors.size(), 1u);
    EXPECT_EQ(display.interiors[0], "SEAT/TRIM");
    EXPECT_EQ(display.SetColour(1), std::string("Blue"));

    // Rims: rebuilt only on a change; a missing row and -1 give the default rim.
    struct RimCase {
        int32_t index;
        const CarRimRow* rebuilt;
    };
    const RimCase rimCases[] = {{1, nullptr}, {0, &rims[0]}, {5, &defaultRim}, {-1, &defaultRim}, {1, &rims[1]}};
    ASSERT_EQ(display.rims, std::vector<const void*>{&rims[1]});
    for (const RimCase& c : rimCases) {
        display.rims.clear();
        display.SetAppearance(12, 0, 1, c.index, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(resources.rimIndex, c.index);
        EXPECT_EQ(display.rims, c.rebuilt ? std::vector<const void*>{c.rebuilt} : std::vector<const void*>{}) << c.index;
    }
}

TEST_F(VehicleAppearanceTest, TrafficCarsStopAfterTheColourAndFallbackDisplaysKeepTheirLook)
{
    BindInterior();
    rows.cars[12].row.trafficBrand = true;
    const uint32_t colour = 200u | 150u << 8 | 50u << 16 | 0xFF000000u;
    display.SetAppearance(12, 1, 1, 1, 0, &colour, nullptr, nullptr, nullptr);
    EXPECT_NEAR(LookRed(Exterior("PAINT")), 0.4f, 1e-6f); // the colour row, not the custom paint
    EXPECT_FLOAT_EQ(LookRed(Interior("C1_SEAT")), 0.0f);
    EXPECT_TRUE(display.rims.empty());
    EXPECT_EQ(resources.rimIndex, -1);

    rows.cars[12].row.trafficBrand = false;
    resources.flags = VehicleResources::kFallback;
    display.appearance = {};
    display.SetAppearance(12, 1, 0, 1, 0, &colour, nullptr, nullptr, nullptr);
    EXPECT_NEAR(LookRed(Exterior("PAINT")), 0.4f, 1e-6f);
    EXPECT_FALSE(display.appearance.applied);
    // An unknown car records the appearance and paints nothing.
    resources.flags = 0;
    display.SetAppearance(77, 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(display.appearance.applied);
    EXPECT_NEAR(LookRed(Exterior("PAINT")), 0.4f, 1e-6f);
    EXPECT_TRUE(display.rims.empty());
}

TEST_F(VehicleAppearanceTest, ACarDescriptionsLookComesBackWhenTheInteriorArrives)
{
    setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
    RefreshSaveKey();
    CarDesc desc;
    display.ApplyCarDesc(desc); // empty: nothing
    EXPECT_FALSE(display.appearance.applied);
    desc.Assign(12, 1, 0, 0, 1);
    const uint8_t body[4] = {200, 150, 50, 255}, second[4] = {10, 20, 30, 255};
    desc.SetCustomPaint(1, body, second);
    display.ApplyCarDesc(desc);
    // The custom body colour (scaled by 0.7) over row 1's paint; the interior models are asked
    // for, but its materials are not there yet.
    EXPECT_FLOAT_EQ(LookRed(Exterior("PAINT")), 140.0f / 255.0f);
    EXPECT_EQ(display.rims, std::vector<const void*>{&rims[0]});
    EXPECT_EQ(display.interiors, std::vector<std::string>{"SEAT/TRIM"});

    // The interior arrives: its slot is applied and the custom paint is laid again on top.
    BindInterior();
    display.ApplyPaint(0, "RED");
    display.ReapplyAppearance();
    EXPECT_NEAR(LookRed(Interior("C1_SEAT")), 0.6f, 1e-6f);
    EXPECT_EQ(display.interiors.size(), 2u);
    EXPECT_FLOAT_EQ(LookRed(Exterior("PAINT")), 140.0f / 255.0f);
    EXPECT_EQ(display.rims.size(), 1u); // the rims stay
    unsetenv("RUVANE_SAVE_KEY");
    RefreshSaveKey();
}

TEST_F(VehicleAppearanceTest, InteriorPaintsOfAnotherShaderFamilyBecomeClonesThatKeepTheirTextures)
{
    GSCarDisplay service;
    ASSERT_TRUE(service.AllocateDisplayMemory());
    gpCarDisplay = &service;
    const std::vector<std::string> oldSlots = {"DIFFUSE", "S1", "S2", "S3", "S4", "S5"};
    testsupport::VehicleSceneSpec scene = testsupport::CarDisplayScene();
    scene.banks.push_back({"C1_SEAT"});
    Bind(display.renderSets[VehicleBase::kSetInterior], scene,
         {{"C1_SEAT", 0x69F07F72719BF862ull, {}, {{122, {}}, {123, {}}}, oldSlots},
          {"C2_TRIM", 0xB39C35015789E65Cull, {}, {{122, {}}, {123, {}}}, oldSlots}});
    Material* seat = Interior("C1_SEAT");
    Material* trim = Interior("C2_TRIM");
    display.interiorMaterials[0] = {seat};
    display.interiorMaterials[1] = {trim};
    seat->cullMode = 2;

    // The seat's family P twin shader takes a clone of the colour's "_N" twin in entry 0 of
    // the family P region, with slots 1 <- 1, 2 <- 2, 3 <- 3 and 4 <- 5 of the old material.
    display.ApplyPaint(1, "SWAP");
    EXPECT_TRUE(display.stateFlags & VehicleBase::kStatePaintApplied);
    EXPECT_FLOAT_EQ(LookRed(seat), 0.0f); // the old material is left as it was
    Material* twin = colours.GetMaterialFile()->FindMaterialByName("SWAP_N");
    const uint32_t size = twin->GetCloneSize(2);
    auto* clone = reinterpret_cast<Material*>(service.GetCalibrationRegion(0) + size - 320 + 16);
    EXPECT_NEAR(LookRed(clone), 0.4f, 1e-6f);
    EXPECT_EQ(clone->cullMode, 2);
    TextureSlotSet* slots = clone->GetLayer(0)->GetTextureSlot(0);
    ASSERT_NE(slots, nullptr);
    EXPECT_NE(slots, twin->GetLayer(0)->GetTextureSlot(0)); // the set is the clone's own
    const uint64_t expected[5] = {ComputeNameKey("DIFFUSE"), ComputeNameKey("S1"), ComputeNameKey("S2"),
                                  ComputeNameKey("S3"), ComputeNameKey("S5")};
    ASSERT_EQ(slots->GetSlotCount(), 5u);
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(slots->slots[k].name, expected[k]) << k;
    EXPECT_EQ(twin->GetLayer(0)->GetTextureSlot(0)->slots[1].name, ComputeNameKey("OWN1"));
    // The interior scene draws the clone in the seat's place.
    EXPECT_EQ(LookSceneMaterial(*display.renderSets[VehicleBase::kSetInterior].scene, ComputeNameKey("C1_SEAT")),
              clone->Section());

    // A clone larger than its entry is not made: the trim keeps the bank's material and the
    // entries after the seat's stay untouched.
    ASSERT_GT(colours.GetMaterialFile()->FindMaterialByName("BIG")->GetCloneSize(2), GSCarDisplay::kPaintEntryBytes);
    display.ApplyPaint(2, "BIG");
    EXPECT_FLOAT_EQ(LookRed(trim), 0.0f);
    const uint8_t* region = service.GetCalibrationRegion(0);
    EXPECT_TRUE(std::all_of(region + 16 * GSCarDisplay::kPaintEntryBytes, region + 48 * GSCarDisplay::kPaintEntryBytes,
                            [](uint8_t b) { return b == 0; }));

    // A colour of the same family paints in place.
    display.interiorMaterials[0] = {};
    display.ApplyPaint(1, "SEAT");
    EXPECT_NEAR(LookRed(seat), 0.6f, 1e-6f);
    gpCarDisplay = nullptr;
}

// A file's parameter entry may hold fewer bytes than the four floats of a register: a write or
// a read that does not fit it is refused, and what lies behind it (here the next entry's data,
// in a file the next section's header) stays as it was.
TEST(VehicleMaterialParameterTest, AnEntryHoldingFewerBytesThanAWriteOrReadIsLeftAlone)
{
    constexpr uint32_t kShort = 62;
    constexpr uint32_t kNext = 27;
    struct alignas(16) Block {
        uint8_t bytes[16];
    };
    std::vector<Block> memory((Render2DM::ComputeBuildSize(2, 4 + 16) + 15) / 16);
    Material* material = Render2DM::BuildInMemory(memory.data(), kLookShader, 1, 2, 4 + 16, 0);
    ASSERT_NE(material, nullptr);
    MaterialLayer* layer = material->GetLayer(0);
    layer->GetParameterEntry(0)->Set(kShort, 4, 1);
    layer->GetParameterEntry(1)->Set(kNext, 16, 1);
    const float next[4] = {5, 6, 7, 8};
    std::memcpy(layer->GetParameterData(1), next, sizeof next);

    const float ones[2] = {1, 1};
    const struct {
        uint32_t first;
        uint32_t count;
        bool written;
    } writes[] = {{2, 2, false}, {1, 1, false}, {0, 2, false}, {0, 1, true}};
    for (const auto& w : writes)
        EXPECT_EQ(SetMaterialParameter(material, kShort, w.first, ones, w.count), w.written)
            << "first " << w.first << ", count " << w.count;
    float value = 0;
    std::memcpy(&value, layer->GetParameterData(0), 4);
    EXPECT_EQ(value, 1.0f);
    float read[4] = {};
    std::memcpy(read, layer->GetParameterData(1), sizeof read);
    EXPECT_TRUE(std::equal(read, read + 4, next));

    EXPECT_FALSE(GetMaterialParameter(material, kShort, read));
    ASSERT_TRUE(GetMaterialParameter(material, kNext, read));
    EXPECT_TRUE(std::equal(read, read + 4, next));
}
