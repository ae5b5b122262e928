// The render service inside a whole start: the engine instance started in-process in the
// sample folder (in a child process of its own, so that no service outlives the test) draws
// its frames through the frame graph into the render service's targets.
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/render_target.h"
#include "render/vulkan/render_device.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/sample_game.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Starts the engine in the folder, draws three frames with viewport record 6 cleared to
// 0xFF336699 and checks the scene target and "SUN_EYE_LUM"; the exit code says which check
// failed (0: all held).
int RenderServiceStartAndReadBack(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(12))
        return failed;
    EngineInstance& instance = *engine.instance;
    if (!gpRender || !gpRender->IsInstalled() || !gKaRender.GetDevice())
        return 13;
    gpRender->GetViewport(6)->clearColour = 0xFF336699u;
    for (int i = 0; i < 3; ++i) {
        instance.DrawServices(0.016f);
        if (gKaRender.RenderFrame(true) != kaRender::kStateRunning)
            return 14;
    }
    RenderDevice* device = gKaRender.GetDevice();
    device->WaitIdle();
    std::vector<uint8_t> scene, eye;
    if (!device->ReadRenderTargetPixels(gpRender->GetSceneTarget()->GetTexture(), scene) || scene.empty())
        return 15;
    for (size_t i = 0; i + 3 < scene.size(); i += 4) // stored blue, green, red, alpha
        if (scene[i] != 0x33 || scene[i + 1] != 0x66 || scene[i + 2] != 0x99)
            return 16;
    if (!device->ReadRenderTargetPixels(gpRender->GetEffectTarget(4)->GetTexture(), eye) || eye.size() != 4)
        return 17;
    if (eye[0] != 0 || eye[1] != 0 || eye[2] != 0)
        return 18;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(RenderServiceStart, TheEnginesFramesClearTheSceneTargetThroughTheFrameGraph)
{
    testsupport::ExpectSampleFolderChildSucceeds(&RenderServiceStartAndReadBack);
}
