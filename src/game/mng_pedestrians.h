#pragma once
// The walking pedestrians of free ride, an optional data pack: the navigation mesh of each
// resident sector handed to the AI pedestrian system, and the walk or stand clip and playback
// speed of every pedestrian character the system shows. The sector loader also asks here for
// the life-set character it places at a sector's "S_TNS" objects.

#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class AnimClip;
class Entity;
class MngActor;
class Sector;
struct Matrix44;

// True when the mounted maps hold the pack's marker "Ruvane/Pedestrians/Pedestrians.ini".
bool PedestrianDataPresent();
// A live copy of the world life set's "HoteE" character placed beside the marker, or null.
Entity* SpawnLifeSetPedestrian(MngActor& actors, const Matrix44& marker);

// The mesh of a sector without a usable file: no quads, one empty cell of 768 units.
std::vector<uint8_t> PedestrianEmptyNav();
// Whether every count, offset and quad index of a navigation image lies within its bytes.
bool PedestrianNavIsSound(const uint8_t* image, size_t size);

// Walk or stand of one shown pedestrian: switches at most once per quarter second.
struct PedestrianAnimState {
    static constexpr float kSwitchDelay = 0.25f;
    const void* clip = nullptr;
    bool walking = false;
    float switchTimer = 0.0f;

    // Takes the agent's walking this frame; answers the walking in force.
    bool Step(bool nowWalking, float delta);
};

class MngPedestrians : public Manager {
public:
    static constexpr int32_t kSlots = 7;
    static constexpr int32_t kPedestrians = 40;
    enum Clip : int32_t {
        kMaleWalk1, kMaleWalk2, kFemaleWalk1, kFemaleWalk2,
        kMaleStand1, kMaleStand2, kFemaleStand1, kFemaleStand2, kClipCount
    };
    static const char* const kClipNames[kClipCount];
    static const float kReferenceSpeeds[4];

    MngPedestrians();
    ~MngPedestrians() override;

    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // The clip index pedestrian i takes (odd male, even female; bit 1 picks clip 1 or 2).
    static int32_t ClipFor(int32_t index, bool walking);
    // Playback speed of a clip at the agent's speed.
    static float PlaybackSpeed(int32_t clip, float speed);
    // The navigation image of a sector at grid coordinates x, z (the empty mesh when there is
    // no usable file).
    static std::vector<uint8_t> LoadNav(int32_t x, int32_t z);

    struct SectorSlot {
        const Sector* sector = nullptr;
        int32_t x = 0, z = 0;
        std::vector<uint8_t> image;
        bool registered = false;
    };
    SectorSlot slots[kSlots];
    const AnimClip* clips[kClipCount] = {};
    PedestrianAnimState states[kPedestrians];

private:
    void EnableModels(bool on);
    void UnregisterSlot(SectorSlot& slot);
};
