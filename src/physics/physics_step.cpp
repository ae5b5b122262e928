// The fixed-rate step: on "PhysThread" at the configured rate, or in the service's update at
// most five times a frame; the snapshots that bodies are drawn between; the replay's and the
// streamed ground's hold on the player's car.
#include "replay_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_clock.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Nanoseconds of the monotonic clock, so a change of the system time cannot bend the interval
// between two steps.
int64_t StepClockNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

constexpr int32_t kMaxFrameSteps = 5;

std::atomic<double> gSimulatedTime{0.0};

} // namespace

double PhysicsSimulatedTime()
{
    return gSimulatedTime.load(std::memory_order_acquire);
}

// Splits a frame into equal steps no longer than one period. At rate 100 a frame of 0.016 s gives
// ceil(1.6) = 2 steps of 0.008 s; a frame of 0.085 s would need 9, so it gets 5 steps of 0.01 s
// and loses 0.035 s. A zero delta still gives one step of zero length, so the work in Step that
// does not depend on simulating goes on.
FrameSteps PlanFrameSteps(int32_t rate, float delta)
{
    if (rate <= 0)
        return FrameSteps{};
    const float period = 1.0f / float(rate);
    const int32_t n = int32_t(std::ceil(delta / period));
    if (n > kMaxFrameSteps)
        return FrameSteps{kMaxFrameSteps, period}; // the rest of the frame is dropped
    if (n <= 0)
        return FrameSteps{1, delta};
    return FrameSteps{n, delta / float(n)};
}

// An overlong step is replaced by 1/90 s, not cut to the limit: 0.02 s passes unchanged, while
// 0.03 s becomes about 0.011 s. After a stall the simulation loses time instead of taking one
// large step.
float ClampStepTime(float dt)
{
    return dt > 1.0f / 45.0f ? 1.0f / 90.0f : dt;
}

void GSPhysics::Update(float time, float delta)
{
    // A frame delta of exactly zero means paused. The flag is set before any stepping because
    // Step, and the physics thread in the other modes, read it.
    SetFlag(kFlagPaused, delta == 0.0f);
    if (physicsThreadMode == 0 && physicsRate > 0) {
        const FrameSteps plan = PlanFrameSteps(physicsRate, delta);
        for (int32_t k = 0; k < plan.count; ++k)
            Step(plan.stepTime, time + float(k) * plan.stepTime);
    }
    UNIMPLEMENTED_ONCE(); // the physics objects' frame update comes with their service
    PollDebugKeys();
    UpdatePointTransfer();
    if (GetFlags() & kFlagRemoteDebugger)
        UNIMPLEMENTED_ONCE();
}

uint64_t GSPhysics::ThreadMain(void* parameter)
{
    GSPhysics& self = *static_cast<GSPhysics*>(parameter);
    platform::SetCurrentThreadName(self.physicsThread.GetName());
    // The lower bound of 1 keeps a zero or negative rate from dividing by zero. The rate is read
    // once, so a later change does not reach a running thread.
    const float period = 1.0f / float(std::max(physicsRate, 1));
    self.physicsPeriod = period;
    const auto P = std::chrono::nanoseconds(int64_t(double(period) * 1e9));
    auto deadline = SteadyClock::now() + P;
    bool first = true;
    SteadyClock::time_point previous;
    for (;;) {
        auto now = SteadyClock::now();
        // Whole milliseconds up to the deadline, in slices short enough that a stop request
        // at a low rate is seen soon.
        while (now < deadline && self.threadState.load(std::memory_order_acquire) != kThreadStopRequested) {
            const auto remaining = deadline - now;
            // Rounds up to whole milliseconds, so 3.2 ms left sleeps for 4 and the loop does not
            // spin on zero-length sleeps.
            const int64_t ms = (std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() + 999999) / 1000000;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, 50)));
            now = SteadyClock::now();
        }
        // A thread that fell more than a period behind starts its schedule again from now.
        deadline = (deadline + P < now ? now : deadline) + P;
        if (self.threadState.load(std::memory_order_acquire) == kThreadStopRequested ||
            self.physicsThread.IsStopRequested())
            break;
        const auto t = now;
        // The first wake-up only sets the time base: elapsed is then 0 and no step is made until a
        // later one.
        if (first) {
            previous = t;
            first = false;
        }
        const float elapsed = std::chrono::duration<float>(t - previous).count();
        // A wake-up less than half a period after the last one that counted is skipped, and its
        // time is kept. With a 10 ms period, 4 ms is skipped and a wake-up 10 ms later steps by 14
        // ms.
        if (elapsed >= 0.5f * period) {
            // Moved on even when stepping is blocked, so the blocked time is not simulated in one
            // go afterwards.
            previous = t;
            const uint8_t flags = self.GetFlags();
            if (!(flags & kFlagSteppingBlocked))
                self.Step((flags & kFlagPaused) ? 0.0f : elapsed, 0.0f);
        }
    }
    // Stored after the last step with release order, so whoever reads it with acquire also sees
    // what the thread wrote before.
    self.threadState.store(kThreadStopped, std::memory_order_release);
    return 0;
}

// Records where the active bodies stand before the simulation moves them; GetBodyRenderTransform
// blends from there. Bodies that are not active keep an old stamp and are drawn at their current
// transform.
void GSPhysics::TakeSnapshots()
{
    const uint32_t capacity = physicsSystem->GetMaxBodies();
    if (snapshots.size() != capacity)
        snapshots.assign(capacity, BodySnapshot{});
    const uint32_t stamp = stepCounter.load(std::memory_order_acquire);
    physicsSystem->GetActiveBodies(scratchBodies);
    for (BodyID id : scratchBodies) {
        BodySnapshot& record = snapshots[id.GetIndex()];
        // The sequence number is stored too, so a new body that reuses the index is not blended
        // from the old body's place.
        record.bodyID = id.GetIndexAndSequenceNumber();
        record.transform = physicsSystem->GetWorldTransform(id);
        record.stamp = stamp;
    }
}

// Removes links whose accumulated position lambda exceeds their threshold. It has to follow the
// physics update that produced the lambdas. A lambda of (3, 4, 0) has length 5: a threshold of 5
// still holds, 4.9 breaks.
void GSPhysics::BreakLinks()
{
    for (BreakableLink& link : breakableLinks) {
        if (!link.breakable || !link.constraint)
            continue;
        const Vec4 lambda = link.constraint->GetTotalLambdaPosition();
        if (std::sqrt(Dot3(lambda, lambda)) <= link.threshold)
            continue;
        // The constraint leaves the system before the reference to it is dropped. The empty
        // reference then makes later passes skip this link.
        physicsSystem->RemoveConstraint(link.constraint);
        link.constraint.reset();
        link.broken = 1;
        // A sleeping body would otherwise stay where the link had held it.
        physicsSystem->ActivateBody(link.bodyA);
        physicsSystem->ActivateBody(link.bodyB);
    }
}

// One step under the physics lock: it sets the timing for the interpolation, then runs one or more
// sub-steps, each of which decides on its own whether to simulate. Vehicle post-steps also run
// while paused, but not while a replay is held.
void GSPhysics::Step(float dt, float time)
{
    PhysicsLock lock;
    // The old time is moved before the new one is written. A reader without the lock that catches
    // the moment between sees an interval of 0, which GetInterpolationFactor answers with 1.
    previousStepTime.store(lastStepTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
    lastStepTime.store(StepClockNow(), std::memory_order_release);
    // Counted once per call, not per sub-step, so snapshots of all sub-steps carry the same stamp.
    stepCounter.fetch_add(1, std::memory_order_acq_rel);
    float stepTime = ClampStepTime(dt);
    // Stays false if no sub-step simulates, which makes drawing use the current transforms.
    joltUpdated = false;
    ProcessPropCollision();

    ReplayState& replay = ActiveReplay();
    const bool playback = replay.IsPlaying();
    // A slowed playback runs shorter sub-steps, a faster one more of them.
    int32_t iterations = 1;
    // Applied after the length limit: a step of 0.01 s with a divisor of 4 becomes 0.0025 s, while
    // 3 sub-steps at normal speed run 0.01 s three times.
    if (playback && replay.slowDivisor > 1)
        stepTime /= float(replay.slowDivisor);
    if (playback && replay.subSteps > 1)
        iterations = replay.subSteps;

    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        const uint8_t flags = GetFlags();
        if (replay.IsPlaying())
            replay.SlowTick();
        const bool played = replay.PlaybackStep(stepTime <= 0.0f || (flags & kFlagPaused) != 0);
        bool ground = true;
        PhysicsVehicle* player = gPhysicsScenarioHooks.playerVehicle ? gPhysicsScenarioHooks.playerVehicle() : nullptr;
        // Accepts the player's vehicle only if the pointer lies inside the slot array; otherwise
        // the ground counts as present.
        const bool ownSlot = player && vehicleSlots && player >= &vehicleSlots[0] && player < &vehicleSlots[0] + vehicleSlotCount;
        if (ownSlot && player->HasChassis() && gPhysicsWorldHooks.isAreaLoaded && physicsSystem) {
            // Body positions are relative to the physics origin, while the area query takes
            // absolute ones.
            const Vec4 position = physicsSystem->GetPosition(player->chassis) + PhysicsOriginPoint();
            // At or below a height of -2 the car counts as having no ground, even if the area is
            // loaded.
            ground = gPhysicsWorldHooks.isAreaLoaded(position, true, false) && position.y > -2.0f;
        }
        const bool playing = replay.IsPlaying();
        // Called on the one sub-step where the ground comes back during playback, hence the
        // comparison with the previous state.
        if (playing && ground && !previousGround && gPhysicsStepHooks.cameraViewHold)
            gPhysicsStepHooks.cameraViewHold();
        previousGround = ground;
        // Missing ground holds the step during playback only; live driving goes on without it.
        const bool hold = !played || (playing && !ground);
        const bool update =
            physicsSystem && !(flags & (kFlagSteppingBlocked | kFlagPaused)) && stepTime > 0.0f && !hold;
        replay.RecordStep(update);

        for (int32_t i = 0; i < vehicleSlotCount; ++i)
            vehicleSlots[i].SavePreviousState();
        if (update) {
            if (playing)
                for (int32_t i = 0; i < vehicleSlotCount; ++i) {
                    PhysicsVehicle& v = vehicleSlots[i];
                    if (!v.HasChassis())
                        continue;
                    // The control value starts at 2 and the recorded input kind may change it:
                    // kind 1 gives 3, kind 2 gives 1.
                    v.playbackControl = 2;
                    if (v.recordedInputKind == 1) {
                        v.playbackControl = 3;
                        if (!v.keyframed)
                            v.playbackMode = 1;
                    } else if (v.recordedInputKind == 2) {
                        v.playbackControl = 1;
                    }
                    // Comes last so that a keyframed vehicle gets mode 2 whatever its input kind,
                    // until the replay has finished.
                    if (v.keyframed && !replay.replayFinished)
                        v.playbackMode = 2;
                }
            // Has to precede the physics update, or the blend would start from the new transforms.
            // With several sub-steps, a body still active in the last one is blended from the
            // start of that one.
            TakeSnapshots();
            // Every vehicle's service-side step runs before the first vehicle step.
            for (int32_t i = 0; i < vehicleSlotCount; ++i)
                if (vehicleSlots[i].isSetUp)
                    vehicleSlots[i].PreStep(stepTime);
            joltUpdated = true;
            physicsSystem->Update(stepTime, 1);
            // A separate load and store is enough, as the lock leaves a single writer; readers
            // take the value without the lock.
            gSimulatedTime.store(gSimulatedTime.load(std::memory_order_relaxed) + double(stepTime),
                                 std::memory_order_release);
            BreakLinks();
        }
        // Also runs when nothing was simulated, for example when paused; StepHandOver is told
        // which case it is.
        if (!hold)
            for (int32_t i = 0; i < vehicleSlotCount; ++i) {
                PhysicsVehicle& v = vehicleSlots[i];
                v.PostStep(stepTime);
                if (v.HasChassis()) {
                    v.StepHandOver(update);
                    v.FinalStep();
                }
            }
        if (gPhysicsStepHooks.cameraPhysicsUpdate)
            gPhysicsStepHooks.cameraPhysicsUpdate(stepTime, time);
        time += stepTime;
    }
    UpdateForceFeedback(stepTime);
}

// How far drawing has come from the snapshot (0) to the current transform (1). With steps 10 ms
// apart, 4 ms after the last one gives 0.4; a late next step is clamped to 1. Stepping without the
// thread, or a last step that did not simulate, also gives 1.
float GSPhysics::GetInterpolationFactor() const
{
    if (!interpolationEnabled.load(std::memory_order_relaxed) || physicsThreadMode == 0 ||
        !threadRunning.load(std::memory_order_acquire) || !joltUpdated.load(std::memory_order_acquire))
        return 1.0f;
    const int64_t last = lastStepTime.load(std::memory_order_acquire);
    const int64_t interval = last - previousStepTime.load(std::memory_order_acquire);
    if (interval <= 0)
        return 1.0f;
    return std::clamp(float(double(StepClockNow() - last) / double(interval)), 0.0f, 1.0f);
}

// Returns false for an invalid or missing body and leaves both outputs untouched.
bool GSPhysics::GetBodyRenderTransform(BodyID body, Matrix44& out, bool& activeOrInterpolated)
{
    PhysicsLock lock;
    if (body.IsInvalid() || !physicsSystem || !physicsSystem->GetShape(body))
        return false;
    activeOrInterpolated = physicsSystem->IsActive(body);
    const Matrix44 current = physicsSystem->GetWorldTransform(body);
    const float t = GetInterpolationFactor();
    out = current;
    if (t < 1.0f && body.GetIndex() < snapshots.size()) {
        const BodySnapshot& r = snapshots[body.GetIndex()];
        // A move of 5 units or more counts as a jump and is not blended: 3 units give 9, below 25,
        // while 6 give 36. A teleported body thus appears at its target at once.
        const Vec4 jump = current.row[3] - r.transform.row[3];
        if (r.bodyID == body.GetIndexAndSequenceNumber() && r.stamp == stepCounter.load(std::memory_order_acquire) &&
            Dot3(jump, jump) < 25.0f) {
            out = InterpolateTransform(r.transform, current, t);
            // A body that has just fallen asleep is still moving on screen while it is blended, so
            // it is reported as active.
            activeOrInterpolated = true;
        }
    }
    // Added after the blend, since the snapshot and the current transform are both relative to the
    // origin.
    const Vec4 origin = PhysicsOriginPoint();
    out.row[3] = Vec4{out.row[3].x + origin.x, out.row[3].y + origin.y, out.row[3].z + origin.z, 1.0f};
    return true;
}

// Blends rotation along the arc between the two quaternions and translation in a straight line: x
// from 10 to 12 at t = 0.4 gives 10.8.
Matrix44 InterpolateTransform(const Matrix44& a, const Matrix44& b, float t)
{
    const PhysicsQuat qa = QuatFromMatrix(a), qb = QuatFromMatrix(b);
    const float c = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
    float wa, wb;
    // For nearly equal rotations the sine below would be close to zero, so plain linear weights
    // replace the division.
    if (std::fabs(c) >= 0.9999999f) {
        wa = 1.0f - t;
        wb = t;
    } else {
        const float theta = std::acos(std::fabs(c));
        const float s = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    // q and -q are the same rotation. For c = -0.5 the angle is taken from 0.5, 60 degrees, and
    // the flipped weight turns the second quaternion to the near side.
    if (c < 0.0f)
        wb = -wb; // the shortest arc
    PhysicsQuat q{wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z, wa * qa.w + wb * qb.w};
    // The linear weights and rounding can leave the length slightly off 1, so the result is
    // normalized before it becomes a matrix.
    const float lengthSq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSq > 0.0f) {
        const float inv = 1.0f / std::sqrt(lengthSq);
        q = PhysicsQuat{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
    }
    const Vec4 ta = a.row[3], tb = b.row[3];
    return MatrixFromRotationTranslation(q, Vec4{ta.x + (tb.x - ta.x) * t, ta.y + (tb.y - ta.y) * t,
                                                 ta.z + (tb.z - ta.z) * t, 1.0f});
}
