// The clothes catalogue over a clothes database of the test's own, a fake avatar, a real
// movie player and, where money and wardrobe matter, a new career: categories and counts,
// the purchase, the help texts, and an avatar the tables have no row for.
#include "game/avatar/avatar_catalog_scene.h"
#include "game/avatar/avatar_cursors.h"
#include "flash/flash_entity.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"

#include "../mechanism/mechanism_career.h"
#include "avatar_scene_fixture.h"

#include <gtest/gtest.h>

using avatartest::AvatarWorld;
using avatartest::CatalogueMovie;
using avatartest::ClotheRowOf;
using avatartest::FakeAvatar;

namespace {

// A brand's catalogue of a man's clothes: two tops and a placeholder top, an accessory in
// each set, a bottom of another brand.
std::vector<ClotheRow> CatalogueRows()
{
    // With the brand set to TORVEL, a man's car catalogue keeps two tops and one accessory.
    // NO_MESH drops out as a placeholder and M_JEANS for its brand, and M_LID counts only in the
    // bike set.
    return {ClotheRowOf(10, "PART_TOP", "Male", "Car", "TORVEL", 3, "M_TEE", 100),
            ClotheRowOf(11, "PART_TOP", "Male", "Car", "TORVEL", 2, "M_POLO", 200),
            ClotheRowOf(12, "PART_TOP", "Male", "Car", "TORVEL", 1, "NO_MESH", 0),
            ClotheRowOf(20, "PART_GLASSES", "Male", "Car", "TORVEL", 1, "M_SUN", 50),
            ClotheRowOf(21, "PART_HELMET", "Male", "Bike", "TORVEL", 1, "M_LID", 50),
            ClotheRowOf(30, "PART_BOTTOM", "Male", "Car", "VODE", 1, "M_JEANS", 80)};
}

// Wires a scene to the fake world, avatar and movie. The members the scene points to are declared
// before it, so they are built earlier and destroyed later than the scene.
struct Catalogue {
    explicit Catalogue(int32_t set = 0) : world(CatalogueRows()), avatar(0, set)
    {
        // The filter has to be in place before the cursors are built, because they are built over
        // the clothes that pass it.
        scene.brandFilter = "TORVEL";
        scene.avatar = &avatar;
        scene.clothesList = &world.service.parts.clothes;
        scene.player = movie.player;
        scene.BuildCursors();
        scene.SyncCursors(&avatar);
    }
    // The fake avatar isn't the scene's to keep, so the pointer is cleared before the scene's own
    // destructor runs.
    ~Catalogue() { scene.avatar = nullptr; }
    // The array size of 5 takes exactly four characters and the terminator, so a code of another
    // length doesn't compile.
    bool Send(const char (&code)[5]) { return scene.OnFlashMessage(FlashCode(code), movie.player); }

    AvatarWorld world;
    FakeAvatar avatar;
    CatalogueMovie movie;
    AvatarCatalogScene scene;
};

} // namespace

TEST(AvatarCatalogScene, AccessoriesFollowTheWornSetAndCountsLeaveThePlaceholdersOut)
{
    struct Case {
        int32_t set;
        int32_t accKind;
        const char* nbAcc;
    } cases[] = {{0, 7, "1"}, {1, 8, "1"}, {3, 9, ""}};
    // The same text "acc" stands for kind 7 or 8 depending on the set. Set 3 has no accessories:
    // it gives 9, the answer for no category, and an empty count.
    for (const Case& c : cases) {
        Catalogue cat(c.set);
        ASSERT_NE(cat.movie.player, nullptr);
        cat.movie.player->SetVariableString("/:WhatItemCat", "acc");
        EXPECT_EQ(cat.scene.GetCurrentCategory(), c.accKind) << "set " << c.set;
        cat.scene.RefreshItemCounts();
        EXPECT_EQ(cat.movie.Text("/:Nb_Acc"), c.nbAcc) << "set " << c.set;
        if (c.set == 0) {
            EXPECT_EQ(cat.movie.Int("/:Nb_Tops"), 2) << "the placeholder top is left out";
            EXPECT_EQ(cat.movie.Int("/:Nb_Bottoms"), 0) << "another brand's bottom";
        }
    }
    Catalogue cat;
    // The category text must match as a whole: "top" without its s and the empty text both give 9.
    for (const auto& [text, kind] : std::vector<std::pair<const char*, int>>{
             {"tops", 3}, {"bottoms", 4}, {"shoes", 6}, {"hands", 5}, {"top", 9}, {"", 9}}) {
        cat.movie.player->SetVariableString("/:WhatItemCat", text);
        EXPECT_EQ(cat.scene.GetCurrentCategory(), kind) << text;
    }
}

TEST(AvatarCatalogScene, TheHelpTextSaysWhetherTheCategoryOffersClothes)
{
    Catalogue cat;
    cat.movie.player->SetVariableString("/:WhatItemCat", "tops");
    EXPECT_TRUE(cat.Send("drhe"));
    EXPECT_EQ(cat.scene.helpId, 61445810u);
    EXPECT_STREQ(cat.scene.countText, "2");

    // A new filter has no effect on cursors already built, so they are destroyed, rebuilt and
    // synced to the avatar again. With no clothe of that brand, the help id changes and the count
    // falls to 0.
    cat.scene.brandFilter = "NOBRAND";
    cat.scene.DestroyCursors();
    cat.scene.BuildCursors();
    cat.scene.SyncCursors(&cat.avatar);
    EXPECT_TRUE(cat.Send("drhe"));
    EXPECT_EQ(cat.scene.helpId, 57545810u);
    EXPECT_STREQ(cat.scene.countText, "0");

    // An unknown category has no help text of its own, and the movie is given an error text
    // instead.
    cat.movie.player->SetVariableString("/:WhatItemCat", "hats");
    cat.Send("drhe");
    EXPECT_EQ(cat.movie.Text("/:dressing_help"), "Error");
}

TEST(AvatarCatalogScene, MoneyEqualToThePriceBuysAndAnOwnedColourIsWornForFree)
{
    MechanismCareerScope career;
    Catalogue cat;
    Driver& driver = career.Career().GetDriver();
    // The tee costs 100, so this is the smallest amount that can buy it.
    driver.SetMoney(100);
    cat.movie.player->SetVariableString("/:WhatItemCat", "tops");
    const AvatarClothePart* tee = cat.world.Clothe(10);
    ASSERT_EQ(cat.scene.GetSelectedClothe(3), tee);
    cat.scene.RefreshItem(3);
    EXPECT_EQ(cat.movie.Int("/:IsEnoughMoney"), 1);
    EXPECT_EQ(cat.movie.Int("/:Solded"), 0);
    EXPECT_EQ(cat.movie.Text("/:WhatBrand"), "Brand00");
    // The amount spent is compared as a difference, so the test doesn't depend on what a new
    // career starts with.
    const int32_t spentBefore = career.Stat(52);

    EXPECT_TRUE(cat.Send("buit"));
    EXPECT_EQ(driver.GetMoney(), 0);
    EXPECT_EQ(career.Stat(61), 1);
    EXPECT_EQ(career.Stat(52) - spentBefore, 100);
    EXPECT_TRUE(tee->IsColourOwned(0));
    EXPECT_EQ(cat.movie.Int("/:Solded"), 1);
    // The indices are set 0 and kind 3, the tops. The purchase must reach both the avatar on
    // screen and the configuration kept by the career.
    EXPECT_EQ(cat.avatar.entry.clotheIds[0][3], 10) << "worn";
    EXPECT_EQ(career.service.GetAvatarConfiguration().clotheId[0][3], 10) << "stored";

    // The owned colour again: worn and stored without charge or statistic.
    driver.SetMoney(100);
    // The top is taken off first, so that finding it worn again proves the second message did
    // something.
    cat.avatar.entry.clotheIds[0][3] = AvatarConfiguration::kNoClothe;
    EXPECT_TRUE(cat.Send("buit"));
    EXPECT_EQ(driver.GetMoney(), 100);
    EXPECT_EQ(career.Stat(61), 1);
    EXPECT_EQ(cat.avatar.entry.clotheIds[0][3], 10);

    // Short of money: nothing changes.
    driver.SetMoney(99);
    *cat.scene.currentColour[3] = 2;
    // Colour 2 isn't owned yet and costs 100 against 99 in hand. The message still counts as
    // handled, but the money stays and no ownership is recorded.
    EXPECT_TRUE(cat.Send("buit"));
    EXPECT_FALSE(tee->IsColourOwned(2));
    EXPECT_EQ(driver.GetMoney(), 99);
}

TEST(AvatarCatalogScene, NothingSelectedShowsTheItemSold)
{
    Catalogue cat;
    cat.movie.player->SetVariableString("/:WhatItemCat", "bottoms");
    // The only bottom in the rows belongs to another brand, so the category is empty and there is
    // no clothe to select.
    ASSERT_EQ(cat.scene.GetSelectedClothe(4), nullptr);
    cat.scene.RefreshItem(4);
    // With no clothe to show, the item is marked as sold and its price is cleared.
    EXPECT_EQ(cat.movie.Int("/:Solded"), 1);
    EXPECT_EQ(cat.movie.Text("/:WhatBrand"), "none");
    EXPECT_EQ(cat.movie.Int("/:CurrentPrice"), 0);
    EXPECT_TRUE(cat.Send("buit")) << "handled, nothing bought";
}

TEST(AvatarCatalogScene, AnAvatarNeverDressedOrWithoutABodyHasNoCurrentCursors)
{
    for (const bool noBody : {false, true}) {
        // Two ways to have nothing to point at: set 3, which stands for an avatar without clothes
        // on, and a dressed set whose body record is missing.
        Catalogue cat(noBody ? 0 : 3);
        if (noBody) {
            cat.avatar.entry.body.record = nullptr;
            // The constructor has already synced with the body in place, so a second sync is
            // needed for the missing record to take effect.
            cat.scene.SyncCursors(&cat.avatar);
        }
        for (int k = 0; k < AvatarCatalogScene::kKinds; ++k) {
            EXPECT_EQ(cat.scene.currentCursor[k], nullptr) << k;
            EXPECT_EQ(cat.scene.currentColour[k], nullptr) << k;
        }
        cat.movie.player->SetVariableString("/:WhatItemCat", "tops");
        // Next item, next colour and buy must all be accepted while the cursors are null, without
        // following them.
        EXPECT_TRUE(cat.Send("neit"));
        EXPECT_TRUE(cat.Send("neco"));
        EXPECT_TRUE(cat.Send("buit"));
        EXPECT_EQ(cat.avatar.entry.clotheIds[0][3], AvatarConfiguration::kNoClothe) << "nothing worn";
    }
}
