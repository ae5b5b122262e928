// Vehicle chassis and parts: database boxes sized by the car row, the chassis of a vehicle
// blob with its part bodies and fixed links, the mass the parts leave, the 32 slots, the
// owner tag, moving a vehicle with what is still linked to it, and its removal.
#include "collision_world_fixture.h"
#include "ai/gs_ai.h"
#include "database/car_physics_row.h"
#include "ai/ai_physics_answers.h"
#include "game/vehicle/car_state_physics_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle_bodies.h"
#include "physics/surface_materials.h"

#include <memory>

namespace {

using testsupport::HavokSceneWriter;
using testsupport::MechaBufferBytes;
using testsupport::MechaRecordDesc;
using testsupport::PhysicsContainerBytes;

constexpr uint64_t kBodyLink = MechaNameKey("BODY\0\0\0\0");
constexpr uint64_t kDoorLink = MechaNameKey("DOOR\0\0\0\0");
constexpr uint64_t kChassisKey = 0xC0, kPartA = 0xA0, kPartB = 0xB0, kPartC = 0xD0, kFixedKey = 0xF0;

struct VehicleBlobDesc {
    bool bodyLink = true;
    float massA = 20.0f, massB = 30.0f; // 0: stored without a mass
};

// The chassis box, parts A (linked breakably to the chassis), B (linked to A), C (massless,
// unlinked) and a fixed body; the mecha names the chassis "BODY" and part A "DOOR".
std::vector<uint8_t> VehicleBlob(const VehicleBlobDesc& desc = {})
{
    HavokSceneWriter w;
    const float masses[5] = {0.0f, desc.massA, desc.massB, 0.0f, 0.0f};
    int32_t bodies[5];
    for (int i = 0; i < 5; ++i) {
        HavokSceneWriter::BodyDesc d;
        d.shape = w.Box({0.4f, 0.4f, 0.4f, 0}, 0.05f);
        d.position = {float(i), 0.5f, 0, 0};
        d.region = i + 1;
        d.inverseMass = masses[i] > 0.0f ? 1.0f / masses[i] : 0.0f;
        if (i == 4)
            d.motionClass = "hkFixedRigidMotion";
        bodies[i] = w.Body(d);
    }
    w.Constraint(bodies[0], bodies[1], 50.0f);
    w.Constraint(bodies[1], bodies[2]);
    w.Constraint(bodies[0], bodies[0]); // one body twice: nothing
    MechaRecordDesc mecha;
    mecha.parts = {kChassisKey, kPartA, kPartB, kPartC};
    if (desc.bodyLink)
        mecha.links.push_back({kBodyLink, 0});
    mecha.links.push_back({kDoorLink, 1});
    return PhysicsContainerBytes({{0x77, 1}, {kChassisKey, 3}, {kPartA, 3}, {kPartB, 3}, {kPartC, 3}, {kFixedKey, 3}},
                                 {}, MechaBufferBytes({mecha}), w.Write());
}

class VehicleBodiesTest : public testsupport::CollisionWorldTest {
protected:
    // Without the database's reserved bike string, a row without a kind string is a bike.
    VehicleBodiesTest() { defaults.vehicleKind = "CAR"; }
    PhysicsFactory* Factory(const VehicleBlobDesc& desc = {})
    {
        blobs.push_back(VehicleBlob(desc));
        return service->RegisterFactory(blobs.back().data(), uint32_t(blobs.back().size()));
    }
    PhysicsVehicle* Create(PhysicsFactory* factory = nullptr, const CarPhysicsRow* row = nullptr, float x = 0)
    {
        Matrix44 world;
        world.row[3] = Vec4{x, 2, 0, 1};
        return service->CreateVehicle(factory, world, row ? row : &defaults, nullptr, nullptr, 0, 0);
    }
    const Shape* Compound(BodyID chassis) { return System().GetShape(chassis)->GetInnerShape(); }
    Vec4 InverseInertia(BodyID body)
    {
        Vec4 out;
        System().LockBody(body, [&](const Body& b) { out = b.GetInverseInertiaDiagonal(); });
        return out;
    }

    CarPhysicsRow defaults;
    std::vector<std::vector<uint8_t>> blobs;
};

TEST_F(VehicleBodiesTest, AnAllZeroRowGivesTheDefaultSizesAndDatabaseBoxes)
{
    const VehicleBodySizes s = ComputeVehicleBodySizes(&defaults, false);
    EXPECT_FLOAT_EQ(s.halfWidth, 0.9f);
    EXPECT_FLOAT_EQ(s.bodyHeight, 1.07f);
    EXPECT_FLOAT_EQ(s.halfBodyHeight, 0.535f);
    EXPECT_FLOAT_EQ(s.halfLength, 2.0f);
    EXPECT_EQ(s.mass, 1200);

    PhysicsVehicle* v = Create();
    ASSERT_NE(v, nullptr);
    EXPECT_NE(NewLog().find("Created vehicle: db-box chassis, mass=1200 kg"), std::string::npos);
    EXPECT_FLOAT_EQ(System().GetMass(v->chassis), 1200.0f);
    EXPECT_EQ(System().GetUserData(v->chassis), 9u);
    EXPECT_EQ(System().GetObjectLayer(v->chassis), Layers::kVehicle);
    const auto& boxes = Compound(v->chassis)->GetChildren();
    ASSERT_EQ(boxes.size(), 8u); // the four boxes, then the set-up's four wheel spheres
    for (size_t i = 4; i < 8; ++i) {
        EXPECT_EQ(boxes[i].shape->GetSubType(), EShapeSubType::Sphere);
        EXPECT_EQ(boxes[i].shape->GetUserData(), (uint64_t(kWheelShapeTag) << 32) + (i - 4));
        EXPECT_EQ(SurfaceMaterialTable::IndexOf(boxes[i].shape->GetShapeMaterial()), 14u);
    }
    const Vec4 body = boxes[0].shape->GetBoxHalfExtent();
    EXPECT_NEAR(body.x, 0.9f, 1e-5f);
    EXPECT_NEAR(body.y, 0.435f, 1e-5f);
    EXPECT_NEAR(body.z, 1.5f, 1e-5f);
    EXPECT_EQ(SurfaceMaterialTable::IndexOf(boxes[0].shape->GetShapeMaterial()), 18u);
    EXPECT_EQ(SurfaceMaterialTable::IndexOf(boxes[3].shape->GetShapeMaterial()), 17u);
    // The centre of mass lies (1 - 0) x h / 2 below the frame and mid-length by default.
    const Vec4 com = System().GetShape(v->chassis)->GetCenterOfMass();
    EXPECT_NEAR(com.y, -0.535f, 1e-5f);
    EXPECT_NEAR(com.z, 0.0f, 1e-5f);
    // Inertia of the half extents grown by 0.05: m / 3 (c^2 + d^2) about x.
    EXPECT_NEAR(1.0f / InverseInertia(v->chassis).x, 400.0f * (0.585f * 0.585f + 2.05f * 2.05f), 0.5f);
    EXPECT_EQ(service->FindVehicleByBody(v->chassis), v);
}

TEST_F(VehicleBodiesTest, BikesAndRequestsOfZeroOrLess)
{
    CarPhysicsRow bike;
    bike.width = 800;
    const VehicleBodySizes s = ComputeVehicleBodySizes(&bike, true);
    EXPECT_FLOAT_EQ(s.halfWidth, 0.2f);
    const std::vector<VehicleBox> boxes = VehicleDatabaseBoxes(s, true);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FLOAT_EQ(boxes[1].halfExtent.y, 0.425f); // the rider
    EXPECT_FLOAT_EQ(boxes[2].halfExtent.x, 0.01f);  // the keel

    PhysicsVehicle* b = Create(nullptr, &bike); // no kind string: a bike
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Compound(b->chassis)->GetChildren().size(), 5u); // three boxes and two wheel spheres
    EXPECT_NEAR(Compound(b->chassis)->GetChildren()[0].shape->GetBoxHalfExtent().x, 0.2f, 1e-5f);
    EXPECT_EQ(b->isBike, 1);

    // A narrow car asks for boxes of zero or less across: they keep half extent 0.05.
    CarPhysicsRow narrow = defaults;
    narrow.width = 100;
    PhysicsVehicle* v = Create(nullptr, &narrow);
    ASSERT_NE(v, nullptr);
    for (const CompoundChild& box : Compound(v->chassis)->GetChildren())
        if (box.shape->GetSubType() == EShapeSubType::Box) {
            EXPECT_NEAR(box.shape->GetBoxHalfExtent().x, 0.05f, 1e-6f);
        }

    // The bike test against the reserved string, and without it.
    CarPhysicsRow kind;
    EXPECT_FALSE(IsBikeRow(nullptr, "MOTO"));
    EXPECT_TRUE(IsBikeRow(&kind, nullptr));
    EXPECT_FALSE(IsBikeRow(&kind, "MOTO"));
    kind.vehicleKind = "MOTO";
    EXPECT_TRUE(IsBikeRow(&kind, "MOTO"));
    EXPECT_FALSE(IsBikeRow(&kind, nullptr));
    kind.vehicleKind = "CAR";
    EXPECT_FALSE(IsBikeRow(&kind, "MOTO"));
}

TEST_F(VehicleBodiesTest, AHavokChassisWithPartsAndTheirLinks)
{
    CarPhysicsRow row = defaults;
    row.mass = 1500;
    PhysicsFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    PhysicsVehicle* v = Create(factory, &row);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(NewLog().find("Created vehicle: havok chassis, mass=1450 kg"), std::string::npos);
    EXPECT_FLOAT_EQ(System().GetMass(v->chassis), 1450.0f);
    EXPECT_EQ(Compound(v->chassis)->GetChildren().size(), 1u);
    ASSERT_EQ(v->parts.size(), 3u); // A, B and C; the fixed body is left out
    EXPECT_FLOAT_EQ(System().GetMass(v->parts[0].body), 20.0f);
    EXPECT_FLOAT_EQ(System().GetMass(v->parts[1].body), 30.0f);
    EXPECT_FLOAT_EQ(System().GetMass(v->parts[2].body), 40.0f); // stored without a mass
    EXPECT_EQ(v->parts[0].partName, kDoorLink);
    EXPECT_EQ(v->parts[1].partName, kPartB);
    EXPECT_EQ(v->chassisName, kBodyLink);
    EXPECT_EQ(v->attachedBodies.size(), 4u);
    EXPECT_EQ(System().GetUserData(v->parts[0].body), 7u);
    // Parts sit where the blob puts them relative to the chassis body.
    const Vec4 chassis = System().GetPosition(v->chassis), part = System().GetPosition(v->parts[0].body);
    EXPECT_NEAR(part.x - chassis.x, 1.0f, 1e-4f);
    EXPECT_NEAR(part.y - chassis.y, 0.0f, 1e-4f);
    // Two links (chassis-A breakable at 50, A-B); the one naming one body twice made nothing.
    ASSERT_EQ(service->GetBreakableLinks().size(), 2u);
    const ConstraintLinkCounts a = service->CountConstraintLinks(v->parts[0].body);
    EXPECT_EQ(a.plain, 1u);
    EXPECT_EQ(a.breakable, 1u);
    EXPECT_EQ(a.broken, 0u);
    const ConstraintLinkCounts none = service->CountConstraintLinks(BodyID());
    EXPECT_EQ(none.plain + none.breakable + none.broken, 0u);

    // Release takes the parts, their links and the chassis; the slot is free again.
    const uint32_t bodies = WorldBodies();
    service->DestroyVehicle(v);
    EXPECT_FALSE(v->HasChassis());
    EXPECT_TRUE(service->GetBreakableLinks().empty());
    EXPECT_EQ(WorldBodies(), bodies - 4);
}

TEST_F(VehicleBodiesTest, DestroyingAVehicleTakesItsCarOffTheRoadObjects)
{
    CarPhysicsRow row = defaults;
    PhysicsVehicle* v = Create(Factory(), &row);
    ASSERT_NE(v, nullptr);
    GSAI ai;
    auto cars = std::make_unique<GSCarState>();
    InstallAiPhysicsAnswers();
    CarState& owner = cars->slots[3];
    CarState& other = cars->slots[4];
    owner.physicsVehicle = v;
    owner.AddToList(&ai.gameObjects);
    other.AddToList(&ai.gameObjects);
    ASSERT_NE(owner.listId, 0);
    service->DestroyVehicle(v);
    EXPECT_FALSE(v->HasChassis());
    EXPECT_EQ(owner.listId, 0);
    EXPECT_NE(other.listId, 0);
    EXPECT_EQ(ai.gameObjects.head, &other);
    owner.physicsVehicle = nullptr;
    other.RemoveFromList(&ai.gameObjects);
    RemoveAiPhysicsAnswers();
}

TEST_F(VehicleBodiesTest, WithoutABodyLinkEveryBodyFormsTheChassis)
{
    PhysicsVehicle* v = Create(Factory({false}));
    ASSERT_NE(v, nullptr);
    EXPECT_NE(NewLog().find("Created vehicle: havok chassis, mass=1200 kg"), std::string::npos);
    EXPECT_EQ(Compound(v->chassis)->GetChildren().size(), 5u); // the fixed body too
    EXPECT_TRUE(v->parts.empty());
    EXPECT_TRUE(service->GetBreakableLinks().empty());
    EXPECT_NEAR(1.0f / InverseInertia(v->chassis).y, 400.0f * (0.95f * 0.95f + 2.05f * 2.05f), 0.5f);
}

TEST_F(VehicleBodiesTest, PartsOutweighingTheCarLeaveTheChassisTheWholeMass)
{
    CarPhysicsRow light = defaults;
    light.mass = 40;
    PhysicsVehicle* v = Create(Factory(), &light);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(NewLog().find("the chassis keeps the whole mass"), std::string::npos);
    EXPECT_FLOAT_EQ(System().GetMass(v->chassis), 40.0f);
    EXPECT_EQ(System().GetMotionType(v->chassis), EMotionType::Dynamic);
}

TEST_F(VehicleBodiesTest, AThirtyThirdVehicleFailsAndChangesNothing)
{
    for (int i = 0; i < GSPhysics::kVehicleSlots; ++i)
        ASSERT_NE(Create(nullptr, nullptr, float(5 * i)), nullptr) << i;
    NewLog();
    const uint32_t bodies = WorldBodies();
    EXPECT_EQ(Create(nullptr, nullptr, 500), nullptr);
    EXPECT_NE(NewLog().find("Failed to create vehicle (no chassis or free slot)"), std::string::npos);
    EXPECT_EQ(WorldBodies(), bodies);
}

TEST_F(VehicleBodiesTest, OwnerTagsAndReplayMarks)
{
    PhysicsVehicle* v = Create();
    PhysicsVehicle* parked = Create(nullptr, nullptr, 10);
    PhysicsVehicle* held = Create(nullptr, nullptr, 20);
    GSCarState cars;
    gpCarState = &cars;
    InstallCarStatePhysicsAnswers();
    cars.occupiedMask = 0x7;
    cars.slots[0].physicsVehicle = v;
    cars.slots[1].physicsVehicle = parked;
    cars.slots[1].kind = CarState::kKindParked;
    cars.slots[2].physicsVehicle = held;
    held->holdRequest = 1;
    service->SetVehicleOwner(v, &cars.slots[0]);
    EXPECT_EQ(System().GetUserData(v->chassis), (uint64_t(uintptr_t(&cars.slots[0])) << 8) | 9u);
    service->MarkReplayVehicles();
    EXPECT_EQ(service->GetReplayVehicleCount(), 1);
    EXPECT_EQ(v->replayFlag, 1);
    EXPECT_EQ(parked->replayFlag, 0);
    EXPECT_EQ(held->replayFlag, 0);
    service->ClearReplayFlags();
    EXPECT_EQ(service->GetReplayVehicleCount(), 0);
    EXPECT_EQ(v->replayFlag, 0);
    RemoveCarStatePhysicsAnswers();
    gpCarState = nullptr;
}

TEST_F(VehicleBodiesTest, MovingAVehicleLeavesOutAPartWhoseLinkBroke)
{
    PhysicsVehicle* v = Create(Factory());
    ASSERT_NE(v, nullptr);
    const BodyID a = v->parts[0].body, b = v->parts[1].body, c = v->parts[2].body;
    const Vec4 a0 = System().GetPosition(a), b0 = System().GetPosition(b), c0 = System().GetPosition(c);
    // The A-B link breaks: B (and the unlinked C) no longer follow.
    BreakableLink& ab = service->GetBreakableLinks()[1];
    System().RemoveConstraint(ab.constraint);
    ab.constraint.reset();
    ab.broken = 1;
    EXPECT_FALSE(service->HasBrokenLink(v)); // that link is not breakable
    Matrix44 moved = System().GetWorldTransform(v->chassis);
    moved.row[3].x += 10.0f;
    service->MoveVehicleBodies(v, moved, true);
    EXPECT_NEAR(System().GetPosition(a).x - a0.x, 10.0f, 1e-4f);
    EXPECT_NEAR(System().GetPosition(b).x, b0.x, 1e-5f);
    EXPECT_NEAR(System().GetPosition(c).x, c0.x, 1e-5f);
    service->GetBreakableLinks()[0].broken = 1;
    EXPECT_TRUE(service->HasBrokenLink(v));
}

TEST_F(VehicleBodiesTest, RemovingABodyDropsBothOfItsLinksFirst)
{
    PhysicsVehicle* v = Create(Factory());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(service->GetBreakableLinks().size(), 2u);
    service->RemoveBody(v->parts[0].body); // A: linked to the chassis and to B
    EXPECT_TRUE(service->GetBreakableLinks().empty());
    EXPECT_EQ(System().GetShape(v->parts[0].body), nullptr);
    service->RemoveVehicleConstraints(BodyID()); // nothing
}

TEST_F(VehicleBodiesTest, ACarStatesVehicleIsPlacedAndConfiguredInOneCall)
{
    CarSpawnRecord spawn;
    spawn.carRow = &defaults;
    EXPECT_EQ(service->CreateCarStateVehicle(spawn), nullptr); // no car entry
    int entry = 0;
    spawn.carEntry = &entry;
    spawn.place = 1;
    spawn.transform.row[3] = Vec4{30, 4, -5, 1};
    spawn.controllerKind = 1;
    spawn.collisionMode = 0x203; // the low byte is used
    spawn.keyframed = 1;
    spawn.valueA = 7;
    spawn.valueB = 9;
    PhysicsVehicle* v = service->CreateCarStateVehicle(spawn);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->drivingControl, static_cast<PhysicsDrivingControl*>(service.get()));
    EXPECT_NEAR(v->GetWorldMatrix().row[3].x, 30.0f, 1e-4f);
    EXPECT_TRUE(v->collisionModePending);
    EXPECT_EQ(v->collisionModeRequest, 3);
    EXPECT_FLOAT_EQ(v->collisionModeDuration, 1.0f);
    EXPECT_EQ(v->keyframed, 1);
    EXPECT_EQ(System().GetMotionType(v->chassis), EMotionType::Kinematic);
    EXPECT_NE(NewLog().find("Vehicle body is now KEYFRAMED (cinematic owns the pose)"), std::string::npos);
    EXPECT_EQ(v->spawnValueA, 7);
    EXPECT_EQ(v->spawnValueB, 9);
    // An AI car keeps its own control; a teleport places it too.
    spawn.controllerKind = 2;
    spawn.keyframed = 0;
    spawn.teleport = 1;
    spawn.transform.row[3] = Vec4{60, 4, 0, 1};
    PhysicsVehicle* ai = service->CreateCarStateVehicle(spawn);
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->drivingControl, nullptr);
    EXPECT_NEAR(ai->GetWorldMatrix().row[3].x, 60.0f, 1e-4f);
    EXPECT_EQ(System().GetMotionType(ai->chassis), EMotionType::Dynamic);
}

TEST_F(VehicleBodiesTest, AnOriginShiftMovesProbesWithTheBodies)
{
    CharacterProbe* probe = service->CreateCharacterProbe(Vec4{10, 5, 10, 1}, 0.3f, 1.0f, 0.7f);
    ASSERT_NE(probe, nullptr);
    const Vec4 delta{100, 0, 50, 0}, oldOrigin{}, newOrigin{100, 0, 50, 0};
    service->OnOriginShift(&delta, &oldOrigin, &newOrigin);
    // Without a world streaming origin the probe reads back moved by the opposite.
    const Vec4 p = service->GetProbePosition(probe);
    EXPECT_NEAR(p.x - PhysicsOriginPoint().x, -90.0f, 1e-4f);
    EXPECT_NEAR(p.z - PhysicsOriginPoint().z, -40.0f, 1e-4f);
}

} // namespace
