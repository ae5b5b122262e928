#pragma once
// The cinematics manager of a scene mode (its twelve slots, skip and origin shift) and the
// cinematics service. Their behaviour comes with the cinematic runtime; the service is not
// registered until then.

#include "game_system.h"

class MngCinematics : public Manager {
public:
    const char* GetName() const override { return "MngCinematics"; }
};

class GSCinematics : public GameSystem {
public:
    const char* GetName() const override { return "Service : Cinematics"; }
    void Release() override {}
};

inline GSCinematics* gpCinematics = nullptr;
