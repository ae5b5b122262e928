#pragma once
// A cinematic entity of a scenario spot as the scene modes play it, and the entity
// collection of a spot they look cinematics up in. The entities come with the scenario
// services and the cinematic runtime; the scene modes only drive them through this.

#include <cstdint>
#include <string>

class CinematicPlayer;

class EntityCinematic {
public:
    static constexpr uint8_t kStateMask = 0x06;
    static constexpr uint8_t kStatePlaying = 0x04;
    static constexpr uint8_t kFlagGarageLight = 1u << 2; // of a mode cinematic (garage, living)
    static constexpr uint8_t kFlagFinished = 1u << 4;
    static constexpr uint8_t kSecondSkippable = 1u << 2;
    // State bits the cinematics manager reads: starting, stop requested, playing.
    static constexpr uint8_t kFlagStarting = 1u << 0;
    static constexpr uint8_t kFlagStopRequested = 1u << 1;
    static constexpr uint8_t kFlagPlayingBit = 1u << 2;
    // Option: the cinematic takes no camera and is no main cinematic.
    static constexpr uint8_t kSecondCameraLess = 1u << 4;

    virtual ~EntityCinematic() = default;
    virtual const char* GetName() const { return name.c_str(); }
    virtual void PrepareResources() {}
    virtual void PlayAtSpot(const void* spot, float startTime) {}
    virtual void Stop(bool releaseResources) {}
    // One frame of playback (services' order: time, then delta).
    virtual void UpdateCinematic(float time, float delta) {}
    virtual void SetSoundPaused(bool paused) {}
    // Stops at once and finishes (events 2 and 3 and the removal follow).
    virtual void StopAndFinish() { Stop(false); }

    bool IsPlaying() const { return (flags & kStateMask) == kStatePlaying; }
    bool IsFinished() const { return (flags & kFlagFinished) != 0; }
    bool IsSkippable() const { return (secondFlags & kSecondSkippable) != 0; }
    bool IsCameraLess() const { return (secondFlags & kSecondCameraLess) != 0; }
    bool HasPlayingBit() const { return (flags & kFlagPlayingBit) != 0; }
    bool IsStarting() const { return (flags & kFlagStarting) != 0; }

    std::string name;
    uint8_t flags = 0;
    uint8_t secondFlags = 0;
    float currentTime = 0.0f;
    float length = 0.0f;
    float fadeTimeMs = 0.0f;
    CinematicPlayer* listener = nullptr;
    bool skipped = false;
    bool loop = false;
    bool instantiated = false;
    float endMarginMs = 0.0f;
    // Placed by a scenario entity with a root transform: its translation follows origin shifts.
    bool rootPlaced = false;
    float rootTranslation[3] = {};
    bool hasMusic = false;
    int32_t voiceCount = 0;
};

// The entities of a spot.
class EntityCollection {
public:
    virtual ~EntityCollection() = default;
    // The entity of type "CINE" with the name (compared case-insensitively); null when none.
    virtual EntityCinematic* FindCinematic(const char* name) = 0;
};

// A spot the player arrives at.
struct ScenaricSpot {
    uint64_t id = 0;
};
