// The state machine's call sequences.
#include "game/state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns each StateProcess call into one line of text that holds the requested and current states
// at the moment of the call. Comparing these lines checks the order of the calls and also what a
// state's handler could read while it ran.
class TracingMachine : public StateMachine {
public:
    bool StateProcess(int32_t state, float elapsed, uint32_t event) override
    {
        // An event that is neither init nor term is traced as "update", so an unexpected call
        // changes the trace and fails the comparison.
        const char* kind = event == kOnInit ? "init" : event == kOnTerm ? "term" : "update";
        trace.push_back(std::string(kind) + " " + std::to_string(state) + " req " + std::to_string(requestedState) +
                        " cur " + std::to_string(currentState));
        EXPECT_EQ(elapsed, 0.0f);
        return true;
    }
    std::vector<std::string> trace;
};

} // namespace

TEST(StateMachine, SetStateTracesFreshReEnterAndNone)
{
    struct Step {
        int32_t state;
        std::vector<std::string> trace;
        int32_t previous;
    };
    // The steps run on one machine, so each row starts from the state the row above left. No state
    // is -1, which is why the first row has no term and the last no init.
    const Step steps[] = {
        {3, {"init 3 req 3 cur 3"}, -1},
        // The leaving state sees the target as requested while still current.
        {5, {"term 3 req 5 cur 3", "init 5 req 5 cur 5"}, 3},
        {5, {"term 5 req 5 cur 5", "init 5 req 5 cur 5"}, 5},
        {-1, {"term 5 req -1 cur 5"}, 5},
    };
    TracingMachine machine;
    EXPECT_EQ(machine.GetState(), -1);
    EXPECT_EQ(machine.GetRequestedState(), 0);
    for (const Step& step : steps) {
        machine.trace.clear();
        EXPECT_TRUE(machine.SetState(step.state));
        EXPECT_EQ(machine.trace, step.trace) << "SetState " << step.state;
        EXPECT_EQ(machine.GetState(), step.state);
        EXPECT_EQ(machine.GetPreviousState(), step.previous);
    }
}

TEST(StateMachine, MessageTwoRestartsTheStateAndOthersAreLeftAlone)
{
    TracingMachine machine;
    int32_t param = 7;
    EXPECT_TRUE(machine.HandleMessage(nullptr, 2, &param)); // no state: nothing is called
    EXPECT_TRUE(machine.trace.empty());
    machine.SetState(4);
    machine.trace.clear();
    EXPECT_FALSE(machine.HandleMessage(nullptr, 3, nullptr));
    EXPECT_TRUE(machine.trace.empty());
    // Message 2 gives the same pair of calls as SetState to the current state.
    EXPECT_TRUE(machine.HandleMessage(&machine, 2, nullptr));
    EXPECT_EQ(machine.trace, (std::vector<std::string>{"term 4 req 4 cur 4", "init 4 req 4 cur 4"}));
}
