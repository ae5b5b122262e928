// Shapes of the seam over the library's collision shapes. A height field keeps its own
// samples and makes its triangles itself, so that no-collision samples leave holes and every
// cell is split along the same diagonal.
#include "physics/backend/backend_internal.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

// The library's height field, with the triangles made from the seam's samples.
class HoleyHeightfield : public btHeightfieldTerrainShape {
public:
    // The base class keeps the pointer to the heights without copying them, so base must live as
    // long as the field. It also centres the field about the middle of its height range, which
    // mid_ repeats for the vertices made here.
    HoleyHeightfield(const Shape::Data& data, const float* base, float minHeight, float maxHeight)
        : btHeightfieldTerrainShape(int(data.sampleCount), int(data.sampleCount), base, minHeight, maxHeight, 1,
                                    false),
          data_(data), mid_(0.5f * (minHeight + maxHeight))
    {
        // The scale is given to the base class too, so that its bounds agree with the scaled
        // vertices of processAllTriangles.
        setLocalScaling(btVector3(data.scale.x, data.scale.y, data.scale.z));
    }

    // Called by the library with a box in the field's centred frame. Cells under the box are
    // visited, and each half cell is passed on if it has no hole and meets the box in height.
    void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                             const btVector3& aabbMax) const override
    {
        const uint32_t n = data_.sampleCount;
        const float half = 0.5f * float(n - 1);
        const float sx = data_.scale.x, sy = data_.scale.y, sz = data_.scale.z;
        // Turns a span of coordinates into first and last cell. With n = 5 and s = 2, half is 2,
        // so -1 to 3 becomes 1.5 to 3.5 and gives cells 1 to 3.
        auto range = [&](float lo, float hi, float s, int32_t& first, int32_t& last) {
            float a = lo / s + half, b = hi / s + half;
            // A negative scale reverses the span.
            if (a > b)
                std::swap(a, b);
            // Clamped to the cells 0 to n - 2. A box wholly off the grid leaves first above last,
            // so the loops don't run.
            first = std::max(0, int32_t(std::floor(a)));
            last = std::min(int32_t(n) - 2, int32_t(std::floor(b)));
        };
        int32_t x0, x1, z0, z1;
        range(aabbMin.x(), aabbMax.x(), sx, x0, x1);
        range(aabbMin.z(), aabbMax.z(), sz, z0, z1);
        const float yLo = std::min(aabbMin.y(), aabbMax.y()), yHi = std::max(aabbMin.y(), aabbMax.y());
        for (int32_t z = z0; z <= z1; ++z)
            for (int32_t x = x0; x <= x1; ++x) {
                const float h00 = Sample(x, z), h10 = Sample(x + 1, z), h01 = Sample(x, z + 1),
                            h11 = Sample(x + 1, z + 1);
                // Centred on the grid and on the middle height, as the library expects;
                // nativeOffset in CreateHeightField moves the result back to the seam's frame.
                auto vertex = [&](int32_t vx, int32_t vz, float h) {
                    return btVector3((float(vx) - half) * sx, (h - mid_) * sy, (float(vz) - half) * sz);
                };
                // Two numbers per cell, row by row: with n = 5, cell x = 1, z = 2 has 2 * (2 * 4 +
                // 1) = 18 and 19. CellTriangle and TriangleAt use the same numbering, and all
                // three must change together.
                const uint32_t base = 2u * (uint32_t(z) * (n - 1) + uint32_t(x));
                // Both halves share the diagonal from (x, z + 1) to (x + 1, z), the one TriangleAt
                // tests against.
                const float tri0[3] = {h00, h01, h10}, tri1[3] = {h10, h01, h11};
                for (int t = 0; t < 2; ++t) {
                    const float* h = t == 0 ? tri0 : tri1;
                    // One missing corner removes just this half; the other half may still be
                    // solid. The marker is compared before any scaling, so exact equality works.
                    if (h[0] == cNoCollisionValue || h[1] == cNoCollisionValue || h[2] == cNoCollisionValue)
                        continue;
                    btVector3 v[3];
                    if (t == 0) {
                        v[0] = vertex(x, z, h00), v[1] = vertex(x, z + 1, h01), v[2] = vertex(x + 1, z, h10);
                    } else {
                        v[0] = vertex(x + 1, z, h10), v[1] = vertex(x, z + 1, h01), v[2] = vertex(x + 1, z + 1, h11);
                    }
                    const float lo = std::min({v[0].y(), v[1].y(), v[2].y()});
                    const float hi = std::max({v[0].y(), v[1].y(), v[2].y()});
                    // Compared after scaling, and with both ends ordered, so a negative height
                    // scale works as well.
                    if (hi < yLo || lo > yHi)
                        continue;
                    // The number comes back as the triangle index of a contact or hit.
                    callback->processTriangle(v, 0, int(base + uint32_t(t)));
                }
            }
    }

private:
    // No bounds check: x and z must be below sampleCount, which holds because the cell loops stop
    // at n - 2 and add at most 1.
    float Sample(int32_t x, int32_t z) const { return data_.samples[size_t(z) * data_.sampleCount + size_t(x)]; }

    // Refers to the data of the shape that owns this field. That data sits on the heap behind a
    // unique_ptr and keeps its address.
    const Shape::Data& data_;
    float mid_;
};

std::unique_ptr<Shape::Data> NewData(EShapeSubType type, const PhysicsMaterial* material)
{
    auto data = std::make_unique<Shape::Data>();
    data->type = type;
    data->material = material;
    return data;
}

// The compound holds native shapes, so the child's nativeOffset is applied first and its placement
// after that. Without it a height field child would sit off by its centre.
btTransform ChildTransform(const CompoundChild& child)
{
    return btTransform(ToBt(child.rotation), ToBt(child.position)) * child.shape->GetData().nativeOffset;
}

// The library's hull and tree builders need finite points.
bool FiniteVertex(const Vec4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit normal by the right-hand rule: (0,0,0), (0,0,1), (1,0,0) gives +Y. A triangle without
// area gives +Y too instead of a division by zero.
Vec4 TriangleNormal(const Vec4 t[3])
{
    Vec4 n = Cross3(t[1] - t[0], t[2] - t[0]);
    const float len = std::sqrt(Dot3(n, n));
    return len > 0.0f ? n * (1.0f / len) : Vec4{0, 1, 0, 0};
}

} // namespace

Shape::Shape(std::unique_ptr<Data> data) : data_(std::move(data))
{
    // The library's shape leads back to the seam's (custom collide routines need it); a
    // shape sharing another's keeps the first owner.
    if (data_->native && !data_->native->getUserPointer())
        data_->native->setUserPointer(this);
}
Shape::~Shape() = default;

ShapeRef Shape::CreateBox(const Vec4& halfExtent, float convexRadius, const PhysicsMaterial* material)
{
    auto data = NewData(EShapeSubType::Box, material);
    // The library keeps the margin inside the extents, as the seam's convex radius is.
    const float radius = std::min({convexRadius, halfExtent.x, halfExtent.y, halfExtent.z});
    auto box = std::make_shared<btBoxShape>(ToBt(halfExtent));
    // The margin can't exceed the thinnest half extent: a radius of 0.05 on a half extent of 0.02
    // becomes 0.02. A negative radius becomes 0.
    box->setMargin(std::max(radius, 0.0f));
    data->halfExtent = Vec4{halfExtent.x, halfExtent.y, halfExtent.z, 0.0f};
    data->convexRadius = std::max(radius, 0.0f);
    data->native = box;
    data->volume = 8.0f * halfExtent.x * halfExtent.y * halfExtent.z;
    return ShapeRef(new Shape(std::move(data)));
}

ShapeRef Shape::CreateSphere(float radius, const PhysicsMaterial* material)
{
    auto data = NewData(EShapeSubType::Sphere, material);
    data->native = std::make_shared<btSphereShape>(radius);
    data->radius = radius;
    data->volume = 4.0f / 3.0f * kPi * radius * radius * radius;
    return ShapeRef(new Shape(std::move(data)));
}

ShapeRef Shape::CreateCapsule(float halfHeight, float radius, const PhysicsMaterial* material)
{
    auto data = NewData(EShapeSubType::Capsule, material);
    // The library wants the full distance between the two cap centres, so a half height of 0.5 is
    // passed as 1.0. The axis is Y.
    data->native = std::make_shared<btCapsuleShape>(radius, 2.0f * halfHeight);
    data->radius = radius;
    data->halfHeight = halfHeight;
    // A cylinder between the cap centres plus the two half spheres, which make one whole sphere.
    data->volume = kPi * radius * radius * 2.0f * halfHeight + 4.0f / 3.0f * kPi * radius * radius * radius;
    return ShapeRef(new Shape(std::move(data)));
}

// Builds the hull twice: once exactly, for volume and centre of mass, and once shrunk, for the
// points given to the library. Returns null for fewer than four points, for points that are not
// finite and for points that span no volume.
ShapeRef Shape::CreateConvexHull(const std::vector<Vec4>& points, float convexRadius, const PhysicsMaterial* material)
{
    if (points.size() < 4)
        return nullptr;
    for (const Vec4& p : points)
        if (!FiniteVertex(p))
            return nullptr;
    std::vector<btVector3> input;
    input.reserve(points.size());
    for (const Vec4& p : points)
        input.push_back(ToBt(p));
    // Volume and centre of mass of the hull itself: tetrahedra from one vertex to every face.
    btConvexHullComputer hull;
    // Shrink and clamp of 0 give the exact hull of the points.
    hull.compute(&input[0].x(), int(sizeof(btVector3)), int(input.size()), 0.0f, 0.0f);
    // Points on one line or in one plane make no solid with four vertices and four faces.
    if (hull.vertices.size() < 4 || hull.faces.size() < 4)
        return nullptr;
    const btVector3 apex = hull.vertices[0];
    double volume = 0.0;
    btVector3 moment(0, 0, 0);
    for (int f = 0; f < hull.faces.size(); ++f) {
        // A face is known by one of its edges; its start, a, is the common corner of the triangles
        // the face is fanned into.
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btVector3 a = hull.vertices[first->getSourceVertex()];
        // Starts at the second edge and stops at the one that returns to a. A four-sided face a,
        // b, c, d thus gives the triangles a b c and a c d.
        for (const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace(); e->getTargetVertex() != first->getSourceVertex();
             e = e->getNextEdgeOfFace()) {
            const btVector3 b = hull.vertices[e->getSourceVertex()], c = hull.vertices[e->getTargetVertex()];
            // The signed volume of the tetrahedron from apex: a sixth of the triple product. Faces
            // that contain apex add 0, and the others share one sign because they are wound alike.
            const float v = (a - apex).dot((b - apex).cross(c - apex)) / 6.0f;
            volume += v;
            // The centroid of a tetrahedron is the mean of its four corners, weighted here by its
            // volume.
            moment += v * (apex + a + b + c) * 0.25f;
        }
    }
    // Written as a negated comparison so that a volume that is not a number is refused too.
    if (!(std::fabs(volume) > 1e-12))
        return nullptr;
    auto data = NewData(EShapeSubType::ConvexHull, material);
    data->volume = float(std::fabs(volume));
    // Divided by the signed volume, not its absolute value, so that a negative winding cancels
    // out.
    data->centerOfMass = FromBt(moment / float(volume));
    // The library adds its margin outside the points: the faces move in by the radius (less
    // for a hull too thin for it), and the margin gives the rounded hull back.
    btConvexHullComputer shrunk;
    // The last argument limits the move to a quarter of the smallest distance from the centre to a
    // face: at 0.1 that is at most 0.025. The return value is the move really made.
    const float shrink =
        shrunk.compute(&input[0].x(), int(sizeof(btVector3)), int(input.size()), convexRadius, 0.25f);
    // If nothing was shrunk or the shrunk hull collapsed, the exact hull is used, and its margin
    // is set to 0 below so that it does not grow.
    const btConvexHullComputer& used = shrink > 0.0f && shrunk.vertices.size() >= 4 ? shrunk : hull;
    auto native = std::make_shared<btConvexHullShape>();
    for (int i = 0; i < used.vertices.size(); ++i)
        native->addPoint(used.vertices[i], false);
    // The points were added without updating the bounds, so they are computed once here.
    native->recalcLocalAabb();
    native->setMargin(&used == &shrunk ? shrink : 0.0f);
    // The radius asked for is kept, even where the native margin turned out smaller.
    data->convexRadius = convexRadius;
    data->native = native;
    return ShapeRef(new Shape(std::move(data)));
}

// Triangles with a bad index or a vertex that is not finite are left out, and later ones move up:
// if the second of three is dropped, the third gets number 1. Sub-shape ids and GetMeshTriangles
// use this new numbering.
ShapeRef Shape::CreateMesh(const std::vector<Vec4>& vertices, const std::vector<MeshTriangle>& triangles,
                           const std::vector<const PhysicsMaterial*>& materials)
{
    auto data = NewData(EShapeSubType::Mesh, nullptr);
    // All vertices are copied, even unused ones, so that the given indices stay valid.
    for (const Vec4& v : vertices)
        data->vertices.push_back(ToBt(v));
    for (const MeshTriangle& t : triangles) {
        if (t.index[0] >= vertices.size() || t.index[1] >= vertices.size() || t.index[2] >= vertices.size())
            continue;
        if (!FiniteVertex(vertices[t.index[0]]) || !FiniteVertex(vertices[t.index[1]]) ||
            !FiniteVertex(vertices[t.index[2]]))
            continue;
        for (uint32_t i : t.index)
            data->indices.push_back(int32_t(i));
        data->triangleMaterials.push_back(t.material);
    }
    // With at most kNoTriangle triangles, the highest number stays below the value that marks no
    // triangle.
    if (data->indices.empty() || data->triangleMaterials.size() > SubShapeID::kNoTriangle)
        return nullptr;
    data->materials = materials;
    btIndexedMesh mesh;
    mesh.m_numTriangles = int(data->triangleMaterials.size());
    // The library reads these arrays in place. The vectors must not change from here on; moving
    // the unique_ptr into the shape leaves them where they are.
    mesh.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(data->indices.data());
    mesh.m_triangleIndexStride = 3 * sizeof(int32_t);
    mesh.m_numVertices = int(data->vertices.size());
    mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(data->vertices.data());
    // The stride steps over whole btVector3 elements, of which the library reads x, y and z.
    mesh.m_vertexStride = sizeof(btVector3);
    mesh.m_indexType = PHY_INTEGER;
    mesh.m_vertexType = PHY_FLOAT;
    data->meshInterface = std::make_unique<btTriangleIndexVertexArray>();
    data->meshInterface->addIndexedMesh(mesh, PHY_INTEGER);
    // The tree keeps a plain pointer to meshInterface, which is why the data holds both.
    data->native = std::make_shared<btBvhTriangleMeshShape>(data->meshInterface.get(), true);
    return ShapeRef(new Shape(std::move(data)));
}

// The samples form a square, row by row along z, with sample (0, 0) at offset. Samples equal to
// cNoCollisionValue are holes. Anything beyond the square in the vector is ignored.
ShapeRef Shape::CreateHeightField(const std::vector<float>& samples, uint32_t sampleCount, const Vec4& offset,
                                  const Vec4& scale, const PhysicsMaterial* material)
{
    // Under two samples a side there is no cell. The upper limit keeps triangle numbers to at most
    // 2 * 4095 * 4095 - 1 = 33538049.
    if (sampleCount < 2 || sampleCount > 4096 || samples.size() < size_t(sampleCount) * sampleCount)
        return nullptr;
    auto data = NewData(EShapeSubType::HeightField, material);
    data->samples.assign(samples.begin(), samples.begin() + ptrdiff_t(sampleCount) * sampleCount);
    data->sampleCount = sampleCount;
    data->offset = offset;
    data->scale = scale;
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (float h : data->samples)
        if (h != cNoCollisionValue)
            lo = std::min(lo, h), hi = std::max(hi, h);
    // Still in their starting order when every sample is a hole; the field then gets a flat height
    // range at 0.
    if (lo > hi)
        lo = hi = 0.0f;
    // The shape is made before its native part, because HoleyHeightfield keeps a reference to the
    // data and needs it at its final place. From here on data is empty and d stands for it.
    Shape* shape = new Shape(std::move(data));
    Data& d = *shape->data_;
    // The library's own reading of the samples (bounds, rays) sees holes at the lowest height.
    auto base = std::make_shared<std::vector<float>>(d.samples);
    // Holes are filled in this copy only; d.samples keeps the markers that the triangle code looks
    // for.
    for (float& h : *base)
        if (h == cNoCollisionValue)
            h = lo;
    // The deleter holds base, so the heights are freed only after the field that points to them.
    auto field = std::shared_ptr<HoleyHeightfield>(new HoleyHeightfield(d, base->data(), lo, hi),
                                                   [base](HoleyHeightfield* p) { delete p; });
    d.native = field;
    // The constructor saw no native shape yet, so the link back to the seam's shape is set by
    // hand.
    field->setUserPointer(shape);
    const float half = 0.5f * float(sampleCount - 1);
    // The middle of the field in the seam's frame. Five samples with a scale of 2 and no offset
    // give x = 2 * 2 = 4; heights from 1 to 3 with a scale of 1 give y = 2.
    d.nativeOffset.setOrigin(btVector3(offset.x + half * scale.x, offset.y + 0.5f * (lo + hi) * scale.y,
                                       offset.z + half * scale.z));
    return ShapeRef(shape);
}

ShapeRef Shape::CreateStaticCompound(const std::vector<CompoundChild>& children)
{
    // At most 255 children, so child indices run from 0 to 254.
    if (children.empty() || children.size() > 255)
        return nullptr;
    auto data = NewData(EShapeSubType::StaticCompound, nullptr);
    // The first argument turns off the library's tree over the children.
    auto compound = std::make_shared<btCompoundShape>(false, int(children.size()));
    Vec4 weighted;
    for (const CompoundChild& child : children) {
        if (!child.shape)
            return nullptr;
        // The compound stores only a raw pointer to the child's native shape; the copy of children
        // taken below keeps the shapes alive.
        compound->addChildShape(ChildTransform(child), child.shape->data_->native.get());
        const float v = child.shape->GetVolume();
        data->volume += v;
        // Each child's centre of mass is brought into the compound's frame and weighted by volume:
        // volume 1 at x = 0 and volume 3 at x = 4 give 12 / 4 = 3.
        weighted = weighted + (child.position + RotateVector(child.rotation, child.shape->GetCenterOfMass())) * v;
    }
    // Children without volume would otherwise lead to a division by zero.
    if (data->volume > 0.0f)
        data->centerOfMass = weighted * (1.0f / data->volume);
    data->centerOfMass.w = 0.0f;
    data->children = children;
    data->native = compound;
    return ShapeRef(new Shape(std::move(data)));
}

// Shares the inner shape's native object and offset, so geometry and collision stay the same and
// only the reported centre of mass moves. The native user pointer still names the shape that first
// set it.
ShapeRef Shape::CreateOffsetCenterOfMass(const ShapeRef& inner, const Vec4& offset)
{
    if (!inner)
        return nullptr;
    auto data = NewData(EShapeSubType::OffsetCenterOfMass, nullptr);
    data->inner = inner;
    data->native = inner->data_->native;
    data->nativeOffset = inner->data_->nativeOffset;
    data->volume = inner->GetVolume();
    data->centerOfMass = inner->GetCenterOfMass() + offset;
    data->centerOfMass.w = 0.0f;
    return ShapeRef(new Shape(std::move(data)));
}

EShapeSubType Shape::GetSubType() const { return data_->type; }
Vec4 Shape::GetBoxHalfExtent() const { return data_->halfExtent; }
float Shape::GetConvexRadius() const { return data_->convexRadius; }
float Shape::GetRadius() const { return data_->radius; }
float Shape::GetHalfHeight() const { return data_->halfHeight; }
const PhysicsMaterial* Shape::GetShapeMaterial() const { return data_->material; }
const std::vector<CompoundChild>& Shape::GetChildren() const { return data_->children; }
const Shape* Shape::GetInnerShape() const { return data_->inner.get(); }
const std::vector<const PhysicsMaterial*>& Shape::GetMeshMaterials() const { return data_->materials; }
uint32_t Shape::GetSampleCount() const { return data_->sampleCount; }
Vec4 Shape::GetHeightFieldOffset() const { return data_->offset; }
Vec4 Shape::GetHeightFieldScale() const { return data_->scale; }

std::vector<Vec4> Shape::GetMeshVertices() const
{
    std::vector<Vec4> out;
    out.reserve(data_->vertices.size());
    for (const btVector3& v : data_->vertices)
        out.push_back(FromBt(v));
    return out;
}

// Triangle t of the result matches sub-shape triangle t, since both count the triangles CreateMesh
// kept.
std::vector<MeshTriangle> Shape::GetMeshTriangles() const
{
    std::vector<MeshTriangle> out(data_->triangleMaterials.size());
    for (size_t t = 0; t < out.size(); ++t) {
        for (size_t i = 0; i < 3; ++i)
            out[t].index[i] = uint32_t(data_->indices[3 * t + i]);
        out[t].material = data_->triangleMaterials[t];
    }
    return out;
}

// Points beyond the grid read as holes, so a caller can look past the edge without a check of its
// own.
float Shape::GetSample(uint32_t x, uint32_t z) const
{
    const uint32_t n = data_->sampleCount;
    return x < n && z < n ? data_->samples[size_t(z) * n + x] : cNoCollisionValue;
}

SubShapeID Shape::GetHeightFieldSubShape(const Vec4& localPoint) const
{
    return data_->type == EShapeSubType::HeightField ? data_->TriangleAt(localPoint) : SubShapeID{};
}
Vec4 Shape::GetCenterOfMass() const { return data_->centerOfMass; }

void Shape::GetLocalBounds(Vec4& min, Vec4& max) const
{
    btVector3 lo, hi;
    // With nativeOffset as the transform the bounds come out in the seam's frame; a height field's
    // would otherwise be centred on zero.
    data_->native->getAabb(data_->nativeOffset, lo, hi);
    min = FromBt(lo);
    max = FromBt(hi);
}
float Shape::GetVolume() const { return data_->volume; }

// Follows an id down to the shape that carries the surface. Returns null for a child index out of
// range; a shape that is no wrapper or compound returns itself whatever the id says.
const Shape* Shape::GetLeafShape(SubShapeID id) const
{
    if (data_->type == EShapeSubType::OffsetCenterOfMass)
        return data_->inner->GetLeafShape(id);
    if (data_->type == EShapeSubType::StaticCompound) {
        const uint32_t child = id.GetChild();
        if (child >= data_->children.size())
            return nullptr;
        // The child part has been used up at this level, so only the triangle is passed down.
        return data_->children[child].shape->GetLeafShape(SubShapeID::Make(SubShapeID::kNoChild, id.GetTriangle()));
    }
    return this;
}

const PhysicsMaterial* Shape::GetMaterial(SubShapeID id) const
{
    const Shape* leaf = GetLeafShape(id);
    if (!leaf)
        return nullptr;
    const Data& d = *leaf->data_;
    if (d.type == EShapeSubType::Mesh) {
        const uint32_t t = id.GetTriangle();
        // Material indices were not checked when the mesh was made, so both steps, triangle to
        // index and index to material, are checked here.
        if (t >= d.triangleMaterials.size() || d.triangleMaterials[t] >= d.materials.size())
            return nullptr;
        return d.materials[d.triangleMaterials[t]];
    }
    return d.material;
}

// The corners of a numbered triangle in the field's own frame, and false for a number off the grid
// or a triangle with a hole. With 5 samples, triangle 19 is cell 9, so x = 1, z = 2, and being odd
// it has corners (2, 2), (1, 3) and (2, 3).
bool Shape::Data::CellTriangle(uint32_t triangle, Vec4 out[3]) const
{
    if (sampleCount < 2)
        return false;
    const uint32_t cells = sampleCount - 1;
    const uint32_t cell = triangle / 2;
    if (cell >= cells * cells)
        return false;
    const uint32_t x = cell % cells, z = cell / cells;
    auto at = [&](uint32_t vx, uint32_t vz, Vec4& v) {
        const float h = samples[size_t(vz) * sampleCount + vx];
        v = offset + Vec4{float(vx) * scale.x, h * scale.y, float(vz) * scale.z, 0};
        return h != cNoCollisionValue;
    };
    // The results are added rather than joined with a logical and, so that all three corners are
    // written even if the first is a hole.
    int solid;
    if (triangle % 2 == 0)
        solid = int(at(x, z, out[0])) + int(at(x, z + 1, out[1])) + int(at(x + 1, z, out[2]));
    else
        solid = int(at(x + 1, z, out[0])) + int(at(x, z + 1, out[1])) + int(at(x + 1, z + 1, out[2]));
    return solid == 3;
}

// The triangle above or below a point; the height of p plays no part.
SubShapeID Shape::Data::TriangleAt(const Vec4& p) const
{
    const float fx = (p.x - offset.x) / scale.x, fz = (p.z - offset.z) / scale.z;
    const int32_t cells = int32_t(sampleCount) - 1;
    int32_t x = int32_t(std::floor(fx)), z = int32_t(std::floor(fz));
    // Tested before the clamp, so that points beyond the edge are refused and not moved to the
    // nearest cell.
    if (fx < 0.0f || fz < 0.0f || fx > float(cells) || fz > float(cells))
        return SubShapeID{};
    // A point exactly on the far edge has a floor equal to cells, one past the last cell, and is
    // counted to that last cell.
    x = std::min(x, cells - 1), z = std::min(z, cells - 1);
    // Compares the position within the cell with the shared diagonal: 0.3 + 0.4 lies in the first
    // triangle, 0.8 + 0.6 in the second, and a point on the diagonal goes to the first.
    const uint32_t t = (fx - float(x)) + (fz - float(z)) <= 1.0f ? 0u : 1u;
    const uint32_t triangle = 2u * (uint32_t(z) * uint32_t(cells) + uint32_t(x)) + t;
    Vec4 corners[3];
    if (!CellTriangle(triangle, corners))
        return SubShapeID{};
    return SubShapeID::Make(SubShapeID::kNoChild, triangle);
}

// Gives the corners of a mesh or height field triangle, and false for other leaves or numbers that
// don't exist.
bool Shape::GetTriangle(SubShapeID id, Vec4 out[3]) const
{
    const Shape* leaf = GetLeafShape(id);
    if (!leaf)
        return false;
    const Data& d = *leaf->data_;
    const uint32_t t = id.GetTriangle();
    bool ok = false;
    if (d.type == EShapeSubType::HeightField) {
        ok = d.CellTriangle(t, out);
    } else if (d.type == EShapeSubType::Mesh && t < d.triangleMaterials.size()) {
        for (int i = 0; i < 3; ++i)
            out[i] = FromBt(d.vertices[size_t(d.indices[3 * t + uint32_t(i)])]);
        ok = true;
    }
    if (ok && data_->type == EShapeSubType::StaticCompound) {
        // The child index needs no check here: GetLeafShape has returned null already if it was
        // out of range.
        const CompoundChild& child = data_->children[id.GetChild()];
        for (int i = 0; i < 3; ++i)
            out[i] = child.position + RotateVector(child.rotation, out[i]);
    }
    return ok;
}

// The point and the normal are both in this shape's frame. Compounds and wrappers pass the
// question on, triangles answer by their winding, and other shapes work from the point. Where no
// direction can be found the answer is +Y.
Vec4 Shape::GetSurfaceNormal(SubShapeID id, const Vec4& p) const
{
    Vec4 local = p;
    PhysicsQuat rotation;
    if (data_->type == EShapeSubType::StaticCompound) {
        const uint32_t child = id.GetChild();
        if (child >= data_->children.size())
            return Vec4{0, 1, 0, 0};
        const CompoundChild& c = data_->children[child];
        rotation = c.rotation;
        const PhysicsQuat inverse{-c.rotation.x, -c.rotation.y, -c.rotation.z, c.rotation.w};
        local = RotateVector(inverse, p - c.position);
        // The child answers in its own frame, and its normal is then turned back into the
        // compound's.
        const Vec4 n = c.shape->GetSurfaceNormal(SubShapeID::Make(SubShapeID::kNoChild, id.GetTriangle()), local);
        return RotateVector(rotation, n);
    }
    if (data_->type == EShapeSubType::OffsetCenterOfMass)
        return data_->inner->GetSurfaceNormal(id, p);
    Vec4 corners[3];
    if (GetTriangle(id, corners)) {
        Vec4 n = TriangleNormal(corners);
        // Height fields face up; meshes face their winding.
        if (data_->type == EShapeSubType::HeightField && n.y * data_->scale.y < 0.0f)
            n = -n;
        return n;
    }
    if (data_->type == EShapeSubType::Box) {
        const btVector3 h = static_cast<const btBoxShape*>(data_->native.get())->getHalfExtentsWithMargin();
        // Distances are measured as shares of the half extents, so a long box picks the right
        // face: with half extents (2, 1, 1), the point (1.8, 0.95, 0) gives 0.9 and 0.95, hence
        // the Y face. Ties go to X, then Y.
        const float rx = std::fabs(local.x) / h.x(), ry = std::fabs(local.y) / h.y(), rz = std::fabs(local.z) / h.z();
        if (rx >= ry && rx >= rz)
            return Vec4{local.x < 0 ? -1.0f : 1.0f, 0, 0, 0};
        if (ry >= rz)
            return Vec4{0, local.y < 0 ? -1.0f : 1.0f, 0, 0};
        return Vec4{0, 0, local.z < 0 ? -1.0f : 1.0f, 0};
    }
    // The remaining shapes use the direction from their centre to the point. For a hull that is
    // the direction from its centre of mass, not the normal of a face.
    Vec4 d = local - data_->centerOfMass;
    if (data_->type == EShapeSubType::Capsule) {
        const float hh = static_cast<const btCapsuleShape*>(data_->native.get())->getHalfHeight();
        // Measures from the nearest point of the capsule's inner segment: with hh = 1, a height of
        // 1.5 leaves 0.5, and 0.4 leaves 0, which makes the normal horizontal along the side.
        d.y = d.y > hh ? d.y - hh : (d.y < -hh ? d.y + hh : 0.0f);
    }
    d.w = 0.0f;
    const float len = std::sqrt(Dot3(d, d));
    return len > 0.0f ? d * (1.0f / len) : Vec4{0, 1, 0, 0};
}

// Calls back for each solid triangle whose bounds meet the box, with corners in this shape's
// frame. The visitor travels as an untyped pointer that only call knows how to use.
void Shape::WalkTrianglesImpl(const Vec4& boxMin, const Vec4& boxMax, void* visitor,
                              void (*call)(void*, const Vec4*, SubShapeID)) const
{
    const Data& d = *data_;
    // Compares bounds axis by axis, so a triangle may be reported that passes near the box without
    // touching it. Touching bounds count as overlap.
    auto overlaps = [&](const Vec4* t) {
        for (int axis = 0; axis < 3; ++axis) {
            const float a = (&t[0].x)[axis], b = (&t[1].x)[axis], c = (&t[2].x)[axis];
            if (std::max({a, b, c}) < (&boxMin.x)[axis] || std::min({a, b, c}) > (&boxMax.x)[axis])
                return false;
        }
        return true;
    };
    if (d.type == EShapeSubType::StaticCompound || d.type == EShapeSubType::OffsetCenterOfMass) {
        // Children are walked in their own frames with the box's bounds widened to be safe.
        for (uint32_t c = 0; c < d.children.size(); ++c) {
            const Shape& child = *d.children[c].shape;
            const uint32_t childIndex = c;
            child.WalkTriangles(Vec4{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0}, Vec4{FLT_MAX, FLT_MAX, FLT_MAX, 0},
                                [&](const Vec4* t, SubShapeID id) {
                                    Vec4 w[3];
                                    for (int i = 0; i < 3; ++i)
                                        w[i] = d.children[childIndex].position +
                                               RotateVector(d.children[childIndex].rotation, t[i]);
                                    // Tested only after the corners have been moved into the
                                    // compound's frame, which is the frame of boxMin and boxMax.
                                    if (overlaps(w))
                                        call(visitor, w, SubShapeID::Make(childIndex, id.GetTriangle()));
                                });
        }
        // A wrapper has no children, so the loop above does nothing for it and the walk goes on
        // with the inner shape in the same frame.
        if (d.inner)
            d.inner->WalkTrianglesImpl(boxMin, boxMax, visitor, call);
        return;
    }
    if (d.type == EShapeSubType::Mesh) {
        // A plain pass over all triangles; the library's tree is not used.
        for (uint32_t t = 0; t < d.triangleMaterials.size(); ++t) {
            Vec4 v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = FromBt(d.vertices[size_t(d.indices[3 * t + uint32_t(i)])]);
            if (overlaps(v))
                call(visitor, v, SubShapeID::Make(SubShapeID::kNoChild, t));
        }
    } else if (d.type == EShapeSubType::HeightField) {
        const int32_t cells = int32_t(d.sampleCount) - 1;
        // A box beyond the edge is moved to the outermost cells, and the overlaps test below then
        // rejects their triangles.
        auto clampCell = [&](float v, float o, float s) {
            return std::clamp(int32_t(std::floor((v - o) / s)), 0, cells - 1);
        };
        int32_t x0 = clampCell(boxMin.x, d.offset.x, d.scale.x), x1 = clampCell(boxMax.x, d.offset.x, d.scale.x);
        int32_t z0 = clampCell(boxMin.z, d.offset.z, d.scale.z), z1 = clampCell(boxMax.z, d.offset.z, d.scale.z);
        // A negative scale turns the order of the cells round.
        if (x0 > x1)
            std::swap(x0, x1);
        if (z0 > z1)
            std::swap(z0, z1);
        for (int32_t z = z0; z <= z1; ++z)
            for (int32_t x = x0; x <= x1; ++x)
                for (uint32_t t = 0; t < 2; ++t) {
                    const uint32_t triangle = 2u * (uint32_t(z) * uint32_t(cells) + uint32_t(x)) + t;
                    Vec4 v[3];
                    // CellTriangle must come first, as it fills the corners that overlaps reads;
                    // holes end the test there.
                    if (d.CellTriangle(triangle, v) && overlaps(v))
                        call(visitor, v, SubShapeID::Make(SubShapeID::kNoChild, triangle));
                }
    }
}

// Rotations.

PhysicsQuat QuatFromMatrix(const Matrix44& m)
{
    // The seam's matrix keeps the rotated axes in its rows and the library keeps them in columns,
    // so the elements are passed transposed. Without this the rotation would come out inverted.
    const btMatrix3x3 basis(m.row[0].x, m.row[1].x, m.row[2].x, m.row[0].y, m.row[1].y, m.row[2].y, m.row[0].z,
                            m.row[1].z, m.row[2].z);
    btQuaternion q;
    basis.getRotation(q);
    return FromBt(q.normalized());
}

Matrix44 MatrixFromRotationTranslation(const PhysicsQuat& q, const Vec4& t)
{
    const btMatrix3x3 basis(ToBt(q));
    Matrix44 m;
    for (int i = 0; i < 3; ++i) {
        const btVector3 column = basis.getColumn(i);
        // The reverse of QuatFromMatrix: each column of the library's basis becomes a row.
        m.row[i] = Vec4{column.x(), column.y(), column.z(), 0.0f};
    }
    m.row[3] = Vec4{t.x, t.y, t.z, 1.0f};
    return m;
}

PhysicsQuat QuatFromAxisAngle(const Vec4& axis, float angle)
{
    // The angle is in radians. The library divides by the length of the axis, so it need not be a
    // unit vector but must not be zero.
    return FromBt(btQuaternion(ToBt(axis), angle));
}

// The product turns by b first and then by a. It is normalised again so that rounding doesn't
// build up over long chains; a product without positive length gives a default quaternion.
PhysicsQuat QuatMultiply(const PhysicsQuat& a, const PhysicsQuat& b)
{
    const btQuaternion q = ToBt(a) * ToBt(b);
    const btScalar length = q.length();
    return length > 0.0f ? FromBt(q / length) : PhysicsQuat{};
}

// Expects a unit quaternion, as the library uses the conjugate for the inverse; any other length
// would scale the vector as well.
Vec4 RotateVector(const PhysicsQuat& q, const Vec4& v)
{
    return FromBt(quatRotate(ToBt(q), ToBt(v)));
}

// A full square of flags, one per ordered pair, starting with every pair enabled, a sub-group with
// itself included.
GroupFilterTable::GroupFilterTable(uint32_t subGroupCount)
    : count_(subGroupCount), enabled_(size_t(subGroupCount) * subGroupCount, 1)
{
}

// Writes both mirrored cells, so that a lookup in either order needs one read: with 4 sub-groups,
// the pair 1 and 3 clears cells 7 and 13. Numbers out of range are ignored.
void GroupFilterTable::DisableCollision(uint32_t a, uint32_t b)
{
    if (a < count_ && b < count_)
        enabled_[size_t(a) * count_ + b] = enabled_[size_t(b) * count_ + a] = 0;
}

void GroupFilterTable::EnableCollision(uint32_t a, uint32_t b)
{
    if (a < count_ && b < count_)
        enabled_[size_t(a) * count_ + b] = enabled_[size_t(b) * count_ + a] = 1;
}

bool GroupFilterTable::IsCollisionEnabled(uint32_t a, uint32_t b) const
{
    // Sub-groups outside the table collide with everything. The range tests come first and so also
    // guard the read.
    return a >= count_ || b >= count_ || enabled_[size_t(a) * count_ + b] != 0;
}
