#include "render/gs_render.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "render/frame_graph.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"

#include <new>

GSRender* gpRender = nullptr;
GSRender gRender;

GSRender::GSRender()
{
    ASSERT(gpRender == nullptr);
    gpRender = this;
}

GSRender::~GSRender()
{
    if (gpRender == this)
        gpRender = nullptr;
}

bool GSRender::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;
    kaRenderConfig& config = gKaRender.config;
    const int32_t maxInstances = gpConfig ? gpConfig->maxInstances : 5000;
    const int32_t maxNodes = gpConfig ? gpConfig->maxHierarchyNodes : 5000;
    config.SetRenderServiceValues(uint32_t(maxInstances > 0 ? maxInstances : 0), uint32_t(maxNodes > 0 ? maxNodes : 0));
    const uint64_t poolSize = gKaRender.ComputePoolSize64() + 10240;
    if (poolSize > UINT32_MAX) {
        LOG_ERROR("The render configuration needs a pool of %llu bytes, more than a pool can hold!\n",
                  static_cast<unsigned long long>(poolSize));
        return false;
    }
    poolBlock = ::operator new(size_t(poolSize), std::align_val_t(16));
    config.PoolMemory = poolBlock;
    config.PoolSize = uint32_t(poolSize);
    if (gKaRender.Init() != 0)
        return false;
    // The vsync interval and the video mode from the configuration are still to come: the
    // system object's window keeps the size it was opened with.
    UNIMPLEMENTED_ONCE();
    if (!gKaRender.StartDevice())
        return false;
    if (RenderDevice* device = gKaRender.GetDevice()) {
        width = device->GetBackbuffer().width;
        height = device->GetBackbuffer().height;
    }
    config.Flags |= 4;
    // The scene table, the screen and effect targets, the weather listener and the resize
    // callback are still to come.
    UNIMPLEMENTED_ONCE();
    installed = true;
    return true;
}

void GSRender::Update(float time, float delta)
{
    gKaRender.renderTime = time;
}

bool GSRender::OnWindowResized(uint32_t newWidth, uint32_t newHeight)
{
    if (!installed || newWidth == 0 || newHeight == 0 || (newWidth == width && newHeight == height))
        return true;
    if (RenderDevice* device = gKaRender.GetDevice())
        device->WaitIdle();
    return ApplyVideoMode(newWidth, newHeight);
}

bool GSRender::ApplyVideoMode(uint32_t newWidth, uint32_t newHeight)
{
    // The screen targets, the refresh rate, antialiasing, HDR and the configuration listeners
    // come with the scene table.
    UNIMPLEMENTED_ONCE();
    const bool resized = gKaRender.Resize(newWidth, newHeight, vsyncInterval != 0);
    if (RenderDevice* device = gKaRender.GetDevice()) {
        width = device->GetBackbuffer().width;
        height = device->GetBackbuffer().height;
    }
    gKaRender.UnbindAllTargets();
    gFrameGraph.ResetClearCount();
    if (!resized)
        LOG_ERROR("Could not apply the video mode %ux%u!\n", newWidth, newHeight);
    return resized;
}

void GSRender::Release()
{
    installed = false;
    gKaRender.config.PoolMemory = nullptr;
    gKaRender.config.PoolSize = 0;
    gKaRender.Shutdown();
    if (poolBlock)
        ::operator delete(poolBlock, std::align_val_t(16));
    poolBlock = nullptr;
}
