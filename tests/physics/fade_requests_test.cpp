// The fade request queue.
#include "physics/fade_requests.h"

#include <gtest/gtest.h>

namespace {

// Checks the order, dropped repeats, empty answer and limit of the fade queue, which is shared
// state and so is cleared around each test. The query lambda has no captures, so a test sets its
// answer through this flag.
bool gFadeTestFadedOut = false;

class FadeRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFadeRequests();
        SetFadedOutQuery([] { return gFadeTestFadedOut; });
    }
    void TearDown() override
    {
        SetFadedOutQuery(nullptr);
        gFadeTestFadedOut = false;
        ClearFadeRequests();
    }
};

TEST_F(FadeRequestsTest, RepeatsOfTheNewestAreDroppedAndPopAnswersTheNewHead)
{
    PushFadeRequest(3);
    PushFadeRequest(3);
    PushFadeRequest(2);
    EXPECT_EQ(PeekFadeRequest(), 3);
    EXPECT_EQ(PopFadeRequest(), 2);
    EXPECT_EQ(PopFadeRequest(), 4);
    EXPECT_EQ(PopFadeRequest(), 4); // an empty pop changes nothing
    EXPECT_EQ(PeekFadeRequest(), 4);
    PushFadeRequest(1);
    EXPECT_EQ(PeekFadeRequest(), 1);
}

TEST_F(FadeRequestsTest, AFadeOutWhileFadedOutAndAFullQueueChangeNothing)
{
    gFadeTestFadedOut = true;
    PushFadeRequest(3);
    EXPECT_EQ(PeekFadeRequest(), 4);
    PushFadeRequest(2);
    gFadeTestFadedOut = false;
    for (int i = 0; i < 10; ++i)
        PushFadeRequest(i % 2 ? 2 : 3);
    // Starts at 1 because the pop that removes the last entry already answers 4 and ends the loop:
    // seven other answers make 8.
    int popped = 1;
    while (PopFadeRequest() != 4)
        ++popped;
    EXPECT_EQ(popped, 8);
}

} // namespace
