// What the AI service's install hands to the others and its release takes back: the bot table
// as the races' AI car list, the police's guard of the movies' travel commands and the tutorial
// step the bots read; and the order of its install steps.
#include "ai/ai_bot_manager.h"
#include "ai/ai_debug_draw.h"
#include "debug/debug_draw_list.h"
#include "ai/ai_race_car_list.h"
#include "ai/gs_ai.h"
#include "flash/mng_flash.h"

#include <gtest/gtest.h>

#include <memory>

TEST(AiServiceInstall, TheBotTableIsTheRacesCarListAndTheMovieGuardThePolicesUntilTheRelease)
{
    GSAI* const saved = gpAI;
    AiRaceCarList* const savedList = gpAiRaceCarList;
    const MovieCommandGuard savedGuard = gMovieCommandGuard;
    gpAiRaceCarList = nullptr;
    gMovieCommandGuard = nullptr;
    {
        auto ai = std::make_unique<GSAI>();
        ai->Init(nullptr);
        EXPECT_EQ(gpAiRaceCarList, &ai->botManager.table);
        EXPECT_EQ(gMovieCommandGuard, &GSAI::GuardMovieCommand);
        ASSERT_TRUE(ai->botManager.tutorialStep);
        EXPECT_EQ(ai->botManager.tutorialStep(), 0) << "no scene mode runs";
        ai->Release();
        EXPECT_EQ(gpAiRaceCarList, nullptr);
        EXPECT_EQ(gMovieCommandGuard, nullptr);
    }
    {
        // A list installed by another keeps its place through the service's life.
        AiBotTable other;
        gpAiRaceCarList = &other;
        auto ai = std::make_unique<GSAI>();
        ai->Init(nullptr);
        EXPECT_EQ(gpAiRaceCarList, &other);
        ai->Release();
        EXPECT_EQ(gpAiRaceCarList, &other);
    }
    gpAiRaceCarList = savedList;
    gMovieCommandGuard = savedGuard;
    gpAI = saved;
}

namespace {

// What the install had done when its debug draw asked for its background list.
struct InstallOrderSeen {
    GSAI* ai = nullptr;
    bool asked = false;
    float lastCullTime = 0.0f;
    bool optimiserCreated = true;
};
InstallOrderSeen gInstallOrderSeen;

std::unique_ptr<DebugDrawList> InstallOrderMakeList()
{
    gInstallOrderSeen.asked = true;
    gInstallOrderSeen.lastCullTime = gInstallOrderSeen.ai->pool.culling.lastCullTime;
    gInstallOrderSeen.optimiserCreated = gInstallOrderSeen.ai->pathOptimizerPool.Enabled();
    return nullptr;
}

} // namespace

TEST(AiServiceInstall, TheDebugDrawComesAfterTheCullingAndBeforeThePoliceBotsOptimiserAndBubble)
{
    GSAI* const saved = gpAI;
    const AiDebugDrawHooks savedHooks = gAiDebugDrawing;
    GetAiDebugDraw().DestroyBackground();
    gAiDebugDrawing.makeList = InstallOrderMakeList;
    auto ai = std::make_unique<GSAI>();
    gInstallOrderSeen = InstallOrderSeen{ai.get()};
    ai->pool.culling.lastCullTime = 12.0f;
    ai->Init(nullptr);
    EXPECT_TRUE(gInstallOrderSeen.asked);
    EXPECT_EQ(gInstallOrderSeen.lastCullTime, -1.0f) << "the culling state is cleared first";
    EXPECT_FALSE(gInstallOrderSeen.optimiserCreated) << "the path optimiser comes after the debug draw";
    EXPECT_TRUE(ai->pathOptimizerPool.Enabled());
    ai->Release();
    ai.reset();
    gAiDebugDrawing = savedHooks;
    gpAI = saved;
}
