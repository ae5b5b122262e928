#pragma once
// The render module: the one object that owns the render device and runs one frame of
// rendering. The render service starts it (Init, then StartDevice), the game loop calls
// RenderFrame once per drawn frame, and Shutdown tears the device down, which saves the
// pipeline library and cache.
//
// Only what starting, presenting a cleared frame and stopping need is here yet: the render
// pool, the frame graph, the render context and the default bitmaps and materials are
// still to come.

#include "core/ka_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RenderDevice;

class kaRender : public kaBase {
public:
    // Module states.
    static constexpr uint32_t kStateRunning = 0;
    static constexpr uint32_t kStateInitFailed = 1;
    static constexpr uint32_t kStatePoolMisaligned = 3;
    static constexpr uint32_t kStateNoDevice = 4; // the window or the device is gone

    kaRender();
    ~kaRender() override;

    // Returns the state (0 on success).
    int32_t Init() override;
    void Shutdown() override;
    // Builds the render device over the system object's window; true when it exists.
    bool StartDevice();
    // Runs one frame (draw false: nothing is drawn or presented); returns the state.
    uint32_t RenderFrame(bool draw);

    RenderDevice* GetDevice() const { return device.get(); }
    uint32_t GetState() const { return state; }

    // The folder of the pipeline cache and user library, instead of the file service's save
    // folder (tests). Takes effect at the next StartDevice.
    void SetPipelineCacheFolder(const std::string& folder) { pipelineCacheFolder = folder; }

    std::function<void()> onFramePresented; // after the frame's drawing, before it ends
    std::function<void()> onFrameEnd;       // at the very end of a drawn frame
    float detailScale = 1.0f;
    float renderTime = 0.0f;

private:
    std::unique_ptr<RenderDevice> device;
    uint32_t state = kStateRunning;
    std::string pipelineCacheFolder;
};

extern kaRender gKaRender;
