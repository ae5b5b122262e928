// The physics service: its frame plan and late-step rule, install and release with and
// without "PhysThread", stepping bodies, the drawn transforms between steps and the shift of
// every body with the floating origin; the slots whose item blocks cannot be had.
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/surface_materials.h"
#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/prt_writer.h"
#include "support/replay_speed.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// A frame is cut into the fewest equal steps that are no longer than 1 / rate, with five as the
// ceiling and one as the floor. At rate 100 the period is 0.01: 0.033 needs four steps of 0.033 /
// 4 = 0.00825.
TEST(PhysicsFramePlan, FrameTimeBecomesAtMostFiveEqualSteps)
{
    struct Case {
        float delta;
        int32_t count;
        float stepTime;
    };
    // 0.5 would need fifty steps; it gets five of 0.01, so 0.45 of the frame is dropped instead of
    // stretching the steps. 0.02 must give two steps, not three through rounding, and a frame of 0
    // still gives one step, of length 0.
    const Case cases[] = {{0.033f, 4, 0.00825f}, {0.5f, 5, 0.01f}, {0.02f, 2, 0.01f}, {0.025f, 3, 0.025f / 3.0f},
                          {0.0f, 1, 0.0f},       {0.01f, 1, 0.01f}};
    for (const Case& c : cases) {
        const FrameSteps plan = PlanFrameSteps(100, c.delta);
        EXPECT_EQ(plan.count, c.count) << c.delta;
        EXPECT_NEAR(plan.stepTime, c.stepTime, 1e-6f) << c.delta;
    }
    // A rate of 0 plans no step at all, unlike a frame time of 0, which plans one.
    EXPECT_EQ(PlanFrameSteps(0, 0.1f).count, 0);
    // The late-step rule is not a plain upper limit: 0.03 comes back as 0.0111111, while the
    // shorter 0.02 passes unchanged.
    EXPECT_NEAR(ClampStepTime(0.03f), 0.0111111f, 1e-6f);
    EXPECT_FLOAT_EQ(ClampStepTime(0.02f), 0.02f);
}

// Every third item block fails: those slots stay empty (capacity 0) with an assertion report
// each, the others get their zeroed 256 items, and the installation goes on.
uint64_t* SlotTestEveryThirdBlock(size_t count)
{
    // Counts over the life of the process and is not reset, so the index arithmetic of the test
    // rests on its seven road slots taking calls 1 to 7.
    static int calls = 0;
    return ++calls % 3 == 0 ? nullptr : GSPhysics::NewItemBlock(count);
}
bool SlotTestEveryThirdReserve(std::vector<GSPhysics::SectorSlotItem>& items, size_t count)
{
    // A count of its own, so that the sector slots start at call 1 again and are not offset by the
    // seven road calls before them.
    static int calls = 0;
    return ++calls % 3 == 0 ? false : GSPhysics::ReserveSectorItems(items, count);
}
size_t SlotTestReports(const std::string& text)
{
    size_t count = 0;
    // The search resumes one character past the last hit; from the hit itself it would find the
    // same report for ever.
    for (size_t at = text.find("Assertion failure: 'it->pObjects'"); at != std::string::npos;
         at = text.find("Assertion failure: 'it->pObjects'", at + 1))
        ++count;
    return count;
}

// Both slot kinds take their allocator as a function argument, which lets the test make chosen
// slots fail. A failure has to stay local: the slot keeps capacity 0 and the slots after it are
// still filled.
TEST(PhysicsSlots, ABlockThatCannotBeHadIsReportedAndLeavesItsSlotEmpty)
{
    std::vector<GSPhysics::ItemSlot> roads;
    // Capturing starts before the allocation and Stop() ends it before the checks, so the text
    // holds just the reports of this one call.
    testsupport::StderrLog roadLog;
    GSPhysics::AllocateItemSlots(roads, GSPhysics::kRoadSectorSlots, &SlotTestEveryThirdBlock);
    const std::string roadText = roadLog.Stop();
    ASSERT_EQ(roads.size(), 7u);
    EXPECT_EQ(SlotTestReports(roadText), 2u) << roadText;
    for (size_t i = 0; i < roads.size(); ++i) {
        SCOPED_TRACE(i);
        // Calls 3 and 6 of the seven fail, which are the indices 2 and 5; hence two reports.
        const bool failed = (i + 1) % 3 == 0;
        EXPECT_EQ(roads[i].capacity, failed ? 0 : GSPhysics::kSlotItems);
        EXPECT_EQ(roads[i].items == nullptr, failed);
        if (!failed) {
            // Reading the last item shows that the zeroing reaches the end of the block. It is
            // guarded because a failed slot has a null items pointer.
            EXPECT_EQ(roads[i].items[GSPhysics::kSlotItems - 1], 0u);
        }
    }

    std::vector<GSPhysics::SectorSlot> sectors;
    testsupport::StderrLog sectorLog;
    GSPhysics::AllocateSectorSlots(sectors, GSPhysics::kSectorSlots, &SlotTestEveryThirdReserve);
    const std::string sectorText = sectorLog.Stop();
    ASSERT_EQ(sectors.size(), 64u);
    // Of 64 calls the failing ones are 3, 6 and so on up to 63, which makes 21.
    EXPECT_EQ(SlotTestReports(sectorText), 21u) << sectorText;
    EXPECT_EQ(sectors[2].capacity, 0);
    EXPECT_EQ(sectors[3].capacity, GSPhysics::kSlotItems);
    // A sector slot only reserves its room: the vector can hold 256 items but has none yet, where
    // a road slot's items exist already and are zero.
    EXPECT_GE(sectors[3].items.capacity(), size_t(GSPhysics::kSlotItems));
    EXPECT_EQ(sectors[3].items.size(), 0u);
}

// Rotation and translation are interpolated separately. Blending the two matrices element by
// element would fail here: halfway through a half turn the x axes (1, 0, 0) and (-1, 0, 0) cancel
// to zero length.
TEST(PhysicsInterpolation, HalfTurnSlerpsAndTranslationBlends)
{
    const Matrix44 a = MatrixFromRotationTranslation(PhysicsQuat{}, Vec4{0, 0, 0, 1});
    // At exactly half a turn both ways round are equally long, so the direction taken is left open
    // and the check below uses the absolute value of z.
    const Matrix44 b = MatrixFromRotationTranslation(QuatFromAxisAngle(Vec4{0, 1, 0, 0}, 3.14159265f), Vec4{4, 2, 0, 1});
    const Matrix44 m = InterpolateTransform(a, b, 0.5f);
    // Half of a half turn about y: the x axis points along -z or +z, never shrunk.
    EXPECT_NEAR(std::fabs(m.row[0].z), 1.0f, 1e-5f);
    EXPECT_NEAR(m.row[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(m.row[1].y, 1.0f, 1e-5f);
    // The translations (0, 0, 0) and (4, 2, 0) meet at (2, 1, 0); w is 1 at both ends and has to
    // stay 1.
    EXPECT_FLOAT_EQ(m.row[3].x, 2.0f);
    EXPECT_FLOAT_EQ(m.row[3].y, 1.0f);
    EXPECT_FLOAT_EQ(m.row[3].w, 1.0f);
    // Nearly equal rotations blend linearly; t = 0 gives A.
    const Matrix44 start = InterpolateTransform(b, b, 0.0f);
    EXPECT_NEAR(start.row[0].x, b.row[0].x, 1e-5f);
}

// Holds one service and the log it writes. The thread mode, the rate, the tuning values and the
// interpolation switch are globals, so they are set before a test and put back after it; otherwise
// one test's choice would reach the next.
class PhysicsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log has to be open before Install(), since tests look for lines written during the
        // installation.
        ASSERT_TRUE(LogOpen((dir / "physics.log").c_str()));
        LogSetVerbose(true);
        // Mode 0 makes Update() do the stepping, which keeps step counts exact. A test that wants
        // the thread sets mode 1 before it calls Install().
        physicsThreadMode = 0;
        physicsRate = 100;
    }
    void TearDown() override
    {
        // The pointer is null in tests that install nothing or that drop the service themselves.
        // Others have already called Release(), so it has to bear a second call.
        if (service)
            service->Release();
        service.reset();
        ResetPhysicsTuning();
        // Set by hand because one test switches it off.
        interpolationEnabled = true;
        LogResetForTests();
    }
    // Kept out of SetUp() so that a test can first choose the thread mode and the rate, or do
    // without an installed service.
    void Install()
    {
        service = std::make_unique<GSPhysics>();
        ASSERT_TRUE(service->Init(nullptr));
    }
    // The position is the centre of the cube and half is half its edge: with the default 0.5 a box
    // lying on a floor at height 0 has its centre at y = 0.5.
    BodyID Box(const Vec4& position, float half = 0.5f)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{half, half, half, 0});
        s.position = position;
        s.objectLayer = Layers::kMoving;
        return service->GetPhysicsSystem()->CreateAndAddBody(s, EActivation::Activate);
    }
    // The half height of 1 around y = -1 puts the top face at y = 0, the level that resting
    // heights are measured from.
    BodyID Floor()
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{50, 1, 50, 0});
        s.position = Vec4{0, -1, 0, 0};
        s.motionType = EMotionType::Static;
        s.objectLayer = Layers::kStatic;
        return service->GetPhysicsSystem()->CreateAndAddBody(s, EActivation::DontActivate);
    }
    // Reads the file anew on each call, so a caller sees what has been logged up to that moment.
    std::string Log() const { return dir.ReadFile("physics.log"); }

    testsupport::TempDir dir;
    std::unique_ptr<GSPhysics> service;
};

// Goes through a whole life of the service in mode 0: state after Init(), exact step counts, a
// fall onto the floor, and what Release() takes away.
TEST_F(PhysicsServiceTest, InstallWithoutThreadStepsInTheUpdate)
{
    Install();
    EXPECT_EQ(gpPhysics, service.get());
    EXPECT_STREQ(service->GetName(), "Service : Physics");
    EXPECT_FALSE(service->IsThreadRunning());
    EXPECT_EQ(service->GetVehicleSlotCount(), 32);
    EXPECT_EQ(service->GetTyreModelCount(), 0);
    EXPECT_FALSE(service->GetProbeSphere().IsInvalid());
    // Masking both bits and comparing with one checks two things together: the world is ready and
    // stepping is not blocked.
    EXPECT_EQ(service->GetFlags() & (GSPhysics::kFlagWorldReady | GSPhysics::kFlagSteppingBlocked),
              GSPhysics::kFlagWorldReady);
    // The texts are matched literally, including the spelling "Intall", so a change to the message
    // in the service has to be made here too.
    for (const char* line : {"Intall BEGIN", "Install Pacejaka Tire models", "Initialise Physics Cars",
                             "HeightFields Creation", "Sectors Creation", "Road Sectors Creation",
                             "Road Phantom Manager Creation"})
        EXPECT_NE(Log().find(line), std::string::npos) << line;

    Floor();
    const BodyID box = Box(Vec4{0, 2, 0, 0});
    // Steps are counted from here, so the test does not depend on where the counter stands after
    // the installation.
    const uint32_t before = service->GetStepCounter();
    service->Update(0.0f, 0.033f);
    EXPECT_EQ(service->GetStepCounter() - before, 4u);
    // A paused frame steps once without moving anything.
    const float y = service->GetPhysicsSystem()->GetPosition(box).y;
    // The frame plan turns a frame of 0 into one step of length 0. The counter goes from 4 to 5,
    // yet the height must be identical, which is why it is compared without a tolerance.
    service->Update(0.0f, 0.0f);
    EXPECT_EQ(service->GetStepCounter() - before, 5u);
    EXPECT_EQ(service->GetPhysicsSystem()->GetPosition(box).y, y);
    // A hundred frames of 0.02 are two seconds. The fall from 2 to 0.5 takes roughly 0.55 of them,
    // and the rest lets the box settle before its height is checked.
    for (int i = 0; i < 100; ++i)
        service->Update(0.0f, 0.02f);
    EXPECT_NEAR(service->GetPhysicsSystem()->GetPosition(box).y, 0.5f, 0.02f);
    // Without a thread nothing is interpolated.
    EXPECT_EQ(service->GetInterpolationFactor(), 1.0f);

    // Released inside the test to look at the emptied service; the object itself lives until
    // TearDown().
    service->Release();
    EXPECT_EQ(service->GetPhysicsSystem(), nullptr);
    EXPECT_EQ(service->GetVehicleSlotCount(), 0);
    EXPECT_FALSE(service->GetFlags() & GSPhysics::kFlagWorldReady);
}

TEST_F(PhysicsServiceTest, NormalModeRunsPhysThreadUntilRelease)
{
    // Chosen before Install(), because the thread is expected to be running as soon as the
    // installation returns.
    physicsThreadMode = 1;
    Install();
    ASSERT_TRUE(service->IsThreadRunning());
    const BodyID box = Box(Vec4{0, 10, 0, 0});
    service->Update(0.0f, 0.016f); // clears the pause: the thread now moves bodies
    // The thread runs on its own clock, so the test waits for a number of steps and not for a
    // fixed time, which a slow machine could miss.
    testsupport::WaitUntil("ten steps of the physics thread", [&] { return service->GetStepCounter() >= 10; },
                           std::chrono::milliseconds(5));
    EXPECT_GE(service->GetStepCounter(), 10u);
    EXPECT_FLOAT_EQ(service->GetPhysicsPeriod(), 0.01f);
    {
        // The thread keeps moving the box while the test reads it, so the position is read under
        // the physics lock. The scope ends before Release(), so that the test does not hold the
        // lock while the thread is being stopped.
        PhysicsLock lock;
        EXPECT_LT(service->GetPhysicsSystem()->GetPosition(box).y, 10.0f);
    }
    // Its value depends on when the call falls between two steps, so nothing but the range 0 to 1
    // can be checked.
    const float t = service->GetInterpolationFactor();
    EXPECT_GE(t, 0.0f);
    EXPECT_LE(t, 1.0f);
    service->Release();
    // Checked straight after the call without waiting: Release() returns with the thread already
    // stopped.
    EXPECT_FALSE(service->IsThreadRunning());
    EXPECT_EQ(service->GetThreadState(), GSPhysics::kThreadStopped);
}

// Walks through the cases in which the drawn transform may blend two step snapshots and those in
// which it must fall back to the body's current transform. The flag reports whether the snapshots
// were fresh.
TEST_F(PhysicsServiceTest, DrawnTransformUsesOnlyFreshNearSnapshots)
{
    physicsThreadMode = 1;
    physicsRate = 1; // the thread's first step comes after a second: the test steps by hand
    Install();
    const BodyID box = Box(Vec4{0, 10, 0, 0});
    service->Update(0.0f, 0.016f);
    // Two steps are needed to have two snapshots to draw between.
    service->Step(0.01f, 0.0f);
    service->Step(0.01f, 0.0f);
    Matrix44 drawn;
    bool flag = false;
    ASSERT_TRUE(service->GetBodyRenderTransform(box, drawn, flag));
    EXPECT_TRUE(flag);
    const float now = service->GetPhysicsSystem()->GetPosition(box).y;
    // The box is falling, so the older snapshot is the higher one. The drawn height lies from the
    // latest position up to the starting height of 10, with a little slack for rounding.
    EXPECT_GE(drawn.row[3].y, now - 1e-5f); // between the last two steps: not below the latest
    EXPECT_LE(drawn.row[3].y, 10.0f);

    // A 5-unit jump is drawn where the body is at once.
    {
        PhysicsLock lock;
        // From just under 10 to 20 is a jump of about ten units. Blending from the old snapshots
        // would show the box sliding through the gap.
        service->GetPhysicsSystem()->SetPosition(box, Vec4{0, 20, 0, 0}, EActivation::Activate);
    }
    ASSERT_TRUE(service->GetBodyRenderTransform(box, drawn, flag));
    EXPECT_FLOAT_EQ(drawn.row[3].y, 20.0f);

    // A body that slept through the latest step has an old stamp: drawn at its transform.
    service->Step(0.01f, 0.0f);
    {
        PhysicsLock lock;
        service->GetPhysicsSystem()->DeactivateBody(box);
    }
    // This step raises the step counter but not the sleeping box's stamp, and that difference is
    // what marks its snapshots as old.
    service->Step(0.01f, 0.0f);
    ASSERT_TRUE(service->GetBodyRenderTransform(box, drawn, flag));
    EXPECT_FALSE(flag);
    EXPECT_FLOAT_EQ(drawn.row[3].y, service->GetPhysicsSystem()->GetPosition(box).y);
    // An invalid id is answered with false and not with a made-up transform.
    EXPECT_FALSE(service->GetBodyRenderTransform(BodyID(), drawn, flag));

    // nophysinterp: never interpolated.
    interpolationEnabled = false;
    // The factor is 1 here although the service runs its thread, so the switch overrides the
    // thread mode.
    EXPECT_EQ(service->GetInterpolationFactor(), 1.0f);
}

// The shift is subtracted from the body positions: x 10 - 100 = -90, z 10 - (-50) = 60. A zero
// shift has to leave no trace, neither a log line nor a count.
TEST_F(PhysicsServiceTest, OriginShiftMovesEveryBodyAndLogsTheCount)
{
    Install();
    const BodyID a = Box(Vec4{10, 5, 10, 0});
    const BodyID b = Box(Vec4{-3, 1, 7, 0});
    // The origin starts at zero, so the shift and the new origin are the same vector here.
    const Vec4 zero{}, d{100, 0, -50, 0}, newOrigin{100, 0, -50, 0};
    const uint32_t stamp = service->GetStepCounter();
    service->OnOriginShift(&zero, &zero, &zero);
    EXPECT_EQ(Log().find("World origin stepped"), std::string::npos);
    EXPECT_EQ(service->GetStepCounter(), stamp);

    service->OnOriginShift(&d, &zero, &newOrigin);
    const Vec4 pa = service->GetPhysicsSystem()->GetPosition(a), pb = service->GetPhysicsSystem()->GetPosition(b);
    EXPECT_FLOAT_EQ(pa.x, -90.0f);
    EXPECT_FLOAT_EQ(pa.z, 60.0f);
    EXPECT_FLOAT_EQ(pb.x, -103.0f);
    // The shift counts as one step although no step was run.
    EXPECT_EQ(service->GetStepCounter(), stamp + 1);
    // Both boxes and the probe sphere.
    EXPECT_NE(Log().find("World origin stepped by (100.0, 0.0, -50.0) -> (100.0, 0.0, -50.0); moved 3 physics bodies"),
              std::string::npos);
}

// A body taken out of the world (a car whose collision is off while it is recovered) moves
// with the origin as well, so that it comes back where it was: left behind, a followed car
// would drag the origin a whole shift further on every frame.
TEST_F(PhysicsServiceTest, OriginShiftAlsoMovesBodiesTakenOutOfTheWorld)
{
    Install();
    PhysicsSystem& system = *service->GetPhysicsSystem();
    const BodyID held = Box(Vec4{-48593.5f, 0, -52509.5f, 0});
    // The body leaves the world but keeps its id and its position, so it can still be asked for
    // and moved.
    system.RemoveBody(held);
    // Stops the test if the premise fails: a box still in the world would pass the checks below
    // without showing anything new.
    ASSERT_FALSE(system.IsAdded(held));
    const Vec4 zero{}, d{-48593.5f, 0, -52509.5f, 0};
    service->OnOriginShift(&d, &zero, &d);
    const Vec4 p = system.GetPosition(held);
    EXPECT_NEAR(p.x, 0.0f, 0.01f);
    EXPECT_NEAR(p.z, 0.0f, 0.01f);
    // Back in the world it lies at the new origin.
    system.AddBody(held, EActivation::Activate);
    EXPECT_NEAR(system.GetPosition(held).x, 0.0f, 0.01f);
}

// The mode is worked out anew from the requests on each call: stop gives 2 and hold gives 3. With
// the lock set the call leaves the mode as it is.
TEST_F(PhysicsServiceTest, DrivingControlFollowsTheRequestsUnlessLocked)
{
    Install();
    PhysicsVehicle& v = *service->GetVehicleSlot(0);
    service->playerStopRequest = 1;
    service->ApplyDrivingInputs(v);
    EXPECT_EQ(v.inputOverrideMode, 2);
    // The stop request is still set, so the 3 below shows that hold wins over stop.
    service->playerHoldRequest = 1;
    service->ApplyDrivingInputs(v);
    EXPECT_EQ(v.inputOverrideMode, 3);
    v.overrideLock = 1;
    // With both requests gone, the 3 that remains can only come from the lock.
    service->playerHoldRequest = service->playerStopRequest = 0;
    service->ApplyDrivingInputs(v);
    EXPECT_EQ(v.inputOverrideMode, 3);
}

// Three sources of an index: the material of the shape (7), the chassis tag of a body without a
// material (18), and the fallback for an id that names no body (47).
TEST_F(PhysicsServiceTest, SurfaceIndexComesFromTheShapeMaterial)
{
    Install();
    BodyCreationSettings s;
    s.shape = Shape::CreateBox(Vec4{1, 1, 1, 0}, 0.05f, SurfaceMaterialTable::Get(7));
    s.motionType = EMotionType::Static;
    const BodyID road = service->GetPhysicsSystem()->CreateAndAddBody(s, EActivation::DontActivate);
    // The settings are reused, so the new shape has to replace the one with material 7; otherwise
    // the chassis would carry that material as well.
    s.shape = Shape::CreateBox(Vec4{1, 1, 1, 0});
    s.userData = BodyTags::kChassis;
    const BodyID chassis = service->GetPhysicsSystem()->CreateAndAddBody(s, EActivation::DontActivate);
    EXPECT_EQ(service->GetSurfaceIndex(road, {}), 7u);
    EXPECT_EQ(service->GetSurfaceIndex(chassis, {}), 18u);
    EXPECT_EQ(service->GetSurfaceIndex(BodyID(), {}), 47u);
}

} // namespace

namespace {

// The load of a hanging box is 1000 * 9.8 * 0.01, about 98 per step. The threshold 200 holds it
// and 50 does not.
TEST_F(PhysicsServiceTest, BreakableLinkBreaksPastItsThresholdAndWakesItsBodies)
{
    Install();
    PhysicsSystem& system = *service->GetPhysicsSystem();
    for (float threshold : {200.0f, 50.0f}) {
        BodyCreationSettings anchor;
        anchor.shape = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
        anchor.position = Vec4{0, 10, 0, 0};
        anchor.motionType = EMotionType::Static;
        const BodyID top = system.CreateAndAddBody(anchor, EActivation::DontActivate);
        const BodyID hanging = Box(Vec4{0, 8, 0, 0}); // 1000 kg: about 98 per step
        BreakableLink link;
        link.constraint = system.CreateFixedConstraint(top, hanging);
        link.bodyA = top;
        link.bodyB = hanging;
        link.threshold = threshold;
        link.breakable = 1;
        // Creating the constraint does not put it into the system; this call does, and the link
        // then refers to the same constraint.
        system.AddConstraint(link.constraint);
        // Replaces the whole list, so entry 0 is the link of this pass and not one left by the
        // pass before.
        service->GetBreakableLinks().assign(1, link);
        // A frame of 0.01 is exactly one step at rate 100. A frame cut into shorter steps would
        // lower the load per step and so change which threshold breaks.
        for (int i = 0; i < 5; ++i)
            service->Update(0.0f, 0.01f);
        const BreakableLink& after = service->GetBreakableLinks()[0];
        EXPECT_EQ(after.broken, threshold < 98.0f ? 1 : 0) << threshold;
        // A broken link lets go of its constraint as well, so the pointer tells the same as the
        // broken mark.
        EXPECT_EQ(after.constraint == nullptr, threshold < 98.0f) << threshold;
        EXPECT_TRUE(system.IsActive(hanging));
    }
}

} // namespace

namespace {

// A tyre bank of `models` type-11/2 entries around one entry of another type.
std::vector<uint8_t> TyreBank(int models)
{
    std::vector<testsupport::BnkEntrySpec> entries;
    testsupport::BnkEntrySpec other;
    other.path = "Physics\\Readme.txt";
    other.type = 11;
    // Shares type 11 with the tyres, so nothing but the subtype keeps it out of the list.
    other.subtype = 3;
    other.data = {'x'};
    // Stands first in the bank, which makes a tyre's place in the list differ from its place in
    // the bank.
    entries.push_back(other);
    for (int i = 0; i < models; ++i) {
        testsupport::BnkEntrySpec tyre;
        tyre.path = "Physics\\Tyre" + std::to_string(i) + ".tir";
        tyre.type = 11;
        tyre.subtype = 2;
        // The one data byte is the tyre's number, by which the test recognises the order.
        tyre.data = {uint8_t(i)};
        entries.push_back(tyre);
    }
    return testsupport::WriteBnk(entries);
}

// Sixteen models is the limit: a bank of 18 lists the first 16, and the others are reported in the
// log and skipped.
TEST_F(PhysicsServiceTest, TyreModelsAreTheBanksType11Subtype2EntriesInOrder)
{
    struct Case {
        int models;
        int32_t listed;
    };
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{18, 16}}) {
        // A fresh service for each case, not installed: loading the models needs no physics world,
        // and no models carry over from the case before.
        GSPhysics physics;
        testsupport::MemoryBankFiles files;
        files.files["Physics/tires.bnk"] = TyreBank(c.models);
        physics.LoadTyreModels(&files, nullptr, "Physics/tires.bnk", false);
        // Has to be fatal, since the loop below dereferences a model for each listed index.
        ASSERT_EQ(physics.GetTyreModelCount(), c.listed) << c.models;
        for (int32_t i = 0; i < c.listed; ++i)
            EXPECT_EQ(physics.GetTyreModel(i)->data[0], uint8_t(i));
        // The index just past the last model gives null and not a stale or foreign entry.
        EXPECT_EQ(physics.GetTyreModel(c.listed), nullptr);
    }
    // Numbering starts at 0, so Tyre16 is the seventeenth model and the first one left out.
    EXPECT_NE(Log().find("tyre model 'Physics\\Tyre16.tir' past the first 16 ignored"), std::string::npos) << Log();
    // No bank: no models, and the installation goes on.
    GSPhysics missing;
    missing.LoadTyreModels(nullptr, nullptr, "Physics/tires.bnk", false);
    EXPECT_EQ(missing.GetTyreModelCount(), 0);
}

} // namespace

namespace {

// The world streaming service tells the physics service first, under the physics lock.
TEST_F(PhysicsServiceTest, WorldStreamingShiftReachesThePhysicsServiceUnderItsLock)
{
    GSWorldStreaming& streaming = *gpWorldStreaming;
    // The streaming service is brought up before the physics service, which then receives the
    // shift without the test connecting the two.
    ASSERT_TRUE(streaming.Init(nullptr));
    Install();
    const BodyID box = Box(Vec4{5, 1, 5, 0});
    struct LockProbe : StreamingCallback {
        void OnOriginShift(const Vec4*, const Vec4*, const Vec4*) override
        {
            // Both values are stored here and checked after UpdateOrigin(), because they are true
            // only at the moment of the callback: an owner other than 0 means that the lock is
            // held.
            heldDuringShift = service->GetLock().GetOwner() != 0;
            boxX = service->GetPhysicsSystem()->GetPosition(box).x;
        }
        GSPhysics* service = nullptr;
        BodyID box;
        bool heldDuringShift = false;
        float boxX = 0.0f;
    } probe;
    probe.service = service.get();
    probe.box = box;
    // The box lies near the old origin and the target 3000 units away, far enough for the origin
    // to step to the target.
    streaming.SetTarget(Vec4{3000, 0, 0, 1});
    streaming.UpdateOrigin();
    EXPECT_TRUE(probe.heldDuringShift);
    // The physics service moved its bodies before the other callbacks ran.
    EXPECT_FLOAT_EQ(probe.boxX, 5.0f - 3000.0f);
    EXPECT_FLOAT_EQ(streaming.GetOriginPoint().x, 3000.0f);
    // The target came in with w = 1; the origin keeps w = 0, so adding it to a point leaves the
    // point's w alone.
    EXPECT_EQ(streaming.GetOriginPoint().w, 0.0f);
    // Drawn positions come back absolute.
    Matrix44 drawn;
    bool flag = false;
    ASSERT_TRUE(service->GetBodyRenderTransform(box, drawn, flag));
    // The body is stored at -2995 and the origin of 3000 is added back. Floats of that size are
    // about 0.00024 apart, hence the wider tolerance.
    EXPECT_NEAR(drawn.row[3].x, 5.0f, 1e-3f);
    // The physics service goes first, while the streaming service that calls it is still up. The
    // null pointer then tells TearDown() that nothing is left to release.
    service->Release();
    service.reset();
    streaming.Release();
}

} // namespace

namespace {
// Stands outside the test because the hook's lambda captures nothing and can reach only a global.
std::vector<float> gReplayStepTimes;
} // namespace

// In state 5 the divisor shortens the step, 0.01 / 2 = 0.005, and the sub-step count repeats it.
// In state 0 both settings are ignored and one full step runs.
TEST_F(PhysicsServiceTest, APlayingReplaySlowsOrRepeatsTheSubSteps)
{
    Install();
    gPhysicsStepHooks.cameraPhysicsUpdate = [](float stepTime, float) { gReplayStepTimes.push_back(stepTime); };
    const struct {
        int32_t state, divisor, subSteps;
        std::vector<float> steps;
    } cases[] = {{5, 2, 1, {0.005f}}, {5, 1, 3, {0.01f, 0.01f, 0.01f}}, {0, 2, 3, {0.01f}}};
    for (const auto& c : cases) {
        testsupport::SetReplaySpeed(c.state, c.divisor, c.subSteps);
        gReplayStepTimes.clear();
        service->Step(0.01f, 0.0f);
        // The floats can be compared exactly, since halving 0.01f loses no bits.
        EXPECT_EQ(gReplayStepTimes, c.steps) << c.state << " " << c.divisor << " " << c.subSteps;
    }
    // The replay speed and the hook are globals that outlive the test, so both go back to their
    // resting state.
    testsupport::SetReplaySpeed();
    gPhysicsStepHooks.cameraPhysicsUpdate = nullptr;
}
