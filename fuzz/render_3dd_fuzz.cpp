// Native 3DD images: the upgrade, the load, linking a fixed 3DG into them, the lookups, and
// instantiating every instance descriptor and hierarchy through a 3D collection (with the
// triangle gatherer over each tree). Every pooled object goes back.
#include "render/render_3dd.h"

#include "core/logger.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/object_pool.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"
#include "support/fake_geometry_device.h"
#include "support/render_file_writer.h"
#include "x86_pointer_emulation.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The pools hold 5000 objects each: a bigger hierarchy ends the program by design.
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    testsupport::FakeGeometryDevice device;
    // A fixed unit square in the z = 0 plane: 4 indices and 4 positions of 3 floats each. The
    // primitive names its streams by their place in spec.streams, so the index stream must stay
    // first and the vertex stream second.
    static std::vector<uint8_t> geometryImage = [] {
        testsupport::Native3DGSpec spec;
        testsupport::Native3DGPrimitive prim;
        prim.type = 5;
        prim.vertexCount = 4;
        prim.indexCount = 4;
        prim.descriptors[0] = {1, 0};
        prim.indexStream = 0;
        prim.vertexStream = 1;
        testsupport::Native3DGStream is, vs;
        is.data = testsupport::IndexStreamData({0, 1, 2, 3}, true);
        vs.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        spec.streams = {is, vs};
        spec.geometries = {{0xB0, testsupport::RenderTag("GEOM"), {prim}}};
        return testsupport::WriteNative3DG(spec).bytes;
    }();
    std::vector<uint8_t> geometryCopy = geometryImage;
    // Both pools are shared by all runs, so the check at the end compares against the counts taken
    // before anything is loaded.
    const uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    const uint64_t nodesBefore = FileCollection3D::GetNodePool().InUse();
    std::vector<uint8_t> image(data, data + size);
    {
        Render3DG geometry;
        Render3DD scene;
        // The scene is loaded only if the geometry was. The unloads below run in either case, so
        // they also meet files whose load failed or never took place.
        if (geometry.Load(geometryCopy.data(), geometryCopy.size()) && scene.Load(image.data(), image.size())) {
            // Declared inside the branch, so the collection is destroyed before the two files it
            // points to are unloaded.
            FileCollection3D collection;
            collection.AddGeometryFile(&geometry);
            collection.AddSceneFile(&scene);
            // The cap of 256, like that of 64 for hierarchies, bounds the time one input can take.
            for (uint32_t i = 0; i < scene.GetInstanceCount() && i < 256; ++i) {
                RenderSection* section = scene.GetInstance(i);
                // Goes through the collection's lookup by hashcode instead of using the section
                // directly. Null means nothing was made, so there is nothing to free.
                if (RenderInstance* instance = collection.InstantiateInstanceByHashcode(scene.GetInstanceHashcode(section))) {
                    (void)instance->GetMaterial(0);
                    collection.FreeInstance(instance);
                }
            }
            for (uint32_t i = 0; i < scene.GetHierarchyCount() && i < 64; ++i) {
                HierarchyNode* root = collection.InstantiateHierarchyTree(&scene, scene.GetHierarchy(i));
                if (!root)
                    continue;
                // The world matrices have to be up to date before the triangles are gathered in
                // world space.
                HierarchyNode::UpdateWorldMatrix(root, false);
                TriangleMesh mesh;
                HierarchyNode::GatherWorldTriangles(root, &mesh);
                // Freeing the root must return the whole tree; a node or instance left behind
                // shows up in the pool counts below.
                collection.FreeHierarchy(root);
            }
            // Runs after the trees are freed, so no live instance sees its material replaced by
            // null.
            scene.ReplaceMaterial(0x1234, nullptr);
        }
        scene.Unload();
        geometry.Unload();
    }
    // Checked after the scope above has closed, so that the destructors of both files have run as
    // well.
    if (FileCollection3D::GetInstancePool().InUse() != instancesBefore ||
        FileCollection3D::GetNodePool().InUse() != nodesBefore)
        __builtin_trap();
    PointerRegister_Clear();
    return 0;
}
