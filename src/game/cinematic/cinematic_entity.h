#pragma once
// What a cinematic asks of the objects it moves: whether they are ready, the timed messages
// addressed to them, and their pose each evaluation. Scenario entities derive from it.

#include <cstdint>
#include <string>

class CinResCollection;

// One evaluated actor pose: position, rotation quaternion (x, y, z, w), scale, visibility
// and the clips the animation track selects (-1 = none).
struct CinematicPose {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
    bool visible = true;
    bool transformed = false;
    int32_t clipA = -1, clipB = -1;
    float phaseA = 0.0f, phaseB = 0.0f, weightB = 0.0f;
};

// A timed message of an actor's event track: "code:arguments".
struct CinematicMessage {
    intptr_t value = 0;           // the REFS entry's resolved value
    const void* key = nullptr;    // the event key (its identity in the consumed list)
    const char* text = nullptr;
    uint32_t length = 0;
    float duration = 0.0f;
    float elapsed = 0.0f;
};

class CinematicEntity {
public:
    virtual ~CinematicEntity() = default;
    // 1 means live and ready.
    virtual int32_t GetCinematicState() const = 0;
    // True when the message was taken (it is then not offered again for its key).
    virtual bool OnCinematicMessage(const CinematicMessage& message) { return false; }
    virtual void OnCinematicStart(const CinematicPose& pose, CinResCollection* collection) = 0;
    virtual void BeginCinematic(const CinematicPose& pose, CinResCollection* collection, float scale) {}
    virtual void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) {}
    virtual bool IsCinematicReady() const { return true; }

    std::string name;
    uint8_t cinematicFlags = 0x06;
    int32_t cinematicValue = 0;
    void* cinematicLink = nullptr;
};
