// Applying a material (fake device): the state-cache calls of an ordinary pass, a depth-only
// pass and a colour-off pass; the texture units of both layer kinds; missing textures bound as
// the missing-texture bitmap and reported once per material slot.
#include "render/material.h"

#include "render/ka_render.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_file.h"
#include "render/render_scene.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test applies a small material, built in the fixture's own memory, to a fake device that
// records every call as text, then compares that text. SetUp registers the shaders, creates the
// default textures and fills shader slot 0. A test then changes material fields, calls BeginPass
// with the pass flags and calls ApplyMaterial on the shared render context. BeginPass has to come
// after the scene is set up and before the material is applied, because it makes the scene current
// and starts the recording afresh. The calls pass through the global state cache, so a test that
// expects a call to be repeated first makes the cache forget or change that state.
constexpr uint64_t kApplyDepthOnlyShader = 0x3129566DDED49E1Aull;
// Takes the place of the first fixed vertex shader in a colour-off pass when bit 0 of the
// material's depthShaderFlags is set.
constexpr uint64_t kApplySecondDepthOnlyShader = 0x444317B1D27AAF0Cull;

// Packs up to eight characters into the integer in memory order and leaves the rest zero. "SHADOW"
// fills six bytes and leaves two zero; a longer text is cut after eight, with no terminator.
uint64_t ApplySlotName(const char* text)
{
    uint64_t name = 0;
    std::memcpy(&name, text, std::strlen(text) < 8 ? std::strlen(text) : 8);
    return name;
}

// A module without a device but with a fake one, the shaders of the tests and a current
// scene of the given pass flags.
class MaterialApplyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The record of reported textures is global and outlives a test, so it is cleared on both
        // sides; otherwise an earlier test could silence the warning expected here.
        ResetMaterialReports();
        vs = table.AddVertexShader(0x71);
        ps = table.AddPixelShader(0x72);
        depthOnly = table.AddVertexShader(kApplyDepthOnlyShader);
        secondDepthOnly = table.AddVertexShader(kApplySecondDepthOnlyShader);
        // The four shaders share one dummy code block. It is a fixture member, so it stays alive
        // as long as they are used.
        vs->code = ps->code = depthOnly->code = secondDepthOnly->code = code;
        vs->codeSize = ps->codeSize = depthOnly->codeSize = secondDepthOnly->codeSize = sizeof(code);
        vs->hashcode = 0x71;
        ps->hashcode = 0x72;
        depthOnly->hashcode = kApplyDepthOnlyShader;
        secondDepthOnly->hashcode = kApplySecondDepthOnlyShader;
        gKaRender.CreateDefaultTextures();
        // The build size is in bytes and the vector holds 8-byte words. The division rounds down,
        // so the two extra words cover the remainder: 100 bytes would give 12 + 2 words, or 112
        // bytes. The material is built in this storage, so the vector must not be resized
        // afterwards.
        image.resize(Render2DM::ComputeBuildSize(1, 16) / 8 + 2);
        material = Render2DM::BuildInMemory(image.data(), 0x4242, 3, 1, 16, 0);
        material->vertexShaders[0] = vs;
        material->pixelShaders[0] = ps;
        gStateCache.ApplyDefaults();
        device.NameObject(gKaRender.GetMissingBitmap(), "missing");
    }
    void TearDown() override
    {
        // The context was given the address of the fixture's scene, so the scene is ended before
        // that member is destroyed.
        gpRenderContext->EndScene();
        gKaRender.ReleaseDefaultTextures();
        // One test installs a shadow bitmap globally; clearing it keeps the next test from binding
        // a bitmap that belonged to this one.
        SetMaterialShadowBitmap(nullptr);
        ResetMaterialReports();
    }
    // Makes a scene of these pass flags current and forgets the calls so far.
    void BeginPass(uint32_t passMask)
    {
        // The flags are written before BeginScene so that the scene is already complete when it
        // becomes current.
        scene.passMask = passMask;
        gpRenderContext->BeginScene(&scene);
        device.calls.clear();
        // Without this the cache could drop a shader that is already set. The colour-off test runs
        // two passes in a row and expects the same vertex shader to be recorded in both.
        gStateCache.ForgetShaders();
    }
    // The recorded calls that start with one of the prefixes, in order.
    std::vector<std::string> Calls(const std::vector<std::string>& prefixes) const
    {
        // A call matches when it begins with a prefix, so its arguments are kept in the result.
        // The break keeps a call that fits two prefixes from being listed twice.
        std::vector<std::string> out;
        for (const std::string& call : device.calls)
            for (const std::string& p : prefixes)
                if (call.compare(0, p.size(), p) == 0) {
                    out.push_back(call);
                    break;
                }
        return out;
    }
    std::string Missing() const { return "missing"; }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    testsupport::ShaderTableFixture table{false};
    uint8_t code[20] = {3, 2, 0x23, 7};
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    VertexShader* depthOnly = nullptr;
    VertexShader* secondDepthOnly = nullptr;
    std::vector<uint64_t> image;
    Material* material = nullptr;
    RenderScene scene;
};

// Leaves out textures, samplers, constants and the stencil operations, which the tests check
// separately where they matter.
const std::vector<std::string> kApplyStatePrefixes = {
    "SetFillMode",     "SetDepthFunc",     "SetDepthTestEnable", "SetAlphaBlendEnable", "SetSrcBlend",
    "SetDestBlend",    "SetBlendOp",       "SetCullMode",        "SetAlphaTestEnable",  "SetAlphaFunc",
    "SetAlphaRef",     "SetStencilEnable", "SetTwoSidedStencil", "SetColorWriteMask",   "SetDepthWriteEnable",
    "SetVertexShader", "SetPixelShader"};

} // namespace

// Material modes are translated, not passed through: cull mode 1 becomes 2, depth mode 2 becomes
// function 7, and depth write mode 2 turns writing off. A set bit in the colour mask closes a
// channel, so 0x8 gives 1110. Alpha testing is on even with alphaTestMode 0.
TEST_F(MaterialApplyTest, AnOrdinaryPassSetsTheMaterialsStateAndShaders)
{
    material->fillMode = 2;
    material->depthMode = 2;      // equal... (7, on)
    material->blendSrc = 5;
    material->blendDst = 6;
    material->blendOp = 1;
    material->cullMode = 1;
    material->alphaTestMode = 0;
    material->alphaRef = 40;
    material->colourWriteMask = 0x8; // alpha off
    material->depthWriteMode = 2;
    material->stencilMode = 0;
    BeginPass(0);
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
    EXPECT_EQ(gpRenderContext->GetCurrentMaterial(), material);
    // The whole list is compared, so the order of the calls counts and an extra or repeated state
    // call fails the test.
    const std::vector<std::string> expected = {
        "SetFillMode 2",       "SetDepthFunc 7",       "SetDepthTestEnable 1", "SetSrcBlend 5",
        "SetDestBlend 6",      "SetBlendOp 1",         "SetAlphaBlendEnable 1", "SetCullMode 2",
        "SetAlphaTestEnable 1", "SetAlphaFunc 4",      "SetAlphaRef 40",       "SetStencilEnable 0",
        "SetTwoSidedStencil 0", "SetColorWriteMask 1110", "SetDepthWriteEnable 0", "SetVertexShader shader71",
        "SetPixelShader shader72"};
    EXPECT_EQ(Calls(kApplyStatePrefixes), expected);
}

// The pass overrides parts of the material. blendOp 1 no longer enables blending and no blend
// factors are sent, while depth write mode 2, which turns writing off in an ordinary pass, leaves
// it on here. No colour mask is sent either. Stencil mode 2 enables both the stencil and its
// two-sided form.
TEST_F(MaterialApplyTest, ADepthOnlyPassBlendsNothingAlphaTestsAndWritesDepth)
{
    material->blendOp = 1;
    material->alphaTestMode = 1;
    material->alphaRef = 9;
    material->depthWriteMode = 2;
    material->stencilMode = 2;
    BeginPass(0x08);
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
    const std::vector<std::string> expected = {
        "SetFillMode 0",      "SetDepthFunc 3",      "SetDepthTestEnable 1",  "SetAlphaBlendEnable 0",
        "SetCullMode 3",      "SetAlphaTestEnable 1", "SetAlphaFunc 4",       "SetAlphaRef 9",
        "SetStencilEnable 1", "SetTwoSidedStencil 1", "SetDepthWriteEnable 1", "SetVertexShader shader71",
        "SetPixelShader shader72"};
    EXPECT_EQ(Calls(kApplyStatePrefixes), expected);
    // Two-sided stencil: the front and the back operations.
    EXPECT_EQ(device.CallsOf("SetStencilPass"), std::vector<std::string>{"SetStencilPass 2"});
    EXPECT_EQ(device.CallsOf("SetBackStencilFunc"), std::vector<std::string>{"SetBackStencilFunc 7"});
}

TEST_F(MaterialApplyTest, AColourOffPassMasksTheChannelsAndDrawsWithTheFixedVertexShader)
{
    material->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode = 0x99; // not linked, not bound here
    for (uint32_t pass : {0x40u, 0x02u | 0x04u}) {
        SCOPED_TRACE(pass);
        BeginPass(pass);
        // A real pixel shader is bound first so that setting null is a change the cache has to
        // pass on. The recording is then cleared so that this bind is not counted.
        gpRenderContext->BindPixelShader(ps);
        device.calls.clear();
        ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
        EXPECT_EQ(device.CallsOf("SetColorWriteMask"), std::vector<std::string>{"SetColorWriteMask 0000"});
        // The device prints a shader by its hash in lower-case hex, which is how the fixed shader
        // registered in SetUp is recognised, although the material's own slot holds another one.
        EXPECT_EQ(device.CallsOf("SetVertexShader"),
                  std::vector<std::string>{"SetVertexShader shader3129566dded49e1a"});
        EXPECT_EQ(device.CallsOf("SetPixelShader"), std::vector<std::string>{"SetPixelShader null"});
        EXPECT_EQ(device.CountOf("BindTexture"), 0u);
        // Bit 0x04 decides depth writing: 0x40 & 4 is 0, so writing stays on, while 0x06 & 4 is 4
        // and turns it off.
        EXPECT_EQ(device.CallsOf("SetDepthWriteEnable"),
                  std::vector<std::string>{pass & 4 ? "SetDepthWriteEnable 0" : "SetDepthWriteEnable 1"});
        // The parameters are written all the same.
        EXPECT_EQ(device.CountOf("SetShaderConstants"), 1u);
    }
    // A layer that asks for it takes the second fixed shader.
    material->depthShaderFlags |= 1;
    BeginPass(0x40);
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
    EXPECT_EQ(device.CallsOf("SetVertexShader"), std::vector<std::string>{"SetVertexShader shader444317b1d27aaf0c"});
}

TEST_F(MaterialApplyTest, AMaterialWithoutTheShadersOfThePassIsNotDrawn)
{
    // SetUp fills only shader slot 0, so a scene that asks for slot 1 finds no shader. The refusal
    // comes before any texture is bound, and a null material is refused as well.
    scene.vertexShaderSlot = 1;
    BeginPass(0);
    EXPECT_FALSE(gpRenderContext->ApplyMaterial(material));
    EXPECT_EQ(device.CountOf("BindTexture"), 0u);
    EXPECT_FALSE(gpRenderContext->ApplyMaterial(nullptr));
}

TEST_F(MaterialApplyTest, SlotsBindTheirBitmapsOrTheMissingTextureReportedOncePerSlot)
{
    MaterialLayer* layer = material->GetLayer(0);
    TextureSlotSet* set = layer->GetTextureSlot(0);
    // Slot 0 linked; slot 1 named but missing; slot 2 the shadow map marker.
    alignas(16) uint8_t bitmapSection[kSectionHeaderSize + sizeof(Bitmap)] = {};
    set->slots[0].hashcode = 0x55;
    // The slot holds the address of the section, and the bitmap follows its header. The device is
    // therefore told the name "linked" for the address kSectionHeaderSize bytes further on.
    set->slots[0].bitmap = reinterpret_cast<RenderSection*>(bitmapSection);
    set->slots[0].settings[2] = 3; // slot byte 26
    set->slots[0].settings[3] = 4; // slot byte 27
    set->slots[0].settings[4] = 2; // slot byte 28: mode 2
    set->slots[0].settings[5] = 3; // slot byte 29: mode 1
    set->slots[1].name = ApplySlotName("DIFFUSE");
    // The warning prints the hash as characters in memory order. The low byte 0x48 comes first on
    // a little-endian machine, so this value reads 'HGFEDCBA'.
    set->slots[1].hashcode = 0x4142434445464748ull;
    set->slots[2].name = ApplySlotName("SHADOW");
    set->slots[2].hashcode = 0x100000000ull;
    device.NameObject(bitmapSection + kSectionHeaderSize, "linked");

    testsupport::StderrLog log;
    for (int frame = 0; frame < 3; ++frame) {
        BeginPass(0);
        // Unbinding makes each frame bind its textures again instead of finding them cached; the
        // clear after it removes the unbind calls from the record. Three frames then give the
        // missing slot three chances to warn.
        gStateCache.UnbindTextures();
        device.calls.clear();
        ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
        const std::vector<std::string> binds = device.CallsOf("BindTexture");
        ASSERT_EQ(binds.size(), 3u);
        EXPECT_EQ(binds[0], "BindTexture linked 0");
        EXPECT_EQ(binds[1], "BindTexture " + Missing() + " 1");
        EXPECT_EQ(binds[2], "BindTexture " + Missing() + " 2");
        const std::vector<std::string> samplers = device.CallsOf("SetSampler");
        ASSERT_EQ(samplers.size(), 3u);
        // Bytes 28 and 29 give the first two values, 2 and 1. The third is a constant 2, byte 26
        // appears twice as 3 3, byte 27 follows as 4, and the rest is zero.
        EXPECT_EQ(samplers[0], "SetSampler 0 : 2 1 2 3 3 4 0 0");
    }
    const std::string text = log.Stop();
    const std::string warning = "Layer[0] Texture[1] (type 'DIFFUSE' hashcode 'HGFEDCBA') is missing! Pink fallback "
                                "will be used...";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // The second search starts one character after the first match, so finding nothing proves that
    // the warning was written exactly once.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
    // The shadow slot is not a missing texture.
    EXPECT_EQ(text.find("Texture[2]"), std::string::npos) << text;

    // With the world's shadow map, the slot binds it.
    Bitmap* shadow = gKaRender.GetWhiteBitmap();
    device.NameObject(shadow, "shadow");
    SetMaterialShadowBitmap(shadow);
    BeginPass(0);
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
    // Nothing was unbound before this pass, so units 0 and 1 may still be cached; only the last
    // bind is checked.
    EXPECT_EQ(device.CallsOf("BindTexture").back(), "BindTexture shadow 2");
}

TEST_F(MaterialApplyTest, ALayerlessMaterialUnbindsTheEightUnits)
{
    material->layerCount = 0;
    BeginPass(0);
    // Filling all eight units first makes every unbind a real change that the cache must send to
    // the device.
    for (uint32_t unit = 0; unit < 8; ++unit)
        gStateCache.BindTexture(gKaRender.GetWhiteBitmap(), unit);
    device.calls.clear();
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
    EXPECT_EQ(device.CountOf("BindTexture null"), 8u);
}

TEST_F(MaterialApplyTest, ATextureListBindsTheFirstSlotOfEachSet)
{
    std::vector<uint64_t> listImage(Render2DM::ComputeLayersBuildSize(3) / 8 + 2);
    Material* list = Render2DM::BuildInMemoryLayers(listImage.data(), 0x4343, 3);
    list->vertexShaders[0] = vs;
    list->pixelShaders[0] = ps;
    MaterialLayer* layer = list->GetLayer(0);
    alignas(16) uint8_t bitmapSection[kSectionHeaderSize + sizeof(Bitmap)] = {};
    // Only the second set is linked. Sets 0 and 2 have no bitmap and still bind the missing
    // texture, each to the unit of its own index.
    layer->GetTextureSlot(1)->slots[0].bitmap = reinterpret_cast<RenderSection*>(bitmapSection);
    layer->GetTextureSlot(1)->slots[0].settings[2] = 5;
    device.NameObject(bitmapSection + kSectionHeaderSize, "linked");
    BeginPass(0);
    gpRenderContext->BuildConstantMaps(); // the device's start builds them
    // A constant map has to be current while the material is applied for the grid size to reach a
    // register. It is taken away again straight afterwards.
    gpRenderContext->SetCurrentConstantMap(gpRenderContext->GetConstantMap(0));
    device.constantWrites.clear();
    ASSERT_TRUE(gpRenderContext->ApplyMaterial(list));
    gpRenderContext->SetCurrentConstantMap(nullptr);
    // The height-map grid's size goes to the vertex constant at float offset 844 (register 122
    // of the common map).
    EXPECT_NE(std::find(device.constantWrites.begin(), device.constantWrites.end(), "vs 122 1 : 257 256 96 0"),
              device.constantWrites.end())
        << testing::PrintToString(device.constantWrites);
    const std::vector<std::string> expectedBinds = {
        "BindTexture " + Missing() + " 0", "BindTexture linked 1",
        "BindTexture " + Missing() + " 2"};
    EXPECT_EQ(device.CallsOf("BindTexture"), expectedBinds);
    const std::vector<std::string> samplers = device.CallsOf("SetSampler");
    // Six sampler calls are expected for the three sets, and the first three, for units 0 to 2,
    // are compared.
    ASSERT_EQ(samplers.size(), 6u);
    EXPECT_EQ(samplers[0], "SetSampler 0 : 2 2 2 1 1 0 0 0");
    // Byte 26 is 5 and appears twice, where the sets left as built show 1 1. The first two values
    // are 2 in all three sets, unlike the slot layers, which take them from bytes 28 and 29.
    EXPECT_EQ(samplers[1], "SetSampler 1 : 2 2 2 5 5 0 0 0"); // mode 2, slot bytes 26 and 27
    EXPECT_EQ(samplers[2], "SetSampler 2 : 2 2 2 1 1 0 0 0");
}
