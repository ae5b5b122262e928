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

    // The render module's resolution change, once the window size has been stable for three
    // frames; true when nothing had to change.
    bool OnWindowResized(uint32_t newWidth, uint32_t newHeight);
    // Applies a new render size: the back buffer and every render target follow it.
    bool ApplyVideoMode(uint32_t newWidth, uint32_t newHeight);

    // The render size (0 until the render targets are made).
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t vsyncInterval = 1;
    // The plane defaults that every game camera copies when it is activated.
    float nearPlane = 0.8f;
    float baseFarPlane = 40000.0f;
    float farPlane = 40000.0f;
    float cockpitNear = 0.1f;
    float cockpitFar = 40.0f;

private:
    bool installed = false;
    void* poolBlock = nullptr;
};

extern GSRender* gpRender;
extern GSRender gRender; // the static instance
