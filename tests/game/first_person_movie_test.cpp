// What first person does to the movies of its scene: one branch of a movie shown and given
// back, and the car-data panel filled from the current car's texts.
#include "game/first_person_mode.h"

#include "flash/flash_service_player.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// "/panel" holds "datas_base" (the car-data panel: "g_speed" with its "gauge", and "group"
// with a frame labelled "sport") and "other"; the root also holds "side".
testsupport::VmfMovie FirstPersonPanelMovie()
{
    testsupport::VmfTimeline empty;
    empty.ShowFrame();
    testsupport::VmfTimeline gauge;
    gauge.Place({.depth = 1, .character = 10, .name = "gauge"}).ShowFrame();
    testsupport::VmfTimeline group;
    group.ShowFrame().Label("sport").ShowFrame();
    testsupport::VmfTimeline data;
    data.Place({.depth = 1, .character = 11, .name = "g_speed"}).Place({.depth = 2, .character = 12, .name = "group"}).ShowFrame();
    testsupport::VmfTimeline panel;
    panel.Place({.depth = 1, .character = 13, .name = "datas_base"}).Place({.depth = 2, .character = 10, .name = "other"}).ShowFrame();
    testsupport::VmfMovie movie;
    movie.root.Sprite(10, empty).Sprite(11, gauge).Sprite(12, group).Sprite(13, data).Sprite(14, panel);
    movie.root.Place({.depth = 1, .character = 14, .name = "panel"}).Place({.depth = 2, .character = 10, .name = "side"});
    movie.root.ShowFrame();
    return movie;
}

bool FirstPersonSpriteShown(FlashPlayer& player, const char* path)
{
    FlashSpriteRef ref;
    return player.GetSprite(path, ref) && !ref.IsEmpty() && (ref.Sprite()->flags & kFlashSpriteVisible) != 0;
}

} // namespace

TEST(FirstPersonMovie, OnlyTheBranchAlongThePathShowsUntilItIsGivenBack)
{
    FlashServicePlayer movie(FirstPersonPanelMovie());
    ASSERT_NE(movie.player, nullptr);
    FlashPlayer& player = *movie.player;
    ASSERT_TRUE(FirstPersonSpriteShown(player, "/panel/other"));
    std::vector<std::pair<FlashSprite*, bool>> changed;
    ShowOnlyFlashBranch(player, "/panel/datas_base/group", changed);
    // Each sprite along the path keeps only its next one: "side" is not a child on the path.
    EXPECT_FALSE(FirstPersonSpriteShown(player, "/panel/other"));
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/panel/datas_base"));
    EXPECT_FALSE(FirstPersonSpriteShown(player, "/panel/datas_base/g_speed"));
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/panel/datas_base/group"));
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/side"));
    EXPECT_EQ(changed.size(), 4u);
    RestoreFlashBranch(changed);
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/panel/other"));
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/panel/datas_base/g_speed"));

    // A path that stops resolving changes only what lies before the break.
    ShowOnlyFlashBranch(player, "/panel/missing/group", changed);
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(FirstPersonSpriteShown(player, "/panel/other"));
}

TEST(FirstPersonMovie, TheCarDataPanelTakesTheGaugesAndTheGroupOfTheCurrentCar)
{
    FlashServicePlayer movie(FirstPersonPanelMovie());
    ASSERT_NE(movie.player, nullptr);
    FlashPlayer& player = *movie.player;
    player.SetVariableString("/:cur_speed", "75");
    player.SetVariableString("/:cur_group", "sport");
    UpdateCarDataGauges(&player, "/panel");
    FlashSpriteRef gauge;
    ASSERT_TRUE(player.GetSprite("/panel/datas_base/g_speed/gauge", gauge));
    EXPECT_FLOAT_EQ(gauge.GetProperty(kFlashPropXScale), 75.0f);
    EXPECT_EQ(movie.Text("/panel/datas_base/g_speed:value"), "75");
    // A statistic without its text is left alone.
    EXPECT_EQ(movie.Text("/panel/datas_base/g_accel:value"), "");
    EXPECT_TRUE(movie.OnLabel("panel/datas_base/group", "sport"));
}
