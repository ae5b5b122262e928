#pragma once
// The system service: installs the system object first of all services, pumps its
// events every frame and shuts it down at exit.

#include "game_system.h"

class GSSystem : public GameSystem {
public:
    GSSystem();
    ~GSSystem() override;

    const char* GetName() const override { return "Service : Sys"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
};

extern GSSystem* gpSystem;
