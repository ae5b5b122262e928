#pragma once
// The recording-device rig of the sky, sun and ocean tests: the render module without a
// device, the default shader pair, the fake render and geometry devices with the target
// formats the world resources make, the draw-list registry, the stand-in scene table, a render
// service of the test's own (width and height given), and the resource files in memory.

#include "render/camera/camera.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/memory_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "world/gs_mng_resources.h"

#include <memory>

class SkyFakeRig {
public:
    SkyFakeRig(uint32_t width = 400, uint32_t height = 200)
    {
        for (uint32_t format : {2u, 3u, 19u, 20u})
            device.formatCaps[format] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        shaders.AddVertexShader(testsupport::kDefaultVertexShader);
        shaders.AddPixelShader(testsupport::kDefaultPixelShader);
        savedRender = gpRender;
        gpRender = nullptr;
        render = std::make_unique<GSRender>();
        render->width = width;
        render->height = height;
    }
    ~SkyFakeRig()
    {
        render.reset();
        gpRender = savedRender;
        GSMngResources::SetFileSource(ResourceFileSource{});
    }
    SkyFakeRig(const SkyFakeRig&) = delete;
    SkyFakeRig& operator=(const SkyFakeRig&) = delete;

    // The world resources read the files above from now on.
    void UseFiles() { GSMngResources::SetFileSource(ResourceFileSource{&files, nullptr, false, ""}); }
    // The main view's camera at `eye` looking at `target`, square, with that field of view.
    void PlaceCamera(const Vec4& eye, const Vec4& target, float fov)
    {
        Camera& camera = table.SceneCamera(kSceneNear);
        camera.SetFieldOfView(fov);
        camera.SetAspectRatio(1.0f);
        camera.LookAt(eye, Vec4{0, 1, 0, 0}, target);
        RenderScene& near = table.Scene(kSceneNear);
        near.view.SetCamera(&camera, false);
        near.view.SetDepthRange(1.0f, 5000.0f);
    }

    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice device;
    testsupport::FakeGeometryDevice geometryDevice;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::MemoryBankFiles files;
    std::unique_ptr<GSRender> render;

private:
    GSRender* savedRender = nullptr;
};
