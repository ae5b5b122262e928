// The AI trainer's series and its fit: brake speeds, circle radii, an exact fit and the
// singular fits that keep what they had.
#include "game/ai_trainer/gm_ai_trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The expected step is 250 / 3.6 / 25: 250 / 3.6 is 69.444, and a 25th of that is 2.7777778. The
// last entry, index 24, therefore lands on the full 69.444.
TEST(AiTrainer, TheBrakeSeriesStepsByAFortiethOfTheTopSpeed)
{
    const TrainerBrakeSeries series = MakeTrainerBrakeSeries(250.0f);
    ASSERT_EQ(series.speeds.size(), 25u);
    EXPECT_FLOAT_EQ(series.step, 2.7777778f);
    EXPECT_NEAR(series.speeds[24], 69.44f, 0.005f);
    // The series starts one step up, so it holds no zero speed.
    EXPECT_FLOAT_EQ(series.speeds[0], series.step);

    // The fixed series runs from 5 to 30 in steps of 2.5, which makes 25 / 2.5 + 1 = 11 entries.
    // These values are exact in binary, hence the plain equality checks.
    const TrainerBrakeSeries set = MakeTrainerSetBrakeSeries();
    ASSERT_EQ(set.speeds.size(), 11u);
    EXPECT_EQ(set.speeds.front(), 5.0f);
    EXPECT_EQ(set.speeds.back(), 30.0f);
    EXPECT_EQ(set.step, 2.5f);
}

TEST(AiTrainer, ElevenCircleRadiiEndJustBelowThreeHundredAndFifty)
{
    const std::vector<float> radii = MakeTrainerCircleRadii();
    // The radii grow by a constant factor, the tenth root of 35 or about 1.42694: 10 becomes
    // 14.269, then 20.362, and ten such steps reach 350.
    const float expected[] = {10.0f, 14.269f, 20.362f, 29.055f, 41.460f, 59.161f,
                              84.419f, 120.461f, 171.891f, 245.279f, 349.9999f};
    // The loop indexes the expected table by the size of the result, so a longer result has to
    // stop the test here.
    ASSERT_EQ(radii.size(), std::size(expected));
    for (size_t i = 0; i < radii.size(); ++i)
        EXPECT_NEAR(radii[i], expected[i], 0.001f) << i;
    // The tolerance of 0.001 above would accept 350 itself; this check holds the last radius
    // strictly below it.
    EXPECT_LT(radii.back(), 350.0f);
}

TEST(AiTrainer, AnExactQuadraticFitsWithoutErrorAndASingularFitKeepsItsValues)
{
    // y = 0.5 x + 0.25 x^2 over six samples: a group of four and a rest of two.
    std::vector<float> x = {1, 2, 3, 4, 5, 6}, y;
    for (const float v : x)
        y.push_back(0.5f * v + 0.25f * v * v);
    // The error starts at 1, so a value near 0 afterwards must have been written by the fit.
    float c1 = 0.0f, c2 = 0.0f, error = 1.0f;
    ASSERT_TRUE(FitSpeedCurve(x.data(), y.data(), int32_t(x.size()), c1, c2, error));
    EXPECT_NEAR(c1, 0.5f, 1e-4f);
    EXPECT_NEAR(c2, 0.25f, 1e-5f);
    EXPECT_NEAR(error, 0.0f, 1e-4f);

    // One sample, or the same sample twice: D = 0; the fit is skipped, values stay finite.
    const float one[] = {3.0f, 3.0f}, speeds[] = {4.0f, 4.0f};
    // With x = 3 once, the sums of x^2, x^3 and x^4 are 9, 27 and 81, and 9 * 81 - 27^2 = 0. Twice
    // gives 18 * 162 - 54^2 = 0 as well, so two unknowns can't be solved.
    for (const int32_t n : {1, 2}) {
        c1 = 1.5f, c2 = 2.5f, error = 3.5f;
        EXPECT_FALSE(FitSpeedCurve(one, speeds, n, c1, c2, error)) << n;
        EXPECT_EQ(c1, 1.5f);
        EXPECT_EQ(c2, 2.5f);
        EXPECT_EQ(error, 3.5f);
    }
    EXPECT_FALSE(FitSpeedCurve(one, speeds, 0, c1, c2, error));
}

TEST(AiTrainer, TheResultsFileRoundTripsAndItsTablesStopAtTheirLimits)
{
    TrainerResult car;
    car.carId = 1030;
    // The values used here are exact in binary and need no more than five decimals, so they can be
    // compared for equality after the trip through text.
    car.turnCoef1 = 3.25f;
    car.brakeStdErr = 0.125f;
    car.brakeTests = {{2.5f, 1.75f}, {5.0f, 6.5f}};
    car.circleTests = {{10.0f, 9.5f}};
    const std::string text = WriteTrainerResults({car, TrainerResult{}});
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<AITRAINER", 0), 0u) << text;
    EXPECT_NE(text.find("\n\tCarId=\"1030\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n\tTurnCoef1=\"3.25000\""), std::string::npos) << text;
    // The terminating zero is part of the text's size, so the loader below is handed it along with
    // the markup.
    EXPECT_EQ(text.back(), '\0');

    // Three entries go in and two come out: a load replaces the vector's contents and doesn't
    // append to them.
    std::vector<TrainerResult> read = {TrainerResult{}, TrainerResult{}, TrainerResult{}};
    ASSERT_TRUE(LoadTrainerResults(text.data(), text.size(), read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].carId, 1030);
    EXPECT_EQ(read[0].turnCoef1, 3.25f);
    EXPECT_EQ(read[0].brakeStdErr, 0.125f);
    EXPECT_EQ(read[0].brakeTests, car.brakeTests);
    EXPECT_EQ(read[0].circleTests, car.circleTests);

    // 257 results read 256; 129 brake tests 128; a missing attribute reads 0.
    std::string many = "<AITRAINER>";
    for (int i = 0; i < 257; ++i)
        many += "<Result CarId=\"" + std::to_string(i) + "\"/>";
    many += "<Result/></AITRAINER>";
    ASSERT_TRUE(LoadTrainerResults(many.data(), many.size(), read));
    EXPECT_EQ(read.size(), 256u);
    std::string tests = "<AITRAINER><Result CarId=\"7\">";
    for (int i = 0; i < 129; ++i)
        tests += "<BrakeTest Speed=\"1\"/>";
    tests += "</Result></AITRAINER>";
    ASSERT_TRUE(LoadTrainerResults(tests.data(), tests.size(), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].brakeTests.size(), 128u);
    // The tests carry only a Speed attribute, so the second value of the pair comes from one that
    // is absent.
    EXPECT_EQ(read[0].brakeTests[0].second, 0.0f);

    const std::string other = "<OTHER><Result CarId=\"1\"/></OTHER>";
    // A different root element fails the load and also clears the result left by the previous one.
    EXPECT_FALSE(LoadTrainerResults(other.data(), other.size(), read));
    EXPECT_TRUE(read.empty());
}
