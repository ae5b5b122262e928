// What other subsystems ask of the physics world: rays, ground heights and sphere overlaps,
// the box entry of a ray among chosen bodies, the ground triangles for shadows, the link
// counts of a body, and the camera and walker probes. Positions are absolute; the floating
// origin is taken off on the way in and put back on the way out.
#include "physics/backend/character_virtual.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Sets w to 0. Absolute points are handed out with w = 1, and that value must not leak into sums
// and differences.
Vec4 QueryFlat(const Vec4& v) { return Vec4{v.x, v.y, v.z, 0.0f}; }

// Mass from its inverse: 0.025 gives 40. Bodies that are not dynamic, or whose inverse mass is 0,
// report 0, which also avoids the division by zero.
float QueryMass(const Body& body)
{
    const float inverse = body.GetInverseMass();
    return body.GetMotionType() == EMotionType::Dynamic && inverse != 0.0f ? 1.0f / inverse : 0.0f;
}

// The point must be relative to the floating origin, like the body itself. A normal of zero length
// cannot be normalised and becomes straight up.
Vec4 QueryNormal(const Body& body, SubShapeID sub, const Vec4& point)
{
    Vec4 n = QueryFlat(body.GetWorldSpaceSurfaceNormal(sub, point));
    const float len = std::sqrt(Dot3(n, n));
    return len > 0.0f ? n * (1.0f / len) : Vec4{0, 1, 0, 0};
}

// Leaves out one body. CollideSphere passes a default BodyID to leave out none.
class IgnoreSingleBodyFilter : public BodyFilter {
public:
    explicit IgnoreSingleBodyFilter(BodyID ignored) : ignored_(ignored) {}
    bool ShouldCollide(BodyID id) const override { return id != ignored_; }

private:
    BodyID ignored_;
};

// The bodies but sensors (and the ignored one) a sphere at the absolute centre touches; false
// without a physics system. The caller holds the physics lock while it reads the hits.
bool CollideQuerySphere(PhysicsSystem* system, const Vec4& centre, float radius, BodyID ignored,
                        std::vector<CollideShapeHit>& hits)
{
    // A missing system and a sphere that could not be made take the same way out; hits is then
    // left as the caller passed it.
    const ShapeRef sphere = system ? Shape::CreateSphere(radius) : ShapeRef();
    if (!sphere)
        return false;
    system->CollideShape(*sphere, MatrixFromRotationTranslation(PhysicsQuat{}, QueryFlat(centre - PhysicsOriginPoint())),
                         hits, NonSensorLayerFilter(), IgnoreSingleBodyFilter(ignored));
    return true;
}

// Only the terrain height fields of the resident sectors.
class HeightFieldBodyFilter : public BodyFilter {
public:
    explicit HeightFieldBodyFilter(const GSPhysics& service) : service_(service) {}
    bool ShouldCollide(BodyID id) const override
    {
        // Empty slots are skipped before the comparison, so an invalid id cannot match one. The
        // slots are read at each test, so the filter follows the sectors resident at that moment.
        for (int32_t i = 0; i < GSPhysics::kHeightFieldSlots; ++i)
            if (!service_.GetHeightFieldBody(i).IsInvalid() && service_.GetHeightFieldBody(i) == id)
                return true;
        return false;
    }

private:
    const GSPhysics& service_;
};

// What a probe's character meets: the layers object layer 1 meets, no sensor, and with a
// primary body only that body and the allow list.
class ProbeLayerFilter : public ObjectLayerFilter {
public:
    bool ShouldCollide(ObjectLayer layer) const override { return LayersCollide(Layers::kMoving, layer); }
};

class AllowListBodyFilter : public BodyFilter {
public:
    explicit AllowListBodyFilter(const CharacterProbe& probe) : probe_(probe) {}
    bool ShouldCollide(BodyID id) const override
    {
        // The value 0xFFFFFFFF stands for no primary body. The probe then meets bodies freely and
        // the allow list is not consulted.
        if (probe_.primaryBody == 0xFFFFFFFFu)
            return true;
        const uint32_t v = id.GetIndexAndSequenceNumber();
        return v == probe_.primaryBody ||
               std::find(probe_.allowList.begin(), probe_.allowList.end(), v) != probe_.allowList.end();
    }
    // The sensor test needs the body itself, not just its id, so it sits in this second test.
    bool ShouldCollideLocked(const Body& body) const override { return !body.IsSensor(); }

private:
    const CharacterProbe& probe_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Rays, ground and overlaps

int32_t GSPhysics::RayCastAll(const Vec4& origin, const Vec4& end, std::vector<RayHit>& hits)
{
    // Cleared before the early return, so a missing system or a segment of zero length leaves the
    // caller with an empty list.
    hits.clear();
    const Vec4 segment = QueryFlat(end - origin);
    if (!physicsSystem || Dot3(segment, segment) <= 0.0f)
        return 0;
    PhysicsLock lock;
    const Vec4 o = PhysicsOriginPoint();
    std::vector<RayCastResult> results;
    physicsSystem->CastRayAll(QueryFlat(origin - o), segment, results, NonSensorLayerFilter());
    hits.reserve(results.size());
    for (const RayCastResult& r : results) {
        RayHit hit;
        // The same point in two frames: relative to the floating origin for the normal, absolute
        // for the caller. With origin x = 1010, floating origin 1000, segment 20 and fraction
        // 0.25, the normal is asked for at 15 and 1015 is reported.
        const Vec4 physicsPoint = QueryFlat(origin - o) + segment * r.fraction;
        hit.position = QueryFlat(origin) + segment * r.fraction;
        hit.position.w = 1.0f;
        hit.fraction = r.fraction;
        physicsSystem->LockBody(r.bodyID, [&](const Body& body) {
            hit.normal = QueryNormal(body, r.subShapeID2, physicsPoint);
            // The low byte of the user data is the body's tag; CollideSphere and
            // CollectGroundTriangles read it the same way.
            hit.tag = int32_t(body.GetUserData() & 0xFFu);
            hit.mass = QueryMass(body);
        });
        // Hits are stored in the order the cast returned them and are not sorted here, so a caller
        // that wants the nearest must compare fractions.
        hits.push_back(hit);
    }
    return int32_t(hits.size());
}

// Direction should be a unit vector, because the result is length times fraction. With length 50
// and a hit at 0.2 it returns 10; a direction of length 2 would sweep 100 units and still return
// 10 for a hit 20 away. Without a hit or a system the result is kNoRayDistance.
float GSPhysics::CastRayDistance(const Vec4& origin, const Vec4& direction, float length)
{
    if (!physicsSystem)
        return kNoRayDistance;
    PhysicsLock lock;
    RayCastResult hit;
    if (!physicsSystem->CastRay(QueryFlat(origin - PhysicsOriginPoint()), QueryFlat(direction) * length, hit,
                                StaticOrRoadLayerFilter()))
        return kNoRayDistance;
    return length * hit.fraction;
}

// Finds the highest surface within 1000 units below the point, or above it if upward is set.
// Height and normal are written even when nothing is found, as kNoGroundHeight and straight up, so
// a caller has to look at the return value.
bool GSPhysics::GetGroundHeight(const Vec4& point, bool upward, float* height, Vec4* normal, bool staticAndRoadOnly)
{
    float h = kNoGroundHeight;
    Vec4 n{0, 1, 0, 0};
    bool found = false;
    if (physicsSystem) {
        PhysicsLock lock;
        const Vec4 o = PhysicsOriginPoint();
        // The ray starts one unit on the far side of the point, so a surface exactly at the point
        // is still crossed. Downward from y = 5 it runs from 6 to -995.
        const Vec4 from{point.x - o.x, point.y + (upward ? -1.0f : 1.0f) - o.y, point.z - o.z, 0.0f};
        const Vec4 direction{0.0f, upward ? 1001.0f : -1001.0f, 0.0f, 0.0f};
        std::vector<RayCastResult> results;
        if (staticAndRoadOnly)
            physicsSystem->CastRayAll(from, direction, results, StaticOrRoadLayerFilter());
        else
            physicsSystem->CastRayAll(from, direction, results, NonSensorLayerFilter());
        const RayCastResult* best = nullptr;
        float bestHeight = 0.0f;
        // The greatest height wins in both directions. For an upward ray that is the farthest hit,
        // not the nearest: with surfaces at 8 and 12 above the point the answer is 12.
        for (const RayCastResult& r : results) {
            const float y = from.y + r.fraction * direction.y + o.y;
            if (!best || y > bestHeight)
                best = &r, bestHeight = y;
        }
        if (best) {
            found = true;
            h = bestHeight;
            // The hit point stays relative to the floating origin here, as QueryNormal needs it.
            const Vec4 at = from + direction * best->fraction;
            physicsSystem->LockBody(best->bodyID, [&](const Body& body) { n = QueryNormal(body, best->subShapeID2, at); });
        }
    }
    if (height)
        *height = h;
    if (normal)
        *normal = n;
    return found;
}

// Asks the height fields alone, through HeightFieldBodyFilter, so roads and scenery above the
// terrain do not change the answer. Without a hit it returns kNoGroundHeight with a normal
// straight up.
float GSPhysics::GetTerrainHeight(const Vec4& point, Vec4* normal)
{
    float h = kNoGroundHeight;
    Vec4 n{0, 1, 0, 0};
    if (physicsSystem) {
        PhysicsLock lock;
        const Vec4 o = PhysicsOriginPoint();
        // The height map's answer under (x, z), whatever the point's own height.
        const Vec4 from{point.x - o.x, 10000.0f - o.y, point.z - o.z, 0.0f};
        // Spans absolute heights from 10000 down to -10000; terrain outside that range is not
        // found.
        const Vec4 direction{0.0f, -20000.0f, 0.0f, 0.0f};
        std::vector<RayCastResult> results;
        physicsSystem->CastRayAll(from, direction, results, StaticOrRoadLayerFilter(), HeightFieldBodyFilter(*this));
        const RayCastResult* best = nullptr;
        // On a ray straight down the smallest fraction is the highest hit. A fraction of 0.495
        // means 10000 - 9900 = 100.
        for (const RayCastResult& r : results)
            if (!best || r.fraction < best->fraction)
                best = &r;
        if (best) {
            h = from.y + best->fraction * direction.y + o.y;
            const Vec4 at = from + direction * best->fraction;
            physicsSystem->LockBody(best->bodyID, [&](const Body& body) { n = QueryNormal(body, best->subShapeID2, at); });
        }
    }
    if (normal)
        *normal = n;
    return h;
}

// Reports a contact point and tag for each hit of the sphere. The lock is taken before the query
// and held while the tags are read, so the bodies behind the hits cannot change in between.
int32_t GSPhysics::CollideSphere(const Vec4& centre, float radius, std::vector<SphereContact>& out)
{
    out.clear();
    PhysicsLock lock;
    std::vector<CollideShapeHit> hits;
    if (!CollideQuerySphere(physicsSystem.get(), centre, radius, BodyID(), hits))
        return 0;
    const Vec4 o = PhysicsOriginPoint();
    out.reserve(hits.size());
    for (const CollideShapeHit& hit : hits) {
        SphereContact contact;
        // Contact points come back relative to the floating origin, so it is added before they
        // leave.
        contact.point = QueryFlat(hit.contactPoint + o);
        contact.point.w = 1.0f;
        contact.tag = int32_t(physicsSystem->GetUserData(hit.bodyID) & 0xFFu);
        out.push_back(contact);
    }
    return int32_t(out.size());
}

// Takes the first static or road surface under (x, z), so unlike GetTerrainHeight it also answers
// for roads and static scenery. A miss gives -3e38 and not kNoGroundHeight; callers must test for
// the right value.
float GSPhysics::GetGroundHeightAt(float x, float z)
{
    constexpr float kNothing = -3e38f;
    if (!physicsSystem)
        return kNothing;
    PhysicsLock lock;
    const Vec4 o = PhysicsOriginPoint();
    RayCastResult hit;
    if (!physicsSystem->CastRay(Vec4{x - o.x, 10000.0f - o.y, z - o.z, 0.0f}, Vec4{0.0f, -20000.0f, 0.0f, 0.0f}, hit,
                                StaticOrRoadLayerFilter()))
        return kNothing;
    // The floating origin was taken off the start and would be added back here, so it cancels out:
    // a fraction of 0.4975 gives 10000 - 9950 = 50.
    return 10000.0f - 20000.0f * hit.fraction;
}

// Like CollideSphere, but it describes the bodies met and leaves out the ignored one, so a body
// can search around itself.
int32_t GSPhysics::OverlapSphere(BodyID ignored, const Vec4& centre, float radius, std::vector<SphereOverlap>& out)
{
    out.clear();
    PhysicsLock lock;
    std::vector<CollideShapeHit> hits;
    if (!CollideQuerySphere(physicsSystem.get(), centre, radius, ignored, hits))
        return 0;
    const Vec4 o = PhysicsOriginPoint();
    out.reserve(hits.size());
    for (const CollideShapeHit& hit : hits) {
        physicsSystem->LockBody(hit.bodyID, [&](const Body& body) {
            SphereOverlap entry;
            // Only spheres and capsules set a kind and radius. Other shapes keep the defaults of
            // SphereOverlap.
            if (const Shape* shape = body.GetShape()) {
                if (shape->GetSubType() == EShapeSubType::Sphere)
                    entry.kind = SphereOverlap::kSphere, entry.radius = shape->GetRadius();
                else if (shape->GetSubType() == EShapeSubType::Capsule)
                    entry.kind = SphereOverlap::kCapsule, entry.radius = shape->GetRadius();
            }
            Vec4 lo, hi;
            physicsSystem->GetWorldBounds(hit.bodyID, lo, hi);
            // The centre is the middle of the body's world bounds, which need not be the body's
            // position.
            entry.centre = QueryFlat((lo + hi) * 0.5f + o);
            out.push_back(entry);
        });
    }
    return int32_t(out.size());
}

// Returns the index in bodies of the box the ray enters first, or -1. Each box is the shape's
// local bounds turned with the body, so it is tighter than world bounds but still looser than the
// shape. Distance is written only on a hit.
int32_t GSPhysics::RayTestBodyBounds(const Vec4& origin, const Vec4& direction, float length,
                                     const std::vector<BodyID>& bodies, float* distance)
{
    const float dirLength = std::sqrt(Dot3(QueryFlat(direction), QueryFlat(direction)));
    // Written as a negation so that a direction holding NaN is refused along with a zero one.
    if (!(dirLength > 0.0f) || length <= 0.0f || !physicsSystem)
        return -1;
    PhysicsLock lock;
    const Vec4 n = QueryFlat(direction) * (1.0f / dirLength);
    const Vec4 o = QueryFlat(origin - PhysicsOriginPoint());
    // Fractions run along the whole ray, so starting at 1 rejects boxes that begin beyond its end.
    float best = 1.0f;
    int32_t found = -1;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const Shape* shape = physicsSystem->GetShape(bodies[i]);
        if (!shape)
            continue;
        const PhysicsQuat q = physicsSystem->GetRotation(bodies[i]);
        // For a unit quaternion the conjugate is the inverse. It turns the ray into the body's
        // frame, where the box lies along the axes.
        const PhysicsQuat inverse{-q.x, -q.y, -q.z, q.w};
        const Vec4 localOrigin = RotateVector(inverse, o - QueryFlat(physicsSystem->GetPosition(bodies[i])));
        const Vec4 localSegment = RotateVector(inverse, n * length);
        Vec4 lo, hi;
        shape->GetLocalBounds(lo, hi);
        // The interval of the ray inside the box, narrowed axis by axis. For a box from -1 to 1,
        // an origin at -5 and a segment of 20 along x, the ray enters at 4 / 20 = 0.2 and leaves
        // at 0.3.
        float enter = -FLT_MAX, leave = FLT_MAX;
        bool miss = false;
        const float os[3] = {localOrigin.x, localOrigin.y, localOrigin.z};
        const float ds[3] = {localSegment.x, localSegment.y, localSegment.z};
        const float los[3] = {lo.x, lo.y, lo.z}, his[3] = {hi.x, hi.y, hi.z};
        for (int a = 0; a < 3 && !miss; ++a) {
            // The ray runs parallel to this pair of faces, so dividing would blow up. It misses if
            // it starts outside them; otherwise this axis sets no limit.
            if (std::fabs(ds[a]) <= 1e-20f) {
                miss = os[a] < los[a] || os[a] > his[a];
                continue;
            }
            float t1 = (los[a] - os[a]) / ds[a], t2 = (his[a] - os[a]) / ds[a];
            if (t1 > t2)
                std::swap(t1, t2);
            enter = std::max(enter, t1);
            leave = std::min(leave, t2);
            miss = enter > leave;
        }
        if (miss)
            continue;
        // An origin inside the box has a negative entry and counts as a hit at distance 0. A box
        // wholly behind the origin has a negative exit and is dropped by the next test.
        const float t = std::max(enter, 0.0f);
        if (leave < t)
            continue;
        // Equal fractions go to the later body in the list, and a box touched exactly at the end
        // of the ray still counts.
        if (t <= best) {
            best = t;
            found = int32_t(i);
        }
    }
    // The ray direction was normalised, so fraction times length is a true distance: 0.2 of 20
    // gives 4.
    if (found >= 0 && distance)
        *distance = best * length;
    return found;
}

uint32_t GSPhysics::CollectGroundTriangles(const Vec4& cornerA, const Vec4& cornerB, Vec4* out, uint32_t capacity,
                                           uint32_t* bodyCount)
{
    // Set to zero before the early return, so the caller reads a valid count in that case too.
    if (bodyCount)
        *bodyCount = 0;
    if (!physicsSystem || !out || capacity < 1)
        return 0;
    const Vec4 o = PhysicsOriginPoint();
    const Vec4 a = QueryFlat(cornerA - o), b = QueryFlat(cornerB - o);
    // The two corners may come in any order; sorting them per axis gives a proper box.
    const Vec4 boxMin{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), 0.0f};
    const Vec4 boxMax{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), 0.0f};
    // Shape reference and transform are collected under the lock and used after it is released.
    // The reference keeps the shape alive even if its body is destroyed meanwhile, and the long
    // triangle walk does not hold up other users of the lock.
    struct Listed {
        ShapeRef shape;
        Matrix44 transform;
    };
    std::vector<Listed> listed;
    {
        PhysicsLock lock;
        std::vector<BodyID> ids;
        physicsSystem->GetBodies(ids);
        for (BodyID id : ids) {
            const uint8_t tag = uint8_t(physicsSystem->GetUserData(id) & 0xFFu);
            // Only bodies tagged as one of the two mesh kinds and holding a mesh shape supply
            // triangles.
            if (tag != BodyTags::kMeshA && tag != BodyTags::kMeshB)
                continue;
            ShapeRef shape = physicsSystem->GetShapeRef(id);
            if (shape && shape->GetSubType() == EShapeSubType::Mesh)
                listed.push_back(Listed{std::move(shape), physicsSystem->GetWorldTransform(id)});
        }
    }
    uint32_t written = 0;
    for (const Listed& body : listed) {
        if (written >= capacity)
            break;
        // The box in the body's frame: the bounds of its eight corners.
        const Matrix44 inverse = MatrixRigidInverse(body.transform);
        // Starts inside out, so the first corner sets both bounds.
        Vec4 lo{FLT_MAX, FLT_MAX, FLT_MAX, 0}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
        // The three bits of c choose minimum or maximum on x, y and z: c = 5 takes the maximum of
        // x and z and the minimum of y. In a rotated body the bounds of the turned corners are
        // larger than the box itself, so triangles slightly outside it may be returned too.
        for (int c = 0; c < 8; ++c) {
            const Vec4 corner{(c & 1) ? boxMax.x : boxMin.x, (c & 2) ? boxMax.y : boxMin.y,
                              (c & 4) ? boxMax.z : boxMin.z, 1.0f};
            const Vec4 p = MatrixTransform(corner, inverse);
            lo = Vec4{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), 0};
            hi = Vec4{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), 0};
        }
        const uint32_t before = written;
        body.shape->WalkTriangles(lo, hi, [&](const Vec4* triangle, SubShapeID) {
            // Capacity counts vertices, three to a triangle, and should be a multiple of three.
            // With a capacity of 4 the second triangle would get a single vertex.
            for (int v = 0; v < 3 && written < capacity; ++v) {
                Vec4 p = MatrixTransform(Vec4{triangle[v].x, triangle[v].y, triangle[v].z, 1.0f}, body.transform);
                out[written++] = Vec4{p.x + o.x, p.y + o.y, p.z + o.z, 1.0f};
            }
        });
        // Counts a body only if it added vertices, not just for being in the list.
        if (written > before && bodyCount)
            ++*bodyCount;
    }
    return written;
}

// Counts the links that have the body at either end. Broken links are also included in breakable:
// two breakable links with one broken give breakable 2 and broken 1, while links that cannot break
// go to plain. An invalid body returns the default counts.
ConstraintLinkCounts GSPhysics::CountConstraintLinks(BodyID body)
{
    ConstraintLinkCounts counts;
    if (body.IsInvalid())
        return counts;
    PhysicsLock lock;
    for (const BreakableLink& link : breakableLinks) {
        if (link.bodyA != body && link.bodyB != body)
            continue;
        if (!link.breakable) {
            ++counts.plain;
            continue;
        }
        ++counts.breakable;
        counts.broken += link.broken ? 1u : 0u;
    }
    return counts;
}

// ---------------------------------------------------------------------------------------------
// Bodies

void GSPhysics::SetBodyPosition(BodyID body, const Vec4& position)
{
    if (body.IsInvalid() || !physicsSystem)
        return;
    PhysicsLock lock;
    // Activation wakes a sleeping body, so the simulation takes notice of its new place.
    physicsSystem->SetPosition(body, QueryFlat(position - PhysicsOriginPoint()), EActivation::Activate);
}

void GSPhysics::RemoveTerrainHeightFields()
{
    if (!physicsSystem)
        return;
    PhysicsLock lock;
    for (int32_t i = 0; i < kHeightFieldSlots; ++i) {
        if (!heightFieldSlots[i].IsInvalid())
            physicsSystem->DestroyBody(heightFieldSlots[i]);
        // Slot and owner are reset together, and HeightFieldBodyFilter then finds no body for the
        // slot. Terrain queries after this return no height until slots are filled again.
        heightFieldSlots[i] = BodyID();
        heightFieldOwners[i] = nullptr;
    }
}

// Makes a sphere that is moved by its velocity and not pushed by forces, and returns its id or an
// invalid one on failure. With sensor set, the queries here that use NonSensorLayerFilter are
// meant to pass it by.
BodyID GSPhysics::CreateKinematicSphere(const Vec4& position, float radius, float massA, float massB, bool activate,
                                        bool sensor)
{
    if (!physicsSystem)
        return BodyID();
    BodyCreationSettings settings;
    settings.shape = Shape::CreateSphere(radius);
    settings.position = QueryFlat(position - PhysicsOriginPoint());
    settings.objectLayer = Layers::kMoving;
    settings.motionType = EMotionType::Kinematic;
    settings.isSensor = sensor;
    settings.friction = 1.0f;
    settings.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
    // The mass is the product of the two values, so 2 and 30 give 60.
    settings.mass = massA * massB;
    PhysicsLock lock;
    const BodyID id = physicsSystem->CreateBody(settings);
    // The body is created first and added in a second step, so a failed creation never reaches
    // AddBody.
    if (!id.IsInvalid())
        physicsSystem->AddBody(id, activate ? EActivation::Activate : EActivation::DontActivate);
    return id;
}

void GSPhysics::SetStreamPosition(const Vec4& position)
{
    // Takes the position only while world streaming is absent or not installed; otherwise the call
    // has no effect.
    if (!gpWorldStreaming || !(gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagInstalled))
        trackedStreamPosition = position;
}

// ---------------------------------------------------------------------------------------------
// Probes

CharacterProbe* GSPhysics::CreateCharacterProbe(const Vec4& position, float radius, float height, float maxSlope)
{
    // Returns null if the system or the capsule shape is missing, so callers must test the result.
    if (!physicsSystem)
        return nullptr;
    CharacterVirtualSettings settings;
    // The first argument is half the height of the cylindrical part, so the capsule is height + 2
    // * radius tall. Height 1.2 and radius 0.3 give 1.8 in all, and the offset below lifts its
    // middle by 0.9.
    settings.shape = Shape::CreateCapsule(height * 0.5f, radius);
    if (!settings.shape)
        return nullptr;
    // The capsule stands on the probe's position.
    settings.shapeOffset = Vec4{0.0f, height * 0.5f + radius, 0.0f, 0.0f};
    settings.supportingPlaneNormal = Vec4{0, 1, 0, 0};
    // With the upward normal this puts the plane at one radius above the probe's position, where
    // the capsule's rounded lower end meets its straight side.
    settings.supportingPlaneConstant = -radius;
    settings.maxSlopeAngle = maxSlope;
    settings.mass = 80.0f;
    settings.backFaceIgnore = true;
    PhysicsLock lock;
    auto* probe = new CharacterProbe;
    probe->character = std::make_shared<CharacterVirtual>(settings, QueryFlat(position - PhysicsOriginPoint()),
                                                          PhysicsQuat{}, 0, physicsSystem.get());
    // The list holds the raw pointer, and RemoveProbe is the call that deletes it; callers must
    // not delete a probe themselves.
    probes.push_back(probe);
    return probe;
}

// The pointer is looked up before it is used, so a probe that is unknown or already removed is
// ignored and not deleted twice.
void GSPhysics::RemoveProbe(CharacterProbe* probe)
{
    if (!probe)
        return;
    PhysicsLock lock;
    auto it = std::find(probes.begin(), probes.end(), probe);
    if (it == probes.end())
        return;
    probes.erase(it);
    delete probe;
}

void GSPhysics::SetProbeBody(CharacterProbe* probe, BodyID body)
{
    // AllowListBodyFilter reads this value from the probe, so a change takes effect at the next
    // refresh or move.
    if (probe)
        probe->primaryBody = body.GetIndexAndSequenceNumber();
}

// Replaces the whole list and skips invalid ids. The list matters only while a primary body is
// set, because without one the filter lets bodies through before looking at it.
void GSPhysics::SetProbeAllowList(CharacterProbe* probe, const std::vector<BodyID>& bodies)
{
    if (!probe)
        return;
    PhysicsLock lock;
    probe->allowList.clear();
    for (BodyID body : bodies)
        if (!body.IsInvalid())
            probe->allowList.push_back(body.GetIndexAndSequenceNumber());
}

// Takes no lock itself; PlaceProbe calls it with the lock held.
void GSPhysics::RefreshProbe(CharacterProbe& probe)
{
    if (probe.character)
        probe.character->RefreshContacts(ProbeLayerFilter(), AllowListBodyFilter(probe));
}

void GSPhysics::PlaceProbe(CharacterProbe* probe, const Vec4& position)
{
    if (!probe || !probe->character || !physicsSystem)
        return;
    PhysicsLock lock;
    probe->character->SetPosition(QueryFlat(position - PhysicsOriginPoint()));
    // A placed probe starts at rest, or the speed from its old place would carry into the next
    // move. The refresh comes last so that the contacts are found at the new position.
    probe->character->SetLinearVelocity(Vec4{});
    RefreshProbe(*probe);
}

// A missing probe gives the absolute point (0, 0, 0), which cannot be told apart from a probe
// standing there.
Vec4 GSPhysics::GetProbePosition(const CharacterProbe* probe) const
{
    if (!probe || !probe->character)
        return Vec4{0, 0, 0, 1};
    Vec4 p = probe->character->GetPosition() + PhysicsOriginPoint();
    p.w = 1.0f;
    return p;
}

Vec4 GSPhysics::GetProbeVelocity(const CharacterProbe* probe) const
{
    return probe && probe->character ? probe->character->GetLinearVelocity() : Vec4{};
}

float GSPhysics::GetProbeMass(const CharacterProbe* probe) const
{
    return probe && probe->character ? probe->character->GetMass() : 0.0f;
}

// True for the OnGround state alone; a missing probe and other ground states give false.
bool GSPhysics::IsProbeOnGround(const CharacterProbe* probe) const
{
    return probe && probe->character && probe->character->GetGroundState() == CharacterVirtual::GroundState::OnGround;
}

// Moves the probe under gravity and a force and lets collisions shape the result. The guard on dt
// also protects the division at the end.
void GSPhysics::MoveProbe(CharacterProbe* probe, const Vec4& force, float dt)
{
    if (!probe || !probe->character || !physicsSystem || dt <= 0.0f)
        return;
    PhysicsLock lock;
    CharacterVirtual& c = *probe->character;
    const Vec4 gravity = physicsSystem->GetGravity();
    // Velocity grows by (gravity + force / mass) * dt. At mass 80, a force of 800 over 0.1 seconds
    // adds 10 * 0.1 = 1.
    c.SetLinearVelocity(c.GetLinearVelocity() + (gravity + QueryFlat(force) * (1.0f / c.GetMass())) * dt);
    const Vec4 before = c.GetPosition();
    c.Update(dt, gravity, ProbeLayerFilter(), AllowListBodyFilter(*probe));
    // The velocity kept is the one really achieved. If the probe aimed for 0.1 units in 0.1
    // seconds but a wall stopped it after 0.04, it keeps 0.4 and not 1, so pushing against an
    // obstacle does not build up speed. The old position has to be read before Update.
    c.SetLinearVelocity((c.GetPosition() - before) * (1.0f / dt));
}

// Walks at the given horizontal velocity, while vertical motion carries over from the previous
// call. Unlike MoveProbe, it does not work out the velocity again from the distance covered.
void GSPhysics::WalkProbe(CharacterProbe* probe, const Vec4& horizontalVelocity, float dt)
{
    if (!probe || !probe->character || !physicsSystem || dt <= 0.0f)
        return;
    PhysicsLock lock;
    CharacterVirtual& c = *probe->character;
    const Vec4 u = c.GetUp();
    const Vec4 gravity = physicsSystem->GetGravity();
    // Keeps just the part of the old velocity along the up axis; the horizontal part is replaced
    // by the caller's.
    Vec4 w = u * Dot3(u, c.GetLinearVelocity());
    // On the ground, and not rising from it by 0.1 or more, the probe takes on the ground's
    // velocity. Fall speed is thereby dropped and a moving platform carries the probe along; a
    // faster rise is left alone so that it can lift off.
    if (c.GetGroundState() == CharacterVirtual::GroundState::OnGround && Dot3(u, w - c.GetGroundVelocity()) < 0.1f)
        w = c.GetGroundVelocity();
    w = w + gravity * dt;
    const float fall = Dot3(u, w);
    // Limits the fall to 15 units per second. At -18 the excess is -3, and subtracting it along
    // the up axis brings the speed back to -15.
    if (fall < -15.0f)
        w = w - u * (fall + 15.0f);
    // The y of the caller's velocity is ignored; vertical speed comes from w alone.
    c.SetLinearVelocity(Vec4{horizontalVelocity.x, 0.0f, horizontalVelocity.z, 0.0f} + w);
    c.ExtendedUpdate(dt, gravity, CharacterExtendedUpdateSettings{}, ProbeLayerFilter(), AllowListBodyFilter(*probe));
}
