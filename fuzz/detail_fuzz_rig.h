#pragma once
// What the world details' fuzz targets run on: the render module without a device, the fake
// render and geometry devices, the draw-list registry, the stand-in scene table, a camera
// service, and the banks in memory as the details' bank source.

#include "render/camera/gs_camera.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/memory_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "world/details/gs_details.h"

struct DetailFuzzRig {
    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice device;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::MemoryBankFiles files;
    GSCamera camera;

    DetailFuzzRig() { KRVDetail::SetBankSource(&files, nullptr); }
};
