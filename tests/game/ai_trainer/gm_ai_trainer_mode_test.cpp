// The AI trainer's bench: which cars a run takes, its keys, a scripted brake run judged,
// fitted and saved, and the configuration it writes.
#include "game/ai_trainer/gm_ai_trainer.h"
#include "ai/ai_debug_draw.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"

#include "debug/debug_graph.h"
#include "game/scenaric/scenario_settings.h"
#include "world/streaming_manager.h"
#include "input/ka_dev.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// An ordinary car is 10 or 16; the other rows depart from that by a flag, the length or the id, so
// a wrong filter shows up as a particular id. The expected lists and indices in the tests below
// depend on the order of these rows.
std::vector<TrainerCarRow> TrainerTestRows()
{
    // id, usable, placeholder brand, bike, length, bank
    return {
        {10, true, false, false, 4500, true}, {11, true, true, false, 4000, false}, {12, true, false, true, 2000, true},
        {13, true, false, false, 6000, true}, {666, true, false, false, 4000, true}, {14, false, false, false, 4000, true},
        {15, true, false, false, 4000, false}, {16, true, false, false, 4100, true},
    };
}

class TrainerKeyboard : public Device {
public:
    // The controls carry the names a test passes in, so a key can be looked up by name without any
    // hardware behind the device.
    explicit TrainerKeyboard(const std::vector<const char*>& names)
    {
        AllocateControls(uint32_t(names.size()));
        for (size_t i = 0; i < names.size(); ++i)
            std::snprintf(Control(uint32_t(i)).name, sizeof Control(0).name, "%s", names[i]);
    }
    bool Acquire() override { return true; }
    bool Poll() override { return true; }
    // Sets the state of the whole keyboard: the named control goes down and the others are
    // released, and a name that matches none releases them all. The key stays down until the next
    // call, so repeated key handling sees it still held.
    void Press(const char* name)
    {
        for (uint32_t i = 0; i < controlCount; ++i)
            Control(i).state = std::string(Control(i).name) == name ? DeviceControl::kPressed : 0;
    }
};

// Stops in distance 0.5 v + 0.01 v^2; the fourth test never finishes.
class TrainerScript : public TrainerManoeuvres {
public:
    void StartBrakeTest(const Matrix44&, float speed, float) override
    {
        // Remembered because the stop distance is computed from the speed of the latest brake
        // test; the circle and acceleration starts merely count.
        current = speed;
        ++started;
    }
    void StartCircleTest(const Matrix44&, float) override { ++started; }
    void StartAccelTest(const Matrix44&, float, float) override { ++started; }
    // The count decides the state, so a stall lasts exactly as long as the fourth start is the
    // latest one. When the trainer gives up and starts a fifth, the script reports done again.
    int32_t GetSequenceState() const override { return started == 4 ? 1 : kSequenceDone; }
    float GetDuration() const override { return 2.0f; }
    // At speed 15 this gives 7.5 + 2.25 = 9.75. The run test expects the fit to recover the same
    // two coefficients, so they must change together with its expectations.
    float GetStopDistance() const override { return 0.5f * current + 0.01f * current * current; }
    float GetTopSpeed() const override { return 0.0f; }
    Vec4 GetCarPosition() const override { return Vec4{9216.0f, 0.0f, 8550.0f, 1.0f}; }
    float GetForwardSpeed() const override { return 1.0f; }
    float PredictBrakingDistance(float) const override { return 0.0f; }
    float PredictTurningSpeed(float) const override { return 0.0f; }
    float current = 0.0f;
    int32_t started = 0;
};

// A trainer cut off from the game: its files go under the temporary directory, and its car rows,
// spawning and clock are replaced by fixed answers. The directory object must outlive the bench's
// use of those files.
struct TrainerBench {
    explicit TrainerBench(const testsupport::TempDir& dir)
    {
        std::filesystem::create_directories(dir.Path() / "DataBase");
        trainer.dataRoot = dir.Path().string() + "/";
        trainer.carRows = TrainerTestRows;
        // Notes the id and reports success without making a car. The callback holds the bench's
        // own address, so a bench must not be copied or moved while its trainer may still call it.
        trainer.spawnCar = [this](int32_t carId) {
            spawned.push_back(carId);
            return true;
        };
        trainer.clock = [] { return 100.0; };
        // Results have their own order, separate from the car list: 15 has a result here but is
        // left out of the list, so car 16 is result 5 yet list entry 4.
        for (int32_t id : {10, 11, 12, 13, 15, 16}) {
            trainer.results.emplace_back();
            trainer.results.back().carId = id;
        }
        // Comes last because the list is built from the rows supplied above.
        trainer.BuildCarList(0);
    }
    GMAITrainer trainer;
    std::vector<int32_t> spawned;
};

} // namespace

// The bench is the start of everything that spawns while the trainer runs, and the world
// streams anew around it.
TEST(AiTrainerBench, ConstructionMakesTheBenchTheStartAndRestartsTheStreaming)
{
    const ScenaricSettings saved = gScenaricSettings;
    StreamingManager streaming;
    // The settings and the streaming pointer are globals shared with other tests, so both are put
    // back at the end. The inner block destroys the trainer while the local streaming manager is
    // still installed.
    StreamingManager* const before = gpStreamingManager;
    gpStreamingManager = &streaming;
    {
        GMAITrainer trainer;
        EXPECT_FLOAT_EQ(gScenaricSettings.defaultStartPosition[0], 9200.0f);
        EXPECT_FLOAT_EQ(gScenaricSettings.defaultStartPosition[2], 9200.0f);
        EXPECT_TRUE(streaming.sectorRefresh);
        EXPECT_TRUE(streaming.fullRefresh);
    }
    gpStreamingManager = before;
    gScenaricSettings = saved;
}

TEST(AiTrainerCarList, EachSelectionTakesItsCarsAndSkipsTheReservedAndTheBanklessOnes)
{
    // Selection 1 takes the placeholder row and 2 the usable rest; 3 takes the bike, 4 the 6000
    // long car but not the 4500 one. Selection 5 is the selected car alone and 6 runs from it to
    // the end: from 12 it takes 12 and 13, passes over 666, 14 and 15, and ends with 16.
    const struct {
        int32_t selection;
        int32_t selected;
        std::vector<int32_t> cars;
    } cases[] = {
        {0, 10, {10, 11, 12, 13, 16}}, // 666, the unusable 14 and the bankless 15 are left out
        {1, 10, {11}},                 // the placeholder brand needs no bank of its own
        {2, 10, {10, 12, 13, 16}},
        {3, 10, {12}},
        {4, 10, {13}},
        {5, 12, {12}},
        {6, 12, {12, 13, 16}},
        {6, 15, {}}, // the bankless selected car is never reached
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildTrainerCarList(TrainerTestRows(), c.selection, c.selected), c.cars)
            << TrainerSelectionName(c.selection) << " from " << c.selected;
    EXPECT_STREQ(TrainerSelectionName(6), "From Selected");
    // A number past the last selection gives an empty string, not null.
    EXPECT_STREQ(TrainerSelectionName(7), "");
}

TEST(AiTrainerKeys, QAtTheFirstCarSelectsTheLastAndTremaAfterFromSelectedGivesAllCars)
{
    testsupport::TempDir dir;
    TrainerBench bench(dir);
    TrainerKeyboard keys({"Q", "S", "TREMA"});
    bench.trainer.carIndex = 0;
    keys.Press("Q");
    bench.trainer.HandleTrainerKeys(&keys);
    // The list holds 10, 11, 12, 13 and 16, so stepping back from index 0 wraps to index 4.
    EXPECT_EQ(bench.trainer.carIndex, 4);
    EXPECT_EQ(bench.spawned, std::vector<int32_t>{16});
    // The current result is found by car id, since the list index 4 would point at car 13 in the
    // results.
    EXPECT_EQ(bench.trainer.results[size_t(bench.trainer.currentResult)].carId, 16);
    // During a run the car stays.
    bench.trainer.state = GMAITrainer::kBrakeTest;
    // Q is still held from before, so it is the running state that keeps the index from moving.
    bench.trainer.HandleTrainerKeys(&keys);
    EXPECT_EQ(bench.trainer.carIndex, 4);
    bench.trainer.state = GMAITrainer::kIdle;

    keys.Press("TREMA");
    bench.trainer.selectionMode = 6;
    bench.trainer.HandleTrainerKeys(&keys);
    EXPECT_EQ(bench.trainer.selectionMode, 0);
    EXPECT_NE(bench.trainer.HelpText().find("^: Select what to test: All Cars"), std::string::npos);
    EXPECT_FALSE(IsControlTriggered(&keys, "UNKNOWN"));
    EXPECT_FALSE(IsControlTriggered(nullptr, "Q"));
}

TEST(AiTrainerRun, ABrakeRunJudgesFitsAndSavesEachCarAndATestPastThirtySecondsIsOneFailedEntry)
{
    testsupport::TempDir dir;
    TrainerBench bench(dir);
    TrainerScript script;
    bench.trainer.manoeuvres = &script;
    bench.trainer.selectionMode = 5; // the car under test only: result 0, car 10
    TrainerKeyboard keys({"7"});
    keys.Press("7");
    bench.trainer.HandleTrainerKeys(&keys);
    float time = 0.0f;
    // Frame 0 runs whatever the state, so that the key press can take effect in the first update.
    // The cap ends a run that never returns to idle: at 0.02 s a frame, 200 frames cover just 4 s,
    // which is why the stalled test needs the 10 s steps to reach its limit.
    for (int frame = 0; frame < 200 && (bench.trainer.state != GMAITrainer::kIdle || frame == 0); ++frame) {
        // The fourth test stalls until its time limit has passed.
        time += script.started == 4 ? 10.0f : 0.02f;
        // The time is set before the update, which measures the running test against it.
        bench.trainer.gameTime = time;
        bench.trainer.Dispatch(AiFsm::kFsmUpdate);
    }
    ASSERT_EQ(bench.trainer.state, GMAITrainer::kIdle);
    EXPECT_EQ(bench.spawned, std::vector<int32_t>{10});
    const TrainerResult& car = bench.trainer.results[0];
    // Without a database row the car runs the 11 set speeds; the stalled one fails once.
    EXPECT_EQ(script.started, 11);
    EXPECT_EQ(car.failedBrakes, 1);
    ASSERT_EQ(car.brakeTests.size(), 10u);
    // The stalled fourth start left no entry, so index 3 holds the fifth speed, and 11 starts give
    // 10 entries.
    EXPECT_FLOAT_EQ(car.brakeTests[3].first, 15.0f);
    EXPECT_NEAR(car.brakeCoef1, 0.5f, 1e-3f);
    EXPECT_NEAR(car.brakeCoef2, 0.01f, 1e-4f);

    // The test never asks for a save: the file has to come from the run itself.
    const std::string file = dir.ReadFile("DataBase/AiTrainer.xml");
    std::vector<TrainerResult> read;
    ASSERT_TRUE(LoadTrainerResults(file.data(), file.size(), read)) << file;
    // Cars that were not tested are saved too, with empty test lists, so the file keeps all six
    // results.
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(read[0].brakeTests.size(), 10u);
    EXPECT_TRUE(read[1].brakeTests.empty());
}

TEST(AiTrainerConfig, WritingTheConfigurationTwiceWritesEqualLengths)
{
    // Set before the bench writes and removed afterwards, so that later tests in this process do
    // not inherit it.
    setenv("RUVANE_DATA_BANK_KEY", "00112233445566778899aabbccddeeff", 1);
    testsupport::TempDir dir;
    TrainerBench bench(dir);
    bench.trainer.results[0].brakeTests = {{10.0f, 6.0f}};
    bench.trainer.results[0].brakeCoef1 = 0.5f;
    ASSERT_TRUE(bench.trainer.WriteAIConfig());
    const std::string first = dir.ReadFile("DataBase/AIConfig.xml");
    ASSERT_TRUE(bench.trainer.WriteAIConfig());
    const std::string second = dir.ReadFile("DataBase/AIConfig.xml");
    unsetenv("RUVANE_DATA_BANK_KEY");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.size() % 8, 0u);
    // Lengths are compared and not contents, so the test makes no claim that two writes give the
    // same bytes.
    EXPECT_EQ(first.size(), second.size());
}

TEST(AiTrainerGraph, TheTurnGraphShowsTheMeasuredSpeedsAndTheFitNeverBelowZero)
{
    testsupport::TempDir dir;
    TrainerBench bench(dir);
    TrainerResult& car = bench.trainer.results[0];
    car.circleTests = {{16.0f, 10.0f}, {100.0f, 20.0f}};
    car.turnCoef1 = 3.0f;
    // The fit is the first coefficient times the square root of the test's first value, plus the
    // second coefficient times that value itself.
    car.turnCoef2 = -0.1f; // 3 x 4 - 1.6 = 10.4 at 16, 30 - 10 = 20 at 100
    car.brakeTests = {{10.0f, 5.0f}};
    car.brakeCoef1 = -1.0f; // a fit below zero shows 0
    bench.trainer.SetTrainerGraphMode(4);
    bench.trainer.FeedTrainerGraph();
    // A reference, so the checks after the second feed read the new curves through it.
    const DebugGraph& graph = bench.trainer.GetGraph();
    ASSERT_EQ(graph.curves.size(), 2u);
    EXPECT_STREQ(graph.curves[0].name, "Theoretical Turn Speed");
    EXPECT_EQ(graph.curves[1].count, 2);
    EXPECT_FLOAT_EQ(graph.curves[1].points[1].y, 20.0f);
    EXPECT_NEAR(graph.curves[0].points[0].y, 10.4f, 1e-5f);
    EXPECT_EQ(graph.curves[0].colour[3], 128);
    bench.trainer.SetTrainerGraphMode(3);
    bench.trainer.FeedTrainerGraph();
    // One point, not three: changing the mode drops the two turn points before the brake test is
    // drawn.
    EXPECT_EQ(graph.curves[1].count, 1);
    EXPECT_FLOAT_EQ(graph.curves[0].points[0].y, 0.0f);
}

// The bench's car is what the AI debug overlay and the camera follow: view 2 is asked for with
// a 1 s transition.
TEST(AiTrainerBench, TheOverlayAndTheCameraFollowTheBenchsCar)
{
    // Nothing hands this object to the trainer, so it has to exist before the trainer is told to
    // follow the car. It also outlives the trainer, whose release clears the followed car in it.
    GSCamera cameras;
    CarState car;
    {
        GMAITrainer trainer;
        AiVehicle* const vehicle = new AiVehicle(); // the bench releases its vehicle
        trainer.UseTestCar(&car, vehicle);
        trainer.FollowTestCar();
        EXPECT_EQ(GetAiDebugDraw().vehicle, vehicle);
        EXPECT_EQ(cameras.followedCar, &car);
        EXPECT_EQ(cameras.requestedView, 2);
        EXPECT_FLOAT_EQ(cameras.requestedTime, 1.0f);
    }
    // Released with the bench, the car is followed no more.
    EXPECT_EQ(GetAiDebugDraw().vehicle, nullptr);
    EXPECT_EQ(cameras.followedCar, nullptr);
}

// Graph modes 1 and 2 take one point for each frame that drove the bench's car, at its time:
// the two slips, or the accelerations' magnitudes and the body speed.
TEST(AiTrainerGraph, TheSlipAndAccelerationGraphsTakeAPointForEachDrivenFrame)
{
    // Declared before the bench, so it is destroyed after it; the car state merely borrows the
    // pointer.
    auto vehicle = std::make_unique<PhysicsVehicle>();
    vehicle->localAcceleration = Vec4{3.0f, 0.0f, 4.0f, 0.0f};
    vehicle->worldAcceleration = Vec4{0.0f, 2.0f, 0.0f, 0.0f};
    vehicle->speed = 7.5f;
    CarState car;
    car.physicsVehicle = vehicle.get();
    testsupport::TempDir dir;
    TrainerBench bench(dir);
    bench.trainer.UseTestCar(&car, new AiVehicle()); // the bench releases its vehicle
    const DebugGraph& graph = bench.trainer.GetGraph();
    bench.trainer.SetTrainerGraphMode(2);
    bench.trainer.FeedTrainerGraph(1.0f, false);
    // The curve can be read here although no point was added, because choosing the mode has
    // already set the curves up.
    EXPECT_EQ(graph.curves[0].count, 0) << "a frame that did not drive adds nothing";
    bench.trainer.FeedTrainerGraph(1.0f, true);
    bench.trainer.FeedTrainerGraph(1.5f, true);
    ASSERT_EQ(graph.curves.size(), 3u);
    EXPECT_EQ(graph.curves[0].count, 2);
    EXPECT_FLOAT_EQ(graph.curves[0].points[1].x, 1.5f);
    // The magnitude of the local acceleration (3, 0, 4) is the square root of 9 + 16, which is 5.
    EXPECT_FLOAT_EQ(graph.curves[0].points[1].y, 5.0f);
    EXPECT_FLOAT_EQ(graph.curves[1].points[1].y, 2.0f);
    EXPECT_FLOAT_EQ(graph.curves[2].points[1].y, 7.5f);
    bench.trainer.SetTrainerGraphMode(1);
    bench.trainer.FeedTrainerGraph(2.0f, true);
    EXPECT_EQ(graph.curves[0].count, 1);
    EXPECT_EQ(graph.curves[1].count, 1);
    // The third curve stays in the array but is emptied, since the slip graph fills two.
    EXPECT_EQ(graph.curves[2].count, 0);
}
