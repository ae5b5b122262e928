/*
 * Sends the pause menu the messages its movie would send and checks the effects on the game clock,
 * sound mix, weather, police fine, profiles and exit request. The rig puts the menu and the popup
 * box on one movie, and the tests advance frames by hand or answer a question by calling the
 * answer handler directly. A close takes two stages: the service starts it, and the movie's "mcls"
 * message completes it. Popup, profile list and timer are reached through globals, so the rig
 * resets them at both ends or on the way out.
 */
#include "system/gs_pc_options.h"

#include "../flash/flash_service_player.h"
#include "support/ai_pool_cars.h"
#include "support/audible_client.h"
#include "support/log_capture.h"
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "flash/audio/flash_sounds.h"
#include "flash/flash_entity.h"
#include "flash/mng_flash_counter.h"
#include "flash/flash_popup.h"
#include "game/gm_base.h"
#include "game/scenaric/gs_scenaric.h"
#include "gs_timer.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/user_profile.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Returns the service's own answer, which tells whether it reports the message as handled.
bool SendPc(GSPCOptions& service, const char (&code)[5])
{
    const uint32_t words[] = {FlashCode(code), 0};
    return service.OnFlashMessage(words, service.GetMovie());
}

// The CONFIGPC menu and the GENERAL popup box in one movie.
struct PauseMenuRig {
    FlashServicePlayer movie{FlashServiceMovie({"options_root", "profile", "avert", "help", "menus"},
                                               {"open", "close", "on", "on_choice", "msg", "default",
                                                "profiles_in"})};
    GSTimer timer;
    GSPCOptions service;
    // Member initialisers run before the constructor body, so this keeps the popup's movie from
    // before the rig replaces it.
    FlashPlayer* savedPopupMovie = gFlashPopup.GetMovie();

    PauseMenuRig()
    {
        service.SetMovie(movie.player);
        // The box is closed while it still has its old movie, so a question left open does not
        // pass into the new one.
        gFlashPopup.Close();
        gFlashPopup.SetMovie(movie.player);
        GetProfileList().Clear();
    }
    ~PauseMenuRig()
    {
        // The popup must let go of the rig's movie here, because the members are destroyed after
        // this body. The timer global is cleared for the same reason.
        gFlashPopup.Close();
        gFlashPopup.SetMovie(savedPopupMovie);
        GetProfileList().Clear();
        gpTimer = nullptr;
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            // The popup runs first, so the service sees the box's state of the same frame.
            gFlashPopup.Update(0.016f);
            service.Update(0.0f, 0.016f);
        }
    }
};

TEST(GSPCOptions, ProfileFormRules)
{
    // The profile name is the nickname without the hyphen, which is why the loop below passes both
    // texts to the check.
    EXPECT_EQ(GSPCOptions::ProfileNameOf("Ab-1"), "Ab1");
    // Refused here are a space, a leading digit, # or @, a comma, a backslash, an empty nickname
    // and one of 21 letters.
    const struct {
        const char* nickname;
        bool accepted;
    } nicknames[] = {{"Ab-1", true}, {"A b", false}, {"1ab", false}, {"#ab", false},  {"@ab", false},
                     {"a,b", false}, {"a\\b", false}, {"", false},   {"abcdefghijklmnopqrstu", false}};
    for (const auto& c : nicknames) {
        const std::string name = GSPCOptions::ProfileNameOf(c.nickname);
        // A result of 0 means accepted. With the last argument false, the empty e-mail and
        // password do not matter: "Ab-1" passes without them.
        EXPECT_EQ(GSPCOptions::CheckFormTexts(name.c_str(), c.nickname, "", "", false) == 0, c.accepted)
            << c.nickname;
    }
    // An address needs text before the @, between the @ and the dot, and after the dot; each
    // refused case lacks one of these or the @ itself.
    const struct {
        const char* email;
        bool valid;
    } emails[] = {{"a@b.c", true}, {"@b.c", false}, {"a@.c", false}, {"a@bc.", false}, {"abc", false}};
    for (const auto& c : emails) {
        EXPECT_EQ(GSPCOptions::IsValidEmail(c.email), c.valid) << c.email;
        EXPECT_EQ(GSPCOptions::CheckFormTexts("Ab", "Ab", c.email, "pw", true), c.valid ? 0u : 60766810u);
    }
    // With a valid address and no password the result is a different number from the one for a bad
    // address, so the caller can tell the two refusals apart.
    EXPECT_EQ(GSPCOptions::CheckFormTexts("Ab", "Ab", "a@b.c", "", true), 59766810u);
}

TEST(GSPCOptions, OpeningPausesAndClosingResumes)
{
    PauseMenuRig rig;
    // A speed of 0.5 rather than 1 shows that the close restores the speed found at the opening
    // and not a fixed normal speed.
    rig.timer.SetGameSpeed(0.5f);
    rig.service.OpenMenu(true);
    EXPECT_EQ(rig.timer.GetGameSpeed(), 0.0f);
    EXPECT_TRUE(rig.service.menuOpen);
    EXPECT_TRUE(rig.movie.OnLabel("/options_root", "open"));

    ASSERT_TRUE(SendPc(rig.service, "reco"));
    // The close only begins in this frame. The menu stays open, and the clock stopped, until the
    // movie reports with "mcls" that its closing has ended.
    rig.Frames(1);
    EXPECT_TRUE(rig.movie.OnLabel("/options_root", "close"));
    EXPECT_TRUE(rig.service.closing);
    ASSERT_TRUE(SendPc(rig.service, "mcls"));
    EXPECT_FALSE(rig.service.menuOpen);
    EXPECT_EQ(rig.timer.GetGameSpeed(), 0.5f);
    EXPECT_TRUE(rig.service.justClosed);
}

// The menu mutes every sound client but the menu's own and stops no clock while it is open; its
// close brings the mix back and asks the weather for half an hour later.
TEST(GSPCOptions, TheMenuMutesAllButItsOwnSoundsAndItsCloseSkipsHalfAnHour)
{
    GSAudio audio;
    ASSERT_TRUE(audio.Init(nullptr));
    testsupport::AddAudibleClient(audio, "ClientCar", "Output");
    testsupport::AddAudibleClient(audio, "ClientMenuSFX", "Output");
    // 3 sets the two lowest bits. The opening must narrow the mix to the menu's own client and the
    // close must bring back exactly this value.
    audio.SetClientMuteMask(3);
    GSWeather weather;
    PauseMenuRig rig;
    rig.timer.SetGameSpeed(1.0f);
    rig.service.OpenMenu(true);
    EXPECT_EQ(audio.GetMixState(), audio.GetClientMask("ClientMenuSFX"));
    // The time skip is asked for by the close and not by the opening, so nothing may be requested
    // yet.
    EXPECT_FALSE(weather.IsTimeSkipRequested());

    SendPc(rig.service, "mcls");
    EXPECT_EQ(audio.GetMixState(), 3u);
    ASSERT_TRUE(weather.IsTimeSkipRequested());
    EXPECT_EQ(weather.GetTimeSkipTarget().Seconds(), 30.0f * 60.0f);
    EXPECT_EQ(rig.timer.GetGameSpeed(), 1.0f);
}

TEST(GSPCOptions, OpeningWhilePausedLeavesTheSpeedAlone)
{
    PauseMenuRig rig;
    // The clock is already stopped, so the menu has to remember that the pause was not its own;
    // otherwise its close would start the game.
    rig.timer.SetGameSpeed(0.0f);
    rig.service.OpenMenu(false);
    EXPECT_TRUE(rig.service.wasPaused);
    SendPc(rig.service, "mcls");
    EXPECT_EQ(rig.timer.GetGameSpeed(), 0.0f);
}

TEST(GSPCOptions, QuitAsksThenQuitsTenFramesAfterTheClose)
{
    PauseMenuRig rig;
    // Receives the exit request at the end of the countdown, so it has to exist before the frames
    // are run.
    GameMode mode;
    rig.service.OpenMenu(true);
    EXPECT_FALSE(SendPc(rig.service, "quit")); // reported as not handled
    EXPECT_EQ(rig.movie.Text("/:m_AvertText"), "_Return to Windows ?");
    EXPECT_EQ(rig.service.pendingAction, GSPCOptions::kQuit);

    // Answer 0 is yes. The handler is called directly and not through the box, so the box is
    // closed by hand on the next line.
    rig.service.OnPopupAnswer(0, nullptr, GSPCOptions::kAskQuit);
    gFlashPopup.Close();
    rig.Frames(2);
    EXPECT_TRUE(rig.service.closing);
    SendPc(rig.service, "mcls");
    // The countdown starts with the movie's "mcls", not with the answer.
    EXPECT_EQ(rig.service.countdown, GSPCOptions::kSwitchDelayFrames);
    // Nine frames must leave the game running and the tenth asks for the exit. The countdown then
    // reads -1, its idle value.
    rig.Frames(9);
    EXPECT_FALSE(mode.IsExitRequested());
    rig.Frames(1);
    EXPECT_TRUE(mode.IsExitRequested());
    EXPECT_EQ(rig.service.countdown, -1);
}

// A wanted player is asked about the fine, capped by the money, before the quit question; the
// fine paid leaves the police record clean and never asks for jail.
TEST(GSPCOptions, AWantedPlayerIsFinedBeforeTheQuitQuestion)
{
    // The whole configuration is copied because the test changes the global one; the copy goes
    // back on the last line.
    const AiConfig savedConfig = gAiConfig;
    gAiConfig.FineCarValue = 800;
    // Jail is enabled so that the check for no pending jail at the end means something.
    gAiConfig.EnableJail = true;
    GSAI ai;
    GSScenaric scenaric;
    // The globals and the local player point at objects on this stack, so they are cleared again
    // before the test returns.
    gpScenaric = &scenaric;
    testsupport::AiPoolCars cars;
    CarState car;
    scenaric.GetLocalPlayer().carState = &car;
    GSPlayerData playerData;
    playerData.Init(nullptr);
    PlayerSave& career = *playerData.GetSave();
    // The fine and its text number are read from the log, which needs verbose logging for these
    // lines.
    LogSetVerbose(true);
    // Makes the player wanted by putting the score at the limit. The crash count sets the fine,
    // and the money goes back to 1000, so each block starts alike.
    const auto want = [&](int32_t crashes) {
        car.infringement.Reset();
        car.infringement.collisionScore = gAiConfig.InfLimit;
        car.infringement.collisionCount = crashes;
        career.GetDriver().SetMoney(1000);
    };
    // The log is captured from before the menu opens until the quit message has been handled, so
    // it holds the question's text.
    const auto ask = [&](PauseMenuRig& rig) {
        testsupport::StderrLog log;
        rig.service.OpenMenu(true);
        SendPc(rig.service, "quit");
        return log.Stop();
    };
    {
        // Not wanted, and wanted for nothing (no crash): the quit question at once.
        const int32_t crashes[] = {-1, 0};
        // -1 is a marker for "not wanted": want gets 0 crashes and the score is then cleared. With
        // 0 the score stays at the limit but the fine is 0 x 800 = 0, so nothing is asked either.
        for (int32_t crash : crashes) {
            PauseMenuRig rig;
            want(crash < 0 ? 0 : crash);
            if (crash < 0)
                car.infringement.collisionScore = 0.0f;
            ask(rig);
            EXPECT_EQ(rig.movie.Text("/:m_AvertText"), "_Return to Windows ?") << crash;
        }
    }
    {
        // Two crashes fine 1600 against 1000 credits, without a chasing car: "FINE" is the
        // amount due, grouped by thousands.
        PauseMenuRig rig;
        want(2);
        const std::string log = ask(rig);
        EXPECT_NE(log.find("'_Confirm Police Fine ?' (FINE 1,000, text 54872468)"), std::string::npos) << log;
        // No: nothing pending, nothing paid.
        rig.service.OnPopupAnswer(1, nullptr, GSPCOptions::kAskFine);
        rig.Frames(1);
        EXPECT_EQ(rig.service.pendingAction, 0);
        EXPECT_EQ(career.GetDriver().GetMoney(), 1000);
    }
    {
        PauseMenuRig rig;
        want(2);
        // A police car whose chase target is the player's car changes the number of the question's
        // text, while the amount stays 1,000.
        AiVehicle* cop = cars.Add(ai.pool, AiVehicle::kKindCop);
        cop->behaviourType = AiVehicle::kBehaviourPolice;
        cop->bhvPolice.chaseTarget = &car;
        const std::string log = ask(rig);
        EXPECT_NE(log.find("'_Confirm Police Fine ?' (FINE 1,000, text 53872468)"), std::string::npos) << log;
        // Yes: the quit question, and its yes pays all the money there is.
        rig.service.OnPopupAnswer(0, nullptr, GSPCOptions::kAskFine);
        gFlashPopup.Close();
        rig.Frames(1);
        EXPECT_EQ(rig.movie.Text("/:m_AvertText"), "_Return to Windows ?");
        // Counter 47 must rise by the amount paid. Its value is read first, so the check does not
        // depend on where it starts.
        const uint32_t finesBefore = career.GetStatistics().GetCounter(47);
        rig.service.OnPopupAnswer(0, nullptr, GSPCOptions::kAskQuit);
        gFlashPopup.Close();
        rig.Frames(1);
        EXPECT_EQ(rig.service.pendingAction, GSPCOptions::kQuit);
        // The fine of 1600 is capped at the 1000 credits held, so the money ends at 0 and not
        // below.
        EXPECT_EQ(career.GetDriver().GetMoney(), 0);
        EXPECT_EQ(career.GetStatistics().GetCounter(47), finesBefore + 1000);
        EXPECT_FALSE(car.infringement.IsWanted());
        EXPECT_EQ(car.infringement.collisionCount, 0);
        EXPECT_FALSE(ai.copManager.jailPending);
    }
    // The checks above are EXPECTs, which go on after a failure, so this clean-up also runs when
    // one of them fails.
    LogSetVerbose(false);
    playerData.Release();
    scenaric.GetLocalPlayer().carState = nullptr;
    gpScenaric = nullptr;
    gAiConfig = savedConfig;
}

TEST(GSPCOptions, ChoosingTheActiveProfileAgainNeitherAsksNorSwitches)
{
    PauseMenuRig rig;
    ProfileList& profiles = GetProfileList();
    profiles.Add("Ann");
    profiles.Add("Bob");
    profiles.SetActive(ProfileList::KeyOf("Ann"));
    rig.service.OpenMenu(true);
    SendPc(rig.service, "prof");
    EXPECT_TRUE(rig.service.profilePageOpen);
    // Lines count from 1 in the order of adding: 1 is Ann, the active profile, and 2 is Bob. The
    // variable must be set before "psel", which works on the current line.
    rig.movie.player->SetVariableInt("/profile:cur_line", 1);
    SendPc(rig.service, "psel");
    EXPECT_FALSE(rig.service.profileCommitted);
    EXPECT_EQ(rig.service.pendingAction, GSPCOptions::kNone);
    // Choosing the active profile leaves no trace: no commit, no pending action and no box.
    EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);

    rig.movie.player->SetVariableInt("/profile:cur_line", 2);
    SendPc(rig.service, "psel");
    EXPECT_TRUE(rig.service.profileCommitted);
    EXPECT_EQ(rig.service.selectedProfileKey, ProfileList::KeyOf("Bob"));
    EXPECT_EQ(rig.movie.Text("/:m_AvertText"), "_Change profile ?");
}

TEST(GSPCOptions, ANinthProfileIsRefusedWithoutAMessage)
{
    PauseMenuRig rig;
    ProfileList& profiles = GetProfileList();
    // Eight profiles fill the list, so the one asked for below is the ninth.
    for (const char* name : {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"})
        profiles.Add(name);
    ASSERT_EQ(profiles.Count(), 8u);
    std::strcpy(rig.service.GetForm().nickname, "Ninth");
    // "pnew" takes the new profile from the form, so the nickname is filled in first.
    SendPc(rig.service, "pnew");
    EXPECT_EQ(profiles.Count(), 8u);
    EXPECT_FALSE(rig.service.profileCommitted);
    EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);
    EXPECT_STREQ(rig.service.GetForm().nickname, "Ninth"); // the form stays filled
}

TEST(GSPCOptions, ADuplicateProfileNameIsRefusedWithItsMessage)
{
    PauseMenuRig rig;
    GetProfileList().Add("Ann");
    // The name differs from "Ann" only in case, so the comparison must ignore case. Unlike a full
    // list, this refusal opens the box.
    std::strcpy(rig.service.GetForm().nickname, "aNN");
    SendPc(rig.service, "pnew");
    EXPECT_EQ(GetProfileList().Count(), 1u);
    EXPECT_NE(gFlashPopup.IsOpen(), FlashPopup::kClosed);
}

} // namespace

namespace {

// Sends a message with one argument: the payload is packed into a word like the code and stands
// between it and the closing zero.
bool SendPcPayload(GSPCOptions& service, FlashPlayer* player, const char (&code)[5], const char (&payload)[5])
{
    const uint32_t words[] = {FlashCode(code), FlashCode(payload), 0};
    return service.OnFlashMessage(words, player);
}

} // namespace

TEST(GSPCOptions, GaugeSliderAndSoundMessagesGoToTheirOwnersAndTellWhetherTheyActed)
{
    PauseMenuRig rig;
    // "gaug": without a counter manager nothing handles it; with one, its payload is the
    // counter's message (a focus on the movie's gauge clip).
    ASSERT_EQ(gpMngFlashCounter, nullptr);
    EXPECT_FALSE(SendPcPayload(rig.service, rig.movie.player, "gaug", "fcon"));
    {
        // Creating the manager is enough for "gaug" to reach it; nothing else connects the two
        // here.
        MngFlashCounter counter;
        FlashServicePlayer gauge(FlashServiceMovie({"gauge"}));
        // The focus needs the clip's path and its maximum, so both are set before the message.
        // They live in the gauge's own movie, which is why that player is passed and not the
        // rig's.
        gauge.player->SetVariableString("/:gauge_clip_path", "/gauge");
        gauge.player->SetVariableString("/gauge/:max_value", "10");
        EXPECT_TRUE(SendPcPayload(rig.service, gauge.player, "gaug", "fcon"));
        EXPECT_NE(counter.flags & MngFlashCounter::kFlagFocused, 0);
    }
    // "slid": the widgets' answer to the payload, an arrow they know or a word they do not.
    EXPECT_TRUE(SendPcPayload(rig.service, rig.movie.player, "slid", "arwr"));
    EXPECT_FALSE(SendPcPayload(rig.service, rig.movie.player, "slid", "zzzz"));
    // "snds": without the front-end sounds there is no group to stop.
    FlashSounds* sounds = gpFlashSounds;
    // The global is emptied for one check only. That check is an EXPECT, so the pointer is put
    // back even if it fails.
    gpFlashSounds = nullptr;
    EXPECT_FALSE(SendPcPayload(rig.service, rig.movie.player, "snds", "grpa"));
    gpFlashSounds = sounds;
}
