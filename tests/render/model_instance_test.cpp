// Model instances of scenario entities: their serialised records in both bank-version forms,
// file resolution through a bank, and what they instantiate from a scene file.
#include "render/model_instance.h"

#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/object_pool.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

namespace {

// Holds what a model keeps pointing at during one test: the scenario service, the record bytes,
// the scene file and the collection. TearDown runs before these members are destroyed, so a test
// has to release its models and free its instances itself. Whatever it still holds is counted as a
// leak.
class ModelInstanceTest : public testing::Test {
protected:
    void SetUp() override { gpScenaric = &scenaric; }
    void TearDown() override
    {
        gpScenaric = nullptr;
        // The pools are shared by the whole process, so the counts are compared with those taken
        // when the fixture was built and not with zero.
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
    }

    // Reads a record written for the bank version.
    bool ReadRecord(ModelInstance& model, const testsupport::ModelRecordSpec& spec, uint32_t version)
    {
        // Read gets no version argument, so the service's version and the form the writer produces
        // are set together here and have to agree.
        scenaric.formatVersion = version;
        // The bytes go into a member because the model keeps pointers into them, such as
        // sceneFileRef. A second call replaces them, so check the pointers of an earlier model
        // before reading the next one.
        record = testsupport::WriteModelRecord(spec, version);
        RecordCursor cursor(record.data(), record.size());
        return model.Read(cursor);
    }

    // A scene of `descriptors` instance descriptors and hierarchies whose root records have
    // the given parents (-1 none; a record index otherwise).
    Render3DD* LoadScene(int descriptors, std::vector<int> rootParents)
    {
        testsupport::Native3DDSpec spec;
        for (int i = 0; i < descriptors; ++i) {
            testsupport::Native3DDInstance d;
            d.hashcode = 0x100 + uint64_t(i);
            // Two levels with different distances let a test tell which one was taken: 500 is the
            // last level's, 50 the first's.
            d.levels = {{-1, 50.0f}, {-1, 500.0f}};
            spec.instances.push_back(d);
        }
        for (size_t h = 0; h < rootParents.size(); ++h) {
            // Hierarchy h gets record h as its root, so the parent numbers in rootParents are also
            // hierarchy numbers. With {1, 0} each root names the other as its parent.
            spec.records.push_back({0, 0, 0, 0, rootParents[h], {}});
            spec.hierarchies.push_back({0x200 + h, int(h)});
        }
        sceneImage = testsupport::WriteNative3DD(spec).bytes;
        EXPECT_TRUE(scene.Load(sceneImage.data(), sceneImage.size()));
        collection.AddSceneFile(&scene);
        return &scene;
    }

    GSScenaric scenaric;
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    uint64_t nodesBefore = FileCollection3D::GetNodePool().InUse();
    // Declared before scene and collection and therefore destroyed after them, since scene is
    // loaded from the bytes in sceneImage.
    std::vector<uint8_t> record, sceneImage;
    Render3DD scene;
    FileCollection3D collection;
};

} // namespace

// A new model shows the defaults first. Then a record of version 20 and one of version 3 are read,
// and last the reference counts below three, where the derived file counts have to stop at zero.
TEST_F(ModelInstanceTest, RecordsReadInBothVersionForms)
{
    ModelInstance fresh;
    EXPECT_EQ(fresh.kind, ModelInstance::kKindNone);
    EXPECT_EQ(fresh.word1, 1);
    EXPECT_EQ(fresh.proxyUsable, 1);
    EXPECT_EQ(fresh.lodDistance, 10000000.0f);
    EXPECT_EQ(fresh.worldLod.scale, 1.0f);

    ModelInstance modern;
    // Five references are scene, geometry and three more, so filesAfterGeometry is 5 - 2 = 3. The
    // first of those three is the material, which leaves two bitmaps.
    ASSERT_TRUE(ReadRecord(modern, {0xF00D, 5, {1, 2, 3, 4, 5}, {9, 9}, {}}, 20));
    EXPECT_EQ(modern.proxyHashcode, 0xF00Du);
    EXPECT_EQ(modern.kind, ModelInstance::kKindFiles);
    EXPECT_EQ(modern.filesAfterGeometry, 3u);
    EXPECT_EQ(modern.GetBitmapFileCount(), 2u);
    EXPECT_EQ(modern.trailingCount, 2u);
    EXPECT_EQ(modern.sceneFileRef, record.data() + 12);

    ModelInstance old;
    // The references start at byte 4 here and at byte 12 in the newer form, because the eight
    // bytes of the proxy hashcode are absent. Three references end with the material, so no bitmap
    // is left.
    ASSERT_TRUE(ReadRecord(old, {0, 3, {1, 2, 3}, {}, {}}, 3)); // no proxy hashcode, no entries
    EXPECT_EQ(old.proxyHashcode, 0u);
    EXPECT_EQ(old.sceneFileRef, record.data() + 4);
    EXPECT_EQ(old.trailingEntries, nullptr);
    EXPECT_EQ(old.GetBitmapFileCount(), 0u);

    // One or two references still carry three fields, and no file after the geometry file.
    for (uint32_t n : {1u, 2u}) {
        // Taking two from a count of one would fall below zero, so the result has to be held at 0.
        ModelInstance few;
        ASSERT_TRUE(ReadRecord(few, {0, n, {1, 2, 3}, {}, {}}, 10)) << n;
        EXPECT_EQ(few.filesAfterGeometry, 0u) << n;
        EXPECT_EQ(few.GetBitmapFileCount(), 0u) << n;
    }
    ModelInstance none;
    // A count of zero is a valid record: Read succeeds, but the model stays without files and
    // keeps no pointer into the bytes.
    ASSERT_TRUE(ReadRecord(none, {0, 0, {}, {}, {}}, 10));
    EXPECT_EQ(none.kind, ModelInstance::kKindNone);
    EXPECT_EQ(none.sceneFileRef, nullptr);
}

// Each record promises more than its bytes hold. Read has to say so in the log, return false and
// leave the model as if nothing had been read.
TEST_F(ModelInstanceTest, RecordsShorterThanTheirCountsAreRefused)
{
    struct Case {
        const char* name;
        testsupport::ModelRecordSpec spec;
    };
    // The first case counts six references and writes five. The second has two fields where three
    // are carried even for a count of 2. The third writes one entry under a count of 2. The last
    // is a valid empty record, cut below to two bytes so that not even the count can be read.
    const Case cases[] = {
        {"references", {0, 6, {1, 2, 3, 4, 5}, {}, {}}},
        {"three fields", {0, 2, {1, 2}, {}, {}}},
        {"entries", {0, 3, {1, 2, 3}, {7}, 2u}},
        {"no count", {0, 0, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        ModelInstance model;
        scenaric.formatVersion = 10;
        record = testsupport::WriteModelRecord(c.spec, 10);
        if (std::string(c.name) == "no count")
            record.resize(2);
        RecordCursor cursor(record.data(), record.size());
        // The capture has to begin before Read, or the message would be missed.
        testsupport::StderrLog log;
        EXPECT_FALSE(model.Read(cursor)) << c.name;
        EXPECT_NE(log.Stop().find("does not fit"), std::string::npos) << c.name;
        EXPECT_EQ(model.kind, ModelInstance::kKindNone) << c.name;
        // A caller that ignores the result still finds no pointer into the refused record.
        EXPECT_EQ(model.sceneFileRef, nullptr) << c.name;
    }
}

TEST_F(ModelInstanceTest, FilesResolveThroughTheBankAndTwoReferencesLeaveTheMaterialUnused)
{
    Render3DD* scenePtr = LoadScene(1, {});
    ScenaricBank bank;
    bank.scenes = {{0x51, scenePtr}};
    // These addresses are made up. They are only compared and must not be followed, which is also
    // what makes the Instantiate call further down a real check.
    auto* material = reinterpret_cast<Render2DM*>(uintptr_t(0x1000));
    auto* bitmap = reinterpret_cast<Render2DB*>(uintptr_t(0x2000));
    bank.materials = {{0x53, material}};
    bank.bitmaps = {{0x54, bitmap}};
    ModelInstance model;
    // The fields are scene, geometry, material and then bitmaps, so 0x54 is bitmap 0. A reference
    // of 0 means no file and resolves to null.
    ASSERT_TRUE(ReadRecord(model, {0, 4, {0x51, 0, 0x53, 0x54}, {}, {}}, 10));
    model.ResolveFiles(&bank);
    EXPECT_EQ(model.sceneFile, scenePtr);
    EXPECT_EQ(model.geometryFile, nullptr);
    EXPECT_EQ(model.materialFile, material);
    EXPECT_EQ(model.GetBitmapFile(0), bitmap);
    EXPECT_EQ(ModelInstance::ResolveBitmapFile(&bank, 0), nullptr);
    EXPECT_EQ(ModelInstance::ResolveMaterialFile(&bank, 0x53), material);

    // Reference count 2: the third field is read as the material reference but not used (a
    // bogus pointer would crash the linking).
    ModelInstance two;
    ASSERT_TRUE(ReadRecord(two, {0, 2, {0x51, 0, 0x53}, {}, {}}, 10));
    two.ResolveFiles(&bank);
    EXPECT_EQ(two.materialFile, material);
    EXPECT_NE(two.Instantiate(&collection, false), nullptr);
    EXPECT_NE(two.instance, nullptr);
    // The release has to come before TearDown counts the pools. The first model was never
    // instantiated and holds nothing to give back.
    two.Release();
    EXPECT_EQ(two.instance, nullptr);
    EXPECT_EQ(two.collection, nullptr);
}

// A lookup asks the given bank first and then the service's registered banks in their order, and
// ends at the first one that has the reference.
TEST_F(ModelInstanceTest, ReferencesTheBankLacksComeFromTheFirstOfTheServicesBanksThatHasThem)
{
    auto* own = reinterpret_cast<Render2DM*>(uintptr_t(0x1000));
    auto* first = reinterpret_cast<Render2DM*>(uintptr_t(0x2000));
    auto* second = reinterpret_cast<Render2DM*>(uintptr_t(0x3000));
    auto* bitmap = reinterpret_cast<Render2DB*>(uintptr_t(0x4000));
    ScenaricBank bank, empty, a, b;
    bank.materials = {{0x53, own}};
    a.materials = {{0x60, first}};
    b.materials = {{0x60, second}, {0x61, second}};
    b.bitmaps = {{0x54, bitmap}};
    // A null entry and an empty bank stand in front, so the search has to step over both before it
    // reaches a.
    scenaric.registeredBanks = {nullptr, &empty, &a, &b};
    // Reference 0x60 is in both a and b, and a wins because it is registered earlier. 0x61 is only
    // in b, 0x62 is nowhere, and 0 gives null.
    const struct {
        const ScenaricBank* bank;
        uint64_t reference;
        Render2DM* file;
    } cases[] = {
        {&bank, 0x53, own}, {&bank, 0x60, first}, {nullptr, 0x60, first}, {&bank, 0x61, second},
        {&bank, 0x62, nullptr}, {&bank, 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelInstance::ResolveMaterialFile(c.bank, c.reference), c.file) << std::hex << c.reference;
    EXPECT_EQ(ModelInstance::ResolveBitmapFile(nullptr, 0x54), bitmap);
    // A record read without a bank resolves through the service alone.
    ModelInstance model;
    // No bank has the scene 0x51. It stays null without keeping the material and the bitmap from
    // being resolved.
    ASSERT_TRUE(ReadRecord(model, {0, 4, {0x51, 0, 0x61, 0x54}, {}, {}}, 10));
    model.ResolveFiles(nullptr);
    EXPECT_EQ(model.sceneFile, nullptr);
    EXPECT_EQ(model.materialFile, second);
    EXPECT_EQ(model.GetBitmapFile(0), bitmap);
    // The service outlives the local banks it points to, so the list is emptied before they go.
    scenaric.registeredBanks.clear();
}

// With at most one hierarchy the model becomes a single instance, provided the file has exactly
// one descriptor. With several hierarchies it becomes a tree, made from one whose root has no
// parent.
TEST_F(ModelInstanceTest, TheSceneFileDecidesBetweenOneInstanceAndOneTree)
{
    struct Case {
        const char* name;
        int descriptors;
        std::vector<int> rootParents;
        bool instance, hierarchy;
    };
    // In {1, 0} both roots have a parent, so nothing is made. In {0, -1} the first root names
    // record 0 as its parent and is passed over, and the second is taken. Three descriptors under
    // one hierarchy leave no single one to choose.
    const Case cases[] = {
        {"one hierarchy, one descriptor", 1, {-1}, true, false},
        {"one hierarchy, several descriptors", 3, {-1}, false, false},
        {"no hierarchy, one descriptor", 1, {}, true, false},
        {"two hierarchies, every root with a parent", 1, {1, 0}, false, false},
        {"two hierarchies, the second a root", 1, {0, -1}, false, true},
    };
    for (const Case& c : cases) {
        // File and collection are new in each pass, so the counts after Release concern this case
        // alone.
        Render3DD file;
        FileCollection3D own;
        testsupport::Native3DDSpec spec;
        for (int i = 0; i < c.descriptors; ++i) {
            testsupport::Native3DDInstance d;
            d.hashcode = 0x100 + uint64_t(i);
            d.levels = {{-1, 50.0f}, {-1, 500.0f}};
            spec.instances.push_back(d);
        }
        for (size_t h = 0; h < c.rootParents.size(); ++h) {
            spec.records.push_back({0, 0, 0, 0, c.rootParents[h], {}});
            spec.hierarchies.push_back({0x200 + h, int(h)});
        }
        std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
        ASSERT_TRUE(file.Load(image.data(), image.size())) << c.name;
        own.AddSceneFile(&file);
        ScenaricBank bank;
        bank.scenes = {{0x51, &file}};
        ModelInstance model;
        ASSERT_TRUE(ReadRecord(model, {0, 3, {0x51, 0, 0}, {}, {}}, 10));
        model.ResolveFiles(&bank);
        // The result is null exactly when neither an instance nor a tree was made.
        void* last = model.Instantiate(&own, false);
        EXPECT_EQ(model.instance != nullptr, c.instance) << c.name;
        EXPECT_EQ(model.hierarchy != nullptr, c.hierarchy) << c.name;
        EXPECT_EQ(last != nullptr, c.instance || c.hierarchy) << c.name;
        if (c.instance) {
            EXPECT_EQ(model.lodDistance, 500.0f) << c.name; // the last level's distance
        }
        // Without a proxy the model itself is drawn.
        model.UpdateLodState(0, 0);
        EXPECT_EQ(model.modelShown, 1) << c.name;
        EXPECT_EQ(model.proxyShown, 0) << c.name;
        RenderInstance* chosen = nullptr;
        HierarchyNode* tree = nullptr;
        // The choice has to be harmless for a model that made nothing: both results are then null.
        model.ChooseSceneObject(&chosen, &tree);
        EXPECT_EQ(chosen, model.instance) << c.name;
        EXPECT_EQ(tree, c.instance ? nullptr : model.hierarchy) << c.name;
        model.Release();
        EXPECT_EQ(own.GetInstances().count + own.GetNodes().count, 0u) << c.name;
    }
}

// Each case gives UpdateLodState another mix of context flags, type code and proxy state, and
// checks which of proxy and model it shows. Afterwards the model takes over the proxy's distance.
TEST_F(ModelInstanceTest, TheProxyIsChosenUnlessTheContextOrTheTypeCodeAsksForTheModel)
{
    LoadScene(1, {});
    ScenaricBank bank;
    bank.scenes = {{0x51, &scene}};
    ModelInstance model;
    ASSERT_TRUE(ReadRecord(model, {0, 3, {0x51, 0, 0}, {}, {}}, 10));
    model.ResolveFiles(&bank);
    model.Instantiate(&collection, false);
    ASSERT_NE(model.instance, nullptr);
    // A proxy as the world would hand it over, with levels of its own.
    RenderInstance* proxy = collection.InstantiateInstanceByHashcode(0x100);
    // The threshold and the metric differ from each other and from the model's own 500, so the
    // result at the end shows where it came from.
    proxy->levels[1].threshold = 300.0f;
    proxy->distanceMetric = 400.0f;
    model.worldLod.instance = proxy;

    struct Case {
        uint32_t contextFlags, typeCode;
        uint8_t usable;
        uint8_t proxyShown, modelShown;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 0},                               // the proxy cannot be set up: shown alone
        {kModelContextNoProxy, 0, 0, 0, 1},            // the context wants models
        {0, kModelTypeCodeAlwaysModel, 0, 0, 1},       // "TRLI" entities draw their model
        {0, 0, 1, 0, 0},                               // no LOD manager: the choice stays
    };
    for (const Case& c : cases) {
        // Both shown flags are cleared for each case. The last one expects them untouched, and a 1
        // left by the case before would spoil that check.
        model.proxyUsable = c.usable;
        model.proxyShown = 0;
        model.modelShown = 0;
        model.UpdateLodState(c.contextFlags, c.typeCode);
        EXPECT_EQ(model.proxyShown, c.proxyShown) << c.contextFlags << " " << c.typeCode;
        EXPECT_EQ(model.modelShown, c.modelShown) << c.contextFlags << " " << c.typeCode;
    }
    RenderInstance* chosen = nullptr;
    HierarchyNode* tree = nullptr;
    // Set by hand, because the last case left neither of the two shown.
    model.proxyShown = 1;
    model.ChooseSceneObject(&chosen, &tree);
    EXPECT_EQ(chosen, proxy);

    // A shown model with a usable proxy takes the proxy's distance: min(300, 400).
    model.proxyUsable = 1;
    model.UpdateLodState(kModelContextNoProxy, 0);
    EXPECT_EQ(model.instance->distanceMetric, 300.0f);
    EXPECT_EQ(model.instance->flags & RenderInstance::kFlagAutoLevel, 0u);

    // The proxy is detached before it is freed, so Release finds no pointer to an instance that is
    // already back in the pool.
    model.worldLod.instance = nullptr;
    collection.FreeInstance(proxy);
    model.Release();
}
