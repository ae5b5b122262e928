#pragma once
// The scenario managers a scene game mode owns: the actors, the life sets and the debug
// view of the scenario. Their behaviour comes with the scenario services.

#include "game_system.h"

#include <cstdint>

class GameMechanism;

class MngActor : public Manager {
public:
    const char* GetName() const override { return "MngActor"; }

    uint8_t firstFlag = 0;
    GameMechanism* mechanism = nullptr;
};

// The actor manager of the world and scene modes.
class MngActorWorld : public MngActor {};

class MngLifeSet : public Manager {
public:
    const char* GetName() const override { return "MngLifeSet"; }
};

class MngDebugScenaric : public Manager {
public:
    const char* GetName() const override { return "MngDebugScenaric"; }
};
