#pragma once
// The system object's window and the software driver for one device test, as the render
// service starts on them: the window values and the configuration pointer are saved and the
// configuration cleared, the system object is started, the pipeline caches go into a
// temporary folder. Everything is put back when the scope ends. Header-only, so that only
// the device tests, which link the system and render libraries, pull those in.

#include "config/gs_config.h"
#include "render/ka_render.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <cstdint>
#include <string>

namespace testsupport {

class RenderDeviceScope {
public:
    RenderDeviceScope()
    {
        savedWindow[0] = gSysWindowWidth;
        savedWindow[1] = gSysWindowHeight;
        savedWindow[2] = gSysRefreshRate;
        savedConfig = gpConfig;
        gpConfig = nullptr;
        started = gKaSys.Init() == 0;
        gKaRender.SetPipelineCacheFolder(dir / "cache");
    }
    ~RenderDeviceScope()
    {
        gpConfig = savedConfig;
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaRender.config = kaRenderConfig();
        if (started)
            gKaSys.Shutdown();
        gSysWindowWidth = savedWindow[0];
        gSysWindowHeight = savedWindow[1];
        gSysRefreshRate = savedWindow[2];
    }
    RenderDeviceScope(const RenderDeviceScope&) = delete;
    RenderDeviceScope& operator=(const RenderDeviceScope&) = delete;

    TempDir dir;
    // Whether the system object (and its window) started.
    bool started = false;

private:
    int32_t savedWindow[3] = {};
    GSConfig* savedConfig = nullptr;
};

} // namespace testsupport
