// The shared world resources on the recording device: the install order and its failure, the
// terrain pool, the HDR rebuild of the water and cube-map targets, the fonts and the pages.
#include "world/gs_mng_resources.h"

#include "core/name_hash.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_render_device.h"
#include "support/prt_writer.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/world_resource_writer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps the argument of each rebinding call in order, so a test can check both how often an ocean
// was told and with what. It answers true, which lets the notification report success.
class RecordingOcean : public OceanResourceUser {
public:
    bool RebindResources(int32_t what) override
    {
        calls.push_back(what);
        return true;
    }
    std::vector<int32_t> calls;
};

class MngResourcesTest : public testing::Test {
protected:
    MngResourcesTest()
    {
        // These are the formats the tests later read back: 2 and 19 from the reflection and cube
        // maps, without and with HDR, and 3 and 20 from the two shadow maps.
        for (uint32_t format : {2u, 3u, 19u, 20u})
            device.formatCaps[format] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        shaders.AddVertexShader(testsupport::kDefaultVertexShader);
        shaders.AddPixelShader(testsupport::kDefaultPixelShader);
        files.files = testsupport::WorldResourceFiles();
        // The file source is shared by the whole class and points at this fixture's files, so the
        // destructor has to replace it with an empty one.
        GSMngResources::SetFileSource(ResourceFileSource{&files, nullptr, false, ""});
        // The global render service is set aside while the fixture has its own, and comes back
        // only after that one is destroyed.
        savedRender = gpRender;
        gpRender = nullptr;
        render = std::make_unique<GSRender>();
    }
    ~MngResourcesTest() override
    {
        // The resources go before the render service, because the water and cube-map holders are
        // reached through its listener list and must not outlive it.
        resources.reset();
        render.reset();
        gpRender = savedRender;
        GSMngResources::SetFileSource(ResourceFileSource{});
    }
    bool Install()
    {
        // The assignment builds the new object before it destroys the old one, and destruction
        // leaves gpMngResources null. A test that installs twice therefore resets the pointer
        // first, or the global could be lost.
        resources = std::make_unique<GSMngResources>();
        return resources->Init(nullptr);
    }
    // Sets the two bits that decide whether the targets are rebuilt: HDR as wanted now and as
    // wanted before. Only a difference between them counts as a switch, so (true, false) turns HDR
    // on and (false, false) changes nothing.
    void SetHdr(bool now, bool before)
    {
        // Both bits are cleared first, since a value from an earlier call would otherwise survive
        // the OR below.
        render->flags = uint8_t(render->flags & ~(GSRender::kFlagHdrRequested | GSRender::kFlagHdrWasRequested));
        render->flags |= uint8_t((now ? GSRender::kFlagHdrRequested : 0) | (before ? GSRender::kFlagHdrWasRequested : 0));
    }

    // Declared ahead of render and resources: members are destroyed in reverse order, so the
    // shaders, device and files outlast the objects that use them.
    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice device;
    testsupport::MemoryBankFiles files;
    GSRender* savedRender = nullptr;
    std::unique_ptr<GSRender> render;
    std::unique_ptr<GSMngResources> resources;
};

} // namespace

TEST_F(MngResourcesTest, AllHoldersLoadInOrderAndAMissingBushFileEndsTheInstall)
{
    ASSERT_TRUE(Install());
    EXPECT_EQ(gpMngResources, resources.get());
    for (MngResources* holder :
         std::initializer_list<MngResources*>{&resources->tireSkid, &resources->tallGrass, &resources->skyDome,
                                              &resources->water, &resources->sun, &resources->earth, &resources->hudMap,
                                              &resources->logo, &resources->font, &resources->flag, &resources->shadow,
                                              &resources->cubemap, &resources->terrain})
        EXPECT_TRUE(holder->IsLoaded());
    EXPECT_NE(resources->water.detailBitmap, nullptr);
    EXPECT_EQ(resources->water.secondOceanBitmap, nullptr);
    ASSERT_NE(resources->water.riverMaterial, nullptr);
    EXPECT_EQ(resources->shadow.exteriorMap->GetFormat(), 3u);
    EXPECT_EQ(resources->shadow.cockpitMap->GetFormat(), 20u);
    EXPECT_EQ(resources->shadow.exteriorWidth, 900u);
    EXPECT_EQ(resources->hudMap.target->GetWidth(), 256);
    // The map target draws straight into the holder's own bitmap, so the holder has to keep that
    // bitmap alive as long as the target.
    EXPECT_EQ(resources->hudMap.target->GetRender2DB(), resources->hudMap.bitmap.get());

    // The globe: both nodes found, their instances tinted and their materials marked.
    const EarthInstance* earth = resources->earth.earth;
    ASSERT_NE(earth[0].instance, nullptr);
    ASSERT_NE(earth[1].instance, nullptr);
    // The slots are fixed by node name and not by what is met first in the file: slot 0 is HAWAII,
    // slot 1 is EARTH.
    EXPECT_EQ(earth[0].instance->hashcode, ComputeNameKey("HAWAII"));
    EXPECT_EQ(earth[1].instance->hashcode, ComputeNameKey("EARTH"));
    EXPECT_EQ(earth[1].instance->flags & RenderInstance::kFlagTintColours, RenderInstance::kFlagTintColours);
    // Release empties the holders but leaves the object in place; the global must be null once the
    // object itself is destroyed.
    resources->Release();
    EXPECT_FALSE(resources->earth.IsLoaded());
    EXPECT_EQ(resources->earth.earth[0].root, nullptr);
    resources.reset();
    EXPECT_EQ(gpMngResources, nullptr);

    // The tall grass comes second in the order, so its missing file leaves only the tire skids
    // loaded. The sky dome and the terrain behind it are not tried, although their own files are
    // present.
    files.files.erase("FX/setbush.2DB");
    EXPECT_FALSE(Install());
    EXPECT_TRUE(resources->tireSkid.IsLoaded());
    EXPECT_FALSE(resources->tallGrass.IsLoaded());
    EXPECT_FALSE(resources->skyDome.IsLoaded());
    EXPECT_FALSE(resources->terrain.IsLoaded());
    // A pool that was not loaded answers null, the same as one whose copies are all taken.
    EXPECT_EQ(resources->terrain.Acquire(), nullptr);
}

TEST_F(MngResourcesTest, TheTerrainPoolHandsOutItsElevenCopiesInOrder)
{
    ASSERT_TRUE(Install());
    TerrainResources& pool = resources->terrain;
    std::vector<Material*> got;
    // Twelve requests for eleven copies: the last one has to come back empty.
    for (int i = 0; i < 12; ++i)
        got.push_back(pool.Acquire());
    for (uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(got[i], pool.copies[i]) << i;
    EXPECT_EQ(got[11], nullptr);
    EXPECT_NE(got[0], got[1]);
    pool.Release(got[4]);
    // A material from outside the pool must be ignored. If it were taken in, the second Acquire
    // below would find something to hand out; as it is, only copy 4 is free again.
    Material stranger{};
    pool.Release(&stranger);
    EXPECT_EQ(pool.Acquire(), got[4]);
    EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST_F(MngResourcesTest, AnHdrToggleRebuildsTheReflectionAndCubeMapsAndRebindsTheOceans)
{
    ASSERT_TRUE(Install());
    RecordingOcean ocean;
    resources->water.AddOcean(&ocean);
    EXPECT_EQ(resources->water.reflection->GetBitmap()->format, 2u);
    EXPECT_EQ(resources->cubemap.captureCubeMap->GetBitmap()->format, 2u);
    // Kept only to compare addresses: an unchanged pointer shows that the target was not rebuilt.
    // It must not be followed after the switch.
    const RenderTarget* before = resources->water.reflection->target;

    // The switch as it was: nothing is rebuilt.
    SetHdr(false, false);
    EXPECT_TRUE(render->NotifyChain(render->GetResolutionListeners(), 0));
    EXPECT_EQ(resources->water.reflection->target, before);
    EXPECT_TRUE(ocean.calls.empty());

    SetHdr(true, false);
    EXPECT_TRUE(render->NotifyChain(render->GetResolutionListeners(), 0));
    EXPECT_EQ(resources->water.reflection->GetBitmap()->format, 19u);
    EXPECT_EQ(resources->water.reflection->target->GetFormat(), 19u);
    EXPECT_EQ(resources->water.blur[1]->GetBitmap()->format, 19u);
    EXPECT_EQ(resources->cubemap.captureCubeMap->GetBitmap()->format, 19u);
    EXPECT_EQ(resources->cubemap.staticCubeMap->GetBitmap()->format, 19u);
    // One switch tells each ocean once, with the value 2, although several of the water's targets
    // are rebuilt.
    EXPECT_EQ(ocean.calls, std::vector<int32_t>{2});

    SetHdr(false, true);
    EXPECT_TRUE(render->NotifyChain(render->GetResolutionListeners(), 0));
    EXPECT_EQ(resources->water.reflection->GetBitmap()->format, 2u);
    EXPECT_EQ(resources->cubemap.sphereMap->GetBitmap()->format, 2u);
    EXPECT_EQ(ocean.calls.size(), 2u);
    // The ocean is a local and dies before the fixture's resources, so the water must drop its
    // pointer here.
    resources->water.RemoveOcean(&ocean);
}

TEST_F(MngResourcesTest, FontsAreSelectedByNameAndFallBackToTheDefaultEntry)
{
    using testsupport::FontDescriptorSpec;
    // A glyph is eight 32-bit words. The first is the character code and the second holds the bits
    // of a float, so 0x41200000 is read back as x = 10.0.
    const std::array<int32_t, 8> glyphA{'A', 0x41200000 /* 10.0f */, 0, 0, 0, 0, 0, 0};
    // The first two fonts are whole. The third claims 0x7FFFFFFF glyphs but holds one, the fourth
    // claims -3, and the fifth names a material that the page does not have.
    std::vector<FontDescriptorSpec> fonts = {
        {"Fonts\\krv_big.fnt", "KRV_BIG", "BIG", {glyphA, glyphA}, -1, false},
        {"Fonts\\krv_pc.fnt", "KRV_PC", "PC", {glyphA}, -1, false},
        {"Fonts\\huge.fnt", "HUGE", "PC", {glyphA}, 0x7FFFFFFF, true},
        {"Fonts\\negative.fnt", "NEG", "PC", {}, -3, true},
        {"Fonts\\nopage.fnt", "NOPAGE", "MISSING", {glyphA}, -1, false},
    };
    files.files["FrontEnd/FontPlayers.bnk"] = testsupport::WriteFontBank(fonts, {"BIG", "PC"}, 2);
    ASSERT_TRUE(Install());
    FontResources& font = resources->font;
    // Rejected entries keep their place in the list, so the indices of the others do not shift.
    ASSERT_EQ(font.descriptors.size(), 5u);
    EXPECT_STREQ(font.descriptors[0].name, "KRV_BIG");
    EXPECT_STREQ(font.descriptors[1].name, "KRV_PC");
    EXPECT_EQ(font.defaultFont, 1);
    EXPECT_EQ(font.bitmaps.size(), 2u);

    // The default font is current after the load.
    EXPECT_EQ(font.glyphCount, 1u);
    // The name is given in lower case on purpose: the search ignores case.
    font.SelectFont("krv_big");
    EXPECT_EQ(font.currentFont, 0);
    EXPECT_EQ(font.glyphCount, 2u);
    ASSERT_NE(font.glyphs, nullptr);
    EXPECT_EQ(font.glyphs[1].code, 'A');
    EXPECT_FLOAT_EQ(font.glyphs[1].x, 10.0f);
    EXPECT_EQ(font.material, font.page->FindMaterialByName("BIG"));
    // An unknown name goes back to the default entry and does not keep KRV_BIG, which was current
    // until now.
    font.SelectFont("no such font");
    EXPECT_EQ(font.currentFont, 1);
    font.SelectFont(nullptr);
    EXPECT_EQ(font.currentFont, 1);

    // Glyph counts that do not fit the entry (or are negative) leave the descriptor empty.
    for (int i : {2, 3}) {
        EXPECT_STREQ(font.descriptors[size_t(i)].name, "") << i;
        EXPECT_EQ(font.descriptors[size_t(i)].glyphCount, 0u) << i;
        EXPECT_TRUE(font.descriptors[size_t(i)].glyphs.empty()) << i;
    }
    // A missing material costs the font only its material: the glyphs are still read, unlike with
    // a bad glyph count.
    EXPECT_EQ(font.descriptors[4].material, nullptr);
    EXPECT_EQ(font.descriptors[4].glyphCount, 1u);
}

TEST_F(MngResourcesTest, PagesAnswerMaterialsOnlyOnceLoadedAndTheFlagPageLoadsNothing)
{
    LogoResources early;
    EXPECT_EQ(early.FindMaterial("LOGO_A"), nullptr);
    ASSERT_TRUE(Install());
    EXPECT_NE(resources->logo.FindMaterial("LOGO_A"), nullptr);
    EXPECT_EQ(resources->logo.FindMaterial("LOGO_B"), nullptr);
    EXPECT_EQ(resources->logo.bitmaps.size(), 1u);
    EXPECT_TRUE(resources->flag.IsLoaded());
    // The qualified call goes past the flag page's own IsLoaded to the one of Bank. The page
    // counts as loaded for the install, while no bank was read for it.
    EXPECT_FALSE(resources->flag.Bank::IsLoaded());
    EXPECT_TRUE(resources->flag.bitmaps.empty());

    // A missing font bank leaves the fonts empty but loaded.
    resources.reset();
    files.files.erase("FrontEnd/FontPlayers.bnk");
    ASSERT_TRUE(Install());
    EXPECT_TRUE(resources->font.IsLoaded());
    EXPECT_TRUE(resources->font.descriptors.empty());
    // With no descriptors there is not even a default entry to fall back to, so the selection must
    // leave the glyphs null without indexing the list.
    resources->font.SelectFont("KRV_PC");
    EXPECT_EQ(resources->font.glyphs, nullptr);
}
