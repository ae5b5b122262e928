#include "render/ka_render.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "render/texture_device.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"

kaRender gKaRender;

kaRender::kaRender() : kaBase(kModuleRender) {}

kaRender::~kaRender() = default;

int32_t kaRender::Init()
{
    // The render pool and what is carved from it (renderer set-up, buckets, frame graph,
    // instance and node pools) are still to come.
    UNIMPLEMENTED_ONCE();
    state = kStateRunning;
    SetInitialised(true);
    return int32_t(state);
}

bool kaRender::StartDevice()
{
    if (!gKaSys.GetWindow()) {
        LOG_ERROR("Cannot start the render device: there is no window\n");
        return false;
    }
    device = std::make_unique<RenderDevice>();
    device->SetWindow(gKaSys.GetWindow());
    if (!pipelineCacheFolder.empty()) {
        device->SetPipelineCacheFolder(pipelineCacheFolder);
    } else {
        // The pipeline files live in the "cache" folder of the active save folder; asking
        // for it builds the save folder when the file service does not know it yet.
        device->SetSaveFolderSource([]() -> std::string { return gpFile ? gpFile->SaveFolderPath(0) : std::string(); });
    }
    device->Init();
    if (!device->InitFormatCaps())
        return false;
    UseRenderDeviceForTextures(device.get());
    // The back-buffer render target, the shader preload, the post-effect stack, the debug
    // font, the device resources and the default materials and textures are still to come.
    UNIMPLEMENTED_ONCE();
    return device != nullptr;
}

uint32_t kaRender::RenderFrame(bool draw)
{
    if (gSysDisplayChanged && device) {
        gSysDisplayChanged = false;
        device->PollHdrPeak();
    }
    if (gSysResizePending) {
        // Applying a new window size goes through the render service's resolution change
        // (screen targets), which is still to come; the device rebuilds its swapchain itself.
        UNIMPLEMENTED_ONCE();
    }
    if (!device) {
        state = kStateNoDevice;
        return state;
    }
    // A lost device draws nothing until it is back.
    if (!device->IsDeviceLost() && draw) {
        // The device clears the new backbuffer at the frame start; the frame graph that
        // draws into it is still to come.
        device->BeginFrame();
        if (onFramePresented)
            onFramePresented();
        device->EndFrame();
        device->AdvanceFrame();
        device->InvalidatePipelineBinding();
        if (onFrameEnd)
            onFrameEnd();
    }
    return state;
}

void kaRender::Shutdown()
{
    // The device's shutdown saves the pipeline cache and the user pipeline library.
    UseRenderDeviceForTextures(nullptr);
    device.reset();
    SetInitialised(false);
}
