// Free ride's rules: the spawn rule and fade by the mode before, the map filter, the enter
// prompt, the lock texts, the message table, the spot list and the roadside meetings.
#include "game/freeride/gm_freeride.h"

#include "core/name_hash.h"

#include "freeride_recording_movie.h"
#include "game/freeride/flash_list_spots.h"
#include "game/freeride/freeride_settings.h"
#include "flash/entities/flash_render_hooks.h"
#include "game/scenaric/mng_spots.h"
#include "render/texture_cache.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/mng_flash_gm.h"
#include "game/mng_hud.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/cinematic/cinematic_player.h"
#include "flash/mng_fade.h"
#include "game/scenaric/scenaric_bank.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_driver.h"
#include "player_data/save_game_manager.h"
#include "player_data/player_save.h"
#include "player_data/gs_player_data.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/gs_scenaric.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "world/gs_world.h"
#include "support/fake_texture_device.h"
#include "support/fake_vehicle_display.h"
#include "support/flash_movies.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/flash_test_player.h"
#include "support/spot_table_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <utility>

namespace {

uint32_t gFreerideTestNow = 0;
uint32_t FreerideTestClock()
{
    return gFreerideTestNow;
}
int32_t gFreerideTestView = 1;
int32_t FreerideTestView()
{
    return gFreerideTestView;
}

RoadsideCharacter Character(const char (&code)[5], float x = 0, float z = 0)
{
    RoadsideCharacter c;
    c.typeCode = FlashCode(code);
    c.position = Vec4{x, 0, z, 1};
    return c;
}

} // namespace

TEST(FreerideRules, TheSpawnRuleAndTheFadeFollowTheModeBefore)
{
    for (int32_t mode : {0, 24})
        EXPECT_EQ(GMFreeride::ChooseSpawnRule(mode), 8) << mode;
    for (int32_t mode : {2, 5, 6, 8, 21})
        EXPECT_EQ(GMFreeride::ChooseSpawnRule(mode), 7) << mode;
    for (int32_t mode : {11, -1, 1, 29})
        EXPECT_EQ(GMFreeride::ChooseSpawnRule(mode), 6) << mode;
    uint32_t flags = 0, frames = 0;
    GMFreeride::ChooseFade(2, 0, &flags, &frames);
    EXPECT_EQ(flags, 17u);
    EXPECT_EQ(frames, 1u);
    GMFreeride::ChooseFade(2, 9, &flags, &frames);
    EXPECT_EQ(flags, 57u);
    EXPECT_EQ(frames, 60u);
    GMFreeride::ChooseFade(5, 0, &flags, &frames);
    EXPECT_EQ(flags, 57u);
}

TEST(FreerideRules, TheHudFilterHidesTheHudAndGaugesOnlyUnderTheMapCamera)
{
    GMFreeride::SetActiveViewSource(&FreerideTestView);
    gFreerideTestView = 3;
    EXPECT_FALSE(GMFreeride::HudMovieFilter("GAUGES"));
    EXPECT_FALSE(GMFreeride::HudMovieFilter("HUD"));
    EXPECT_TRUE(GMFreeride::HudMovieFilter("GENERAL"));
    EXPECT_TRUE(GMFreeride::HudMovieFilter(nullptr));
    gFreerideTestView = 1;
    EXPECT_TRUE(GMFreeride::HudMovieFilter("GAUGES"));
    GMFreeride::SetActiveViewSource(nullptr);
}

TEST(FreerideRules, LockTextsOfTheTargetSpot)
{
    SpotLockInput rented;
    rented.kind = 8;
    rented.category = 1;
    rented.rentedCar = true;
    rented.hasCar = rented.hasCarRow = rented.carRowFlag6 = true;
    rented.carColours = 3;
    EXPECT_EQ(GMFreeride::ChooseSpotLockTexts(rented).textKey, 53525810u);
    EXPECT_EQ(GMFreeride::ChooseSpotLockTexts(rented).spotLocked, 1);
    SpotLockInput tuning;
    tuning.kind = 4;
    tuning.hasCar = true;
    tuning.tunable = false;
    EXPECT_EQ(GMFreeride::ChooseSpotLockTexts(tuning).textKey, 53946810u);
    SpotLockInput bikes;
    bikes.kind = 2;
    bikes.bikeDealersLocked = true;
    const SpotLockTexts locked = GMFreeride::ChooseSpotLockTexts(bikes);
    EXPECT_EQ(locked.rewardType, 1);
    EXPECT_EQ(locked.lockedFeature, 6237472u);
    EXPECT_EQ(locked.textKey, 0u);
    SpotLockInput paint;
    paint.kind = 8;
    paint.category = 1;
    paint.hasCar = true;
    paint.carColours = 1;
    EXPECT_EQ(GMFreeride::ChooseSpotLockTexts(paint).textKey, 584385810u);
}

TEST(FreerideRules, RoadsideCharactersJudgeThePlayersCar)
{
    RoadsideCar seatless;
    seatless.seatField = '1';
    EXPECT_TRUE(GMFreeride::JudgeCar(Character("CVOY"), seatless, 0, true, 0).accepted);
    const RoadsideAnswer hiker = GMFreeride::JudgeCar(Character("HIHI"), seatless, 0, true, 0);
    EXPECT_FALSE(hiker.accepted);
    EXPECT_EQ(hiker.firstText, 5637193u);
    RoadsideCharacter transporter = Character("TRAN");
    transporter.value = 1000; // fee 100
    EXPECT_FALSE(GMFreeride::JudgeCar(transporter, RoadsideCar{}, 100, true, 0).accepted);
    EXPECT_TRUE(GMFreeride::JudgeCar(transporter, RoadsideCar{}, 101, true, 0).accepted);
    const RoadsideAnswer girl = GMFreeride::JudgeCar(Character("SHOG"), RoadsideCar{}, 0, false, 3);
    EXPECT_FALSE(girl.accepted);
    EXPECT_EQ(girl.firstText, 5737193u);
    EXPECT_TRUE(girl.fadeTimeZero);
    // Met: bits 0 and 8 to 15 kept, 1 to 7 cleared, 0 set.
    EXPECT_EQ(GMFreeride::MetItemBits(0xFF06u), 0xFF01u);
    EXPECT_STREQ(GMFreeride::CharacterSuffix(FlashCode("TRAN")), "TRANS");
    EXPECT_TRUE(GMFreeride::HasLoopCinematic(FlashCode("CVOY")));
    EXPECT_FALSE(GMFreeride::HasLoopCinematic(FlashCode("SHOG")));
}

TEST(FreerideRules, TheNearestCharacterKeepsTheFirstOfEqualDistances)
{
    const std::vector<RoadsideCharacter> list = {Character("SHOG", 10, 0), Character("HIHI", -10, 0),
                                                 Character("TRAN", 3000, 0)};
    EXPECT_EQ(GMFreeride::FindNearestCharacter(list, Vec4{0, 0, 0, 1}, 2000.0f, false), 0);
    EXPECT_EQ(GMFreeride::FindNearestCharacter(list, Vec4{2990, 0, 0, 1}, 2000.0f, false), 2);
    std::vector<RoadsideCharacter> far = {Character("SHOG", 2000, 0)};
    EXPECT_EQ(GMFreeride::FindNearestCharacter(far, Vec4{0, 0, 0, 1}, 2000.0f, false), -1);
    far[0].available = false;
    far[0].position.x = 5;
    EXPECT_EQ(GMFreeride::FindNearestCharacter(far, Vec4{0, 0, 0, 1}, 2000.0f, false), -1);
    EXPECT_EQ(GMFreeride::FindNearestCharacter(far, Vec4{0, 0, 0, 1}, 2000.0f, true), 0);
}

TEST(FreerideRules, SpotListKindsGarageTextAndDebugSelections)
{
    FlashListSpots list;
    list.ChooseKind("carRental");
    EXPECT_EQ(list.spotKind, 8);
    EXPECT_EQ(list.spotCategory, 2);
    list.ChooseKind("carDealer");
    EXPECT_EQ(list.spotKind, 1);
    EXPECT_EQ(list.spotCategory, 2);
    list.ChooseKind("somethingElse");
    EXPECT_EQ(list.spotKind, 0);
    char text[FlashListSpots::kGarageTextBytes];
    FlashListSpots::BuildGarageText({{"?code", "Second"}, {"First", "x"}}, text);
    EXPECT_STREQ(text, "Second\nFirst");
    std::vector<std::pair<std::string, std::string>> many(100, {std::string(20, 'a'), ""});
    FlashListSpots::BuildGarageText(many, text);
    EXPECT_EQ(std::strlen(text), FlashListSpots::kGarageTextBytes - 1);
    // Without a spot table a line keeps the unknown name.
    list.ChooseKind("tuning");
    EXPECT_EQ(list.LineName(0), "UNKNOW NAME");

    EXPECT_EQ(FreerideDebugSelections::ChoosePaint(3, 3), 0);
    EXPECT_EQ(FreerideDebugSelections::ChoosePaint(2, 3), 2);
    FreerideDebugSelections d;
    EXPECT_FALSE(d.ChooseRim(-1));
    EXPECT_EQ(d.rimIndex, -1);
    EXPECT_TRUE(d.ChooseRim(2));
    d.SelectPaint(-1);
    EXPECT_EQ(d.deluxeKind, 1);
    d.SelectPaint(2);
    EXPECT_EQ(d.paintIndex, 2);
    EXPECT_EQ(d.deluxeKind, 0);
    EXPECT_EQ(FreerideDebugSelections::ChooseInterior(1, 1), 0);
    EXPECT_EQ(FreerideDebugSelections::ChooseInterior(0, 1), 0);
    EXPECT_EQ(FreerideDebugSelections::ChooseInterior(1, 2), 1);

    // Choosing a vehicle starts its paint, rim and interior afresh; only another car than the
    // player's asks the world mode for the swap.
    const WorldCarSwitchState savedSwitch = gWorldCarSwitch;
    for (const auto& [id, changed] : {std::pair{1031, true}, {1030, false}}) {
        d.paintIndex = 3, d.rimIndex = 2, d.interiorIndex = 1;
        d.ChooseVehicle(id, 1030);
        EXPECT_EQ(gWorldCarSwitch.carId, id);
        EXPECT_EQ(d.paintIndex, 0);
        EXPECT_EQ(d.rimIndex, -1);
        EXPECT_EQ(d.interiorIndex, 0);
        EXPECT_EQ(d.vehicleChanged, changed) << id;
        EXPECT_EQ(gWorldCarSwitch.switchRequested, changed) << id;
    }
    gWorldCarSwitch = savedSwitch;
}

struct FreerideModeTest : testing::Test {
    void SetUp() override { SetTimeMillisecondsSource(&FreerideTestClock); }
    void TearDown() override { SetTimeMillisecondsSource(nullptr); }
};

TEST_F(FreerideModeTest, ManagersRegisterInOrderAfterTheBases)
{
    GMFreeride mode;
    std::vector<std::string> names;
    for (Manager* m : mode.GetManagers())
        names.emplace_back(m->GetName());
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Hud"), at("Bookmark"));
    EXPECT_EQ(at("Bookmark") + 1, at("MeetIC"));
    EXPECT_EQ(at("MeetIC") + 1, at("MngPhotoMode"));
    EXPECT_LT(at("MngPhotoMode"), at("MngCamGPS"));
    EXPECT_EQ(size_t(at("MngMapScreenshot")), names.size()); // only with map screenshots
    EXPECT_EQ(GMFreeride::kConstructionFlags, 6u);
}

TEST_F(FreerideModeTest, ThePromptWaitsFiveSecondsUnlessAFrameHadNoTarget)
{
    GMFreeride mode;
    FreerideRecordingMovie hud;
    hud.sprites.insert("/HUD/enter");
    mode.SetHudMovie(&hud);
    bool hasTarget = true;
    mode.hooks.target = [&](FreerideTarget& t) {
        t.kindName = "carDealer";
        t.name = "Dealer";
        return hasTarget;
    };
    mode.UpdateEnterPrompt(4.0f);
    mode.UpdateEnterPrompt(1.0f);
    EXPECT_FALSE(mode.IsPromptShown()); // 5.0 s is not more than 5
    mode.UpdateEnterPrompt(0.01f);
    EXPECT_TRUE(mode.IsPromptShown());
    EXPECT_TRUE(hud.Played("/HUD/enter:on"));
    EXPECT_EQ(hud.texts["/:WhatSpot"], "Dealer");
    hasTarget = false;
    mode.UpdateEnterPrompt(0.01f);
    EXPECT_FALSE(mode.IsPromptShown());
    EXPECT_TRUE(hud.Played("/HUD/enter:out"));
    hasTarget = true;
    mode.UpdateEnterPrompt(0.01f);
    EXPECT_TRUE(mode.IsPromptShown());
}

TEST_F(FreerideModeTest, TheMessageTable)
{
    GMFreeride mode;
    FreerideRecordingMovie hud;
    mode.SetHudMovie(&hud);
    // "info" without a target is not handled; unknown codes neither.
    EXPECT_FALSE(mode.HandleMessage("info"));
    EXPECT_FALSE(mode.HandleMessage("xxxx"));
    EXPECT_TRUE(mode.HandleMessage("noch"));
    EXPECT_FALSE(hud.shown["/HUD/join"]);
    // A police manager holding "home" back: nothing happens.
    mode.hooks.policeBlocks = [](uint32_t code) { return code == FlashCode("home"); };
    EXPECT_TRUE(mode.HandleMessage("home"));
    EXPECT_FALSE(mode.IsExitRequested());
    // Without a house spot "home" opens the map: exit with fade flags 0.
    mode.hooks.policeBlocks = nullptr;
    EXPECT_TRUE(mode.HandleMessage("home"));
    EXPECT_TRUE(mode.IsExitRequested());
    EXPECT_EQ(mode.GetFadeFlags(), 0u);
    // "goch" within 5000 ms of "caex" is ignored.
    int activations = 0;
    mode.hooks.activateTarget = [&] { return ++activations, false; };
    gFreerideTestNow = 1000;
    EXPECT_TRUE(mode.HandleMessage("caex"));
    EXPECT_EQ(mode.GetActionGate(), 6000u);
    gFreerideTestNow = 5999;
    EXPECT_TRUE(mode.HandleMessage("goch"));
    EXPECT_EQ(activations, 0);
    gFreerideTestNow = 6000;
    EXPECT_TRUE(mode.HandleMessage("goch"));
    EXPECT_EQ(activations, 1);
}

// "goch" enters what the player mechanism targets: a spot through free ride's entry, a
// roadside character through its meeting; the prompt names the target by the mechanism.
TEST_F(FreerideModeTest, GochEntersThePlayerMechanismsTarget)
{
    GMFreeride mode;
    FreerideRecordingMovie hud;
    hud.sprites.insert("/HUD/enter");
    mode.SetHudMovie(&hud);
    ASSERT_TRUE(mode.SetMechanism(0xC0C1, GameMechanism::kKindPlayer));
    GameMechanism* mechanism = mode.GetMechanism();
    ASSERT_NE(mechanism, nullptr);
    std::vector<std::pair<const uint8_t*, int32_t>> entered;
    mode.hooks.enterSpot = [&](const uint8_t* spot, int32_t how) { return entered.push_back({spot, how}), true; };
    int met = 0;
    mode.hooks.markItem = [&](const RoadsideCharacter&, uint32_t) { ++met; };

    // No target: nothing entered, no prompt.
    EXPECT_TRUE(mode.HandleMessage("goch"));
    EXPECT_TRUE(entered.empty());
    mode.UpdateEnterPrompt(0.01f);
    EXPECT_FALSE(mode.IsPromptShown());

    // A car dealer's marker reports the car inside.
    const std::vector<uint8_t> table = testsupport::WriteMainSpotTable({{0x44, "DEALER", 0, 0, 1}});
    const uint8_t* dealer = table.data();
    const uint8_t placement[8] = {};
    EntitySpotMesh marker;
    marker.spotData = dealer;
    marker.spotRecord = placement;
    mechanism->HandleMessage(&marker, EntitySpotMesh::kMessageInside, nullptr);
    mode.UpdateEnterPrompt(0.01f);
    EXPECT_TRUE(mode.IsPromptShown()) << "a target after a frame without one is prompted at once";
    EXPECT_EQ(hud.texts["/:WhatSpot"], "carDealer");
    EXPECT_EQ(hud.texts["/:WhatSpotType"], "solo");
    EXPECT_TRUE(mode.HandleMessage("goch"));
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0], std::make_pair(dealer, 0));

    // A roadside character of the list: its meeting starts.
    EntityHitchHiker hiker;
    RoadsideCharacter character = Character("HIHI");
    character.entity = &hiker;
    mode.hooks.extraChallenges = [&] { return std::vector<RoadsideCharacter>{character}; };
    mode.BuildCharacterList();
    mechanism->HandleMessage(&marker, EntitySpotMesh::kMessageLeft, nullptr);
    auto* player = dynamic_cast<PlayerGameMech*>(mechanism);
    ASSERT_NE(player, nullptr);
    player->hasPlayerCar = true;
    mechanism->HandleMessage(&hiker, 6, nullptr);
    EXPECT_TRUE(mode.HandleMessage("goch"));
    EXPECT_EQ(met, 1);
    EXPECT_EQ(entered.size(), 1u);
}

TEST_F(FreerideModeTest, CinematicMessagesAndTheCharacterList)
{
    GMFreeride mode;
    FreerideRecordingMovie general;
    mode.SetGeneralMovie(&general);
    EXPECT_FALSE(mode.OnRoadsideCinematicMessage("stfe", false));
    EXPECT_FALSE(mode.OnRoadsideCinematicMessage("stfesgirl", false));
    EXPECT_TRUE(mode.OnRoadsideCinematicMessage("stfe:sgirl", false));
    EXPECT_EQ(general.texts["/:CurrentSpotType"], "sgirl");
    EXPECT_TRUE(general.Played("/msgCinematik:sgirl"));
    EXPECT_TRUE(mode.OnRoadsideCinematicMessage("stfe:convoy", false));
    EXPECT_TRUE(general.Played("/msgCinematik:extra_q"));
    EXPECT_FALSE(mode.OnRoadsideCinematicMessage("what", false));
    mode.hooks.extraChallenges = [] {
        std::vector<RoadsideCharacter> all(120, Character("HIHI"));
        all.insert(all.begin(), Character("ABCD"));
        return all;
    };
    mode.BuildCharacterList();
    EXPECT_EQ(mode.GetCharacters().size(), 100u);
    // A transporter whose fee equals the money: the HUD says enough, the meeting refuses.
    RoadsideCharacter transporter = Character("TRAN");
    transporter.value = 1000;
    mode.hooks.extraChallenges = [&] { return std::vector<RoadsideCharacter>{transporter}; };
    mode.BuildCharacterList();
    mode.hooks.money = [] { return 100; };
    FreerideRecordingMovie hud;
    mode.SetHudMovie(&hud);
    // No car: no nearest character; the lock text waits for one.
    mode.UpdateChallengeLockText(hud);
    EXPECT_EQ(hud.ints.count("/:IsChaLocked"), 0u);
    EXPECT_TRUE(mode.StartRoadsideEncounter(transporter));
    EXPECT_FALSE(mode.IsMeetingAccepted());
    // Near it, the HUD does not call the money short, and the challenge is open.
    mode.UpdateNearestCharacter(Vec4{10, 0, 0, 1});
    ASSERT_EQ(mode.GetNearestCharacter(), 0);
    mode.UpdateChallengeLockText(hud);
    EXPECT_EQ(hud.ints["/:NotEnoughMoney"], 0);
    EXPECT_EQ(hud.ints["/:IsChaLocked"], 0);
    mode.hooks.money = [] { return 99; };
    mode.UpdateChallengeLockText(hud);
    EXPECT_EQ(hud.ints["/:NotEnoughMoney"], 1);
    EXPECT_EQ(hud.ints["/:IsChaLocked"], 1);
}

TEST_F(FreerideModeTest, OnlyAStartRequestForFreeRideIsTakenAnotherStaysWithTheService)
{
    GSScenaric scenaric;
    struct Case {
        int32_t mode;
        bool taken;
    };
    for (const Case c : {Case{5, false}, Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(c.mode);
        GMFreeride mode;
        scenaric.SetPendingRequest("Cinematics", "bank", "intro", c.mode, nullptr);
        EXPECT_EQ(mode.TakeStartRequest(), c.taken);
        EXPECT_EQ(mode.GetStartRequest().pending, c.taken);
        // A request for another mode stays in the service, pending, for that mode's start.
        EXPECT_EQ(scenaric.pendingCinematic.flag, !c.taken);
        EXPECT_EQ(scenaric.pendingCinematic.gameModeId, c.mode);
        if (c.taken) {
            EXPECT_EQ(mode.GetStartRequest().cinematicName, "intro");
        }
        EXPECT_FALSE(mode.IsCarHeldForCinematic());
    }
}

// A start request names a cinematic of its spot's bank, searched for while the spot streams
// in. A bank that is in without it (a house whose spot bank has no "C_OUTRO") ends the search:
// free ride goes on as after the cinematic, with the car it hid shown again, instead of
// keeping it hidden for as long as the mode runs.
TEST_F(FreerideModeTest, AStartCinematicItsSpotsBankLacksEndsTheRequestAndShowsTheCar)
{
    GSScenaric scenaric;
    const uint64_t key = ComputeNameKey("EPH_TE02");
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{key, "EPH_TE02", 40.0f, 40.0f}});
    const std::vector<uint8_t> placed = testsupport::WriteSectorSpotRecords({key});
    ScenaricBank& bank = scenaric.GetSpotBank(0);
    bank.placingRecord = placed.data();
    EntityCinematic outro;
    const uint32_t code = EntityCodeOf("CINE");
    outro.record = reinterpret_cast<const uint8_t*>(&code);
    outro.name = "C_OUTRO";
    struct Case {
        const char* what;
        bool resident, ready, holds, missing;
    } cases[] = {
        {"the spot's sector not in yet", false, false, false, false},
        {"its bank still loading", true, false, false, false},
        {"its bank in with the cinematic", true, true, true, false},
        {"its bank in without it", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scenaric.GetSpotTables().sectors.slots[0].records = c.resident ? placed.data() : nullptr;
        scenaric.GetSpotTables().sectors.slots[0].count = c.resident ? 1 : 0;
        bank.state = c.ready ? ScenaricBank::kReady : ScenaricBank::kRequested;
        bank.entities.elements.clear();
        if (c.holds)
            bank.entities.elements.push_back(&outro);
        GMFreeride mode;
        scenaric.SetPendingRequest("level\\rided\\spots\\", "EPH_TE02", "C_OUTRO", GM_FREE_RIDE, spot.data());
        ASSERT_TRUE(mode.TakeStartRequest());
        EXPECT_EQ(mode.FindStartCinematic(), c.missing);
    }

    // Found missing while the mode runs: the request ends and the car shows.
    VehicleResources resources;
    CarState car;
    car.resources = &resources;
    testsupport::FakeVehicleDisplay display;
    display.carState = &car;
    car.display = &display;
    display.displayFlags = 0;
    {
        GMFreeride mode;
        mode.SetPlayerCar(&car, nullptr);
        scenaric.SetPendingRequest("level\\rided\\spots\\", "EPH_TE02", "C_OUTRO", GM_FREE_RIDE, spot.data());
        ASSERT_TRUE(mode.TakeStartRequest());
        mode.Update(0.02f, 0.0f);
        EXPECT_FALSE(mode.GetStartRequest().pending);
        EXPECT_TRUE(display.displayFlags & VehicleBase::kDisplayShown);
        EXPECT_FALSE(mode.IsCarHeldForCinematic());
        mode.SetPlayerCar(nullptr, nullptr);
    }
    display.carState = nullptr;
    car.display = nullptr;
    car.resources = nullptr;
    bank.entities.elements.clear();
    bank.placingRecord = nullptr;
    scenaric.GetSpotTables().sectors.slots[0] = {};
}

// A request given up before the player is spawned (the house's bank is in without "C_OUTRO")
// keeps the world streamed at the spot until the spawn, which takes the car's place from that
// bank: the world's start that the mode's world manager streams at meanwhile is refused, and
// after the spawn the streaming follows again.
TEST_F(FreerideModeTest, AStartRequestGivenUpBeforeTheSpawnKeepsTheWorldStreamedAtTheSpot)
{
    GSScenaric scenaric;
    GSWorld* savedWorld = std::exchange(gpWorld, nullptr);
    auto world = std::make_unique<GSWorld>();
    gpWorld = world.get();
    const uint64_t key = ComputeNameKey("EPH_TE02");
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{key, "EPH_TE02", 40.0f, 40.0f}});
    const std::vector<uint8_t> placed = testsupport::WriteSectorSpotRecords({key});
    ScenaricBank& bank = scenaric.GetSpotBank(0);
    bank.placingRecord = placed.data();
    bank.state = ScenaricBank::kReady;
    scenaric.GetSpotTables().sectors.slots[0].records = placed.data();
    scenaric.GetSpotTables().sectors.slots[0].count = 1;
    {
        GMFreeride mode;
        scenaric.SetPendingRequest("level\\rided\\spots\\", "EPH_TE02", "C_OUTRO", GM_FREE_RIDE, spot.data());
        ASSERT_TRUE(mode.TakeStartRequest());
        ASSERT_TRUE(mode.FindStartCinematic());
        ASSERT_NE(gpWorld->GetStreamPosition(), nullptr);
        const Vec4 atSpot = *gpWorld->GetStreamPosition();
        mode.HoldStreamForSpawn();
        const Vec4 worldStart{5000.0f, 0.0f, 5000.0f, 1.0f};
        gpWorld->SetStreamPosition(&worldStart);
        EXPECT_FLOAT_EQ(gpWorld->GetStreamPosition()->x, atSpot.x) << "the world's start took the stream away";
        EXPECT_FLOAT_EQ(gpWorld->GetStreamPosition()->z, atSpot.z);
        mode.ReleaseStreamAfterSpawn();
        gpWorld->SetStreamPosition(&worldStart);
        EXPECT_FLOAT_EQ(gpWorld->GetStreamPosition()->x, worldStart.x) << "the stream stayed held after the spawn";
    }
    bank.placingRecord = nullptr;
    scenaric.GetSpotTables().sectors.slots[0] = {};
    world.reset();
    gpWorld = savedWorld;
}

TEST_F(FreerideModeTest, ThePoliceAreOnAtFullDensityUnlessTheTutorialRuns)
{
    GSAI ai;
    ai.pool.copDensityOverride = true;
    GMFreeride::ApplyPoliceSettings(true);
    EXPECT_FALSE(ai.pool.copDensityOverride);
    EXPECT_FLOAT_EQ(ai.pool.copDensity, 0.0f);
    EXPECT_EQ(ai.copsDisabled, 1) << "the tutorial keeps them suppressed";
    ai.copManager.scoringOption = ai.copManager.roadBlocksAllowed = false;
    GMFreeride::ApplyPoliceSettings(false);
    EXPECT_FLOAT_EQ(ai.pool.copDensity, 1.0f);
    EXPECT_EQ(ai.copsDisabled, 0);
    EXPECT_TRUE(ai.copManager.scoringOption);
    EXPECT_TRUE(ai.copManager.roadBlocksAllowed);
}

TEST_F(FreerideModeTest, TheArrivalFromTheMapFiltersTheHudUntilTheZoomHandsBackFreeRide)
{
    GMFreeride mode;
    ASSERT_NE(gpHud, nullptr);
    mode.PrepareArrivalFromMap();
    EXPECT_EQ(gpHud->movieFilter, &GMFreeride::HudMovieFilter);
    // Without a map camera to zoom back no zoom's end would come: the arrival ends at once.
    EXPECT_TRUE(GMFreeride::IsMapTransitionPending());
    mode.ApplyMapTransition();
    EXPECT_FALSE(GMFreeride::IsMapTransitionPending());
    EXPECT_EQ(gpHud->movieFilter, nullptr);
    EXPECT_FALSE(mode.IsExitRequested()) << "value 1 stays in free ride";
    // Any other value leaves for that mode without a fade.
    GMFreeride::OnMapTransitionDone(nullptr, 8);
    mode.ApplyMapTransition();
    EXPECT_TRUE(mode.IsExitRequested());
    EXPECT_EQ(mode.GetFadeFlags(), 0u);
}

TEST_F(FreerideModeTest, ActivityMessagesReachTheHudAndSsmnReadsItsArgument)
{
    GMFreeride mode;
    ASSERT_NE(gpHud, nullptr);
    testsupport::FlashTestPlayer movie{testsupport::FlashEmptyMovie(), "HUD.vmf"};
    gpHud->BindPlayers(movie.player, nullptr);
    HudSourceHooks saved = GetHudSourceHooks();
    // The locks ask for the count of each of their eight kinds, the summary for one.
    static int gAsked = 0;
    gAsked = 0;
    GetHudSourceHooks().countSpots = [](int32_t, int32_t) { return ++gAsked, 2; };
    auto send = [&](const char* text) {
        uint32_t words[8] = {};
        for (size_t i = 0; text[i]; ++i)
            words[i / 4] |= uint32_t(uint8_t(text[i])) << (24 - 8 * (i % 4));
        gpModeMessageWords = words;
        const bool handled = mode.OnFlashMessage(words[0], movie.player);
        gpModeMessageWords = nullptr;
        return handled;
    };
    EXPECT_TRUE(send("ssmnother"));
    EXPECT_EQ(gAsked, 0) << "not the activities page";
    EXPECT_TRUE(send("ssmnactivities"));
    EXPECT_EQ(gAsked, 8);
    movie.player->SetVariableString("/:WhatSpot", "carDealer");
    EXPECT_TRUE(send("acti"));
    EXPECT_EQ(gAsked, 9);
    char text[64] = {};
    movie.player->GetVariableText("/:ActivityStatus", text, sizeof text);
    EXPECT_STREQ(text, "_2 available Car Dealer");
    gpHud->BindPlayers(nullptr, nullptr);
    GetHudSourceHooks() = saved;
}

TEST_F(FreerideModeTest, HomeEntersTheCurrentHousesSpotAndGohoMakesTheTargetHouseCurrent)
{
    GSScenaric scenaric;
    testsupport::MainSpot shop{5, "SHOP", 10.0f, 10.0f}, house{9, "HOUSE", 100.0f, 200.0f};
    shop.kind = 1;
    const std::vector<uint8_t> entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({shop, house}));
    scenaric.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
    GMFreeride mode;
    const uint8_t* entered = nullptr;
    mode.hooks.enterSpot = [&](const uint8_t* spot, int32_t) { return entered = spot, true; };
    uint64_t currentHouse = 9;
    mode.hooks.currentHouseKey = [&] { return currentHouse; };
    EXPECT_TRUE(mode.HandleMessage("home"));
    ASSERT_NE(entered, nullptr) << "the house's own record is entered";
    EXPECT_EQ(SpotData::Key(entered), 9u);
    EXPECT_EQ(scenaric.currentSpotIndex, 1);
    EXPECT_FALSE(mode.IsExitRequested());
    // "goho" on a targeted shop is not a house: not handled.
    const uint8_t* targeted = scenaric.GetSpotTables().world.Find(5);
    mode.hooks.target = [&](FreerideTarget& t) { return t.spot = targeted, true; };
    entered = nullptr;
    EXPECT_FALSE(mode.HandleMessage("goho"));
    EXPECT_EQ(entered, nullptr);
    targeted = scenaric.GetSpotTables().world.Find(9);
    EXPECT_TRUE(mode.HandleMessage("goho"));
    EXPECT_EQ(entered, targeted);
    // A spot without an intro cinematic is entered at once, behind the loading screen.
    entered = nullptr;
    EXPECT_TRUE(mode.EnterSpotWithIntro(scenaric.GetSpotTables().world.Find(5)));
    ASSERT_NE(entered, nullptr);
    EXPECT_EQ(SpotData::Key(entered), 5u);
    EXPECT_EQ(scenaric.currentSpotIndex, 0);
    EXPECT_NE(mode.GetFadeFlags() & GameMode::kFadeLoadingScreen, 0u);
    // A house without a record opens the map.
    currentHouse = 77;
    EXPECT_TRUE(mode.HandleMessage("home"));
    EXPECT_TRUE(mode.IsExitRequested());
    EXPECT_EQ(scenaric.currentSpotIndex, -1);
}

// Pausing goes through the world mode's pause, and the open end is reported every time.
TEST_F(FreerideModeTest, PauseAndResumeGoThroughTheWorldModeAndReportEachTime)
{
    GMFreeride mode;
    testsupport::StderrLog log;
    for (int round = 0; round < 2; ++round) {
        mode.Pause(false);
        EXPECT_TRUE(mode.IsPaused());
        mode.Resume(false);
        EXPECT_FALSE(mode.IsPaused());
    }
    const std::string text = log.Stop();
    size_t reports = 0;
    for (size_t at = text.find("UNIMPLEMENTED"); at != std::string::npos; at = text.find("UNIMPLEMENTED", at + 1))
        ++reports;
    EXPECT_EQ(reports, 4u);
}

// Information mode is the spot code's second way in: the car wash, which a plain entry
// refuses, is entered through "info" on the targeted spot.
TEST_F(FreerideModeTest, InfoEntersTheTargetSpotThroughItsSecondWayIn)
{
    EngineInstance engine(nullptr, 0);
    GSScenaric scenaric;
    GSWorld* savedWorld = std::exchange(gpWorld, nullptr);
    auto world = std::make_unique<GSWorld>();
    GameMode* savedMode = gpGameMode;
    GameMode running;
    gpGameMode = &running;
    testsupport::MainSpot wash{0x48534157u, "WASH", 10.0f, 10.0f, 8};
    wash.subKind = 0;
    const std::vector<uint8_t> record = testsupport::WriteMainSpotTable({wash});
    {
        GMFreeride mode;
        EXPECT_FALSE(mode.EnterSpot(record.data(), 0));
        EXPECT_TRUE(mode.EnterSpot(record.data(), 1));
        mode.hooks.target = [&](FreerideTarget& t) { return t.spot = record.data(), true; };
        EXPECT_TRUE(mode.HandleMessage("info"));
        EXPECT_EQ(engine.GetActiveGameMode(), GM_FREE_RIDE);
    }
    gpGameMode = savedMode;
    world.reset();
    gpWorld = savedWorld;
}

// An accepted character without a cinematic starts its extra challenge at once: the mission
// mode is asked for and free ride exits; a refused one stays in free ride.
TEST_F(FreerideModeTest, AnAcceptedCharacterStartsItsExtraChallengeInTheMissionMode)
{
    EngineInstance engine(nullptr, 0);
    GSScenaric scenaric;
    GameMode* savedMode = gpGameMode;
    {
        GMFreeride mode;
        gpGameMode = &mode;
        EntityHitchHiker hiker;
        RoadsideCharacter refused = Character("HIHI");
        refused.entity = &hiker;
        mode.hooks.roadsideCar = [](RoadsideCar& car) { return car.seatField = '1', true; };
        EXPECT_TRUE(mode.StartRoadsideEncounter(refused));
        EXPECT_FALSE(mode.IsMeetingAccepted());
        EXPECT_FALSE(mode.IsExitRequested());
        EXPECT_EQ(scenaric.currentExtraChallenge, nullptr);

        mode.hooks.roadsideCar = nullptr;
        EXPECT_TRUE(mode.StartRoadsideEncounter(refused));
        EXPECT_TRUE(mode.IsMeetingAccepted());
        EXPECT_TRUE(mode.IsExitRequested());
        EXPECT_EQ(engine.GetActiveGameMode(), GM_MISSION);
        EXPECT_EQ(scenaric.currentExtraChallenge, &hiker);
        EXPECT_STREQ(scenaric.extraMissionName, "SHOPING");
        EXPECT_NE(mode.GetFadeFlags() & GameMode::kFadeLoadingScreen, 0u);
        gpGameMode = savedMode;
    }
}

// A character whose cinematic the world bank holds meets the player behind a fade to black:
// the intro ("C_INTRO_" + the kind's suffix) of an accepted player, the refusal ("C_REFUSE_")
// of a refused one, a loop after the intro of transporters and convoys. One meeting at a time;
// the intro's final fade starts an accepted challenge once, its stop ends a refused meeting
// (no challenge, the marker shown again) or starts the loop, and "caex" fades out, stops the
// loop and gives free ride back.
TEST_F(FreerideModeTest, ACharacterCinematicPlaysBehindAFadeAndItsEventsLeadOn)
{
    EngineInstance engine(nullptr, 0);
    GSScenaric scenaric;
    GameMode* savedMode = gpGameMode;
    struct Case {
        const char code[5];
        char seat;
        int32_t money;
        const char* intro;
        const char* loop; // null: none asked for
        bool accepted;
    };
    const Case cases[] = {
        {"HIHI", '\0', 0, "C_INTRO_HH", nullptr, true},
        {"HIHI", '1', 0, "C_REFUSE_HH", nullptr, false},
        {"TRAN", '\0', 100, "C_INTRO_TRANS", "C_INTRO_TRANS_L", true},
        {"CVOY", '3', 0, "C_INTRO_CONVOY", "C_INTRO_CONVOY_L", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intro);
        GMFreeride mode;
        gpGameMode = &mode;
        // The mode's own fade.
        ASSERT_NE(gpMngFade, nullptr);
        MngFade& fade = *gpMngFade;
        fade.flags &= ~MngFade::kFlagRunning; // the mode's own fade-in is over
        fade.completion = nullptr;
        const auto runFade = [&] {
            std::function<void()> done = std::move(fade.completion);
            fade.completion = nullptr;
            fade.flags &= ~MngFade::kFlagRunning;
            if (done)
                done();
        };
        EntityHitchHiker hiker;
        EntityTransporter transporter;
        EntityConvoy convoy;
        Entity* entity = c.code[0] == 'T' ? static_cast<Entity*>(&transporter)
                         : c.code[0] == 'C' ? static_cast<Entity*>(&convoy)
                                            : static_cast<Entity*>(&hiker);
        RoadsideCharacter character = Character(c.code, 5.0f);
        character.entity = entity;
        mode.hooks.extraChallenges = [&] { return std::vector<RoadsideCharacter>{character}; };
        mode.BuildCharacterList();
        mode.UpdateNearestCharacter(Vec4{0, 0, 0, 1});
        ASSERT_EQ(mode.GetNearestCharacter(), 0);
        mode.hooks.roadsideCar = [&](RoadsideCar& car) { return car.seatField = c.seat, true; };
        mode.hooks.money = [&] { return c.money; };
        EntityCinematic intro, loop;
        std::vector<std::string> asked;
        mode.hooks.findCinematic = [&](const char* name) -> EntityCinematic* {
            asked.emplace_back(name);
            if (!std::strcmp(name, c.intro))
                return &intro;
            return c.loop && !std::strcmp(name, c.loop) ? &loop : nullptr;
        };
        ASSERT_TRUE(mode.StartRoadsideEncounter(character));
        EXPECT_EQ(mode.IsMeetingAccepted(), c.accepted);
        ASSERT_EQ(mode.GetCharacterCinematic(), &intro);
        EXPECT_EQ(mode.GetLoopCinematic(), c.loop ? &loop : nullptr);
        EXPECT_EQ(asked.front(), c.intro);
        EXPECT_EQ(intro.listener, &mode);
        EXPECT_FALSE(intro.restoreModeMix);
        EXPECT_TRUE(scenaric.encounterActive);
        EXPECT_EQ(scenaric.currentEncounter, entity);
        EXPECT_FALSE(mode.IsExitRequested()) << "the challenge waits for the cinematic";
        EXPECT_TRUE(fade.IsFading());
        EXPECT_FALSE(mode.StartRoadsideEncounter(character)) << "one meeting at a time";
        // The meeting's cinematic messages reach the movie; another cinematic's do not.
        FreerideRecordingMovie general;
        mode.SetGeneralMovie(&general);
        EXPECT_TRUE(mode.OnCinematicMessage(&intro, "sgfe"));
        EXPECT_EQ(general.texts["/:CurrentSpotType"], mode.GetCharacterKind() == 19 ? "convoy"
                                                      : c.code[0] == 'T'           ? "transporter"
                                                                                   : "hiker");
        EntityCinematic other;
        EXPECT_FALSE(mode.OnCinematicMessage(&other, "sgfe"));
        mode.SetGeneralMovie(nullptr);
        runFade();
        EXPECT_NE(fade.flags & MngFade::kFlagHoldOpaque, 0u) << "black until the cinematic fades in";

        mode.OnCinematicEvent(CinematicPlayer::kEventStarted, &intro);
        EXPECT_EQ(fade.flags & MngFade::kFlagHoldOpaque, 0u);
        mode.OnCinematicEvent(CinematicPlayer::kEventSkipRequested, &intro);
        // The intro's final fade starts an accepted challenge unless a loop follows.
        const bool startsNow = c.accepted && !c.loop;
        EXPECT_EQ(mode.IsExitRequested(), startsNow);
        EXPECT_EQ(mode.IsChallengeStarted(), startsNow);
        if (startsNow) {
            EXPECT_EQ(engine.GetActiveGameMode(), GM_MISSION);
            EXPECT_EQ(scenaric.currentExtraChallenge, entity);
            EXPECT_STREQ(scenaric.currentDescription.name, "SHOPING");
            EXPECT_EQ(scenaric.currentDescription.kind, 3u);
        }
        mode.OnCinematicEvent(CinematicPlayer::kEventStopped, &intro);
        EXPECT_EQ(mode.GetCharacterCinematic(), nullptr);
        if (c.loop) {
            EXPECT_FLOAT_EQ(loop.fadeLead, 0.0f) << "the loop follows without a fade";
            EXPECT_TRUE(loop.stopOnSkip);
            // The player gives up: out and back in on free ride.
            EXPECT_TRUE(mode.HandleMessage("caex"));
            EXPECT_FALSE(scenaric.encounterActive);
            EXPECT_EQ(scenaric.currentEncounter, nullptr);
            EXPECT_TRUE(fade.IsFading());
            runFade();
            EXPECT_EQ(mode.GetLoopCinematic(), nullptr);
            EXPECT_TRUE(fade.IsFading()) << "the fade back in";
            EXPECT_FALSE(mode.IsExitRequested());
        } else if (!c.accepted) {
            EXPECT_FALSE(mode.IsExitRequested());
            EXPECT_EQ(scenaric.currentEncounter, nullptr);
        }
        EXPECT_TRUE(mode.StartRoadsideEncounter(character) || mode.IsExitRequested())
            << "a new meeting once the cinematic is gone";
        gpGameMode = savedMode;
        scenaric.currentExtraChallenge = nullptr;
        scenaric.encounterActive = false;
    }
    // A shopping girl whose requirement fails refuses with the refusal cinematic at fade time
    // 0 and says what she asks for.
    {
        GMFreeride mode;
        EntityShoppingGirl girl;
        RoadsideCharacter character = Character("SHOG");
        character.entity = &girl;
        mode.hooks.vehicleRule = [](const RoadsideCharacter&) { return 3; };
        mode.hooks.acceptsVehicle = [](const RoadsideCharacter&, int32_t rule) { return rule == 0; };
        mode.hooks.describeRequirement = [](const RoadsideCharacter&, char* out, uint32_t size) {
            std::snprintf(out, size, "%s", "A red car");
            return true;
        };
        EntityCinematic refusal;
        mode.hooks.findCinematic = [&](const char* name) { return !std::strcmp(name, "C_REFUSE_SG") ? &refusal : nullptr; };
        ASSERT_TRUE(mode.StartRoadsideEncounter(character));
        EXPECT_FALSE(mode.IsMeetingAccepted());
        EXPECT_EQ(mode.GetCharacterCinematic(), &refusal);
        EXPECT_FLOAT_EQ(refusal.fadeLead, 0.0f);
        EXPECT_TRUE(refusal.stopOnSkip);
        EXPECT_STREQ(mode.GetRequirementText(), "A red car");
        EXPECT_EQ(mode.GetMessageTexts()[0], 5737193u);
    }
}

// While map screenshots are taken the nearest character wears its avatar: the avatar kind of
// its class, acquired from the scenario's avatar bank and placed on it; the next character of
// another kind gives it back first, the mode's stop releases the last one.
TEST_F(FreerideModeTest, CharactersWearTheirAvatarWhileMapScreenshotsAreTaken)
{
    GSScenaric scenaric;
    struct AvatarTemplate {
        uint8_t record[52] = {};
        EntityAvatarPassenger avatar;
        explicit AvatarTemplate(int32_t kind)
        {
            const uint32_t code = ScenaricAvatarBank::TemplateTypeOf(kind);
            std::memcpy(record, &code, 4);
            avatar.record = record;
        }
    };
    AvatarTemplate hikerTemplate(EntityAvatar::kKindHitchHiker), girlTemplate(EntityAvatar::kKindShopGirl);
    ScenaricAvatarBank bank;
    testsupport::SetArrayElements(bank.entities, {{1, &hikerTemplate.avatar}, {2, &girlTemplate.avatar}});
    ScenaricAvatarBank* savedBank = scenaric.avatarBank;
    scenaric.avatarBank = &bank;
    const bool screenshotsWere = gFreerideSettings.mapScreenshotsEnabled;
    gFreerideSettings.mapScreenshotsEnabled = true;
    {
        GMFreeride mode;
        ASSERT_NE(gpMngMapScreenshot, nullptr);
        gpMngMapScreenshot->state = MngMapScreenshot::kTake;
        EntityHitchHiker hiker;
        hiker.world.row[3] = Vec4{100, 2, 0, 1};
        EntityShoppingGirl girl;
        girl.world.row[3] = Vec4{0, 3, 100, 1};
        RoadsideCharacter h = Character("HIHI", 100, 0), g = Character("SHOG", 0, 100);
        h.entity = &hiker;
        g.entity = &girl;
        // Taken characters are found too while screenshots are taken.
        h.available = false;
        mode.hooks.extraChallenges = [&] { return std::vector<RoadsideCharacter>{h, g}; };
        mode.BuildCharacterList();
        mode.UpdateNearestCharacter(Vec4{90, 0, 0, 1});
        EntityAvatar* first = mode.GetCharacterAvatar();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kind, EntityAvatar::kKindHitchHiker);
        EXPECT_EQ(first->avatarMode, 3u);
        Matrix44 at;
        first->GetWorldTransform(at);
        EXPECT_EQ(at.row[3].x, 100.0f);
        EXPECT_EQ(at.row[3].y, 2.0f);
        mode.UpdateNearestCharacter(Vec4{0, 0, 90, 1});
        ASSERT_NE(mode.GetCharacterAvatar(), nullptr);
        EXPECT_EQ(mode.GetCharacterAvatar()->kind, EntityAvatar::kKindShopGirl);
        mode.GetCharacterAvatar()->GetWorldTransform(at);
        EXPECT_EQ(at.row[3].z, 100.0f);
        mode.Stop();
        EXPECT_EQ(mode.GetCharacterAvatar(), nullptr);
        gpMngMapScreenshot->state = MngMapScreenshot::kIdle;
    }
    gFreerideSettings.mapScreenshotsEnabled = screenshotsWere;
    scenaric.avatarBank = savedBank;
    bank.ReleaseAll();
}

// The available roadside characters live among the mode's actors (so that they watch their
// triggers) until the list is released; a character already met stays out.
TEST_F(FreerideModeTest, AvailableCharactersJoinTheActorsUntilReleased)
{
    GMFreeride mode;
    EntityHitchHiker open, done;
    RoadsideCharacter available = Character("HIHI");
    available.entity = &open;
    RoadsideCharacter met = Character("HIHI", 10.0f);
    met.entity = &done;
    met.available = false;
    mode.hooks.extraChallenges = [&] { return std::vector<RoadsideCharacter>{available, met}; };
    mode.BuildCharacterList();
    EXPECT_EQ(mode.GetCharacters().size(), 2u);
    EXPECT_TRUE(mode.GetActors().Contains(&open));
    EXPECT_FALSE(mode.GetActors().Contains(&done));
    mode.ReleaseCharacters();
    EXPECT_TRUE(mode.GetCharacters().empty());
    EXPECT_FALSE(mode.GetActors().Contains(&open));
}

// The nearest character is marked by a live copy of the spot bank's kind-8 marker template of
// its kind (hitch-hiker 6, shopping girl 5) at the character's transform; a new nearest one
// takes the marker over (the old copy destroyed), leaving every range keeps it, and a kind
// without its template gets none.
TEST_F(FreerideModeTest, TheNearestCharacterGetsTheMarkerOfItsKind)
{
    GSScenaric scenaric;
    struct Template {
        uint8_t record[64] = {};
        int32_t selector[2];
        EntitySpotMesh mesh;
        Template(int32_t kind, int32_t sub) : selector{kind, sub}
        {
            const uint32_t type = EntityCodeOf("SPTM");
            std::memcpy(record, &type, 4);
            mesh.record = record;
            mesh.selector = reinterpret_cast<const uint8_t*>(selector);
        }
    };
    // A dealer's marker and a kind-8 one of another parameter first: neither may be taken.
    Template dealer(1, 6), convoy(8, 8), hiker(8, 6), girl(8, 5);
    testsupport::SetArrayElements(scenaric.spotsBank->entities,
                                  {{0x700, &dealer.mesh}, {0x701, &convoy.mesh}, {0x702, &hiker.mesh}, {0x703, &girl.mesh}});
    {
        GMFreeride mode;
        EntityHitchHiker hikerEntity;
        hikerEntity.world.row[3] = Vec4{100, 2, 0, 1};
        RoadsideCharacter h = Character("HIHI", 100, 0);
        h.entity = &hikerEntity;
        const std::vector<RoadsideCharacter> list = {h, Character("SHOG", 0, 100), Character("TRAN", -100, 0)};
        mode.hooks.extraChallenges = [&] { return list; };
        mode.BuildCharacterList();
        const auto markers = [&] {
            size_t n = 0;
            for (Entity* e : mode.GetActors().Entities())
                n += e && e->TypeCode() == EntityCode::kSPTM;
            return n;
        };
        const struct {
            Vec4 from;
            int32_t nearest;
            const EntitySpotMesh* source; // null: no marker
            Vec4 at;
        } steps[] = {
            {{90, 0, 0, 1}, 0, &hiker.mesh, {100, 2, 0, 1}},
            {{0, 0, 90, 1}, 1, &girl.mesh, {0, 0, 100, 1}},
            {{9000, 0, 0, 1}, -1, &girl.mesh, {0, 0, 100, 1}},
            {{-90, 0, 0, 1}, 2, nullptr, {}},
        };
        for (const auto& step : steps) {
            mode.UpdateNearestCharacter(step.from);
            EXPECT_EQ(mode.GetNearestCharacter(), step.nearest);
            Entity* marker = mode.GetCharacterMarker();
            EXPECT_EQ(markers(), step.source ? 1u : 0u) << step.nearest;
            if (!step.source) {
                EXPECT_EQ(marker, nullptr);
                continue;
            }
            ASSERT_NE(marker, nullptr);
            EXPECT_EQ(marker->templateEntity, step.source);
            EXPECT_TRUE(mode.GetActors().Contains(marker));
            Matrix44 world;
            marker->GetWorldTransform(world);
            EXPECT_EQ(world.row[3].x, step.at.x);
            EXPECT_EQ(world.row[3].y, step.at.y);
            EXPECT_EQ(world.row[3].z, step.at.z);
        }
        mode.UpdateNearestCharacter(Vec4{90, 0, 0, 1});
        ASSERT_NE(mode.GetCharacterMarker(), nullptr);
        // While map screenshots are taken the marker is hidden; after them it shows again.
        ASSERT_NE(gpMngMapScreenshot, nullptr);
        const bool screenshotsWere = gFreerideSettings.mapScreenshotsEnabled;
        gFreerideSettings.mapScreenshotsEnabled = true;
        gpMngMapScreenshot->state = MngMapScreenshot::kTake;
        mode.UpdateRoadsideScreenshots();
        EXPECT_FALSE(mode.GetCharacterMarker()->IsVisible());
        gpMngMapScreenshot->state = MngMapScreenshot::kIdle;
        mode.UpdateRoadsideScreenshots();
        EXPECT_TRUE(mode.GetCharacterMarker()->IsVisible());
        gFreerideSettings.mapScreenshotsEnabled = screenshotsWere;
        mode.ReleaseCharacters();
        EXPECT_EQ(mode.GetCharacterMarker(), nullptr);
        EXPECT_EQ(markers(), 0u);
    }
    testsupport::SetArrayElements(scenaric.spotsBank->entities, {});
}

// Free ride's hooks are the program's own: every one is filled when the mode is built; the
// roadside characters are the scenario service's extra challenges in bank order; a met
// character's item-table entry keeps bits 0 and 8-15, loses 1-7 and gets bit 0; the money is
// the career driver's; without the police nothing is held; a replayed "home" without a house
// spot opens the map, and the AI's police manager replays through the mode once it has begun.
TEST_F(FreerideModeTest, TheProgramsServicesFillEveryHook)
{
    SaveGameManager::Init();
    GSPlayerData* savedPlayer = gpPlayerData;
    GSPlayerData playerData;
    gpPlayerData = &playerData;
    playerData.Init(nullptr);
    playerData.StartNewCareer(false);
    GSScenaric scenaric;
    EntityHitchHiker hiker;
    EntityTransporter transporter;
    Entity* entities[2] = {&hiker, &transporter};
    const uint32_t codes[2] = {EntityCodeOf("HIHI"), EntityCodeOf("TRAN")};
    std::vector<uint8_t> bytes[2];
    for (int i = 0; i < 2; ++i) {
        testsupport::EntityRecordSpec spec;
        spec.name = "ExtraChallenge0";
        spec.typeCode = codes[i];
        bytes[i] = testsupport::WriteEntityHeader(spec, 5);
        entities[i]->record = bytes[i].data() + 16;
    }
    hiker.world.row[3] = Vec4{5, 0, 7, 1};
    testsupport::SetArrayElements(scenaric.extraChallengeBank->entities, {{1, &transporter}, {2, &hiker}});
    scenaric.NumberExtraChallenges();
    {
        GMFreeride mode;
        const FreerideSources& h = mode.hooks;
        for (const bool filled : {bool(h.target), bool(h.policeBlocks), bool(h.gpsTransitionRunning),
                                  bool(h.playerCarBusy), bool(h.activateTarget), bool(h.money), bool(h.roadsideCar),
                                  bool(h.acceptsVehicle), bool(h.vehicleRule), bool(h.extraChallenges), bool(h.markItem)})
            EXPECT_TRUE(filled);
        const MeetingICSources& m = mode.GetMeetingIC().hooks;
        for (const bool filled : {bool(m.playerTransform), bool(m.playerCarChallengeable), bool(m.bots), bool(m.blocked),
                                  bool(m.onlineOptionOn), bool(m.money), bool(m.stakeSwitch), bool(m.stakeValue),
                                  bool(m.botStake), bool(m.botRank), bool(m.botCarId), bool(m.botName),
                                  bool(m.localPlayerName), bool(m.localPlayerCarId), bool(m.carName), bool(m.carGroup),
                                  bool(m.openMapTransition)})
            EXPECT_TRUE(filled);
        const SpotListSources& l = mode.GetSpotList().hooks;
        EXPECT_TRUE(l.spots && l.shopRows && l.ownedHouses && l.carsInHouse);

        const std::vector<RoadsideCharacter> list = h.extraChallenges();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].entity, &transporter);
        EXPECT_EQ(list[0].typeCode, EntityCodeOf("TRAN"));
        EXPECT_EQ(list[1].itemIndex, 1);
        EXPECT_EQ(list[1].position.x, 5.0f);
        EXPECT_EQ(list[1].position.z, 7.0f);
        EXPECT_TRUE(h.acceptsVehicle(list[1], 0)) << "no car: any car passes";

        SavedItemTable& items = playerData.Get()->GetItemTable();
        items.flags[1] = 0xAB7E;
        h.markItem(list[1], 0);
        EXPECT_EQ(items.flags[1], 0xAB01);
        playerData.Get()->GetDriver().SetMoneyRaw(1234);
        EXPECT_EQ(h.money(), 1234);
        EXPECT_EQ(mode.GetMeetingIC().hooks.money(), 1234);
        EXPECT_FALSE(h.policeBlocks(FlashCode("home")));
        EXPECT_FALSE(h.playerCarBusy());
        EXPECT_FALSE(h.gpsTransitionRunning());

        mode.ReplayAction(FlashCode("xxxx"));
        EXPECT_FALSE(mode.IsExitRequested());
        mode.ReplayAction(FlashCode("home"));
        EXPECT_TRUE(mode.IsExitRequested());
    }
    testsupport::SetArrayElements(scenaric.extraChallengeBank->entities, {});
    gpPlayerData = savedPlayer;
}

// The debug panel's choices reach the player's car only when it is the debug vehicle; the
// deluxe colours travel as RGBA bytes and only with a deluxe kind.
TEST_F(FreerideModeTest, TheDebugAppearanceReachesOnlyThePlayersOwnCar)
{
    const FreerideDebugSelections savedDebug = gFreerideDebug;
    const int32_t savedCarId = gWorldCarSwitch.carId;
    VehicleResources resources;
    CarState car;
    car.carId = 1030;
    car.resources = &resources;
    testsupport::FakeVehicleDisplay display;
    display.carState = &car;
    car.display = &display;
    {
        GMFreeride mode;
        mode.SetPlayerCar(&car, nullptr);
        gWorldCarSwitch.carId = 1031;
        mode.ApplyDebugAppearance();
        EXPECT_FALSE(display.appearance.applied) << "another debug vehicle waits for the swap";

        gWorldCarSwitch.carId = 1030;
        gFreerideDebug.paintIndex = -1;
        gFreerideDebug.deluxeKind = 2;
        gFreerideDebug.rimIndex = 1;
        gFreerideDebug.interiorIndex = 3;
        mode.ApplyDebugAppearance();
        EXPECT_TRUE(display.appearance.applied);
        EXPECT_EQ(display.appearance.carId, 1030);
        EXPECT_EQ(display.appearance.paintMode, 2);
        EXPECT_EQ(display.appearance.colourIndex, -1);
        EXPECT_EQ(display.appearance.interiorIndex, 3);
        EXPECT_EQ(display.appearance.customGiven, 0x3u);
        // Primary (0.8, 0.1, 0.1, 1.0) and highlights (0.1, 0.1, 0.8, 1.0), red lowest.
        EXPECT_EQ(display.appearance.custom[0], 0xFF1919CCu);
        EXPECT_EQ(display.appearance.custom[1], 0xFFCC1919u);

        // A two-tone car (bit 5 or 6 of its row's flag byte) takes the secondary pair too.
        struct TwoToneRows : VehicleRowSource {
            CarPhysicsRow row;
            const CarPhysicsRow* FindCar(uint32_t id) override { return id == 1030 ? &row : nullptr; }
        } rows;
        SetVehicleRowSource(&rows);
        for (const auto& [flagByte, given] : {std::pair{0x20, 0xFu}, {0x40, 0xFu}, {0x9F, 0x3u}}) {
            rows.row.flagByte = flagByte;
            mode.ApplyDebugAppearance();
            EXPECT_EQ(display.appearance.customGiven, given) << flagByte;
        }
        SetVehicleRowSource(nullptr);

        gFreerideDebug.paintIndex = 0;
        gFreerideDebug.deluxeKind = 0;
        mode.ApplyDebugAppearance();
        EXPECT_EQ(display.appearance.customGiven, 0u) << "a regular colour takes no custom colours";
        mode.SetPlayerCar(nullptr, nullptr);
    }
    display.carState = nullptr;
    car.display = nullptr;
    car.resources = nullptr;
    gWorldCarSwitch.carId = savedCarId;
    gFreerideDebug = savedDebug;
}

// The place pictures load with the list and go with it: a place without its own picture shows
// "undf" through the "picture" hook, which leaves when the list closes.
TEST(FreerideSpotList, ThePicturesLoadWhileTheListIsOpen)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["FrontEnd/AllRes/SpotsScr.bnk"] = testsupport::WriteSpotScreensBank(true);
    const auto hooked = [] {
        int n = 0;
        for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
            n += std::strcmp(gFlashRenderHooks.At(i).name, "picture") == 0;
        return n;
    };
    {
        FlashListSpots list;
        list.screens->files = &files;
        for (int round = 0; round < 2; ++round) {
            list.Open();
            ASSERT_TRUE(list.screensLoaded) << round;
            list.OnSelectionChanged();
            EXPECT_EQ(list.picture, list.screens->FindTexture("undf"));
            EXPECT_NE(list.picture, nullptr);
            EXPECT_EQ(hooked(), 1);
            list.OnSelectionChanged();
            EXPECT_EQ(hooked(), 1) << "one hook however often the selection moves";
            list.Close();
            EXPECT_FALSE(list.screensLoaded);
            EXPECT_EQ(list.picture, nullptr);
            EXPECT_EQ(list.screens->GetState(), SpotScreensBank::kStateEmpty);
            EXPECT_EQ(hooked(), 0);
        }
        // Without the bank the list has no pictures and registers no hook.
        testsupport::MemoryBankFiles none;
        list.screens->files = &none;
        list.Open();
        EXPECT_FALSE(list.screensLoaded);
        list.OnSelectionChanged();
        EXPECT_EQ(list.picture, nullptr);
        EXPECT_EQ(hooked(), 0);
        list.Close();
    }
    TextureCache::Clear();
}
