#pragma once
// A cinematic timeline bound in place to live objects and evaluated at a time: shots cut
// between scenes and cameras, actors are posed, timed event messages fire, screen fades run.
//
// The block ("CIN!" 150, "DATA", "REFS") and its scene blocks ("SCE!" 251 in the same
// bank) are read where they lie. Every chunk, entry, record and key array is checked at
// bind time against the bytes of its chunk and record, and every fill of the binding table
// against the table's size, so evaluation walks only what the bind accepted.

#include "game/cinematic/cinematic_entity.h"
#include "game/cinematic/cinematic_voice_emitter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class BankData;
class CameraGame;
class CarState;
class CinematicMusicEmitter;
class Entity;
class EntityActor;
class EntityAvatar;
class EntityCinematic;
enum class CinActorBinding;
class MngShowCaseCarControl;

namespace cinformat {
constexpr uint32_t kTagCin = 0x214E4943;  // "CIN!"
constexpr uint32_t kTagSce = 0x21454353;  // "SCE!"
constexpr uint32_t kTagData = 0x41544144; // "DATA"
constexpr uint32_t kTagRefs = 0x53464552; // "REFS"
constexpr uint32_t kCinVersion = 150;
constexpr uint32_t kSceVersion = 251;

constexpr uint32_t kMediaCamera = 0x2A043536;
constexpr uint32_t kMediaActor = 0xD039FA46;
constexpr uint32_t kTrackEvent = 0x73D8CCAE;
constexpr uint32_t kTrackPosition = 0xD7E2D8C4;
constexpr uint32_t kTrackRotation = 0x64C8D3B1;
constexpr uint32_t kTrackScale = 0x6C6163B8;
constexpr uint32_t kTrackVisibility = 0xD2DF4B2C;
constexpr uint32_t kTrackAnimation = 0xDCD2E210;
constexpr uint32_t kTrackUp = 0x00007055;
constexpr uint32_t kTrackFov = 0x00766F46;

constexpr uint8_t kRefKey = 2;
constexpr uint8_t kRefPlaceholder = 3;
constexpr uint8_t kRefEvent = 11;
constexpr uint8_t kRefActorNode = 12;

constexpr uint32_t kTopHeaderSize = 60;
constexpr uint32_t kSceneHeaderSize = 104;
constexpr uint32_t kMediaHeaderSize = 60;
constexpr uint32_t kTrackHeaderSize = 16;
constexpr uint32_t kShotKeySize = 60;
constexpr uint32_t kAnimationKeySize = 40;
} // namespace cinformat

// Four-character code of a text's first four bytes (0 when shorter).
uint32_t CinematicCode(const char* text);

// Key search of a track: the two keys around x and the fraction between them.
struct CinKeySpan {
    int32_t first = 0, second = 0;
    float fraction = 0.0f;
};
CinKeySpan FindCinKeys(const void* times, int32_t count, float x);
// Spherical interpolation of quaternions (x, y, z, w) as the timelines were authored for.
void CinSlerp(const float* q0, const float* q1, float f, float* out);

struct CinIntroCarRecord;
class AiVehicle;

struct CinActorSlot {
    static constexpr int32_t kKindEntity = 0;
    static constexpr int32_t kKindPlayerCar = 1;
    static constexpr int32_t kKindPlane = 2;
    static constexpr int32_t kKindTrafficCar = 3;
    static constexpr int32_t kKindIntroCar = 4;
    static constexpr int32_t kKindIntroPart = 5;

    char name[32] = {};
    CinematicEntity* entity = nullptr;
    CarState* car = nullptr;
    // The scenario entity a plane actor (or another placed-only actor) moves, or null.
    Entity* sceneEntity = nullptr;
    // Intro display cars and their parts: the car's record (the intro mode's).
    CinIntroCarRecord* introCar = nullptr;
    // The AI-pool vehicle that took the player's car over ("ctia"), none otherwise.
    AiVehicle* aiVehicle = nullptr;
    const uint8_t* media = nullptr;
    int32_t kind = kKindEntity;
    int32_t model = 0; // traffic cars: the model number the name asks for
    uint64_t key = 0;
    bool teleportPending = false;
    // The engine state a message asked for (0 off, 1 on; 2 once given back), -1 when none did.
    int32_t engineState = -1;
    // Avatars: the avatar bank's reference count when bound, and whether this collection took
    // the avatar from the bank (it gives it back at the reset).
    int32_t avatarRefCount = 0;
    bool ownsAvatar = false;
    // The entity is a live copy of the bound template, spawned for this playback through the
    // scene's actor manager (copy mode); the playback's end destroys it there.
    bool spawned = false;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The car's body as its physics vehicle last displayed it (absolute world coordinates).
    float bodyDisplay[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The view a camera shot produced.
struct CinView {
    float eye[3] = {}, target[3] = {}, up[3] = {0.0f, 1.0f, 0.0f};
    float fov = 0.0f;
    bool valid = false;
};

class CinResCollection {
public:
    static constexpr int32_t kMaxActors = 128;
    static constexpr size_t kMaxConsumed = 32;
    static constexpr int32_t kMaxActorMessages = 15;
    static constexpr int32_t kMaxVoices = 20;
    // Flags of the owner entity read here.
    static constexpr uint8_t kOwnerCameraLess = 0x10;

    // Resolves an actor media's name and key into a slot (entity and kind); false binds
    // nothing. The scenario services install theirs; without one, only the built-in names
    // (traffic cars) resolve.
    using ActorResolver = std::function<bool(const char* name, uint64_t key, CinActorSlot& slot)>;
    // Told of scene codes the collection handles on behalf of others: "321g" (the HUD
    // countdown label) and the music codes. Returns nothing; tests and the HUD install it.
    using SceneEventHook = std::function<void(uint32_t code, const char* text)>;

    CinResCollection();
    ~CinResCollection();
    CinResCollection(const CinResCollection&) = delete;
    CinResCollection& operator=(const CinResCollection&) = delete;

    // Pointer-sized slots the binding table of a block needs (0 when its header is unusable).
    static size_t BindingTableSlots(const void* block, size_t size);
    // The same, but never more than a bind of the block with the scenes of the bank can fill:
    // the header's counts are the file's word only, and a damaged one would ask for a table
    // of gigabytes.
    static size_t BindingTableSlots(const void* block, size_t size, const BankData* bank);

    bool Bind(const void* block, size_t size, uintptr_t* table, size_t tableSlots, const BankData* bank);
    bool IsBound() const { return data != nullptr; }
    void Evaluate(float time, float extraFade);
    void ApplyPendingCamera();
    void Reset();
    bool AreActorsReady() const;
    // Stops every line at once (the samples stay); releasing also frees them.
    void StopVoices();
    void ReleaseVoices();
    int32_t GetVoiceCount() const { return voiceCount; }
    const CinematicVoiceEmitter& GetVoice(int32_t index) const { return voices[index]; }

    void SetOwner(EntityCinematic* cinematic) { owner = cinematic; }
    // The cinematic camera: looked up as the camera service's view 10 at the first camera
    // media bound, unless handed over before.
    void SetCamera(CameraGame* cinematicCamera) { camera = cinematicCamera; }
    CameraGame* GetCamera() const { return camera; }
    // The owner's music, played and stopped by the music codes (not owned).
    void SetMusicEmitter(CinematicMusicEmitter* emitter) { music = emitter; }
    EntityCinematic* GetOwner() const { return owner; }
    void SetActorResolver(ActorResolver resolver) { actorResolver = std::move(resolver); }
    void SetSceneEventHook(SceneEventHook hook) { sceneEventHook = std::move(hook); }
    // A root transform places the authored positions (column-major 4x4, translation in
    // elements 12-14); without one the authored positions are world positions.
    void SetRootTransform(const float* matrix);
    void ClearRootTransform() { rootSet = false; }
    bool HasRootTransform() const { return rootSet; }
    float* RootTransform() { return root; }

    // The player's car: remembered, and added as actor "PLAYER_CAR" at the next scene bind
    // unless the cinematic names it itself.
    void SetPlayerCar(CarState* car);
    // Detaches the player car's driving input while a cinematic drives it (entered) and
    // gives it back with dynamic motion (left).
    void SetPlayerCarCinematicMode(bool on);
    bool IsPlayerCarInCinematicMode() const { return playerCarCinematic; }
    // Gives a player-car actor back: out of the AI pool and cinematic mode, engine restored.
    void ReleaseActor(int32_t index);
    // Leaves cinematic mode when a player-car actor is still in it.
    void RestorePlayerCar();
    // A normal cinematic moves the shadow focus with the player's car; the world option lets
    // it clear the world manager's follow byte while it places the car.
    void SetShadowFocus(bool on) { shadowFocus = on; }
    // The player's driver out of its car moves the shadow focus with it (the reset gives the
    // focus back).
    void NoteAvatarShadowFocus(bool on) { shadowFocusSet = on; }
    void SetWorldOption(bool on) { worldOption = on; }
    // The cut flag: the next car placement teleports.
    bool IsCutPending() const { return cut; }
    // The car's door-and-window controller: the intro's per-car one when handed over, else
    // the current scene's; while there is none, door and window messages are refused.
    void SetDoorController(MngShowCaseCarControl* controller) { doorController = controller; }
    MngShowCaseCarControl* GetDoorController() const;
    // Whether the references name a window code (the car's windows then rest as authored).
    bool UsesWindows() const { return usesWindows; }

    float GetDuration() const;
    int32_t GetCurrentShot() const { return currentShot; }
    const CinView& GetView() const { return view; }
    int32_t GetActorCount() const { return actorCount; }
    const CinActorSlot& GetActor(int32_t index) const { return actors[index]; }
    CinActorSlot& GetActor(int32_t index) { return actors[index]; }
    // Copy mode: the bank's entities a playback binds are templates, and the playback acts on
    // live copies of them instead (the owner spawns and destroys those).
    void SetCopyMode(bool on) { copyMode = on; }
    bool IsCopyMode() const { return copyMode; }
    size_t GetConsumedCount() const { return consumed.size(); }
    // The colour (0..255) of the last fade the timeline started.
    const float* GetFadeColour() const { return fadeColour; }

    // Clip planes {near, far}; a negative value is the renderer's default.
    struct ClipPair {
        float nearPlane, farPlane;
    };
    static constexpr ClipPair kClipNear{0.1f, -1.0f};
    static constexpr ClipPair kClipFar{-1.0f, -1.0f};
    static constexpr ClipPair kClipDefault{-1.0f, -1.0f};
    static constexpr ClipPair kClipVeryNear{0.01f, -1.0f};
    // Applies a preset to the camera's two clip pairs and tells the camera service.
    void ApplyClipPreset(ClipPair preset);
    void ApplyDepthOfField(const char* text);
    void SwitchRadialBlur(bool on, const char* text);
    // The override keeps the first pair at {100, 40000} and puts the preset in the second;
    // switching applies the near preset.
    void SetClipOverride(bool on);
    bool IsClipOverridden() const { return clipOverride; }
    ClipPair GetFirstClip() const { return firstClip; }
    ClipPair GetSecondClip() const { return secondClip; }

    // Puts a scenario actor on the ground under it: the bodies' ray (with physics), then the
    // height map, which wins where it is higher but not above the query point + 1. The
    // actor keeps its place where neither finds ground.
    static void SnapActorToGround(Entity& actor, bool addWorldOrigin, bool usePhysics);

    // The pose as a world matrix (column-major): rotation, then position, then the root.
    void PoseToWorld(const CinematicPose& pose, float* out) const;
    // Animates an actor from the pose's clips: the outgoing clip at its phase, cross-faded by
    // the pose's weight into the incoming one at its phase, both taken from the owner's clip
    // references for the actor's clip variant. Nothing without an owner or an outgoing clip.
    void ApplyAnimation(EntityActor& actor, const CinematicPose& pose) const;
    // A scenario entity of the cinematic's bank joins the scene's actors (or leaves them):
    // only when the cinematic has a bank that is not busy and the entity's record lets it act.
    bool RegisterSceneActor(Entity* entity);
    bool UnregisterSceneActor(Entity* entity);
    // Avatars the cinematic bound (templates by key count too), and the sellers it dressed.
    int32_t GetAvatarCount() const { return avatarCount; }
    int32_t GetSellerCount() const { return sellerCount; }
    // The player's avatar the cinematic moves ("Avatar", or the player-avatar template).
    EntityAvatar* GetPlayerAvatar() const { return playerAvatar; }
    // Whether an actor of that name is bound to an entity that is live.
    bool HasLiveActor(const char* actorName) const;
    // The entity the audio listener stands at while the cinematic plays (its record's
    // listener, or the microphone "chmi" names); null: the listener follows the camera.
    void SetListenerEntity(const Entity* entity);
    const Entity* GetListenerEntity() const { return listenerEntity; }
    // The owner holds the world's streaming at its anchor entity's place.
    void SetStreamAnchored(bool anchored) { streamAnchored = anchored; }
    bool IsStreamAnchored() const { return streamAnchored; }
    // A preview plays a clip for a look at it: the avatars leave the world's streaming and the
    // shadow focus alone.
    void SetPreview(bool on) { preview = on; }
    bool IsPreview() const { return preview; }
    static constexpr int32_t kMaxNpcAvatars = 8;
    static constexpr int32_t kMaxScenarioAvatars = 6;
    static constexpr int32_t kMaxSellers = 7;

private:
    struct Consumed {
        uint32_t code;
        const void* key;
    };
    struct Scene {
        const uint8_t* data = nullptr;
        uint32_t dataSize = 0;
        const uint8_t* refs = nullptr;
        uint32_t refsSize = 0;
        int32_t mediaCount = 0;
        size_t mediaSlots = 0; // first table slot of the media
        size_t refSlots = 0;   // first table slot of the REFS pairs
        int32_t refCount = 0;
    };
    struct RefView {
        uint8_t kind = 0;
        const char* text = nullptr;
        uint64_t keyValue = 0;
        bool hasKey = false;
    };

    bool Fill(size_t slot, uintptr_t value);
    bool ResolveRefs(const uint8_t* refs, uint32_t refsSize, size_t firstSlot, int32_t* countOut, bool prepareVoices);
    intptr_t PrepareVoice(const char* text);
    bool BindScene(int32_t index, const char* name);
    bool CheckTracks(const uint8_t* first, const uint8_t* end, int64_t count, bool topLevel) const;
    RefView GetRef(const uint8_t* refs, size_t firstSlot, int32_t count, int32_t index, intptr_t* value) const;
    bool IsConsumed(uint32_t code, const void* key) const;
    void Consume(uint32_t code, const void* key);
    void Unconsume(const uint32_t* codes, size_t count);

    void EvaluateShot(const uint8_t* track, float t);
    void EvaluateEvents(const uint8_t* track, float t);
    void DispatchSceneEvent(const void* key, const char* text, intptr_t value);
    void EvaluateCamera(const Scene& scene, const uint8_t* media, float x);
    void EvaluateActor(const Scene& scene, const uint8_t* media, int32_t mediaIndex, float x);
    void ApplyActor(CinActorSlot& slot, const CinematicPose& pose, const CinematicMessage* messages, int32_t count);
    bool HandleCarMessage(CinActorSlot& slot, const CinematicMessage& message);
    // The AI pool lets the slot's car go ("RemoveCinematic") and the slot forgets its vehicle.
    void GiveBackFromAi(CinActorSlot& slot);
    // Keyframes the car to the slot's world matrix over the frame time (a cut teleports);
    // an intro display car's parts give its wheel poses.
    void KeyframeCar(CinActorSlot& slot, bool& teleport, CinIntroCarRecord* parts = nullptr);
    void EnterPlayerCarCinematic(CinActorSlot& slot);
    void FocusShadowOnPlayerCar(const CinActorSlot& slot);
    bool AddPlayerCarSlot(CarState* car);
    // A car from the player's current garage slot, bound to the local player; null when the
    // player has no car to spawn (or the tutorial's first steps run).
    CarState* SpawnPlayerCar();
    // The player's car as the game holds it: the one handed over, else the local player's,
    // else the world mode's; null when the player has none.
    CarState* PlayerCarInPlay() const;
    bool BindBankEntity(CinActorSlot& candidate, bool& handled);
    bool BindSceneProp(CinActorSlot& candidate, const char* actorName);
    // The avatars and pedestrians a name asks for (bank avatars and the scenario's template).
    bool BindAvatarActor(CinActorSlot& candidate, CinActorBinding binding, const char* actorName);
    bool TakeBankAvatar(CinActorSlot& candidate, EntityAvatar* avatar);
    // A placed cinematic holding the avatar of the key stops (the avatar changes hands); a
    // placed collection enters the key as its own.
    void TakeAvatarKey(uint64_t key, bool stopHolder);
    void SeatPlayerAvatar(CarState* car);
    void ApplyAvatarPosture(uint32_t mode);
    // Gives the avatars this collection took back to the avatar bank.
    void ReleaseAvatars();
    void ApplyMicrophone(const char* text);
    // The audio listener at the listener entity (unless it follows the camera).
    void PlaceListener() const;
    bool SceneActorAllowed(const Entity* entity) const;
    void ReadBodyDisplay(CinActorSlot& slot);
    void SetCarCinematicMode(CarState* car, bool on);
    void ApplyIntroCar(CinIntroCarRecord& record);
    void TransformPoint(const float* in, float* out, bool point) const;
    void ApplyView();

    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    const uint8_t* refs = nullptr;
    uint32_t refsSize = 0;
    int32_t refCount = 0;
    uintptr_t* table = nullptr;
    size_t tableSlots = 0;
    const BankData* bank = nullptr;
    std::vector<Scene> scenes;
    size_t nextArea = 0;

    CinActorSlot actors[kMaxActors];
    int32_t actorCount = 0;
    CinView view;
    float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool rootSet = false;
    bool cut = false;
    std::vector<Consumed> consumed;
    bool firstEvaluation[2] = {true, false};
    int32_t currentShot = -1;
    bool fadeStarted = false;
    float extraFade = 0.0f;
    float fadeColour[3] = {};

    // A look-at point on a node of a car actor: recomputed when the pending view is applied,
    // after the car moved this frame.
    struct CarPoint {
        const CarState* car = nullptr; // null: the point stays as evaluated
        char node[32] = {};
        float offset[3] = {};
    };
    struct PendingCamera {
        bool pending = false;
        CinView view;
        CarPoint eye, target;
    } pendingCamera;
    // The car point's place: the node's place and its IK offset in the car's space, placed by
    // the car, plus the authored offset; false when the car has no such node.
    static bool PlaceCarPoint(const CarPoint& point, float* out);

    CinematicVoiceEmitter voices[kMaxVoices];
    int32_t voiceCount = 0;

    CameraGame* camera = nullptr;
    CinematicMusicEmitter* music = nullptr;
    bool clipOverride = false;
    ClipPair overrideClip{-1.0f, -1.0f};
    ClipPair firstClip{-1.0f, -1.0f}, secondClip{-1.0f, -1.0f};
    EntityCinematic* owner = nullptr;
    ActorResolver actorResolver;
    SceneEventHook sceneEventHook;
    MngShowCaseCarControl* doorController = nullptr;
    bool usesWindows = false;
    int32_t avatarCount = 0;
    int32_t sellerCount = 0;
    EntityAvatar* playerAvatar = nullptr;
    // The entities this playback made actors of the scene (they leave it at the reset).
    std::vector<Entity*> sceneActors;

    CarState* playerCar = nullptr;
    // The player's car this cinematic spawned (it releases it), or null.
    CarState* spawnedPlayerCar = nullptr;
    bool playerCarPending = false;
    int32_t playerCarSlot = -1;
    bool playerCarCinematic = false;
    bool shadowFocus = true;
    bool preview = false;
    bool worldOption = true;
    bool copyMode = false;
    const Entity* listenerEntity = nullptr;
    bool streamAnchored = false;
    bool worldFollowCleared = false;
    bool shadowFocusSet = false;
};

// The parts of an intro display car as its part actors report them each frame, and the
// car's pose of that frame, which waits until every part has arrived.
struct CinIntroCarRecord {
    static constexpr int32_t kMaxParts = 16;
    // Parts 0 to 3 are the wheels' discs, parts 4 to 7 their forks (the wheel carriers).
    static constexpr int32_t kWheelParts = 4;
    static constexpr int32_t kFirstFork = 4;
    int32_t partTotal = 0;
    int32_t arrivals = 0;
    float parts[kMaxParts][16] = {};
    bool stored[kMaxParts] = {};
    CarState* car = nullptr;
    CinActorSlot* carSlot = nullptr;
    CinematicPose pose;
    bool posePending = false;
};
// The part index a part actor's name gives on a car of w wheels: 2^(w/2-1) unless the
// second-to-last character is 'F', plus w/4 unless the last is 'L', plus 4 for a fork;
// -1 when w is below 2 or the index is not below the part total.
int32_t CinIntroPartIndex(const char* name, int32_t wheels, int32_t partTotal);
// Stores a part's world matrix at its index (nothing for an invalid index, reported once);
// the arrival counts either way. True once every part has arrived.
bool CinStoreIntroPart(CinIntroCarRecord& record, const char* name, int32_t wheels, const float* matrix);

// What an actor media's name binds to when the cinematic's bank has no entity of its key
// (first match wins); the slot kind follows.
enum class CinActorBinding {
    kNone,
    kPedestrianFemale,
    kPedestrianMale,
    kPlayerAvatar,
    kUnimplementedAvatar, // "Avatar_": reported once, nothing bound
    kHostess,
    kPoliceWoman,
    kIntroAvatar,
    kNamedAvatar,
    kShopGirl,
    kHitchHiker,
    kConvoy,
    kTransport,
    kSeller,
    kGlass,
    kRemote,
    kPhone,
    kPlayerCar,
    kTrafficCar,
    kIntroCar,
    kIntroPart,
    kPlane,
};
CinActorBinding ClassifyCinActorName(const char* name, bool placedMode, bool introMode);

// What the intro mode lends the cinematics it plays, filled while an intro lives: an intro
// car's release when a collection lets its actor go, and the intro's own avatars (variant 0
// on foot, 1 "_IntroMoto", 2 "_IntroSG"), null when it has none.
struct CinIntroHooks {
    std::function<void(const void* owner, const char* name)> releaseCar;
    std::function<EntityAvatar*(int32_t variant)> avatar;
};
CinIntroHooks& GetCinIntroHooks();
// The slot kind of a binding (entity for the avatars and props).
int32_t CinActorKindOf(CinActorBinding binding);

// The model number a "TRAFFICCAR" name asks for: the number after its last underscore,
// 2010 when there is none or it is 0.
int32_t CinTrafficCarModel(const char* name);

// The process-wide quiet flag of the timeline traces: clear at start-up, set once any
// cinematic starts playing.
extern bool gCinematicTracesQuiet;
