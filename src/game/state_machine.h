#pragma once
// The base of the race and challenge mechanisms: a current, previous and requested state,
// each change turned into a leave and an enter call of the class's own StateProcess.

#include <cstdint>

class StateMachine {
public:
    static constexpr uint32_t kOnInit = 0xC0C0;
    static constexpr uint32_t kOnUpdate = 0xC0C1;
    static constexpr uint32_t kOnTerm = 0xC0C2;
    static constexpr int32_t kNoState = -1;
    // The one message the base handles: restart the current state.
    static constexpr int32_t kMessageRestart = 2;

    StateMachine() = default;
    virtual ~StateMachine() = default;

    // True when handled; the base restarts the current state on message 2.
    virtual bool HandleMessage(void* sender, int32_t type, int32_t* param);
    virtual bool StateProcess(int32_t state, float elapsed, uint32_t event) = 0;
    // Leaves the current state (OnTerm) and enters the new one (OnInit); -1 enters none.
    virtual bool SetState(int32_t newState);

    int32_t GetState() const { return currentState; }
    int32_t GetPreviousState() const { return previousState; }
    int32_t GetRequestedState() const { return requestedState; }
    float GetStateStartTime() const { return stateStartTime; }

protected:
    int32_t currentState = kNoState;
    int32_t previousState = kNoState;
    int32_t requestedState = 0;
    float stateStartTime = 0.0f;
};
