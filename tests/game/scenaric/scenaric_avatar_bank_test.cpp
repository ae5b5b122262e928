// The scenario's avatar bank: live copies of its templates by owner key and kind, one player
// driver for any key, reference counts, and no more than nine avatars at once.
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "player_data/gs_player_data.h"

#include <gtest/gtest.h>
#include "support/scenario_bank_writer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Templates of the player driver ("AVPL") and the hitch-hiker ("AVHI"); no shop girl.
struct DriverTemplates {
    uint8_t driverRecord[52] = {}; // record headers
    uint8_t hikerRecord[52] = {};
    EntityDriver driver;
    EntityAvatar hiker;
    ScenaricAvatarBank bank;
    DriverTemplates()
    {
        const uint32_t driverCode = ScenaricAvatarBank::TemplateTypeOf(EntityAvatar::kKindPlayerDriver);
        const uint32_t hikerCode = ScenaricAvatarBank::TemplateTypeOf(EntityAvatar::kKindHitchHiker);
        std::memcpy(driverRecord, &driverCode, 4);
        std::memcpy(hikerRecord, &hikerCode, 4);
        driver.record = driverRecord;
        hiker.record = hikerRecord;
        testsupport::SetArrayElements(bank.entities, {{1, &driver}, {2, &hiker}});
    }
};

} // namespace

TEST(ScenaricAvatarBank, KeysKindsAndTheOnePlayerDriver)
{
    DriverTemplates t;
    ScenaricAvatarBank& bank = t.bank;
    EntityAvatar* driver = bank.AcquireAvatar(10, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(driver, &t.driver); // a copy of the template
    EXPECT_NE(driver->AsDriver(), nullptr);
    EXPECT_EQ(driver->kind, EntityAvatar::kKindPlayerDriver);
    // The player driver is the same for any key.
    EXPECT_EQ(bank.AcquireAvatar(20, EntityAvatar::kKindPlayerDriver), driver);
    EXPECT_EQ(bank.GetReferenceCount(driver), 2u);

    // A key of a kind finds its avatar again; the any-key always takes a new slot.
    EntityAvatar* hiker = bank.AcquireAvatar(30, EntityAvatar::kKindHitchHiker);
    ASSERT_NE(hiker, nullptr);
    EXPECT_EQ(bank.AcquireAvatar(30, EntityAvatar::kKindHitchHiker), hiker);
    EntityAvatar* first = bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindHitchHiker);
    EntityAvatar* second = bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindHitchHiker);
    EXPECT_NE(first, second);
    EXPECT_EQ(bank.GetReferenceCount(first), 1u);
    // No template of the kind: nothing.
    EXPECT_EQ(bank.AcquireAvatar(40, EntityAvatar::kKindShopGirl), nullptr);

    // Two references: the first release leaves the avatar, the second deletes it; releasing
    // what no slot holds does nothing.
    bank.ReleaseAvatar(driver);
    EXPECT_EQ(bank.GetReferenceCount(driver), 1u);
    bank.ReleaseAvatar(driver);
    EXPECT_EQ(bank.GetReferenceCount(driver), 0u);
    bank.ReleaseAvatar(&t.hiker);
    EXPECT_EQ(bank.GetReferenceCount(hiker), 2u);
}

TEST(ScenaricAvatarBank, NineAvatarsAtMostAndTheDriverWearsThePlayersOwnConfiguration)
{
    DriverTemplates t;
    std::vector<EntityAvatar*> held;
    for (int i = 0; i < ScenaricAvatarBank::kSlots; ++i)
        held.push_back(t.bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindHitchHiker));
    for (EntityAvatar* avatar : held)
        EXPECT_NE(avatar, nullptr);
    EXPECT_EQ(t.bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindHitchHiker), nullptr);
    t.bank.ReleaseAvatar(held[4]);

    GSAvatar service;
    GSPlayerData player;
    player.GetAvatarConfiguration().style = 7;
    AvatarConfiguration asked;
    asked.style = 3;
    EntityAvatar* driver = t.bank.AcquireConfiguredAvatar(asked, 5, EntityAvatar::kKindPlayerDriver, true);
    ASSERT_NE(driver, nullptr); // the freed slot
    EXPECT_EQ(driver->configuration.style, 7);
    EXPECT_EQ(driver->clotheSet, 1); // the alternative outfit is the bike set
    EntityAvatar* hiker = held[0];
    t.bank.ReleaseAvatar(hiker);
    EXPECT_EQ(t.bank.AcquireConfiguredAvatar(asked, 6, EntityAvatar::kKindHitchHiker)->configuration.style, 3);
}

// The scenario service's start takes the player's driver from its avatar bank without keeping
// a reference: the driver is made once and stays in its slot.
TEST(ScenaricAvatarBank, TheServiceStartMakesThePlayersDriverWithoutAReference)
{
    DriverTemplates t;
    GSScenaric service;
    service.avatarBank = &t.bank;
    service.OnStart();
    EntityAvatar* driver = t.bank.AcquireAvatar(5, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(t.bank.GetReferenceCount(driver), 1u) << "the start's own reference was dropped";
    service.OnStart();
    EXPECT_EQ(t.bank.GetReferenceCount(driver), 1u);
    t.bank.ReleaseAll();
    service.avatarBank = nullptr;
}

namespace {

AvatarViewCamera gBankTestCamera;
bool BankTestCamera(AvatarViewCamera* out)
{
    *out = gBankTestCamera;
    return out->valid;
}

struct BankCameraScope {
    BankCameraScope()
    {
        gBankTestCamera = AvatarViewCamera{};
        gBankTestCamera.valid = true;
        SetAvatarViewCameraSource(&BankTestCamera);
    }
    ~BankCameraScope() { SetAvatarViewCameraSource(nullptr); }
};

void PlaceBankAvatar(EntityAvatar& avatar, float z)
{
    Matrix44 m;
    m.row[3] = {0.0f, 0.0f, z, 1.0f};
    avatar.SetTransform(m, true);
}

} // namespace

TEST(ScenaricAvatarBank, ALoneDriverAnimatesEveryFrameAndNineAnimateByTheirDistanceRank)
{
    BankCameraScope camera;
    {
        DriverTemplates t;
        std::vector<EntityAvatar*> hikers;
        for (int i = 0; i < 4; ++i)
            hikers.push_back(t.bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindHitchHiker));
        EntityAvatar* driver = t.bank.AcquireAvatar(1, EntityAvatar::kKindPlayerDriver);
        ASSERT_EQ(t.bank.SlotAvatar(4), driver);
        for (EntityAvatar* hiker : hikers)
            t.bank.ReleaseAvatar(hiker);
        PlaceBankAvatar(*driver, 500.0f);
        for (int frame = 0; frame < 12; ++frame) {
            t.bank.Update(0.02f, 0.0);
            EXPECT_EQ(driver->animateThisFrame, 1) << frame;
        }
    }
    // Nine drivers placed in shuffled order: rank r animates when (phase + frame) % period is 0.
    DriverTemplates t;
    const float distances[9] = {40, 10, 90, 20, 70, 30, 80, 50, 60}; // rank = distance / 10 - 1
    EntityAvatar* avatars[9];
    for (int i = 0; i < 9; ++i) {
        avatars[i] = t.bank.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindAny);
        ASSERT_NE(avatars[i], nullptr);
        ASSERT_NE(avatars[i]->AsDriver(), nullptr);
        PlaceBankAvatar(*avatars[i], distances[i]);
    }
    const uint32_t periods[9] = {1, 2, 2, 3, 6, 6, 6, 6, 1};
    const uint32_t phases[9] = {0, 0, 1, 2, 0, 1, 3, 4, 0};
    for (uint32_t frame = 1; frame <= 12; ++frame) {
        t.bank.Update(0.02f, 0.0);
        for (int i = 0; i < 9; ++i) {
            const int rank = int(distances[i] / 10.0f) - 1;
            EXPECT_EQ(avatars[i]->animateThisFrame, (phases[rank] + frame) % periods[rank] == 0 ? 1 : 0)
                << "rank " << rank << " frame " << frame;
        }
    }
    // The update-all flag animates everyone.
    t.bank.updateAll = true;
    t.bank.Update(0.02f, 0.0);
    for (EntityAvatar* avatar : avatars)
        EXPECT_EQ(avatar->animateThisFrame, 1);
}

TEST(ScenaricAvatarBank, TheLastReleaseGivesThePooledRenderObjectBack)
{
    DriverTemplates t;
    GSAvatar service;
    EntityAvatar* driver = t.bank.AcquireAvatar(1, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(driver, nullptr);
    PooledAvatarEntry& entry = service.pool.entries[0];
    entry.inUse = true;
    driver->renderObject = &entry;
    t.bank.AddReference(driver);
    EXPECT_EQ(t.bank.FindDriverAvatar(), driver);
    t.bank.ReleaseDriver();
    EXPECT_TRUE(entry.inUse) << "one reference left";
    t.bank.ReleaseAvatar(driver);
    EXPECT_FALSE(entry.inUse) << "the last release ran DetachPhysics";
    EXPECT_EQ(t.bank.FindDriverAvatar(), nullptr);
    EXPECT_TRUE(t.bank.AreAvatarsReady());
}
