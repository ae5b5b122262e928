#pragma once
// The render service on the system object's window with a test's shader table and the
// validation layer on. The window values, the configuration, the render service pointer, the
// validation switch and the shader table path are put back afterwards.

#include "config/gs_config.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/render_device.h"
#include "support/render_device_scope.h"

#include <memory>

namespace testsupport {

class RenderServiceRig {
public:
    explicit RenderServiceRig(const char* shaderTable)
    {
        savedRender = gpRender;
        gpRender = nullptr;
        savedValidation = gVkEnableValidationLayer;
        gVkEnableValidationLayer = true;
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath(shaderTable);
        started = scope.started;
        config = std::make_unique<GSConfig>();
        config->SetDisplayFlag(kDisplayWindowed, true);
        config->winWidth = 320;
        config->winHeight = 240;
        render = std::make_unique<GSRender>();
    }
    ~RenderServiceRig()
    {
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        if (render->IsInstalled())
            render->Release();
        render.reset();
        config.reset();
        gpRender = savedRender;
        gVkEnableValidationLayer = savedValidation;
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
    }
    RenderServiceRig(const RenderServiceRig&) = delete;
    RenderServiceRig& operator=(const RenderServiceRig&) = delete;

    // The window, the system object and the configuration pointer; first in, last out.
    RenderDeviceScope scope;
    bool started = false;
    std::unique_ptr<GSConfig> config;
    std::unique_ptr<GSRender> render;

private:
    GSRender* savedRender = nullptr;
    bool savedValidation = false;
};

} // namespace testsupport
