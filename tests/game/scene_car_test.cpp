// The showroom carousel over fake car services: appending (full, closed), the stream window
// around a centre (wrapping, empty entries, the retry while a car still loads), the car built
// at its place from its first frame, the waiting replacement, the fade, the steering-wheel
// raise and the parked car's driving control.
#include "game/scene_car.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "render/hierarchy_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// Records handed out by number; each loads while its flag says so.
struct FakeCarServices {
    // Held by unique_ptr so that a record keeps its address while the vector grows; the maps below
    // and the carousel refer to records by address.
    std::vector<std::unique_ptr<VehicleResources>> records;
    std::map<const VehicleResources*, int32_t> loadedCar; // car id asked for
    std::map<const VehicleResources*, bool> loading;
    std::vector<std::unique_ptr<CarState>> cars;
    std::vector<Matrix44> starts;
    std::vector<int32_t> loads; // car ids in load order
    int32_t freed = 0;

    // The service lambdas capture nothing and reach the fixture through this pointer, so only one
    // fixture can be in use at a time.
    static FakeCarServices*& Current()
    {
        static FakeCarServices* current = nullptr;
        return current;
    }
    FakeCarServices()
    {
        Current() = this;
        SceneCarServices& s = GetSceneCarServices();
        s.allocResources = [] {
            Current()->records.push_back(std::make_unique<VehicleResources>());
            return Current()->records.back().get();
        };
        // Only counts: the record stays alive until the fixture goes, so a late query by address
        // still finds a valid object.
        s.freeResources = [](VehicleResources*) { ++Current()->freed; };
        // A load does not end by itself; a test calls FinishAll to end all of them, which lets it
        // look at the carousel in between.
        s.loadResources = [](VehicleResources* r, int32_t carId, int32_t) {
            Current()->loadedCar[r] = carId;
            Current()->loading[r] = true;
            Current()->loads.push_back(carId);
            return true;
        };
        // A record that was not asked to load has no flag yet; the lookup adds one as false, so it
        // reports loaded.
        s.isLoaded = [](VehicleResources* r) { return !Current()->loading[r]; };
        s.isLoading = [](VehicleResources* r) { return Current()->loading[r]; };
        s.unloadResources = [](VehicleResources*) {};
        s.buildCar = [](VehicleResources* r, const Matrix44& start) {
            Current()->cars.push_back(std::make_unique<CarState>());
            Current()->cars.back()->carId = Current()->loadedCar[r];
            Current()->starts.push_back(start);
            return Current()->cars.back().get();
        };
        s.releaseCar = [](CarState*) {};
        s.cinematicPlaying = [] { return false; };
        s.indoorScene = [] { return true; };
    }
    // Where a test uses the fixture it is declared before its SceneCar, so the carousel is
    // destroyed first, while the fake services are still installed.
    ~FakeCarServices()
    {
        GetSceneCarServices() = SceneCarServices{};
        Current() = nullptr;
    }
    void FinishAll()
    {
        for (auto& [r, on] : loading)
            on = false;
    }
};

std::vector<int32_t> WindowOf(const SceneCar& cars)
{
    std::vector<int32_t> out;
    for (int32_t n = 0; n < SceneCar::kWindow && cars.GetWindow()[n] >= 0; ++n)
        out.push_back(cars.GetWindow()[n]);
    return out;
}

} // namespace

TEST(SceneCar, AppendingStopsWhenFullOrClosed)
{
    SceneCar cars;
    // The list holds 128 entries: the 129th call, with id 228, adds nothing, and index 127 keeps
    // 227.
    for (int32_t i = 0; i < 129; ++i)
        cars.AddCar(100 + i, 0, 0, 0);
    EXPECT_EQ(cars.Count(), 128);
    EXPECT_EQ(cars.GetEntry(127).carId, 227);
    SceneCar closed;
    closed.AddCar(5, -1, -1, -1);
    // An id of -1 appends an empty entry: it takes an index and counts in Count, but not in
    // CountCars.
    closed.AddCarById(-1);
    closed.closed = true;
    closed.AddCar(6, -1, -1, -1);
    EXPECT_EQ(closed.Count(), 2);
    EXPECT_EQ(closed.CountCars(), 1);
    EXPECT_FALSE(closed.IsEntryFilled(1));
    EXPECT_EQ(closed.GetEntry(1).interiorState, 2);
    // Released only while closed, which the release clears.
    SceneCar open;
    open.AddCar(5, -1, -1, -1);
    open.ReleaseCars();
    EXPECT_EQ(open.Count(), 1);
    closed.ReleaseCars();
    EXPECT_EQ(closed.Count(), 0);
    EXPECT_FALSE(closed.closed);
}

TEST(SceneCar, TheWindowTakesTheCentreThenOneForwardAndOneBack)
{
    FakeCarServices services;
    SceneCar cars;
    for (int32_t i = 0; i < 40; ++i)
        cars.AddCar(i, -1, -1, -1);
    cars.SelectStreamWindow(0);
    // From entry 0 the steps alternate +1 and -1 and wrap at 40: 1, then 39, 2, then 38, until 16
    // places are taken. Car ids equal indices here, so the load order can be compared with the
    // window itself.
    EXPECT_EQ(WindowOf(cars), (std::vector<int32_t>{0, 1, 39, 2, 38, 3, 37, 4, 36, 5, 35, 6, 34, 7, 33, 8}));
    EXPECT_EQ(services.loads, WindowOf(cars));
    SceneCar five;
    for (int32_t i = 0; i < 5; ++i)
        five.AddCar(i, -1, -1, -1);
    five.SelectStreamWindow(2);
    EXPECT_EQ(WindowOf(five), (std::vector<int32_t>{2, 3, 1, 4, 0}));
    // An empty centre takes a place but loads nothing.
    services.loads.clear();
    SceneCar gap;
    gap.AddCarById(-1);
    gap.AddCar(7, -1, -1, -1);
    gap.AddCar(8, -1, -1, -1);
    gap.SelectStreamWindow(0);
    EXPECT_EQ(WindowOf(gap), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(services.loads, (std::vector<int32_t>{7, 8}));
    EXPECT_FALSE(gap.GetEntry(0).streamed);
}

TEST(SceneCar, AWindowWaitsForACarThatStillLoadsBeforeItLoadsTheNewOnes)
{
    FakeCarServices services;
    SceneCar cars;
    for (int32_t i = 0; i < 40; ++i)
        cars.AddCar(i, -1, -1, -1);
    cars.SelectStreamWindow(0);
    services.loads.clear();
    // Entry 8 leaves the window while loading: nothing new loads until it has loaded.
    cars.SelectStreamWindow(20);
    // The window around 0 covers 33 to 39 and 0 to 8, the one around 20 covers 13 to 28. They
    // share no entry, so all 16 cars are new; the centre is kept until Update can apply it.
    EXPECT_EQ(cars.GetPendingWindowCenter(), 20);
    EXPECT_TRUE(services.loads.empty());
    services.FinishAll();
    cars.Update(0.0f);
    EXPECT_EQ(cars.GetPendingWindowCenter(), -1);
    EXPECT_EQ(services.loads.size(), 16u);
    EXPECT_FALSE(cars.GetEntry(0).streamed);
    EXPECT_TRUE(cars.GetEntry(20).streamed);
}

TEST(SceneCar, ACarGivenItsPlaceBeforeItIsBuiltStandsThereFromItsFirstFrame)
{
    FakeCarServices services;
    SceneCar cars;
    cars.AddCar(10, -1, -1, -1);
    cars.AddCar(11, -1, -1, -1);
    cars.SelectStreamWindow(0);
    Matrix44 place;
    place.row[3] = {5.0f, 0.0f, 7.0f, 1.0f};
    cars.SetPlacement(0, place);
    // Runs before any car exists; the place is kept with the entry and handed to buildCar once the
    // load is done.
    cars.ApplyPendingPlacements();
    EXPECT_EQ(cars.GetEntry(0).placementState, 3);
    EXPECT_EQ(cars.GetEntry(1).placementState, 0);
    services.FinishAll();
    cars.Update(0.1f);
    ASSERT_EQ(services.starts.size(), 2u);
    EXPECT_EQ(services.starts[0].row[3].x, 5.0f) << "built at its place";
    EXPECT_EQ(services.starts[1].row[3].x, 0.0f) << "no place given: the identity";
    ASSERT_NE(cars.GetCarState(0), nullptr);
    EXPECT_TRUE(cars.GetCarState(0)->carFlags & CarState::kNoWorldLighting) << "an indoor scene";
    // The fade starts in the update that builds the car and grows by 4 a second: 0.1 s gives 0.4,
    // and 0.2 s more would give 1.2, which is held at 1.
    EXPECT_FLOAT_EQ(cars.GetFade(0), 0.4f);
    cars.Update(0.2f);
    EXPECT_FLOAT_EQ(cars.GetFade(0), 1.0f);
}

TEST(SceneCar, AReplacementAskedWhileLoadingShowsOnlyAfterTheLoad)
{
    FakeCarServices services;
    SceneCar cars;
    cars.AddCar(10, -1, -1, -1);
    cars.SelectStreamWindow(0);
    CarDesc other;
    other.Assign(42, 1, 2, 3, 7);
    cars.ReplaceCar(&other, 0);
    EXPECT_EQ(cars.GetEntry(0).carId, -1) << "busy while the old car loads";
    EXPECT_TRUE(cars.GetEntry(0).streamed);
    cars.Update(0.0f);
    EXPECT_EQ(cars.GetEntry(0).carId, -1);
    services.FinishAll();
    // This update both takes the new car into the entry and starts its load, so a second FinishAll
    // and Update are needed before the car is built.
    cars.Update(0.0f);
    EXPECT_EQ(cars.GetEntry(0).carId, 42);
    EXPECT_EQ(cars.GetEntry(0).desc, &other);
    EXPECT_EQ(cars.GetEntry(0).colour, 1);
    EXPECT_EQ(services.loads, (std::vector<int32_t>{10, 42}));
    services.FinishAll();
    cars.Update(0.0f);
    ASSERT_NE(cars.GetCarState(0), nullptr);
    EXPECT_EQ(cars.GetCarState(0)->carId, 42);
}

TEST(SceneCar, TheSteeringWheelRisesByTheCamerasHeightByte)
{
    EXPECT_NEAR(SceneCar::SteeringWheelRaise(127), 0.0f, 1e-6f);
    EXPECT_NEAR(SceneCar::SteeringWheelRaise(0), -0.1f, 1e-6f);
    // The raise is (height - 127) / 127 * 0.1, so 127 is neutral and 255 gives 128 / 127 * 0.1, a
    // little over 0.1.
    EXPECT_NEAR(SceneCar::SteeringWheelRaise(255), 0.1008f, 1e-4f);
    HierarchyNode wheel;
    wheel.local.row[3] = {0.2f, 0.5f, 0.3f, 1.0f};
    SceneCar::AdjustSteeringWheel(&wheel, 0.05f);
    EXPECT_FLOAT_EQ(wheel.local.row[3].y, 0.55f);
    EXPECT_FLOAT_EQ(wheel.local.row[3].x, 0.2f);
    // Rows 1 and 2 show a tilt of 0.26 rad about X, applied besides the shift; the shift adds 0.05
    // to the height 0.5 and leaves X alone.
    EXPECT_FLOAT_EQ(wheel.local.row[1].y, std::cos(0.26f));
    EXPECT_FLOAT_EQ(wheel.local.row[1].z, std::sin(0.26f));
    EXPECT_FLOAT_EQ(wheel.local.row[2].y, -std::sin(0.26f));
    // The fallback rows of a car built without its own: 223 and 1502 drive 999 and 666.
    EXPECT_EQ(GSCarState::PhysicsRowOf(999), 223u);
    EXPECT_EQ(GSCarState::PhysicsRowOf(666), 1502u);
}

TEST(SceneCar, TheParkedControlHoldsTheCarStill)
{
    PhysicsVehicle vehicle;
    // Pedals and lights start in use, so that the checks see values the control overwrote and not
    // defaults.
    vehicle.driving.SetPedals(1.0f, 0.5f, 0.2f);
    vehicle.inputs.lightSwitch = 1;
    GetParkedPhysControl().ApplyDrivingInputs(vehicle);
    EXPECT_EQ(vehicle.driving.handbrake, 1.0f);
    EXPECT_EQ(vehicle.driving.throttle, 0.0f);
    EXPECT_EQ(vehicle.driving.gearSelection, 1);
    EXPECT_EQ(vehicle.driving.transmissionMode, 2);
    EXPECT_EQ(vehicle.inputs.lightSwitch, 0);
    EXPECT_EQ(&GetParkedPhysControl(), &GetParkedPhysControl());
}
