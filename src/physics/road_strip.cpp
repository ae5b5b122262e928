/*
 * Reads packed road strip records and sweeps each one's profile along its Bezier curve to make a
 * triangle mesh. ParseRoadStrips walks the blob record by record and copies a record's arrays only
 * after its bounds and markers pass. BuildRoadGroundMesh does no such checks: it relies on every
 * record having at least two profile points and both arrays being that long.
 */
#include "physics/road_strip.h"

#include <cmath>
#include <cstring>

namespace {

// Uses memcpy because a record field need not be aligned; the bytes are taken in the machine's own
// order.
uint32_t StripU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

Vec4 StripPoint(const uint8_t* p, float w)
{
    float f[3];
    std::memcpy(f, p, 12);
    return Vec4{f[0], f[1], f[2], w};
}

std::vector<float> StripFloats(const uint8_t* p, int32_t n)
{
    std::vector<float> out(static_cast<size_t>(n));
    std::memcpy(out.data(), p, size_t(n) * 4);
    return out;
}

} // namespace

std::vector<RoadStripRecord> ParseRoadStrips(const uint8_t* blob, uint32_t size)
{
    std::vector<RoadStripRecord> records;
    if (!blob)
        return records;
    // Record ends are computed in 64 bits and the two array offsets read unsigned, so that
    // no offset can point before the record or wrap past the blob.
    uint64_t start = 0;
    // This bound covers every fixed field read below, the last of which ends at byte 232.
    while (start + kRoadStripMinSize <= size) {
        const uint8_t* r = blob + start;
        if (std::memcmp(r, "SR20", 4) != 0)
            break;
        int32_t n;
        std::memcpy(&n, r + 172, 4);
        if (n < 2 || n > 256)
            break;
        const uint64_t heightOffset = StripU32(r + 224), lateralOffset = StripU32(r + 228);
        const uint64_t arrayBytes = uint64_t(n) * 4;
        if (start + heightOffset + arrayBytes > size || start + lateralOffset + arrayBytes + 4 > size)
            break;
        if (std::memcmp(r + lateralOffset + arrayBytes, "ER20", 4) != 0)
            break;
        RoadStripRecord rec;
        rec.offset = uint32_t(start);
        rec.flag = StripU32(r + 12);
        for (int i = 0; i < 4; ++i)
            rec.p[i] = StripPoint(r + 16 + 16 * i, 1.0f);
        rec.count = n;
        rec.boxMin = StripPoint(r + 176, 0.0f);
        rec.boxMax = StripPoint(r + 192, 0.0f);
        std::memcpy(&rec.road, r + 208, 2);
        rec.firstSection = r[210];
        rec.secondSection = r[211];
        rec.heights = StripFloats(r + heightOffset, n);
        rec.laterals = StripFloats(r + lateralOffset, n);
        records.push_back(std::move(rec));
        const uint64_t end = start + lateralOffset + arrayBytes + 4;
        // The next record starts at the next multiple of 16: an end of 300 gives 304, an end of
        // 304 stays.
        start = (end + 15) / 16 * 16;
    }
    return records;
}

RoadGroundMesh BuildRoadGroundMesh(const std::vector<RoadStripRecord>& records)
{
    RoadGroundMesh mesh;
    if (records.empty())
        return mesh;
    mesh.origin = records.front().p[0];
    mesh.origin.w = 0.0f;
    // Kept across rows and records: where the curve has no horizontal direction, the last sideways
    // vector is used again, or +z before there was one.
    Vec4 lateral{0, 0, 1, 0};
    for (const RoadStripRecord& rec : records) {
        const uint32_t base = uint32_t(mesh.vertices.size());
        const uint32_t n = uint32_t(rec.count);
        const Vec4 &p0 = rec.p[0], &p1 = rec.p[1], &p2 = rec.p[2], &p3 = rec.p[3];
        for (int s = 0; s <= 10; ++s) {
            const float t = float(s) / 10.0f, u = 1.0f - t;
            // Cubic Bezier weights; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
            const Vec4 m = p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
            const Vec4 d = (p1 - p0) * (3 * u * u) + (p2 - p1) * (6 * t * u) + (p3 - p2) * (3 * t * t);
            const float len = std::sqrt(d.z * d.z + d.x * d.x);
            // The tangent turned a quarter in the ground plane: a curve running along +x has its
            // lateral along +z.
            if (len > 1e-4f)
                lateral = Vec4{-d.z / len, 0.0f, d.x / len, 0.0f};
            for (uint32_t i = 0; i < n; ++i) {
                Vec4 v = m + lateral * rec.laterals[i] - mesh.origin;
                v.y += rec.heights[i];
                v.w = 0.0f;
                mesh.vertices.push_back(v);
            }
        }
        auto at = [&](uint32_t s, uint32_t i) { return base + s * n + i; };
        auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
            const Vec4 e1 = mesh.vertices[b] - mesh.vertices[a], e2 = mesh.vertices[c] - mesh.vertices[a];
            const Vec4 normal = Cross3(e1, e2);
            // The normal's length is twice the triangle's area, so coinciding or collinear points
            // end here.
            if (Dot3(normal, normal) < 1e-8f)
                return;
            // Swapping two corners reverses the winding, which turns the normal upwards.
            if (normal.y < 0.0f)
                std::swap(b, c);
            mesh.triangles.push_back(MeshTriangle{{a, b, c}, 0});
        };
        for (uint32_t s = 0; s < 10; ++s)
            for (uint32_t i = 0; i + 1 < n; ++i) {
                const uint32_t a = at(s, i), b = at(s + 1, i), c = at(s + 1, i + 1), e = at(s, i + 1);
                add(a, b, c);
                add(a, c, e);
            }
    }
    return mesh;
}
