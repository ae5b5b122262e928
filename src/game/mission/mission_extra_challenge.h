#pragma once
// The extra challenge of a mission (convoy, hitch-hiker, shopping girl, transporter): turns
// the scenario's extra-challenge entity into race parameters, places the route's check points
// and the player's car, seats a passenger or goods (or swaps the player's car for the convoy
// vehicle), charges the transporter's fee, relays penalties to the passenger, plays the
// outcome cinematics at the end and gives the player's own car and place back afterwards.

#include "core/matrix44.h"
#include "game/cinematic/cinematic_player.h"
#include "game/mechanism/game_mech_components.h"

#include <cstdint>

class CarState;
class Entity;
class EntityAvatarPassenger;
class EntityCinematic;
class GMMission;
class MngActor;

// The entity's terms the challenge reads (Part of the extra-challenge entities).
struct ExtraChallengeTerms {
    float timeLimit = 0.0f; // seconds; 0 for a convoy
    uint32_t allowance = 0; // penalty allowance
    int32_t persona = 0;
    struct {
        int32_t carId = -1, colour = -1, rim = -1, interior = -1;
    } convoy;
    const Entity* goodsTemplate = nullptr;
    uint32_t goodsValue = 0;
};

// The police's infringement switch, which the challenge saves, sets and restores.
inline uint8_t gPoliceInfringementSwitch = 1;

// What the challenge does to the rest of the game; the defaults reach the services, tests
// answer their own.
class MissionExtraChallengeWorld {
public:
    virtual ~MissionExtraChallengeWorld() = default;
    virtual bool Terms(const Entity* entity, ExtraChallengeTerms& out);
    // The description's parameter by tag.
    virtual void SetParameter(uint32_t tag, float value);
    virtual void LoadOutroPack();
    virtual EntityCinematic* FindOutro(const char* name);
    // The placements of the route's start, finish and car (false without a route).
    virtual bool ComputeRoute(const Entity* entity, Matrix44& start, Matrix44& finish, Matrix44& car);
    virtual void SetPlacement(Entity* entity, const Matrix44& m);
    virtual void SetPoliceDisabled(uint8_t value);
    // The player's car: its state, despawned (resources back to the pool), the current
    // garage car spawned (at the placement when given) with the driver and controls back.
    virtual CarState* PlayerCar();
    virtual void DespawnPlayerCar();
    virtual void SpawnGarageCar(const Matrix44* at);
    virtual void SetTemporaryCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior);
    virtual void ReleaseTemporaryCar();
    virtual void SetSlotUserData(CarState* car, bool localPlayer);
    virtual void ResetInfringement(CarState* car);
    // Passengers of the avatar bank (owner key 0xBAC4191EDD9581DA) and goods.
    virtual EntityAvatarPassenger* AcquirePassenger(int32_t kind, const Entity* entity);
    virtual void ReleasePassenger(EntityAvatarPassenger* passenger);
    virtual void SetPersona(EntityAvatarPassenger* passenger, uint32_t typeCode, int32_t persona);
    virtual void ReactToPenalty(EntityAvatarPassenger* passenger, uint32_t typeCode, float recent);
    virtual void ResetVoice(EntityAvatarPassenger* passenger);
    virtual bool IsSpeaking(const EntityAvatarPassenger* passenger);
    virtual void SeatPassenger(CarState* car, EntityAvatarPassenger* passenger);
    virtual void UnseatPassenger(CarState* car, EntityAvatarPassenger* passenger);
    virtual Entity* SpawnGoods(MngActor* live, const Entity* goodsTemplate);
    virtual void DestroyGoods(MngActor* live, Entity* goods);
    virtual void SeatGoods(CarState* car, Entity* goods);
    virtual void UnseatGoods(CarState* car, Entity* goods);
    // Statistic 41 += fee, money := money - fee (0 at least).
    virtual void PayFee(int32_t fee);
    virtual void SetStartFreeze(bool on);
    // The AI in mission mode (bots off), resumed, and cleared for a cinematic (keep mask).
    virtual void AiMissionMode();
    virtual void AiResume();
    virtual void AiReset(int32_t keepMask);
    virtual void ResetCameraView();
    // The player vehicle's world matrix (false without one) and the road frame nearest to a
    // point (false without a road).
    virtual bool PlayerVehicleMatrix(Matrix44& out);
    virtual bool NearestRoadFrame(const Vec4& point, Matrix44& out);
    virtual Matrix44 GetWorldStart();
    virtual void SetWorldStart(const Matrix44& m);
    virtual void PlacePlayerCar(const Matrix44& m);
    // The road snap (the first driving lane of the nearest road, facing along it); false
    // leaves the matrix.
    virtual bool SnapToRoad(Matrix44& m);
};
MissionExtraChallengeWorld& GetMissionExtraChallengeWorld();
// Null restores the default.
void SetMissionExtraChallengeWorld(MissionExtraChallengeWorld* world);

// The road parameter kept off the road's ends: exactly 0 becomes 0.1 and exactly 1 0.9.
float MissionSnapParameter(float t);

class MissionExtraChallenge : public CinematicPlayer, public GameMechPenaltyListener {
public:
    static constexpr uint64_t kPassengerOwnerKey = 0xBAC4191EDD9581DAull;

    explicit MissionExtraChallenge(GMMission* owner) : mission(owner) {}

    void Setup(MngActor* live, Entity* challenge);
    void Start();
    void Stop();
    void StopCinematics();
    bool IsPassengerSpeaking() const;
    void End(bool success);
    bool IsOutroPlaying() const { return outroMain != nullptr; }
    bool OnPenalty(float remaining, float recent) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    void SnapPlacementToRoad(Matrix44& m) const;
    void AcquirePassenger(int32_t kind);
    void DespawnPlayerCar();
    void RestorePlayerCar();
    uint32_t TypeCode() const;
    bool Active() const { return entity != nullptr; }

    GMMission* mission;
    Entity* entity = nullptr;
    MngActor* liveEntities = nullptr;
    Entity* startCheckpoint = nullptr;
    Entity* finishCheckpoint = nullptr;
    Entity* carPlacement = nullptr;
    EntityCinematic* outroMain = nullptr;
    EntityCinematic* outroSecond = nullptr;
    Matrix44 placement;
    EntityAvatarPassenger* passenger = nullptr;
    Entity* goods = nullptr;
    bool restoreCar = false;
    uint8_t savedInfringementSwitch = 1;
    uint8_t infringementSwitch = 1;
    ExtraChallengeTerms terms;

private:
    void PlayOutro(EntityCinematic* cinematic, bool loop);
    Matrix44 LessOrigin(const Matrix44& m) const;
};
