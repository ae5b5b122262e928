/*
 * Finds rigid bodies, shapes and constraints in a parsed Havok scene by fixed byte offsets and
 * rebuilds them as backend shapes and plain records. ConvertBodies runs ConvertShape on each
 * body's shape; that picks a converter by class name and calls itself through lists, transforms
 * and trees. ReadPrimitive keeps sphere, box and capsule sizes so that RescaleBodyShape can
 * rebuild them later. Thread-local counters limit the work of one run. Unusable data gives a null
 * shape or a skipped entry, and compounds are kept flat, with no compound inside another.
 */
#include "physics/havok/havok_to_jolt.h"

#include "core/logger.h"
#include "physics/havok/havok_packfile.h"
#include "physics/surface_materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kMaxListChildren = 4096;
// Shapes converted for one top-level shape: lists may name one another up to the depth
// limit, which without a budget would be thousands of children to the sixteenth power.
// A whole body list shares one larger budget.
constexpr int32_t kShapeBudget = 65536;
constexpr int32_t kBodiesShapeBudget = 1 << 20;
thread_local int32_t tShapeBudget = 0;
// Set while ConvertBodies runs, so that its depth 0 calls of ConvertShape draw on the shared
// budget and don't refill it.
thread_local bool tConvertingBodies = false;

bool ClassIs(const char* name, const char* wanted) { return name && std::strcmp(name, wanted) == 0; }

bool IsTreeClass(const char* name)
{
    return ClassIs(name, "hkMoppBvTreeShape") || ClassIs(name, "hkTriSampledHeightFieldBvTreeShape") ||
           ClassIs(name, "hkBvTreeShape");
}

// Three floats inside the bound; false (and zero) otherwise.
bool ReadHavokVec3(const HavokScene& scene, int64_t offset, Vec4& out)
{
    float v[3];
    if (!scene.Read(offset, v, sizeof(v))) {
        out = Vec4{};
        return false;
    }
    out = Vec4{v[0], v[1], v[2], 0.0f};
    return true;
}

// The shortest rotation turning +Y onto a unit axis; a half turn about Z for -Y.
PhysicsQuat RotationFromUp(const Vec4& axis)
{
    // c is the cosine of the angle between +Y and the axis. Near -1 the quaternion below shrinks
    // to zero and can't be normalised, hence the fixed half turn.
    const float c = axis.y;
    if (c < -0.999999f)
        return PhysicsQuat{0.0f, 0.0f, -1.0f, 0.0f};
    // cross((0, 1, 0), axis) = (axis.z, 0, -axis.x)
    PhysicsQuat q{axis.z, 0.0f, -axis.x, 1.0f + c};
    // With w = 1 + c the direction is already that of the half angle. The axis (1, 0, 0) gives (0,
    // 0, -1, 1), of length 1.414, and so (0, 0, -0.707, 0.707): a quarter turn about Z taking +Y
    // to +X.
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return PhysicsQuat{q.x / length, q.y / length, q.z / length, q.w / length};
}

// A shape placed in its parent's frame: a compound of one child, or a compound's children
// carried over so that no compound holds another.
ShapeRef PlacedShape(const ShapeRef& inner, const Vec4& position, const PhysicsQuat& rotation)
{
    if (!inner)
        return nullptr;
    std::vector<CompoundChild> children;
    // Each child's offset is turned first and then moved. With a half turn about Y and position
    // (5, 0, 0), a child at (1, 0, 0) lands at (4, 0, 0). One level is enough, since the compounds
    // built here hold no compounds.
    if (inner->GetSubType() == EShapeSubType::StaticCompound) {
        for (const CompoundChild& c : inner->GetChildren())
            children.push_back({c.shape, position + RotateVector(rotation, c.position),
                                QuatMultiply(rotation, c.rotation), c.userData});
    } else {
        children.push_back({inner, position, rotation, 0});
    }
    return Shape::CreateStaticCompound(children);
}

// The scale factors at offset 16. A vector close to zero would collapse the mesh to a point, so it
// counts as no scaling; an unreadable one is read as zero and ends up the same.
Vec4 MeshScaling(const HavokScene& scene, int32_t shape)
{
    Vec4 s;
    ReadHavokVec3(scene, int64_t(shape) + 16, s);
    if (Dot3(s, s) <= 1e-12f)
        s = Vec4{1, 1, 1, 0};
    return s;
}

Vec4 ScaledVertex(const Vec4& v, const Vec4& s) { return Vec4{v.x * s.x, v.y * s.y, v.z * s.z, 0.0f}; }

ShapeRef MeshOrNone(const std::vector<Vec4>& vertices, const std::vector<MeshTriangle>& triangles,
                    const std::vector<const PhysicsMaterial*>& materials)
{
    if (vertices.size() <= 2 || triangles.empty())
        return nullptr;
    return Shape::CreateMesh(vertices, triangles, materials);
}

// Merges the parts of a mesh, each a 48-byte record with its own vertex and index buffers, into
// one vertex list and one triangle list, without materials.
ShapeRef ConvertHavokMesh(const HavokScene& scene, int32_t shape)
{
    const Vec4 scaling = MeshScaling(scene, shape);
    const int32_t parts = scene.ResolvePointer(shape + 36);
    bool ok = false;
    const int32_t count = scene.ReadI32(int64_t(shape) + 40, &ok);
    if (parts < 0 || !ok || count < 1 || count > 4096)
        return nullptr;
    std::vector<Vec4> vertices;
    std::vector<MeshTriangle> triangles;
    for (int32_t p = 0; p < count; ++p) {
        const int64_t part = int64_t(parts) + 48 * int64_t(p);
        if (!scene.InBound(part, 48))
            break;
        const int32_t vertexBase = scene.ResolvePointer(int32_t(part));
        const int32_t indexBase = scene.ResolvePointer(int32_t(part + 12));
        // Held in 64 bits so that the products of count and striding below can't overflow.
        const int64_t vertexStriding = scene.ReadI32(part + 4), vertexCount = scene.ReadI32(part + 8);
        const uint8_t indexType = scene.ReadU8(part + 16);
        const int64_t indexStriding = scene.ReadI32(part + 20), triangleCount = scene.ReadI32(part + 24);
        const int64_t indexSize = indexType == 1 ? 2 : 4;
        // A striding below one would make a count bounded by nothing: such a part is skipped.
        if (vertexBase < 0 || indexBase < 0 || vertexCount <= 0 || triangleCount <= 0 || vertexStriding < 12 ||
            (indexType != 1 && indexType != 2) || indexStriding < 1 ||
            !scene.InBound(vertexBase, uint64_t(vertexStriding * vertexCount)) ||
            !scene.InBound(indexBase, uint64_t(triangleCount * indexStriding + (indexType == 1 ? 6 : 12))))
            continue;
        // Indices count from the start of their own part; adding this makes them fit the merged
        // list. After a first part of 100 vertices, index 3 of the second becomes 103.
        const uint32_t first = uint32_t(vertices.size());
        for (int64_t j = 0; j < vertexCount; ++j) {
            Vec4 v;
            ReadHavokVec3(scene, vertexBase + vertexStriding * j, v);
            vertices.push_back(ScaledVertex(v, scaling));
        }
        // When each triangle starts just one index after the last, the indices form a strip whose
        // neighbours share two vertices. A striding of 6 with 16-bit indices means separate
        // triples instead.
        const bool strip = indexStriding == indexSize;
        for (int64_t k = 0; k < triangleCount; ++k) {
            const int64_t at = indexBase + k * indexStriding;
            uint32_t index[3];
            for (int i = 0; i < 3; ++i)
                index[i] = indexType == 1 ? scene.ReadU16(at + 2 * i) : scene.ReadU32(at + 4 * i);
            // Every second triangle of a strip winds the other way, so two indices are swapped to
            // keep the faces on one side. Indices 0 1 2 3 give (0, 1, 2) and then (1, 3, 2).
            if (strip && (k & 1))
                std::swap(index[1], index[2]);
            // Drops this triangle alone; k still advances, so the winding of the rest of a strip
            // stays right.
            if (index[0] >= uint64_t(vertexCount) || index[1] >= uint64_t(vertexCount) ||
                index[2] >= uint64_t(vertexCount))
                continue;
            triangles.push_back(MeshTriangle{{first + index[0], first + index[1], first + index[2]}, 0});
        }
    }
    return MeshOrNone(vertices, triangles, {});
}

// Vertices are 16 bytes apart with three floats used, and a triangle is three signed 32-bit
// indices. No scaling is applied, and an array that leaves the bound refuses the whole mesh.
ShapeRef ConvertHavokSimpleMesh(const HavokScene& scene, int32_t shape)
{
    const int32_t vertexArray = scene.ResolvePointer(shape + 16), triangleArray = scene.ResolvePointer(shape + 28);
    const int64_t vertexCount = scene.ReadI32(int64_t(shape) + 20), triangleCount = scene.ReadI32(int64_t(shape) + 32);
    if (vertexArray < 0 || triangleArray < 0 || vertexCount <= 0 || triangleCount <= 0 ||
        !scene.InBound(vertexArray, uint64_t(16 * vertexCount)) ||
        !scene.InBound(triangleArray, uint64_t(12 * triangleCount)))
        return nullptr;
    std::vector<Vec4> vertices(static_cast<size_t>(vertexCount));
    for (int64_t j = 0; j < vertexCount; ++j)
        ReadHavokVec3(scene, vertexArray + 16 * j, vertices[size_t(j)]);
    std::vector<MeshTriangle> triangles;
    for (int64_t k = 0; k < triangleCount; ++k) {
        int32_t index[3];
        scene.Read(triangleArray + 12 * k, index, sizeof(index));
        bool used = true;
        for (int32_t i : index)
            used = used && i >= 0 && i < vertexCount;
        if (used)
            triangles.push_back(MeshTriangle{{uint32_t(index[0]), uint32_t(index[1]), uint32_t(index[2])}, 0});
    }
    return MeshOrNone(vertices, triangles, {});
}

// Merges the storages of the mesh and their materials. materials and seenIds grow side by side,
// one slot for each distinct id, and a triangle holds a slot number, not an id.
ShapeRef ConvertHavokStorageMesh(const HavokScene& scene, int32_t shape)
{
    const Vec4 scaling = MeshScaling(scene, shape);
    const int32_t storages = scene.ResolvePointer(shape + 64);
    bool ok = false;
    const int32_t count = scene.ReadI32(int64_t(shape) + 68, &ok);
    if (storages < 0 || !ok || count < 1 || count > 256)
        return nullptr;
    std::vector<Vec4> vertices;
    std::vector<MeshTriangle> triangles;
    std::vector<const PhysicsMaterial*> materials;
    std::vector<uint8_t> seenIds;
    for (int32_t s = 0; s < count; ++s) {
        const int32_t storage = scene.ResolvePointer(storages + 4 * s);
        if (storage < 0)
            continue;
        // Translates this storage's own material numbers to merged slots. If the first storage
        // lists ids 5 and 9, they take slots 0 and 1; a second one listing 9 and 3 gets the map
        // {1, 2}, so its byte 0 means slot 1.
        std::vector<uint32_t> map;
        const int32_t ids = scene.ResolvePointer(storage + 48);
        const int64_t idCount = scene.ReadI32(int64_t(storage) + 52);
        if (ids >= 0 && idCount >= 1 && idCount <= 255 && scene.InBound(ids, uint64_t(4 * idCount))) {
            for (int64_t j = 0; j < idCount; ++j) {
                const uint8_t id = uint8_t(scene.ReadU32(ids + 4 * j));
                auto it = std::find(seenIds.begin(), seenIds.end(), id);
                if (it == seenIds.end()) {
                    seenIds.push_back(id);
                    materials.push_back(SurfaceMaterialTable::Get(std::min<uint32_t>(id, 47)));
                    it = seenIds.end() - 1;
                }
                map.push_back(uint32_t(it - seenIds.begin()));
            }
        }
        // One byte for each triangle picks its entry in the map. Without a usable array the mesh
        // is still built, with this storage's triangles on slot 0.
        const int32_t bytes = scene.ResolvePointer(storage + 36);
        int64_t byteCount = scene.ReadI32(int64_t(storage) + 40);
        if (bytes < 0 || byteCount < 1 || !scene.InBound(bytes, uint64_t(byteCount)))
            byteCount = 0;
        const int32_t floats = scene.ResolvePointer(storage);
        const int64_t floatCount = scene.ReadI32(int64_t(storage) + 4);
        if (floats < 0 || floatCount < 9 || !scene.InBound(floats, uint64_t(4 * floatCount)))
            continue;
        const uint32_t first = uint32_t(vertices.size());
        const int64_t vertexCount = floatCount / 3;
        for (int64_t j = 0; j < vertexCount; ++j) {
            Vec4 v;
            ReadHavokVec3(scene, floats + 12 * j, v);
            vertices.push_back(ScaledVertex(v, scaling));
        }
        // 16-bit indices are tried first, and the 32-bit array only when they are absent, too few
        // or out of bounds. If neither serves, the vertices added above stay unused, which does no
        // harm to the indices of later storages.
        int32_t indices = scene.ResolvePointer(storage + 12);
        int64_t indexCount = scene.ReadI32(int64_t(storage) + 16);
        int64_t indexSize = 2;
        if (indices < 0 || indexCount <= 2 || !scene.InBound(indices, uint64_t(2 * indexCount))) {
            indices = scene.ResolvePointer(storage + 24);
            indexCount = scene.ReadI32(int64_t(storage) + 28);
            indexSize = 4;
            if (indices < 0 || indexCount <= 2 || !scene.InBound(indices, uint64_t(4 * indexCount)))
                continue;
        }
        for (int64_t k = 0; 3 * k + 3 <= indexCount; ++k) {
            uint32_t index[3];
            for (int i = 0; i < 3; ++i) {
                const int64_t at = indices + indexSize * (3 * k + i);
                index[i] = indexSize == 2 ? scene.ReadU16(at) : scene.ReadU32(at);
            }
            if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount)
                continue;
            uint32_t material = 0;
            // k counts skipped triangles too, so the bytes stay matched to the triangles that
            // follow.
            if (k < byteCount) {
                const uint8_t b = scene.ReadU8(bytes + k);
                if (b < map.size())
                    material = map[b];
            }
            triangles.push_back(MeshTriangle{{first + index[0], first + index[1], first + index[2]}, material});
        }
    }
    return MeshOrNone(vertices, triangles, materials);
}

// Points are stored in blocks of four, 48 bytes each: four x, then four y, then four z. The last
// block may be part filled.
ShapeRef ConvertHavokConvexVertices(const HavokScene& scene, int32_t shape)
{
    const int32_t blocks = scene.ResolvePointer(shape + 48);
    bool ok = false;
    const int32_t count = scene.ReadI32(int64_t(shape) + 60, &ok);
    if (blocks < 0 || !ok || count < 1 || count > 4096 ||
        !scene.InBound(blocks, uint64_t((count + 3) / 4) * 48u))
        return nullptr;
    std::vector<Vec4> points(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Point 5 is in block 1, lane offset 4: its x is 48 + 4 = 52 bytes from the first block, y
        // at 68 and z at 84.
        const int64_t block = blocks + int64_t(i / 4) * 48, lane = 4 * (i % 4);
        points[size_t(i)] = Vec4{scene.ReadFloat(block + lane), scene.ReadFloat(block + 16 + lane),
                                 scene.ReadFloat(block + 32 + lane), 0.0f};
    }
    return Shape::CreateConvexHull(points, 0.05f, HavokToJolt::GetShapeMaterial(scene, shape));
}

// Entries take 8 bytes with the shape pointer first. Children that fail to convert are dropped, so
// one bad child doesn't cost the others.
ShapeRef ConvertHavokList(const HavokScene& scene, int32_t shape, int32_t depth)
{
    const int32_t entries = scene.ResolvePointer(shape + 16);
    bool ok = false;
    const uint32_t count = scene.ReadU32(int64_t(shape) + 20, &ok);
    if (!ok || count > uint32_t(kMaxListChildren))
        return nullptr;
    std::vector<ShapeRef> converted;
    if (entries >= 0)
        for (uint32_t i = 0; i < count && tShapeBudget > 0 && scene.InBound(int64_t(entries) + 8 * int64_t(i), 8); ++i)
            if (ShapeRef child = HavokToJolt::ConvertShape(scene, scene.ResolvePointer(entries + int32_t(8 * i)), depth + 1))
                converted.push_back(std::move(child));
    if (converted.empty())
        return nullptr;
    if (converted.size() == 1)
        return converted.front();
    std::vector<CompoundChild> children;
    for (const ShapeRef& child : converted) {
        // Children of an inner compound already lie in this list's frame, so their placement is
        // copied as it is.
        if (child->GetSubType() == EShapeSubType::StaticCompound)
            children.insert(children.end(), child->GetChildren().begin(), child->GetChildren().end());
        else
            children.push_back({child, Vec4{}, PhysicsQuat{}, 0});
    }
    return Shape::CreateStaticCompound(children);
}

} // namespace

// Turns three stored axes into a quaternion. A result with NaN or infinity in it becomes the
// identity, so the object loses its turn but is still converted.
PhysicsQuat HavokToJolt::RotationFromColumns(const Vec4& x, const Vec4& y, const Vec4& z)
{
    // The rows of a row-vector matrix are the images of the axes: the columns given.
    Matrix44 m;
    m.row[0] = Vec4{x.x, x.y, x.z, 0.0f};
    m.row[1] = Vec4{y.x, y.y, y.z, 0.0f};
    m.row[2] = Vec4{z.x, z.y, z.z, 0.0f};
    const PhysicsQuat q = QuatFromMatrix(m);
    const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    return finite ? q : PhysicsQuat{};
}

// The low byte of the word at offset 8 is the surface id: 0x0105 gives id 5. An unreadable word or
// an id past the table gives null, whereas the storage mesh limits high ids instead.
const PhysicsMaterial* HavokToJolt::GetShapeMaterial(const HavokScene& scene, int32_t shape)
{
    bool ok = false;
    const uint32_t userData = scene.ReadU32(int64_t(shape) + 8, &ok);
    const uint32_t id = userData & 0xFFu;
    return ok && id < SurfaceMaterialTable::kCount ? SurfaceMaterialTable::Get(id) : nullptr;
}

// Reads the sizes without building a shape. The kind is set last, so a shape of another class or
// one not fully readable gives kNone and no half-filled sizes.
ShapePrimitive HavokToJolt::ReadPrimitive(const HavokScene& scene, int32_t shape)
{
    ShapePrimitive p;
    const char* name = shape >= 0 && scene.HasData() ? scene.GetClassName(shape) : nullptr;
    if (!name)
        return p;
    const bool sphere = ClassIs(name, "hkSphereShape"), box = ClassIs(name, "hkBoxShape"),
               capsule = ClassIs(name, "hkCapsuleShape");
    if (!sphere && !box && !capsule)
        return p;
    bool ok = false;
    p.radius = scene.ReadFloat(int64_t(shape) + 12, &ok);
    if (box)
        ok = ok && ReadHavokVec3(scene, int64_t(shape) + 16, p.halfExtent);
    if (capsule)
        ok = ok && ReadHavokVec3(scene, int64_t(shape) + 16, p.endA) && ReadHavokVec3(scene, int64_t(shape) + 32, p.endB);
    if (!ok)
        return ShapePrimitive{};
    p.kind = sphere ? ShapePrimitive::kSphere : (box ? ShapePrimitive::kBox : ShapePrimitive::kCapsule);
    p.material = GetShapeMaterial(scene, shape);
    return p;
}

ShapeRef HavokToJolt::MakeBox(const Vec4& h, float radius, const PhysicsMaterial* material)
{
    for (float e : {h.x, h.y, h.z})
        if (!std::isfinite(e) || !(e > 0.0f) || e > 100000.0f)
            return nullptr;
    // The rounding must stay within the box, so it is at most 0.8 of the smallest half extent: a
    // radius of 0.05 on a half extent of 0.05 becomes 0.04. A negative or NaN radius fails the
    // test below and becomes 0.
    float convex = std::min(radius, 0.8f * std::min({h.x, h.y, h.z}));
    if (!(convex >= 0.0f))
        convex = 0.0f;
    return Shape::CreateBox(Vec4{h.x, h.y, h.z, 0.0f}, convex, material);
}

ShapeRef HavokToJolt::MakeSphere(float radius, const PhysicsMaterial* material)
{
    if (!std::isfinite(radius) || !(radius > 0.0f))
        return nullptr;
    return Shape::CreateSphere(radius, material);
}

// The capsule is made along +Y about its centre, then turned onto the line from a to b and moved
// to the middle. Ends (0, 0, 0) and (0, 2, 0) give a half height of 1 at (0, 1, 0) with no turn.
ShapeRef HavokToJolt::MakeCapsule(const Vec4& a, const Vec4& b, float radius, const PhysicsMaterial* material)
{
    if (!std::isfinite(radius) || !(radius > 0.0f))
        return nullptr;
    Vec4 axis = b - a;
    axis.w = 0.0f;
    const float d = std::sqrt(Dot3(axis, axis));
    Vec4 centre = (a + b) * 0.5f;
    centre.w = 0.0f;
    if (!std::isfinite(d) || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z))
        return nullptr;
    // Ends this close leave no usable direction to divide out, so the capsule becomes a sphere of
    // its radius.
    if (d < 1e-4f)
        return PlacedShape(Shape::CreateSphere(radius, material), centre, PhysicsQuat{});
    return PlacedShape(Shape::CreateCapsule(0.5f * d, radius, material), centre, RotationFromUp(axis * (1.0f / d)));
}

// Checks the limits, then picks a converter by class name. Depth 0 marks a top-level call, which
// refills the budget outside ConvertBodies. Nested calls must pass depth + 1, or a shape that
// refers back to itself would never stop.
ShapeRef HavokToJolt::ConvertShape(const HavokScene& scene, int32_t shape, int32_t depth)
{
    if (depth == 0 && !tConvertingBodies)
        tShapeBudget = kShapeBudget;
    // The budget is taken off first, so shapes that fail count as well. Depths 0 to 16 are
    // converted; anything deeper gives null.
    if (--tShapeBudget < 0 || shape < 0 || !scene.HasData() || depth > kMaxDepth)
        return nullptr;
    const char* name = scene.GetClassName(shape);
    if (!name)
        return nullptr;
    if (ClassIs(name, "hkBoxShape") || ClassIs(name, "hkSphereShape") || ClassIs(name, "hkCapsuleShape")) {
        const ShapePrimitive p = ReadPrimitive(scene, shape);
        if (p.kind == ShapePrimitive::kBox)
            return MakeBox(p.halfExtent, p.radius, p.material);
        if (p.kind == ShapePrimitive::kSphere)
            return MakeSphere(p.radius, p.material);
        if (p.kind == ShapePrimitive::kCapsule)
            return MakeCapsule(p.endA, p.endB, p.radius, p.material);
        return nullptr;
    }
    // The child is at offset 12, the axes at 32, 48 and 64, and the translation at 80. A
    // translation that isn't finite refuses the shape.
    if (ClassIs(name, "hkTransformShape")) {
        ShapeRef child = ConvertShape(scene, scene.ResolvePointer(shape + 12), depth + 1);
        if (!child)
            return nullptr;
        Vec4 x, y, z, t;
        if (!ReadHavokVec3(scene, int64_t(shape) + 32, x) || !ReadHavokVec3(scene, int64_t(shape) + 48, y) ||
            !ReadHavokVec3(scene, int64_t(shape) + 64, z) || !ReadHavokVec3(scene, int64_t(shape) + 80, t) ||
            !std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z))
            return nullptr;
        return PlacedShape(child, t, RotationFromColumns(x, y, z));
    }
    if (ClassIs(name, "hkListShape"))
        return ConvertHavokList(scene, shape, depth);
    if (IsTreeClass(name))
        return ConvertShape(scene, scene.ResolvePointer(shape + 12), depth + 1);
    if (ClassIs(name, "hkMeshShape") || ClassIs(name, "hkFastMeshShape"))
        return ConvertHavokMesh(scene, shape);
    if (ClassIs(name, "hkStorageMeshShape"))
        return ConvertHavokStorageMesh(scene, shape);
    if (ClassIs(name, "hkSimpleMeshShape"))
        return ConvertHavokSimpleMesh(scene, shape);
    if (ClassIs(name, "hkConvexVerticesShape"))
        return ConvertHavokConvexVertices(scene, shape);
    LOG_WARN("HavokToJolt: unhandled shape class '%s' @0x%x\n", name, unsigned(shape));
    return nullptr;
}

// Appends a record for each body whose shape converts. The others are left out, so positions in
// the output needn't match the stored array, whose pointer is at offset 8 and count at 12.
void HavokToJolt::ConvertBodies(const HavokScene& scene, std::vector<FactoryBody>& bodies)
{
    if (!scene.HasData())
        return;
    const int32_t array = scene.ResolvePointer(8);
    const int32_t count = scene.ReadI32(12);
    if (count <= 0 || array < 0)
        return;
    tShapeBudget = kBodiesShapeBudget;
    tConvertingBodies = true;
    // Clears the flag on every way out, an exception included. Left set, it would keep later
    // single conversions on this thread from refilling their budget.
    struct BudgetEnd {
        ~BudgetEnd() { tConvertingBodies = false; }
    } budgetEnd;
    // The array's pointer fields end within the bound like every other field.
    for (int32_t i = 0; i < count && scene.InBound(int64_t(array) + 4 * int64_t(i), 4); ++i) {
        const int32_t body = scene.ResolvePointer(int32_t(int64_t(array) + 4 * int64_t(i)));
        if (body < 0)
            continue;
        const int32_t shape = scene.ResolvePointer(body + 20);
        FactoryBody record;
        record.shape = ConvertShape(scene, shape, 0);
        if (!record.shape)
            continue;
        // Looks at the top-level shape alone: a sphere inside a list or transform leaves kNone,
        // and RescaleBodyShape then returns the shape unscaled.
        record.primitive = ReadPrimitive(scene, shape);
        record.tree = IsTreeClass(scene.GetClassName(shape)) ? 1 : 0;
        const int32_t motion = scene.ResolvePointer(body + 80);
        // A motion whose frame lies outside the bound is taken as none.
        if (motion >= 0 && scene.InBound(motion, 76)) {
            Vec4 x, y, z;
            ReadHavokVec3(scene, int64_t(motion) + 64, record.position);
            ReadHavokVec3(scene, int64_t(motion) + 16, x);
            ReadHavokVec3(scene, int64_t(motion) + 32, y);
            ReadHavokVec3(scene, int64_t(motion) + 48, z);
            record.rotation = RotationFromColumns(x, y, z);
            record.fixed = ClassIs(scene.GetClassName(motion), "hkFixedRigidMotion") ? 1 : 0;
            bool ok = false;
            // The mass is stored inverted, so 0.002 gives 500. An inverse of zero or close to it
            // has no useful mass, and the record keeps 0.
            const float inverseMass = scene.ReadFloat(int64_t(motion) + 192, &ok);
            if (ok && inverseMass > 1e-6f)
                record.mass = std::clamp(1.0f / inverseMass, 0.1f, 100000.0f);
        }
        record.regionIndex = scene.GetRegionIndex(body);
        if (scene.InBound(body, 100)) {
            record.friction = scene.ReadFloat(int64_t(body) + 92);
            record.restitution = scene.ReadFloat(int64_t(body) + 96);
        }
        bodies.push_back(std::move(record));
    }
}

// Gives a link for each constraint whose two bodies both resolve and carry a region. Naming bodies
// by region stays right even where ConvertBodies left some out.
void HavokToJolt::ConvertConstraints(const HavokScene& scene, std::vector<FactoryConstraintLink>& links)
{
    const int32_t array = scene.ResolvePointer(20);
    if (array < 0 || scene.GetBound() < 28)
        return;
    const int32_t count = scene.ReadI32(24);
    for (int32_t i = 0; i < count && i < 65536 && scene.InBound(int64_t(array) + 4 * int64_t(i), 4); ++i) {
        const int32_t instance = scene.ResolvePointer(int32_t(int64_t(array) + 4 * int64_t(i)));
        if (instance < 0)
            continue;
        const int32_t a = scene.ResolvePointer(instance + 16), b = scene.ResolvePointer(instance + 20);
        if (a < 0 || b < 0)
            continue;
        FactoryConstraintLink link;
        link.regionA = scene.GetRegionIndex(a);
        link.regionB = scene.GetRegionIndex(b);
        if (link.regionA == -1 || link.regionB == -1)
            continue;
        const int32_t data = scene.ResolvePointer(instance + 12);
        // The threshold ends at byte 24 of the data. Another class, or data cut short, leaves the
        // link unbreakable.
        if (data >= 0 && ClassIs(scene.GetClassName(data), "hkBreakableConstraintData") && scene.InBound(data, 24)) {
            link.breakable = 1;
            link.threshold = scene.ReadFloat(int64_t(data) + 20);
        }
        links.push_back(link);
    }
}

// Sphere and capsule radii follow the x factor alone, while box extents and capsule ends use all
// three. Without a primitive, or when the scaled one is refused, such as a box with a zero factor,
// the body's own shape comes back unscaled.
ShapeRef HavokToJolt::RescaleBodyShape(const FactoryBody& body, const Vec4& s)
{
    const ShapePrimitive& p = body.primitive;
    ShapeRef rebuilt;
    if (p.kind == ShapePrimitive::kSphere)
        rebuilt = MakeSphere(p.radius * s.x, p.material);
    else if (p.kind == ShapePrimitive::kBox)
        rebuilt = MakeBox(Vec4{p.halfExtent.x * s.x, p.halfExtent.y * s.y, p.halfExtent.z * s.z, 0.0f}, p.radius,
                          p.material);
    else if (p.kind == ShapePrimitive::kCapsule)
        rebuilt = MakeCapsule(ScaledVertex(p.endA, s), ScaledVertex(p.endB, s), p.radius * s.x, p.material);
    return rebuilt ? rebuilt : body.shape;
}
