// Commands of the physics file: the car and bike tuning sets, the bike lean model, shift
// times, the steering sensitivity curve, the physics thread and debug-drawing switches.
#include "config/gs_config.h"
#include "core/logger.h"
#include "krv_instance.h"
#include "physics/physics_tuning.h"

#include <cstring>
#include <functional>
#include <strings.h>

using configtext::Atoi;

namespace {

// One metre per second is 3.6 km/h, so this is 1 / 3.6: a file value of 36 is stored as about 10.
// Speeds given to the handlers that use it are written in km/h and kept in metres per second.
constexpr float kKmhToMetresPerSecond = 0.2777778f;
// A wished game mode equal to this number makes PhysicsThread store mode 0, whatever word the file
// gives.
constexpr int32_t kAiTrainerMode = 19;

// Reads a word and then an integer, with one cursor carrying the position from the first token to
// the second. The two parts take effect separately: the mode is stored before the rate is checked,
// so "REALTIME 0" sets mode 2 and still keeps the earlier rate.
void PhysicsThread(const char* v)
{
    const std::string value = v;
    size_t cursor = 0;
    const std::string mode = GSConfig::ParseWordToken(value, cursor);
    const int32_t rate = GSConfig::ParseIntToken(value, cursor);
    // The engine instance may be null when the command runs. In that case the game mode is not
    // consulted and the word alone decides.
    const bool aiTrainer = gpEngineInstance && gpEngineInstance->GetWishedGameMode() == kAiTrainerMode;
    // The comparison ignores case. A word that matches none of the three names leaves
    // physicsThreadMode as it was, unless the game mode forces it to 0.
    if (strcasecmp(mode.c_str(), "OFF") == 0 || aiTrainer)
        physicsThreadMode = 0;
    else if (strcasecmp(mode.c_str(), "NORMAL") == 0)
        physicsThreadMode = 1;
    else if (strcasecmp(mode.c_str(), "REALTIME") == 0)
        physicsThreadMode = 2;
    // A rate of 0 or below would leave the physics world without any step.
    if (rate <= 0) {
        LOG_WARN("PHYSICSTHREAD rate %d refused; %d steps per second kept\n", rate, physicsRate);
        return;
    }
    physicsRate = rate;
}

} // namespace

// Binds each command name to a handler that runs when the command is met, not here. The tuning
// handlers write through gpCurrentTuning at that moment, so the wanted set must be current before
// its lines are read, and the pointer must not be null.
void RegisterPhysicsKeys(GSConfig& config)
{
    GSConfig* c = &config;
    c->RegisterCommand("USESTEERCONTROL", [](const char* v) { gUseSteerControl = Atoi(v) != 0; });
    c->RegisterCommand("REMOTEDEBUGGER", [](const char* v) { gPhysicsFlags.remoteDebugger = Atoi(v) != 0; });
    c->RegisterCommand("PHYSICSDEBUGINFO", [](const char* v) { gPhysicsFlags.debugInfo = Atoi(v) != 0; });
    // The value is a level, not a set of bits: 0 draws neither, 1 turns on the first switch, and 2
    // or more turns on both.
    c->RegisterCommand("COLLISIONVIS", [](const char* v) {
        const int32_t n = Atoi(v);
        gDrawCollisionVis = n != 0;
        gDrawCollisionTerrain = n > 1;
    });
    // Here the value is a bit mask, unlike COLLISIONVIS: 1 shows the collider, 2 the centre of
    // mass, 3 both. A value of 4 sets neither bit and turns both off.
    c->RegisterCommand("VEHICLEVIS", [](const char* v) {
        const int32_t n = Atoi(v);
        gDrawVehicleCollider = (n & 1) != 0;
        gDrawVehicleCoM = (n & 2) != 0;
    });
    c->RegisterCommand("GRASSASTARMAC", [](const char* v) { gGrassAsTarmac = Atoi(v) != 0; });
    c->RegisterCommand("PHYSICSTHREAD", PhysicsThread);
    // The empty handler keeps the name registered while its value has no effect. The same holds
    // for TORQUEPURCENTTOCONTACT.
    c->RegisterCommand("FULLVISIBILITYTEST", [](const char*) {});
    c->RegisterCommand("TORQUEPURCENTTOCONTACT", [](const char*) {});
    c->RegisterCommand("IGNITIONFADETIME", [](const char* v) { GSConfig::ParseFloatTokens(v, &gSharedTuning.ignitionFadeTime, 1); });
    c->RegisterCommand("SHIFTTIMEMANUAL", [](const char* v) { GSConfig::ParseFloatTokens(v, gShiftTimesManual, 2); });
    c->RegisterCommand("SHIFTTIMESEQUENTIAL", [](const char* v) { GSConfig::ParseFloatTokens(v, gShiftTimesSequential, 2); });
    c->RegisterCommand("SHIFT2NDTO1ST", [](const char* v) { GSConfig::ParseFloatTokens(v, &gShift2ndTo1st, 1); });
    // The file gives only the two ends of a three-point curve; the middle point is fixed at (0.5,
    // 1.0). With "0.8 1.2" the points become (0, 0.8), (0.5, 1.0) and (1, 1.2).
    c->RegisterCommand("SENSITIVTY", [](const char* v) {
        float ab[2];
        GSConfig::ParseFloatTokens(v, ab, 2);
        gSteerSensitivityCurve[0] = {0.0f, ab[0]};
        gSteerSensitivityCurve[1] = {0.5f, 1.0f};
        gSteerSensitivityCurve[2] = {1.0f, ab[1]};
    });
    // The knots are parsed in km/h and then converted in place, so "36 72 108" ends up as about
    // 10, 20 and 30 metres per second. The conversion must run once, after the parse.
    c->RegisterCommand("LEAN_SPEED_RANGE", [](const char* v) {
        GSConfig::ParseFloatTokens(v, gBikeLean.speedKnots, 3);
        for (float& f : gBikeLean.speedKnots)
            f *= kKmhToMetresPerSecond;
    });
    // Four numbers are read in one go: the leading ones are the values of the speed curve and the
    // fourth is the maximum lean. The copy length comes from speedValues, so that array must not
    // grow past the four floats held here.
    c->RegisterCommand("LEAN_SPEED_VAL", [](const char* v) {
        float f[4];
        GSConfig::ParseFloatTokens(v, f, 4);
        std::memcpy(gBikeLean.speedValues, f, sizeof gBikeLean.speedValues);
        gBikeLean.maxLean = f[3];
    });
    // The single number goes into both knots, so the two always coincide after this command.
    c->RegisterCommand("LEAN_CURVE_RANGE", [](const char* v) {
        float f;
        GSConfig::ParseFloatTokens(v, &f, 1);
        gBikeLean.curveKnots[0] = gBikeLean.curveKnots[1] = f;
    });
    c->RegisterCommand("LEAN_CURVE_VAL", [](const char* v) { GSConfig::ParseFloatTokens(v, gBikeLean.curveValues, 2); });
    c->RegisterCommand("LEAN_HEAD", [](const char* v) { GSConfig::ParseFloatTokens(v, gBikeLean.headFactors, 2); });

    // Commands of the current tuning set: n float tokens handed to a setter.
    auto tune = [c](const char* name, int n, auto set) {
        // The count and the setter are captured by value because the handler outlives this call.
        // The tuning set is looked up when the command runs, so one registration serves whichever
        // set is current at that time.
        c->RegisterCommand(name, [n, set](const char* v) {
            // Six is the largest count used below, by ELECTRONICPOWERCOEF. A command with more
            // values needs a larger buffer here.
            float f[6] = {};
            GSConfig::ParseFloatTokens(v, f, n);
            set(*gpCurrentTuning, f);
        });
    };
    // For a command with one number that goes unchanged into one member of the set. The reference
    // to tune is used only during registration; the stored handler holds just the member pointer,
    // so nothing refers to a dead local later.
    auto one = [&tune](const char* name, float DrivingTuningBlock::*field) {
        tune(name, 1, [field](DrivingTuningBlock& t, const float* f) { t.*field = f[0]; });
    };
    // The same member pointer serves both axles; the captured flag picks the front or rear block
    // when the command runs.
    auto axle = [&tune](const char* name, bool front, float AxleTuning::*field) {
        tune(name, 1, [front, field](DrivingTuningBlock& t, const float* f) {
            AxleTuning& axleTuning = front ? t.front : t.rear;
            axleTuning.*field = f[0];
        });
    };
    // Takes two numbers, front first: "1.2 0.9" gives the front axle 1.2 and the rear axle 0.9.
    auto axles = [&tune](const char* name, float AxleTuning::*field) {
        tune(name, 2, [field](DrivingTuningBlock& t, const float* f) {
            t.front.*field = f[0];
            t.rear.*field = f[1];
        });
    };
    // One speed in km/h is converted and shared by both axles: 36 stores about 10 in front and
    // rear alike.
    auto bothKmh = [&tune](const char* name, float AxleTuning::*field) {
        tune(name, 1, [field](DrivingTuningBlock& t, const float* f) {
            t.front.*field = t.rear.*field = f[0] * kKmhToMetresPerSecond;
        });
    };
    // The field is reached through a function rather than a member pointer, since arrays of
    // different lengths have different member-pointer types. Exactly n floats are copied, so the
    // array returned must hold at least n.
    auto array = [&tune](const char* name, int n, float* (*field)(DrivingTuningBlock&)) {
        tune(name, n, [n, field](DrivingTuningBlock& t, const float* f) { std::memcpy(field(t), f, sizeof(float) * size_t(n)); });
    };

    one("GRAVITYCOEF", &DrivingTuningBlock::gravityCoef);
    axle("FRONTFRICTIONCOEF", true, &AxleTuning::frictionCoef);
    axle("REARFRICTIONCOEF", false, &AxleTuning::frictionCoef);
    axle("FRONTLATERALFRICTIONCOEF", true, &AxleTuning::lateralFrictionCoef);
    axle("REARLATERALFRICTIONCOEF", false, &AxleTuning::lateralFrictionCoef);
    axle("FRONTLNGBRAKEFRICTIONCOEF", true, &AxleTuning::lngBrakeFrictionCoef);
    axle("REARLNGBRAKEFRICTIONCOEF", false, &AxleTuning::lngBrakeFrictionCoef);
    axle("FRONTLATBRAKEFRICTIONCOEFSLOW", true, &AxleTuning::latBrakeFrictionCoefSlow);
    axle("REARLATBRAKEFRICTIONCOEFSLOW", false, &AxleTuning::latBrakeFrictionCoefSlow);
    axle("FRONTLATBRAKEFRICTIONCOEFFAST", true, &AxleTuning::latBrakeFrictionCoefFast);
    axle("REARLATBRAKEFRICTIONCOEFFAST", false, &AxleTuning::latBrakeFrictionCoefFast);
    bothKmh("LATBRAKEFRICTIONSPEEDSLOW", &AxleTuning::latBrakeFrictionSpeedSlow);
    bothKmh("LATBRAKEFRICTIONSPEEDFAST", &AxleTuning::latBrakeFrictionSpeedFast);
    axles("RESISTIVECOEF", &AxleTuning::resistiveCoef);
    axles("RESISTIVELATERALCOEF", &AxleTuning::resistiveLateralCoef);
    one("INERTIACOEF", &DrivingTuningBlock::inertiaCoef);
    one("MASSCOEF", &DrivingTuningBlock::massCoef);
    one("CGHEIGHTCOEF", &DrivingTuningBlock::cgHeightCoef);
    one("REBOUNDCOEF", &DrivingTuningBlock::reboundCoef);
    c->RegisterCommand("SPRINGCOEF", [](const char* v) {
        // The first value belongs to the current set, the second to both.
        float f[2] = {};
        GSConfig::ParseFloatTokens(v, f, 2);
        gpCurrentTuning->springCoef = f[0];
        // This part lives outside the current set. When several sets each give SPRINGCOEF, the
        // second value of the last one read stands for all of them.
        gSharedTuning.springCoef2 = f[1];
    });
    one("TORQUEINERTIAUP", &DrivingTuningBlock::torqueInertiaUp);
    one("TORQUEINERTIADOWN", &DrivingTuningBlock::torqueInertiaDown);
    one("ENGINEBRAKEPOWER", &DrivingTuningBlock::engineBrakePower);
    one("REDLINEPURCENT", &DrivingTuningBlock::redlinePercent);
    axles("WHEELMAXSLIPRATIO", &AxleTuning::maxSlipRatio);
    axles("WHEELMAXSLIPANGLE", &AxleTuning::maxSlipAngle);
    axles("SLIPRATIOSTARTLOOSELATERAL", &AxleTuning::slipRatioStartLooseLateral);
    axles("MAXLATERALLOSS", &AxleTuning::maxLateralLoss);
    array("STEERINGHELPSTRAIGHT", 2, [](DrivingTuningBlock& t) -> float* { return t.steeringHelpStraight; });
    array("STEERINGHELPTURN", 2, [](DrivingTuningBlock& t) -> float* { return t.steeringHelpTurn; });
    // The file gives one row of three speeds, which is converted and repeated in every row of the
    // table: "36 72 108" makes each row about 10, 20, 30.
    tune("STEERINGFILTERSPEED", 3, [](DrivingTuningBlock& t, const float* f) {
        for (auto& row : t.steeringFilterSpeed)
            for (int i = 0; i < 3; ++i)
                row[i] = f[i] * kKmhToMetresPerSecond;
    });
    array("STEERINGLIMIT", 3, [](DrivingTuningBlock& t) -> float* { return t.steeringLimit; });
    array("STEERINGCENTERSPEED", 3, [](DrivingTuningBlock& t) -> float* { return t.steeringCenterSpeed; });
    array("STEERINGSPEED", 3, [](DrivingTuningBlock& t) -> float* { return t.steeringSpeed; });
    array("STEERINGSTRAIGHTSPEED", 3, [](DrivingTuningBlock& t) -> float* { return t.steeringStraightSpeed; });
    array("STEERINGCOUNTERSPEED", 3, [](DrivingTuningBlock& t) -> float* { return t.steeringCounterSpeed; });
    // Only the first three numbers are speeds and get converted; the last two are stored as
    // written. "36 72 108 4 5" becomes about 10, 20, 30, 4, 5.
    tune("ACTIVEABSSPEED", 5, [](DrivingTuningBlock& t, const float* f) {
        for (int i = 0; i < 5; ++i)
            t.activeAbsSpeed[i] = i < 3 ? f[i] * kKmhToMetresPerSecond : f[i];
    });
    array("ACTIVEABSVALUE", 5, [](DrivingTuningBlock& t) -> float* { return t.activeAbsValue; });
    c->RegisterCommand("ELECTRONICPARAMS", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string word = GSConfig::ParseWordToken(value, cursor);
        DrivingTuningBlock& t = *gpCurrentTuning;
        // Clearing the whole array first removes the tail of a longer earlier word and supplies
        // the ending null, as the copy below brings none. The word is cut at 31 characters, so the
        // array needs at least 32 bytes to stay terminated.
        std::memset(t.electronicParams, 0, sizeof t.electronicParams);
        std::memcpy(t.electronicParams, word.data(), word.size() < 31 ? word.size() : 31);
    });
    // Appends one name and number pair to the current set. Reading the same name twice makes two
    // entries, since no search for an existing one is done.
    c->RegisterCommand("ELECTRONICPARAMSVALUE", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseWordToken(value, cursor);
        const float number = GSConfig::ParseFloatToken(value, cursor);
        DrivingTuningBlock& t = *gpCurrentTuning;
        // The count is also the index of the next free slot, so this test must come before the
        // slot address is used. Once the table is full, further lines are dropped without a
        // message.
        if (t.electronicParamCount >= kMaxElectronicParams)
            return;
        char* entry = t.electronicParamNames[t.electronicParamCount];
        // A slot is treated as 32 bytes: at most 31 characters of name and the null left by this
        // clearing.
        std::memset(entry, 0, 32);
        std::memcpy(entry, name.data(), name.size() < 31 ? name.size() : 31);
        // The count moves on only after the value is stored, which keeps name and number at the
        // same index.
        t.electronicParamValues[t.electronicParamCount++] = number;
    });
    // The six numbers are three interleaved pairs: "1 2 3 4 5 6" gives A the values 1, 3, 5 and B
    // the values 2, 4, 6.
    tune("ELECTRONICPOWERCOEF", 6, [](DrivingTuningBlock& t, const float* f) {
        for (int i = 0; i < 3; ++i) {
            t.electronicPowerCoefA[i] = f[2 * i];
            t.electronicPowerCoefB[i] = f[2 * i + 1];
        }
    });
    array("ACTIVETCTRIGGER", 3, [](DrivingTuningBlock& t) -> float* { return t.activeTcTrigger; });
    array("ACTIVETCVALUE", 3, [](DrivingTuningBlock& t) -> float* { return t.activeTcValue; });
    // As with STEERINGFILTERSPEED, one converted row of three speeds is repeated in every row.
    tune("TCSTRAIGHTTRIGGER", 3, [](DrivingTuningBlock& t, const float* f) {
        for (auto& row : t.tcStraightTrigger)
            for (int i = 0; i < 3; ++i)
                row[i] = f[i] * kKmhToMetresPerSecond;
    });
    array("TCSTRAIGHTVALUE", 3, [](DrivingTuningBlock& t) -> float* { return t.tcStraightValue; });
    // The speeds are stored squared, so code that reads aeroSpeedSq must compare them with a
    // squared speed. An input of "10 20" is kept as 100 and 400.
    tune("AEROSPEEDS", 2, [](DrivingTuningBlock& t, const float* f) {
        t.aeroSpeedSq[0] = f[0] * f[0];
        t.aeroSpeedSq[1] = f[1] * f[1];
    });
    array("AEROLENGTH", 2, [](DrivingTuningBlock& t) -> float* { return t.aeroLength; });
    array("AEROWIDTH", 3, [](DrivingTuningBlock& t) -> float* { return t.aeroWidth; });
    array("AERODENSITY", 2, [](DrivingTuningBlock& t) -> float* { return t.aeroDensity; });
}
