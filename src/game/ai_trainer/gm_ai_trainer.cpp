/*
 * Measures how cars brake, corner and accelerate on a test bench in the game world, and turns the
 * samples into the coefficients the AI drives by. Each frame Update dispatches the state machine,
 * whose entry steps pick a car, list the test values and start a manoeuvre, while the update steps
 * wait for its end and store a sample. Finished series are fitted with a two-term curve and saved
 * as XML; a key merges the coefficients into the AI configuration. The states share currentResult,
 * testValues and testIndex, and a new car may only be spawned after the old one is released.
 */
#include "game/ai_trainer/gm_ai_trainer.h"

#include "ai/ai_config.h"
#include "ai/ai_debug_draw.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "world/streaming_manager.h"
#include "world/gs_world_streaming.h"
#include "core/logger.h"
#include "core/markup.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "debug/debug_graph.h"
#include "debug/debug_text_printer.h"
#include "debug/render_debug_draw_list.h"
#include "filesystem/block_decipher.h"
#include "filesystem/gs_file.h"
#include "flash/gs_flash.h"
#include "gs_timer.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "online/gs_online.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/gs_render.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/mng_number.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_instance.h"
#include "render/postfx/postfx_node.h"
#include "world/details/gs_details.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/gs_world.h"
#include "world/mng_background.h"
#include "world/mng_world.h"

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// 25 tests of 0.04 each add up to 1, so the last test runs at the full top speed. Changing one
// constant without the other moves that end point.
constexpr int32_t kTrainerBrakeTests = 25;
constexpr float kTrainerKmhToMs = 0.2777778f;
constexpr float kTrainerStepFraction = 0.04f;
constexpr float kTrainerFirstRadius = 10.0f;
constexpr float kTrainerLastRadius = 350.0f;

} // namespace

// The speeds are the multiples 1 to 25 of the step, in metres per second. For 180 km/h the top
// speed is 50 m/s and the step 2, which gives 2, 4, ... 50. Zero is left out, as a sample at zero
// adds nothing to the sums of the fit.
TrainerBrakeSeries MakeTrainerBrakeSeries(float topSpeedKmh)
{
    TrainerBrakeSeries series;
    series.step = topSpeedKmh * kTrainerKmhToMs * kTrainerStepFraction;
    for (int32_t i = 1; i <= kTrainerBrakeTests; ++i)
        series.speeds.push_back(series.step * float(i));
    return series;
}

// The series for a car without a database row, and so without a known top speed: eleven speeds
// from 5 to 30 m/s in steps of 2.5.
TrainerBrakeSeries MakeTrainerSetBrakeSeries()
{
    TrainerBrakeSeries series;
    series.step = 2.5f;
    for (int32_t i = 0; i <= 10; ++i)
        series.speeds.push_back(5.0f + 2.5f * float(i));
    return series;
}

// The radii grow by a constant factor, so that tight circles are sampled more densely than wide
// ones. The factor is the tenth root of 35, about 1.427, giving 10, 14.3, 20.4, 29.1 and so on.
// The tenth product comes to about 350, where float rounding decides whether it still lies below
// the limit.
std::vector<float> MakeTrainerCircleRadii()
{
    const float factor = std::pow(35.0f, 0.1f);
    std::vector<float> radii;
    for (float radius = kTrainerFirstRadius; radius < kTrainerLastRadius; radius *= factor)
        radii.push_back(radius);
    return radii;
}

// Least squares fit of y = c1 * x + c2 * x * x. There is no constant term, so the curve passes
// through the origin. Error receives the root mean square of the residuals. For the points (1, 3)
// and (2, 10) the sums are s2 = 5, s3 = 9, s4 = 17, sxy = 23 and sx2y = 43, so d = 4, c2 = 8 / 4 =
// 2 and c1 = 4 / 4 = 1. On false the three outputs keep their former values.
bool FitSpeedCurve(const float* x, const float* y, int32_t n, float& c1, float& c2, float& error)
{
    if (!x || !y || n <= 0)
        return false;
    // Four lanes over the groups of four samples, then the rest.
    float lanes[5][4] = {};
    // The largest multiple of four not above n: with 10 samples the lanes take 8 and the loop
    // below the other 2.
    const int32_t grouped = n - n % 4;
    for (int32_t i = 0; i < grouped; i += 4)
        for (int32_t lane = 0; lane < 4; ++lane) {
            const float xv = x[i + lane], yv = y[i + lane], x2 = xv * xv;
            lanes[0][lane] += x2;
            lanes[1][lane] += x2 * xv;
            lanes[2][lane] += x2 * x2;
            lanes[3][lane] += xv * yv;
            lanes[4][lane] += x2 * yv;
        }
    float sums[5];
    // The lanes are joined in pairs. Float addition depends on its order, so another grouping can
    // change the last digits of the coefficients.
    for (int32_t k = 0; k < 5; ++k)
        sums[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
    for (int32_t i = grouped; i < n; ++i) {
        const float xv = x[i], yv = y[i], x2 = xv * xv;
        sums[0] += x2;
        sums[1] += x2 * xv;
        sums[2] += x2 * x2;
        sums[3] += xv * yv;
        sums[4] += x2 * yv;
    }
    const float s2 = sums[0], s3 = sums[1], s4 = sums[2], sxy = sums[3], sx2y = sums[4];
    const float d = s4 * s2 - s3 * s3;
    // The determinant is zero when the samples don't fix two coefficients, as with a single one: x
    // = 2 gives 16 * 4 - 8 * 8 = 0. Overflowing sums show up here as infinity or NaN.
    if (d == 0.0f || !std::isfinite(d))
        return false;
    const float fitted2 = (s2 * sx2y - s3 * sxy) / d;
    const float fitted1 = (s4 * sxy - s3 * sx2y) / d;
    float squares = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float residual = fitted2 * x[i] * x[i] + fitted1 * x[i] - y[i];
        squares += residual * residual;
    }
    const float rms = std::sqrt(squares / float(n));
    // A nearly singular system can overflow; neither file may hold a non-finite number.
    if (!std::isfinite(fitted1) || !std::isfinite(fitted2) || !std::isfinite(rms))
        return false;
    // The outputs are written only after every check has passed, so a refused fit can't leave half
    // of a new curve behind.
    c1 = fitted1;
    c2 = fitted2;
    error = rms;
    return true;
}

namespace {

// Five decimals without an exponent. Even the largest float needs only 39 digits before the point,
// which fits the 64 characters with sign, decimals and terminator.
std::string TrainerNumber(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", double(value));
    return text;
}

// A missing or empty attribute reads as 0, so incomplete records still load.
float TrainerAttribute(const Markup& xml, const char* name)
{
    const std::string text = xml.GetAttrib(name);
    return text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
}

} // namespace

// Writes one Result element per car, with the coefficients as attributes and the samples as child
// elements. LoadTrainerResults reads the same names back, so the two must change together.
std::string WriteTrainerResults(const std::vector<TrainerResult>& results)
{
    Markup xml;
    xml.AddElem("AITRAINER");
    xml.IntoElem();
    for (const TrainerResult& result : results) {
        xml.AddElem("Result");
        // The line break and tab put each attribute on a line of its own. The loader asks for the
        // bare name, since white space between attributes has no meaning in XML.
        xml.SetAttrib("\n\tCarId", std::to_string(result.carId));
        const std::pair<const char*, float> values[] = {
            {"\n\tTurnCoef1", result.turnCoef1},   {"\n\tTurnCoef2", result.turnCoef2},
            {"\n\tTurnStdErr", result.turnStdErr}, {"\n\tBrakeCoef1", result.brakeCoef1},
            {"\n\tBrakeCoef2", result.brakeCoef2}, {"\n\tBrakeStdErr", result.brakeStdErr},
        };
        for (const auto& [name, value] : values)
            xml.SetAttrib(name, TrainerNumber(value));
        // The samples become children of the Result just added. The OutOfElem after them has to
        // match, or the next car's Result would be nested in this one.
        xml.IntoElem();
        for (const auto& [speed, distance] : result.brakeTests) {
            xml.AddElem("BrakeTest");
            xml.SetAttrib("Speed", TrainerNumber(speed));
            xml.SetAttrib("Dist", TrainerNumber(distance));
        }
        for (const auto& [radius, topSpeed] : result.circleTests) {
            xml.AddElem("TurnSpeedTest");
            xml.SetAttrib("Radius", TrainerNumber(radius));
            xml.SetAttrib("MaxSpeed", TrainerNumber(topSpeed));
        }
        xml.OutOfElem();
    }
    xml.OutOfElem();
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + xml.GetDoc();
    // The terminator becomes part of the string's size, so it is written to the file too. The
    // loader stops at it.
    text.push_back('\0');
    return text;
}

// Replaces the contents of results, which are emptied even when the text is null or has no
// AITRAINER root and false is returned. Cars beyond kMaxTrainerResults are not read.
bool LoadTrainerResults(const char* text, size_t size, std::vector<TrainerResult>& results)
{
    results.clear();
    if (!text)
        return false;
    // Takes the text up to its terminator or up to size, whichever comes first, so a file that
    // lacks the final zero is not read past its end.
    const size_t length = strnlen(text, size);
    Markup xml(std::string_view(text, length));
    if (!xml.FindElem("AITRAINER"))
        return false;
    xml.IntoElem();
    while (results.size() < kMaxTrainerResults && xml.FindElem("Result")) {
        TrainerResult result;
        const std::string id = xml.GetAttrib("CarId");
        result.carId = id.empty() ? 0 : int32_t(std::strtol(id.c_str(), nullptr, 10));
        result.turnCoef1 = TrainerAttribute(xml, "TurnCoef1");
        result.turnCoef2 = TrainerAttribute(xml, "TurnCoef2");
        result.turnStdErr = TrainerAttribute(xml, "TurnStdErr");
        result.brakeCoef1 = TrainerAttribute(xml, "BrakeCoef1");
        result.brakeCoef2 = TrainerAttribute(xml, "BrakeCoef2");
        result.brakeStdErr = TrainerAttribute(xml, "BrakeStdErr");
        xml.IntoElem();
        // The children may come in any order, and unknown tags are passed over. Once a list holds
        // kMaxTests samples, further ones of its kind match neither branch and are dropped.
        while (xml.FindElem()) {
            const std::string tag = xml.GetTagName();
            if (tag == "BrakeTest" && result.brakeTests.size() < TrainerResult::kMaxTests)
                result.brakeTests.emplace_back(TrainerAttribute(xml, "Speed"), TrainerAttribute(xml, "Dist"));
            else if (tag == "TurnSpeedTest" && result.circleTests.size() < TrainerResult::kMaxTests)
                result.circleTests.emplace_back(TrainerAttribute(xml, "Radius"), TrainerAttribute(xml, "MaxSpeed"));
        }
        xml.OutOfElem();
        results.push_back(std::move(result));
    }
    return true;
}

namespace {

// Fits the samples (x through the map) into the three values; nothing without samples.
void TrainerFitSeries(const std::vector<std::pair<float, float>>& tests, float (*mapX)(float), float& c1, float& c2,
                      float& error)
{
    // A car without samples keeps the coefficients it got from the file or the configuration.
    if (tests.empty())
        return;
    std::vector<float> x, y;
    for (const auto& [input, output] : tests) {
        x.push_back(mapX(input));
        y.push_back(output);
    }
    // The return value isn't needed: a refused fit, for instance with one sample only, leaves the
    // three values as they were.
    FitSpeedCurve(x.data(), y.data(), int32_t(x.size()), c1, c2, error);
}

} // namespace

// Fits stopping distance over starting speed: distance = c1 * speed + c2 * speed * speed.
void FitTrainerBrakes(TrainerResult& result)
{
    TrainerFitSeries(result.brakeTests, [](float speed) { return speed; }, result.brakeCoef1, result.brakeCoef2,
                     result.brakeStdErr);
}

// Fits over the square root of the radius, so the curve is speed = c1 * sqrt(radius) + c2 *
// radius. A car held by a constant sideways acceleration a follows speed = sqrt(a * radius): with
// a = 9 a radius of 100 gives 30, which is c1 = 3 and c2 = 0. Whoever evaluates the coefficients
// has to apply the same square root.
void FitTrainerCircles(TrainerResult& result)
{
    TrainerFitSeries(result.circleTests, [](float radius) { return std::sqrt(radius); }, result.turnCoef1,
                     result.turnCoef2, result.turnStdErr);
}

// A null device or an unknown control counts as not pressed, so the key handling also runs without
// a keyboard.
bool IsControlTriggered(const Device* device, const char* control)
{
    if (!device || !control)
        return false;
    const DeviceControl* found = device->FindControl(control);
    return found && found->WasPressed();
}

namespace {

// The order is that of the cases in BuildTrainerCarList; a new selection needs an entry in both
// places and a higher kTrainerSelectionCount.
constexpr const char* kTrainerSelectionNames[kTrainerSelectionCount] = {
    "All Cars", "Only Traffics", "Only Brands", "Only Bikes", "Only Big Vehicles", "Only Selected", "From Selected",
};
constexpr int32_t kTrainerBigLength = 5400;
constexpr size_t kTrainerMaxCars = 256;
constexpr uint32_t kTrainerConfigBuffer = 65536;
// The text may take 65520 bytes, a multiple of 8, so rounding up never passes that figure. The 8
// bytes appended after it end at 65528 at most, inside the buffer of 65536.
constexpr uint32_t kTrainerConfigCapacity = 65520;

} // namespace

const char* TrainerSelectionName(int32_t selection)
{
    return selection >= 0 && selection < kTrainerSelectionCount ? kTrainerSelectionNames[selection] : "";
}

// Filters the rows by selection and keeps their order, stopping at kTrainerMaxCars entries. An
// unknown selection yields an empty list.
std::vector<int32_t> BuildTrainerCarList(const std::vector<TrainerCarRow>& rows, int32_t selection, int32_t selected)
{
    std::vector<int32_t> list;
    bool fromSelectedOn = false;
    for (const TrainerCarRow& row : rows) {
        if (list.size() >= kTrainerMaxCars)
            break;
        // These two ids are left out whatever the selection is, even when one of them is the
        // selected car.
        if (!row.usable || row.carId == 666 || row.carId == 999)
            continue;
        // Placeholder cars are the traffic's, which borrow other banks.
        if (!row.placeholderBrand && !row.bankExists)
            continue;
        bool take = false;
        switch (selection) {
        case 0: take = true; break;
        case 1: take = row.placeholderBrand; break;
        case 2: take = !row.placeholderBrand; break;
        case 3: take = row.bike; break;
        case 4: take = row.length > kTrainerBigLength; break;
        case 5: take = row.carId == selected; break;
        case 6:
            // Takes the selected car and the rows after it: with the rows 10, 20, 30 and 20
            // selected the list is 20, 30. The selected car has to pass the filters above to
            // switch this on; if it doesn't, or has no row, the list stays empty.
            fromSelectedOn = fromSelectedOn || row.carId == selected;
            take = fromSelectedOn;
            break;
        default: break;
        }
        if (take)
            list.push_back(row.carId);
    }
    return list;
}

extern bool gGrassAsTarmac;

namespace {

// The manoeuvres as the AI vehicle's trainer navigation drives them: the mode starts each
// test through the navigation's entry operations and reads its sequence and results back.
class TrainerNavigationManoeuvres : public TrainerManoeuvres {
public:
    void StartBrakeTest(const Matrix44& start, float speed, float holdTime) override
    {
        if (vehicle)
            vehicle->navTrainer.StartBrakingTest(start, speed, holdTime);
    }
    void StartCircleTest(const Matrix44& start, float radius) override
    {
        if (vehicle)
            vehicle->navTrainer.StartTurningTest(start, radius);
    }
    void StartAccelTest(const Matrix44& start, float from, float to) override
    {
        if (vehicle)
            vehicle->navTrainer.StartAccelerationTest(start, from, to);
    }
    // A test just started has asked for its first state, which settles at the next update:
    // until then the sequence is the one asked for, never the finished state it replaces.
    int32_t GetSequenceState() const override
    {
        // Without a vehicle the sequence reads as failed, which lets the circle and acceleration
        // steps move on. The braking step asks only for the done state and would run into its time
        // limit.
        if (!vehicle)
            return kSequenceFailed;
        const AiVehNavTrainer& nav = vehicle->navTrainer;
        // The number is passed on unchanged and compared with kSequenceDone and kSequenceFailed,
        // so the navigation's states and those constants have to agree.
        return int32_t(nav.pending ? nav.nextState : nav.state);
    }
    float GetDuration() const override { return vehicle ? vehicle->navTrainer.sequenceTime : 0.0f; }
    float GetStopDistance() const override { return vehicle ? vehicle->navTrainer.measuredDistance : 0.0f; }
    float GetTopSpeed() const override { return vehicle ? vehicle->navTrainer.resultSpeed : 0.0f; }
    Vec4 GetCarPosition() const override
    {
        const CarState* car = vehicle ? vehicle->Car() : nullptr;
        // Row 3 of the world transform holds the translation. Without a car the position is the
        // origin.
        return car ? car->motion.worldTransform.row[3] : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    }
    float GetForwardSpeed() const override
    {
        const CarState* car = vehicle ? vehicle->Car() : nullptr;
        return car ? car->motion.localVelocity.z : 0.0f;
    }
    float PredictBrakingDistance(float speed) const override
    {
        return vehicle ? vehicle->GetBrakingDistance(speed, 0.0f, 0.0f) : 0.0f;
    }
    float PredictTurningSpeed(float radius) const override { return vehicle ? vehicle->GetTurningSpeed(radius) : 0.0f; }

    AiVehicle* vehicle = nullptr;
};

// Only the translation row is set; the other rows stay as the default constructor of Matrix44
// leaves them.
Matrix44 TrainerMatrixAt(const float position[3])
{
    Matrix44 m;
    m.row[3] = Vec4{position[0], position[1], position[2], 1.0f};
    return m;
}

// The usable car rows of the database, in row order.
std::vector<TrainerCarRow> TrainerDatabaseRows()
{
    std::vector<TrainerCarRow> rows;
    if (!gpAiCarList || !gpDatabase)
        return rows;
    for (int32_t i = 0; i < gpAiCarList->Count(); ++i) {
        TrainerCarRow row;
        row.carId = gpAiCarList->CarId(i);
        const uint8_t* car = gpDatabase->FindCar(uint32_t(row.carId));
        row.usable = car && gpAiCarList->Usable(i);
        if (row.usable) {
            row.placeholderBrand = gpDatabase->IsBrandPlaceholder(car);
            const CarPhysicsRow physics = ReadCarPhysicsRow(car);
            row.bike = gpDatabase->IsBike(&physics);
            row.length = physics.length;
            // A placeholder car counts as having its bank without the database being asked;
            // BuildTrainerCarList exempts it from the bank check as well.
            row.bankExists = row.placeholderBrand || gpDatabase->VehicleBankExists(car);
        }
        // Rows that are not usable are listed too, with the flag false and the details at their
        // defaults, so callers have to test usable first.
        rows.push_back(row);
    }
    return rows;
}

// Plain joining, so the root has to end with a separator, as "EURO/BNK/" does.
std::string TrainerDataPath(const std::string& root, const char* name)
{
    return root + name;
}

bool TrainerWriteDataFile(const std::string& path, const void* data, uint32_t size)
{
    if (gpFile)
        return gpFile->WriteFile(path.c_str(), data, size);
    return GSFile::WriteFileReplacing(path, data, size);
}

} // namespace

// Prepares the timer, the start place, the streaming and the data; the car itself is spawned in
// Init. The sources carRows and dataRoot are set first because InitTrainerResults and BuildCarList
// at the end read them.
GMAITrainer::GMAITrainer()
    : world(std::make_unique<MngWorld>()), background(std::make_unique<MngBackground>()),
      number(std::make_unique<MngNumber>()), graph(std::make_unique<DebugGraph>())
{
    carRows = TrainerDatabaseRows;
    // Seconds of a clock that never runs backwards. It serves the run times and the frame rate
    // only; the manoeuvres are timed by gameTime.
    clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    dataRoot = gpConfig ? gpConfig->resPath : std::string("EURO/BNK/");
    // Every frame advances the clock by two frame periods, so every manoeuvre runs on the
    // same time step.
    if (gpConfig) {
        gpConfig->timerFlags |= kTimerFixedTime | kTimerSyncToVbl;
        gpConfig->numVbl = 2;
        gTimerFixedTime.step = gpConfig->fixedTimeStep;
    }
    gTimerFixedTime.enabled = true;
    gTimerFixedTime.verticalBlanks = 2;
    const Vec4 start = {kStartLocation[0], kStartLocation[1], kStartLocation[2], 1.0f};
    GSScenaric::SetStartPosition(start);
    if (gpWorld)
        gpWorld->SetStartLocation(start);
    if (gpWorldStreaming && (gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagFollowsStream))
        gpWorldStreaming->SetTarget(start);
    if (gpWorld)
        gpWorld->SetStreamPosition(&start);
    // The world streams anew around the bench, the floating origin moved there at once.
    if (gpStreamingManager) {
        gpStreamingManager->sectorRefresh = true;
        gpStreamingManager->fullRefresh = true;
    }
    if (gpWorldStreaming)
        gpWorldStreaming->UpdateOrigin();
    gGrassAsTarmac = true;
    // The managers are registered by plain pointer, while the unique_ptr members go on owning
    // them.
    RegisterManager(world.get());
    RegisterManager(background.get());
    RegisterManager(number.get());
    // The results come before the car list, because BuildCarList looks up the current car among
    // them.
    InitTrainerResults();
    BuildCarList(selectionMode);
    spawnMatrix = TrainerMatrixAt(kSpawnPosition);
    circleMatrix = TrainerMatrixAt(kCirclePosition);
    brakeMatrix = TrainerMatrixAt(kBrakePosition);
}

GMAITrainer::~GMAITrainer()
{
    // After Release has run, testCar is already null and this call does nothing.
    ReleaseTestCar();
}

double GMAITrainer::Now() const
{
    return clock ? clock() : 0.0;
}

// Builds the results in three layers: the saved file with its samples, an empty result for each
// usable car the file lacks, then the coefficients of the loaded AI configuration. Samples and fit
// errors of the file stay, since the configuration overrides the four coefficients only.
void GMAITrainer::InitTrainerResults()
{
    if (gpFile) {
        void* content = nullptr;
        uint32_t size = 0;
        if (gpFile->LoadFile(TrainerDataPath(dataRoot, kTrainerResultsFile).c_str(), &content, &size)) {
            // A file that doesn't parse leaves results empty, and the loop below then builds them
            // from the database alone. The content belongs to this function and is freed in either
            // case.
            LoadTrainerResults(static_cast<const char*>(content), size, results);
            std::free(content);
        }
    }
    for (const TrainerCarRow& row : carRows ? carRows() : std::vector<TrainerCarRow>{}) {
        if (!row.usable)
            continue;
        // The pointer goes into the vector and is only good until the vector grows, so it is
        // looked up anew for each row and taken again after emplace_back. With the vector full it
        // stays null and the configuration step is skipped.
        TrainerResult* result = ResultOf(row.carId);
        if (!result && results.size() < kMaxTrainerResults) {
            results.emplace_back();
            results.back().carId = row.carId;
            result = &results.back();
        }
        // The configuration's coefficients win over the file's.
        if (const AiVehiclePhysics* physics = result ? AiFindVehiclePhysics(gAiConfig, row.carId) : nullptr) {
            result->brakeCoef1 = physics->braking_dist_c1;
            result->brakeCoef2 = physics->braking_dist_c2;
            result->turnCoef1 = physics->turning_speed_c1;
            result->turnCoef2 = physics->turning_speed_c2;
        }
    }
}

// Gives the first entry with this id, or -1. Indices survive growth of the vector, which pointers
// do not.
int32_t GMAITrainer::ResultIndexOf(int32_t carId) const
{
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].carId == carId)
            return int32_t(i);
    return -1;
}

TrainerResult* GMAITrainer::ResultOf(int32_t carId)
{
    const int32_t index = ResultIndexOf(carId);
    return index >= 0 ? &results[size_t(index)] : nullptr;
}

// Gives -1 when currentResult points at no entry.
int32_t GMAITrainer::CurrentCarId() const
{
    return currentResult >= 0 && size_t(currentResult) < results.size() ? results[size_t(currentResult)].carId : -1;
}

void GMAITrainer::BuildCarList(int32_t selection)
{
    // The condition groups as (testCar || selection == 5). In that case an id below 1 is raised to
    // 1; otherwise the -1 for no current car is passed on as it is.
    const int32_t selected = testCar || selection == 5 ? std::max(CurrentCarId(), 1) : CurrentCarId();
    carList = BuildTrainerCarList(carRows ? carRows() : std::vector<TrainerCarRow>{}, selection, selected);
}

// Sets up the bench: the AI is reset, the services the test could be disturbed by are switched
// off, and only then the first car is spawned. The graph comes last.
bool GMAITrainer::Init(EngineInstance* instance)
{
    if (gpAI)
        gpAI->ResetAI(false, GSAI::kKeepOpponents);
    // The free camera looks from the spawn place over the circle ground.
    if (gpCamera)
        if (CameraGame* free = gpCamera->FindCamera(0, nullptr)) {
            const Vec4 eye = spawnMatrix.row[3], target = circleMatrix.row[3];
            free->LookAt(eye, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, target);
            gpCamera->SetView(0, 0, 1.0f);
        }
    // The test ground stays empty, and the AI service leaves the test vehicle to the mode.
    GameSystem* quiet[] = {gpBoat, gpAircraft, gpFlash, gpOnline, gpAvatar, gpAI, gpScenaric, gpDetails};
    // Disabling doesn't forbid direct calls: SpawnTestCar and ReleaseTestCar still reach the local
    // player through gpScenaric.
    for (GameSystem* service : quiet)
        if (service)
            service->SetDisabled(true);
    world->teleporting = 1;
    const Vec4 spawn = spawnMatrix.row[3];
    if (gpWorld)
        gpWorld->SetStreamPosition(&spawn);
    // The result may be ignored. With no current car the id is -1, which the normal path refuses,
    // and the bench opens without a car until one is chosen.
    SpawnTestCar(CurrentCarId());
    if (GetGeometryDevice()) {
        auto list = std::make_unique<RenderDebugDrawList>(RenderDebugDrawList::ImguiFormat());
        // The list is kept only if it could be created, so a non-null graphList means one that can
        // be drawn into.
        if (list->Create(1000, 10000, 0, true, "TRAINER_DL", false))
            graphList = std::move(list);
    }
    // Has to follow the creation of graphList, as the graph is given its pointer.
    SetTrainerGraphMode(0);
    return GameMode::Init(instance);
}

void GMAITrainer::Start()
{
    // The bench is shown in grey.
    if (gpPostFX)
        if (PostFXStep* grey = gpPostFX->GetStep(GSPostFX::kStepDesaturate))
            if (PostFXNode* node = grey->GetOutputNode())
                node->SetEnabled(true);
    frames = 0;
    framesPerSecond = 0;
    // The first frame rate appears after one full second; until then it reads 0.
    nextSecond = Now() + 1.0;
}

// Sets the graph up for one of five modes, clamping others into 0 to 4. Modes 0 to 2 run over
// time, while 3 and 4 plot the fitted curve against the measured samples, with speed or radius
// along the axis.
void GMAITrainer::SetTrainerGraphMode(int32_t mode)
{
    struct GraphRow {
        int32_t curves;
        float low, high;
        int32_t points;
        float span;
        const char* names[3];
        float scaleX, scaleY;
    };
    static constexpr GraphRow kRows[5] = {
        {3, 0.0f, 1.0f, 1000, 60.0f, {"Speed", "Accel", nullptr}, 1.0f, 1.0f},
        {3, -10.0f, 10.0f, 1000, 20.0f, {"Rear Lat", "Front Lat", nullptr}, 0.5f, 0.5f},
        {3, -10.0f, 10.0f, 1000, 20.0f, {"Local Accel", "World Accel", "Body Speed"}, 1.0f, 0.5f},
        {2, 0.0f, 100.0f, 500, 100.0f, {"Theoretical Brake Dist", "Empirical Brake Dist", nullptr}, 1.0f, 0.5f},
        {2, 0.0f, 75.0f, 100, 360.0f, {"Theoretical Turn Speed", "Empirical Turn Speed", nullptr}, 1.0f, 0.5f},
    };
    graphMode = std::clamp(mode, 0, 4);
    const GraphRow& row = kRows[graphMode];
    if (!graph->Init(row.curves, graphList.get(), row.low, row.high, row.points, row.span))
        return;
    // In modes 3 and 4 the first two curves are half transparent, so the fit and the samples stay
    // visible where they overlap.
    const uint8_t alpha = graphMode <= 2 ? 255 : 128;
    const uint8_t colours[3][4] = {{255, 0, 0, alpha}, {0, 255, 0, alpha}, {0, 0, 255, 255}};
    for (size_t i = 0; i < graph->curves.size() && i < 3; ++i) {
        DebugCurve& curve = graph->curves[i];
        std::memcpy(curve.colour, colours[i], 4);
        // Rows with fewer names than curves hold null, and such a curve keeps the name it has.
        if (row.names[i])
            curve.SetName(row.names[i]);
    }
    // The modes over time follow their values; modes 3 and 4 keep the fixed range of the table, so
    // that cars can be compared at the same scale.
    graph->SetAutoRange(graphMode <= 2);
    graph->showNames = true;
    graph->showRangeLabels = true;
}

// Puts the car on the spawn place with an AI vehicle whose navigation runs the tests, and makes
// the local player and the camera follow it. The caller releases the previous car first, since the
// pointers are overwritten here. On false no member has been changed by the normal path.
bool GMAITrainer::SpawnTestCar(int32_t carId)
{
    // A spawnCar function replaces everything below, including the setting of manoeuvres. The test
    // steps return at once while that is null, so such a function's owner has to supply it.
    if (spawnCar)
        return spawnCar(carId);
    if (!gpCarState || carId < 0)
        return false;
    const uint8_t* row = gpDatabase ? gpDatabase->FindCar(uint32_t(carId)) : nullptr;
    const SpawnType type = row && gpDatabase->IsBrandPlaceholder(row) ? kSpawnTrafficCar : kSpawnAiCar;
    CarState* car = gpCarState->SpawnVehicle(uint32_t(carId), 0, -1, UINT64_MAX, CarSpawnParams::At(spawnMatrix), -1, 0, type);
    if (!car)
        return false;
    testCar = car;
    if (gpScenaric)
        gpScenaric->GetLocalPlayer().SetCarState(car);
    // The mode owns this vehicle; ReleaseTestCar deletes it.
    testVehicle = new AiVehicle();
    testVehicle->Setup(AiVehicle::kKindOpponent, car, AiRoadPos{}, 0, AiVehicle::kBehaviourNone,
                       AiVehicle::kControllerNone, AiVehicle::kNavigationTrainer, AiVehicle::kLocomotionTraffic, false);
    auto adapter = std::make_unique<TrainerNavigationManoeuvres>();
    adapter->vehicle = testVehicle;
    ownManoeuvres = std::move(adapter);
    // The tests use the plain pointer, which may also point at manoeuvres owned elsewhere;
    // ownManoeuvres only keeps the adapter alive.
    manoeuvres = ownManoeuvres.get();
    FollowTestCar();
    return true;
}

void GMAITrainer::FollowTestCar()
{
    if (testVehicle)
        GetAiDebugDraw().SelectVehicle(testVehicle);
    if (!gpCamera || !testCar)
        return;
    gpCamera->followedCar = testCar;
    gpCamera->followedVehicle = testCar->physicsVehicle;
    if (CameraGame* follow = gpCamera->FindCamera(2, testCar)) {
        // The physics body's transform is preferred, with the one in the car state as the
        // fallback.
        const Matrix44 at = testCar->physicsVehicle ? testCar->physicsVehicle->GetWorldMatrix() : testCar->motion.worldTransform;
        follow->SetTarget(at.row[3]);
    }
    gpCamera->SetView(2, 0, 1.0f);
}

// Takes the test car down in the reverse direction of its use: first whoever looks at it, then the
// AI vehicle, the adapter and the player's link, and the car itself last. Without a car it returns
// at once, so repeated calls do no harm.
void GMAITrainer::ReleaseTestCar()
{
    if (!testCar)
        return;
    // Neither the overlay nor the camera keeps following a car that goes.
    AiDebugDraw& overlay = GetAiDebugDraw();
    if (testVehicle && overlay.vehicle == testVehicle)
        overlay.SelectVehicle(nullptr);
    if (gpCamera && gpCamera->followedCar == testCar) {
        gpCamera->followedCar = nullptr;
        gpCamera->followedVehicle = nullptr;
    }
    if (testVehicle) {
        // The bench's vehicle is not the pool's: the car's link to it goes before it does,
        // or the car's release would hand the pool a vehicle that is gone.
        testVehicle->Detach();
        testVehicle->ClearCarLink();
        delete testVehicle;
        testVehicle = nullptr;
    }
    // The plain pointer is cleared before the adapter it points at is destroyed. Manoeuvres owned
    // elsewhere are left in place.
    if (manoeuvres == ownManoeuvres.get())
        manoeuvres = nullptr;
    ownManoeuvres.reset();
    if (gpScenaric)
        gpScenaric->GetLocalPlayer().SetCarState(nullptr);
    if (gpCarState)
        gpCarState->Release(testCar, false, true);
    testCar = nullptr;
}

// Moves on to the next car of the list that can be spawned, skipping those that can't, and returns
// false at the end of the list.
bool GMAITrainer::AdvanceToSpawnedCar(bool resetBrakes)
{
    // The index is raised before its use, so a run starts with carIndex at -1. Past the end the
    // body isn't entered, and the car tested last stays on the bench.
    while (++carIndex < int32_t(carList.size())) {
        const int32_t carId = carList[size_t(carIndex)];
        const int32_t index = ResultIndexOf(carId);
        currentResult = std::max(index, 0);
        // A measuring run drops the old braking samples, so that old and new ones are not fitted
        // together. The acceleration pass hands in false and keeps them.
        if (resetBrakes && index >= 0) {
            results[size_t(index)].brakeTests.clear();
            results[size_t(index)].failedBrakes = 0;
        }
        ReleaseTestCar();
        if (SpawnTestCar(carId))
            return true;
    }
    return false;
}

// Three kinds of event arrive here: leaving a state, the frame update, and entry, which is the
// switch below. A full run goes from kStartRun to kNextCar, through the braking and circle series,
// back to kNextCar, and from there to kRunDone and kIdle when the list is used up. The test states
// loop with their kNext states once per test value.
bool GMAITrainer::OnFsmEvent(uint32_t event, uint32_t inState)
{
    // A negative currentResult turns into a huge number when cast to size_t, so this one
    // comparison also rejects -1.
    TrainerResult* result = size_t(currentResult) < results.size() ? &results[size_t(currentResult)] : nullptr;
    if (event == kFsmExit) {
        if (inState == kRunDone && gpWorld)
            gpWorld->SetStreamPosition(&spawnMatrix.row[3]);
        return true;
    }
    if (event == kFsmUpdate) {
        // Only these three states last over several frames; the others request their successor on
        // entry, except kIdle, which waits for a key.
        if (inState == kBrakeTest)
            StepBrakeTest();
        else if (inState == kCircleTest)
            StepCircleTest();
        else if (inState == kAccelPass)
            StepAccelPass();
        return true;
    }
    switch (inState) {
    case kIdle: break;
    case kStartRun:
        runStart = Now();
        BuildCarList(selectionMode);
        carIndex = -1;
        RequestState(kNextCar);
        break;
    case kNextCar:
        carStart = Now();
        if (AdvanceToSpawnedCar(true))
            RequestState(brakeTestsOn ? kBrakeSeries : kCircleSeries);
        else
            RequestState(kRunDone);
        break;
    case kRunDone:
        if (brakeTestsOn) {
            for (int32_t carId : carList) {
                const int32_t index = ResultIndexOf(carId);
                // For a measured car this repeats the fit made at the end of its series, on the
                // same samples.
                if (!results.empty())
                    FitTrainerBrakes(results[size_t(std::max(index, 0))]);
            }
            LogBrakeResults();
        }
        if (circleTestsOn)
            LogCircleResults();
        RequestState(kIdle);
        break;
    case kBrakeSeries: {
        // The speeds depend on the car's top speed from the database; without a row the set series
        // stands in.
        const uint8_t* row = gpDatabase && result ? gpDatabase->FindCar(uint32_t(result->carId)) : nullptr;
        const TrainerBrakeSeries series =
            row ? MakeTrainerBrakeSeries(float(ReadCarPhysicsRow(row).topSpeed)) : MakeTrainerSetBrakeSeries();
        testValues = series.speeds;
        testIndex = 0;
        RequestState(kBrakeTest);
        break;
    }
    case kBrakeTest:
        if (manoeuvres)
            manoeuvres->StartBrakeTest(brakeMatrix, testValues[size_t(testIndex)], 1.0f);
        // The limits count from here in game time, so they are independent of how fast the machine
        // runs the frames.
        testStart = gameTime;
        break;
    case kNextBrakeTest:
        // Runs through testValues one by one; when they are used up, the braking series is closed
        // below.
        if (++testIndex < int32_t(testValues.size())) {
            RequestState(kBrakeTest);
            break;
        }
        if (result)
            FitTrainerBrakes(*result);
        // Saved after each series of each car, so a run broken off loses only the series in
        // progress.
        SaveTrainerResults();
        RequestState(circleTestsOn ? kCircleSeries : kNextCar);
        break;
    case kCircleSeries:
        testValues = MakeTrainerCircleRadii();
        if (result) {
            // The circle samples are cleared here and not when the car is chosen, so a run with
            // braking tests only keeps the earlier ones.
            result->circleTests.clear();
            result->failedCircles = 0;
        }
        testIndex = 0;
        RequestState(kCircleTest);
        break;
    case kCircleTest:
        if (testVehicle)
            testVehicle->Reset(true);
        if (manoeuvres)
            manoeuvres->StartCircleTest(circleMatrix, testValues[size_t(testIndex)]);
        testStart = gameTime;
        break;
    case kNextCircleTest:
        if (++testIndex < int32_t(testValues.size())) {
            RequestState(kCircleTest);
            break;
        }
        if (result)
            FitTrainerCircles(*result);
        SaveTrainerResults();
        RequestState(kNextCar);
        break;
    case kNextCarAccel:
        if (AdvanceToSpawnedCar(false)) {
            testIndex = 0;
            RequestState(kAccelPass);
        } else {
            if (gpWorld)
                gpWorld->SetStreamPosition(&spawnMatrix.row[3]);
            RequestState(kIdle);
        }
        break;
    case kAccelPass:
        if (testVehicle)
            testVehicle->Reset(true);
        if (manoeuvres)
            manoeuvres->StartAccelTest(brakeMatrix, 0.0f, AiVehicle::kDefaultTopSpeed);
        testStart = gameTime;
        // The points of the previous car go, or two cars would share one plot.
        for (DebugCurve& curve : graph->curves)
            curve.Clear();
        lastPlottedSpeed = 0.0f;
        break;
    default: return false;
    }
    return true;
}

// Waits for the car to stop and stores the starting speed with the measured distance. A test that
// overran its time or strayed too far from the start counts as failed, even if it finishes in the
// same frame, and leaves no sample.
void GMAITrainer::StepBrakeTest()
{
    if (!manoeuvres || size_t(currentResult) >= results.size())
        return;
    TrainerResult& result = results[size_t(currentResult)];
    const bool finished = manoeuvres->GetSequenceState() == TrainerManoeuvres::kSequenceDone;
    const Vec4 at = manoeuvres->GetCarPosition();
    const float dx = at.x - brakeMatrix.row[3].x, dy = at.y - brakeMatrix.row[3].y, dz = at.z - brakeMatrix.row[3].z;
    // Both sides of the distance check are squared, which saves the square root: an offset of 3
    // and 4 metres is compared as 25.
    const bool failed = gameTime - testStart > kBrakeTimeLimit || dx * dx + dy * dy + dz * dz >= kBrakeDistanceLimit * kBrakeDistanceLimit;
    if (!finished && !failed)
        return;
    if (failed)
        ++result.failedBrakes;
    else if (result.brakeTests.size() < TrainerResult::kMaxTests)
        result.brakeTests.emplace_back(testValues[size_t(testIndex)], manoeuvres->GetStopDistance());
    RequestState(kNextBrakeTest);
}

// Stores the radius with the highest speed held on it. A failed circle is only counted, so it
// can't pull the fit.
void GMAITrainer::StepCircleTest()
{
    if (!manoeuvres || size_t(currentResult) >= results.size())
        return;
    TrainerResult& result = results[size_t(currentResult)];
    const float elapsed = gameTime - testStart;
    const int32_t sequence = manoeuvres->GetSequenceState();
    // Rolling backwards faster than 0.5 also fails the test, but only after the first second,
    // which gives the car time to set off.
    const bool failed = sequence == TrainerManoeuvres::kSequenceFailed || elapsed > kCircleTimeLimit ||
                        (elapsed > 1.0f && manoeuvres->GetForwardSpeed() < -0.5f);
    if (sequence != TrainerManoeuvres::kSequenceDone && !failed)
        return;
    if (failed)
        ++result.failedCircles;
    else if (result.circleTests.size() < TrainerResult::kMaxTests)
        result.circleTests.emplace_back(testValues[size_t(testIndex)], manoeuvres->GetTopSpeed());
    RequestState(kNextCircleTest);
}

// Modes 1 and 2 add one point per driven frame; without a step they fall through to the next
// check, which returns. Modes 3 and 4 draw the samples as curve 1 and the fit, evaluated at the
// same places, as curve 0.
void GMAITrainer::FeedTrainerGraph(float time, bool stepped)
{
    if ((graphMode == 1 || graphMode == 2) && stepped && graph->curves.size() >= 3 && testVehicle) {
        if (graphMode == 1) {
            float front = 0.0f, rear = 0.0f, largest = 0.0f;
            testVehicle->GetAxleSlips(front, rear, largest);
            graph->curves[0].AddPoint(time, rear);
            graph->curves[1].AddPoint(time, front);
        } else if (const PhysicsVehicle* vehicle = testCar ? testCar->physicsVehicle : nullptr) {
            graph->curves[0].AddPoint(time, std::sqrt(Dot3(vehicle->localAcceleration, vehicle->localAcceleration)));
            graph->curves[1].AddPoint(time, std::sqrt(Dot3(vehicle->worldAcceleration, vehicle->worldAcceleration)));
            graph->curves[2].AddPoint(time, vehicle->speed);
        }
        return;
    }
    if ((graphMode != 3 && graphMode != 4) || graph->curves.size() < 2 || size_t(currentResult) >= results.size())
        return;
    // Rebuilt from scratch because samples and coefficients can change while the graph is shown;
    // without clearing, each frame would add the same points again.
    for (DebugCurve& curve : graph->curves)
        curve.Clear();
    const TrainerResult& result = results[size_t(currentResult)];
    if (graphMode == 3) {
        for (const auto& [speed, distance] : result.brakeTests) {
            graph->curves[1].AddPoint(speed, distance);
            // A fitted curve can dip below zero at low speeds, which no distance can: with c1 =
            // -0.5 and c2 = 0.05 a speed of 5 gives -1.25, shown as 0, while 20 gives 10.
            graph->curves[0].AddPoint(speed, std::max(0.0f, result.brakeCoef1 * speed + result.brakeCoef2 * speed * speed));
        }
    } else {
        for (const auto& [radius, topSpeed] : result.circleTests) {
            graph->curves[1].AddPoint(radius, topSpeed);
            // The same mapping as in FitTrainerCircles: its x is the square root of the radius, so
            // x squared is the radius itself. With c1 = 3 and c2 = -0.02 a radius of 100 gives 30
            // - 2 = 28.
            graph->curves[0].AddPoint(radius,
                                      std::max(0.0f, result.turnCoef1 * std::sqrt(radius) + result.turnCoef2 * radius));
        }
    }
}

void GMAITrainer::StepAccelPass()
{
    if (!manoeuvres)
        return;
    const int32_t sequence = manoeuvres->GetSequenceState();
    // Nothing is stored here, so success and failure both lead to the next car.
    if (sequence == TrainerManoeuvres::kSequenceDone || sequence == TrainerManoeuvres::kSequenceFailed)
        RequestState(kNextCarAccel);
}

void GMAITrainer::SelectTrainerCar(int32_t step)
{
    // The car can't be swapped during a run, as the states hold indices that belong to the car
    // under test.
    if (carList.empty() || state != kIdle)
        return;
    const int32_t count = int32_t(carList.size());
    // The remainder of a negative number is negative in C++, hence the second round: of 5 cars, a
    // step of -1 from 0 gives (-1 + 5) % 5 = 4, and +1 from 4 gives 0.
    carIndex = ((carIndex + step) % count + count) % count;
    ReleaseTestCar();
    SpawnTestCar(carList[size_t(carIndex)]);
    currentResult = std::max(ResultIndexOf(carList[size_t(carIndex)]), 0);
}

// Acts on keys pressed anew, not on held ones. The keys 2, 7 and 8 start the same run and differ
// only in the two switches they set, which remain set afterwards.
void GMAITrainer::HandleTrainerKeys(const Device* keyboard)
{
    auto key = [keyboard](const char* name) { return IsControlTriggered(keyboard, name); };
    if (key("E"))
        drawOn = !drawOn;
    if (key("Q"))
        SelectTrainerCar(-1);
    if (key("S"))
        SelectTrainerCar(+1);
    if (key("O"))
        WriteAIConfig();
    if (key("2")) {
        brakeTestsOn = circleTestsOn = true;
        RequestState(kStartRun);
    }
    if (key("5")) {
        // This pass doesn't go through kStartRun, so it rebuilds the list and rewinds the indices
        // itself.
        BuildCarList(selectionMode);
        carIndex = -1;
        testIndex = 0;
        RequestState(kNextCarAccel);
    }
    if (key("7")) {
        brakeTestsOn = true;
        circleTestsOn = false;
        RequestState(kStartRun);
    }
    if (key("8")) {
        brakeTestsOn = false;
        circleTestsOn = true;
        RequestState(kStartRun);
    }
    if (key("Z"))
        SetTrainerGraphMode((graphMode + 1) % 5);
    if (key("TREMA")) {
        selectionMode = (selectionMode + 1) % kTrainerSelectionCount;
        BuildCarList(selectionMode);
    }
}

std::string GMAITrainer::HelpText() const
{
    static constexpr const char* kLines[] = {
        "E: draw On/Off", "Q: prev car", "S: next car", "O: WRITE CONFIG", "1: sustain speed",
        "2: MEASURE LONG+LAT", "3: speed gradations (up)", "4: speed gradations (down)", "5: MEASURE ACCELERATION",
        "6: steer alternates", "7: MEASURE LONGITUDINAL FRICTION", "8: MEASURE LATERAL FRICTION",
        "9: steer on circle", "]: acceleration 0 to max", "=: compare locos", "\xB2: stop distance",
        "A: compare locos 2", "Z: Change Graph Mode",
    };
    std::string text;
    for (const char* line : kLines)
        text += std::string(line) + "\n";
    // The selection's line is formatted into a line of at most 255 characters.
    text += (std::string("^: Select what to test: ") + TrainerSelectionName(selectionMode)).substr(0, 255);
    return text;
}

// Runs the frame in a fixed order: state machine, keys, test vehicle, graph, then the drawing.
void GMAITrainer::Update(float delta, float time)
{
    if (!firstFrameReported) {
        firstFrameReported = true;
        UNIMPLEMENTED_ONCE();
    }
    // The AI service is off on the bench, so the mode steps its overlay itself.
    GetAiDebugDraw().Update(delta, time);
    // Has to be set before Dispatch, because the states take testStart from gameTime and measure
    // their limits against it.
    gameTime = time;
    Dispatch(kFsmUpdate);
    HandleTrainerKeys(gKaDev.FindDevice(kDeviceKeyboard, 0));
    ++frames;
    const double now = Now();
    // Counts the frames until a second has passed and shows that count during the next one.
    if (now > nextSecond) {
        nextSecond = now + 1.0;
        framesPerSecond = frames;
        frames = 0;
    }
    const bool drawing = IsDrawing();
    if (drawing && gpRender) {
        float width = 0.0f, height = 0.0f;
        DebugGraph::GetScreenSize(width, height);
        // Guards the divisions below when the screen has no size. The place is a fraction of the
        // screen: at a width of 1300 the number starts at 1170 / 1300 = 0.9.
        if (width > 0.0f && height > 0.0f)
            number->AddNumber(Vec4{(width - 130.0f) / width, 50.0f / height, 0.0f, 0.0f}, 10, 0xFF00FF00u,
                              framesPerSecond);
    }
    if (drawOn && drawing) {
        DebugTextPrinter help;
        help.SetPosition(10, 300);
        help.SetColorIndex(1);
        std::string text = HelpText();
        for (size_t start = 0; start < text.size();) {
            // The last line has no line break; find then returns npos, which min cuts down to the
            // end of the text, and the next start lies past it and ends the loop.
            const size_t end = std::min(text.find('\n', start), text.size());
            help.Printf("%s", text.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    if (const PlayerInputConfig* actions = GetPlayerInputConfig(0)) {
        const InputAction* quit = actions->FindAction("MENU_QUIT");
        // Quitting leaves the frame here, so the car is neither driven nor drawn after QuitGame.
        if (quit && (quit->state & InputAction::kBecameActive)) {
            QuitGame();
            return;
        }
    }
    // A frame without elapsed time, or a car without a physics body, drives nothing and adds no
    // point to the graph.
    const bool stepped = delta > 0.0f && testVehicle && testCar && testCar->physicsVehicle;
    if (stepped)
        testVehicle->Update(delta, time);
    // Modes 1 and 2 take a point of each driven frame; the fits of modes 3 and 4 are rebuilt
    // every frame.
    FeedTrainerGraph(time, stepped);
    if (graphList) {
        // Emptied in every frame, also when nothing is drawn, so old lines don't stay on the
        // screen.
        graphList->Reset();
        if (drawing)
            graph->Draw(time);
    }
    if (drawing)
        DrawTrainerOverlay();
    if (graphList && gpRender)
        if (DrawList* list = graphList->GetRenderList())
            if (list->GetNumPrimitives() > 0)
                if (RenderScene* scene = gpRender->GetScene(74))
                    scene->AddDrawList(list);
}

void GMAITrainer::DrawTrainerOverlay()
{
    float width = 0.0f, height = 0.0f;
    DebugGraph::GetScreenSize(width, height);
    DebugTextPrinter text;
    text.SetPosition(int32_t(width) - 260, 300);
    if (testCar) {
        const int32_t carId = CurrentCarId();
        const uint8_t* row = gpDatabase ? gpDatabase->FindCar(uint32_t(carId)) : nullptr;
        text.Printf("Car ID: %d", carId);
        text.Printf("%s", row ? gpDatabase->ComposeCarName(row).c_str() : "");
        text.Printf("%s", "");
    }
    if (state != kIdle) {
        const double now = Now();
        text.Printf("TESTING started %.2f mins ago", (now - runStart) / 60.0);
        if (carIndex > 0)
            text.Printf("%.2f estimated mins left", double(carList.size()) * (carStart - runStart) / carIndex / 60.0);
        else
            text.Printf("??? Estimated mins left");
        const int32_t count = int32_t(carList.size());
        // Integer arithmetic cuts the percentage off: 3 of 8 cars shows 37. An empty list shows 0
        // instead of dividing by zero.
        text.Printf("%d / %d cars tested (%d %%)", carIndex, count, count > 0 ? carIndex * 100 / count : 0);
    }
    if (!testVehicle)
        return;
    float front = 0.0f, rear = 0.0f, largest = 0.0f;
    testVehicle->GetAxleSlips(front, rear, largest);
    // Sliding means that both axles slip beyond 1 to the same side; 1.2 in front with -1.3 at the
    // rear doesn't count.
    const bool sliding = (front > 1.0f && rear > 1.0f) || (front < -1.0f && rear < -1.0f);
    text.Printf("%s", sliding ? "SLIDING" : "-------");
    text.Printf("%s", testVehicle->IsOversteering() ? "OVER-STEER" : "----------");
    text.Printf("%s", testVehicle->IsUndersteering() ? "UNDER-STEER" : "-----------");
    text.Printf("GEAR: %d", testCar && testCar->physicsVehicle ? testCar->physicsVehicle->GetGear() : 0);
    testVehicle->navTrainer.PrintStatistics(text);
}

// Logs the car id, then a line of speeds and a line of distances in matching order.
void GMAITrainer::LogBrakeResults()
{
    for (int32_t carId : carList) {
        const int32_t index = ResultIndexOf(carId);
        if (results.empty())
            return;
        const TrainerResult& result = results[size_t(std::max(index, 0))];
        std::string speeds, distances;
        char piece[32];
        for (const auto& [speed, distance] : result.brakeTests) {
            std::snprintf(piece, sizeof piece, "%.2f, ", double(speed));
            speeds += piece;
            std::snprintf(piece, sizeof piece, "%.2f, ", double(distance));
            distances += piece;
        }
        LOG_DEBUG("%d\n%s\n%s\n", result.carId, speeds.c_str(), distances.c_str());
    }
}

void GMAITrainer::LogCircleResults()
{
    for (int32_t carId : carList) {
        const int32_t index = ResultIndexOf(carId);
        if (results.empty())
            return;
        const TrainerResult& result = results[size_t(std::max(index, 0))];
        std::string speeds;
        char piece[32];
        for (const auto& circle : result.circleTests) {
            std::snprintf(piece, sizeof piece, "%.2f\t", double(circle.second));
            speeds += piece;
        }
        // The decimal point becomes a comma, so 12.50 is logged as 12,50; the values stay apart
        // because tabs separate them.
        std::replace(speeds.begin(), speeds.end(), '.', ',');
        LOG_DEBUG("%d\t%s\n", result.carId, speeds.c_str());
    }
}

// Writes all results anew, not just the current car's, and includes the terminating zero that
// WriteTrainerResults appended.
bool GMAITrainer::SaveTrainerResults()
{
    const std::string text = WriteTrainerResults(results);
    return TrainerWriteDataFile(TrainerDataPath(dataRoot, kTrainerResultsFile), text.data(), uint32_t(text.size()));
}

// Merges the fitted coefficients into the configuration on disk, recomputes the handling marks and
// writes the file back enciphered. Entries of cars without a result keep their coefficients. If
// the file can't be loaded or deciphered, the merge starts from a default AiConfig.
bool GMAITrainer::WriteAIConfig()
{
    auto config = std::make_unique<AiConfig>();
    const std::string path = TrainerDataPath(dataRoot, "DataBase/AIConfig.xml");
    if (gpFile) {
        void* content = nullptr;
        uint32_t size = 0;
        if (gpFile->LoadFile(path.c_str(), &content, &size)) {
            // The content is deciphered in place. The copy into a string supplies the terminator
            // that the XML reader needs.
            if (DecipherBufferChained(content, size))
                config->ReadXml(std::string(static_cast<const char*>(content), size).c_str());
            std::free(content);
        }
    }
    for (const TrainerResult& result : results) {
        AiVehiclePhysics* physics = AiFindVehiclePhysics(*config, result.carId);
        if (!physics) {
            // A car without an entry gets one only if it has samples, so unmeasured cars don't
            // enter with empty coefficients.
            if (result.brakeTests.empty() && result.circleTests.empty())
                continue;
            // With the table full the loop still goes on, since later results may belong to
            // entries that already exist.
            if (config->vehiclePhysicsCount >= AiConfig::kVehiclePhysicsCount)
                continue;
            physics = &config->vehiclePhysics[config->vehiclePhysicsCount++];
            *physics = AiVehiclePhysics{};
            physics->database_id = result.carId;
        }
        physics->braking_dist_c1 = result.brakeCoef1;
        physics->braking_dist_c2 = result.brakeCoef2;
        physics->turning_speed_c1 = result.turnCoef1;
        physics->turning_speed_c2 = result.turnCoef2;
    }
    // Computed after the merge, because the smallest turning radius is read from the updated
    // configuration and the marks are relative to these norms.
    AiHandlingNorms norms;
    norms.highestTopSpeed = AiHighestTopSpeed();
    norms.bestZeroToHundred = AiBestZeroToHundredTime();
    norms.smallestTurningRadius = AiSmallestTurningRadius(*config);
    const int32_t first = AiNextAvailableCarId(-1);
    // Visits each available car until the ids return to the first or a negative id ends them. The
    // limit of 4096 steps ends the walk even if the sequence never comes back to its first id.
    for (int32_t carId = first, walked = 0; carId >= 0 && walked < 4096; ++walked) {
        if (AiVehiclePhysics* physics = AiFindVehiclePhysics(*config, carId))
            physics->handling_mark = AiHandlingMark(*config, carId, norms);
        carId = AiNextAvailableCarId(carId);
        if (carId == first)
            break;
    }
    // Zeroed, so the bytes between the end of the text and the next multiple of 8 are zeros.
    std::vector<char> buffer(kTrainerConfigBuffer, 0);
    const int32_t length = config->WriteXml(buffer.data(), kTrainerConfigCapacity);
    // Nothing has been written to disk yet, so a failure here or in the enciphering leaves the old
    // file untouched.
    if (length <= 0)
        return false;
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    const uint32_t padded = (uint32_t(length) + 7u) & ~7u;
    // The last 8 bytes hold the clock, as the enciphered files of the install do.
    const uint64_t stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(buffer.data() + padded, &stamp, sizeof stamp);
    if (!DecipherBufferChainedReverse(buffer.data(), padded + 8u))
        return false;
    return TrainerWriteDataFile(path, buffer.data(), padded + 8u);
}

void GMAITrainer::Release()
{
    ReleaseTestCar();
    graph->Clear();
    if (graphList) {
        graphList->Destroy();
        graphList.reset();
    }
}
