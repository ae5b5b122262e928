// The vehicle driven on the physics world: wheels and suspension on a ground built in the
// test, the pedal and steering processing, the chronopack, the interface and the bike.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "support/db_writer.h"
#include "support/replay_speed.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "support/log_capture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

class VehicleStepTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        row.vehicleKind = "CAR";
        row.steeringRatio = 50;
        row.length = 4000; // axles 1.3 m either side of the centre
        row.wheelbase = 2600;
    }
    void TearDown() override
    {
        testsupport::SetReplaySpeed();
        CollisionWorldTest::TearDown();
    }
    // A flat static square of two triangles at height y, the surface tag in its user data
    // (a mesh: the wheel rays meet it exactly).
    BodyID Ground(float y = 0.0f, uint64_t tag = 0, float x0 = -2000.0f, float z0 = -2000.0f, float x1 = 2000.0f,
                  float z1 = 2000.0f)
    {
        const std::vector<Vec4> vertices{{x0, y, z0, 0}, {x0, y, z1, 0}, {x1, y, z0, 0}, {x1, y, z1, 0}};
        const std::vector<MeshTriangle> triangles{{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
        BodyCreationSettings s;
        s.shape = Shape::CreateMesh(vertices, triangles, {nullptr});
        s.motionType = EMotionType::Static;
        s.objectLayer = Layers::kStatic;
        s.userData = tag;
        s.friction = 1.0f;
        PhysicsLock lock;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    PhysicsVehicle* Car(float x, float y, float z = 0.0f, CarPhysicsRow* r = nullptr)
    {
        Matrix44 world;
        world.row[3] = Vec4{x, y, z, 1};
        return service->CreateVehicle(nullptr, world, r ? r : &row, nullptr, nullptr, 0, 0);
    }
    void Run(int n)
    {
        for (int i = 0; i < n; ++i)
            service->Update(0.0f, 0.01f); // one step at 100 per second
    }
    static float Speed(PhysicsVehicle* v)
    {
        const Vec4 u = v->physicsSystem->GetLinearVelocity(v->chassis);
        return std::sqrt(Dot3(u, u));
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    PhysicsVehicle* SettledCar()
    {
        PhysicsVehicle* car = Car(0, 0.7f);
        Run(200);
        return car;
    }

    CarPhysicsRow row;
};

// Writes one throttle value and counts its calls.
class ThrottleControl : public PhysicsDrivingControl {
public:
    explicit ThrottleControl(float value) : value_(value) {}
    void ApplyDrivingInputs(PhysicsVehicle& v) override
    {
        ++calls;
        v.inputs.throttleInput = value_;
    }
    int calls = 0;

private:
    float value_;
};

TEST_F(VehicleStepTest, ADroppedCarSettlesOnItsSpringsAtItsStaticLoads)
{
    Ground();
    PhysicsVehicle* car = Car(0, 0.7f); // a few centimetres above its rest height
    ASSERT_NE(car, nullptr);
    Run(300);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(car->model.wheels[i].contact) << i;
        EXPECT_NEAR(car->model.wheels[i].suspensionLoad, car->model.suspension[i].staticLoad,
                    0.01f * car->model.suspension[i].staticLoad)
            << i;
    }
}

TEST_F(VehicleStepTest, WheelsHangingInTheAirPullTheCarDownWithAnExtraGEach)
{
    Ground();
    PhysicsVehicle* car = Car(0, 3.0f);
    Run(1);
    // Gravity and one g for each of the four wheels, for one step of 0.01 s.
    EXPECT_NEAR(System().GetLinearVelocity(car->chassis).y, -5.0f * 9.81f * 0.01f, 0.005f);
}

TEST_F(VehicleStepTest, AKerbIsFollowedAtTwentyMetresASecondAndTheOuterWheelSteersLess)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    const float last = car->model.suspension[0].lengthPlusRadius;
    Ground(0.15f, 0, 0.4f, 1.0f, 1.1f, 1.6f); // under the front wheel of side 0 only
    PhysicsLock lock;
    ASSERT_TRUE(car->UpdateWheel(0, 0.001f));
    EXPECT_NEAR(car->model.suspension[0].lengthPlusRadius, last - 0.02f, 1e-4f);

    for (const float steer : {0.5f, -0.5f}) {
        car->steerOutput = steer;
        car->UpdateWheel(0, 0.01f);
        car->UpdateWheel(1, 0.01f);
        const float full = steer * car->model.maxSteerAngle;
        EXPECT_FLOAT_EQ(car->contact[steer > 0 ? 0 : 1].steerAngle, full);
        EXPECT_FLOAT_EQ(car->contact[steer > 0 ? 1 : 0].steerAngle, full / 1.5f);
    }
}

TEST_F(VehicleStepTest, TheWheelSpheresFollowTheSuspensionAndTheWheelCastSkipsThem)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    const std::vector<CompoundChild>& children = System().GetShape(car->chassis)->GetInnerShape()->GetChildren();
    ASSERT_EQ(children.size(), 8u);
    const VehicleSuspension& s = car->model.suspension[0];
    const float y = s.mountLocal[1] - s.length - car->model.wheels[0].radius + 0.5f * s.tireWidth;
    EXPECT_NEAR(children[4].position.y, y, 1e-5f);
    EXPECT_EQ(car->wheelClass, kWheelClassInactive);

    // A ray across both front spheres, below the body: the plain cast meets them, the
    // wheel cast's collector passes through.
    PhysicsLock lock;
    const Vec4 centre = MatrixTransform(Vec4{0.0f, y, s.mountLocal[2], 1.0f}, System().GetWorldTransform(car->chassis));
    const Vec4 from{centre.x + 5.0f, centre.y, centre.z, 0.0f}, along{-10.0f, 0.0f, 0.0f, 0.0f};
    RayCastResult plain;
    ASSERT_TRUE(System().CastRay(from, along, plain));
    EXPECT_EQ(plain.bodyID, car->chassis);
    WheelRayCollector collector(System(), from, along, -2.0f);
    System().CastRay(from, along, collector, ObjectLayerFilter{}, BodyFilter{}, true);
    EXPECT_FALSE(collector.hit);
}

TEST_F(VehicleStepTest, OffRoadJoltsComeAboveFiveMetresASecondUnlessAWheelIsOnASmoothSurface)
{
    for (const bool smooth : {false, true}) {
        service->Release();
        service = std::make_unique<GSPhysics>();
        ASSERT_TRUE(service->Init(nullptr));
        Ground();
        if (smooth)
            Ground(0.001f, 1, 0.4f, -50.0f, 1.1f, 50.0f); // a strip of tarmac under the side-0 wheels
        PhysicsVehicle* car = SettledCar();
        for (int i = 0; i < 5; ++i) {
            System().SetLinearVelocity(car->chassis, Vec4{0, 0, 10, 0});
            Run(1);
        }
        for (int i = 0; i < 4; ++i) {
            if (smooth) {
                EXPECT_EQ(car->contact[i].roughnessTimer, 0.0f) << i;
            } else { // drawn again after every jolt, about a second apart at 10 m/s
                EXPECT_GT(car->contact[i].roughnessTimer, 0.0f) << i;
                EXPECT_LE(car->contact[i].roughnessTimer, 1.25f) << i;
            }
        }
    }
}

TEST_F(VehicleStepTest, PedalsAndSteeringShapeTheRawInputs)
{
    PhysicsVehicle* car = Car(0, 0.7f);
    PhysicsLock lock;
    EXPECT_NEAR(ShapeCurve(0.5f, 50.0f), 0.129f, 0.001f);
    car->inputs.throttleInput = 0.7f;
    car->ProcessPedals(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(car->throttle, 1.0f);
    gPhysicsDebug.hardcoreMode = true;
    car->ProcessPedals(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(car->throttle, 0.7f);
    gPhysicsDebug.hardcoreMode = false;

    // A pad at 30 % with STEERINGTURN 270 and a gain of 1 (ratio 50 %, gain 2): full steering.
    car->options.steerLinearity = 1.0f;
    EXPECT_FLOAT_EQ(car->ComputeSteering(0.3f, 0.01f), 1.0f);
    EXPECT_FLOAT_EQ(car->ComputeSteering(-0.15f, 0.01f), -0.5f);

    // A steering wheel at rest: toward 1.5 x r at the centring rate of 4 per second.
    car->options.steeringWheel = true;
    car->steerState = car->steerOutput = 0.0f;
    EXPECT_NEAR(car->ComputeSteering(0.5f, 0.01f), 0.04f, 1e-5f);
    car->options.steeringWheel = false;

    // With the clutch pedal of a manual gearbox, an engine below half its idle speed stalls.
    car->model.manualGearbox = true;
    car->model.gearbox.automatic = false;
    car->options.clutchPedal = true;
    car->model.drivetrain.engine.stage = EngineStage::Running;
    car->model.drivetrain.engine.speed = 0.4f * car->model.drivetrain.engine.idleSpeed;
    car->ProcessPedals(0.01f, 0.0f);
    EXPECT_EQ(car->model.drivetrain.engine.stage, EngineStage::Stopping);
}

TEST_F(VehicleStepTest, ASecondaryControlWinsAndAReplayPlaybackSkipsThePrimary)
{
    PhysicsVehicle* car = Car(0, 0.7f);
    ThrottleControl primary(0.2f), secondary(0.9f);
    PhysicsLock lock;
    car->drivingControl = &primary;
    car->LatchInputs(0.01f);
    EXPECT_FLOAT_EQ(car->inputs.throttleInput, 0.2f);
    car->secondaryControl = &secondary;
    car->LatchInputs(0.01f);
    EXPECT_FLOAT_EQ(car->inputs.throttleInput, 0.9f);
    EXPECT_EQ(primary.calls, 2);
    gReplayController.state = ReplayController::kPlaying;
    car->LatchInputs(0.01f);
    EXPECT_EQ(primary.calls, 2);
    EXPECT_EQ(secondary.calls, 2);
    gReplayController.state = 0;

    // The physics service's player control hands on what the input service wrote.
    car->drivingControl = service.get();
    car->secondaryControl = nullptr;
    car->driving.SetPedals(0.6f, 0.1f, -0.3f);
    car->driving.pendingGearUp = true;
    car->driving.pendingIgnition = true;
    ASSERT_FALSE(car->model.drivetrain.engine.ignitionRequest);
    service->playerStopRequest = 1;
    car->LatchInputs(0.01f);
    EXPECT_TRUE(car->model.drivetrain.engine.ignitionRequest);
    EXPECT_FALSE(car->driving.pendingIgnition);
    EXPECT_FLOAT_EQ(car->inputs.throttleInput, 0.6f);
    EXPECT_FLOAT_EQ(car->inputs.steerInput, -0.3f);
    EXPECT_EQ(car->inputs.inputMode, 2);
    EXPECT_FALSE(car->driving.pendingGearUp);
    EXPECT_TRUE(car->inputs.latchedShiftUp || car->shiftUpRequest);
    car->drivingControl = nullptr;
}

TEST_F(VehicleStepTest, AnAutomaticCarHoldsInFirstReversesOnTheBrakeAndHoldsOnBothPedals)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    {
        PhysicsLock lock;
        car->SetIgnition(true, false);
    }
    Run(200);
    ASSERT_EQ(car->model.drivetrain.engine.stage, EngineStage::Running);
    EXPECT_EQ(car->GetGear(), 1);
    EXPECT_FLOAT_EQ(car->brake, 0.5f);
    EXPECT_LT(Speed(car), 0.05f);
    auto pedals = [&](float t, float b, int steps) {
        {
            PhysicsLock lock;
            car->SetPedals(t, b, 0.0f);
        }
        Run(steps);
    };
    pedals(1.0f, 1.0f, 200); // both pedals hold it
    EXPECT_EQ(car->autoReverseState, 5);
    EXPECT_FLOAT_EQ(car->brake, 0.5f);
    EXPECT_LT(Speed(car), 0.1f);
    pedals(0.0f, 0.0f, 5);
    EXPECT_EQ(car->autoReverseState, 0);
    pedals(0.0f, 1.0f, 300); // the brake alone engages reverse and drives back
    EXPECT_EQ(car->autoReverseState, 2);
    EXPECT_EQ(car->GetGear(), -1);
    EXPECT_LT(car->forwardSpeed, -0.5f);
}

TEST_F(VehicleStepTest, AnAiCarReversesOnTheBrakeOnlyWhileItAsksForPlayerInputs)
{
    Ground();
    struct Case {
        uint8_t playerInput;
        bool reverses;
    };
    const Case cases[] = {{0, false}, {1, true}};
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.playerInput));
        Matrix44 world;
        world.row[3] = Vec4{x, 0.7f, 0, 1};
        x += 20.0f;
        PhysicsVehicle* car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 1, 0); // AI-driven
        ASSERT_NE(car, nullptr);
        ASSERT_TRUE(car->aiDriven);
        auto pedals = [&](float t, float b, int steps) {
            {
                PhysicsLock lock;
                car->playerInput = c.playerInput;
                car->SetPedals(t, b, 0.0f);
            }
            Run(steps);
        };
        pedals(1.0f, 1.0f, 200); // an AI's throttle starts the engine; both pedals hold the car
        ASSERT_EQ(car->model.drivetrain.engine.stage, EngineStage::Running);
        pedals(0.0f, 0.0f, 5);
        ASSERT_EQ(car->autoReverseState, 0);
        ASSERT_LT(Speed(car), 0.1f);
        pedals(0.0f, 1.0f, 300); // full brake at a standstill
        ASSERT_EQ(car->model.drivetrain.engine.stage, EngineStage::Running);
        if (c.reverses) {
            EXPECT_EQ(car->GetGear(), -1);
            EXPECT_LT(car->forwardSpeed, -0.5f);
        } else {
            EXPECT_EQ(car->autoReverseState, 0);
            EXPECT_EQ(car->GetGear(), 1);
            EXPECT_LT(std::fabs(car->forwardSpeed), 0.05f);
        }
    }
}

TEST_F(VehicleStepTest, FullThrottleTimesTheChronopackAndABrakingRunMeasuresItsDistances)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    {
        PhysicsLock lock;
        car->SetIgnition(true, false);
    }
    Run(100);
    {
        PhysicsLock lock;
        car->StartAccelerationTest();
        car->SetPedals(1.0f, 0.0f, 0.0f);
    }
    int steps = 0;
    while (car->chrono.result[5] < 0.0f && steps++ < 4000)
        Run(1);
    EXPECT_GT(car->chrono.result[0], 0.0f); // 0 to 100 km/h
    ASSERT_GT(car->chrono.result[5], 0.0f); // the quarter mile
    EXPECT_GT(car->odometer - car->chrono.startOdometer, 402.3f);
    EXPECT_LT(car->odometer - car->chrono.startOdometer, 402.3f + 1.0f); // within a step
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "Chronopack: 0 to 100 km/h = "), 1u);
    EXPECT_EQ(Count(log, "Chronopack: 0 to 1/4 mile = "), 1u);

    {
        PhysicsLock lock;
        car->StartBrakingTest(60.0f);
        car->SetPedals(0.0f, 1.0f, 0.0f);
    }
    EXPECT_EQ(car->chrono.brakeState, 1);
    steps = 0;
    while (car->chrono.brakeState != 0 && steps++ < 3000)
        Run(1);
    EXPECT_EQ(car->chrono.brakeState, 0);
    EXPECT_GT(car->chrono.brakeDistance[3], 0.0f);
    EXPECT_GE(car->chrono.brakeDistance[0], car->chrono.brakeDistance[3]);
    EXPECT_EQ(Count(NewLog(), "Chronopack: braking 100kmh/80mph/70mph/60mph to 0 = "), 1u);
}

TEST_F(VehicleStepTest, GhostModeFadesBackAndTheInterfaceCommandsKeepTheirRules)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    car->RequestCollisionMode(2, 3.0f);
    Run(1);
    EXPECT_EQ(System().GetObjectLayer(car->chassis), Layers::kGhostVehicle);
    Run(201);
    EXPECT_EQ(car->collisionMode, 4);
    float alpha = 0.0f;
    ASSERT_TRUE(car->GetGhostAlpha(0.0f, false, alpha));
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    Run(302);
    EXPECT_EQ(car->collisionMode, 1);
    EXPECT_EQ(System().GetObjectLayer(car->chassis), Layers::kVehicle);
    ASSERT_TRUE(car->GetGhostAlpha(0.0f, false, alpha));
    EXPECT_NEAR(alpha, 0.5f, 0.03f); // the pre-steps since the change advanced its timer too
    float last = alpha;
    for (int i = 0; i < 20 && car->GetGhostAlpha(0.05f, false, alpha); ++i) {
        EXPECT_GE(alpha, last);
        last = alpha;
    }
    EXPECT_FLOAT_EQ(last, 1.0f);

    PhysicsLock lock;
    System().SetLinearVelocity(car->chassis, Vec4{0, 250, 0, 0});
    car->PreStep(0.01f);
    EXPECT_FLOAT_EQ(System().GetLinearVelocity(car->chassis).y, 10.0f);
    car->SetHandbrake(3.0f);
    EXPECT_FLOAT_EQ(car->inputs.handbrakeInput, 1.0f);
    car->SetHandbrake(-1.0f);
    EXPECT_FLOAT_EQ(car->inputs.handbrakeInput, 0.0f);
    VehicleWheelInfo info;
    info.load = 5.0f;
    car->GetWheelInfo(4, info);
    EXPECT_EQ(info.load, 0.0f);
    EXPECT_EQ(info.contact, 0);
    EXPECT_EQ(info.radius, 0.0f);

    VehicleSavedState saved;
    car->SaveState(saved);
    Matrix44 away = car->GetWorldMatrix();
    away.row[3].x += 30.0f;
    car->SetWorldTransform(away);
    System().SetLinearVelocity(car->chassis, Vec4{1, 2, 3, 0});
    car->RestoreState(saved);
    EXPECT_NEAR(car->GetWorldMatrix().row[3].x, saved.transform.row[3].x, 1e-4f);
    EXPECT_NEAR(System().GetLinearVelocity(car->chassis).z, saved.linearVelocity.z, 1e-4f);

    // A teleport with ground snap: at rest on the ground, neutral, engine off, one report.
    testsupport::StderrLog capture;
    car->model.drivetrain.engine.stage = EngineStage::Running;
    Matrix44 there;
    there.row[3] = Vec4{40, 2, 0, 1};
    car->Teleport(there, true);
    const Vec4 v = System().GetLinearVelocity(car->chassis);
    EXPECT_EQ(Dot3(v, v), 0.0f);
    EXPECT_EQ(car->GetGear(), 0);
    EXPECT_EQ(car->model.drivetrain.engine.stage, EngineStage::Off);
    // The four ground points carry the wheel centres' mean rest offset.
    EXPECT_NEAR(car->GetWorldMatrix().row[3].y, car->GetMeanWheelGroundOffset() - car->model.wheels[0].radius, 0.01f);
    EXPECT_EQ(Count(capture.Stop(), "Assertion failure"), 1u);
}

TEST_F(VehicleStepTest, ABikeStaysUprightLeansWithinItsLimitAndThrowsItsRiderInACrash)
{
    Ground();
    CarPhysicsRow bikeRow = row;
    bikeRow.vehicleKind = nullptr; // no kind string: a bike
    bikeRow.width = 800;
    PhysicsVehicle* bike = Car(0, 0.7f, 0.0f, &bikeRow);
    ASSERT_NE(bike, nullptr);
    ASSERT_TRUE(bike->model.isBike);
    ASSERT_TRUE(bike->rollLimit);
    float worst = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        Run(1);
        float roll = 0.0f;
        if (BikeRollLimitConstraint::RollAngle(System().GetRotation(bike->chassis), roll))
            worst = std::max(worst, std::fabs(roll));
    }
    EXPECT_LT(worst, 0.0105f);
    EXPECT_EQ(bike->leanAngle, 0.0f);

    for (int i = 0; i < 100; ++i) {
        PhysicsLock lock;
        System().SetLinearVelocity(bike->chassis, Vec4{0, 0, 20, 0});
        bike->SetPedals(0.0f, 0.0f, 1.0f);
        bike->PreStep(0.01f);
        EXPECT_LE(std::fabs(bike->leanTarget), 0.7f);
    }

    PhysicsVehicle* slot0 = service->GetVehicleSlot(0);
    VehicleCollisionEvent hit;
    hit.kind = VehicleCollisionEvent::kVehicle;
    hit.other.vehicle = slot0;
    hit.energy = 60000.0f;
    bike->AddContactEvent(hit);
    Run(1);
    EXPECT_TRUE(bike->rollLimit->IsEnabled());
    bike->ClearCollisionEvents();
    VehicleCollisionEvent wall;
    wall.kind = VehicleCollisionEvent::kPart;
    wall.other.body = 1;
    wall.energy = 60000.0f;
    bike->AddContactEvent(wall);
    Run(1);
    EXPECT_FALSE(bike->rollLimit->IsEnabled());
    Run(1); // the pre-step throws the rider
    ASSERT_FALSE(bike->riderBody.IsInvalid());
    EXPECT_FLOAT_EQ(System().GetMass(bike->riderBody), 80.0f);
    bike->ClearCollisionEvents();
    bike->RecoverBike();
    EXPECT_TRUE(bike->rollLimit->IsEnabled());
    EXPECT_TRUE(bike->riderBody.IsInvalid());

    bike->riderPitch = -1.6f;
    {
        PhysicsLock lock;
        bike->UpdateRollLimit();
    }
    EXPECT_FALSE(bike->rollLimit->IsEnabled());
}

TEST_F(VehicleStepTest, TheInputLatchPacksForTheRecorderAndAppliesAReplayedRecord)
{
    PhysicsVehicle* car = Car(0, 0.7f);
    PhysicsLock lock;
    uint8_t record[kVehicleInputRecordBytes];
    std::memset(record, 0xEE, sizeof record);
    car->inputs.throttleInput = 0.25f;
    car->inputs.cameraInputs[0] = 7;
    car->inputs.latchedShiftUp = true;
    car->placedMark = 1;
    car->inputSnapshotTarget = &record;
    car->LatchInputRecord();
    EXPECT_EQ(car->inputSnapshotTarget, nullptr);
    EXPECT_EQ(car->placedMark, 0);
    float throttle;
    std::memcpy(&throttle, record + 4, 4);
    EXPECT_FLOAT_EQ(throttle, 0.25f);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[30], 1);
    EXPECT_EQ(record[33], 1);
    EXPECT_EQ(record[37], 0); // the camera bytes stay out of a packed record

    record[0] = 3;
    const float brake = 0.6f;
    std::memcpy(record + 8, &brake, 4);
    std::memcpy(car->pendingInput, record, sizeof record);
    car->pendingInputValid = true;
    car->LatchInputRecord();
    EXPECT_FALSE(car->pendingInputValid);
    EXPECT_EQ(car->inputs.inputMode, 3);
    EXPECT_FLOAT_EQ(car->inputs.brakeInput, 0.6f);
}

TEST_F(VehicleStepTest, KeyframedAndFrozenVehiclesStepTheirOwnWay)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    {
        PhysicsLock lock;
        car->SetKeyframed(true, true);
        car->model.wheels[0].spinSpeed = 10.0f;
        car->model.wheels[0].driveTorque = 50.0f;
    }
    Run(1);
    EXPECT_TRUE(car->model.wheels[0].contact); // still cast for display
    EXPECT_FLOAT_EQ(car->model.suspension[0].lengthPlusRadius,
                    car->model.suspension[0].restLength + car->model.wheels[0].radius);
    EXPECT_NEAR(car->model.wheels[0].spinAngle, 0.1f, 1e-5f);
    EXPECT_EQ(car->model.wheels[0].driveTorque, 0.0f);
    EXPECT_EQ(car->model.drivetrain.engine.speed, 0.0f); // an engine that is off
    {
        PhysicsLock lock;
        car->SetKeyframed(false, false);
        car->SetCollisionEnabled(false);
    }
    EXPECT_FALSE(System().IsAdded(car->chassis));
    testsupport::StderrLog capture;
    {
        PhysicsLock lock;
        car->SetLinearVelocity(Vec4{0, 0, 5, 0}, false);
    }
    Run(10);
    EXPECT_GT(car->odometer, 0.0f); // the rail step carries it on
    EXPECT_EQ(Count(capture.Stop(), "Assertion failure (only reported once)"), 1u);
    {
        PhysicsLock lock;
        car->SetCollisionEnabled(true);
    }
    EXPECT_TRUE(System().IsAdded(car->chassis));
    EXPECT_FALSE(car->removedFromWorld);
}

TEST_F(VehicleStepTest, QueriesPlacementAndTheOriginShift)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    PhysicsLock lock;
    VehicleGearboxState box;
    car->model.gearbox.shiftStage = ShiftStage::Upshifting;
    car->GetGearboxState(box);
    EXPECT_EQ(box.shiftDirection, 1);
    car->model.gearbox.shiftStage = ShiftStage::BeginDownshift;
    car->GetGearboxState(box);
    EXPECT_EQ(box.shiftDirection, -1);
    car->model.gearbox.shiftStage = ShiftStage::Ready;
    EXPECT_FALSE(car->IsBelowGround());
    EXPECT_EQ(car->GetBodySurfaceHeight(Vec4{0, 0, 10, 0}, 0.5f, 0.5f, 1.0f), -100000.0f);
    EXPECT_GT(car->GetBodySurfaceHeight(Vec4{0, 0, 0, 0}, 0.5f, 0.5f, 1.0f), car->displayPose.row[3].y - 0.01f);
    Matrix44 nowhere;
    nowhere.row[3] = Vec4{9000, 5, 9000, 1}; // no ground there
    Matrix44 out;
    EXPECT_FALSE(car->ComputeGroundPlacement(nowhere, out));

    // Placed 0.1 m backwards in 0.1 s: 1 m/s back, reverse.
    Matrix44 back = car->GetWorldMatrix();
    back.row[3].z -= 0.1f;
    car->PlaceWithVelocity(back, 0.1f, false, nullptr, nullptr);
    EXPECT_NEAR(System().GetLinearVelocity(car->chassis).z, -1.0f, 1e-4f);
    EXPECT_EQ(car->GetGear(), -1);

    const Vec4 before = car->contact[0].contactPoint;
    car->ShiftOrigin(Vec4{-10, 0, 0, 0});
    EXPECT_FLOAT_EQ(car->contact[0].contactPoint.x, before.x - 10.0f);
    EXPECT_NEAR(MatrixTransform(car->pose.row[3], car->poseInverse).x, 0.0f, 1e-4f);
}

TEST_F(VehicleStepTest, ATippedCarIsTorquedBackAndALandingIsFelt)
{
    Ground();
    Matrix44 tipped;
    RotateZ(tipped, 0.6f); // about 34 degrees of roll
    tipped.row[3] = Vec4{0, 1.2f, 0, 1};
    PhysicsVehicle* car = service->CreateVehicle(nullptr, tipped, &row, nullptr, nullptr, 0, 0);
    ASSERT_NE(car, nullptr);
    Run(1);
    EXPECT_NE(car->lastRollError, 0.0f); // past the dead zone of 0.35

    PhysicsVehicle* dropped = Car(20, 0.7f);
    Run(100);
    System().SetLinearVelocity(dropped->chassis, Vec4{0, 5, 0, 0}); // a jump of about a metre
    float strongest = 0.0f;
    for (int i = 0; i < 200; ++i) {
        Run(1);
        strongest = std::max(strongest, dropped->landingStrength);
    }
    // A rise past 0.3 m lands at impact speed 100: (100 - 40) x 0.75 / 210 + 0.25.
    EXPECT_NEAR(strongest, 0.4642857f, 1e-4f);
}

TEST_F(VehicleStepTest, TheWheelCastSkipsSensorsAndOwnPartsAndACapsuleIsNoGround)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    const Vec4 origin{50, 3, 0, 0}, down{0, -10, 0, 0};
    auto place = [&](ShapeRef shape, bool sensor, const CollisionGroup& group = {}) {
        BodyCreationSettings s;
        s.shape = std::move(shape);
        s.position = Vec4{50, 1, 0, 0};
        s.motionType = EMotionType::Static;
        s.objectLayer = Layers::kStatic;
        s.isSensor = sensor;
        s.collisionGroup = group;
        PhysicsLock lock;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    };
    PhysicsLock lock;
    const BodyID sensor = place(Shape::CreateBox(Vec4{1, 0.2f, 1, 0}), true);
    WheelRayCollector through(System(), origin, down, -2.0f);
    System().CastRay(origin, down, through, ObjectLayerFilter{}, BodyFilter{}, true);
    ASSERT_TRUE(through.hit);
    EXPECT_NEAR(through.point.y, 0.0f, 1e-4f); // the ground under the sensor
    System().RemoveBody(sensor);

    const BodyID capsule = place(Shape::CreateCapsule(0.5f, 0.3f), false);
    WheelRayCollector onCapsule(System(), origin, down, -2.0f);
    System().CastRay(origin, down, onCapsule, ObjectLayerFilter{}, BodyFilter{}, true);
    EXPECT_TRUE(onCapsule.hit);
    EXPECT_TRUE(onCapsule.capsule);
    System().RemoveBody(capsule);

    // The filter passes other bodies and rejects the chassis and bodies of its group.
    const auto filter = std::make_shared<GroupFilterTable>(2);
    const CollisionGroup group{filter, 7, 1};
    const BodyID part = place(Shape::CreateBox(Vec4{1, 0.2f, 1, 0}), false, group);
    const BodyID stranger = place(Shape::CreateBox(Vec4{1, 0.2f, 1, 0}), false, CollisionGroup{filter, 8, 1});
    const IgnoreOwnVehicleBodiesFilter own(car->chassis, CollisionGroup{filter, 7, 0});
    EXPECT_FALSE(own.ShouldCollide(car->chassis));
    System().LockBody(part, [&](const Body& b) { EXPECT_FALSE(own.ShouldCollideLocked(b)); });
    System().LockBody(stranger, [&](const Body& b) { EXPECT_TRUE(own.ShouldCollideLocked(b)); });
    const IgnoreOwnVehicleBodiesFilter ungrouped(car->chassis, CollisionGroup{});
    System().LockBody(part, [&](const Body& b) { EXPECT_TRUE(ungrouped.ShouldCollideLocked(b)); });
}

TEST_F(VehicleStepTest, ASetUpStartsFreshButKeepsTheOdometerAndTheForcedHelpLevelApplies)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    PhysicsLock lock;
    car->odometer = 1234.0f;
    car->inputs.throttleInput = 1.0f;
    car->steerState = 0.7f;
    car->autoReverseState = 3;
    car->playerInput = 1; // a re-used traffic slot must not keep reversing on the brake
    car->chrono.accelState = 3;
    ThrottleControl control(0.5f);
    car->drivingControl = &control;
    ASSERT_TRUE(car->SetUp(car->physicsSystem, car->chassis, &row, nullptr, false, nullptr, 0, 0));
    EXPECT_EQ(car->odometer, 1234.0f);
    EXPECT_EQ(car->inputs.throttleInput, 0.0f);
    EXPECT_EQ(car->steerState, 0.0f);
    EXPECT_EQ(car->autoReverseState, 0);
    EXPECT_EQ(car->playerInput, 0);
    EXPECT_EQ(car->chrono.accelState, 0);
    EXPECT_EQ(car->drivingControl, nullptr);
    EXPECT_EQ(car->model.aids.requestedHelpLevel, -2);
    gPhysicsDebug.drivingHelpOverride = 0;
    car->PreStep(0.01f);
    EXPECT_EQ(car->model.aids.requestedHelpLevel, 0);
    car->aiDriven = 1;
    car->model.aids.requestedHelpLevel = -2;
    car->PreStep(0.01f);
    EXPECT_EQ(car->model.aids.requestedHelpLevel, -2); // not for AI-driven vehicles
    gPhysicsDebug.drivingHelpOverride = -1;
}

TEST_F(VehicleStepTest, TheStepKeepsThePreviousDisplayRecordAndAPlacementMarksTheChassisForOneStep)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    System().SetLinearVelocity(car->chassis, Vec4{0, 0, 10, 0});
    Run(1);
    const VehicleSnapshot* r = car->renderSnapshots;
    const float z0 = r[0].body.row[3].z, z1 = r[1].body.row[3].z;
    EXPECT_NEAR(z1 - z0, 0.1f, 0.02f); // the record before the step and the one after it
    {
        // A display refresh between steps (a placement's) keeps the record of the step's start.
        PhysicsLock lock;
        car->UpdateDisplayState(false);
    }
    EXPECT_FLOAT_EQ(r[0].body.row[3].z, z0);
    VehicleSnapshot blended;
    car->renderSnapshots[0].wheelSteer[2] = 0.25f;
    car->renderSnapshots[1].wheelSteer[2] = 0.75f;
    car->GetInterpolatedWheelPoses(blended, 0.5f);
    EXPECT_NEAR(blended.body.row[3].z, 0.5f * (z0 + r[1].body.row[3].z), 1e-4f);
    EXPECT_NEAR(blended.wheelSteer[2], 0.5f, 1e-6f);
    EXPECT_NEAR(blended.body.row[1].y, r[1].body.row[1].y, 1e-3f); // still a rotation
    car->GetInterpolatedWheelPoses(blended, 1.0f);
    EXPECT_FLOAT_EQ(blended.body.row[3].z, r[1].body.row[3].z);
    {
        PhysicsLock lock;
        car->UpdateDisplayState(true); // a reset blends nothing
    }
    EXPECT_FLOAT_EQ(r[0].body.row[3].z, r[1].body.row[3].z);

    // The chassis change marker: taken by the next pre-step, kept for one step.
    EXPECT_EQ(car->chassisFrameFlag, 0);
    Matrix44 m = car->GetWorldMatrix();
    m.row[3].x += 2.0f;
    m.row[3].y += 1.0f; // into the air
    System().DeactivateBody(car->chassis);
    car->SetWorldTransform(m);
    EXPECT_FALSE(System().IsActive(car->chassis)); // placed, not woken
    EXPECT_EQ(car->chassisFrameFlag, 0);
    Run(1);
    EXPECT_TRUE(System().IsActive(car->chassis)); // the step's pull on hanging wheels wakes it
    EXPECT_EQ(car->chassisFrameFlag, 1);
    Run(1);
    EXPECT_EQ(car->chassisFrameFlag, 0);
}

TEST_F(VehicleStepTest, TheScriptedPoseFollowsItsPathAndRotations)
{
    PhysicsVehicle* car = Car(0, 0.7f);
    PhysicsLock lock;
    car->scriptedPath[0] = Vec4{0, 0, 0, 0};
    car->scriptedPath[1] = Vec4{0, 0, 10, 0};
    car->scriptedPath[2] = Vec4{10, 0, 10, 0};
    car->scriptedPath[3] = Vec4{10, 0, 20, 0};
    RotateY(car->scriptedRotation[1], 1.0f);
    car->scriptedMode = 3;
    car->ComputeScriptedPose(0.5f, 0.0f);
    // (1/8) p0 + (3/8) p1 + (3/8) p2 + (1/8) p3.
    EXPECT_NEAR(car->scriptedTarget.row[3].x, 5.0f, 1e-4f);
    EXPECT_NEAR(car->scriptedTarget.row[3].z, 10.0f, 1e-4f);
    Matrix44 half;
    RotateY(half, 0.5f);
    EXPECT_NEAR(car->scriptedTarget.row[0].x, half.row[0].x, 1e-4f);
    EXPECT_NEAR(car->scriptedTarget.row[0].z, half.row[0].z, 1e-4f);
    car->scriptedMode = 2; // b = 0 keeps the chassis pose
    car->ComputeScriptedPose(0.5f, 0.0f);
    EXPECT_NEAR(car->scriptedTarget.row[3].y, car->GetWorldTransform().row[3].y, 1e-4f);
    EXPECT_NEAR(car->scriptedTarget.row[0].x, 1.0f, 1e-4f);
    car->scriptedMode = 1;
    car->ComputeScriptedPose(0.2f, 0.3f);
    EXPECT_EQ(car->scriptedA, 0.2f);
    EXPECT_EQ(car->scriptedB, 0.3f);
    EXPECT_NEAR(car->scriptedTarget.row[3].y, car->GetWorldTransform().row[3].y, 1e-6f);
}

TEST_F(VehicleStepTest, AConsumedImpactHoldsTheChassisInertiaForItsWindow)
{
    Ground();
    PhysicsVehicle* car = SettledCar();
    const Vec4 normal = System().GetInverseInertia(car->chassis);
    ASSERT_TRUE(car->RequestMassOverrideReset());
    Run(1); // the step's end consumes the latch into the window
    Run(1);
    EXPECT_FLOAT_EQ(System().GetInverseInertia(car->chassis).x, 1.0f / 20000.0f);
    Run(6);
    EXPECT_FLOAT_EQ(System().GetInverseInertia(car->chassis).x, normal.x);
    EXPECT_FLOAT_EQ(System().GetInverseInertia(car->chassis).z, normal.z);
}

TEST_F(VehicleStepTest, AFullGhostStaysGhostWhileItOverlapsAnotherVehicle)
{
    Ground();
    PhysicsVehicle* ghost = SettledCar();
    ghost->RequestCollisionMode(2, 3.0f);
    Run(1);
    PhysicsVehicle* other = Car(1.0f, 0.7f); // inside the ghost's box, in the vehicle layer
    Run(700);
    EXPECT_EQ(ghost->collisionMode, 4); // 2 s to full ghost, then held by the overlap
    Matrix44 away = other->GetWorldMatrix();
    away.row[3].x = 30.0f;
    {
        PhysicsLock lock;
        other->SetWorldTransform(away);
    }
    Run(250);
    EXPECT_EQ(ghost->collisionMode, 4);
    Run(60);
    EXPECT_EQ(ghost->collisionMode, 1); // 3 s after the last overlap
}

} // namespace

// The whole start of a car standing with its engine off, as a player's held accelerator or an
// AI's throttle drives it off: the key, the cranking (which holds the box in neutral), the
// shift into first, the launch clutch biting; a car of an all-default row (every gear 1.0)
// is past 2 m within the physics time of 200 frames at 60 a second, or a little more for an
// AI's light throttle.
TEST_F(VehicleStepTest, AHeldThrottleFromTheKeyDrivesTheCarOffInFirst)
{
    Ground();
    struct Case {
        float throttle;
        uint8_t aiDriven; // an AI's throttle turns the key itself
        int steps;
    };
    const Case cases[] = {{1.0f, 0, 333}, {1.0f, 1, 333}, {0.3f, 1, 400}};
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.throttle << " ai " << int(c.aiDriven));
        Matrix44 world;
        world.row[3] = Vec4{x, 0.7f, 0, 1};
        x += 30.0f;
        PhysicsVehicle* car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, c.aiDriven, 0);
        ASSERT_NE(car, nullptr);
        Run(100);
        ASSERT_EQ(car->model.drivetrain.engine.stage, EngineStage::Off);
        const Vec4 from = System().GetPosition(car->chassis);
        {
            PhysicsLock lock;
            if (!c.aiDriven)
                car->SetIgnition(true, false);
            car->SetPedals(c.throttle, 0.0f, 0.0f);
        }
        Run(c.steps);
        const Vec4 at = System().GetPosition(car->chassis);
        const Vec4 moved{at.x - from.x, 0.0f, at.z - from.z, 0.0f};
        EXPECT_GT(std::sqrt(Dot3(moved, moved)), 2.0f);
        EXPECT_GT(car->forwardSpeed, 0.5f);
        EXPECT_EQ(car->GetGear(), 1);
        EXPECT_EQ(car->model.drivetrain.engine.stage, EngineStage::Running);
        EXPECT_GT(car->model.drivetrain.clutch.engagement, 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(car->model.wheels[i].contact) << i;
    }
}

// The sample's cars as the player drives them off (automatic gearbox, help level 1, the key
// and then full throttle): the free-ride car on its six gears and the roadster the tutorial
// rents and the dealer sells on its own are past 50 km/h within 5 s, and each holds first gear
// up to 30 km/h (the walk's drives stay below that, where the brake key brakes: above first a
// released car reverses on it). The free-ride car's figures without gear ratios (every gear as
// long as the top one, 240 km/h at the limiter) launch on a slipping clutch and are still
// below 30 km/h then.
TEST_F(VehicleStepTest, TheSampleCarsPullAwayOnTheirGearsAndCrawlWithoutThem)
{
    Ground();
    CarPhysicsRow sample = row;
    sample.mass = 1450;
    sample.enginePower = testsupport::kSampleFreeRidePower;
    sample.torque = 400;
    sample.topSpeed = 240;
    sample.length = 4400;
    sample.width = 1800;
    sample.height = 1300;
    sample.frontTrack = 1500;
    sample.rearTrack = 1520;
    sample.hasRim = true;
    sample.tyreWidth = 225;
    sample.tyreAspect = 45;
    sample.rimInches = 18.0f;
    sample.rearTyreWidth = 245;
    sample.category = "C";
    CarPhysicsRow geared = sample;
    geared.gearCount = testsupport::kSampleFreeRideGearCount;
    for (int32_t g = 0; g < geared.gearCount; ++g)
        geared.gearRatios[g] = testsupport::kSampleFreeRideGearRatios[g];
    // The roadster's row sets its length and wheelbase but no other size and no rim of its own.
    CarPhysicsRow roadster = row;
    roadster.length = testsupport::kSampleRoadsterLength;
    roadster.wheelbase = testsupport::kSampleRoadsterWheelbase;
    roadster.mass = testsupport::kSampleRoadsterWeight;
    roadster.enginePower = testsupport::kSampleRoadsterPower;
    roadster.torque = testsupport::kSampleRoadsterTorque;
    roadster.topSpeed = testsupport::kSampleRoadsterTopSpeed;
    roadster.displacement = testsupport::kSampleRoadsterDisplacement;
    roadster.zeroToHundred = 5.5f;
    roadster.gearCount = testsupport::kSampleRoadsterGearCount;
    for (int32_t g = 0; g < roadster.gearCount; ++g)
        roadster.gearRatios[g] = testsupport::kSampleRoadsterGearRatios[g];
    // Without length and wheelbase its axles stand as stored: the front one under the centre
    // of mass, the driven rear one behind the body, on next to no load.
    CarPhysicsRow unsized = roadster;
    unsized.length = unsized.wheelbase = 0;
    struct Case {
        const char* what;
        const CarPhysicsRow* r;
        float atLeast, below; // km/h after 5 s of full throttle
    };
    const Case cases[] = {{"free-ride car, six gears", &geared, 50.0f, 200.0f},
                          {"free-ride car, no gear ratios", &sample, 0.0f, 30.0f},
                          {"roadster, six gears", &roadster, 50.0f, 200.0f},
                          {"roadster, no length and wheelbase", &unsized, 0.0f, 40.0f}};
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarPhysicsRow r = *c.r;
        PhysicsVehicle* car = Car(x, 0.7f, 0.0f, &r);
        x += 60.0f;
        ASSERT_NE(car, nullptr);
        Run(100);
        {
            PhysicsLock lock;
            VehicleDrivingOptions options;
            options.automatic = true;
            options.helpLevel = 1;
            options.steerSensitivity = 0.47f;
            car->ApplyDrivingOptions(options);
            car->SetIgnition(true, false);
            car->SetPedals(1.0f, 0.0f, 0.0f);
        }
        // The speed at which the gearbox first leaves first gear.
        float firstLeft = -1.0f;
        for (int i = 0; i < 500; ++i) {
            Run(1);
            const float kmh = Speed(car) * 3.6f;
            if (firstLeft < 0.0f && kmh > 2.0f && car->model.drivetrain.gear > VehicleDrivetrain::kNeutral + 1)
                firstLeft = kmh;
        }
        const float kmh = Speed(car) * 3.6f;
        std::printf("%s: %.1f km/h after 5 s, first gear left at %.1f km/h\n", c.what, kmh, firstLeft);
        EXPECT_GE(kmh, c.atLeast);
        EXPECT_LT(kmh, c.below);
        if (c.atLeast > 0.0f)
            EXPECT_TRUE(firstLeft < 0.0f || firstLeft > 30.0f) << firstLeft;
    }
}
