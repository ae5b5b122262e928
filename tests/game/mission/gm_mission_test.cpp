// The mission mode without the engine: its starting grid, its components, the countdown
// messages, the replay rule, where it leaves for, and a drive-in's restart.
#include "game/mission/gm_mission.h"

#include "../../ai/road_network_fixture.h"
#include "ai/gs_ai.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "support/road_network_writer.h"

#include "ai/ai_vehicle.h"
#include "ai/game_session_offline.h"
#include "audio/gs_audio.h"
#include "flash/gs_flash.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/mechanism_career.h"
#include "game/mechanism/mechanism_hud_movie.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "support/extra_challenge_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Drives a GMMission through its calls and HUD messages, and checks what it leaves in the
// mechanism, the scenario and the global services. Every test that binds gpScenaric keeps the
// mission in an inner block and clears the pointer after it, so the mission's destructor still
// finds its scenario. Challenge settings go in through this helper, which writes parameters of the
// current description by tag. Requests to change mode are caught by a test seam. Locals declared
// after the mission die before it, so several tests detach them first.
void MissionSet(GSScenaric& scenaric, const char (&tag)[5], int32_t value)
{
    GameParameter* p = scenaric.currentDescription.FindParameter(MechTag(tag));
    // A fatal assertion returns from this helper only, which has to be void for it; the calling
    // test goes on with the parameter unset.
    ASSERT_NE(p, nullptr) << tag;
    p->value = value;
}

// A start facing +x: right (0, 0, -1), forward (1, 0, 0), at (10, 2, 30).
Matrix44 MissionStart()
{
    Matrix44 m;
    m.row[0] = Vec4{0, 0, -1, 0};
    m.row[1] = Vec4{0, 1, 0, 0};
    m.row[2] = Vec4{1, 0, 0, 0};
    m.row[3] = Vec4{10, 2, 30, 1};
    return m;
}

} // namespace

TEST(GMMission, WithoutARoadGridTheParticipantsStandBesideAndBehindTheSpawn)
{
    GMMission mission;
    mission.SetStartMatrix(MissionStart());
    struct Case {
        int32_t i, n;
        float right, forward;
    };
    // With c = n - 1 - i places in front, the staggered rows sit 3.5 * c back, left when c is even
    // and right when it is odd. For 3 of 5, c is 1: 2.25 to the right and 3.5 back. For 0 of 5, c
    // is 4: left and 14 back. One or two participants stay level with the spawn instead.
    const Case cases[] = {
        {0, 1, -3.0f, 0.0f},                                     // alone: 3 to the left
        {0, 2, -2.25f, 0.0f}, {1, 2, 2.25f, 0.0f},               // side by side
        {4, 5, -2.25f, 0.0f}, {3, 5, 2.25f, -3.5f}, {0, 5, -2.25f, -14.0f}, // staggered, player last
    };
    // A time attack never takes a road grid; a race whose course has no first check point
    // falls back as well.
    for (int32_t type : {GameMechanism::kKindTimeAttack, GameMechanism::kKindRace}) {
        mission.SetChallenge(type, GameMechanism::kGameSolo);
        for (const Case& c : cases) {
            Matrix44 out;
            mission.ComputeGridPlacement(out, c.i, c.n);
            EXPECT_FLOAT_EQ(out.row[3].x, 10.0f + c.forward) << type << " " << c.i << "/" << c.n;
            // Right is -z at this spawn, so an offset to the right is taken from z: the lone
            // participant's -3 gives z = 33.
            EXPECT_FLOAT_EQ(out.row[3].z, 30.0f - c.right) << type << " " << c.i << "/" << c.n;
            EXPECT_FLOAT_EQ(out.row[3].y, 2.0f);
            EXPECT_FLOAT_EQ(out.row[2].x, 1.0f); // the spawn's orientation
        }
    }
}

TEST(GMMission, ASpeedChallengeWithTrapsHasRadarAndGaugeButNoRaceHud)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    {
        GMMission mission;
        // The challenge of the editor's data in memory: its type and kind are the description's.
        scenaric.currentDescription.kind = GMMission::kLaunchEditorData;
        MissionSet(scenaric, "gmth", GameMechanism::kKindSpeed);
        MissionSet(scenaric, "gmpm", GameMechanism::kGameSolo);
        MissionSet(scenaric, "ChST", 1);
        ASSERT_TRUE(mission.Init(nullptr));
        EXPECT_EQ(mission.GetChallengeType(), GameMechanism::kKindSpeed);
        // SetTestRun is not called in this test; the flag is there after Init with the editor
        // launch kind.
        EXPECT_TRUE(mission.IsTestRun());
        GameMechanism* mechanism = mission.GetMechanism();
        ASSERT_NE(mechanism, nullptr);
        EXPECT_NE(mechanism->GetComponent(GameMechanism::kComponentSpeedRadar), nullptr);
        EXPECT_NE(mechanism->GetComponent(GameMechanism::kComponentSpeedGauge), nullptr);
        EXPECT_EQ(mechanism->GetComponent(GameMechanism::kComponentRaceHud), nullptr);
        mission.Release();
    }
    gpScenaric = nullptr;
}

TEST(GMMission, TheCountdownStartsRecordingWhenAllowedAndGoReleasesTheStart)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    mechtest::HudMovie hud;
    GameSessionOffline session;
    {
        GMMission mission;
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindTimeAttack);
        mission.SetHudMovie(hud.player);
        mission.SetSession(&session);
        // The message tag is the same for the whole countdown. Which step it is comes from the
        // movie's WhatCam variable, so that has to be written before the message is sent.
        const auto step = [&](const char* what) {
            hud.player->SetVariableString("/:WhatCam", what);
            EXPECT_TRUE(mission.OnFlashMessage(MechTag("321g"), hud.player));
        };
        struct Case {
            const char* what;
            bool testRun, police, traffic, instant;
            int32_t replay;
        };
        // After the plain case, each one turns on a single condition, so a missing recording can
        // be put down to that condition alone.
        const Case cases[] = {
            {"plain", false, false, false, false, 1}, {"test run", true, false, false, false, 0},
            {"police", false, true, false, false, 0}, {"traffic", false, false, true, false, 0},
            {"instant", false, false, false, true, 0},
        };
        for (const Case& c : cases) {
            // The plain case leaves the controller recording; without going back to idle, the next
            // case would seem to have started a recording itself.
            gReplayController.state = ReplayController::kIdle;
            mission.SetTestRun(c.testRun);
            // Both states are written on every pass, zeros included, because the description
            // outlives the pass. Police left over from the third case would hide whether traffic
            // blocks the replay by itself.
            MissionSet(scenaric, "ChCO", c.police ? 1 : 0);
            MissionSet(scenaric, "cops", c.police ? 2 : 0);
            MissionSet(scenaric, "ChTR", c.traffic ? 1 : 0);
            MissionSet(scenaric, "trat", c.traffic ? 1 : 0);
            scenaric.instantChallengeActive = c.instant ? 1 : 0;
            // A test run does not count here: the replay is still allowed, yet step "3" must not
            // start recording. The countdown therefore has a condition of its own on top of this
            // rule.
            EXPECT_EQ(mission.IsReplayAllowed(), !c.police && !c.traffic && !c.instant) << c.what;
            step("3");
            EXPECT_EQ(hud.player->GetVariableInt("/:IsReplay"), c.replay) << c.what;
            EXPECT_EQ(gReplayController.state == ReplayController::kRecording, c.replay == 1) << c.what;
        }
        gReplayController.state = ReplayController::kIdle;
        EXPECT_EQ(mission.GetMechanism()->startFlags[1], 0);
        // The start freeze holds the player's car until "g".
        GSPhysics physics;
        physics.playerHoldRequest = 1;
        step("1");
        EXPECT_EQ(mission.GetMechanism()->startFlags[1], 0);
        EXPECT_EQ(physics.playerHoldRequest, 1);
        step("g");
        EXPECT_EQ(mission.GetMechanism()->startFlags[1], 1);
        EXPECT_EQ(physics.playerHoldRequest, 0);
        // Goes back to no mechanism while physics is still alive; locals are destroyed in reverse
        // order, so the mission's destructor runs after physics is gone.
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
    gpScenaric = nullptr;
}

TEST(GMMission, LeavingGoesBackToTheModeTheChallengeCameFrom)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    std::vector<int32_t> requested;
    GetMissionTestSeam().requestMode = [&](int32_t mode) { requested.push_back(mode); };
    {
        GMMission mission;
        mission.SetTestRun(true);
        mission.LeaveMission();
        mission.SetTestRun(false);
        // The origin flags are raised one at a time and cleared again, so the test fixes where
        // each one leads but not which wins when two are set.
        scenaric.driveInRace = 1;
        mission.LeaveMission();
        scenaric.driveInRace = 0;
        scenaric.lobbyTraining = 1;
        mission.LeaveMission();
        scenaric.lobbyTraining = 0;
        scenaric.lobbyClubRace = 1;
        mission.LeaveMission();
        scenaric.lobbyClubRace = 0;
        EXPECT_TRUE(mission.OnFlashMessage(MechTag("quit"), nullptr));
        EXPECT_TRUE(mission.IsQuitting());
        EXPECT_TRUE(mission.IsExitRequested());
    }
    // In call order: 6 for the test run, 15 for the drive-in, 23 for lobby training and again for
    // the club race, and 1 for "quit" with no origin flag set.
    EXPECT_EQ(requested, (std::vector<int32_t>{6, 15, 23, 23, 1}));
    // The lambda refers to a local vector, so it has to be dropped before the test returns; a
    // later request would otherwise write to a dead object.
    GetMissionTestSeam().requestMode = nullptr;
    gpScenaric = nullptr;
}

TEST(GMMission, ADriveInRestartWithoutTheFeeIsRefused)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    MechanismCareerScope career;
    {
        GMMission mission;
        scenaric.driveInRace = 1;
        scenaric.driveInFee = 500;
        career.Career().GetDriver().SetMoney(499);
        // One short of the fee of 500 is refused, and the money must stay at 499: the check comes
        // before any payment.
        EXPECT_FALSE(mission.Restart());
        EXPECT_EQ(career.Career().GetDriver().GetMoney(), 499);
        career.Career().GetDriver().SetMoney(800);
        EXPECT_TRUE(mission.Restart());
        EXPECT_EQ(career.Career().GetDriver().GetMoney(), 300);
        // Only the paid restart is counted: 800 - 500 leaves 300, and the statistic holds 500
        // after two attempts.
        EXPECT_EQ(career.Stat(40), 500);
        scenaric.driveInRace = 0;
    }
    gpScenaric = nullptr;
}


TEST(GMMission, ARestartsFadeHidesTheModesMoviesAndSilencesTheRadioUntilTheRestartRunsRefusedOrNot)
{
    gFlash.ResetConfiguration();
    gFlash.Resume();
    gFlash.RegisterMovie({"GLOBAL", -1, 10, 10, 10, ""});
    gFlash.RegisterMovie({"HUD", -1, 10, 10, 10, ""});
    gFlash.AddMovie(gFlash.Movies()[0], nullptr);
    gFlash.AddMovie(gFlash.Movies()[1], nullptr);
    gFlash.SlotAt(1).level = 1;
    // Another hider's bit stays where it is.
    gFlash.SlotAt(1).words[GSFlash::kHidden] = 8u;
    // Unlike the scenario and audio pointers, which are cleared at the end, this one is put back
    // to whatever it held before.
    GSFlash* savedFlash = gpFlash;
    gpFlash = &gFlash;
    GSAudio audio;
    gpAudio = &audio;
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    MechanismCareerScope career;
    {
        GMMission mission;
        for (const bool refused : {true, false}) {
            audio.SetRadioActive(true);
            // The message only begins the fade. The restart itself is the separate Restart call
            // below, and the movies and the radio must stay off in between.
            EXPECT_TRUE(mission.OnFlashMessage(MechTag("rest"), nullptr));
            EXPECT_FALSE(audio.IsRadioActive());
            // The hidden word is a set of bits, one hider's apart from another's. Masking out 8
            // shows that the fade added a bit of its own, without fixing which one.
            EXPECT_NE(gFlash.SlotAt(1).words[GSFlash::kHidden] & ~8u, 0u);
            EXPECT_EQ(gFlash.SlotAt(0).words[GSFlash::kHidden], 0u);
            // Money is 0 on both passes. The first is refused because a drive-in asks 500; the
            // second runs because the fee is not asked outside a drive-in.
            scenaric.driveInRace = refused ? 1 : 0;
            scenaric.driveInFee = 500;
            career.Career().GetDriver().SetMoney(0);
            EXPECT_EQ(mission.Restart(), !refused);
            EXPECT_EQ(gFlash.SlotAt(1).words[GSFlash::kHidden], 8u) << refused;
            EXPECT_TRUE(audio.IsRadioActive()) << refused;
            // The restart that runs pauses the movie service until the movie resumes it.
            EXPECT_EQ(gFlash.IsPaused(), !refused);
            mission.OnFlashMessage(MechTag("resu"), nullptr);
            EXPECT_FALSE(gFlash.IsPaused());
        }
        // A restart not yet run when the mode stops leaves nothing hidden.
        EXPECT_TRUE(mission.OnFlashMessage(MechTag("rest"), nullptr));
        scenaric.driveInRace = 0;
        mission.Stop();
        EXPECT_EQ(gFlash.SlotAt(1).words[GSFlash::kHidden], 8u);
    }
    gpScenaric = nullptr;
    gpAudio = nullptr;
    gpFlash = savedFlash;
    // gFlash outlives this test, so the hidden word, the level and the added movies are undone by
    // hand before the configuration is reset.
    gFlash.SlotAt(1).words[GSFlash::kHidden] = 0;
    gFlash.SlotAt(1).level = 0;
    if (gFlash.CountPlayers(0) > 0) {
        gFlash.LoadLevel(false);
        gFlash.PopLevel();
    }
    gFlash.ResetConfiguration();
}

TEST(GMMission, StoppingDetachesTheReplayAndResetsThePoolsRaceFields)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    GSAI ai;
    gpAI = &ai;
    {
        GMMission mission;
        ai.pool.opponentSpeedFactor = 0.7f;
        mechtest::HudMovie hud;
        gReplayController.movie = hud.player;
        gReplayController.state = ReplayController::kRecording;
        ai.replaySuspended = 1;
        mission.Stop();
        EXPECT_EQ(ai.pool.opponentSpeedFactor, 1.0f);
        // The controller is global; if Stop left the pointer, it would still name this test's
        // movie after hud has gone.
        EXPECT_EQ(gReplayController.movie, nullptr);
        EXPECT_EQ(gReplayController.state, ReplayController::kIdle);
        EXPECT_EQ(ai.replaySuspended, 0);
    }
    gpAI = nullptr;
    gpScenaric = nullptr;
}

TEST(GMMission, ARaceOnAMultiLaneRoadStaggersItsGridBehindTheFirstCheckPoint)
{
    // Declared before ai so that it is destroyed after it: BindRoadMap is given raw pointers into
    // these images.
    BoundRoadImages images(testsupport::WriteRoadNetwork(testsupport::MultiLaneRoadNetwork()));
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    {
        GMMission mission;
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindRace);
        ASSERT_NE(mission.GetMechanism(), nullptr);
        EntityCheckPoint first;
        first.index = 1;
        first.state &= ~(EntityCheckPoint::kFlagActive | EntityCheckPoint::kFlagRacing);
        mission.GetMechanism()->SetCourse({&first});
        // Along the road, near its start (too near for the grid) and against the road.
        const struct {
            float at, heading;
        } starts[] = {{500.0f, 1.0f}, {15.0f, 1.0f}, {500.0f, -1.0f}};
        for (const auto& [at, heading] : starts) {
            Matrix44 start = MissionStart();
            // Right and forward change sign together, which is a half turn about y. Flipping only
            // one of them would mirror the matrix.
            start.row[0] = Vec4{0.0f, 0.0f, -heading, 0.0f};
            start.row[2] = Vec4{heading, 0.0f, 0.0f, 0.0f};
            start.row[3] = Vec4{at, 0.0f, 0.0f, 1.0f};
            first.world = start;
            // The same check point is moved for each start, so a road position found for the
            // previous place must not be carried over to the new one.
            first.roadPos = AiRoadPos::Empty();
            mission.SetStartMatrix(start);
            float sides[5] = {};
            for (int32_t i = 0; i < 5; ++i) {
                Matrix44 out;
                mission.ComputeGridPlacement(out, i, 5);
                // Counts places from the front: participant 4 is in front with c = 0, and the
                // player, participant 0, is last with c = 4.
                const int32_t c = 4 - i;
                if (at == 500.0f) {
                    // 5 per row from 7 behind the check point, the player last, facing the
                    // way the race runs.
                    EXPECT_NEAR(out.row[3].x, at - heading * (7.0f + 5.0f * float(c)), 0.05f) << heading << " " << i;
                    EXPECT_NEAR(out.row[2].x, heading, 1e-4f) << heading << " " << i;
                    EXPECT_NEAR(out.row[0].z, -heading, 1e-4f) << heading << " " << i;
                    sides[i] = out.row[3].z;
                } else {
                    // Too near the road's start for the grid: the spawn's relative grid.
                    EXPECT_FLOAT_EQ(out.row[3].x, at - 3.5f * float(c)) << i;
                    EXPECT_FLOAT_EQ(out.row[3].z, c % 2 ? -2.25f : 2.25f) << i;
                }
            }
            if (at == 500.0f)
                for (int32_t i = 0; i < 4; ++i) {
                    // A negative product means that two neighbours stand on opposite sides of z =
                    // 0. The check below keeps tiny offsets around the middle from passing as
                    // alternation.
                    EXPECT_LT(sides[i] * sides[i + 1], 0.0f) << "rows alternate sides " << i;
                    EXPECT_GT(std::fabs(sides[i]), 0.5f) << i;
                }
        }
        // The course points at the local check point, which is destroyed before the mission, so
        // the mechanism is dropped first.
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
    gpScenaric = nullptr;
}

TEST(GMMission, AnExtraChallengeMakesTheMissionKindSixAndListensToItsPenalties)
{
    testsupport::ExtraChallengeWorld world;
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    {
        GMMission mission;
        // Time attack and multi are set on purpose: after Setup both must have been replaced, by
        // the extra kind and solo.
        mission.SetChallenge(GameMechanism::kKindTimeAttack, GameMechanism::kGameMulti);
        uint8_t header[EntityRecordHeader::kSize] = {};
        const uint32_t code = MechTag("SHOG");
        // The entity's code is read from the first four bytes of its record, so the rest of the
        // header can stay zero.
        std::memcpy(header, &code, 4);
        Entity girl;
        girl.record = header;
        mission.GetExtraChallenge().Setup(nullptr, &girl);
        EXPECT_EQ(mission.GetChallengeType(), GameMechanism::kKindExtra);
        EXPECT_EQ(mission.GetChallengeKind(), GameMechanism::kGameSolo);
        EXPECT_EQ(world.acquiredKind, 5);
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindExtra);
        // Start hooks the extra challenge into the current mechanism as its penalty listener, so
        // the mechanism has to be set before it. The teardown goes the other way: Stop first, then
        // the mechanism.
        mission.GetExtraChallenge().Start();
        EXPECT_EQ(mission.GetMechanism()->penaltyListener, &mission.GetExtraChallenge());
        mission.GetExtraChallenge().Stop();
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
    gpScenaric = nullptr;
}

TEST(GMMission, QuittingATestRunKeepsWhereTheCarStoodForTheEditor)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    std::vector<int32_t> requested;
    GetMissionTestSeam().requestMode = [&](int32_t mode) { requested.push_back(mode); };
    {
        GMMission mission;
        CarState car;
        car.motion.worldTransform.row[3] = Vec4{12.0f, 3.0f, -7.0f, 1.0f};
        mission.SetPlayerCar(&car, nullptr);
        mission.SetTestRun(true);
        mechtest::HudMovie pause;
        // The pause movie's message does not say what was chosen; the mission reads that from
        // WhereTo. Here "quit" leads to the test run's mode, 6, and the car's position is stored
        // in the scenario, where it outlives the mission.
        pause.player->SetVariableString("/:WhereTo", "quit");
        EXPECT_TRUE(mission.OnFlashMessage(MechTag("paou"), pause.player));
        // The car is a local declared after the mission, so the mission lets go of it before it is
        // destroyed.
        mission.SetPlayerCar(nullptr, nullptr);
    }
    EXPECT_EQ(requested, std::vector<int32_t>{6});
    EXPECT_FLOAT_EQ(scenaric.editorReturnPosition.x, 12.0f);
    EXPECT_FLOAT_EQ(scenaric.editorReturnPosition.z, -7.0f);
    GetMissionTestSeam().requestMode = nullptr;
    gpScenaric = nullptr;
}

namespace {

// Knows two bots, 12 and 40. Any other id gives a null name and false, which lets the board test
// cover a bot without a row.
class MissionBotRows : public AiBotRows {
public:
    bool Find(int32_t botId, const char*& name, uint32_t& category) const override
    {
        category = 0;
        name = botId == 12 ? "Lola" : botId == 40 ? "Sam" : nullptr;
        return name != nullptr;
    }
};

} // namespace

TEST(GMMission, TheInstantChallengeBoardComesFromTheMeetingThatAgreedIt)
{
    MissionBotRows rows;
    gpAiBotRows = &rows;
    InstantChallengeMeeting meeting;
    meeting.participants[0] = {1, 12, 0, 1, 0};                                // the bot, first
    meeting.participants[1] = {0, MeetingParticipant::kLocalPlayer, 0, 1, 0}; // the player
    meeting.participants[3] = {1, 40, 0, 1, 0};                                // a second bot
    meeting.participants[4] = {1, 77, 0, 1, 0};                                // unknown to the rows
    InstantChallengeBlock block;
    // The block is filled with leftovers first, because building has to clear the old records and
    // wins and not just write over the first few.
    block.records[5].valid = true; // left over from an earlier challenge
    block.wins = {3};
    BuildInstantChallengeBlock(meeting, 1500, block);
    EXPECT_EQ(block.duel, 1);
    EXPECT_EQ(block.opponent, 12);
    EXPECT_EQ(block.stake, 1500);
    EXPECT_TRUE(block.wins.empty());
    // The bots from places 0, 3 and 4 are packed into records 0 to 2, with the player and the
    // unused place 2 left out. Bot 77 still gets a valid record, with an empty name.
    const char* names[] = {"Lola", "Sam", ""};
    for (int32_t r = 0; r < 16; ++r) {
        EXPECT_EQ(block.records[r].valid, r < 3) << r;
        if (r < 3) {
            EXPECT_STREQ(block.records[r].name, names[r]) << r;
        }
    }

    // A meeting hosted by another driver is no duel against the AI.
    meeting.participants[0] = {0, MeetingParticipant::kLocalPlayer, 0, 1, 0};
    // The first place decides: bots 40 and 77 are still in the meeting, yet there is no duel and
    // the opponent goes from 12 back to -1.
    BuildInstantChallengeBlock(meeting, 0, block);
    EXPECT_EQ(block.duel, 0);
    EXPECT_EQ(block.opponent, -1);
    gpAiBotRows = nullptr;
}

TEST(GMMission, AnInstantChallengeHandsItsBoardToTheMechanismAndRacesTheMeetingsBot)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    scenaric.currentDescription.kind = GMMission::kLaunchInstantChallenge;
    scenaric.instantChallengeStake = 800;
    // The meeting is a global that Init reads, so it is copied here and put back at the end.
    const InstantChallengeMeeting saved = gInstantChallengeMeeting;
    gInstantChallengeMeeting = InstantChallengeMeeting{};
    gInstantChallengeMeeting.participants[0] = {1, 12, 0, 1, 0};
    {
        GMMission mission;
        ASSERT_TRUE(mission.Init(nullptr));
        // Init raises this flag itself from the launch kind; the test never writes it.
        EXPECT_EQ(scenaric.instantChallengeActive, 1);
        EXPECT_EQ(mission.GetChallengeType(), GameMechanism::kKindRace);
        EXPECT_EQ(mission.GetChallengeKind(), GameMechanism::kGameSolo);
        GameMechanism* mechanism = mission.GetMechanism();
        ASSERT_NE(mechanism, nullptr);
        ASSERT_NE(mechanism->instantChallengeBlock, nullptr);
        EXPECT_EQ(mechanism->instantChallengeBlock->opponent, 12);
        EXPECT_EQ(mechanism->instantChallengeBlock->stake, 800);
        auto* board = dynamic_cast<GameMechInstantChallenge*>(
            mechanism->GetComponent(GameMechanism::kComponentInstantChallenge));
        ASSERT_NE(board, nullptr);
        // The component shares the mechanism's block by pointer, so both see the same opponent and
        // stake.
        EXPECT_EQ(board->block, mechanism->instantChallengeBlock);
        // The duel's opponent takes the first slot after the player.
        ASSERT_GE(mission.GetOpponents().filled, 2);
        EXPECT_EQ(mission.GetOpponents().slots[1].bot, 12);
        mission.Release();
    }
    gInstantChallengeMeeting = saved;
    gpScenaric = nullptr;
}
