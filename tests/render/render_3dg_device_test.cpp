// 3DG primitives and the instancing batch on the real render device (SwiftShader under Xvfb),
// with the validation layer on.
#include "render/render_3dg.h"

#include "render/geometry_device.h"
#include "render/instance_batch.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

TEST(Render3DGDevice, PrimitivesUploadTheBatchMakesItsLayoutsAndReleaseLeavesNoVulkanObject)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    gVkEnableValidationLayer = true;
    testsupport::TempDir dir;
    {
        // The module lives in an inner block so that its fixture is destroyed before the error
        // count is read and before gKaSys shuts down.
        testsupport::RenderModuleFixture started;
        ASSERT_EQ(started.state, 0);
        kaRender& module = gKaRender;
        module.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(module.StartDevice());
        RenderDevice* device = module.GetDevice();
        ASSERT_NE(GetGeometryDevice(), nullptr);
        module.RenderFrame(true);
        device->WaitIdle();
        // The baseline is taken after one full frame with the device idle, so that whatever the
        // module had allocated by then is on both sides of the closing comparison.
        const uint64_t allocations = device->GetAllocator().GetStatistics().allocationCount;

        testsupport::Native3DGSpec spec;
        testsupport::Native3DGPrimitive prim;
        prim.vertexCount = 3;
        prim.indexCount = 3;
        prim.descriptors[0] = {1, 0};
        prim.descriptors[1] = {1, 22};
        prim.indexStream = 0;
        prim.vertexStream = 1;
        testsupport::Native3DGStream indices, vertices;
        indices.data = testsupport::IndexStreamData({0, 1, 2}, true);
        vertices.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 0, 1, 0});
        // Three packed normals of format 22 follow the positions: 3 vertices times 4 bytes give
        // the 12 zero bytes added to 36 bytes of floats.
        vertices.data.resize(vertices.data.size() + 12, 0);
        spec.streams = {indices, vertices};
        testsupport::Native3DGPrimitive map;
        map.type = kPrimitiveTypeHeightMap;
        // Four heights make a 2 by 2 grid; a count that is no square would fail the upload.
        map.heights = {1, 2, 3, 4};
        spec.geometries = {{0x51, testsupport::RenderTag("GEOM"), {prim, map}}};
        std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
        Render3DG file;
        ASSERT_TRUE(file.Load(image.data(), image.size()));
        RenderSection* first = file.FindGeometry(0x51)->FirstChild();
        auto* triangle = reinterpret_cast<Primitive*>(first->Body());
        // The height map is the second child, in the order of the spec's primitive list, and Next
        // takes the geometry's end as its limit.
        auto* heights = reinterpret_cast<Primitive*>(first->Next(file.FindGeometry(0x51)->End())->Body());
        ASSERT_TRUE(triangle->Upload());
        EXPECT_NE(triangle->layout, nullptr);
        ASSERT_TRUE(heights->UploadHeightMap());

        InstanceBatch batch;
        ASSERT_TRUE(batch.Create());
        for (uint32_t i = 0; i < InstanceBatch::kLayoutCount; ++i)
            EXPECT_NE(batch.GetLayout(i), nullptr) << i;
        module.RenderFrame(true);

        batch.Release();
        file.Unload();
        module.RenderFrame(true); // deletions run once the frame retires
        module.RenderFrame(true);
        device->WaitIdle();
        EXPECT_EQ(device->GetAllocator().GetStatistics().allocationCount, allocations);
        module.Shutdown();
        EXPECT_EQ(GetGeometryDevice(), nullptr);
    }
    // Read after the module is gone, so that validation messages raised while it shuts down count
    // as well.
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    // The flag is global, so it goes back to false for tests that run later in the process.
    gVkEnableValidationLayer = false;
    gKaSys.Shutdown();
}
