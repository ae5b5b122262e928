// The cinematic viewer: spot keys, interior kinds, the resource a cinematic plays, the
// progress bar, the bank folder walk and the speed and frame steps of its messages.
#include "config/gs_config.h"
#include "flash/flash_entity.h"
#include "game/cinviewer/gm_cin_viewer.h"
#include "game_mode_table.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scene_interior.h"
#include "world/gs_world_streaming.h"
#include "game/scenaric/spots.h"
#include "filesystem/gs_file.h"
#include "support/bnk_writer.h"
#include "support/game_folder.h"
#include "support/log_capture.h"
#include "support/sample_game.h"
#include "support/spot_table_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

TEST(CinViewer, SpotKeysAreUpperCasedZeroFilledAndGiveTheInteriorKind)
{
    const auto key = MakeSpotKey("gABC.bnk");
    // The explicit length keeps the zero fill in the comparison; a plain C string would end after
    // "GABC". The key stops at the dot, so the extension is not part of it.
    EXPECT_EQ(std::string(key.data(), key.size()), std::string("GABC\0\0\0\0", 8));
    const auto longKey = MakeSpotKey("idr01longname");
    // Thirteen letters are cut to the eight a key holds, which leaves no terminating zero; hence
    // the length is passed here as well.
    EXPECT_EQ(std::string(longKey.data(), longKey.size()), "IDR01LON");
    // The first letter decides, whatever its case: G gives 10, while I, D and R give 16. A name
    // starting with E is no interior and gives -1.
    const std::pair<const char*, int32_t> kinds[] = {{"g", 10}, {"IDR01.bnk", 16}, {"d1", 16}, {"r", 16},
                                                     {"e01", -1}, {"", -1}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(CinViewerInteriorKind(MakeSpotKey(name)), kind) << name;
}

TEST(CinViewer, ACinematicPlaysTheResourceEndingInItsNameElseTheFirst)
{
    // The leading four bytes mark a cinematic. The file's extension does not: below, a ".cin.bak"
    // entry counts and a text entry does not.
    const std::vector<uint8_t> cin = {'C', 'I', 'N', '!', 0};
    const std::vector<CinViewerBankEntry> entries = {
        {"Spots/e01_loop.cin", cin},
        {"Spots\\notes_intro.txt", {'T', 'E', 'X', 'T'}},
        {"CIN!", {'C', 'I', 'N'}}, // too short to be one
        {"Spots\\E01_Intro.cin.bak", cin},
    };
    // Two earlier entries are passed over: "e01_loop" has the wrong ending, and "notes_intro" has
    // the right one but the wrong content. The result drops the folder, with either kind of slash,
    // and everything from ".cin" on, and keeps the entry's own letter case.
    EXPECT_EQ(FindCinematicResource("C_INTRO", entries), "E01_Intro");
    EXPECT_EQ(FindCinematicResource("c_intro", entries), "E01_Intro");
    // No entry ends in "outro", so the first real cinematic in the bank is taken.
    EXPECT_EQ(FindCinematicResource("C_OUTRO", entries), "e01_loop");
    // With no cinematic at all there is no first one to fall back to, and the result is empty.
    EXPECT_EQ(FindCinematicResource("C_INTRO", {{"a.txt", {'x', 'y', 'z', 'w'}}}), "");
}

TEST(CinViewer, TheBarIsAtThreeHundredHalfWayAndTheWalkKeepsOnlyDotBnkFiles)
{
    // The full bar is 600 wide: 10 / 20 * 600 = 300.
    EXPECT_EQ(CinViewerProgress(10.0f, 20.0f), 300);
    EXPECT_EQ(CinViewerProgress(20.0f, 20.0f), 600);
    // A cinematic without length gives 0 and not a division by zero.
    EXPECT_EQ(CinViewerProgress(5.0f, 0.0f), 0);

    testsupport::TempDir dir;
    for (const char* name : {"x.BNK", "a.bnk", "notes.txt", "b.bnk"})
        std::ofstream(dir.Path() / name) << "x";
    // A folder whose name ends in ".bnk" must not be listed as a bank.
    std::filesystem::create_directory(dir.Path() / "sub.bnk");
    std::vector<std::string> names = {"first.bnk"};
    AddCinViewerBankFiles((dir.Path().string() + "/").c_str(), names);
    // Found banks go behind the entries already in the list. "x.BNK" is absent because the
    // extension is compared with its case.
    EXPECT_EQ(names, (std::vector<std::string>{"first.bnk", "a.bnk", "b.bnk"}));
    // A folder that does not exist adds nothing and leaves the list as it was.
    AddCinViewerBankFiles((dir.Path() / "missing/").string().c_str(), names);
    EXPECT_EQ(names.size(), 3u);
}

TEST(CinViewer, RewindStepsTheSpeedWhileNothingPlaysAndTheTimeOfAPlayingCinematic)
{
    GMCinViewer viewer;
    EXPECT_TRUE(viewer.OnFlashMessage(FlashCode("rewd"), nullptr));
    EXPECT_EQ(viewer.GetSpeed(), 0.0f);
    viewer.OnFlashMessage(FlashCode("rewd"), nullptr);
    // The step is 1 either way: rewind takes 0 to -1, and the forward message takes it back to 0.
    EXPECT_EQ(viewer.GetSpeed(), -1.0f);
    viewer.OnFlashMessage(FlashCode("frwd"), nullptr);
    EXPECT_EQ(viewer.GetSpeed(), 0.0f);

    EntityCinematic cinematic;
    cinematic.currentTime = 1.0f;
    // From here on the same message acts on the cinematic's time and no longer on the speed.
    viewer.SetCinematic(&cinematic);
    viewer.OnFlashMessage(FlashCode("rewd"), nullptr);
    EXPECT_TRUE(viewer.IsPaused());
    // One frame back at 60 per second: 1 - 0.016667 = 0.983333.
    EXPECT_FLOAT_EQ(cinematic.currentTime, 1.0f - 1.0f / 60.0f);
    EXPECT_EQ(viewer.GetSpeed(), 0.0f);
    viewer.OnFlashMessage(FlashCode("play"), nullptr);
    EXPECT_FALSE(viewer.IsPaused());
    // Play restores normal speed outright; stepping up from 0 is not needed.
    EXPECT_EQ(viewer.GetSpeed(), 1.0f);
    // The cinematic is declared after the viewer and so destroyed first; detaching it keeps the
    // viewer from holding a dead pointer.
    viewer.SetCinematic(nullptr);
}

TEST(CinViewer, TheListsShowTheirStringsAndTheSelectedLine)
{
    GMCinViewer viewer;
    // The list object reads these names through the viewer, so filling them is enough to give it
    // its two lines.
    viewer.GetBankNames() = {"E01.bnk", "GABC.bnk"};
    FlashListCinViewer& list = viewer.GetBankList();
    EXPECT_EQ(list.getListLength(), 2);
    EXPECT_STREQ(list.GetSelectedText(), "E01.bnk");
    list.cursor = 1;
    EXPECT_STREQ(list.GetSelectedText(), "GABC.bnk");
    // Valid lines are 0 and 1. A cursor equal to the length is already past the end and gives
    // null, not the last line.
    list.cursor = 2;
    EXPECT_EQ(list.GetSelectedText(), nullptr);
}

TEST(CinViewer, TheBankSpotIsFoundByItsKeyElseTheCurrentSpotElseNone)
{
    GSScenaric scenaric;
    const uint64_t abc = CinViewerSpotKeyValue("gABC.bnk");
    const uint64_t other = CinViewerSpotKeyValue("GZZZ");
    // The table is searched by key, so its records must be in ascending key order. This guards the
    // order in which they are written below.
    ASSERT_LT(abc, other);
    const std::vector<uint8_t> table = testsupport::WriteSpotTableEntry(
        testsupport::WriteMainSpotTable({{abc, "GABC", 100.0f, 200.0f}, {other, "GZZZ", 300.0f, 400.0f}}));
    scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
    GMCinViewer viewer;

    // The name has neither the capitals nor the extension used for the key above, yet both give
    // the same key.
    viewer.GoToBankSpot("gABC");
    ASSERT_NE(viewer.GetSpot(), nullptr);
    EXPECT_EQ(SpotData::X(viewer.GetSpot()), 100.0f);
    EXPECT_EQ(SpotData::Z(viewer.GetSpot()), 200.0f);
    // The spot that was found also becomes the scenario service's current one.
    EXPECT_EQ(scenaric.currentSpotIndex, 0);
    // Going to a spot only asks for the cinematic; it is started by a later update, once the place
    // is ready.
    EXPECT_TRUE(viewer.IsPlayPending());

    // A bank the table does not know stays at the current spot.
    scenaric.currentSpotIndex = 1;
    viewer.GoToBankSpot("IDR01");
    ASSERT_NE(viewer.GetSpot(), nullptr);
    EXPECT_EQ(SpotData::X(viewer.GetSpot()), 300.0f);
    // Without a current spot (and no "EAS_A" placement) there is no spot.
    scenaric.currentSpotIndex = -1;
    viewer.GoToBankSpot("IDR01");
    EXPECT_EQ(viewer.GetSpot(), nullptr);
}

TEST(CinViewer, ABankWithoutCinematicsListsNoneAndPlaysNothing)
{
    GSScenaric scenaric;
    GMCinViewer viewer;
    // A leftover name shows that listing replaces the old list even when the bank yields nothing.
    viewer.GetCinematicNames() = {"stale"};
    viewer.ListCinematics("Interior", "GNONE");
    EXPECT_TRUE(viewer.GetCinematicNames().empty());
    viewer.PlayCinematic("C_INTRO");
    EXPECT_EQ(viewer.GetCinematic(), nullptr);
}

TEST(CinViewer, AnInteriorBankOfTheDataRootOpensItsInteriorOfItsKindAndAMissingOneIsReported)
{
    testsupport::GameFolder folder;
    ASSERT_TRUE(folder.Entered());
    GSFile file;
    // Banks are read through the file service, so it is started before a viewer opens one and
    // released after the inner block has destroyed viewer and scenario service.
    ASSERT_TRUE(file.Init(nullptr));
    // The bank holds a text file and no cinematic, so this test covers the interior alone.
    const std::vector<uint8_t> bank = testsupport::WriteBnk({{"Interior/GABC/readme.txt", 0, 0, {'x'}}});
    folder.dir.WriteFile("Interior/GABC.bnk", bank.data(), bank.size());
    {
        // The interior registers its scenario with the scenario service as it builds.
        GSScenaric scenaric;
        GMCinViewer viewer;
        ASSERT_TRUE(viewer.OpenInterior("GABC"));
        ASSERT_NE(viewer.GetInterior(), nullptr);
        // 10 is the kind that a key starting with G gives.
        EXPECT_EQ(viewer.GetInterior()->interiorKind, 10);
        // Opening loads the interior but does not place it; that is left to the updates below.
        EXPECT_EQ(viewer.GetInterior()->state, SceneInterior::kWaitingPlacement);
        // The place is ready once the interior is live; the cinematic is then asked for.
        viewer.GoToBankSpot("GABC");
        for (int frame = 0; frame < 3; ++frame)
            viewer.Update(0.02f, 0.02f * float(frame));
        EXPECT_EQ(viewer.GetInterior()->state, SceneInterior::kLive);
        // The request is used up even though the bank has no cinematic to play.
        EXPECT_FALSE(viewer.IsPlayPending());
        viewer.ReleaseInterior();
        EXPECT_EQ(viewer.GetInterior(), nullptr);

        // Captures the log for the failing open, whose message must name the whole bank path.
        testsupport::StderrLog log;
        EXPECT_FALSE(viewer.OpenInterior("IDR01"));
        const std::string text = log.Stop();
        EXPECT_NE(text.find("Failed to load interior bank 'Interior/IDR01.bnk'"), std::string::npos) << text;
        EXPECT_EQ(viewer.GetInterior(), nullptr);
    }
    file.Release();
}

// An interior bank's cinematic plays at the interior: turned as the spot's sector placement
// turns the interior, at the interior's place, for the interior's spot (not only moved there
// with the world's axes).
TEST(CinViewer, AnInteriorBanksCinematicPlaysTurnedAtTheInteriorForItsSpot)
{
    testsupport::GameFolder folder;
    ASSERT_TRUE(folder.Entered());
    GSFile file;
    ASSERT_TRUE(file.Init(nullptr));
    const std::vector<uint8_t> bank = testsupport::SampleCinematicBank({"C_GABC"});
    folder.dir.WriteFile("Interior/GABC.bnk", bank.data(), bank.size());
    // Sets the global aside for the length of the test; it is put back after the block, so later
    // tests do not see a pointer to the local streaming object.
    GSWorldStreaming* savedStreaming = std::exchange(gpWorldStreaming, nullptr);
    {
        GSScenaric scenaric;
        const uint64_t key = CinViewerSpotKeyValue("GABC");
        const std::vector<uint8_t> table =
            testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({{key, "GABC", 100.0f, 200.0f}}));
        scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
        testsupport::SectorSpotSpec placed;
        // The placement is tied to the spot by carrying the same key as the spot's record.
        placed.key = key;
        // A quarter turn about the vertical axis, in radians, so a cinematic that was merely moved
        // would not match.
        placed.rotation[1] = 1.5707964f;
        const std::vector<uint8_t> sector = testsupport::WriteSectorSpots({placed});
        // The slot points straight into the local vector, which must stay alive and unchanged
        // while the tables are in use.
        scenaric.GetSpotTables().sectors.slots[0].records = sector.data();
        scenaric.GetSpotTables().sectors.slots[0].count = 1;
        scenaric.currentSpotIndex = 0;

        GSWorldStreaming streaming;
        ASSERT_TRUE(streaming.Init(nullptr));
        const Vec4 origin = {64.0f, 0.0f, 128.0f, 1.0f};
        // An origin away from zero makes world and origin-relative coordinates differ, so mixing
        // them up would show in the final comparison.
        streaming.SetOriginDirectly(origin);
        GMCinViewer viewer;
        viewer.GetBankNames() = {"GABC.bnk"};
        {
            testsupport::StderrLog quiet;
            // Choosing the bank at the list's cursor opens its interior, lists its cinematics and
            // selects the first, in this case its only one.
            ASSERT_TRUE(viewer.OnFlashMessage(FlashCode("bnch"), nullptr));
            EXPECT_EQ(viewer.GetCurrentCinematic(), "C_GABC");
            // Stops as soon as the request has been taken up, and after four frames at the latest,
            // so a place that never gets ready fails the checks below instead of hanging.
            for (int frame = 0; frame < 4 && viewer.IsPlayPending(); ++frame)
                viewer.Update(0.02f, 0.02f * float(frame));
        }
        const SceneInterior* interior = viewer.GetInterior();
        ASSERT_NE(interior, nullptr);
        ASSERT_EQ(interior->state, SceneInterior::kLive);
        EntityCinematic* cinematic = viewer.GetCinematic();
        ASSERT_NE(cinematic, nullptr);
        // Compares pointers: it must be the very spot record the interior uses, not an equal one.
        EXPECT_EQ(cinematic->GetSpot(), interior->spot);
        ASSERT_NE(interior->spot, nullptr);
        // In world coordinates the interior's placement; the cinematic's is relative to the
        // floating origin.
        Matrix44 expected = interior->GetPlacementMatrix(GM_CIN_VIEWER);
        // Only the translation row changes; the turn is the same in both systems. A world x of
        // 100, for instance, becomes 100 - 64 = 36.
        expected.row[3] = {expected.row[3].x - origin.x, expected.row[3].y - origin.y, expected.row[3].z - origin.z, 1.0f};
        ASSERT_TRUE(cinematic->GetCollection().HasRootTransform());
        const float* root = cinematic->GetCollection().RootTransform();
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(root[i], expected.Data()[i], 1e-4f) << i;
        // The interior is turned: its x axis is not the world's.
        EXPECT_LT(std::abs(root[0]), 0.01f);
        // The interior goes while the streaming and scenario services still exist.
        viewer.ReleaseInterior();
        streaming.Release();
    }
    gpWorldStreaming = savedStreaming;
    file.Release();
}

// With a current spot the viewer opens at the bank the spot streaming runs there: that bank
// chosen and its cinematics listed, none playing until one is chosen. A record whose bank name
// is not one plain file name leaves the viewer with nothing chosen.
TEST(CinViewer, WithACurrentSpotTheViewerOpensAtThatSpotsBank)
{
    testsupport::GameFolder folder;
    ASSERT_TRUE(folder.Entered());
    GSFile file;
    ASSERT_TRUE(file.Init(nullptr));
    GSConfig config;
    // The level name becomes part of the bank path, as in "Level/Rided/Spots/EAS_B".
    config.levelName = "Rided";
    GSConfig* const savedConfig = std::exchange(gpConfig, &config);
    const std::vector<uint8_t> bank = testsupport::SampleCinematicBank({"C_OPEN", "C_CLOSE"});
    folder.dir.WriteFile("Level/Rided/Spots/EAS_B.bnk", bank.data(), bank.size());
    {
        GSScenaric scenaric;
        const uint64_t good = CinViewerSpotKeyValue("EAS_B");
        const uint64_t bad = CinViewerSpotKeyValue("EAS_C");
        ASSERT_LT(good, bad);
        // The second record can be found by its key, but its name leads out of the folder, so it
        // must not be turned into a path.
        const std::vector<uint8_t> table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(
            {{good, "EAS_B", 100.0f, 200.0f}, {bad, "../EAS_B", 300.0f, 400.0f}}));
        scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));

        scenaric.currentSpotIndex = 0;
        // The path carries no extension, although the file written above has one.
        EXPECT_EQ(scenaric.CurrentSpotBankPath(), "Level/Rided/Spots/EAS_B");
        GMCinViewer viewer;
        ASSERT_TRUE(viewer.Init(nullptr));
        EXPECT_EQ(viewer.GetCurrentBank(), "EAS_B");
        // Listed in the bank's own order; sorted by name, C_CLOSE would come first.
        EXPECT_EQ(viewer.GetCinematicNames(), (std::vector<std::string>{"C_OPEN", "C_CLOSE"}));
        EXPECT_EQ(viewer.GetCurrentCinematic(), "");
        viewer.Release();

        scenaric.currentSpotIndex = 1;
        EXPECT_EQ(scenaric.CurrentSpotBankPath(), "");
        // A new viewer is needed because the starting bank is picked during Init, from the spot
        // current at that moment.
        GMCinViewer unchosen;
        ASSERT_TRUE(unchosen.Init(nullptr));
        EXPECT_EQ(unchosen.GetCurrentBank(), "");
        EXPECT_TRUE(unchosen.GetCinematicNames().empty());
        unchosen.Release();
    }
    // The config is a local of this test, so the global must not keep pointing at it.
    gpConfig = savedConfig;
    file.Release();
}
