/*
 * Runs scripted driving tests on one AI vehicle (braking, a circle driven at rising speed,
 * straight-line acceleration) and measures them. A start method stores the parameters, places the
 * car, clears the statistics and requests a sequence state. Each update first dispatches to the
 * current state and then refreshes the statistics, so the sequence steps judge speeds measured on
 * an earlier update. The drive target is derived from the same state. The param, mark, start point
 * and result fields are shared and change meaning with the sequence, so a new test overwrites what
 * the last one left.
 */
#include "ai/ai_veh_nav_trainer.h"

#include "ai/ai_vehicle.h"
#include "debug/debug_draw_list.h"
#include "debug/debug_text_printer.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/draw_list.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTrainerStandstill = 0.1f; // m/s
constexpr float kTrainerGripLossSpeed = 4.0f;
constexpr float kTrainerGripLossTime = 0.25f;
constexpr float kTrainerFirstMark = 10.0f; // m

float TrainerHorizontalLength(const AiVec4& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

} // namespace

void AiVehNavTrainer::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    Reset(false);
    param0 = 0.0f;
}

// Clears only the statistics and the clock. The param fields, start point and results survive,
// which lets the start methods store their parameters before calling this. The negative startTime
// makes the next statistics update take its own time as zero.
void AiVehNavTrainer::Reset(bool)
{
    RequestState(kSeqNothing);
    simuTime = slidingTime = oversteerTime = understeerTime = 0.0f;
    meanSpeed = instSpeed = smoothSpeed = instAccel = smoothAccel = 0.0f;
    startTime = -1.0f;
}

void AiVehNavTrainer::Update(float dt, float now)
{
    Dispatch(kFsmUpdate);
    UpdateStatistics(dt, now);
}

const char* AiVehNavTrainer::SequenceName(uint32_t s)
{
    switch (s) {
    case kSeqNothing: return "SEQ_NOTHING";
    case kSeqBrakeHold: return "SEQ_BRAKE_H1";
    case kSeqBrakeStop: return "SEQ_BRAKE_H2";
    case kSeqTurningSpeed: return "SEQ_TURNING_SPEED";
    case kSeqAccel: return "SEQ_ACCEL";
    case kSeqError: return "SEQ_ERROR";
    default: return "SEQ_UNKNOWN";
    }
}

// ---- the car

AiFrame AiVehNavTrainer::CarFrame() const
{
    // The car state wins while there is one; otherwise the AI vehicle's own copy is used, and with
    // no owner a default frame. Velocity and speed follow the same order.
    const CarState* car = owner ? owner->Car() : nullptr;
    if (car)
        return AiFrameOf(car->motion.worldTransform);
    return owner ? owner->matrix : AiFrame{};
}

AiVec4 AiVehNavTrainer::CarVelocity() const
{
    const CarState* car = owner ? owner->Car() : nullptr;
    if (car)
        return car->motion.linearVelocity;
    return owner ? owner->velocity : AiVec4{};
}

float AiVehNavTrainer::CarSpeed() const
{
    const CarState* car = owner ? owner->Car() : nullptr;
    if (car)
        return car->motion.speed;
    return owner ? owner->speed : 0.0f;
}

// Unlike CarSpeed this reads the physics body directly and has no fallback: without a body it
// returns 0.
float AiVehNavTrainer::BodySpeed() const
{
    const CarState* car = owner ? owner->Car() : nullptr;
    const PhysicsVehicle* pv = car ? car->physicsVehicle : nullptr;
    return pv ? AiLength3(pv->GetLinearVelocity()) : 0.0f;
}

void AiVehNavTrainer::SetHalted(bool halted)
{
    if (owner)
        owner->halted = halted;
}

void AiVehNavTrainer::GetGroundHeight(float& height, float& bank)
{
    bank = 0.0f;
    CarState* car = owner ? owner->Car() : nullptr;
    if (car && car->physicsVehicle) {
        const Matrix44& m = car->physicsVehicle->transform;
        // The wheel offset is measured along the body's up axis, so its vertical part shrinks as
        // the car tilts. With the origin at 10.5, an offset of 0.5 and an up axis whose y is 0.8,
        // the ground is at 10.1.
        height = m.row[3].y - car->physicsVehicle->GetMeanWheelGroundOffset() * m.row[1].y;
        return;
    }
    height = owner ? owner->Position().y : 0.0f;
}

// Returns false for an unknown state and then leaves both outputs untouched, so the caller must
// check the result before using them.
bool AiVehNavTrainer::GetDriveTarget(AiVec4& direction, float& speed)
{
    const AiFrame frame = CarFrame();
    const AiVec4 forward = AiDirection(frame.row[2].x, frame.row[2].y, frame.row[2].z);
    switch (state) {
    case kSeqNothing:
    case kSeqBrakeStop:
    case kSeqError:
        direction = forward;
        speed = 0.0f;
        return true;
    case kSeqBrakeHold:
        direction = forward;
        speed = param0;
        return true;
    case kSeqTurningSpeed:
        direction = GetCircleTarget();
        speed = rampSpeed;
        return true;
    case kSeqAccel:
        direction = forward;
        speed = param1;
        return true;
    default: return false;
    }
}

// ---- entry operations

void AiVehNavTrainer::PlaceVehicle(const Matrix44& transform, float speed)
{
    CarState* car = owner ? owner->Car() : nullptr;
    PhysicsVehicle* pv = car ? car->physicsVehicle : nullptr;
    if (!pv)
        return;
    // A negative speed stands for param0, so param0 has to be set before such a call.
    if (speed < 0.0f)
        speed = param0;
    {
        // One lock covers both calls, so the new pose and the new velocity take effect together
        // with no physics step in between.
        PhysicsLock lock;
        pv->Teleport(transform, true);
        pv->SetLinearVelocity(Vec4{0.0f, 0.0f, speed, 0.0f}, true, -1);
    }
    pv->driveState = 2;
}

void AiVehNavTrainer::StartBrakingTest(const Matrix44& transform, float speed, float holdTime)
{
    param0 = speed;
    param2 = holdTime;
    // Standstill must last longer than this many seconds before UpdateBrakeStop accepts it.
    param3 = 0.1f;
    PlaceVehicle(transform, param0);
    if (AiVehLocomotion* loco = owner ? owner->locomotion : nullptr) {
        loco->Reset(true);
        // Set after the locomotion reset so that the reset cannot overwrite it.
        loco->throttleCommand = 1.0f;
    }
    Reset(true);
    RequestState(kSeqBrakeHold);
}

void AiVehNavTrainer::StartTurningTest(const Matrix44& transform, float radius)
{
    param0 = radius;
    rampSpeed = 0.0f;
    PlaceVehicle(transform, 0.0f);
    const Vec4& p = transform.row[3];
    const Vec4& side = transform.row[0];
    // The circle's centre lies one radius from the car along its side axis, which puts the car on
    // the circle at the start, already pointing along the tangent.
    startPoint = AiPoint(p.x + radius * side.x, p.y + radius * side.y, p.z + radius * side.z);
    Reset(true);
    sequenceStart = simuTime;
    sequenceTime = 0.0f;
    RequestState(kSeqTurningSpeed);
}

void AiVehNavTrainer::StartAccelerationTest(const Matrix44& transform, float initialSpeed, float endSpeed)
{
    param0 = initialSpeed;
    param1 = endSpeed;
    PlaceVehicle(transform, param0);
    Reset(true);
    // Reset has just zeroed simuTime, so the sequence starts at 0; taken before the reset, it
    // would hold the previous test's clock.
    sequenceStart = simuTime;
    sequenceTime = 0.0f;
    RequestState(kSeqAccel);
}

// ---- statistics

void AiVehNavTrainer::UpdateStatistics(float dt, float now)
{
    if (startTime < 0.0f)
        startTime = now;
    simuTime = (now - startTime) + dt;
    // A frame that takes no time (the set-up's, a paused mode) has no rates to measure: it
    // would divide by zero and leave the smoothed values undefined until the next reset.
    if (!(dt > 0.0f) || !(simuTime > 0.0f))
        return;
    float front = 0.0f, rear = 0.0f, largest = 0.0f;
    if (owner)
        owner->GetAxleSlips(front, rear, largest);
    // Both axles must slip past 1 in the same direction. Slips of 1.5 and 1.2 count as sliding,
    // 1.5 and -1.5 do not.
    if ((front > 1.0f && rear > 1.0f) || (front < -1.0f && rear < -1.0f))
        slidingTime += dt;
    if (owner && owner->IsOversteering())
        oversteerTime += dt;
    if (owner && owner->IsUndersteering())
        understeerTime += dt;
    const float h = TrainerHorizontalLength(CarVelocity());
    const float a = (h - instSpeed) / dt;
    smoothAccel = 0.98f * smoothAccel + 0.01999998f * a;
    smoothSpeed = 0.5f * smoothSpeed + 0.5f * h;
    // Time-weighted mean: the old mean counts for the time before this frame and h for dt. After 1
    // s at a mean of 10 m/s, a 0.5 s frame at 16 m/s gives (10 + 8) / 1.5 = 12 m/s.
    meanSpeed = ((now - startTime) * meanSpeed + h * dt) / simuTime;
    instAccel = a;
    instSpeed = h;
}

// The first call after markTime was set negative places the mark and returns 0. Callers write -1
// to markTime whenever their condition fails, so the result is the length of the current unbroken
// stretch.
float AiVehNavTrainer::TimeSinceMark()
{
    if (markTime < 0.0f)
        markTime = simuTime;
    timeSinceMark = simuTime - markTime;
    return timeSinceMark;
}

// ---- sequences

bool AiVehNavTrainer::OnFsmEvent(uint32_t event, uint32_t inState)
{
    AiVehLocomotion* loco = owner ? owner->locomotion : nullptr;
    switch (inState) {
    case kSeqNothing:
    case kSeqError:
        if (event == kFsmEnter)
            SetHalted(true);
        else if (event == kFsmExit)
            SetHalted(false);
        return true;
    case kSeqBrakeHold:
        if (event == kFsmEnter)
            markTime = -1.0f;
        else if (event == kFsmUpdate)
            UpdateBrakeHold();
        return true;
    case kSeqBrakeStop:
        if (event == kFsmEnter) {
            sequenceStart = simuTime;
            markTime = -1.0f;
            startPoint = currentPoint = CarFrame().row[3];
            measuredDistance = 0.0f;
            if (loco) {
                loco->SetAiControlled(false);
                loco->SetManualInputs(0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
            }
        } else if (event == kFsmUpdate) {
            UpdateBrakeStop();
        } else if (event == kFsmExit && loco) {
            // Leaving the state hands control back to the AI, undoing the manual inputs set on
            // entry.
            loco->SetAiControlled(true);
        }
        return true;
    case kSeqTurningSpeed:
        if (event == kFsmEnter)
            markTime = lowAccelStart = lowAccelTime = -1.0f;
        else if (event == kFsmUpdate)
            UpdateTurning();
        return true;
    case kSeqAccel:
        if (event == kFsmEnter) {
            if (loco) {
                loco->SetAiControlled(false);
                loco->SetManualInputs(0.5f, 0.0f, 0.0f, 0.0f, 0.0f);
            }
            startPoint = CarFrame().row[3];
            // During this sequence resultSpeed is not a speed but the next distance mark in
            // metres, and resultMeanSpeed is a running sum. UpdateAcceleration turns both into
            // real results when the test succeeds.
            resultSpeed = kTrainerFirstMark;
            resultMeanSpeed = 0.0f;
        } else if (event == kFsmUpdate) {
            UpdateAcceleration();
        } else if (event == kFsmExit && loco) {
            loco->SetAiControlled(true);
        }
        return true;
    default: return false;
    }
}

void AiVehNavTrainer::UpdateBrakeHold()
{
    // The smoothed speed must stay within 1 m/s of the target for longer than param2 without a
    // break; one update outside the band restarts the wait.
    if (std::fabs(param0 - smoothSpeed) < 1.0f) {
        if (TimeSinceMark() > param2)
            RequestState(kSeqBrakeStop);
    } else {
        markTime = -1.0f;
    }
}

void AiVehNavTrainer::UpdateBrakeStop()
{
    AiVehLocomotion* loco = owner ? owner->locomotion : nullptr;
    if (instSpeed < 2.0f && loco)
        loco->SetManualInputs(0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    sequenceTime = simuTime - sequenceStart;
    currentPoint = CarFrame().row[3];
    measuredDistance = AiDistance3(startPoint, currentPoint);
    if (std::fabs(instSpeed) < kTrainerStandstill) {
        if (TimeSinceMark() > param3) {
            // The braking time ends at the first frame of standstill, not at its confirmation.
            sequenceTime -= timeSinceMark;
            RequestState(kSeqNothing);
        }
    } else {
        markTime = -1.0f;
    }
}

void AiVehNavTrainer::UpdateTurning()
{
    // The target stays ahead of the measured speed, so the car keeps accelerating until it loses
    // grip: at 10 m/s it asks for 12 m/s.
    rampSpeed = smoothSpeed * 1.1f + 1.0f;
    sequenceTime = simuTime - sequenceStart;
    measuredDistance = GetCircleError();
    // Weak acceleration is excused while the car is still at 4 m/s or less in the first 10 s.
    // After that, more than 5 s in a row below 0.05 m/s² means it can go no faster without losing
    // grip, and the test ends in error.
    if ((simuTime <= 10.0f && smoothSpeed <= 4.0f) || smoothAccel >= 0.05f) {
        lowAccelStart = -1.0f;
    } else {
        if (lowAccelStart < 0.0f)
            lowAccelStart = simuTime;
        lowAccelTime = simuTime - lowAccelStart;
    }
    if (lowAccelTime > 5.0f)
        RequestState(kSeqError);
    const bool gripLost =
        owner && (owner->IsUndersteering() || owner->IsOversteering() || owner->IsSkidding());
    if (gripLost && smoothSpeed > kTrainerGripLossSpeed) {
        if (markTime < 0.0f) {
            markTime = simuTime;
            // The speed is stored when grip is first lost, not when the loss is confirmed 0.25 s
            // later. If grip returns earlier, the mark is dropped and the next loss stores a new
            // speed.
            resultSpeed = smoothSpeed;
        }
        timeSinceMark = simuTime - markTime;
        if (timeSinceMark > kTrainerGripLossTime)
            RequestState(kSeqNothing);
    } else {
        markTime = -1.0f;
    }
}

void AiVehNavTrainer::UpdateAcceleration()
{
    const AiVec4 position = CarFrame().row[3];
    if (CarSpeed() < 1.0f) {
        // The distance counts from the moment the car moves.
        startPoint = position;
        return;
    }
    sequenceTime = simuTime - sequenceStart;
    currentPoint = position;
    measuredDistance = AiDistance3(startPoint, currentPoint);
    const float threshold = std::min(param0, 10.0f);
    // Takes at most one sample per update, each moving the mark on by 1 m. After marks 10, 11 and
    // 12 the mark stands at 13, and 13 - 10 gives back the 3 samples to divide by.
    if (resultSpeed < measuredDistance) {
        resultSpeed += 1.0f;
        resultMeanSpeed += BodySpeed();
    }
    if (instSpeed >= param1 || measuredDistance > 1000.0f) {
        // Running out of distance counts as a result only if the car ended faster than its initial
        // speed, capped at 10 m/s.
        if (instSpeed <= threshold) {
            RequestState(kSeqError);
        } else {
            const float samples = resultSpeed - kTrainerFirstMark;
            // A test that ends before its first mark has no sample: its final speed stands
            // for the mean.
            resultMeanSpeed = samples > 0.0f ? resultMeanSpeed / samples : instSpeed;
            resultSpeed = instSpeed;
            RequestState(kSeqNothing);
        }
    }
}

// ---- circle geometry

AiVec4 AiVehNavTrainer::GetCircleTarget() const
{
    const AiVec4 c = startPoint;
    const float r = param0;
    const AiVec4 p = CarFrame().row[3];
    const AiVec4 n = AiNormalise3(AiDirection(p.x - c.x, 0.0f, p.z - c.z));
    // Aims at the point a quarter of a second further along the circle: at 8 m/s on a 20 m radius
    // that is 2 m of arc, or 0.1 rad. The minus on z here and in the next line must match, or the
    // target would leave the car's side of the circle. A zero radius skips the division.
    const float theta = std::atan2(-n.z, n.x) + (r != 0.0f ? smoothSpeed * 0.25f / r : 0.0f);
    const AiVec4 q = AiPoint(c.x + r * std::cos(theta), c.y, c.z - r * std::sin(theta));
    return AiNormalise3(AiDirection(q.x - p.x, q.y - p.y, q.z - p.z));
}

float AiVehNavTrainer::GetCircleError() const
{
    const AiVec4 c = startPoint;
    const AiVec4 p = CarFrame().row[3];
    return std::fabs(std::sqrt((c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z)) - param0);
}

// ---- debug output

void AiVehNavTrainer::DrawDebug(DebugDrawList& list)
{
    if (state != kSeqTurningSpeed)
        return;
    const Vec4 origin = WorldOrigin();
    const float cx = startPoint.x - origin.x, cy = startPoint.y - origin.y + 0.1f, cz = startPoint.z - origin.z;
    list.ResetMatrix();
    list.SetColor(0, 0xff0000ffu);
    if (list.Begin(uint8_t(kDebugPrimitiveLines), 6)) {
        list.Vertex(cx - 0.5f, cy, cz);
        list.Vertex(cx + 0.5f, cy, cz);
        list.Vertex(cx, cy - 0.5f, cz);
        list.Vertex(cx, cy + 0.5f, cz);
        list.Vertex(cx, cy, cz - 0.5f);
        list.Vertex(cx, cy, cz + 0.5f);
        list.End();
    }
    const float r = param0;
    // This is 2π / 32, so the circle is drawn as chords of 11.25 degrees.
    const float step = 0.19634955f;
    list.SetColor(0, 0xffff00ffu);
    for (float theta = 0.0f; theta <= 6.2831855f; theta += step) {
        if (!list.Begin(uint8_t(kDebugPrimitiveLines), 2))
            break;
        list.Vertex(cx + r * std::cos(theta), cy, cz + r * std::sin(theta));
        list.Vertex(cx + r * std::cos(theta + step), cy, cz + r * std::sin(theta + step));
        list.End();
    }
}

void AiVehNavTrainer::PrintStatistics(DebugTextPrinter& printer) const
{
    printer.Printf("%s", SequenceName(state));
    printer.Printf("Simu time: %.2f sec.", double(simuTime));
    printer.Printf("Sliding time: %.2f sec.", double(slidingTime));
    printer.Printf("OverSteer time: %.2f sec.", double(oversteerTime));
    printer.Printf("UnderSteer time: %.2f sec.", double(understeerTime));
    printer.Printf("Mean speed: %.2f m/s", double(meanSpeed));
    printer.Printf("Inst speed: %.2f m/s", double(instSpeed));
    printer.Printf("Smooth speed: %.2f m/s", double(smoothSpeed));
    printer.Printf("Inst accel: %.2f m/s", double(instAccel));
    printer.Printf("Smooth accel: %.2f m/s", double(smoothAccel));
}
