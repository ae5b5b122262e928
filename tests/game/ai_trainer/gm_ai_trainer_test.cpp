// The AI trainer's series and its fit: brake speeds, circle radii, an exact fit and the
// singular fits that keep what they had.
#include "game/ai_trainer/gm_ai_trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(AiTrainer, TheBrakeSeriesStepsByAFortiethOfTheTopSpeed)
{
    const TrainerBrakeSeries series = MakeTrainerBrakeSeries(250.0f);
    ASSERT_EQ(series.speeds.size(), 25u);
    EXPECT_FLOAT_EQ(series.step, 2.7777778f);
    EXPECT_NEAR(series.speeds[24], 69.44f, 0.005f);
    EXPECT_FLOAT_EQ(series.speeds[0], series.step);

    const TrainerBrakeSeries set = MakeTrainerSetBrakeSeries();
    ASSERT_EQ(set.speeds.size(), 11u);
    EXPECT_EQ(set.speeds.front(), 5.0f);
    EXPECT_EQ(set.speeds.back(), 30.0f);
    EXPECT_EQ(set.step, 2.5f);
}

TEST(AiTrainer, ElevenCircleRadiiEndJustBelowThreeHundredAndFifty)
{
    const std::vector<float> radii = MakeTrainerCircleRadii();
    const float expected[] = {10.0f, 14.269f, 20.362f, 29.055f, 41.460f, 59.161f,
                              84.419f, 120.461f, 171.891f, 245.279f, 349.9999f};
    ASSERT_EQ(radii.size(), std::size(expected));
    for (size_t i = 0; i < radii.size(); ++i)
        EXPECT_NEAR(radii[i], expected[i], 0.001f) << i;
    EXPECT_LT(radii.back(), 350.0f);
}

TEST(AiTrainer, AnExactQuadraticFitsWithoutErrorAndASingularFitKeepsItsValues)
{
    // y = 0.5 x + 0.25 x^2 over six samples: a group of four and a rest of two.
    std::vector<float> x = {1, 2, 3, 4, 5, 6}, y;
    for (const float v : x)
        y.push_back(0.5f * v + 0.25f * v * v);
    float c1 = 0.0f, c2 = 0.0f, error = 1.0f;
    ASSERT_TRUE(FitSpeedCurve(x.data(), y.data(), int32_t(x.size()), c1, c2, error));
    EXPECT_NEAR(c1, 0.5f, 1e-4f);
    EXPECT_NEAR(c2, 0.25f, 1e-5f);
    EXPECT_NEAR(error, 0.0f, 1e-4f);

    // One sample, or the same sample twice: D = 0; the fit is skipped, values stay finite.
    const float one[] = {3.0f, 3.0f}, speeds[] = {4.0f, 4.0f};
    for (const int32_t n : {1, 2}) {
        c1 = 1.5f, c2 = 2.5f, error = 3.5f;
        EXPECT_FALSE(FitSpeedCurve(one, speeds, n, c1, c2, error)) << n;
        EXPECT_EQ(c1, 1.5f);
        EXPECT_EQ(c2, 2.5f);
        EXPECT_EQ(error, 3.5f);
    }
    EXPECT_FALSE(FitSpeedCurve(one, speeds, 0, c1, c2, error));
}
