// The mission's replay over the real physics and car states: the countdown's "3" lays the
// ring out for the recorded cars and starts recording, and the results offer the replay only
// once something was recorded, ending the recording there.
#include "game/mission/gm_mission.h"

#include "ai/game_session_offline.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/mechanism_hud_movie.h"
#include "game/mission/replay_config.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/disk_car_test.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class MissionReplayTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        savedConfig = gReplayRecorderConfig;
        const uint32_t config[5] = {2000000, 2, 5, 2, 50};
        std::memcpy(gReplayRecorderConfig.recorderConfig, config, sizeof config);
        gReplayRecorderConfig.shotFrequency[0] = gReplayRecorderConfig.shotFrequency[1] = 1;
        DiskCarTest::SetUp(); // the physics start sets the controller up
        gpScenaric = &scenaric;
    }
    void TearDown() override
    {
        scenaric.localPlayer.carState = nullptr;
        gpScenaric = nullptr;
        gReplayController.movie = nullptr;
        gReplayController.stopRequest = false;
        DiskCarTest::TearDown();
        gReplayRecorderConfig = savedConfig;
    }
    void Frames(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            physics->Update(0.0f, 0.01f);
            cars.Update(0.0f, 0.01f);
        }
    }

    ReplayRecorderConfig savedConfig;
    GSScenaric scenaric;
    ReplayController& replay = gReplayController;
};

} // namespace

TEST_F(MissionReplayTest, TheCountdownRecordsThePlayersCarAndTheResultsOfferWhatWasRecorded)
{
    ASSERT_TRUE(replay.initialised);
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->physicsVehicle, nullptr);
    scenaric.localPlayer.carState = car;
    {
        PhysicsLock lock;
        car->physicsVehicle->SetIgnition(true, false);
    }
    Frames(100);

    mechtest::HudMovie hud;
    GameSessionOffline session;
    {
        GMMission mission;
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindTimeAttack);
        mission.SetHudMovie(hud.player);
        mission.SetSession(&session);
        mission.SetPlayerCar(car, car->physicsVehicle);
        const auto results = [&] {
            EXPECT_TRUE(mission.OnFlashMessage(MechTag("resu"), hud.player));
            return hud.player->GetVariableInt("/:IsReplay");
        };

        // Nothing recorded yet: nothing to offer.
        EXPECT_EQ(results(), 0);
        EXPECT_FALSE(replay.stopRequest);

        hud.player->SetVariableString("/:WhatCam", "3");
        EXPECT_TRUE(mission.OnFlashMessage(MechTag("321g"), hud.player));
        EXPECT_EQ(replay.vehicleCount, 1);
        EXPECT_GT(replay.frameCount, 0);
        EXPECT_EQ(replay.state, ReplayController::kRecording);
        Frames(50);
        EXPECT_GT(replay.recordedFrames, 0);

        // A test run's results offer nothing, and the recording runs on.
        mission.SetTestRun(true);
        EXPECT_EQ(results(), 0);
        EXPECT_FALSE(replay.stopRequest);
        mission.SetTestRun(false);

        EXPECT_EQ(results(), 1);
        EXPECT_TRUE(replay.stopRequest);
        const int32_t recorded = replay.recordedFrames;
        Frames(1);
        // The next record step takes the last frame and ends the recording; the ring keeps it.
        EXPECT_EQ(replay.state, ReplayController::kIdle);
        EXPECT_FALSE(replay.stopRequest);
        EXPECT_EQ(replay.recordedFrames, recorded + 1);

        mission.SetPlayerCar(nullptr, nullptr);
        mission.SetMechanism(GameMechanism::kGameSolo, GameMechanism::kKindNone);
    }
}
