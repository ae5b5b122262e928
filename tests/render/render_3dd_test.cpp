// 3DD scene files: the upgrade of the native layout, linking geometry and materials, and the
// lookups of instances and hierarchies.
#include "render/render_3dd.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::Native3DDSpec;

namespace {

// Two objects (the second a height map), three instance descriptors, one material bank and a
// hierarchy of three records: root (rec0) with children rec1 and rec2.
Native3DDSpec SceneFileSpec()
{
    Native3DDSpec spec;
    // "bricks" stands twice so that a link by hashcode must fill entries 0 and 2 and not stop at
    // the first match. The empty second part is where a test adds raw entries.
    spec.banks = {{{ComputeNameKey("bricks"), ComputeNameKey("stone"), ComputeNameKey("bricks")}, {}}};
    testsupport::Native3DDObject body;
    body.hashcode = 0xB0;
    body.word0 = 7;
    body.primitiveCount = 2;
    body.sphere[3] = 5.0f;
    testsupport::Native3DDObject ground;
    ground.hashcode = 0xB1;
    ground.heightMap = true;
    ground.heightMapWords[2] = 0x99;
    spec.objects = {body, ground};
    testsupport::Native3DDInstance car;
    car.hashcode = ComputeNameKey("car");
    car.bank = 0;
    car.colour = 0x11223344;
    car.world[12] = 10.0f;
    // Each level is an object index and a threshold, so level 0 shows the plain object and level 1
    // the height map.
    car.levels = {{0, 100.0f}, {1, 200.0f}};
    // Wheel and door are copies of car with another hashcode, so all three share the bank and the
    // levels.
    testsupport::Native3DDInstance wheel = car;
    wheel.hashcode = ComputeNameKey("D_RIM_FL");
    testsupport::Native3DDInstance door = car;
    door.hashcode = ComputeNameKey("door");
    spec.instances = {car, wheel, door};
    // In each record the first number is the flags, the second the instance index, the third the
    // number of records below it and the fifth the parent's index, with -1 for a root. The
    // children have to follow their root directly.
    spec.records = {{0, 0, 2, 0, -1, {}}, {1, 1, 0, 0, 0, {}}, {0, 2, 0, 0, 0, {}}};
    spec.hierarchies = {{0xCA, 0}};
    return spec;
}

// One geometry per hashcode, each with one (empty) primitive.
testsupport::Native3DGSpec SceneGeometrySpec(std::vector<uint64_t> hashcodes)
{
    testsupport::Native3DGSpec spec;
    for (uint64_t h : hashcodes)
        spec.geometries.push_back({h, testsupport::RenderTag("GEOM"), {testsupport::Native3DGPrimitive()}});
    return spec;
}

// Reads a section's body as an object without looking at its tag, so the caller must pass an
// object's section of an upgraded file. Height maps will do as well, since they begin with the
// same fields.
SceneObject* Scene3DDObject(RenderSection* section)
{
    return reinterpret_cast<SceneObject*>(section->Body());
}

} // namespace

TEST(Render3DDTest, NativeSectionsTakeTheRuntimeLayout)
{
    std::vector<uint8_t> image = testsupport::WriteNative3DD(SceneFileSpec()).bytes;
    Render3DD file;
    testsupport::StderrLog log;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    EXPECT_EQ(log.Stop().find("3DD upgrade"), std::string::npos); // a root's null parent is no fault
    // Everything found below lies in the block the upgrade allocated, not in the caller's image.
    EXPECT_EQ(file.GetImage(), file.GetUpgradedBlock());
    ASSERT_EQ(file.GetInstanceCount(), 3u);
    RenderSection* car = file.FindInstance(ComputeNameKey("car"));
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car, file.GetInstance(0));
    EXPECT_EQ(file.GetInstance(3), nullptr);
    EXPECT_EQ(file.GetInstanceHashcode(file.GetInstance(2)), ComputeNameKey("door"));
    EXPECT_GE(car->BodySize(), kInstanceDescriptorBodySize);
    const auto* d = reinterpret_cast<const InstanceDescriptor*>(car->Body());
    EXPECT_EQ(d->world[12], 10.0f);
    EXPECT_EQ(d->colour, 0x11223344u);
    EXPECT_EQ(d->levelCount, 2);
    ASSERT_NE(d->materialBank, nullptr);
    EXPECT_EQ(d->materialBank->tag, kMaterialBankMagic);
    ASSERT_NE(d->levels[1].object, nullptr);
    EXPECT_EQ(d->levels[1].object->tag, kRenderTagHeightMapObject);
    EXPECT_EQ(d->levels[1].threshold, 200.0f);
    // The level behind the last used one is null, so its slot holds nothing left over from the
    // file.
    EXPECT_EQ(d->levels[2].object, nullptr);

    SceneObject* body = Scene3DDObject(d->levels[0].object);
    EXPECT_EQ(body->word0, 7u);
    EXPECT_EQ(body->primitiveCount, 2u);
    EXPECT_EQ(body->sphere[3], 5.0f);
    // A scene file only names its geometry by hashcode; the pointer stays null until LinkGeometry
    // finds a match.
    EXPECT_EQ(body->geometry, nullptr);
    // A native height map of exactly 48 bytes: 64 runtime bytes, no trailing data.
    RenderSection* ground = d->levels[1].object;
    EXPECT_EQ(ground->BodySize(), 64u);
    uint32_t word;
    // Four words end the 64 bytes, so they start at 48, and word 2, which the spec set to 0x99,
    // lies at 48 + 2 * 4 = 56.
    std::memcpy(&word, ground->Body() + 56, 4);
    EXPECT_EQ(word, 0x99u);

    ASSERT_EQ(file.GetHierarchyCount(), 1u);
    EXPECT_EQ(file.GetHierarchyHashcode(0), 0xCAu);
    RenderSection* root = file.FindHierarchy(0xCA);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(file.IsHierarchyRecord(root));
    const auto* record = reinterpret_cast<const HierarchyRecord*>(root->Body());
    EXPECT_EQ(record->subtreeCount, 2);
    EXPECT_EQ(record->parent, nullptr);
    EXPECT_EQ(record->instance, car);
    // The records lie side by side and are not nested: the next section after the root is its
    // first child, and only the parent pointer ties the two together.
    RenderSection* child = root->Next(file.GetHierarchies()->End());
    EXPECT_EQ(reinterpret_cast<const HierarchyRecord*>(child->Body())->parent, root);
    EXPECT_EQ(reinterpret_cast<const HierarchyRecord*>(child->Body())->flags, 1u);
    // An instance's section belongs to the same file, yet it is no hierarchy record, so a pointer
    // into the file is not enough to pass.
    EXPECT_FALSE(file.IsHierarchyRecord(car));
    file.Unload();
}

TEST(Render3DDTest, LongerHeightMapsKeepTheirDataBehindTheHead)
{
    Native3DDSpec spec = SceneFileSpec();
    spec.objects[1].heightMapData = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
    Render3DD file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    uint32_t count = 0;
    // The entries keep the order of the spec, so entry 1 is the height map.
    SceneHashEntry* objects = GetSceneHashEntries(file.GetObjects(), &count);
    ASSERT_EQ(count, 2u);
    RenderSection* ground = objects[1].section;
    // The sum is 72: 64 bytes of head and the 8 bytes of data. The data therefore fills bytes 64
    // to 71, and the two checks below read its first and last byte.
    EXPECT_GE(ground->BodySize(), 56u + 16u);
    EXPECT_EQ(ground->Body()[64], 1);
    EXPECT_EQ(ground->Body()[71], 8);
}

TEST(Render3DDTest, DamagedAndRuntimeImagesAreRefused)
{
    struct Case {
        const char* name;
        void (*damage)(Native3DDSpec&);
        const char* message;
    };
    // The four short bodies each miss their minimum by 4 bytes, for instance 28 where 32 are
    // needed, so the limits are tested close to the edge. The last case leaves the bodies alone
    // and sets the runtime flag.
    const Case cases[] = {
        {"object under 32", [](Native3DDSpec& s) { s.objects[0].bodySize = 28; }, "its layout needs 32"},
        {"height map under 48", [](Native3DDSpec& s) { s.objects[1].bodySize = 44; }, "its layout needs 48"},
        {"descriptor under 160", [](Native3DDSpec& s) { s.instances[1].bodySize = 156; }, "its layout needs 160"},
        {"record under 16", [](Native3DDSpec& s) { s.records[2].bodySize = 12; }, "its layout needs 16"},
        {"runtime flag", [](Native3DDSpec& s) { s.flags = kRenderFileRuntime; }, "claims the runtime layout"},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh spec, so one case's damage does not reach the next.
        Native3DDSpec spec = SceneFileSpec();
        c.damage(spec);
        std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
        testsupport::StderrLog log;
        Render3DD file;
        EXPECT_FALSE(file.Load(image.data(), image.size())) << c.name;
        EXPECT_NE(log.Stop().find(c.message), std::string::npos) << c.name;
        EXPECT_FALSE(file.IsBound()) << c.name;
    }
}

TEST(Render3DDTest, BankEntriesNamingNoSectionStayNullWithAWarning)
{
    Native3DDSpec spec = SceneFileSpec();
    // A raw entry is written behind the three named ones, as entry 3. No section starts at offset
    // 0x5, so the upgrade warns and stores null, and the load goes on.
    spec.banks[0].rawEntries = {{0x77, 0x5}};
    spec.withHierarchies = false;
    spec.records.clear(); // their descriptors' links stay
    std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
    testsupport::StderrLog log;
    Render3DD file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    EXPECT_NE(log.Stop().find("3DD upgrade: unresolved pointer to disk offset 0x5"), std::string::npos);
    RenderSection* bank = file.GetMaterialBanks()->FirstChild();
    // Four entries of 16 bytes each: the unresolved one keeps its place in the bank.
    ASSERT_EQ(bank->BodySize(), 64u);
    EXPECT_EQ(reinterpret_cast<SceneHashEntry*>(bank->Body())[3].section, nullptr);
    // Without "HIEA" there are no hierarchies.
    EXPECT_EQ(file.GetHierarchyCount(), 0u);
    EXPECT_EQ(file.FindHierarchy(0xCA), nullptr);
    EXPECT_EQ(file.GetHierarchy(0), nullptr);
}

TEST(Render3DDTest, GeometryOfTwoFilesLinksInTurnAndTheLaterWins)
{
    std::vector<uint8_t> sceneImage = testsupport::WriteNative3DD(SceneFileSpec()).bytes;
    std::vector<uint8_t> firstImage = testsupport::WriteNative3DG(SceneGeometrySpec({0xB0, 0xB1})).bytes;
    std::vector<uint8_t> secondImage = testsupport::WriteNative3DG(SceneGeometrySpec({0xB1})).bytes;
    Render3DD scene;
    Render3DG first, second;
    ASSERT_TRUE(scene.Load(sceneImage.data(), sceneImage.size()));
    ASSERT_TRUE(first.Load(firstImage.data(), firstImage.size()));
    ASSERT_TRUE(second.Load(secondImage.data(), secondImage.size()));
    // The second file goes first and holds only 0xB1, so one object is linked and the other must
    // stay null, waiting for a later file.
    scene.LinkGeometry(&second);
    const auto* car = reinterpret_cast<const InstanceDescriptor*>(scene.FindInstance(ComputeNameKey("car"))->Body());
    SceneObject* body = Scene3DDObject(car->levels[0].object);
    SceneObject* ground = Scene3DDObject(car->levels[1].object);
    EXPECT_EQ(body->geometry, nullptr);
    EXPECT_EQ(ground->geometry, second.FindGeometry(0xB1));
    // The first file holds both hashcodes. It fills the missing object and also replaces the link
    // that the height map already had, so the order of the calls decides which file is used.
    scene.LinkGeometry(&first);
    EXPECT_EQ(body->geometry, first.FindGeometry(0xB0));
    // The link also stores where the first primitive's section starts, 16 bytes into the geometry.
    // Both pointers lead into the 3DG's memory, so that file has to stay loaded while the scene is
    // used.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(body->firstPrimitive), reinterpret_cast<uint8_t*>(body->geometry) + 16);
    EXPECT_EQ(body->firstPrimitive->tag, kRenderTagPrimitive);
    EXPECT_EQ(ground->geometry, first.FindGeometry(0xB1)); // the later link
}

TEST(Render3DDTest, MaterialsLinkByHashcodeAndReplaceLogsTheCount)
{
    // The device and the shader table come before the material file, because its load registers
    // materials and selects their shaders. Being declared first, they are also destroyed after it.
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::Native2DMSpec materials;
    testsupport::Native2DMLayer layer;
    layer.parameterHashcode = 0x1111;
    materials.layers = {layer};
    materials.materials = {{ComputeNameKey("bricks"), {0}, {}, {}}};
    std::vector<uint8_t> materialImage = testsupport::WriteNative2DM(materials).bytes;
    Render2DM materialFile;
    ASSERT_TRUE(materialFile.Load(materialImage.data(), materialImage.size()));
    std::vector<uint8_t> image = testsupport::WriteNative3DD(SceneFileSpec()).bytes;
    Render3DD file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    file.LinkMaterials(&materialFile);
    auto* entries = reinterpret_cast<SceneHashEntry*>(file.GetMaterialBanks()->FirstChild()->Body());
    RenderSection* bricks = materialFile.FindMaterialSection(ComputeNameKey("bricks"));
    EXPECT_EQ(entries[0].section, bricks);
    // The material file has no "stone", so its entry stays null and the linking goes on to the
    // next one.
    EXPECT_EQ(entries[1].section, nullptr);
    EXPECT_EQ(entries[2].section, bricks);

    // The entry is chosen by the hashcode it holds, not by that of the material put in, so the
    // entry for "stone" can point at bricks.
    file.SetMaterialByHashcode(ComputeNameKey("stone"), bricks);
    EXPECT_EQ(entries[1].section, bricks);
    // A null section changes nothing, so this call cannot be used to clear an entry.
    file.SetMaterialByHashcode(ComputeNameKey("stone"), nullptr);
    EXPECT_EQ(entries[1].section, bricks);

    // The count lines are looked for with verbose logging on. The setting is global, so it is
    // turned off again right after.
    LogSetVerbose(true);
    testsupport::StderrLog log;
    Material* material = materialFile.GetMaterial(0);
    // Takes the material where the call above took its section, and the entry still ends up with
    // the section. It pointed at bricks already and is counted all the same, so the number tells
    // the matching entries, not the changed ones.
    file.ReplaceMaterial(ComputeNameKey("stone"), material);
    file.ReplaceMaterial(0x1234, material);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("Replaced 1 instances of material"), std::string::npos) << text;
    EXPECT_NE(text.find("Replaced 0 instances of material 0x1234"), std::string::npos) << text;
    EXPECT_EQ(entries[1].section, bricks);
    // The scene goes first, since its bank still points at sections inside the material file.
    file.Unload();
    materialFile.Unload();
    // These tests have no fixture with a TearDown, so the cache is emptied by hand while the fake
    // device still exists.
    TextureCache::Clear();
}
