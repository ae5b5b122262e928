/*
 * Builds avatar banks in memory and checks how they are loaded, searched, cached and released. The
 * tests write bank images into a fake file source, which the code under test reaches through a
 * global pointer, and then look at the bank's public state. A load either finishes within the call
 * or stays in flight until the fake completes it or is waited for. The later tests put banks
 * behind a cache of one slot, where a reference count decides about eviction, and behind the owner
 * of the two common banks and the cache's buffer.
 */
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "game/avatar/avatar_bnk.h"
#include "render/animation/anim_skeleton.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/vulkan/bitmap.h"
#include "support/avatar_writer.h"
#include "support/log_capture.h"
#include "support/memory_avatar_bank_files.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using testsupport::AvatarBankBitmap;
using testsupport::AvatarBankGeometry;
using testsupport::AvatarBankMaterial;
using testsupport::AvatarBankScene;
using testsupport::AvatarBankSkeleton;
using testsupport::WriteAvatarBank;

namespace {

// Installs the fake file source for the length of one test. The source is a member, so the global
// pointer is cleared in TearDown before the object goes away.
class AvatarBankTest : public testing::Test {
protected:
    void SetUp() override { gpAvatarBankFiles = &files; }
    void TearDown() override { gpAvatarBankFiles = nullptr; }

    // Counts how often a path was asked for, which tells a cache hit from a second read of the
    // same bank.
    size_t Requests(const std::string& path) const
    {
        return size_t(std::count(files.memory.requested.begin(), files.memory.requested.end(), path));
    }
    // Adds a bank with one material named after the bank plus "_MAT". That suffix is what makes a
    // bank list the material, so a bank loaded from here reports a material count of 1.
    void AddClotheBank(const std::string& name)
    {
        files.memory.files["Avatar/CLOTHES/TORVEL/" + name + ".bnk"] =
            WriteAvatarBank({AvatarBankMaterial(name + "\\" + name + "_MAT.2DM")});
    }

    // Materials pick their shaders when they bind.
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryAvatarBankFiles files;
};

} // namespace

// The folder ends at the last backslash. A forward slash doesn't separate, so "A/B" stays whole,
// and a file with nothing before its extension gives an empty name.
TEST(AvatarBnkNames, BaseNamesDropTheFolderAndTheExtension)
{
    EXPECT_EQ(AvatarBnk::BaseName("COMMON\\M_BLOUSON_MAT.2DM"), "M_BLOUSON_MAT");
    EXPECT_EQ(AvatarBnk::BaseName("A\\B\\C.3DG"), "C");
    EXPECT_EQ(AvatarBnk::BaseName("SKIN.2DB"), "SKIN");
    EXPECT_EQ(AvatarBnk::BaseName("A\\.2DB"), "");
    EXPECT_EQ(AvatarBnk::BaseName("A/B.2DB"), "A/B");
}

TEST_F(AvatarBankTest, ABoundBankFindsItsFilesByKeyAndPath)
{
    const uint64_t geometryKey = ComputeNameKey("MAN_BODY");
    // Four materials go in and one is meant to be listed. "_MAT" has nothing before the suffix,
    // "MAT" lacks the underscore and "M_BLOUSON" lacks the suffix.
    files.memory.files["Avatar/COMMON_BODIES.bnk"] = WriteAvatarBank({
        AvatarBankScene("BODIES\\MAN.3DD"),
        AvatarBankGeometry("BODIES\\MAN_BODY.3DG", geometryKey),
        AvatarBankMaterial("BODIES\\M_BLOUSON_MAT.2DM"),
        AvatarBankMaterial("BODIES\\_MAT.2DM"),
        AvatarBankMaterial("BODIES\\MAT.2DM"),
        AvatarBankMaterial("BODIES\\M_BLOUSON.2DM"),
        AvatarBankBitmap("BODIES\\SKIN.2DB", "SKIN"),
        AvatarBankSkeleton("BODIES\\MAN.XSB"),
    });
    AvatarBnk bank(true);
    EXPECT_EQ(bank.FindSkeleton("BODIES\\MAN"), nullptr); // not parsed yet
    ASSERT_TRUE(bank.Load("Avatar/", "COMMON_BODIES", false, 0, true));
    EXPECT_EQ(bank.state, AvatarBnk::kStateLoaded);
    EXPECT_TRUE(bank.contentReady);
    EXPECT_EQ(bank.name, "COMMON_BODIES");

    ASSERT_EQ(bank.GetMaterialCount(), 1);
    EXPECT_EQ(bank.GetMaterialKey(0), ComputeNameKey("M_BLOUSON_MAT"));
    // The lookup returns a pointer into the bank's own array, so the result belongs to the bank.
    EXPECT_EQ(bank.FindMaterialFile(ComputeNameKey("M_BLOUSON_MAT")), &bank.materials[0]);
    EXPECT_EQ(bank.FindMaterialFile(ComputeNameKey("_MAT")), nullptr);
    EXPECT_EQ(bank.FindGeometryFile(geometryKey), &bank.geometries[0]);
    EXPECT_EQ(bank.FindGeometryFile(geometryKey + 1), nullptr);
    ASSERT_EQ(bank.GetBitmapCount(), 1);
    EXPECT_EQ(bank.FindBitmap(ComputeNameKey("SKIN")), &bank.bitmaps[0]);
    {
        // The failed lookup runs twice because each capture is stopped once: the first checks the
        // severity and source file, the second the message with the key and bank name.
        testsupport::StderrLog log;
        EXPECT_EQ(bank.FindBitmap(1234), nullptr);
        EXPECT_NE(log.Stop().find("[ERROR] game/avatar/avatar_bnk.cpp:"), std::string::npos);
    }
    testsupport::StderrLog log;
    bank.FindBitmap(1234);
    EXPECT_NE(log.Stop().find(" >> The 2db ( 1234 ) is not found in bank: COMMON_BODIES\n"), std::string::npos);

    uint32_t size = 0;
    EXPECT_NE(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, ComputeNameKey("SKIN"), &size), nullptr);
    EXPECT_GT(size, 80u);
    // A key alone isn't enough: the bitmap's key asked for as geometry finds nothing.
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeGeometry, ComputeNameKey("SKIN")), nullptr);
    EXPECT_NE(bank.FindSceneImage("BODIES\\MAN"), nullptr);
    // This material was not listed for want of the suffix, yet its raw image can still be found by
    // path.
    EXPECT_NE(bank.FindMaterialImage("BODIES\\M_BLOUSON"), nullptr);
    EXPECT_EQ(bank.FindMaterialImage(""), nullptr);
    // Path and extension match the scene entry here, but the type doesn't, and that alone makes
    // the lookup fail.
    EXPECT_EQ(bank.FindEntryData("BODIES\\MAN", ".3DD", AvatarBnk::kTypeGeometry), nullptr);
    const uint8_t* skeleton = bank.FindSkeleton("BODIES\\MAN", &size);
    ASSERT_NE(skeleton, nullptr);
    // The first 32 bytes of the entry are skipped, and the size is reduced by the same amount so
    // that the check stays within the entry.
    EXPECT_NE(AnimSkeleton::Check(skeleton + 32, size - 32), nullptr);

    // Unloading takes the bank back to its initial state: default name, empty lists, and no lookup
    // that still reaches the old image.
    bank.Unload();
    EXPECT_EQ(bank.state, AvatarBnk::kStateNotLoaded);
    EXPECT_EQ(bank.name, "NoName");
    EXPECT_EQ(bank.GetMaterialCount() + bank.GetBitmapCount() + bank.GetGeometryCount(), 0);
    EXPECT_FALSE(bank.contentReady);
    EXPECT_EQ(bank.FindSceneImage("BODIES\\MAN"), nullptr);
}

TEST_F(AvatarBankTest, LookupsByKeyAnswerTheFirstEntryOfTheTypeAndFollowTheBankLoadedNow)
{
    // SKIN occurs three times: once as a scene and twice as a bitmap in different folders. All
    // three share one key, since the key comes from the name without folder and extension.
    files.memory.files["Avatar/FIRST.bnk"] = WriteAvatarBank({
        AvatarBankScene("A\\SKIN.3DD"),
        AvatarBankBitmap("A\\SKIN.2DB", "SKIN"),
        AvatarBankBitmap("B\\SKIN.2DB", "SKIN"),
    });
    files.memory.files["Avatar/SECOND.bnk"] = WriteAvatarBank({AvatarBankBitmap("C\\HAIR.2DB", "HAIR")});
    AvatarBnk bank(false);
    ASSERT_TRUE(bank.Load("Avatar/", "FIRST", false, 0, true));
    const uint64_t skin = ComputeNameKey("SKIN");
    // Comparing with the lookup by path proves which of the two bitmaps was answered: the one in
    // folder A, which comes first in the bank.
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, skin), bank.FindEntryData("A\\SKIN", ".2DB", AvatarBnk::kTypeBitmap));
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeScene, skin), bank.FindSceneImage("A\\SKIN"));
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, ComputeNameKey("HAIR")), nullptr);

    // The second bank is loaded over the first without an unload between. A key remembered from
    // the first bank would point into an image that has been replaced.
    ASSERT_TRUE(bank.Load("Avatar/", "SECOND", false, 0, true));
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, skin), nullptr);
    EXPECT_NE(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, ComputeNameKey("HAIR")), nullptr);
    bank.Unload();
    EXPECT_EQ(bank.FindEntryDataByKey(AvatarBnk::kTypeBitmap, ComputeNameKey("HAIR")), nullptr);
}

TEST_F(AvatarBankTest, OnlyBindingBanksBindGeometryAndBitmapsAndNoMoreThan64)
{
    std::vector<testsupport::AvatarBankEntry> entries;
    // One entry more than the limit of each kind. The geometry keys run from 0x1000 to 0x1040, so
    // 0x103F is the last one kept.
    for (int i = 0; i < 65; ++i) {
        entries.push_back(AvatarBankGeometry("G\\G" + std::to_string(i) + ".3DG", 0x1000 + uint64_t(i)));
        entries.push_back(AvatarBankMaterial("M\\M" + std::to_string(i) + "_MAT.2DM"));
    }
    entries.push_back(AvatarBankBitmap("B\\SKIN.2DB", "SKIN"));
    files.memory.files["Avatar/MANY.bnk"] = WriteAvatarBank(entries);
    AvatarBnk binding(true);
    ASSERT_TRUE(binding.Load("Avatar/", "MANY", false, 0, true));
    EXPECT_EQ(binding.GetGeometryCount(), 64);
    EXPECT_EQ(binding.GetMaterialCount(), 64);
    EXPECT_NE(binding.FindGeometryFile(0x1000 + 63), nullptr);
    EXPECT_EQ(binding.FindGeometryFile(0x1000 + 64), nullptr); // the 65th is ignored

    // A default bank doesn't bind. The same file then yields no geometry or bitmap files, while
    // the materials are still listed up to the limit.
    AvatarBnk plain;
    ASSERT_TRUE(plain.Load("Avatar/", "MANY", false, 0, true));
    EXPECT_EQ(plain.GetGeometryCount() + plain.GetBitmapCount(), 0);
    EXPECT_EQ(plain.GetMaterialCount(), 64); // "_MAT" materials whatever the flag says
}

TEST_F(AvatarBankTest, MissingBanksAreLoggedAndStayUnloaded)
{
    AvatarBnk bank;
    testsupport::StderrLog log;
    // Both ways of loading are tried on a missing file: the first call asks for a background read,
    // the second for a finished load. Each must return false and leave a message with the full
    // path.
    EXPECT_FALSE(bank.Load("Avatar/CLOTHES/TORVEL/", "M_NONE", true, 0, false));
    EXPECT_FALSE(bank.Load("Avatar/", "COMMON_NONE", false, 0, true));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("[WARN]  game/avatar/avatar_bnk.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(" >> bank Avatar/CLOTHES/TORVEL/M_NONE.bnk doesnt exist\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" >> Failed to load avatar bank 'Avatar/COMMON_NONE.bnk'\n"), std::string::npos) << text;
    EXPECT_EQ(bank.state, AvatarBnk::kStateNotLoaded);
    // The name is set as soon as a load starts, so a failed load has to put the default back.
    EXPECT_EQ(bank.name, "NoName");
}

TEST_F(AvatarBankTest, UnloadingABankInFlightWaitsForItsRead)
{
    AddClotheBank("M_BLOUSON");
    AvatarBnk bank;
    // The third argument makes the read asynchronous: Load returns true with the bank still
    // loading, although its name is already set and one read is pending.
    ASSERT_TRUE(bank.Load("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", true, 0, false));
    EXPECT_EQ(bank.state, AvatarBnk::kStateLoading);
    EXPECT_EQ(bank.name, "M_BLOUSON");
    EXPECT_EQ(files.memory.PendingCount(), 1u);
    // The unload can't just drop the bank, as the pending read would then complete into a bank
    // that has been given up. It waits once and leaves no read behind.
    bank.Unload();
    EXPECT_EQ(files.waits, 1);
    EXPECT_EQ(files.memory.PendingCount(), 0u);
    EXPECT_EQ(bank.state, AvatarBnk::kStateNotLoaded);
    EXPECT_EQ(bank.name, "NoName");

    // A new load waits for the one in flight too, and starts from an unloaded bank.
    ASSERT_TRUE(bank.Load("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", true, 0, false));
    ASSERT_TRUE(bank.Load("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", true, 0, false));
    // One wait came from the unload above and one from the second of these loads. The first had
    // nothing in flight to wait for.
    EXPECT_EQ(files.waits, 2);
    // The last read is completed by the fake itself and not through a wait, which takes the bank
    // from loading to loaded.
    files.memory.CompleteAll();
    EXPECT_EQ(bank.state, AvatarBnk::kStateLoaded);
    EXPECT_EQ(bank.GetMaterialCount(), 1);
}

TEST_F(AvatarBankTest, TheCacheKeepsOneBankAndEvictsItOnlyWhenUnreferenced)
{
    AddClotheBank("M_BLOUSON");
    AddClotheBank("M_BAGGY");
    AvatarBnkCache cache;
    AvatarBnk* first = nullptr;
    // The cache was empty, so this call loads the bank and returns it in the same step.
    ASSERT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", false, false, first), AvatarBnkCache::kFound);
    ASSERT_EQ(first, &cache.slots[0]);
    EXPECT_EQ(first->state, AvatarBnk::kStateLoaded);
    AvatarBnk* again = nullptr;
    ASSERT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", false, false, again), AvatarBnkCache::kFound);
    EXPECT_EQ(again, first);
    EXPECT_EQ(Requests("Avatar/CLOTHES/TORVEL/M_BLOUSON.bnk"), 1u); // one load

    // Acquire doesn't hold the bank for the caller. The reference is counted by hand, and until
    // then the bank may be evicted by the next request.
    ++first->refCount;
    AvatarBnk* other = nullptr;
    // The only slot is referenced, so the request is turned away before any file is read, and the
    // bank in use keeps its name and state.
    EXPECT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_BAGGY", false, false, other), AvatarBnkCache::kNoSlot);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(first->name, "M_BLOUSON");
    EXPECT_EQ(first->state, AvatarBnk::kStateLoaded);
    EXPECT_EQ(Requests("Avatar/CLOTHES/TORVEL/M_BAGGY.bnk"), 0u);

    --first->refCount;
    ASSERT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_BAGGY", false, false, other), AvatarBnkCache::kFound);
    // The slot is reused in place: the older pointer now shows M_BAGGY, so a bank pointer kept
    // without a reference can change its contents.
    EXPECT_EQ(other, first);
    EXPECT_EQ(other->name, "M_BAGGY");
    EXPECT_NE(other->FindMaterialFile(ComputeNameKey("M_BAGGY_MAT")), nullptr);
    // The evicted bank has left the list, and the new one is its only member.
    EXPECT_EQ(cache.head, other);
    EXPECT_EQ(other->next, nullptr);

    // A bank that is not there: the load fails, the slot is free again.
    EXPECT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_NONE", false, false, other), AvatarBnkCache::kFailed);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(cache.head, nullptr);
    ASSERT_EQ(cache.Acquire("Avatar/CLOTHES/TORVEL/", "M_BLOUSON", false, false, other), AvatarBnkCache::kFound);
}

TEST_F(AvatarBankTest, TheCommonBanksStayLoadedAndTheCacheReadsIntoItsBuffer)
{
    // The common banks are looked up below the resource root, so the files are registered with
    // that prefix.
    const std::string root = GetFileServiceSettings().ResourceRoot();
    files.memory.files[root + "Avatar/COMMON_BODIES.bnk"] =
        WriteAvatarBank({AvatarBankBitmap("BODIES\\SKIN.2DB", "SKIN"), AvatarBankSkeleton("BODIES\\MAN.XSB")});
    files.memory.files[root + "Avatar/CLOTHES/COMMON_CLOTHES.bnk"] =
        WriteAvatarBank({AvatarBankGeometry("HAIR\\M_HAIR.3DG", 0x77)});
    files.memory.files[root + "Avatar/CLOTHES/TORVEL/M_BAGGY.bnk"] =
        WriteAvatarBank({AvatarBankMaterial("M_BAGGY\\M_BAGGY_MAT.2DM")});
    AvatarBanks banks;
    ASSERT_TRUE(banks.LoadCommonBanks());
    // Each common bank carries a reference from its owner.
    EXPECT_EQ(banks.commonBodies.refCount, 1);
    EXPECT_EQ(banks.commonClothes.refCount, 1);
    EXPECT_NE(banks.commonBodies.FindBitmap(ComputeNameKey("SKIN")), nullptr);
    EXPECT_NE(banks.commonClothes.FindGeometryFile(0x77), nullptr);
    ASSERT_NE(banks.cacheBuffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(banks.cacheBuffer) % 16, 0u);

    AvatarBnk* clothe = nullptr;
    ASSERT_EQ(banks.cache.Acquire((root + "Avatar/CLOTHES/TORVEL/").c_str(), "M_BAGGY", false, false, clothe),
              AvatarBnkCache::kFound);
    // The clothe bank's image lies in the shared buffer and not in memory of its own, which is
    // what IsExternal reports.
    EXPECT_EQ(clothe->Image(), banks.cacheBuffer);
    EXPECT_TRUE(clothe->IsExternal());
    EXPECT_EQ(clothe->GetMaterialCount(), 1);

    // The buffer goes away here, so the cached bank that read into it must be unloaded too. The
    // bank pointer itself stays valid, as the slot is part of the cache.
    banks.ReleaseCommonBanks();
    EXPECT_EQ(banks.cacheBuffer, nullptr);
    EXPECT_EQ(banks.cache.head, nullptr);
    EXPECT_EQ(clothe->name, "NoName");
    EXPECT_EQ(banks.commonBodies.state, AvatarBnk::kStateNotLoaded);
    EXPECT_EQ(banks.commonClothes.Image(), nullptr);
}
