// What the race opponents read of a running mission through the race hooks the mission fills:
// the car at each place of the race HUD's ranking, the next check point of a car's participant
// (wrapped through the laps) and the rubber band's values, the handling marks of the player's
// car and of the opponent slot's car; and what the police ask of it.
#include "game/mission/gm_mission.h"

#include "../../ai/road_network_fixture.h"
#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_veh_bhv_opponent.h"
#include "ai/gs_ai.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "player_data/saved_road_discovery.h"
#include "support/ai_pool_cars.h"
#include "support/list_game_session.h"
#include "support/road_network_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

AiVehiclePhysics HandlingMark(int32_t carId, float mark)
{
    AiVehiclePhysics entry;
    entry.database_id = carId;
    entry.handling_mark = mark;
    return entry;
}

// Where along the road a position stands.
std::tuple<int32_t, int32_t, float> Along(const AiRoadPos& p)
{
    return {int32_t(p.segment), int32_t(p.piece), p.t};
}

} // namespace

TEST(GMMissionRaceFacts, TheOpponentsReadStandingsNextCheckpointsAndHandlingMarksOfTheRace)
{
    BoundRoadImages images(testsupport::WriteRoadNetwork(testsupport::MultiLaneRoadNetwork()));
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    GSCarState carStates;
    CarState* player = testsupport::AiPoolCars::ClaimLocalPlayerCar(carStates);
    ASSERT_NE(player, nullptr);
    player->carId = 117;
    const AiConfig savedConfig = gAiConfig;
    gAiConfig.vehiclePhysics[0] = HandlingMark(117, 80.0f);
    gAiConfig.vehiclePhysics[1] = HandlingMark(1007, 100.0f);
    gAiConfig.vehiclePhysicsCount = 2;
    CarState others[3];
    {
        GMMission mission;
        ASSERT_TRUE(gAiRaceHooks.standingAt && gAiRaceHooks.nextCheckpoint && gAiRaceHooks.raceValues);
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindRace);
        GameMechanism* mechanism = mission.GetMechanism();
        ASSERT_NE(mechanism, nullptr);
        // Three check points along the road, facing along it.
        EntityCheckPoint points[3];
        for (int32_t i = 0; i < 3; ++i) {
            points[i].index = i + 1;
            points[i].state &= ~(EntityCheckPoint::kFlagActive | EntityCheckPoint::kFlagRacing);
            points[i].world.row[0] = Vec4{0, 0, -1, 0};
            points[i].world.row[1] = Vec4{0, 1, 0, 0};
            points[i].world.row[2] = Vec4{1, 0, 0, 0};
            points[i].world.row[3] = Vec4{100.0f + 400.0f * float(i), 0, 2, 1};
        }
        mechanism->SetCourse({&points[0], &points[1], &points[2]});
        GameMechRaceHUD* hud = mechanism->GetRaceHud();
        ASSERT_NE(hud, nullptr);
        testsupport::ListGameSession session;
        session.participants.resize(4);
        session.participants[0].car = player;
        session.participants[0].isLocalPlayer = true;
        for (int32_t i = 1; i < 4; ++i)
            session.participants[size_t(i)].car = &others[i - 1];
        mechanism->session = &session;

        // Standings: the ranking holds participant indices, leader first.
        hud->ranking = {2, 0, 3, 1};
        const CarState* standings[] = {nullptr, &others[1], player, &others[2], &others[0], nullptr};
        for (int32_t place = 0; place <= 5; ++place)
            EXPECT_EQ(gAiRaceHooks.standingAt(place), standings[place]) << place;

        // The next check point: the one after the participant's count of passed ones; none
        // after the last, and none for a car outside the race.
        testsupport::ListParticipant& runner = session.participants[2];
        AiRoadPos at;
        int32_t number = 0;
        for (int32_t passed = 0; passed < 3; ++passed) {
            runner.passed = passed;
            ASSERT_TRUE(gAiRaceHooks.nextCheckpoint(&others[1], &at, &number)) << passed;
            EXPECT_EQ(number, passed + 1);
            ASSERT_NE(at.road, nullptr) << passed;
            EXPECT_EQ(at.road, points[passed].roadPos.road) << passed;
            EXPECT_EQ(Along(at), Along(points[passed].roadPos)) << passed;
        }
        EXPECT_LT(Along(points[0].roadPos), Along(points[1].roadPos));
        EXPECT_LT(Along(points[1].roadPos), Along(points[2].roadPos));
        runner.passed = 3;
        EXPECT_FALSE(gAiRaceHooks.nextCheckpoint(&others[1], &at, &number));
        CarState stranger;
        EXPECT_FALSE(gAiRaceHooks.nextCheckpoint(&stranger, &at, &number));
        // With laps, the count runs on past the lap's last check point to its first again.
        mechanism->description.Set(GameMechanism::kParamLapsSwitch, 1.0f);
        hud->lapStartBase = 0;
        hud->checkpointsPerLap = 3;
        for (const auto& [passed, point] : {std::pair{2, 2}, std::pair{3, 0}, std::pair{4, 1}}) {
            runner.passed = passed;
            ASSERT_TRUE(gAiRaceHooks.nextCheckpoint(&others[1], &at, &number)) << passed;
            EXPECT_EQ(Along(at), Along(points[point].roadPos)) << passed;
        }

        // The rubber band: the player's car's mark and the slot's car's (100 for a car the
        // configuration does not list; none for an empty slot).
        RaceOpponents& opponents = mission.GetOpponents();
        opponents.slots[0].carId = 1007;
        opponents.slots[1].carId = 1003;
        opponents.filled = 2;
        float mine = 0.0f, theirs = 0.0f;
        ASSERT_TRUE(gAiRaceHooks.raceValues(0, &mine, &theirs));
        EXPECT_FLOAT_EQ(mine, 80.0f);
        EXPECT_FLOAT_EQ(theirs, 100.0f);
        EXPECT_FLOAT_EQ(AiRubberBandMaxAccel(mine / theirs, 1, 1.0f),
                        std::clamp(std::pow(0.8f, 1.3f) * 0.88f, 0.75f, 1.0f));
        ASSERT_TRUE(gAiRaceHooks.raceValues(1, &mine, &theirs));
        EXPECT_FLOAT_EQ(theirs, 100.0f);
        ASSERT_TRUE(gAiRaceHooks.raceValues(2, &mine, &theirs));
        EXPECT_LT(theirs, 0.0f);

        mechanism->session = nullptr;
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
    // The mission's end takes its answers back.
    EXPECT_EQ(gAiRaceHooks.standingAt, nullptr);
    EXPECT_EQ(gAiRaceHooks.raceValues, nullptr);
    gAiConfig = savedConfig;
    gpScenaric = nullptr;
}

// The police ask a running mission whether it counts offences (while its police parameter
// "ChCO" is on) and whether it charges fines (every mission does); its end takes both back.
TEST(GMMissionRaceFacts, AMissionCountsOffencesWhileItsPoliceParameterIsOnAndChargesItsFines)
{
    GSAI ai;
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    GameParameter* police = scenaric.currentDescription.FindParameter(MechTag("ChCO"));
    ASSERT_NE(police, nullptr);
    {
        GMMission mission;
        const AiCopMng::Hooks& hooks = ai.copManager.hooks;
        ASSERT_TRUE(hooks.missionAllowsInfringement && hooks.missionChargesFines);
        for (const int32_t value : {0, 1}) {
            police->value = value;
            EXPECT_EQ(hooks.missionAllowsInfringement(0), value > 0) << value;
        }
        EXPECT_TRUE(hooks.missionChargesFines());
    }
    EXPECT_FALSE(ai.copManager.hooks.missionAllowsInfringement);
    EXPECT_FALSE(ai.copManager.hooks.missionChargesFines);
    gpScenaric = nullptr;
}

// A check point's road is the road it stands on, over every road: a new career has driven
// none of them, and the opponents still aim at the check point itself.
TEST(GMMissionRaceFacts, ACheckPointFindsItsOwnRoadInACareerThatHasDrivenNone)
{
    BoundRoadImages images(testsupport::WriteRoadNetwork(testsupport::GridNetwork(3, 3)));
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    SavedRoadDiscovery nothingDriven;
    const SavedRoadDiscovery* savedCareer = SavedRoadDiscovery::Current();
    SavedRoadDiscovery::SetCurrent(&nothingDriven);
    {
        GMMission mission;
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindRace);
        GameMechanism* mechanism = mission.GetMechanism();
        ASSERT_NE(mechanism, nullptr);
        // Half way along the road from junction (300, 200) to (300, 300), far from the first road.
        EntityCheckPoint point;
        point.index = 1;
        point.world.row[3] = Vec4{300.0f, 0.0f, 250.0f, 1.0f};
        mechanism->SetCourse({&point});
        AiRoadPos at;
        ASSERT_TRUE(mission.GetCheckpoint(1, at));
        ASSERT_NE(at.road, nullptr);
        const AiVec4 on = at.GetOffsetPoint(0.0f, 0.0f);
        EXPECT_NEAR(on.x, 300.0f, 1.0f);
        EXPECT_NEAR(on.z, 250.0f, 1.0f);
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
    SavedRoadDiscovery::SetCurrent(savedCareer);
    gpScenaric = nullptr;
}
