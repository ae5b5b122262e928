/*
 * Decides which bodies may touch and how their contacts are shaped. One pair table answers the
 * object layer test, and the broad-phase test is derived from it, so the two cannot disagree.
 * Pairs that involve a wheel sphere are judged by body classes, with the wheel's own class coming
 * from a lookup callback. Contacts with mesh-tagged bodies run through a wrapping collector that
 * may turn the contact axis to the road face before passing the hit on. Friction and restitution
 * combine as a quantised square root of the product.
 */
#include "physics/physics_layers.h"

#include "physics/surface_materials.h"

#include <cfenv>
#include <cfloat>
#include <cmath>

namespace {

// Which object layers meet (symmetric).
constexpr uint8_t kLayerPairs[Layers::kCount][Layers::kCount] = {
    {0, 1, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0, 1}, {0, 1, 0, 0, 1, 0, 1},
    {1, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0},
};

uint8_t BodyTag(const Body& body) { return uint8_t(body.GetUserData() & 0xFFu); }

bool IsAsphaltTag(uint8_t tag) { return tag == BodyTags::kMeshA || tag == BodyTags::kMeshB; }

} // namespace

bool LayersCollide(ObjectLayer a, ObjectLayer b)
{
    // Layers past the table collide with nothing rather than reading beyond it.
    if (a >= Layers::kCount || b >= Layers::kCount)
        return false;
    return kLayerPairs[a][b] != 0;
}

BroadPhaseLayer KRVBPLayerInterface::GetBroadPhaseLayer(ObjectLayer layer) const
{
    if (layer == Layers::kStatic || layer == Layers::kRoad || layer == Layers::kRoadGround)
        return BroadPhaseLayers::kNonMoving;
    if (layer == Layers::kSensor)
        return BroadPhaseLayers::kSensor;
    return BroadPhaseLayers::kMoving;
}

const char* KRVBPLayerInterface::GetBroadPhaseLayerName(BroadPhaseLayer layer) const
{
    switch (layer.value) {
    case 0:
        return "NON_MOVING";
    case 1:
        return "MOVING";
    case 2:
        return "SENSOR";
    default:
        return "INVALID";
    }
}

bool KRVObjectVsBroadPhaseLayerFilter::ShouldCollide(ObjectLayer layer, BroadPhaseLayer broadPhase) const
{
    const KRVBPLayerInterface layers;
    // A broad-phase layer is worth searching if at least one object layer inside it meets this
    // one. Sensors meet layers 1, 4 and 6, which are all moving, so only the moving layer is
    // searched for them.
    for (ObjectLayer i = 0; i < Layers::kCount; ++i)
        if (layers.GetBroadPhaseLayer(i) == broadPhase && LayersCollide(layer, i))
            return true;
    return false;
}

int32_t WheelSphereFilter::GetBodyClass(const Body& body, bool wheelSphere) const
{
    // A wheel's class depends on its vehicle, not on the body's tag. Without a lookup it counts as
    // inactive and touches nothing.
    if (wheelSphere)
        return lookup_ ? lookup_(body.GetID()) : kWheelClassInactive;
    switch (BodyTag(body)) {
    case BodyTags::kRoadGround:
        return 6;
    case BodyTags::kMeshB:
        return 7;
    case BodyTags::kChassis:
        return body.GetObjectLayer() == Layers::kGhostVehicle ? 4 : 2;
    case BodyTags::kRider:
        return 2;
    default:
        return body.GetObjectLayer() == Layers::kMoving ? 1 : 0;
    }
}

bool WheelSphereFilter::ShouldCollide(const Body& body1, const Shape* shape1, SubShapeID, const Body& body2,
                                      const Shape* shape2, SubShapeID) const
{
    const bool wheel1 = IsWheelShape(shape1), wheel2 = IsWheelShape(shape2);
    // Only pairs with a wheel sphere are filtered here.
    if (!wheel1 && !wheel2)
        return true;
    const int32_t c1 = GetBodyClass(body1, wheel1), c2 = GetBodyClass(body2, wheel2);
    if (c1 == kWheelClassInactive || c2 == kWheelClassInactive)
        return false;
    if (c1 == c2 || c1 == 0 || c2 == 0)
        return true;
    // Takes the class facing the active wheel (5). Class 7, the tag-3 mesh, and class 1, moving
    // bodies, are accepted; a chassis (2), a ghost chassis (4) and a ground strip (6) are refused.
    const int32_t f = c1 == kWheelClassActive ? c2 : c1;
    return f == 1 || f == 7;
}

Vec4 AsphaltContactNormal(const Vec4& faceNormal)
{
    Vec4 n = faceNormal;
    n.w = 0.0f;
    if (std::fabs(n.y) < 0.75f)
        n.y = 0.0f;
    // A unit normal cannot vanish here, since y is dropped only below 0.75: (0.8, 0.6, 0) becomes
    // (1, 0, 0). Zero comes back only for an input with almost no length, and the division is
    // avoided.
    const float lengthSq = Dot3(n, n);
    if (lengthSq <= FLT_MIN)
        return Vec4{};
    return n * (1.0f / std::sqrt(lengthSq));
}

AsphaltNormalCollector::AsphaltNormalCollector(CollideShapeCollector& inner, const Body& body1, const Body& asphalt,
                                               bool asphaltIsBody2)
    : inner_(inner), body1_(body1), asphalt_(asphalt), asphaltIsBody2_(asphaltIsBody2)
{
    // Starts with the inner collector's context and limit, so the collision routine sees the same
    // bounds as without the wrapper.
    context = inner.context;
    earlyOutFraction = inner.earlyOutFraction;
}

void AsphaltNormalCollector::AddHit(const CollideShapeResult& hit)
{
    const SubShapeID side = asphaltIsBody2_ ? hit.subShapeID2 : hit.subShapeID1;
    const Shape* shape = asphalt_.GetShape();
    // Only material 0 gets the road normal; other surfaces, and a body without a shape, keep the
    // hit as it came.
    if (!shape || SurfaceMaterialTable::IndexOf(shape->GetMaterial(side)) != 0) {
        PassOn(hit);
        return;
    }
    const Vec4 point = body1_.GetPosition() + (asphaltIsBody2_ ? hit.contactPointOn2 : hit.contactPointOn1);
    Vec4 n = AsphaltContactNormal(asphalt_.GetWorldSpaceSurfaceNormal(side, point));
    if (Dot3(n, n) <= 1e-12f) {
        PassOn(hit);
        return;
    }
    CollideShapeResult copy = hit;
    // The penetration axis points from body 1 towards body 2, so a normal facing out of body 2 has
    // to be reversed.
    if (asphaltIsBody2_)
        n = -n;
    // Only the direction changes; the axis keeps its original length.
    copy.penetrationAxis = n * std::sqrt(Dot3(hit.penetrationAxis, hit.penetrationAxis));
    PassOn(copy);
}

void AsphaltNormalCollector::PassOn(const CollideShapeResult& hit)
{
    inner_.context = context;
    inner_.AddHit(hit);
    // The inner collector may have tightened its limit on this hit; copying it back lets the
    // search stop as early as it would unwrapped.
    earlyOutFraction = inner_.earlyOutFraction;
}

void AsphaltNormalCollector::Reset()
{
    earlyOutFraction = FLT_MAX;
    inner_.Reset();
}

void SimCollideAsphalt(const Body& body1, const Body& body2, const Vec4& baseOffset, const CollideShapeResult& hit,
                       CollideShapeCollector& collector)
{
    const Body* asphalt = nullptr;
    bool asphaltIsBody2 = false;
    // Body 2 is tested first, so when both bodies are mesh-tagged its face supplies the normal.
    if (IsAsphaltTag(BodyTag(body2)))
        asphalt = &body2, asphaltIsBody2 = true;
    else if (IsAsphaltTag(BodyTag(body1)))
        asphalt = &body1;
    if (!asphalt) {
        DefaultSimCollideBodyVsBody(body1, body2, baseOffset, hit, collector);
        return;
    }
    // The wrapper holds references and lives only for this call, so nothing may keep a pointer to
    // it.
    AsphaltNormalCollector wrapped(collector, body1, *asphalt, asphaltIsBody2);
    DefaultSimCollideBodyVsBody(body1, body2, baseOffset, hit, wrapped);
}

// Rounded in the current rounding mode (to nearest, ties to even), then truncated to the
// stored width: a product whose root reaches the width's top wraps, as the stored values do.
float QuantiseFriction(float a, float b)
{
    // For 0.8 and 0.5 the root is 0.6325, times 256 is 161.9, rounded to 162, giving 0.6328.
    const float s = std::sqrt(a * b);
    return float(uint16_t(uint32_t(std::nearbyint(s * 256.0f)))) / 256.0f;
}

float QuantiseRestitution(float a, float b)
{
    // The 8-bit width wraps much sooner than friction's: a root of 2 gives 256, which is stored as
    // 0.
    const float s = std::sqrt(a * b);
    return float(uint8_t(uint32_t(std::nearbyint(s * 128.0f)))) / 128.0f;
}

float CombineFriction(const Body& body1, SubShapeID, const Body& body2, SubShapeID)
{
    return QuantiseFriction(body1.GetFriction(), body2.GetFriction());
}

float CombineRestitution(const Body& body1, SubShapeID, const Body& body2, SubShapeID)
{
    return QuantiseRestitution(body1.GetRestitution(), body2.GetRestitution());
}
