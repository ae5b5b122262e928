// The try-out drive: the countdown on the HUD movie (its texts, its stand-still while the
// HUD is hidden, the quit at the end), the quit rules with the police and without a spot,
// the passenger seat rule, the police switched on and off, and the owned car coming back.
#include "ai/gs_ai.h"
#include "game/gm_test_car.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "hud_test_movies.h"
#include "krv_instance.h"
#include "player_data/career_hooks.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "support/manual_timer_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

// A try-out whose world keeps the HUD hidden on request.
class HidingTestCar : public GMTestCar {
public:
    // Stands in for the world's own answer, so a test can hide and show the HUD between two calls
    // of UpdateCountdown.
    bool IsHudHidden() const override { return hidden; }
    bool hidden = false;
};

// Runs the mode without the game program: a hand-driven clock, an engine made with a null first
// argument, and a fresh try-out per test.
class TestCarModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global and would carry over from one test to the next, so they are
        // reset here and again in TearDown.
        gTestCarSettings = TestCarSettings{};
        // Starts from mode 9, so that a later GM_SHOP in the engine can only come from the drive's
        // own request.
        engine.RequestGameMode(9);
        mode = std::make_unique<HidingTestCar>();
        mode->SetFadeFlags(0);
    }
    void TearDown() override
    {
        mode.reset();
        gTestCarSettings = TestCarSettings{};
    }
    // Joins the movie's three text fields as minutes, seconds and hundredths, so 120 s left reads
    // "02:00:00".
    std::string Clock(const hudtest::Movie& hud) const
    {
        return hud.Text("/:Min") + ":" + hud.Text("/:Sec") + ":" + hud.Text("/:Cent");
    }

    testsupport::ManualTimerClock clock;
    // Built from the clock, so it must stay declared after it: members are initialised in
    // declaration order.
    GSTimer timer{clock.Make()};
    EngineInstance engine{nullptr, 0};
    std::unique_ptr<HidingTestCar> mode;
};

} // namespace

TEST_F(TestCarModeTest, TheCountdownShowsMinutesSecondsAndHundredthsAndEndsTheDrive)
{
    hudtest::Movie hud(testsupport::FlashHudMovie());
    ASSERT_NE(hud.player, nullptr);
    GMTestCar::SetDuration(120.0f);
    // The first call with a movie that has the time texts starts the countdown at the time passed
    // in: start 10, duration 120, so the end is at 130.
    mode->UpdateCountdown(hud.player, 0.0f, 10.0f);
    EXPECT_EQ(mode->GetCountdownStart(), 10.0f);
    EXPECT_EQ(Clock(hud), "02:00:00");
    // Leaves 59.994 s. The hundredths are cut off, not rounded, so the clock reads 59:99.
    mode->UpdateCountdown(hud.player, 0.016f, 130.0f - 59.994f);
    EXPECT_EQ(Clock(hud), "00:59:99");
    EXPECT_FALSE(mode->IsExitRequested());
    mode->UpdateCountdown(hud.player, 0.016f, 130.0f);
    EXPECT_FALSE(mode->IsExitRequested()) << "the end is reached, not passed";
    // Past the end without a spot: the shop mode is requested directly.
    mode->UpdateCountdown(hud.player, 0.016f, 130.01f);
    // The time left is now -0.01 s, yet the clock stops at zero and shows no negative time.
    EXPECT_EQ(Clock(hud), "00:00:00");
    EXPECT_TRUE(mode->IsExitRequested());
    EXPECT_EQ(engine.GetActiveGameMode(), GM_SHOP);
}

TEST_F(TestCarModeTest, AHiddenHudHoldsTheCountdownAndAMovieWithoutTimeStartsNone)
{
    hudtest::Movie hud(testsupport::FlashHudMovie());
    GMTestCar::SetDuration(120.0f);
    mode->UpdateCountdown(hud.player, 0.0f, 0.0f);
    mode->hidden = true;
    float time = 0.5f;
    // This hidden frame still writes its texts, 120 - 0.5 = 119.5 s, and that is the value held
    // from here on.
    mode->UpdateCountdown(hud.player, 0.5f, time);
    const std::string held = Clock(hud);
    EXPECT_EQ(held, "01:59:50");
    for (int i = 0; i < 2000; ++i) {
        time += 0.5f;
        mode->UpdateCountdown(hud.player, 0.5f, time);
    }
    // 1000 s later the clock still shows the same time.
    EXPECT_EQ(Clock(hud), held);
    EXPECT_FALSE(mode->IsExitRequested());
    mode->hidden = false;
    // The clock was at 1000.5 s when the HUD came back and is now at 1030.5 s. Only these 30 s
    // come off the 120, leaving 90 s; the first hidden half second is not counted either.
    mode->UpdateCountdown(hud.player, 0.5f, time + 30.0f);
    EXPECT_EQ(Clock(hud), "01:30:00") << "only the 30 s shown count";

    hudtest::Movie bare(testsupport::FlashEmptyMovie());
    HidingTestCar other;
    other.UpdateCountdown(bare.player, 0.0f, 5.0f);
    // A negative start means the countdown has not begun.
    EXPECT_LT(other.GetCountdownStart(), 0.0f);
}

TEST_F(TestCarModeTest, QuitWaitsForAPendingJailTransfer)
{
    GSAI* saved = gpAI;
    {
        GSAI ai;
        gpAI = &ai;
        ai.copManager.jailPending = true;
        mode->Quit();
        // With a transfer pending, Quit leaves the exit unrequested; it is called again once the
        // flag is cleared.
        EXPECT_FALSE(mode->IsExitRequested());
        ai.copManager.jailPending = false;
        mode->Quit();
        EXPECT_TRUE(mode->IsExitRequested());
        EXPECT_EQ(engine.GetActiveGameMode(), GM_SHOP);
        // The "quit" message quits; "paou" without a HUD goes to the world.
        HidingTestCar second;
        EXPECT_TRUE(second.OnFlashMessage(FlashCode("quit"), nullptr));
        EXPECT_TRUE(second.IsExitRequested());
        EXPECT_FALSE(second.OnFlashMessage(FlashCode("sbdd"), nullptr));
    }
    gpAI = saved;
}

TEST(TestCarPassenger, OnlyCarsWithASeatTextOtherThanOneOrThreeTakeOne)
{
    // The id rows test both edges of a range: 1500 and 1998 are refused even with seat text "2",
    // while 1499 and 1999 are accepted. A missing row, an empty text and a null text each refuse
    // the passenger.
    const struct {
        int32_t carId;
        bool row;
        const char* seats;
        bool takes;
    } cases[] = {
        {117, true, "2", true},    {117, true, "4+", true},  {117, true, "1", false}, {117, true, "3", false},
        {117, true, "", false},    {117, true, nullptr, false}, {117, false, "2", false}, {1500, true, "2", false},
        {1998, true, "2", false},  {1499, true, "2", true},  {1999, true, "2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestCarTakesPassenger(c.carId, c.row, c.seats), c.takes) << c.carId << " " << (c.seats ? c.seats : "-");
}

TEST_F(TestCarModeTest, TheTryOutCarIsCurrentForTheDriveAndTheOwnedOneComesBack)
{
    CareerTables& hooks = GetCareerHooks();
    const CareerTables savedHooks = hooks;
    // Accepts every car id, so 230 and 401 need no entry in a car table.
    hooks.carExists = [](uint32_t) { return true; };
    Garage* savedGarage = std::exchange(gpGarage, nullptr);
    GSAI* savedAi = gpAI;
    {
        PlayerStatistics statistics;
        Driver driver;
        Garage garage;
        garage.BindDriver(&driver);
        garage.BindStatistics(&statistics);
        driver.Init("Ada", 1000000, 0, 0, 0, 0, 0, 0);
        garage.slots[3].Assign(230, 0, 0, 0, 2);
        garage.RefreshCount();
        // The owned car in slot 3 is what Release has to make current again.
        driver.currentCar = 3;
        gpGarage = &garage;
        GSAI ai;
        gpAI = &ai;
        // The car must be chosen before Init, which puts it in the garage's temporary slot and
        // makes that slot current.
        GMTestCar::SetCar(401, 2, 1, 0);
        mode->Init(&engine);
        EXPECT_EQ(driver.currentCar, Driver::kTemporarySlot);
        EXPECT_EQ(garage.slots[Garage::kTemporarySlot].GetCarId(), 401u);
        EXPECT_EQ(garage.slots[Garage::kTemporarySlot].state, Garage::kStateTest);
        mode->Start();
        EXPECT_EQ(ai.copsDisabled, 0);
        EXPECT_EQ(ai.pool.copDensity, 1.0f);
        EXPECT_TRUE(ai.copManager.scoringOption && ai.copManager.roadBlocksAllowed);
        mode->Stop();
        EXPECT_EQ(ai.copsDisabled, 1);
        EXPECT_FALSE(ai.copManager.enabled);
        mode->Release();
        // Stop switches the police off; the owned car is checked only after Release.
        EXPECT_EQ(driver.currentCar, 3);
        // Cleared while the local garage still exists, so the global never points at a destroyed
        // one.
        gpGarage = nullptr;
    }
    gpAI = savedAi;
    gpGarage = savedGarage;
    hooks = savedHooks;
}
