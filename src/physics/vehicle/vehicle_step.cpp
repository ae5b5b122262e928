// The vehicle's physics step: the driving controls' inputs, the pedal, clutch and gear
// request processing with the automatic gearbox's stop-and-go machine, the steering, then
// the wheels, aids, drivetrain and tyres, and the forces they add to the chassis.
#include "replay_state.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One kilometre per hour in metres per second, used as the threshold between standing and rolling.
constexpr float kKmh1 = 0.2777778f;
// Indices into gearRatio as the set-up fills it, so forward gear n sits in slot n + 1.
constexpr int32_t kReverse = 0, kNeutral = 1, kFirst = 2;


// Maps 0 to 0 and 1 to 1 and bends the curve between them. A negative k lifts small inputs, as k =
// -1 turns 0.5 into 0.585, and a positive k flattens them, as k = 1 turns 0.5 into 0.364. Near k =
// 0 the divisor vanishes, so x is returned unchanged.
float StepShapeCurve(float x, float k, float threshold)
{
    if (k < 0.0f)
        return std::log(1.0f - x * k) / std::log(1.0f - k);
    auto p = [](float y) { return y + y * y * 0.5f + y * y * y / 3.0f; };
    const float pk = p(k);
    return pk <= threshold ? x : p(x * k) / pk;
}

// Three (speed, value) points interpolated in square-root space, clamped to the segment.
float EvaluateSpeedCurve(const SteeringCurve& c, float speed)
{
    // Square roots make the curve change faster at low speed. Between (1, 1.5) and (200, 0.5), a
    // speed of 25 lies 4 / 13.14 of the way and gives 1.20, where plain interpolation would give
    // 1.38.
    const float s = std::sqrt(std::max(speed, 0.0f));
    const int seg = s < std::sqrt(c.speed[1]) ? 0 : 1;
    const float x0 = std::sqrt(std::max(c.speed[seg], 0.0f)), x1 = std::sqrt(std::max(c.speed[seg + 1], 0.0f));
    const float y0 = c.value[seg], y1 = c.value[seg + 1];
    // Two points at the same speed would divide by zero, so the segment's first value stands.
    if (std::fabs(x1 - x0) <= 1e-6f)
        return y0;
    const float y = y0 + (s - x0) / (x1 - x0) * (y1 - y0);
    return std::clamp(y, std::min(y0, y1), std::max(y0, y1));
}

float StepSign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

} // namespace

float ShapeCurve(float x, float k) { return StepShapeCurve(x, k, 1e-8f); }

// Moves the shift requests into the latched inputs and clears them, so one press counts for one
// step. The controls run afterwards and can therefore change what was latched. During replay
// playback the primary control is skipped, but the secondary one still runs.
void PhysicsVehicle::LatchInputs(float dt)
{
    inputs.latchedShiftUp = shiftUpRequest;
    inputs.latchedShiftDown = shiftDownRequest;
    shiftUpRequest = shiftDownRequest = false;
    if (drivingControl && !ActiveReplay().IsPlaying())
        drivingControl->ApplyInputs(*this, dt, primaryContext);
    if (secondaryControl)
        secondaryControl->ApplyInputs(*this, dt, secondaryContext);
}

void PhysicsVehicle::LatchInputRecord()
{
    // A snapshot may be asked for less often than steps run. Shift presses are gathered here until
    // one is taken, so a press between two snapshots is not lost.
    stickyShiftUp = stickyShiftUp || inputs.latchedShiftUp;
    stickyShiftDown = stickyShiftDown || inputs.latchedShiftDown;
    if (inputSnapshotTarget) {
        uint8_t (&record)[kVehicleInputRecordBytes] = *inputSnapshotTarget;
        // The snapshot is written before a pending record is applied below, so it holds this
        // step's own inputs and not the injected ones. The shift bytes are then replaced by the
        // gathered presses.
        GetInputRecord(record);
        record[30] = stickyShiftUp ? 1 : 0;
        record[31] = stickyShiftDown ? 1 : 0;
        record[33] = placedMark;
        record[37] = record[38] = 0;
        stickyShiftUp = stickyShiftDown = false;
        // Clearing the target makes the snapshot a one-time request, and placedMark is reset once
        // it has been written out.
        inputSnapshotTarget = nullptr;
        placedMark = 0;
    }
    if (pendingInputValid) {
        ApplyInputRecord(pendingInput);
        pendingInputValid = false;
    }
}

// Byte 0 is the input mode, bytes 4 to 27 are six floats and the switches start at byte 28. The
// requested gear is stored unchecked, and ProcessPedals compares it with gearCount before using
// it.
void PhysicsVehicle::ApplyInputRecord(const uint8_t (&record)[kVehicleInputRecordBytes])
{
    VehicleControlInputs& in = inputs;
    in.inputMode = record[0];
    float floats[6];
    std::memcpy(floats, record + 4, sizeof floats);
    in.throttleInput = floats[0];
    in.brakeInput = floats[1];
    in.handbrakeInput = floats[2];
    in.steerInput = floats[3];
    in.extraInput = floats[4];
    in.clutchInput = floats[5];
    model.drivetrain.engine.ignitionRequest = record[28] != 0;
    model.drivetrain.engine.stopRequest = record[29] != 0;
    in.latchedShiftUp = record[30] != 0;
    in.latchedShiftDown = record[31] != 0;
    in.headlightSwitch = record[34];
    in.previousHeadlightSwitch = record[35];
    in.partsCommand = int8_t(record[36]);
    in.lightSwitch = record[39];
    in.requestedGear = record[40];
}

// Overrides the controls by mode before the pedals are processed. Mode 1 brakes at half, mode 2
// holds the brake with the clutch open but leaves the throttle alone so that the engine can rev,
// and mode 3 brakes with both throttle and clutch released. Mode 4 repeats the inputs saved by the
// step before.
void PhysicsVehicle::ApplyInputMode()
{
    VehicleControlInputs& in = inputs;
    LaunchClutch& clutch = model.drivetrain.clutch;
    switch (in.inputMode) {
    case 1:
        in.brakeInput = 0.5f;
        in.throttleInput = in.steerInput = in.handbrakeInput = in.extraInput = 0.0f;
        break;
    case 2:
        in.brakeInput = 1.0f;
        in.extraInput = -1.0f;
        in.steerInput = in.handbrakeInput = 0.0f;
        in.clutchInput = 1.0f;
        clutch.engagement = clutch.target = 0.0f;
        clutch.manualClutch = true;
        in.cameraInputs[1] = 0;
        break;
    case 3:
        in.brakeInput = 0.65f;
        in.throttleInput = in.steerInput = in.handbrakeInput = in.extraInput = 0.0f;
        in.clutchInput = 1.0f;
        clutch.engagement = clutch.target = 0.0f;
        clutch.manualClutch = true;
        in.cameraInputs[0] = in.cameraInputs[1] = 0;
        break;
    case 4:
        in.throttleInput = savedInputs[0];
        in.brakeInput = savedInputs[1];
        in.steerInput = savedInputs[2];
        in.handbrakeInput = savedInputs[3];
        in.extraInput = savedInputs[4];
        break;
    default:
        break;
    }
    // Saved after the override, so mode 4 holds whatever was last in effect: entered after mode 1,
    // it keeps the half brake. Saving again while in mode 4 leaves the values as they were.
    savedInputs[0] = in.throttleInput;
    savedInputs[1] = in.brakeInput;
    savedInputs[2] = in.steerInput;
    savedInputs[3] = in.handbrakeInput;
    savedInputs[4] = in.extraInput;
    for (VehicleWheel& w : model.wheels)
        w.freeRolling = true;
}

// Turns the raw pedals into throttle, brake, clutch and gear requests. Direct pedals pass straight
// through. Automatic boxes and set-ups without a manual gearbox share one path, and a manual
// gearbox with automatic shifting off takes the other, with or without a clutch pedal.
// ApplyInputMode has to run first, since its pedal and clutch overrides are read here.
void PhysicsVehicle::ProcessPedals(float dt, float speed)
{
    VehicleDrivetrain& train = model.drivetrain;
    VehicleGearbox& box = model.gearbox;
    VehicleEngine& engine = train.engine;
    LaunchClutch& clutch = train.clutch;
    VehicleControlInputs& in = inputs;
    float t = in.throttleInput;
    const float b = in.brakeInput;
    if (aiDriven || displayVehicle) {
        engine.stopRequest = false;
        // Such vehicles have no ignition key: pressing the throttle past 0.1 asks for the engine
        // to start.
        engine.ignitionRequest = t > 0.1f;
    }
    // Softens the first part of the pedal strongly: half travel gives a brake of about 0.13.
    float bs = ShapeCurve(b, 50.0f);
    const bool hardcore = gPhysicsDebug.hardcoreMode;
    // Judged before the rescaling below, so outside hardcore mode full throttle means a pedal at
    // 0.99, although the throttle itself already reaches 1 at 0.7.
    fullThrottle = fullBrake = true;
    if (!hardcore) {
        fullThrottle = t >= 0.99f;
        fullBrake = bs >= 0.99f;
    }
    if (directPedals) {
        clutch.manualClutch = false;
        autoReverseState = 0;
        throttle = t;
        brake = b;
        return;
    }
    if (!hardcore) {
        // Full effect comes at 70% of the pedal: 0.35 becomes 0.5.
        t = std::clamp(t / 0.7f, 0.0f, 1.0f);
        bs = std::clamp(bs / 0.7f, 0.0f, 1.0f);
    }
    const bool automatic = box.automatic;
    const bool running = engine.stage == EngineStage::Running;
    const float halfIdle = engine.idleSpeed * 0.5f;
    const int32_t top = train.gearCount - 1;
    // Moves the clutch between Locked and Idle. It reads the throttle and brake members, not the
    // pedals, so it must be called after they are set; in reverse those two are swapped.
    auto coast = [&]() {
        if (clutch.mode == LaunchClutchMode::Locked && engine.idleSpeed > engine.speed)
            clutch.mode = LaunchClutchMode::Idle;
        // 2.777778 m/s is 10 km/h. Below it, braking in reverse frees the clutch.
        if (train.gear == kReverse && brake > 0.1f && speed < 2.777778f)
            clutch.mode = LaunchClutchMode::Idle;
        if (clutch.mode == LaunchClutchMode::Idle && throttle < 0.01f && brake < 0.01f) {
            // With both pedals released, the clutch locks again once the car outruns idle speed in
            // first gear, whichever gear is engaged. A 0.32 m wheel, a total ratio of 13.3 and an
            // idle of 104.72 rad/s put that at 2.5 m/s. A zero ratio skips the test and avoids the
            // division.
            const float r = train.gearCount >= 3 ? train.gearRatio[kFirst] * train.finalDrive : 0.0f;
            if (r != 0.0f && speed > model.wheels[0].radius / r * engine.idleSpeed)
                clutch.mode = LaunchClutchMode::Locked;
        }
    };
    // Keeps a running engine from stalling when no clutch pedal is used.
    auto idleFloor = [&]() {
        if (running && engine.speed < halfIdle)
            engine.speed = halfIdle;
    };
    // The first press starts a shift, and further presses in the same direction during that shift
    // move its target by one more gear. An extended upshift ends at the top gear and an extended
    // downshift at neutral, so repeated presses cannot run on into reverse.
    auto latchShifts = [&]() {
        if (in.latchedShiftUp) {
            if (box.shiftStage == ShiftStage::Ready) {
                box.shiftStage = ShiftStage::BeginUpshift;
                box.shiftDelta = 1;
            } else if (box.shiftStage == ShiftStage::Upshifting && train.gear + box.shiftDelta < top) {
                ++box.shiftDelta;
            }
        }
        if (in.latchedShiftDown) {
            if (box.shiftStage == ShiftStage::Ready) {
                box.shiftStage = ShiftStage::BeginDownshift;
                box.shiftDelta = -1;
            } else if (box.shiftStage == ShiftStage::Downshifting && train.gear + box.shiftDelta > kNeutral) {
                --box.shiftDelta;
            }
        }
    };

    if (!(!automatic && model.manualGearbox)) {
        clutch.manualClutch = false;
        // The stop-and-go machine needs an automatic box, a positive time step and a running
        // engine. Otherwise the pedals act directly.
        if (!automatic || !(dt > 0.0f) || !running) {
            brake = bs;
            throttle = t;
        } else {
            StepAutoReverse(t, bs, speed);
        }
        engine.throttle = throttle;
        coast();
        idleFloor();
        latchShifts();
        in.latchedShiftUp = in.latchedShiftDown = false;
        const bool rearUsed = train.layout.rear || train.layout.all || train.layout.singleRear;
        // The handbrake comes first: with driven rear wheels it opens the clutch whatever the
        // clutch input says.
        if (in.handbrakeInput > 0.5f && rearUsed) {
            clutch.manualClutch = true;
            clutch.target = 0.0f;
        } else if (in.clutchInput > 0.1f) {
            // StepAutoReverse also uses this path, since the clutch input of 1 it sets while
            // holding the car gives a target of 0 here.
            clutch.target = 1.0f - in.clutchInput;
            clutch.manualClutch = true;
        } else if (in.inputMode != 2 && clutch.mode == LaunchClutchMode::Locked) {
            clutch.target = 1.0f;
        }
        return;
    }

    throttle = t;
    brake = bs;
    engine.throttle = t;
    if (options.clutchPedal) {
        box.shiftStage = ShiftStage::Settle;
        clutch.manualClutch = true;
        // Engagement is heavily shaped: half pedal leaves about 0.13, and the 0.5 limit used for
        // shifting is crossed at roughly 0.21 of pedal travel.
        const float c = ShapeCurve(1.0f - in.clutchInput, 500.0f);
        clutch.engagement = clutch.target = c;
        // With a clutch pedal the engine can stall, where idleFloor would have held its speed on
        // the other paths.
        if (running && engine.speed < halfIdle)
            engine.stage = EngineStage::Stopping;
        if (options.hPattern) {
            // Selecting a gear with the clutch engaged is refused, and stays refused until the
            // lever passes through neutral. Pressing the clutch afterwards does not let the gear
            // in. Neutral itself is accepted at any clutch position.
            if (refusedShift) {
                if (in.requestedGear == kNeutral)
                    refusedShift = false;
            } else if (int32_t(in.requestedGear) != train.gear) {
                if (in.requestedGear != kNeutral && c >= 0.5f)
                    refusedShift = true;
                else if (in.requestedGear < train.gearCount)
                    train.gear = in.requestedGear;
            }
        } else {
            if (in.latchedShiftUp && c < 0.5f && train.gear < top)
                ++train.gear;
            if (in.latchedShiftDown && c < 0.5f && train.gear > kReverse)
                --train.gear;
        }
        in.latchedShiftUp = in.latchedShiftDown = false;
        return;
    }
    clutch.manualClutch = false;
    coast();
    if (clutch.mode == LaunchClutchMode::Locked)
        clutch.target = 1.0f;
    idleFloor();
    // Comes after manualClutch was cleared and the target possibly set to 1, so mode 2 still ends
    // with an open clutch.
    if (in.inputMode == 2) {
        clutch.manualClutch = true;
        clutch.engagement = clutch.target = 0.0f;
        clutch.mode = LaunchClutchMode::Idle;
    }
    if (options.hPattern) {
        const int32_t want = in.requestedGear;
        // The lever can skip gears: going from slot 2 to slot 5 starts one upshift with a delta of
        // 3. A new gear is taken up while the box is Ready, but neutral applies at once.
        if (want != train.gear && want < train.gearCount) {
            if (want == kNeutral) {
                train.gear = kNeutral;
            } else if (box.shiftStage == ShiftStage::Ready) {
                box.shiftStage = want > train.gear ? ShiftStage::BeginUpshift : ShiftStage::BeginDownshift;
                box.shiftDelta = want - train.gear;
            }
        }
    } else {
        latchShifts();
    }
    in.latchedShiftUp = in.latchedShiftDown = false;
}

// State 0 holds the car, 1 engages reverse, 2 drives backwards, 3 engages first, 4 drives forwards
// and 5 holds the car with both pedals pressed. The next state is chosen first and its outputs are
// applied in the same step. Speed is a magnitude, so direction is known from the state and the
// gear.
void PhysicsVehicle::StepAutoReverse(float t, float bs, float speed)
{
    VehicleDrivetrain& train = model.drivetrain;
    VehicleGearbox& box = model.gearbox;
    LaunchClutch& clutch = train.clutch;
    // Cleared on each call, because the holding states set it to 1 and the clutch would otherwise
    // stay open after leaving them.
    inputs.clutchInput = 0.0f;
    // An input of exactly 0.1 counts as neither pressed nor released, which leaves the state
    // unchanged in transitions that need one or the other.
    const bool tp = t > 0.1f, tr = t < 0.1f, bp = bs > 0.1f, br = bs < 0.1f;
    // A player's brake reverses the car from a standstill; an AI's brake only ever brakes, unless
    // the AI asks for its inputs to count as a player's.
    const bool playerInputs = !aiDriven || playerInput != 0;
    const int32_t from = autoReverseState;
    int32_t next = from;
    switch (from) {
    case 0:
        if (tp)
            next = bp ? 5 : 3;
        else if (bp && tr && reversingAllowed && playerInputs && inputs.inputMode != 2 && inputs.inputMode != 3)
            next = 1;
        break;
    case 1:
        if (tp)
            next = 5;
        else if (train.gear == kReverse && speed > kKmh1)
            next = 2;
        else if (br)
            next = 0;
        break;
    case 2:
        // Uses the forward speed from the step before. While the car still rolls back at 2 m/s or
        // more, pressing the throttle only brakes, as state 2 swaps the pedals.
        if (std::fabs(previousForwardSpeed) < 2.0f) {
            if (tr && speed < 0.1f)
                next = 0;
            else if (br && tp)
                next = 3;
        }
        break;
    case 3:
        if (bp)
            next = 5;
        else if (train.gear == kFirst && speed > kKmh1)
            next = 4;
        else if (tr)
            next = 0;
        break;
    case 4:
        // Holding the brake to a standstill stays in state 4. The brake has to fall below 0.01 to
        // reach state 0, from where pressing it again selects reverse, so one long stop does not
        // turn into reversing.
        if (speed < kKmh1 && tp && bp)
            next = 5;
        else if ((bs < 0.01f && speed < kKmh1) || (train.gear == kNeutral && tp))
            next = 0;
        break;
    case 5:
        if (br)
            next = 3;
        break;
    default:
        next = 0;
        break;
    }
    autoReverseState = next;
    // Entering state 5 from the hold keeps the hold's outputs for one more step.
    const int32_t outputs = from == 0 && next == 5 ? 0 : next;
    switch (outputs) {
    case 0:
        throttle = t;
        brake = 0.5f;
        box.SetGear(train, kFirst);
        inputs.clutchInput = 1.0f;
        if (clutch.mode == LaunchClutchMode::Locked)
            clutch.mode = LaunchClutchMode::Idle;
        break;
    case 1:
        if (box.shiftStage == ShiftStage::Ready && train.gear > kReverse) {
            // Goes to neutral first, so that a single downshift of one gear lands in reverse.
            if (train.gear > kNeutral)
                box.SetGear(train, kNeutral);
            box.shiftStage = ShiftStage::BeginDownshift;
            box.shiftDelta = -1;
        }
        // Once reverse is in, the pedals swap roles: the brake pedal drives and the throttle pedal
        // brakes. Until then the car is held at half brake without throttle.
        if (train.gear == kReverse) {
            throttle = bs;
            brake = t;
        } else {
            throttle = 0.0f;
            brake = 0.5f;
        }
        break;
    case 2:
        box.SetGear(train, kReverse);
        throttle = bs;
        brake = t;
        break;
    case 3:
        if (box.shiftStage == ShiftStage::Ready) {
            // Neutral is set first so that one upshift leads to first gear, even when starting
            // from reverse. Higher gears step down one at a time instead.
            if (train.gear <= kNeutral) {
                box.SetGear(train, kNeutral);
                box.shiftStage = ShiftStage::BeginUpshift;
                box.shiftDelta = 1;
            } else if (train.gear > kFirst) {
                box.shiftStage = ShiftStage::BeginDownshift;
                box.shiftDelta = -1;
            }
        }
        if (train.gear == kFirst) {
            throttle = t;
            brake = bs < 0.1f ? 0.0f : bs;
        } else {
            // A light throttle and half brake hold the car while first gear is still being
            // engaged.
            throttle = 0.2f;
            brake = 0.5f;
        }
        break;
    case 4:
        throttle = t;
        brake = bs;
        if (speed < kKmh1 && clutch.mode == LaunchClutchMode::Locked)
            clutch.mode = LaunchClutchMode::Idle;
        break;
    case 5:
        throttle = t;
        brake = 0.5f;
        box.SetGear(train, kFirst);
        inputs.clutchInput = 1.0f;
        clutch.mode = LaunchClutchMode::Idle;
        break;
    default:
        break;
    }
}

// Shapes the input into r within -1..1. Without the wheel setting that is the answer. With it, the
// car's motion adds counter-steer and self-centring, and the result moves toward its target at a
// limited rate. Both the state it updates and the previous steerOutput feed the next call.
float PhysicsVehicle::ComputeSteering(float a, float dt)
{
    float o = 2.0f;
    const SensitivityPoint* sp = gSteerSensitivityCurve;
    // The sensitivity curve is used when its middle point sits at 0.5; otherwise the gain stays 2.
    // The car's steering scale then multiplies either one.
    if (sp[1].x == 0.5f) {
        const float x = std::clamp(options.steerSensitivity, 0.0f, 1.0f);
        const int seg = x < sp[1].x ? 0 : 1;
        const float span = sp[seg + 1].x - sp[seg].x;
        o = span > 0.0f ? sp[seg].y + (x - sp[seg].x) / span * (sp[seg + 1].y - sp[seg].y) : sp[seg].y;
    }
    o *= model.steeringScale;
    const bool wheel =
        gPhysicsDebug.steerControlOverride >= 0 ? gPhysicsDebug.steerControlOverride != 0 : options.steeringWheel;
    const float turn = options.steeringTurn > 0.0f ? options.steeringTurn : 270.0f;
    float lin = options.wheelLinearity;
    float r;
    if (wheel && lin >= 0.1f) {
        // The share of a 900 degree range that the set turn covers: 270 gives 0.3. The curve is
        // built in two parts that meet at this input.
        const float tl = turn / 900.0f;
        const float v = StepShapeCurve(tl, lin, 1e-6f);
        const float w = std::fabs(a);
        if (w > tl) {
            // A full 900 degree turn leaves no upper part, so its width of zero must not be
            // divided by.
            const float B = std::fabs(1.0f - tl) <= 1e-6f ? 0.0f : (w - tl) / (1.0f - tl);
            r = StepShapeCurve(B, v, 1e-6f) + (1.0f - B) * v;
        } else {
            r = StepShapeCurve(w, v, 1e-6f);
        }
        r = std::clamp(a <= 0.0f ? -r : r, -1.0f, 1.0f);
    } else {
        if (!wheel)
            lin = std::clamp((1.0f - options.steerLinearity) * 5.0f, 0.0f, 5.0f);
        float e = a / turn * 900.0f * o;
        // The curve is made for positive input, so the magnitude is shaped and the sign restored,
        // which keeps left and right symmetric.
        if (lin >= 0.1f)
            e = std::copysign(StepShapeCurve(std::fabs(e), lin, 1e-6f), e);
        r = std::clamp(e, -1.0f, 1.0f);
    }
    if (!wheel) {
        steerState = r;
        return r;
    }
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 w = physicsSystem->GetAngularVelocity(chassis);
    const Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    float D = -0.1f * Dot3(VehicleAxis(m, 1), w);
    const float lx = Dot3(v, VehicleAxis(m, 0)), lz = Dot3(v, VehicleAxis(m, 2));
    const float speed = std::sqrt(Dot3(v, v));
    if (speed > 5.0f) {
        const float g = std::atan2(lx, lz);
        // Above 5 m/s the yaw term gives way to the chassis slip angle, halfway at a forward speed
        // of 7.5 m/s and fully from 10. The clamp keeps the blend between the two when the forward
        // speed is below 5 or above 10.
        D = std::clamp(D + (std::fabs(lz) - 5.0f) / 5.0f * (g - D), std::min(g, D), std::max(g, D));
    }
    const float limit = EvaluateSpeedCurve(model.steeringCurves[0], speed);
    const float rateSteer = EvaluateSpeedCurve(model.steeringCurves[1], speed);
    const float rateCentre = EvaluateSpeedCurve(model.steeringCurves[2], speed);
    const float rateStraight = EvaluateSpeedCurve(model.steeringCurves[3], speed);
    const float rateCounter = EvaluateSpeedCurve(model.steeringCurves[4], speed);
    // H carries the opposite sign of r, so -H is the speed-limited steering request. In steerRate
    // a negative product with steerOutput thus means steering further to the same side, which uses
    // rateSteer.
    const float H = -limit * r;
    const float* help = model.steeringHelp;
    auto steerRate = [&]() {
        if (std::fabs(H) > 0.01f)
            return (steerOutput * H < 0.0f ? rateSteer : rateCentre) * o;
        return rateSteer * o;
    };
    float rate, target;
    bool counter = false, centring = false;
    // When slow or reversing there is no drift to correct, so the helps return to their base
    // values at once rather than by blending.
    if (lz <= 1.0f) {
        steerHelp = help[0];
        steerHelp2 = help[1];
        rate = steerRate();
        target = -H;
    } else {
        const float L = physicsThreadMode.load() != 0 && dt <= 0.022222223f ? dt : 0.011111111f;
        // O blends a hundred times faster than L. At a step of 0.01 s it is 1, so the
        // counter-steer and centring helps arrive within one step, while the ordinary ones close
        // 1% of the gap.
        const float O = 100.0f * L;
        // Counter-steering means the input points the same way as the slide and the slide is above
        // 0.1. The target then follows the slide instead of the input.
        if (std::fabs(r) >= 0.01f && StepSign(D) == StepSign(r) && std::fabs(D) > 0.1f) {
            counter = true;
            steerHelp += (help[4] - steerHelp) * O;
            steerHelp2 += (help[5] - steerHelp2) * O;
            rate = rateCounter * o;
            target = steerHelp * D;
        } else if (std::fabs(r) >= 0.01f) {
            steerHelp += (help[0] - steerHelp) * L;
            steerHelp2 += (help[1] - steerHelp2) * L;
            rate = steerRate();
            target = -H;
        } else {
            centring = true;
            steerHelp += (help[2] - steerHelp) * O;
            steerHelp2 += (help[3] - steerHelp2) * O;
            rate = rateStraight * o;
            target = steerHelp * (D - H);
        }
    }
    // In reverse the target is dropped and the shaped input is followed, though still at the rate
    // chosen above.
    if (lz >= 0.0f)
        r = std::clamp(target, -1.0f, 1.0f);
    if (gPhysicsDebug.hardcoreMode && !counter && !centring) {
        const float sum = model.wheelCount == 2 ? 2.0f * model.wheels[0].clampedSlipAngle
                                                : model.wheels[0].clampedSlipAngle + model.wheels[1].clampedSlipAngle;
        // The mean front slip with its sign turned to match the steering. Beyond 1, steering
        // further into the slip is held at the present angle, while steering back stays possible.
        // A bike counts its single front wheel twice so that the mean still holds.
        const float s = -0.5f * sum;
        if ((s > 1.0f && r > steerState) || (s < -1.0f && r < steerState))
            r = steerState;
    }
    const float step = std::fabs(rate) * dt;
    steerState += std::clamp(r - steerState, -step, step);
    return steerState;
}

// Replaces the options, then checks the help level against the tuning. Without a tuning block
// there are no levels, so it becomes -1 and the two low-speed aids go off.
void PhysicsVehicle::ApplyDrivingOptions(const VehicleDrivingOptions& o)
{
    options = o;
    model.gearbox.automatic = o.automatic;
    const int32_t levels = tuning ? tuning->electronicParamCount : 0;
    if (o.helpLevel >= 0 && o.helpLevel < levels) {
        options.helpLevel = o.helpLevel;
    } else {
        options.helpLevel = -1;
        model.aids.lowSpeedGrip = model.aids.lowSpeedSteerGrip = false;
    }
    // The automatic flag may just have changed, so a shift in progress is dropped and the clutch
    // returns to a known state.
    model.gearbox.shiftStage = ShiftStage::Ready;
    model.gearbox.shiftTimer = 0.0f;
    model.drivetrain.clutch.mode = LaunchClutchMode::Idle;
    model.drivetrain.clutch.engagement = 1.0f;
}

// Clearing drivingControl stops LatchInputs from applying the player's input. State 4 is forward
// driving, so the car is not caught by the half brake of the holding state, and with reversing
// disallowed its brake cannot select reverse.
void PhysicsVehicle::PrepareForAutopilot()
{
    options.steeringWheel = false;
    drivingControl = nullptr;
    model.gearbox.shiftTimer = 0.0f;
    model.drivetrain.clutch.mode = LaunchClutchMode::Idle;
    reversingAllowed = false;
    autoReverseState = 4;
    options.automatic = model.gearbox.automatic = true;
    model.gearbox.shiftStage = ShiftStage::Ready;
    model.drivetrain.clutch.engagement = 1.0f;
    options.steerSensitivity = 1.0f;
    aiDriven = 1;
    model.aids.aidsMode = 2;
}

// Needs a tuning block, as it is dereferenced below. The hook holds pointers into this model and
// copies of its wheel count and mass, so it is refilled before each Step.
void PhysicsVehicle::StepDrivetrain(float dt, bool stepWheels)
{
    VehicleDrivetrain& train = model.drivetrain;
    gearboxHook.gearbox = &model.gearbox;
    gearboxHook.vehicle = VehicleGearbox::Context{&train, model.wheels, model.wheelCount, model.mass};
    train.shiftLogic = VehicleGearbox::StepHook;
    train.shiftContext = &gearboxHook;
    WheelStepAids aids;
    model.aids.FillWheelAids(aids);
    aids.carHandbrakeTorque = model.carHandbrakeTorque;
    aids.bikeHandbrakeTorque = model.bikeHandbrakeTorque;
    aids.singleDrivenWheel = train.layout.singleRear;
    WheelStepInputs in;
    in.throttle = throttle;
    in.brake = brake;
    in.handbrake = inputs.handbrakeInput;
    in.stabilityEnabled = gPhysicsDebug.espEnabled;
    train.Step(*tuning, model.wheels, model.wheelCount, &aids, in, model.substeps, dt, stepWheels);
}

// Latches inputs, works out pedals, steering and aids, updates the wheels, steps the drivetrain
// and then adds the forces. A vehicle outside the world takes the rail step if it should keep
// simulating, and a keyframed one only refreshes what its wheels and engine show.
void PhysicsVehicle::OnStep(float dt, PhysicsSystem&)
{
    if (chassis.IsInvalid() || !physicsSystem || !(dt > 0.0f))
        return;
    if (removedFromWorld) {
        if (keepSimulating) {
            LatchInputs(dt);
            LatchInputRecord();
            StepRail(dt);
        }
        return;
    }
    LatchInputs(dt);
    LatchInputRecord();
    if (keyframed) {
        // In this mode the engine runs while the body is moved from outside, so the drivetrain
        // steps without its wheels.
        if (inputs.inputMode == 2) {
            ApplyInputMode();
            ProcessPedals(dt, 0.0f);
            StepDrivetrain(dt, false);
        }
        VehicleEngine& engine = model.drivetrain.engine;
        if (engine.stage == EngineStage::Off)
            engine.speed = engine.torque = 0.0f;
        for (int32_t i = 0; i < model.wheelCount; ++i) {
            UpdateWheel(i, dt); // the contact geometry for display; the forces are not added
            model.suspension[i].lengthPlusRadius = model.suspension[i].restLength + model.wheels[i].radius;
        }
        for (int32_t i = 0; i < model.wheelCount; ++i) {
            VehicleWheel& w = model.wheels[i];
            w.spinAngle += dt * w.spinSpeed;
            // Slip, brake and drive values are zeroed so that no stale tyre effect remains from
            // earlier simulated steps.
            w.appliedBrake = w.stabilityTorque = 0.0f;
            w.normSlipAngle = w.normSlipRatio = w.clampedSlipAngle = w.clampedSlipRatio = 0.0f;
            w.sliding = false;
            w.driveTorque = 0.0f;
            UpdateSpinIntensity(w, dt);
        }
        return;
    }
    const bool hardcore = gPhysicsDebug.hardcoreMode;
    // Taken before this step adds forces, since those can wake the chassis.
    const bool wasActive = physicsSystem->IsActive(chassis);
    ApplyInputMode();
    const bool isStatic = physicsSystem->GetMotionType(chassis) == EMotionType::Static;
    const Vec4 v = isStatic ? Vec4{} : physicsSystem->GetLinearVelocity(chassis);
    const float speed = std::sqrt(Dot3(v, v));
    ProcessPedals(dt, speed);
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 fwd = VehicleAxis(m, 2), up = VehicleAxis(m, 1), side = VehicleAxis(m, 0);
    const float forwardNow = Dot3(fwd, v);
    steerOutput = ComputeSteering(inputs.steerInput, dt);

    AidStepInputs aidIn;
    aidIn.speed = speed;
    aidIn.throttle = throttle;
    aidIn.brake = brake;
    aidIn.steering = steerState;
    aidIn.dt = dt;
    aidIn.hardcore = hardcore;
    aidIn.bike = model.isBike;
    float xVel[kMaxWheels] = {};
    for (int32_t i = 0; i < model.wheelCount; ++i)
        xVel[i] = Dot3(contact[i].contactPointVelocity, side);
    // Runs before UpdateWheel, so the aids work with the wheel and contact values as they stood at
    // the start of this step.
    model.aids.Update(*tuning, aidIn, model.drivetrain, model.wheels, xVel, model.wheelCount);
    if (inputs.handbrakeInput > 0.1f) {
        float level = 100.0f;
        if (!hardcore) {
            const float x0 = tuning->activeAbsSpeed[3], x1 = tuning->activeAbsSpeed[4];
            const float y0 = tuning->activeAbsValue[3], y1 = tuning->activeAbsValue[4];
            // Interpolates the handbrake torque by vehicle mass and clamps it to the two table
            // values. Hardcore mode uses a fixed 100.
            level = std::fabs(x1 - x0) > 1e-6f ? y0 + (model.mass - x0) / (x1 - x0) * (y1 - y0) : y0;
            level = std::clamp(level, std::min(y0, y1), std::max(y0, y1));
        }
        model.carHandbrakeTorque = model.bikeHandbrakeTorque = level;
    }
    if (!hardcore)
        model.aids.UpdateGripAssist(speed, steerOutput, brake, model.drivetrain, model.wheels, model.wheelCount,
                                    model.mass, model.isBike);
    for (int32_t i = 0; i < model.wheelCount; ++i)
        UpdateWheel(i, dt);

    wheelsUnsettled = false;
    smoothWheels = 0;
    anyWheelContact = false;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        const VehicleWheel& w = model.wheels[i];
        const VehicleSuspension& s = model.suspension[i];
        // One wheel is enough to mark the vehicle unsettled, through drive torque, low load, a
        // spring over 1 cm off its rest length or a rolling speed above 0.25 m/s.
        wheelsUnsettled = wheelsUnsettled || std::fabs(w.driveTorque) > 10.0f || w.load < 10.0f ||
                          std::fabs(s.length - s.restLength) > 0.01f || std::fabs(w.longitudinalSpeed) > 0.25f;
        const int32_t t = contact[i].surfaceType;
        // Adds 1 for each wheel on one of these surface types, so the result is a count.
        smoothWheels += t == 1 || t == 2 || t == 3 || t == 7;
        anyWheelContact = anyWheelContact || w.contact;
    }
    if (model.isBike) {
        wheelsUnsettled = wheelsUnsettled || std::fabs(riderPitch) > 0.01f || riderSide >= 0;
        if (rollLimit && !rollLimit->IsEnabled())
            wheelsUnsettled = false;
    }
    forwardSpeed = forwardNow;
    lateralSpeed = Dot3(side, v);
    // Runs after each wheel has been updated, because it balances wheels against one another, and
    // before the tyre loads and suspension forces that use its result.
    UpdateAntiRoll();
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        VehicleWheel& w = model.wheels[i];
        if (!w.contact) {
            // A wheel in the air gets no load or force, which also stops values from its last
            // contact being applied again.
            w.load = w.forceLong = w.forceLat = w.rollingDrag = w.lateralDrag = 0.0f;
            contact[i].suspensionForce = Vec4{};
            continue;
        }
        UpdateTyreLoad(w);
        contact[i].suspensionForce = contact[i].normal * (w.suspensionLoad - w.antiRollForce);
    }
    StepDrivetrain(dt, true);
    ApplyWheelForces(dt, wasActive);
    if (std::fabs(forwardNow) > 1.0f) {
        // Multiplying by the magnitude keeps the sign, so drag opposes travel in both directions.
        // At 30 m/s, a density of 2 and a drag area of 0.289 it is 520 N. The lift term pushes
        // down when driving forwards.
        const float q = forwardNow * std::fabs(forwardNow) * model.aeroDensity;
        const Vec4 f = up * (-model.aeroLiftArea * q) + fwd * (-model.aeroDragArea * gPhysicsDebug.aeroDragScale * q);
        physicsSystem->AddForce(chassis, f, physicsSystem->GetCenterOfMassPosition(chassis), EActivation::Activate);
    }
    if (!model.isBike) {
        if (!hardcore)
            ApplyStabiliser(dt);
    } else {
        UpdateRollLimit();
    }
    StepChronopack(dt);
    FinishStep(dt, physicsSystem->GetLinearVelocity(chassis));
    ApplyCrashDamage();
    // Stored last, so the next StepAutoReverse sees this step's speed as the previous one.
    previousForwardSpeed = forwardSpeed;
}

void PhysicsVehicle::FinishStep(float dt, const Vec4& velocity)
{
    odometer += std::sqrt(Dot3(velocity, velocity)) * dt;
    // The odometer is in metres; the two integers split it into whole kilometres and tens of
    // metres. 12345 m gives 12 and 34.
    odometerKm = int32_t(odometer * 0.001f);
    odometerRest = int32_t((odometer - float(odometerKm) * 1000.0f) * 0.1f);
    for (int32_t i = 0; i < model.wheelCount; ++i)
        UpdateSpinIntensity(model.wheels[i], dt);
    model.gearbox.UpdateShiftAnticipation(model.drivetrain, dt);
}

void PhysicsVehicle::StepRail(float dt)
{
    UNIMPLEMENTED_ONCE(); // the rail step is the cinematics' stand-in, reported once
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 fwd = VehicleAxis(m, 2);
    const Vec4 v0 = physicsSystem->GetLinearVelocity(chassis);
    float speed = Dot3(v0, fwd);
    ApplyInputMode();
    ProcessPedals(dt, std::fabs(speed));
    steerOutput = ComputeSteering(inputs.steerInput, dt);
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        VehicleWheel& w = model.wheels[i];
        VehicleSuspension& s = model.suspension[i];
        s.length = s.restLength;
        s.lengthPlusRadius = s.restLength + w.radius;
        w.contact = true;
        w.suspensionLoad = s.staticLoad;
        w.longitudinalSpeed = speed;
    }
    UpdateAntiRoll();
    for (int32_t i = 0; i < model.wheelCount; ++i)
        UpdateTyreLoad(model.wheels[i]);
    StepDrivetrain(dt, true);
    float force = 0.0f;
    for (int32_t i = 0; i < model.wheelCount; ++i)
        if (model.wheels[i].sliding)
            force += model.wheels[i].forceLong + model.wheels[i].rollingDrag;
    if (std::fabs(speed) > 1.0f)
        force -= model.aeroDragArea * gPhysicsDebug.aeroDragScale * model.aeroDensity * speed * std::fabs(speed);
    if (model.mass > 0.0f)
        speed += force / model.mass * dt;
    const Vec4 v = fwd * speed;
    // Each attached body gets the same velocity along the chassis axis and no rotation, so they
    // move as one and sideways or vertical motion is dropped.
    for (BodyID body : attachedBodies) {
        physicsSystem->SetLinearVelocity(body, v);
        physicsSystem->SetAngularVelocity(body, Vec4{});
    }
    forwardSpeed = speed;
    StepChronopack(dt);
    FinishStep(dt, v);
}
