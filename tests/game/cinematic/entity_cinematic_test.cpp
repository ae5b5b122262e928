#include "filesystem/bank.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "support/cinematic_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct EventLog : CinematicPlayer {
    std::vector<int32_t> events;
    bool OnCinematicEvent(int32_t event, EntityCinematic*) override
    {
        events.push_back(event);
        return true;
    }
};

// The writer's ten-second sample, bound from its own scene bank.
struct SampleCinematic {
    std::vector<uint8_t> block, scene, bankImage;
    BankData bank;
    EntityCinematic cinematic;
    EventLog log;

    SampleCinematic()
    {
        testsupport::WriteCinSample(&block, &scene);
        bankImage = testsupport::WriteCinSceneBank({{"scene01", scene}});
        bank.Parse(bankImage.data(), uint32_t(bankImage.size()));
        cinematic.name = "C_SAMPLE";
        cinematic.listener = &log;
        cinematic.SetBlock(block.data(), block.size(), &bank);
    }
};

} // namespace

TEST(EntityCinematic, EventsOfARunToTheEndAndOfASkip)
{
    MngCinematics manager;
    manager.Init(nullptr);
    SampleCinematic run;
    run.cinematic.endMarginMs = 500.0f;
    ASSERT_TRUE(run.cinematic.Play(9.0f));
    EXPECT_EQ(manager.FindPlaying(), &run.cinematic);
    for (int i = 0; i < 4; ++i)
        manager.UpdateCinematics(0.0f, 0.4f);
    EXPECT_EQ(run.log.events, (std::vector<int32_t>{0, 10, 5, 6, 6, 7, 2, 3, 9}));
    EXPECT_TRUE(run.cinematic.IsFinished());
    EXPECT_EQ(manager.FindPlaying(), nullptr);

    // A stop request (a skip) finishes on the next update.
    SampleCinematic skipped;
    ASSERT_TRUE(skipped.cinematic.Play(0.0f));
    skipped.cinematic.flags |= EntityCinematic::kFlagStopRequested;
    manager.UpdateCinematics(0.0f, 0.1f);
    EXPECT_EQ(skipped.log.events, (std::vector<int32_t>{0, 10, 5, 2, 3, 9}));
}

TEST(EntityCinematic, PlayNeedsAnEnabledManagerAndABindingBlock)
{
    SampleCinematic noManager;
    EXPECT_FALSE(noManager.cinematic.Play());
    EXPECT_TRUE(noManager.log.events.empty());

    MngCinematics manager; // not enabled until its init
    SampleCinematic disabled;
    EXPECT_FALSE(disabled.cinematic.Play());
    manager.Init(nullptr);
    SampleCinematic broken;
    broken.block[8] = 0x99; // the "CIN!" version
    EXPECT_FALSE(broken.cinematic.Play());
    EXPECT_EQ(broken.log.events, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(manager.GetMainCount(), 0);
}
