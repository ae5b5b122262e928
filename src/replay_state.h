#pragma once
// What the services that follow a replay see of it: whether it records or plays, the speed
// playback runs at, and the steps the physics step drives once per sub-step. The replay
// controller of the game makes itself the active replay; while none is, an idle one
// answers: nothing plays, the speed is 1 and every step does nothing.

#include <cstdint>

class ReplayState {
public:
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kRecording = 1;
    static constexpr int32_t kPlaybackRequested = 2;
    static constexpr int32_t kStopRequested = 4;
    static constexpr int32_t kPlaying = 5;

    int32_t state = kIdle;
    int32_t slowDivisor = 1;
    int32_t subSteps = 1;
    // Set once playback has reached the end of the recording.
    int32_t replayFinished = 0;

    // The speed at which the services that follow playback run: 1 / `slowDivisor` while
    // slowed, `subSteps` while sped up, 1 otherwise and whenever nothing plays.
    float PlaybackSpeed() const
    {
        if (state != kPlaying)
            return 1.0f;
        if (slowDivisor > 1)
            return 1.0f / float(slowDivisor);
        return subSteps > 1 ? float(subSteps) : 1.0f;
    }
    bool IsPlaying() const { return state == kPlaying; }

    // Sets up the recording ring when the configuration asks for one (the physics service's
    // start); the idle replay has no ring.
    virtual void StartRecorder() {}
    // Frees the ring (the physics service's release).
    virtual void StopRecorder() {}
    // Counts down one slowed sub-step.
    virtual void SlowTick() {}
    // Applies the recorded frame of this sub-step; false holds the simulation. The idle
    // replay never holds it.
    virtual bool PlaybackStep(bool /*pausedStep*/) { return true; }
    // Records this sub-step (`simulating`: the world advanced).
    virtual void RecordStep(bool /*simulating*/) {}

protected:
    ReplayState() = default;
    ReplayState(const ReplayState&) = default;
    ReplayState& operator=(const ReplayState&) = default;
    ~ReplayState() = default;
};

// The active replay, or the idle one.
ReplayState& ActiveReplay();
// Makes `replay` the active replay (nullptr: the idle one again).
void SetActiveReplay(ReplayState* replay);
