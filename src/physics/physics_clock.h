#pragma once
// How long the physics world has been simulated, in seconds: the sum of the steps that moved
// it (a paused, blocked or held step adds nothing). Written by the stepping thread, read from
// any thread.

double PhysicsSimulatedTime();
