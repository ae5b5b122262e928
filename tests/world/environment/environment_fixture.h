#pragma once
// What the environment-manager tests share: the recording geometry device, the draw-list
// registry, the scene table stand-in, a camera service of the test's own and a streaming
// manager that stands for the level (its entries and sector slots filled by the test).

#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/shader_table_fixture.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cmath>
#include <memory>

namespace testsupport {

class EnvironmentFixture {
public:
    EnvironmentFixture() : saved(gpStreamingManager)
    {
        streaming = std::make_unique<StreamingManager>();
        gpStreamingManager = streaming.get();
        Look({0, 10, 0, 1}, {0, 10, -10, 1});
    }
    ~EnvironmentFixture()
    {
        streaming.reset();
        gpStreamingManager = saved;
    }
    EnvironmentFixture(const EnvironmentFixture&) = delete;
    EnvironmentFixture& operator=(const EnvironmentFixture&) = delete;

    // The frame's camera: eye and target relative to the origin, 60 degrees, square.
    void Look(const Vec4& eye, const Vec4& target, const Vec4& up = {0, 1, 0, 0})
    {
        CameraGame& c = camera->renderCamera;
        c.SetAspectRatio(1.0f);
        c.SetFieldOfView(3.14159265f / 3.0f);
        c.relPosition = eye;
        c.relTarget = target;
        c.position = eye;
        c.target = target;
        c.up = up;
        c.LookAt(eye, up, target);
        camera->mainCamera = c;
        camera->mainViewCopy.near = 0.5f;
        camera->mainViewCopy.camera = &c;
        camera->mainViewCopy.SetDepthRange(0.5f, 40000.0f);
    }

    ShaderTableFixture shaders;
    FakeRenderDevice renderDevice;
    FakeGeometryDevice device;
    ManagerDrawListRegistry registry;
    FakeSceneTable table;
    CameraServiceScope camera;
    std::unique_ptr<StreamingManager> streaming;

private:
    StreamingManager* saved = nullptr;
};

} // namespace testsupport
