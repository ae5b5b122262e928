/*
 * Drives race and free-ride mechanisms frame by frame without a running game and checks their
 * states, HUD variables, rewards and effects on cars, AI, cameras and music. Most race tests build
 * an OfflineRun, which readies a mechanism up to the start of its race and then steps it with Run,
 * collecting the states it passes. The reward tests use ResultsRun instead, which writes a finish
 * time by hand and skips the race. Many collaborators are reached through globals such as gpAI,
 * gpAudio or the text source, so a test that installs one has to take it out again before its
 * locals are destroyed.
 */
#include "core/logger.h"
#include "flash/flash_managers.h"
#include "filesystem/bank.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "support/cinematic_writer.h"
#include "support/extra_challenge_world.h"
#include "game/mission/mission_extra_challenge.h"
#include "support/keyframe_car.h"
#include "support/log_capture.h"
#include "support/spot_table_writer.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "game/gm_base.h"
#include "game/mission/mission_managers.h"
#include "game/mission/mission_tracked_objects.h"
#include "game/mission/mng_nav_path_display.h"
#include "support/ai_pool_cars.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "world/mng_world.h"
#include "support/vmf_writer.h"
#include "mechanism_career.h"
#include "mechanism_hud_movie.h"

#include "support/list_game_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using testsupport::VmfMovie;
using testsupport::VmfTimeline;

using mechtest::HudMovie;

namespace {

// Shared by ResultsTestText and the suffix test, which changes it and puts "st" back so that later
// tests in the same process see the usual value.
const char* gResultsTestSuffix = "st";

// The mechanism is declared last and therefore destroyed first, while the HUD movie and the
// session it points to still exist.
struct OfflineRun {
    HudMovie hud;
    testsupport::ListGameSession session;
    std::unique_ptr<GameMechanism> mechanism;

    // The participant, HUD movie, description and session are all in place before Setup and
    // StartRace. Whatever a test assigns to the mechanism afterwards can only influence the frames
    // it runs later or a state it enters by hand.
    OfflineRun(int32_t kind, int32_t gameType)
    {
        testsupport::ListParticipant player;
        player.isLocalPlayer = true;
        session.participants.push_back(player);
        mechanism.reset(CreateGameMechanism(kind, gameType));
        mechanism->hudMovie = hud.player;
        mechanism->description.name = "Sample time attack";
        mechanism->description.Set(MechTag("ChCD"), 1.0f);
        // The limit is given in milliseconds: 2000 ends the solo run with a finish time of 2.0
        // seconds.
        mechanism->description.Set(MechTag("CtDw"), 2000.0f);
        mechanism->SetSession(&session);
        mechanism->Setup();
        mechanism->StartRace();
    }
    // The states a run passes through over frames of dt seconds.
    std::vector<int32_t> Run(int frames, float dt)
    {
        // The state before the first Update is not recorded, so the list begins with the state
        // after frame one. Repeated states collapse into one entry, and a state entered and left
        // within a single Update does not show. With no frames the list is empty.
        std::vector<int32_t> states;
        for (int i = 0; i < frames; ++i) {
            mechanism->Update(dt);
            if (states.empty() || states.back() != mechanism->GetState())
                states.push_back(mechanism->GetState());
        }
        return states;
    }
};

} // namespace

TEST(GameMechanism, ChallengeKeysIgnoreTheCaseOfLetters)
{
    EXPECT_EQ(ComputeChallengeKey("abc"), ComputeChallengeKey("ABC"));
    // The first letter lands in the lowest byte: A is 0x41, B adds 0x42 shifted by 8 bits and C
    // adds 0x43 shifted by 16, which makes 0x434241.
    EXPECT_EQ(ComputeChallengeKey("ABC"), 0x434241u);
    // Byte 8 wraps onto byte 0; bytes outside a-z are added unchanged.
    EXPECT_EQ(ComputeChallengeKey("A1234567b"), 0x3736353433323100ull + 0x41 + 0x42);
    // The brace is 0x7B, the code right after z at 0x7A, so it checks the upper edge of the case
    // folding.
    EXPECT_EQ(ComputeChallengeKey("{"), 0x7Bu);
    EXPECT_EQ(ComputeChallengeKey(""), 0u);
}

TEST(GameMechanism, ASoloTimeAttackRunsFromThePrepareStateToTheResults)
{
    testsupport::StderrLog log;
    LogSetVerbose(true);
    OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    ASSERT_NE(run.hud.player, nullptr);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kPrepare);
    // A solo run goes from 2 straight to 4 and then waits there for the go signal. State 3 belongs
    // to the online start, where the multi event below stays.
    EXPECT_EQ(run.Run(5, 0.1f), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(run.hud.Text("/:cur_gm"), "timeAttack");
    EXPECT_EQ(run.hud.Text("/:IsRestart"), "1");
    // The go signal starts the race; the two seconds of its time limit end it.
    run.mechanism->startFlags[1] = 1;
    // Seventeen frames of 0.125 s make 2.125 s, one frame more than the sixteen that fill the
    // two-second limit. The step is exact in binary, so the sum reaches 2.0 without rounding
    // error.
    EXPECT_EQ(run.Run(17, 0.125f), (std::vector<int32_t>{5, 11}));
    EXPECT_EQ(run.mechanism->GetEndCode(), 1); // the time ran out
    EXPECT_FALSE(run.mechanism->IsWon());
    // The end of the run is also passed on to the local participant of the session, not just kept
    // in the mechanism.
    EXPECT_EQ(run.session.Local()->state, 5);
    EXPECT_FLOAT_EQ(run.mechanism->GetFinishTime(), 2.0f);
    // A run that ran out of time is more than 1.5 s old: the results follow at once (a run
    // finished at its last checkpoint waits 1.5 s, see the course tests).
    EXPECT_EQ(run.Run(1, 0.125f), (std::vector<int32_t>{6}));
    EXPECT_EQ(run.hud.Text("/:IsRaceOver"), "1");
    LogSetVerbose(false);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("in CGameMech::StateProcess STATE [MS_ONLINE_RACE_Installing] Complete..."), std::string::npos);
}

TEST(GameMechanism, TheAutopilotDrivesThePlayersCarFromTheFinishAndOffAnExtraChallenge)
{
    // The previous global is kept here and put back at the end, once this test's AI has been
    // destroyed, so later tests do not inherit a pointer to it.
    GSAI* saved = gpAI;
    auto ai = std::make_unique<GSAI>();
    testsupport::AiPoolCars::Car player;
    // The kind decides whether the autopilot may have the car: the plain CarState at the end of
    // this test is not marked as the player's and is left alone.
    player.state.kind = kCarKindPlayer;

    OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    run.mechanism->playerCar = &player.state;
    run.Run(5, 0.1f);
    run.mechanism->startFlags[1] = 1;
    EXPECT_EQ(run.Run(17, 0.125f), (std::vector<int32_t>{5, 11}));
    ASSERT_NE(player.state.aiVehicle, nullptr);
    EXPECT_EQ(player.state.aiVehicle->kind, AiVehicle::kKindAutopilot);
    EXPECT_EQ(player.state.infringement.autopilot, 1);
    // The results take the car back from the AI.
    EXPECT_EQ(run.Run(1, 0.125f), (std::vector<int32_t>{6}));
    EXPECT_EQ(player.state.aiVehicle, nullptr);
    EXPECT_EQ(player.state.infringement.autopilot, 0);
    // The count shows that the autopilot's vehicle has left the pool, not merely been detached
    // from the car.
    EXPECT_EQ(ai->pool.VehicleCount(), 0);

    // An extra challenge's drive-off takes the car over only when no AI drives it yet, and
    // gives it back when it ends.
    GameMechanism extra(GameMechanism::kKindExtra, GameMechanism::kGameSolo);
    // The states are entered directly with SetState, without Setup or a race, because the
    // take-over and the hand-back belong to entering those states.
    extra.playerCar = &player.state;
    extra.SetState(GameMechanism::kExtraDriveOff);
    EXPECT_EQ(ai->pool.VehicleCount(), 1);
    extra.SetState(GameMechanism::kExtraEnd);
    EXPECT_EQ(player.state.aiVehicle, nullptr);
    EXPECT_EQ(player.state.infringement.autopilot, 0);
    // A second drive-off must succeed as well, which shows that the hand-back left the car ready
    // to be taken over again.
    extra.SetState(GameMechanism::kExtraDriveOff);
    EXPECT_NE(player.state.aiVehicle, nullptr);
    // A car that is not the local player's is never taken over.
    CarState other;
    // The first car is given back before playerCar changes. The pool is then empty, so the final
    // count of 0 shows that no vehicle was made for the other car.
    extra.SetState(GameMechanism::kExtraEnd);
    extra.playerCar = &other;
    extra.SetState(GameMechanism::kExtraDriveOff);
    EXPECT_EQ(other.aiVehicle, nullptr);
    EXPECT_EQ(ai->pool.VehicleCount(), 0);
    ai.reset();
    gpAI = saved;
}

TEST(GameMechanism, AMultiEventStaysInTheOnlineStartAndAMissingHudWaits)
{
    OfflineRun multi(GameMechanism::kKindRace, GameMechanism::kGameMulti);
    // Six frames would be enough to go further, but the run stays in 3 once it gets there.
    EXPECT_EQ(multi.Run(6, 0.1f), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(multi.hud.Text("/:IsRestart"), "0");

    OfflineRun noTime(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    HudMovie bare(false);
    // The movie is exchanged after StartRace but before the first Update, so the run is still in
    // its first state. Both this movie, made with false, and a null pointer keep it there.
    noTime.mechanism->hudMovie = bare.player;
    EXPECT_EQ(noTime.Run(3, 0.1f), (std::vector<int32_t>{0}));
    // Besides being the second case, this drops the pointer to bare, which is destroyed before the
    // mechanism in noTime.
    noTime.mechanism->hudMovie = nullptr;
    EXPECT_EQ(noTime.Run(3, 0.1f), (std::vector<int32_t>{0}));
}

TEST(GameMechanism, ATestRunShowsItsSprite)
{
    OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    // The sprite is hidden first, so that its visible flag at the end can only come from the frame
    // run with testRun set.
    run.hud.player->ShowSprite("/test", false);
    run.mechanism->testRun = true;
    run.Run(1, 0.1f);
    FlashSprite* test = run.hud.player->Resource()->root.FindSprite("test");
    ASSERT_NE(test, nullptr);
    EXPECT_TRUE(test->GetFlagProperty(kFlashPropVisible));
}

TEST(GameMechanism, ABoundDescriptionReachesTheGameModeParameters)
{
    GameModeDescription game;
    MechanismDescription d;
    d.Set(MechTag("nblp"), 4.0f);
    EXPECT_EQ(game.nblp.value, 2); // unbound: its own map
    // Binding changes where tags are looked up. The 4 stored before it stays in the description's
    // own map, and reading the same tag now gives the 2 held by the game mode.
    d.source = &game;
    EXPECT_FLOAT_EQ(d.Get(MechTag("nblp")), 2.0f);
    EXPECT_FLOAT_EQ(d.Get(MechTag("lcpi")), 1.0f);
    // While bound, a known tag is written through to the game mode's parameter, so the next check
    // reads it from game and not from d.
    d.Set(MechTag("trat"), 3.0f);
    EXPECT_EQ(game.trat.value, 3);
    // Tags the parameter set lacks stay in the map.
    d.Set(MechTag("zzzz"), 7.0f);
    EXPECT_FLOAT_EQ(d.Get(MechTag("zzzz")), 7.0f);
}

TEST(GameMechanism, TrafficAndCopsFollowTheDescription)
{
    MechanismDescription d;
    d.Set(MechTag("ChTR"), 1.0f);
    d.Set(MechTag("trat"), 3.0f);
    d.Set(MechTag("ChCO"), 1.0f);
    d.Set(MechTag("cops"), 4.0f);
    // The traffic figures here and in the table fit steps of a fifth: 3 gives 0.6, 2 gives 0.4 and
    // 9 stops at 1.0. Cop levels fit thirds: 1 gives 0.33333334, while 4 stops at 1.0.
    MechanismTrafficSettings s = ComputeTrafficSettings(d, false, false);
    EXPECT_FLOAT_EQ(s.trafficDensity, 0.6f);
    EXPECT_TRUE(s.trafficAllowed);
    EXPECT_TRUE(s.copLevelSet);
    EXPECT_FLOAT_EQ(s.copLevel, 1.0f);
    EXPECT_TRUE(s.escalation[0]);
    EXPECT_FALSE(s.escalation[1]);

    // A negative traffic value gives full density but does not allow traffic. For cops, 0 sets
    // copsOffFlag, whereas -1 leaves it clear and is the one row with a copDensity of 1.0. In the
    // club row the requested level 5 has no effect.
    struct Case {
        float trat, cops;
        bool club;
        float traffic;
        bool allowed;
        float copLevel, copDensity;
        bool copsDisabled;
    } cases[] = {{-1, 1, false, 1.0f, false, 0.33333334f, -1.0f, false},
                 {9, 0, false, 1.0f, true, 0.0f, -1.0f, true},
                 {2, -1, false, 0.4f, true, 0.0f, 1.0f, false},
                 {2, 5, true, 0.4f, true, 0.0f, -1.0f, true}}; // a club event clears "ChCO"
    for (const Case& c : cases) {
        // Set again on each pass because the computation can change the description it is given: a
        // club event clears this tag, and a row placed after one would otherwise run without it.
        d.Set(MechTag("ChCO"), 1.0f);
        d.Set(MechTag("trat"), c.trat);
        d.Set(MechTag("cops"), c.cops);
        s = ComputeTrafficSettings(d, false, c.club);
        EXPECT_FLOAT_EQ(s.trafficDensity, c.traffic) << c.trat;
        EXPECT_EQ(s.trafficAllowed, c.allowed) << c.trat;
        EXPECT_FLOAT_EQ(s.copLevel, c.copLevel) << c.cops;
        EXPECT_FLOAT_EQ(s.copDensity, c.copDensity) << c.cops;
        EXPECT_EQ(s.copsOffFlag, c.copsDisabled) << c.cops;
    }
    // The description still holds the values of the last row. The second argument alone switches
    // the cops off, and it brings the density to 0.0 instead of the -1.0 seen in that row.
    s = ComputeTrafficSettings(d, true, false);
    EXPECT_TRUE(s.copsSwitchedOff);
    EXPECT_FLOAT_EQ(s.copDensity, 0.0f);
}

TEST(PlayerGameMech, SpotRecordsGiveTheirTypeNames)
{
    // For kind 7 the rows fit a subtype split into two hex digits. In 0x32 the low digit 2 gives
    // game type 2 and 0xC0C2, and the high digit 3 gives type 3 and challenge kind 3. The high
    // digit F has no challenge kind: it gives -1, with type 0.
    struct Case {
        uint8_t kind, subtype;
        int32_t gameType, type, challengeKind, challengeType;
    } cases[] = {{7, 0x21, 1, 0, 2, 0xC0C1},  {7, 0x32, 2, 3, 3, 0xC0C2},   {7, 0xF1, 1, 0, -1, 0xC0C1},
                 {7, 0x13, 0, 1, 1, 0xC0C3},  {8, 5, 0, -1, -1, 0xC0C3},    {8, 9, 0, 20, -1, 0xC0C3},
                 {0, 0, 0, 12, -1, 0xC0C3},   {6, 0, 0, 14, -1, 0xC0C0},    {2, 0, 0, 4, -1, 0xC0C3}};
    for (const Case& c : cases) {
        testsupport::MainSpot spot{1, "S", 0.0f, 0.0f, c.kind};
        spot.subKind = c.subtype;
        const std::vector<uint8_t> bytes = testsupport::WriteMainSpotTable({spot});
        // The table starts with its first record, so the start of the buffer serves as the record.
        // It points into bytes, which has to stay alive for the checks below.
        const uint8_t* record = bytes.data();
        const SpotTypeIndices indices = GetSpotTypeIndices(record);
        EXPECT_EQ(indices.gameType, c.gameType) << int(c.kind) << ":" << int(c.subtype);
        EXPECT_EQ(indices.type, c.type) << int(c.kind) << ":" << int(c.subtype);
        EXPECT_EQ(GetSpotChallengeKind(record), c.challengeKind) << int(c.subtype);
        EXPECT_EQ(GetSpotChallengeType(record), c.challengeType) << int(c.subtype);
    }
    EXPECT_STREQ(GetChallengeTypeName(0), "timeAttack");
    EXPECT_STREQ(GetChallengeTypeName(20), "carPaint_d");
    // Game types 0 to 2 occur in the rows above; index 3 gives the error name instead of a null
    // pointer.
    EXPECT_STREQ(GetGameTypeName(3), "GMT_Error");
    // The news page's spot type names are entries of the same table.
    EXPECT_EQ(FindChallengeTypeName("carWash"), GetChallengeTypeName(7));
    // Neither an unknown name nor a null name is an error: both give null. A null spot record
    // likewise falls back to 0xC0C3.
    EXPECT_EQ(FindChallengeTypeName("boat"), nullptr);
    EXPECT_EQ(FindChallengeTypeName(nullptr), nullptr);
    EXPECT_EQ(GetSpotChallengeType(nullptr), 0xC0C3);
}

TEST(PlayerGameMech, MessagesTrackTheSpotAndTheExtraChallenge)
{
    std::unique_ptr<GameMechanism> created(CreateGameMechanism(GameMechanism::kKindPlayer, GameMechanism::kGameNone));
    // The factory returns the base type; the cast proves that the player kind really creates the
    // derived class whose messages are tested here.
    auto* player = dynamic_cast<PlayerGameMech*>(created.get());
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->GetCurrentTypeName(), "timeAttack");
    EXPECT_STREQ(player->GetCurrentGameTypeName(), "solo");

    // Only the address matters: it is what sender and again have in common, which makes them the
    // same owner although their spot data differ.
    int owner = 0;
    testsupport::MainSpot raceSpot{1, "R", 0.0f, 0.0f, 7}, otherSpot{2, "O", 0.0f, 0.0f, 7};
    raceSpot.subKind = 0x32;
    otherSpot.subKind = 0x21;
    const std::vector<uint8_t> race = testsupport::WriteMainSpotTable({raceSpot}),
                               other = testsupport::WriteMainSpotTable({otherSpot});
    EntitySpotMesh sender;
    sender.spotRecord = &owner;
    sender.spotData = race.data();
    // Message 4 takes the types from the sender's spot data: subtype 0x32 gives type 3, named
    // race, and game type 2, named club.
    EXPECT_TRUE(player->HandleMessage(&sender, 4, nullptr));
    EXPECT_STREQ(player->GetCurrentTypeName(), "race");
    EXPECT_STREQ(player->GetCurrentGameTypeName(), "club");
    EntitySpotMesh again; // same owner with a type set: nothing changes
    again.spotRecord = &owner;
    again.spotData = other.data();
    player->HandleMessage(&again, 4, nullptr);
    EXPECT_STREQ(player->GetCurrentTypeName(), "race");

    EntityConvoy convoy;
    // The tag sits in the first four bytes of the record and the rest stays zero. It is copied
    // with memcpy, so it keeps the byte order of the integer that MechTag returns.
    uint8_t convoyRecord[EntityRecordHeader::kSizeFromVersion5] = {};
    const uint32_t convoyCode = MechTag("CVOY");
    std::memcpy(convoyRecord, &convoyCode, 4);
    convoy.record = convoyRecord;
    // While the player's car is busy, message 6 must change nothing. The same message is repeated
    // with the flag cleared, so the flag alone makes the difference.
    player->playerCarBusy = true;
    player->HandleMessage(&convoy, 6, nullptr);
    EXPECT_STREQ(player->GetCurrentTypeName(), "race");
    player->playerCarBusy = false;
    player->HandleMessage(&convoy, 6, nullptr);
    EXPECT_STREQ(player->GetCurrentTypeName(), "convoy");
    EXPECT_EQ(player->GetExtraChallenge(), &convoy);
    // Taking up the extra challenge drops the spot, so the two are not current at the same time.
    EXPECT_EQ(player->GetCurrentSpot(), nullptr);

    // Both 7 and 9 reset the two indices to -1. The later passes find them already reset and must
    // still report the message as handled.
    for (int32_t leave : {7, 9, 7}) {
        EXPECT_TRUE(player->HandleMessage(&sender, leave, nullptr));
        EXPECT_EQ(player->GetTypeIndex(), -1);
        EXPECT_EQ(player->GetGameTypeIndex(), -1);
    }
    // The free ride's mechanism creates no components.
    player->Setup();
    for (int32_t i = 0; i < GameMechanism::kComponentCount; ++i)
        EXPECT_EQ(player->GetComponent(i), nullptr);
    // A caller has to expect null: the kind for no mechanism and a kind out of range both create
    // nothing.
    EXPECT_EQ(CreateGameMechanism(GameMechanism::kKindNone, GameMechanism::kGameSolo), nullptr);
    EXPECT_EQ(CreateGameMechanism(-1, GameMechanism::kGameSolo), nullptr);
}

namespace {

// Being a plain function, it can take its changeable suffix only from the global. A hash it does
// not list gives null, which is how the tests produce a missing text.
const char* ResultsTestText(uint32_t hash)
{
    switch (hash) {
    case 54355810u: return gResultsTestSuffix;
    case 103433810u: return "nd";
    case 60755810u: return "WIN";
    case 61385810u: return "NO RECORD";
    // The percent sequences are there on purpose, to show that a text reaches the HUD character
    // for character.
    case 57435810u: return "Wait %s%n%d";
    default: return nullptr;
    }
}

// A solo time attack whose time component finished in the given seconds, against gold,
// silver and bronze times of 10, 20 and 30 s, settled into a career of its own.
struct ResultsRun {
    HudMovie hud;
    MechanismCareerScope ledger;
    std::unique_ptr<GameMechanism> mechanism{CreateGameMechanism(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo)};

    // The medal limits are in milliseconds and finalTime is in seconds, so 15.0 lies between 10000
    // and 20000 and earns silver.
    ResultsRun(float finalTime, float reward, float nbIA = 0.0f)
    {
        SetMechanismTextSource(ResultsTestText);
        mechanism->hudMovie = hud.player;
        mechanism->description.name = "Results";
        mechanism->description.Set(MechTag("timG"), 10000.0f);
        mechanism->description.Set(MechTag("timS"), 20000.0f);
        mechanism->description.Set(MechTag("timB"), 30000.0f);
        mechanism->description.Set(MechTag("rewm"), reward);
        // With 0 the silver run below is still paid 250; with 1 nothing but first place is paid.
        mechanism->description.Set(MechTag("NbIA"), nbIA);
        mechanism->Setup();
        // Written after Setup, which creates the components, the time component among them.
        mechanism->GetTime()->finalTime = finalTime;
    }
    // The text source is global, so it is taken out here before the members are destroyed.
    ~ResultsRun()
    {
        SetMechanismTextSource(nullptr);
    }
};

} // namespace

TEST(RaceResults, MoneyRewardsByResult)
{
    // First place gets the full reward, second a quarter and any later place a tenth: 1000, 250
    // and 100. Results of 0 or below pay nothing. When only first place pays, second place gives
    // -1 rather than 0, a marker that must not be booked as money.
    struct Case {
        int32_t reward, result;
        bool onlyFirst;
        int32_t amount;
    } cases[] = {{1000, 1, false, 1000}, {1000, 2, false, 250}, {1000, 3, false, 100}, {1000, 7, false, 100},
                 {1000, 0, false, 0},    {1000, -1, false, 0},  {0, 1, false, 0},      {1000, 2, true, -1},
                 {1000, 1, true, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(ComputeMoneyReward(c.reward, c.result, c.onlyFirst), c.amount) << c.reward << " " << c.result;
}

TEST(RaceResults, ASolvedTimeAttackPaysAndStoresItsRecordButATestRunDoesNeither)
{
    {
        // Each run has a block of its own, so its career and HUD are gone before the next run
        // starts from fresh ones.
        ResultsRun run(15.0f, 1000.0f); // silver
        run.mechanism->ShowResults();
        // The career's driver is paid, its statistics count it, its rankings keep the record.
        EXPECT_EQ(run.ledger.Pending(), 250);
        EXPECT_EQ(run.ledger.Stat(21), 250);
        EXPECT_TRUE(run.ledger.service.IsSavePending());
        EXPECT_EQ(run.hud.Text("/:IsReward"), "1");
        // Fatal on failure, because the best value and score read next mean nothing without a
        // stored record.
        ASSERT_TRUE(run.ledger.HasRecord(run.mechanism->GetChallengeKey()));
        EXPECT_FLOAT_EQ(run.ledger.Career().GetRanking().GetBestValue(run.mechanism->GetChallengeKey()), 15.0f);
        EXPECT_EQ(run.ledger.Career().GetRanking().GetScore(run.mechanism->GetChallengeKey()), 2);
        EXPECT_EQ(run.hud.Text("/:PlayerRanking"), "2");
        EXPECT_EQ(run.hud.Text("/:Exposant"), "nd");
    }
    {
        ResultsRun run(15.0f, 1000.0f, 1.0f); // only the first place pays
        run.mechanism->ShowResults();
        EXPECT_EQ(run.ledger.Pending(), 0);
        // The empty text means the variable was never written, unlike the "1" of a paid run.
        EXPECT_EQ(run.hud.Text("/:IsReward"), "");
        EXPECT_EQ(run.hud.Text("/:MoneyTransfert"), "");
    }
    {
        // Five seconds would be gold and pay the full 1000, so a pending sum of 0 is due to
        // testRun alone.
        ResultsRun run(5.0f, 1000.0f);
        run.mechanism->testRun = true;
        run.mechanism->ShowResults();
        EXPECT_EQ(run.ledger.Pending(), 0);
        EXPECT_FALSE(run.ledger.HasRecord(run.mechanism->GetChallengeKey()));
        EXPECT_EQ(run.hud.Text("/:Player_record"), "--");
    }
}

TEST(RaceResults, TheFirstPlaceOfATimeEventTakesItsSuffix)
{
    // An ordinary suffix goes to its own field beside the number. One that starts with a dot puts
    // the dot behind the number, so ".x" gives "1." and leaves a blank in the suffix field.
    for (const char* suffix : {"st", ".x"}) {
        gResultsTestSuffix = suffix;
        ResultsRun run(5.0f, 0.0f);
        run.mechanism->ShowRankingMessage(1, true);
        EXPECT_EQ(run.hud.Text("/:PlayerRanking"), suffix[0] == '.' ? "1." : "1");
        EXPECT_EQ(run.hud.Text("/:Exposant"), suffix[0] == '.' ? " " : suffix);
        EXPECT_EQ(run.hud.Text("/:Message"), "WIN");
        // Place 0 stands for no ranking and shows dashes. Its message has no entry in the text
        // source, so a blank is written and the earlier "WIN" does not stay on the screen.
        run.mechanism->ShowRankingMessage(0, true);
        EXPECT_EQ(run.hud.Text("/:PlayerRanking"), "--");
        EXPECT_EQ(run.hud.Text("/:Message"), " "); // a missing text
    }
    // The loop uses only non-fatal checks, so this line is reached even when one of them fails.
    gResultsTestSuffix = "st";
}

TEST(RaceResults, AConvoyWithoutDamagePaysHalfAsMuchAgain)
{
    // The damage is the penalty score divided by its limit, and it reduces the reward of 1000: 0.5
    // leaves 500 and 2.0 stops at 0 instead of going negative. No damage at all adds half, which
    // gives 1500.
    struct Case {
        float damage;
        int32_t pending;
    } cases[] = {{0.0f, 1500}, {0.5f, 500}, {2.0f, 0}};
    for (const Case& c : cases) {
        // Used here for its HUD, text source and career only; its own mechanism is not run, the
        // convoy is.
        ResultsRun run(5.0f, 0.0f);
        GameMechanism convoy(GameMechanism::kKindExtra, GameMechanism::kGameSolo);
        convoy.hudMovie = run.hud.player;
        convoy.extraTag = MechTag("CVOY");
        convoy.extraReward = 1000;
        // Created with new and not deleted here, because SetComponent hands the component over to
        // the mechanism.
        auto* penalty = new GameMechPenalty(&convoy);
        penalty->limit = 100.0f;
        convoy.SetComponent(GameMechanism::kComponentPenalty, penalty);
        // A component that reports success ends the run won.
        auto* success = new GameMechComponent(&convoy);
        convoy.SetComponent(4, success);
        convoy.StartRace();
        convoy.SetState(GameMechanism::kRacing);
        // Reported only once the run is in its racing state, so that the next Update finds it and
        // ends the run as won.
        success->outcome = GameMechComponent::kSuccess;
        success->outcomeCode = 1;
        convoy.Update(0.1f);
        ASSERT_TRUE(convoy.IsWon());
        // Set after the win is settled, so the score affects the payment and cannot change the
        // outcome, even at 200 against a limit of 100.
        penalty->score = c.damage * 100.0f;
        convoy.ShowResultsScreen();
        EXPECT_EQ(run.ledger.Pending(), c.pending) << c.damage;
        EXPECT_EQ(run.hud.Text("/:cur_gm"), "convoy");
    }
}

TEST(GameMechanism, TheWaitingTextIsWrittenAsTextNeverAsAFormat)
{
    SetMechanismTextSource(ResultsTestText);
    OfflineRun multi(GameMechanism::kKindRace, GameMechanism::kGameMulti);
    multi.Run(1, 0.1f);
    EXPECT_EQ(multi.mechanism->GetState(), GameMechanism::kInstalling);
    // Used as a printf format, this text would ask for arguments that nobody supplies, so it has
    // to arrive unchanged.
    EXPECT_EQ(multi.hud.Text("/:m_WaitingForPlayers"), "Wait %s%n%d");
    SetMechanismTextSource(nullptr);
}

TEST(GameMechanism, TheStartCinematicPlaysWhenTheScenarioHasIt)
{
    // A multi event has its own name, and an instant challenge gets the ice one. For kind 6 the
    // extra tag chooses: the same kind and game type give two different names.
    struct Case {
        int32_t kind, gameType;
        uint32_t tag;
        bool instant;
        const char* name;
    } cases[] = {{0, GameMechanism::kGameSolo, 0, false, "C_321GO_SOLO"},
                 {1, GameMechanism::kGameSolo, 0, false, "C_321GO_SOLO"},
                 {1, GameMechanism::kGameMulti, 0, false, "C_321GO_MULTI"},
                 {3, GameMechanism::kGameSolo, 0, true, "C_321GO_ICE"},
                 {6, GameMechanism::kGameSolo, MechTag("CVOY"), false, "C_321GO_MISSION"},
                 {6, GameMechanism::kGameSolo, MechTag("HIHI"), false, "C_321GO_SGIRL"}};
    for (const Case& c : cases) {
        // The name follows from the two constructor arguments and the two fields set below, so
        // neither Setup nor a race is needed.
        GameMechanism m(c.kind, c.gameType);
        m.extraTag = c.tag;
        m.instantChallenge = c.instant;
        EXPECT_STREQ(m.StartCinematicName(), c.name) << c.kind;
    }

    // A scenario with the solo start cinematic (the writer's ten-second sample).
    std::vector<uint8_t> block, scene;
    // The block, the bank image and the bank are declared ahead of the cinematic built from them,
    // so they outlive it.
    testsupport::WriteCinSample(&block, &scene);
    std::vector<uint8_t> bankImage = testsupport::WriteCinSceneBank({{"scene01", scene}});
    BankData bank;
    ASSERT_EQ(bank.Parse(bankImage.data(), uint32_t(bankImage.size())), BankData::kOk);
    EntityCinematic start;
    start.name = "C_321GO_SOLO";
    start.SetBlock(block.data(), block.size(), &bank);
    struct Scenario : EntityCollection {
        EntityCinematic* start;
        // Returns null for any other name, as a scenario without that cinematic would.
        EntityCinematic* FindCinematic(const char* name) override
        {
            return std::string(name) == start->name ? start : nullptr;
        }
    } scenario;
    scenario.start = &start;
    MngCinematics manager;
    manager.Init(nullptr);

    OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    // Assigned after StartRace but still in time, since the cinematic is looked up during the
    // frames that follow.
    run.mechanism->cinematics = &scenario;
    run.Run(3, 0.1f);
    ASSERT_EQ(run.mechanism->GetState(), GameMechanism::kWaitingStart);
    EXPECT_EQ(run.mechanism->GetStartCinematic(), &start);
    EXPECT_TRUE(start.IsPlaying());
    EXPECT_EQ(start.listener, run.mechanism.get());
    // A restart stops it again.
    run.mechanism->Restart();
    EXPECT_FALSE(start.IsPlaying());
    // The cinematic outlives the mechanism here. A destroyed mechanism must have removed itself as
    // listener, or the next event would go to a dead object.
    run.mechanism.reset();
    EXPECT_EQ(start.listener, nullptr);
}

TEST(GameMechanism, ARestartKeepsTheOpponentsClearsThePlayersPoliceRecordAndHidesTheNavigationPath)
{
    GSAI* saved = gpAI;
    auto ai = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars;
    // One vehicle of each kind goes in, so the comparison after the restart shows both what is
    // kept and what is removed.
    cars.Add(ai->pool, AiVehicle::kKindOpponent);
    cars.Add(ai->pool, AiVehicle::kKindTraffic);
    cars.Add(ai->pool, AiVehicle::kKindCop);
    MngNavPathDisplay navPath;
    // Values other than zero, so that clearing the trail can be seen.
    navPath.trailCount = 4;
    navPath.trailHead = 2;
    CarState player;
    player.infringement.collisionScore = 12.0f;
    player.infringement.wantedLevel = 2;

    OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
    run.mechanism->playerCar = &player;
    // Three frames bring the run to its waiting state; finding it in kPrepare afterwards is then
    // the work of Restart.
    run.Run(3, 0.1f);
    run.mechanism->Restart();
    EXPECT_EQ(testsupport::AiPoolCars::Kinds(ai->pool), std::multiset<int32_t>{AiVehicle::kKindOpponent});
    EXPECT_EQ(ai->copManager.pursuitTimer, -1024.0f);
    EXPECT_EQ(navPath.trailCount, 0);
    EXPECT_EQ(player.infringement.collisionScore, 0.0f);
    EXPECT_EQ(player.infringement.wantedLevel, 0);
    // Fatal on failure, because back() must not be called on an empty list.
    ASSERT_FALSE(run.session.events.empty());
    EXPECT_EQ(run.session.events.back().channel, 0);
    EXPECT_EQ(run.session.events.back().code, 6);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kPrepare);

    // The release clears the record too.
    player.infringement.collisionScore = 12.0f;
    run.mechanism->Release();
    EXPECT_EQ(player.infringement.collisionScore, 0.0f);
    ai.reset();
    gpAI = saved;
}

TEST(GameMechanism, TheResultsPlayTheEndCinematicDirectlyOrAfterTheRecordFade)
{
    std::vector<uint8_t> block, scene;
    testsupport::WriteCinSample(&block, &scene);
    std::vector<uint8_t> bankImage = testsupport::WriteCinSceneBank({{"scene01", scene}});
    BankData bank;
    ASSERT_EQ(bank.Parse(bankImage.data(), uint32_t(bankImage.size())), BankData::kOk);
    EntityCinematic defeat;
    defeat.name = "C_DEFEAT";
    defeat.SetBlock(block.data(), block.size(), &bank);
    struct Scenario : EntityCollection {
        EntityCinematic* defeat;
        EntityCinematic* FindCinematic(const char* name) override
        {
            return std::string(name) == "C_DEFEAT" ? defeat : nullptr;
        }
    } scenario;
    scenario.defeat = &defeat;
    MngCinematics manager;
    manager.Init(nullptr);
    MngFade fade;
    gpMngFade = &fade;
    // The player's car, whose body is displayed below its chassis by the ride height.
    testsupport::KeyframeCar car;
    ASSERT_TRUE(car.ready);
    // Moving the car does not by itself give the test its shown position; the display state is
    // updated next, and the expected position is read from it.
    car.vehicle.SetWorldTransform(testsupport::TranslationAt(20.0f, 3.0f, -7.0f));
    car.vehicle.UpdateDisplayState(true);
    const Vec4 body = car.vehicle.bodyDisplay.row[3];
    // The shown body has to lie below the chassis height of 3.0. If the two were equal, the checks
    // below could not tell which one the cinematics use.
    ASSERT_LT(body.y, 3.0f);

    // The mission mode, its tracked objects and the AI: an opponent and traffic.
    GameMode mission;
    mission.SetModeId(kMissionModeId);
    MissionTrackedObjects tracked;
    tracked.SetTracked(true);
    GSAI* savedAi = gpAI;
    auto ai = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars;

    // The first pass requests the cinematic directly, the second goes through the record fade. The
    // setup is shared, but each pass adds new AI cars and builds a new run.
    for (bool record : {false, true}) {
        AiVehicle* opponent = cars.Add(ai->pool, AiVehicle::kKindOpponent);
        CarState& opponentCar = *opponent->Car();
        // The opponent starts out held, so the test can see the hold lifted while the cinematic
        // plays and put back afterwards.
        opponentCar.controlByte = CarState::kControlHeld;
        opponentCar.holdCount = 1;
        cars.Add(ai->pool, AiVehicle::kKindTraffic);
        OfflineRun run(GameMechanism::kKindTimeAttack, GameMechanism::kGameSolo);
        run.mechanism->playerCar = &car.car;
        run.mechanism->trackedObjects = &tracked;
        // A solo run's start cinematic stands where the body is shown.
        const Matrix44 start = run.mechanism->ComputeStartTransform();
        EXPECT_FLOAT_EQ(start.row[3].x, body.x);
        EXPECT_FLOAT_EQ(start.row[3].y, body.y);
        EXPECT_FLOAT_EQ(start.row[3].z, body.z);
        run.mechanism->cinematics = &scenario;
        run.mechanism->recordMode = record;
        run.mechanism->endCinematicRequested = !record;
        // Of the cinematics the results may ask for, this scenario knows only the defeat one, so
        // the run has to count as lost.
        run.mechanism->GetTime()->outcome = GameMechComponent::kFailure; // a defeat
        run.mechanism->SetState(GameMechanism::kResults);
        run.Run(1, 0.1f);
        if (record) {
            // The fade out runs first; its end fades back in and plays the cinematic.
            EXPECT_EQ(run.mechanism->GetEndCinematic(), nullptr);
            EXPECT_EQ(fade.flags & 0xFu, 0x1u);
            ASSERT_TRUE(fade.completion);
            // The callback is moved out before it is called, because it starts the fade back in
            // and may store a new completion while it is still running.
            auto done = std::move(fade.completion);
            done();
            EXPECT_EQ(fade.flags & 0xFu, 0x5u);
        }
        ASSERT_EQ(run.mechanism->GetEndCinematic(), &defeat) << record;
        EXPECT_TRUE(defeat.IsPlaying());
        // The AI keeps its opponents, which drive while it plays; the tracked objects rest.
        EXPECT_EQ(testsupport::AiPoolCars::Kinds(ai->pool), std::multiset<int32_t>{AiVehicle::kKindOpponent});
        EXPECT_EQ(opponentCar.controlByte & CarState::kControlHeld, 0);
        EXPECT_EQ(opponentCar.holdCount, 0);
        EXPECT_EQ(tracked.flags[0] & MissionTrackedObjects::kTracked, 0);
        EXPECT_EQ(tracked.flags[199] & MissionTrackedObjects::kTracked, 0);
        // So does the end cinematic (no road here to snap to).
        const float* root = defeat.GetCollection().RootTransform();
        // Elements 12 to 14 of the sixteen floats hold the translation, the same place as row 3 of
        // a Matrix44.
        EXPECT_FLOAT_EQ(root[12], body.x);
        EXPECT_FLOAT_EQ(root[13], body.y);
        EXPECT_FLOAT_EQ(root[14], body.z);
        // Its stop (finished at once) hands the results back.
        defeat.Stop(true);
        EXPECT_EQ(run.mechanism->GetEndCinematic(), nullptr);
        EXPECT_EQ(defeat.listener, nullptr);
        EXPECT_NE(opponentCar.controlByte & CarState::kControlHeld, 0);
        // The count returns to the 1 it had before the cinematic, so the hold is restored rather
        // than added a second time.
        EXPECT_EQ(opponentCar.holdCount, 1);
        EXPECT_NE(tracked.flags[0] & MissionTrackedObjects::kTracked, 0);
        EXPECT_NE(tracked.flags[199] & MissionTrackedObjects::kTracked, 0);
        // Empties the pool for the second pass, which expects exactly one opponent; the one from
        // the first pass would make it two.
        ai->ResetAI(false, 0);
    }
    ai.reset();
    gpAI = savedAi;
    gpMngFade = nullptr;
}

TEST(PlayerGameMech, TheTeleportHoldsTheCarUntilTheWorldIsInThenPlacesItDynamic)
{
    testsupport::KeyframeCar car;
    ASSERT_TRUE(car.ready);
    MngWorld world;
    gpMngWorld = &world;
    GSAI ai;
    gpAI = &ai;
    // Set to 1 beforehand so that the reset after the arrival can be seen.
    ai.copsDisabled = 1;
    std::unique_ptr<GameMechanism> created(CreateGameMechanism(GameMechanism::kKindPlayer, GameMechanism::kGameNone));
    auto* player = dynamic_cast<PlayerGameMech*>(created.get());
    ASSERT_NE(player, nullptr);
    player->playerCar = &car.car;
    bool loaded = false;
    // The flag is captured by reference, so changing it below lets the next Update find the area
    // loaded.
    player->isAreaLoaded = [&] { return loaded; };
    player->SetTeleportTransform(testsupport::TranslationAt(40.0f, 2.0f, -30.0f));

    player->SetState(PlayerGameMech::kStateTeleport);
    EXPECT_EQ(car.Motion(), EMotionType::Kinematic);
    EXPECT_EQ(world.teleporting, 1);
    EXPECT_GT(player->GetTeleportStart(), 0.0f);
    // A speed left over from before the jump; the arrival must bring it to 0 or the car would
    // carry it on at the new place.
    car.car.motion.speed = 12.0f;
    player->Update(0.1f); // the world is not in yet: the car waits where it was
    EXPECT_EQ(player->GetState(), PlayerGameMech::kStateTeleport);
    // This is the height the car had before, not the 2.0 of the teleport target.
    EXPECT_FLOAT_EQ(car.Position().y, 5.0f);

    loaded = true;
    player->Update(0.1f);
    EXPECT_EQ(player->GetState(), PlayerGameMech::kStateArrived);
    EXPECT_EQ(car.Motion(), EMotionType::Dynamic);
    EXPECT_FLOAT_EQ(car.Position().x, 40.0f);
    EXPECT_FLOAT_EQ(car.Position().z, -30.0f);
    EXPECT_EQ(car.car.motion.speed, 0.0f);
    EXPECT_EQ(world.teleporting, 0);
    // The car is dynamic again but still held: physics has it back, while its controls stay
    // blocked and the AI countdown starts at its full value.
    EXPECT_EQ(car.car.controlByte & CarState::kControlHeld, CarState::kControlHeld);
    EXPECT_EQ(car.car.holdCount, 1);
    EXPECT_EQ(player->GetAiReleaseCountdown(), PlayerGameMech::kAiReleaseCalls);
    player->Update(0.1f);
    EXPECT_EQ(ai.copsDisabled, 0);
    // The countdown runs with every call (one has passed); found at 0 it clears the AI's
    // hold flag.
    ai.holdFlag = 1;
    // With the Update above, this makes kAiReleaseCalls calls in all. They bring the countdown to
    // 0 but leave the flag alone; the one call after the loop finds the 0 and clears it.
    for (int i = 1; i < PlayerGameMech::kAiReleaseCalls; ++i)
        player->Update(0.1f);
    EXPECT_EQ(ai.holdFlag, 1);
    player->Update(0.1f);
    EXPECT_EQ(ai.holdFlag, 0);
    // Leaving the free ride lowers the car's hold count again, never below 0.
    player->Release();
    player->Release();
    EXPECT_EQ(car.car.holdCount, 0);
    // Cleared while the AI and the world still exist; the mechanism, destroyed at the end of the
    // scope, then finds both globals null.
    gpAI = nullptr;
    gpMngWorld = nullptr;
}

TEST(GameMechanism, GridCarsAreHeldKeyframedOnTheirSlotsAndReleasedDynamic)
{
    testsupport::KeyframeCar car;
    ASSERT_TRUE(car.ready);
    OfflineRun run(GameMechanism::kKindRace, GameMechanism::kGameSolo);
    // Set on the session's own entry, since the participant was copied into the list when the run
    // was built.
    run.session.participants[0].car = &car.car;
    run.mechanism->playerCar = &car.car;
    // Higher than the single hold the grid needs, to show that holding raises the count to a
    // minimum and does not overwrite it.
    car.car.holdCount = 3;
    // Slot 0 gives x = 10 and not 0, so a car placed on its slot cannot be mistaken for one left
    // at the origin.
    run.mechanism->gridSlotTransform = [](int32_t slot, int32_t, Matrix44& out) {
        out = testsupport::TranslationAt(10.0f * float(slot + 1), 1.0f, 3.0f);
        return true;
    };
    // The run entered this state in StartRace, before the car and the slot function were assigned,
    // so it is entered again to place the car.
    run.mechanism->SetState(GameMechanism::kPrepare);
    EXPECT_EQ(car.Motion(), EMotionType::Kinematic);
    EXPECT_FLOAT_EQ(car.Position().x, 10.0f);
    // The player's car is held on the grid; a higher hold count is kept.
    EXPECT_EQ(car.car.controlByte & CarState::kControlHeld, CarState::kControlHeld);
    EXPECT_EQ(car.car.holdCount, 3);
    EXPECT_EQ(run.Run(3, 0.1f), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(car.Motion(), EMotionType::Dynamic); // placed unfrozen when the map is in
    EXPECT_FLOAT_EQ(car.Position().z, 3.0f);
}

TEST(GameMechanism, AnExtraChallengeResetsWithItsRunAndTheResultsWaitForItsOwnResult)
{
    testsupport::ExtraChallengeWorld world;
    // The one outro this world can play. The second name asked for further down has no entry here.
    world.cinematics["C_WIN_HH"] = std::make_unique<EntityCinematic>();
    Entity hitchHiker;
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = MechTag("HIHI");
    std::memcpy(header, &code, 4);
    hitchHiker.record = header;
    MissionExtraChallenge challenge(nullptr);
    challenge.entity = &hitchHiker;
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    MngMusic music;
    music.playRequested = 1;
    GSAudio audio;
    // The order matters: clients get their mask bits as they are added, so the menu music has bit
    // 0, the cars bit 1 and the front end bit 2. The preset of the first and third is 0b101.
    for (const char* name : {"ClientMenuMusic", "ClientCars", "ClientFrontEnd"}) {
        ClientConfig config;
        config.name = name;
        audio.AddClientConfig(config);
    }
    audio.AddMixPreset("MixMenu", {"ClientMenuMusic", "ClientFrontEnd"});
    gpAudio = &audio;

    HudMovie hud;
    GameMechanism hiker(GameMechanism::kKindExtra, GameMechanism::kGameSolo);
    hiker.hudMovie = hud.player;
    hiker.extraTag = MechTag("HIHI");
    hiker.missionExtraChallenge = &challenge;
    auto* success = new GameMechComponent(&hiker);
    hiker.SetComponent(4, success);
    scenaric.messageTexts[0] = scenaric.messageTexts[1] = "Pick her up";
    // The run's reset empties the scenario's texts, stops the front-end music and stops the
    // challenge's cinematics (the start freeze released); a restart stops them again and
    // starts the challenge anew.
    hiker.StartRace();
    // The text becomes an empty string, not a null pointer.
    EXPECT_STREQ(scenaric.messageTexts[0], "");
    EXPECT_EQ(music.playRequested, 0);
    EXPECT_EQ(world.freezeReleases, 1);
    hiker.Restart();
    EXPECT_EQ(world.freezeReleases, 2);
    EXPECT_EQ(world.missionModes, 1);

    hiker.SetState(GameMechanism::kRacing);
    scenaric.messageTexts[1] = "Drive her home";
    success->outcome = GameMechComponent::kSuccess;
    success->outcomeCode = 1;
    hiker.Update(0.1f);
    // Leaving the racing state empties the texts; the challenge plays its winning outro and
    // the results wait until it has stopped.
    EXPECT_EQ(hiker.GetState(), GameMechanism::kExtraEnd);
    EXPECT_STREQ(scenaric.messageTexts[1], "");
    // The list keeps the order of the lookups: both names are asked for, and the first is the one
    // that plays.
    EXPECT_EQ(world.asked, (std::vector<std::string>{"C_WIN_HH", "C_WIN_L"}));
    hiker.Update(0.1f);
    EXPECT_EQ(hiker.GetState(), GameMechanism::kExtraEnd);
    EXPECT_TRUE(challenge.IsOutroPlaying());
    // The stop is delivered by hand because no cinematic player runs here. The challenge then no
    // longer reports a playing outro, and the next Update can go on to the results.
    challenge.OnCinematicEvent(CinematicPlayer::kEventStopped, world.cinematics["C_WIN_HH"].get());
    hiker.Update(0.1f);
    EXPECT_EQ(hiker.GetState(), GameMechanism::kResults);
    // The results mute all but the menu's mix; leaving them stops their music.
    EXPECT_EQ(audio.GetMixState(), audio.GetClientMask("MixMenu"));
    EXPECT_EQ(audio.GetMixState(), 0b101u);
    // Requested again by hand, so that the 0 after leaving the results is the work of that state
    // change.
    music.playRequested = 1;
    hiker.SetState(GameMechanism::kIdle);
    EXPECT_EQ(music.playRequested, 0);
    // Released while the audio and scenario globals are still set; they are cleared only
    // afterwards, before the objects behind them go out of scope.
    hiker.Release();
    gpAudio = nullptr;
    gpScenaric = nullptr;
}

TEST(PlayerGameMech, TheReleaseGivesTheCameraItsFreeRideDirectorSettingsBack)
{
    testsupport::CameraServiceScope cameras;
    ASSERT_NE(gpCamera, nullptr);
    // The two director flags must be gone after the release and kNextView must survive it, so the
    // release clears chosen bits and not the whole word. It also adds kCutNow.
    gpCamera->requestFlags = GSCamera::kDirectorOn | GSCamera::kDirectorAvoidsCockpit | GSCamera::kNextView;
    // This and the next two values differ from what the release leaves behind: the clock goes from
    // 3 to 99, and the shot kind and the forced variant go to -1.
    gpCamera->directorClock = 3.0f;
    gpCamera->shotKind = 4;
    gpCamera->forcedShotVariant = 2;
    std::unique_ptr<GameMechanism> player(CreateGameMechanism(GameMechanism::kKindPlayer, GameMechanism::kGameNone));
    player->Release();
    EXPECT_EQ(gpCamera->requestFlags, GSCamera::kNextView | GSCamera::kCutNow);
    EXPECT_FLOAT_EQ(gpCamera->directorClock, 99.0f);
    EXPECT_EQ(gpCamera->shotKind, -1);
    EXPECT_EQ(gpCamera->forcedShotVariant, -1);
}
