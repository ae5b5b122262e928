#pragma once
// What the physics service asks of the input service above it (the device service fills it
// while it exists); each field says what the physics does while it is unset.

struct PhysicsInputHooks {
    // Whether "G" was pressed this frame with either control key held (the HUD-hidden debug
    // key). Unset: never.
    bool (*hudKeyPressed)() = nullptr;
};

extern PhysicsInputHooks gPhysicsInputHooks;
