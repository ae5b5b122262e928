#pragma once
// The render service: configures and starts the render module, and stops it at shutdown.
// One static instance exists from program start; it is registered as an existing object.
//
// The scene table, the render targets, the lights, the level of detail and the debug panel
// are still to come.

#include "game_system.h"

class GSRender : public GameSystem {
public:
    GSRender();
    ~GSRender() override;

    const char* GetName() const override { return "Service : Render"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    bool IsInstalled() const { return installed; }

    // The render size (0 until the render targets are made).
    uint32_t width = 0;
    uint32_t height = 0;
    // The plane defaults that every game camera copies when it is activated.
    float nearPlane = 0.8f;
    float baseFarPlane = 40000.0f;
    float farPlane = 40000.0f;
    float cockpitNear = 0.1f;
    float cockpitFar = 40.0f;

private:
    bool installed = false;
};

extern GSRender* gpRender;
extern GSRender gRender; // the static instance
