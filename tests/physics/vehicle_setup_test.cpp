// The vehicle model's set-up from a car's physics row: the all-zero row's defaults, the tyre
// profile choice and its short entries, heavy cars, bikes, the rev limiter of category "G",
// the hardcore brake factor that stays, and the torque blob's checks.
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "physics/vehicle/vehicle_setup.h"
#include "support/temp_dir.h"
#include "support/vehicle_data_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds vehicle models from physics rows and checks both the numbers and the log lines that the
// set-up leaves behind. Each test fills a row, passes it to Build with the wanted tyre profiles
// and torque blob, and reads the returned model. The log goes to a file in a temporary directory,
// from which Log reads it back. SetUp and TearDown restore the global tuning and brake factor,
// because a set-up can change that factor for all later ones.
class VehicleSetUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogOpen((dir / "setup.log").c_str()));
        LogSetVerbose(true);
        ResetPhysicsTuning();
        ForgetVehicleSetUpReports();
        gVehicleBrakeFactor = 20.0f;
    }
    void TearDown() override
    {
        ResetPhysicsTuning();
        gVehicleBrakeFactor = 20.0f;
        LogResetForTests();
    }
    VehicleModel Build(const CarPhysicsRow& row, bool bike = false, int32_t profiles = 0,
                       const EngineTorqueCurve* torque = nullptr)
    {
        VehicleSetUpSources src;
        src.row = &row;
        src.bike = bike;
        src.torque = torque;
        src.frontDriveString = kFront;
        src.rearDriveString = kRear;
        testsupport::TyreProfileSpec spec;
        bytes.clear();
        for (int32_t i = 0; i < profiles; ++i) {
            // Each profile carries its own index in this value, so a model shows which entry it
            // was read from: entry 5 gives 1005.
            spec.loadCurveMaxLoad = 1000.0f + float(i);
            bytes.push_back(testsupport::WriteTyreProfile(spec));
        }
        views.clear();
        // The views point into the byte vectors, so they are made once those are complete; both
        // are members and outlive the set-up call.
        for (const auto& b : bytes)
            views.push_back(TyreProfileBytes{b.data(), uint32_t(b.size())});
        src.profiles = views.data();
        src.profileCount = profiles;
        VehicleModel model;
        SetUpVehicleModel(model, src);
        return model;
    }
    std::string Log() const { return dir.ReadFile("setup.log"); }

    // The set-up compares drive types by address, so rows must use these same pointers to match.
    static constexpr const char* kFront = "FWD";
    static constexpr const char* kRear = "RWD";
    testsupport::TempDir dir;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<TyreProfileBytes> views;
};

} // namespace

TEST_F(VehicleSetUpTest, AnAllZeroRowTakesEveryDefault)
{
    const VehicleModel m = Build(CarPhysicsRow{});
    EXPECT_FLOAT_EQ(m.mass, 1200.0f);
    EXPECT_EQ(m.wheelCount, 4);
    const VehicleSuspension& s = m.suspension[0];
    EXPECT_FLOAT_EQ(m.wheels[0].radius, 0.32f);
    // A quarter of the weight: 1200 x 9.81 / 4.
    EXPECT_FLOAT_EQ(s.staticLoad, 2943.0f);
    EXPECT_NEAR(s.springRate, 43200.0f, 0.5f);
    // The full length less the static compression: 2943 / 43200 is 0.068125, and 0.31 - 0.068125
    // is 0.241875.
    EXPECT_NEAR(s.restLength, 0.241875f, 1e-6f);
    EXPECT_NEAR(s.maxLength, 0.31f, 1e-6f);
    EXPECT_NEAR(s.bumpDamping, 2250.0f, 0.05f);
    EXPECT_NEAR(s.reboundDamping, 3600.0f, 0.1f);
    // The front axle lies at z = 0 and the rear 2.6 behind it; even wheels sit on the positive x
    // side.
    const float x[4] = {0.75f, -0.75f, 0.75f, -0.75f}, z[4] = {0.0f, 0.0f, -2.6f, -2.6f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(m.suspension[i].mountLocal[0], x[i]) << i;
        EXPECT_NEAR(m.suspension[i].mountLocal[2], z[i], 1e-6f) << i;
        EXPECT_TRUE(m.wheels[i].driven) << i;
    }
    EXPECT_TRUE(m.drivetrain.layout.all);
    // 1.5 x 1200 x 20 / 4 is 9000 a wheel, of which the front gets 60 % and the rear 40 %.
    EXPECT_FLOAT_EQ(m.wheels[0].maxBrakeTorque, 5400.0f);
    EXPECT_FLOAT_EQ(m.wheels[3].maxBrakeTorque, 3600.0f);
    // Reverse, neutral and five forward gears; the model starts in index 2, the first of the
    // forward ones.
    const float ratios[7] = {-4, 0, 1, 1, 1, 1, 1};
    EXPECT_EQ(m.drivetrain.gearCount, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(m.drivetrain.gearRatio[i], ratios[i]) << i;
    EXPECT_NEAR(m.drivetrain.finalDrive, 3.8001f, 1e-4f);
    // 30 degrees in radians.
    EXPECT_FLOAT_EQ(m.maxSteerAngle, 0.5235988f);
    EXPECT_EQ(m.steeringScale, 0.0f);
    EXPECT_EQ(m.drivetrain.gear, 2);
    const std::string log = Log();
    EXPECT_NE(log.find("Engine curve: synthesized (no torque blob, 200 BHP)"), std::string::npos) << log;
    EXPECT_NE(log.find("Vehicle tire: no tires.bnk profile (0 available, idx=-1) -- falling back to PLACEHOLDER"),
              std::string::npos)
        << log;
}

TEST_F(VehicleSetUpTest, WeightPicksTheTyreProfileAndStiffensTheSpring)
{
    struct Case {
        int32_t weight;
        int32_t profiles;
        int32_t index;
    };
    // The weight asks for an index and the number of profiles caps it: 3300 wants 5 but gets 2,
    // the last of three, and 1200 wants 1 but gets 0 when there is just one.
    for (const Case c : {Case{3300, 7, 5}, Case{3300, 3, 2}, Case{1200, 7, 1}, Case{1200, 1, 0}}) {
        CarPhysicsRow row;
        row.mass = c.weight;
        const VehicleModel m = Build(row, false, c.profiles);
        EXPECT_EQ(m.tyreProfileIndex, c.index) << c.weight << " " << c.profiles;
        EXPECT_FLOAT_EQ(m.wheels[0].loadCurveMaxLoad, 1000.0f + float(c.index));
    }
    CarPhysicsRow heavy, light;
    heavy.mass = 3600;
    light.mass = 3400;
    // Spring rate over weight: 2.5 times stiffer above 3500 kg.
    const float perKgHeavy = Build(heavy).suspension[0].springRate / 3600.0f;
    const float perKgLight = Build(light).suspension[0].springRate / 3400.0f;
    EXPECT_NEAR(perKgHeavy / perKgLight, 2.5f, 1e-3f);
}

TEST_F(VehicleSetUpTest, AShortTyreProfileEntryIsNotRead)
{
    std::vector<uint8_t> shortEntry = testsupport::WriteTyreProfile(testsupport::TyreProfileSpec{});
    shortEntry.resize(383);
    const TyreProfileBytes view{shortEntry.data(), uint32_t(shortEntry.size())};
    // Both entries are cut short, so the chosen index 1 has no complete neighbour to fall back on.
    // The log still names that index, while the model reports -1 and keeps the placeholder's 8000.
    const TyreProfileBytes views2[2] = {view, view};
    VehicleSetUpSources src;
    src.profiles = views2;
    src.profileCount = 2;
    VehicleModel m;
    SetUpVehicleModel(m, src);
    EXPECT_EQ(m.tyreProfileIndex, -1);
    EXPECT_FLOAT_EQ(m.wheels[0].loadCurveMaxLoad, 8000.0f);
    EXPECT_NE(Log().find("no tires.bnk profile (2 available, idx=1)"), std::string::npos) << Log();
}

TEST_F(VehicleSetUpTest, ABikeRidesOnTheCentreLineOnItsRearWheel)
{
    const VehicleModel m = Build(CarPhysicsRow{}, true);
    EXPECT_EQ(m.wheelCount, 2);
    EXPECT_TRUE(m.isBike);
    // With both wheels at x = 0 there is no left and right pair, hence no anti-roll stiffness
    // below.
    EXPECT_EQ(m.suspension[0].mountLocal[0], 0.0f);
    EXPECT_EQ(m.suspension[1].mountLocal[0], 0.0f);
    EXPECT_FALSE(m.wheels[0].driven);
    EXPECT_TRUE(m.wheels[1].driven);
    EXPECT_TRUE(m.drivetrain.layout.singleRear);
    EXPECT_FALSE(m.drivetrain.layout.all);
    // Half the reverse ratio that a car gets from the same row.
    EXPECT_FLOAT_EQ(m.drivetrain.gearRatio[0], -2.0f);
    EXPECT_EQ(m.antiRollStiffnessFront, 0.0f);
}

TEST_F(VehicleSetUpTest, RevLimiterWindowAndDriveTypes)
{
    CarPhysicsRow row;
    EXPECT_GT(Build(row).drivetrain.engine.revCutWindow, 0.0f);
    // The category stays in the row for the builds that follow; only the drive type changes after
    // this.
    row.category = "G";
    EXPECT_EQ(Build(row).drivetrain.engine.revCutWindow, 0.0f);
    row.driveType = kRear;
    const VehicleModel rear = Build(row);
    EXPECT_TRUE(rear.drivetrain.layout.rear);
    EXPECT_FALSE(rear.wheels[0].driven);
    EXPECT_TRUE(rear.aids.lowSpeedSteerGrip);
    // Strings compare by pointer: an equal text elsewhere is not the drive-type string.
    static const char otherFront[] = "FWD";
    row.driveType = otherFront;
    EXPECT_TRUE(Build(row).drivetrain.layout.all);
}

TEST_F(VehicleSetUpTest, AHardcoreSetUpLeavesTheBrakeFactorAtTen)
{
    gPhysicsDebug.hardcoreMode = true;
    // The model is dropped: what counts is the factor of 10 left in the global.
    Build(CarPhysicsRow{});
    EXPECT_EQ(gVehicleBrakeFactor, 10.0f);
    // Turning the mode off does not restore 20, so the next car brakes with half the torque of the
    // default one, 2700 instead of 5400.
    gPhysicsDebug.hardcoreMode = false;
    const VehicleModel m = Build(CarPhysicsRow{});
    // 1.5 x 1200 x 10 / 4, 60 % in front.
    EXPECT_FLOAT_EQ(m.wheels[0].maxBrakeTorque, 0.6f * 4500.0f);
}

TEST_F(VehicleSetUpTest, TorqueBlobsAreCheckedAgainstTheirSize)
{
    const std::vector<std::pair<float, float>> points = {{100, 200}, {400, 350}, {700, 300}};
    struct Case {
        std::vector<uint8_t> blob;
        bool used;
    };
    std::vector<uint8_t> cut = testsupport::WriteTorqueBlob(points);
    cut.resize(cut.size() - 1);
    // The second argument replaces the point count in the blob while three points are still
    // stored. At 8 bytes for a pair of floats, 1 << 29 points come to 2^32 bytes, which wraps to 0
    // in 32 bits, so a size check done in that width would let the count through.
    const Case cases[] = {{testsupport::WriteTorqueBlob(points), true},
                          {cut, false},
                          {testsupport::WriteTorqueBlob(points, 1), false},
                          {testsupport::WriteTorqueBlob(points, 257), false},
                          {testsupport::WriteTorqueBlob(points, 1 << 29), false}};
    for (const Case& c : cases) {
        const EngineTorqueCurve torque{c.blob.data(), uint32_t(c.blob.size())};
        const VehicleModel m = Build(CarPhysicsRow{}, false, 0, &torque);
        // The blob has its highest torque, 350, at 400, so a peak exactly there tells the blob's
        // curve from the synthesized one.
        EXPECT_EQ(m.drivetrain.engine.speedAtPeakTorque == 400.0f, c.used) << c.blob.size();
    }
    EXPECT_NE(Log().find("Engine curve: torque blob (3 pts, 200 BHP)"), std::string::npos) << Log();
}
