// The display base: levels of detail, the lamps and their amber tint, the shadow plane, the
// custom paint shades and the car fading's components.
#include "game/vehicle/vehicle_base.h"

#include "core/name_hash.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/mng_car_alpha.h"
#include "game/vehicle/vehicle_appearance.h"
#include "game/vehicle/vehicle_car.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "vehicle_display_fixture.h"
#include "vehicle_fixture.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using testsupport::VehicleMaterialSpec;

// Hands out the parameter's own storage in layer 0 as floats, so a value the display writes later
// shows through the next call. The callers index the result at once, so ask only for ids the
// material was written with, such as 78 and 62 for LGT_FL.
float* BaseParameter(Material* material, uint32_t id)
{
    return reinterpret_cast<float*>(material->GetLayer(0)->FindParameterData(id));
}

// A null node, or a node without an instance, reads as not hidden. An expectation of false
// therefore proves a visible node only where the pointer is known to be set, which is why the
// indicator test asserts flareRl first.
bool BaseHidden(const HierarchyNode* node)
{
    return node && node->instance && (node->instance->flags & RenderInstance::kFlagHidden) != 0;
}

// LGT_FL is the one lamp with parameter 62, and its values are not zero, so a restore can be told
// from a reset. PAINT carries the five parameters the paint tests read back, under the same 64-bit
// key as the entries of the test's colour bank.
std::vector<VehicleMaterialSpec> LampMaterials()
{
    const std::pair<uint32_t, std::array<float, 4>> p78{78, {0, 0, 0, 0}}, p62{62, {0.5f, 0.25f, 0.125f, 1}};
    return {{"LGT_FL", 0x1234, {}, {p78, p62}, {"DIFFUSE"}},
            {"LGT_RL", 0x1234, {}, {p78}, {"DIFFUSE"}},
            {"LGT_FR", 0x1234, {}, {p78}, {"DIFFUSE"}},
            {"PAINT", 0x183157B81C6C7357ull, {}, {{122, {}}, {123, {}}, {124, {}}, {27, {}}, {62, {}}}, {"DIFFUSE"}},
            {"GLASS", 0x1234, {}, {}, {}}};
}

// A built car display on the car scene and lamp materials.
struct BuiltCar {
    // Init needs a bound exterior set, since a display without one is refused, so Bind comes
    // before it. The car is kept by pointer in the display and has to outlive this object.
    explicit BuiltCar(CarState* car)
    {
        std::vector<uint8_t> scene = testsupport::WriteVehicleScene(testsupport::CarDisplayScene());
        std::vector<uint8_t> materials = testsupport::WriteVehicleMaterials(LampMaterials());
        // A fatal assertion returns from its function and cannot be used in a constructor. A
        // failed Bind is only recorded here and construction goes on, so the tests assert
        // IsInUse() or a found material themselves.
        EXPECT_TRUE(display.renderSets[VehicleBase::kSetExterior].Bind(materials.data(), materials.size(), scene.data(),
                                                                       scene.size()));
        display.Initialise();
        display.Init(car, nullptr, nullptr, nullptr, nullptr);
    }
    // Gives the instances and nodes back before the display member is destroyed. Tests that
    // compare pool counts close the scope of their BuiltCar first, so that this has already run.
    ~BuiltCar()
    {
        display.ReleaseDisplay();
        display.DetachLights();
    }
    // The pointer belongs to the render set and is good only until that set is released.
    Material* Find(const char* name) { return display.renderSets[0].materials->FindMaterialByName(name); }
    VehicleCar display;
};

} // namespace

TEST_F(VehicleDisplayTest, TheLevelOfDetailFollowsTheScaledCameraDistance)
{
    VehicleCar display;
    // SelectLod needs no render set, only a car state. The car stays at its default place, so the
    // camera's x coordinate serves as the distance.
    display.carState = &car;
    const float carTable[5] = {250, 21, 20, 12, 0};
    const float trafficTable[5] = {500, 60, 30, 0, 0};
    struct Case {
        const float* table;
        float distance;
        int32_t level;
    };
    // The level is the index of the first table entry below the distance, or 4 when there is none.
    // With the car table 20.5 is not above 21 but is above 20, which gives 2. With the traffic
    // table 5 is above the first 0, which gives 3, while 0 is above nothing and gives 4.
    const Case cases[] = {{carTable, 300, 0},   {carTable, 100, 1},  {carTable, 20.5f, 2}, {carTable, 15, 3},
                          {carTable, 5, 4},     {trafficTable, 5, 3}, {trafficTable, 0, 4}};
    for (const Case& c : cases) {
        View().position = {c.distance, 0, 0, 1};
        display.SelectLod(c.table);
        EXPECT_EQ(display.displayLevel, c.level) << c.distance;
    }
    // The camera's LOD scale counts; Force LOD keeps the level.
    View().position = {10, 0, 0, 1};
    // The scale of 3 makes a distance of 10 count as 30, which is above 21 and gives level 1.
    // Unscaled, 10 would give level 4.
    View().lodScale = 3.0f;
    display.SelectLod(carTable);
    EXPECT_EQ(display.displayLevel, 1);
    display.optionFlags |= VehicleBase::kOptionForceLod;
    // Distance 0 would choose level 4, so a level that stays at 1 shows that the option stopped
    // the choice.
    View().position = {0, 0, 0, 1};
    display.SelectLod(carTable);
    EXPECT_EQ(display.displayLevel, 1);
}

TEST_F(VehicleDisplayTest, IndicatorsTintAmberAndRestoreTheExactColoursAfterEveryCycle)
{
    BuiltCar built(&car);
    VehicleCar& display = built.display;
    ASSERT_TRUE(display.IsInUse());
    Material* left = built.Find("LGT_FL");
    ASSERT_NE(left, nullptr);
    // Each channel has its own value, different from the amber that replaces it, so a swapped or
    // half-restored colour cannot pass.
    const float colour3[4] = {0.3f, 0.2f, 0.1f, 0.9f}, colour1[4] = {0.7f, 0.6f, 0.5f, 0.4f};
    std::memcpy(left->colours[3], colour3, sizeof colour3);
    std::memcpy(left->colours[1], colour1, sizeof colour1);
    const float p62[4] = {0.5f, 0.25f, 0.125f, 1};
    HierarchyNode* flareRl = display.flareNodes[VehicleBase::kRearLeft][VehicleBase::kFlareW * 3];
    HierarchyNode* flareFr = display.flareNodes[VehicleBase::kFrontRight][VehicleBase::kFlareW * 3];
    ASSERT_NE(flareRl, nullptr);
    // One cycle would not be enough: if the second switch-on saved the colours while they were
    // still tinted, the next switch-off would bring amber back. Repeating it shows that the saved
    // values stay the original ones.
    for (int cycle = 0; cycle < 3; ++cycle) {
        display.SetLight(VehicleBase::kLampIndicatorLeft, 1.0f);
        // Component 3 of parameter 78 carries the indicator here, and component 2 carries the
        // headlights further down.
        EXPECT_FLOAT_EQ(BaseParameter(left, 78)[3], 1.0f);
        EXPECT_FLOAT_EQ(left->colours[3][1], 0.45f);
        EXPECT_FLOAT_EQ(left->colours[1][3], 1.0f);
        EXPECT_FLOAT_EQ(BaseParameter(left, 62)[2], 0.05f);
        EXPECT_FALSE(BaseHidden(flareRl));
        EXPECT_FLOAT_EQ(BaseParameter(built.Find("LGT_FR"), 78)[3], 0.0f); // the other side stays
        display.SetLight(VehicleBase::kLampIndicatorLeft, 0.0f);
        // The comparison is of bytes, not of nearly equal floats, so the lamp has to copy its
        // saved values back instead of computing them from the tint.
        EXPECT_EQ(std::memcmp(left->colours[3], colour3, sizeof colour3), 0) << cycle;
        EXPECT_EQ(std::memcmp(left->colours[1], colour1, sizeof colour1), 0) << cycle;
        EXPECT_EQ(std::memcmp(BaseParameter(left, 62), p62, sizeof p62), 0) << cycle;
        EXPECT_TRUE(BaseHidden(flareRl));
    }
    EXPECT_FALSE(BaseHidden(flareFr)); // not one of the left indicator's corners

    // The lamp refresh reads the car state's bits once the skip after binding has passed.
    car.motion.lightBits = CarMotion::kLightHeadlights;
    display.displayFlags |= VehicleBase::kDisplayLampsDirty;
    display.UpdateLightsAndFade(0, 0);
    // The headlight bit is already set, but this first refresh is spent on the skip and leaves the
    // component at 0. The second one, asked for by setting the dirty flag again, writes 1.
    EXPECT_FLOAT_EQ(BaseParameter(left, 78)[2], 0.0f);
    display.displayFlags |= VehicleBase::kDisplayLampsDirty;
    display.UpdateLightsAndFade(0, 0);
    EXPECT_FLOAT_EQ(BaseParameter(left, 78)[2], 1.0f);
    // The light bit stays set in the car state, so the 0 that follows comes from the suppression
    // alone.
    display.headlightsSuppressed = 1;
    display.displayFlags |= VehicleBase::kDisplayLampsDirty;
    display.UpdateLightsAndFade(0, 0);
    EXPECT_FLOAT_EQ(BaseParameter(left, 78)[2], 0.0f);
}

// The colours a lamp saved belong to its material: released with the render set, they cannot
// come back to a later file's material that takes the same address.
TEST_F(VehicleDisplayTest, ReleasingTheRenderSetDropsTheLampColoursSavedForItsMaterials)
{
    BuiltCar built(&car);
    VehicleCar& display = built.display;
    Material* left = built.Find("LGT_FL");
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(HasSavedLampColours(left));
    display.SetLight(VehicleBase::kLampIndicatorLeft, 1.0f);
    display.SetLight(VehicleBase::kLampIndicatorLeft, 0.0f);
    // Switching the lamp off restores the colours but keeps the saved entry. It is still there to
    // be dropped when the set goes.
    ASSERT_TRUE(HasSavedLampColours(left));
    // The address is kept as an integer because the material is gone after Release.
    // HasSavedLampColours must then treat it as a plain key and not read through it.
    const uintptr_t address = reinterpret_cast<uintptr_t>(left);
    // The display is still in use at this point. The destructor of BuiltCar releases it later, so
    // ReleaseDisplay has to work with a set that was released before it.
    display.renderSets[VehicleBase::kSetExterior].Release();
    EXPECT_FALSE(HasSavedLampColours(reinterpret_cast<const Material*>(address)));
}

TEST_F(VehicleDisplayTest, BindingFindsTheNamedNodesAndTheShadowPlaneHidesOffTheGround)
{
    PhysicsVehicle physics;
    physics.chassis = BodyID(0);
    // With a physics vehicle the shadow plane takes its height from the wheel contacts. The test
    // clears this pointer near the end to see the other case.
    car.physicsVehicle = &physics;
    {
        BuiltCar built(&car);
        VehicleCar& display = built.display;
        EXPECT_NE(display.shadowNode, nullptr);
        EXPECT_NE(display.shadowPlaneNode, nullptr);
        EXPECT_NE(display.lowBodyNode, nullptr);
        for (HierarchyNode* wheel : display.lowWheelNodes)
            EXPECT_NE(wheel, nullptr);
        EXPECT_NE(display.exhaustNodes[0], nullptr);
        EXPECT_NE(display.exhaustNodes[1], nullptr); // through its fallback name
        EXPECT_TRUE(display.stateFlags & VehicleBase::kStateExhaustFallback);
        EXPECT_TRUE(display.stateFlags & VehicleBase::kStateSkipLampsOnce);
        EXPECT_TRUE(BaseHidden(display.GetDisplayNode(VehicleBase::kElementLowBody)));
        EXPECT_EQ(display.auxiliaryNodes.size(), 2u); // kits 1 and 2; 4 is past the gap
        HierarchyNode* nodes[3];
        EXPECT_EQ(display.GetHeadlightNodes(true, nodes), 1u);

        // Diagonal contacts at 0 and 0.2: the ground is at 0.1.
        const float heights[4] = {0.0f, 0.1f, 0.1f, 0.2f};
        // Wheels 0 and 3 are one diagonal, with heights 0 and 0.2, and wheels 1 and 2 are the
        // other, both at 0.1. Either pair has the mean 0.1.
        for (int i = 0; i < 4; ++i)
            car.wheels[i].contactPoint = {i % 2 ? -0.8f : 0.8f, heights[i], i < 2 ? 1.4f : -1.4f, 1};
        // What counts is the body's height over the ground at 0.1, in both directions. 0.55 is
        // 0.45 above and shows the plane, 0.65 is 0.55 above and hides it; -0.35 and -0.45 are
        // 0.45 and 0.55 below and behave the same way.
        struct Case {
            float bodyHeight;
            bool hidden;
        } cases[] = {{0.55f, false}, {0.65f, true}, {-0.35f, false}, {-0.45f, true}};
        HierarchyNode* plane = display.GetDisplayNode(VehicleBase::kElementShadowPlane);
        for (const Case& c : cases) {
            Matrix44 world;
            world.row[3] = {3, c.bodyHeight, 4, 1};
            display.SetTransform(world);
            EXPECT_EQ(BaseHidden(plane), c.hidden) << c.bodyHeight;
            // The plane lies 0.015 over the ground height of 0.1, whatever the body's height is.
            // It is placed even while it is hidden.
            EXPECT_NEAR(plane->instance->world.row[3].y, 0.115f, 1e-5f);
        }
        // Without a body the plane follows the world matrix.
        car.physicsVehicle = nullptr;
        Matrix44 world;
        world.row[3] = {3, 2, 4, 1};
        display.SetTransform(world);
        EXPECT_FLOAT_EQ(plane->instance->world.row[3].y, 2.0f);
    }
    // Compared after the inner scope has closed, when the display has given back what it took.
    EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
    EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
}

TEST(ScalePaintColourTest, ScalesEachColourChannelTruncatedAndKeepsTheAlpha)
{
    struct Case {
        uint32_t colour;
        float factor;
        uint32_t expected;
    };
    // Red is the lowest byte and alpha the highest, so 0x803296C8 is red 200, green 150, blue 50.
    // The factor 0.7f lies just under 0.7: a float product of 200 rounds to 140 before the
    // truncation, while the same product in double would be cut to 139.
    const Case cases[] = {
        {0x803296C8u, 0.5f, 0x80194B64u}, // (200, 150, 50) -> (100, 75, 25)
        {0x803296C8u, 0.7f, 0x8023698Cu}, // (140, 105, 35)
        {0x00FF7F01u, 1.0f, 0x00FF7F01u},
        {0xFF0A0A0Au, 0.0f, 0xFF000000u},
        {0x00C8C8C8u, 2.0f, 0x00FFFFFFu}, // kept at 255
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScalePaintColour(c.colour, c.factor), c.expected) << std::hex << c.colour << " x " << c.factor;
}

TEST_F(VehicleDisplayTest, CustomPaintShadesAndTheFinishOfItsMode)
{
    uint32_t shade = 0, highlight = 0;
    const uint32_t colour = 200u | 150u << 8 | 50u << 16 | 0xFF000000u;
    CustomPaintShade(colour, 1, false, &shade, &highlight);
    // Without calibration the shade is each channel less 100, stopped at 0: 200, 150, 50 become
    // 100, 50, 0. The highlight is a grey of 30 that does not depend on the colour.
    EXPECT_EQ(shade, 100u | 50u << 8 | 0xFF000000u);
    EXPECT_EQ(highlight, 30u | 30u << 8 | 30u << 16 | 0xFF000000u);
    // Calibrated, mode 2: (200, 150, 50) x 0.36 and x 0.83, each channel truncated.
    CustomPaintShade(colour, 2, true, &shade, &highlight);
    EXPECT_EQ(shade, 72u | 54u << 8 | 18u << 16 | 0xFF000000u);
    EXPECT_EQ(highlight, 166u | 124u << 8 | 41u << 16 | 0xFF000000u);
    // Calibrated, mode 1: x 0.58 and the fixed grey.
    CustomPaintShade(colour, 1, true, &shade, &highlight);
    EXPECT_EQ(shade, 116u | 87u << 8 | 29u << 16 | 0xFF000000u);
    EXPECT_EQ(highlight, 0xFF262626u);

    BuiltCar built(&car);
    Material* paint = built.Find("PAINT");
    ASSERT_NE(paint, nullptr);
    built.display.ApplyCustomPaint(1, &colour, nullptr, nullptr, nullptr);
    // The body colour is scaled by 0.7 (140, 105, 35); without a second colour 123 is its shade.
    EXPECT_FLOAT_EQ(BaseParameter(paint, 122)[0], 140.0f / 255.0f);
    // The shade is taken from the scaled colour, not from the one passed in: 140 - 100 = 40, 105 -
    // 100 = 5, and 35 - 100 stops at 0.
    EXPECT_FLOAT_EQ(BaseParameter(paint, 123)[0], 40.0f / 255.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 123)[1], 5.0f / 255.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 123)[2], 0.0f);
    EXPECT_FLOAT_EQ(paint->colours[2][0], 30.0f / 255.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 124)[0], 1.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 27)[0], 9.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 62)[3], 1.0f);
    // The same material is painted again without a reset, so mode 2 has to overwrite what mode 1
    // left in parameters 27 and 62.
    built.display.ApplyCustomPaint(2, &colour, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 27)[0], 4.0f);
    EXPECT_FLOAT_EQ(BaseParameter(paint, 62)[3], 2.0f);
}

TEST_F(VehicleDisplayTest, AFadingCarHoldsAComponentUntilOpaqueAndTheThirtySecondStaysOpaque)
{
    // Displays take their fade component from this manager, so it is initialised before the car is
    // built and released only after the car's scope has ended.
    MngCarAlpha manager;
    manager.Init(nullptr);
    ASSERT_TRUE(manager.IsEnabled());
    EXPECT_EQ(manager.GetStencilShift(), 0);
    {
        BuiltCar built(&car);
        VehicleCar& display = built.display;
        display.alpha = 0.5f;
        display.UpdateFade();
        ASSERT_EQ(display.fadeComponent, 0);
        EXPECT_EQ(display.GetAlphaRenderScene(), 45);
        Material* body = built.Find("LGT_FL");
        // With a shift of 0 the fade uses the five lowest stencil bits. The reference is the
        // component plus one, so component 0 writes 1 and the value 0 is left for a car that is
        // not fading. That leaves 1 to 31, hence 31 components.
        const uint32_t mask = 31u;
        EXPECT_EQ(body->stencilReadMask & mask, mask);
        EXPECT_EQ(body->stencilRef & mask, 1u);
        EXPECT_FLOAT_EQ(manager.GetComp(0).alpha, 0.5f);

        std::vector<std::unique_ptr<VehicleCar>> others;
        // These displays have no render set and no car; an alpha below 1 is enough to ask for a
        // component. Together with the first car they make 32 requests for 31 places.
        for (int i = 0; i < 31; ++i) {
            others.push_back(std::make_unique<VehicleCar>());
            others.back()->alpha = 0.25f;
            others.back()->UpdateFade();
        }
        EXPECT_EQ(others[29]->fadeComponent, 30);
        EXPECT_EQ(others[30]->fadeComponent, -1); // the 32nd fading car
        EXPECT_EQ(others[30]->GetAlphaRenderScene(), 43);
        for (auto& other : others)
            other->OnCarAlphaReset();

        // Back at full alpha, UpdateFade returns the component and clears the read mask on the
        // materials. The others gave theirs back just above, so the used count falls to 0.
        display.alpha = 1.0f;
        display.UpdateFade();
        EXPECT_EQ(display.fadeComponent, -1);
        EXPECT_EQ(body->stencilReadMask & mask, 0u);
        EXPECT_EQ(manager.GetUsedCount(), 0);

        // Stopping the manager gives every component back and makes its holder opaque.
        display.alpha = 0.5f;
        display.UpdateFade();
        manager.Stop();
        EXPECT_EQ(display.fadeComponent, -1);
        EXPECT_FLOAT_EQ(display.alpha, 1.0f);
    }
    manager.Release();
}

TEST_F(VehicleDisplayTest, TheWheelsSurfaceLightTintsTheVehicleColoursByItsLuminance)
{
    RenderLight main, interior;
    main.vector = {0.3f, 0.8f, -0.5f, 0};
    EXPECT_FLOAT_EQ(car.AverageWheelLighting(&main, &interior), -1.0f); // no lit wheel: untinted
    EXPECT_FLOAT_EQ(main.colour0.x, 1.0f);
    EXPECT_FLOAT_EQ(main.colour1.x, 0.2f);
    // Wheels 2 and 3 keep their defaults and do not enter the mean, which stays at 0.5.
    for (int i = 0; i < 2; ++i) {
        car.wheels[i].lightingA = {0.5f, 0.5f, 0.5f, 1};
        car.wheels[i].wheelFlags = CarWheelState::kInContact; // off the road: the first channel
    }
    EXPECT_FLOAT_EQ(car.AverageWheelLighting(&main, &interior), 0.5f);
    // Each colour is scaled by 1 - weight x (1 - luminance). For a luminance of 0.5 the ambient
    // 0.2 becomes 0.2 x 0.75 = 0.15, and the specular 1 becomes 1 - 0.7 x 0.5 = 0.65.
    EXPECT_FLOAT_EQ(main.colour0.x, 0.5f);   // diffuse, weight 1
    EXPECT_FLOAT_EQ(main.colour1.x, 0.15f);  // ambient, weight 0.5
    EXPECT_FLOAT_EQ(main.colour2.x, 0.65f);  // specular, weight 0.7
    EXPECT_FLOAT_EQ(interior.colour0.x, 0.25f);
    EXPECT_FLOAT_EQ(interior.colour0.w, 0.5f);
    // The interior light points against the main light: x and y are those of main.vector with the
    // sign turned.
    EXPECT_FLOAT_EQ(interior.vector.y, -0.8f);
    EXPECT_FLOAT_EQ(interior.vector.x, -0.3f);
}

TEST_F(VehicleDisplayTest, APaintTakesTheColourBanksMaterialAndItsTwin)
{
    testsupport::MemoryVehicleBankFiles files;
    // The source is a global pointer to a local object. It is set before the colour bank is
    // initialised and cleared at the end, before files goes out of scope.
    SetVehicleBankFiles(&files);
    files.AddFile("EURO/BNK/Vehicules/colors.bnk",
                  testsupport::WriteColoursBank({
                      {ComputeNameKey("RED"), 0x183157B81C6C7357ull, true, {{122, {0.8f, 0.1f, 0.1f, 1}}, {123, {0.4f, 0, 0, 1}}, {124, {0.5f}}}},
                      {ComputeNameKey("RED_N"), 0x183157B81C6C7357ull, true, {{62, {0.1f, 0.2f, 0.3f, 0.4f}}}},
                  }));
    {
        GSCarColors colours;
        ASSERT_TRUE(colours.Init(nullptr));
        gpCarColors = &colours;
        BuiltCar built(&car);
        Material* paint = built.Find("PAINT");
        built.display.ApplyPaint(0, "RED");
        EXPECT_NEAR(BaseParameter(paint, 122)[0], 204.0f / 255.0f, 1e-6f); // through bytes
        EXPECT_NEAR(BaseParameter(paint, 123)[0], 102.0f / 255.0f, 1e-6f);
        EXPECT_FLOAT_EQ(BaseParameter(paint, 124)[0], 0.5f);
        // The twin's parameter 62 reaches the second variant's shaders only.
        EXPECT_FLOAT_EQ(BaseParameter(paint, 62)[0], 0.0f);
        EXPECT_TRUE(built.display.stateFlags & VehicleBase::kStatePaintApplied);
        built.display.ApplyPaint(0, "BLUE"); // not in the bank: nothing
        EXPECT_NEAR(BaseParameter(paint, 122)[0], 204.0f / 255.0f, 1e-6f);
        EXPECT_EQ(built.display.SetColour(-1), nullptr);
        // Cleared while colours is still alive, so that no later test finds a pointer to a
        // destroyed bank.
        gpCarColors = nullptr;
    }
    SetVehicleBankFiles(nullptr);
}
