#pragma once
// Starts the render module without a device: its configuration filled with the render
// service's values and a pool of the size the module computes plus `spare` bytes. The
// module is shut down and its configuration restored when the object goes.

#include "render/ka_render.h"

#include <cstdint>
#include <new>

namespace testsupport {

class RenderModuleFixture {
public:
    explicit RenderModuleFixture(uint64_t spare = 10240, bool start = true)
    {
        gKaRender.config = kaRenderConfig();
        gKaRender.config.SetRenderServiceValues(64, 64);
        size = gKaRender.ComputePoolSize64() + spare;
        pool = ::operator new(size_t(size), std::align_val_t(16));
        gKaRender.config.PoolMemory = pool;
        gKaRender.config.PoolSize = uint32_t(size);
        if (start)
            state = gKaRender.Init();
    }
    ~RenderModuleFixture()
    {
        gKaRender.Shutdown();
        gKaRender.config = kaRenderConfig();
        ::operator delete(pool, std::align_val_t(16));
    }
    RenderModuleFixture(const RenderModuleFixture&) = delete;
    RenderModuleFixture& operator=(const RenderModuleFixture&) = delete;

    void* pool = nullptr;
    uint64_t size = 0;
    int32_t state = -1;
};

} // namespace testsupport
