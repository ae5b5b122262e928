#pragma once
// The services that take part in the engine's mode loop beyond their update: told when the
// loop starts, of the profile the command line names, when a mode ends, when the loop ends
// and when a frame begins, and asked whether they still hold the intro's resources. With none
// registered the loop runs the modes and the services' updates only.

#include <cstdint>

class ModeLoopFollower {
public:
    virtual ~ModeLoopFollower() = default;
    // Before the first mode of the loop is requested.
    virtual void ModeLoopStarting() {}
    // The profile named on the command line is to be loaded (after the intro's release).
    virtual void StartupProfileNamed(const char* name) {}
    // Whether the follower still holds the intro's resources (the living hub frees them first).
    virtual bool HoldsIntroResources() const { return false; }
    // After a mode returned and was deleted.
    virtual void ModeEnded() {}
    // After the last mode, before the services go.
    virtual void ModeLoopEnded() {}
    // At the start of a frame, before any service updates.
    virtual void FrameStarting() {}
};

// A follower is registered for exactly its lifetime; followers are told in registration order.
void AddModeLoopFollower(ModeLoopFollower* follower);
void RemoveModeLoopFollower(ModeLoopFollower* follower);

// Tells every follower registered when the call begins.
void TellModeLoopStarting();
void TellStartupProfileNamed(const char* name);
void TellModeEnded();
void TellModeLoopEnded();
void TellFrameStarting();
// Whether any follower still holds the intro's resources.
bool AnyFollowerHoldsIntroResources();
