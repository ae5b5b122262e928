#pragma once
// The AI trainer (game mode 19, "AI TRAINER"): a bench that drives the database's cars one
// after another on a fixed test ground, measures their stopping distances and their speeds
// on circles, fits the braking and turning models of the AI driving, keeps the measurements
// in "DataBase/AiTrainer.xml" and on command writes the fits into "DataBase/AIConfig.xml".

#include "ai/ai_fsm.h"
#include "core/matrix44.h"
#include "game/gm_base.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AiVehicle;
class CarState;
class DebugDrawList;
class DebugGraph;
class Device;
class MngBackground;
class MngNumber;
class MngWorld;

// The brake series of a car: step = top speed (km/h) x 0.2777778 x 0.04 m/s and the speeds
// step x 1 .. step x 25, whose last is the top speed. A car without a physics row runs the
// set speeds 5.0 .. 30.0 m/s in steps of 2.5.
struct TrainerBrakeSeries {
    float step = 0.0f;
    std::vector<float> speeds;
};
TrainerBrakeSeries MakeTrainerBrakeSeries(float topSpeedKmh);
TrainerBrakeSeries MakeTrainerSetBrakeSeries();

// The circle radii: from 10 m, times 35^0.1 in single precision while below 350 m (eleven).
std::vector<float> MakeTrainerCircleRadii();

// Fits y = c1 x + c2 x^2 without constant term by least squares over n samples and answers
// the root-mean-square error. A singular system (fewer than two distinct samples) is
// skipped: false, and c1, c2 and the error keep their values.
bool FitSpeedCurve(const float* x, const float* y, int32_t n, float& c1, float& c2, float& error);

// One car's measurements and fits as "DataBase/AiTrainer.xml" keeps them: its valid brake
// tests (speed, distance) and circle tests (radius, top speed), at most 128 of each.
struct TrainerResult {
    static constexpr size_t kMaxTests = 128;
    int32_t carId = 0;
    float turnCoef1 = 0.0f, turnCoef2 = 0.0f, turnStdErr = 0.0f;
    float brakeCoef1 = 0.0f, brakeCoef2 = 0.0f, brakeStdErr = 0.0f;
    std::vector<std::pair<float, float>> brakeTests;
    std::vector<std::pair<float, float>> circleTests;
    // Failed manoeuvres: each takes a place of its series but is neither fitted nor kept.
    int32_t failedBrakes = 0;
    int32_t failedCircles = 0;
    int32_t BrakeCount() const { return int32_t(brakeTests.size()) + failedBrakes; }
    int32_t CircleCount() const { return int32_t(circleTests.size()) + failedCircles; }
};
// Fits the valid brake tests (distance over speed) and the valid circle tests (top speed over
// the root of the radius) of a result; a series without tests keeps its coefficients.
void FitTrainerBrakes(TrainerResult& result);
void FitTrainerCircles(TrainerResult& result);
inline constexpr size_t kMaxTrainerResults = 256;
inline constexpr const char* kTrainerResultsFile = "DataBase/AiTrainer.xml";

// The file's text: the ISO-8859-1 declaration, the AITRAINER root with one Result a car, and
// one zero byte at the end.
std::string WriteTrainerResults(const std::vector<TrainerResult>& results);
// Reads a file's text (zero bytes end it) into results, which it empties first; at most 256
// results, a missing attribute reads 0. False, with nothing read, without the AITRAINER root.
bool LoadTrainerResults(const char* text, size_t size, std::vector<TrainerResult>& results);

// Whether the device's control of that name went down this frame (or repeats); false for no
// device or no such control.
bool IsControlTriggered(const Device* device, const char* control);

// A car row as the trainer's car list looks at it.
struct TrainerCarRow {
    int32_t carId = 0;
    // Valid row with an enabled brand.
    bool usable = false;
    bool placeholderBrand = false;
    bool bike = false;
    // The second body size (mm).
    int32_t length = 0;
    bool bankExists = false;
};
inline constexpr int32_t kTrainerSelectionCount = 7;
// The help name of a selection ("All Cars" .. "From Selected"); "" outside.
const char* TrainerSelectionName(int32_t selection);
// The cars of a run in row order, at most 256; selected is the car under test.
std::vector<int32_t> BuildTrainerCarList(const std::vector<TrainerCarRow>& rows, int32_t selection, int32_t selected);

// The single manoeuvres the trainer navigation drives; the mode sequences and judges them.
// The sequence state is 0 once a manoeuvre is finished and 19 when it failed on its own.
class TrainerManoeuvres {
public:
    static constexpr int32_t kSequenceDone = 0;
    static constexpr int32_t kSequenceFailed = 19;
    virtual ~TrainerManoeuvres() = default;
    virtual void StartBrakeTest(const Matrix44& start, float speed, float factor) = 0;
    virtual void StartCircleTest(const Matrix44& start, float radius) = 0;
    virtual void StartAccelTest(const Matrix44& start, float from, float to) = 0;
    virtual int32_t GetSequenceState() const = 0;
    virtual float GetDuration() const = 0;
    virtual float GetStopDistance() const = 0;
    virtual float GetTopSpeed() const = 0;
    // The car: its position, its signed forward speed, its body speed.
    virtual Vec4 GetCarPosition() const = 0;
    virtual float GetForwardSpeed() const = 0;
    // What the car's current coefficients predict.
    virtual float PredictBrakingDistance(float speed) const = 0;
    virtual float PredictTurningSpeed(float radius) const = 0;
};

class GMAITrainer : public GameMode, public AiFsm {
public:
    enum TrainerState : uint32_t {
        kIdle = 0,
        kStartRun = 1,
        kNextCar = 2,
        kRunDone = 3,
        kBrakeSeries = 4,
        kBrakeTest = 5,
        kNextBrakeTest = 6,
        kCircleSeries = 7,
        kCircleTest = 8,
        kNextCircleTest = 9,
        kNextCarAccel = 10,
        kAccelPass = 11,
    };
    static constexpr float kBrakeTimeLimit = 30.0f;
    static constexpr float kBrakeDistanceLimit = 1000.0f;
    static constexpr float kCircleTimeLimit = 90.0f;
    static constexpr float kSpawnPosition[3] = {9216.0f, 0.0f, 9130.0f};
    static constexpr float kCirclePosition[3] = {8973.0f, 1.0f, 9281.0f};
    static constexpr float kBrakePosition[3] = {9216.0f, 0.0f, 8550.0f};
    static constexpr float kStartLocation[3] = {9200.0f, 0.0f, 9200.0f};

    GMAITrainer();
    ~GMAITrainer() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override {}
    void Release() override;
    bool OnFlashMessage(uint32_t, FlashPlayer*) override { return false; }
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // The run's pieces, reachable for the tests.
    void HandleTrainerKeys(const Device* keyboard);
    void SelectTrainerCar(int32_t step);
    void BuildCarList(int32_t selection);
    // Writes the results file into the data root.
    bool SaveTrainerResults();
    // Writes the fits into the AI configuration file; false when nothing was written.
    bool WriteAIConfig();
    std::string HelpText() const;
    void SetTrainerGraphMode(int32_t mode);
    // Modes 1 and 2, after a frame that drove the bench's car: one point at the time of the
    // rear and front lateral slips, or of the two accelerations' magnitudes and the body
    // speed. Modes 3 and 4: the current car's measured points and its fit (never below 0).
    void FeedTrainerGraph(float time = 0.0f, bool stepped = false);
    const DebugGraph& GetGraph() const { return *graph; }

    // The car rows of the database (replaced by tests), the manoeuvres of the test car (a
    // script in tests), the performance clock in seconds and the data root.
    std::function<std::vector<TrainerCarRow>()> carRows;
    std::function<bool(int32_t carId)> spawnCar;
    TrainerManoeuvres* manoeuvres = nullptr;
    std::function<double()> clock;
    std::string dataRoot;

    std::vector<int32_t> carList;
    int32_t carIndex = -1;
    std::vector<float> testValues;
    int32_t testIndex = 0;
    std::vector<TrainerResult> results;
    int32_t currentResult = 0;
    int32_t selectionMode = 0;
    bool brakeTestsOn = false;
    bool circleTestsOn = false;
    bool drawOn = true;
    int32_t graphMode = 0;
    double runStart = 0.0, carStart = 0.0;
    float gameTime = 0.0f, testStart = 0.0f;
    float lastPlottedSpeed = 0.0f;
    int32_t frames = 0, framesPerSecond = 0;
    double nextSecond = 0.0;
    Matrix44 spawnMatrix, circleMatrix, brakeMatrix;
    // The bench's car and its AI vehicle, as SpawnTestCar leaves them; the AI debug overlay
    // and the camera service follow the car, view 2 looking at it from 1 s on.
    void UseTestCar(CarState* car, AiVehicle* vehicle)
    {
        testCar = car;
        testVehicle = vehicle;
    }
    void FollowTestCar();

private:
    void InitTrainerResults();
    TrainerResult* ResultOf(int32_t carId);
    int32_t ResultIndexOf(int32_t carId) const;
    int32_t CurrentCarId() const;
    bool SpawnTestCar(int32_t carId);
    void ReleaseTestCar();
    // Advances the car index to the next car that spawns; false past the end.
    bool AdvanceToSpawnedCar(bool resetBrakes);
    void StepBrakeTest();
    void StepCircleTest();
    void StepAccelPass();
    void DrawTrainerOverlay();
    void LogBrakeResults();
    void LogCircleResults();
    double Now() const;

    std::unique_ptr<MngWorld> world;
    std::unique_ptr<MngBackground> background;
    std::unique_ptr<MngNumber> number;
    std::unique_ptr<DebugGraph> graph;
    std::unique_ptr<DebugDrawList> graphList;
    std::unique_ptr<TrainerManoeuvres> ownManoeuvres;
    CarState* testCar = nullptr;
    AiVehicle* testVehicle = nullptr;
    bool firstFrameReported = false;
};
