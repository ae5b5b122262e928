/*
 * Drives a state machine through a recording subclass and compares the order of the events it
 * sends. Requests, pushes and pops only leave a transition pending; Start and Dispatch deliver
 * their own event first and then carry out what is pending, as an exit of the old state and an
 * enter of the new one. A test that reads the new state after a push or pop therefore dispatches
 * an update first.
 */
#include "ai/ai_fsm.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records (event, state) and, when asked, requests the next state on every enter.
class FsmRecorder : public AiFsm {
public:
    bool OnFsmEvent(uint32_t event, uint32_t inState) override
    {
        log.push_back({event, inState});
        // Each enter asks for a state one higher, so the chain has no end of its own and only the
        // limit of the machine stops it.
        if (event == kFsmEnter && requestOnEnter)
            RequestState(inState + 1);
        return true;
    }
    struct Entry {
        uint32_t event, state;
        bool operator==(const Entry& o) const { return event == o.event && state == o.state; }
    };
    std::vector<Entry> log;
    bool requestOnEnter = false;
};

TEST(AiFsmTest, RequestsOnEveryEnterStopAfterTenTransitionsAndStayPending)
{
    FsmRecorder fsm;
    fsm.requestOnEnter = true;
    fsm.Start(0);
    // The enter of 0, then ten exit/enter rounds.
    EXPECT_EQ(fsm.log.size(), 1u + 2u * 10u);
    EXPECT_EQ(fsm.state, 10u);
    EXPECT_EQ(fsm.pending, 1);
    EXPECT_EQ(fsm.nextState, 11u);
    fsm.requestOnEnter = false;
    fsm.log.clear();
    fsm.Dispatch(AiFsm::kFsmUpdate);
    const std::vector<FsmRecorder::Entry> expected = {
        {AiFsm::kFsmUpdate, 10}, {AiFsm::kFsmExit, 10}, {AiFsm::kFsmEnter, 11}};
    EXPECT_EQ(fsm.log, expected);
    EXPECT_EQ(fsm.pending, 0);
}

TEST(AiFsmTest, StartOnTheCurrentStateEntersWithoutExit)
{
    FsmRecorder fsm;
    fsm.Start(3);
    fsm.log.clear();
    // The push is not dispatched, so Start finds a saved state and a pending transition to 5, and
    // has to drop both.
    fsm.PushState(5);
    fsm.Start(3);
    const std::vector<FsmRecorder::Entry> expected = {{AiFsm::kFsmEnter, 3}};
    EXPECT_EQ(fsm.log, expected);
    EXPECT_EQ(fsm.stackDepth, 0);
    EXPECT_EQ(fsm.pending, 0);
}

TEST(AiFsmTest, PushAndPopReturnToTheSavedState)
{
    FsmRecorder fsm;
    fsm.Start(1);
    ASSERT_TRUE(fsm.PushState(4));
    fsm.Dispatch(AiFsm::kFsmUpdate);
    EXPECT_EQ(fsm.state, 4u);
    ASSERT_TRUE(fsm.PopState());
    fsm.Dispatch(AiFsm::kFsmUpdate);
    EXPECT_EQ(fsm.state, 1u);
    EXPECT_EQ(fsm.stackDepth, 0);
}

// A push onto a full stack and a pop of an empty one are refused with an assertion report,
// the machine unchanged (no write past the four entries, no read before them).
TEST(AiFsmTest, PushOnAFullStackAndPopOnAnEmptyOneAreRefused)
{
    FsmRecorder fsm;
    fsm.Start(0);
    testsupport::StderrLog empty;
    EXPECT_FALSE(fsm.PopState());
    const std::string popText = empty.Stop();
    EXPECT_NE(popText.find("Assertion failure: 'stackDepth > 0'"), std::string::npos) << popText;
    EXPECT_EQ(fsm.pending, 0);
    EXPECT_EQ(fsm.stackDepth, 0);

    // A push saves the state current at that moment, so the dispatch in between matters: pushing 1
    // to 4 from state 0 leaves 0, 1, 2, 3 on the stack and 4 as the current state.
    for (uint32_t s = 1; s <= 4; ++s) {
        ASSERT_TRUE(fsm.PushState(s));
        fsm.Dispatch(AiFsm::kFsmUpdate);
    }
    const uint32_t stateBefore = fsm.state;
    testsupport::StderrLog full;
    EXPECT_FALSE(fsm.PushState(9));
    const std::string pushText = full.Stop();
    EXPECT_NE(pushText.find("Assertion failure: 'stackDepth < kStackSize'"), std::string::npos) << pushText;
    EXPECT_EQ(fsm.stackDepth, 4);
    EXPECT_EQ(fsm.state, stateBefore);
    EXPECT_EQ(fsm.pending, 0);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(fsm.stateStack[i], uint32_t(i));
}

} // namespace
