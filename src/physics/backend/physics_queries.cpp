// Queries of the seam: rays, the contacts of a placed shape and shape casts, each with a
// layer and a body filter, answering body ids and sub-shapes.
#include "physics/backend/backend_internal.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>

namespace {

// A body's collision object carries its record as user pointer, whereas a collision shape carries
// its seam shape. The result is null for an object that has none.
const Body::Record* QueryRecordOf(const btCollisionObject* object)
{
    return static_cast<const Body::Record*>(object->getUserPointer());
}

// Packs the generation above the low 23 bits that hold the index: generation 2 and index 5 give 2
// * 8388608 + 5 = 16777221. The index must stay below 8388608 or it would run into the generation.
BodyID QueryIdOf(const Body::Record* r) { return BodyID((r->generation << 23) | r->index); }

// The common gate of all queries, run before any narrow-phase work. The record's state and layer
// are tested first, then the filter by id, and last the filter that looks at the body itself.
bool QueryAccepts(const btCollisionObject* object, const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    const Body::Record* r = QueryRecordOf(object);
    // A null record has to be caught before the fields are read; slots that are not live or bodies
    // not added to the world are passed over.
    if (!r || !r->live || !r->added || !layers.ShouldCollide(r->layer))
        return false;
    const BodyID id = QueryIdOf(r);
    return bodies.ShouldCollide(id) && bodies.ShouldCollideLocked(Body(r, id));
}

// The sub-shape of a hit: the compound child the library names, and for a mesh or height
// field the triangle (a height field's found again from the hit point, so that holes count).
SubShapeID QuerySubShape(const Body::Record& r, int childIndex, int triangleIndex, const btVector3& worldPoint,
                         bool& inHole)
{
    inHole = false;
    const Shape* top = r.shape.get();
    // A wrapper that moves the centre of mass adds no sub-shape level, so nested ones are peeled
    // off until the real shape is reached.
    while (top->GetSubType() == EShapeSubType::OffsetCenterOfMass)
        top = top->GetData().inner.get();
    uint32_t child = SubShapeID::kNoChild;
    const Shape* leaf = top;
    // Takes the world point into the body's frame: subtract the position, then rotate by the
    // conjugate, which is the inverse of a unit quaternion.
    Vec4 local = FromBt(worldPoint) - Body(&r, QueryIdOf(&r)).GetPosition();
    const PhysicsQuat q = FromBt(r.native->getOrientation());
    local = RotateVector(PhysicsQuat{-q.x, -q.y, -q.z, q.w}, local);
    if (top->GetSubType() == EShapeSubType::StaticCompound) {
        // An unusable child index yields an empty id with inHole still false, so the caller keeps
        // the hit but can't name the part.
        if (childIndex < 0 || size_t(childIndex) >= top->GetData().children.size())
            return SubShapeID{};
        child = uint32_t(childIndex);
        const CompoundChild& c = top->GetData().children[child];
        leaf = c.shape.get();
        // The same inverse step again, now from the compound's frame into the child's, because
        // TriangleAt expects a point in the leaf's own frame.
        local = RotateVector(PhysicsQuat{-c.rotation.x, -c.rotation.y, -c.rotation.z, c.rotation.w}, local - c.position);
    }
    uint32_t triangle = SubShapeID::kNoTriangle;
    if (leaf->GetSubType() == EShapeSubType::HeightField) {
        // TriangleAt returns an empty id for a hole and also for a point beyond the grid's edge,
        // so both count as inHole.
        const SubShapeID t = leaf->GetData().TriangleAt(local);
        inHole = t.GetTriangle() == SubShapeID::kNoTriangle;
        triangle = t.GetTriangle();
    } else if (leaf->GetSubType() == EShapeSubType::Mesh && triangleIndex >= 0) {
        // A negative index leaves kNoTriangle in place. For convex leaves the index is ignored
        // altogether.
        triangle = uint32_t(triangleIndex);
    }
    return SubShapeID::Make(child, triangle);
}

// Ray callback with three ways of answering: with a collector each hit goes straight to it,
// otherwise hits holds either all of them or just the closest. The filters and the collector are
// kept by reference or pointer, so the object is meant for a single rayTest call.
class SeamRayCallback : public btCollisionWorld::RayResultCallback {
public:
    SeamRayCallback(const btVector3& from, const btVector3& to, const ObjectLayerFilter& layers,
                    const BodyFilter& bodies, bool all, RayCastCollector* collector = nullptr,
                    bool ignoreBackFaces = false)
        : from_(from), to_(to), layers_(layers), bodies_(bodies), all_(all), collector_(collector)
    {
        m_flags = ignoreBackFaces ? unsigned(btTriangleRaycastCallback::kF_FilterBackfaces) : 0u; // else back faces are hit too
        // The collector may already hold a nearer limit, for instance 0.4, and the library then
        // skips anything farther from the start. The cap of 1 keeps the limit at the ray's end.
        if (collector)
            m_closestHitFraction = std::min(1.0f, collector->earlyOutFraction);
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return QueryAccepts(static_cast<const btCollisionObject*>(proxy->m_clientObject), layers_, bodies_);
    }

    // The value returned, like m_closestHitFraction, tells the library how far along the ray
    // further hits still matter.
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        const Body::Record* r = QueryRecordOf(result.m_collisionObject);
        // The fraction runs over the whole segment: 0.25 between (0, 0, 0) and (8, 0, 0) is the
        // point (2, 0, 0).
        const btVector3 point = from_.lerp(to_, result.m_hitFraction);
        int child = -1, triangle = -1;
        if (result.m_localShapeInfo) {
            triangle = result.m_localShapeInfo->m_triangleIndex;
            child = result.m_localShapeInfo->m_shapePart;
        }
        // The wrapper that centres the mass is a one-child compound of its own.
        const Shape* top = r->shape.get();
        while (top->GetSubType() == EShapeSubType::OffsetCenterOfMass)
            top = top->GetData().inner.get();
        // The library may give a compound's child index as the triangle index, with a part of -1:
        // part -1 and index 3 mean child 3. The value left in triangle does no harm, as
        // QuerySubShape reads it for mesh leaves alone.
        if (top->GetSubType() == EShapeSubType::StaticCompound && result.m_localShapeInfo)
            child = result.m_localShapeInfo->m_shapePart >= 0 ? result.m_localShapeInfo->m_shapePart
                                                              : result.m_localShapeInfo->m_triangleIndex;
        bool hole = false;
        RayCastResult hit;
        hit.bodyID = QueryIdOf(r);
        hit.fraction = float(result.m_hitFraction);
        hit.subShapeID2 = QuerySubShape(*r, child, triangle, point, hole);
        // The limit is returned unchanged, so the ray passes through the hole and can still hit
        // what lies behind it.
        if (hole)
            return m_closestHitFraction;
        // A normal given in the object's frame needs the body's rotation only, not its
        // translation.
        const btVector3 n = normalInWorldSpace ? result.m_hitNormalLocal
                                               : result.m_collisionObject->getWorldTransform().getBasis() *
                                                     result.m_hitNormalLocal;
        hit.normal = FromBt(n);
        if (collector_) {
            if (hit.fraction < collector_->earlyOutFraction)
                collector_->AddHit(hit);
            // Read again after AddHit, because the collector may have lowered its limit there to
            // end the search early.
            m_closestHitFraction = std::min(1.0f, collector_->earlyOutFraction);
            m_collisionObject = result.m_collisionObject;
            return m_closestHitFraction;
        }
        // The limit stays where it was, so farther hits keep arriving; CastRayAll sorts them
        // later.
        if (all_) {
            hits.push_back(hit);
        } else {
            // Narrowing the limit makes the library report only nearer hits from here on, so
            // replacing the single stored hit leaves the closest one.
            m_closestHitFraction = result.m_hitFraction;
            hits.assign(1, hit);
        }
        m_collisionObject = result.m_collisionObject;
        return m_closestHitFraction;
    }

    std::vector<RayCastResult> hits;

private:
    btVector3 from_, to_;
    const ObjectLayerFilter& layers_;
    const BodyFilter& bodies_;
    bool all_;
    RayCastCollector* collector_;
};

// Collects the contacts between a probe object and the bodies that pass the filters, seen from the
// probe: points lie on the other body and normals point towards the probe.
class SeamContactCallback : public btCollisionWorld::ContactResultCallback {
public:
    SeamContactCallback(const btCollisionObject* self, const ObjectLayerFilter& layers, const BodyFilter& bodies,
                        std::vector<CollideShapeHit>& hits)
        : self_(self), layers_(layers), bodies_(bodies), hits_(hits)
    {
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return object != self_ && QueryAccepts(object, layers_, bodies_);
    }

    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int part0, int index0,
                             const btCollisionObjectWrapper* w1, int part1, int index1) override
    {
        // The library also reports pairs that are close but still apart; a positive distance is
        // such a gap and not a contact.
        if (cp.getDistance() > 0.0f)
            return 0;
        // The probe can come as either of the two objects, so its side is settled first and every
        // later choice of point, index and normal follows from it.
        const bool selfIs0 = w0->getCollisionObject() == self_;
        const btCollisionObject* other = selfIs0 ? w1->getCollisionObject() : w0->getCollisionObject();
        const Body::Record* r = QueryRecordOf(other);
        if (!r)
            return 0;
        const btVector3 point = selfIs0 ? cp.m_positionWorldOnB : cp.m_positionWorldOnA;
        bool hole = false;
        CollideShapeHit hit;
        hit.bodyID = QueryIdOf(r);
        // One index is passed both as child and as triangle. QuerySubShape reads it as a child if
        // the body's shape is a compound, and as a triangle if the leaf is a mesh.
        hit.subShapeID = QuerySubShape(*r, selfIs0 ? index1 : index0, selfIs0 ? index1 : index0, point, hole);
        (void)part0, (void)part1;
        if (hole)
            return 0;
        hit.contactPoint = FromBt(point, 1.0f);
        // The library's normal points from its second object to its first. That is towards the
        // probe when the probe is first; otherwise it is turned round.
        hit.normal = FromBt(selfIs0 ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB);
        hit.penetrationDepth = -cp.getDistance();
        hits_.push_back(hit);
        return 0;
    }

private:
    const btCollisionObject* self_;
    const ObjectLayerFilter& layers_;
    const BodyFilter& bodies_;
    std::vector<CollideShapeHit>& hits_;
};

// Closest-hit sweep that also remembers the part and triangle indices, which the base class does
// not keep.
class SeamSweepCallback : public btCollisionWorld::ClosestConvexResultCallback {
public:
    SeamSweepCallback(const btVector3& from, const btVector3& to, const ObjectLayerFilter& layers,
                      const BodyFilter& bodies)
        : ClosestConvexResultCallback(from, to), layers_(layers), bodies_(bodies)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return QueryAccepts(static_cast<const btCollisionObject*>(proxy->m_clientObject), layers_, bodies_);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        // Overwritten by each result. The library passes on only hits nearer than the last, so in
        // the end these belong to the hit the base class holds.
        triangle = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
        child = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : -1;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }
    int triangle = -1, child = -1;

private:
    const ObjectLayerFilter& layers_;
    const BodyFilter& bodies_;
};

// Places the library's shape for a seam transform, with the translation taken from row 3. It
// multiplies by the same nativeOffset that LeafTransform removes.
btTransform QueryTransform(const Shape& shape, const Matrix44& m)
{
    const PhysicsQuat q = QuatFromMatrix(m);
    const btQuaternion bq = ToBt(q);
    return btTransform(bq, btVector3(m.row[3].x, m.row[3].y, m.row[3].z)) * shape.GetData().nativeOffset;
}

} // namespace

// The closest hit along origin to origin + direction. The length of direction is the reach: from y
// = 10 with direction y = -20, a floor at y = 0 is hit at fraction 0.5. When false is returned,
// hit is left as it was.
bool PhysicsSystem::CastRay(const Vec4& origin, const Vec4& direction, RayCastResult& hit,
                            const ObjectLayerFilter& layers, const BodyFilter& bodies) const
{
    if (!GetNativeWorld(*impl_))
        return false;
    const btVector3 from = ToBt(origin), to = ToBt(origin + direction);
    SeamRayCallback callback(from, to, layers, bodies, false);
    GetNativeWorld(*impl_)->rayTest(from, to, callback);
    if (callback.hits.empty())
        return false;
    hit = callback.hits.front();
    return true;
}

// Every hit along the ray, nearest first. The vector is emptied before the world is checked, so
// old results never survive the call.
void PhysicsSystem::CastRayAll(const Vec4& origin, const Vec4& direction, std::vector<RayCastResult>& hits,
                               const ObjectLayerFilter& layers, const BodyFilter& bodies) const
{
    hits.clear();
    if (!GetNativeWorld(*impl_))
        return;
    const btVector3 from = ToBt(origin), to = ToBt(origin + direction);
    SeamRayCallback callback(from, to, layers, bodies, true);
    GetNativeWorld(*impl_)->rayTest(from, to, callback);
    hits = std::move(callback.hits);
    // The library visits bodies in the order of its broadphase tree and not by distance. Hits of
    // equal fraction come out in no fixed order.
    std::sort(hits.begin(), hits.end(), [](const RayCastResult& a, const RayCastResult& b) { return a.fraction < b.fraction; });
}

// Hits reach the collector in the order they are found, not sorted. One that wants the nearest
// must lower its earlyOutFraction as they come.
void PhysicsSystem::CastRay(const Vec4& origin, const Vec4& direction, RayCastCollector& collector,
                            const ObjectLayerFilter& layers, const BodyFilter& bodies, bool ignoreBackFaces) const
{
    if (!GetNativeWorld(*impl_))
        return;
    const btVector3 from = ToBt(origin), to = ToBt(origin + direction);
    // The collector branch of the callback is taken before the all flag is looked at, so the hits
    // vector stays empty here.
    SeamRayCallback callback(from, to, layers, bodies, true, &collector, ignoreBackFaces);
    GetNativeWorld(*impl_)->rayTest(from, to, callback);
}

// Contacts of the shape as placed by transform. They are appended to hits, which is not cleared,
// so a caller can gather several shapes in one vector.
void PhysicsSystem::CollideShape(const Shape& shape, const Matrix44& transform, std::vector<CollideShapeHit>& hits,
                                 const ObjectLayerFilter& layers, const BodyFilter& bodies) const
{
    if (!GetNativeWorld(*impl_))
        return;
    // A temporary object that borrows the native shape and is never added to the world;
    // contactTest needs only its shape and transform.
    btCollisionObject probe;
    probe.setCollisionShape(shape.GetData().native.get());
    probe.setWorldTransform(QueryTransform(shape, transform));
    SeamContactCallback callback(&probe, layers, bodies, hits);
    GetNativeWorld(*impl_)->contactTest(&probe, callback);
}

bool PhysicsSystem::CastShape(const Shape& shape, const Matrix44& transform, const Vec4& motion, ShapeCastHit& hit,
                              const ObjectLayerFilter& layers, const BodyFilter& bodies) const
{
    // The library can sweep convex shapes only, so a compound, mesh or height field gives a null
    // cast and the answer is false.
    const auto* convex = dynamic_cast<const btConvexShape*>(shape.GetData().native.get());
    if (!GetNativeWorld(*impl_) || !convex)
        return false;
    const btTransform from = QueryTransform(shape, transform);
    // Only the origin moves; the orientation is the same at both ends, so the sweep is a pure
    // translation.
    btTransform to = from;
    to.setOrigin(from.getOrigin() + ToBt(motion));
    SeamSweepCallback callback(from.getOrigin(), to.getOrigin(), layers, bodies);
    GetNativeWorld(*impl_)->convexSweepTest(convex, from, to, callback);
    if (!callback.hasHit())
        return false;
    const Body::Record* r = QueryRecordOf(callback.m_hitCollisionObject);
    bool hole = false;
    hit.bodyID = QueryIdOf(r);
    // A share of motion: 0.5 with a motion of 4 units means that the shape touched after 2.
    hit.fraction = float(callback.m_closestHitFraction);
    hit.subShapeID = QuerySubShape(*r, callback.child, callback.triangle, callback.m_hitPointWorld, hole);
    hit.contactPoint = FromBt(callback.m_hitPointWorld, 1.0f);
    hit.normal = FromBt(callback.m_hitNormalWorld);
    return true;
}
