// The photo album over photos written into a save context of a temporary documents folder:
// the page counts, the thumbnails with their titles, the big photo, the deletion, the
// selector window and the per-frame draw counter; and the spot picture's names.
#include "../../filesystem/file_service_fixture.h"
#include "../mechanism/mechanism_career.h"
#include "flash/entities/flash_render_hooks.h"
#include "game/living/mng_collection.h"
#include "game/living/trading_menu.h"
#include "living_fixture.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
#include "player_data/career_hooks.h"
#include "render/bitmap_helpers.h"
#include "support/flash_draw_recorder.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

// Pictures are "decoded" by reading the file and its comment; the material is the file's
// name kept in a set, so a test can tell which photo a slot shows.
std::set<std::string>& AlbumTestMaterials()
{
    // The set owns the names and is not emptied between tests, and its nodes do not move on
    // insertion, so a pointer handed out as a material stays valid. The same file name gives the
    // same pointer.
    static std::set<std::string> names;
    return names;
}

const std::string* AlbumTestMaterial(void* material) { return static_cast<const std::string*>(material); }

class AlbumTestStore : public AlbumPictureStore {
public:
    void Create(uint32_t, uint32_t, int32_t) override { ++creates; }
    void Release() override { material = nullptr; }
    void* LoadPicture(const char* fileName, const char* context, char* tag, size_t tagSize) override
    {
        // Dropped before loading, so a failed load leaves the store empty instead of still showing
        // the previous photo.
        material = nullptr;
        void* data = nullptr;
        uint32_t size = 0;
        if (!gpFile->LoadFromContext(context, fileName, &data, &size))
            return nullptr;
        if (tag)
            ReadJpegComment(static_cast<uint8_t*>(data), size, tag, tagSize);
        std::free(data);
        // insert gives the existing element when the name is already there. Set elements are
        // const, so the cast is needed for the interface's void pointer; nothing here writes
        // through it.
        material = const_cast<std::string*>(&*AlbumTestMaterials().insert(fileName).first);
        return material;
    }
    void* LoadPhoto(const char* context, const wchar_t*, int32_t n) override
    {
        char name[256] = {};
        // n is a position among the context's names matching *.jpg, not the number in the file
        // name, so deleting a photo moves the later ones down by one. When no name is found the
        // store is emptied.
        if (!gpFile->GetContextFileName(context, "*.jpg", n, name, sizeof name))
            return material = nullptr;
        return LoadPicture(name, context, nullptr, 0);
    }
    // Shares the pointer without copying; the other store may be released, since the set keeps the
    // string.
    void* CopyPicture(AlbumPictureStore& other) override { return material = other.GetMaterial(); }
    void* GetMaterial() override { return material; }

    void* material = nullptr;
    int32_t creates = 0;
};

std::unique_ptr<AlbumPictureStore> MakeAlbumTestStore() { return std::make_unique<AlbumTestStore>(); }

class PhotoAlbum : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        // The factory has to be in place before the album is made and initialised, so that the
        // stores it asks for are the test's own.
        SetAlbumPictureStoreFactory(&MakeAlbumTestStore);
        album = std::make_unique<MngCollection>();
        album->SetMovie(movie.player);
        album->Init(nullptr);
    }
    void TearDown() override
    {
        // Released while the factory and the file service still exist. The hook list is global, so
        // clearing it below keeps one test's registrations out of the next.
        album->Release();
        album.reset();
        SetAlbumPictureStoreFactory(nullptr);
        gFlashRenderHooks.Clear();
        FileServiceTest::TearDown();
    }
    std::filesystem::path Folder() const { return dir.Path() / "Documents/Varossa/savegame/Player/Photo"; }
    static std::string PhotoName(int32_t n)
    {
        char name[32];
        // Two digits keep name order and number order the same up to 99, so photo n is also at
        // position n while none is deleted.
        std::snprintf(name, sizeof name, "2601010000%02d.jpg", n);
        return name;
    }
    // Photo n and its thumbnail, tagged with the vehicle name.
    void WritePhotos(int32_t count, const char* vehicle = "Car")
    {
        std::filesystem::create_directories(Folder());
        const uint8_t pixels[4 * 4 * 4] = {};
        for (int32_t n = 0; n < count; ++n) {
            char tag[128];
            std::snprintf(tag, sizeof tag, "(N:%s %d)(ID:5)(FMT:0)", vehicle, n);
            uint8_t* data = nullptr;
            size_t size = 0;
            ASSERT_TRUE(EncodeJpeg(pixels, 4, 4, 4, 4, 80, tag, &data, &size));
            // Photo and thumbnail hold the same bytes, so a test tells them apart by the .small
            // ending of the material's name.
            for (const std::string& name : {PhotoName(n), PhotoName(n) + ".small"})
                dir.WriteFile(("Documents/Varossa/savegame/Player/Photo/" + name).c_str(), data, size);
            FreeJpeg(data);
        }
    }
    std::string Shown(void* material) const { return material ? *AlbumTestMaterial(material) : std::string(); }

    // Declared before the album so that it outlives it: the album is given the raw player pointer.
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    std::unique_ptr<MngCollection> album;
};

} // namespace

// Pages hold four photos: 5 make two pages with 1 on the last, 8 make two with 4. A remainder of
// zero is reported as 4, even for the empty album with its 0 pages.
TEST_F(PhotoAlbum, PageCountsOfTheContext)
{
    const struct {
        int32_t photos;
        const char* pages;
        const char* last;
    } cases[] = {{0, "0", "4"}, {5, "2", "1"}, {8, "2", "4"}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(Folder());
        WritePhotos(c.photos);
        album->OnMessage(FlashCode("pgin"));
        EXPECT_EQ(album->CountPhotos(), c.photos);
        EXPECT_EQ(movie.Text("/:NbPagePhoto"), c.pages) << c.photos;
        EXPECT_EQ(movie.Text("/:LastPageNbPhoto"), c.last) << c.photos;
    }
    EXPECT_EQ(gFlashRenderHooks.Count(), 1u);
    album->OnMessage(FlashCode("pgou"));
    EXPECT_EQ(gFlashRenderHooks.Count(), 0u);
}

TEST_F(PhotoAlbum, APageLoadsTheThumbnailsWithTheirTitles)
{
    // The byte pairs around V8 turn into parentheses in the titles below; plain ones already
    // delimit the tag's fields.
    WritePhotos(6, "Roadster \xC2\xB2" "V8\xC2\xB5");
    // Pages count from 0, so page 1 begins at photo 1 * 4 = 4; of six photos, 4 and 5 fill two
    // slots and the third stays null.
    movie.player->SetVariableInt("/:indexPhoto", 1);
    ASSERT_TRUE(album->OnMessage(FlashCode("chph")));
    EXPECT_EQ(Shown(album->slots[0].picture), PhotoName(4) + ".small");
    EXPECT_EQ(Shown(album->slots[1].picture), PhotoName(5) + ".small");
    EXPECT_EQ(album->slots[2].picture, nullptr);
    EXPECT_STREQ(album->slots[1].title, "Roadster (V8) 5");
    EXPECT_EQ(movie.Text("/:title_photo1"), "Roadster (V8) 4");
}

TEST_F(PhotoAlbum, TheBigPhotoIsPlaceOfThePageAndDeletionTakesThePagesFirstByDefault)
{
    WritePhotos(8);
    movie.player->SetVariableInt("/:indexPhoto", 1);
    // Places count from 1: page 1, place 2 is 1 * 4 + 2 - 1 = photo 5.
    movie.player->SetVariableInt("/:photoBig", 2);
    album->OnMessage(FlashCode("phbg"));
    EXPECT_EQ(Shown(album->bigPicture), PhotoName(5));
    album->OnMessage(FlashCode("phbs"));
    EXPECT_EQ(album->bigPicture, nullptr);

    // "x" names no place, so the page's first photo, 4, goes. That leaves 0, 1, 2, 3, 5, 6, 7,
    // where ph3 is position 1 * 4 + 2 = 6, photo 7.
    movie.player->SetVariableString("/:mySelection", "x");
    album->OnMessage(FlashCode("deph"));
    EXPECT_FALSE(std::filesystem::exists(Folder() / PhotoName(4)));
    EXPECT_TRUE(std::filesystem::exists(Folder() / PhotoName(5)));
    EXPECT_EQ(album->CountPhotos(), 7);
    movie.player->SetVariableString("/:mySelection", "ph3");
    album->OnMessage(FlashCode("deph")); // the third of page 1 is now photo 7
    EXPECT_FALSE(std::filesystem::exists(Folder() / PhotoName(7)));
    EXPECT_EQ(movie.Text("/:NbPagePhoto"), "2");
}

TEST_F(PhotoAlbum, TheSelectorWindowSlidesByOneAndKeepsItsPicturesOnALargerMove)
{
    WritePhotos(7);
    // -1 means no window is shown, so the next call fills the slots afresh; leaving the selector
    // sets the same value.
    album->windowStart = -1;
    album->ShowFromIndex(0);
    EXPECT_EQ(Shown(album->slots[3].picture), PhotoName(3));
    album->ShowFromIndex(1);
    EXPECT_EQ(Shown(album->slots[0].picture), PhotoName(1));
    EXPECT_EQ(Shown(album->slots[3].picture), PhotoName(4));
    album->ShowFromIndex(0);
    EXPECT_EQ(Shown(album->slots[0].picture), PhotoName(0));
    EXPECT_EQ(Shown(album->slots[3].picture), PhotoName(3));
    // A jump of two moves windowStart but not the pictures: the slots still hold photos 0 to 3.
    // Code that pairs windowStart with a slot must not assume they agree.
    album->ShowFromIndex(2);
    EXPECT_EQ(album->windowStart, 2);
    EXPECT_EQ(Shown(album->slots[0].picture), PhotoName(0));
    EXPECT_EQ(Shown(album->slots[3].picture), PhotoName(3));
    EXPECT_EQ(Shown(album->GetFirstPhotoMaterial()), PhotoName(0));
}

TEST_F(PhotoAlbum, AFifthPhotoDrawInAFrameDrawsNothing)
{
    WritePhotos(4);
    album->OnMessage(FlashCode("pgin"));
    movie.player->SetVariableInt("/:indexPhoto", 0);
    album->OnMessage(FlashCode("chph"));
    testsupport::FlashDrawRecorder list;
    // The calls are alike, so the slot comes from a per-frame counter: call 1 draws slot 0, call 4
    // slot 3, call 5 nothing.
    for (int call = 0; call < 5; ++call)
        MngCollection::DrawAlbumPhoto(&list, 0.0f, nullptr, album.get(), nullptr, "lurephoto");
    ASSERT_EQ(list.primitives.size(), 4u);
    EXPECT_EQ(list.primitives[3].material, album->slots[3].picture);
    EXPECT_EQ(list.primitives[0].color, 0xFFFFFFFFu);
    ASSERT_EQ(list.primitives[0].vertices.size(), 4u);
    EXPECT_FLOAT_EQ(list.primitives[0].vertices[3].u, 1.0f);
    // The next frame starts over.
    album->Update(0.0f, 0.0f);
    MngCollection::DrawAlbumPhoto(&list, 0.0f, nullptr, album.get(), nullptr, "lurephoto");
    EXPECT_EQ(list.primitives.size(), 5u);
    EXPECT_EQ(list.primitives[4].material, album->slots[0].picture);
}

TEST(SpotPicture, ChallengeAndOtherSpotsNameTheirPictures)
{
    MngSpotPicture manager;
    manager.Init(nullptr);
    uint8_t spot[64] = {};
    // Least significant byte first, so copied to memory on a little-endian machine it reads CHAL
    // followed by four zero bytes.
    const uint64_t key = uint64_t('C') | uint64_t('H') << 8 | uint64_t('A') << 16 | uint64_t('L') << 24;
    std::memcpy(spot, &key, 8);
    // With 7 at byte 28 the picture is named from the key at byte 0. Later the byte is 0 and the
    // name at byte 8 is used with the cell digits, though the key still reads CHAL.
    spot[28] = 7;
    manager.ShowSpot(spot);
    EXPECT_EQ(manager.bank->requested, "EURO/BNK/FrontEnd/AllRes/MapScreens/IGE/CHAL.bnk");

    // Area cell (1, 2) and sector cell (3, 4).
    GridCell cell{1, 2, 3, 4};
    const Vec4 corner = StreamingManager::CellToWorld(cell);
    // Ten units in from the corner keeps the point off the cell's edge, where rounding could
    // choose a neighbour.
    const float position[3] = {corner.x + 10.0f, 0.0f, corner.z + 10.0f};
    std::memcpy(spot + 16, position, sizeof position);
    // The name fills its eight bytes with no terminator before the position that follows, so it
    // has to be read with a length limit of 8.
    std::memcpy(spot + 8, "GHOUSE01", 8);
    spot[28] = 0;
    manager.ShowSpot(spot);
    EXPECT_EQ(manager.bank->requested, "EURO/BNK/FrontEnd/AllRes/MapScreens/Spots/GHOUSE01_1234.bnk");
    manager.ShowSpot(nullptr);
    EXPECT_EQ(manager.bank->requested, "");
    manager.Release();
}

TEST_F(PhotoAlbum, TheMarketsSelectorAndPhotoFrameShowTheAlbumsPictures)
{
    WritePhotos(6);
    TradingMenu menu;
    menu.BindMovie(movie.player, nullptr);
    ASSERT_TRUE(menu.OnMessage(FlashCode("psin")));
    EXPECT_EQ(movie.Text("/:nbphotos"), "6");
    EXPECT_EQ(gFlashRenderHooks.Count(), 4u);
    EXPECT_EQ(album->windowStart, 0);
    // index_photo counts from 1: 2 starts the window at photo 1, so place ph2, slot 1, holds photo
    // 2.
    movie.player->SetVariableInt("/:index_photo", 2);
    menu.OnMessage(FlashCode("psch"));
    EXPECT_EQ(Shown(album->slots[0].picture), PhotoName(1));
    testsupport::FlashDrawRecorder list;
    MngCollection::DrawSelectorPhoto(&list, 0.0f, nullptr, album.get(), nullptr, "ph2");
    MngCollection::DrawSelectorPhoto(&list, 0.0f, nullptr, album.get(), nullptr, "lurephoto");
    ASSERT_EQ(list.primitives.size(), 1u);
    EXPECT_EQ(Shown(list.primitives[0].material), PhotoName(2));

    menu.OnMessage(FlashCode("phcl"));
    EXPECT_EQ(Shown(menu.photoPicture), PhotoName(1));
    menu.OnMessage(FlashCode("phsh"));
    menu.OnMessage(FlashCode("phsh"));
    TradingMenu::DrawPhoto(&list, 0.0f, nullptr, &menu, nullptr, "lurephoto");
    ASSERT_EQ(list.primitives.size(), 2u);
    EXPECT_EQ(Shown(list.primitives[1].material), PhotoName(1));
    // Leaving the selector removes its hooks and resets the window, but the photo frame's hook
    // stays until phca.
    menu.OnMessage(FlashCode("psou"));
    EXPECT_EQ(album->windowStart, -1);
    EXPECT_EQ(gFlashRenderHooks.Count(), 1u); // the photo frame's, registered once
    menu.OnMessage(FlashCode("phca"));
    EXPECT_EQ(gFlashRenderHooks.Count(), 0u);
}

namespace {

// A check whose progress the test sets; its display progress counts to ten.
class AlbumCheck : public AchievementCheck {
public:
    AlbumCheck(uint32_t parameter, uint32_t points, uint32_t required, uint32_t done, bool display)
        : AchievementCheck(1, display), done(done)
    {
        this->parameter = parameter;
        this->points = points;
        this->required = required;
    }
    uint32_t Progress(const AchievementsData&, uint32_t* total) const override
    {
        if (total)
            *total = required;
        return done;
    }
    // Twice done out of 10 differs from Progress: 3 of 8 becomes 6 of 10, so a test sees which of
    // the two was used.
    uint32_t DisplayProgress(const AchievementsData&, uint32_t* total) const override
    {
        if (total)
            *total = 10;
        return done * 2;
    }
    uint32_t done;
};

} // namespace

TEST_F(PhotoAlbum, TheAchievementsPageShowsTheLevelTheFlagsAndOneChecksDetails)
{
    MechanismCareerScope scope;
    AchievementsData& achievements = scope.Career().GetAchievements();
    achievements.Checks().clear();
    const uint32_t thresholds[5] = {30, 60, 90, 120, 150};
    std::copy(thresholds, thresholds + 5, achievements.thresholds);
    // Position 123 achieved (40 points: level 1), 124 locked with display progress, and a
    // reward check that is no plain check and gets no flag.
    achievements.Checks().push_back(std::make_unique<AlbumCheck>(123, 40, 5, 7, false));
    achievements.Checks().back()->locked = false;
    achievements.Checks().push_back(std::make_unique<AlbumCheck>(124, 20, 8, 3, true));
    achievements.Checks().push_back(std::make_unique<AlbumCheck>(125, 10, 1, 1, false));
    achievements.Checks().back()->unlockId = AchievementsData::kUnlockChrono;
    // 126 locked, its progress past its row's count.
    achievements.Checks().push_back(std::make_unique<AlbumCheck>(126, 15, 4, 9, false));
    // Both hook tables are global, so they are put back at the end. The checks in between are
    // EXPECTs, which carry on after a failure; an ASSERT would return early and leave the fakes
    // installed.
    const auto savedRows = GetCareerHooks().achievementRows;
    const AchievementTables savedHooks = GetAchievementHooks();
    GetCareerHooks().achievementRows = [] {
        return std::vector<AchievementRow>{{.key = 1, .required = 5, .points = 40, .title = 11, .description = 12, .parameter = 123},
                                           {.key = 2, .required = 8, .points = 20, .title = 21, .description = 22, .parameter = 124},
                                           {.key = 3, .required = 4, .points = 15, .title = 31, .description = 32, .parameter = 126}};
    };
    GetAchievementHooks().formatText = [](int32_t table, uint64_t hashcode, char* out, uint32_t size) {
        // Writes the table and hash into the text, so an expected string such as "text 15/11"
        // shows which entry was asked for: table 15, title 11.
        std::snprintf(out, size, "text %d/%llu", table, (unsigned long long)hashcode);
        return true;
    };

    EXPECT_TRUE(album->OnMessage(FlashCode("acin")));
    // The number shown is one above the level: 40 points reach 30 but not 60, level 1, shown as 2.
    // The locked checks' points stay out of the score.
    EXPECT_EQ(movie.Text("/:CurLevelNb"), "2");
    EXPECT_EQ(movie.Text("/:GamerScore"), "40");
    EXPECT_EQ(movie.Text("/:stepNovice"), "30");
    EXPECT_EQ(movie.Text("/:stepPro"), "60");
    EXPECT_EQ(movie.Text("/:stepExpert"), "90");
    EXPECT_EQ(movie.Text("/:stepMaster"), "120");
    EXPECT_EQ(movie.Text("/:achv_123"), "1");
    EXPECT_EQ(movie.Text("/:achv_124"), "0");
    EXPECT_EQ(movie.Text("/:achv_125"), "");
    EXPECT_EQ(movie.Text("/:achv_126"), "0");

    const struct {
        int32_t menu, row, col;
        const char *title, *description, *points, *total, *done;
    } cases[] = {
        // Achieved: done is the total, not the larger progress.
        {1, 2, 3, "text 15/11", "text 15/12", "40", "5", "5"},
        // Display progress: its total replaces the row's, done is below it.
        {1, 2, 4, "text 15/21", "text 15/22", "20", "10", "6"},
        // Locked, done above the row's count: the count.
        {1, 2, 6, "text 15/31", "text 15/32", "15", "4", "4"},
    };
    // The position is put together from digits: menu 1, row 2, column 3 is 1 * 100 + 2 * 10 + 3 =
    // 123, the parameter of both the check and its row.
    for (const auto& c : cases) {
        movie.player->SetVariableInt("/:num_menu", c.menu);
        movie.player->SetVariableInt("/:num_row", c.row);
        movie.player->SetVariableInt("/:num_col", c.col);
        EXPECT_TRUE(album->OnMessage(FlashCode("acda")));
        EXPECT_EQ(movie.Text("/:AchvTitle"), c.title) << c.col;
        EXPECT_EQ(movie.Text("/:AchvDescr"), c.description) << c.col;
        EXPECT_EQ(movie.Text("/:achvPoints"), c.points) << c.col;
        EXPECT_EQ(movie.Text("/:achvTotal"), c.total) << c.col;
        EXPECT_EQ(movie.Text("/:achvDone"), c.done) << c.col;
    }
    GetCareerHooks().achievementRows = savedRows;
    GetAchievementHooks() = savedHooks;
}
