// The render objects of a figure: how a clothe's request loads its part out of the banks,
// what images it refuses, how it shares bitmaps and takes its colour variant.
#include "core/name_hash.h"
#include "game/avatar/avatar_bnk.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_parts.h"
#include "render/file_collection_3d.h"
#include "render/material.h"
#include "render/render_3dg.h"
#include "support/avatar_writer.h"
#include "support/log_capture.h"
#include "support/memory_avatar_bank_files.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using testsupport::AvatarBankBitmap;
using testsupport::AvatarBankEntry;
using testsupport::AvatarBankMaterials;
using testsupport::AvatarBankPartGeometry;
using testsupport::AvatarBankPartScene;
using testsupport::AvatarBankResized;
using testsupport::AvatarMaterialSpec;
using testsupport::WriteAvatarBank;

namespace {

constexpr uint64_t kClothesTestShader = 0x1234;

// A clothe of the common clothes bank (hair slot), named by its mesh.
std::unique_ptr<AvatarDefaultPart> ClothesTestPart(const char* mesh, int32_t slot = 0)
{
    auto part = std::make_unique<AvatarDefaultPart>();
    part->meshName = mesh;
    part->brandFolder = "COMMON";
    part->slot = slot;
    part->inCommonBank = true;
    part->gender = 0;
    return part;
}

// The three files of a part: material, scene and geometry.
std::vector<AvatarBankEntry> ClothesTestFiles(const std::string& mesh, std::vector<AvatarMaterialSpec> materials)
{
    // The scene names the same materials as the material file, which is how the two are matched
    // when the part loads.
    std::vector<std::string> names;
    for (const AvatarMaterialSpec& m : materials)
        names.push_back(m.name);
    // Callers rely on this order: the material file is entry 0 and the scene entry 1.
    return {AvatarBankMaterials(mesh + ".2DM", materials), AvatarBankPartScene(mesh + ".3DD", mesh, names),
            AvatarBankPartGeometry(mesh + ".3DG", mesh)};
}

// Gives each test two clothes that draw on one common bank. The file source and the render hooks
// are globals, so both are put back when the test ends.
class AvatarClothesTest : public testing::Test {
protected:
    void SetUp() override
    {
        gpAvatarBankFiles = &files;
        // The hooks are copied before one is changed, so TearDown can restore what was there.
        hooks = GetAvatarRenderHooks();
        GetAvatarRenderHooks().commonClothes = &common;
    }
    void TearDown() override
    {
        // The clothes are shut down before the bank is unloaded, because they hold geometry and
        // bitmaps that lie inside it.
        clothe.Shutdown();
        other.Shutdown();
        common.Unload();
        GetAvatarRenderHooks() = hooks;
        gpAvatarBankFiles = nullptr;
    }
    void LoadCommon(std::vector<AvatarBankEntry> entries)
    {
        files.memory.files["Avatar/CLOTHES/COMMON_CLOTHES.bnk"] = WriteAvatarBank(entries);
        ASSERT_TRUE(common.Load("Avatar/CLOTHES/", "COMMON_CLOTHES", false, 0, true));
        clothe.Init(0, &collection, nullptr, nullptr);
        other.Init(0, &collection, nullptr, nullptr);
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryAvatarBankFiles files;
    AvatarRenderHooks hooks;
    // The bank is a binding one. Without that flag it would offer materials only, and no geometry
    // or bitmap could be found for a part.
    AvatarBnk common{true};
    FileCollection3D collection;
    AvatarClothe clothe;
    AvatarClothe other;
};

} // namespace

TEST_F(AvatarClothesTest, AnEmptyClotheMeshIsLoadedAtOnceWithNothingInIt)
{
    LoadCommon({AvatarBankBitmap("SKIN.2DB", "SKIN")});
    auto part = ClothesTestPart("M_NO_HAIR");
    // The bank has no files for this mesh, yet the request succeeds: the part counts as loaded
    // with its record set, and holds neither a material file nor geometry.
    clothe.Request(part.get(), 0, false, false);
    EXPECT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_EQ(clothe.requestState, RenderAvatarBase::kEmpty);
    EXPECT_EQ(clothe.record, part.get());
    EXPECT_FALSE(clothe.materialFile.IsBound());
    EXPECT_EQ(clothe.geometryRefCount, 0);
}

TEST_F(AvatarClothesTest, APartLoadsItsImagesGeometryAndBitmapsAndShowsItsHierarchy)
{
    std::vector<AvatarBankEntry> entries =
        ClothesTestFiles("M_CAP", {{"CAP", kClothesTestShader, {"CAPTEX"}, {}}});
    entries.push_back(AvatarBankBitmap("CAPTEX.2DB", "CAPTEX"));
    LoadCommon(entries);
    auto part = ClothesTestPart("M_CAP");
    clothe.Request(part.get(), 0, false, false);
    ASSERT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_EQ(clothe.geometryRefCount, 1);
    ASSERT_EQ(clothe.textureRefCount, 1);
    // The clothe refers to the bank's own bitmap object and makes no copy, which is why the bank
    // must stay loaded while the part is in use.
    EXPECT_EQ(clothe.GetTexture(0), common.FindBitmap(ComputeNameKey("CAPTEX")));

    // A loaded part isn't visible yet. Show builds the hierarchy and enters the scene file in the
    // collection, and Release takes both back.
    clothe.Show();
    EXPECT_NE(clothe.hierarchy, nullptr);
    EXPECT_TRUE(collection.GetSceneFiles().Contains(&clothe.sceneFile));
    clothe.Release();
    EXPECT_EQ(clothe.hierarchy, nullptr);
    EXPECT_FALSE(collection.GetSceneFiles().Contains(&clothe.sceneFile));
    EXPECT_EQ(clothe.contentState, RenderAvatarBase::kEmpty);
}

// Image sizes come from the images' own headers: a claim larger than the image's area, or
// than the bank entry holding it, is refused and the slot stays empty.
TEST_F(AvatarClothesTest, OversizedOrOverclaimingImagesAreRefused)
{
    struct Case {
        const char* name;
        bool material;
        uint32_t claimed;
        size_t entryBytes;
    };
    // In the first two cases the entry is as long as the claim, so only the limit of the area can
    // refuse it. In the last two the claims of 4000 and 900 are below those sizes but exceed the
    // entry. An entry size of 0 keeps the image's real length.
    const Case cases[] = {
        {"material over its area", true, 10241, 10241},
        {"scene over its area", false, 1025, 1025},
        {"material claiming past its entry", true, 4000, 0},
        {"scene claiming past its entry", false, 900, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AvatarBankEntry> entries = ClothesTestFiles("M_BIG", {{"BIG", kClothesTestShader, {}, {}}});
        AvatarBankEntry& image = entries[c.material ? 0 : 1];
        image = AvatarBankResized(image, c.claimed, c.entryBytes ? c.entryBytes : image.data.size());
        // What lies behind the cut entry in the bank must never be copied as its tail.
        entries.push_back(AvatarBankBitmap("FILLER.2DB", "FILLER"));
        // The bank is unloaded on each round, so that the next case reads the newly written image.
        common.Unload();
        LoadCommon(entries);
        auto part = ClothesTestPart("M_BIG");
        clothe.Request(part.get(), 0, false, false);
        EXPECT_EQ(clothe.contentState, RenderAvatarBase::kEmpty);
        // A refused image must leave no half-loaded part: no record and no bound material file
        // remain.
        EXPECT_EQ(clothe.record, nullptr);
        EXPECT_FALSE(clothe.materialFile.IsBound());
        // The clothe lets go before the next round unloads the bank beneath it.
        clothe.Release();
    }
}

TEST_F(AvatarClothesTest, TwoClothesOfOneCommonBitmapTakeOneSlotEach)
{
    std::vector<AvatarBankEntry> entries = ClothesTestFiles("M_A", {{"A", kClothesTestShader, {"SHARED"}, {}}});
    for (AvatarBankEntry& e : ClothesTestFiles("M_B", {{"B", kClothesTestShader, {"SHARED"}, {}}}))
        entries.push_back(e);
    // The bitmap is stored once, though both materials name it.
    entries.push_back(AvatarBankBitmap("SHARED.2DB", "SHARED"));
    LoadCommon(entries);
    auto a = ClothesTestPart("M_A");
    auto b = ClothesTestPart("M_B");
    clothe.Request(a.get(), 0, false, false);
    other.Request(b.get(), 0, false, false);
    for (AvatarClothe* c : {&clothe, &other}) {
        ASSERT_EQ(c->textureRefCount, 1);
        // The count belongs to the clothe's own slot and not to the bitmap. Two clothes sharing it
        // therefore show 1 each and not 2.
        EXPECT_EQ(c->textures[c->textureRefs[0]].refCount, 1);
        EXPECT_EQ(c->textures[c->textureRefs[0]].kind, AvatarClothe::kSlotShared);
    }
    EXPECT_EQ(clothe.GetTexture(0), other.GetTexture(0));
}

TEST_F(AvatarClothesTest, AColourBelowTheVariantCountCopiesItsParameters)
{
    const std::array<float, 4> own{1, 1, 1, 1};
    const std::array<float, 4> red{0.9f, 0.1f, 0.1f, 1};
    std::vector<AvatarBankEntry> entries = ClothesTestFiles("M_TEE", {{"TEE", kClothesTestShader, {}, {{5, own}}}});
    // The variants come from a second material file, named after the mesh with "_MAT" added. Its
    // two materials make a variant count of 2, so the valid colours are 0 and 1.
    entries.push_back(AvatarBankMaterials("M_TEE_MAT.2DM", {{"RED", kClothesTestShader, {}, {{5, red}}},
                                                           {"RED2", kClothesTestShader, {}, {{5, red}}}}));
    LoadCommon(entries);
    auto part = ClothesTestPart("M_TEE");
    // Looks the parameter up anew on each call, since the material file is loaded again between
    // the two checks and an old address would no longer hold.
    const auto parameter = [&] {
        float v[4];
        std::memcpy(v, clothe.materialFile.GetMaterial(0)->GetLayer(0)->FindParameterData(5), sizeof v);
        return v[0];
    };
    // Colour 2 isn't below the count of 2, so no variant is copied and parameter 5 keeps the
    // part's own 1.0.
    clothe.Request(part.get(), 2, false, false); // the variant count
    ASSERT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_EQ(clothe.variantCount, 2);
    EXPECT_FLOAT_EQ(parameter(), 1.0f);
    clothe.Request(part.get(), 1, false, false);
    // The clothe already holds a loaded part, so the new request is only noted and this call
    // carries it out. Colour 1 then overwrites the 1.0 with the variant's 0.9.
    clothe.Process();
    ASSERT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_FLOAT_EQ(parameter(), 0.9f);
}

TEST_F(AvatarClothesTest, ANewerRequestDiscardsALoadedPartNotYetShown)
{
    std::vector<AvatarBankEntry> entries = ClothesTestFiles("M_A", {{"A", kClothesTestShader, {}, {}}});
    for (AvatarBankEntry& e : ClothesTestFiles("M_B", {{"B", kClothesTestShader, {}, {}}}))
        entries.push_back(e);
    LoadCommon(entries);
    auto a = ClothesTestPart("M_A");
    auto b = ClothesTestPart("M_B");
    clothe.Request(a.get(), 0, false, false);
    ASSERT_EQ(clothe.record, a.get());
    // The first part is loaded but was never shown, so nothing on screen depends on it and it can
    // be dropped at once. The new part waits for Process.
    clothe.Request(b.get(), 0, false, false);
    // GetRecord already answers the part asked for, before any of it is loaded.
    EXPECT_EQ(clothe.GetRecord(), b.get());
    EXPECT_EQ(clothe.contentState, RenderAvatarBase::kRequested); // the loaded part went
    clothe.Process();
    EXPECT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_EQ(clothe.record, b.get());
    // A count of 1 shows that the discarded part gave its geometry reference back. A leftover
    // would make it 2.
    EXPECT_EQ(clothe.geometryRefCount, 1);
    EXPECT_EQ(clothe.GetGeometry(0), common.FindGeometryFile(ComputeNameKey("M_B")));
}

TEST_F(AvatarClothesTest, TheSeventeenthTextureReferenceIsRefusedWithAWarning)
{
    // Three materials with six textures each ask for 18 references. All of them name the same
    // bitmap, so the limit applies to references and not to distinct textures.
    const std::vector<std::string> six(6, "TEX");
    std::vector<AvatarBankEntry> entries = ClothesTestFiles(
        "M_MANY", {{"M1", kClothesTestShader, six, {}}, {"M2", kClothesTestShader, six, {}},
                   {"M3", kClothesTestShader, six, {}}});
    entries.push_back(AvatarBankBitmap("TEX.2DB", "TEX"));
    LoadCommon(entries);
    auto part = ClothesTestPart("M_MANY");
    testsupport::StderrLog log;
    clothe.Request(part.get(), 0, false, false);
    const std::string text = log.Stop();
    // Going over the limit isn't an error for the part: it loads, keeps the references that fit
    // and warns about the rest.
    EXPECT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    EXPECT_EQ(clothe.textureRefCount, AvatarClothe::kMaxReferences);
    EXPECT_NE(text.find("Too many texture references for a clothe"), std::string::npos) << text;
}

// The shown scene's records lead to the primitives of the linked geometry, which lie in
// another file: the marker written into scene records must not land in them.
TEST_F(AvatarClothesTest, TheSceneMarkerLeavesRecordsOutsideTheSceneImageAlone)
{
    LoadCommon(ClothesTestFiles("M_CAP", {{"CAP", kClothesTestShader, {}, {}}}));
    auto part = ClothesTestPart("M_CAP");
    clothe.Request(part.get(), 0, false, false);
    ASSERT_EQ(clothe.contentState, RenderAvatarBase::kLoaded);
    clothe.Show(); // links the geometry into the scene's object
    Render3DG* geometry = clothe.GetGeometry(0);
    ASSERT_NE(geometry, nullptr);
    // The image is copied after Show, because linking may itself change the geometry. Any later
    // difference then comes from the marker alone.
    const std::vector<uint8_t> before(geometry->GetImage(), geometry->GetImage() + geometry->GetImageSize());
    clothe.MarkScenePrimitives();
    // The whole image is compared, so a marker written anywhere in the geometry file would be
    // found.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), geometry->GetImage()));
}
