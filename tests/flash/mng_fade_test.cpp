// Fades: the alpha sequence of a fade out, the step cap, a paused game, the end of a fade
// in and the opaque hold.
#include "flash/mng_fade.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MngFade, AFadeOutRisesByItsTimeAndCompletesAfterPassingOpaque)
{
    MngFade fade;
    int completed = 0;
    fade.StartFade(MngFade::kFlagRunning, 0.5f, [&] { ++completed; });
    std::vector<int32_t> alphas;
    for (int i = 0; i < 9; ++i) {
        fade.Update(0.0625f, 0.0f);
        alphas.push_back(fade.DrawnAlpha());
    }
    EXPECT_EQ(alphas, (std::vector<int32_t>{0, 31, 63, 95, 127, 159, 191, 223, 255}));
    EXPECT_EQ(completed, 0);
    fade.Update(0.0625f, 0.0f);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(fade.IsFading());
    fade.Update(0.0625f, 0.0f);
    EXPECT_EQ(fade.DrawnAlpha(), -1);
    EXPECT_EQ(completed, 1);

    // One long frame advances by 0.1 s only: 0.1 / 0.5 of the way.
    fade.StartFade(MngFade::kFlagRunning, 0.5f, nullptr);
    fade.Update(0.5f, 0.0f);
    fade.Update(0.5f, 0.0f);
    EXPECT_EQ(fade.DrawnAlpha(), 51);

    // A new fade drops the old completion without running it.
    fade.StartFade(MngFade::kFlagRunning, 0.5f, [&] { completed += 10; });
    fade.StartFade(MngFade::kFlagRunning, 0.1f, nullptr);
    for (int i = 0; i < 5; ++i)
        fade.Update(0.1f, 0.0f);
    EXPECT_EQ(completed, 1);
}

TEST(MngFade, AFadeInEndsBlackAndTheOpaqueHoldDrawsWithoutAFade)
{
    MngFade fade;
    fade.colour[0] = 200;
    fade.colour[1] = 100;
    fade.StartFade(MngFade::kFlagRunning | MngFade::kFlagFadeIn, 0.2f, nullptr);
    fade.Update(0.1f, 0.0f);
    EXPECT_EQ(fade.DrawnAlpha(), 255);
    for (int i = 0; i < 3; ++i)
        fade.Update(0.1f, 0.0f);
    EXPECT_FALSE(fade.IsFading());
    EXPECT_EQ(fade.colour[0] | fade.colour[1] | fade.colour[2], 0);

    fade.flags = MngFade::kFlagHoldOpaque;
    fade.Update(0.016f, 0.0f);
    EXPECT_EQ(fade.DrawnAlpha(), 255);
    fade.Update(0.016f, 0.0f);
    EXPECT_EQ(fade.DrawnAlpha(), 255);
}
