// The map's spot manager driven from a fake map screen: which spots become items, the held
// cursor's repeat, neighbour conflicts, marker sizes and colours, the filter groups and texts,
// the garage list's pages, bookmark deletion and the bookmark picture job; instant challenges
// as items, a challenge's editor-file panel, the spots' pictures and the type names.
#include "../../flash/flash_service_player.h"
#include "database/gs_database.h"
#include "database/avatar_rows.h"
#include "database/house_row.h"
#include "filesystem/file_service_fixture.h"
#include "flash/entities/flash_render_hooks.h"
#include "game/mng_logo_display.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "core/name_hash.h"
#include "database/database_fixture.h"
#include "player_data/achievement_checks.h"
#include "player_data/career_hooks.h"
#include "player_data/achievements_data.h"
#include "player_data/challenge_states.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "render/texture_cache.h"
#include "support/bnk_writer.h"
#include "support/entity_record_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/overlay_draw_recorder.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/spot_table_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using testsupport::MainSpot;

namespace {

// A map screen whose movie pixels are the world's x and z.
class FakeMapHost : public SpotMapHost {
public:
    bool HasOwner() const override { return owner; }
    bool HasCamera() const override { return true; }
    int32_t ZoomLevel() const override { return zoom; }
    int32_t TargetZoomLevel() const override { return target ? target : zoom; }
    float ZoomBlend() const override { return blend; }
    bool ProjectToScreen(const Vec4& p, float out[2]) const override
    {
        out[0] = p.x / 100000.0f;
        out[1] = p.z / 100000.0f;
        return true;
    }
    bool ProjectToMovie(const Vec4& p, float out[2]) const override
    {
        out[0] = p.x;
        out[1] = p.z;
        return true;
    }
    void MovieSize(float out[2]) const override { out[0] = out[1] = 100000.0f; }
    int32_t HeldDirection() const override { return held; }
    SpotPictureSource* Pictures() override { return pictures; }
    bool RoadOpen(uint16_t road, uint8_t) const override { return openRoads.count(road) != 0; }
    int32_t PlayerLevel() const override { return level; }
    int32_t RequestedMode() const override { return mode; }
    void PlaySound(const char* name) override { sounds.emplace_back(name); }
    int32_t HouseCarNames(uint64_t, const char* names[10]) const override
    {
        for (size_t i = 0; i < cars.size() && i < 10; ++i)
            names[i] = cars[i].c_str();
        return int32_t(cars.size());
    }

    bool owner = false;
    int32_t zoom = 4, target = 0;
    float blend = 0.0f;
    int32_t held = -1;
    std::set<uint16_t> openRoads;
    int32_t level = 0;
    int32_t mode = GM_MAP;
    std::vector<std::string> sounds;
    std::vector<std::string> cars;
    SpotPictureSource* pictures = nullptr;
};

// The career the spot locks read: a level, dealers that offer cars.
struct MngSpotsHooks {
    SpotTestSeam saved = gSpotTestSeam;
    SpotFilter savedFilter = gSpotFilter;
    static inline int32_t level = 0;
    MngSpotsHooks()
    {
        gSpotTestSeam.playerLevel = [] { return level; };
        gSpotTestSeam.shopOffersCars = [](uint64_t) { return true; };
        gSpotTestSeam.ownsHouse = [](uint64_t) { return true; };
    }
    ~MngSpotsHooks()
    {
        gSpotTestSeam = saved;
        gSpotFilter = savedFilter;
    }
};

MainSpot SpotAt(uint64_t key, uint8_t kind, uint8_t sub, float x, float z, uint16_t road = 0, uint8_t level = 0)
{
    MainSpot spot{key, "spot", x, z, kind};
    spot.subKind = sub;
    spot.road = road;
    spot.level = level;
    return spot;
}

// An achievement check that only holds a lock.
class SpotsTestCheck : public AchievementCheck {
public:
    explicit SpotsTestCheck(uint64_t unlock) : AchievementCheck(0, false) { unlockId = unlock; }
    uint32_t Progress(const AchievementsData&, uint32_t* total) const override
    {
        if (total)
            *total = 1;
        return 0;
    }
};

// Puts the type tables back.
struct SpotsTypeHooksGuard {
    SpotTypeTestSeam saved = GetSpotTypeTestSeam();
    ~SpotsTypeHooksGuard() { GetSpotTypeTestSeam() = saved; }
};

// Items for the cursor tests: bookmarks in a row along +x.
void BookmarkItems(MngSpots& spots, int n, float spacing)
{
    spots.items.assign(size_t(n), SpotMapItem{});
    for (int i = 0; i < n; ++i) {
        SpotMapItem& item = spots.items[size_t(i)];
        item.position = Vec4{float(i) * spacing, 0.0f, 0.0f, 1.0f};
        item.sourceIndex = i;
        item.bookmarkIndex = i;
        item.filter.categories = SpotFilterBlock::kCategoryBookmark;
        item.filter.bookmarkBits = 0xFFFFFFFFu;
    }
    spots.itemCount = n;
    spots.mapViewKnown = true;
    spots.mapView[0] = spots.mapView[1] = -1.0e9f;
    spots.mapView[2] = spots.mapView[3] = 2.0e9f;
    gSpotFilter.menu = SpotFilter::kMenuBookmarks;
}

class MngSpotsTest : public ::testing::Test {
protected:
    void Attach(std::vector<MainSpot> spots)
    {
        std::sort(spots.begin(), spots.end(), [](const MainSpot& a, const MainSpot& b) { return a.key < b.key; });
        entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        service.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
        service.tutorial.InitSpots(service.GetSpotTables().world);
    }
    std::vector<uint64_t> Keys(const MngSpots& spots) const
    {
        std::vector<uint64_t> keys;
        for (const SpotMapItem& item : spots.items)
            keys.push_back(item.spot ? SpotData::Key(item.spot) : 0);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    MngSpotsHooks hooks;
    GSScenaric service;
    std::vector<uint8_t> entry;
    FakeMapHost host;
};

} // namespace

TEST_F(MngSpotsTest, CollectItemsSkipsLockedBlockedAndHiddenRoadSpots)
{
    // Roads 5 open, 9 undiscovered. Kind 0 houses, 1 dealers, 7 challenges (0x30 a solo race),
    // 8 sub 0 a car wash (always locked).
    Attach({SpotAt(1, 0, 0, 10, 50), SpotAt(2, 0, 0, 20, 40, 9), SpotAt(3, 1, 0, 30, 30, 9),
            SpotAt(4, 7, 0x30, 40, 20, 9, 2), SpotAt(5, 7, 0x30, 50, 10, 9, 6), SpotAt(6, 7, 0x30, 60, 5, 5, 6),
            SpotAt(7, 8, 0, 70, 0)});
    host.openRoads = {5};
    host.level = 5;
    MngSpotsHooks::level = 5;
    MngSpots spots(&host);
    spots.BuildItems();
    // The house on a hidden road goes, the dealer stays, the level-6 challenge only on an open road.
    EXPECT_EQ(Keys(spots), (std::vector<uint64_t>{1, 3, 4, 6}));
    EXPECT_EQ(spots.spotItemCount, 4);
    // Sorted by z ascending.
    for (size_t i = 1; i < spots.items.size(); ++i)
        EXPECT_LE(spots.items[i - 1].position.z, spots.items[i].position.z);

    // In the lobby a challenge on a hidden road is not listed.
    host.mode = GM_LOBBY;
    spots.BuildItems();
    EXPECT_EQ(Keys(spots), (std::vector<uint64_t>{1, 3, 6}));

    // Below its level - 1.
    host.mode = GM_MAP;
    host.level = 0;
    MngSpotsHooks::level = 0;
    spots.BuildItems();
    const std::vector<uint64_t> low = Keys(spots);
    EXPECT_EQ(std::count(low.begin(), low.end(), 4u), 0);

    // The tutorial at step 9 shows hidden roads but blocks every spot but its challenge: none
    // of these.
    service.tutorial.step = 9;
    spots.BuildItems();
    EXPECT_TRUE(spots.items.empty());
    service.tutorial.step = 0;
}

TEST_F(MngSpotsTest, ItemsOfEqualDepthSortStrictlyAndKeepTheirOrder)
{
    std::vector<MainSpot> many;
    for (uint64_t k = 1; k <= 200; ++k)
        many.push_back(SpotAt(k, 0, 0, float(k), k % 3 == 0 ? 5.0f : 7.0f));
    Attach(many);
    MngSpots spots(&host);
    spots.BuildItems();
    ASSERT_EQ(spots.items.size(), 200u);
    for (size_t i = 1; i < spots.items.size(); ++i) {
        const SpotMapItem& a = spots.items[i - 1];
        const SpotMapItem& b = spots.items[i];
        ASSERT_LE(a.position.z, b.position.z);
        if (a.position.z == b.position.z) {
            EXPECT_LT(a.sourceIndex, b.sourceIndex);
        }
    }
}

TEST_F(MngSpotsTest, AHeldDirectionStepsAtZeroPointTwoPointThreePointThreeFiveThenEachFrame)
{
    MngSpots spots(&host);
    BookmarkItems(spots, 200, 10.0f);
    spots.current = &spots.items[0];
    host.held = 2; // +x
    const float frame = 0.005f;
    std::vector<float> steps;
    float held = 0.0f;
    for (int f = 0; f < 100; ++f) {
        held += frame;
        const size_t before = host.sounds.size();
        spots.StepCursor(frame);
        if (host.sounds.size() != before)
            steps.push_back(held);
    }
    ASSERT_GE(steps.size(), 5u);
    const float expected[4] = {0.0f, 0.2f, 0.3f, 0.35f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(steps[size_t(i)], expected[i], frame + 1e-4f) << i;
    // Past 0.4 s every frame steps.
    const size_t late = size_t(std::count_if(steps.begin(), steps.end(), [](float t) { return t > 0.401f; }));
    EXPECT_EQ(late, size_t(std::lround((0.5f - 0.4f) / frame)));
    EXPECT_EQ(spots.current, &spots.items[steps.size()]);

    // Let go: the repeat starts again at once.
    host.held = -1;
    spots.StepCursor(frame);
    EXPECT_EQ(spots.heldTime, 0.0f);
    host.held = 3;
    spots.current = &spots.items[0];
    const size_t before = host.sounds.size();
    spots.StepCursor(frame);
    EXPECT_EQ(spots.current, &spots.items[0]) << "nothing towards -x";
    EXPECT_EQ(host.sounds.size(), before);
}

TEST_F(MngSpotsTest, NoTwoDirectionsShareABestCandidate)
{
    MngSpots spots(&host);
    BookmarkItems(spots, 3, 1.0f);
    // The origin item, one down and to the left, one far up and to the right.
    spots.items[0].position = Vec4{0, 0, 0, 1};
    spots.items[1].position = Vec4{-10, 0, -10, 1};
    spots.items[2].position = Vec4{40, 0, 100, 1};
    spots.current = &spots.items[0];
    spots.FindNeighbours(false);
    int ones = 0, twos = 0;
    for (SpotMapItem* n : spots.neighbours) {
        ones += n == &spots.items[1];
        twos += n == &spots.items[2];
    }
    EXPECT_EQ(ones, 1);
    EXPECT_EQ(twos, 1);
    EXPECT_TRUE(spots.neighbours[0] == &spots.items[1] || spots.neighbours[3] == &spots.items[1]);
    EXPECT_TRUE(spots.neighbours[1] == &spots.items[2] || spots.neighbours[2] == &spots.items[2]);
    EXPECT_FLOAT_EQ(MngSpots::DirectionalDistance(Vec4{5, 0, 1, 1}, 0, Vec4{0, 0, 0, 1}),
                    std::numeric_limits<float>::infinity());
}

TEST_F(MngSpotsTest, MarkerSizeByZoomLevelAndBlend)
{
    const float sizes[7][2] = {{2, 600}, {3, 375}, {4, 150}, {5, 40}, {1, 10}, {6, 10}, {0, 10}};
    for (const auto& s : sizes)
        EXPECT_FLOAT_EQ(MngSpots::MarkerSizeOfLevel(int32_t(s[0])), s[1]) << s[0];
    MngSpots spots(&host);
    host.zoom = 3;
    host.target = 4;
    host.blend = 0.25f;
    EXPECT_FLOAT_EQ(spots.MarkerSize(), 0.75f * 150.0f + 0.25f * 375.0f);
    SpotMapItem item;
    item.position = Vec4{100, 0, 200, 1};
    host.blend = 0.0f;
    Vec4 corners[4];
    spots.MarkerCorners(item, corners);
    EXPECT_FLOAT_EQ(corners[0].x, 100.0f - 375.0f);
    EXPECT_FLOAT_EQ(corners[3].x, 100.0f + 375.0f);
    EXPECT_FLOAT_EQ(corners[3].z, 200.0f - 750.0f);
}

TEST_F(MngSpotsTest, ItemColourFollowsTheFilterAndTheRoad)
{
    Attach({SpotAt(1, 0, 0, 10, 10, 9), SpotAt(2, 0, 0, 10, 10, 0)});
    MngSpots spots(&host);
    spots.BuildItems();
    gSpotFilter.menu = SpotFilter::kMenuServices;
    gSpotFilter.serviceSelection = 0xFFFFFFFFu;
    SpotMapItem bookmark;
    bookmark.filter.categories = SpotFilterBlock::kCategoryBookmark;
    bookmark.bookmarkIndex = 0;
    EXPECT_EQ(spots.GetItemColour(bookmark), 0x00FFFFFFu) << "a failing item is invisible";
    gSpotFilter.menu = SpotFilter::kMenuBookmarks;
    EXPECT_EQ(spots.GetItemColour(bookmark), 0xFFFFFFFFu);

    // The houses: dimmed on the undiscovered road 9 (white while the tutorial runs).
    gSpotFilter.menu = SpotFilter::kMenuServices;
    SpotMapItem house;
    house.spot = service.GetSpotTables().world.Find(1);
    SpotData::FillFilterBlock(house.spot, &house.filter);
    SpotMapItem open = house;
    open.spot = service.GetSpotTables().world.Find(2);
    EXPECT_EQ(spots.GetItemColour(house), 0x7DFFFFFFu);
    EXPECT_EQ(spots.GetItemColour(open), 0xFFFFFFFFu);
    service.tutorial.step = 4;
    EXPECT_EQ(spots.GetItemColour(house), 0xFFFFFFFFu);
    service.tutorial.step = 0;
}

TEST(MngSpotsFilters, GroupSteppingOfChallengesAndPlayTypes)
{
    constexpr uint32_t kAllChall = 0x1FFu << 12, kAllPlay = 0x1FFu << 10;
    struct Case {
        bool challenges;
        uint32_t from;
        bool next;
        uint32_t to;
    } cases[] = {
        {true, kAllChall | 1, true, 1},                  // all → none (other bits kept)
        {true, 0, true, 1u << 12},                       // none → group 0
        {true, 0, false, kAllChall},                     // none ← all
        {true, kAllChall, false, 1u << 20},              // all ← group 8
        {true, 1u << 12, true, 1u << 13},
        {true, 1u << 20, true, kAllChall},               // past group 8: all
        {true, 1u << 12, false, 0},                      // group 0 back: none
        {false, kAllPlay, true, 1u << 10},               // playVtype has no "none"
        {false, kAllPlay, false, 1u << 18},
        {false, 1u << 10, false, kAllPlay},
        {false, 1u << 18, true, kAllPlay},
        {false, 0, true, 0},                             // nothing selected: unchanged
    };
    for (const Case& c : cases) {
        const uint32_t got = c.challenges ? MngSpots::StepChallengeGroups(c.from, c.next)
                                          : MngSpots::StepPlayGroups(c.from, c.next);
        EXPECT_EQ(got, c.to) << std::hex << c.from << " next " << c.next;
    }
    // Stepping forward from all groups passes "none" before group 0.
    uint32_t s = kAllChall;
    s = MngSpots::StepChallengeGroups(s, true);
    EXPECT_EQ(s & kAllChall, 0u);
    s = MngSpots::StepChallengeGroups(s, true);
    EXPECT_EQ(s & kAllChall, 1u << 12);
}

TEST_F(MngSpotsTest, FilterTextsAndTheSavedMenuUnderTheFreeCursor)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    ASSERT_NE(movie.player, nullptr);
    MngSpots spots(&host);
    spots.movie = movie.player;
    gSpotFilter.menu = SpotFilter::kFreeCursor;
    gSpotFilter.savedMenu = SpotFilter::kMenuBookmarks;
    gSpotFilter.serviceSelection = 0x8;
    spots.ShowFilterTexts();
    EXPECT_EQ(movie.Text("/:num_menu"), "4");
    EXPECT_EQ(movie.Text("/:f_carDealer"), "1");
    EXPECT_EQ(movie.Text("/:f_home"), "0");
    gSpotFilter.menu = SpotFilter::kMenuServices;
    spots.ShowFilterTexts();
    EXPECT_EQ(movie.Text("/:num_menu"), "2");

    // The check boxes back into the selection.
    movie.player->SetVariableInt("/:f_home", 1);
    movie.player->SetVariableInt("/:f_carDealer", 0);
    spots.ApplyFilterBoxes();
    EXPECT_EQ(gSpotFilter.serviceSelection & 0x9u, 0x1u);
    EXPECT_TRUE(spots.resortNeeded);

    movie.player->SetVariableString("/:WhatFilter", "chall_rest");
    gSpotFilter.challengeSelection = 0x1FFu << 12;
    spots.StepFilterGroup(true);
    EXPECT_EQ(gSpotFilter.challengeSelection & (0x1FFu << 12), 0u);
    EXPECT_EQ(movie.Text("/:f_i_ChallRestriction"), "all_groups");
    spots.StepFilterGroup(true);
    EXPECT_EQ(movie.Text("/:f_i_ChallRestriction"), "groupA");
}

TEST_F(MngSpotsTest, AHouseOfFourCarsPagesThreeLinesASecond)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(1, 0, 0, 10, 10)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    ASSERT_EQ(spots.items.size(), 1u);
    host.cars = {"Alpha", "Beta", "Gamma", "Delta"};
    spots.current = &spots.items[0];
    spots.RebuildGarageList();
    EXPECT_EQ(movie.Text("/:garage_list1"), "1-Alpha");
    EXPECT_EQ(movie.Text("/:garage_list2"), "2-Beta");
    EXPECT_EQ(movie.Text("/:garage_list3"), "3-Gamma");
    spots.pagingTimer = 1.0f;
    spots.UpdateGarageLines();
    EXPECT_EQ(movie.Text("/:garage_list1"), "4-Delta");
    EXPECT_EQ(movie.Text("/:garage_list2"), "");
    EXPECT_EQ(movie.Text("/:garage_list3"), "");
    spots.pagingTimer = 2.0f;
    spots.UpdateGarageLines();
    EXPECT_EQ(movie.Text("/:garage_list1"), "1-Alpha");
}

// The map screen's own host names a house's parked cars by their database vehicles.
TEST(SpotMapHostCars, AHousesCarsGoByTheirVehiclesNames)
{
    auto& places = GetCareerHooks().housePlaces;
    const auto savedPlaces = places;
    places = [](uint64_t key) { return key == 77 ? 3 : -1; };
    Garage garage;
    ASSERT_TRUE(garage.AssignHouse(77));
    places = savedPlaces;
    VehicleEntry alpha, beta;
    alpha.displayName = "Alpha";
    beta.displayName = "Beta";
    const VehicleEntry* parked[] = {&alpha, nullptr, &beta};
    for (int32_t i = 0; i < 3; ++i) {
        GarageSlot& slot = garage.GetCarInHouse(i, 77, true);
        slot.state = CarDesc::kStateAssigned;
        slot.vehicleEntry = parked[i];
    }
    Garage* const saved = gpGarage;
    gpGarage = &garage;
    SpotMapHost host;
    const char* names[10] = {};
    EXPECT_EQ(host.HouseCarNames(77, names), 3);
    EXPECT_STREQ(names[0], "Alpha");
    EXPECT_STREQ(names[1], "") << "a car without its vehicle";
    EXPECT_STREQ(names[2], "Beta");
    EXPECT_EQ(host.HouseCarNames(78, names), 0);
    gpGarage = saved;
}

TEST_F(MngSpotsTest, TheTutorialSelectsTheDealerItemThroughTheManager)
{
    Attach({SpotAt(ScenaricTutorial::kDealerKeys[0], 1, 0, 10, 10), SpotAt(9, 0, 0, 20, 20)});
    host.owner = true;
    MngSpots spots(&host);
    service.tutorial.step = 7;
    service.tutorial.spotIndex = service.GetSpotTables().world.IndexOf(ScenaricTutorial::kDealerKeys[0]);
    spots.BuildItems();
    ASSERT_EQ(spots.items.size(), 1u) << "only the dealers show at step 7";
    service.tutorial.step = 0;
    EXPECT_EQ(gpMngSpots, &spots);
    // GetMapTarget selected it while the items were collected; a later sort moves no pointer
    // out of the vector.
    spots.SelectSpot(service.GetSpotTables().world.Find(ScenaricTutorial::kDealerKeys[0]));
    ASSERT_NE(spots.current, nullptr);
    EXPECT_EQ(SpotData::Key(spots.current->spot), ScenaricTutorial::kDealerKeys[0]);
}

namespace {

class MngSpotsBookmarkTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        gpFile = file.get();
    }
    void TearDown() override
    {
        gpFile = nullptr;
        FileServiceTest::TearDown();
    }
    std::string Stored(const char* name) const
    {
        return dir.ReadFile(std::string("Documents/Varossa/savegame/Player/bookmark/") + name);
    }
    MngSpotsHooks hooks;
    FakeMapHost host;
};

BookmarkEntry SpotsBookmark(const char* name, int32_t picture)
{
    BookmarkEntry e;
    e.position[0] = 100.0f;
    e.position[2] = 200.0f;
    e.direction[2] = 1.0f;
    e.pictureNumber = picture;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    return e;
}

} // namespace

TEST_F(MngSpotsBookmarkTest, DeletingTheOnlyBookmarkLeavesAnEmptyListAndDeletesItsPicture)
{
    const BookmarkEntry one[1] = {SpotsBookmark("Only", 4)};
    ASSERT_TRUE(WriteBookmarks(1, one));
    file->SetContextHold(false);
    file->UpdateSaveContext();
    dir.WriteFile("Documents/Varossa/savegame/Player/bookmark/4.jpg", "picture");
    MngSpots spots(&host);
    spots.BuildItems();
    ASSERT_EQ(spots.bookmarkCount, 1);
    ASSERT_EQ(spots.items.size(), 1u);
    EXPECT_EQ(spots.items[0].bookmarkIndex, 0);
    spots.current = nullptr;
    spots.DeleteBookmark(); // no current bookmark: nothing
    EXPECT_EQ(spots.bookmarkCount, 1);
    spots.current = &spots.items[0];
    spots.DeleteBookmark();
    file->UpdateSaveContext();
    EXPECT_EQ(spots.bookmarkCount, 0);
    EXPECT_TRUE(spots.items.empty());
    EXPECT_EQ(spots.current, nullptr);
    EXPECT_EQ(Stored("bookmark.txt"), "bookmarks version BO11\r\n\r\n'");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Documents/Varossa/savegame/Player/bookmark/4.jpg"));
}

TEST_F(MngSpotsBookmarkTest, ThePictureJobLoadsOnlyAndReleaseTakesBackAQueuedOne)
{
    EngineInstance engine(nullptr, 0);
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    const BookmarkEntry two[2] = {SpotsBookmark("One", 4), SpotsBookmark("Two", 5)};
    ASSERT_TRUE(WriteBookmarks(2, two));
    file->SetContextHold(false);
    file->UpdateSaveContext();
    auto spots = std::make_unique<MngSpots>(&host);
    spots->pictureMutex = std::make_unique<Mutex>("BK_MP");
    spots->movie = movie.player;
    spots->BuildItems();
    ASSERT_EQ(spots->items.size(), 2u);
    spots->current = &spots->items[0];
    const int32_t wanted = spots->bookmarks[spots->current->bookmarkIndex].pictureNumber;

    // Queued to the worker with the ids set; the job itself only reads.
    spots->UpdatePictures(0.1f);
    EXPECT_EQ(spots->requestedPicture, wanted);
    EXPECT_EQ(spots->loadedPicture, -1);
    EXPECT_EQ(engine.GetQueuedResourceCount(), 1u);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "0");
    const uint32_t hooksBefore = gFlashRenderHooks.Count();
    ASSERT_TRUE(engine.CancelResource(spots.get()));
    spots->LoadBookmarkPicture(); // what the worker runs
    EXPECT_EQ(spots->loadedPicture, wanted);
    EXPECT_EQ(spots->requestedPicture, -1);
    EXPECT_EQ(gFlashRenderHooks.Count(), hooksBefore) << "the worker registers no draw hook";
    // The main thread takes the result; the same picture is not asked for again.
    spots->UpdatePictures(0.1f);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");
    EXPECT_EQ(engine.GetQueuedResourceCount(), 0u);

    // Another bookmark queues again; a release then takes the job back before it runs.
    spots->current = &spots->items[1];
    spots->UpdatePictures(0.1f);
    ASSERT_EQ(engine.GetQueuedResourceCount(), 1u);
    spots->Release();
    EXPECT_EQ(engine.GetQueuedResourceCount(), 0u);
    spots.reset();
    engine.FlushResources(false);
}

TEST_F(MngSpotsTest, ThePanelOfEachKindOfItem)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(1, 1, 0, 10, 10), SpotAt(2, 7, 0x30, 20, 20), SpotAt(3, 8, 4, 30, 30), SpotAt(4, 0, 0, 40, 40)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    movie.player->SetVariableString("/:m_CarDealer", "Car dealer");
    movie.player->SetVariableString("/:m_Estates", "Estates");
    movie.player->SetVariableString("/:m_Home", "Home");
    // The type tables as the mechanism answers them: a dealer without a play type, a solo
    // race, estates, a house played "multi".
    SpotsTypeHooksGuard typeGuard;
    GetSpotTypeTestSeam().spotType = [](const uint8_t* spot, int32_t* type, int32_t* play) {
        switch (SpotData::Kind(spot)) {
        case 1: *type = 5, *play = -1; break;
        case 7: *type = 3, *play = 0; break;
        case 8: *type = 8, *play = 0; break;
        default: *type = -1, *play = 1; break;
        }
    };
    GetSpotTypeTestSeam().challengeTypeName = [](int32_t i) {
        static const char* const names[] = {"timeAttack", "speed", "driving", "race", "bike", "carDealer",
                                            "rental",     "wash",  "estates"};
        return i >= 0 && i < 9 ? names[i] : nullptr;
    };
    GetSpotTypeTestSeam().playTypeName = [](int32_t i) {
        static const char* const names[] = {"solo", "multi"};
        return i >= 0 && i < 2 ? names[i] : nullptr;
    };
    struct Case {
        uint64_t key;
        const char* spotName;
        const char* chaLocked;
        const char* whatSpot;
        const char* whatSpotType;
        const char* infosLoaded;
    } cases[] = {
        {1, "Car dealer", "0", "timeAttack", "solo", "1"}, // no play type: type index 0
        {2, "", "1", "noSpot", "solo", "0"},               // a challenge keeps its type for the loaded panel
        {3, "Estates", "0", "estates", "solo", "1"},
        {4, "Home", "0", "", "multi", "1"},                // no type: no name
    };
    for (const Case& c : cases) {
        movie.player->SetVariableString("/:WhatSpot", "race");
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (SpotData::Key(item.spot) == c.key)
                spots.current = &item;
        ASSERT_NE(spots.current, nullptr) << c.key;
        spots.RefreshPanel();
        EXPECT_EQ(movie.Text("/:SpotName"), c.spotName) << c.key;
        EXPECT_EQ(movie.Text("/:IsChaLocked"), c.chaLocked) << c.key;
        EXPECT_EQ(movie.Text("/:WhatSpot"), c.whatSpot) << c.key;
        EXPECT_EQ(movie.Text("/:WhatSpotType"), c.whatSpotType) << c.key;
        EXPECT_EQ(movie.Text("/:InfosLoaded"), c.infosLoaded) << c.key;
        // A challenge's panel is cleared until its editor file is read.
        EXPECT_EQ(movie.Text("/:vehicle_restriction"), c.key == 2 ? "" : "ERROR") << c.key;
        if (c.key == 2) {
            EXPECT_STREQ(spots.whatSpotCopy, "race");
        }
        EXPECT_EQ(movie.Text("/:GroupRestriction01"), "empty") << c.key;
    }

    // A bookmark names itself; no item empties the name.
    spots.bookmarkCount = 1;
    std::snprintf(spots.bookmarks[0].name, sizeof spots.bookmarks[0].name, "%s", "Cliff");
    SpotMapItem bookmark;
    bookmark.bookmarkIndex = 0;
    bookmark.filter.categories = SpotFilterBlock::kCategoryBookmark;
    spots.current = &bookmark;
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:SpotName"), "Cliff");
    EXPECT_EQ(movie.Text("/:WhatSpot"), "bookmark");
    EXPECT_EQ(movie.Text("/:WhatSpotType"), "solo");
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "0");
    spots.current = nullptr;
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:SpotName"), "Cliff") << "without an item the panel only closes";
}

// The picture job on the resource worker's own thread while the main thread keeps updating:
// the ids change only under "BK_MP" and the hook is registered by the main thread.
TEST_F(MngSpotsBookmarkTest, ThePictureJobRunsOnTheWorkerWhileTheMainThreadUpdates)
{
    EngineInstance engine(nullptr, 0);
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    const BookmarkEntry one[1] = {SpotsBookmark("One", 7)};
    ASSERT_TRUE(WriteBookmarks(1, one));
    file->SetContextHold(false);
    file->UpdateSaveContext();
    MngSpots spots(&host);
    spots.pictureMutex = std::make_unique<Mutex>("BK_MP");
    spots.movie = movie.player;
    spots.BuildItems();
    ASSERT_EQ(spots.items.size(), 1u);
    spots.current = &spots.items[0];
    spots.UpdatePictures(0.1f);
    engine.DispatchResource();
    auto loaded = [&spots] {
        MutexGuard guard(*spots.pictureMutex);
        return spots.loadedPicture == 7;
    };
    EXPECT_TRUE(testsupport::WaitUntil("the worker's picture load", [&] {
        spots.UpdatePictures(0.01f);
        return loaded();
    }));
    engine.FlushResources(false);
    spots.UpdatePictures(0.01f);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");
    spots.Release();
}

TEST(SpotScreensBankTest, TheFallbackPictureIsTheMaterialUndfWithItsRenderStates)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["FrontEnd/AllRes/SpotsScr.bnk"] = testsupport::WriteSpotScreensBank(true);
    {
        SpotScreensBank bank;
        bank.files = &files;
        EXPECT_EQ(bank.FindTexture("undf"), nullptr);
        ASSERT_TRUE(bank.Load());
        EXPECT_EQ(bank.GetState(), SpotScreensBank::kStateLoaded);
        EXPECT_EQ(bank.boundBitmaps, 1);
        const auto* record = reinterpret_cast<const uint8_t*>(bank.FindTexture("undf"));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(bank.FindTextureByKey(ComputeNameKey("undf")), bank.FindTexture("undf"));
        EXPECT_EQ(bank.FindTexture("none"), nullptr);
        uint16_t word0 = 0, word24 = 0;
        std::memcpy(&word0, record, 2);
        std::memcpy(&word24, record + 24, 2);
        EXPECT_EQ(word0, 42);
        EXPECT_EQ(word24, 513);
        EXPECT_EQ(record[29], 0);
        bank.Unload();
        EXPECT_EQ(bank.GetState(), SpotScreensBank::kStateEmpty);
        EXPECT_EQ(bank.FindTexture("undf"), nullptr);
    }
    // Without the file the bank stays empty.
    SpotScreensBank missing;
    testsupport::MemoryBankFiles none;
    missing.files = &none;
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(missing.GetState(), SpotScreensBank::kStateEmpty);
    TextureCache::Clear();
}

TEST_F(MngSpotsTest, TheCursorShowsTheFreeModeOrTheZoomLevel)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"}, {"free", "1", "2", "3", "4", "5"})};
    MngSpots spots(&host);
    spots.movie = movie.player;
    gSpotFilter.menu = SpotFilter::kFreeCursor;
    spots.ShowCursorMode();
    EXPECT_EQ(movie.Text("/:WhatMode"), "free");
    EXPECT_TRUE(movie.OnLabel("/curseur", "free"));
    gSpotFilter.menu = SpotFilter::kMenuChallenges;
    const struct {
        int32_t level;
        const char* label;
    } cases[] = {{1, "5"}, {2, "4"}, {3, "3"}, {4, "2"}, {5, "1"}};
    for (const auto& c : cases) {
        host.zoom = c.level;
        spots.ShowCursorMode();
        EXPECT_EQ(movie.Text("/:WhatMode"), "spot");
        EXPECT_TRUE(movie.OnLabel("/curseur", c.label)) << c.level;
    }
    movie.player->SetVariableString("/:WhatMode", "");
    host.zoom = 6;
    spots.ShowCursorMode();
    EXPECT_EQ(movie.Text("/:WhatMode"), "") << "no other level";
}

// The cursor and the item's popup stand above the current item's marker, by the marker size
// along the camera's up vector; at zoom level 1 the cursor hides.
TEST_F(MngSpotsTest, TheCursorStandsAboveTheCurrentItemsMarker)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur", "popup_in_out"}, {"free"})};
    MngSpots spots(&host);
    spots.movie = movie.player;
    BookmarkItems(spots, 2, 1000.0f);
    spots.current = &spots.items[1];
    host.zoom = 4; // marker size 150; the fake camera's up is -z, the movie point (x, z)
    spots.Draw();
    FlashSpriteRef cursor, popup;
    ASSERT_TRUE(movie.player->GetSprite("/curseur", cursor));
    ASSERT_TRUE(movie.player->GetSprite("/popup_in_out", popup));
    EXPECT_TRUE(cursor.GetFlagProperty(kFlashPropVisible));
    EXPECT_FLOAT_EQ(cursor.GetProperty(kFlashPropX), 1000.0f);
    EXPECT_FLOAT_EQ(cursor.GetProperty(kFlashPropY), -150.0f);
    EXPECT_FLOAT_EQ(popup.GetProperty(kFlashPropX), 1000.0f);
    EXPECT_FLOAT_EQ(popup.GetProperty(kFlashPropY), -150.0f);

    host.zoom = 1;
    spots.Draw();
    EXPECT_FALSE(cursor.GetFlagProperty(kFlashPropVisible));
}

// The map view rectangle is the lure sprite's screen rectangle: the selection takes the item
// whose marker's screen projection lies in it, whatever its movie pixels, and none when no
// marker lies in it.
TEST_F(MngSpotsTest, TheSelectionTakesTheItemWhoseMarkerLiesInTheScreenRectangle)
{
    MngSpots spots(&host);
    BookmarkItems(spots, 2, 40000.0f); // screen x 0 and 0.4, movie pixels 0 and 40000
    spots.visible.reserve(spots.items.size() + 16);
    const struct {
        float rect[4];
        int32_t selected;
    } cases[] = {{{0.3f, -0.1f, 0.2f, 0.2f}, 1}, {{-0.1f, -0.1f, 0.2f, 0.2f}, 0}, {{0.6f, 0.6f, 0.2f, 0.2f}, -1}};
    for (const auto& c : cases) {
        std::copy(std::begin(c.rect), std::end(c.rect), spots.mapView);
        spots.current = nullptr;
        spots.UpdateSelection();
        EXPECT_EQ(spots.current ? spots.current->sourceIndex : -1, c.selected) << c.rect[0];
    }
}

// The visible items' markers make one strip over the icon atlas of the zoom level: each the
// item's quad on the screen in its colour with its icon's cell (a bookmark: cell 79 of
// "icons_map", at zoom level 2 cell 43 of "icons_map_lod").
TEST_F(MngSpotsTest, TheVisibleItemsMarkersMakeOneStripOverTheZoomLevelsAtlas)
{
    static Material atlas{};
    const LogoSourceTestSeam savedLogos = GetLogoSourceTestSeam();
    GetLogoSourceTestSeam().findAtlas = [](const char*, int32_t* w, int32_t* h) {
        *w = *h = 1024;
        return &atlas;
    };
    MngSpots spots(&host);
    auto recorder = std::make_unique<testsupport::OverlayDrawRecorder>();
    testsupport::OverlayDrawRecorder& list = *recorder;
    list.Create(MngSpots::kOverlayPrimitives, MngSpots::kOverlayVertices, 0, false, "SpotMarkers");
    spots.markerList = std::move(recorder);
    BookmarkItems(spots, 3, 1000.0f);
    spots.visible = {&spots.items[0], &spots.items[2]};

    spots.DrawMarkers();
    EXPECT_EQ(list.PrimitiveCount(), 0u) << "no logo display: no atlas";

    MngLogoDisplay logos;
    const struct {
        int32_t zoom;
        float size, u0, u1, v0, v1;
    } cases[] = {{4, 150.0f, 0.9375f, 1.0f, 0.25f, 0.3125f}, {2, 600.0f, 0.34375f, 0.375f, 0.03125f, 0.0625f}};
    for (const auto& c : cases) {
        host.zoom = c.zoom;
        spots.DrawMarkers();
        ASSERT_EQ(list.PrimitiveCount(), 1u) << c.zoom;
        const testsupport::OverlayPrimitive& strip = list.primitives[0];
        EXPECT_EQ(strip.type, OverlayDrawList::kTriangleStrip);
        EXPECT_EQ(strip.material, &atlas);
        EXPECT_EQ(strip.declared, 24u);
        ASSERT_EQ(strip.vertices.size(), 8u);
        EXPECT_EQ(strip.restarts, 1);
        // The second marker: p - sR, p - sR + 2sU, p + sR, p + sR + 2sU with up along -z.
        const float x = 2000.0f;
        const float expected[4][4] = {{x - c.size, 0.0f, c.u0, c.v1},
                                      {x - c.size, -2.0f * c.size, c.u0, c.v0},
                                      {x + c.size, 0.0f, c.u1, c.v1},
                                      {x + c.size, -2.0f * c.size, c.u1, c.v0}};
        for (int32_t i = 0; i < 4; ++i) {
            const testsupport::OverlayVertex& v = strip.vertices[size_t(4 + i)];
            EXPECT_FLOAT_EQ(v.x, expected[i][0] / 100000.0f) << c.zoom << " " << i;
            EXPECT_FLOAT_EQ(v.y, expected[i][1] / 100000.0f) << c.zoom << " " << i;
            EXPECT_FLOAT_EQ(v.u, expected[i][2]) << c.zoom << " " << i;
            EXPECT_FLOAT_EQ(v.v, expected[i][3]) << c.zoom << " " << i;
            EXPECT_EQ(v.colour, spots.GetItemColour(spots.items[2]));
        }
    }
    // At the island's level at rest no marker is drawn, not even last frame's.
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    spots.movie = movie.player;
    host.zoom = 1;
    spots.Update(0.016f, 0.0f);
    EXPECT_EQ(list.PrimitiveCount(), 0u);
    spots.movie = nullptr;
    host.zoom = 4;
    spots.DrawMarkers();
    spots.visible.clear();
    spots.DrawMarkers();
    EXPECT_EQ(list.PrimitiveCount(), 0u);
    spots.markerList.reset();
    GetLogoSourceTestSeam() = savedLogos;
}

// A solo challenge the player placed in carries its medal over its marker, except on the
// island's level; an unplaced one carries none.
TEST_F(MngSpotsTest, ASoloChallengesMedalIsDrawnOverItsMarker)
{
    static Material atlas{};
    const LogoSourceTestSeam savedLogos = GetLogoSourceTestSeam();
    GetLogoSourceTestSeam().findAtlas = [](const char*, int32_t* w, int32_t* h) {
        *w = *h = 1024;
        return &atlas;
    };
    gSpotTestSeam.savedRanking = [](uint64_t key) { return key == 0x30 ? 2 : 0; };
    Attach({SpotAt(0x30, 7, 0x30, 10, 10), SpotAt(0x31, 7, 0x30, 20, 20)});
    MngSpots spots(&host);
    auto recorder = std::make_unique<testsupport::OverlayDrawRecorder>();
    testsupport::OverlayDrawRecorder& list = *recorder;
    list.Create(MngSpots::kOverlayPrimitives, MngSpots::kOverlayVertices, 0, false, "SpotMarkers");
    spots.markerList = std::move(recorder);
    spots.items.assign(2, SpotMapItem{});
    for (int32_t i = 0; i < 2; ++i) {
        spots.items[size_t(i)].spot = service.GetSpotTables().world.Find(0x30u + uint64_t(i));
        ASSERT_NE(spots.items[size_t(i)].spot, nullptr);
        SpotData::FillFilterBlock(spots.items[size_t(i)].spot, &spots.items[size_t(i)].filter);
        spots.visible.push_back(&spots.items[size_t(i)]);
    }
    MngLogoDisplay logos;
    host.zoom = 4;
    spots.DrawMarkers();
    ASSERT_EQ(list.PrimitiveCount(), 1u);
    const testsupport::OverlayPrimitive& strip = list.primitives[0];
    ASSERT_EQ(strip.vertices.size(), 12u) << "two markers and one medal";
    EXPECT_EQ(strip.restarts, 2);
    // Silver is cell 95 of the 16 x 16 "icons_map", on the marker's own corners.
    const float uv[4][2] = {{0.9375f, 0.375f}, {0.9375f, 0.3125f}, {1.0f, 0.375f}, {1.0f, 0.3125f}};
    for (int32_t i = 0; i < 4; ++i) {
        const testsupport::OverlayVertex& medal = strip.vertices[size_t(4 + i)];
        EXPECT_FLOAT_EQ(medal.u, uv[i][0]) << i;
        EXPECT_FLOAT_EQ(medal.v, uv[i][1]) << i;
        EXPECT_FLOAT_EQ(medal.x, strip.vertices[size_t(i)].x) << i;
        EXPECT_FLOAT_EQ(medal.y, strip.vertices[size_t(i)].y) << i;
    }
    host.zoom = 2;
    spots.DrawMarkers();
    ASSERT_EQ(list.PrimitiveCount(), 1u);
    EXPECT_EQ(list.primitives[0].vertices.size(), 8u) << "no medals at the island's level";
    spots.markerList.reset();
    GetLogoSourceTestSeam() = savedLogos;
}

// The panels that read the houses table, the career's club and the player's car: a house for
// sale shows its price and places, an owned one only its places; a realtor counts the houses
// its agency sells; the player's own club names itself; the paint shops lock by the car.
TEST_F(MngSpotsTest, HouseRealtorClubAndPaintShopPanels)
{
    GSDatabase database;
    for (const auto& [id, agency, price] : {std::tuple{"EPH_SALE", "ERE_NORTH", 1250000},
                                            std::tuple{"EPH_MINE", "ERE_NORTH", 90000},
                                            std::tuple{"EPH_FAR", "ERE_SOUTH", 5000}}) {
        HouseRow row;
        row.identifier = id;
        row.name = price > 100000 ? "Harbour Villa" : nullptr;
        row.agency = agency;
        row.places = 4;
        row.price = price;
        database.houseRows.push_back(row);
    }
    GSPlayerData player;
    ASSERT_TRUE(player.Init(nullptr));
    Driver& driver = player.GetSave()->GetDriver();
    driver.clubKey[0] = 0x77;
    std::snprintf(driver.clubName, sizeof driver.clubName, "%s", "Night Owls");
    static const uint64_t mine = ComputeNameKey("EPH_MINE");
    gSpotTestSeam.ownsHouse = [](uint64_t key) { return key == mine; };

    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(ComputeNameKey("EPH_SALE"), 0, 0, 10, 10), SpotAt(mine, 0, 0, 20, 20),
            SpotAt(ComputeNameKey("ERE_NORTH"), 8, 4, 30, 30), SpotAt(0x77, 5, 0, 40, 40),
            SpotAt(0x78, 5, 0, 50, 50), SpotAt(0x90, 8, 1, 60, 60), SpotAt(0x91, 8, 9, 70, 70)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    auto show = [&](uint64_t key) {
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (item.spot && SpotData::Key(item.spot) == key)
                spots.current = &item;
        ASSERT_NE(spots.current, nullptr) << key;
        movie.player->SetVariableString("/:Price", "-");
        spots.RefreshPanel();
    };

    show(ComputeNameKey("EPH_SALE"));
    EXPECT_EQ(movie.Text("/:SpotName"), "Harbour Villa") << "a house is named by its row";
    EXPECT_EQ(movie.Text("/:Price"), "1,250,000");
    EXPECT_EQ(movie.Text("/:Capacity"), "4");
    EXPECT_EQ(movie.Text("/:garage_list_1"), "");
    show(mine);
    EXPECT_EQ(movie.Text("/:Price"), "-") << "an owned house shows its cars, not a price";
    EXPECT_EQ(movie.Text("/:Capacity"), "4");

    show(ComputeNameKey("ERE_NORTH"));
    EXPECT_EQ(movie.Text("/:NbHouses"), "2");

    // Clubs are locked out of the map's items; their panel still names the player's own.
    for (const auto& [key, mine, name] : {std::tuple{uint64_t(0x77), "1", "Night Owls"},
                                          std::tuple{uint64_t(0x78), "0", ""}}) {
        SpotMapItem club;
        club.spot = service.GetSpotTables().world.Find(key);
        ASSERT_NE(club.spot, nullptr);
        spots.current = &club;
        spots.RefreshPanel();
        EXPECT_EQ(movie.Text("/:IsMyClub"), mine) << key;
        EXPECT_EQ(movie.Text("/:SpotName"), name) << key;
    }

    // The special paint shop opens with its achievement (the first check is never consulted).
    auto& checks = player.GetSave()->GetAchievements().Checks();
    checks.push_back(std::make_unique<SpotsTestCheck>(0u));
    checks.push_back(std::make_unique<SpotsTestCheck>(6137472u));
    checks.back()->locked = false;
    // Paint shops: a car of one colour cannot be painted; the special shop also wants the
    // car row's flag 0x40 and refuses the placeholder-named car.
    const struct {
        uint64_t key;
        int32_t colours;
        bool placeholder, flag40;
        const char* locked;
    } paints[] = {{0x90, 1, false, true, "1"},  {0x90, 4, false, true, "0"}, {0x91, 4, false, true, "0"},
                  {0x91, 4, true, true, "1"},   {0x91, 4, false, false, "1"}};
    for (const auto& c : paints) {
        spots.carColours = c.colours;
        spots.carPlaceholderName = c.placeholder;
        spots.carRowFlag40 = c.flag40;
        show(c.key);
        EXPECT_EQ(movie.Text("/:IsSpotLocked"), c.locked) << c.key << " " << c.colours << c.placeholder << c.flag40;
    }
    // While its achievement is locked the special shop shows the reward to earn.
    checks.back()->locked = true;
    show(0x91);
    EXPECT_EQ(movie.Text("/:reward_type"), "1");
    checks.back()->locked = false;
    show(0x91);
    EXPECT_EQ(movie.Text("/:reward_type"), "0");
    // A rented car is never painted.
    Garage& garage = player.GetSave()->GetGarage();
    garage.slots[Garage::kTemporarySlot].Assign(77, -1, -1, -1, 0);
    garage.slots[Garage::kTemporarySlot].state = Garage::kStateRental;
    spots.carColours = 4;
    show(0x90);
    EXPECT_EQ(movie.Text("/:IsSpotLocked"), "1");
}

// A goodies shop names the brand of its shop row ("none" without one); a tuning shop without
// packs for the player's car is locked.
TEST_F(MngSpotsTest, GoodiesAndTuningPanels)
{
    GSDatabase database;
    ClothesShopRow shop;
    shop.name = "GOO_ONE";
    shop.brandCode = "Brand05";
    database.clothesShopRows.push_back(shop);
    database.brandRows.push_back(BrandRow{"Brand05", "Fifth Avenue"});
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(ComputeNameKey("GOO_ONE"), 3, 0, 10, 10), SpotAt(0x51, 3, 0, 20, 20), SpotAt(0x52, 4, 0, 30, 30)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    auto show = [&](uint64_t key) {
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (item.spot && SpotData::Key(item.spot) == key)
                spots.current = &item;
        ASSERT_NE(spots.current, nullptr) << key;
        spots.RefreshPanel();
    };
    show(ComputeNameKey("GOO_ONE"));
    EXPECT_EQ(movie.Text("/:WhatBrand"), "Brand05");
    EXPECT_EQ(movie.Text("/:SpotName"), "Fifth Avenue") << "a goodies shop is named by its brand";
    show(0x51);
    EXPECT_EQ(movie.Text("/:WhatBrand"), "none");
    show(0x52);
    EXPECT_EQ(movie.Text("/:IsSpotLocked"), "0") << "no current car: nothing to check";
    EXPECT_EQ(movie.Text("/:brands_list"), "");
    spots.carId = 1030;
    show(0x52);
    EXPECT_EQ(movie.Text("/:IsSpotLocked"), "1") << "no pack fits the car";
}

// The tuning panel lists the brands of the cars its shop's packs are for, each once.
TEST_F(MngSpotsTest, TheTuningPanelListsItsPacksBrands)
{
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    FakeDatabaseHost dbHost;
    dbHost.PutMini(testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey));
    GSDatabase database;
    database.SetHost(&dbHost);
    ASSERT_TRUE(database.LoadDatabases("us", false));
    unsetenv("RUVANE_DATA_BANK_KEY");
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    // North's packs are for an Alpha and a Bravo; South's one pack turns its Alpha into a
    // disabled wreck, so it offers none; 0x52 has no shop row.
    Attach({SpotAt(ComputeNameKey("ShopNorth"), 4, 0, 10, 10), SpotAt(ComputeNameKey("ShopSouth"), 4, 0, 20, 20),
            SpotAt(0x52, 4, 0, 30, 30)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    for (const auto& [key, brands] : {std::pair{ComputeNameKey("ShopNorth"), "Alpha\nBravo"},
                                      std::pair{ComputeNameKey("ShopSouth"), ""}, std::pair{uint64_t(0x52), ""}}) {
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (item.spot && SpotData::Key(item.spot) == key)
                spots.current = &item;
        ASSERT_NE(spots.current, nullptr) << key;
        spots.RefreshPanel();
        EXPECT_EQ(movie.Text("/:brands_list"), brands) << key;
        if (key == ComputeNameKey("ShopNorth")) {
            EXPECT_EQ(movie.Text("/:SpotName"), "ShopNorth") << "a car shop is named by its row";
        }
    }
}

namespace {

// An instant challenge of a type on a road, with its state in the player data.
template <class T>
struct SpotsChallenge {
    SpotsChallenge(const char (&code)[5], float x, float z, int32_t road, uint32_t index)
    {
        testsupport::EntityRecordSpec spec;
        spec.name = "ExtraChallenge0"; // 16 bytes with its end: the header follows
        spec.typeCode = testsupport::EntityTypeCode(code);
        header = testsupport::WriteEntityHeader(spec, 5);
        entity.record = header.data() + 16;
        entity.world.row[3] = Vec4{x, 0.0f, z, 1.0f};
        entity.nearestRoad = road;
        entity.nearestSegment = 0;
        entity.challengeIndex = index;
    }
    std::vector<uint8_t> header;
    T entity;
};

struct SpotsChallengeStates {
    PlayerChallengeStates saved = gPlayerChallengeStates;
    ~SpotsChallengeStates() { gPlayerChallengeStates = saved; }
};

} // namespace

// Instant challenges follow the spots: only those on an open road and still available, with
// their filter bits, the marks over their markers and their own panel.
TEST_F(MngSpotsTest, InstantChallengesOnOpenRoadsWithTheirMarksAndPanel)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    SpotsChallengeStates states;
    SpotsTypeHooksGuard typeGuard;
    GetSpotTypeTestSeam().instantChallengeType = [](const Entity* e, int32_t* type, int32_t* play) {
        *type = e->TypeCode() == testsupport::EntityTypeCode("HIHI") ? 1 : 0;
        *play = 0;
    };
    GetSpotTypeTestSeam().challengeTypeName = [](int32_t i) { return i == 1 ? "hiker" : "convoy"; };
    GetSpotTypeTestSeam().playTypeName = [](int32_t) { return "solo"; };
    // States: 0 done perfectly (still available), 1 nothing, 2 completed, 3 done.
    gPlayerChallengeStates.lock = false;
    gPlayerChallengeStates.states = {0x3001, 1, PlayerChallengeStates::kCompleted, 0x1001};
    SpotsChallenge<EntityHitchHiker> hiker("HIHI", 10, 10, 5, 0);
    hiker.entity.destinationText = "Harbour";
    SpotsChallenge<EntityShoppingGirl> shopper("SHOG", 20, 20, 5, 1);
    SpotsChallenge<EntityConvoy> closed("CVOY", 30, 30, 9, 1);
    SpotsChallenge<EntityConvoy> completed("CVOY", 40, 40, 5, 2);
    SpotsChallenge<EntityConvoy> convoy("CVOY", 50, 50, 5, 3);
    ScenaricBank bank;
    testsupport::SetArrayElements(bank.entities, {{1, &hiker.entity},
                                                  {2, &shopper.entity},
                                                  {3, &closed.entity},
                                                  {4, &completed.entity},
                                                  {5, &convoy.entity}});
    service.extraChallengeBank = &bank;
    Attach({SpotAt(1, 0, 0, 5, 5)});
    host.openRoads = {5};
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    ASSERT_EQ(service.GetExtraChallenge(4), &convoy.entity);

    std::vector<std::pair<int32_t, const Entity*>> listed;
    for (const SpotMapItem& item : spots.items)
        listed.emplace_back(item.sourceIndex, item.instantChallenge);
    EXPECT_EQ(listed, (std::vector<std::pair<int32_t, const Entity*>>{
                          {0, nullptr}, {1, &hiker.entity}, {2, &shopper.entity}, {5, &convoy.entity}}));
    const auto itemOf = [&spots](const Entity* e) {
        for (SpotMapItem& item : spots.items)
            if (item.instantChallenge == e)
                return &item;
        return static_cast<SpotMapItem*>(nullptr);
    };
    ASSERT_NE(itemOf(&hiker.entity), nullptr);
    // Solo instant challenges for cars and bikes, done or not, and the groups they allow.
    EXPECT_EQ(itemOf(&hiker.entity)->filter.categories, SpotFilterBlock::kCategoryChallenge);
    EXPECT_EQ(itemOf(&hiker.entity)->filter.challengeBits & 0xFFFu, 0x3B0u);
    EXPECT_EQ(itemOf(&shopper.entity)->filter.challengeBits & 0xFFFu, 0x3D0u);
    EXPECT_NE(itemOf(&convoy.entity)->filter.challengeBits & 0x1FF000u, 0u);
    // Marks: done perfectly, a passenger waiting, done.
    EXPECT_EQ(MngSpots::InstantChallengeMarkCell(*itemOf(&hiker.entity)), 99);
    EXPECT_EQ(MngSpots::InstantChallengeMarkCell(*itemOf(&shopper.entity)), 97);
    EXPECT_EQ(MngSpots::InstantChallengeMarkCell(*itemOf(&convoy.entity)), 98);
    // Their road decides their colour, as a spot's does.
    gSpotFilter.menu = SpotFilter::kMenuChallenges;
    gSpotFilter.challengeSelection = 0xFFFFFFFFu;
    EXPECT_EQ(spots.GetItemColour(*itemOf(&hiker.entity)), 0xFFFFFFFFu);
    hiker.entity.nearestRoad = 9;
    EXPECT_EQ(spots.GetItemColour(*itemOf(&hiker.entity)), 0x7DFFFFFFu) << "dimmed on a closed road";
    hiker.entity.nearestRoad = 5;

    spots.current = itemOf(&hiker.entity);
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:SpotName"), "Harbour");
    EXPECT_EQ(movie.Text("/:WhatSpot"), "hiker");
    EXPECT_EQ(movie.Text("/:WhatSpotType"), "solo");
    EXPECT_EQ(movie.Text("/:IsRoadLocked"), "0");
    EXPECT_EQ(movie.Text("/:IsDone"), "1");
    EXPECT_EQ(movie.Text("/:IsPerfect"), "1");
    EXPECT_EQ(movie.Text("/:IsChaLocked"), "0");
    EXPECT_EQ(movie.Text("/:Distance"), "0.0 km") << "no road network: no route";

    spots.current = itemOf(&convoy.entity);
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:WhatSpot"), "convoy");
    EXPECT_EQ(movie.Text("/:IsCarOK"), "1") << "any car leads a convoy";
    EXPECT_EQ(movie.Text("/:GroupRestriction01"), "empty");
    service.extraChallengeBank = nullptr;
}

TEST(MngSpotsDistance, TenthsOfAKilometreRoundedUpOrMiles)
{
    const struct {
        float metres;
        bool imperial;
        const char* text;
    } cases[] = {{1200.0f, false, "1.2 km"}, {1201.0f, false, "1.3 km"}, {0.0f, false, "0.0 km"},
                 {10000.0f, true, "6.2 mi."}};
    for (const auto& c : cases) {
        char out[32];
        MngSpots::FormatInstantChallengeDistance(c.metres, c.imperial, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.metres;
    }
}

namespace {

// Editor files read on request; the test completes them.
class SpotsEditorStorage : public EditorFileStorage {
public:
    SpotsEditorStorage() { SetEditorFileStorage(this); }
    ~SpotsEditorStorage() override { SetEditorFileStorage(nullptr); }
    bool ReadAsync(const std::string& path, const void* owner,
                   std::function<void(bool, std::vector<uint8_t>&&)> done) override
    {
        paths.push_back(path);
        pending.push_back({owner, std::move(done)});
        return true;
    }
    bool CancelAsync(const void* owner) override
    {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->first == owner) {
                pending.erase(it);
                ++cancels;
                break;
            }
        return true;
    }
    void Complete(std::vector<uint8_t> bytes)
    {
        auto done = std::move(pending.front().second);
        pending.erase(pending.begin());
        done(true, std::move(bytes));
    }
    std::vector<std::string> paths;
    std::vector<std::pair<const void*, std::function<void(bool, std::vector<uint8_t>&&)>>> pending;
    int32_t cancels = 0;
};

uint64_t SpotsCodeKey(const char (&code)[9])
{
    uint64_t key = 0;
    std::memcpy(&key, code, 8);
    return key;
}

} // namespace

// A selected challenge asks for its editor file after half a second, fills the panel from it,
// shows it again without a second read, and a release takes back a read under way.
TEST_F(MngSpotsTest, TheChallengePanelReadsItsEditorFileOnce)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    SpotsEditorStorage storage;
    SpotsTypeHooksGuard typeGuard;
    GetSpotTypeTestSeam().spotType = [](const uint8_t*, int32_t* type, int32_t* play) { *type = 3, *play = 0; };
    GetSpotTypeTestSeam().challengeTypeName = [](int32_t) { return "race"; };
    std::vector<uint8_t> file;
    {
        GameModeDescription d;
        d.mnme.SetText("Harbour Run");
        d.gmpm.SetValue(GameModeDescription::kRunModeSolo, false);
        d.rewm.SetValue(500, false);
        GameDataWriter writer;
        ASSERT_TRUE(WriteGameModeEditorData(nullptr, writer, nullptr, &d));
        file = writer.bytes;
    }
    const uint64_t race = SpotsCodeKey("RACE0001"), other = SpotsCodeKey("RACE0002");
    Attach({SpotAt(race, 7, 0x30, 10, 10), SpotAt(other, 7, 0x30, 20, 20)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    auto select = [&spots](uint64_t key) {
        for (SpotMapItem& item : spots.items)
            if (item.spot && SpotData::Key(item.spot) == key)
                spots.current = &item;
        spots.RefreshPanel();
    };
    movie.player->SetVariableString("/:WhatSpot", "race");
    select(race);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "0");
    spots.UpdateChallengeInfo(0.3f);
    EXPECT_TRUE(storage.pending.empty()) << "not before half a second";
    spots.UpdateChallengeInfo(0.3f);
    ASSERT_EQ(storage.pending.size(), 1u);
    EXPECT_NE(storage.paths[0].find("IGE/RACE0001.IGE"), std::string::npos) << storage.paths[0];
    storage.Complete(file);
    EXPECT_EQ(movie.Text("/:SpotName"), "Harbour Run");
    EXPECT_EQ(movie.Text("/:WhatSpot"), "race");
    EXPECT_EQ(movie.Text("/:IsSolo"), "1");
    EXPECT_EQ(movie.Text("/:Level"), "7");
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");
    EXPECT_EQ(movie.Text("/:GoldReward"), "500");
    EXPECT_EQ(movie.Text("/:NbGames"), "--");
    EXPECT_EQ(movie.Text("/:WhatCup"), "4");

    // Selected again: the loaded file fills the panel at once.
    select(race);
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "0");
    spots.UpdateChallengeInfo(0.6f);
    EXPECT_TRUE(storage.pending.empty());
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");

    // Another challenge's read under way is cancelled by the release; its answer never comes.
    select(other);
    spots.UpdateChallengeInfo(0.6f);
    ASSERT_EQ(storage.pending.size(), 1u);
    spots.Release();
    EXPECT_EQ(storage.cancels, 1);
    EXPECT_TRUE(storage.pending.empty());
}

namespace {

// Picture banks that note what they were asked for and complete when told.
class SpotsFakePictures : public SpotPictureSource {
public:
    bool Loading() const override { return busy; }
    bool LoadHouse(const char* identifier) override
    {
        asked.push_back(std::string("house ") + identifier);
        return starts;
    }
    bool LoadScreenshot(const char* name, int32_t kind) override
    {
        asked.push_back(std::to_string(kind) + " " + name);
        return starts;
    }
    bool Completed() const override { return done; }
    Material* Picture() const override { return loaded; }
    void Unload() override { ++unloads; }

    bool busy = false, starts = true, done = false;
    Material* loaded = nullptr;
    std::vector<std::string> asked;
    int32_t unloads = 0;
};

} // namespace

// The current spot's picture is asked for by kind once the banks are idle, shown when the
// load completes, and a load that cannot start shows the fallback without asking again.
TEST_F(MngSpotsTest, ASpotsPictureIsAskedForByItsKindAndShownWhenLoaded)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    SpotsFakePictures pictures;
    host.pictures = &pictures;
    const uint64_t race = SpotsCodeKey("RACE0001"), agency = SpotsCodeKey("ESTA0001");
    MainSpot agencySpot = SpotAt(agency, 8, 4, 20, 20);
    agencySpot.name = "ESTAPICT"; // the picture's name, not the code the key is made of
    Attach({SpotAt(race, 7, 0x30, 10, 10), agencySpot});
    MngSpots spots(&host);
    spots.pictureMutex = std::make_unique<Mutex>("BK_MP");
    spots.movie = movie.player;
    spots.BuildItems();
    auto select = [&spots](uint64_t key) {
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (item.spot && SpotData::Key(item.spot) == key)
                spots.current = &item;
        spots.RefreshPanel();
    };
    alignas(16) static uint8_t materialBytes[64];
    Material* shot = reinterpret_cast<Material*>(materialBytes);
    const uint32_t hooks = gFlashRenderHooks.Count();

    select(race);
    pictures.busy = true;
    spots.UpdatePictures(0.1f);
    EXPECT_TRUE(pictures.asked.empty()) << "a bank still loading is waited for";
    pictures.busy = false;
    spots.UpdatePictures(0.1f);
    spots.UpdatePictures(0.1f);
    EXPECT_EQ(pictures.asked, (std::vector<std::string>{"1 RACE0001"}));
    EXPECT_EQ(spots.picture, nullptr);
    pictures.done = true;
    pictures.loaded = shot;
    spots.UpdatePictures(0.1f);
    EXPECT_EQ(spots.picture, shot);
    EXPECT_EQ(gFlashRenderHooks.Count(), hooks + 1);

    // A service spot is named by its picture name and streaming cell; one that cannot load
    // shows the fallback (none here) once.
    pictures.asked.clear();
    pictures.starts = false;
    select(agency);
    EXPECT_EQ(gFlashRenderHooks.Count(), hooks) << "the panel refresh drops the picture";
    spots.UpdatePictures(0.1f);
    spots.UpdatePictures(0.1f);
    char name[64];
    MngSpots::MakeSpotPictureName(spots.current->spot, name, sizeof name);
    EXPECT_EQ(pictures.asked, (std::vector<std::string>{std::string("2 ") + name}));
    EXPECT_EQ(std::string(name).rfind("ESTAPICT_", 0), 0u) << name;
    EXPECT_EQ(spots.picture, nullptr);
    EXPECT_TRUE(spots.pictureLoaded);

    spots.Release();
    EXPECT_EQ(pictures.unloads, 1);
}

// The type tables start as the mechanism's: the panel names a dealer and a multi-player race
// by the mechanism's names.
TEST_F(MngSpotsTest, ThePanelNamesSpotTypesByTheMechanismsTables)
{
    SpotsTypeHooksGuard typeGuard;
    GetSpotTypeTestSeam() = MechanismSpotTypeHooks();
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(1, 1, 0, 10, 10), SpotAt(2, 7, 0x31, 20, 20)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    const struct {
        uint64_t key;
        const char* copy;
        const char* playType;
    } cases[] = {{1, "carDealer", "solo"}, {2, "race", "multi"}};
    for (const auto& c : cases) {
        spots.current = nullptr;
        for (SpotMapItem& item : spots.items)
            if (SpotData::Key(item.spot) == c.key)
                spots.current = &item;
        ASSERT_NE(spots.current, nullptr) << c.key;
        spots.RefreshPanel();
        EXPECT_STREQ(spots.whatSpotCopy, c.copy) << c.key;
        EXPECT_EQ(movie.Text("/:WhatSpotType"), c.playType) << c.key;
    }
}

// The entry under the mouse is the first visible one whose marker (at zoom 4 a rectangle 300
// wide and 300 high standing on the item) holds the point and that passes the filter: the
// visible order decides between overlapping markers, a failing entry is passed over, and a
// miss leaves the answer alone.
TEST_F(MngSpotsTest, TheEntryUnderTheMouseIsTheFirstVisibleMarkerHoldingItThatPassesTheFilter)
{
    MngSpots spots(&host);
    BookmarkItems(spots, 3, 200.0f); // markers over x -150..150, 50..350 and 250..550
    spots.items[2].filter.categories = 0xFF; // outside the bookmarks menu
    spots.visible = {&spots.items[1], &spots.items[0], &spots.items[2]};
    const struct {
        float x, z;
        int32_t found; // -1: none
    } cases[] = {
        {100.0f, -100.0f, 1},  // both first markers: the first visible wins
        {-140.0f, -290.0f, 0}, // inside the first marker's corner
        {-160.0f, -100.0f, -1}, // left of it
        {0.0f, 10.0f, -1},     // below the item: the marker stands above it
        {0.0f, -310.0f, -1},   // above the marker's top
        {500.0f, -100.0f, -1}, // only under the filtered-out entry
        {300.0f, -100.0f, 1},  // where the filtered-out entry overlaps the second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.z));
        const float screen[2] = {c.x / 100000.0f, c.z / 100000.0f};
        SpotMapItem* found = &spots.items[2];
        EXPECT_EQ(spots.FindItemAt(screen, &found), c.found >= 0);
        EXPECT_EQ(found, c.found >= 0 ? &spots.items[size_t(c.found)] : &spots.items[2]);
        spots.current = &spots.items[0];
        EXPECT_EQ(spots.IsPointOnCurrentItem(screen), std::abs(c.x) < 150.0f && c.z < 0.0f && c.z > -300.0f);
    }
    spots.current = nullptr;
}

// Drive-ins are not built: their panel shows them locked and their marker dimmed, even while
// the tutorial lights up every other spot; a menu-3 item keeps a white marker and an empty name.
TEST_F(MngSpotsTest, ADriveInIsLockedAndDimmedAMenu3ItemStaysWhite)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    Attach({SpotAt(0x66, 6, 0, 10, 10), SpotAt(0x67, 1, 0, 20, 20, 9)});
    MngSpots spots(&host);
    spots.movie = movie.player;
    spots.BuildItems();
    SpotMapItem driveIn, dealer;
    driveIn.spot = service.GetSpotTables().world.Find(0x66);
    dealer.spot = service.GetSpotTables().world.Find(0x67);
    ASSERT_NE(driveIn.spot, nullptr);
    ASSERT_NE(dealer.spot, nullptr);
    SpotData::FillFilterBlock(driveIn.spot, &driveIn.filter);
    SpotData::FillFilterBlock(dealer.spot, &dealer.filter);
    spots.current = &driveIn;
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:IsSpotLocked"), "1");
    EXPECT_EQ(movie.Text("/:InfosLoaded"), "1");

    gSpotFilter.menu = SpotFilter::kMenuServices;
    gSpotFilter.serviceSelection = 0xFFFFFFFFu;
    EXPECT_EQ(spots.GetItemColour(driveIn), 0x00FFFFFFu) << "no filter box shows drive-ins";
    service.tutorial.step = 4;
    EXPECT_EQ(spots.GetItemColour(driveIn), 0x7DFFFFFFu);
    EXPECT_EQ(spots.GetItemColour(dealer), 0xFFFFFFFFu) << "the tutorial lights a closed road's spot";
    service.tutorial.step = 0;

    SpotMapItem player;
    player.filter.categories = SpotFilter::kMenu3;
    player.filter.menu3Bits = 0x1;
    gSpotFilter.menu = SpotFilter::kMenu3;
    gSpotFilter.menu3Selection = 0x1;
    EXPECT_EQ(spots.GetItemColour(player), 0xFFFFFFFFu);
    movie.player->SetVariableString("/:SpotName", "stale");
    spots.current = &player;
    spots.RefreshPanel();
    EXPECT_EQ(movie.Text("/:SpotName"), "");
    spots.current = nullptr;
}

// Menu 3's overlay is drawn at zoom level 2 only, also when the free cursor saved menu 3.
TEST_F(MngSpotsTest, MenuThreesOverlayIsDrawnAtZoomLevelTwo)
{
    FlashServicePlayer movie{FlashServiceMovie({"curseur"})};
    MngSpots spots(&host);
    spots.movie = movie.player;
    const struct {
        uint8_t menu, saved;
        int32_t zoom;
        bool drawn;
    } cases[] = {
        {SpotFilter::kMenu3, 0, 2, true},
        {SpotFilter::kMenu3, 0, 3, false},
        {SpotFilter::kFreeCursor, SpotFilter::kMenu3, 2, true},
        {SpotFilter::kMenuServices, SpotFilter::kMenu3, 2, false},
    };
    for (const auto& c : cases) {
        gSpotFilter.menu = c.menu;
        gSpotFilter.savedMenu = c.saved;
        host.zoom = c.zoom;
        spots.Update(0.016f, 0.0f);
        EXPECT_EQ(spots.menu3OverlayDrawn, c.drawn) << int(c.menu) << " " << int(c.saved) << " " << c.zoom;
    }
}
