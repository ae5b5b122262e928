#include "render/gs_render.h"

#include "core/logger.h"
#include "render/ka_render.h"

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
    // The module's configuration record and its pool come with the render pool.
    if (gKaRender.Init() != 0)
        return false;
    // The vsync interval and the video mode from the configuration are still to come: the
    // system object's window keeps the size it was opened with.
    UNIMPLEMENTED_ONCE();
    if (!gKaRender.StartDevice())
        return false;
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

void GSRender::Release()
{
    installed = false;
    gKaRender.Shutdown();
}
