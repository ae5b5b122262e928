/*
 * Runs one extra challenge: it prepares the scenario's parameters, check points and a passenger,
 * goods or lent car, then plays the outcome cinematics and gives the player's car back. Setup
 * comes first, since it stores the entity whose type code steers the later steps and saves the
 * infringement switch that Start overwrites. End chooses the outcome and starts the main
 * cinematic, OnCinematicEvent follows it with the looping one, and Stop undoes the changes and
 * drops the entity. The game's services are reached through a replaceable
 * MissionExtraChallengeWorld.
 */
#include "game/mission/mission_extra_challenge.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_layers.h"
#include "game/avatar/gs_avatar.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/race_results.h"
#include "game/mission/gm_mission.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kExtraStatFees = 41;

MissionExtraChallengeWorld gExtraDefaultWorld;
// Stays non-null, as the setter replaces null with the default.
MissionExtraChallengeWorld* gExtraWorld = &gExtraDefaultWorld;

// The outcome cinematics of a type code: success main and loop, failure main.
struct ExtraOutros {
    uint32_t code;
    const char* winMain;
    const char* winLoop;
    const char* loseMain;
    bool restoreOnFailure;
};
// No row names a failure loop, because End uses one for every type. The last column makes End ask
// for the car's return to the start after a failure.
constexpr ExtraOutros kExtraOutros[] = {
    {MechTag("CVOY"), "C_WIN_CONVOY", "C_CONVOY_WIN_L", "C_LOOSE_CONVOY", true},
    {MechTag("HIHI"), "C_WIN_HH", "C_WIN_L", "C_LOOSE_HH", false},
    {MechTag("SHOG"), "C_WIN_SG", "C_WIN_L", "C_LOOSE_SG", false},
    {MechTag("TRAN"), "C_WIN_TRANS", "C_TRANS_WIN_L", "C_LOOSE_TRANS", true},
};

// Null for a code without a row; End then has no main cinematic and restores the car at once.
const ExtraOutros* ExtraOutrosOf(uint32_t code)
{
    for (const ExtraOutros& o : kExtraOutros)
        if (o.code == code)
            return &o;
    return nullptr;
}

// Copied component by component because the AI frame has its own vector type.
Matrix44 ExtraFrameMatrix(const AiFrame& f)
{
    Matrix44 m;
    for (int i = 0; i < 4; ++i)
        m.row[i] = Vec4{f.row[i].x, f.row[i].y, f.row[i].z, f.row[i].w};
    return m;
}

} // namespace

// Moves only the exact ends inwards, so a snapped place does not sit on the joint of two segments:
// 0 becomes 0.1 and 1 becomes 0.9, while 0.05 stays 0.05.
float MissionSnapParameter(float t)
{
    if (t == 0.0f)
        return 0.1f;
    if (t == 1.0f)
        return 0.9f;
    return t;
}

// ---- the game's answers

bool MissionExtraChallengeWorld::Terms(const Entity*, ExtraChallengeTerms& out)
{
    // The challenge records keep their time limits, allowances, personas, convoy vehicles and
    // goods as unnamed words whose counts do not fit these values (the README's "What it does
    // not do yet"): a challenge runs with none of them.
    out = ExtraChallengeTerms{};
    // False keeps Setup from writing an allowance; the default terms still pass through its time
    // limit test.
    return false;
}

void MissionExtraChallengeWorld::SetParameter(uint32_t tag, float value)
{
    if (!gpScenaric)
        return;
    // The local description is only a wrapper whose source is the scenario's current one; without
    // the scenario service the value is dropped.
    MechanismDescription description;
    description.source = &gpScenaric->currentDescription;
    description.Set(tag, value);
}

void MissionExtraChallengeWorld::LoadOutroPack()
{
    if (gpScenaric)
        gpScenaric->extraChallengeCinematics.Load(ExtraChallengeCinematics::kOutro);
}

EntityCinematic* MissionExtraChallengeWorld::FindOutro(const char* name)
{
    if (!gpScenaric)
        return nullptr;
    // The cast also gives null when the entity of that name is not a cinematic.
    return dynamic_cast<EntityCinematic*>(
        gpScenaric->extraChallengeCinematics.bank.FindEntity(MechTag("CINE"), name));
}

// A false result makes Setup leave the check points and the car placement where they stand.
bool MissionExtraChallengeWorld::ComputeRoute(const Entity* entity, Matrix44& start, Matrix44& finish, Matrix44& car)
{
    const auto* challenge = dynamic_cast<const EntityExtraChallenge*>(entity);
    return challenge && challenge->ComputeRoute(&start, &finish, &car, nullptr);
}

void MissionExtraChallengeWorld::SetPlacement(Entity* entity, const Matrix44& m)
{
    if (entity)
        entity->SetTransformAndNode(m, true);
}

void MissionExtraChallengeWorld::SetPoliceDisabled(uint8_t value)
{
    if (gpAI)
        gpAI->copsDisabled = value;
}

CarState* MissionExtraChallengeWorld::PlayerCar()
{
    return gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
}

void MissionExtraChallengeWorld::DespawnPlayerCar()
{
    if (gpGameModeWorld)
        gpGameModeWorld->RemovePlayerCar();
}

void MissionExtraChallengeWorld::SpawnGarageCar(const Matrix44* at)
{
    if (!gpGameModeWorld)
        return;
    // A null place means the world's start location. The control options are applied after the
    // spawn, so they follow every car spawned here.
    gpGameModeWorld->SpawnCurrentPlayerCar(at ? *at : (gpWorld ? gpWorld->GetStartLocation() : Matrix44{}));
    if (gpPlayerData)
        gpPlayerData->ApplyControlOptions();
}

void MissionExtraChallengeWorld::SetTemporaryCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    IPlayerData* career = MechanismCareer();
    // A negative id means no car is lent; the test also keeps it from turning into a huge unsigned
    // id in the cast below.
    if (career && carId >= 0)
        career->GetGarage().PutTestCar(uint32_t(carId), colour, rim, interior);
}

void MissionExtraChallengeWorld::ReleaseTemporaryCar()
{
    if (IPlayerData* career = MechanismCareer())
        career->GetGarage().ReleaseTemporaryCar();
}

void MissionExtraChallengeWorld::SetSlotUserData(CarState* car, bool localPlayer)
{
    // Attaches the local player's infringement check to the car's slot, or clears the slot with
    // null when localPlayer is false.
    if (car && gpCarState && gpScenaric)
        gpCarState->SetSlotUserData(car, localPlayer ? &gpScenaric->localPlayer.infringementCheck : nullptr);
}

void MissionExtraChallengeWorld::ResetInfringement(CarState* car)
{
    if (car)
        car->infringement.Reset();
}

EntityAvatarPassenger* MissionExtraChallengeWorld::AcquirePassenger(int32_t kind, const Entity* entity)
{
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    EntityAvatar* avatar = bank ? bank->AcquireAvatar(MissionExtraChallenge::kPassengerOwnerKey, kind) : nullptr;
    EntityAvatarPassenger* passenger = avatar ? avatar->AsPassenger() : nullptr;
    // An avatar of the wrong class goes straight back to the bank; otherwise it would stay
    // acquired with nobody holding a pointer to release it.
    if (avatar && !passenger)
        bank->ReleaseAvatar(avatar);
    // The passenger wears the challenge's configuration: a model never dressed takes all of it,
    // one dressed for another set its clothes only, one already in car clothes stays as it is.
    const auto* challenge = dynamic_cast<const EntityExtraChallenge*>(entity);
    if (passenger && passenger->renderObject && challenge && gpAvatar) {
        const int32_t worn = AvatarWornSet(*passenger);
        if (worn == PooledAvatarEntry::kWornNone)
            gpAvatar->ApplyConfiguration(*passenger, challenge->passenger, PooledAvatarEntry::kWornCar);
        else if (worn != PooledAvatarEntry::kWornCar)
            gpAvatar->ApplyClothes(*passenger, challenge->passenger, PooledAvatarEntry::kWornCar, false, false);
    }
    return passenger;
}

void MissionExtraChallengeWorld::ReleasePassenger(EntityAvatarPassenger* passenger)
{
    if (passenger && gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseAvatar(passenger);
}

void MissionExtraChallengeWorld::SetPersona(EntityAvatarPassenger* passenger, uint32_t typeCode, int32_t persona)
{
    // The persona is the talking passenger's voice type: its bank loads and its channel opens.
    if (typeCode == MechTag("HIHI")) {
        // The cast must agree with the type code; a passenger of another class is left without a
        // voice type.
        if (auto* hiker = dynamic_cast<EntityAvatarHitchHiker*>(passenger))
            hiker->SetVoiceType(persona);
    } else if (typeCode == MechTag("SHOG")) {
        if (auto* girl = dynamic_cast<EntityAvatarShoppingGirl*>(passenger))
            girl->SetVoiceType(persona);
    }
}

void MissionExtraChallengeWorld::ReactToPenalty(EntityAvatarPassenger* passenger, uint32_t typeCode, float recent)
{
    // A penalty may make the passenger speak: the recent fraction is the chance's weight.
    if (typeCode == MechTag("HIHI")) {
        if (auto* hiker = dynamic_cast<EntityAvatarHitchHiker*>(passenger))
            hiker->SpeakRandom(recent);
    } else if (typeCode == MechTag("SHOG")) {
        if (auto* girl = dynamic_cast<EntityAvatarShoppingGirl*>(passenger))
            girl->SpeakRandom(recent);
    }
}

void MissionExtraChallengeWorld::ResetVoice(EntityAvatarPassenger* passenger)
{
    if (passenger)
        passenger->ResetVoice();
}

bool MissionExtraChallengeWorld::IsSpeaking(const EntityAvatarPassenger* passenger)
{
    // Busy while a line plays on the passenger's channel.
    if (const auto* hiker = dynamic_cast<const EntityAvatarHitchHiker*>(passenger))
        return hiker->voice.channel.playing;
    if (const auto* girl = dynamic_cast<const EntityAvatarShoppingGirl*>(passenger))
        return girl->voice.channel.playing;
    return false;
}

void MissionExtraChallengeWorld::SeatPassenger(CarState* car, EntityAvatarPassenger* passenger)
{
    if (gpScenaric)
        gpScenaric->SeatPassenger(car, passenger);
}

void MissionExtraChallengeWorld::UnseatPassenger(CarState* car, EntityAvatarPassenger* passenger)
{
    if (gpScenaric)
        gpScenaric->UnseatPassenger(car, passenger);
}

Entity* MissionExtraChallengeWorld::SpawnGoods(MngActor* live, const Entity* goodsTemplate)
{
    return live && goodsTemplate ? live->SpawnEntity(goodsTemplate) : nullptr;
}

void MissionExtraChallengeWorld::DestroyGoods(MngActor* live, Entity* goods)
{
    MngActor::DestroyEntity(live, goods);
}

void MissionExtraChallengeWorld::SeatGoods(CarState* car, Entity* goods)
{
    if (gpScenaric)
        gpScenaric->SeatGoodiesPassenger(car, dynamic_cast<EntityPassengerGoodies*>(goods));
}

void MissionExtraChallengeWorld::UnseatGoods(CarState* car, Entity* goods)
{
    if (gpScenaric)
        gpScenaric->UnseatGoodiesPassenger(car, dynamic_cast<EntityPassengerGoodies*>(goods));
}

void MissionExtraChallengeWorld::PayFee(int32_t fee)
{
    IPlayerData* career = MechanismCareer();
    if (!career)
        return;
    // The statistic and the driver's money change by the same amount; without a career nothing is
    // charged.
    career->GetStatistics().Add(uint32_t(kExtraStatFees), fee);
    Driver& driver = career->GetDriver();
    driver.SetMoney(driver.GetMoney() - fee);
}

void MissionExtraChallengeWorld::SetStartFreeze(bool on)
{
    // A standing request, not a pulse: the player stays held until a call with false, which
    // StopCinematics makes.
    if (gpPhysics)
        gpPhysics->playerHoldRequest = on ? 1 : 0;
}

void MissionExtraChallengeWorld::AiMissionMode()
{
    if (!gpAI)
        return;
    // Sets the service's switch as well as telling the pool, so the two agree.
    gpAI->botsDisabled = 1;
    gpAI->pool.DisableBots();
}

void MissionExtraChallengeWorld::AiResume()
{
    if (gpAI)
        gpAI->ResumeAI();
}

void MissionExtraChallengeWorld::AiReset(int32_t keepMask)
{
    if (gpAI)
        gpAI->ResetAI(false, keepMask);
}

void MissionExtraChallengeWorld::ResetCameraView()
{
    if (gpCamera)
        gpCamera->ResetView();
}

bool MissionExtraChallengeWorld::PlayerVehicleMatrix(Matrix44& out)
{
    CarState* car = PlayerCar();
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    if (!vehicle)
        return false;
    // Held until the return, so the matrix is copied under the lock; the early exit above does not
    // take it.
    const PhysicsLock lock;
    out = vehicle->GetWorldMatrix();
    return true;
}

// Writes out only on success. End relies on this by passing a matrix that already holds its
// fallback.
bool MissionExtraChallengeWorld::NearestRoadFrame(const Vec4& point, Matrix44& out)
{
    AiRoadLocator locator;
    if (!AiFindNearestRoadPos(AiVec4{point.x, point.y, point.z, 1.0f}, nullptr, nullptr, false, &locator))
        return false;
    out = ExtraFrameMatrix(locator.frame);
    return true;
}

Matrix44 MissionExtraChallengeWorld::GetWorldStart()
{
    return gpWorld ? gpWorld->GetStartLocation() : Matrix44{};
}

void MissionExtraChallengeWorld::SetWorldStart(const Matrix44& m)
{
    if (gpWorld)
        gpWorld->SetStartMatrix(m);
}

// Takes absolute world coordinates and subtracts the world origin itself: x 5000 with an origin of
// 4000 is placed at 1000. Passing a matrix that went through LessOrigin would subtract it twice.
void MissionExtraChallengeWorld::PlacePlayerCar(const Matrix44& m)
{
    if (gpGameModeWorld) {
        Matrix44 placed = m;
        const Vec4 origin = WorldOrigin();
        placed.row[3] = Vec4{m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
        gpGameModeWorld->PlacePlayerCar(placed);
    }
}

// Replaces m with an upright frame on the nearest road: it finds the road, projects m onto it,
// works out the lane's offset and height there, and turns the frame along the road. When no road
// or path fits, it returns false and m is unchanged.
bool MissionExtraChallengeWorld::SnapToRoad(Matrix44& m)
{
    if (!gpAI)
        return false;
    AiFrame query;
    for (int i = 0; i < 4; ++i)
        query.row[i] = AiVec4{m.row[i].x, m.row[i].y, m.row[i].z, m.row[i].w};
    // Over every road: the challenge's places stand on their road whether the career has
    // driven it or not (filtered, a new career found no road, or only the roads it had driven).
    AiRoad* road = gpAI->roadMap.FindNearestRoadAll(query, true);
    AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    AiRoadPos pos;
    if (!path || !AiProjectOntoRoad(query, &pos, nullptr, false, path))
        return false;
    float lateral = 0.0f, height = 0.0f;
    const AiRoadSegment* segment = pos.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    // Without a lane profile the offsets stay 0.
    if (profile)
        profile->GetLaneCentre(pos.forward != 0, 0, &lateral, &height);
    // Moved before the point and the tangent are taken, so both belong to the same place on the
    // segment.
    pos.t = MissionSnapParameter(pos.t);
    float offset = 0.0f, level = 0.0f;
    // The cross-section is sampled by the fraction of the half width: a lateral of 2 on a width of
    // 8 gives 0.5. The width test prevents a division by zero.
    if (profile && profile->width > 0.0f)
        profile->SampleCrossSection(lateral / (0.5f * profile->width), &offset, &level);
    const AiVec4 point = pos.GetOffsetPoint(offset, level);
    const AiVec4 tangent = pos.GetTangent();
    // Only the heading is kept, so a slope does not tilt the frame. A tangent of (1, 0, 0) gives a
    // quarter turn: row 2 becomes (1, 0, 0) and row 0 becomes (0, 0, -1).
    const float a = std::atan2(tangent.x, tangent.z);
    m.row[0] = Vec4{std::cos(a), 0.0f, -std::sin(a), 0.0f};
    m.row[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    m.row[2] = Vec4{std::sin(a), 0.0f, std::cos(a), 0.0f};
    m.row[3] = Vec4{point.x, point.y, point.z, 1.0f};
    return true;
}

MissionExtraChallengeWorld& GetMissionExtraChallengeWorld()
{
    return *gExtraWorld;
}

// The object is not owned; it must outlive its use here, and null brings the default back.
void SetMissionExtraChallengeWorld(MissionExtraChallengeWorld* world)
{
    gExtraWorld = world ? world : &gExtraDefaultWorld;
}

// ---- the challenge

uint32_t MissionExtraChallenge::TypeCode() const
{
    // With no entity the code is 0, which matches none of the type branches, so penalties and
    // speech queries go quiet after Stop.
    return entity ? entity->TypeCode() : 0;
}

// Writes the parameters every type shares first and lets the type's branch override some of them.
// It acquires the passenger or goods but seats nothing; Start does that.
void MissionExtraChallenge::Setup(MngActor* live, Entity* challenge)
{
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    liveEntities = live;
    entity = challenge;
    world.LoadOutroPack();
    if (mission)
        mission->SetChallenge(GameMechanism::kKindExtra, GameMechanism::kGameSolo);
    terms = ExtraChallengeTerms{};
    // Without terms the penalty keeps its own limit: an allowance of 0 would fail the
    // challenge on its first frame.
    const bool termsRead = world.Terms(entity, terms);
    // The limit is multiplied by 1000 and cut to a whole number: 90.5 is stored as 90500. The
    // other branch writes zeros, because the description may still hold an earlier challenge's
    // values.
    if (terms.timeLimit > 0.0f) {
        world.SetParameter(MechTag("ChCD"), 1.0f);
        world.SetParameter(MechTag("timG"), float(int32_t(terms.timeLimit * 1000.0f)));
    } else {
        world.SetParameter(MechTag("ChCD"), 0.0f);
        world.SetParameter(MechTag("timG"), 0.0f);
    }
    // These defaults must precede the type switch, where CVOY, HIHI and SHOG raise offR and CCol
    // to 1.
    world.SetParameter(MechTag("offR"), 0.0f);
    world.SetParameter(MechTag("CCol"), 0.0f);
    world.SetParameter(MechTag("ChCO"), 1.0f);
    world.SetParameter(MechTag("cops"), -1.0f);
    world.SetParameter(MechTag("ChTR"), 1.0f);
    world.SetParameter(MechTag("trat"), -1.0f);
    world.SetPoliceDisabled(0);
    // What else the police is told of the challenge is not settled.
    UNIMPLEMENTED_ONCE();
    // Cleared so that pointers from an earlier challenge cannot survive when the live list lacks
    // one of the three.
    startCheckpoint = finishCheckpoint = carPlacement = nullptr;
    if (liveEntities)
        for (Entity* e : liveEntities->Entities()) {
            if (!e)
                continue;
            // The car placement is known by its type code, the check points by class and kind. If
            // several match, the last in the list wins.
            if (e->TypeCode() == MechTag("CARP")) {
                carPlacement = e;
            } else if (auto* point = dynamic_cast<EntityCheckPoint*>(e)) {
                if (point->kind == EntityCheckPoint::kKindStart)
                    startCheckpoint = e;
                else if (point->kind == EntityCheckPoint::kKindFinish)
                    finishCheckpoint = e;
            }
        }
    // The route is applied only when all three entities exist and it can be computed, so they are
    // not moved one without the others.
    if (startCheckpoint && finishCheckpoint && carPlacement) {
        Matrix44 start, finish, car;
        if (world.ComputeRoute(entity, start, finish, car)) {
            world.SetPlacement(startCheckpoint, start);
            world.SetPlacement(finishCheckpoint, finish);
            world.SetPlacement(carPlacement, car);
        }
    }
    // Saved before Start overwrites it, for Stop to write back. Running Setup again between the
    // two would save the challenge's own value instead.
    savedInfringementSwitch = gPoliceInfringementSwitch;
    passenger = nullptr;
    goods = nullptr;
    // Only stored here and put into force by Start; the CVOY branch lowers it to 0.
    infringementSwitch = 1;
    const uint32_t code = TypeCode();
    // Ten times the allowance, so 3 is written as 30, and only where the terms were really read.
    const float allowance = float(int32_t(float(terms.allowance) * 10.0f));
    switch (code) {
    case MechTag("CVOY"):
        world.SetParameter(MechTag("offR"), 1.0f);
        world.SetParameter(MechTag("CCol"), 1.0f);
        if (termsRead)
            world.SetParameter(MechTag("PeCr"), allowance);
        // The player's own car is taken out of the world after the lent one is registered;
        // RestorePlayerCar reverses both steps.
        world.SetTemporaryCar(terms.convoy.carId, terms.convoy.colour, terms.convoy.rim, terms.convoy.interior);
        DespawnPlayerCar();
        infringementSwitch = 0;
        break;
    case MechTag("HIHI"):
    case MechTag("SHOG"):
        world.SetParameter(MechTag("offR"), 1.0f);
        world.SetParameter(MechTag("CCol"), 1.0f);
        if (termsRead)
            world.SetParameter(MechTag("PeCr"), allowance);
        // The avatar kind depends on the type: 7 for HIHI, 5 for SHOG. If the bank gives none,
        // passenger stays null and the challenge runs without one.
        AcquirePassenger(code == MechTag("HIHI") ? 7 : 5);
        if (passenger)
            world.SetPersona(passenger, code, terms.persona);
        break;
    case MechTag("TRAN"):
        // Goods exist only when the terms name a template; without one Start has nothing to seat.
        if (terms.goodsTemplate)
            goods = world.SpawnGoods(liveEntities, terms.goodsTemplate);
        break;
    default:
        break;
    }
}

void MissionExtraChallenge::AcquirePassenger(int32_t kind)
{
    passenger = GetMissionExtraChallengeWorld().AcquirePassenger(kind, entity);
}

void MissionExtraChallenge::DespawnPlayerCar()
{
    GetMissionExtraChallengeWorld().DespawnPlayerCar();
}

// Puts into force what Setup prepared, so it relies on the passenger, the goods and the switch
// value being set already.
void MissionExtraChallenge::Start()
{
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    // From here on penalties are reported to OnPenalty.
    if (GameMechanism* mechanism = mission ? mission->GetMechanism() : nullptr)
        mechanism->penaltyListener = this;
    CarState* car = world.PlayerCar();
    if (car)
        world.SetSlotUserData(car, true);
    // A passenger takes precedence: goods are seated only when there is none.
    if (passenger) {
        world.ResetVoice(passenger);
        world.SeatPassenger(car, passenger);
    } else if (goods) {
        world.SeatGoods(car, goods);
    }
    gPoliceInfringementSwitch = infringementSwitch;
    world.AiMissionMode();
    if (TypeCode() == MechTag("TRAN")) {
        // A tenth of the goods' value with the fraction cut off: 2550 costs 255 and 999 costs 99.
        const int32_t fee = int32_t(double(terms.goodsValue) * double(0.1f));
        world.PayFee(fee);
    }
}

// Only a HIHI or SHOG passenger reacts; the result is true whether or not anyone did.
bool MissionExtraChallenge::OnPenalty(float, float recent)
{
    const uint32_t code = TypeCode();
    if ((code == MechTag("HIHI") || code == MechTag("SHOG")) && passenger)
        GetMissionExtraChallengeWorld().ReactToPenalty(passenger, code, recent);
    return true;
}

bool MissionExtraChallenge::IsPassengerSpeaking() const
{
    const uint32_t code = TypeCode();
    if (!passenger || (code != MechTag("HIHI") && code != MechTag("SHOG")))
        return false;
    return GetMissionExtraChallengeWorld().IsSpeaking(passenger);
}

void MissionExtraChallenge::SnapPlacementToRoad(Matrix44& m) const
{
    // The result is ignored on purpose: when no road is found, m simply keeps the placement it
    // came with.
    GetMissionExtraChallengeWorld().SnapToRoad(m);
}

// Only the translation shifts; the rotation rows are copied as they are.
Matrix44 MissionExtraChallenge::LessOrigin(const Matrix44& m) const
{
    Matrix44 out = m;
    const Vec4 origin = WorldOrigin();
    out.row[3] = Vec4{m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
    return out;
}

// Needs a non-null cinematic. The origin is subtracted at the moment of the call while placement
// stays absolute, so a cinematic started later must be placed again.
void MissionExtraChallenge::PlayOutro(EntityCinematic* cinematic, bool loop)
{
    cinematic->listener = this;
    cinematic->loop = loop;
    const Matrix44 placed = LessOrigin(placement);
    cinematic->GetCollection().SetRootTransform(&placed.row[0].x);
    cinematic->rootPlaced = true;
}

// Picks the outcome's cinematics and the place they play at: the finish after a success, the car's
// nearest road after a failure. The passenger and the car stay as they are until RestorePlayerCar.
void MissionExtraChallenge::End(bool success)
{
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    outroMain = outroSecond = nullptr;
    if (passenger)
        world.ResetVoice(passenger);
    if (CarState* car = world.PlayerCar()) {
        // Takes the infringement check off the car for the outro; Stop attaches it again.
        world.SetSlotUserData(car, false);
        world.ResetInfringement(car);
    }
    const ExtraOutros* outros = ExtraOutrosOf(TypeCode());
    if (success) {
        placement = finishCheckpoint ? finishCheckpoint->world : Matrix44{};
        SnapPlacementToRoad(placement);
        if (finishCheckpoint)
            finishCheckpoint->state &= ~EntityCheckPoint::kFlagActive;
        if (outros) {
            outroMain = world.FindOutro(outros->winMain);
            outroSecond = world.FindOutro(outros->winLoop);
        }
    } else {
        if (outros) {
            outroMain = world.FindOutro(outros->loseMain);
            // Only ever raised here; RestorePlayerCar reads it later to decide where the car ends
            // up.
            if (outros->restoreOnFailure)
                restoreCar = true;
        }
        // Shared by all types, and looked up even for a code without a row, where the missing main
        // cinematic keeps it from playing.
        outroSecond = world.FindOutro("C_LOOSE_L");
        Matrix44 vehicle;
        if (world.PlayerVehicleMatrix(vehicle)) {
            // The car's own matrix is the fallback; the next call overwrites it only if a road is
            // found.
            placement = vehicle;
            world.NearestRoadFrame(vehicle.row[3], placement);
        } else {
            placement = world.GetWorldStart();
        }
        SnapPlacementToRoad(placement);
    }
    // With nothing to play no stop event would follow, so the car is restored right away and the
    // player is not frozen.
    if (!outroMain) {
        RestorePlayerCar();
        return;
    }
    world.SetStartFreeze(true);
    PlayOutro(outroMain, false);
    // The game mode's mix stays as the cinematic leaves it.
    outroMain->restoreModeMix = false;
    outroMain->Play(true);
    // The loop is placed but not played yet; OnCinematicEvent starts it once the main cinematic
    // stops.
    if (outroSecond) {
        PlayOutro(outroSecond, true);
        outroSecond->AreResourcesReady();
    }
    world.AiReset(GSAI::kKeepParked);
}

bool MissionExtraChallenge::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (event != kEventStopped)
        return false;
    if (cinematic && cinematic == outroMain) {
        // Cleared before the loop starts, so a repeated stop event for the same cinematic cannot
        // start it again. The loop is then placed anew, in case the world origin has moved since
        // End.
        outroMain = nullptr;
        if (outroSecond) {
            PlayOutro(outroSecond, true);
            outroSecond->Play(true);
        }
    }
    return true;
}

void MissionExtraChallenge::StopCinematics()
{
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    // The list holds copies of both pointers, so an event that clears outroMain during Stop does
    // no harm. The main one comes first: if stopping it starts the loop through OnCinematicEvent,
    // the loop's flags are tested afterwards.
    for (EntityCinematic* cinematic : {outroMain, outroSecond})
        if (cinematic && (cinematic->flags & 0x14) != 0)
            cinematic->Stop(true);
    outroMain = outroSecond = nullptr;
    // Undoes the freeze and the AI reset from End; it runs even when no cinematic was playing.
    world.SetStartFreeze(false);
    world.AiResume();
}

// Ends the challenge in dependent order: the switch goes back, the cinematics stop and release the
// player, then the car is restored while the entity is still known.
void MissionExtraChallenge::Stop()
{
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    if (CarState* car = world.PlayerCar())
        world.SetSlotUserData(car, true);
    gPoliceInfringementSwitch = savedInfringementSwitch;
    StopCinematics();
    world.ResetCameraView();
    RestorePlayerCar();
    // Must follow RestorePlayerCar, which needs the type code and returns at once without an
    // entity. A second Stop therefore leaves the car alone.
    entity = nullptr;
    world.AiResume();
}

// Undoes what Setup and Start did for the type, then moves the car to the start if restoreCar asks
// for it. Each branch sets that flag for its own type.
void MissionExtraChallenge::RestorePlayerCar()
{
    if (!entity)
        return;
    MissionExtraChallengeWorld& world = GetMissionExtraChallengeWorld();
    switch (TypeCode()) {
    case MechTag("CVOY"): {
        // The lent car leaves the garage and the world before the spawn, so the player's own car
        // is the one that appears.
        world.ReleaseTemporaryCar();
        if (world.PlayerCar())
            DespawnPlayerCar();
        const Matrix44 at = startCheckpoint ? startCheckpoint->world : Matrix44{};
        // After a failure the car appears at the start check point, otherwise at the world's
        // start. The flag is raised only after this choice, so the placement further down runs in
        // both cases.
        world.SpawnGarageCar(restoreCar && startCheckpoint ? &at : nullptr);
        restoreCar = true;
        break;
    }
    case MechTag("HIHI"):
    case MechTag("SHOG"):
        if (passenger) {
            // Unseated first, while the avatar is still held; once released it belongs to the bank
            // again.
            world.UnseatPassenger(world.PlayerCar(), passenger);
            world.ReleasePassenger(passenger);
            passenger = nullptr;
        }
        // These types leave the car where the drive ended.
        restoreCar = false;
        break;
    case MechTag("TRAN"):
        // The goods leave the car before they are destroyed, and the pointer is cleared so that a
        // second call does not destroy them twice.
        if (goods) {
            world.UnseatGoods(world.PlayerCar(), goods);
            world.DestroyGoods(liveEntities, goods);
            goods = nullptr;
        }
        restoreCar = true;
        break;
    default:
        break;
    }
    // m stays in absolute coordinates: the world's start takes it as it is, and PlacePlayerCar
    // subtracts the origin on its own.
    if (restoreCar) {
        Matrix44 m = startCheckpoint ? startCheckpoint->world : world.GetWorldStart();
        SnapPlacementToRoad(m);
        world.SetWorldStart(m);
        if (world.PlayerCar())
            world.PlacePlayerCar(m);
    }
    // Catches a passenger held under a type whose branch does not release it; HIHI and SHOG have
    // already cleared the pointer.
    if (passenger) {
        world.ReleasePassenger(passenger);
        passenger = nullptr;
    }
}
