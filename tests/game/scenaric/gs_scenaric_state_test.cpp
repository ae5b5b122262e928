// The game state the scenario service keeps for the modes: map markers, the rental's time,
// the demo movies, the pending cinematic, seats, extra challenges and built descriptions.
#include "database/gs_database.h"
#include "game/gm_base.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/video_bumper/gm_video_bumper.h"
#include "game_mode_table.h"
#include "player_data/achievements_data.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/save_game_manager.h"
#include "player_data/saved_garage.h"
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "world/sector.h"
#include "support/entity_record_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes the place of the display that receives the markers and records each index and name. Set is
// static and gets its log as a plain pointer, since the service keeps a target and a function side
// by side. The cast is unchecked, so the target must be a StateMarkerLog.
struct StateMarkerLog {
    std::vector<std::pair<int32_t, std::string>> pushed;
    static void Set(void* target, int32_t index, const GSScenaric::MapMarker& marker)
    {
        static_cast<StateMarkerLog*>(target)->pushed.emplace_back(index, marker.name);
    }
};

} // namespace

TEST(GSScenaricState, MapMarkersPushClearAndTakeTheSpotsPlacement)
{
    GSScenaric service;
    StateMarkerLog log;
    // Markers 0, 1 and 3 stay unnamed and are left out. The pushed index counts the pushed markers
    // only, so marker 4 arrives as 1.
    service.mapMarkers[2].name = "guide";
    service.mapMarkers[4].name = "route";
    service.PushMapMarkers(&log, &StateMarkerLog::Set);
    EXPECT_EQ(log.pushed, (std::vector<std::pair<int32_t, std::string>>{{0, "guide"}, {1, "route"}}))
        << "named markers numbered from 0 in marker order";

    // Marker 1 takes the placement of its spot once the placement is known, then is pushed.
    testsupport::MainSpot spot{0x55, "S", 1.0f, 2.0f, 1};
    const std::vector<uint8_t> world = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({spot}));
    service.GetSpotTables().world.Attach(world.data(), uint32_t(world.size()));
    service.mapMarkers[1].name = "map";
    // A spot set here means that marker 1 still waits for its placement. Update looks for it in
    // each call and clears the pointer when it has found it.
    service.markerSpot = service.GetSpotTables().world.Find(0x55);
    // Update pushes through this pair by itself, while the calls above named their target.
    service.hudMarkerTarget = &log;
    service.hudMarkerSetter = &StateMarkerLog::Set;
    log.pushed.clear();
    service.Update(0.0f, 0.1f);
    EXPECT_NE(service.markerSpot, nullptr) << "no placement yet";
    EXPECT_TRUE(log.pushed.empty());
    testsupport::SectorSpotSpec placed;
    // The key ties the placement to the spot; the spot's own table entry does not supply the
    // position used below.
    placed.key = 0x55;
    placed.position[0] = 300.0f, placed.position[1] = 4.0f, placed.position[2] = 500.0f;
    const std::vector<uint8_t> placements = testsupport::WriteSectorSpots({placed});
    // The slot refers straight to the bytes, so the vector must live until the last Update.
    service.GetSpotTables().sectors.slots[0].records = placements.data();
    service.GetSpotTables().sectors.slots[0].count = 1;
    service.Update(0.0f, 0.1f);
    EXPECT_EQ(service.markerSpot, nullptr);
    EXPECT_FLOAT_EQ(service.mapMarkers[1].x, 300.0f);
    EXPECT_FLOAT_EQ(service.mapMarkers[1].z, 500.0f);
    EXPECT_FLOAT_EQ(service.mapMarkers[1].w, 1.0f);
    // All named markers are pushed again, not just the one that moved: 1, 2 and 4.
    EXPECT_EQ(log.pushed.size(), 3u);

    // After clearing no marker has a name, so a push sends nothing.
    service.ClearMapMarkers();
    log.pushed.clear();
    service.PushMapMarkers(&log, &StateMarkerLog::Set);
    EXPECT_TRUE(log.pushed.empty());
}

TEST(GSScenaricState, TheRentalRunsDownInFreeRideAndMissionOnly)
{
    GSScenaric service;
    GameMode mode;
    gpGameMode = &mode;
    // With a step of 0.5, free ride goes from 10 to 9.5, and a mission stops at 0 instead of
    // reaching -0.25. The shop leaves the time alone. A value of -1 means that nothing is rented
    // and must not be counted down further.
    struct Case {
        int32_t modeId;
        float before, after;
    } cases[] = {{GM_FREE_RIDE, 10.0f, 9.5f}, {GM_MISSION, 0.25f, 0.0f}, {GM_SHOP, 10.0f, 10.0f},
                 {GM_FREE_RIDE, -1.0f, -1.0f}};
    for (const Case& c : cases) {
        mode.SetModeId(c.modeId);
        service.rentalTimeLeft = c.before;
        service.Update(0.0f, 0.5f);
        EXPECT_FLOAT_EQ(service.rentalTimeLeft, c.after) << c.modeId << " " << c.before;
    }
    // A stop ends the rental and the marker filter.
    service.GetSpotTables().sectors.ShowOnly(reinterpret_cast<const uint8_t*>(&service));
    EXPECT_TRUE(service.GetSpotTables().sectors.filterActive);
    service.OnStop();
    // The time goes to -1, not 0: 0 is a rental that has run out, -1 is none at all.
    EXPECT_FLOAT_EQ(service.rentalTimeLeft, -1.0f);
    EXPECT_FALSE(service.GetSpotTables().sectors.filterActive);
    gpGameMode = nullptr;
}

TEST(GSScenaricState, DemoMoviesAlternateThroughTheBumperIntoTheLogin)
{
    // The queue is global, so it is emptied before the test and again behind the loop.
    ResetVideoBumperQueue();
    EngineInstance engine(nullptr, 0);
    GSScenaric service;
    // The service lives outside the loop, because it remembers which movie comes next. The mode is
    // new in each round, so its exit request can only come from that round.
    for (const char* movie : {"Trailer.bik", "IntroKRV.bik", "Trailer.bik"}) {
        GameMode mode;
        gpGameMode = &mode;
        // The login is asked for first, yet the bumper becomes the active mode and the login waits
        // in the queue as the mode after it.
        engine.RequestGameMode(GM_LOGIN);
        service.PlayNextDemoMovie();
        EXPECT_EQ(GetVideoBumperQueue().nextVideo, movie);
        EXPECT_EQ(GetVideoBumperQueue().nextGameMode, GM_LOGIN);
        EXPECT_TRUE(GetVideoBumperQueue().skippable);
        EXPECT_EQ(engine.GetActiveGameMode(), GM_VIDEO_BUMPER);
        EXPECT_TRUE(mode.IsExitRequested());
        EXPECT_EQ(service.demoMoviePending, 1);
    }
    // The last mode went out of scope with the loop, so the global must not keep its address.
    gpGameMode = nullptr;
    ResetVideoBumperQueue();

    // The request is only noted here: flag, bank name and following mode are kept in
    // pendingCinematic.
    service.SetPendingRequest("scenarics/Cinematics/", "intro", "CINE_INTRO", GM_FREE_RIDE, nullptr);
    EXPECT_TRUE(service.pendingCinematic.flag);
    EXPECT_EQ(service.pendingCinematic.bankName, "intro");
    EXPECT_EQ(service.pendingCinematic.gameModeId, GM_FREE_RIDE);
}

TEST(GSScenaricState, SeatsNeedTheCarTheEntityAndTheCarStateService)
{
    GSScenaric service;
    CarState car;
    EntityAvatarPassenger passenger;
    EntityPassengerGoodies goods;
    // A refused seat changes nothing, so the car's passenger is still null afterwards.
    EXPECT_FALSE(service.SeatPassenger(&car, &passenger)) << "no car-state service";
    EXPECT_EQ(car.passenger, nullptr);
    {
        // The car-state service exists only inside this block. The passenger is unseated behind it
        // to show that this works without the service.
        GSCarState carStates;
        // Takes the database away for one call only, to test that condition on its own.
        GSDatabase* savedDatabase = std::exchange(gpDatabase, nullptr);
        EXPECT_FALSE(service.SeatPassenger(&car, &passenger)) << "no database";
        gpDatabase = savedDatabase;
        EXPECT_FALSE(service.SeatPassenger(nullptr, &passenger));
        // Seating sets both ends, the car's pointer to the goods and the goods' pointer to the
        // car. Unseating has to undo both, or one side would go on pointing at the other.
        EXPECT_TRUE(service.SeatGoodiesPassenger(&car, &goods));
        EXPECT_EQ(car.goodiesPassenger, &goods);
        EXPECT_TRUE(goods.IsRiding());
        EXPECT_EQ(goods.carState, &car);
        EXPECT_TRUE(service.UnseatGoodiesPassenger(&car, &goods));
        EXPECT_EQ(car.goodiesPassenger, nullptr);
        EXPECT_FALSE(goods.IsRiding());
    }
    // Joins the two by hand, since SeatPassenger would refuse without the car-state service.
    passenger.AttachToCar(&car);
    passenger.SeatRiding();
    car.passenger = &passenger;
    EXPECT_TRUE(service.UnseatPassenger(&car, &passenger)) << "unseating needs only both";
    EXPECT_EQ(car.passenger, nullptr);
    EXPECT_EQ(passenger.carState, nullptr);
    EXPECT_FALSE(passenger.IsSeated());
    // With no passenger the call fails instead of touching the car.
    EXPECT_FALSE(service.UnseatPassenger(&car, nullptr));
}

// The challenges are numbered by their place among the bank's challenges: other entities
// between them take no number.
TEST(GSScenaricState, ExtraChallengesAreNumberedInArrayOrder)
{
    GSScenaric service;
    EntityHitchHiker hiker;
    EntityConvoy convoy;
    EntityShoppingGirl girl;
    EntityTransporter transporter;
    // A CARP entity is no challenge and stands between two that are, so a count that included it
    // would give the convoy 2.
    Entity other;
    Entity* entities[5] = {&hiker, &other, &convoy, &girl, &transporter};
    const uint32_t codes[5] = {EntityCodeOf("HIHI"), EntityCodeOf("CARP"), EntityCodeOf("CVOY"), EntityCodeOf("SHOG"),
                               EntityCodeOf("TRAN")};
    std::vector<uint8_t> bytes[5];
    for (int i = 0; i < 5; ++i) {
        testsupport::EntityRecordSpec spec;
        spec.name = "ExtraChallenge0";
        spec.typeCode = codes[i];
        bytes[i] = testsupport::WriteEntityHeader(spec, 5);
        // The record points into the vector's bytes, so the vectors must last as long as the
        // entities are read.
        entities[i]->record = bytes[i].data() + 16;
    }
    testsupport::SetArrayElements(service.extraChallengeBank->entities,
                                  {{1, &hiker}, {2, &other}, {3, &convoy}, {4, &girl}, {5, &transporter}});
    service.NumberExtraChallenges();
    EXPECT_EQ(service.extraChallengeCount, 4);
    EXPECT_EQ(hiker.challengeIndex, 0u);
    EXPECT_EQ(convoy.challengeIndex, 1u);
    EXPECT_EQ(girl.challengeIndex, 2u);
    // Fifth in the array but fourth among the challenges, hence number 3.
    EXPECT_EQ(transporter.challengeIndex, 3u);
    // The array points at local entities, which are destroyed before the service, so it is emptied
    // first.
    testsupport::SetArrayElements(service.extraChallengeBank->entities, {});
}

// A frame of the scenario service adds its time to the career's play time and to the current
// car's driven time; an empty slot drives nothing.
TEST(GSScenaricState, AFrameAddsToThePlayTimeAndTheCarsDrivenTimeAndTheTutorialEnablesAchievements)
{
    SaveGameManager::Init();
    GSPlayerData* saved = gpPlayerData;
    {
        GSPlayerData playerData;
        gpPlayerData = &playerData;
        playerData.Init(nullptr);
        playerData.StartNewCareer(false);
        GarageSlot slot;
        slot.Assign(1001, 0, 0, 0, 1);
        // The service finds the driven car through the player, so the slot must be set before the
        // first frame.
        playerData.SetCurrentCarSlot(&slot);
        GSScenaric service;
        // The checks compare with this value, so they do not depend on where a new career starts.
        const double before = playerData.Get()->GetStatistics().GetTime(0);
        // The second argument is the length of the frame, and it is what gets added: 1.0 here and
        // 0.5 below, together 1.5.
        service.Update(0.0f, 1.0f);
        EXPECT_DOUBLE_EQ(playerData.Get()->GetStatistics().GetTime(0), before + 1.0);
        EXPECT_DOUBLE_EQ(slot.extraDouble, 1.0);
        GarageSlot empty;
        // A slot without a car gains no driven time, while the play time still runs on.
        playerData.SetCurrentCarSlot(&empty);
        service.Update(1.0f, 0.5f);
        EXPECT_DOUBLE_EQ(empty.extraDouble, 0.0);
        EXPECT_DOUBLE_EQ(playerData.Get()->GetStatistics().GetTime(0), before + 1.5);
        // The tutorial's end marks it in the career: the achievements are enabled.
        service.InstallCareerHooks();
        // Switches the achievements off first, so that the hook's effect can be seen.
        playerData.Get()->GetAchievements().Reset();
        EXPECT_FALSE(playerData.Get()->GetAchievements().IsEnabled());
        ASSERT_TRUE(GetScenaricTutorialHooks().markSeen);
        GetScenaricTutorialHooks().markSeen();
        EXPECT_TRUE(playerData.Get()->GetAchievements().IsEnabled());
        // These hooks are global and would outlast the service that installed them, so they are
        // emptied while it still exists.
        GetScenaricTutorialHooks() = ScenaricTutorialHooks{};
        GetCareerHooks().recordRental = nullptr;
        GetCareerHooks().endRental = nullptr;
    }
    gpPlayerData = saved;
    SaveGameManager::Init();
}

// A car rented at a spot runs on the rented time from that spot; giving it back ends both.
TEST(GSScenaricState, ARentalKeepsItsTimeAndSpotUntilTheCarGoesBack)
{
    GSScenaric service;
    const std::vector<uint8_t> table = testsupport::WriteMainSpotTable({{0x10, "RENT", 0, 0, 8}, {0x20, "SHOP", 0, 0, 1}});
    service.GetSpotTables().world.records = table.data();
    service.GetSpotTables().world.count = 2;
    // The garage below is never given the service. The rental reaches it only through these hooks.
    service.InstallCareerHooks();
    // The rental is tied to the spot the player is at, here the second entry of the table.
    service.currentSpotIndex = 1;
    Garage garage;
    garage.PutRentalCar(1001, 600.0f, 0, 0, 0);
    EXPECT_FLOAT_EQ(service.rentalTimeLeft, 600.0f);
    // The service keeps the address of the record itself: entry 1 begins one record size behind
    // the start of the table.
    EXPECT_EQ(service.rentalStartSpot, table.data() + SpotData::kSize);
    garage.ReleaseTemporaryCar();
    EXPECT_FLOAT_EQ(service.rentalTimeLeft, -1.0f);
    EXPECT_EQ(service.rentalStartSpot, nullptr);
    // Release takes the hooks out again, so that no garage calls into a service that is gone.
    service.Release();
    EXPECT_FALSE(GetCareerHooks().recordRental);
}

TEST(GSScenaricState, ExtraChallengesInArrayOrderAndBuiltDescriptions)
{
    GSScenaric service;
    // All three are plain entities, so it is the type code in the record that makes one a
    // challenge, not its C++ class.
    Entity hitchHiker, other, convoy;
    testsupport::EntityRecordSpec specs[3];
    std::vector<uint8_t> bytes[3];
    Entity* entities[3] = {&hitchHiker, &other, &convoy};
    const uint32_t codes[3] = {testsupport::EntityTypeCode("HIHI"), testsupport::EntityTypeCode("CARP"),
                               testsupport::EntityTypeCode("CVOY")};
    for (int i = 0; i < 3; ++i) {
        specs[i].name = "ExtraChallenge0"; // 15 characters and a zero: the header follows at 16
        specs[i].typeCode = codes[i];
        bytes[i] = testsupport::WriteEntityHeader(specs[i], 5);
        entities[i]->record = bytes[i].data() + 16;
    }
    testsupport::SetArrayElements(service.extraChallengeBank->entities, {{1, &hitchHiker}, {2, &other}, {3, &convoy}});
    EXPECT_EQ(service.GetExtraChallenge(0), &hitchHiker);
    // The convoy is third in the array but gets index 1, since the entity before it is not
    // counted.
    EXPECT_EQ(service.GetExtraChallenge(1), &convoy);
    // Two challenges give the indices 0 and 1; an index past them or below 0 gives null.
    EXPECT_EQ(service.GetExtraChallenge(2), nullptr);
    EXPECT_EQ(service.GetExtraChallenge(-1), nullptr);
    EXPECT_EQ(service.CountEntitiesOfType(EntityCodeOf("CVOY")), 1);
    testsupport::SetArrayElements(service.extraChallengeBank->entities, {});

    MngActor actors;
    // Ten bytes stand for an open editor image, so that its release can be noticed.
    service.editorImage.assign(10, 1);
    service.BuildTestDescription(&actors);
    EXPECT_TRUE(service.editorImage.empty()) << "the test run frees the editor's image";
    EXPECT_EQ(service.testImage.size(), 2000u);
    EXPECT_EQ(std::memcmp(service.testImage.data(), "MDWV", 4), 0) << "the editor file writer fills it";
    EXPECT_STREQ(service.currentDescription.name, "test");
    EXPECT_EQ(service.currentDescription.kind, 2u);
    EXPECT_EQ(service.currentDescription.tag, 0x7E577E57u);
    // There is one current description. Building this one replaces name, kind and tag of the test
    // run, while each of the two images has its own buffer and its own release.
    service.BuildInstantChallengeDescription(&actors);
    EXPECT_STREQ(service.currentDescription.name, "ic");
    EXPECT_EQ(service.currentDescription.kind, 4u);
    EXPECT_EQ(service.currentDescription.tag, 0x1CE001CEu);
    service.ReleaseTestImage();
    service.ReleaseInstantChallengeImage();
    EXPECT_TRUE(service.testImage.empty());
    EXPECT_TRUE(service.instantChallengeImage.empty());
}

// The local player listens to its car's events (its last position) and gives the car's slot
// its police check; a new car takes both over, none clears them.
TEST(GSScenaricState, TheLocalPlayerFollowsItsCar)
{
    GSScenaric service;
    LocalPlayer& player = service.localPlayer;
    CarState loose;
    // Without the service the car is refused and the player keeps no pointer to it.
    player.SetCarState(&loose);
    EXPECT_EQ(player.carState, nullptr) << "no car-state service";
    GSCarState carStates;
    // Two different slots, so that leaving the first can be checked apart from entering the
    // second.
    CarState* first = carStates.ClaimSlot(2);
    CarState* second = carStates.ClaimSlot(5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    player.SetCarState(first);
    EXPECT_EQ(carStates.GetListener(2, 0).listener, &player);
    EXPECT_EQ(carStates.GetSlotUserData(2), &player.infringementCheck);
    // Row 3 of the transform holds the position.
    first->motion.worldTransform.row[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    // Calls the registered listener directly, as a car update would, to show that it copies the
    // position.
    carStates.GetListener(2, 0).listener->OnCarStateUpdate(first, 0.1f, nullptr);
    EXPECT_FLOAT_EQ(player.lastPosition.z, 3.0f);

    // The old slot must lose both listener and user data, or the car left behind would go on
    // reporting to this player.
    player.SetCarState(second);
    EXPECT_EQ(carStates.GetListener(2, 0).listener, nullptr);
    EXPECT_EQ(carStates.GetSlotUserData(2), nullptr);
    EXPECT_EQ(carStates.GetListener(5, 0).listener, &player);
    // A stop lets go of the car while the car-state service still exists; being declared later,
    // that one is destroyed before the scenario service.
    service.OnStop();
    EXPECT_EQ(player.carState, nullptr);
    EXPECT_EQ(carStates.GetListener(5, 0).listener, nullptr);
    EXPECT_EQ(carStates.GetSlotUserData(5), nullptr);
}

// Once the world is ready the ready banks are activated: the world bank and the registered
// ones, not those still loading.
TEST(GSScenaricState, OnWorldReadyActivatesTheReadyBanks)
{
    GSScenaric service;
    ScenaricBank ready, loading;
    // The states are set by hand, so nothing is loaded: activation depends on the state alone.
    ready.state = ScenaricBank::kReady;
    loading.state = ScenaricBank::kRequested;
    // The service owns this bank and the test does not register it, yet it is activated like the
    // others.
    service.worldBank->state = ScenaricBank::kReady;
    service.RegisterBank(&ready);
    service.RegisterBank(&loading);
    service.OnWorldReady();
    EXPECT_TRUE(service.worldBank->activated);
    EXPECT_TRUE(ready.activated);
    EXPECT_FALSE(loading.activated);
    // The two local banks are destroyed before the service that has them registered, so they are
    // unloaded first.
    service.UnloadBank(&ready);
    service.UnloadBank(&loading);
    service.UnloadBank(service.worldBank);
}

// A streamed spot's bank draws its roots while one of the cells its placement lists is
// visible in its resident sector; cells from 324 on are skipped, 0xFFFF ends the list.
TEST(GSScenaricState, SpotBanksDrawWhileACellOfTheirPlacementIsVisible)
{
    // Static, so that the hook below can read it without a capture.
    static std::vector<uint16_t> gVisibleCells;
    const ScenaricDrawHooks savedHooks = gScenaricDrawHooks;
    // Replaces the real visibility check by a lookup in the list, which lets each case choose its
    // visible cells.
    gScenaricDrawHooks.cellVisible = [](const Sector*, uint16_t cell) {
        return std::find(gVisibleCells.begin(), gVisibleCells.end(), cell) != gVisibleCells.end();
    };
    GSRender* savedRender = std::exchange(gpRender, nullptr);
    {
        GSRender render;
        RenderScene& main = *render.GetMainView();
        // Drawn roots are collected in the main view's content, so that has to exist before the
        // first Draw.
        main.CreateContent(nullptr, nullptr, nullptr, 0, "main");
        GSScenaric service;
        Sector sector;
        sector.state = Sector::kResident;
        testsupport::SectorSpotSpec placed;
        // 400 is above the limit and skipped, 12 is looked up, 0xFFFF ends the list and 30 is
        // never reached.
        placed.cells = {400, 12, 0xFFFF, 30};
        const std::vector<uint8_t> placement = testsupport::WriteSectorSpots({placed});
        ScenaricBank& bank = service.GetSpotBank(1);
        // The record supplies the cells and the owner the sector whose state is asked. Both are
        // set by hand in place of streaming.
        bank.placingRecord = placement.data();
        bank.placingOwner = &sector;
        HierarchyNode* root = reinterpret_cast<HierarchyNode*>(&sector); // only its address is kept
        bank.hierarchies = {root};
        // Only cell 12 makes the bank draw. A visible 400 or 30 must not, and with nothing visible
        // there is nothing to draw.
        struct Case {
            std::vector<uint16_t> visible;
            size_t drawn;
        } cases[] = {{{12}, 1}, {{400}, 0}, {{30}, 0}, {{}, 0}};
        for (const Case& c : cases) {
            gVisibleCells = c.visible;
            // Draw adds to this list, so it is emptied before each case to count that case alone.
            main.GetContent()->hierarchies.clear();
            service.Draw(0.0f);
            EXPECT_EQ(main.GetContent()->hierarchies.size(), c.drawn) << (c.visible.empty() ? -1 : c.visible[0]);
        }
        // Cell 12 is visible again, so only the state of the sector can keep the root from being
        // drawn.
        gVisibleCells = {12};
        sector.state = Sector::kLoading;
        main.GetContent()->hierarchies.clear();
        service.Draw(0.0f);
        EXPECT_TRUE(main.GetContent()->hierarchies.empty()) << "a sector not resident";
        // The root is no real node, and placement and sector are destroyed before the service, so
        // the bank has to drop all three first.
        bank.hierarchies.clear();
        bank.placingRecord = nullptr;
        bank.placingOwner = nullptr;
        sector.state = Sector::kEmpty;
    }
    // Put back only behind the block, when the local render service and the scenario service are
    // gone.
    gpRender = savedRender;
    gScenaricDrawHooks = savedHooks;
}
