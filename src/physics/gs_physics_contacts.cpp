// What contacts do for vehicles: the contact listener, the friction, restitution and inertia
// a chassis contact gets, and the collision events the vehicle model reads.
#include "core/log_repeats.h"
#include "physics/gs_physics.h"
#include "physics/gs_physicsfx.h"
#include "physics/physics_contact_listener.h"
#include "physics/surface_materials.h"
#include "physics/vehicle_owner_hooks.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace {

// The serial number of collision events, shared by every vehicle.
std::atomic<uint32_t> gVehicleEventSerial{0};

// A chassis contact is rejected in OnContactValidate when the ground's material has this surface
// index. Contacts between two chassis, or without one, never reach that test.
constexpr uint32_t kPassThroughSurface = 39;

// The low 8 bits of the user data hold the tag and the bits above them the owner: 0x1234503 reads
// as tag 3 and owner 0x12345. Whoever sets the user data must shift the pointer left by 8, or
// ContactOwner returns a wrong address.
uint8_t ContactTag(const Body& body) { return uint8_t(body.GetUserData() & 0xFFu); }

void* ContactOwner(const Body& body) { return reinterpret_cast<void*>(uintptr_t(body.GetUserData() >> 8)); }

// The stored forms of a contact's combined values: 1/256 steps in 16 bits, 1/128 in 8.
float ContactFrictionFromCode(float code) { return float(uint16_t(uint32_t(std::nearbyint(code)))) / 256.0f; }
// The code is rounded to a whole step before the division, so 6.4 becomes 6 / 128 = 0.047 and 32
// becomes 0.25. Codes must stay within 0 to 255, since the cast keeps only 8 bits.
float ContactRestitutionFromCode(float code) { return float(uint8_t(uint32_t(std::nearbyint(code)))) / 128.0f; }

Vec4 ContactVelocity(const Body& body) { return body.IsStatic() ? Vec4{} : body.GetLinearVelocity(); }

// Static and kinematic bodies give 0, which stands for "no mass of its own". OnVehicleContact then
// adds nothing for them, and PushContactFXEvent puts the other body's mass in its place.
float ContactMass(const Body& body)
{
    const float inverse = body.GetInverseMass();
    return body.GetMotionType() == EMotionType::Dynamic && inverse != 0.0f ? 1.0f / inverse : 0.0f;
}

// A world point and a velocity in a body's own frame.
Vec4 ContactLocalPoint(const Body& body, const Vec4& point)
{
    // With w at 1 the translation of the inverse transform takes part. The point must be in
    // physics coordinates like the body's transform, not in absolute ones.
    Vec4 p = MatrixTransform(Vec4{point.x, point.y, point.z, 1.0f}, MatrixRigidInverse(body.GetWorldTransform()));
    p.w = 1.0f;
    return p;
}

Vec4 ContactLocalVector(const Body& body, const Vec4& v)
{
    // Negating x, y and z gives the inverse rotation only for a unit quaternion. The body's
    // position plays no part, because a velocity is a direction and not a place.
    const PhysicsQuat q = body.GetRotation();
    Vec4 out = RotateVector(PhysicsQuat{-q.x, -q.y, -q.z, q.w}, Vec4{v.x, v.y, v.z, 0.0f});
    out.w = 0.0f;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The contact listener

ValidateResult PhysicsFXContactListener::OnContactValidate(const Body& body1, const Body& body2, const Vec4&,
                                                           const CollideShapeResult& result)
{
    if (body1.IsSensor() || body2.IsSensor())
        return ValidateResult::AcceptContact;
    const uint8_t tag1 = ContactTag(body1), tag2 = ContactTag(body2);
    // A rider must not collide with the chassis it belongs to. The rider's owner pointer is read
    // as its PhysicsVehicle, and only that vehicle's own chassis is refused, so other cars still
    // hit the rider.
    if (tag1 == BodyTags::kRider || tag2 == BodyTags::kRider) {
        const Body& rider = tag1 == BodyTags::kRider ? body1 : body2;
        const Body& other = tag1 == BodyTags::kRider ? body2 : body1;
        const auto* vehicle = static_cast<const PhysicsVehicle*>(ContactOwner(rider));
        if (ContactTag(other) == BodyTags::kChassis && vehicle && vehicle->chassis == other.GetID())
            return ValidateResult::RejectContact;
    }
    const bool chassis1 = tag1 == BodyTags::kChassis, chassis2 = tag2 == BodyTags::kChassis;
    // Equal flags mean two chassis or none; the ground rules below need exactly one.
    if (chassis1 == chassis2)
        return ValidateResult::AcceptContact;
    const Body& chassis = chassis1 ? body1 : body2;
    const Body& ground = chassis1 ? body2 : body1;
    if (!ground.GetShape())
        return ValidateResult::AcceptContact;
    const SubShapeID groundSub = chassis1 ? result.subShapeID2 : result.subShapeID1;
    if (SurfaceMaterialTable::IndexOf(ground.GetShape()->GetMaterial(groundSub)) == kPassThroughSurface)
        return ValidateResult::RejectContact;
    // The sign is flipped when the chassis is body 1, so that push is the direction in which the
    // ground pushes the chassis, whichever way round the pair arrives.
    Vec4 push = chassis1 ? -result.penetrationAxis : result.penetrationAxis;
    const float lengthSq = Dot3(push, push);
    // The axis need not have unit length, so its height is normalized: (3, 4, 0) gives 0.8 and
    // passes the 0.75 limit below, about 41 degrees from vertical. A zero axis gives 0 and the
    // contact is accepted without a division by zero.
    const float pushY = lengthSq <= FLT_MIN ? 0.0f : push.y / std::sqrt(lengthSq);
    if (ContactTag(ground) != BodyTags::kMeshB || pushY < 0.75f)
        return ValidateResult::AcceptContact;
    // Tag-3 ground carrying the chassis: only while the car's wheel counter is complete.
    PhysicsVehicle* vehicle = service_.FindVehicleByBody(chassis.GetID());
    int32_t wheelCounter = 0;
    // Without a vehicle, without the hook, or when the hook fails, the count is unknown and the
    // contact is refused. With four wheels, a counter of 4 accepts and 3 rejects.
    if (!vehicle || !gVehicleOwnerHooks.ownerWheelCounter || !gVehicleOwnerHooks.ownerWheelCounter(vehicle, &wheelCounter))
        return ValidateResult::RejectContact;
    return wheelCounter == vehicle->GetWheelCount() ? ValidateResult::AcceptContact : ValidateResult::RejectContact;
}

// Runs for added and for persisted contacts, so friction follows the car's present speed and tilt.
// With two chassis both calls write the same settings and body 2's friction and restitution stand,
// as long as its vehicle is found.
void PhysicsFXContactListener::RespondToVehicles(const Body& body1, const Body& body2, const ContactManifold& manifold,
                                                 ContactSettings& settings)
{
    if (ContactTag(body1) == BodyTags::kChassis)
        service_.AdjustVehicleContact(body1, manifold.subShapeID1, body2, true, settings);
    if (ContactTag(body2) == BodyTags::kChassis)
        service_.AdjustVehicleContact(body2, manifold.subShapeID2, body1, false, settings);
}

// Marks the rider's vehicle when the rider touches a body tagged 1 to 6; tags 7 and 8 do not
// count. The flag is only set here, through an atomic exchange, so repeated contacts leave it at
// 1.
void PhysicsFXContactListener::RaiseTouchFlag(const Body& body1, const Body& body2)
{
    const Body* rider = ContactTag(body1) == BodyTags::kRider ? &body1
                        : ContactTag(body2) == BodyTags::kRider ? &body2
                                                                 : nullptr;
    if (!rider)
        return;
    const uint8_t other = ContactTag(rider == &body1 ? body2 : body1);
    if (other >= 1 && other <= 6)
        if (auto* vehicle = static_cast<PhysicsVehicle*>(ContactOwner(*rider)))
            vehicle->touchFlag.exchange(1);
}

void PhysicsFXContactListener::OnContactAdded(const Body& body1, const Body& body2, const ContactManifold& manifold,
                                              ContactSettings& settings)
{
    if (body1.IsSensor() || body2.IsSensor()) {
        // If body 1 is not the phantom, body 2 is only assumed to be, which is why the tag is
        // tested again below before the manager is told.
        const bool first = ContactTag(body1) == RoadPhantomManager::kPhantomTag;
        const Body& phantom = first ? body1 : body2;
        const Body& other = first ? body2 : body1;
        if (ContactTag(phantom) == RoadPhantomManager::kPhantomTag && !other.IsStatic() &&
            ContactTag(other) == BodyTags::kChassis && ContactOwner(other))
            service_.GetRoadPhantoms().OnContactAdded(phantom.GetID().GetIndexAndSequenceNumber(),
                                                      other.GetID().GetIndexAndSequenceNumber(), ContactOwner(other));
        // Sensor contacts end here: they get no friction, collision events, effects or touch flag.
        return;
    }
    RespondToVehicles(body1, body2, manifold, settings);
    // Each point of the manifold makes its own vehicle event, so a contact with four points gives
    // the car four. The effect event below is pushed at most once for the whole manifold.
    for (int32_t i = 0; i < manifold.pointCount; ++i) {
        if (ContactTag(body1) == BodyTags::kChassis)
            service_.OnVehicleContact(body1, body2, manifold, i, true);
        if (ContactTag(body2) == BodyTags::kChassis)
            service_.OnVehicleContact(body2, body1, manifold, i, false);
    }
    service_.PushContactFXEvent(body1, body2, manifold, 0);
    RaiseTouchFlag(body1, body2);
}

// Refreshes the response, the effect (kind 2 instead of 0) and the touch flag, but adds no vehicle
// collision events: those come only when a contact begins.
void PhysicsFXContactListener::OnContactPersisted(const Body& body1, const Body& body2,
                                                  const ContactManifold& manifold, ContactSettings& settings)
{
    if (body1.IsSensor() || body2.IsSensor())
        return;
    RespondToVehicles(body1, body2, manifold, settings);
    service_.PushContactFXEvent(body1, body2, manifold, 2);
    RaiseTouchFlag(body1, body2);
}

// Only ids arrive here, so the tags cannot show which body is the phantom. The manager is
// therefore told both ways round, matching the phantom-first order used in OnContactAdded, and it
// also hears of pairs without a phantom.
void PhysicsFXContactListener::OnContactRemoved(const SubShapeIDPair& pair)
{
    RoadPhantomManager& phantoms = service_.GetRoadPhantoms();
    phantoms.OnContactRemoved(pair.body1.GetIndexAndSequenceNumber(), pair.body2.GetIndexAndSequenceNumber());
    phantoms.OnContactRemoved(pair.body2.GetIndexAndSequenceNumber(), pair.body1.GetIndexAndSequenceNumber());
}

// ---------------------------------------------------------------------------------------------
// The service's side

void GSPhysics::AdjustVehicleContact(const Body& vehicleBody, SubShapeID subShape, const Body& other,
                                     bool vehicleIsBody1, ContactSettings& settings)
{
    PhysicsVehicle* vehicle = FindVehicleByBody(vehicleBody.GetID());
    if (!vehicle)
        return;
    const uint8_t k = ContactTag(other);
    // This comes before the wheel test because wheel contacts return early and need the inertia
    // limit too. For two cars both sides are limited, the other car with the opposite body flag.
    if (k == 7 || k == 8 || k == BodyTags::kChassis) {
        if (k == BodyTags::kChassis)
            if (PhysicsVehicle* otherVehicle = FindVehicleByBody(other.GetID()))
                LimitVehicleContactInertia(other, *otherVehicle, !vehicleIsBody1, settings);
        LimitVehicleContactInertia(vehicleBody, *vehicle, vehicleIsBody1, settings);
    }
    const Shape* shape = vehicleBody.GetShape();
    if (WheelSphereFilter::IsWheelShape(shape ? shape->GetLeafShape(subShape) : nullptr)) {
        const Vec4 v = ContactVelocity(vehicleBody);
        const float speed = std::sqrt(Dot3(v, v));
        // Wheel friction fades with speed: at speed 4 and factor 0.5 it is 6 * 0.5 = 3, and from
        // speed 10 on it is 0. The product must be non-negative and stay well below 256, because
        // the code has to fit 16 bits.
        settings.combinedFriction =
            ContactFrictionFromCode(std::clamp(10.0f - speed, 0.0f, 10.0f) * vehicle->wheelFrictionFactor * 256.0f);
        settings.combinedRestitution = 0.0f;
        return;
    }
    // Both values are in stored steps until the conversion at the end, so 115.2 means 115 / 256 =
    // 0.449 and not a friction of 115.
    float friction = 0.0f, restitution = 0.0f;
    switch (k) {
    case BodyTags::kRoadGround:
    case BodyTags::kMeshA:
    case BodyTags::kMeshB: {
        const float up = RotateVector(vehicleBody.GetRotation(), Vec4{0, 1, 0, 0}).y;
        // The absolute value makes a car on its roof count as upright too; only a tilt of 60
        // degrees or more from either position fails.
        const bool upright = std::fabs(up) > 0.5f;
        friction = vehicle->uprightRule && upright ? 0.0f : (vehicle->lowFriction ? 51.2f : 115.2f);
        break;
    }
    // Tag 6 leaves both values at 0, unlike the default case, which returns and leaves the
    // settings untouched.
    case 6:
        break;
    case 7:
        friction = 115.2f, restitution = 6.4f;
        break;
    case 8:
        restitution = 6.4f;
        break;
    case BodyTags::kChassis:
        restitution = 32.0f;
        break;
    default: // terrain (4, 5) and the rest keep the combined values
        return;
    }
    settings.combinedFriction = ContactFrictionFromCode(friction);
    settings.combinedRestitution = ContactRestitutionFromCode(restitution);
}

// Limits how easily a contact can turn the car by scaling its inverse inertia for this contact
// alone. The scale is assigned and not multiplied, so a second call for the same pair does not
// compound it.
void GSPhysics::LimitVehicleContactInertia(const Body& vehicleBody, PhysicsVehicle& vehicle, bool vehicleIsBody1,
                                           ContactSettings& settings)
{
    if (!vehicle.RequestMassOverrideReset())
        return;
    const float k = vehicle.GetMassScale();
    const Vec4 inverse = vehicleBody.GetInverseInertiaDiagonal();
    const float d = std::min({inverse.x, inverse.y, inverse.z});
    // The smallest inverse inertia is brought down to at most 1 / (k * 20000) and is never raised.
    // With k = 1 and d = 0.0001 the scale is 0.5; with d = 0.00002 the quotient is 2.5 and is
    // capped at 1.
    const float scale = vehicleBody.HasMotionProperties() && d > 0.0f ? std::min(1.0f, 1.0f / (k * 20000.0f * d)) : 1.0f;
    (vehicleIsBody1 ? settings.inverseInertiaScale1 : settings.inverseInertiaScale2) = scale;
}

void GSPhysics::OnVehicleContact(const Body& vehicleBody, const Body& other, const ContactManifold& manifold,
                                 int32_t point, bool vehicleIsBody1)
{
    PhysicsVehicle* vehicle = FindVehicleByBody(vehicleBody.GetID());
    if (!vehicle || point < 0 || point >= manifold.pointCount)
        return;
    // The normal is turned to point from the other body towards this vehicle. The approach speed
    // below is then positive while the two close in: a car driving at 5 straight into a static
    // wall gives 5.
    const Vec4 n = vehicleIsBody1 ? -manifold.worldSpaceNormal : manifold.worldSpaceNormal;
    Vec4 at = manifold.baseOffset +
              (vehicleIsBody1 ? manifold.relativeContactPointsOn1[point] : manifold.relativeContactPointsOn2[point]);
    at.w = 1.0f;
    const Vec4 ownVelocity = ContactVelocity(vehicleBody), otherVelocity = ContactVelocity(other);
    VehicleCollisionEvent e;
    // The atomic add gives every contact its own number, even when contacts are handled on
    // different threads.
    e.serial = gVehicleEventSerial.fetch_add(1);
    e.approachSpeed = Dot3(otherVelocity - ownVelocity, n);
    // Uses the sum of both masses, with 0 for a body that is not dynamic: 5 against a wall with a
    // 1000 kg car gives 25 * 1000 * 0.5 = 12500.
    e.energy = e.approachSpeed * e.approachSpeed * (ContactMass(vehicleBody) + ContactMass(other)) * 0.5f;
    const SubShapeID own = vehicleIsBody1 ? manifold.subShapeID1 : manifold.subShapeID2;
    const SubShapeID theirs = vehicleIsBody1 ? manifold.subShapeID2 : manifold.subShapeID1;
    e.surface = GetSurfaceIndex(vehicleBody.GetID(), own);
    e.otherSurface = GetSurfaceIndex(other.GetID(), theirs);
    e.localPoint = ContactLocalPoint(vehicleBody, at);
    e.localVelocity = ContactLocalVector(vehicleBody, ownVelocity);
    PhysicsVehicle* otherVehicle = nullptr;
    const uint8_t tag = ContactTag(other);
    // The kind tells which member of other was filled in. For any other tag neither is set here,
    // so readers must check the kind first.
    if (tag == BodyTags::kStaticMesh) {
        e.kind = VehicleCollisionEvent::kPart;
        e.other.body = other.GetID().GetIndexAndSequenceNumber();
    } else if (tag == BodyTags::kChassis) {
        e.kind = VehicleCollisionEvent::kVehicle;
        otherVehicle = FindVehicleByBody(other.GetID());
        e.other.vehicle = otherVehicle;
    }
    vehicle->AddContactEvent(e);
    if (!otherVehicle)
        return;
    // The other car's copy keeps the serial, kind and energy, so both events can be matched.
    // Surfaces swap places, and point and velocity are recomputed in the other car's frame.
    VehicleCollisionEvent mirrored = e;
    mirrored.other.vehicle = vehicle;
    mirrored.approachSpeed = -e.approachSpeed;
    mirrored.surface = e.otherSurface;
    mirrored.otherSurface = e.surface;
    mirrored.localPoint = ContactLocalPoint(other, at);
    mirrored.localVelocity = ContactLocalVector(other, otherVelocity);
    otherVehicle->AddContactEvent(mirrored);
}

void GSPhysics::PushContactFXEvent(const Body& body1, const Body& body2, const ContactManifold& manifold, int32_t kind)
{
    GSPhysicsFX* fx = gpPhysicsFX;
    // The point count must be checked here because the first contact point is read below without
    // another test.
    if (!fx || !fx->IsLoaded() || manifold.pointCount <= 0)
        return;
    const uint32_t surface1 = GetSurfaceIndex(body1.GetID(), manifold.subShapeID1);
    const uint32_t surface2 = GetSurfaceIndex(body2.GetID(), manifold.subShapeID2);
    const int32_t material1 = GSPhysicsFX::MapMaterial(surface1);
    const int32_t material2 = GSPhysicsFX::MapMaterial(surface2);
    if (!fx->FindPair(material1, material2, kind)) {
        // Every contact of a pair without an effect would write this line, many times a frame:
        // it is written for the first contact of each pair, and the later ones are counted
        // in a line of their own at most once a second.
        static LogCauseSet reportedPairs;
        static LogRateLimit repeatCount;
        // The key uses the surface indices and not the mapped materials, so two surfaces that
        // share a material are each reported once.
        if (reportedPairs.First(LogCauseSet::Combine({surface1, surface2, uint64_t(uint32_t(kind))}))) {
            LOG_DEBUG("No entry: mat %d/%d -> fx %d/%d kind %d (userData %llu/%llu)\n", int(surface1), int(surface2),
                      material1, material2, kind, static_cast<unsigned long long>(body1.GetUserData()),
                      static_cast<unsigned long long>(body2.GetUserData()));
        } else if (uint32_t skipped = 0; repeatCount.Due(skipped)) {
            // The current contact is not yet in skipped, hence the added 1.
            LOG_DEBUG("No entry: %u more contact(s) of the pairs reported before\n", skipped + 1);
        }
        return;
    }
    // A contact more than 1 cm apart makes no effect between these two.
    const bool speculativePair = (material1 == 14 && material2 == 0) || (material1 == 0 && material2 == 14);
    // A negative depth is a gap: -0.02 is dropped, while -0.005 still makes an effect.
    if (speculativePair && manifold.penetrationDepth < -0.01f)
        return;
    const Vec4 base = manifold.baseOffset;
    const Vec4 rel = manifold.relativeContactPointsOn1[0];
    const Vec4 point{base.x + rel.x, base.y + rel.y, base.z + rel.z, 1.0f};
    auto velocityAt = [&point](const Body& body) {
        if (body.IsStatic())
            return Vec4{};
        const Vec4 v = body.GetLinearVelocity(), w = body.GetAngularVelocity(), c = body.GetPosition();
        const Vec4 r{point.x - c.x, point.y - c.y, point.z - c.z, 0.0f};
        // Adds the cross product of w and r to the linear velocity, so a spinning body scrapes
        // even when it does not travel: w = (0, 2, 0) and r = (0, 0, 1) add 2 along x.
        return Vec4{v.x + w.y * r.z - w.z * r.y, v.y + w.z * r.x - w.x * r.z, v.z + w.x * r.y - w.y * r.x, 0.0f};
    };
    ContactFXEvent e;
    e.velocityA = velocityAt(body1);
    e.velocityB = velocityAt(body2);
    const Vec4 n = manifold.worldSpaceNormal;
    // Despite its name the field holds a speed here: the size of the relative velocity along the
    // normal, with no mass in it and no sign to tell closing from parting.
    e.energy = std::fabs((e.velocityA.x - e.velocityB.x) * n.x + (e.velocityA.y - e.velocityB.y) * n.y +
                         (e.velocityA.z - e.velocityB.z) * n.z);
    e.massA = ContactMass(body1);
    e.massB = ContactMass(body2);
    // A body without a mass takes the other's, so a 1200 kg car against a wall gives 1200 on both
    // sides. Both stay 0 only if neither body is dynamic.
    if (e.massA == 0.0f)
        e.massA = e.massB;
    if (e.massB == 0.0f)
        e.massB = e.massA;
    const Vec4 origin = PhysicsOriginPoint();
    // Only the position needs the origin added to become absolute; velocities and the normal do
    // not depend on where the origin lies.
    e.position = Vec4{point.x + origin.x, point.y + origin.y, point.z + origin.z, 1.0f};
    e.normal = Vec4{n.x, n.y, n.z, 0.0f};
    e.materialA = material1;
    e.materialB = material2;
    // The event carries the addresses of the bodies, not copies, so they may be followed only
    // while the bodies exist.
    e.bodyA = &body1;
    e.bodyB = &body2;
    e.kind = kind;
    fx->PushEvent(e);
}
