// The pedestrian bank and pools: entries sorted by subtype with their limits, the first
// skeleton and shared material file only, a skeleton taken only when it fits its entry, the
// pools of 60 records; the dressing of a display (model choice, clothing variants), the
// animator's binding and pose, drawing and finding models.
#include "world/gs_pedestrians.h"

#include "core/name_hash.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_world_answers.h"
#include "render/animation/anim_skeleton.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/detail_bank_writer.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The key under which the tests store the bank in memory. It has to equal the path LoadBank asks
// for, or the service starts without a bank.
constexpr const char* kPedestrianBank = "EURO/BNK/CHARACTERS/PEDESTRIANS.bnk";

// Builds a skeleton entry whose bones form one chain: with 3 bones, bone 1 hangs on bone 0 and
// bone 2 on bone 1, while bone 0 keeps the default parent.
std::vector<uint8_t> PedestrianSkeleton(uint32_t bones)
{
    std::vector<testsupport::SkeletonBoneSpec> spec(bones);
    for (uint32_t i = 1; i < bones; ++i)
        spec[i].parent = int32_t(i - 1);
    std::vector<uint8_t> entry(32, 0); // the head before the skeleton
    const std::vector<uint8_t> skeleton = testsupport::WriteSkeleton(spec);
    entry.insert(entry.end(), skeleton.begin(), skeleton.end());
    return entry;
}

} // namespace

// Each entry is placed by its subtype, the third value here, and not by its file name. Every kind
// has a limit, and what exceeds it is dropped while the rest of the bank still loads.
TEST(PedestrianBankTest, EntriesAreSortedByTheirSubtypeWithinTheirLimits)
{
    testsupport::ShaderTableFixture shaders;
    std::vector<testsupport::BnkEntrySpec> entries;
    const std::vector<uint8_t> scene = testsupport::WriteNative3DD({}).bytes;
    // Five scenes more than the 20 a group can hold; the surplus must not spill over into the
    // other group.
    for (int i = 0; i < 25; ++i)
        entries.push_back({"m" + std::to_string(i) + ".3dd", 1, 0, scene});
    entries.push_back({"f.3dd", 1, 4, scene});
    const std::vector<uint8_t> materials = testsupport::WriteDetailMaterials({"SKIN"});
    entries.push_back({"m.2dm", 1, 2, materials});
    // The two male skeletons differ in bone count, so the 3 read back below proves that the first
    // was kept.
    entries.push_back({"male.skl", 1, 3, PedestrianSkeleton(3)});
    entries.push_back({"male2.skl", 1, 3, PedestrianSkeleton(5)}); // a second one: ignored
    entries.push_back({"shared.2dm", 1, 9, materials});
    entries.push_back({"shared2.2dm", 1, 9, materials}); // ignored
    // Seven files for the five clothing slots, so two are left over.
    for (int i = 0; i < 7; ++i)
        entries.push_back({"slot" + std::to_string(i) + ".2dm", 1, 10, materials});
    // A subtype past those the bank sorts; it must change none of the counts.
    entries.push_back({"other", 1, 11, materials});
    // The female skeleton's tables run past its entry: it is not taken.
    std::vector<uint8_t> cut = PedestrianSkeleton(4);
    // Only the tail is cut off, so the skeleton's head still describes 4 bones while the data for
    // them end 20 bytes early. The load has to compare the two before it uses the tables.
    cut.resize(cut.size() - 20);
    entries.push_back({"female.skl", 1, 7, cut});
    testsupport::MemoryBankFiles files;
    files.files[kPedestrianBank] = testsupport::WriteBnk(entries);

    GSPedestrians service;
    EXPECT_STREQ(service.GetName(), "Service : Pedestrian");
    service.LoadBank(&files, nullptr, false);
    AvatarCommonBnk& bank = service.GetBank();
    ASSERT_TRUE(bank.IsContentLoaded());
    EXPECT_EQ(bank.GetSceneCount(0), 20u);
    EXPECT_EQ(bank.GetSceneCount(1), 1u);
    EXPECT_EQ(bank.GetMaterialFileCount(0), 1u);
    EXPECT_EQ(bank.GetSlotVariantCount(), AvatarCommonBnk::kSlots);
    ASSERT_NE(bank.GetSkeleton(0), nullptr);
    EXPECT_EQ(bank.GetSkeleton(0)->BoneCount(), 3u);
    EXPECT_EQ(bank.GetSkeleton(1), nullptr);
    EXPECT_TRUE(bank.GetSharedMaterials().IsBound());
    // Out-of-range accessors answer none.
    EXPECT_EQ(bank.GetScene(2, 0), nullptr);
    EXPECT_EQ(bank.GetScene(0, 20), nullptr);
    // Model 25 is past the limit of 20, and the answer is 0, the same as for a model whose value
    // was not set.
    EXPECT_EQ(bank.GetModelValue(1, 25), 0);
    EXPECT_EQ(bank.GetSceneCount(5), 0u);
    service.Release();
    EXPECT_FALSE(bank.IsContentLoaded());
}

TEST(PedestrianBankTest, ThePoolsHoldSixtyRecordsEach)
{
    testsupport::MemoryBankFiles files;
    GSPedestrians service;
    service.LoadBank(&files, nullptr, false); // no bank: the pools exist all the same
    EXPECT_FALSE(service.GetBank().IsLoaded());
    std::vector<PedestrianDisplay*> displays;
    for (uint32_t i = 0; i < GSPedestrians::kPoolSize; ++i) {
        // The index serves as owner id, so each record of the pool has a different owner.
        displays.push_back(service.AcquireDisplay(int32_t(i)));
        ASSERT_NE(displays.back(), nullptr);
        ASSERT_NE(service.AcquireAnimator(int32_t(i)), nullptr);
    }
    EXPECT_EQ(service.AcquireDisplay(60), nullptr);
    EXPECT_EQ(service.AcquireAnimator(60), nullptr);
    EXPECT_EQ(service.CountDisplaysInUse(), 60u);
    // Releasing one record in the middle of a full pool leaves a single free place, so the next
    // request must return this same record.
    service.ReleaseDisplay(displays[7]);
    EXPECT_EQ(displays[7]->ownerId, -1);
    EXPECT_EQ(service.AcquireDisplay(99), displays[7]);
}

namespace {

// Gives each model's instance its own key, 0x1000 for model 0 up to 0x1002 for model 2, so a test
// can tell from the hash code which model was spawned.
constexpr uint64_t PedestrianInstanceKey(int model)
{
    return 0x1000 + uint64_t(model);
}

// A bank of three male models (material files "TOP" of colour = the model's index and a
// "SKIN" of no slot), a male skeleton of 3 bones, a shared file of both materials and the five
// slot variant files, TOP's of three colours 100, 101, 102.
std::vector<uint8_t> DressingBank()
{
    std::vector<testsupport::BnkEntrySpec> entries;
    for (int m = 0; m < 3; ++m) {
        entries.push_back({"m" + std::to_string(m) + ".3dd", 1, 0, testsupport::WritePedestrianScene(PedestrianInstanceKey(m))});
        entries.push_back({"m" + std::to_string(m) + ".2dm", 1, 2,
                           testsupport::WritePedestrianMaterials({{"TOP", float(m)}, {"SKIN", 50.0f}})});
    }
    entries.push_back({"male.skl", 1, 3, PedestrianSkeleton(3)});
    // The shared materials have the colour -1, which no model and no variant uses. An override
    // that took its colour from here would be noticed at once.
    entries.push_back({"shared.2dm", 1, 9, testsupport::WritePedestrianMaterials({{"TOP", -1.0f}, {"SKIN", -1.0f}})});
    // The order of these files is the order of the slots: TOP is the third and so has index 2, the
    // slot that PedestrianWanting fills in.
    for (const char* slot : {"ACC", "BOD", "TOP", "BOT", "SHADOW"}) {
        std::vector<std::pair<std::string, float>> variants = {{slot, 200.0f}};
        if (std::string(slot) == "TOP")
            variants = {{"TOP", 100.0f}, {"TOP", 101.0f}, {"TOP", 102.0f}};
        entries.push_back({std::string(slot) + ".2dm", 1, 10, testsupport::WritePedestrianMaterials(variants)});
    }
    return testsupport::WriteBnk(entries);
}

struct DressedService {
    // Members are destroyed in reverse order, so the service goes first, while the shader tables
    // and files it was loaded with still exist.
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    GSPedestrians service;
    DressedService()
    {
        files.files[kPedestrianBank] = DressingBank();
        service.LoadBank(&files, nullptr, false);
    }
    ~DressedService() { service.Release(); }
};

// Describes a pedestrian by the way its model is chosen and the way its TOP is chosen. The other
// slots keep their defaults, which is enough because the test models have no material for them.
PedestrianDescription PedestrianWanting(int32_t modelMode, int32_t modelIndex, int32_t topMode, int32_t topVariant)
{
    PedestrianDescription d;
    d.modelMode = modelMode;
    d.modelIndex = modelIndex;
    d.slots[2] = {topMode, topVariant};
    return d;
}

} // namespace

TEST(PedestrianServiceTest, DressingChoosesTheModelAndTheClothingVariantOfEachSlot)
{
    DressedService fixture;
    GSPedestrians& service = fixture.service;
    AvatarCommonBnk& bank = service.GetBank();
    ASSERT_EQ(bank.GetSceneCount(0), 3u);
    ASSERT_EQ(bank.GetSlotVariantCount(), 5u);
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    // Needs gpScenaric to be set, as the answers installed here reach the random state through it.
    InstallScenaricWorldAnswers(); // the shared random state comes from the scenario
    RenderSection* topSection = bank.GetSharedMaterials().FindMaterialSection(ComputeNameKey("TOP"));
    ASSERT_NE(topSection, nullptr);
    // The overrides refer to the shared material by address, so the test needs that same address
    // to compare with.
    const Material* sharedTop = reinterpret_cast<const Material*>(topSection->Body());

    struct Case {
        const char* what;
        PedestrianDescription description;
        int model;   // -1: no instance
        float colour; // the override's colour, NAN for no override
    };
    // The models' values are still 0, so asking for 9 finds none. The same description succeeds
    // later, once model 1 is given the value 9.
    PedestrianDescription noMatch = PedestrianWanting(2, 0, 0, 0);
    noMatch.matchValue = 9;
    PedestrianDescription female = PedestrianWanting(1, 0, 0, 0);
    female.group = 1;
    PedestrianDescription beyond = PedestrianWanting(1, 0, 0, 0);
    beyond.group = 2;
    // A variant beyond the list is treated according to the mode: mode 2 wraps it, 7 % 3 = 1 and
    // so colour 101, while mode 1 does not and leaves the model's own colour, as with index 5.
    const Case cases[] = {
        {"slot mode 2: variant 7 of 3 is 1", PedestrianWanting(1, 2, 2, 7), 2, 101.0f},
        {"slot mode 1 picks the index", PedestrianWanting(1, 1, 1, 2), 1, 102.0f},
        {"slot mode 1 past the variants: the model's own", PedestrianWanting(1, 1, 1, 5), 1, 1.0f},
        {"slot mode 0: the model's own", PedestrianWanting(1, 2, 0, 1), 2, 2.0f},
        {"model mode 0 takes the first model", PedestrianWanting(0, 2, 0, 0), 0, 0.0f},
        {"model mode 2 without a match", noMatch, -1, NAN},
        {"model index past the scenes", PedestrianWanting(1, 3, 0, 0), -1, NAN},
        {"a group without models", female, -1, NAN},
        {"no group 2", beyond, -1, NAN},
    };
    // One display serves all the cases, so each spawn must also clear away the one before: a
    // failed choice has to leave no instance behind.
    PedestrianDisplay* display = service.AcquireDisplay(0);
    ASSERT_NE(display, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.SpawnDisplay(display, c.description);
        if (c.model < 0) {
            EXPECT_EQ(display->instance, nullptr);
            // The colour of these cases is NAN, which compares unequal to everything, so they must
            // not reach the checks below.
            continue;
        }
        ASSERT_NE(display->instance, nullptr);
        EXPECT_EQ(display->scene, bank.GetScene(0, uint32_t(c.model)));
        EXPECT_EQ(display->instance->hashcode, PedestrianInstanceKey(c.model));
        EXPECT_EQ(display->instance->flags & 0x30u, 0x30u);
        // Until an animator is linked the instance uses the shared identity palette, so it has
        // valid matrices to draw with.
        EXPECT_EQ(display->instance->bonePalette, ScenaricIdentityBonePalette());
        EXPECT_EQ(display->skeleton, bank.GetSkeleton(0));
        // One override: the TOP slot's colour on the shared TOP material (SKIN has no slot).
        ASSERT_EQ(display->overrideCount, 1u);
        EXPECT_EQ(display->setup.count, 1u);
        // The setup points into the display itself, so a display must stay where it is while its
        // instance is in use.
        EXPECT_EQ(display->setup.parameters, display->overrides);
        const ShaderParameter& o = display->overrides[0];
        EXPECT_EQ(o.material, sharedTop);
        EXPECT_EQ(o.parameterIndex, 212u);
        EXPECT_EQ(o.numVectors, 1u);
        EXPECT_EQ(o.data[0], c.colour);
    }

    // Mode 2 picks among the models whose value is the match value.
    bank.SetModelValue(0, 1, 9);
    service.SpawnDisplay(display, noMatch);
    ASSERT_NE(display->instance, nullptr);
    EXPECT_EQ(display->scene, bank.GetScene(0, 1));
    EXPECT_NE(scenaric.randomState, 12345u);

    service.ReleaseDisplay(display);
    EXPECT_EQ(display->instance, nullptr);
    EXPECT_EQ(display->scene, nullptr);
    EXPECT_FALSE(display->inUse);
    service.ReleaseDisplay(display); // not in use: nothing
    // The scenario is a local of this test, so the global must not keep its address.
    gpScenaric = nullptr;
}

// Binding ties an animator to the skeleton of one group, linking lends its palette to a display,
// and the use count decides when the binding ends. The test follows one animator through all
// three.
TEST(PedestrianServiceTest, AnAnimatorBindsToOneGroupAndLendsItsPoseToTheDisplay)
{
    DressedService fixture;
    GSPedestrians& service = fixture.service;
    PedestrianAnimator* animator = service.AcquireAnimator(0);
    PedestrianDisplay* display = service.AcquireDisplay(0);
    ASSERT_TRUE(animator && display);
    EXPECT_FALSE(service.BindAnimator(animator, 1, nullptr)); // no female skeleton
    ASSERT_TRUE(service.BindAnimator(animator, 0, nullptr));
    // Binding again to the same group succeeds and changes nothing; another group is refused until
    // the animator has been released.
    EXPECT_TRUE(service.BindAnimator(animator, 0, nullptr));
    EXPECT_FALSE(service.BindAnimator(animator, 1, nullptr));
    EXPECT_EQ(animator->player.BoneCount(), 3);
    animator->player.Update(0.0f);

    service.SpawnDisplay(display, PedestrianWanting(1, 0, 0, 0));
    ASSERT_NE(display->instance, nullptr);
    service.LinkAnimator(animator, display);
    // The palette is lent by address and not copied, so the animator's storage must stay valid as
    // long as the display uses it.
    EXPECT_EQ(display->instance->bonePalette, animator->palette.data());
    EXPECT_EQ(display->instance->numPaletteBones, 3u);
    // An inactive animator does not just skip the link: it takes away the palette that the display
    // already had.
    animator->active = false;
    service.LinkAnimator(animator, display);
    EXPECT_EQ(display->instance->bonePalette, nullptr);
    // An animator of another skeleton leaves the display as it is.
    animator->active = true;
    service.LinkAnimator(animator, display);
    const Matrix44* linked = display->instance->bonePalette;
    PedestrianAnimator other;
    // This animator was not bound and has no skeleton, so it does not fit the display and the
    // earlier link stays. A null animator, in contrast, removes the link.
    service.LinkAnimator(&other, display);
    EXPECT_EQ(display->instance->bonePalette, linked);
    service.LinkAnimator(nullptr, display);
    EXPECT_EQ(display->instance->bonePalette, nullptr);

    // The last user unbinds it.
    ++animator->useCount;
    service.ReleaseAnimator(animator);
    EXPECT_TRUE(animator->active);
    service.ReleaseAnimator(animator);
    EXPECT_FALSE(animator->active);
    EXPECT_EQ(animator->boundGroup, -1);
    EXPECT_EQ(animator->state, 2);
    EXPECT_EQ(animator->ownerId, -1);
    EXPECT_EQ(animator->player.Skeleton(), nullptr);
    // The record is free again and is handed out to a new owner.
    EXPECT_EQ(service.AcquireAnimator(5), animator);
}

TEST(PedestrianServiceTest, DrawingAndFindingModels)
{
    DressedService fixture;
    GSPedestrians& service = fixture.service;
    PedestrianDisplay* display = service.AcquireDisplay(0);
    service.SpawnDisplay(display, PedestrianWanting(1, 1, 0, 0));
    ASSERT_NE(display->instance, nullptr);
    RenderScene scene;
    // The scene needs its content before drawing, since that holds the list the instances are
    // added to.
    scene.CreateContent(nullptr, nullptr, nullptr, 0, "NEAR");
    service.DrawDisplay(&scene, display);
    // A reference and not a copy, so the second check below sees anything the empty display might
    // have added.
    const std::vector<RenderInstance*>& drawn = scene.GetContent()->instances;
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], display->instance);
    PedestrianDisplay empty;
    service.DrawDisplay(&scene, &empty);
    EXPECT_EQ(drawn.size(), 1u);

    // The key 0x1002 belongs to model 2. Finding it stores the 7 in the service's own table; an
    // unknown key answers false.
    EXPECT_TRUE(service.FindModel(PedestrianInstanceKey(2), 7));
    EXPECT_EQ(service.GetOwnModelValue(0, 2), 7);
    EXPECT_EQ(service.GetBank().GetModelValue(0, 2), 0); // the bank's values stay
    EXPECT_FALSE(service.FindModel(0x9999, 7));
    service.ReleaseDisplay(display);
}
