// The bot personalities: AIBotPers.xml read into the 36 patterns, and the factors a profile
// draws from a pattern's ranges.
#include "ai/ai_bot_personality.h"

#include "support/ai_config_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

// Checks that a bot personality document fills the right patterns and that a driver profile draws
// its factors within a pattern's ranges. ReadXml returns how many patterns it found, and Get looks
// one up by three indices. The drawing tests call the dead-zone helper directly, then replay the
// generator beside AiDriverProfile::Draw to predict its result.
TEST(AiBotPersonalities, PatternsAreFoundInOrderWithTheirFallbacks)
{
    auto table = std::make_unique<AiBotPersonalityTable>();
    EXPECT_EQ(table->ReadXml(testsupport::AiBotPersDocument({{"BotPers_1_2_0", {{"max_accel", "0.8"}, {"respect_way", "true"}}}}).c_str()), 1);
    const AiBotPersonality* found = table->Get(1, 2, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_FLOAT_EQ(found->max_accel, 0.8f);
    EXPECT_TRUE(found->respect_way);
    EXPECT_FLOAT_EQ(found->chase_distance_min, 1.0f); // a found pattern's fallback, not 500
    EXPECT_FLOAT_EQ(found->roaring_level_min, 1.0f);
    EXPECT_FALSE(found->taunt);
    EXPECT_FLOAT_EQ(table->Get(0, 0, 0)->chase_distance_min, 500.0f); // not in the file: defaults
    EXPECT_TRUE(table->Get(0, 0, 0)->taunt);

    // 0_0_1 before 0_0_0 is missed alone; taunt "yes" keeps the record's value.
    auto ordered = std::make_unique<AiBotPersonalityTable>();
    EXPECT_EQ(ordered->ReadXml(testsupport::AiBotPersDocument({{"BotPers_0_0_1", {{"bet_level", "5"}}},
                                                                {"BotPers_0_0_0", {{"taunt", "yes"}, {"wait_for_player", ""}}},
                                                                {"BotPers_0_0_2", {{"rpm_to_change_gear_index", "7"}}},
                                                                {"BotPers_2_3_2", {{"block_player", "true"}}}})
                                   .c_str()),
              3);
    // The 5 in the file is not taken. The failed search for 0_0_1 does not move the reading
    // position, so 0_0_2 and 2_3_2 are still found and the count is 3.
    EXPECT_FLOAT_EQ(ordered->Get(0, 0, 1)->bet_level, 1.0f);
    EXPECT_TRUE(ordered->Get(0, 0, 0)->taunt);
    EXPECT_FALSE(ordered->Get(0, 0, 0)->wait_for_player);
    EXPECT_EQ(ordered->Get(0, 0, 2)->rpm_to_change_gear_index, 7);
    EXPECT_TRUE(ordered->Get(2, 3, 2)->block_player);

    // The indices run 0 to 2, 0 to 3 and 0 to 2, which makes 3 * 4 * 3 = 36 patterns; one step
    // outside in any place gives null.
    for (const auto& index : {std::array<int32_t, 3>{0, 4, 0}, {0, -1, 0}, {3, 0, 0}, {0, 0, 3}, {-1, 0, 0}})
        EXPECT_EQ(table->Get(index[0], index[1], index[2]), nullptr);
    // A document that is not well formed, or has another root element, yields no pattern.
    EXPECT_EQ(table->ReadXml("<AIBOTPERS><BotPers_0_0_0></AIBOTPERS>"), 0);
    EXPECT_EQ(table->ReadXml("<OTHER><BotPers_0_0_0/></OTHER>"), 0);
}

TEST(AiBotPersonalities, DrawnFactorsKeepOutOfTheDeadZone)
{
    struct Case {
        float draw, expected;
    };
    // Draws closer to 1 than 0.05 move to the nearer edge, 0.97 to 0.95 and 1.02 to 1.05; exactly
    // 1 goes down.
    for (const Case& c : {Case{0.97f, 0.95f}, Case{1.02f, 1.05f}, Case{1.08f, 1.08f}, Case{0.9f, 0.9f}, Case{1.0f, 0.95f}})
        EXPECT_FLOAT_EQ(AiDrawDeadZoneFactor(c.draw, 0.9f, 1.1f, 0.05f), c.expected) << c.draw;
    EXPECT_FLOAT_EQ(AiDrawDeadZoneFactor(0.5f, 0.8f, 0.6f, 0.0f), 0.8f); // below lo: lo
    EXPECT_FLOAT_EQ(AiDrawDeadZoneFactor(1.5f, 0.9f, 1.2f, 0.0f), 1.2f);

    AiDriverProfile profile;
    profile.personality.front_abs_factor_min = 2.0f;
    profile.personality.front_abs_factor_max = 4.0f;
    // Equal ends fix the factor at 0.5 whatever is drawn.
    profile.personality.curve_speed_factor_min = 0.5f;
    profile.personality.curve_speed_factor_max = 0.5f;
    uint32_t state = 0;
    profile.Draw(state);
    // Eight draws, the fourth the front ABS factor: lo + u (hi - lo).
    uint32_t replay = 0;
    float u[8];
    for (float& value : u) {
        // Unsigned arithmetic wraps at 2^32, as the generator needs; dividing by 2^32 brings the
        // state into 0 to 1.
        replay = replay * 2147001325u + 715136305u;
        value = float(double(replay) / 4294967296.0);
    }
    // Equal states prove that Draw took exactly eight numbers; one more or fewer would shift
    // everything drawn later from the same state.
    EXPECT_EQ(state, replay);
    EXPECT_FLOAT_EQ(profile.frontAbsFactor, 2.0f + u[3] * 2.0f);
    EXPECT_FLOAT_EQ(profile.curveSpeedFactor, 0.5f);
    EXPECT_FLOAT_EQ(profile.avoidJumpFactor, 1.0f);
    profile.Reset();
    EXPECT_EQ(profile.botId, -1);
    EXPECT_EQ(profile.behaviour, 2);
    EXPECT_FLOAT_EQ(profile.frontAbsFactor, 1.0f);
    // Reset also puts back the ranges, not just the factors drawn from them.
    EXPECT_FLOAT_EQ(profile.personality.front_abs_factor_min, 1.0f);
}
