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

    virtual ~EntityCinematic() = default;
    virtual const char* GetName() const { return name.c_str(); }
    virtual void PrepareResources() {}
    virtual void PlayAtSpot(const void* spot, float startTime) {}
    virtual void Stop(bool releaseResources) {}

    bool IsPlaying() const { return (flags & kStateMask) == kStatePlaying; }
    bool IsFinished() const { return (flags & kFlagFinished) != 0; }
    bool IsSkippable() const { return (secondFlags & kSecondSkippable) != 0; }

    std::string name;
    uint8_t flags = 0;
    uint8_t secondFlags = 0;
    float currentTime = 0.0f;
    float length = 0.0f;
    float fadeTimeMs = 0.0f;
    CinematicPlayer* listener = nullptr;
    bool skipped = false;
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
