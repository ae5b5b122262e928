// Scenario banks: the header's version and where it stands, the key lists by version and
// damaged key tables, clip and skeleton entries, the parse size, loading from disk and its
// failure, linking and placing entities, unlinking them, and the lookups.
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"
#include "support/anim_writer.h"
#include "support/binary_array_writer.h"
#include "support/entity_record_writer.h"
#include "support/fake_geometry_device.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/scenario_bank_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::BnkEntrySpec;
using testsupport::EntityRecordSpec;
using testsupport::ScenarioBankSpec;
using testsupport::WriteEntityRecord;
using testsupport::WriteScenarioBank;

namespace {

// The static counter runs on through every test of the process, so each entry gets a path of its
// own (part0.bin, part1.bin and so on) and the numbers depend on which tests ran before. A test
// that looks something up by file name has to set the path itself.
BnkEntrySpec BankTestEntry(int16_t type, int16_t subtype, std::vector<uint8_t> data)
{
    static int serial = 0;
    BnkEntrySpec e;
    e.path = "part" + std::to_string(serial++) + ".bin";
    e.type = type;
    e.subtype = subtype;
    e.data = std::move(data);
    return e;
}

// Only the name and x are set here; the other coordinates keep the defaults of the spec. That lets
// the placement test read the bank's own offset straight from z.
EntityRecordSpec BankTestRecord(const char* name, float x)
{
    EntityRecordSpec spec;
    spec.name = name;
    spec.position[0] = x;
    return spec;
}

// The service (for the format version) and a bank parsed from an image it keeps.
struct BankTestScene {
    // Members are destroyed in reverse order, so the bank goes first, while the image it was given
    // and the service are both still alive.
    GSScenaric service;
    std::vector<uint8_t> image;
    ScenaricBank bank;

    // A heldSize of ~0u stands for the whole image; any other value is passed on as it is,
    // including 0, which means that the size is unknown. LoadFromMemory does the parse, and
    // UpdateLoad then carries the bank on to its ready state, linking copies into the actor list
    // if there is one.
    void Load(std::vector<uint8_t> bytes, MngActor* actors = nullptr, uint32_t heldSize = ~0u)
    {
        // The bank is given a raw pointer, so the bytes are first moved into the member that
        // outlives the call. Each test loads a scene only once, because a second assignment would
        // replace the storage behind the first pointer.
        image = std::move(bytes);
        bank.LoadFromMemory(image.data(), heldSize == ~0u ? uint32_t(image.size()) : heldSize, 0, 0, actors, false);
        bank.UpdateLoad();
    }
};

} // namespace

// Entries are read in the order they stand in the image, and an entity array is read at the
// version the service holds at that moment. All the banks here share one service, so their order
// matters: each block starts from the version left by the one before.
TEST(ScenaricBank, AHeaderAfterTheArraysLeavesThemToThePreviousBanksVersion)
{
    BankTestScene scene;
    // A version-5 bank sets the service-wide version.
    ScenarioBankSpec first;
    first.version = 5;
    scene.Load(WriteScenarioBank(first));
    // The late bank below relies on this leftover 5, so the test stops here if it was not set.
    ASSERT_EQ(scene.service.formatVersion, 5u);

    // Entry 1 holds 56-byte records, entry 3 the version-3 header: the records read at 5.
    const std::vector<uint8_t> array = testsupport::WriteArrayObject({WriteEntityRecord(BankTestRecord("Late", 3), 5)});
    ScenaricBank late;
    std::vector<uint8_t> lateImage = testsupport::WriteBnk(
        {BankTestEntry(9, 9, {1, 2, 3, 4}), BankTestEntry(8, 2, array), BankTestEntry(9, 9, {5, 6, 7, 8}),
         BankTestEntry(8, 1, testsupport::WriteScenarioHeader(3))});
    late.LoadFromMemory(lateImage.data(), uint32_t(lateImage.size()), 0, 0, nullptr, false);
    ASSERT_EQ(late.entities.elements.size(), 1u);
    ASSERT_NE(late.entities.elements[0], nullptr);
    EXPECT_EQ(static_cast<Entity*>(late.entities.elements[0])->name, "Late");
    EXPECT_EQ(late.version, 3u);
    EXPECT_EQ(scene.service.formatVersion, 3u);

    // With the header first the same records read at 3 and do not fit.
    ScenaricBank early;
    std::vector<uint8_t> earlyImage = testsupport::WriteBnk(
        {BankTestEntry(8, 1, testsupport::WriteScenarioHeader(3)), BankTestEntry(8, 2, array)});
    early.LoadFromMemory(earlyImage.data(), uint32_t(earlyImage.size()), 0, 0, nullptr, false);
    // A record that does not fit keeps its place as a null pointer: the array still has one
    // element. Code that walks the elements has to expect nulls.
    ASSERT_EQ(early.entities.elements.size(), 1u);
    EXPECT_EQ(early.entities.elements[0], nullptr);

    // A header with another magic is ignored.
    ScenaricBank foreign;
    // The header claims version 9, which differs from both the new bank's 0 and the service's 3,
    // so a header accepted by mistake would show in either check.
    std::vector<uint8_t> foreignImage =
        testsupport::WriteBnk({BankTestEntry(8, 1, testsupport::WriteScenarioHeader(9, 0x12345678))});
    foreign.LoadFromMemory(foreignImage.data(), uint32_t(foreignImage.size()), 0, 0, nullptr, false);
    EXPECT_EQ(foreign.version, 0u);
    EXPECT_EQ(scene.service.formatVersion, 3u);
}

// The cases stand on both sides of each step: between 3 and 4 list 8 is added, between 6 and 7
// lists 9 and 10. Version 24 shows that a much later version still reads the same eleven.
TEST(ScenaricBank, TheVersionDecidesHowManyKeyListsAreRead)
{
    struct Case {
        uint32_t version;
        // Inclusive, so 7 means the eight lists 0 to 7.
        uint32_t lastList; // the last list that is read
    } cases[] = {{3, 7}, {4, 8}, {6, 8}, {7, 10}, {24, 10}};
    for (const Case& c : cases) {
        BankTestScene scene;
        ScenarioBankSpec spec;
        spec.version = c.version;
        spec.raw = {BankTestEntry(9, 9, {1, 2, 3, 4})};
        // Eleven lists, each naming entry 0 under key 100 + list.
        for (uint32_t l = 0; l < 11; ++l)
            spec.keyLists.push_back({{0, 100 + l}});
        scene.Load(WriteScenarioBank(spec));
        // Lists past the last one must report 0 although the spec names a key for them, so a
        // version limit that is too wide fails here as surely as one that is too narrow.
        for (uint32_t l = 0; l < ScenaricBank::kKeyLists; ++l)
            EXPECT_EQ(scene.bank.KeyListCount(l), l <= c.lastList ? 1u : 0u) << "version " << c.version << " list " << l;
    }
}

// One bank holds good and damaged entries together, each under its own key, so that each lookup
// tests one rule. A refused entry only makes its own lookup return null; the bank still becomes
// ready and the good entries beside it are found.
TEST(ScenaricBank, RawResourcesSkeletonsAndClipsStayInsideTheirEntries)
{
    using testsupport::kClipChunkAnim;
    using testsupport::kClipChunkData;
    testsupport::AnimTrackSpec track;
    track.boneKey = 0x20;
    track.translation = testsupport::VectorKeys(1.0f, {}, {{0.5f, 1.0f, 0.0f}});
    const std::vector<uint8_t> clip = testsupport::WriteAnimClip(1.0f, 1.0f, {track});
    // The same clip claiming a second track that its bytes do not hold.
    std::vector<uint8_t> damaged = clip;
    // The first byte is the track count. Raising it from 1 to 2 without adding bytes makes the
    // clip promise a track that it does not hold.
    damaged[0] = 2;
    BankTestScene scene;
    ScenarioBankSpec spec;
    spec.version = 7;
    // The numbers at the line ends are the entry indices that the key lists below refer to. Entry
    // 4 has a small chunk ahead of its data that the walk must step over, while entry 6 has a
    // foreign tag in the same place, which must stop the walk before the good clip behind it.
    spec.raw = {
        BankTestEntry(9, 9, {'R', 'I', 'F', 'F'}),                                                       // 0 sample
        BankTestEntry(9, 9, testsupport::WriteSkeletonEntry(12)),                                        // 1
        BankTestEntry(9, 9, testsupport::WriteSkeletonEntry(0)),                                         // 2
        BankTestEntry(9, 9, std::vector<uint8_t>(33, 1)),                                                // 3 short
        BankTestEntry(9, 9, testsupport::WriteClipEntry({{kClipChunkAnim, {1, 2}}, {kClipChunkData, clip}})),   // 4
        BankTestEntry(9, 9, testsupport::WriteClipEntry({{kClipChunkAnim, {1}}, {kClipChunkData, clip}}, 4096)), // 5
        BankTestEntry(9, 9, testsupport::WriteClipEntry({{0x58585858, {}}, {kClipChunkData, clip}})),           // 6
        BankTestEntry(9, 9, testsupport::WriteClipEntry({{kClipChunkData, damaged}})),                          // 7
        BankTestEntry(9, 9, testsupport::WriteClipEntry({{kClipChunkData, {7, 8}}})),                           // 8
    };
    // The folder, the backslash and the capital letter are there for the lookup by name below,
    // which gives only "walk.CLIP": the folder is left out of the comparison and so is the case.
    spec.raw[4].path = "anims\\Walk.clip";
    std::vector<testsupport::ScenarioKeyList> lists(11);
    // Each pair is an entry index and then a key. Index 99 lies far beyond the entries of this
    // bank, so key 0x5B must resolve to nothing.
    lists[ScenaricBank::kListSamples] = {{0, 0x5A}, {99, 0x5B}};
    lists[ScenaricBank::kListSkeletons] = {{1, 0x51}, {2, 0x52}, {3, 0x53}};
    lists[ScenaricBank::kListClips] = {{4, 0xC4}, {5, 0xC5}, {6, 0xC6}, {7, 0xC7}, {8, 0xC8}};
    spec.keyLists = lists;
    // The capture starts before the load and stops before the first FindClip, so the refusal found
    // in the log was written while loading and not by a lookup.
    testsupport::StderrLog capture;
    scene.Load(WriteScenarioBank(spec));
    const std::string log = capture.Stop();
    ASSERT_TRUE(scene.bank.IsReady());

    uint32_t size = 0;
    const uint8_t* sample = scene.bank.FindSample(0x5A, &size);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(sample[0], 'R');
    EXPECT_EQ(scene.bank.FindSample(0x5B, &size), nullptr) << "an index beyond the entry table";
    EXPECT_EQ(scene.bank.FindSample(0, &size), nullptr);

    ASSERT_NE(scene.bank.FindSkeleton(0x51), nullptr);
    // The returned pointer starts at the bone count, here the 12 given to the writer. A count of 0
    // is treated as no skeleton at all.
    EXPECT_EQ(scene.bank.FindSkeleton(0x51)[0], 12);
    EXPECT_EQ(scene.bank.FindSkeleton(0x52), nullptr) << "no bones";
    EXPECT_EQ(scene.bank.FindSkeleton(0x53), nullptr) << "the bone count lies outside the entry";

    ASSERT_NE(scene.bank.FindClip(0xC4), nullptr);
    EXPECT_EQ(scene.bank.FindClip(0xC4)[0], 1) << "the clip's track count";
    EXPECT_EQ(scene.bank.FindClip(0xC5), nullptr) << "a chunk larger than its entry";
    EXPECT_EQ(scene.bank.FindClip(0xC6), nullptr) << "another tag ends the walk";
    EXPECT_EQ(scene.bank.FindClip(0xC7), nullptr) << "a track past the clip's bytes";
    EXPECT_EQ(scene.bank.FindClip(0xC8), nullptr) << "no clip header";
    EXPECT_NE(log.find("Animation clip refused: track 0 of 2"), std::string::npos) << log;
    EXPECT_EQ(scene.bank.FindClipByName("walk.CLIP"), scene.bank.FindClip(0xC4));
    EXPECT_EQ(scene.bank.FindClipByName("run.clip"), nullptr);
}

// A geometry the bank made from its entries gives its device buffers back when the bank
// unloads (the spot banks stream in and out as the car drives).
TEST(ScenaricBank, UnloadingGivesBackTheDeviceBuffersOfItsGeometries)
{
    // Declared ahead of the scene, so the device is still there when the scene and its bank are
    // destroyed.
    testsupport::FakeGeometryDevice device;
    testsupport::Native3DGSpec geometry;
    testsupport::Native3DGStream indices, vertices;
    indices.data = testsupport::IndexStreamData({0, 1, 2}, true);
    vertices.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The triangle below names its streams by their position in this list: 0 for the indices, 1
    // for the vertices.
    geometry.streams = {indices, vertices};
    testsupport::Native3DGPrimitive triangle;
    triangle.vertexCount = 3;
    triangle.indexCount = 3;
    triangle.descriptors[0] = {1, 0};
    triangle.indexStream = 0;
    triangle.vertexStream = 1;
    geometry.geometries.push_back({0x3D6, testsupport::RenderTag("GEOM"), {triangle}});
    BankTestScene scene;
    ScenarioBankSpec spec;
    spec.version = 32;
    spec.raw = {BankTestEntry(9, 1, testsupport::WriteNative3DG(geometry).bytes)};
    spec.keyLists.resize(11);
    // Two keys are in play: 0x3DF finds the whole file in the bank, and 0x3D6 finds the geometry
    // inside that file.
    spec.keyLists[ScenaricBank::kListGeometries] = {{0, 0x3DF}};
    scene.Load(WriteScenarioBank(spec));
    ASSERT_TRUE(scene.bank.IsReady());
    Render3DG* file = scene.bank.FindGeometry(0x3DF);
    RenderSection* section = file && file->FindGeometry(0x3D6) ? file->FindGeometry(0x3D6)->FirstChild() : nullptr;
    ASSERT_NE(section, nullptr);
    // The body is cast to a Primitive below without any further check, so the tag has to be tested
    // first.
    ASSERT_EQ(section->tag, kRenderTagPrimitive);
    ASSERT_TRUE(reinterpret_cast<Primitive*>(section->Body())->Upload());
    EXPECT_EQ(device.LiveBuffers(), 2u) << "the vertex and index buffers";
    // Unloading by hand, rather than leaving it to the destructor, lets the device be asked for
    // its count afterwards. The file and section pointers must not be used from here on.
    scene.bank.Unload();
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

// List 2 claims 0x40000000 pairs. The lists before it keep their content, but list 7 stays empty
// although it is well formed, because the reading ends at the bad count. The count is also a test
// of the arithmetic: times four or eight bytes it wraps to 0 in 32 bits, so a size check done that
// way would let it pass.
TEST(ScenaricBank, AKeyListCountBeyondItsEntryEndsTheTable)
{
    BankTestScene scene;
    ScenarioBankSpec spec;
    spec.version = 7;
    spec.raw = {BankTestEntry(9, 9, {1, 2, 3, 4})};
    BnkEntrySpec table = BankTestEntry(
        8, 6, testsupport::WriteScenarioKeyTable({{{0, 1}}, {{0, 2}}, {{0, 3}}, {}, {}, {}, {}, {{0, 7}}}, 0x8A58C0DE, 2,
                                                 0x40000000));
    std::vector<uint8_t> image =
        testsupport::WriteBnk({spec.raw[0], BankTestEntry(8, 1, testsupport::WriteScenarioHeader(7)), table});
    scene.Load(image);
    EXPECT_EQ(scene.bank.KeyListCount(0), 1u);
    EXPECT_EQ(scene.bank.KeyListCount(1), 1u);
    EXPECT_EQ(scene.bank.KeyListCount(2), 0u);
    EXPECT_EQ(scene.bank.KeyListCount(7), 0u);

    // A table with another magic is ignored.
    BankTestScene other;
    other.Load(testsupport::WriteBnk({spec.raw[0], BankTestEntry(8, 6, testsupport::WriteScenarioKeyTable({{{0, 1}}}, 7))}));
    EXPECT_EQ(other.bank.KeyListCount(0), 0u);
}

// The first half passes fewer bytes than the image says it has, the second passes no size at all.
// In the first the held size has to win; in the second the word in the image is all there is to go
// by.
TEST(ScenaricBank, TheParseNeverReadsBeyondTheBytesHeld)
{
    ScenarioBankSpec spec;
    spec.entities = {WriteEntityRecord(BankTestRecord("Cut", 0), 5)};
    const std::vector<uint8_t> whole = WriteScenarioBank(spec);
    // The held bytes end before the entity array: the image's own size word is not trusted.
    BankTestScene scene;
    // The copy is exactly as long as the held size, so a read past the cut leaves the allocation.
    // The bank still ends up ready, only without the entity.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    scene.Load(cut);
    EXPECT_TRUE(scene.bank.IsReady());
    EXPECT_EQ(scene.bank.FindEntityByType(testsupport::EntityTypeCode("_ENT")), nullptr);

    // Unknown size: the size word at byte 24.
    BankTestScene unknown;
    unknown.Load(whole, nullptr, 0);
    EXPECT_NE(unknown.bank.FindEntityByType(testsupport::EntityTypeCode("_ENT")), nullptr);
}

TEST(ScenaricBank, FileLoadsCompleteInOneUpdateAndAMissingFileLeavesTheBankEmpty)
{
    GSScenaric service;
    testsupport::MemoryBankFiles files;
    // The source is static and so shared by all banks. It points at a local object here and is set
    // back to null at the end of the test, before that object goes away.
    ScenaricBank::fileSource = &files;
    ScenarioBankSpec spec;
    spec.entities = {WriteEntityRecord(BankTestRecord("Disk", 0), 5)};
    spec.entityKeys = {0xD15C};
    files.files["scenarics/a.bnk"] = WriteScenarioBank(spec);

    ScenaricBank bank;
    // The request only records what to load. Reading, parsing and becoming ready all happen in the
    // UpdateLoad that follows, which is why the state is checked in between.
    bank.RequestLoad("scenarics/a.bnk", nullptr, false);
    EXPECT_EQ(bank.state, ScenaricBank::kRequested);
    bank.UpdateLoad();
    EXPECT_TRUE(bank.IsReady());
    ASSERT_NE(bank.FindEntityByKey(0xD15C), nullptr);
    EXPECT_EQ(bank.FindEntityByKey(0), nullptr);
    // The record is called "Disk", so the lookup by name ignores case.
    EXPECT_NE(bank.FindEntity(testsupport::EntityTypeCode("_ENT"), "DISK"), nullptr);

    // A request on a ready bank drops its content first.
    testsupport::StderrLog log;
    bank.RequestLoad("scenarics/missing.bnk", nullptr, false);
    // Checked before UpdateLoad: the old content goes with the request itself, not with the
    // outcome of the new load. A failed load therefore does not bring the former bank back.
    EXPECT_EQ(bank.FindEntityByKey(0xD15C), nullptr);
    bank.UpdateLoad();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Bank load request failed! (streamFromFile() returned false)"), std::string::npos) << text;
    EXPECT_TRUE(bank.IsEmpty());
    EXPECT_TRUE(bank.path.empty());

    // A path of 512 characters only clears the path.
    bank.path = "kept";
    bank.RequestLoad(std::string(512, 'p').c_str(), nullptr, false);
    EXPECT_TRUE(bank.path.empty());
    EXPECT_TRUE(bank.IsEmpty());
    ScenaricBank::fileSource = nullptr;
}

// The actor list receives copies that point back to their templates, while the templates stay in
// the bank. The end of the test follows the order of a teardown: Deactivate removes the copies,
// ReleasePhysics follows, and Unload empties the bank of the templates.
TEST(ScenaricBank, LinkedCopiesArePlacedAndDestroyedWithTheBank)
{
    BankTestScene scene;
    MngActor actors;
    ScenarioBankSpec spec;
    spec.entities = {WriteEntityRecord(BankTestRecord("A", 1), 5), WriteEntityRecord(BankTestRecord("B", 2), 5)};
    Matrix44 placement;
    placement.row[3] = {100.0f, 0.0f, 50.0f, 1.0f};
    // The placement is set before the load because loading with an actor list already places the
    // copies. A at x 1 lands at 1 + 100 = 101, and B at z 0 lands at 0 + 50 = 50.
    scene.bank.SetPlacement(placement);
    scene.Load(WriteScenarioBank(spec), &actors);
    ASSERT_EQ(actors.GetEntityCount(), 2u);
    EXPECT_FLOAT_EQ(actors.FindByName("A")->Position().x, 101.0f);
    EXPECT_FLOAT_EQ(actors.FindByName("B")->Position().z, 50.0f);
    EXPECT_NE(actors.GetEntity(0)->templateEntity, nullptr);

    // A second activation returns at once.
    scene.bank.Activate(&actors);
    EXPECT_EQ(actors.GetEntityCount(), 2u);

    scene.bank.Deactivate();
    EXPECT_EQ(actors.GetEntityCount(), 0u);
    EXPECT_FALSE(scene.bank.placed);
    EXPECT_EQ(scene.bank.state, ScenaricBank::kDeactivated);
    scene.bank.ReleasePhysics();
    scene.bank.Unload();
    EXPECT_TRUE(scene.bank.IsEmpty());
    EXPECT_EQ(scene.bank.entities.elements.size(), 0u);
}

// A null list still uses up the activation: both flags are set, so the later call with a real list
// returns early and links nothing.
TEST(ScenaricBank, WithoutAnActorListActivationLinksNothing)
{
    BankTestScene scene;
    ScenarioBankSpec spec;
    spec.entities = {WriteEntityRecord(BankTestRecord("Alone", 1), 5)};
    scene.Load(WriteScenarioBank(spec));
    scene.bank.Activate(nullptr);
    EXPECT_TRUE(scene.bank.activated);
    EXPECT_TRUE(scene.bank.instantiated);
    MngActor actors;
    scene.bank.Activate(&actors);
    EXPECT_EQ(actors.GetEntityCount(), 0u);
}

// The root's local row is its placement less the origin: x is 1100 - 1000 = 100 and z is -460 -
// (-500) = 40. The origin's w is 0, so the row keeps its w of 1. The child adds its own y of 1 to
// the root's 5, which gives 6.
TEST(ScenaricBank, TheRootTakesThePlacementLessTheOriginDownToItsNodes)
{
    ScenaricRoot root;
    root.ShiftOrigin({1, 2, 3, 0}); // no node: nothing
    RenderInstance rootInstance, childInstance;
    HierarchyNode node, child;
    node.instance = &rootInstance;
    // The two nodes are linked by hand, so the descendant count and the links in both directions
    // have to agree with each other.
    node.descendantCount = 1;
    node.next = &child;
    child.parent = &node;
    child.previous = &node;
    child.instance = &childInstance;
    child.local.row[3] = Vec4{0, 1, 0, 1};
    root.node = &node;
    root.placement.row[3] = Vec4{1100, 5, -460, 1};
    root.ShiftOrigin({1000, 0, -500, 0});
    EXPECT_FLOAT_EQ(node.local.row[3].x, 100.0f);
    EXPECT_FLOAT_EQ(node.local.row[3].z, 40.0f);
    EXPECT_FLOAT_EQ(node.local.row[3].w, 1.0f);
    EXPECT_FLOAT_EQ(rootInstance.world.row[3].x, 100.0f);
    EXPECT_FLOAT_EQ(childInstance.world.row[3].y, 6.0f) << "the children follow";
    EXPECT_FLOAT_EQ(childInstance.world.row[3].z, 40.0f);

    // The bank's placement is the root's.
    ScenaricBank bank;
    Matrix44 placed;
    placed.row[3] = Vec4{7, 8, 9, 1};
    bank.SetPlacement(placed);
    EXPECT_FLOAT_EQ(bank.root.placement.row[3].y, 8.0f);
}
