#pragma once
// A dressed human character of the scenarios ("AVAT"): the player's driver, the passengers of
// the extra challenges, the characters of cinematics, showcases and dressing screens. It is an
// actor whose drawable is a pooled avatar render object of the avatar service instead of a
// placed model: it takes one from the pool when it is copied, dresses it, applies its face
// morphs, levels it by distance from the camera, lights it from the weather and the world's
// light probes, hands it the animated pose and the head matrix, fades it with cars and moves
// a cinematic voice with its head.

#include "core/matrix44.h"
#include "game/avatar/avatar_configuration.h"
#include "game/scenaric/entity/entity_actor.h"
#include "game/vehicle/vehicle_base.h"
#include "render/animation/anim_pose.h"

#include <cstdint>

class AvatarLayer;
class Camera;
class CinematicVoiceEmitter;
class EntityCinematic;
class EntityDriver;
class EntityAvatarPassenger;
class PooledAvatarEntry;
class Render2DB;
class RenderScene;

// What the avatars read of the current camera. Filled from the camera service each time; tests
// and modes may put their own source in place.
struct AvatarViewCamera {
    bool valid = false;
    Vec4 position{0, 0, 0, 1};         // world position
    Vec4 relativePosition{0, 0, 0, 1}; // relative to the floating world origin
    float lodScale = 1.0f;
    uint32_t viewFlags = 0;
    int32_t kind = 0;
    int8_t heightByte = 0; // the steering wheel height offset of the close cockpit view
    // The camera itself, for view tests (null: everything counts as in view).
    const Camera* camera = nullptr;
};
using AvatarViewCameraSource = bool (*)(AvatarViewCamera* out);
// Null: the camera service's active camera.
void SetAvatarViewCameraSource(AvatarViewCameraSource source);
AvatarViewCamera GetAvatarViewCamera();

// Facts of the game modes and the render services above the scenario entities; the modes fill
// them. A null entry answers false (or 0).
struct AvatarModeHooks {
    bool (*scenePass)() = nullptr;      // the running scene mode reports its scene pass
    int32_t (*gameModeId)() = nullptr;  // the running game mode's id (10 the garage)
    bool (*inIntro)() = nullptr;        // the running game mode is the intro
};
AvatarModeHooks& GetAvatarModeHooks();

class EntityAvatar : public EntityActor, public CarAlphaListener {
public:
    // Avatar kinds.
    static constexpr int32_t kKindAny = 0;
    static constexpr int32_t kKindPlayerDriver = 1;
    static constexpr int32_t kKindShopGirl = 5;
    static constexpr int32_t kKindHitchHiker = 7;
    static constexpr int32_t kKindConvoy = 8;
    static constexpr int32_t kKindTransport = 9;
    // No clothe set applied yet.
    static constexpr int32_t kNoClotheSet = 3;
    // Levels of detail.
    static constexpr uint32_t kLodHidden = 0;
    static constexpr uint32_t kLodImpostor = 1;
    static constexpr uint32_t kLodFull = 2;
    // Render object parts.
    static constexpr int32_t kPartHair = 0;
    static constexpr int32_t kPartPilosity = 1;
    static constexpr int32_t kPartEyebrows = 2;
    static constexpr int32_t kPartGlasses = 7;
    static constexpr int32_t kPartHelmet = 8;
    static constexpr uint32_t kHeadKey = 0x64616548u; // the four bytes "Head"
    static constexpr int32_t kCarAlphaSlots = 31;
    // Draw lists.
    static constexpr int32_t kListDefault = 43;
    static constexpr int32_t kListPostEffect = 52;
    static constexpr int32_t kListIntroCloseUp = 60;
    static constexpr int32_t kListScenePass = 50;

    // The far, middle and near limits every avatar starts with and the drivers go back to.
    static float defaultLimits[3];

    EntityAvatar();
    ~EntityAvatar() override;

    // ---- slots of the entity and the actor
    // "plvo" forgets the voice emitter (and is taken); the rest as the actor.
    bool OnCinematicMessage(const CinematicMessage& message) override;
    void OnCinematicStart(const CinematicPose& pose, CinResCollection* collection) override;
    // The cinematic frame: visibility and placement, attachment, animation, stream position and
    // shadow focus of the player's driver.
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;
    // Every part of the render object loaded (level 4).
    bool IsCinematicReady() const override;
    const char* GetTypeName() const override { return "Avatar"; }
    // The transform node only: an avatar does not take its placement from its record.
    void Instantiate() override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    // The actor's copy, then a render object from the avatar pool; the transform as absolute.
    void CopyTo(Entity& copy) const override;
    // Frees the car-alpha slot and gives the render object back to the pool.
    void DetachPhysics() override;
    void UpdateLightVariant() override;
    void PushTransformToModel() override;

    // ---- the avatar's own slots
    virtual int32_t GetDrawListId();
    virtual void SetHeadVisible(bool visible);
    void SetKind(int32_t avatarKind) { kind = avatarKind; }
    virtual EntityDriver* AsDriver() { return nullptr; }
    virtual EntityAvatarPassenger* AsPassenger() { return nullptr; }
    virtual void GetCarAlphaParams(float out[4]);
    virtual uint32_t ComputeLod();
    // Binds the animation player to the render object's skeleton (null: none); the head bone
    // index, -1 without one.
    virtual int32_t BindSkeleton(const uint8_t* skeletonData, size_t size);
    virtual void OnClothesChanged();
    virtual void ComputeLighting();
    virtual void SetHeadMatrix(const Matrix44& matrix);
    virtual void UpdateCarAlpha();
    virtual bool IsShown() const;

    // CarAlphaListener: the fading manager took the slot back.
    void OnCarAlphaReset() override;

    // ---- non-virtual operations
    // Dresses the render object: the whole configuration while no clothe set is applied yet,
    // else the clothes alone of another set (clothe set 1 on a bike, 0 otherwise).
    void ApplyConfiguration(const AvatarConfiguration& wanted, bool alternativeOutfit, bool collection);
    void SetEnvironmentMap(bool useLiveReflection, Render2DB* texture);
    void AddLayer(AvatarLayer* layer);
    void RemoveLayer(AvatarLayer* layer);
    // Remembers the emitter and binds it to this avatar; always true.
    bool SetVoiceEmitter(CinematicVoiceEmitter* emitter);
    // The end of a cinematic that moved the avatar: it speaks no more of its lines, a driver
    // takes its driving posture again and a passenger leaves its car. The player's driver
    // stays held by cinematics while stillReferenced (another holds it too); any other
    // avatar goes on with the follow-up cinematic when one is given.
    void OnCinematicEnd(bool stillReferenced, EntityCinematic* followUp);
    // A skipped cinematic: the same for the player's driver only, without a follow-up.
    void OnCinematicStop();
    // Sets the cinematic posture mode (0 to 4).
    void SetPostureMode(uint32_t mode) { avatarMode = mode; }
    // The face morphs of the face parameters into the animation player's extra pose.
    void ApplyFaceMorphs();
    // Seated in a vehicle, the avatar is lit by the vehicle's interior light record (scaled by
    // the light preset's overall factor) instead of the weather and the light probes.
    void TakeInteriorLight(const VehicleBase& vehicle);

    int32_t kind = kKindAny;
    AvatarConfiguration configuration;
    int32_t clotheSet = kNoClotheSet;
    bool collectionOutfit = false;
    const float* lightPreset = nullptr; // six values
    float lightIntensity = 1.0f;
    float lightIntensity2 = 1.0f;
    float shadowStrength = 1.0f;
    // The pooled render object (borrowed from the avatar service's pool; null without one).
    PooledAvatarEntry* renderObject = nullptr;
    // The face parameters (0 to 16) of the configuration's face morphs.
    uint16_t faceValues[32] = {};
    CinematicVoiceEmitter* voiceEmitter = nullptr;
    float fadeAlpha = 1.0f;
    uint32_t lod = kLodHidden;
    float limits[3] = {150.0f, 10.0f, 0.0f}; // far, middle, near
    int32_t carAlphaSlot = -1;
    uint32_t avatarMode = 0;
    int32_t showCount = 1;
    // 0 until a skeleton is first bound (the first dressing binds at once then), -1 after a
    // bind of a skeleton without "Head".
    int32_t headBone = 0;
    const AnimSkeleton* boundSkeleton = nullptr;
    const uint8_t* boundSkeletonData = nullptr;
    AnimPose morphPose;
    uint32_t headKey = kHeadKey;
    bool faceDirty = false; // face morphs pending
    bool wearHelmet = false;
    bool headShown = true;
    bool clothesSerialSeen = false;
    bool clothesSerial = false;
    uint8_t shadowProxy = 1;
    // Set while the first-person walk hides the avatar's shadow.
    uint8_t firstPersonHidden = 0;
    // The light block the render object receives: rows 1 to 3 sun ambient, ambient and sun
    // diffuse, then the sun direction.
    Vec4 lightRows[4];
    Vec4 sunDirection{0, -1, 0, 0};
    Matrix44 headMatrix;
    // The weights the last face morph step gave each morph.
    float faceMorphWeights[AvatarConfiguration::kFaceParams] = {};

protected:
    // The car-alpha slot and the render object's materials registered with it.
    void ReleaseCarAlphaSlot();
    void RegisterMaterials(int32_t slot, bool on);
};

// A face morph's weight: v = minimum + (maximum - minimum) x parameter / 16, w = o x v; a
// negative w, or one at or above the default weight o, is o.
float AvatarFaceMorphWeight(float defaultWeight, float minimum, float maximum, uint32_t parameter);

// The first model of a gender's pedestrian set that the pedestrian manager allows; 0 when
// it has none (or without the pedestrian service).
int32_t FirstPedestrianModel(int32_t gender);
