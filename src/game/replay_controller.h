#pragma once
// The replay controller: one ring buffer of three interleaved streams per recorded vehicle
// (full snapshots, compact pose keys and nine-byte driver inputs), the record and playback
// steps the physics step runs once per sub-step, and the replay screen's messages and frame
// update (fades, camera hand-over, the gear and speed readout). The audio, cloth, particles,
// cameras and vehicles read `state` and the playback speed through the active replay.

#include "replay_state.h"

#include <cstddef>
#include <cstdint>

class FlashPlayer;
class PhysicsVehicle;

// Bytes of one record of each stream.
constexpr int32_t kReplaySnapshotBytes = 5232;
constexpr int32_t kReplayPoseBytes = 65;
constexpr int32_t kReplayInputBytes = 9;
// The vehicle's 41-byte input record, as the vehicle latch reads and applies it.
constexpr size_t kReplayDriverInputBytes = 41;

// The 9-byte input record from a vehicle's 41-byte driver-input record (event value and
// latched flags included).
void EncodeReplayInputs(const uint8_t* driverInputs, uint8_t* out);
// The 41-byte driver-input record from a 9-byte input record, into `block`: an event value
// already set in the block is kept, and every field outside the 20 is left as it is.
void DecodeReplayInputs(const uint8_t* record, uint8_t* block);

struct ReplayPose {
    float rows[4][4] = {}; // rotation rows x, y, z (w 0), translation (w 1)
    float linear[4] = {};
    float angular[4] = {};
    uint8_t mark = 0;
};
void EncodeReplayPose(const ReplayPose& pose, uint8_t* out);
ReplayPose DecodeReplayPose(const uint8_t* record);

struct ReplayController final : ReplayState {
    static constexpr int32_t kMaxVehicles = 32;

    uint32_t bufferSize = 0;
    uint8_t* buffer = nullptr;
    uint8_t* snapshotArea = nullptr;
    uint8_t* poseArea = nullptr;
    uint8_t* inputArea = nullptr;
    int32_t snapshotSize = kReplaySnapshotBytes;
    int32_t poseSize = kReplayPoseBytes;
    int32_t inputSize = kReplayInputBytes;
    int32_t inputAreaBytes = 0;
    int32_t poseAreaBytes = 0;
    int32_t snapshotAreaBytes = 0;
    int32_t snapshotInterval = 0;
    int32_t poseInterval = 0;
    int32_t inputInterval = 0;
    int32_t snapshotSlots = 0;
    int32_t poseSlots = 0;
    int32_t inputSlots = 0;
    int32_t vehicleCount = 0;
    int32_t frameCount = 0;
    int32_t frame = 0;
    int32_t recordedFrames = 0;
    int32_t startFrame = 0;
    int32_t writeFrame = 0;
    int32_t lastPoseFrame = 0;
    int32_t lastSnapshotFrame = 0;
    int32_t lastInputFrame = 0;
    int32_t slowFactor = 1;
    int32_t slowCounter = 0;
    int32_t savedCamera = -1;
    bool groundReady = false;
    bool leaving = false;
    bool paused = false;
    bool stopRequest = false;
    bool initialised = false;
    bool fadedOut = false;
    bool fadeInPending = false;
    bool exitPending = false;
    bool cameraCutPending = false;
    FlashPlayer* movie = nullptr;
    // The key blend percentage of the configuration.
    uint32_t keyBlendPercent = 0;

    bool Init(uint32_t size);
    void Release();
    void Reset();
    void Configure(int32_t vehicles);
    void Detach();
    // The ring of the configured size, when the replay camera has its shot frequencies.
    void StartRecorder() override;
    void StopRecorder() override { Release(); }
    void SlowTick() override;
    bool PlaybackStep(bool pausedStep) override;
    void RecordStep(bool simulating) override;
    void PreparePlayback();
    bool OnMessage(uint32_t message);
    void Update();
    static bool IsOnLoadedGround(const PhysicsVehicle& vehicle);

    // The record of recorded vehicle n for frame f in each stream.
    uint8_t* SnapshotRecord(int32_t n, int32_t f) const;
    uint8_t* PoseRecord(int32_t n, int32_t f) const;
    uint8_t* InputRecord(int32_t n, int32_t f) const;

private:
    void TakeMarks();
    void ApplyPoseKeys();
    void ApplyInputs(bool snapshotRestored);
    void FlushStagedInputs();
    void ShowCameraLabel();
    void ReadOut(PhysicsVehicle& vehicle);

    // The 41-byte records the vehicles fill at their next pre-step, and where each goes.
    uint8_t staged[kMaxVehicles][kReplayDriverInputBytes] = {};
    uint8_t* stagedTarget[kMaxVehicles] = {};
};

// The one controller, the active replay of the program.
extern ReplayController gReplayController;
// Set when playback is prepared, consumed once its fade-out has completed.
extern bool gReplayEnterPending;
// A fade the controller started runs or has just ended.
extern bool gReplayFadeActive;
