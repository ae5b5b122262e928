// The jail: its countdown, the place it plays at and the two ways out.
#include "game/cinematic/cinematic_player.h"
#include "flash/flash_entity.h"
#include "game/freeride/gm_jail.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game_mode_table.h"
#include "krv_instance.h"

#include "flash/flash_service_player.h"
#include "support/flash_movies.h"

#include <gtest/gtest.h>

#include <cmath>


#include <cstring>
#include <memory>

// Drives the jail mode without a running game: the countdown is checked as a plain function, then
// a GMJail is taken through Start, Update and the events that end it. Start looks in the mode's
// bank for the jail cinematic by name, and Update begins it and counts the time its duration sets.
// Both ways out, the "ende" message and the cinematic's stop, raise the exit request and ask the
// shared engine for the living mode. A test that puts a cinematic in the bank still owns it: it
// stops the jail, clears the bank and then deletes it.
TEST(GMJail, TheCountdownShowsMinutesAndTwoDigitSecondsAndStopsAtZero)
{
    // What remains is length minus elapsed, held at zero and cut to whole seconds: 125 - 5.5 =
    // 119.5 gives 1 and "59", and 59.9 stays "59" instead of rounding up to a minute.
    const struct {
        float length, elapsed;
        int32_t minutes;
        const char* seconds;
    } cases[] = {
        {125.0f, 0.0f, 2, "05"}, {125.0f, 125.0f, 0, "00"}, {125.0f, 300.0f, 0, "00"},
        {125.0f, 5.5f, 1, "59"}, {59.9f, 0.0f, 0, "59"},     {0.0f, 0.0f, 0, "00"},
    };
    for (const auto& c : cases) {
        const JailCountdown countdown = ComputeJailCountdown(c.length, c.elapsed);
        EXPECT_EQ(countdown.minutes, c.minutes) << c.length << " " << c.elapsed;
        EXPECT_STREQ(countdown.seconds, c.seconds) << c.length << " " << c.elapsed;
    }
}

// The engine is declared before the jail that was initialised with its address, so it outlives the
// jail. Release comes before the pointer is reset, as the tests that build their own mode also do.
class GMJailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        jail = std::make_unique<GMJail>();
        jail->Init(&engine);
    }
    void TearDown() override
    {
        jail->Release();
        jail.reset();
    }
    EngineInstance engine{nullptr, 0};
    std::unique_ptr<GMJail> jail;
};

TEST_F(GMJailTest, EndeInTheJailAsksForLivingElseOnlyCoversAndLeaves)
{
    // Only the mode asked for depends on what was running: from free ride the active mode stays as
    // it was, yet the exit request and the opaque fade appear in both passes.
    for (const int32_t running : {int32_t(GM_JAIL), int32_t(GM_FREE_RIDE)}) {
        // A new mode for each pass, so the exit flag and the fade of the first cannot satisfy the
        // checks of the second.
        GMJail mode;
        mode.Init(&engine);
        engine.RequestGameMode(running);
        EXPECT_TRUE(mode.OnFlashMessage(FlashCode("ende"), nullptr));
        EXPECT_EQ(engine.GetActiveGameMode(), running == GM_JAIL ? int32_t(GM_LIVING) : running);
        EXPECT_TRUE(mode.IsExitRequested());
        EXPECT_TRUE(mode.GetFade().flags & MngFade::kFlagHoldOpaque);
        mode.Release();
    }
}

TEST_F(GMJailTest, TheJailCinematicIsPlacedPlayedOnceTheAreaIsThereAndItsStopEndsTheJail)
{
    EntityCinematic* cinematic = new EntityCinematic();
    cinematic->name = "c_jail";
    cinematic->duration = 125.0f;
    jail->GetBank().cinematics.push_back(cinematic);
    jail->Start();
    ASSERT_EQ(jail->GetCinematic(), cinematic);
    // Start places the cinematic but leaves it pending; the first Update that finds the area ready
    // begins it and clears this pointer.
    EXPECT_EQ(jail->GetPendingCinematic(), cinematic);
    EXPECT_TRUE(cinematic->rootPlaced);
    EXPECT_FLOAT_EQ(cinematic->rootTranslation[0], 31830.93f);
    // The root matrix places the cinematic there, turned about Y.
    ASSERT_TRUE(cinematic->GetCollection().HasRootTransform());
    // Elements 12 to 14 of the matrix hold the translation, and element 0 is the cosine of the
    // turn about Y.
    EXPECT_FLOAT_EQ(cinematic->GetCollection().RootTransform()[12], 31830.93f);
    EXPECT_NEAR(cinematic->GetCollection().RootTransform()[0], std::cos(1.2235f), 1e-6f);
    EXPECT_TRUE(jail->GetFade().flags & MngFade::kFlagHoldOpaque);

    // Without a streaming world the area counts as there: the first frame plays and counts.
    jail->Update(0.5f, 0.5f);
    EXPECT_EQ(jail->GetPendingCinematic(), nullptr);
    EXPECT_FLOAT_EQ(jail->GetElapsed(), 0.5f);
    EXPECT_FALSE(jail->GetFade().flags & MngFade::kFlagHoldOpaque);
    EXPECT_FALSE(jail->IsExitRequested());

    // Nothing earlier in this test made the jail the running mode, and the move to living is tied
    // to it.
    engine.RequestGameMode(GM_JAIL);
    EXPECT_TRUE(jail->OnCinematicEvent(CinematicPlayer::kEventStopped, cinematic));
    EXPECT_EQ(engine.GetActiveGameMode(), int32_t(GM_LIVING));
    EXPECT_TRUE(jail->IsExitRequested());
    jail->Stop();
    // The bank holds a bare pointer, so it is emptied before the delete; otherwise TearDown's
    // Release would meet a dangling entry.
    jail->GetBank().cinematics.clear();
    delete cinematic;
}

TEST_F(GMJailTest, WithoutTheCinematicNothingCountsAndOnlyEndeLeaves)
{
    jail->Start();
    EXPECT_EQ(jail->GetCinematic(), nullptr);
    // Three frames of 0.1 s would add up to 0.3 if time ran without a cinematic.
    for (int i = 0; i < 3; ++i)
        jail->Update(0.1f, 0.1f * float(i));
    EXPECT_FLOAT_EQ(jail->GetElapsed(), 0.0f);
    EXPECT_FALSE(jail->IsExitRequested());
    jail->Stop();
}

namespace {

// GENERAL as the movie service would hold it, its first frame placed.
struct JailGeneralPlayer : FlashServicePlayer {
    JailGeneralPlayer() : FlashServicePlayer(testsupport::FlashGeneralMovie()) {}
    bool PopupOn()
    {
        // Compares the frame the sprite is heading for with the one labelled "on"; a movie without
        // the sprite counts as closed.
        FlashSprite* sprite = player->Resource()->root.FindSprite("jail_popup");
        return sprite && sprite->targetFrame == sprite->FrameOfLabel("on");
    }
};

} // namespace

TEST_F(GMJailTest, ThePopupOpensOnceAndCountsDownToZero)
{
    JailGeneralPlayer general;
    ASSERT_NE(general.player, nullptr);
    EntityCinematic* cinematic = new EntityCinematic();
    // Upper case here and lower case in the earlier test: Start finds both, so the lookup ignores
    // case.
    cinematic->name = "C_JAIL";
    cinematic->duration = 125.0f;
    jail->GetBank().cinematics.push_back(cinematic);
    jail->SetGeneralMovie(general.player);
    jail->Start();
    // A frame of no length begins the cinematic and opens the popup without using up time, so the
    // full 125 s still read as 2 and "05".
    jail->Update(0.0f, 0.0f);
    ASSERT_EQ(jail->GetCinematic(), cinematic);
    EXPECT_EQ(jail->GetPendingCinematic(), nullptr);
    EXPECT_TRUE(general.player->HasSprite("/jail_popup"));
    EXPECT_TRUE(jail->IsPopupShown());
    EXPECT_TRUE(general.PopupOn());
    EXPECT_EQ(general.player->GetVariableInt("/:min_jail"), 2);
    EXPECT_EQ(general.Text("/:sec_jail"), "05");

    // Closed by someone else, it stays closed: the popup is switched on once.
    general.player->GotoLabel("off", "/jail_popup", false);
    // The numbers keep being written while the popup is closed: 125 s of 125 are gone, hence 0 and
    // "00".
    jail->Update(125.0f, 125.0f);
    EXPECT_FALSE(general.PopupOn());
    EXPECT_EQ(general.player->GetVariableInt("/:min_jail"), 0);
    EXPECT_EQ(general.Text("/:sec_jail"), "00");
    jail->Stop();
    jail->GetBank().cinematics.clear();
    delete cinematic;
}
