// The instant-challenge meeting: which bot opens the box, the stake, the box's timers and
// the bot's answer.
#include "game/freeride/mng_fr_meeting_ic.h"
#include "system/gs_pc_options.h"

#include "core/logger.h"
#include "freeride_recording_movie.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Connects a meeting to a recording movie and to hooks that read the members below at each call. A
// test can therefore change the money, the stakes or the bots after construction and the next
// Update sees it.
struct MeetingFixture {
    MngFRMeetingIC meeting;
    FreerideRecordingMovie movie;
    std::vector<MeetingBot> bots;
    int32_t money = 100000;
    int32_t stakeValue = 500;
    int32_t botStake = 1000;

    MeetingFixture()
    {
        meeting.SetMovie(&movie);
        // The player at the origin, facing +z with +x to the right.
        meeting.hooks.playerTransform = [](Matrix44& m) {
            m = Matrix44{};
            return true;
        };
        meeting.hooks.bots = [this] { return bots; };
        meeting.hooks.money = [this] { return money; };
        meeting.hooks.stakeSwitch = [] { return true; };
        meeting.hooks.stakeValue = [this] { return stakeValue; };
        meeting.hooks.botStake = [this](int32_t) { return botStake; };
    }
    // With the player at the origin facing +z, the sideways distance is simply x and the distance
    // ahead is z.
    static MeetingBot At(int32_t index, float side, float ahead) { return MeetingBot{index, Vec4{side, 0.0f, ahead, 1.0f}, true}; }
};

} // namespace

TEST(MeetingIC, OnlyABotStrictlyWithinTheLimitsAheadIsChosenAndTheFirstOfEqualsStays)
{
    const Matrix44 player;
    // Both limits are exclusive: less than 70 ahead and less than 10 to either side. The bot must
    // also be in front, so 0 ahead is refused along with -1.
    struct Case {
        float side, ahead;
        bool chosen;
    } cases[] = {{0, 70.0f, false}, {0, 69.9f, true}, {10.0f, 5, false}, {9.9f, 5, true},
                 {-9.9f, 5, true},  {0, -1, false},   {0, 0, false}};
    // ChooseBot returns a position in the list and not the bot's own index, so bot 3, alone in the
    // list, gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(MngFRMeetingIC::ChooseBot(player, {MeetingFixture::At(3, c.side, c.ahead)}) == 0, c.chosen)
            << c.side << " " << c.ahead;
    // Equal scores keep the earlier bot; a closer one later wins.
    EXPECT_EQ(MngFRMeetingIC::ChooseBot(player, {MeetingFixture::At(1, 3, 4), MeetingFixture::At(2, -3, 4)}), 0);
    EXPECT_EQ(MngFRMeetingIC::ChooseBot(player, {MeetingFixture::At(1, 3, 4), MeetingFixture::At(2, 0, 2)}), 1);
}

TEST(MeetingIC, TheStakeIsCutToTheMoneyAndTheBotsStakeAndANegativeStakeCountsAsNothing)
{
    // The result is the smallest of stake, money and the bot's stake, and never below 0: 500 with
    // 200 in hand gives 200, and 500 against a bot with 0 gives 0.
    struct Case {
        int32_t stake, money, bot, expected;
    } cases[] = {{500, 200, 1000, 200}, {500, 10000, 0, 0}, {5000, 10000, 1000, 1000}, {-300, 10000, 1000, 0}};
    for (const Case& c : cases) {
        MeetingFixture f;
        f.stakeValue = c.stake;
        f.money = c.money;
        f.botStake = c.bot;
        f.bots = {MeetingFixture::At(4, 0, 20)};
        // One update is enough to find the bot 20 ahead, open the box and fix the stake.
        f.meeting.Update(0.016f);
        ASSERT_EQ(f.meeting.GetState(), MngFRMeetingIC::kChallengeBoxShown);
        EXPECT_EQ(f.meeting.GetStake(), c.expected) << c.stake << " " << c.money << " " << c.bot;
        // "goic" passes the stake on through a global, which is reset below so that a pending
        // meeting does not reach the next case or test.
        f.meeting.OnMessage("goic");
        EXPECT_EQ(gInstantChallengeMeeting.stake, c.expected);
        EXPECT_TRUE(gInstantChallengeMeeting.pending);
        gInstantChallengeMeeting = InstantChallengeMeeting{};
    }
}

TEST(MeetingIC, TheBotAcceptsAfterThreeSecondsAndTheBoxTimesOutAfterTwentyKeepingItsState)
{
    MeetingFixture f;
    // Never handed to the meeting, which reaches it by itself; it must exist before the updates
    // for menuAllowed to show the change.
    GSPCOptions options;
    f.bots = {MeetingFixture::At(4, 0, 20)};
    // The state change is logged only in verbose mode, so it is switched on for this one update
    // and off again afterwards.
    LogSetVerbose(true);
    testsupport::StderrLog log;
    // A frame of no length opens the box with its full 20 seconds still to run.
    f.meeting.Update(0.0f);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("INSTANTCHALLENGE : [UNCONNECTED]: new State: ChallengeBoxShown"), std::string::npos) << text;
    EXPECT_TRUE(f.movie.Played("/HUD/instant:on"));
    EXPECT_EQ(f.movie.ints["/:nb_players"], 1);
    EXPECT_FLOAT_EQ(f.meeting.GetBoxTimer(), 20.0f);
    f.meeting.Update(2.9f);
    EXPECT_FALSE(f.meeting.Participants()[0].accepted);
    EXPECT_FALSE(f.movie.Played("/HUD/instant:accept"));
    EXPECT_EQ(options.menuAllowed, 1);
    // 2.9 + 0.1 reaches the three seconds after which the bot answers.
    f.meeting.Update(0.1f);
    EXPECT_TRUE(f.meeting.Participants()[0].accepted);
    // The player and the bot take part: two takers.
    EXPECT_TRUE(f.movie.Played("/HUD/instant:accept"));
    EXPECT_EQ(options.menuAllowed, 0) << "the options menu stays shut during the launch";
    // The frames now add up to 20.1 s, just past the box's limit.
    f.meeting.Update(17.1f);
    EXPECT_TRUE(f.movie.Played("/HUD/instant:cancel"));
    EXPECT_TRUE(f.meeting.IsTimedOut());
    EXPECT_EQ(f.meeting.GetState(), MngFRMeetingIC::kChallengeBoxShown);
    f.meeting.Update(1.0f);
    EXPECT_EQ(f.meeting.GetState(), MngFRMeetingIC::kChallengeBoxShown);
    // The timeout changes the movie but not the state; it takes "noic" to close the meeting and
    // reset the participants' ids to -1.
    f.meeting.OnMessage("noic");
    EXPECT_EQ(f.meeting.GetState(), MngFRMeetingIC::kNone);
    EXPECT_EQ(f.meeting.Participants()[0].id, -1);
}

TEST(MeetingIC, ParticipantLinesAndNames)
{
    MeetingFixture f;
    // Writes the name into the caller's buffer within the given size, as the hook's contract asks.
    f.meeting.hooks.localPlayerName = [](char* out, uint32_t size) {
        std::snprintf(out, size, "%s", "Kai");
        return true;
    };
    MeetingParticipant player{0, MeetingParticipant::kLocalPlayer};
    f.meeting.FillParticipantLine(player, 1, f.movie);
    EXPECT_EQ(f.movie.texts["/:Player1Name"], "Kai");
    EXPECT_EQ(f.movie.texts["/:Player1Rank"], "--");
    EXPECT_TRUE(f.meeting.IsParticipant(player));
    // Id 0 alone is not enough: the same id with 16 as its second value is refused, and so is an
    // entry whose second value is -1.
    EXPECT_FALSE(f.meeting.IsParticipant(MeetingParticipant{0, 16}));
    EXPECT_FALSE(f.meeting.IsParticipant(MeetingParticipant{1, -1}));
    // A code with no meaning here is still reported as handled.
    EXPECT_TRUE(f.meeting.OnMessage("zzzz"));
}
