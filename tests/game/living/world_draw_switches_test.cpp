// What the house modes and the market's showroom leave of the streamed world's drawing: the
// area, sector and level-terrain passes and the areas' and sectors' one-shot refresh.
#include "game/living/gm_garage.h"
#include "game/living/gm_living.h"
#include "game/living/trading_showroom.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"

#include "support/log_capture.h"
#include <gtest/gtest.h>

#include <functional>

namespace {

struct DrawSwitches {
    bool areas, sectors, areasOnce, sectorsOnce, levelTerrain;
};

DrawSwitches Read(const StreamingManager& s)
{
    return {s.drawAreas, s.drawSectors, s.drawAreasOnce, s.drawSectorsOnce, s.drawLevelTerrain};
}

} // namespace

TEST(WorldDrawSwitches, TheHouseModesAndTheShowroomSwitchTheWorldsPasses)
{
    GSWorld world;
    StreamingManager streaming;
    GSWorld* savedWorld = gpWorld;
    gpWorld = &world;
    world.SetStreamingManager(&streaming);
    struct Step {
        const char* what;
        std::function<void()> act;
        DrawSwitches expected;
    };
    GMGarage garage;
    GMLiving living;
    TradingShowroom showroom;
    const Step steps[] = {
        // Underground: nothing of the world is drawn.
        {"garage init", [&] { garage.Init(nullptr); }, {false, false, false, false, false}},
        {"garage release", [&] { garage.Release(); }, {true, true, false, false, true}},
        {"living init", [&] { living.Init(nullptr); }, {true, true, false, false, true}},
        // The showroom hides the world behind its interior: areas and sectors drawn once
        // more, the level terrain not at all; leaving it shows the world again.
        {"showroom in", [&] { showroom.OnFade(0); }, {true, true, true, true, false}},
        {"showroom out", [&] { showroom.OnFadedOut(); }, {true, true, true, true, true}},
        {"living release", [&] { living.Release(); }, {true, true, true, true, true}},
    };
    streaming.drawAreas = streaming.drawSectors = streaming.drawLevelTerrain = true;
    for (const Step& step : steps) {
        {
            testsupport::StderrLog quiet;
            step.act();
        }
        const DrawSwitches got = Read(streaming);
        EXPECT_EQ(got.areas, step.expected.areas) << step.what;
        EXPECT_EQ(got.sectors, step.expected.sectors) << step.what;
        EXPECT_EQ(got.areasOnce, step.expected.areasOnce) << step.what;
        EXPECT_EQ(got.sectorsOnce, step.expected.sectorsOnce) << step.what;
        EXPECT_EQ(got.levelTerrain, step.expected.levelTerrain) << step.what;
    }
    world.SetStreamingManager(nullptr);
    gpWorld = savedWorld;
}
