// The triangle gatherer: turns the visible instances of a hierarchy into one world-space mesh
// (positions and indices), for the physics and the shadow code that need the shape of what
// is drawn. Every stream is read inside the data its stream section holds.
#include "core/matrix44.h"
#include "render/hierarchy_node.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"

#include <cstring>

namespace {

// The name keys of the reflection and ocean planes, which are no solid shape.
constexpr uint64_t kGatherReflectKey = 0x43454C4645525F98ull; // D_REFLECT
constexpr uint64_t kGatherOceanKey = 0x004E4145434F5F44ull;   // D_OCEAN

// Moves the exponent from bias 15 to bias 127 and widens the mantissa by 13 bits: 0x3C00 has
// exponent 15, which becomes 127, so the result is 1.0. Infinity and NaN keep a full exponent.
float GatherHalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000 | (mantissa << 13);
    } else if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise the mantissa.
            int e = -1;
            // Ends because the mantissa is not zero here. For 0x0001 it takes ten shifts and
            // leaves e at 9, so the exponent is 103 and the value 2^-24. The leading 1 is then
            // masked off, as a float implies it.
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400));
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Appends the primitives of the instance's current object. A null transform means the instance's
// own world matrix. Whatever is not gathered is passed over silently, so callers see the outcome
// only in the mesh.
void GatherInstance(RenderInstance* instance, TriangleMesh* mesh, const Matrix44* transform = nullptr)
{
    if (!instance || instance->levelCount == 0 || instance->IsFreed() || (instance->flags & RenderInstance::kFlagHidden))
        return;
    if (instance->hashcode == kGatherReflectKey || instance->hashcode == kGatherOceanKey)
        return;
    RenderSection* object = instance->GetCurrentObject();
    // The tag and size are tested before the body is read as a SceneObject.
    if (!object || object->tag == kRenderTagHeightMapObject || object->BodySize() < kSceneObjectBodySize)
        return;
    RenderSection* geometry = reinterpret_cast<SceneObject*>(object->Body())->geometry;
    if (!geometry)
        return;
    const uint8_t* end = geometry->End();
    for (RenderSection* s = geometry->FirstChild(); s; s = s->Next(end)) {
        if (s->tag != kRenderTagPrimitive || s->BodySize() < kPrimitiveHeadSize)
            continue;
        auto* primitive = reinterpret_cast<Primitive*>(s->Body());
        if (primitive->HasCompleteHead())
            primitive->AppendWorldTriangles(transform ? *transform : instance->world, mesh);
    }
}

} // namespace

// All the checks on counts, formats and stream sizes come before the first write, so a primitive
// that fails one leaves the mesh as it was.
void Primitive::AppendWorldTriangles(const Matrix44& worldMatrix, TriangleMesh* mesh)
{
    if (vertexCount == 0 || indexCount == 0 || byte41)
        return;
    // Type 3 is a triangle list, 4 a strip and 5 a fan. Nine indices make 3 triangles in a list
    // and 7 in a strip or fan; leftover list indices are dropped.
    uint32_t triangles = 0;
    if (type == 3)
        triangles = indexCount / 3;
    else if ((type == 4 || type == 5) && indexCount >= 2)
        triangles = indexCount - 2;
    if (!triangles || streams[0].count == 0)
        return;
    const uint8_t format = streams[0].format;
    if (format != 0 && format != 7 && format != 1)
        return;
    uint32_t dataSize = 0;
    const uint8_t* data = GetVertexData(&dataSize);
    // Kept in 64 bits so that the product with vertexCount cannot wrap before it is compared with
    // the data size.
    const uint64_t stride = GetVertexFormatBytes(format);
    const uint32_t offset = StreamOffsets()[0];
    if (!data || offset + stride * vertexCount > dataSize)
        return;
    if (!indexStream || indexStream->tag != kRenderTagStream || indexStream->BodySize() < kStreamRecordSize)
        return;
    const uint32_t indexBytes = indexFormat == 1 ? 2 : 4;
    const uint8_t* indices = indexStream->Body() + kStreamRecordSize;
    // The size test above ensures that the subtraction cannot go below zero. The sum is widened
    // before it is added, so a large firstIndex cannot wrap past the check.
    if ((uint64_t(firstIndex) + indexCount) * indexBytes > indexStream->BodySize() - kStreamRecordSize)
        return;

    // Has to be read before the positions are added. The primitive's indices count from its own
    // first vertex: with 100 vertices already in the mesh, index 2 becomes 102.
    const uint32_t base = mesh->VertexCount();
    mesh->positions.reserve(mesh->positions.size() + 3 * size_t(vertexCount));
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const uint8_t* at = data + offset + stride * v;
        float p[3];
        if (format == 1) {
            for (int i = 0; i < 3; ++i) {
                uint16_t h;
                std::memcpy(&h, at + 2 * i, 2);
                p[i] = GatherHalfToFloat(h);
            }
        } else {
            std::memcpy(p, at, sizeof(p));
        }
        // The fourth component of 1 makes the matrix's translation apply.
        const Vec4 w = MatrixTransform({p[0], p[1], p[2], 1.0f}, worldMatrix);
        mesh->positions.insert(mesh->positions.end(), {w.x, w.y, w.z});
    }
    // Reads through memcpy, so the index data needs no alignment.
    auto index = [&](uint32_t position) -> uint32_t {
        const uint8_t* at = indices + uint64_t(firstIndex + position) * indexBytes;
        if (indexBytes == 2) {
            uint16_t i16;
            std::memcpy(&i16, at, 2);
            return i16;
        }
        uint32_t i32;
        std::memcpy(&i32, at, 4);
        return i32;
    };
    for (uint32_t k = 0; k < triangles; ++k) {
        uint32_t a, b, c;
        if (type == 3) {
            a = 3 * k, b = 3 * k + 1, c = 3 * k + 2;
        } else if (type == 4) {
            // Odd strip triangles swap their last two corners to keep the winding: k = 0 gives 0 1
            // 2, k = 1 gives 1 3 2.
            a = k, b = k % 2 ? k + 2 : k + 1, c = k % 2 ? k + 1 : k + 2;
        } else {
            // Every fan triangle shares corner 0: k = 1 gives 0 2 3.
            a = 0, b = k + 1, c = k + 2;
        }
        const uint32_t i0 = index(a), i1 = index(b), i2 = index(c);
        // Repeated indices, which strips use to join pieces, make triangles without area. Skipping
        // one does not disturb the winding of the next, as that depends on k alone.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount || i0 == i1 || i1 == i2 || i0 == i2)
            continue;
        mesh->indices.insert(mesh->indices.end(), {base + i0, base + i1, base + i2});
    }
}

// Visits the root and then the descendantCount nodes after it along next, stopping early if the
// chain ends. The mesh is not cleared, so the result speaks for its whole content, including
// triangles gathered before this call.
bool HierarchyNode::GatherWorldTriangles(HierarchyNode* root, TriangleMesh* mesh)
{
    if (root) {
        GatherInstance(root->instance, mesh);
        HierarchyNode* n = root->next;
        for (uint32_t i = 0; i < root->descendantCount && n; ++i, n = n->next)
            GatherInstance(n->instance, mesh);
    }
    return mesh->VertexCount() > 2 && mesh->indices.size() >= 3;
}

// Places the instance by the given matrix instead of its own, under the same filters; a hidden
// instance adds nothing here either.
bool GatherInstanceTriangles(RenderInstance* instance, const Matrix44& transform, TriangleMesh* mesh)
{
    GatherInstance(instance, mesh, &transform);
    return mesh->VertexCount() > 2 && mesh->indices.size() >= 3;
}
