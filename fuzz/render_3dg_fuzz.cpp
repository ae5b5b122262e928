// Native 3DG images: the upgrade, the load, the geometry lookup and the upload of every
// primitive and height map on the recording geometry device. Unloading gives back every
// buffer the uploads made.
#include "render/render_3dg.h"

#include "core/logger.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "support/fake_geometry_device.h"
#include "x86_pointer_emulation.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    testsupport::FakeGeometryDevice device;
    // Every other upload runs without the packed formats, so that conversions run too.
    static uint32_t runs = 0;
    if (++runs % 2)
        device.vertexFormatMask &= ~((1u << 9) | (1u << 22) | (1u << 24) | (1u << 25));
    std::vector<uint8_t> image(data, data + size);
    {
        Render3DG file;
        if (file.Load(image.data(), image.size())) {
            (void)file.FindGeometry(0x51);
            if (RenderSection* geometries = file.GetGeometries()) {
                const uint8_t* end = geometries->End();
                for (RenderSection* g = geometries->FirstChild(); g; g = g->Next(end)) {
                    const uint8_t* gEnd = g->End();
                    for (RenderSection* p = g->FirstChild(); p; p = p->Next(gEnd)) {
                        if (p->tag != kRenderTagPrimitive || p->BodySize() < kPrimitiveHeadSize)
                            continue;
                        auto* prim = reinterpret_cast<Primitive*>(p->Body());
                        if (!prim->HasCompleteHead())
                            continue;
                        if (prim->type == kPrimitiveTypeHeightMap) {
                            prim->UploadHeightMap();
                        } else {
                            TriangleMesh mesh;
                            prim->AppendWorldTriangles(Matrix44(), &mesh);
                            prim->Upload();
                            prim->AppendWorldTriangles(Matrix44(), &mesh);
                        }
                    }
                }
            }
            file.Unload();
        }
    }
    if (device.LiveBuffers() != 0)
        __builtin_trap();
    PointerRegister_Clear();
    return 0;
}
