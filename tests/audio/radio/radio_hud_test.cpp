// The program's radio HUD: its draw hooks in the Flash service's render hooks and its 2D file
// collection, the Flash service's own.
#include "audio/radio/radio_hud.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/gs_flash.h"

#include <gtest/gtest.h>

namespace {

struct RadioHudHookCall {
    void* list = nullptr;
    void* user = nullptr;
    int calls = 0;
};
RadioHudHookCall gRadioHudHookCall;

void RecordRadioHudHook(void* list, void* user)
{
    gRadioHudHookCall.list = list;
    gRadioHudHookCall.user = user;
    ++gRadioHudHookCall.calls;
}

void OtherRadioHudHook(void*, void*) {}

} // namespace

TEST(ProgramRadioHud, ItsDrawHooksAreCalledByTheFlashHooksWithTheListAndTheirUserData)
{
    SetRadioHud(nullptr);
    RadioHud& hud = GetRadioHud();
    const uint32_t before = gFlashRenderHooks.Count();
    int user = 0;
    hud.RegisterRenderHook("radio_lure", &RecordRadioHudHook, &user);
    hud.RegisterRenderHook("radio_other", &OtherRadioHudHook, nullptr);
    ASSERT_EQ(gFlashRenderHooks.Count(), before + 2);
    EXPECT_STREQ(gFlashRenderHooks.At(before).name, "radio_lure");

    // The movie drawing its sprite "radio_lure" reaches the radio's hook with its draw list.
    int listStandIn = 0;
    auto* list = reinterpret_cast<FlashDrawTarget*>(&listStandIn);
    gRadioHudHookCall = {};
    gFlashRenderHooks.Dispatch(list, 0.0f, nullptr, nullptr, "radio_lure");
    EXPECT_EQ(gRadioHudHookCall.calls, 1);
    EXPECT_EQ(gRadioHudHookCall.list, static_cast<void*>(list));
    EXPECT_EQ(gRadioHudHookCall.user, &user);

    // Unregistering one hook leaves the other.
    hud.UnregisterRenderHook(&RecordRadioHudHook);
    ASSERT_EQ(gFlashRenderHooks.Count(), before + 1);
    EXPECT_STREQ(gFlashRenderHooks.At(before).name, "radio_other");
    gFlashRenderHooks.Dispatch(list, 0.0f, nullptr, nullptr, "radio_lure");
    EXPECT_EQ(gRadioHudHookCall.calls, 1);
    hud.UnregisterRenderHook(&OtherRadioHudHook);
    EXPECT_EQ(gFlashRenderHooks.Count(), before);
}

TEST(ProgramRadioHud, ItsFileCollectionIsTheFlashServicesWhileTheServiceIsInstalled)
{
    SetRadioHud(nullptr);
    RadioHud& hud = GetRadioHud();
    EXPECT_EQ(hud.GetCollection2D(), nullptr);
    ASSERT_TRUE(gFlash.Init(nullptr));
    EXPECT_NE(gFlash.GetCollection2D(), nullptr);
    EXPECT_EQ(hud.GetCollection2D(), gFlash.GetCollection2D());
    gFlash.Release();
    EXPECT_EQ(hud.GetCollection2D(), nullptr);
}
