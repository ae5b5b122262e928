#include "game_system.h"

#include <gtest/gtest.h>

namespace {

int gRefreshes = 0;

struct ReleaseOnly : GameSystem {
    void Release() override {}
};

TEST(GameSystemBase, DefaultsDebugPanelAndInstall)
{
    ReleaseOnly service;
    EXPECT_STREQ(service.GetName(), "NoName");
    EXPECT_EQ(service.GetUpdateGroup(), -1);
    EXPECT_TRUE(service.HasDebugPanel());
    service.SetDisabled(true);
    auto* instance = reinterpret_cast<EngineInstance*>(&service); // any non-null address
    EXPECT_TRUE(service.Init(instance));
    EXPECT_FALSE(service.IsDisabled()); // install clears the disabled bit
    EXPECT_EQ(service.GetInstance(), instance);
    // A service that draws no panel of its own drops out of the debug menu's list.
    service.DrawDebug(0.0f);
    EXPECT_FALSE(service.HasDebugPanel());
}

TEST(GameSystemBase, EveryBaseStartRefreshesTheWorldStreamingOnce)
{
    SetStreamingRefreshHook([] { ++gRefreshes; });
    ReleaseOnly a, b;
    a.OnStart();
    b.OnStart();
    EXPECT_EQ(gRefreshes, 2);
    SetStreamingRefreshHook(nullptr);
    a.OnStart();
    EXPECT_EQ(gRefreshes, 2);
}

TEST(ManagerBase, PhaseDefaults)
{
    struct M : Manager {
    } manager;
    EXPECT_STREQ(manager.GetName(), "NoName");
    EXPECT_EQ(manager.GetUpdatePhase(), 0);
    manager.SetUpdatePhase(3);
    EXPECT_EQ(manager.GetUpdatePhase(), 3);
    EXPECT_TRUE(manager.Init(nullptr));
}

} // namespace
