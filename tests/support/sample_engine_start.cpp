#include "support/sample_engine_start.h"

#include "physics/gs_physics.h"
#include "physics/physics_clock.h"
#include "physics/physics_tuning.h"
#include "support/test_deadline.h"

namespace testsupport {

double PhysicsClock()
{
    return gpPhysics ? PhysicsSimulatedTime() : 0.0;
}

PhysicsPace WaitForPhysicsTime(double from, double seconds)
{
    if (!gpPhysics || physicsThreadMode.load() == 0 || !gpPhysics->IsThreadRunning())
        return PhysicsPace::kNoThread;
    const auto blocked = [] {
        return (gpPhysics->GetFlags() & (GSPhysics::kFlagSteppingBlocked | GSPhysics::kFlagPaused)) != 0;
    };
    // Within half a step of the time (the steps are a period long, give or take the clock).
    const double wanted = seconds - 0.5 * double(gpPhysics->GetPhysicsPeriod());
    const bool done = WaitUntil("the physics thread's time of the frames", [&] {
        return blocked() || PhysicsClock() - from >= wanted;
    }, std::chrono::microseconds(1000));
    if (!done)
        return PhysicsPace::kNoThread;
    return blocked() ? PhysicsPace::kBlocked : PhysicsPace::kCaughtUp;
}

} // namespace testsupport
