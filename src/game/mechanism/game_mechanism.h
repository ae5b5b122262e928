#pragma once
// A race or challenge mechanism as the world modes hold it: created by kind and parameter,
// started, drawn, stopped. The mechanisms come with their own issue; until then the factory
// answers null and the world modes run without one.

#include "game/state_machine.h"

#include <cstdint>

class GameMode;

class GameMechanism : public StateMachine {
public:
    static constexpr int32_t kKindPlayer = 4;
    static constexpr int32_t kKindNone = 5;

    bool StateProcess(int32_t state, float elapsed, uint32_t event) override { return false; }
    virtual void Start() {}            // slot 5
    virtual void Stop() {}             // slot 10
    virtual void Draw(float delta) {}  // slot 11
    virtual void StartAlternative() {} // slot 12
    virtual void Update(float delta) {}
    virtual void RefreshHud() {}

    GameMode* owner = nullptr;
};

// The mechanism of a kind (4: the player's) and parameter; null until the mechanisms exist.
GameMechanism* CreateGameMechanism(int32_t kind, int32_t parameter);
