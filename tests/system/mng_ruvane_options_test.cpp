/*
 * Checks the menus that work across two movies, CONFIGPC's and their own. A test puts a movie
 * variable or a sprite label in place as the movie itself would, calls Update, and then reads the
 * state, the flags, the page list or the variables written back. What is set in a movie takes
 * effect at the next Update, so the order of these steps matters.
 */
#include "system/mng_ruvane_options.h"

#include "../flash/flash_service_player.h"
#include "game/gm_base.h"
#include "game_mode_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A menu movie shaped as CONFIGPC's and RUVANE's: "/menus/ss_menus/ssm" with the entry sprites
// "sur1".."sur12" (labels "valid" and "change"), "/help" and the other root sprites.
testsupport::VmfMovie RuvaneMenuMovie()
{
    testsupport::VmfMovie movie;
    movie.sprites = 64;
    movie.nodes = 128;
    // The entry has four frames, with "valid" on the second and "change" on the fourth; the
    // unlabelled frames keep the two apart and leave a new entry on neither.
    testsupport::VmfTimeline entry;
    entry.ShowFrame();
    entry.Label("valid").ShowFrame();
    entry.ShowFrame();
    entry.Label("change").ShowFrame();
    testsupport::VmfTimeline ssm;
    // All twelve entries share character 9, but each needs its own depth, since a depth holds one
    // object at a time.
    for (uint16_t n = 1; n <= 12; ++n)
        ssm.Place({.depth = n, .character = 9, .name = "sur" + std::to_string(n)});
    ssm.ShowFrame();
    testsupport::VmfTimeline subMenus;
    subMenus.Place({.depth = 1, .character = 10, .name = "ssm"}).ShowFrame();
    for (const char* label : {"ruvane_1", "ruvane_2", "ruvane_3", "ruvane_4"})
        subMenus.Label(label).ShowFrame();
    testsupport::VmfTimeline menus;
    menus.Place({.depth = 1, .character = 11, .name = "ss_menus"}).ShowFrame();
    for (const char* label : {"default", "open", "close"})
        menus.Label(label).ShowFrame();
    testsupport::VmfTimeline plain;
    plain.ShowFrame();
    for (const char* label : {"back", "ruvane_1", "ruvane_2", "ruvane_3", "ruvane_4"})
        plain.Label(label).ShowFrame();
    movie.root.Sprite(9, entry);
    movie.root.Sprite(10, ssm);
    movie.root.Sprite(11, subMenus);
    movie.root.Sprite(12, menus);
    movie.root.Sprite(13, plain);
    movie.root.Place({.depth = 1, .character = 12, .name = "menus"});
    // Depth 1 is taken by "menus", so the four plain sprites go to depths 2 to 5.
    uint16_t depth = 2;
    for (const char* name : {"help", "fond", "keymap", "mouse"})
        movie.root.Place({.depth = depth++, .character = 13, .name = name});
    movie.root.ShowFrame();
    return movie;
}

// Holds two separate instances of the same movie, so "/:WhereTo" can differ between them; only
// CONFIGPC's starts on "options". The menuCommand hook reads command at each call, so a test
// presses or releases by assigning it, and the rig must stay where it was built.
struct RuvaneMenuRig {
    FlashServicePlayer config{RuvaneMenuMovie()};
    FlashServicePlayer own{RuvaneMenuMovie()};
    MngRuvaneOptions menus;
    int32_t command = 0;

    RuvaneMenuRig()
    {
        menus.ownMovie = own.player;
        menus.configMovie = config.player;
        menus.menuCommand = [this] { return command; };
        config.player->SetVariableString("/:WhereTo", "options");
    }
    std::string ConfigText(const char* variable) { return config.Text(variable); }
};

TEST(MngRuvaneOptions, TheNinthEntryAppearsOnlyBesideEightRetailEntries)
{
    // Only a count of 8 gains an entry. Since 9 is also the count once the entry is added, leaving
    // 9 alone keeps further updates from adding another.
    for (int32_t count : {7, 8, 9}) {
        RuvaneMenuRig rig;
        rig.config.player->SetVariableInt("/menus/ss_menus/ssm:nb_ssms", count);
        rig.menus.Update(0.016f, 0.0f);
        const bool added = count == 8;
        EXPECT_EQ(rig.config.player->GetVariableInt("/menus/ss_menus/ssm:nb_ssms"), added ? 9 : count);
        EXPECT_EQ(rig.ConfigText("/menus/ss_menus/ssm:name_9"), added ? "RUVANE" : "") << count;
    }
}

TEST(MngRuvaneOptions, ValidatingTheVideoEntryOpensTheDisplayPagesStraightAway)
{
    RuvaneMenuRig rig;
    // An entry sprite standing on "valid" is what Update reads as a choice, and sur7 is the video
    // entry.
    rig.config.player->GotoLabel("valid", "/menus/ss_menus/ssm/sur7", false);
    rig.config.player->Advance(0, false, false);
    rig.menus.Update(0.016f, 0.0f);
    ASSERT_EQ(rig.menus.state, MngRuvaneOptions::kOpen);
    EXPECT_TRUE(rig.menus.flags & MngRuvaneOptions::kFlagStraightToVideo);

    // The movie enters its options menu: the display pages open at once.
    rig.own.player->SetVariableString("/:WhereTo", "options");
    // This takes a second Update: the first only opened the menus and noted the video request, and
    // the pages open once the own movie reports its options menu.
    rig.menus.Update(0.016f, 0.0f);
    EXPECT_TRUE(rig.menus.flags & MngRuvaneOptions::kFlagEnteredByVideo);
    EXPECT_EQ(rig.menus.list.GetPages().size(), 3u);
    EXPECT_NE(rig.menus.list.GetState(), OptionsList::kClosed);

    // Closing the menus takes the pages away and shows CONFIGPC's again.
    rig.menus.Close();
    // Close works at once; no Update is needed before the list is closed and the flag cleared.
    EXPECT_EQ(rig.menus.list.GetState(), OptionsList::kClosed);
    EXPECT_EQ(rig.menus.flags & MngRuvaneOptions::kFlagEnteredByVideo, 0u);
}

TEST(MngRuvaneOptions, TheModsEntryIsLockedOutsideTheLogin)
{
    for (bool login : {false, true}) {
        RuvaneMenuRig rig;
        // The mode object is never handed to the menus, so they find the current mode by
        // themselves; it has to stay alive through the Update.
        GameMode mode;
        mode.SetModeId(login ? GM_LOGIN : GM_FREE_RIDE);
        rig.menus.Open();
        rig.own.player->SetVariableString("/:WhereTo", "options");
        rig.menus.Update(0.016f, 0.0f);
        EXPECT_EQ(rig.own.Text("/menus/ss_menus/ssm:lock_4"), login ? "0" : "1");
        EXPECT_EQ(rig.own.Text("/menus/ss_menus/ssm:name_4"), "MODS");
        // The test wrote "options" here, and Update replaced it with "ruvane".
        EXPECT_EQ(rig.own.Text("/:WhereTo"), "ruvane");
    }
}

TEST(MngRuvaneOptions, ABackHeldOverThreeFramesClosesTheMenusOnce)
{
    RuvaneMenuRig rig;
    rig.menus.Open();
    rig.own.player->SetVariableString("/:WhereTo", "ruvane");
    rig.menus.Update(0.016f, 0.0f); // the opening frame counts as a held back
    rig.command = MngRuvaneOptions::kBackCommand;
    int closings = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // Counts the change from kOpen to kClosing rather than the closing state itself, which may
        // last several frames and would then be counted more than once.
        const int32_t before = rig.menus.state;
        rig.menus.Update(0.016f, 0.0f);
        closings += before == MngRuvaneOptions::kOpen && rig.menus.state == MngRuvaneOptions::kClosing;
    }
    EXPECT_EQ(closings, 1);
}

} // namespace
