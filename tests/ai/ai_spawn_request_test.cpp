// The spawn requests: a traffic car hidden at its request, set up one pool update later and
// shown at the next, the checks that refuse a request (busy, limits, spawn point), the cars
// that cannot be made, the traffic paints and the road block's placement across the road.

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/db_bot_row.h"
#include "support/log_capture.h"
#include "traffic_fixture.h"
#include "traffic_source_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// These tests drive a real AI pool over a two-lane road network, with a fake source standing
// behind it for models, cars and file reads. The pool has a single spawn request object, so a test
// must finish it, cancel it or clear the pool before another request can be accepted. Most tests
// make a request, step the pool or change the fake source's switches, and then compare the
// request's state and the number of free vehicles with what they were before. The fixture points
// the global AI and configuration at its own state for the length of one test and puts both back
// afterwards.
constexpr int32_t kSpawnTestModel = 100;

class AiSpawnRequestTest : public RoadNetworkTest {
protected:
    AiSpawnRequestTest()
    {
        gpAI = ai_.get();
        Bind(TwoLaneNetwork(300.0f));
        source_.ids = {kSpawnTestModel, AiTrafficTemplates::kPoliceCarId};
        // Only model 100 has a weight in the zone, so it is the one model a traffic request can
        // draw. The police car is among the source's ids without a weight here.
        WeightZone(gAiConfig.zones[0], {{kSpawnTestModel, 1.0f}});
        Pool().templates.zone = &gAiConfig.zones[0];
        Pool().templates.Init();
        // Reads are finished before each update, so an update finds the loads that an earlier one
        // began complete. The first test asserts that both models are loaded after these six
        // rounds.
        for (int32_t i = 0; i < 6; ++i) {
            source_.FinishLoads();
            Pool().templates.Update();
        }
    }
    ~AiSpawnRequestTest() override
    {
        // The pool lets go of its vehicles first, while gpAI and the configuration are still the
        // fixture's. The cars and the source are members, so they outlive this body and are still
        // there when the vehicles are removed.
        Pool().RemoveAll(false);
        gAiConfig = saved_;
        gpAI = savedAi_;
    }
    AiPool& Pool() { return ai_->pool; }
    // A position on road 1, a third of the way along.
    AiRoadPos OnRoad1()
    {
        AiRoadPos p;
        p.road = Road(1);
        p.segment = 0;
        p.piece = 0;
        p.forward = 1;
        p.t = 0.3f;
        return p;
    }
    // Counts by taking vehicles until Allocate returns null and then giving them all back, so the
    // pool ends with as many free as before. Comparing two counts shows whether a refused or
    // cancelled request kept a vehicle.
    int32_t FreeVehicles()
    {
        std::vector<AiVehicle*> taken;
        while (AiVehicle* v = Pool().Allocate())
            taken.push_back(v);
        for (AiVehicle* v : taken)
            Pool().Free(v);
        return int32_t(taken.size());
    }
    static bool Shown(const CarState* car)
    {
        return car && car->display && (car->display->displayFlags & VehicleBase::kDisplayShown) != 0;
    }
    // A registered vehicle of the kind driving a car of the model's template.
    AiVehicle* AddTemplateVehicle(int32_t kind)
    {
        // Each car is held by pointer, so the state address handed to Setup stays valid when the
        // vector grows.
        cars_.push_back(std::make_unique<FakeTrafficSource::Car>());
        AiVehicle* v = Pool().Allocate();
        v->Setup(kind, &cars_.back()->state, AiRoadPos::Empty(), 0, AiVehicle::kBehaviourNone,
                 AiVehicle::kControllerNone, AiVehicle::kNavigationNone, AiVehicle::kLocomotionNone, false);
        // Setup takes no template, so the link is made by hand; it marks the vehicle as one made
        // from a template.
        v->trafficTemplate = &Pool().templates.templates[0];
        Pool().Register(v);
        return v;
    }

    // Member initialisers run before the constructor's body, so these two hold the values from
    // before the fixture changes them.
    AiConfig saved_ = gAiConfig;
    GSAI* savedAi_ = gpAI;
    FakeTrafficSource source_;
    std::vector<std::unique_ptr<FakeTrafficSource::Car>> cars_;
};

TEST_F(AiSpawnRequestTest, ATrafficCarIsHiddenAtItsRequestSetUpAtTheNextUpdateAndShownAtTheOneAfter)
{
    ASSERT_EQ(Pool().templates.LoadedCount(), 2);
    testsupport::StderrLog log;
    ASSERT_TRUE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    AiSpawnRequest& request = Pool().spawnRequest;
    EXPECT_EQ(request.state, AiSpawnRequest::kStateCreated);
    CarState* car = request.car;
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->carId, kSpawnTestModel);
    EXPECT_FALSE(Shown(car));
    // The spawn point is a lane of the position's road, checked for occupants within 50 m.
    EXPECT_EQ(source_.occupiedChecks, (std::vector<float>{50.0f}));
    EXPECT_LT(request.lane, 2);
    // Busy: every further request is refused and takes no vehicle.
    const int32_t free = FreeVehicles();
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    EXPECT_EQ(Pool().RequestParkedSpawn(Matrix44{}, -1, nullptr), nullptr);
    EXPECT_EQ(FreeVehicles(), free);

    // The first update sets the car up and puts its vehicle on the pool's list, but the car stays
    // hidden and the request stays busy, so the request made at the end of this step is still
    // refused.
    Pool().Update(0.02f, 1.0f);
    EXPECT_EQ(request.state, AiSpawnRequest::kStateSetUp);
    EXPECT_FALSE(Shown(car));
    ASSERT_EQ(Pool().VehicleCount(), 1);
    AiVehicle* vehicle = Pool().VehicleAt(0);
    EXPECT_EQ(vehicle->Car(), car);
    EXPECT_EQ(vehicle->kind, AiVehicle::kKindTraffic);
    EXPECT_EQ(vehicle->behaviourType, AiVehicle::kBehaviourTraffic);
    EXPECT_EQ(vehicle->trafficTemplate, Pool().templates.FindLoaded(kSpawnTestModel));
    EXPECT_GE(car->colourIndex, 1);
    EXPECT_LE(car->colourIndex, 11);
    EXPECT_NE(log.Stop().find("Assertion failure: 'false && \"UNIMPLEMENTED\"'"), std::string::npos);
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));

    // The second update shows the car, frees the request for the next caller and adds one to the
    // template's spawn total.
    Pool().Update(0.02f, 1.02f);
    EXPECT_TRUE(request.Idle());
    EXPECT_TRUE(Shown(car));
    EXPECT_EQ(Pool().templates.FindLoaded(kSpawnTestModel)->spawnedTotal, 1);
}

TEST_F(AiSpawnRequestTest, APoliceRequestTakesThePoliceModelAndFallsBackToTrafficWithoutIt)
{
    ASSERT_TRUE(Pool().RequestTrafficSpawn(OnRoad1(), true));
    EXPECT_EQ(Pool().spawnRequest.car->carId, AiTrafficTemplates::kPoliceCarId);
    EXPECT_TRUE(Pool().spawnRequest.policeCar);
    Pool().Update(0.02f, 1.0f);
    EXPECT_EQ(Pool().VehicleAt(0)->kind, AiVehicle::kKindCop);
    // Only one update has run, so the request is still in progress. RemoveAll has to clear it
    // along with the vehicle, or the next request would be refused as busy.
    Pool().RemoveAll(false);
    // Without the police model (evicted, as the cinematics do) the request gets a traffic car
    // and loses its police flag.
    Pool().templates.Unload(*Pool().templates.FindLoaded(AiTrafficTemplates::kPoliceCarId));
    // The count is lowered by hand, in step with the unload, so that both say there is no police
    // model left.
    --Pool().templates.policeTemplateCount;
    ASSERT_TRUE(Pool().RequestTrafficSpawn(OnRoad1(), true));
    EXPECT_EQ(Pool().spawnRequest.car->carId, kSpawnTestModel);
    EXPECT_FALSE(Pool().spawnRequest.policeCar);
}

TEST_F(AiSpawnRequestTest, ACarThatCannotBeMadeOrOverlapsAnotherIsDroppedAndItsVehicleFreed)
{
    const int32_t free = FreeVehicles();
    source_.overlap = true;
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    EXPECT_TRUE(Pool().spawnRequest.Idle());
    EXPECT_EQ(FreeVehicles(), free);
    // The overlap is found only once the car exists, so the car has to be handed back to the
    // source, and the template's reference count has to return to 0.
    ASSERT_EQ(source_.released.size(), 1u);
    EXPECT_EQ(Pool().templates.FindLoaded(kSpawnTestModel)->resources->refCount, 0);

    source_.overlap = false;
    // With the source making no cars, traffic, parked and road block requests must each fail and
    // return the vehicle they took.
    source_.refuseCars = true;
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    EXPECT_EQ(Pool().RequestParkedSpawn(Matrix44{}, -1, nullptr), nullptr);
    EXPECT_FALSE(Pool().RequestRoadBlockSpawn(OnRoad1(), 0.0f));
    EXPECT_EQ(FreeVehicles(), free);

    // An occupied spawn point, a road without lanes that way: nothing is taken.
    source_.refuseCars = false;
    source_.occupied = true;
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    EXPECT_FALSE(Pool().RequestTrafficSpawn(AiRoadPos::Empty(), false));
    EXPECT_EQ(FreeVehicles(), free);
}

TEST_F(AiSpawnRequestTest, CancellingABotLoadEndsWhenTheFileServiceNoLongerHoldsTheRead)
{
    const int32_t free = FreeVehicles();
    AiSpawnRequest& request = Pool().spawnRequest;
    // The request is filled in by hand to stand in the middle of a bot load: it owns a vehicle and
    // a read that has not finished.
    request.kind = AiSpawnRequest::kKindBot;
    request.state = AiSpawnRequest::kStateLoading;
    request.vehicle = Pool().Allocate();
    request.resources = source_.BeginLoad(900, 0, true);
    ASSERT_EQ(source_.LoadState(request.resources), 0);
    // The read is lost: nothing will finish it, and the wait must not hang.
    source_.holdingReads = false;
    const int32_t pumps = source_.pumps;
    request.Cancel();
    EXPECT_TRUE(request.Idle());
    EXPECT_EQ(request.resources, nullptr);
    // Cancel pumps the file service once, sees that the read is no longer held and stops waiting.
    // It still unloads the resources and frees the vehicle.
    EXPECT_EQ(source_.pumps - pumps, 1);
    EXPECT_EQ(source_.unloaded, (std::vector<int32_t>{900}));
    EXPECT_EQ(FreeVehicles(), free);
}

TEST_F(AiSpawnRequestTest, TheTrafficLimitCountsTemplateCarsButNotParkedOnes)
{
    gAiConfig.TrafficMaxCount = 8;
    for (int32_t i = 0; i < 6; ++i)
        AddTemplateVehicle(AiVehicle::kKindTraffic);
    for (int32_t i = 0; i < 2; ++i)
        AddTemplateVehicle(AiVehicle::kKindParked);
    EXPECT_TRUE(Pool().RequestTrafficSpawn(OnRoad1(), false));
    // Frees the request again, so that being busy cannot be the reason for the refusal at the end.
    Pool().spawnRequest.Cancel();
    AddTemplateVehicle(AiVehicle::kKindTraffic);
    ASSERT_EQ(Pool().ListCount(AiPool::kListFromTemplate), 10);
    EXPECT_FALSE(Pool().RequestTrafficSpawn(OnRoad1(), false));
}

TEST_F(AiSpawnRequestTest, AParkedCarIsRaisedOnItsSpotAndTheParkedLimitHolds)
{
    gAiConfig.ParkedMaxCount = 1;
    Matrix44 spot;
    spot.row[3] = Vec4{50.0f, 2.0f, 60.0f, 1.0f};
    int owner = 0;
    AiVehicle* vehicle = Pool().RequestParkedSpawn(spot, 3, &owner);
    ASSERT_NE(vehicle, nullptr);
    CarState* car = Pool().spawnRequest.car;
    Pool().Update(0.02f, 1.0f);
    EXPECT_EQ(vehicle->kind, AiVehicle::kKindParked);
    EXPECT_EQ(vehicle->locoParked.ownerEntity, &owner);
    // The spot is at ground level and the car is lifted by half its height: on a spot at y = 2, a
    // car 1.5 high gets y = 2.75.
    EXPECT_FLOAT_EQ(car->motion.worldTransform.row[3].y, 2.0f + 0.5f * car->GetDimensions().y);
    // The second update completes the request, so the refusal below comes from the parked limit of
    // 1 and not from a busy request.
    Pool().Update(0.02f, 1.02f);
    EXPECT_EQ(Pool().RequestParkedSpawn(spot, 3, &owner), nullptr);
}

TEST(AiTrafficPaint, TheLastTwoCharactersOfAColourRowGiveThePaintNumber)
{
    const struct {
        const char* name;
        // Numbers are held between 1 and 11: RED12 is cut to 11 and A0 is raised to 1. A name
        // shorter than two characters gives 0, which is no paint.
        int32_t number;
    } cases[] = {{"BLUE07", 7}, {"A0", 1}, {"X", 0}, {"", 0}, {"RED11", 11}, {"RED12", 11}, {"CAR03", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(AiTrafficPaintNumber(c.name), c.number) << c.name;
}

TEST_F(AiSpawnRequestTest, TrafficPaintsComeFromTheColourRowsOrAreDrawnFromOneToEleven)
{
    auto& car = *source_.cars.emplace_back(std::make_unique<FakeTrafficSource::Car>());
    car.state.carId = 555;
    AiSpawnRequest& request = Pool().spawnRequest;
    request.car = &car.state;
    source_.colours[555] = {"PAINT07"};
    EXPECT_EQ(request.AssignTrafficPaint(), 7);
    EXPECT_EQ(car.state.colourIndex, 7);
    source_.colours[555] = {"B0"};
    EXPECT_EQ(request.AssignTrafficPaint(), 1);
    // Without colour rows the paint is drawn at random.
    source_.colours[555].clear();
    std::set<int32_t> drawn;
    // With even odds, one given number is missed by all 200 draws with a chance of (10/11)^200,
    // about 5e-9, so seeing all eleven is a dependable check.
    for (int32_t i = 0; i < 200; ++i) {
        const int32_t n = request.AssignTrafficPaint();
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 11);
        drawn.insert(n);
    }
    EXPECT_EQ(drawn.size(), 11u);
    // The car was set by hand, so it is taken out again before the fixture's RemoveAll can find it
    // in the request.
    request.car = nullptr;
}

TEST_F(AiSpawnRequestTest, ARoadBlockStandsAcrossTheRoadSkewedByAtMostFourTenthsOfARadian)
{
    const AiVec4 side = OnRoad1().GetSideVector();
    float largest = 0.0f;
    for (int32_t i = 0; i < 24; ++i) {
        ASSERT_TRUE(Pool().RequestRoadBlockSpawn(OnRoad1(), 0.0f));
        const Matrix44& m = Pool().spawnRequest.transform;
        const Vec4& forward = m.row[2];
        // The absolute value accepts a car facing either side of the road. A skew of 0.4 rad gives
        // a cosine of about 0.921.
        const float cosine = std::fabs(forward.x * side.x + forward.z * side.z);
        // Rounding can bring the cosine slightly above 1, where acos would return NaN, hence the
        // cap.
        const float angle = std::acos(std::min(cosine, 1.0f));
        EXPECT_LE(angle, 0.4f + 1e-4f);
        largest = std::max(largest, angle);
        EXPECT_EQ(Pool().spawnRequest.car->carId, AiTrafficTemplates::kPoliceCarId);
        // Clears the request, which would otherwise refuse the next round as busy.
        Pool().RemoveAll(false);
    }
    // The skew is drawn, not fixed.
    EXPECT_GT(largest, 0.1f);
}

} // namespace

namespace {

TEST_F(AiSpawnRequestTest, ABotWhoseCarIsMissingIsRefusedWithNothingAllocated)
{
    std::vector<DbBotRow> rows(1);
    // The row's home district is taken from the spawn position itself, so the bot fits the place
    // and only its missing car can stand in the way.
    rows[0].homeDistrict = AiDistrictOfRoadPos(OnRoad1());
    rows[0].carId = 4321;
    rows[0].spawnWeight = 1.0f;
    ai_->botManager.table = AiBotTable(&rows);
    const int32_t free = FreeVehicles();
    source_.everyCarInDatabase = false;
    EXPECT_FALSE(Pool().RequestBotSpawn(OnRoad1()));
    EXPECT_TRUE(Pool().spawnRequest.Idle());
    EXPECT_EQ(Pool().spawnRequest.resources, nullptr);
    EXPECT_EQ(FreeVehicles(), free);
    // The same bot with its car in the database starts loading it.
    source_.everyCarInDatabase = true;
    EXPECT_TRUE(Pool().RequestBotSpawn(OnRoad1()));
    EXPECT_EQ(Pool().spawnRequest.kind, AiSpawnRequest::kKindBot);
    EXPECT_EQ(Pool().spawnRequest.botId, 0);
    // The read is finished first, so Cancel has no pending load to wait for.
    source_.FinishLoads();
    Pool().spawnRequest.Cancel();
    EXPECT_EQ(FreeVehicles(), free);
    // The table was built from the address of the local rows, so it is replaced before they go out
    // of scope.
    ai_->botManager.table = AiBotTable();
}

} // namespace
