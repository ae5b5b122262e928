/*
 * Splits a collision blob into pointers to its parts, and generates contacts between a box and a
 * height field. One parse checks the sizes before it stores anything; region records are then
 * decoded on request from the blob itself. The collide routine does not use the container: it
 * takes each box corner into the field's space, looks for the terrain triangle at that x and z,
 * and hands world-space contacts to the collector.
 */
#include "physics/havok/havok_container.h"

#include "core/logger.h"
#include "core/unaligned.h"

#include <cmath>
#include <cstring>

bool PhysicsContainer::Parse(const void* blob, uint32_t size)
{
    *this = PhysicsContainer{};
    if (!blob || size < kHeaderSize)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(blob);
    if (bytes[0] != 2 || bytes[1] != bytes[0]) {
        LOG_WARN("Unexpected physics container version %u.%u (expected 2.2)\n", unsigned(bytes[0]), unsigned(bytes[1]));
        return false;
    }
    uint16_t count;
    std::memcpy(&count, bytes + 2, 2);
    // The product is formed in 64 bits and size is at least the header, so neither side wraps. A
    // 100-byte blob has 68 bytes after the header, room for two records.
    if (count != 0 && uint64_t(kRegionSize) * count > uint64_t(size) - kHeaderSize) {
        LOG_WARN("Physics container regions overflow the %u-byte blob\n", size);
        return false;
    }
    const uint32_t mechaBytes = LoadU32(bytes + 4), sideBytes = LoadU32(bytes + 8),
                   havokBytes = LoadU32(bytes + 24);
    uint32_t at = kHeaderSize + kRegionSize * count;
    const uint8_t* starts[3] = {};
    // The sections lie in the order side, mecha, Havok, although the header gives the mecha size
    // first. An empty section keeps a null start.
    const uint32_t sizes[3] = {sideBytes, mechaBytes, havokBytes};
    for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0)
            continue;
        // Here at never exceeds size, so the subtraction cannot wrap. With 200 bytes and two
        // regions, at starts at 96 and 104 bytes remain.
        if (sizes[i] > size - at) {
            LOG_WARN("Physics container regions overflow the %u-byte blob\n", size);
            return false;
        }
        starts[i] = bytes + at;
        at += sizes[i];
    }
    majorVersion = bytes[0];
    minorVersion = bytes[1];
    regionCount = count;
    mechaSize = mechaBytes;
    sideSize = sideBytes;
    side = starts[0];
    mecha = starts[1];
    havokSize = havokBytes;
    havok = starts[2];
    regions = count ? bytes + kHeaderSize : nullptr;
    valid = true;
    return true;
}

ContainerRegion PhysicsContainer::GetRegion(int32_t index) const
{
    ContainerRegion region;
    if (!valid || !regions || index < 0 || index >= int32_t(regionCount))
        return region;
    const uint8_t* r = regions + size_t(index) * kRegionSize;
    region.key = LoadUnaligned<uint64_t>(r);
    region.value8 = LoadU32(r + 8);
    region.kind = LoadU32(r + 12);
    region.value20 = LoadU32(r + 20);
    region.value24 = LoadUnaligned<uint64_t>(r + 24);
    return region;
}

namespace {

// The point is inside the triangle (xz plane): its surface height.
bool TerrainTriangleHeight(const Vec4& a, const Vec4& b, const Vec4& c, float u, float w, float& height)
{
    // Solves for the point as a + s * e2 + t * e1 in x and z. With a, b, c at (0,0), (1,0), (0,1)
    // and the point at (0.25, 0.5), det is -1, s is 0.5 and t is 0.25: inside.
    const Vec4 e1 = b - a, e2 = c - a;
    const float det = e1.z * e2.x - e2.z * e1.x;
    if (std::fabs(det) < 1e-12f)
        return false;
    const float s = (e1.z * (u - a.x) - e1.x * (w - a.z)) / det;
    const float t = (e2.x * (w - a.z) - e2.z * (u - a.x)) / det;
    if (!(s >= 0.0f && t >= 0.0f && s + t <= 1.0f))
        return false;
    height = a.y + s * e2.y + t * e1.y;
    return true;
}

// MatrixTransform's operations, inline: the collide transforms every corner of a box twice
// and the normal once, for every box on the terrain every step.
inline Vec4 BoxFieldTransform(const Vec4& v, const Matrix44& m)
{
    return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z + m.row[3] * v.w;
}

} // namespace

void CollideBoxVsHeightField(const Shape& box, const Shape& field, const Matrix44& boxTransform,
                             const Matrix44& fieldTransform, CollideShapeCollector& collector)
{
    if (box.GetSubType() != EShapeSubType::Box || field.GetSubType() != EShapeSubType::HeightField)
        return;
    const uint32_t n = field.GetSampleCount();
    if (n < 2)
        return;
    const float r = box.GetConvexRadius();
    const Vec4 half = box.GetBoxHalfExtent();
    // Sphere centres sit one convex radius inside the faces.
    const Vec4 h{std::fabs(half.x) - r, std::fabs(half.y) - r, std::fabs(half.z) - r, 0.0f};
    const Matrix44 toField = MatrixRigidInverse(fieldTransform);
    const Vec4 offset = field.GetHeightFieldOffset(), scale = field.GetHeightFieldScale();
    auto sample = [&](uint32_t x, uint32_t z, Vec4& p) {
        const float y = field.GetSample(x, z);
        p = Vec4{offset.x + float(x) * scale.x, offset.y + y * scale.y, offset.z + float(z) * scale.z, 0.0f};
        return y != cNoCollisionValue;
    };
    for (int corner = 0; corner < 8; ++corner) {
        const Vec4 local{(corner & 1) ? h.x : -h.x, (corner & 2) ? h.y : -h.y, (corner & 4) ? h.z : -h.z, 1.0f};
        const Vec4 world = BoxFieldTransform(local, boxTransform);
        const Vec4 p = BoxFieldTransform(Vec4{world.x, world.y, world.z, 1.0f}, toField);
        const float fx = std::floor((p.x - offset.x) / scale.x), fz = std::floor((p.z - offset.z) / scale.z);
        // A cell needs samples on its far sides too: with n = 5 the last usable index is 3. The
        // negated form also drops NaN before the unsigned casts.
        if (!(fx >= 0.0f && fz >= 0.0f && fx + 1.0f < float(n) && fz + 1.0f < float(n)))
            continue;
        const uint32_t cx = uint32_t(fx), cz = uint32_t(fz);
        Vec4 v[4];
        const bool solid00 = sample(cx, cz, v[0]), solid10 = sample(cx + 1, cz, v[1]),
                   solid01 = sample(cx, cz + 1, v[2]), solid11 = sample(cx + 1, cz + 1, v[3]);
        float surface = 0.0f;
        Vec4 normal;
        bool found = false;
        // The cell's two triangles share the edge v[1] to v[2]. Without collision at v[0], the
        // second one can still be hit.
        if (solid00 && solid10 && solid01 && TerrainTriangleHeight(v[0], v[1], v[2], p.x, p.z, surface)) {
            normal = Cross3(v[1] - v[0], v[2] - v[0]);
            found = true;
        } else if (solid01 && solid10 && solid11 && TerrainTriangleHeight(v[2], v[1], v[3], p.x, p.z, surface)) {
            normal = Cross3(v[1] - v[2], v[3] - v[2]);
            found = true;
        }
        if (!found)
            continue;
        if (normal.y < 0.0f)
            normal = -normal;
        // The gap runs along the field's y axis, not the normal. A centre at 1.0 over a surface at
        // 0.9 with radius 0.05 gives 0.05, which still makes a contact before touching.
        const float d = p.y - surface - r;
        if (!(d > -0.4f && d < 0.1f && d < collector.earlyOutFraction))
            continue;
        const SubShapeID triangle = field.GetHeightFieldSubShape(Vec4{p.x, p.y, p.z, 0.0f});
        if (triangle.GetTriangle() == SubShapeID::kNoTriangle)
            continue;
        normal.w = 0.0f;
        const float length = std::sqrt(Dot3(normal, normal));
        if (!(length > 0.0f))
            continue;
        // With w at 0 the translation row adds nothing to the direction.
        Vec4 n = BoxFieldTransform(normal * (1.0f / length), fieldTransform);
        n.w = 0.0f;
        n = n * (1.0f / std::sqrt(Dot3(n, n)));
        CollideShapeResult hit;
        const Vec4 centre{world.x, world.y, world.z, 0.0f};
        hit.contactPointOn1 = centre - n * r;
        hit.contactPointOn2 = hit.contactPointOn1 - n * d;
        // The axis points from the box into the terrain; a gap gives a negative depth.
        hit.penetrationAxis = -n;
        hit.penetrationDepth = -d;
        hit.subShapeID2 = triangle;
        collector.AddHit(hit);
        // No later corner could pass the distance test below this value.
        if (collector.earlyOutFraction <= -FLT_MAX)
            return;
    }
}

void RegisterBoxVsHeightFieldCollide()
{
    RegisterCollideShape(EShapeSubType::Box, EShapeSubType::HeightField, CollideBoxVsHeightField);
}
