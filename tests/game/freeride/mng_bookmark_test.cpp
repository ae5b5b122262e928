// Bookmarks: the text of "bookmark.txt" in both versions and its failures, the file in the
// save context, new bookmarks with their pictures, deletion, autosave and the jump.
#include "../../flash/flash_service_player.h"
#include "core/matrix44.h"
#include "filesystem/file_service_fixture.h"
#include "flash/entities/screen_fixture.h"
#include "game/freeride/freeride_settings.h"
#include "game/freeride/mng_bookmark.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "render/camera/camera_showcase.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Height, depth and direction are the same for every sample, so tests tell entries apart by name,
// picture and x. The flags 0x30001 are 196609 in decimal, the form in which they appear in the
// file. The name is copied unchecked and must fit the entry.
BookmarkEntry BookmarkSample(const char* name, int32_t picture, float x)
{
    BookmarkEntry e;
    std::strcpy(e.name, name);
    e.pictureNumber = picture;
    e.position[0] = x;
    e.position[1] = 2.5f;
    e.position[2] = -7.25f;
    e.direction[2] = 1.0f;
    e.roadFlags = 0x30001;
    return e;
}

// Takes the text by value, so the parser works on a copy and a case's text can be parsed again.
// The callback takes the place of the road map lookup and gives the same flags for every position.
bool BookmarkParse(std::string text, int32_t* count, BookmarkEntry* entries, int32_t flags = 0)
{
    return ParseBookmarkText(text.data(), text.size(), count, entries,
                             [flags](const float*) { return flags; });
}

} // namespace

TEST(BookmarkText, BothVersionsAndEveryFailure)
{
    // The second entry has quotes inside its name and a negative coordinate, the parts most easily
    // lost on the way through the text and back.
    const BookmarkEntry two[2] = {BookmarkSample("Port", 0, 10.5f), BookmarkSample("Le \"Phare\"", 3, -4.0f)};
    const std::string v11 = FormatBookmarkText(2, two);
    EXPECT_EQ(v11.substr(0, 26), "bookmarks version BO11\r\n\r\n");
    // Positions are written with two decimals, directions with three and the flags in decimal.
    EXPECT_NE(v11.find("\"Port\"   0 10.50 2.50 -7.25 0.000 0.000 1.000     196609\r\n"), std::string::npos) << v11;
    // The closing apostrophe gives the reader a last byte it can ignore; without it the final
    // digit of a file would be lost.
    EXPECT_EQ(v11.back(), '\'');

    // Starts at a value no parse yields, so the count checked below must have been written by the
    // parser.
    int32_t count = -1;
    BookmarkEntry entries[kBookmarkCapacity];
    ASSERT_TRUE(BookmarkParse(v11, &count, entries));
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(entries[1].name, "Le \"Phare\""); // first and last quote
    EXPECT_EQ(entries[1].pictureNumber, 3);
    EXPECT_FLOAT_EQ(entries[0].position[0], 10.5f);
    EXPECT_EQ(entries[0].roadFlags, 0x30001);

    // Version 10: no flags in the file; they come from the road map, and the file goes back as 11.
    ASSERT_TRUE(BookmarkParse("bookmarks version BO10\r\n\r\n\"Old\" 5 1 2 3 0 0 1\r\n'", &count, entries, 77));
    ASSERT_EQ(count, 1);
    // The version 10 line ends after the direction, so 77 can only have come from the callback.
    EXPECT_EQ(entries[0].roadFlags, 77);
    EXPECT_EQ(FormatBookmarkText(count, entries).substr(0, 22), "bookmarks version BO11");

    // These lines end in a bare newline where the others use carriage return and newline; the
    // parser takes both. Seventy lines are six more than the entries can hold.
    std::string many = "bookmarks version BO11\n";
    for (int i = 0; i < 70; ++i)
        many += "\"n" + std::to_string(i) + "\" 1 0 0 0 0 0 1 0\n";
    many += "'";
    // A failure gives count 0 even when good lines came before it: in the first case "A" is
    // complete, but the broken "B" line discards it too. In the case without an apostrophe the
    // final 7 of "77" is dropped, and the 7 left over is still a valid flags field.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        int32_t count;
    } cases[] = {
        {"no closing quote", "bookmarks version BO11\r\n\r\n\"A\" 1 0 0 0 0 0 1 0\r\n\"B 1 0 0 0 0 0 1 0\r\n'", false, 0},
        {"no quotes", "bookmarks version BO11\r\nB 1 0 0 0 0 0 1 0\r\n'", false, 0},
        {"missing numbers", "bookmarks version BO11\r\n\"A\" 1 0 0 0 0 0 1\r\n'", false, 0},
        {"version 10 missing numbers", "bookmarks version BO10\r\n\"A\" 1 0 0 0 0 0\r\n'", false, 0},
        {"another header", "bookmarks version BO12\r\n'", false, 0},
        {"header only", "bookmarks version BO11\r\n\r\n'", true, 0},
        {"the last byte is never read", "bookmarks version BO11\r\n\"A\" 1 0 0 0 0 0 1 77", true, 1},
        {"empty file", "", false, 0},
        {"lines past the 64th", many, true, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BookmarkParse(c.text, &count, entries), c.ok) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
    // Relies on the 70-line case being last in the table, since all cases share one array. Entry
    // 63 is the last kept; "n64" to "n69" are ignored without failing the read.
    EXPECT_STREQ(entries[63].name, "n63");
    EXPECT_EQ(entries[64 - 1].roadFlags, 0);
    // Failed reads leave every entry cleared.
    BookmarkParse(cases[0].text, &count, entries);
    EXPECT_STREQ(entries[0].name, "");
}

TEST(BookmarkText, JumpMatrixNeverHoldsNotANumber)
{
    float m[16];
    const float at[3] = {1, 2, 3};
    // Length 2 on purpose: the forward row must come out as (1, 0, 0), which makes the right row
    // (0, 0, -1). The rows are right, up, forward and position, starting at elements 0, 4, 8 and
    // 12.
    const float east[3] = {2, 0, 0};
    MngBookmark::BuildTeleportMatrix(at, east, m);
    EXPECT_FLOAT_EQ(m[8], 1.0f);  // forward normalised
    EXPECT_FLOAT_EQ(m[2], -1.0f); // right (dz, 0, -dx)
    EXPECT_FLOAT_EQ(m[5], 1.0f);  // up
    EXPECT_FLOAT_EQ(m[12], 1.0f);
    // Straight up has no horizontal part, so the right row (dz, 0, -dx) would have length zero and
    // normalising it would divide by zero. The jump falls back to a fixed heading instead.
    const float up[3] = {0, 1, 0};
    MngBookmark::BuildTeleportMatrix(at, up, m);
    for (float v : m)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(m[10], 1.0f); // faces (0, 0, 1)

    float window[4];
    // The window keeps a centred strip along one axis. A ratio of 0.5 keeps half of the first
    // axis, 0.25 to 0.75; a ratio of 2 keeps 1/2 of the second axis, with the same bounds in
    // elements 1 and 3.
    MngBookmark::CropWindow(0.5f, window);
    EXPECT_FLOAT_EQ(window[0], 0.25f);
    EXPECT_FLOAT_EQ(window[2], 0.75f);
    MngBookmark::CropWindow(2.0f, window);
    EXPECT_FLOAT_EQ(window[1], 0.25f);
    EXPECT_FLOAT_EQ(window[3], 0.75f);
    MngBookmark::CropWindow(0.0f, window); // a missing sprite shows the whole picture
    EXPECT_FLOAT_EQ(window[2], 1.0f);
}

// Puts the bookmark manager on a temporary save folder with fake textures and shaders. The file
// service pointer and the autosave length are globals, so SetUp points or saves them and TearDown
// puts them back. Clearing the texture cache in TearDown, before the members are destroyed, means
// the fake device still exists when cached textures are let go.
class BookmarkManagerTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        gpFile = file.get();
        // The manager's constructor can change this setting as well as the tests, so the value is
        // kept before either happens.
        savedLength = gFreerideSettings.bookmarkAutosaveLength;
    }
    void TearDown() override
    {
        gFreerideSettings.bookmarkAutosaveLength = savedLength;
        gpFile = nullptr;
        TextureCache::Clear();
        FileServiceTest::TearDown();
    }
    // Reads the file on disk, so a bookmark just written shows up only after the save context has
    // been updated.
    std::string Stored(const char* name) const
    {
        return dir.ReadFile(std::string("Documents/Varossa/savegame/Player/bookmark/") + name);
    }
    // Lifts the hold on the save context by hand and then updates it, which brings waiting writes
    // to disk. Tests that must show the manager lifting the hold itself call UpdateSaveContext
    // directly instead.
    void Flush() const
    {
        file->SetContextHold(false);
        file->UpdateSaveContext();
    }
    // A manager on the movie whose car drives where the test puts it.
    void Start(MngBookmark& manager)
    {
        // The hooks are assigned after Init and SetMovie, so nothing those two install can replace
        // them.
        manager.Init(nullptr);
        manager.SetMovie(movie.player, nullptr);
        // Reads the car member at each call, so a test moves the car by changing the two numbers.
        // They are x and z; height stays 0 and the identity rotation faces +z.
        manager.carMatrix = [this](float m[16]) {
            std::copy_n(Matrix44{}.Data(), 16, m);
            m[12] = car[0];
            m[14] = car[1];
            return true;
        };
        manager.cameraViewId = [] { return 20; };
        // The name holds three apostrophes to show that each becomes a space in the suggested
        // bookmark name; the file itself ends with an apostrophe.
        manager.districtName = [](const float*) { return "l'Anse aux 'Pins'"; };
    }
    // The array reference of five characters accepts only four-letter literals with their
    // terminator, so a code of the wrong length does not compile.
    static void Send(MngBookmark& manager, const char (&code)[5])
    {
        const uint32_t words[2] = {FlashCode(code), 0};
        EXPECT_TRUE(manager.OnFlashMessage(words)) << code;
    }

    // Textures and shaders are declared before the movie, so they exist when it is built and
    // outlast it.
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    FlashServicePlayer movie{FlashServiceMovie({"menus"})};
    float car[2] = {0, 0};
    int32_t savedLength = 0;
};

TEST_F(BookmarkManagerTest, NewBookmarksGetTheirPictureAndTheListTellsWhenItIsFull)
{
    MngBookmark manager;
    Start(manager);
    // "boin" reads the stored list, "bona" prepares a new entry with a suggested name, and "bosa"
    // stores it. The tests below send them in this order.
    Send(manager, "boin");
    EXPECT_EQ(manager.count, 0);
    EXPECT_EQ(movie.Text("/:IsFull"), "0");
    Send(manager, "bona");
    EXPECT_STREQ(manager.textInput, "l Anse aux  Pins ");
    // The first bookmark of an empty list gets picture 0, which is also the name of its file,
    // 0.jpg.
    EXPECT_EQ(manager.newEntry->pictureNumber, 0);
    Send(manager, "bosa");
    Flush();
    EXPECT_NE(Stored("bookmark.txt").find("\"l Anse aux  Pins \"   0 "), std::string::npos);
    EXPECT_FALSE(Stored("0.jpg").empty());
    EXPECT_EQ(movie.Text("/:NbBookmarks"), "1");

    // 64 bookmarks: full; a new one replaces the last.
    BookmarkEntry entries[kBookmarkCapacity];
    for (int32_t i = 0; i < kBookmarkCapacity; ++i)
        entries[i] = BookmarkSample(("b" + std::to_string(i)).c_str(), i * 2, float(i));
    // Written past the manager, which learns of the new list only when "boin" reads it again; the
    // flush must come before that.
    ASSERT_TRUE(WriteBookmarks(kBookmarkCapacity, entries));
    Flush();
    Send(manager, "boin");
    EXPECT_EQ(manager.count, 64);
    EXPECT_EQ(movie.Text("/:IsFull"), "1");
    Send(manager, "bona");
    EXPECT_EQ(manager.newEntry, &manager.entries[63]);
    // Entry 63 is being replaced, so its own number 126 does not count: the new number is one
    // above the 124 of entry 62, which is 125.
    EXPECT_EQ(manager.newEntry->pictureNumber, 62 * 2 + 1);
    std::strcpy(manager.textInput, "");
    Send(manager, "bosa");
    EXPECT_EQ(manager.count, 64);
    EXPECT_STREQ(manager.entries[63].name, "none");
}

// A misplaced car is bookmarked where the road snap puts it; without a car nothing is snapped,
// and outside a scene mode the program's snap leaves the matrix alone.
TEST_F(BookmarkManagerTest, ANewBookmarkTakesTheSnappedRoadFrame)
{
    MngBookmark manager;
    Start(manager);
    {
        float m[16];
        std::copy_n(Matrix44{}.Data(), 16, m);
        m[12] = 3.0f;
        EXPECT_FALSE(manager.roadSnap(m));
        EXPECT_FLOAT_EQ(m[12], 3.0f);
    }
    int snaps = 0;
    // Turns the forward row to +x and moves the car to (5, 7), so each value checked afterwards
    // differs from what the unsnapped car at x = 100 would give.
    manager.roadSnap = [&snaps](float m[16]) {
        ++snaps;
        m[8] = 1.0f;
        m[10] = 0.0f;
        m[12] = 5.0f;
        m[14] = 7.0f;
        return true;
    };
    car[0] = 100.0f;
    Send(manager, "boin");
    Send(manager, "bona");
    // Opening the list and preparing the entry took one snap between them.
    EXPECT_EQ(snaps, 1);
    EXPECT_FLOAT_EQ(manager.newEntry->position[0], 5.0f);
    EXPECT_FLOAT_EQ(manager.newEntry->position[2], 7.0f);
    EXPECT_FLOAT_EQ(manager.newEntry->direction[0], 1.0f);
    Send(manager, "bosa");
    // Once the picture is written the showcase camera takes input again.
    {
        // The camera service has to be alive during the updates below, because the manager looks
        // up the showcase camera when the picture is done.
        testsupport::CameraServiceScope cameras;
        {
            testsupport::StderrLog quiet;
            cameras->Init(nullptr);
        }
        auto* showcase = dynamic_cast<CameraShowcase*>(cameras->FindCamera(6, nullptr));
        ASSERT_NE(showcase, nullptr);
        // Cleared by hand, so the input flag can only come back through the manager.
        showcase->inputFlags = 0;
        // The picture has to be on disk before the updates, which then see the finished save and
        // return the state to 0.
        Flush();
        for (int frame = 0; frame < 3; ++frame)
            manager.Update(0.02f, 0.0f);
        EXPECT_EQ(manager.pictureSaveState, 0);
        EXPECT_TRUE(showcase->inputFlags & CameraShowcase::kInputEnabled);
        cameras->Release();
    }

    manager.carMatrix = [](float*) { return false; };
    Send(manager, "bona");
    EXPECT_EQ(snaps, 1);
    // The new entry starts from zero and does not keep the 5 of the one snapped before.
    EXPECT_FLOAT_EQ(manager.newEntry->position[0], 0.0f);
}

TEST_F(BookmarkManagerTest, DeletingTheOnlyBookmarkLeavesTheHeaderAndTheApostrophe)
{
    const BookmarkEntry one[1] = {BookmarkSample("Only", 4, 1.0f)};
    ASSERT_TRUE(WriteBookmarks(1, one));
    Flush();
    // The picture file is named after the entry's picture number, 4, which is how deletion finds
    // it.
    dir.WriteFile("Documents/Varossa/savegame/Player/bookmark/4.jpg", "picture");
    MngBookmark manager;
    Start(manager);
    Send(manager, "boin");
    ASSERT_EQ(manager.count, 1);
    manager.DeleteBookmark(5); // outside the list: nothing
    EXPECT_EQ(manager.count, 1);
    manager.DeleteBookmark(0);
    // No hold is lifted here: the deletion has released it, so a plain update is enough to write
    // the list.
    file->UpdateSaveContext();
    EXPECT_EQ(Stored("bookmark.txt"), "bookmarks version BO11\r\n\r\n'");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Documents/Varossa/savegame/Player/bookmark/4.jpg"));
    EXPECT_EQ(movie.Text("/:IsFull"), "0");
    // An empty file reads as unreadable, never as a list.
    dir.WriteFile("Documents/Varossa/savegame/Player/bookmark/bookmark.txt", "");
    // A value other than 0, so the failing read must be what sets the count.
    int32_t count = 5;
    BookmarkEntry read[kBookmarkCapacity];
    EXPECT_FALSE(ReadBookmarks(&count, read));
    EXPECT_EQ(count, 0);
}

TEST_F(BookmarkManagerTest, AutosaveDistances)
{
    struct Case {
        int32_t setting, effective;
        bool saves;
    } cases[] = {{30, 50, false}, {-1, -1, false}, {200, 200, true}};
    for (const Case& c : cases) {
        gFreerideSettings.bookmarkAutosaveLength = c.setting;
        const BookmarkEntry first[1] = {BookmarkSample("Mine", 9, 1.0f)};
        WriteBookmarks(1, first);
        Flush();
        MngBookmark manager;
        // The constructor corrects the global setting before Init is called: 30 is raised to 50,
        // while -1 and 200 are kept.
        EXPECT_EQ(gFreerideSettings.bookmarkAutosaveLength, c.effective);
        Start(manager);
        // The car belongs to the fixture and keeps the position of the previous pass, so it goes
        // back to the origin before the first update, from which the distance is measured.
        car[0] = car[1] = 0;
        manager.Update(0.02f, 0.0f);
        car[0] = 150; // 150 m away: not yet
        manager.Update(0.02f, 0.0f);
        car[1] = 150; // about 212 m from the start
        manager.Update(0.02f, 0.0f);
        // Written with no picture save or deletion to release the file service's hold.
        file->UpdateSaveContext();
        const std::string text = Stored("bookmark.txt");
        // The autosave line carries picture number 9, the one of the only stored bookmark.
        EXPECT_EQ(text.find("\"Autosave\"   9 150.00 0.00 150.00") != std::string::npos, c.saves) << c.setting << text;
        if (!c.saves)
            continue;
        // The next one is measured from there.
        car[0] = 300;
        // From the autosave at (150, 150), x = 300 is 150 m away and x = 360 is 210 m, so only the
        // second passes 200. Measured from the origin, the first would already have been far
        // enough.
        manager.Update(0.02f, 0.0f);
        file->UpdateSaveContext();
        EXPECT_EQ(Stored("bookmark.txt").find("\"Autosave\"   9 300.00"), std::string::npos);
        car[0] = 360;
        manager.Update(0.02f, 0.0f);
        file->UpdateSaveContext();
        EXPECT_NE(Stored("bookmark.txt").find("\"Autosave\"   9 360.00"), std::string::npos);
    }
}

TEST_F(BookmarkManagerTest, AJumpWaitsFadedOutForItsAreaThenTeleportsOnce)
{
    const BookmarkEntry one[2] = {BookmarkSample("A", 0, 1.0f), BookmarkSample("B", 1, 500.0f)};
    WriteBookmarks(2, one);
    Flush();
    MngBookmark manager;
    Start(manager);
    Send(manager, "boin");
    bool loaded = false;
    std::vector<float> jumps;
    // Asked with the target's position while the jump waits; the flag is captured by reference, so
    // the test decides when the area is there.
    manager.jumpReady = [&](const Vec4& at) {
        EXPECT_FLOAT_EQ(at.x, 500.0f);
        return loaded;
    };
    // Records the x of the position row for each jump, so the list shows both where the car went
    // and how often.
    manager.jump = [&](const Matrix44& target) { jumps.push_back(target.row[3].x); };
    manager.GoToBookmark(1); // without a fade manager the screen counts as covered at once
    // The state is 2 while a jump waits for its area and 1 once it is done.
    EXPECT_EQ(manager.teleportState, 2);
    for (int i = 0; i < 3; ++i)
        manager.Update(0.02f, 0.0f);
    EXPECT_TRUE(jumps.empty());
    loaded = true;
    manager.Update(0.02f, 0.0f);
    // A second update after the area has loaded would add another entry if the jump repeated.
    manager.Update(0.02f, 0.0f);
    EXPECT_EQ(jumps, std::vector<float>{500.0f});
    EXPECT_EQ(manager.teleportState, 1);
    manager.GoToBookmark(7); // outside the list: the first
    EXPECT_EQ(manager.teleportTarget, 0);

    // The list's "goto" jumps unless the police holds it back.
    manager.teleportState = 1;
    const uint32_t go[2] = {FlashCode("goto"), 0};
    // The manager installed the police manager's guard, which holds nothing without the
    // police (a test's hold replaces it, and the list hands itself for the replay).
    ASSERT_NE(gBookmarkJumpHold, nullptr);
    const BookmarkJumpHold own = gBookmarkJumpHold;
    // Static so the hook below can write to it without a capture.
    static FlashListBookmark* held = nullptr;
    gBookmarkJumpHold = [](uint32_t code, FlashListBookmark* list) {
        held = list;
        return code == FlashCode("goto");
    };
    // The message counts as handled even when the jump is held back; only the unchanged state
    // shows that nothing started.
    EXPECT_TRUE(manager.list->OnMessage(go, movie.player));
    EXPECT_EQ(manager.teleportState, 1);
    EXPECT_EQ(held, manager.list.get());
    // The hook is global, so the manager's own guard goes back before "goto" is sent again, and
    // this time the jump begins.
    gBookmarkJumpHold = own;
    EXPECT_TRUE(manager.list->OnMessage(go, movie.player));
    EXPECT_EQ(manager.teleportState, 2);
}

// Inside the challenge editor "imbo" hands the selected entry's position to the editor's
// map; elsewhere the message is not the list's.
TEST_F(BookmarkManagerTest, InTheEditorImboFocusesTheEditorsMapOnTheSelectedEntry)
{
    const BookmarkEntry one[2] = {BookmarkSample("A", 0, 1.0f), BookmarkSample("B", 1, 500.0f)};
    WriteBookmarks(2, one);
    Flush();
    MngBookmark manager;
    Start(manager);
    Send(manager, "boin");
    const uint32_t imbo[2] = {FlashCode("imbo"), 0};
    EXPECT_FALSE(manager.list->OnMessage(imbo, movie.player));
    std::vector<Vec4> focused;
    manager.editorList = true;
    manager.focusEditor = [&](const Vec4& at) { focused.push_back(at); };
    EXPECT_TRUE(manager.list->OnMessage(imbo, movie.player));
    ASSERT_EQ(focused.size(), 1u);
    // Either entry may be the selected one here; y and z are the same in both samples, so the
    // checks below fit whichever it is.
    EXPECT_TRUE(focused[0].x == 1.0f || focused[0].x == 500.0f) << focused[0].x;
    EXPECT_FLOAT_EQ(focused[0].y, 2.5f);
    EXPECT_FLOAT_EQ(focused[0].z, -7.25f);
    // The position is handed over as a point, with w set to 1.
    EXPECT_FLOAT_EQ(focused[0].w, 1.0f);
}

TEST_F(BookmarkManagerTest, PictureLoadsAreShownByTheNextUpdateAndQueueOnePending)
{
    const BookmarkEntry two[2] = {BookmarkSample("A", 0, 1.0f), BookmarkSample("B", 1, 2.0f)};
    WriteBookmarks(2, two);
    Flush();
    MngScreenshots shots;
    ASSERT_TRUE(shots.CreateCapture(16, 8, MngScreenshots::kFormatCapture));
    // Saved as 1.jpg because entry B has picture number 1; this gives ShowBookmarkInfo a real
    // picture to decode.
    shots.SaveJpeg("1.jpg", "bookmark", L"Bookmarks", nullptr, -1, -1);
    file->UpdateSaveContext();
    MngBookmark manager;
    Start(manager);
    Send(manager, "boin");
    manager.ShowBookmarkInfo(1);
    // The worker's half read and decoded the picture; nothing is shown before the update.
    EXPECT_EQ(manager.pictureState, MngBookmark::kPictureLoaded);
    // Loading and showing are separate steps: the decoded picture waits in the loaded state until
    // Update turns it into the shown one and sets "InfosLoaded".
    EXPECT_EQ(manager.picture, nullptr);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "0");
    manager.Update(0.02f, 0.0f);
    EXPECT_NE(manager.picture, nullptr);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");
    EXPECT_EQ(movie.Text("/:SpotName"), "B");

    // While a load is queued, a request waits as the one pending index.
    manager.pictureState = MngBookmark::kPictureQueued;
    EXPECT_FALSE(manager.RequestPicture(0));
    EXPECT_FALSE(manager.RequestPicture(1));
    EXPECT_EQ(manager.pendingPictureIndex, 1);
    manager.pictureState = MngBookmark::kPictureLoaded;
    // Finishing the current load takes up the waiting index and resets it to -1, which means none.
    manager.Update(0.02f, 0.0f);
    EXPECT_EQ(manager.pendingPictureIndex, -1);
}

TEST(BookmarkList, LinesShowTheEntriesAndTheRestEmpty)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    FlashServicePlayer screen{screenfixture::ScreenMovie()};
    screenfixture::ScreenInput input;
    MngBookmark manager;
    manager.Init(nullptr);
    // The entries and the count are filled in directly, so no file service or stored list is
    // needed.
    manager.entries[0] = BookmarkSample("Port", 0, 1.0f);
    manager.entries[1] = BookmarkSample("Phare", 1, 2.0f);
    manager.count = 2;
    manager.SetMovie(screen.player, nullptr);
    EXPECT_EQ(manager.listRoot, "/menus/ss_menus/array/spots");
    // Compared with the whole mask, because both bits must be set; a plain test for non-zero would
    // pass with one.
    EXPECT_EQ(manager.list->flags & 0x14, 0x14);
    manager.listRoot = "/list";
    // SetMovie bound the list to its menu path, so it is bound again to the list in this small
    // movie before it is opened.
    manager.list->Bind(screen.player, "/list");
    // The number of lines is set before Open. Five lines for two entries leave the third and later
    // ones empty.
    screen.player->SetVariableInt("/list:nb_lines", 5);
    manager.list->Open();
    EXPECT_EQ(screen.Text("/list/line2:name"), "Phare");
    EXPECT_EQ(screen.Text("/list/line1/:IsValid"), "1");
    EXPECT_TRUE(screen.OnLabel("/list/line2", "normal"));
    EXPECT_TRUE(screen.OnLabel("/list/line3", "empty"));
    // Selecting a line shows its bookmark.
    EXPECT_EQ(screen.Text("/:SpotName"), "Port");
    // Release comes before the cache is cleared, and the fake device, declared first, is still
    // there for both.
    manager.Release();
    TextureCache::Clear();
}
