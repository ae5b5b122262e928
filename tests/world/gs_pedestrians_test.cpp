// The pedestrian bank and pools: entries sorted by subtype with their limits, the first
// skeleton and shared material file only, a skeleton taken only when it fits its entry, and
// the pools of 60 records.
#include "world/gs_pedestrians.h"

#include "render/animation/anim_skeleton.h"
#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/detail_bank_writer.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kPedestrianBank = "EURO/BNK/CHARACTERS/PEDESTRIANS.bnk";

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

TEST(PedestrianBankTest, EntriesAreSortedByTheirSubtypeWithinTheirLimits)
{
    testsupport::ShaderTableFixture shaders;
    std::vector<testsupport::BnkEntrySpec> entries;
    const std::vector<uint8_t> scene = testsupport::WriteNative3DD({}).bytes;
    for (int i = 0; i < 25; ++i)
        entries.push_back({"m" + std::to_string(i) + ".3dd", 1, 0, scene});
    entries.push_back({"f.3dd", 1, 4, scene});
    const std::vector<uint8_t> materials = testsupport::WriteDetailMaterials({"SKIN"});
    entries.push_back({"m.2dm", 1, 2, materials});
    entries.push_back({"male.skl", 1, 3, PedestrianSkeleton(3)});
    entries.push_back({"male2.skl", 1, 3, PedestrianSkeleton(5)}); // a second one: ignored
    entries.push_back({"shared.2dm", 1, 9, materials});
    entries.push_back({"shared2.2dm", 1, 9, materials}); // ignored
    for (int i = 0; i < 7; ++i)
        entries.push_back({"slot" + std::to_string(i) + ".2dm", 1, 10, materials});
    entries.push_back({"other", 1, 11, materials});
    // The female skeleton's tables run past its entry: it is not taken.
    std::vector<uint8_t> cut = PedestrianSkeleton(4);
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
        displays.push_back(service.AcquireDisplay(int32_t(i)));
        ASSERT_NE(displays.back(), nullptr);
        ASSERT_NE(service.AcquireAnimator(int32_t(i)), nullptr);
    }
    EXPECT_EQ(service.AcquireDisplay(60), nullptr);
    EXPECT_EQ(service.AcquireAnimator(60), nullptr);
    EXPECT_EQ(service.CountDisplaysInUse(), 60u);
    service.ReleaseDisplay(displays[7]);
    EXPECT_EQ(displays[7]->ownerId, -1);
    EXPECT_EQ(service.AcquireDisplay(99), displays[7]);
}
