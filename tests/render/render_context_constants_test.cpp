// The render context's transforms and constants and the scene renderer over the recording
// device: constant maps, per-scene constants, lights, bindings and UV animations.

#include "render/render_context.h"

#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/render_buckets.h"
#include "render/render_scene.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "render/uva.h"
#include "support/draw_test_material.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::DrawTestMaterial;
using testsupport::FakeRenderDevice;

namespace {

// A started module with its constant maps built, a recording device and a clean scene renderer.
struct ConstantsFixture {
    // Leaves the renderer with no material and both view and projection set to default matrices,
    // then drops the calls that this preparation recorded, so a test's call list starts with its
    // own.
    ConstantsFixture()
    {
        gpRenderContext->BuildConstantMaps();
        gSceneRenderer.ResetCurrentState();
        gSceneRenderer.ResetMaterial();
        gpRenderContext->SetViewMatrix(Matrix44());
        gpRenderContext->SetProjectionMatrix(Matrix44());
        device.calls.clear();
    }
    // The tests hand the global renderer and gCurrentSetup pointers to their own locals. Clearing
    // them here, while module and device still exist, keeps one test's pointers from reaching the
    // next.
    ~ConstantsFixture()
    {
        gSceneRenderer.ResetMaterial();
        gSceneRenderer.ResetCurrentState();
        gCurrentSetup = CurrentSetup();
    }
    // Members are built in this order and destroyed in reverse, so the module starts before the
    // device exists and outlives it.
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
};

// The floats of a recorded constant write "vs 84 4 : ...".
std::vector<float> ConstantsFloatsOf(const std::string& write)
{
    // An empty string has no colon, so npos + 1 wraps to 0 and the whole empty text is parsed. A
    // missing write therefore gives an empty vector, which is why callers check the size before
    // indexing.
    std::istringstream in(write.substr(write.find(':') + 1));
    std::vector<float> values;
    float v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// The recorded write that starts with `prefix` ("vs 84 4"); empty when none.
std::string ConstantsWrite(const FakeRenderDevice& device, const std::string& prefix)
{
    // The " :" added to the prefix makes the vector count match in full, so "ps 13 1" does not
    // match "ps 13 12". The first match wins, so a test that repeats a write must clear
    // constantWrites in between.
    for (const std::string& write : device.constantWrites)
        if (write.rfind(prefix + " :", 0) == 0)
            return write;
    return {};
}

} // namespace

// The point light sits first in the setup, yet the directional one behind it gets the slot. Its
// vector 0 -2 0 is written at unit length as 0 -1 0. The pixel colours go out as one write of
// three vectors: colour1, then colour0, then 0 0 0 1, although colour2 is green here.
TEST(RenderConstants, ADeclaredDirectionalLightTakesSlotZeroAndASkippedPointLightNone)
{
    ConstantsFixture fixture;
    DrawTestMaterial material;
    material.pixelShader.parameterFlags = 0x2000; // directional in slot 0, pixel colours
    RenderLight point;
    point.kind = 3;
    point.vector = {1, 2, 3, 1};
    RenderLight directional;
    directional.kind = 2;
    directional.colour0 = {0.5f, 0.5f, 0.5f, 1};
    directional.colour1 = {1, 0, 0, 1};
    directional.colour2 = {0, 1, 0, 1};
    directional.vector = {0, -2, 0, 0};
    gCurrentSetup.lights[0] = &point;
    gCurrentSetup.lights[1] = &directional;
    gSceneRenderer.SetMaterial(material.Get());
    gSceneRenderer.WriteLights();
    EXPECT_EQ(fixture.device.constantWrites,
              (std::vector<std::string>{"vs 93 1 : 0 -1 0 0", "ps 0 3 : 1 0 0 1 0.5 0.5 0.5 1 0 0 0 1"}));
}

// In 0xFF0000FF the low byte gives red 1, the two middle bytes give 0 and the top byte gives alpha
// 1. Reading red from the third byte instead would produce blue. The modulated colour is the
// product with the material's colours[3]: 0.5 x 1, 1 x 0, 1 x 0, 1 x 1.
TEST(RenderConstants, InstanceColoursUnpackRedFromTheLowByte)
{
    ConstantsFixture fixture;
    DrawTestMaterial material;
    material->colours[3][0] = 0.5f;
    material->colours[3][1] = 1.0f;
    material->colours[3][2] = 1.0f;
    material->colours[3][3] = 1.0f;
    DrawInstance instance;
    instance.colour = 0xFF0000FFu;
    instance.flags = DrawInstance::kFlagModulate;
    gSceneRenderer.SetMaterial(material.Get());
    gSceneRenderer.SetCurrentItem(&instance, nullptr, nullptr);
    gSceneRenderer.InvalidateInstanceColour();
    const Vec4 colour = gSceneRenderer.InstanceColour();
    EXPECT_EQ((std::vector<float>{colour.x, colour.y, colour.z, colour.w}), (std::vector<float>{1, 0, 0, 1}));
    const Vec4 modulated = gSceneRenderer.ModulatedColour();
    EXPECT_EQ((std::vector<float>{modulated.x, modulated.y, modulated.z, modulated.w}),
              (std::vector<float>{0.5f, 0, 0, 1}));
}

TEST(RenderConstants, DeclaredMatricesAreWrittenInFlagOrderTransposedAsFourVectors)
{
    ConstantsFixture fixture;
    DrawTestMaterial material;
    material.vertexShader.parameterFlags = 0x1 | 0x2;
    material.vertexShader.parameterFlags2 = 0x1000;
    gSceneRenderer.SetMaterial(material.Get());
    // Two bindings match the two four-vector writes expected below; the single vector at register
    // 238 is not among them.
    EXPECT_EQ(gSceneRenderer.GetNumMatrixBindings(SceneRenderer::kVertexHalf), 2u);
    Matrix44 world;
    world.row[3] = {5, 6, 7, 1};
    gpRenderContext->SetInstance(&world, nullptr);
    std::vector<std::string> writes;
    // Cuts "vs 8 4 : ..." down to "vs 8 4", dropping the space before the colon too, so that only
    // stage, register, count and order are compared.
    for (const std::string& write : fixture.device.constantWrites)
        writes.push_back(write.substr(0, write.find(':') - 1));
    EXPECT_EQ(writes, (std::vector<std::string>{"vs 238 1", "vs 8 4", "vs 16 4"}));
    // The world matrix transposed: its translation ends the first three rows.
    const std::vector<float> w = ConstantsFloatsOf(ConstantsWrite(fixture.device, "vs 16 4"));
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ((std::vector<float>{w[3], w[7], w[11]}), (std::vector<float>{5, 6, 7}));
}

// Matrix products are made on request and kept, so the second GetMatrix call adds nothing to the
// counter. The projection's x scale of 2 makes the order of the product visible: the world's x
// shift of 1 is doubled only if the projection is applied after it.
TEST(RenderConstants, TheObjectMatricesAreComputedOnceAfterEachInstance)
{
    ConstantsFixture fixture;
    Matrix44 view;
    view.row[3] = {0, 0, -10, 1};
    Matrix44 projection;
    projection.row[0].x = 2;
    gpRenderContext->SetViewMatrix(view);
    gpRenderContext->SetProjectionMatrix(projection);
    Matrix44 world;
    world.row[3] = {1, 0, 0, 1};
    gpRenderContext->SetInstance(&world, nullptr);
    // Read after SetInstance, so the difference counts just the products made by the GetMatrix
    // calls.
    const uint32_t before = gpRenderContext->GetMatrixComputations();
    const Matrix44 wvp = gpRenderContext->GetMatrix(RenderContext::kWorldViewProjection, false);
    gpRenderContext->GetMatrix(RenderContext::kWorldViewProjection, false);
    EXPECT_EQ(gpRenderContext->GetMatrixComputations() - before, 2u); // V x P, then W x (V x P)
    const Matrix44 expected = MatrixMultiply(world, MatrixMultiply(view, projection));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(wvp.Data()[i], expected.Data()[i]);
}

TEST(RenderConstants, MapsTranslateLogicalIndicesAndAnIndexPastTheMapsAnswersMapZero)
{
    ConstantsFixture fixture;
    const ConstantMap* map0 = gpRenderContext->GetConstantMap(0);
    const ConstantMap* map1 = gpRenderContext->GetConstantMap(1);
    ASSERT_NE(map0, nullptr);
    ASSERT_NE(map1, nullptr);
    // One expectation: entry `logical` of `table` must hold `reg`. An entry of -1 is distinct from
    // register 0, as logical 327 and 325 of the first vertex table show. The same logical index
    // can differ by map: 316 is vertex register 107 in map 0 and -1 in map 1.
    struct Row {
        const ShaderConstantMap* table;
        uint32_t logical;
        int32_t reg;
    } rows[] = {
        {&map0->Vertex(), 324, 129}, {&map0->Vertex(), 316, 107}, {&map0->Pixel(), 512, 13},
        {&map0->Vertex(), 325, 0},   {&map0->Vertex(), 327, -1},  {&map0->tables[5], 416, 1},
        {&map1->Vertex(), 316, -1},  {&map1->Vertex(), 512, -1},  {&map1->Pixel(), 316, -1},
        {&map1->Pixel(), 512, -1},   {&map1->Vertex(), 16, 24},   {&map1->Vertex(), 4, 12},
        {&map1->Vertex(), 824, 0},   {&map1->Vertex(), 912, 7},   {&map1->Vertex(), 48, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.table->registers[row.logical], row.reg) << row.logical;
    EXPECT_EQ(map0->Pixel().stage, 1u);
    EXPECT_EQ(map0->Vertex().stage, 0u);
    // Capture starts just before the lookup, so the message found must come from it. The map count
    // is the smallest index out of range; the lookup reports the failed condition and still
    // answers with map 0 instead of null.
    testsupport::StderrLog log;
    EXPECT_EQ(gpRenderContext->GetConstantMap(gpRenderContext->GetNumConstantMaps()), map0);
    EXPECT_NE(log.Stop().find("param_1 < numConstantMap"), std::string::npos);
}

TEST(RenderConstants, SceneConstantsCarryFogLightsAndCappedLampCounts)
{
    ConstantsFixture fixture;
    RenderScene scene;
    scene.fogColour[0] = 1;
    scene.fogColour[2] = 1;
    scene.fogAmount = 0;
    // Both stages receive the same fog vector: the colour 1 0 1, with a fourth component of 1
    // while fogAmount is 0.
    gpRenderContext->BeginScene(&scene);
    EXPECT_EQ(ConstantsWrite(fixture.device, "ps 13 1"), "ps 13 1 : 1 0 1 1");
    EXPECT_EQ(ConstantsWrite(fixture.device, "vs 123 1"), "vs 123 1 : 1 0 1 1");
    // Without own lights: counts 0, the light arrays hold their first vector only.
    EXPECT_EQ(ConstantsWrite(fixture.device, "vs 255 1"), "vs 255 1 : 1 1 0 0");
    EXPECT_EQ(ConstantsWrite(fixture.device, "ps 31 1"), "ps 31 1 : 0 0 0 0");
    EXPECT_EQ(ConstantsWrite(fixture.device, "ps 32 1"), "ps 32 1 : 0 1 0 0");
    EXPECT_EQ(ConstantsWrite(fixture.device, "ps 100 1"), "ps 100 1 : 0 0 0 0");
    EXPECT_EQ(fixture.device.CallsOf("SetSharedSpecialization"), (std::vector<std::string>{"SetSharedSpecialization 0"}));

    // More lamps and vehicle lights than the registers hold are cut to what they hold.
    scene.ownLights = 1;
    // A reference into the global gKaRender, not a copy, so the counts set here are what
    // BeginScene reads. They have to be put back before the test ends.
    LampLightRecord& lights = gKaRender.lampLights;
    lights.numLamps = 200;
    lights.numVehicleLights = 60;
    lights.lampIntensity = 2;
    // Without this the lookups below would find the zero counts of the first BeginScene, since
    // ConstantsWrite returns the earliest match.
    fixture.device.constantWrites.clear();
    testsupport::StderrLog log;
    gpRenderContext->BeginScene(&scene);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("200 lamps exceed the 111"), std::string::npos);
    EXPECT_NE(text.find("60 vehicle lights exceed the 51"), std::string::npos);
    // The lamp count is cut from 200 to 111 and is followed by the lamp intensity. The vertex side
    // gets lamps and vehicle lights together: 111 + 51 = 162.
    EXPECT_EQ(ConstantsWrite(fixture.device, "ps 31 1"), "ps 31 1 : 111 2 0 0");
    EXPECT_EQ(ConstantsWrite(fixture.device, "vs 251 1"), "vs 251 1 : 162 2 0 0");
    // The array lengths follow the capped counts. 223 is 1 + 2 x 111 and 154 is 1 + 3 x 51, which
    // fits the first vector that is written even without lights, plus two per lamp and three per
    // vehicle light.
    EXPECT_FALSE(ConstantsWrite(fixture.device, "ps 32 223").empty());
    EXPECT_FALSE(ConstantsWrite(fixture.device, "ps 100 154").empty());
    lights = LampLightRecord();
    gpRenderContext->EndScene();
}

TEST(RenderConstants, UvChannelsInterpolateAndNeverReadPastTheBody)
{
    using testsupport::UvaChannelSpec;
    // Each set bit of `mask` takes the next channel in the list and names the output slot it
    // fills, so mask 9 sends the first channel to slot 0 and the second to slot 3. A channel is
    // its key times, its values and an optional packed marker.
    struct Case {
        const char* name;
        uint16_t mask;
        std::vector<UvaChannelSpec> channels;
        float x;
        size_t cut; // bytes cut from the end of the body
        std::vector<float> expected;
    } cases[] = {
        {"no channels", 0, {}, 1, 0, {0, 0, 0, 0, 0}},
        {"first key at time 0", 1, {{{1, 2}, {10, 20}}}, 0.5f, 0, {12.5f, 0, 0, 0, 0}},
        {"between keys", 1, {{{1, 2, 4}, {10, 20, 40}}}, 3, 0, {30, 0, 0, 0, 0}},
        {"past the last key", 1, {{{1, 2}, {10, 20}}}, 3, 0, {20, 0, 0, 0, 0}},
        {"one key", 2, {{{5}, {0.25f}}}, 1, 0, {0, 0.25f, 0, 0, 0}},
        {"no keys", 3, {{{}, {}}, {{1}, {7}}}, 0, 0, {0, 7, 0, 0, 0}},
        {"packed values end the walk", 5, {{{1}, {3}, 1}, {{1}, {9}}}, 0, 0, {0, 0, 0, 0, 0}},
        {"a channel past the body", 9, {{{1}, {3}}, {{1, 2}, {5, 6}}}, 0, 4, {3, 0, 0, 0, 0}},
    };
    // The first key counts as time 0 whatever its stored time: with keys 1 and 2, x = 0.5 gives 10
    // + 0.5 / 2 x 10 = 12.5. Later keys use their own times, so x = 3 between 2 and 4 gives 30. A
    // packed channel stops the walk, leaving even the plain channel after it at 0. Cutting 4 bytes
    // damages just the last channel, and slot 0 keeps its 3.
    for (const Case& c : cases) {
        std::vector<uint8_t> body = testsupport::UvaDataBody(10, c.mask, c.channels);
        body.resize(body.size() - c.cut);
        // Asks for the spare capacity to be released, so that a read past the shortened body
        // leaves the allocation, where a memory checker can notice it.
        body.shrink_to_fit();
        // Left uninitialised on purpose of the check: the zeros expected for unused slots have to
        // be written by EvaluateUvChannels itself.
        float out[5];
        EvaluateUvChannels(body.data(), body.size(), c.x, out);
        EXPECT_EQ(std::vector<float>(out, out + 5), c.expected) << c.name;
    }
}

// Mask 0x1A has bits 1, 3 and 4 set: slot 1 is the u offset and slots 3 and 4 are the scales. The
// offset's keys run from 0 to 10 over the same times, so the offset equals the animation time and
// m[3] shows directly which time was used.
TEST(RenderConstants, UvAnimationsWriteTextureMatricesPerSlot)
{
    ConstantsFixture fixture;
    using testsupport::UvaChannelSpec;
    // Offset u from 0 to 10 over 10 seconds, scales 1.
    auto image = testsupport::WriteUva(
        {{testsupport::RenderTag("ANM!"), testsupport::UvaHeaderBody(1.1f, 0x77), {}},
         {testsupport::RenderTag("DATA"),
          testsupport::UvaDataBody(10, 0x1A, {{{0, 10}, {0, 10}}, {{1}, {1}}, {{1}, {1}}}), {}},
         {testsupport::RenderTag("EOF!"), {}, {}}});
    UvAnimation animation;
    ASSERT_TRUE(animation.Load(image.data(), image.size()));
    DrawTestMaterial material;
    // Link 0 has no animation and ends up at register 84 as the identity; link 1 is the loaded one
    // and is read back at register 80. Both count as texture pairs.
    material.LinkUvAnimation(0, nullptr);
    material.LinkUvAnimation(1, &animation);
    gSceneRenderer.SetMaterial(material.Get());
    ASSERT_EQ(gSceneRenderer.GetTexturePairs().size(), 2u);

    RenderBucketDefinition vegetation{6, "VEGETATION", kBucketVegetation, 1.5f};
    gpRenderContext->SetCurrentBucket(6, &vegetation);
    DrawInstance instance;
    instance.uvTime = 0.25f;
    // The mode chooses the clock. With 1.5 in the bucket definition and 0.25 in the instance, mode
    // 4 adds them to 1.75, mode 0 takes the instance's time and mode 1 the bucket's.
    struct Case {
        uint16_t mode;
        float offset;
    } cases[] = {{4, 1.75f}, {0, 0.25f}, {1, 1.5f}};
    for (const Case& c : cases) {
        instance.uvTimeMode = c.mode;
        fixture.device.constantWrites.clear();
        gpRenderContext->ApplyUvAnimations(&instance);
        EXPECT_EQ(ConstantsFloatsOf(ConstantsWrite(fixture.device, "vs 84 4")),
                  (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}))
            << "a link without a loaded animation gives the identity";
        const std::vector<float> m = ConstantsFloatsOf(ConstantsWrite(fixture.device, "vs 80 4"));
        ASSERT_EQ(m.size(), 16u);
        EXPECT_FLOAT_EQ(m[3], c.offset) << c.mode;
        EXPECT_FLOAT_EQ(m[0], 1);
        EXPECT_FLOAT_EQ(m[5], 1);
    }
    // The bucket definition is a local of this test, so the context must let go of its address
    // before it goes out of scope.
    gpRenderContext->SetCurrentBucket(0, nullptr);
}

namespace {

// The scene renderer's shader parameters with a node of these records at the top.
void ConstantsApplyParameterNode(ShaderParameter* parameters, uint32_t count)
{
    // The node has to be in the list and the list pushed before ApplyShaderParameters, which works
    // from the top level. Node and list live on this stack frame, so the level is popped before
    // returning; otherwise the setup stack would keep pointing at dead objects.
    ShaderParameterSetupNode node;
    node.parameters = parameters;
    node.count = count;
    node.flags |= kSetupNodeStaged;
    SetupNodeList list;
    list.Add(&node);
    list.Push(1);
    gSceneRenderer.ApplyShaderParameters();
    PopSetupLevel(1);
}

} // namespace

// A record with a shader key reaches every material whose first layer has that key, and no other.
TEST(RenderConstants, AShaderParameterWithAShaderKeyReachesTheMaterialsOfThatKey)
{
    ConstantsFixture fixture;
    DrawTestMaterial material;
    gSceneRenderer.SetMaterial(material.Get());
    // Can be read only once SetMaterial has run, because the first layer belongs to the current
    // material.
    const uint64_t key = gSceneRenderer.GetFirstLayer()->parameterHashcode;
    const float data[4] = {1, 0, 3, 0};
    // A record holds a layer, a material, an index, the data, the number of four-float vectors,
    // the stage (0 vertex, 1 pixel) and a shader key. The logical constant is the index times 4:
    // 81 gives 324. The second record would write to the pixel stage if its key were ignored, and
    // the exact comparison below would then fail.
    ShaderParameter parameters[2] = {
        {nullptr, nullptr, 81, data, 1, 0, key},     // logical 324: vertex register 129
        {nullptr, nullptr, 79, data, 1, 1, key + 1}, // another shader key
    };
    ConstantsApplyParameterNode(parameters, 2);
    EXPECT_EQ(fixture.device.constantWrites, (std::vector<std::string>{"vs 129 1 : 1 0 3 0"}));
}

TEST(RenderConstants, ShaderParametersOfTheTopNodeReachTheCurrentMaterialOnly)
{
    ConstantsFixture fixture;
    // `other` is never made current; it exists to supply a material pointer that does not match.
    DrawTestMaterial material, other;
    gSceneRenderer.SetMaterial(material.Get());
    const float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A record can be aimed by material or by layer, and the one aimed at `other` is dropped
    // without stopping the walk. Those that match are written in record order. The last asks for 2
    // vectors, so it needs all 8 floats and fills registers 129 and 130.
    ShaderParameter parameters[3] = {
        {nullptr, material.Get(), 79, data, 1, 1},               // logical 316: pixel register 12
        {nullptr, other.Get(), 3, data, 1, 0},                   // another material's
        {gSceneRenderer.GetFirstLayer(), nullptr, 81, data, 2, 0}, // by the layer's key: vertex 324
    };
    ConstantsApplyParameterNode(parameters, 3);
    EXPECT_EQ(fixture.device.constantWrites,
              (std::vector<std::string>{"ps 12 1 : 1 2 3 4", "vs 129 2 : 1 2 3 4 5 6 7 8"}));
}
