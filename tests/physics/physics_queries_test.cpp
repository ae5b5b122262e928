// The physics queries and probes: ground heights up and down, ray distances and all-hit
// casts, sphere overlaps, the box a ray enters first, ground triangles for shadows, and the
// camera and walker characters on flat ground, off a ledge, at steps and behind filters.
#include "collision_world_fixture.h"

#include <cmath>

namespace {

// Tests place a few boxes and put questions to the service directly. Box and Floor build the
// scene, Walker and Walk drive a character through it at a fixed step.
class PhysicsQueryTest : public testsupport::CollisionWorldTest {
protected:
    // The defaults make a static body tagged as ground mesh, so ground queries see it; tests for
    // moving bodies override tag, motion and layer together.
    BodyID Box(const Vec4& centre, const Vec4& half, uint64_t userData = BodyTags::kMeshA,
               EMotionType motion = EMotionType::Static, ObjectLayer layer = Layers::kStatic)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(half, 0.0f);
        s.position = centre;
        s.motionType = motion;
        s.objectLayer = layer;
        s.userData = userData;
        if (motion == EMotionType::Dynamic) {
            // The mass is set outright and only the inertia comes from the shape, so the ray test
            // can expect exactly 4.
            s.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
            s.mass = 4.0f;
        }
        // Added asleep, so a dynamic box stays where it was placed unless something wakes it.
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    // The slab is one unit thick, so its centre lies 0.5 below the requested top. It reaches 50
    // units each way; tests that need empty space go beyond that.
    BodyID Floor(float top = 0.0f) { return Box(Vec4{0, top - 0.5f, 0, 0}, Vec4{50, 0.5f, 50, 0}); }
    // The last argument is 45 degrees in radians. Placing the probe after creating it makes the
    // test start from exactly the given point.
    CharacterProbe* Walker(const Vec4& at)
    {
        CharacterProbe* p = service->CreateCharacterProbe(at, 0.3f, 1.2f, 0.7853982f);
        service->PlaceProbe(p, at);
        return p;
    }
    // One step is a sixtieth of a second, so 60 steps make one second; h is the wanted velocity in
    // units per second.
    void Walk(CharacterProbe* p, const Vec4& h, int steps)
    {
        for (int i = 0; i < steps; ++i)
            service->WalkProbe(p, h, 1.0f / 60.0f);
    }
};

TEST_F(PhysicsQueryTest, GroundHeightDownAndUp)
{
    float h = 0;
    Vec4 n;
    // Nothing within 1000 below: -100000, (0, 1, 0) and false.
    // (The service's probe sphere sits at the world's zero point: the tests stay clear of it.)
    EXPECT_FALSE(service->GetGroundHeight(Vec4{30, 5, 30, 1}, false, &h, &n, false));
    EXPECT_FLOAT_EQ(h, GSPhysics::kNoGroundHeight);
    EXPECT_FLOAT_EQ(n.y, 1.0f);
    Floor(2.0f);
    // A point exactly on the surface finds it: the ray starts a unit above.
    EXPECT_TRUE(service->GetGroundHeight(Vec4{1, 2, 1, 1}, false, &h, &n, true));
    EXPECT_NEAR(h, 2.0f, 1e-3f);
    EXPECT_NEAR(n.y, 1.0f, 1e-4f);
    // Upward: a ceiling 999 above is found, one 1001 above is not.
    Box(Vec4{100, 2 + 999 + 0.5f, 0, 0}, Vec4{2, 0.5f, 2, 0});
    Box(Vec4{200, 2 + 1001 + 0.5f, 0, 0}, Vec4{2, 0.5f, 2, 0});
    // The first ceiling's underside is at 2 + 999 = 1001, which is also the height reported: the
    // result is a world height, not a distance.
    EXPECT_TRUE(service->GetGroundHeight(Vec4{100, 2, 0, 1}, true, &h, &n, false));
    EXPECT_NEAR(h, 1001.0f, 1e-2f);
    EXPECT_FALSE(service->GetGroundHeight(Vec4{200, 2, 0, 1}, true, &h, &n, false));
    // The highest hit wins; a moving body only counts without the static-and-road flag.
    Box(Vec4{1, 4, 1, 0}, Vec4{0.5f, 0.5f, 0.5f, 0}, 0, EMotionType::Dynamic, Layers::kMoving);
    EXPECT_TRUE(service->GetGroundHeight(Vec4{1, 20, 1, 1}, false, &h, &n, false));
    // The box's top is its centre at 4 plus its half height of 0.5.
    EXPECT_NEAR(h, 4.5f, 1e-3f);
    EXPECT_TRUE(service->GetGroundHeight(Vec4{1, 20, 1, 1}, false, &h, &n, true));
    EXPECT_NEAR(h, 2.0f, 1e-3f);

    EXPECT_NEAR(service->GetGroundHeightAt(-10, -10), 2.0f, 1e-2f);
    // This query has its own value for no ground, different from kNoGroundHeight, so callers can't
    // share one check for both.
    EXPECT_EQ(service->GetGroundHeightAt(500, 500), -3e38f); // empty sea
}

TEST_F(PhysicsQueryTest, RaysAllHitsAndDistances)
{
    // Starts with a stale entry to show that a cast clears the list even when it finds nothing.
    std::vector<RayHit> hits{RayHit{}};
    // The second point is the ray's end, not a direction, so two equal points leave no ray to
    // cast.
    EXPECT_EQ(service->RayCastAll(Vec4{0, 5, 0, 1}, Vec4{0, 5, 0, 1}, hits), 0);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(service->CastRayDistance(Vec4{0, 5, 0, 1}, Vec4{0, -1, 0, 0}, 100), GSPhysics::kNoRayDistance);
    Floor();
    Box(Vec4{0, 3, 0, 0}, Vec4{1, 0.5f, 1, 0}, 0, EMotionType::Dynamic, Layers::kMoving);
    ASSERT_EQ(service->RayCastAll(Vec4{0, 10, 0, 1}, Vec4{0, -10, 0, 1}, hits), 3); // the box twice (back face) and the floor
    // Hits come nearest first: the dynamic box's top is at 3 + 0.5 = 3.5.
    EXPECT_NEAR(hits[0].position.y, 3.5f, 1e-3f);
    EXPECT_FLOAT_EQ(hits[0].position.w, 1.0f);
    EXPECT_NEAR(hits[0].normal.y, 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(hits[0].mass, 4.0f);
    // The ray runs 20 units from y = 10 to -10, and the floor at 0 is 10 along it: 10 / 20 = 0.5.
    EXPECT_NEAR(hits[2].fraction, 0.5f, 1e-4f);
    EXPECT_EQ(hits[2].tag, BodyTags::kMeshA);
    // A static body has no mass to report and gives 0.
    EXPECT_FLOAT_EQ(hits[2].mass, 0.0f);
    // The distance ray sees static and road layers only.
    EXPECT_NEAR(service->CastRayDistance(Vec4{0, 10, 0, 1}, Vec4{0, -1, 0, 0}, 100), 10.0f, 1e-3f);
    // Here the arguments are a direction and a length; the floor is 10 away and the ray stops at
    // 5.
    EXPECT_EQ(service->CastRayDistance(Vec4{0, 10, 0, 1}, Vec4{0, -1, 0, 0}, 5), GSPhysics::kNoRayDistance);
}

TEST_F(PhysicsQueryTest, SphereOverlapsNameTheirShapes)
{
    BodyCreationSettings capsule;
    capsule.shape = Shape::CreateCapsule(1.0f, 0.4f);
    capsule.position = Vec4{20, 0, 0, 0};
    capsule.motionType = EMotionType::Static;
    const BodyID c = System().CreateAndAddBody(capsule, EActivation::DontActivate);
    const BodyID box = Box(Vec4{21.5f, 0, 0, 0}, Vec4{0.5f, 0.5f, 0.5f, 0});
    std::vector<SphereOverlap> out;
    // The sphere spans x from 20.2 to 21.4. The capsule's side reaches 20.4 and the box starts at
    // 21, so it touches both.
    ASSERT_EQ(service->OverlapSphere(BodyID(), Vec4{20.8f, 0, 0, 1}, 0.6f, out), 2);
    // The order of the overlaps is not part of the contract, so they are told apart by kind.
    const SphereOverlap& first = out[0].kind == SphereOverlap::kCapsule ? out[0] : out[1];
    const SphereOverlap& second = out[0].kind == SphereOverlap::kCapsule ? out[1] : out[0];
    EXPECT_EQ(first.kind, SphereOverlap::kCapsule);
    EXPECT_FLOAT_EQ(first.radius, 0.4f);
    EXPECT_NEAR(first.centre.y, 0.0f, 1e-4f);
    EXPECT_EQ(second.kind, SphereOverlap::kOther);
    // Only a capsule carries a radius here; the other kind gives 0 and the body's centre.
    EXPECT_FLOAT_EQ(second.radius, 0.0f);
    EXPECT_NEAR(second.centre.x, 21.5f, 1e-4f);
    // The ignored body is never listed.
    ASSERT_EQ(service->OverlapSphere(c, Vec4{20.8f, 0, 0, 1}, 0.6f, out), 1);
    EXPECT_EQ(out[0].kind, SphereOverlap::kOther);
    (void)box;
}

TEST_F(PhysicsQueryTest, TheBoxARayEntersFirst)
{
    const BodyID near = Box(Vec4{5, 0, 0, 0}, Vec4{1, 1, 1, 0});
    const BodyID twin = Box(Vec4{5, 0, 0, 0}, Vec4{1, 1, 1, 0});
    const BodyID far = Box(Vec4{10, 0, 0, 0}, Vec4{1, 1, 1, 0});
    float d = -1;
    // The direction has length 2 on purpose: distances must come out in world units, not in
    // multiples of the direction.
    const Vec4 from{0, 0, 0, 1}, along{2, 0, 0, 0};
    // A tie goes to the later body; one beyond the length does not count.
    EXPECT_EQ(service->RayTestBodyBounds(from, along, 20, {near, BodyID(), twin, far}, &d), 2);
    // The box spans x from 4 to 6, so the entry is at 4. The invalid id in the list is passed over
    // but keeps its place, which makes the twin's index 2.
    EXPECT_NEAR(d, 4.0f, 1e-4f);
    // The far box begins at x = 9, beyond the length of 8.
    EXPECT_EQ(service->RayTestBodyBounds(from, along, 8, {far}, &d), -1);
    // From inside a box: distance 0.
    EXPECT_EQ(service->RayTestBodyBounds(Vec4{10, 0.5f, 0, 1}, along, 3, {near, far}, &d), 1);
    EXPECT_FLOAT_EQ(d, 0.0f);
    // Parallel to a face and outside it: no entry; no direction or length: -1.
    EXPECT_EQ(service->RayTestBodyBounds(Vec4{0, 3, 0, 1}, along, 20, {near}, nullptr), -1);
    EXPECT_EQ(service->RayTestBodyBounds(from, Vec4{}, 20, {near}, nullptr), -1);
    EXPECT_EQ(service->RayTestBodyBounds(from, along, 0, {near}, nullptr), -1);
}

TEST_F(PhysicsQueryTest, GroundTrianglesStopAtTheCapacity)
{
    const std::vector<Vec4> vertices{{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 0, 10, 0}, {10, 0, 10, 0}};
    BodyCreationSettings s;
    // Two triangles form a 10 by 10 square in the body's own space; the position then moves it to
    // x 100 to 110 at height 1.
    s.shape = Shape::CreateMesh(vertices, {MeshTriangle{{0, 2, 1}, 0}, MeshTriangle{{1, 2, 3}, 0}}, {});
    s.position = Vec4{100, 1, 0, 0};
    s.motionType = EMotionType::Static;
    s.userData = BodyTags::kMeshB;
    System().CreateAndAddBody(s, EActivation::DontActivate);
    s.userData = BodyTags::kStaticMesh; // tag 7: not ground
    System().CreateAndAddBody(s, EActivation::DontActivate);
    Vec4 out[8];
    // Starts at a wrong value, so the test sees that the count is written.
    uint32_t bodies = 9;
    // The capacity counts vertices, not triangles: 4 takes the whole first triangle and one corner
    // of the second. The tag 7 body adds nothing to either count.
    EXPECT_EQ(service->CollectGroundTriangles(Vec4{90, -5, -5, 1}, Vec4{120, 5, 20, 1}, out, 4, &bodies), 4u);
    EXPECT_EQ(bodies, 1u);
    EXPECT_NEAR(out[0].x, 100.0f, 1e-4f);
    // The second index of the first triangle is vertex 2, at local z = 10.
    EXPECT_NEAR(out[1].z, 10.0f, 1e-4f);
    EXPECT_NEAR(out[3].x, 110.0f, 1e-4f); // the first vertex of the second triangle
    EXPECT_FLOAT_EQ(out[3].w, 1.0f);
    // With room for all, two triangles give six vertices. The body count may be null.
    EXPECT_EQ(service->CollectGroundTriangles(Vec4{90, -5, -5, 1}, Vec4{120, 5, 20, 1}, out, 8, nullptr), 6u);
    EXPECT_EQ(service->CollectGroundTriangles(Vec4{-50, -5, -5, 1}, Vec4{-40, 5, 5, 1}, out, 8, &bodies), 0u);
    EXPECT_EQ(bodies, 0u);
    EXPECT_EQ(service->CollectGroundTriangles(Vec4{}, Vec4{}, out, 0, nullptr), 0u);
}

TEST_F(PhysicsQueryTest, AWalkerStandsOnFlatGroundAndFallsNoFasterThanFifteen)
{
    Floor();
    // Starts slightly above the floor, so the walker has to settle onto it.
    CharacterProbe* p = Walker(Vec4{0, 0.05f, 0, 1});
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(service->GetProbeMass(p), 80.0f);
    Walk(p, Vec4{}, 60);
    EXPECT_TRUE(service->IsProbeOnGround(p));
    EXPECT_NEAR(service->GetProbePosition(p).y, 0.0f, 0.05f);
    EXPECT_NEAR(service->GetProbePosition(p).x, 0.0f, 1e-3f);
    EXPECT_NEAR(service->GetProbeVelocity(p).y, 0.0f, 0.2f);

    // x = 200 is well past the floor's edge at 50, so nothing stops the fall.
    CharacterProbe* faller = Walker(Vec4{200, 100, 0, 1});
    // Three seconds at 9.81 would reach about 29, so -15 can only be the speed limit.
    Walk(faller, Vec4{}, 180);
    EXPECT_FALSE(service->IsProbeOnGround(faller));
    EXPECT_NEAR(service->GetProbeVelocity(faller).y, -15.0f, 1e-3f);
    EXPECT_EQ(service->GetProbeCount(), 2u);
    service->RemoveProbe(faller);
    EXPECT_EQ(service->GetProbeCount(), 1u);
    // A null probe is answered with a point whose w is 1.
    const Vec4 none = service->GetProbePosition(nullptr);
    EXPECT_FLOAT_EQ(none.w, 1.0f);
}

TEST_F(PhysicsQueryTest, AWalkerClimbsAStepBelowTheStairHeightOnly)
{
    Floor();
    Box(Vec4{3, 0.15f, 0, 0}, Vec4{1, 0.15f, 3, 0});   // 0.3 high, x from 2 to 4
    Box(Vec4{3, 0.25f, 10, 0}, Vec4{1, 0.25f, 3, 0});  // 0.5 high at z = 10
    CharacterProbe* low = Walker(Vec4{0, 0, 0, 1});
    CharacterProbe* high = Walker(Vec4{0, 0, 10, 1});
    // 90 steps at 2 units per second cover 3 units, so an unhindered walker ends at x = 3, in the
    // middle of the step. The lanes are 10 apart in z and the boxes only 3 to each side, so
    // neither walker meets the other's step.
    Walk(low, Vec4{2, 0, 0, 0}, 90);
    Walk(high, Vec4{2, 0, 0, 0}, 90);
    EXPECT_GT(service->GetProbePosition(low).x, 2.2f);
    EXPECT_NEAR(service->GetProbePosition(low).y, 0.3f, 0.06f);
    // The tall step's face is at x = 2 and holds the walker in front of it.
    EXPECT_LT(service->GetProbePosition(high).x, 2.0f);
    EXPECT_NEAR(service->GetProbePosition(high).y, 0.0f, 0.06f);
}

TEST_F(PhysicsQueryTest, AProbeBoundToABodyMeetsOnlyItAndItsAllowList)
{
    const BodyID floor = Floor();
    // The platform's top is at 2 + 0.25 = 2.25, just under the walker's start at 2.3.
    const BodyID platform = Box(Vec4{0, 2, 0, 0}, Vec4{2, 0.25f, 2, 0});
    CharacterProbe* p = Walker(Vec4{0, 2.3f, 0, 1});
    service->SetProbeBody(p, floor);
    Walk(p, Vec4{}, 90);
    EXPECT_LT(service->GetProbePosition(p).y, 1.0f); // fell through the platform onto the floor
    EXPECT_NEAR(service->GetProbePosition(p).y, 0.0f, 0.05f);
    // The list adds to the bound body. The invalid id shows that an empty entry does no harm to
    // those after it.
    service->SetProbeAllowList(p, {BodyID(), platform});
    // The walker is already on the floor below, so it must be put back above the platform to land
    // on it.
    service->PlaceProbe(p, Vec4{0, 2.3f, 0, 1});
    Walk(p, Vec4{}, 30);
    EXPECT_NEAR(service->GetProbePosition(p).y, 2.25f, 0.05f);

    // The steady-cam probe: gravity and a force over its mass, its velocity from the move.
    CharacterProbe* cam = service->CreateCharacterProbe(Vec4{40, 10, 40, 1}, 0.2f, 0.0f, 0.7f);
    service->MoveProbe(cam, Vec4{0, 80.0f * 9.81f, 80.0f, 0}, 0.1f); // gravity cancelled, 1 m/s2 along z
    // The force of 80 over the probe's mass of 80 gives an acceleration of 1, and 0.1 s of it a
    // velocity of 0.1.
    EXPECT_NEAR(service->GetProbeVelocity(cam).z, 0.1f, 1e-4f);
    EXPECT_NEAR(service->GetProbeVelocity(cam).y, 0.0f, 1e-4f);
}

TEST_F(PhysicsQueryTest, KinematicSpheresAndBodyMoves)
{
    const BodyID s = service->CreateKinematicSphere(Vec4{1, 2, 3, 1}, 0.5f, 2.0f, 3.0f, false, true);
    ASSERT_FALSE(s.IsInvalid());
    EXPECT_EQ(System().GetMotionType(s), EMotionType::Kinematic);
    EXPECT_EQ(System().GetObjectLayer(s), Layers::kMoving);
    EXPECT_FALSE(System().IsActive(s));
    // The sphere was created asleep; setting its position also wakes it, as checked below.
    service->SetBodyPosition(s, Vec4{4, 5, 6, 1});
    EXPECT_NEAR(System().GetPosition(s).y, 5.0f, 1e-5f);
    EXPECT_TRUE(System().IsActive(s));
    // Kept only while no floating origin is active.
    const bool originActive =
        gpWorldStreaming && (gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagInstalled);
    // Remembers the old value, because with an active origin the call must leave the position
    // unchanged.
    const float before = service->trackedStreamPosition.y;
    service->SetStreamPosition(Vec4{7, 8, 9, 1});
    EXPECT_FLOAT_EQ(service->trackedStreamPosition.y, originActive ? before : 8.0f);
}

TEST_F(PhysicsQueryTest, BeforeInstallationEveryQueryAnswersNothing)
{
    // Takes the world away first, so each call below has to answer with its own failure value and
    // not reach for a missing system.
    service->Release();
    // Set to something other than the failure value, to prove that the query still writes its
    // output.
    float h = 1;
    std::vector<RayHit> hits;
    std::vector<SphereOverlap> overlaps;
    EXPECT_EQ(service->CastRayDistance(Vec4{}, Vec4{0, -1, 0, 0}, 10), GSPhysics::kNoRayDistance);
    EXPECT_FALSE(service->GetGroundHeight(Vec4{}, false, &h, nullptr, false));
    EXPECT_FLOAT_EQ(h, GSPhysics::kNoGroundHeight);
    EXPECT_EQ(service->RayCastAll(Vec4{}, Vec4{0, 1, 0, 0}, hits), 0);
    EXPECT_EQ(service->OverlapSphere(BodyID(), Vec4{}, 1, overlaps), 0);
    EXPECT_EQ(service->GetGroundHeightAt(0, 0), -3e38f);
    EXPECT_EQ(service->CreateCharacterProbe(Vec4{}, 0.3f, 1, 0.7f), nullptr);
    EXPECT_TRUE(service->CreateKinematicSphere(Vec4{}, 1, 1, 1, true, false).IsInvalid());
    // The output pointer is null although the capacity is 4: nothing may be written when there is
    // no world.
    EXPECT_EQ(service->CollectGroundTriangles(Vec4{}, Vec4{1, 1, 1, 0}, nullptr, 4, nullptr), 0u);
}

} // namespace
