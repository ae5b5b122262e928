/*
 * Runs the state changes: requests, pushes and pops only record a target, and Settle carries it
 * out as exit, switch, enter after the event's handler has returned.
 */
#include "ai/ai_fsm.h"

#include "core/logger.h"

void AiFsm::Start(uint32_t s)
{
    state = s;
    nextState = 0;
    stackDepth = 0;
    pending = 0;
    OnFsmEvent(kFsmEnter, s);
    Settle();
}

void AiFsm::Dispatch(uint32_t event)
{
    OnFsmEvent(event, state);
    Settle();
}

bool AiFsm::PushState(uint32_t s)
{
    ASSERT(stackDepth < kStackSize);
    if (stackDepth < 0 || stackDepth >= kStackSize)
        return false;
    stateStack[stackDepth++] = state;
    RequestState(s);
    return true;
}

bool AiFsm::PopState()
{
    ASSERT(stackDepth > 0);
    if (stackDepth <= 0 || stackDepth > kStackSize)
        return false;
    RequestState(stateStack[--stackDepth]);
    return true;
}

void AiFsm::Settle()
{
    for (int32_t round = 0; round < kSettleRounds && pending; ++round) {
        // Cleared before the handlers run, so a request they make survives for the next round, or
        // for the next settle after the last round.
        pending = 0;
        OnFsmEvent(kFsmExit, state);
        state = nextState;
        OnFsmEvent(kFsmEnter, state);
    }
}
