#pragma once
// The small state machine the driving objects (and the AI training mode) mix in: a current
// state, one requested next state settled at the end of Start and Dispatch (at most ten
// transitions a settle, so that handlers requesting on every enter cannot loop), and a stack
// of four saved states for the detours of the traffic navigation.

#include <cstdint>

class AiFsm {
public:
    static constexpr uint32_t kFsmUpdate = 0; // once per update of the owner
    static constexpr uint32_t kFsmEnter = 1;
    static constexpr uint32_t kFsmExit = 2;
    static constexpr int32_t kStackSize = 4;
    static constexpr int32_t kSettleRounds = 10;

    virtual ~AiFsm() = default;
    // The owner's handling of an event in a state; true when it handled it (the machine itself
    // does not look at the answer).
    virtual bool OnFsmEvent(uint32_t event, uint32_t inState) = 0;

    // Enters the state (even the current one: enter without exit), clearing the request and
    // the stack, then settles.
    void Start(uint32_t s);
    // Sends the event to the current state, then settles.
    void Dispatch(uint32_t event);
    // Asks for a transition at the next settle.
    void RequestState(uint32_t s)
    {
        nextState = s;
        pending = 1;
    }
    // Saves the current state and asks for s; a full stack refuses (assertion reported,
    // nothing changed).
    bool PushState(uint32_t s);
    // Asks for the last saved state; an empty stack refuses (assertion reported, nothing
    // changed).
    bool PopState();

    uint32_t state = 0;
    uint32_t nextState = 0;
    uint8_t pending = 0;
    uint32_t stateStack[kStackSize] = {};
    int32_t stackDepth = 0;

private:
    void Settle();
};
