// What contacts do with vehicles, driven by synthetic contacts: the listener's validation
// rules, the friction, restitution and inertia a chassis contact gets, the collision events
// of one and of two vehicles, and the routing of sensor, vehicle and rider contacts.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state_physics_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/physics_contact_listener.h"
#include "physics/surface_materials.h"

#include <cmath>

namespace {

class VehicleContactTest : public testsupport::CollisionWorldTest {
protected:
    VehicleContactTest() { row.vehicleKind = "CAR"; }
    void TearDown() override
    {
        RemoveCarStatePhysicsAnswers();
        gpCarState = nullptr;
        CollisionWorldTest::TearDown();
    }
    PhysicsVehicle* Car(float x = 0, const Matrix44* axes = nullptr)
    {
        Matrix44 world = axes ? *axes : Matrix44{};
        world.row[3] = Vec4{x, 1, 0, 1};
        return service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
    }
    BodyID Static(uint64_t userData, uint32_t surface = 5, float y = -1)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{5, 0.5f, 5, 0}, 0.05f, SurfaceMaterialTable::Get(surface));
        s.position = Vec4{0, y, 0, 0};
        s.motionType = EMotionType::Static;
        s.userData = userData;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    template <class F>
    void With(BodyID a, BodyID b, F&& f)
    {
        ASSERT_TRUE(System().LockBody(a, [&](const Body& ba) {
            ASSERT_TRUE(System().LockBody(b, [&](const Body& bb) { f(ba, bb); }));
        }));
    }
    // A contact of body 1 pushing down onto body 2 (normal from 1 to 2).
    static CollideShapeResult Downwards(Vec4 axis = Vec4{0, -1, 0, 0})
    {
        CollideShapeResult r;
        r.penetrationAxis = axis;
        r.subShapeID1 = r.subShapeID2 = SubShapeID::Make(SubShapeID::kNoChild, SubShapeID::kNoTriangle);
        return r;
    }
    ContactSettings Adjust(BodyID vehicle, BodyID other, bool first = true)
    {
        ContactSettings settings;
        settings.combinedFriction = 0.7f;
        settings.combinedRestitution = 0.3f;
        With(vehicle, other, [&](const Body& v, const Body& o) {
            service->AdjustVehicleContact(v, SubShapeID::Make(0, SubShapeID::kNoTriangle), o, first, settings);
        });
        return settings;
    }
    static ContactManifold Manifold(const Vec4& base, const Vec4& normal, int points)
    {
        ContactManifold m;
        m.baseOffset = base;
        m.worldSpaceNormal = normal;
        m.pointCount = points;
        m.subShapeID1 = m.subShapeID2 = SubShapeID::Make(0, SubShapeID::kNoTriangle);
        for (int i = 0; i < points; ++i)
            m.relativeContactPointsOn1[i] = m.relativeContactPointsOn2[i] = Vec4{float(i), -0.5f, 0, 0};
        return m;
    }

    CarPhysicsRow row;
};

TEST_F(VehicleContactTest, ValidationRules)
{
    PhysicsFXContactListener listener(*service);
    PhysicsVehicle* car = Car();
    PhysicsVehicle* other = Car(10);
    ASSERT_TRUE(car && other);
    const uint64_t riderTag = (uint64_t(uintptr_t(car)) << 8) | BodyTags::kRider;
    const BodyID rider = Static(riderTag, 5, 3);
    const BodyID ground = Static(BodyTags::kMeshA, 5);
    const BodyID passThrough = Static(BodyTags::kMeshA, 39);
    const BodyID support = Static(BodyTags::kMeshB, 5);
    auto validate = [&](BodyID a, BodyID b, const CollideShapeResult& r) {
        ValidateResult out = ValidateResult::AcceptAllContactsForThisBodyPair;
        With(a, b, [&](const Body& ba, const Body& bb) { out = listener.OnContactValidate(ba, bb, Vec4{}, r); });
        return out;
    };
    const auto accept = ValidateResult::AcceptContact, reject = ValidateResult::RejectContact;
    // A vehicle's own body against its own chassis, in either order; not against another's.
    EXPECT_EQ(validate(rider, car->chassis, Downwards()), reject);
    EXPECT_EQ(validate(car->chassis, rider, Downwards()), reject);
    EXPECT_EQ(validate(rider, other->chassis, Downwards()), accept);
    // Vehicles pass through surface 39 only.
    EXPECT_EQ(validate(car->chassis, passThrough, Downwards()), reject);
    EXPECT_EQ(validate(car->chassis, ground, Downwards()), accept);
    // Two chassis meet without the surface and ground tests.
    EXPECT_EQ(validate(car->chassis, other->chassis, Downwards()), accept);

    // Tag-3 ground carrying the chassis: only with a car state whose wheel counter is full.
    EXPECT_EQ(validate(car->chassis, support, Downwards()), reject);
    GSCarState cars;
    gpCarState = &cars;
    InstallCarStatePhysicsAnswers();
    EXPECT_EQ(validate(car->chassis, support, Downwards()), reject); // no car state of the vehicle
    cars.SetOccupied(3, true);
    cars.slots[3].physicsVehicle = car;
    cars.slots[3].wheelCounter = car->GetWheelCount() - 1;
    EXPECT_EQ(validate(car->chassis, support, Downwards()), reject);
    cars.slots[3].wheelCounter = car->GetWheelCount();
    EXPECT_EQ(validate(car->chassis, support, Downwards()), accept);
    // The ground as body 1 pushes the other way; a steep push needs no support test.
    cars.slots[3].wheelCounter = 0;
    EXPECT_EQ(validate(support, car->chassis, Downwards(Vec4{0, 1, 0, 0})), reject);
    EXPECT_EQ(validate(car->chassis, support, Downwards(Vec4{-0.8f, -0.6f, 0, 0})), accept);
}

TEST_F(VehicleContactTest, ChassisFrictionAndRestitutionByTheOtherTag)
{
    PhysicsVehicle* car = Car();
    ASSERT_NE(car, nullptr);
    struct Case {
        uint64_t tag;
        float friction, restitution;
    };
    const Case cases[] = {
        {BodyTags::kRoadGround, 0.44921875f, 0.0f}, {BodyTags::kMeshA, 0.44921875f, 0.0f},
        {BodyTags::kTerrain, 0.7f, 0.3f},           {5, 0.7f, 0.3f},
        {6, 0.0f, 0.0f},                            {7, 0.44921875f, 0.046875f},
        {8, 0.0f, 0.046875f},                       {BodyTags::kChassis, 0.0f, 0.25f}, // not any vehicle's
        {12, 0.7f, 0.3f},
    };
    car->impactTimer = 1.0f; // no latch: the inertia stays
    for (const Case& c : cases) {
        const ContactSettings s = Adjust(car->chassis, Static(c.tag));
        EXPECT_FLOAT_EQ(s.combinedFriction, c.friction) << c.tag;
        EXPECT_FLOAT_EQ(s.combinedRestitution, c.restitution) << c.tag;
        EXPECT_FLOAT_EQ(s.inverseInertiaScale1, 1.0f) << c.tag;
    }
    // The upright rule: no friction while upright, the side value lying on its side.
    const BodyID road = Static(BodyTags::kMeshA);
    car->uprightRule = 1;
    EXPECT_FLOAT_EQ(Adjust(car->chassis, road).combinedFriction, 0.0f);
    Matrix44 side;
    side.row[0] = Vec4{0, 1, 0, 0};
    side.row[1] = Vec4{-1, 0, 0, 0};
    PhysicsVehicle* tipped = Car(20, &side);
    tipped->uprightRule = 1;
    EXPECT_FLOAT_EQ(Adjust(tipped->chassis, road).combinedFriction, 0.44921875f);
    tipped->lowFriction = 1;
    EXPECT_FLOAT_EQ(Adjust(tipped->chassis, road).combinedFriction, 0.19921875f);
    // A body with tag 9 that is no vehicle's chassis leaves the contact as it is.
    const ContactSettings s = Adjust(Static(BodyTags::kChassis), road);
    EXPECT_FLOAT_EQ(s.combinedFriction, 0.7f);
}

TEST_F(VehicleContactTest, TwoCarsAndWheelSpheres)
{
    PhysicsVehicle* a = Car();
    PhysicsVehicle* b = Car(10);
    ASSERT_TRUE(a && b);
    // Both latch their impact: each side's inertia is scaled down.
    const ContactSettings s = Adjust(a->chassis, b->chassis);
    EXPECT_FLOAT_EQ(s.combinedFriction, 0.0f);
    EXPECT_FLOAT_EQ(s.combinedRestitution, 0.25f);
    EXPECT_LT(s.inverseInertiaScale1, 1.0f);
    EXPECT_LT(s.inverseInertiaScale2, 1.0f);
    EXPECT_GT(s.inverseInertiaScale1, 0.0f);
    // The next step consumes the latch: no new one while its window runs.
    service->Step(0.01f, 0.0f);
    EXPECT_FALSE(a->impactLatched.load());
    EXPECT_FLOAT_EQ(a->impactTimer, PhysicsVehicle::kImpactWindow);
    ContactSettings untouched = Adjust(a->chassis, b->chassis);
    EXPECT_FLOAT_EQ(untouched.inverseInertiaScale1, 1.0f);
    for (int i = 0; i < 6; ++i)
        service->Step(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(a->impactTimer, 0.0f);
    // With a static body in the vehicle's place the scale written is 1.
    ContactSettings limited;
    limited.inverseInertiaScale2 = 0.5f;
    With(Static(1), Static(1), [&](const Body& ground, const Body&) {
        service->LimitVehicleContactInertia(ground, *b, false, limited);
    });
    EXPECT_FLOAT_EQ(limited.inverseInertiaScale2, 1.0f);

    // A wheel sphere: the table is not used; 10 - speed (0 to 10) x the friction factor.
    const Shape* wheel = System().GetShape(a->chassis)->GetLeafShape(SubShapeID::Make(0, SubShapeID::kNoTriangle));
    ASSERT_NE(wheel, nullptr);
    wheel->SetUserData(uint64_t(kWheelShapeTag) << 32);
    a->wheelFrictionFactor = 0.5f;
    const BodyID ground = Static(BodyTags::kMeshA);
    EXPECT_FLOAT_EQ(Adjust(a->chassis, ground).combinedFriction, 5.0f);
    EXPECT_FLOAT_EQ(Adjust(a->chassis, ground).combinedRestitution, 0.0f);
    System().SetLinearVelocity(a->chassis, Vec4{12, 0, 0, 0});
    EXPECT_FLOAT_EQ(Adjust(a->chassis, ground).combinedFriction, 0.0f);
    System().SetLinearVelocity(a->chassis, Vec4{0, 9.5f, 0, 0});
    EXPECT_FLOAT_EQ(Adjust(a->chassis, ground).combinedFriction, 0.25f);
    wheel->SetUserData(0);
}

TEST_F(VehicleContactTest, CollisionEventsOfOneAndOfTwoVehicles)
{
    PhysicsVehicle* a = Car();
    PhysicsVehicle* b = Car(3);
    ASSERT_TRUE(a && b);
    const BodyID ground = Static(BodyTags::kMeshA, 5);
    System().SetLinearVelocity(a->chassis, Vec4{0, -2, 0, 0});
    const Vec4 base = System().GetPosition(a->chassis);
    const ContactManifold down = Manifold(base, Vec4{0, -1, 0, 0}, 2);
    With(a->chassis, ground, [&](const Body& v, const Body& g) { service->OnVehicleContact(v, g, down, 1, true); });
    ASSERT_EQ(a->GetCollisionEventCount(), 1);
    const VehicleCollisionEvent e = a->GetCollisionEvent(0);
    EXPECT_EQ(e.kind, VehicleCollisionEvent::kOther);
    EXPECT_EQ(e.other.vehicle, nullptr);
    EXPECT_FLOAT_EQ(e.approachSpeed, 2.0f); // the negated normal part of its own velocity
    EXPECT_FLOAT_EQ(e.energy, 4.0f * 1200.0f * 0.5f);
    EXPECT_EQ(e.surface, 18u);
    EXPECT_EQ(e.otherSurface, 5u);
    EXPECT_NEAR(e.localPoint.x, 1.0f, 1e-4f);
    EXPECT_NEAR(e.localPoint.y, -0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(e.localPoint.w, 1.0f);
    EXPECT_NEAR(e.localVelocity.y, -2.0f, 1e-5f);
    a->ClearCollisionEvents();

    // Two vehicles: per call a direct event and a mirrored one sharing its serial.
    System().SetLinearVelocity(b->chassis, Vec4{-3, 0, 0, 0});
    System().SetLinearVelocity(a->chassis, Vec4{});
    const ContactManifold side = Manifold(base, Vec4{1, 0, 0, 0}, 1);
    With(a->chassis, b->chassis, [&](const Body& va, const Body& vb) {
        service->OnVehicleContact(va, vb, side, 0, true);
        service->OnVehicleContact(vb, va, side, 0, false);
    });
    ASSERT_EQ(a->GetCollisionEventCount(), 2);
    ASSERT_EQ(b->GetCollisionEventCount(), 2);
    const VehicleCollisionEvent direct = a->GetCollisionEvent(0), mirrored = b->GetCollisionEvent(0);
    EXPECT_EQ(direct.kind, VehicleCollisionEvent::kVehicle);
    EXPECT_EQ(direct.other.vehicle, b);
    EXPECT_EQ(mirrored.other.vehicle, a);
    EXPECT_EQ(direct.serial, mirrored.serial);
    EXPECT_FLOAT_EQ(direct.approachSpeed, 3.0f);
    EXPECT_FLOAT_EQ(mirrored.approachSpeed, -3.0f);
    EXPECT_FLOAT_EQ(direct.energy, mirrored.energy);
    EXPECT_NEAR(mirrored.localVelocity.x, -3.0f, 1e-5f);
    EXPECT_NE(b->GetCollisionEvent(1).serial, direct.serial);

    // A body that is no vehicle's chassis gives nothing.
    With(ground, a->chassis, [&](const Body& g, const Body& v) { service->OnVehicleContact(g, v, side, 0, true); });
    EXPECT_EQ(a->GetCollisionEventCount(), 2);
}

TEST_F(VehicleContactTest, TheListenerRoutesSensorVehicleAndRiderContacts)
{
    PhysicsFXContactListener listener(*service);
    PhysicsVehicle* car = Car();
    ASSERT_NE(car, nullptr);
    int carState = 0;
    RoadPhantomManager& phantoms = service->GetRoadPhantoms();
    phantoms.AddPhantom(&System(), this, Vec4{-1, -1, -1, 0}, Vec4{1, 1, 1, 0}, 4, 0, 0);
    const BodyID phantom(phantoms.GetPhantom(0)->body);
    const ContactManifold m = Manifold(Vec4{}, Vec4{0, -1, 0, 0}, 2);
    ContactSettings settings;
    auto added = [&](BodyID x, BodyID y) {
        With(x, y, [&](const Body& bx, const Body& by) { listener.OnContactAdded(bx, by, m, settings); });
    };
    // A chassis without an owner is no road occupant; with one it is, in either order.
    added(phantom, car->chassis);
    EXPECT_EQ(phantoms.QueuedEventCount(), 0);
    service->SetVehicleOwner(car, &carState);
    added(car->chassis, phantom);
    ASSERT_EQ(phantoms.QueuedEventCount(), 1);
    EXPECT_EQ(phantoms.GetQueuedEvent(0).object, reinterpret_cast<GameObject*>(&carState));
    EXPECT_EQ(car->GetCollisionEventCount(), 0); // sensor contacts make no vehicle events
    listener.OnContactRemoved(SubShapeIDPair{car->chassis, SubShapeID{}, phantom, SubShapeID{}});
    ASSERT_EQ(phantoms.QueuedEventCount(), 2);
    EXPECT_EQ(phantoms.GetQueuedEvent(1).entered, 0);

    // A vehicle contact: one event per point; persisting contacts make none.
    const BodyID ground = Static(BodyTags::kMeshA);
    added(ground, car->chassis);
    EXPECT_EQ(car->GetCollisionEventCount(), 2);
    EXPECT_FLOAT_EQ(settings.combinedFriction, 0.44921875f);
    With(ground, car->chassis, [&](const Body& g, const Body& v) { listener.OnContactPersisted(g, v, m, settings); });
    EXPECT_EQ(car->GetCollisionEventCount(), 2);

    // A vehicle's own body touching the world raises its touch flag; tags past 6 do not.
    const BodyID rider = Static((uint64_t(uintptr_t(car)) << 8) | BodyTags::kRider, 5, 4);
    added(rider, Static(7));
    EXPECT_EQ(car->touchFlag.load(), 0);
    added(Static(BodyTags::kTerrain), rider);
    EXPECT_EQ(car->touchFlag.load(), 1);
}

} // namespace
