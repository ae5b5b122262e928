// The world details' banks: any image as "Birds.bnk", "Papers.bnk" and "RoadPatch.bnk",
// each detail loaded, run for a frame and unloaded.
#include "render/camera/gs_camera.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/memory_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "world/details/birds.h"
#include "world/details/papers.h"
#include "world/details/road_patch.h"

#include <vector>

namespace {

struct DetailBankRig {
    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice device;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::MemoryBankFiles files;
    GSCamera camera;

    DetailBankRig() { KRVDetail::SetBankSource(&files, nullptr); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DetailBankRig* rig = new DetailBankRig;
    const std::vector<uint8_t> image(data, data + size);
    for (const char* name : {"Birds.bnk", "Papers.bnk", "RoadPatch.bnk"})
        rig->files.files[std::string("EURO/BNK/Details/") + name] = image;
    {
        Birds birds;
        birds.Load();
        if (birds.IsLoaded()) {
            birds.Update(0.016f);
            birds.Draw();
        }
        birds.Unload();
    }
    {
        Papers papers;
        papers.Load();
        papers.Unload();
    }
    {
        RoadPatch patches;
        patches.Load();
        if (patches.IsLoaded())
            patches.Draw();
        patches.Unload();
    }
    return 0;
}
