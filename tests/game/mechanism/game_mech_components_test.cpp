/*
 * Runs complete game mechanisms on small built courses and checks what their rules do to the race
 * state, the participants, the career and the HUD texts. CourseRun builds the session, cars and
 * checkpoints; a test then sets the description's parameters, and Start takes the mechanism
 * through setup and waiting into the race. From there Touch sends checkpoint messages and Frames
 * lets time pass, and since components act during Update, an outcome usually reaches the
 * mechanism's state one frame later. Tests that need a global service swap it in and undo that
 * before they end.
 */
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/text_format.h"
#include "flash/gs_flash.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/race_results.h"
#include "game/gm_base.h"
#include "game/mission/mission_tracked_objects.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/mission/mission_managers.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/vehicle/car_state.h"
#include "mechanism_career.h"
#include "mechanism_hud_movie.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "support/camera_db_writer.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"

#include "support/list_game_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A run on a course of checkpoints 1..n (or of other kinds) with the player's car (id 1) and
// opponents (ids 2 ...), its HUD and a career of its own.
struct CourseRun {
    mechtest::HudMovie hud;
    MechanismCareerScope ledger;
    testsupport::ListGameSession session;
    // Entities and cars are held by pointer because the mechanism and the session keep their
    // addresses, which a growing vector of objects would change.
    std::vector<std::unique_ptr<EntityCheckPoint>> entities;
    std::vector<std::unique_ptr<CarState>> cars;
    // Declared last so that it is destroyed first, while the session, cars, checkpoints and movie
    // it points to still exist.
    std::unique_ptr<GameMechanism> mechanism;

    // Participant i drives car i + 1, and participant 0 is the local player. Nothing is set up
    // yet, so a test can still change the description, the entities and the session before calling
    // Start.
    CourseRun(int32_t kind, int32_t participants, int32_t checkpoints, int32_t checkpointKind = EntityCheckPoint::kKindCheckpoint)
    {
        for (int32_t i = 0; i < participants; ++i) {
            cars.push_back(std::make_unique<CarState>());
            cars.back()->carId = i + 1;
            testsupport::ListParticipant p;
            p.isLocalPlayer = i == 0;
            p.carId = i + 1;
            p.car = cars.back().get();
            p.name = "driver" + std::to_string(i + 1);
            session.participants.push_back(p);
        }
        // Checkpoint indices start at 1, and each one stands at x = 100 times its index:
        // checkpoint 1 at 100, checkpoint 2 at 200. The ranking test relies on these places.
        for (int32_t i = 1; i <= checkpoints; ++i) {
            entities.push_back(std::make_unique<EntityCheckPoint>());
            entities.back()->index = i;
            entities.back()->kind = checkpointKind;
            // Placed and not yet marked by the course.
            entities.back()->state &= ~(EntityCheckPoint::kFlagActive | EntityCheckPoint::kFlagRacing);
            entities.back()->world.row[3] = Vec4{float(i) * 100.0f, 0.0f, 0.0f, 1.0f};
        }
        mechanism.reset(CreateGameMechanism(kind, GameMechanism::kGameSolo));
        mechanism->hudMovie = hud.player;
        // The challenge key is computed from this name, so stored times are found again under
        // "Course".
        mechanism->description.name = "Course";
        mechanism->description.Set(MechTag("lcpi"), 1.0f);
        for (auto& e : entities)
            mechanism->checkpoints.push_back(e.get());
        mechanism->playerCar = cars.front().get();
        mechanism->SetSession(&session);
    }

    // Brings the mechanism to the start of the race without using up race time: all updates here
    // have length zero, so a test's later frames can be counted exactly. The loop gives up after
    // four updates, and a mechanism that never waits is caught by the tests that check for the
    // racing state.
    void Start()
    {
        mechanism->Setup();
        mechanism->StartRace();
        for (int i = 0; i < 4 && mechanism->GetState() != GameMechanism::kWaitingStart; ++i)
            mechanism->Update(0.0f);
        // Gives the start signal; the update after it is the one that acts on it.
        mechanism->startFlags[1] = 1;
        mechanism->Update(0.0f);
    }
    // The car of a participant touches a checkpoint.
    bool Touch(int32_t index, int32_t participant = 0)
    {
        // The message carries the checkpoint index, the car id and the participant index. The
        // second value follows the numbering of the constructor, so a test that changes car ids
        // builds its own message.
        int32_t data[3] = {index, participant + 1, participant};
        // Looked up on each touch, because the course may have replaced the entity of this index
        // since the last one.
        EntityCheckPoint* entity = mechanism->FindCheckPointByIndex(index);
        // Whether the touch counted is judged by the participant's progress, so a crossing out of
        // order gives false.
        const int32_t before = session.participants[size_t(participant)].passed;
        mechanism->HandleMessage(entity, 3, data);
        return session.participants[size_t(participant)].passed != before;
    }
    void Frames(int n, float dt)
    {
        for (int i = 0; i < n; ++i)
            mechanism->Update(dt);
    }
    // Null for a mechanism without a course, such as a speed challenge.
    GameMechRaceHUD* Course() const { return mechanism->GetRaceHud(); }
};

} // namespace

TEST(GameMechRaceHUD, ALapRaceCountsItsCheckpointsThroughTheLapsAndFinishesAtTheLast)
{
    CourseRun run(GameMechanism::kKindRace, 1, 10);
    run.mechanism->description.Set(GameMechanism::kParamLapsSwitch, 1.0f);
    run.mechanism->description.Set(MechTag("nblp"), 3.0f);
    run.Start();
    GameMechRaceHUD* course = run.Course();
    ASSERT_NE(course, nullptr);
    EXPECT_EQ(course->checkpointsPerLap, 10);
    // Three laps of ten checkpoints and the closing crossing of checkpoint 1: 3 x 10 + 1 = 31.
    EXPECT_EQ(course->GetTotalCheckpoints(), 31);
    // The wrap stays within 1 to 10: 12 is the second checkpoint of the next lap, while 10 is the
    // last of its own and does not become 0.
    EXPECT_EQ(course->LapWrap(12), 2);
    EXPECT_EQ(course->LapWrap(10), 10);
    EXPECT_EQ(run.entities[0]->kind, EntityCheckPoint::kKindStart);
    ASSERT_EQ(run.mechanism->GetState(), GameMechanism::kRacing);

    EXPECT_FALSE(run.Touch(2)); // not the next one
    EXPECT_TRUE(run.Touch(1));
    // Three seconds into the first lap the lap-start checkpoint becomes an ordinary one.
    run.Frames(31, 0.1f);
    EXPECT_EQ(run.entities[0]->kind, EntityCheckPoint::kKindCheckpoint);
    for (int lap = 0; lap < 2; ++lap)
        for (int32_t cp : {2, 3, 4, 5, 6, 7, 8, 9, 10, 1})
            ASSERT_TRUE(run.Touch(cp)) << cp;
    const testsupport::ListParticipant& player = run.session.participants[0];
    EXPECT_EQ(player.lap, 3);
    EXPECT_EQ(player.passed, 21);
    EXPECT_EQ(run.hud.Text("/:NbTurns"), "3");
    // It turns into the finish only 3 s after the last lap began.
    run.Frames(29, 0.1f);
    EXPECT_EQ(run.entities[0]->kind, EntityCheckPoint::kKindCheckpoint);
    run.Frames(2, 0.1f);
    EXPECT_EQ(run.entities[0]->kind, EntityCheckPoint::kKindFinish);
    for (int32_t cp : {2, 3, 4, 5, 6, 7, 8, 9, 10})
        ASSERT_TRUE(run.Touch(cp));
    EXPECT_EQ(run.mechanism->objectiveMarkers[0].name, "finish");
    EXPECT_EQ(course->GetOutcome(), GameMechComponent::kRunning);
    // The fourth crossing of checkpoint 1 is the finish; the results follow 1.5 s later.
    ASSERT_TRUE(run.Touch(1));
    EXPECT_EQ(player.passed, 31);
    EXPECT_EQ(course->GetOutcome(), GameMechComponent::kSuccess);
    // The crossing sets the course's outcome at once, but the mechanism reads it in its next
    // update.
    run.Frames(1, 0.1f);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
    EXPECT_EQ(run.mechanism->GetEndCode(), 2);
    // 1.4 s after the race ended the results are still held back; two more frames pass the 1.5 s.
    run.Frames(14, 0.1f);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
    run.Frames(2, 0.1f);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kResults);
    EXPECT_EQ(run.hud.Text("/:WhatCup"), "1");
}

// Two opponents racing the same model: a crossing counts for the participant it names, not for
// the first one driving that car.
TEST(GameMechRaceHUD, ACrossingCountsForTheParticipantItNamesAmongCarsOfOneModel)
{
    CourseRun run(GameMechanism::kKindRace, 3, 2);
    // Both opponents get car id 7, in the session and in the car itself, so the id can't tell them
    // apart.
    for (size_t i = 1; i < 3; ++i)
        run.session.participants[i].carId = run.cars[i]->carId = 7;
    run.Start();
    ASSERT_EQ(run.mechanism->GetState(), GameMechanism::kRacing);
    const auto passed = [&](size_t i) { return run.session.participants[i].passed; };
    const auto touch = [&](int32_t index, int32_t participant) {
        int32_t data[3] = {index, 7, participant};
        run.mechanism->HandleMessage(run.mechanism->FindCheckPointByIndex(index), 3, data);
    };
    // Participant 2 goes first on purpose: a search by car id would find participant 1 and credit
    // the wrong driver.
    touch(1, 2);
    EXPECT_EQ(passed(2), 1);
    EXPECT_EQ(passed(1), 0);
    touch(1, 1);
    touch(2, 2);
    EXPECT_EQ(passed(1), 1);
    EXPECT_EQ(passed(2), 2);
    EXPECT_EQ(passed(0), 0);
}

TEST(GameMechRaceHUD, EqualProgressRanksByDistanceWhileRacingAndByTimeInTheResults)
{
    // Eleven drivers, so the last place also tests the ending: 11 takes "th", although it ends in
    // 1.
    CourseRun run(GameMechanism::kKindRace, 11, 2);
    run.Start();
    // Everyone before checkpoint 1: the player is the farthest from it, then the nearest.
    for (size_t i = 0; i < run.cars.size(); ++i)
        run.cars[i]->motion.worldTransform.row[3] = Vec4{100.0f - float(i + 1), 50.0f * float(i), 10.0f, 1.0f};
    // The player is 30 units from checkpoint 1 along the ground, the farthest opponent about 15.
    // The opponents also stand 50 or more units higher, so the last place for the player shows
    // that height does not count in the ranking.
    run.cars[0]->motion.worldTransform.row[3] = Vec4{100.0f - 30.0f, 0.0f, 0.0f, 1.0f};
    run.Frames(1, 0.1f);
    EXPECT_EQ(run.hud.Text("/:Pos"), "11");
    EXPECT_EQ(run.hud.Text("/:Exp"), "th");
    EXPECT_EQ(run.hud.Text("/:NbPlayers"), " 11");
    // Half a unit from the checkpoint, nearer than any opponent.
    run.cars[0]->motion.worldTransform.row[3] = Vec4{100.0f, 0.0f, 0.5f, 1.0f};
    run.Frames(1, 0.1f);
    EXPECT_EQ(run.hud.Text("/:Pos"), "1");
    EXPECT_EQ(run.hud.Text("/:Exp"), "ST");

    // At the finish the times decide: the player is second.
    for (auto& p : run.session.participants)
        p.active = false;
    // Just these two stay in the ranking, with equal progress, so the race time has to decide.
    run.session.participants[0].active = run.session.participants[1].active = true;
    run.session.participants[0].passed = run.session.participants[1].passed = 2;
    run.session.participants[0].raceTime = 6000;
    run.session.participants[1].raceTime = 5900;
    EXPECT_EQ(run.Course()->GetResult(run.hud.player), 2);
    // The stored rank counts from 0, while GetResult returns the place counted from 1: the winner
    // has 0 and the player's second place is 2.
    EXPECT_EQ(run.session.participants[1].resultRank, 0);
    EXPECT_EQ(run.hud.Text("/:WhatCup"), "2");
    EXPECT_EQ(run.hud.Text("/:NameList"), "driver2\ndriver1\n");
}

TEST(GameMechRaceHUD, GapsAndTheCheckpointTimesAgainstTheStoredBest)
{
    // Times are in hundredths of a second: 6125 is 61.25 s, shown as 1'01"25. Below a minute the
    // minutes are left out, and a gap of zero takes the plus sign.
    struct Case {
        int32_t hundredths;
        const char* text;
    } cases[] = {{-83, "- 0\"83"}, {6125, "+ 1'01\"25"}, {0, "+ 0\"00"}, {-6000, "- 1'00\"00"}};
    for (const Case& c : cases) {
        char text[40];
        EXPECT_STREQ(FormatCheckpointGap(text, sizeof text, c.hundredths), c.text) << c.hundredths;
    }

    CourseRun run(GameMechanism::kKindTimeAttack, 1, 3);
    // Also in hundredths, one for each checkpoint. A 0 means that no time is stored, so only
    // checkpoint 2 has a best to compare with, 1.5 s.
    const uint32_t stored[] = {0, 150, 0};
    run.ledger.Career().GetRanking().StoreSplits(ComputeChallengeKey("Course"), 3, stored);
    // Given in thousandths of a second: the bonus of 2500 is shown as 0'02"50 and lifts the limit
    // from 60 to 62.5 s.
    run.mechanism->description.Set(MechTag("ChBo"), 2500.0f);
    run.mechanism->description.Set(MechTag("ChCD"), 1.0f);
    run.mechanism->description.Set(MechTag("CtDw"), 60000.0f);
    run.Start();
    run.Frames(1, 1.0f);
    ASSERT_TRUE(run.Touch(1));
    // The value 2 stands for a crossing with nothing to compare; a slower one gives 0.
    EXPECT_EQ(run.hud.Text("/:IsCheckGreen"), "2"); // no stored time there
    EXPECT_EQ(run.hud.Text("/:TimeBonus"), "  0'02\"50");
    EXPECT_FLOAT_EQ(run.mechanism->GetTime()->limit, 62.5f);
    run.Frames(1, 1.0f);
    // Crossed at 2.00 s against the stored 1.50, which gives the gap of + 0"50.
    ASSERT_TRUE(run.Touch(2));
    EXPECT_EQ(run.hud.Text("/:CheckTime"), "0'02\"00");
    EXPECT_EQ(run.hud.Text("/:Gap"), "+ 0\"50");
    EXPECT_EQ(run.hud.Text("/:IsCheckGreen"), "0");
    // The stored best and the time of this run are kept apart, so a slower crossing is recorded
    // without spoiling the best.
    EXPECT_EQ(run.Course()->bestTimes[1], 150u); // slower: the best stays
    EXPECT_EQ(run.Course()->playerTimes[1], 200u);
}

TEST(GameMechTime, TheLimitCountsDownWithItsWarningsAndAPenaltyLengthensTheTime)
{
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    run.mechanism->description.Set(MechTag("ChCD"), 1.0f);
    // 65500 thousandths are 65.5 s, which the HUD splits into 1 minute, 5 seconds and 50
    // hundredths.
    run.mechanism->description.Set(MechTag("CtDw"), 65500.0f);
    run.Start();
    EXPECT_EQ(run.hud.Text("/:MinCd"), "1");
    EXPECT_EQ(run.hud.Text("/:SecCd"), "5");
    EXPECT_EQ(run.hud.Text("/:CentCd"), "50");
    GameMechTime* time = run.mechanism->GetTime();
    // Leaves 5.99 s. The extra hundredth keeps the following one-second frames clear of whole
    // numbers, where rounding could tip the shown digit.
    run.Frames(1, 59.51f);
    EXPECT_EQ(run.hud.Text("/:time_out"), "5");
    for (const char* shown : {"4", "3", "2", "1", "0"}) {
        run.Frames(1, 1.0f);
        EXPECT_EQ(run.hud.Text("/:time_out"), shown);
    }
    // 0.99 s are left: a shown 0 is not yet the end. The next frame takes the rest below zero.
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRacing);
    run.Frames(1, 1.0f);
    EXPECT_EQ(time->GetOutcome(), GameMechComponent::kFailure);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
    // A run lost on time ends with code 1, a finished course with 2.
    EXPECT_EQ(run.mechanism->GetEndCode(), 1);

    // A countdown replaces the limit; a bonus does not extend it then.
    GameMechTime clock(run.mechanism.get());
    EXPECT_FALSE(clock.StartCountdown(3.0f));

    // The penalty lengthens the time by up to a tenth as the score nears its limit: 50 of 100
    // turns 100 s into 105 s, which misses gold at 100 and earns silver at 110. With no penalty,
    // exactly 100 s still counts as gold. At the full limit the run has failed, so it shows dashes
    // and gets no cup.
    struct Case {
        float score, finalTime;
        const char* shown;
        int32_t cup;
    } cases[] = {{50.0f, 100.0f, "1'45\"00", 2}, {0.0f, 100.0f, "1'40\"00", 1}, {100.0f, 100.0f, "--'--\"--", 0}};
    for (const Case& c : cases) {
        CourseRun attack(GameMechanism::kKindTimeAttack, 1, 0);
        attack.mechanism->description.Set(MechTag("offR"), 1.0f);
        attack.mechanism->description.Set(MechTag("PeCr"), 100.0f);
        attack.mechanism->description.Set(MechTag("timG"), 100000.0f); // exactly the run: gold
        attack.mechanism->description.Set(MechTag("timS"), 110000.0f);
        attack.mechanism->Setup();
        // Set after Setup, which creates the penalty component; the race is never started, so no
        // frame changes the score or the time.
        attack.mechanism->GetPenalty()->score = c.score;
        if (c.score >= 100.0f)
            attack.mechanism->GetPenalty()->outcome = GameMechComponent::kFailure;
        attack.mechanism->GetTime()->finalTime = c.finalTime;
        EXPECT_EQ(attack.mechanism->GetTime()->GetResult(attack.hud.player), c.cup) << c.score;
        EXPECT_EQ(attack.hud.Text("/:FinalTime"), c.shown) << c.score;
    }
}

TEST(GameMechPenalty, LeavingTheRoadAndCollisionsCostPointsUpToTheLimit)
{
    struct Recorder : GameMechPenaltyListener {
        std::vector<float> recent;
        // The listener gets two values; the second, the recent penalty, is kept to show that the
        // rule reports at all.
        bool OnPenalty(float, float r) override
        {
            recent.push_back(r);
            return true;
        }
    } listener;
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    run.mechanism->description.Set(MechTag("offR"), 1.0f);
    run.mechanism->description.Set(MechTag("CCol"), 1.0f);
    run.mechanism->description.Set(MechTag("PeCr"), 100.0f);
    run.mechanism->penaltyListener = &listener;
    run.Start();
    GameMechPenalty* penalty = run.mechanism->GetPenalty();
    ASSERT_NE(penalty, nullptr);
    CarState& car = *run.cars[0];
    car.carFlags = CarState::kMotionValid; // driven normally
    // Wheels on the ground and wheels on the road are counted separately: a car with all four in
    // contact may still be off the road.
    car.motion.wheelsInContact = 4;

    // Two wheels off: four frames cost nothing, the fifth 6 points a second.
    car.motion.wheelsOnRoad = 2;
    // The grace is counted in frames, not in time: two full seconds pass here without a charge.
    // The fifth frame costs 6 x 0.5 = 3 points.
    run.Frames(4, 0.5f);
    EXPECT_FLOAT_EQ(penalty->score, 0.0f);
    run.Frames(1, 0.5f);
    EXPECT_FLOAT_EQ(penalty->score, 3.0f);
    // Fully off: 9 points at once, then 6 a second, pulsed once a second.
    car.motion.wheelsOnRoad = 0;
    // A frame of zero length isolates the lump of 9 points from the charge by time: 3 + 9 = 12.
    run.Frames(1, 0.0f);
    EXPECT_FLOAT_EQ(penalty->score, 12.0f);
    // Remembered because the toggle is a pulse: the movie is to notice the change, not the value.
    // After two seconds it is back where it was.
    const int32_t toggle = penalty->messageToggle;
    run.Frames(1, 1.0f);
    EXPECT_FLOAT_EQ(penalty->score, 18.0f);
    EXPECT_EQ(penalty->messageToggle, toggle ^ 1);
    run.Frames(1, 1.0f);
    // The HUD shows the last second's charge as a loss, so 6 points read as -6.
    EXPECT_EQ(run.hud.Text("/:Score_driving_tmp"), "-6");
    EXPECT_EQ(penalty->messageToggle, toggle);
    EXPECT_FALSE(listener.recent.empty());
    car.motion.wheelsOnRoad = 4;
    run.Frames(1, 0.1f);
    const float before = penalty->score;
    // Contact with a race opponent is free, so close racing is not punished.
    penalty->OnCollision(3); // a race opponent
    EXPECT_FLOAT_EQ(penalty->score, before);
    penalty->OnCollision(-1); // traffic or a wall
    EXPECT_FLOAT_EQ(penalty->score, before + 20.0f);
    // With the one before that makes five collisions at 20 points, which alone reach the limit.
    // The score stops at 100, whatever was charged earlier.
    for (int i = 0; i < 4; ++i)
        penalty->OnCollision(-1);
    run.Frames(1, 0.1f);
    EXPECT_FLOAT_EQ(penalty->score, 100.0f);
    // The collisions filled the score between frames; the update after them turns it into the end
    // of the race.
    EXPECT_TRUE(penalty->Failed());
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
}

// The rule reads the wheel counts and flags the car-state update writes: a car it read back
// this frame with all four wheels on the road drives free; one it did not is partly off.
TEST(GameMechPenalty, FourWheelsOnTheRoadCostNothingOnlyWhileTheCarsMotionIsReadBack)
{
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    run.mechanism->description.Set(MechTag("offR"), 1.0f);
    run.mechanism->description.Set(MechTag("PeCr"), 100.0f);
    run.Start();
    GameMechPenalty* penalty = run.mechanism->GetPenalty();
    ASSERT_NE(penalty, nullptr);
    CarState& car = *run.cars[0];
    car.motion.wheelsOnRoad = car.motion.wheelsInContact = 4;
    car.carFlags = CarState::kMotionValid;
    // Far more frames than the grace allows, so any charge would show.
    run.Frames(20, 0.5f);
    EXPECT_FLOAT_EQ(penalty->score, 0.0f);
    // Without the flag the wheel counts are not believed, although they still say four. The car is
    // treated like one with two wheels off: four free frames, then 3 points.
    car.carFlags = 0;
    run.Frames(5, 0.5f);
    EXPECT_FLOAT_EQ(penalty->score, 3.0f);
}

TEST(GameMechEliminator, TheLastOfEveryLapLeavesUntilOneRemains)
{
    CourseRun run(GameMechanism::kKindRace, 4, 4);
    run.mechanism->description.Set(GameMechanism::kParamLapsSwitch, 1.0f);
    // A lap count of 0 together with the lap switch makes the race an elimination. The laps then
    // follow from the field: 4 drivers need 3 laps, which gives 3 x 4 + 1 = 13 crossings.
    run.mechanism->description.Set(MechTag("nblp"), 0.0f);
    run.mechanism->description.Set(MechTag("offR"), 1.0f);
    run.Start();
    auto* eliminator = static_cast<GameMechEliminator*>(run.mechanism->GetComponent(GameMechanism::kComponentEliminator));
    ASSERT_NE(eliminator, nullptr);
    // The road rule was switched on above and still yields no penalty component.
    EXPECT_EQ(run.mechanism->GetPenalty(), nullptr); // no penalties in an elimination
    EXPECT_EQ(run.Course()->laps, 3);
    EXPECT_EQ(run.Course()->GetTotalCheckpoints(), 13);
    // Drives the named participants through a whole lap one after another, with a frame after each
    // so that the eliminator sees them finish in that order. The first lap also needs the opening
    // crossing of checkpoint 1.
    const auto lap = [&](std::vector<int32_t> who, bool withStart) {
        for (int32_t p : who) {
            for (int32_t cp : withStart ? std::vector<int32_t>{1, 2, 3, 4, 1} : std::vector<int32_t>{2, 3, 4, 1})
                EXPECT_TRUE(run.Touch(cp, p)) << p << " " << cp;
            run.Frames(1, 0.1f);
        }
    };
    // Driver 4 completes the first lap last and leaves at once.
    lap({0, 1, 2, 3}, true);
    // Participant indices in the order of leaving, counted from 0: driver 4 is index 3 and takes
    // place 4.
    EXPECT_EQ(eliminator->eliminated, (std::vector<int32_t>{3}));
    EXPECT_EQ(eliminator->slots[3].eliminationRank, 4);
    // Driver 3 lags: it leaves 1.5 s after the others completed the lap.
    lap({0, 1}, false);
    // One frame has already passed inside lap() after the second driver finished, so these 13 make
    // 1.4 s, and the next one reaches the 1.5 s.
    run.Frames(13, 0.1f);
    EXPECT_EQ(eliminator->eliminated.size(), 1u);
    run.Frames(1, 0.1f);
    EXPECT_EQ(eliminator->eliminated, (std::vector<int32_t>{3, 2}));
    // Three starters left, the third lap is the last: the player finishes it first.
    lap({0}, false);
    // The player's last crossing decides the race, although another driver is still active.
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
    EXPECT_TRUE(run.mechanism->IsWon());
    EXPECT_EQ(eliminator->GetResult(run.hud.player), 1);
}

TEST(GameMechSpeedRadar, EightRadarsAtMostAndOnlyAFasterPassCounts)
{
    CourseRun run(GameMechanism::kKindSpeed, 1, 9, EntityCheckPoint::kKindRadar);
    run.mechanism->description.Set(MechTag("ChST"), 1.0f);
    // Speeds in the description are hundredths of a km/h, while the car reports metres a second.
    // The minimum of 50 km/h is about 13.9 m/s.
    run.mechanism->description.Set(MechTag("tras"), 5000.0f); // 50 km/h
    run.Start();
    auto* radar = static_cast<GameMechSpeedRadar*>(run.mechanism->GetComponent(GameMechanism::kComponentSpeedRadar));
    ASSERT_NE(radar, nullptr);
    // A speed challenge has no order of checkpoints, so no course component is created and a radar
    // may be passed at any time and more than once.
    EXPECT_EQ(run.Course(), nullptr);
    EXPECT_EQ(radar->trapCount, 8);
    CarState& car = *run.cars[0];
    // 10 m/s is 36 km/h, under the minimum, so the radar stays unflashed and can still be scored
    // later.
    car.motion.speedMin16 = 10.0f; // below the minimum: not flashed
    run.Touch(1);
    EXPECT_EQ(radar->flashedCount, 0u);
    car.motion.speedMin16 = 40.0f;
    run.Touch(1);
    // Slower than the 40 m/s already stored for this radar: neither the count nor the stored value
    // changes.
    car.motion.speedMin16 = 30.0f;
    run.Touch(1);
    EXPECT_EQ(radar->flashedCount, 1u);
    // The speed is stored in thousandths of a metre a second, taken from a fixed base, so that a
    // faster pass gives a smaller number and can be compared like a time.
    EXPECT_EQ(radar->playerTimes[0], uint32_t(GameMechSpeedRadar::kRunBase - 40000));
    car.motion.speedMin16 = 50.0f;
    run.Touch(1);
    run.Touch(9); // the ninth is ignored
    EXPECT_EQ(radar->flashedCount, 1u);
    // The score is the mean over all 8 radars, with the unflashed ones counted as 0: 50 / 8 = 6.25
    // m/s, which is 22.50 km/h.
    EXPECT_EQ(run.hud.Text("/:Score"), "22.50"); // 50 m/s over 8 radars, in km/h
    EXPECT_EQ(run.mechanism->objectiveMarkers[0].name, "radar_off");
    EXPECT_EQ(run.mechanism->objectiveMarkers[1].name, "radar_on");
    // The player ends this run; the request takes effect in the next frame.
    run.mechanism->EndRunRequested();
    run.Frames(1, 0.1f);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRaceOver);
    EXPECT_EQ(radar->baseScore, 50000 / 8);
    // 6.25 m/s against references of 50, 30 and 20 km/h: bronze.
    run.mechanism->description.Set(MechTag("SP2R"), 5000.0f);
    // Here more is better: 22.5 km/h misses the 50 for gold and the 30 for silver but passes the
    // 20 for bronze.
    run.mechanism->description.Set(MechTag("SPSi"), 3000.0f);
    run.mechanism->description.Set(MechTag("SPBr"), 2000.0f);
    EXPECT_EQ(radar->GetResult(run.hud.player), 3);
    EXPECT_EQ(run.hud.Text("/:FinalScore"), "22.50");
    EXPECT_EQ(run.hud.Text("/:TimeList_ref1"), "50.00");
}

TEST(GameMechSpeedGauge, TheTargetEndsNothingButShowsTheEndOnceAndUnitsConvert)
{
    CourseRun run(GameMechanism::kKindSpeed, 1, 0);
    // Changes what the HUD shows and nothing else: the target stays 100 km/h inside and reads 62
    // miles an hour.
    run.ledger.service.GetCommonData().imperialUnits = 1;
    run.mechanism->description.Set(MechTag("SP2R"), 10000.0f); // 100 km/h
    run.Start();
    auto* gauge = static_cast<GameMechSpeedGauge*>(run.mechanism->GetComponent(GameMechanism::kComponentSpeedGauge));
    ASSERT_NE(gauge, nullptr);
    EXPECT_FLOAT_EQ(gauge->target, 100.0f);
    EXPECT_EQ(run.hud.Text("/:speed_min"), "62");
    // 20 m/s is 72 km/h, below the target; the 30 m/s that follow are 108 km/h and reach it.
    run.cars[0]->motion.speedMin60 = 20.0f;
    run.Frames(1, 0.1f);
    EXPECT_EQ(gauge->GetOutcome(), GameMechComponent::kRunning);
    run.cars[0]->motion.speedMin60 = 30.0f;
    run.Frames(1, 0.1f);
    EXPECT_EQ(gauge->GetOutcome(), GameMechComponent::kOtherEnd);
    EXPECT_EQ(run.mechanism->GetState(), GameMechanism::kRacing); // the player ends the run
    // The gauge keeps measuring after the target is reached: 35 m/s is 126 km/h, or 78 miles an
    // hour, and becomes the new best.
    run.cars[0]->motion.speedMin60 = 35.0f;
    run.Frames(1, 0.1f);
    EXPECT_EQ(run.hud.Text("/:speed_max"), "78");
    EXPECT_FLOAT_EQ(gauge->bestSpeed, 35.0f);
    EXPECT_EQ(gauge->GetResult(run.hud.player), 1);
}

TEST(GameMechInstantChallenge, TheWinnerCollectsEveryStake)
{
    InstantChallengeBlock block;
    // The opponent's number, 77, is what gets recorded as a win at the end.
    block.duel = 1;
    block.opponent = 77;
    block.stake = 1000;
    for (int i = 0; i < 3; ++i)
        block.records[i] = {true, "rival", false, false};
    CourseRun run(GameMechanism::kKindRace, 4, 2);
    run.mechanism->instantChallenge = true;
    run.mechanism->instantChallengeBlock = &block;
    run.Start();
    ASSERT_NE(run.mechanism->GetComponent(GameMechanism::kComponentInstantChallenge), nullptr);
    for (int32_t i = 0; i < 4; ++i)
        run.session.participants[size_t(i)].passed = 2 - i / 2;
    run.session.participants[1].raceTime = 900;
    run.session.participants[0].raceTime = 800;
    // Goes straight to the results, where the board is shown; the frame of 0.6 s then gives it the
    // time to fill its lines.
    run.mechanism->SetState(GameMechanism::kResults);
    run.Frames(1, 0.6f);
    char plus[32], minus[32];
    // Each of the three losers pays the stake of 1000, so the winner gains 3000 and does not count
    // the own stake as a win.
    EXPECT_EQ(run.hud.Text("/:Player1Money"), std::string("+") + FormatThousands(plus, 3000));
    EXPECT_EQ(run.hud.Text("/:Player2Money"), std::string("-") + FormatThousands(minus, 1000));
    EXPECT_EQ(run.hud.Text("/:my_rank"), "1");
    EXPECT_EQ(block.wins, (std::vector<int32_t>{77}));
}

TEST(RaceResults, AWagerWinnerTakesTheStakesAndRunsCountByGameType)
{
    CourseRun run(GameMechanism::kKindRace, 4, 2);
    // A wager with the winner collecting: the own stake of 500 comes back and the three others add
    // 1500, which brings the money from 100 to 2100.
    run.mechanism->wagerRace = true;
    run.mechanism->winnerCollects = true;
    run.mechanism->wagerStake = 500;
    run.mechanism->description.Set(MechTag("rewm"), 1000.0f);
    run.ledger.Career().GetDriver().SetMoney(100);
    run.mechanism->Setup();
    // The other participants have no crossings, so this is enough for first place.
    run.session.participants[0].passed = 2;
    run.session.participants[0].raceTime = 4000;
    // The same 40 seconds as the race time above: the participant counts hundredths, the time
    // component seconds.
    run.mechanism->GetTime()->finalTime = 40.0f;
    run.mechanism->ShowResults();
    EXPECT_TRUE(run.mechanism->IsWon());
    EXPECT_EQ(run.ledger.Career().GetDriver().GetMoney(), 100 + 500 + 1500);
    // The stakes are booked in two separate statistics, with the returned own stake as a negative
    // amount.
    EXPECT_EQ(run.ledger.Stat(39), -500);
    EXPECT_EQ(run.ledger.Stat(22), 1500);
    EXPECT_TRUE(SaveGameManager::IsBusy()); // saved at once
    EXPECT_EQ(run.hud.Text("/:IsEnoughMoney"), "1");
    // The reward is left pending and is not part of the money checked above.
    EXPECT_EQ(run.ledger.Pending(), 1000); // the reward as well
    // Not counted for wagers (solo results are pair 1 of the statistics).
    EXPECT_EQ(run.ledger.Career().GetStatistics().GetResultWins(1), 0u);

    CourseRun plain(GameMechanism::kKindRace, 2, 2);
    plain.mechanism->Setup();
    // The opponent finished and the player did not: the run counts as a loss, and the player's
    // time is shown as dashes.
    plain.session.participants[1].passed = 2;
    plain.session.participants[1].raceTime = 4000;
    plain.mechanism->ShowResults();
    EXPECT_FALSE(plain.mechanism->IsWon());
    EXPECT_EQ(plain.ledger.Career().GetStatistics().GetResultLosses(1), 1u);
    EXPECT_EQ(plain.hud.Text("/:FinalTime"), "--'--\"--");
}

TEST(RaceResults, ATestRunShowsThePenaltyOnItsTime)
{
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    // A test run shows its penalty apart from the time, and stores no record even when it is won.
    run.mechanism->testRun = true;
    run.mechanism->description.Set(MechTag("CCol"), 1.0f);
    run.mechanism->description.Set(MechTag("PeCr"), 100.0f);
    run.mechanism->description.Set(MechTag("timG"), 1000.0f);
    run.Start();
    // A rule that reports success ends the run won.
    auto* success = new GameMechComponent(run.mechanism.get());
    // The slot decides when a component is found, not what it is, so a plain component with a
    // ready outcome can stand in for a rule.
    run.mechanism->SetComponent(5, success);
    success->outcome = GameMechComponent::kSuccess;
    success->outcomeCode = 1;
    run.Frames(1, 0.1f);
    ASSERT_TRUE(run.mechanism->IsWon());
    // Its time, its penalty (half the limit: 5 %) and their sum.
    run.mechanism->GetPenalty()->score = 50.0f;
    // 100 s and the 5 % for half the limit: the base time, the 5 s penalty and the sum of 105 s
    // appear as three separate texts.
    run.mechanism->GetTime()->finalTime = 100.0f;
    run.mechanism->ShowResults();
    EXPECT_EQ(run.hud.Text("/:IsPenalty"), "1");
    EXPECT_EQ(run.hud.Text("/:BaseTime"), "1'40\"00");
    EXPECT_EQ(run.hud.Text("/:Penalty"), "0'05\"00");
    EXPECT_EQ(run.hud.Text("/:FinalTime"), "1'45\"00");
    EXPECT_FALSE(run.ledger.HasRecord(run.mechanism->GetChallengeKey()));
}

TEST(GameMechanism, TheRaceMarksItsCheckpoints)
{
    CourseRun run(GameMechanism::kKindSpeed, 1, 3);
    run.entities[0]->kind = EntityCheckPoint::kKindStart;
    // Replaces the index 3 the constructor gave. An entity with a negative index is not part of
    // the course and must not be marked.
    run.entities[2]->index = -1; // not on the course
    run.Start();
    EXPECT_TRUE(run.entities[0]->IsVisible());
    // The constructor cleared both flags, so whatever is set here comes from the run.
    EXPECT_NE(run.entities[0]->state & EntityCheckPoint::kFlagRacing, 0);
    EXPECT_NE(run.entities[1]->state & EntityCheckPoint::kFlagRacing, 0);
    EXPECT_EQ(run.entities[2]->state & EntityCheckPoint::kFlagRacing, 0);
    // A speed challenge's start checkpoint goes once reached.
    run.Touch(1);
    // Just hidden, not removed, so that a restart can show the same entity again.
    EXPECT_FALSE(run.entities[0]->IsVisible());
    run.mechanism->Restart();
    EXPECT_TRUE(run.entities[0]->IsVisible());
    // After the restart the race has not begun, so the racing mark must be gone until the next
    // start.
    EXPECT_EQ(run.entities[1]->state & EntityCheckPoint::kFlagRacing, 0);
}

TEST(GameMechanism, ARunSetsTheTrafficAndCopsAndPutsTheGpsBack)
{
    // The AI and GPS services are globals. They stay in place until both runs below have been
    // destroyed, which is why each run has a scope of its own.
    GSAI* saved = gpAI;
    GSAI ai;
    gpAI = &ai;
    MngGPS gps;
    gpGPS = &gps;
    {
        CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
        run.mechanism->description.Set(MechTag("ChTR"), 1.0f);
        run.mechanism->description.Set(MechTag("trat"), 3.0f);
        run.mechanism->description.Set(MechTag("ChCO"), 1.0f);
        run.mechanism->description.Set(MechTag("cops"), 4.0f);
        run.Start();
        // The traffic level of 3 becomes a density of 0.6, and the cop level of 4 gives the full
        // density of 1.
        EXPECT_FLOAT_EQ(ai.pool.trafficDensity, 0.6f);
        EXPECT_EQ(ai.pool.trafficAllowed, 1);
        EXPECT_FLOAT_EQ(ai.pool.copDensity, 1.0f);
        EXPECT_TRUE(ai.copManager.scoringOption);
        EXPECT_FALSE(ai.copManager.roadBlocksAllowed);
        EXPECT_EQ(ai.copsDisabled, 0);
        // The run turns the GPS display off; releasing the mechanism has to turn both switches on
        // again, or the display would stay dark after the race.
        EXPECT_EQ(gps.displaySwitches[0], 0);
        EXPECT_EQ(gps.participantCount, 1);
        run.mechanism->Restart();
        // A restart must not carry a running pursuit into the new attempt.
        EXPECT_FLOAT_EQ(ai.copManager.pursuitTimer, -1024.0f);
        run.mechanism->Release();
        EXPECT_EQ(gps.displaySwitches[0], 1);
        EXPECT_EQ(gps.displaySwitches[1], 1);
    }
    {
        CourseRun run(GameMechanism::kKindRace, 2, 2);
        // An instant challenge switches the cops off altogether, whatever the description says.
        run.mechanism->instantChallenge = true;
        run.Start();
        EXPECT_EQ(ai.copsDisabled, 1);
        EXPECT_FLOAT_EQ(ai.pool.copDensity, 0.0f);
    }
    gpGPS = nullptr;
    gpAI = saved;
}

TEST(GameMechanism, TheStartCameraLooksAtTheStartFromBehindAndAbove)
{
    testsupport::CameraServiceScope camera;
    {
        // The log is captured just for Init, which is given no database; the scope ends the
        // capture before anything worth seeing is logged.
        testsupport::StderrLog quiet;
        camera->Init(nullptr);
    }
    testsupport::CameraDbSpec spec;
    // The one camera in the cycle has type 20, so it must be the one the start makes active.
    spec.cycle = {20};
    testsupport::CameraRecordSpec chase;
    chase.type = 20;
    chase.name = "CHASE";
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {chase}}};
    const std::vector<uint8_t> image = testsupport::WriteCameraDb(spec);
    ASSERT_TRUE(camera->UseDatabase(image.data(), image.size()));

    CourseRun run(GameMechanism::kKindTimeAttack, 1, 1, EntityCheckPoint::kKindStart);
    // The expected camera follows from this point: 10 to the side, 12 up and 40 along z give (110,
    // 17, 40). It looks at a point 20 along z.
    run.entities[0]->world.row[3] = Vec4{100.0f, 5.0f, 0.0f, 1.0f};
    run.mechanism->description.Set(MechTag("Cock"), 1.0f);
    run.Start();
    ASSERT_NE(camera->activeCamera, nullptr);
    EXPECT_EQ(camera->activeCamera->type, 20);
    const CameraGame* active = camera->activeCamera;
    EXPECT_FLOAT_EQ(active->position.x, 110.0f);
    EXPECT_FLOAT_EQ(active->position.y, 17.0f);
    EXPECT_FLOAT_EQ(active->position.z, 40.0f);
    EXPECT_FLOAT_EQ(active->target.z, 20.0f);
    // The run began with the cockpit parameter on.
    EXPECT_TRUE(camera->forceCockpit);
    camera->Release();
}

TEST(GameMechanism, ParticipantsTakeTheirGridSlotsAndARaceStartsItsCinematicAheadOfTheStart)
{
    CourseRun run(GameMechanism::kKindRace, 3, 0);
    // An inactive participant takes no slot, so the one behind it moves up: participant 2 gets
    // slot 1, at x = 10, in a grid of 2.
    run.session.participants[1].active = false;
    run.mechanism->gridSlotTransform = [](int32_t slot, int32_t count, Matrix44& out) {
        // Writes the slot and the size of the grid into the position, so the test can read back
        // what the mechanism asked for.
        out.row[3] = Vec4{float(slot) * 10.0f, 0.0f, float(count), 1.0f};
        return true;
    };
    // The race's start is taken from this placement and moved 3.5 units along its third axis: z
    // goes from 7 to 10.5.
    run.mechanism->missionStartTransform.row[3] = Vec4{50.0f, 2.0f, 7.0f, 1.0f};
    run.Start();
    EXPECT_FLOAT_EQ(run.cars[0]->motion.worldTransform.row[3].x, 0.0f);
    EXPECT_FLOAT_EQ(run.cars[2]->motion.worldTransform.row[3].x, 10.0f); // the second active participant
    EXPECT_FLOAT_EQ(run.cars[2]->motion.worldTransform.row[3].z, 2.0f);
    EXPECT_FLOAT_EQ(run.cars[1]->motion.worldTransform.row[3].x, 0.0f);  // inactive: not placed
    const Matrix44 start = run.mechanism->ComputeStartTransform();
    EXPECT_FLOAT_EQ(start.row[3].x, 50.0f);
    EXPECT_FLOAT_EQ(start.row[3].z, 10.5f); // 3.5 along its third axis

    CourseRun solo(GameMechanism::kKindTimeAttack, 1, 0);
    // Outside a race, with no start checkpoint on the course, the start is simply where the
    // player's car stands, without any offset.
    solo.cars[0]->motion.interpolatedTransform.row[3] = Vec4{1.0f, 2.0f, 3.0f, 1.0f};
    EXPECT_FLOAT_EQ(solo.mechanism->ComputeStartTransform().row[3].z, 3.0f);
}

TEST(GameMechPenalty, ThePlayerCarReportsItsCollisionsWhileTheRaceRuns)
{
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    run.mechanism->description.Set(MechTag("CCol"), 1.0f);
    run.mechanism->description.Set(MechTag("PeCr"), 100.0f);
    CarState& car = *run.cars.front();
    run.Start();
    GameMechPenalty* penalty = run.mechanism->GetPenalty();
    ASSERT_NE(penalty, nullptr);
    // The penalty remembers the car it registered with, so it can take its listener back later.
    ASSERT_EQ(penalty->listenedCar, &car);
    // What the car state does for each collision it reports.
    const auto report = [&car](CarState* other) {
        // Empty entries are skipped, so a penalty that has withdrawn simply hears nothing.
        for (CarState::CollisionListenerEntry& entry : car.collisionListeners)
            if (entry.function)
                entry.function(1, other, nullptr, entry.data);
    };
    AiVehicle opponent, cop;
    // The kind decides the cost: 3 is a race opponent and free, while a cop of kind 1 costs as
    // much as a wall.
    opponent.kind = 3;
    cop.kind = 1;
    CarState opponentCar, copCar;
    opponentCar.aiVehicle = &opponent;
    copCar.aiVehicle = &cop;
    const float before = penalty->score;
    report(&opponentCar);
    EXPECT_FLOAT_EQ(penalty->score, before);
    report(&copCar);
    report(nullptr); // a wall
    // Two of the three reports cost 20 points each.
    EXPECT_FLOAT_EQ(penalty->score, before + 40.0f);
    EXPECT_TRUE(penalty->hit);
    // The race's stop, and a restart registering once more, leave one registration at most.
    run.mechanism->StopRace();
    // Stopping has to take the listener out of the car, otherwise collisions after the race would
    // still raise the score.
    EXPECT_EQ(penalty->listenedCar, nullptr);
    report(nullptr);
    EXPECT_FLOAT_EQ(penalty->score, before + 40.0f);
    run.mechanism->StartRace();
    run.mechanism->StartRace();
    // Starting twice in a row must not register twice, or each collision would be charged double.
    int registered = 0;
    for (const CarState::CollisionListenerEntry& entry : car.collisionListeners)
        registered += entry.function != nullptr;
    EXPECT_EQ(registered, 1);
    // A mechanism that goes away mid-race leaves the car nothing to call.
    run.mechanism.reset();
    // The car outlives the mechanism. An entry left behind would call into a destroyed penalty on
    // the next collision.
    for (const CarState::CollisionListenerEntry& entry : car.collisionListeners)
        EXPECT_EQ(entry.function, nullptr);
}

TEST(GameMechRaceHUD, InAMissionTheLapStartIsSpawnedAnewFromThePacksTemplateOfItsKind)
{
    // Sets the mission mode, in which the course spawns a new entity from a template instead of
    // changing the kind of the placed one.
    GameMode mode;
    mode.SetModeId(kMissionModeId);
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    ScenaricBank pack;
    uint8_t block[EntityCheckPoint::kBlockSize] = {};
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCodeOf("CHPT");
    // The code in the first four bytes of the record tells which type of entity to create from the
    // template.
    std::memcpy(header, &code, 4);
    std::vector<std::unique_ptr<EntityCheckPoint>> templates;
    // The order matters below: templates[0] is the start and templates[1] the finish.
    for (int32_t kind : {EntityCheckPoint::kKindStart, EntityCheckPoint::kKindFinish, EntityCheckPoint::kKindCheckpoint}) {
        templates.push_back(std::make_unique<EntityCheckPoint>());
        templates.back()->kind = kind;
        templates.back()->block = block;
        templates.back()->record = header;
        // The pack takes plain pointers while the vector above owns the templates, so the list is
        // emptied before the test ends.
        pack.entities.elements.push_back(templates.back().get());
    }
    scenaric.checkpointPack = &pack;
    // Holds the spawned entities, so its count shows whether replaced copies are removed. The
    // placed checkpoints are not part of it.
    MngActorWorld live;
    {
        CourseRun run(GameMechanism::kKindRace, 1, 3);
        run.mechanism->description.Set(GameMechanism::kParamLapsSwitch, 1.0f);
        run.mechanism->description.Set(MechTag("nblp"), 2.0f);
        EntityCheckPoint* loaded = run.entities[0].get();
        // A state bit set by hand, to show that the replacement takes over the state of the entity
        // it replaces.
        loaded->state |= 0x40u;
        // Copied before the start, because the course works with another entity afterwards.
        const Matrix44 placement = loaded->world;
        run.Start();
        // The course made checkpoint 1 its start: a new entity of the start template.
        EntityCheckPoint* start = run.mechanism->FindCheckPointByIndex(1);
        ASSERT_NE(start, nullptr);
        // The mechanism must find the new entity under the old index, at the old place.
        EXPECT_NE(start, loaded);
        EXPECT_EQ(start->templateEntity, templates[0].get());
        EXPECT_EQ(start->kind, EntityCheckPoint::kKindStart);
        EXPECT_TRUE(start->state & 0x40u);
        EXPECT_FLOAT_EQ(start->world.row[3].x, placement.row[3].x);
        EXPECT_EQ(live.GetEntityCount(), 1u);
        // In the last lap the lap start becomes the finish, again at the same place and index.
        EXPECT_TRUE(run.Touch(1));
        // After three seconds of the first lap the start becomes an ordinary checkpoint, so by the
        // finish the entity has been replaced three times.
        run.Frames(31, 0.1f);
        for (int32_t cp : {2, 3, 1})
            ASSERT_TRUE(run.Touch(cp)) << cp;
        run.Frames(31, 0.1f);
        EntityCheckPoint* finish = run.mechanism->FindCheckPointByIndex(1);
        ASSERT_NE(finish, nullptr);
        EXPECT_EQ(finish->templateEntity, templates[1].get());
        EXPECT_EQ(finish->index, 1);
        EXPECT_FLOAT_EQ(finish->world.row[3].x, placement.row[3].x);
        // Three entities were spawned one after another; a count of 1 means each went away when
        // its successor came.
        EXPECT_EQ(live.GetEntityCount(), 1u); // the copies it replaced are gone
        // The mechanism lets go of its checkpoints first, then the world that holds the spawned
        // ones is released.
        run.mechanism->Release();
    }
    live.Release();
    scenaric.checkpointPack = nullptr;
    pack.entities.elements.clear();
    gpScenaric = nullptr;
}

TEST(GameMechEliminator, TheEliminatedLeaveTheSessionAndTheListsReadEmptyAfterTheRelease)
{
    CourseRun run(GameMechanism::kKindRace, 3, 2);
    run.mechanism->description.Set(GameMechanism::kParamLapsSwitch, 1.0f);
    run.mechanism->description.Set(MechTag("nblp"), 0.0f);
    run.Start();
    auto* eliminator = static_cast<GameMechEliminator*>(run.mechanism->GetComponent(GameMechanism::kComponentEliminator));
    ASSERT_NE(eliminator, nullptr);
    // Called directly with the participant's index, without driving any laps. Leaving the race
    // also makes the participant inactive in the session.
    eliminator->Eliminate(2);
    EXPECT_FALSE(run.session.participants[2].active);
    EXPECT_TRUE(run.session.participants[1].active);
    // Called for its side effect: it fills the lists and binds them to the movie.
    eliminator->GetResult(run.hud.player);
    EXPECT_NE(run.hud.Text("/:NameList").find("driver1"), std::string::npos);
    // The movie held the buffers by reference: after the release it reads a constant empty text.
    run.mechanism->Release();
    // A text still bound to a freed buffer would be read from dead memory, so each list the
    // eliminator binds has to be given an empty text on release.
    for (const char* list : {"/:NameList", "/:TimeList", "/:PosList", "/:NamePlayerList", "/:PosPlayerList"})
        EXPECT_EQ(run.hud.Text(list), "") << list;
}

TEST(GameMechRaceHUD, TheCoursesListsReadEmptyAfterTheReleaseAndALongListStopsAtItsBuffer)
{
    CourseRun run(GameMechanism::kKindRace, 2, 2);
    run.Start();
    GameMechRaceHUD* course = run.Course();
    ASSERT_NE(course, nullptr);
    course->GetResult(run.hud.player);
    EXPECT_NE(run.hud.Text("/:NameList").find("driver2"), std::string::npos);
    // The course owns its lists too, and the same rule holds for it: the movie outlives them and
    // must not keep pointing at them.
    run.mechanism->Release();
    EXPECT_EQ(run.hud.Text("/:NameList"), "");
    EXPECT_EQ(run.hud.Text("/:TimeList"), "");

    MechanismResultLists lists;
    // Longer than the buffer. The text is cut one character short of its size to leave room for
    // the closing zero, and the newline added to the full buffer is dropped.
    const std::string name(600, 'n');
    MechanismResultLists::Append(lists.nameList, name.c_str());
    MechanismResultLists::Append(lists.nameList, "\n");
    EXPECT_EQ(std::string(lists.nameList).size(), sizeof(lists.nameList) - 1);
}

TEST(GameMechPenalty, ALimitOfZeroTellsTheListenerNothingAndShowsNoNaN)
{
    struct Recorder : GameMechPenaltyListener {
        int calls = 0;
        bool OnPenalty(float, float) override { return ++calls, true; }
    } listener;
    CourseRun run(GameMechanism::kKindTimeAttack, 1, 0);
    run.mechanism->description.Set(MechTag("offR"), 1.0f);
    // A limit of 0 would make the ratio of score to limit a division by zero. The ratio is defined
    // as 0 instead, and the listener hears nothing.
    run.mechanism->description.Set(MechTag("PeCr"), 0.0f);
    run.mechanism->penaltyListener = &listener;
    run.Start();
    GameMechPenalty* penalty = run.mechanism->GetPenalty();
    ASSERT_NE(penalty, nullptr);
    run.cars[0]->carFlags = CarState::kMotionValid;
    run.cars[0]->motion.wheelsInContact = 4;
    run.cars[0]->motion.wheelsOnRoad = 0;
    // The car is fully off the road, so the rule does work during these frames, and the silence
    // comes from the limit alone.
    run.Frames(4, 0.5f);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_FLOAT_EQ(run.mechanism->PenaltyRatio(), 0.0f);
    const std::string shown = run.hud.Text("/:Score_driving_tmp");
    // A NaN printed into the HUD would show up as this text.
    EXPECT_EQ(shown.find("nan"), std::string::npos) << shown;
}

TEST(GameMechInstantChallenge, ADuelOfTwoDriversShowsBothWithTheOwnRecordReset)
{
    InstantChallengeBlock block;
    block.duel = 1;
    block.opponent = 12;
    block.stake = 500;
    // A duel fills one record, for the rival; the player's own line is kept separately by the
    // board.
    block.records[0] = {true, "rival", false, false};
    CourseRun run(GameMechanism::kKindRace, 2, 2);
    run.mechanism->instantChallenge = true;
    run.mechanism->instantChallengeBlock = &block;
    run.Start();
    auto* board = static_cast<GameMechInstantChallenge*>(run.mechanism->GetComponent(GameMechanism::kComponentInstantChallenge));
    ASSERT_NE(board, nullptr);
    // One crossing against two puts the player second, so the rival is listed first and collects
    // the stake.
    run.session.participants[0].passed = 1;
    run.session.participants[1].passed = 2; // the rival is ahead
    // A restart's movie pause ends where the board shows, at its start and while it fills.
    GSFlash* savedFlash = gpFlash;
    // The board reaches the movie service through this pointer, which is put back once the pause
    // has been checked.
    gpFlash = &gFlash;
    gFlash.Pause();
    // Entering the results ends the pause at once, before any update has run.
    run.mechanism->SetState(GameMechanism::kResults);
    EXPECT_FALSE(gFlash.IsPaused());
    // The own record is reset to 0 and 999 on showing, so nothing from an earlier duel is
    // displayed.
    EXPECT_EQ(board->own.words[0], 0);
    EXPECT_EQ(board->own.words[1], 999);
    EXPECT_TRUE(block.records[0].highlight);
    // Paused again to show that the update which fills the board ends the pause as well, not just
    // the change of state.
    gFlash.Pause();
    run.Frames(1, 0.6f);
    EXPECT_FALSE(gFlash.IsPaused());
    gpFlash = savedFlash;
    char plus[32], minus[32];
    EXPECT_EQ(run.hud.Text("/:Player1Name"), "rival");
    EXPECT_EQ(run.hud.Text("/:Player1Money"), std::string("+") + FormatThousands(plus, 500));
    EXPECT_EQ(run.hud.Text("/:Player2Money"), std::string("-") + FormatThousands(minus, 500));
    EXPECT_EQ(run.hud.Text("/:my_rank"), "2");
    // A lost duel adds nothing to the list of wins, whereas the winner of the four-driver
    // challenge gets the opponent's number there.
    EXPECT_TRUE(block.wins.empty());
}
