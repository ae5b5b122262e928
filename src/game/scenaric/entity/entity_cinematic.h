#pragma once
// A cinematic entity of a scenario spot as the scene modes play it, and the entity
// collection of a spot they look cinematics up in. The entity owns its timeline block and
// plays it through the cinematics manager: play (event 0), start (10, then 5 after the
// first evaluation), the clock with its end margin (6) and end (7), and the stop (2, 3) that
// takes it out of the manager (9). The rest of the scenario entity comes with the scenario
// services.

#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BankData;
struct BankEntry;
class CinematicMusicEmitter;
class CinematicMusicSound;

class CinematicPlayer;
struct ScenaricBank;

class EntityCinematic : public Entity {
public:
    // Record flags.
    static constexpr uint32_t kRecordLoop = 0x02;
    static constexpr uint32_t kRecordSkippable = 0x04;
    static constexpr uint32_t kRecordBackground = 0x10;
    // End modes: rewind to the start, jump to the end.
    static constexpr uint32_t kEndRewind = 1;
    static constexpr uint32_t kEndJump = 3;
    // The key lists: the main one, "w" and "whh".
    static constexpr uint32_t kKeyLists = 3;

    // ---- the record (ReadSerialized); reference slots point into the bank data
    const char* GetTypeName() const override { return "SCCinematic"; }
    // A cinematic is not put in the live entity list.
    void Register(MngActor*) override {}
    void ReadSerialized(RecordCursor& cursor) override;

    // The first entry of the bank whose data begins with "CIN!" and whose file base name
    // (directories and extension removed) ends with the name, in any letter case; a name of
    // more than two characters beginning with "C_" is looked for without that prefix.
    static bool LocateCinematicData(const BankData& bank, const char* name, BankEntry& out);

    uint32_t recordFlags32 = 0;
    uint32_t endMode = kEndJump;
    uint8_t* entityReferenceA = nullptr;
    uint8_t* entityReferenceB = nullptr;
    // -1: the render service's default.
    float nearClip = -1.0f;
    float farClip = -1.0f;
    uint8_t* musicLeftSlot = nullptr;
    uint8_t* musicRightSlot = nullptr;
    uint8_t* listenerSlot = nullptr;
    uint8_t* streamAnchorSlot = nullptr;
    // Kept and never used.
    uint8_t* legacyReferences[2] = {};
    // The u32 count and the data references (the first keys the data block).
    uint8_t* dataReferences = nullptr;
    // M keys each (null when absent).
    uint32_t keyCount = 0;
    const uint8_t* keyLists[kKeyLists] = {};
    std::string dataName;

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

    virtual const char* GetName() const { return name.c_str(); }
    virtual void PrepareResources() {}
    virtual void PlayAtSpot(const void* spot, float startTime) { Play(startTime); }
    // Stops a starting or playing cinematic: events 2 and 3, the timeline reset, and its
    // removal from the cinematics manager (event 9).
    virtual void Stop(bool releaseResources);
    // One frame of playback (services' order: time, then delta).
    virtual void UpdateCinematic(float time, float delta);
    virtual void SetSoundPaused(bool paused);
    // Stops at once and finishes (events 2 and 3 and the removal follow).
    virtual void StopAndFinish() { Stop(false); }

    // The timeline block and the bank of its scenes (both stay with the caller).
    void SetBlock(const void* block, size_t size, const BankData* bank);
    // Plays from startTime through the cinematics manager; false (and stopped) when the
    // manager is missing or disabled, or the block does not bind.
    bool Play(float startTime = 0.0f);
    CinResCollection& GetCollection() { return collection; }
    // The two music sound entities: the music emitter is made when both are set, at the
    // start of playback, and released when it stops.
    void SetMusicSounds(CinematicMusicSound* left, CinematicMusicSound* right);
    CinematicMusicEmitter* GetMusic() const { return music_.get(); }

    EntityCinematic();
    virtual ~EntityCinematic();
    EntityCinematic(const EntityCinematic&) = delete;
    EntityCinematic& operator=(const EntityCinematic&) = delete;

    bool IsPlaying() const { return (flags & kStateMask) == kStatePlaying; }
    bool IsFinished() const { return (flags & kFlagFinished) != 0; }
    bool IsSkippable() const { return (secondFlags & kSecondSkippable) != 0; }
    bool IsCameraLess() const { return (secondFlags & kSecondCameraLess) != 0; }
    bool HasPlayingBit() const { return (flags & kFlagPlayingBit) != 0; }
    bool IsStarting() const { return (flags & kFlagStarting) != 0; }

    uint8_t flags = 0;
    uint8_t secondFlags = 0;
    float currentTime = 0.0f;
    float length = 0.0f;
    float fadeTimeMs = 0.0f;
    CinematicPlayer* listener = nullptr;
    // The scenario entity handed to the cinematic to move as its "PLANE" actor, or null.
    Entity* drivenEntity = nullptr;
    bool skipped = false;
    bool loop = false;
    bool instantiated = false;
    float endMarginMs = 0.0f;
    // Placed by a scenario entity with a root transform: its translation follows origin shifts.
    bool rootPlaced = false;
    // A background cinematic keeps the mode's audio mixes; a spot's gate cinematic clears it.
    bool background = true;
    float rootTranslation[3] = {};
    bool hasMusic = false;
    int32_t voiceCount = 0;
    float speed = 1.0f;
    // The scenario bank the cinematic belongs to (its entities act in it), null when none.
    ScenaricBank* scenarioBank = nullptr;

private:
    bool Start(float startTime);

    CinResCollection collection;
    const void* block_ = nullptr;
    size_t blockSize_ = 0;
    const BankData* bank_ = nullptr;
    std::vector<uintptr_t> bindingTable_;
    bool paused_ = false;
    CinematicMusicSound* musicLeft_ = nullptr;
    CinematicMusicSound* musicRight_ = nullptr;
    std::unique_ptr<CinematicMusicEmitter> music_;
};

// The vehicle sound categories a cinematic mutes (the vehicle sound service keeps them).
void SetVehicleSoundMutedCategories(uint32_t mask);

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
