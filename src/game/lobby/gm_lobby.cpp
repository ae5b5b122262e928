/*
 * Presents a challenge before it is played and decides which mode follows. Init loads the
 * challenge's bank and description, and Start hands the movie to StartWith, which fills its
 * variables, picks a preview camera and loads the player's car. Update then feeds the current
 * view, places the car once its surroundings are streamed and exchanges the spot's picture.
 * ReadDescription sets the game type, spot type and last checkpoint that the texts, cameras and
 * rewards depend on, so the challenge has to be loaded before the movie is bound. Release passes
 * the challenge bank to the mission or drops it, depending on the requested mode.
 */
#include "game/lobby/gm_lobby.h"

#include "ai/gs_ai.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/avatar/gs_avatar.h"
#include "game/freeride/mng_screenshots.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game/mng_ingame_menu.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_brand_car.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_resources.h"
#include "filesystem/gs_file.h"
#include "player_data/gs_player_data.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_ranking.h"
#include "player_data/saved_road_discovery.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/heightmap_tile_detail.h"
#include "world/environment_settings.h"
#include "world/gs_world.h"
#include "world/mng_ocean.h"
#include "world/mng_sector_name.h"
#include "world/streaming_manager.h"
#include "ai/ai_road_lookup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The camera service's map camera (null without one).
CameraGPS* LobbyMapCamera()
{
    return gpCamera ? dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
}

constexpr float kLobbyFarFromOrigin = 8000.0f;

const uint8_t* LobbySpotAt(int32_t index)
{
    // The index is cast to unsigned for the table, so negative values, such as the -1 that stands
    // for no current spot, have to be turned away first.
    if (!gpScenaric || index < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(index));
}

const uint8_t* LobbyCurrentSpot()
{
    // Looks the spot up anew at each call, unlike the member spot, which StartWith sets once.
    return gpScenaric ? LobbySpotAt(gpScenaric->currentSpotIndex) : nullptr;
}

// The local car onto the transform, snapped to the ground; far from the origin it leaves the
// physics world first.
void LobbyTeleportLocalCar(const Matrix44& placed, bool leaveWorld)
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !car->physicsVehicle)
        return;
    {
        // One lock spans both writes, so the physics cannot run between the request to leave the
        // world and the move.
        PhysicsLock lock;
        if (leaveWorld)
            car->physicsVehicle->holdRequest = 1;
        car->physicsVehicle->Teleport(placed, true);
    }
    car->ResetMotion();
}

// The lobby's bit of the interface movies' hidden word.
constexpr uint32_t kLobbyHiddenBit = 1u << 1;

// The local car's physics vehicle when it has a body (null otherwise).
PhysicsVehicle* LobbyCarWithBody()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    return vehicle && vehicle->HasChassis() ? vehicle : nullptr;
}

// The player's driver avatar, dressed as the player chose (the alternative outfit for a car row
// naming the placeholder car name), at the wheel of a car whose resources keep a driver seat;
// seated, it counts one visibility reference more, else it goes back to the bank.
void LobbySeatDriver(CarState& car)
{
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    // The request bit the resources keep set unless their loader asked for no driver.
    if (!bank || !car.resources || !(car.resources->flags & VehicleResources::kRequestBit4Clear))
        return;
    const uint8_t* row = gpDatabase && car.carId >= 0 ? gpDatabase->FindCar(uint32_t(car.carId)) : nullptr;
    const bool alternative = row && gpDatabase->IsCarNamePlaceholder(row);
    AvatarConfiguration configuration;
    // The player's own choice comes first, then the avatar service's default; with neither, the
    // configuration stays as constructed.
    if (gpPlayerData)
        configuration = gpPlayerData->GetAvatarConfiguration();
    else if (gpAvatar)
        configuration = gpAvatar->defaultConfiguration;
    EntityAvatar* avatar = bank->AcquireConfiguredAvatar(configuration, ScenaricAvatarBank::kAnyKey,
                                                         EntityAvatar::kKindPlayerDriver, alternative);
    if (!avatar)
        return;
    EntityDriver* driver = avatar->AsDriver();
    // An acquired avatar must end up either seated or back in the bank. An avatar that is no
    // driver, or a car that refuses the driver, takes the second way.
    if (driver && gpScenaric->SeatDriver(&car, driver))
        ++driver->showCount;
    else
        bank->ReleaseAvatar(avatar);
}

// The local car's driver leaves it: no reflection, one visibility reference less, unseated and
// given back to the avatar bank.
void LobbyReleaseDriver()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    EntityDriver* driver = car ? car->driver : nullptr;
    if (!driver)
        return;
    driver->SetEnvironmentMap(false, nullptr);
    // The count is kept from going below zero, since ShowLocalCar may already have set it to 0 for
    // a hidden car.
    if (driver->showCount > 0)
        --driver->showCount;
    // The car lets go of the driver before the bank gets it back, so it does not keep hold of an
    // avatar the bank may give to someone else.
    car->DetachDriver();
    if (gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseAvatar(driver);
}

} // namespace

LobbyTestSeam& GetLobbyTestSeam()
{
    // One instance serves the whole program. Where a hook is empty, the code below falls back to
    // the game's services.
    static LobbyTestSeam hooks;
    return hooks;
}

GMLobby::GMLobby()
{
    SetFadeFlags(kFadeFlags);
    // The managers are members registered by address, so they live exactly as long as the mode.
    // The route tracer and the map viewer below are also given the same spot manager.
    RegisterManager(&logoDisplay);
    RegisterManager(&mngLobby);
    RegisterManager(&mapViewer);
    RegisterManager(&spots);
    RegisterManager(&tracRoad);
    RegisterManager(&camGps);
    RegisterManager(&chat);
    tracRoad.spots = &spots;
    // The lobby's spot manager loads no challenge of its own: the route's lap switch and lap
    // start are those of the challenge the lobby presents.
    tracRoad.source.description = [] { return gpScenaric ? &gpScenaric->currentDescription : nullptr; };
    mngLobby.lobby = this;
    mapViewer.spots = &spots;
    // The map closing over a challenge spot shows the players of that challenge.
    mapViewer.startChallengeEntry = [this] { return OpenPlayersView(); };
    if (gpScenaric)
        gpScenaric->lobbyClubRace = 0;
    UNIMPLEMENTED();
}

GMLobby::~GMLobby()
{
    UNIMPLEMENTED();
    // The hook was registered with this object as its user pointer; left in place, the movie would
    // draw through a destroyed lobby.
    if (pictureHookRegistered)
        gFlashRenderHooks.UnregisterOne(&GMLobby::DrawSpotPicture, "picture");
    // The actors' copies go before the bank whose templates they were made from.
    DropChallengeBank();
}

// Does nothing without a bank, so it can be called again from the destructor after Release has
// dropped the bank or given it away.
void GMLobby::DropChallengeBank()
{
    if (!challengeBank)
        return;
    // The actors' copies go before the bank whose templates they were made from.
    actors.Release();
    if (gpScenaric) {
        gpScenaric->UnloadBank(challengeBank.get());
        // The pointer is cleared only while it still names this bank; a pack set by someone else
        // in the meantime stays.
        if (gpScenaric->checkpointPack == challengeBank.get())
            gpScenaric->checkpointPack = nullptr;
    }
    challengeBank.reset();
}

// Visits the spawned actors first and the lobby's own checkpoints second; FindCheckpoint relies on
// that order when an index occurs in both. The visitor may change the checkpoints although the
// method is const.
template <typename F> void GMLobby::ForEachCheckpoint(F&& visit) const
{
    for (Entity* entity : actors.Entities())
        if (auto* checkpoint = dynamic_cast<EntityCheckPoint*>(entity))
            visit(*checkpoint);
    for (const EntityCheckPoint& checkpoint : checkpoints)
        visit(const_cast<EntityCheckPoint&>(checkpoint));
}

// Prefers the description set on the lobby, then the scenario service's current one. The last
// resort is a single static object, so callers always get a valid reference, but anything written
// to it stays for later calls.
GameModeDescription& GMLobby::Description() const
{
    static GameModeDescription fallback;
    if (description)
        return *description;
    return gpScenaric ? gpScenaric->currentDescription : fallback;
}

int64_t GMLobby::Parameter(const char (&tag)[5]) const
{
    // A missing parameter reads as 0. Where 0 and missing must be told apart, as for the spot type
    // or the name, callers ask FindParameter themselves.
    GameParameter* parameter = Description().FindParameter(MechTag(tag));
    return parameter ? parameter->GetValue() : 0;
}

// Can return null, so callers put an empty text or a blank in its place before handing it to the
// movie.
const char* GMLobby::Text(uint32_t table, uint64_t id) const
{
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    if (hooks.text)
        return hooks.text(table, id);
    return gpDatabase ? gpDatabase->GetString(int32_t(table), id) : nullptr;
}

void GMLobby::Request(int32_t mode)
{
    // Remembered besides being passed on, because Release looks at it to decide what becomes of
    // the challenge bank.
    requestedMode = mode;
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    if (hooks.requestMode)
        hooks.requestMode(mode);
    else if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(mode);
}

bool GMLobby::IsLoopChallenge() const
{
    GameParameter* parameter = Description().FindParameter(35);
    return parameter && parameter->GetValue() != 0;
}

const EntityCheckPoint* GMLobby::FindCheckpoint(int32_t index) const
{
    const EntityCheckPoint* found = nullptr;
    ForEachCheckpoint([&](EntityCheckPoint& checkpoint) {
        // The visit cannot be stopped early, so the first match is protected from later
        // checkpoints with the same index.
        if (!found && checkpoint.index == index)
            found = &checkpoint;
    });
    return found;
}

// Returns the checkpoint to use from now on. When that is a new one, the old one has been
// destroyed and pointers to it must be given up.
EntityCheckPoint* GMLobby::ReplaceCheckpoint(EntityCheckPoint* old, int32_t kind)
{
    if (!old)
        return nullptr;
    const EntityCheckPoint* templatePoint = EntityCheckPoint::FindTemplate(challengeBank.get(), kind);
    // Only a checkpoint owned by the actors, with a template for the wanted kind, is exchanged.
    // Otherwise the old one changes its kind in place and stays valid.
    auto* point = templatePoint && actors.Contains(old) ? dynamic_cast<EntityCheckPoint*>(actors.SpawnEntity(templatePoint))
                                                        : nullptr;
    if (!point) {
        old->kind = kind;
        old->state |= Entity::kStateVisible;
        return old;
    }
    point->kind = kind;
    point->placementFlags = old->placementFlags;
    point->SetTransformAndNode(old->world, true);
    point->index = old->index;
    point->state = old->state | Entity::kStateVisible;
    // Destroyed last, since the new checkpoint copies its placement, index and state from it.
    MngActor::DestroyEntity(&actors, old);
    return point;
}

void GMLobby::ReadDescription()
{
    gameType = int32_t(Parameter("gmth"));
    // The spot type keeps its earlier value when the parameter is missing, while the game type
    // above falls to 0.
    if (Description().FindParameter(MechTag("gmpm")))
        spotType = int32_t(Parameter("gmpm"));
    lastCheckpoint = 0;
    ForEachCheckpoint([this](EntityCheckPoint& checkpoint) {
        // Checkpoints with a negative index take no part in the route: they are neither reset nor
        // counted. With indices 1, 2, 3 and -1 the last checkpoint becomes 3.
        if (checkpoint.index < 0)
            return;
        std::memset(checkpoint.crossings, 0, sizeof checkpoint.crossings);
        checkpoint.stateWord = 0.0f;
        if (checkpoint.index > lastCheckpoint)
            lastCheckpoint = checkpoint.index;
    });
}

// Kinds 2 and 3 read the checkpoint pack and then an editor challenge, from memory for 2 and from
// a file for 3. In both cases the actors are filled from that data.
void GMLobby::LoadChallenge()
{
    if (!challengeBank)
        challengeBank = std::make_unique<ScenaricBank>();
    // The scenario service only borrows this pointer; DropChallengeBank has to clear it before the
    // bank is destroyed.
    if (gpScenaric)
        gpScenaric->checkpointPack = challengeBank.get();
    GameModeDescription& d = Description();
    const uint32_t source = d.kind;
    if (source == 2 || source == 3) {
        LobbyTestSeam& hooks = GetLobbyTestSeam();
        if (hooks.loadChallengePack)
            hooks.loadChallengePack(*challengeBank);
        else if (gpScenaric)
            gpScenaric->LoadBank("Scenarics/Packs", "pack_cp_virtual", challengeBank.get());
        if (source == 2) {
            // The challenge the editor handed over in memory: a try-out's, else the last file read.
            std::vector<uint8_t>* held = nullptr;
            if (gpScenaric)
                held = !gpScenaric->testImage.empty() ? &gpScenaric->testImage : &gpScenaric->editorImage;
            if (held && !held->empty())
                ParseGameModeEditorFile(&d, held->data(), nullptr, &actors, uint32_t(held->size()), false);
        } else {
            // The file's name is the description's; it keeps it through the read.
            char name[sizeof d.name];
            // The read is given d to fill, so the name is passed from a copy. The last byte is set
            // to zero because a field filled to its end would have no terminator.
            std::memcpy(name, d.name, sizeof name);
            name[sizeof name - 1] = 0;
            if (!LoadGameModeEditorFile(nullptr, name, &actors, false, &d, false, nullptr, nullptr))
                LOG_WARN("The challenge '%s' has no editor file to read", name);
        }
    } else if (source == 4) {
        UNIMPLEMENTED();
    } else if (source == 5) {
        UNIMPLEMENTED();
    }
    // Comes after the sources above, which may have replaced the description's parameters and
    // added checkpoints.
    ReadDescription();
}

bool GMLobby::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    if (gpMngOcean)
        gEnvironmentSwitches.ocean = true;
    // No AI car is left from free ride; Start lets the traffic come back.
    if (gpAI)
        gpAI->ResetAI(false, 0);
    UNIMPLEMENTED(); // the online lobby's session
    world.active = 1;
    music.playRequested = 1;
    LoadChallenge();
    // The traffic stays where the lobby's view is.
    if (gpAI)
        gpAI->bubble.hold = true;
    UNIMPLEMENTED();
    if (PhysicsVehicle* vehicle = LobbyCarWithBody()) {
        PhysicsLock lock;
        // Steering left over from driving is taken back, under the lock because the physics reads
        // the same inputs.
        vehicle->inputs.steerInput = 0.0f;
    }
    if (gpScenaric)
        gpScenaric->currentExtraChallenge = nullptr;
    UNIMPLEMENTED();
    return true;
}

void GMLobby::Start()
{
    GameModeScene::Start();
    // No police while the challenge is presented.
    if (gpAI) {
        gpAI->copsDisabled = 1;
        gpAI->pool.DisableCops();
    }
    // The lobby's cameras do not follow the player: the world streams where they look.
    world.follow = 1;
    // The car was moved to the spot: the area and sector banks are asked for again (the
    // third switch of the retail record is left out: the README's "What it does not do").
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->sectorRefresh = true;
        streaming->fullRefresh = true;
    }
    // Without the interface service or the movie this passes null, and StartWith returns before it
    // touches the car, the camera or the state.
    StartWith(gpFlash ? gpFlash->GetPlayer(kMovie) : nullptr);
}

// The order matters. The spot must be known before the map is bound and the challenge described,
// the description picks the camera that ChangeState activates, and the car has to be loaded before
// it can be hidden.
void GMLobby::StartWith(FlashPlayer* movie)
{
    challengeMovie = movie;
    if (!challengeMovie)
        return;
    // The other interface movies hide behind the challenge; the spot type the last of them
    // shows carries over to it.
    char spotType[32] = {};
    if (gpFlash) {
        const uint32_t count = gpFlash->CountPlayers(1);
        for (uint32_t i = 0; i < count; ++i) {
            GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, int32_t(i));
            if (!slot)
                continue;
            FlashPlayer* other = gpFlash->GetPlayerAt(1, int32_t(i));
            if (other == challengeMovie) {
                // The challenge's own movie loses the bit in case it was hidden earlier. Only the
                // lobby's bit is touched in each slot, so reasons other modes have to hide a movie
                // are kept, and Stop can take the same bit back.
                slot->words[GSFlash::kHidden] &= ~kLobbyHiddenBit;
                continue;
            }
            slot->words[GSFlash::kHidden] |= kLobbyHiddenBit;
            if (other)
                other->GetVariableText("/:CurrentSpotType", spotType, sizeof spotType);
        }
    }
    challengeMovie->GotoFrame(0, "/", true);
    challengeMovie->SetVariableString("/:CurrentSpotType", spotType);
    spot = nullptr;
    if (gpScenaric && gpScenaric->currentSpotIndex != -1)
        spot = LobbyCurrentSpot();
    spotPicture = nullptr;
    // Only noted here; UpdateSpotPicture asks for the screenshot on a later frame.
    pendingPictureSpot = spot;
    // Holes in the terrain stay holes under the lobby's cameras.
    SetFillHeightmapHoles(false);
    Vec4 spotPosition{0.0f, 0.0f, 0.0f, 1.0f};
    if (spot)
        spotPosition = Vec4{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f};
    mapViewer.Bind(spot, spot ? &spotPosition : nullptr, challengeMovie);
    spectator = false;
    UNIMPLEMENTED();
    lastGameCountMs = LobbyNowMs();
    DescribeChallenge();
    LoadPlayerCar();
    const char* empty = Text(0, 58935810);
    challengeMovie->SetVariableStringRef("/:empty_array", empty ? empty : "");
    challengeMovie->SetVariableInt("/:FamilyLocked", 0);
    challengeMovie->SetVariableInt("/:FromClub", 0);
    challengeMovie->SetVariableInt("/:AskRanked", 1);
    UNIMPLEMENTED_ONCE();
    // The challenge state's init event freezes the car and activates the camera chosen in
    // DescribeChallenge.
    ChangeState(kStateChallenge);
    // The car waits out of sight and out of the physics world until it is placed.
    ShowLocalCar(false);
    // The traffic Init held back may come again.
    if (gpAI) {
        gpAI->pool.trafficAllowed = 1;
        gpAI->pool.templates.streamingFrozen = false;
    }
    challengeMovie->SetVariableInt("/:AskRanked", 1);
    UNIMPLEMENTED();
    if (gpScenaric)
        gpScenaric->lobbyTraining = 0;
    // Training is offered before the tutorial starts and once it is finished, never during it.
    const int32_t step = gpScenaric ? gpScenaric->GetTutorial().step : -1;
    // For game type 3, step 0 or 13 gives 1 and step 5 gives 0. Without the scenario service the
    // step is -1, which also gives 0.
    const int32_t training = gameType == 3 && (step == 0 || step == 13) ? 1 : 0;
    challengeMovie->SetVariableInt("/:IsTraining", training);
    char district[64] = {}, distance[32] = {}, restriction[128] = {};
    challengeMovie->GetVariableText("/:Adress", district, sizeof district);
    challengeMovie->GetVariableText("/:Distance", distance, sizeof distance);
    challengeMovie->GetVariableText("/:vehicle_restriction", restriction, sizeof restriction);
    LOG_DEBUG("Lobby: district '%s', distance '%s', restriction '%s', training %d\n", district, distance, restriction,
              int(training));
}

void GMLobby::ProjectRoute()
{
    // Each checkpoint's nearest road position becomes the tracer's point of index - 1; the
    // tracer routes the legs over the road network and the distance is theirs.
    routePointCount = 0;
    // Points of an earlier description are forgotten first, so that a shorter route does not keep
    // them.
    for (bool& set : routePointSet)
        set = false;
    int32_t total = 0;
    ForEachCheckpoint([&](EntityCheckPoint& checkpoint) {
        if (checkpoint.index < 0)
            return;
        ++total;
        // A checkpoint whose point lies outside the route's points is not projected.
        const int32_t point = checkpoint.index - 1;
        if (point < 0 || point >= kRoutePoints)
            return;
        const Vec4 position = checkpoint.Position();
        // Starts at the checkpoint's own position, which stays in use if the lookup writes
        // nothing.
        Vec4 road = position, tangent;
        LobbyNearestRoad(position, road, tangent);
        routePoints[point] = road;
        routePointSet[point] = true;
        if (TracRoadCheckpoint* traced = tracRoad.GetCheckpoint(point)) {
            AiRoadLocator locator;
            if (AiFindNearestRoadPos(position, nullptr, nullptr, false, &locator)) {
                traced->position = locator.position;
                traced->snappedT = locator.t;
            } else {
                *traced = TracRoadCheckpoint{};
            }
        }
    });
    // The lobby's points and the tracer have separate limits, so the total is capped for each on
    // its own.
    routePointCount = total < kRoutePoints ? total : kRoutePoints;
    tracRoad.SetCheckpointCount(total < MngTracRoadMap::kMaxCheckpoints ? total : MngTracRoadMap::kMaxCheckpoints);
    // Needs the points and the count set above, and has to come before the distance, which is
    // measured on the tracer.
    tracRoad.ComputeSegmentPaths(1);
    char text[32];
    // The distance is scaled by a thousandth for the text, so a route of 3200 is formatted from
    // 3.2.
    FormatDistance(ComputeRouteDistance(&Description(), &tracRoad) * 0.001f, text, sizeof text);
    challengeMovie->SetVariableString("/:Distance", text);
}

void GMLobby::DescribeChallenge()
{
    if (!challengeMovie)
        return;
    GameModeDescription& d = Description();
    const int64_t nameId = Parameter("dbna");
    // A name from the database needs the parameter, a positive id and an existing text. If one of
    // them is missing, the description's own name is shown.
    const char* nameText = d.FindParameter(MechTag("dbna")) && nameId > 0 ? Text(0, uint64_t(nameId)) : nullptr;
    if (!nameText)
        nameText = d.name;
    challengeMovie->SetVariableString("/:SpotName", nameText);
    if (spot) {
        // Without the sector names the address becomes a blank; a null name leaves the variable as
        // it was.
        const char* district = gpMngSectorName ? gpMngSectorName->GetSectorName(SpotData::X(spot), SpotData::Y(spot),
                                                                                 SpotData::Z(spot))
                                               : " ";
        if (district)
            challengeMovie->SetVariableString("/:Adress", district);
    }
    UNIMPLEMENTED_ONCE();
    int32_t spotIndex = -1;
    if (spot && gpScenaric)
        spotIndex = gpScenaric->GetSpotTables().world.IndexOf(SpotData::Key(spot));
    challengeMovie->SetVariableString("/:ChallengeName", nameText);
    challengeMovie->SetVariableString("/:Title", nameText);

    const char* rules = nullptr;
    // A rules text named by the challenge itself wins. The parameter is looked up first because a
    // missing one would read as 0 and pass the range test.
    if (d.FindParameter(MechTag("dbd1")) && Parameter("dbd1") >= 0) {
        rules = Text(0, uint64_t(Parameter("dbd1")));
    } else {
        switch (gameType) {
        case 0: rules = Text(0, 54706641); break;
        case 1: rules = Text(11, Parameter("ChST") != 0 ? 56663287 : 57663287); break;
        case 3: rules = Text(0, 57706641); break;
        default: rules = spotIndex != 0 ? Text(0, uint64_t(uint32_t(spotIndex))) : nullptr; break;
        }
    }
    challengeMovie->SetVariableStringRef("/:GameRules", rules ? rules : " ");

    const int32_t reward = int32_t(Parameter("rewm"));
    char buffer[64];
    challengeMovie->SetVariableString("/:GoldReward", reward > 0 ? FormatThousands(buffer, reward) : " ");
    const uint64_t spotKey = spot ? SpotData::Key(spot) : 0;
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    IPlayerData* career = MechanismCareer();
    // -1 means that no cup is stored, which is also the answer without a career.
    int32_t cup = hooks.storedCup ? hooks.storedCup(spotKey) : career ? career->GetRanking().GetScore(spotKey) : -1;
    // The movie shows 4 for no cup: a stored 2 stays 2, while 0 and -1 both become 4. ShowRecords
    // reports the same score in another variable, where they become 0.
    challengeMovie->SetVariableInt("/:WhatCup", cup < 1 ? 4 : cup);

    // Game type 1 gets no route and therefore no distance from here.
    if (gameType != 1)
        ProjectRoute();

    static constexpr uint64_t kModeTexts[4] = {54574704, 55574704, 56574704, 57574704};
    const char* modeText = gameType >= 0 && gameType < 4 ? Text(0, kModeTexts[gameType]) : nullptr;
    challengeMovie->SetVariableStringRef("/:GameMode", modeText ? modeText : "");
    static constexpr const char* kSpotTypes[4] = {"solo", "multi", "club", "GMT_Error"};
    // The type is counted from kSolo, so kSolo gives 0 and the text solo. A value outside the four
    // names gives an empty text, not a read past the table.
    const int32_t typeIndex = spotType - kSolo;
    challengeMovie->SetVariableString("/:WhatSpotType", typeIndex >= 0 && typeIndex < 4 ? kSpotTypes[typeIndex] : "");
    static constexpr const char* kGameTypes[4] = {"timeAttack", "speed", "driving", "race"};
    challengeMovie->SetVariableString("/:WhatSpot", gameType >= 0 && gameType < 4 ? kGameTypes[gameType] : "");
    if (career) {
        const Garage& garage = career->GetGarage();
        const uint32_t current = garage.CurrentCarSlot();
        // The current slot number may lie outside the garage, so it is checked before it is used
        // as an index; the car's name is then empty.
        const VehicleEntry* entry = current < Garage::kAllSlots ? garage.slots[current].vehicleEntry : nullptr;
        challengeMovie->SetVariableStringRef("/:player_car", entry ? entry->displayName.c_str() : "");
    }
    // Relies on the game type and last checkpoint from ReadDescription. The camera is only chosen
    // here; the challenge state activates it.
    ChooseCamera(spot);
    const bool solo = spotType == kSolo;
    challengeMovie->SetVariableString("/:IsSolo", solo ? "1" : "0");
    challengeMovie->SetVariableString("/:IsOnline", solo ? "0" : "1");
    if (!solo)
        RefreshGameCount();
    char restriction[128];
    d.GetRestrictionSummary(restriction, sizeof restriction, false);
    d.SetRestrictionTexts(challengeMovie);
    challengeMovie->SetVariableString("/:vehicle_restriction", restriction);
    if (solo)
        RefreshGameCount();
    ShowRecords();
    RefreshEligibility();
}

void GMLobby::RefreshEligibility()
{
    if (!challengeMovie)
        return;
    // These values stand when there is nothing to check against: the level is not too low, and no
    // car fits until one is found.
    bool levelTooLow = false, currentCarOk = false, otherCarOk = false;
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    if (hooks.eligibility) {
        hooks.eligibility(levelTooLow, currentCarOk, otherCarOk);
    } else if (spot) {
        SpotData::CheckPlayerAccess(spot, &levelTooLow, &otherCarOk);
        IPlayerData* career = MechanismCareer();
        if (career) {
            const Garage& garage = career->GetGarage();
            const uint32_t current = garage.CurrentCarSlot();
            // The current car counts only if its slot is in range and valid and its id meets the
            // spot's restriction. Other cars of the garage are covered by the access check above.
            currentCarOk = current < Garage::kAllSlots && garage.slots[current].IsValid() &&
                           VehicleRestriction::MatchesSpot(garage.slots[current].GetCarId(), spot);
        }
    } else {
        // Without a spot there is no restriction, so neither the car nor the level can lock the
        // challenge.
        currentCarOk = otherCarOk = true;
    }
    const bool solo = spotType == kSolo;
    if (solo) {
        const int32_t level = int32_t(Parameter("Plvl"));
        // Level 0, which is also what a missing parameter gives, is shown as 7; other levels go
        // through unchanged.
        challengeMovie->SetVariableInt("/:Level", level == 0 ? 7 : level);
    } else {
        challengeMovie->SetVariableString("/:Level_range", "");
        challengeMovie->SetVariableInt("/:Level_min", 7);
        challengeMovie->SetVariableInt("/:Level_max", 7);
    }
    challengeMovie->SetVariableInt("/:IsLevelOK", levelTooLow ? 0 : 1);
    // 1 means that the current car fits, 2 that only another owned car does, and 0 that none does.
    challengeMovie->SetVariableInt("/:IsCarOK", currentCarOk ? 1 : otherCarOk ? 2 : 0);
    // Only solo challenges lock. Owning another fitting car is not enough: with IsCarOK at 2 the
    // challenge stays locked until that car is the current one.
    challengeMovie->SetVariableInt("/:IsChaLocked", solo && !(currentCarOk && !levelTooLow) ? 1 : 0);
}

void GMLobby::RefreshGameCount()
{
    if (!challengeMovie)
        return;
    if (spot && spotType != kSolo) {
        UNIMPLEMENTED_ONCE();
        challengeMovie->SetVariableInt("/:NbGames", 0);
    } else {
        // Solo challenges and a missing spot show dashes in place of a number.
        challengeMovie->SetVariableString("/:NbGames", "--");
    }
}

void GMLobby::ShowRecords()
{
    if (!challengeMovie)
        return;
    // Uses the scenario service's current spot, not the member, and key 0 when there is none.
    const uint8_t* current = LobbyCurrentSpot();
    const uint64_t key = current ? SpotData::Key(current) : 0;
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    IPlayerData* career = MechanismCareer();
    const int32_t cup = hooks.storedCup ? hooks.storedCup(key) : career ? career->GetRanking().GetScore(key) : -1;
    challengeMovie->SetVariableInt("/:MyCup", cup > 0 ? cup : 0);
    // Outside solo only the cup is shown; the record, reference and reward variables are left as
    // they are.
    if (spotType != kSolo)
        return;
    const char* noRecordText = Text(0, 61385810);
    const char* noRecord = noRecordText ? noRecordText : "";
    // The best value is read only when a cup entry exists. A missing entry keeps 0 here, and the
    // texts below go by the cup and show the no-record text in its place.
    const float record = cup != -1 ? (hooks.storedRecord ? hooks.storedRecord(key)
                                                         : career ? career->GetRanking().GetBestValue(key) : 0.0f)
                                   : 0.0f;
    const int32_t reward = int32_t(Parameter("rewm"));
    bool noPlaces = false;
    char text[64];
    switch (gameType) {
    case 0:
    case 3:
        if (gameType == 0) {
            const int64_t refs[3] = {Parameter("timG"), Parameter("timS"), Parameter("timB")};
            static constexpr const char* kVars[3] = {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"};
            // The references are kept in thousandths of a second: 83500 is formatted as 83.5
            // seconds.
            for (int32_t i = 0; i < 3; ++i)
                challengeMovie->SetVariableString(kVars[i], FormatTimeSeconds(text, float(refs[i]) * 0.001f));
        } else {
            for (const char* v : {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"})
                challengeMovie->SetVariableString(v, " ");
            // Set when NbIA is 1, or when a loop challenge has nblp at 0. The second and third
            // rewards then read 0 while the first keeps its amount.
            noPlaces = Parameter("NbIA") == 1 || (IsLoopChallenge() && Parameter("nblp") == 0);
        }
        challengeMovie->SetVariableString("/:Player_record", cup != -1 ? FormatTimeSeconds(text, record) : noRecord);
        break;
    case 1: {
        if (cup != -1) {
            // The stored speed is scaled and labelled by the same pair of helpers, so that number
            // and unit agree.
            std::snprintf(text, 32, "%.2f %s", double(record * MechanismSpeedFactor()), MechanismSpeedUnit());
            challengeMovie->SetVariableString("/:Player_record", text);
        } else {
            challengeMovie->SetVariableString("/:Player_record", noRecord);
        }
        {
            static constexpr uint32_t kTags[3] = {MechTag("SP2R"), MechTag("SPSi"), MechTag("SPBr")};
            static constexpr const char* kVars[3] = {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"};
            for (int32_t i = 0; i < 3; ++i) {
                GameParameter* reference = Description().FindParameter(kTags[i]);
                const char* shown = reference ? reference->GetText() : nullptr;
                // These references are texts of the challenge, not numbers; a missing one becomes
                // a blank so that no text of an earlier challenge remains.
                challengeMovie->SetVariableString(kVars[i], shown ? shown : " ");
            }
        }
        break;
    }
    default: break;
    }
    if (reward > 0) {
        challengeMovie->SetVariableString("/:Reward1", FormatThousands(text, reward));
        // Second place earns a quarter and third a tenth, with fractions cut off: a reward of 1250
        // gives 312 and 125.
        challengeMovie->SetVariableString("/:Reward2", FormatThousands(text, noPlaces ? 0 : int32_t(float(reward) * 0.25f)));
        challengeMovie->SetVariableString("/:Reward3", FormatThousands(text, noPlaces ? 0 : int32_t(float(reward) * 0.1f)));
    } else {
        for (const char* v : {"/:Reward1", "/:Reward2", "/:Reward3"})
            challengeMovie->SetVariableString(v, " ");
    }
}

// Switches the old camera off but does not activate the new one; that is left to the challenge
// state's init event. Without a spot there is nothing to look at and the pointer becomes null.
void GMLobby::ChooseCamera(const uint8_t* spotRecord)
{
    if (currentCamera)
        currentCamera->Deactivate();
    if (!spotRecord) {
        currentCamera = nullptr;
        return;
    }
    const char* preview = "0";
    switch (gameType) {
    case 0:
    case 3:
        currentCamera = &routePreview;
        preview = "1";
        break;
    // With at most one checkpoint there is no stretch to fly along, so the camera circles the
    // start. The cast gives both choices a common type, which the conditional operator needs.
    case 1: currentCamera = lastCheckpoint <= 1 ? static_cast<LobbyCamera*>(&startOrbit) : &checkpointFlyby; break;
    default: currentCamera = &startOrbit; break;
    }
    if (challengeMovie)
        challengeMovie->SetVariableString("/:IsTrackPreview", preview);
}

// Returns whether the state knows the event. Init and term arrive through ChangeState and the
// update event from Update; an unknown state handles nothing.
bool GMLobby::StateProcess(int32_t state, float delta, uint32_t event)
{
    switch (state) {
    case kStateChallenge:
        if (event == kEventInit) {
            FreezeLocalCar();
            UNIMPLEMENTED();
            ShowLocalCar(false);
            if (currentCamera)
                currentCamera->Activate();
            return true;
        }
        if (event == kEventUpdate) {
            // The camera rests while the spectator flag is set, though the event still counts as
            // handled.
            if (!spectator && currentCamera)
                currentCamera->Update(delta);
            return true;
        }
        return event == kEventTerm;
    case kStatePlayersView:
        if (event == kEventInit) {
            LOG_INFO("GMLobby::StateProcess(PlayersView.OnInit)\n");
            GetFade().ClearCompletion();
            // The picture stays covered until the surroundings of the camera are streamed; the
            // update event below lifts the cover. Dropping the old completion keeps an earlier
            // fade's callback from firing in this view.
            GetFade().flags |= MngFade::kFlagHoldOpaque;
            playersViewAreaLoaded = false;
            playersView.Activate();
            UNIMPLEMENTED();
            ShowLocalCar(true);
            UNIMPLEMENTED();
        } else if (event == kEventUpdate) {
            UNIMPLEMENTED_ONCE();
            // The view stands still while the map is open over it, but the streaming test below
            // goes on.
            if (mapViewer.state != MngMapViewer::kOpen)
                playersView.Update(delta);
            LobbyCameraHooks& hooks = GetLobbyCameraHooks();
            const Vec4 eye = playersView.Eye();
            const bool loaded = hooks.areaLoaded ? hooks.areaLoaded(eye) : IsPositionStreamed(eye);
            // The flag makes this happen once per visit to the view. Without it the fade would
            // start from zero at each frame and the picture would never appear.
            if (!playersViewAreaLoaded && loaded) {
                playersViewAreaLoaded = true;
                MngFade& fade = GetFade();
                fade.flags = (fade.flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning | MngFade::kFlagFadeIn;
                fade.duration = 0.5f;
                fade.elapsed = 0.0f;
            }
        } else if (event == kEventTerm) {
            LOG_INFO("GMLobby::StateProcess(PlayersView.OnTerm)\n");
            playersView.Deactivate();
        }
        return true;
    case kStateSpectator:
        if (event == kEventInit) {
            LOG_INFO("GMLobby::StateProcess(SpectatorView.OnInit)\n");
            // Turned off here as well, so the spectator view does not depend on the state it was
            // entered from.
            playersView.Deactivate();
            LobbyFadeIn(0.5f);
            spectator = true;
            ShowLocalCar(false);
            UNIMPLEMENTED();
            if (challengeMovie && challengeMovie->GetVariableInt("/:IsHostGame") == 0) {
                challengeMovie->SetVariableInt("/:index_player", 1);
                challengeMovie->GotoLabel("empty", "/lobby/b0", false);
                challengeMovie->GotoLabel("open", "/lobby/b1", false);
            }
            UNIMPLEMENTED();
        } else if (event == kEventTerm) {
            LOG_INFO("GMLobby::StateProcess(SpectatorView.OnTerm)\n");
            UNIMPLEMENTED();
            spectator = false;
            world.follow = 1;
        }
        return true;
    default: return false;
    }
}

bool GMLobby::ChangeState(int32_t state)
{
    // Only the players view and the spectator view get a term event, as they have something to
    // undo. They get it before the new state is stored and initialised.
    if (stateCurrent == kStatePlayersView || stateCurrent == kStateSpectator)
        StateProcess(stateCurrent, 0.0f, kEventTerm);
    stateCurrent = state;
    // -1 leaves the lobby without a state: nothing is initialised and Update sends no event.
    if (state != -1)
        StateProcess(state, 0.0f, kEventInit);
    return true;
}

bool GMLobby::OpenPlayersView()
{
    UNIMPLEMENTED();
    ChangeState(kStatePlayersView);
    return true;
}

void GMLobby::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    // The spectator state is left out and gets no update event.
    if (stateCurrent == kStateChallenge || stateCurrent == kStatePlayersView)
        StateProcess(stateCurrent, delta, kEventUpdate);
    const uint32_t now = LobbyNowMs();
    if (now - lastGameCountMs > 5000u) {
        lastGameCountMs = now;
        RefreshGameCount();
    }
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    // A placement hook counts as a car, so a test can follow the placement without a physics body.
    const bool hasCar = hooks.spawnTransform ? true : LobbyCarWithBody() != nullptr;
    if (hasCar) {
        // A placement falls due more than 500 ms after the last one did and then stays pending
        // until the start's surroundings are streamed. The timer rests meanwhile, so a slow load
        // causes one placement and not a backlog. Once streamed, the car is put back at its place
        // about twice a second.
        if (!carPlacementPending && now - lastPlacementPollMs > 500u) {
            lastPlacementPollMs = now;
            carPlacementPending = true;
        }
        LobbyCameraHooks& cameraHooks = GetLobbyCameraHooks();
        const Vec4 start = playersView.StartPosition();
        const bool loaded = cameraHooks.areaLoaded ? cameraHooks.areaLoaded(start) : IsPositionStreamed(start);
        if (carPlacementPending && loaded) {
            PlaceLocalCar();
            carPlacementPending = false;
        }
    }
    UpdateSpotPicture();
}

void GMLobby::UpdateSpotPicture()
{
    // The screenshot bank completes on the resource worker; the picture is taken here, on the
    // main thread that draws the movie.
    // A screenshot that could not be read gives the fallback, as one that could not be asked for.
    const int32_t shot = spotPictureBank.GetState();
    // Runs once per request: the flag falls as soon as the bank has left its loading state,
    // whether the read succeeded or not.
    if (spotPictureRequested && shot != MapScreenshotBank::kStateLoading) {
        spotPictureRequested = false;
        TakeSpotPicture(shot == MapScreenshotBank::kStateLoaded ? spotPictureBank.GetMaterial() : nullptr);
    }
    // A new spot has to wait for a running read to end, because the same bank is used again for
    // the next screenshot.
    if (!pendingPictureSpot || spotPictureBank.GetState() == MapScreenshotBank::kStateLoading)
        return;
    if (spotPictureBank.GetState() == MapScreenshotBank::kStateLoaded) {
        // The picture may be the bank's own material, so the pointer is cleared before the bank is
        // unloaded and a draw in between finds nothing.
        spotPicture = nullptr;
        spotPictureBank.Unload();
    }
    char code[9];
    SpotData::Code(pendingPictureSpot, code);
    spotPictureRequested = spotPictureBank.Load(code, 1, nullptr, nullptr);
    if (!spotPictureRequested)
        TakeSpotPicture(nullptr);
    // Cleared whether or not the request was accepted, so each spot is asked for once. The movie
    // is told now, without waiting for the picture to arrive.
    pendingPictureSpot = nullptr;
    if (challengeMovie)
        challengeMovie->SetVariableInt("/:InfosLoaded", 1);
}

void GMLobby::TakeSpotPicture(Material* loaded)
{
    spotPicture = loaded;
    if (!spotPicture) {
        if (spotScreensBank.GetState() != SpotScreensBank::kStateLoaded)
            spotScreensBank.Load();
        spotPicture = spotScreensBank.FindTexture("undf");
        if (!spotPicture)
            return;
    }
    // Registered once, with the first usable picture. Later pictures only change the pointer that
    // the hook reads.
    if (!pictureHookRegistered) {
        gFlashRenderHooks.Register("picture", &GMLobby::DrawSpotPicture, this);
        pictureHookRegistered = true;
    }
}

// The hook goes first and the pointer second, so nothing can still draw a material of the banks
// unloaded at the end.
void GMLobby::ReleaseSpotPicture()
{
    if (pictureHookRegistered) {
        gFlashRenderHooks.UnregisterOne(&GMLobby::DrawSpotPicture, "picture");
        pictureHookRegistered = false;
    }
    spotPicture = nullptr;
    spotPictureRequested = false;
    spotScreensBank.Unload();
    spotPictureBank.Unload();
}

void GMLobby::DrawSpotPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                              const char*)
{
    auto* self = static_cast<GMLobby*>(user);
    // The hook outlasts the picture while a new screenshot loads, so a null picture is normal here
    // and simply draws nothing.
    if (!self || !self->spotPicture || !self->challengeMovie)
        return;
    DrawPictureOverSprite(context, self->challengeMovie, "spotname/picture", self->spotPicture);
}

// Takes back what the start switched on or hid: the driver, the camera, the world following the
// view, the movies and the car. The challenge bank stays until Release.
void GMLobby::Stop()
{
    LobbyReleaseDriver();
    if (currentCamera)
        currentCamera->Deactivate();
    currentCamera = nullptr;
    world.follow = 0;
    // The movies the lobby hid show again for the next mode.
    if (gpFlash)
        gpFlash->SetLevelHidden(1, kLobbyHiddenBit, false);
    ShowLocalCar(true);
    if (gpScenaric)
        gpScenaric->lobbyMapOpen = 0;
    GameModeScene::Stop();
}

void GMLobby::Release()
{
    if (gpAI)
        gpAI->bubble.hold = false;
    UNIMPLEMENTED();
    ReleaseSpotPicture();
    // The mode asked for through Request decides; if the lobby asked for none, the engine's active
    // mode does.
    const int32_t next = requestedMode != -1 ? requestedMode : gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    if (next == GM_MISSION) {
        // The mission reads the challenge's points from this bank: it stays current.
        if (gpScenaric && challengeBank) {
            // A bank kept for an earlier mission is unloaded before it is replaced. After the move
            // the lobby's own pointer is null, so the destructor's DropChallengeBank leaves the
            // mission's bank alone.
            if (gpScenaric->keptChallengeBank)
                gpScenaric->UnloadBank(gpScenaric->keptChallengeBank.get());
            gpScenaric->keptChallengeBank = std::move(challengeBank);
        }
    } else {
        DropChallengeBank();
    }
    GameModeWorldBase::Release();
}

bool GMLobby::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    if (message == FlashCode("chou")) {
        UNIMPLEMENTED();
        // Unlike the training message below, this one does not return: the map viewer still gets
        // it.
        LeaveLobby();
    } else if (message == FlashCode("trai")) {
        // Set before the mode is requested, as StartWith clears it each time the lobby opens.
        if (gpScenaric)
            gpScenaric->lobbyTraining = 1;
        UNIMPLEMENTED();
        Request(GM_MISSION);
        Exit();
        return true;
    }
    // The map viewer decides whether a message is known. The cases below are extra work for
    // messages it has accepted.
    if (!mapViewer.OnFlashMessage(message))
        return false;
    if (message == FlashCode("maof")) {
        if (gpScenaric)
            gpScenaric->lobbyMapOpen = 0;
    } else if (message == FlashCode("maon")) {
        if (gpScenaric)
            gpScenaric->lobbyMapOpen = 1;
        FreezeLocalCar();
    } else if (message == FlashCode("zoin") || message == FlashCode("zoou")) {
        // The map's cursor takes the zoom first (in: it aims at what lies under it; out: it
        // keeps the point it is over), then the map zooms as the editor's does, through the
        // map camera's levels.
        if (message == FlashCode("zoin"))
            mapCursor.Select(challengeMovie);
        else
            mapCursor.Release(challengeMovie);
        if (CameraGPS* gps = LobbyMapCamera()) {
            if (message == FlashCode("zoin"))
                gps->ZoomIn();
            else
                gps->ZoomOut();
            if (challengeMovie)
                gps->ShowZoomLevel(challengeMovie);
        }
    }
    return true;
}

void GMLobby::Draw(float delta, float time)
{
    GameModeWorldBase::Draw(delta, time);
    // The map cursor and zoom display run only while the map is open, and no longer once the lobby
    // is being left.
    if (IsExitRequested() || mapViewer.state != MngMapViewer::kOpen)
        return;
    mapCursor.Update(challengeMovie, delta);
    if (!challengeMovie)
        return;
    if (CameraGPS* gps = LobbyMapCamera())
        gps->ShowZoomLevel(challengeMovie);
}

void GMLobby::OnPopupAnswer(int32_t answer, void*, int32_t)
{
    if (answer == 15)
        GoToClubSpot();
}

void GMLobby::GoToClubSpot()
{
    UNIMPLEMENTED();
    FreezeLocalCar();
    if (gpScenaric)
        gpScenaric->fromClub = 0;
    UNIMPLEMENTED();
    LeaveLobby();
}

// Leads to free ride by default and to the living mode when the spot's road is closed to the
// player. The mode requested here is also the one Release goes by.
void GMLobby::LeaveLobby()
{
    // Taken before the exit is asked for, so the decision rests on the spot the lobby was showing.
    const uint8_t* current = LobbyCurrentSpot();
    Exit();
    if (!current) {
        Request(GM_FREE_RIDE);
        return;
    }
    const uint8_t sub = SpotData::SubKind(current);
    if (SpotData::Kind(current) == SpotData::kService && sub >= 5 && sub <= 8) {
        UNIMPLEMENTED();
        Request(GM_FREE_RIDE);
        return;
    }
    const uint32_t road = SpotData::RoadId(current), segment = SpotData::Segment(current);
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    // A road is closed if this segment is undiscovered or the road as a whole is not accessible;
    // either one is enough.
    const bool closed = hooks.roadClosed ? hooks.roadClosed(road, segment)
                                         : SavedRoadDiscovery::IsSegmentUndiscovered(SavedRoadDiscovery::Current(), road, segment) ||
                                               !SavedRoadDiscovery::IsRoadAccessible(road);
    if (closed) {
        Request(GM_LIVING);
        if (gpScenaric)
            gpScenaric->currentSpotIndex = -1;
    } else {
        Request(GM_FREE_RIDE);
    }
}

void GMLobby::PlaceLocalCar()
{
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    Matrix44 spawn;
    if (hooks.spawnTransform) {
        // A hook that returns false means that there is no place yet, and the car stays where it
        // is.
        if (!hooks.spawnTransform(spawn))
            return;
    } else {
        // The challenge's car marker of kind 1, else the start position.
        actors.SpawnPlayer(spawn, 1, false);
    }
    LOG_DEBUG("PlaceLocalCar _MngActor.SetCarPos %f %f %f", double(spawn.row[3].x), double(spawn.row[3].y),
              double(spawn.row[3].z));
    UNIMPLEMENTED_ONCE();
    Matrix44 placed = spawn;
    // The car stands beside the marker, 6.75 back along its first axis and 3.5 forward along its
    // third. A marker at 100, 0, 50 with unturned axes puts it at 93.25, 0, 53.5.
    placed.row[3] = spawn.row[3] - 6.75f * spawn.row[0] + 3.5f * spawn.row[2];
    // The sum above also mixes the fourth components, so the position's w is set back to 1.
    placed.row[3].w = 1.0f;
    const Vec4& p = placed.row[3];
    // A place at 6000, 6000, 0 is about 8485 from the origin, beyond 8000, so the car leaves the
    // physics world before it is moved.
    const bool far = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) > kLobbyFarFromOrigin;
    if (hooks.teleportCar)
        hooks.teleportCar(placed, far);
    else
        LobbyTeleportLocalCar(placed, far);
    UNIMPLEMENTED();
}

void GMLobby::FreezeLocalCar()
{
    if (PhysicsVehicle* vehicle = LobbyCarWithBody()) {
        PhysicsLock lock;
        // The same request ShowLocalCar makes to take the car out of the physics world; a car
        // without a body is left alone.
        vehicle->holdRequest = 1;
    }
}

void GMLobby::ShowLocalCar(bool visible)
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !car->display)
        return;
    VehicleBase& display = *car->display;
    // Changes only the shown bit; the other display flags keep their values.
    display.displayFlags = visible ? uint8_t(display.displayFlags | VehicleBase::kDisplayShown)
                                   : uint8_t(display.displayFlags & ~VehicleBase::kDisplayShown);
    // The driver is seen with its car: one visibility reference while shown, none while hidden.
    if (EntityDriver* driver = car->driver)
        driver->showCount = visible ? (driver->showCount < 1 ? 1 : driver->showCount) : 0;
    if (PhysicsVehicle* vehicle = car->physicsVehicle) {
        // Out of the world with a return pending, or in it with no removal pending: it leaves.
        PhysicsLock lock;
        const bool out = vehicle->keyframed != 0;
        // A car already out with nothing pending, or in with its removal already asked for, is
        // left alone. In the world with request 0 it becomes 1, and outside with request 2 the
        // return is cancelled. This part does not depend on visible.
        if ((out && vehicle->holdRequest == 2) || (!out && vehicle->holdRequest != 1))
            vehicle->holdRequest = 1;
    }
}

bool GMLobby::LoadPlayerCar()
{
    LOG_DEBUG("GMLobby::LoadPlayerCar\n");
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    const bool validSlot = slot && slot->IsValid();
    // Without a valid slot the car is spawned with id 0, options of -1 and no aftermarket pack,
    // and no garage description is applied to it.
    const uint32_t carId = validSlot ? slot->GetCarId() : 0;
    // One of the brand cars' parked places is freed for the player's car.
    if (gpBrandCar)
        gpBrandCar->ReleaseFarthest(1);
    LobbyTestSeam& hooks = GetLobbyTestSeam();
    // A car the local player already has is kept as it is: nothing is spawned and only the driver
    // and the options are renewed.
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car) {
        if (hooks.spawnCar) {
            car = hooks.spawnCar(carId);
        } else if (gpCarState) {
            // The place does not matter yet: StartWith hides the car and PlaceLocalCar moves it
            // once the surroundings are streamed.
            const Matrix44 identity;
            car = gpCarState->SpawnVehicle(carId, validSlot ? slot->colourIndex : -1, validSlot ? slot->rimIndex : -1,
                                           validSlot ? slot->afterMarketPack : UINT64_MAX,
                                           CarSpawnParams::At(identity), -1, 0, kSpawnPlayer);
        }
        if (gpScenaric)
            gpScenaric->GetLocalPlayer().SetCarState(car);
        if (gpMngInGameMenu)
            gpMngInGameMenu->InitWindowPosition();
        if (car && validSlot && car->display)
            car->display->ApplyCarDesc(*slot);
        if (gpPlayerData)
            gpPlayerData->ApplyControlOptions();
        if (gpFile)
            gpFile->WaitAllRequests();
        if (!car) {
            if (gpScenaric)
                gpScenaric->GetLocalPlayer().SetCarState(nullptr);
            return false;
        }
    }
    LobbySeatDriver(*car);
    if (gpPlayerData)
        gpPlayerData->ApplyControlOptions();
    CopyCameraOptions();
    return true;
}
