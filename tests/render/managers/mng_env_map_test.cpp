// The environment map: its materials, the scenes it sets up and releases, the view modes and
// capture cameras, the dense-reflection switches, the nearest sectors and other cars, the
// lights, the mini quad and the listeners.
#include "render/mng_env_map.h"

#include "core/name_hash.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/hierarchy_node.h"
#include "render/frame_graph.h"
#include "render/material.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/render_2db.h"
#include "render/render_3dg.h"
#include "render/render_target.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/manager_scene_objects.h"
#include "support/managers_test_registry.h"
#include "support/shader_table_fixture.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/car_display_render_answers.h"
#include "world/gs_mng_resources.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"
#include "world/weather/weather_render_answers.h"
#include "world/world_render_answers.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Compares x, y and z within 1e-4 and leaves w out, so an expected vector may be written with
// three components even where the result carries a w of 1.
void ExpectEnvMapVec(const Vec4& a, const Vec4& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// Gives the tests a manager that is already initialised over fakes. SetUp fills in the targets,
// the global pointers and the sun before Init, and TearDown releases the manager before it takes
// any of them away. A test then changes the camera flags or the display, calls Update and reads
// the result from the manager or from the fake scene table.
class MngEnvMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both targets below are created in format 3, so its capability is set before the Create
        // calls.
        renderDevice.formatCaps[3] = 1;
        mini = RenderTarget::Create(8, 4, 3, 0, RenderTarget::kNoDepth);
        captureTarget = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
        resources.cubemap.miniTarget = mini;
        resources.cubemap.captureTarget = captureTarget;
        gpMngResources = &resources;
        // The world's and the weather's answers, as their services give them in the program.
        InstallWorldRenderAnswers();
        InstallWeatherRenderAnswers();
        InstallCarDisplayRenderAnswers();
        // This flag is the request for a capture. Without it Update leaves the manager not
        // capturing, so tests that assign the flags anew include it again.
        camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture;
        camera.gameEye = {0, 1.2f, -5, 1};
        gpCamera = &camera;
        // Row 2 is the axis the cockpit capture looks back along, here +z, and row 3 is the car's
        // position. The expected eyes and targets are worked out from these rows and the game eye.
        car.motion.worldTransform.row[2] = {0, 0, 1, 0};
        car.motion.worldTransform.row[3] = {0, 0.5f, 0, 1};
        car.display = &vehicle;
        display.reflectionVehicle = &vehicle;
        display.reflectionCarState = &car;
        gpCarDisplay = &display;
        gpStreamingManager = &streaming;
        // The three colours differ from one another, so a light filled from the wrong one shows up
        // in the comparisons.
        table.sunLight.colour0 = {1, 0.5f, 0.25f, 1};
        table.sunLight.colour1 = {0.2f, 0.4f, 0.6f, 1};
        table.sunLight.colour2 = {1, 1, 1, 1};
        table.sunLight.vector = {0, -1, 0, 0};
        // Init comes last because it already uses the rest: it hands the two targets to their
        // scenes and adds the lights to the scene setup.
        ASSERT_TRUE(envMap.Init(nullptr));
        ASSERT_TRUE(envMap.IsReady());
    }
    void TearDown() override
    {
        // Release goes first, while the pointers and targets the manager was set up with still
        // exist. Where a test has already released it, this is a second Release in a row, which
        // has to be harmless.
        envMap.Release();
        RemoveCarDisplayRenderAnswers();
        RemoveWeatherRenderAnswers();
        RemoveWorldRenderAnswers();
        gpMngResources = nullptr;
        gpCamera = nullptr;
        gpCarDisplay = nullptr;
        gpCarState = nullptr;
        gpStreamingManager = nullptr;
        // The resources hold plain pointers to the targets, so the fixture destroys them by hand,
        // and only after Release has detached the capture target from its scene.
        RenderTarget::Destroy(mini);
        RenderTarget::Destroy(captureTarget);
    }

    // Reads the far plane from the scene's own view, so the tests see what Update has passed on to
    // the scene and not just what the manager remembers.
    float FarPlane() { return table.Scene(kSceneEnvMap).view.far; }

    // Members are destroyed in reverse order: the manager, declared last, goes before the scene
    // table, the devices and the resources it works with.
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice renderDevice;
    testsupport::FakeGeometryDevice device;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::ManagerSceneObjects objects;
    GSMngResources resources;
    GSCamera camera;
    CarState car;
    testsupport::FakeVehicleDisplay vehicle;
    GSCarDisplay display;
    StreamingManager streaming;
    RenderTarget* mini = nullptr;
    RenderTarget* captureTarget = nullptr;
    MngEnvMap envMap;
};

TEST_F(MngEnvMapTest, InitBuildsBothMaterialsAndSetsUpTheEnvironmentScenes)
{
    EXPECT_EQ(gpMngEnvMap, &envMap);
    EXPECT_STREQ(envMap.GetName(), "EnvMap");
    // The two materials share the depth modes and the layer settings; what tells them apart is the
    // texture key, compared after the loop.
    for (Material* m : {envMap.GetCubemapMaterial(), envMap.GetStaticCubemapMaterial()}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->depthMode, 2);
        EXPECT_EQ(m->depthWriteMode, 2);
        MaterialLayer* layer = m->GetLayer(0);
        EXPECT_EQ(layer->parameterHashcode, 0x230588678A67836Dull);
        EXPECT_EQ(layer->parameterCount, 0u);
        EXPECT_EQ(layer->Byte(20), 1);
        EXPECT_EQ(layer->Byte(38), 1);
    }
    EXPECT_EQ(envMap.GetCubemapMaterial()->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, ComputeNameKey("CUBEMAP"));
    EXPECT_EQ(envMap.GetStaticCubemapMaterial()->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode,
              ComputeNameKey("CUBEMAPB"));
    EXPECT_EQ(envMap.GetMiniList()->GetName(), "EnvMapRList");
    for (uint32_t row : {28u, 29u, 30u})
        EXPECT_TRUE(table.Scene(row).IsEnabled()) << row;
    EXPECT_FLOAT_EQ(table.SceneCamera(29).aspect, 1.0f);
    // The camera keeps its field of view in radians: 140 degrees is about 2.443.
    EXPECT_NEAR(table.SceneCamera(29).fov, 140.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_FLOAT_EQ(table.Scene(29).view.near, 0.1f);
    EXPECT_FLOAT_EQ(table.Scene(29).view.far, 150.0f);
    ASSERT_EQ(table.envMapSetup.GetLights().size(), 2u);
    EXPECT_EQ(table.envMapSetup.GetLights()[0]->kind, 1u);
    // Row 29 renders the surroundings into the capture target, and row 30 draws the mini quad into
    // the mini target.
    EXPECT_EQ(table.Access().rows[29].targets[0], captureTarget);
    EXPECT_EQ(table.Access().rows[30].targets[0], mini);

    // Release has to undo the setup: the three scenes go off, the lights leave the scene setup,
    // and row 29 gives up its target so that no pointer to it stays in the table.
    envMap.Release();
    for (uint32_t row : {28u, 29u, 30u})
        EXPECT_FALSE(table.Scene(row).IsEnabled()) << row;
    EXPECT_TRUE(table.envMapSetup.GetLights().empty());
    EXPECT_EQ(table.Access().rows[29].targets[0], nullptr);
    EXPECT_FALSE(envMap.IsReady());
}

// Runs one Update for each case and reads both the mode and the far plane, so a change of view has
// to reach the scene within the same call.
TEST_F(MngEnvMapTest, ViewModesFollowTheCameraAndTheDisplay)
{
    struct Case {
        uint32_t cameraFlags;
        int32_t displayKind;
        int32_t view;
        float farPlane;
    };
    // The hood flag alone gives the hood view with a far plane of 60, but with display kind 1 the
    // same flag counts as the cockpit view with 150. With neither flag the view is exterior and
    // the plane is nearest, at 45.
    const Case cases[] = {
        {GSCamera::kFlagCockpit, 0, MngEnvMap::kViewCockpit, 150.0f},
        {GSCamera::kFlagHood, 0, MngEnvMap::kViewHood, 60.0f},
        {GSCamera::kFlagHood, 1, MngEnvMap::kViewCockpit, 150.0f},
        {0, 0, MngEnvMap::kViewExterior, 45.0f},
    };
    for (const Case& c : cases) {
        camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture | c.cameraFlags;
        vehicle.kind = c.displayKind;
        envMap.Update(0.016f, 1.0f);
        EXPECT_EQ(envMap.GetViewMode(), c.view) << c.cameraFlags;
        EXPECT_FLOAT_EQ(FarPlane(), c.farPlane) << c.cameraFlags;
    }
}

// Updates twice with the same car, first from the cockpit and then from outside, so the second
// half also shows that nothing of the cockpit setup is left over.
TEST_F(MngEnvMapTest, TheCockpitCaptureLooksBackAlongTheCarAtSixtyDegrees)
{
    camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture | GSCamera::kFlagCockpit;
    envMap.Update(0.016f, 1.0f);
    const MngEnvMap::CaptureRecord& record = envMap.GetCaptureRecord();
    ExpectEnvMapVec(record.eye, camera.gameEye);
    // The target lies two units behind the eye along the car's row 2: z = -5 - 2 x 1 = -7, with x
    // and y unchanged.
    ExpectEnvMapVec(record.target, Vec4{0, 1.2f, -7, 1});
    EXPECT_FLOAT_EQ(record.fieldOfView, 60.0f);
    // The record keeps degrees and the scene camera radians, so 60 degrees appears here as pi / 3.
    EXPECT_NEAR(table.SceneCamera(29).fov, 3.14159265f / 3, 1e-6f);
    // The camera looks along -back: toward -z here.
    const Vec4 back = table.SceneCamera(29).world.row[2];
    // Row 2 of the camera points from the target to the eye: (0, 0, -5) - (0, 0, -7), normalised,
    // is +z.
    EXPECT_NEAR(back.z, 1.0f, 1e-5f);
    // With the dense-reflection switch untouched the cull scale is the fixed 0.3.
    EXPECT_FLOAT_EQ(envMap.GetLastCullScale(), 0.3f);
    // Cockpit lights: factors (1, 1, 1, 0.5); no view vector for the scene.
    ExpectEnvMapVec(envMap.GetLightA().colour0, table.sunLight.colour1);
    // The sun's colour2 is (1, 1, 1), so the factor 0.5 leaves 0.5 in each channel.
    ExpectEnvMapVec(envMap.GetLightB().colour2, Vec4{0.5f, 0.5f, 0.5f});
    EXPECT_EQ(table.Scene(29).constantVectors[1], nullptr);

    // Outside the car: the eye lifted above the car, looking at the game camera.
    camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture;
    envMap.Update(0.016f, 1.0f);
    // The eye takes the car's position and goes 0.64 up: y = 0.5 + 0.64 = 1.14.
    ExpectEnvMapVec(envMap.GetCaptureRecord().eye, Vec4{0, 0.5f + 0.64f, 0});
    ExpectEnvMapVec(envMap.GetCaptureRecord().target, camera.gameEye);
    // Half of the sun's colour0: (1, 0.5, 0.25) x 0.5.
    ExpectEnvMapVec(envMap.GetLightB().colour0, Vec4{0.5f, 0.25f, 0.125f});
    // The scene is given the address of the manager's own vector, not a copy, so that vector has
    // to live as long as the scene may read it.
    EXPECT_EQ(table.Scene(29).constantVectors[1], &envMap.GetViewVector());
}

TEST_F(MngEnvMapTest, DenseReflectionScalesTheFarPlaneAndUsesTheObjectCullScale)
{
    table.Access().switches.denseReflection = true;
    table.Access().switches.farPlaneScale = 2.5f;
    table.Access().switches.objectCullScale = 0.9f;
    camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture | GSCamera::kFlagHood;
    envMap.Update(0.016f, 1.0f);
    // The hood's 60 times the scale 2.5 gives 150; the cockpit's plane scaled in the same way
    // would be 375.
    EXPECT_FLOAT_EQ(FarPlane(), 150.0f);
    // The switch replaces the fixed 0.3 by the object cull scale, taken as it is.
    EXPECT_FLOAT_EQ(envMap.GetLastCullScale(), 0.9f);
}

// Takes away one condition at a time: first the camera's request, then the vehicle with the
// request back in place. Either one missing is enough to stop the capture.
TEST_F(MngEnvMapTest, WithoutARequestOrAReflectionVehicleNothingIsCaptured)
{
    camera.activeCameraFlags = 0;
    envMap.Update(0.016f, 1.0f);
    EXPECT_FALSE(envMap.IsCapturing());
    camera.activeCameraFlags = GSCamera::kFlagEnvMapCapture;
    display.reflectionVehicle = nullptr;
    envMap.Update(0.016f, 1.0f);
    EXPECT_FALSE(envMap.IsCapturing());
    // Draw may be called after an Update that captured nothing; it must then leave the mini scene
    // without a draw list.
    envMap.Draw();
    EXPECT_TRUE(table.Scene(30).GetContent()->drawLists.empty());
}

TEST_F(MngEnvMapTest, TheThreeNearestResidentSectorsAreChosen)
{
    // Wanted centre positions along x. Distances from the origin are 900, 100, 300, 50, 2000, 100
    // and 60, so slot 3 would win if it were resident.
    const float xs[7] = {900, 100, -300, 50, 2000, 100, -60};
    for (uint32_t slot = 0; slot < 7; ++slot) {
        streaming.sectors[slot].state = slot == 3 ? 0 : 1; // slot 3 is not resident
        // A sector is stored by its corner, 384 below its centre on both axes. Taking 384 off puts
        // the centre at (xs[slot], 0), which makes the distance simply the size of xs[slot].
        streaming.sectors[slot].cornerX = int32_t(xs[slot]) - 384;
        streaming.sectors[slot].cornerZ = -384;
    }
    // Six sectors are resident but three at most are chosen, ordered by distance: 60, then the two
    // at 100.
    ASSERT_EQ(envMap.ChooseSectors(Vec4{0, 0, 0, 1}), 3u);
    EXPECT_EQ(envMap.GetChosenSector(0), 6u);
    EXPECT_EQ(envMap.GetChosenSector(1), 1u); // a tie keeps the earlier slot
    EXPECT_EQ(envMap.GetChosenSector(2), 5u);
}

TEST_F(MngEnvMapTest, OtherCarsWithinFiftyUnitsAreCapturedAndTheMiniQuadDrawn)
{
    GSCarState cars;
    gpCarState = &cars;
    // The names do not give the order of distance: far stands at 10 units and is the closest, near
    // is at 49.9 and edge at exactly 50.
    testsupport::FakeVehicleDisplay near, edge, far;
    HierarchyNode nodes[3];
    testsupport::FakeVehicleDisplay* displays[3] = {&near, &edge, &far};
    const float distances[3] = {49.9f, 50.0f, 10.0f};
    for (uint32_t i = 0; i < 3; ++i) {
        displays[i]->bodyHierarchy = &nodes[i];
        // The position is that of the first display instance. Its height equals the car's 0.5, so
        // the distance is exactly the x value.
        displays[i]->displayInstances[0].instance = objects.Add(Vec4{distances[i], 0.5f, 0, 0});
        // Slot 0 is kept for the reflection car itself, so the others start at slot 1.
        cars.slots[i + 1].display = displays[i];
        cars.SetOccupied(i + 1, true);
    }
    far.reflectionProxies[0] = objects.Add(Vec4{10, 0, 0, 0});
    far.reflectionProxies[1] = objects.Add(Vec4{10, 1, 0, 0});
    cars.slots[0].motion.worldTransform = car.motion.worldTransform;
    cars.SetOccupied(0, true);
    // The reflection car is now one of the occupied slots. It must not be captured into its own
    // reflection, and the lists expected below have no entry for it.
    display.reflectionCarState = &cars.slots[0];
    cars.slots[0].display = &vehicle;

    envMap.Update(0.016f, 1.0f);
    envMap.Draw();
    const SceneContent* content = table.Scene(29).GetContent();
    // 10 units: its two environment-map instances; 49.9: its hierarchy; 50: nothing.
    ASSERT_EQ(content->instances.size(), 2u);
    EXPECT_EQ(content->instances[0], far.reflectionProxies[0]);
    // Only near comes in through its hierarchy: far is represented by its two proxies instead, and
    // edge shows that the limit of 50 is exclusive.
    ASSERT_EQ(content->hierarchies.size(), 1u);
    EXPECT_EQ(content->hierarchies[0], &nodes[0]);

    ASSERT_EQ(table.Scene(30).GetContent()->drawLists.size(), 1u);
    DrawList* list = envMap.GetMiniList();
    ASSERT_EQ(list->GetNumPrimitives(), 1u);
    EXPECT_EQ(list->GetPrimitive(0)->vertexCount, 4u);
    EXPECT_EQ(list->GetPrimitiveMaterial(0), envMap.GetCubemapMaterial());
}

TEST_F(MngEnvMapTest, StartRegistersWithTheResourcesAndListenersHearOfReloads)
{
    envMap.Start();
    ASSERT_EQ(resources.cubemap.managers.size(), 1u);
    EXPECT_EQ(envMap.GetViewMode(), MngEnvMap::kViewExterior);
    envMap.Stop();
    EXPECT_TRUE(resources.cubemap.managers.empty());

    // Counts its calls and passes on the reloaded flag, so a result of true also proves that the
    // manager passed true.
    struct TestListener : EnvmapUnknown {
        bool OnEnvMapChanged(bool reloaded) override
        {
            ++calls;
            return reloaded && answer;
        }
        int calls = 0;
        bool answer = true;
    } first, second;
    RegisterEnvmapListener(&first);
    RegisterEnvmapListener(&second);
    RegisterEnvmapListener(&first); // already listed
    EXPECT_TRUE(envMap.OnResourcesReloaded());
    // One call although it was registered twice: the second registration is ignored.
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    first.answer = false;
    EXPECT_FALSE(envMap.OnResourcesReloaded());
    // Listeners are asked in the order they registered, and the first refusal ends the round, so
    // the second one is not called again.
    EXPECT_EQ(second.calls, 1);
    // The list holds pointers to these local objects, so they have to leave it before the test
    // returns.
    UnregisterEnvmapListener(&first);
    UnregisterEnvmapListener(&second);
    // With no listeners left there is nobody to refuse, and the answer is true.
    EXPECT_TRUE(envMap.OnResourcesReloaded());
    EXPECT_EQ(first.calls, 2);
}

} // namespace

TEST_F(MngEnvMapTest, WithThePostEffectServiceTheCaptureIsProjectedIntoTheSphereMapAfterScene29)
{
    // SetUp ran Init without the post-effect service. The nodes are built during Init, so the
    // manager is released and initialised again once the service, the sphere map and the graph
    // entry exist.
    envMap.Release();
    GSPostFX postFX;
    RuntimeRender2DB sphere;
    ASSERT_TRUE(sphere.Create(16, 16, 1, 1, 3, 0x200, "envmap_test_sphere"));
    resources.cubemap.sphereMap = &sphere;
    RenderScene& capture = table.Scene(kSceneEnvMap);
    // The capture scene has to be in the graph before Init, which places its own node directly
    // behind it.
    gFrameGraph.AddScene(&capture, true);
    GSWeather weather;
    weather.Refresh();
    weather.GetWorkingState().carReflectionLum = 2.5f;

    ASSERT_TRUE(envMap.Init(nullptr));
    ASSERT_TRUE(envMap.IsReady());
    display.reflectionVehicle = &vehicle; // the release put the reflection vehicle back
    display.reflectionCarState = &car;
    PostFXNodeTexSample* sample = envMap.GetCaptureSampleNode();
    PostFXNodeCubemapToSphere* projection = envMap.GetCubeToSphereNode();
    PostFXNodeEnvMapScene* scene = envMap.GetEnvMapSceneNode();
    ASSERT_TRUE(sample && projection && scene);
    // The nodes form a chain: the sample reads the capture target, the projection takes the sample
    // as input and writes the sphere map, and the scene node pulls the projection into the frame.
    EXPECT_EQ(sample->texture, captureTarget);
    EXPECT_EQ(projection->GetInputLink(0).node, sample);
    EXPECT_EQ(scene->GetInputLink(0).node, projection);
    EXPECT_EQ(scene->name, "MngEnvMap");
    ASSERT_NE(projection->GetOutputTarget(0), nullptr);
    EXPECT_EQ(projection->GetOutputTarget(0)->GetRender2DB(), &sphere);
    const auto& order = gFrameGraph.GetOrder();
    const auto at = std::find(order.begin(), order.end(), &capture);
    // Checked before std::next, which must not step past the end of the list.
    ASSERT_NE(at, order.end());
    const auto next = std::next(at);
    ASSERT_NE(next, order.end());
    EXPECT_EQ(*next, scene);

    // The weights of the views, the weather's sphere value and the hood flag.
    struct {
        uint32_t cameraFlags;
        float amount, flag;
    } cases[] = {{GSCamera::kFlagEnvMapCapture, 0.35f, 0.0f},
                 {GSCamera::kFlagEnvMapCapture | GSCamera::kFlagCockpit, 0.8f, 0.0f},
                 {GSCamera::kFlagEnvMapCapture | GSCamera::kFlagHood, 0.35f, 1.0f}};
    for (const auto& c : cases) {
        camera.activeCameraFlags = c.cameraFlags;
        // A time step of zero is enough: the weights are set outright for the current view and not
        // eased in over time.
        envMap.Update(0, 0);
        EXPECT_FLOAT_EQ(projection->amount, c.amount) << c.cameraFlags;
        EXPECT_FLOAT_EQ(projection->param1, 2.5f);
        EXPECT_FLOAT_EQ(projection->param2, c.flag) << c.cameraFlags;
    }

    envMap.Release();
    EXPECT_EQ(envMap.GetEnvMapSceneNode(), nullptr);
    // The node is only compared by address here and not read, since the manager has already given
    // it up.
    EXPECT_EQ(std::find(gFrameGraph.GetOrder().begin(), gFrameGraph.GetOrder().end(), scene),
              gFrameGraph.GetOrder().end());
    // The graph is global and outlives the fixture's scene table, so the scene is taken out by
    // hand.
    gFrameGraph.RemoveScene(&capture);
    // The resources outlive this local sphere map, so their pointer is cleared before it is
    // unloaded.
    resources.cubemap.sphereMap = nullptr;
    sphere.Unload();
    // The fixture releases the manager again.
    ASSERT_TRUE(envMap.Init(nullptr));
}
