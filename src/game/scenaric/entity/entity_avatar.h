#pragma once
// A dressed human character of the scenarios: the player's driver, the passengers of the
// extra challenges, the characters of cinematics. What the cinematics use of it: its kind,
// the configuration it wears, its posture (the cinematic posture mode "avm1" to "avm4" and
// the posture flags), and the voice line it speaks. The pooled render object, the animation
// and the lighting come with the avatar service and the actor entities.

#include "game/avatar/avatar_configuration.h"
#include "game/scenaric/entity/entity.h"

#include <cstdint>

class CinematicVoiceEmitter;
class EntityCinematic;
class PooledAvatarEntry;
class EntityDriver;

class EntityAvatar : public Entity {
public:
    // Avatar kinds.
    static constexpr int32_t kKindAny = 0;
    static constexpr int32_t kKindPlayerDriver = 1;
    static constexpr int32_t kKindShopGirl = 5;
    static constexpr int32_t kKindHitchHiker = 7;
    static constexpr int32_t kKindConvoy = 8;
    static constexpr int32_t kKindTransport = 9;
    // Posture flags: driving, and held by a cinematic.
    static constexpr uint8_t kPostureDriving = 1u << 0;
    static constexpr uint8_t kPostureCinematic = 1u << 1;
    // No clothe set applied yet.
    static constexpr int32_t kNoClotheSet = 3;

    Entity* Clone() const override { return new EntityAvatar(*this); }
    // "plvo" forgets the voice line (and is taken); the rest as any entity.
    bool OnCinematicMessage(const CinematicMessage& message) override;

    void SetKind(int32_t avatarKind) { kind = avatarKind; }
    // Wears the configuration (clothe set 1 on a bike, 0 otherwise: the alternative outfit).
    void ApplyConfiguration(const AvatarConfiguration& wanted, bool alternativeOutfit, bool collection);
    // Back to the default posture: no posture mode, not driving.
    void ResetPosture();
    // Takes the posture mode and flags into the pose (the animation comes with the actors).
    void UpdatePosture();
    // Sets the cinematic posture mode (1 to 4).
    void SetPostureMode(uint32_t mode);
    // Remembers the line and speaks it; always true.
    bool SetVoiceLine(CinematicVoiceEmitter* emitter);
    virtual EntityDriver* AsDriver() { return nullptr; }
    // The end of a cinematic that moved the avatar: it speaks no more of its lines, a driver
    // takes its driving posture again and a passenger leaves its car. The player's driver
    // stays held by cinematics while stillReferenced (another holds it too); any other
    // avatar goes on with the follow-up cinematic when one is given.
    void OnCinematicEnd(bool stillReferenced, EntityCinematic* followUp);
    // A skipped cinematic: the same for the player's driver only, without a follow-up.
    void OnCinematicStop();

    int32_t kind = kKindAny;
    AvatarConfiguration configuration;
    int32_t clotheSet = kNoClotheSet;
    bool collectionOutfit = false;
    uint32_t postureMode = 0;
    uint8_t postureFlags = 0;
    CinematicVoiceEmitter* voiceLine = nullptr;
    // What the avatar service dresses and reads: the pooled render object (null without
    // one), the face values (the low byte is the face parameter) and whether the face is to
    // be rebuilt from them, and the head bone (0 until a skeleton is bound).
    PooledAvatarEntry* renderObject = nullptr;
    uint16_t faceValues[AvatarConfiguration::kFaceParams] = {};
    bool faceDirty = false;
    int32_t headBone = 0;
    // Set while the first-person walk hides the avatar.
    uint8_t firstPersonHidden = 0;
};

// The avatar that drives a car.
class EntityDriver : public EntityAvatar {
public:
    Entity* Clone() const override { return new EntityDriver(*this); }
    EntityDriver* AsDriver() override { return this; }
    // Driving posture on or off.
    void SetDriving(bool driving);
    bool IsDriving() const { return (postureFlags & kPostureDriving) != 0; }
};

class CarState;

// The avatar seated beside the driver of a car (the extra challenges' passengers).
class EntityAvatarPassenger : public EntityAvatar {
public:
    Entity* Clone() const override { return new EntityAvatarPassenger(*this); }
    void SetCar(CarState* newCar) { car = newCar; }
    void SitDown() { seated = true; }
    void StandUp() { seated = false; }
    CarState* car = nullptr;
    bool seated = false;
};

// The goods an extra challenge loads into a car.
class EntityPassengerGoodies : public Entity {
public:
    Entity* Clone() const override { return new EntityPassengerGoodies(*this); }
    void SetCar(CarState* newCar) { car = newCar; }
    CarState* car = nullptr;
    bool seated = false;
};

// The scenario's pedestrian template ("PTDR"): the gender (0 man, 1 woman) and the model of
// that gender's pedestrian set it is shown with.
class EntityPedestrian : public Entity {
public:
    Entity* Clone() const override { return new EntityPedestrian(*this); }
    int32_t gender = 0;
    int32_t model = 0;
};

// The first model of a gender's pedestrian set that the pedestrian manager allows; 0 when
// it has none (or without the pedestrian service).
int32_t FirstPedestrianModel(int32_t gender);
