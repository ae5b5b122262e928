#pragma once
// The cinematic entity of a scenario bank ("CINE"): it finds its timeline block in its bank
// and plays it through the cinematics manager: play (event 0), start once its music has
// loaded (10, then 5 after the first evaluation), the clock with its fade lead (6) and end
// (7), and the stop (2, 3) that takes it out of the manager (9). An exclusive cinematic
// takes the camera and puts the world into cinematic mode while it plays (letterbox, muted
// clients, hidden HUD layers and spot meshes, the player's car without its driving control)
// and gives everything back when it stops. Also the entity collection of a spot that scene
// modes look cinematics up in.

#include "core/matrix44.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AnimSet;
class BankData;
struct BankEntry;
class CinematicMusicEmitter;
class CinematicMusicSound;

class CinematicPlayer;
class EntityAvatar;
struct ScenaricBank;

class EntityCinematic : public Entity {
public:
    // Record flags (the cinematic flags word of the record).
    static constexpr uint32_t kRecordLoop = 0x02;
    static constexpr uint32_t kRecordSkippable = 0x04;
    static constexpr uint32_t kRecordBackground = 0x10;
    static constexpr uint32_t kRecordKeepHud = 0x20;
    static constexpr uint32_t kRecordMuteAmbiance = 0x80;
    static constexpr uint32_t kRecordMuteVehicles = 0x100;
    static constexpr uint32_t kRecordMusicIgnoresRadio = 0x200;
    static constexpr uint32_t kRecordPauseRadio = 0x400;
    // The vehicle sound categories flag 0x100 mutes.
    static constexpr uint32_t kMutedVehicleCategories = 0x1E;
    // End modes: rewind to the start, jump to the end.
    static constexpr uint32_t kEndRewind = 1;
    static constexpr uint32_t kEndJump = 3;
    // The key lists: the main one, "w" and "whh".
    static constexpr uint32_t kKeyLists = 3;
    // The fade lead when no scene mode gives one (milliseconds).
    static constexpr float kDefaultFadeLead = 1000.0f;

    // ---- entity slots
    const char* GetTypeName() const override { return "SCCinematic"; }
    // Finds the data block (by its key, else by the data name) and sizes the work buffer.
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    // A cinematic is not put in the live entity list.
    void Register(MngActor*) override {}
    void Deactivate() override;
    // The clock, the events near and at the end, and the stop or the start still pending.
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    // The slot of the node's sync is the cinematic's restart.
    void SyncNode() override { Restart(); }
    // From the beginning when playing, then played again at once.
    void Restart();
    void CopyTo(Entity& copy) const override;

    // The first entry of the bank whose data begins with "CIN!" and whose file base name
    // (directories and extension removed) ends with the name, in any letter case; a name of
    // more than two characters beginning with "C_" is looked for without that prefix.
    static bool LocateCinematicData(const BankData& bank, const char* name, BankEntry& out);

    // ---- the record; reference slots point into the bank data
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

    // Playback state bits: play requested, stop requested, playing, stopped.
    static constexpr uint8_t kFlagStarting = 1u << 0;
    static constexpr uint8_t kFlagStopRequested = 1u << 1;
    static constexpr uint8_t kFlagPlayingBit = 1u << 2;
    static constexpr uint8_t kFlagFinished = 1u << 4;
    static constexpr uint8_t kStateMask = 0x06;
    static constexpr uint8_t kStatePlaying = 0x04;
    static constexpr uint8_t kFlagGarageLight = 1u << 2; // of a mode cinematic (garage, living)

    virtual const char* GetName() const { return name.c_str(); }
    virtual void PrepareResources() {}
    // Plays placed at the spot record (its orientation and its position, raised by the
    // offset).
    virtual void PlayAtSpot(const uint8_t* spot, float heightOffset);
    // Plays placed by the matrix (row-vector form, translation in the last row).
    bool PlayAtPlacement(const uint8_t* spot, const Matrix44& placement);
    // Plays placed at an interior scene: its placement (the spot's turn and the interior's
    // origin, in world coordinates) taken relative to the floating origin, for its spot.
    bool PlaceAtInterior(const uint8_t* spot, const Matrix44& interiorPlacement);
    // The root placement (row-vector form) is the matrix, active from now on; origin shifts
    // move it.
    void SetRootPlacement(const Matrix44& placement);
    // Places at the position (identity rotation) without playing.
    void SetPlacementPosition(const Vec4& position);
    // The spot record's orientation (its resident sector's placement; the world axes when
    // its sector is not resident) and its origin-relative position in the world spot table;
    // identity and false when the spot's key is not in that table.
    static bool GetSpotMatrix(const uint8_t* spot, Matrix44& out);
    // A playing cinematic stops at its next update (at once with finishNow); one only
    // requested stops at once.
    virtual void Stop(bool finishNow);
    // Muting freezes the clock and pauses the music; unmuting resumes both.
    virtual void SetSoundMuted(bool muted);
    // Stops at once and finishes.
    virtual void StopAndFinish() { Stop(true); }

    // A data block held by the caller (with the bank of its scenes) instead of the one the
    // record names; both stay with the caller.
    void SetBlock(const void* block, size_t size, const BankData* bank);
    // Asks to play (the start waits while the music loads); startNow tries the start at once.
    // False (and stopped) when the cinematics manager is missing or disabled, or the bank is
    // not ready.
    bool Play(bool startNow = true);
    // A start time is the start value now: no number may turn into startNow.
    bool Play(float) = delete;
    void SetTime(float t);
    bool AreResourcesReady() const;
    bool IsReadyToPlay() const;
    void ResumeMusic();
    // The cinematic's own music started as a play starts it (nothing without music).
    void StartMusic();
    // The index of the key in the main key list, -1 when absent or the bank has none.
    int32_t FindResourceKeyIndex(uint64_t key) const;
    // The animation a clip reference of the timeline names: the key at the clip index in the
    // key list of the actor's clip variant (0 the main list, 1 "w", 2 "whh"; a list the
    // cinematic lacks falls back to the main one), as an animation set of the owning bank.
    // Null outside the lists or for a key the bank has no animation set of.
    const AnimSet* FindClipSlot(uint32_t variant, int32_t index) const;
    void ReleaseMusicEmitter();
    const std::vector<void*>& GetResolvedResources() const { return resolved_; }
    size_t GetWorkBufferSlots() const { return bindingTable_.size(); }
    const void* GetDataBlock() const { return block_; }
    const uint8_t* GetSpot() const { return spot_; }

    CinResCollection& GetCollection() { return collection; }
    // The two music sound entities of a cinematic not read from a record: the emitter is
    // made on them at once.
    void SetMusicSounds(CinematicMusicSound* left, CinematicMusicSound* right);
    CinematicMusicEmitter* GetMusic() const { return music_.get(); }

    EntityCinematic();
    ~EntityCinematic() override;
    EntityCinematic(const EntityCinematic&) = delete;
    EntityCinematic& operator=(const EntityCinematic&) = delete;

    bool IsPlaying() const { return (flags & kStateMask) == kStatePlaying; }
    bool IsFinished() const { return (flags & kFlagFinished) != 0; }
    bool IsSkippable() const { return (recordFlags32 & kRecordSkippable) != 0; }
    bool IsCameraLess() const { return (recordFlags32 & kRecordBackground) != 0; }
    bool HasPlayingBit() const { return (flags & kFlagPlayingBit) != 0; }
    bool IsStarting() const { return (flags & kFlagStarting) != 0; }
    bool IsInCinematicMode() const { return inCinematicMode_; }

    uint8_t flags = 0;
    float startValue = 0.0f;
    float currentTime = 0.0f;
    float duration = 0.0f;
    float fadeLead = kDefaultFadeLead;
    CinematicPlayer* listener = nullptr;
    // The scenario entity handed to the cinematic to move as its "PLANE" actor, or null.
    Entity* drivenEntity = nullptr;
    bool paused = false;
    float speed = 1.0f;
    bool loop = false;
    // Off: at its end the cinematic tells its listener once and holds its last frame until
    // it is stopped.
    bool stopAtEnd = true;
    bool skipped = false;
    bool stopOnSkip = false;
    bool keepCamera = false;
    // Whether cinematic mode sets the audio client mask and whether leaving it re-applies the
    // mode's mix.
    bool applyMix = true;
    bool restoreModeMix = true;
    bool detachPlayerInput = true;
    // The collection accepted the data block.
    bool prepared = false;
    uint32_t modeIdAtPlay = 1;
    // Placed by a scenario entity with a root transform: its translation follows origin shifts.
    bool rootPlaced = false;
    float rootTranslation[3] = {};
    bool hasMusic = false;
    // The camera shake a cinematic's script asks for: its two values and whether it is on.
    float shake[2] = {};
    bool shakeOn = false;
    int32_t voiceCount = 0;
    // The owning scenario bank (its entities act in the cinematic), null when none.
    ScenaricBank* scenarioBank = nullptr;

private:
    bool TryStart();
    void FinishStop();
    // Copy mode: the bank entities the playback acts on are replaced by live copies in the
    // scene's actors, and those copies are destroyed again when it stops.
    void SpawnActorCopies();
    // The actor slots at the stop: copies destroyed, borrowed entities given back as they
    // were, avatars released from the cinematic.
    void ReleaseActorSlots();
    void ReleaseAvatarSlot(CinActorSlot& slot, EntityAvatar& avatar, bool copyMode, MngActor* actors);
    void EnterCinematicMode();
    void LeaveCinematicMode();
    void ResolveResourceList();

    CinResCollection collection;
    const void* block_ = nullptr;
    size_t blockSize_ = 0;
    const BankData* bank_ = nullptr;
    // The caller handed the block over (kept across Instantiate).
    bool ownBlock_ = false;
    std::vector<uintptr_t> bindingTable_;
    std::vector<void*> resolved_;
    const uint8_t* spot_ = nullptr;
    bool soundMuted_ = false;
    bool endHeld_ = false;
    // The music is paused by the paused flag or the mute.
    bool musicHeld_ = false;
    std::unique_ptr<CinematicMusicEmitter> music_;
    Entity* listenerEntity_ = nullptr;

    // The world state cinematic mode saved.
    bool inCinematicMode_ = false;
    uint32_t savedVehicleCategories_ = 0;
    bool savedPlayerLabel_ = false;
    bool savedSectorName_ = false;
    uint8_t savedHudState_ = 0;
    bool savedStreamOverride_ = false;
    Vec4 savedStreamPosition_{};
    bool hasSavedStreamPosition_ = false;
    void* savedDrivingControl_ = nullptr;
    bool drivingControlSaved_ = false;
};

// Shows (visible and active) or hides the spot-mesh entities of every resident world
// sector; showing with a filter of spot meshes in the spot table shows only those.
void SetSpotMeshesVisible(bool visible);

// The vehicle sound categories a cinematic mutes (the vehicle sound service keeps them).
void SetVehicleSoundMutedCategories(uint32_t mask);

// The entities of a spot.
class EntityCollection {
public:
    virtual ~EntityCollection() = default;
    // The entity of type "CINE" with the name (compared case-insensitively); null when none.
    virtual EntityCinematic* FindCinematic(const char* name) = 0;
};
