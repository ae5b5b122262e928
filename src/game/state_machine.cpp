/*
 * Turns each state change into a leave call and an enter call, with the state fields updated
 * between them.
 */
#include "game/state_machine.h"

#include "gs_timer.h"

bool StateMachine::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    if (type != kMessageRestart)
        return false;
    SetState(currentState);
    return true;
}

bool StateMachine::SetState(int32_t newState)
{
    requestedState = newState;
    if (currentState != kNoState)
        StateProcess(currentState, 0.0f, kOnTerm);
    // Moved only after the leave call, so during kOnTerm GetState still gives the state being
    // left.
    previousState = currentState;
    currentState = newState;
    stateStartTime = gpTimer ? gpTimer->GetGameTime() : 0.0f;
    if (newState != kNoState)
        StateProcess(newState, 0.0f, kOnInit);
    return true;
}
