/*
 * Runs the scenario service: it owns the scenario banks, loads and registers them, resolves keys
 * across them and answers other systems through hooks. The constructor sets up the banks and the
 * global pointer, Init loads the files and installs the hooks, OnWorldReady activates the banks
 * and binds the spots, Update and Draw run per frame, and Release takes hooks and banks down
 * again. The list registeredBanks is the shared state behind the Resolve methods; the world bank
 * stays outside it and is searched last. A bank must leave that list before it is destroyed, which
 * UnloadBank takes care of.
 */
#include "game/scenaric/gs_scenaric.h"

#include "ai/ai_pool.h"
#include "core/logger.h"
#include "core/unaligned.h"
#include "database/car_physics_row.h"
#include "game/avatar/gs_avatar.h"
#include "game/avatar/transform_routines.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/scenaric_achievement_answers.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "config/gs_config.h"
#include "game/scenaric/scenaric_physics_answers.h"
#include "game/scenaric/scenaric_render_answers.h"
#include "game/scenaric/scenaric_world_answers.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "audio/implementation/audio_sample_data.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "player_data/challenge_states.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenario_settings.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "game/scenaric/spots.h"
#include "player_data/achievements_data.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"
#include "world/spot_stream.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "audio/gs_audio.h"
#include "database/gs_database.h"
#include "game/gm_base.h"
#include "game/video_bumper/gm_video_bumper.h"
#include "game/mode_entity_hooks.h"
#include "game/scenaric/scenaric_flash_answers.h"
#include "game/scenaric/scenaric_player_data_answers.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "world/sector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

GSScenaric::GSScenaric()
    : ownBanks(new ScenaricBank[kIslandBanks]), ownAvatarBank(new ScenaricAvatarBank), ownPoolBanks(new ScenaricBank[kSpotBanks]),
      spotTables(new SpotTables)
{
    avatarBank = ownAvatarBank.get();
    // The named bank pointers are aliases into one owned array. The list has eleven entries and
    // the loop dereferences kIslandBanks of them, so both have to grow together.
    ScenaricBank** order[kIslandBanks] = {&worldBank,     &cinematicsBank,    &extraChallengeBank, &pedestrianBank,
                                          &aircraftBank,  &boatBank,          &worldAircraftBank,  &worldBoatBank,
                                          &spotsBank,     &worldActorsBank,   &worldLifeSetBank};
    for (uint32_t n = 0; n < kIslandBanks; ++n)
        *order[n] = &ownBanks[n];
    poolBanks = ownPoolBanks.get();
    for (uint32_t n = 0; n < kSpotBanks; ++n)
        poolBanks[n].flags |= ScenaricBank::kFlagNoWorld;
    // The first instance becomes the global service; a later one does not replace it.
    if (!gpScenaric)
        gpScenaric = this;
    InstallScenaricWorldAnswers();
    InstallScenaricFlashAnswers();
    InstallScenaricPlayerDataAnswers();
    InstallScenaricRenderAnswers();
    // The avatar service below takes its face modifier set from the scenario banks.
    AvatarScenarioHooks& avatars = GetAvatarScenarioHooks();
    // The hooks capture nothing and go through gpScenaric at each call, so they answer with null
    // or do nothing once the destructor has cleared it.
    avatars.loadFaceModifiers = [] { return gpScenaric ? gpScenaric->LoadFaceModifiers() : nullptr; };
    avatars.releaseFaceModifiers = [] {
        if (gpScenaric)
            gpScenaric->ReleaseFaceModifiers();
    };
    avatars.loadLodPose = [](GSAvatar& avatar) {
        if (gpScenaric)
            gpScenaric->LoadLodPose(avatar);
    };
}

// A source set on ScenaricBank takes precedence over the global file service; the result is null
// when neither exists.
BankFileSource* ScenaricBankFileSource()
{
    return ScenaricBank::fileSource ? ScenaricBank::fileSource : gpFile;
}

GSScenaric* StaticScenaric()
{
    // Built on the first call and kept until the program ends, so the pointer can be held.
    static GSScenaric service;
    return &service;
}

void GSScenaric::OnStop()
{
    localPlayer.SetCarState(nullptr);
    // A negative time means that no rental runs; Update counts down only from zero upwards.
    rentalTimeLeft = -1.0f;
    // The filter is switched off before the refresh, so that the markers are worked out without
    // it.
    spotTables->sectors.filterActive = false;
    spotTables->sectors.RefreshMarkers();
}

void GSScenaric::OnStart()
{
    if (!avatarBank)
        return;
    // The reference is dropped at once, so this call leaves none of its own behind.
    if (EntityAvatar* driver = avatarBank->AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver))
        avatarBank->DropReference(driver);
}

GSScenaric::~GSScenaric()
{
    // Has to come before the members go, because it unloads a bank and takes it out of
    // registeredBanks.
    ReleaseFaceModifiers();
    if (gpScenaric == this)
        gpScenaric = nullptr;
}

namespace {

struct ScenaricBankFile {
    const char* folder;
    const char* name;
};
// Banks 1 to 9 in their load order.
constexpr ScenaricBankFile kScenaricIslandFiles[] = {
    {"scenarics/Missions", "scworld"},           {"scenarics/Missions/packs", "pack_cinematiks"},
    {"scenarics/Missions", "extrachallenges"},   {"scenarics/pedestrian", "scenaric_pedestrian"},
    {"scenarics/Packs", "aircrafts"},            {"scenarics/Packs", "boats"},
    {"scenarics", "world_aircrafts"},            {"scenarics", "world_boats"},
    {"scenarics/Packs", "pack_spots"},
};

// Joins root, folder, name and extension: "scenarics/Packs" and "boats" end in
// "scenarics/Packs/boats.bnk". The root is used as it is, so it must bring its own trailing
// separator. A null folder puts the file directly below the root.
std::string ScenaricBankPath(const char* folder, const char* name)
{
    std::string path = GetFileServiceSettings().ResourceRoot();
    if (folder) {
        path += folder;
        path += '/';
    }
    return path + name + ".bnk";
}

// NumberExtraChallenges and GetExtraChallenge share this test, which keeps a challenge's number
// and its lookup in step.
bool ScenaricIsExtraChallenge(uint32_t code)
{
    return code == EntityCodeOf("SHOG") || code == EntityCodeOf("HIHI") || code == EntityCodeOf("TRAN") ||
           code == EntityCodeOf("CVOY");
}

// The registered banks in order (null entries skipped), then the world bank with a warning.
template <typename Find>
auto ScenaricResolve(const GSScenaric& service, const char* kind, uint64_t key, Find find)
    -> decltype(find(*service.worldBank))
{
    // Key 0 stands for no reference and is not looked up, so it causes no warning either.
    if (!key)
        return nullptr;
    // With the same key in several banks the one registered first wins, which makes the load order
    // part of the result.
    for (const ScenaricBank* bank : service.registeredBanks)
        if (bank)
            if (auto found = find(*bank))
                return found;
    if (!service.worldBank)
        return nullptr;
    auto found = find(*service.worldBank);
    if (found)
        LOG_WARN("%s %016llx resolved from the world scenaric bank, which retail leaves unregistered\n", kind,
                 static_cast<unsigned long long>(key));
    return found;
}

// The same, with a preferred bank first and the key as two u32 halves.
template <typename Find>
auto ScenaricResolvePreferred(const GSScenaric& service, const char* kind, const ScenaricBank* preferred,
                              const uint32_t* halves, Find find) -> decltype(find(*service.worldBank, 0))
{
    // The second half is the high one: halves 2 and 1 give 0x0000000100000002. A null pointer
    // becomes key 0 and ends in nullptr.
    const uint64_t key = halves ? uint64_t(halves[1]) << 32 | halves[0] : 0;
    if (!key)
        return nullptr;
    // A preferred bank need not be registered. If it lacks the key, the search goes on as for the
    // other Resolve methods.
    if (preferred)
        if (auto found = find(*preferred, key))
            return found;
    return ScenaricResolve(service, kind, key, [&](const ScenaricBank& b) { return find(b, key); });
}

} // namespace

// Loads from the boot data when a file of that name is there, otherwise from disk. Callers look at
// IsReady afterwards, since nothing is returned about the outcome.
void LoadScenaricBank(const char* folder, const char* name, ScenaricBank* bank, bool registerDirect)
{
    if (!bank || !name)
        return;
    const std::string path = ScenaricBankPath(folder, name);
    // The world bank is held back from registration, so that ScenaricResolve reaches it last and
    // with its warning. Other banks are registered even before their load is known to succeed.
    if (gpScenaric && bank != gpScenaric->worldBank)
        gpScenaric->RegisterBank(bank);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // Boot data is searched by bare file name without the folder, so bank names have to be unique
    // across folders there.
    const std::string file = std::string(name) + ".bnk";
    if (gpBootDatas && gpBootDatas->Find(file.c_str(), &data, &size) && data)
        bank->LoadFromMemory(data, size, 0, 0, nullptr, registerDirect);
    else
        bank->RequestLoad(path.c_str(), nullptr, registerDirect);
    bank->UpdateLoad();
}

namespace {
// Hands out a pointer into the service's own local player, so it is good only as long as the
// service lives.
CarStateSlotUser* ScenaricPlayerInfringementCheck()
{
    return gpScenaric ? &gpScenaric->localPlayer.infringementCheck : nullptr;
}
} // namespace

// Tries the bike records first and the car records second. out4 is written only when the result is
// true.
bool GSScenaric::VehiclePointOffset(int32_t carId, int32_t pointIndex, float* out4)
{
    if (!gpScenaric || pointIndex < 0 || pointIndex >= kVehiclePointCount)
        return false;
    const IKVectorSlot* vectors = nullptr;
    if (const IKBikeRecord* bike = gpScenaric->ikOffsets.FindBike(carId, true))
        vectors = bike->vectors;
    else if (const IKCarRecord* car = gpScenaric->ikOffsets.FindVehicle(carId, true))
        vectors = car->vectors;
    if (!vectors)
        return false;
    for (int i = 0; i < 4; ++i)
        out4[i] = vectors[pointIndex].v[i];
    return true;
}

// The order matters from the bank loads on: numbering the challenges needs the entities of their
// bank, and the tutorial takes its spots from the table that AttachWorldSpotTable may just have
// filled.
bool GSScenaric::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    // The autopilot hands the player's car back to the player's own police check.
    gAiPlayerHooks.infringementCheck = &ScenaricPlayerInfringementCheck;
    InstallScenaricPhysicsAnswers();
    InstallCareerHooks();
    // The scenario's entities read the running mode's facts.
    InstallModeEntityHooks();
    if (!gScenaricSettings.igeFile.empty()) {
        currentDescription.SetName(gScenaricSettings.igeFile.c_str());
        currentDescription.kind = 3;
        currentDescription.tag = 0xC0C0C0C0u;
    }
    ScenaricBank* order[] = {worldBank,    cinematicsBank,    extraChallengeBank, pedestrianBank, aircraftBank,
                             boatBank,     worldAircraftBank, worldBoatBank,      spotsBank};
    // The order array above and kScenaricIslandFiles are matched by index, so an entry added to
    // one needs its partner in the other at the same place.
    for (size_t n = 0; n < std::size(order); ++n)
        LoadScenaricBank(kScenaricIslandFiles[n].folder, kScenaricIslandFiles[n].name, order[n], false);
    extraChallengeCinematics.Load(ExtraChallengeCinematics::kIntro);
    // Set only if the avatar service has no face animations yet; Release clears the pointer before
    // the bank behind it goes.
    if (gpAvatar && !gpAvatar->faceAnimations)
        gpAvatar->faceAnimations = LoadFaceModifiers();
    NumberExtraChallenges();
    ikOffsets.Load();
    InstallWoosh();
    AttachWorldSpotTable();
    InstallScenaricAchievementAnswers();
    tutorial.InitSpots(spotTables->world);
    if (avatarBank)
        avatarBank->Load();
    return true;
}

// Each hook set here is set back to null in Release, so a new one needs its line there too. The
// lambdas capture nothing; those that need this service test gpScenaric on each call.
void GSScenaric::InstallCareerHooks()
{
    // A rented car runs on its time from the spot it was rented at.
    GetCareerScenarioHooks().recordRental = [](float time) {
        if (!gpScenaric)
            return;
        gpScenaric->rentalTimeLeft = time;
        // A negative index means that the player is at no spot, and the rental then has no start
        // spot.
        const int32_t index = gpScenaric->currentSpotIndex;
        gpScenaric->rentalStartSpot =
            index >= 0 ? gpScenaric->GetSpotTables().world.Record(uint32_t(index)) : nullptr;
    };
    GetCareerScenarioHooks().endRental = [] {
        if (!gpScenaric)
            return;
        gpScenaric->rentalTimeLeft = -1.0f;
        gpScenaric->rentalStartSpot = nullptr;
    };
    // A new message in the mailbox lights the mail notice.
    GetCareerScenarioHooks().setNewMail = [] {
        if (gpScenaric)
            gpScenaric->newMail = 1;
    };
    // The news page's spot notices name the spot of their key.
    GetNewsSpotHooks().findSpot = [](uint64_t key, int32_t& kind, int32_t& category, float& x, float& z, uint64_t& house) {
        // The output arguments are written only when the spot is found; a missing service counts
        // as not found.
        const uint8_t* spot = gpScenaric ? gpScenaric->GetSpotTables().world.Find(key) : nullptr;
        if (!spot)
            return false;
        kind = SpotData::Kind(spot);
        category = SpotData::SubKind(spot);
        x = SpotData::X(spot);
        z = SpotData::Z(spot);
        // A house spot is keyed by its house.
        house = SpotData::Key(spot);
        return true;
    };
    // The statistics record the top speed of the player's car.
    GetCareerScenarioHooks().playerVehicleMotion = [](float& speed, uint32_t& carId, bool& grounded, float& runTime) {
        const CarState* car = gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
        // Speed and run time count only for a car with a physics vehicle and a valid id, because
        // the id is handed on as unsigned and -1 would turn into 4294967295.
        if (!car || !car->physicsVehicle || car->carId < 0)
            return false;
        speed = car->motion.speedKmh;
        carId = uint32_t(car->carId);
        grounded = !car->physicsVehicle->IsAirborne();
        runTime = car->physicsVehicle->runTime;
        return true;
    };
    // The home hub's first flush waits while the scripted tutorial runs.
    GetPlayerDataHooks().tutorialRunning = [] { return gpScenaric && gpScenaric->GetTutorial().IsRunning(); };
    // A driver reset starts the scripted tutorial over.
    GetCareerScenarioHooks().resetScenarioTutorial = [] {
        if (gpScenaric)
            gpScenaric->GetTutorial().Reset();
    };
    GetScenaricTutorialHooks().markSeen = [] {
        if (IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr)
            career->GetAchievements().Enable();
    };
}

// Undoes Init: hooks first, so that other systems stop calling in, then the avatars, the images
// and the banks.
void GSScenaric::Release()
{
    // The AI hooks are reset as a whole, but only while they still hold this service's function,
    // so hooks set by someone else are left alone.
    if (gAiPlayerHooks.infringementCheck == &ScenaricPlayerInfringementCheck)
        gAiPlayerHooks = AiPlayerHooks{};
    RemoveScenaricPhysicsAnswers();
    GetCareerScenarioHooks().recordRental = nullptr;
    GetCareerScenarioHooks().endRental = nullptr;
    GetCareerScenarioHooks().resetScenarioTutorial = nullptr;
    GetCareerScenarioHooks().setNewMail = nullptr;
    GetCareerScenarioHooks().playerVehicleMotion = nullptr;
    GetPlayerDataHooks().tutorialRunning = nullptr;
    GetNewsSpotHooks().findSpot = nullptr;
    GetScenaricTutorialHooks().markSeen = nullptr;
    if (avatarBank) {
        // The avatars are let go before the bank that holds their data is unloaded.
        avatarBank->ReleaseAll();
        UnloadBank(avatarBank);
    }
    ReleaseEditorImage();
    ReleaseWoosh();
    for (ScenaricBank* bank : {cinematicsBank, worldBank, extraChallengeBank, pedestrianBank, aircraftBank, boatBank,
                               worldAircraftBank, worldBoatBank, spotsBank})
        UnloadBank(bank);
    // The face animations point into faceModifierBank, so the avatar service has to forget them
    // before ReleaseFaceModifiers destroys it.
    if (gpAvatar && gpAvatar->faceAnimations && faceModifierBank)
        gpAvatar->faceAnimations = nullptr;
    ReleaseFaceModifiers();
    extraChallengeCinematics.Unload();
    ikOffsets.Release();
    ClearScenaricAchievementAnswers();
    // Detaches the spot tables from the streaming only if they are this service's own.
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
        streaming && streaming->Spots().tables == spotTables.get())
        streaming->Spots().tables = nullptr;
    // What retail's release lacks here.
    UNIMPLEMENTED_ONCE();
}

// Called from Init and again from OnWorldReady, since the first call may come before the streaming
// manager exists or its spot bank is loaded. Without an entry in the bank the world table keeps
// what it has.
void GSScenaric::AttachWorldSpotTable()
{
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (!streaming)
        return;
    // The world streams the spot banks of this service's spot tables.
    streaming->Spots().tables = spotTables.get();
    if (!streaming->IslandSpotBank().IsLoaded())
        return;
    uint32_t size = 0;
    const uint8_t* entry = streaming->IslandSpotBank().FindFirst(8, 19, &size);
    if (entry)
        spotTables->world.Attach(entry, size);
}

void GSScenaric::Update(float time, float delta)
{
    const int32_t mode = gpGameMode ? gpGameMode->GetModeId() : -1;
    // The rental runs down only in free ride and missions. It stops at 0 because a negative number
    // means no rental: 0.01 left and a delta of 0.016 give 0, not -0.006.
    if (rentalTimeLeft >= 0.0f && (mode == GM_FREE_RIDE || mode == GM_MISSION))
        rentalTimeLeft = std::max(0.0f, rentalTimeLeft - delta);
    // The career's play time and the current car's driven time.
    if (gpPlayerData) {
        if (IPlayerData* career = gpPlayerData->Get())
            career->GetStatistics().AddTime(delta);
        // The slot is checked for validity as well as null, so time is not added to an empty
        // garage slot.
        if (GarageSlot* slot = gpPlayerData->GetCurrentCarSlot(); slot && slot->IsValid())
            slot->extraDouble += double(delta);
    }
    // What retail's update lacks here.
    UNIMPLEMENTED_ONCE();
    UpdateWhooshStreaming();
    tutorial.Update(delta);
    if (avatarBank)
        avatarBank->Update(delta, double(time));
    // Marker 1 may be named before its spot has a placement. markerSpot then stays set and the
    // lookup repeats each frame until the sector table knows the key; clearing it ends the search,
    // and the markers are pushed once with the final position.
    if (mapMarkers[1].name[0] && markerSpot) {
        if (const uint8_t* placement = spotTables->sectors.Find(SpotData::Key(markerSpot))) {
            float p[3];
            SectorSpot::Position(placement, p);
            mapMarkers[1].x = p[0];
            mapMarkers[1].y = p[1];
            mapMarkers[1].z = p[2];
            mapMarkers[1].w = 1.0f;
            markerSpot = nullptr;
            if (hudMarkerTarget && hudMarkerSetter)
                PushMapMarkers(hudMarkerTarget, hudMarkerSetter);
        }
    }
}

// Feeds the proximity sounds with the game camera's position and speed. Without a player car,
// audio or a game camera it still calls on, with the origin and speed -1, so the streaming gets an
// update in those states too.
void GSScenaric::UpdateWhooshStreaming()
{
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (!streaming)
        return;
    const Camera* active = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    const auto* camera = dynamic_cast<const CameraGame*>(active);
    Vec4 position{0.0f, 0.0f, 0.0f, 0.0f};
    float speed = -1.0f;
    if (localPlayer.carState && gpAudio && camera) {
        position = camera->world.row[3];
        const Vec4& v = camera->velocity;
        // The length of the velocity vector: 3, 0, 4 gives 5. It is zero or more, so -1 stays
        // distinct as the mark for no listener.
        speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }
    // The height is dropped, so only the place on the ground plane counts.
    streaming->UpdateProximitySounds({position.x, 0.0f, position.z, 1.0f}, speed);
}

// Returns an empty string when there is no current spot or its bank has no name. Without a config
// the level falls back to "Level_0", which gives "Level/Level_0/Spots/" plus the name.
std::string GSScenaric::CurrentSpotBankPath()
{
    if (currentSpotIndex < 0 || !spotTables)
        return {};
    const std::string name = SpotBankName(spotTables->world.Record(uint32_t(currentSpotIndex)));
    if (name.empty())
        return {};
    return "Level/" + (gpConfig ? gpConfig->levelName : std::string("Level_0")) + "/Spots/" + name;
}

// Unlike LoadScenaricBank this does not look into the boot data and requests the file directly.
// The result is true even for a null bank or name, so the bank's own state has to tell whether it
// loaded.
bool GSScenaric::LoadBank(const char* folder, const char* name, ScenaricBank* bank)
{
    if (bank && bank != worldBank)
        RegisterBank(bank);
    if (bank && name) {
        bank->RequestLoad(ScenaricBankPath(folder, name).c_str(), nullptr, false);
        bank->UpdateLoad();
    }
    return true;
}

void GSScenaric::LoadWorldActors()
{
    LoadScenaricBank("scenarics/Missions/packs", "worldactors", worldActorsBank, false);
    LoadScenaricBank("scenarics/Packs", "worldlifeset", worldLifeSetBank, false);
    // Both banks are loaded and registered before either is activated, so the keys of one can be
    // resolved while the other activates.
    for (ScenaricBank* bank : {worldActorsBank, worldLifeSetBank})
        if (bank)
            bank->Activate(nullptr);
}

void GSScenaric::UnloadWorldActors()
{
    UnloadBank(worldActorsBank);
    UnloadBank(worldLifeSetBank);
}

// Counts in the extra challenge bank only; a missing bank gives 0.
int32_t GSScenaric::CountEntitiesOfType(uint32_t typeCode) const
{
    int32_t count = 0;
    if (extraChallengeBank)
        for (void* element : extraChallengeBank->entities.elements)
            if (element && static_cast<Entity*>(element)->TypeCode() == typeCode)
                ++count;
    return count;
}

Entity* GSScenaric::NthEntityOfType(uint32_t typeCode, int32_t n) const
{
    int32_t seen = 0;
    if (extraChallengeBank && n >= 0)
        for (void* element : extraChallengeBank->entities.elements)
            if (element && static_cast<Entity*>(element)->TypeCode() == typeCode && seen++ == n)
                return static_cast<Entity*>(element);
    return nullptr;
}

// The find lambda says what is looked up; order, fallback and warning come from ScenaricResolve,
// here and in the methods that follow.
Entity* GSScenaric::ResolveEntity(uint64_t key) const
{
    return ScenaricResolve(*this, "entity", key, [key](const ScenaricBank& b) { return b.FindEntityByKey(key); });
}

Render2DB* GSScenaric::ResolveBitmap(uint64_t key) const
{
    return ScenaricResolve(*this, "2DB", key, [key](const ScenaricBank& b) { return b.FindBitmap(key); });
}

Render2DM* GSScenaric::ResolveMaterial(uint64_t key) const
{
    return ScenaricResolve(*this, "2DM", key, [key](const ScenaricBank& b) { return b.FindMaterial(key); });
}

Render3DD* GSScenaric::ResolveScene(uint64_t key) const
{
    return ScenaricResolve(*this, "3DD", key, [key](const ScenaricBank& b) { return b.FindScene(key); });
}

Render3DG* GSScenaric::ResolveGeometry(uint64_t key) const
{
    return ScenaricResolve(*this, "3DG", key, [key](const ScenaricBank& b) { return b.FindGeometry(key); });
}

// The size pointer is handed through to FindSample of each bank searched, so use it only together
// with a non-null result.
const uint8_t* GSScenaric::ResolveSample(uint64_t key, uint32_t* size) const
{
    return ScenaricResolve(*this, "wav", key, [key, size](const ScenaricBank& b) { return b.FindSample(key, size); });
}

void* GSScenaric::ResolvePath(uint64_t key) const
{
    return ScenaricResolve(*this, "SCPath", key, [key](const ScenaricBank& b) { return b.FindPathByKey(key); });
}

void* GSScenaric::ResolveSound(uint64_t key) const
{
    return ScenaricResolve(*this, "SCTDSound", key, [key](const ScenaricBank& b) { return b.FindSoundByKey(key); });
}

Entity* GSScenaric::ResolveVolume(uint64_t key) const
{
    return ScenaricResolve(*this, "SCVolume", key, [key](const ScenaricBank& b) { return b.FindVolumeByKey(key); });
}

// Takes the key as two 32-bit halves, low half first, as do ResolveClip and ResolveSkeleton. The
// preferred bank lets an owner's own data win over an equal key elsewhere.
AnimSet* GSScenaric::ResolveAnimState(const ScenaricBank* preferred, const uint32_t* key) const
{
    return ScenaricResolvePreferred(*this, "animState", preferred, key,
                                    [](const ScenaricBank& b, uint64_t k) { return b.FindAnimSet(k); });
}

const uint8_t* GSScenaric::ResolveClip(const ScenaricBank* preferred, const uint32_t* key) const
{
    return ScenaricResolvePreferred(*this, "clip", preferred, key,
                                    [](const ScenaricBank& b, uint64_t k) { return b.FindClip(k); });
}

const uint8_t* GSScenaric::ResolveSkeleton(const ScenaricBank* preferred, const uint32_t* key) const
{
    return ScenaricResolvePreferred(*this, "skeleton", preferred, key,
                                    [](const ScenaricBank& b, uint64_t k) { return b.FindSkeleton(k); });
}

// Returns the first pedestrian entity in registration order. The world bank comes last here too,
// but without the warning of ScenaricResolve.
Entity* GSScenaric::FindPedestrianTemplate() const
{
    for (const ScenaricBank* bank : registeredBanks)
        if (Entity* entity = bank ? bank->FindEntityByType(Entity::kTypePedestrian) : nullptr)
            return entity;
    return worldBank ? worldBank->FindEntityByType(Entity::kTypePedestrian) : nullptr;
}

namespace {

// A seat needs the car and the car-state service (and, unless only the goodies sit down, the
// database); a car whose brand is the database's placeholder takes nobody, bikes excepted.
bool ScenaricSeatAllowed(const CarState* car, const void* entity, bool needsDatabase)
{
    if (!car || !entity || !gpCarState || (needsDatabase && !gpDatabase))
        return false;
    // Reached only for goodies passengers, since the other callers ask for the database and have
    // been turned away above.
    if (!gpDatabase)
        return true;
    const uint8_t* row = gpDatabase->FindCar(uint32_t(car->carId));
    // A car the database does not know is allowed; only a known row can mark its brand as a
    // placeholder.
    if (!row)
        return true;
    const CarPhysicsRow physics = ReadCarPhysicsRow(row);
    return gpDatabase->IsBike(&physics) || !gpDatabase->IsBrandPlaceholder(row);
}

} // namespace

// Links both ways, driver to car and car to driver, and starts driving only after that. On refusal
// neither side is changed.
bool GSScenaric::SeatDriver(CarState* car, EntityDriver* driver)
{
    if (!ScenaricSeatAllowed(car, driver, true))
        return false;
    driver->SetCarState(car);
    car->driver = driver;
    driver->SetDriving(true);
    return true;
}

bool GSScenaric::SeatPassenger(CarState* car, EntityAvatarPassenger* passenger)
{
    if (!ScenaricSeatAllowed(car, passenger, true))
        return false;
    // The passenger is attached before SeatRiding, so the seating finds its car.
    passenger->AttachToCar(car);
    car->passenger = passenger;
    passenger->SeatRiding();
    return true;
}

// The caller has to pass the passenger of this very car, as car and passenger are not compared.
// Needs neither database nor car-state service, so a passenger can also leave during shutdown.
bool GSScenaric::UnseatPassenger(CarState* car, EntityAvatarPassenger* passenger)
{
    if (!car || !passenger)
        return false;
    passenger->AttachToCar(nullptr);
    car->passenger = nullptr;
    passenger->ResetSeat();
    return true;
}

bool GSScenaric::SeatGoodiesPassenger(CarState* car, EntityPassengerGoodies* passenger)
{
    // With false for the database, goodies can sit down while none is loaded.
    if (!ScenaricSeatAllowed(car, passenger, false))
        return false;
    passenger->AttachToCar(car);
    car->goodiesPassenger = passenger;
    return true;
}

bool GSScenaric::UnseatGoodiesPassenger(CarState* car, EntityPassengerGoodies* passenger)
{
    if (!car || !passenger)
        return false;
    passenger->AttachToCar(nullptr);
    car->goodiesPassenger = nullptr;
    return true;
}

namespace {

// An image of 500 bytes per live entity plus 2000; the editor file writer fills it.
void ScenaricBuildDescription(std::vector<uint8_t>& image, const MngActor* actors, GameModeDescription& d,
                              const char* name, uint32_t kind, uint32_t tag)
{
    // 500 bytes per live entity plus 2000, grown when the payload needs more.
    const size_t room = size_t(actors ? actors->GetEntityCount() : 0) * 500 + 2000;
    GameDataWriter writer;
    writer.bytes.reserve(room);
    WriteGameModeEditorData(actors, writer, nullptr, &d);
    image = std::move(writer.bytes);
    // Pads with zeros up to the room: three live entities give 3500 bytes, so a payload of 1200
    // grows to 3500 while one of 4000 keeps its size.
    if (image.size() < room)
        image.resize(room, 0);
    // Set after the writer, which also receives the description, so that these three values stand
    // at the end.
    d.SetName(name);
    d.kind = kind;
    d.tag = tag;
}

} // namespace

// Shares currentDescription with the test build, so the description belongs to whichever was built
// last, while the two images are kept apart.
void GSScenaric::BuildInstantChallengeDescription(const MngActor* actors)
{
    ScenaricBuildDescription(instantChallengeImage, actors, currentDescription, "ic", 4, 0x1CE001CEu);
}

void GSScenaric::BuildTestDescription(const MngActor* actors)
{
    // The editor image is freed before the test image is built, so the two do not take up memory
    // together.
    ReleaseEditorImage();
    ScenaricBuildDescription(testImage, actors, currentDescription, "test", 2, 0x7E577E57u);
}

void GSScenaric::ReleaseEditorImage()
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(editorImage);
}

void GSScenaric::ReleaseTestImage()
{
    std::vector<uint8_t>().swap(testImage);
}

void GSScenaric::ReleaseInstantChallengeImage()
{
    std::vector<uint8_t>().swap(instantChallengeImage);
}

// Has to run again whenever the extra challenge bank is reloaded, since the numbers are stored in
// the entities. Without the bank the count is 0.
void GSScenaric::NumberExtraChallenges()
{
    extraChallengeCount = 0;
    if (!extraChallengeBank)
        return;
    for (void* element : extraChallengeBank->entities.elements)
        if (auto* entity = static_cast<Entity*>(element); entity && ScenaricIsExtraChallenge(entity->TypeCode())) {
            // A challenge's number is its place among them: the key of its career record.
            if (auto* challenge = dynamic_cast<EntityExtraChallenge*>(entity))
                challenge->challengeIndex = extraChallengeCount;
            // Counts also an entity of a matching type that fails the cast, so the numbers agree
            // with GetExtraChallenge, which counts by type code alone.
            ++extraChallengeCount;
        }
}

// Gives back the entity that NumberExtraChallenges numbered n, or nullptr for a negative n or one
// past the last.
Entity* GSScenaric::GetExtraChallenge(int32_t n) const
{
    int32_t seen = 0;
    if (extraChallengeBank && n >= 0)
        for (void* element : extraChallengeBank->entities.elements)
            if (auto* entity = static_cast<Entity*>(element); entity && ScenaricIsExtraChallenge(entity->TypeCode()))
                if (seen++ == n)
                    return entity;
    return nullptr;
}

int32_t GSScenaric::CountExtraChallengesFlagged(uint32_t typeCode) const
{
    int32_t flagged = 0;
    for (int32_t n = 0;; ++n) {
        // Asks for the next entity of the type until none is left. An entity that is no
        // EntityExtraChallenge also ends the count, so typeCode should be one of the challenge
        // types.
        const auto* challenge = dynamic_cast<const EntityExtraChallenge*>(NthEntityOfType(typeCode, n));
        if (!challenge)
            return flagged;
        if (gPlayerChallengeStates.Get(challenge->challengeIndex) & PlayerChallengeStates::kFlagged)
            ++flagged;
    }
}

// Indices are given out without gaps: if only the second marker has a name, it is sent as index 0.
// Unnamed markers are skipped, and the setter is not told about them.
void GSScenaric::PushMapMarkers(void* target, MarkerSetter setter) const
{
    if (!setter)
        return;
    int32_t index = 0;
    for (const MapMarker& marker : mapMarkers)
        if (marker.name && marker.name[0])
            setter(target, index++, marker);
}

void GSScenaric::ClearMapMarkers()
{
    for (MapMarker& marker : mapMarkers)
        marker.name = "";
    // Also ends the search in Update for a placement that has not turned up yet.
    markerSpot = nullptr;
}

// Null texts become empty ones. The spot is kept as a pointer, so its record has to stay in place
// until the request is taken up. The flag goes up last, once the request is complete.
void GSScenaric::SetPendingRequest(const char* folder, const char* bankName, const char* cinematicName,
                                   int32_t gameModeId, const uint8_t* spot)
{
    pendingCinematic.folder = folder ? folder : "";
    pendingCinematic.bankName = bankName ? bankName : "";
    pendingCinematic.cinematicName = cinematicName ? cinematicName : "";
    pendingCinematic.gameModeId = gameModeId;
    pendingCinematic.spot = spot;
    pendingCinematic.flag = true;
}

void GSScenaric::PlayNextDemoMovie()
{
    static constexpr const char* kDemoMovies[2] = {"Trailer.bik", "IntroKRV.bik"};
    demoMoviePending = 1;
    demoModeTimerCount = 0;
    SetNextVideo(kDemoMovies[demoMovieIndex]);
    // Flips between 0 and 1, so the two movies take turns from call to call.
    demoMovieIndex ^= 1u;
    // The login mode is noted as what follows the video, while the engine is asked for the video
    // mode itself below.
    SetNextGameMode(GM_LOGIN);
    AllowSkip();
    if (gpGameMode)
        gpGameMode->Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_VIDEO_BUMPER);
}

Vec4 GSScenaric::GetDefaultStartPosition() const
{
    const float* p = gScenaricSettings.defaultStartPosition;
    // A squared length below 1 counts as not set: 0.5, 0.5, 0.5 gives 0.75 and returns the
    // built-in position. The same holds for a position stored through SetStartPosition.
    if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 1.0f)
        return {p[0], p[1], p[2], p[3]};
    return {48783.555f, 32.117592f, 52610.99f, 1.0f};
}

void GSScenaric::SetStartPosition(const Vec4& position)
{
    float* p = gScenaricSettings.defaultStartPosition;
    p[0] = position.x, p[1] = position.y, p[2] = position.z, p[3] = position.w;
}

void GSScenaric::OnWorldReady()
{
    // The world bank needs its own pass, as LoadScenaricBank and LoadBank do not register it. It
    // is activated before the registered ones.
    for (ScenaricBank* bank : {worldBank})
        if (bank && bank->IsReady())
            bank->Activate(nullptr);
    for (ScenaricBank* bank : registeredBanks)
        if (bank && bank->IsReady())
            bank->Activate(nullptr);
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        // The spot table is attached first, because the tutorial resolves its spots from it;
        // placing the sector spots and counting their entities follow.
        AttachWorldSpotTable();
        tutorial.ResolveSpots(spotTables->world);
        streaming->PlaceSectorSpots();
        streaming->CountSectorEntities();
    }
    // What retail's step lacks here.
    UNIMPLEMENTED_ONCE();
}

void GSScenaric::Draw(float)
{
    if (avatarBank)
        avatarBank->DrawAvatars();
    RenderScene* scene = gpRender ? gpRender->GetMainView() : nullptr;
    if (!scene)
        return;
    for (uint32_t n = 0; n < kSpotBanks; ++n) {
        const ScenaricBank& bank = poolBanks[n];
        const auto* sector = static_cast<const Sector*>(bank.placingOwner);
        // A pool bank is drawn only while it has a placing record and its sector is resident.
        if (!bank.placingRecord || !sector || sector->state != Sector::kResident)
            continue;
        bool visible = false;
        // Reads up to 32 two-byte cell numbers from offset 48 of the record, so c 3 reads bytes 54
        // and 55. 0xFFFF ends the list early, and the first visible cell is enough.
        for (uint32_t c = 0; c < 32 && !visible; ++c) {
            const uint16_t cell = LoadUnaligned<uint16_t>(bank.placingRecord + 48 + 2 * c);
            if (cell == 0xFFFF)
                break;
            // Cell numbers of 324 and above are passed over, and without the hook no cell counts
            // as visible, so the bank is not drawn.
            visible = cell < 324 && gScenaricDrawHooks.cellVisible && gScenaricDrawHooks.cellVisible(sector, cell);
        }
        if (visible)
            for (HierarchyNode* root : bank.hierarchies)
                if (root)
                    scene->AddHierarchy(root);
    }
}

ScenaricBank& GSScenaric::GetSpotBank(uint32_t n)
{
    // An index past the end gives the last bank, so the reference is valid for any n.
    return poolBanks[n < kSpotBanks ? n : kSpotBanks - 1];
}

// Finding a bank does not reserve it: the same one comes back until it is filled. nullptr means
// that the pool is full.
ScenaricBank* GSScenaric::FindFreePoolBank()
{
    for (uint32_t n = 0; n < kSpotBanks; ++n)
        if (poolBanks[n].IsEmpty())
            return &poolBanks[n];
    return nullptr;
}

// A second registration changes nothing, so a bank keeps its first place in the search order of
// ScenaricResolve.
void GSScenaric::RegisterBank(ScenaricBank* bank)
{
    if (bank && std::find(registeredBanks.begin(), registeredBanks.end(), bank) == registeredBanks.end())
        registeredBanks.push_back(bank);
}

const EntityAnmSet* GSScenaric::LoadFaceModifiers()
{
    // The bank is kept between calls. After a load that did not become ready it stays too, and
    // nullptr is returned until ReleaseFaceModifiers has dropped it and a new call tries again.
    if (!faceModifierBank) {
        const std::string path = ScenaricBankPath("scenarics/Avatars", "facemodifset");
        // A folder without the set leaves the face morphs off, as a failed read would, without
        // the failed read's error.
        if (!ScenaricBank::fileSource && (!gpFile || !gpFile->Exists(path.c_str())))
            return nullptr;
        faceModifierBank = std::make_unique<ScenaricBank>();
        LoadScenaricBank("scenarics/Avatars", "facemodifset", faceModifierBank.get(), false);
        if (faceModifierBank->IsReady())
            faceModifierBank->Activate(nullptr);
    }
    // The set is expected as the first entity of the bank; another type gives nullptr through the
    // cast.
    Entity* first = faceModifierBank->IsReady() ? faceModifierBank->entities.GetEntity(0) : nullptr;
    return dynamic_cast<const EntityAnmSet*>(first);
}

void GSScenaric::LoadLodPose(GSAvatar& avatar)
{
    const std::string path = ScenaricBankPath("scenarics/Avatars", "lod_bod_anim");
    // As for the face modifiers: a folder without the bank keeps the identity poses quietly.
    if (!ScenaricBank::fileSource && (!gpFile || !gpFile->Exists(path.c_str())))
        return;
    ScenaricBank bank;
    LoadScenaricBank("scenarics/Avatars", "lod_bod_anim", &bank, false);
    // Activation comes before the lookup and its animations, and the poses are computed while the
    // bank is still loaded, since the entry points into it.
    if (bank.IsReady() && bank.entities.GetEntity(0)) {
        bank.Activate(nullptr);
        const auto* pose = dynamic_cast<const EntityAnmSet*>(bank.FindEntity(EntityCodeOf("ANMS"), "LOD_pose"));
        const EntityAnmSet::Entry* entry = pose ? pose->FindEntry(1) : nullptr;
        if (entry && (entry->animation || entry->animationState))
            avatar.ComputeLodPoses(entry->animation ? &entry->animation : nullptr,
                                   static_cast<const AnimSet*>(entry->animationState));
    }
    // The bank is a local that LoadScenaricBank has registered, so this has to run on each path
    // after the load, or registeredBanks would keep a pointer to a dead object.
    UnloadBank(&bank);
}

void GSScenaric::ReleaseFaceModifiers()
{
    if (!faceModifierBank)
        return;
    // Unloading first takes the pointer out of registeredBanks; only then may the object be
    // destroyed. The avatar service must not use the set any more by this point.
    UnloadBank(faceModifierBank.get());
    faceModifierBank.reset();
}

// Deactivates and releases the physics while the data is still loaded, then unloads it. A bank
// that was not registered, such as the world bank, passes through the erase unchanged. Do not call
// it from a loop over registeredBanks, as the erase invalidates its iterators.
void GSScenaric::UnloadBank(ScenaricBank* bank)
{
    if (!bank)
        return;
    bank->Deactivate();
    bank->ReleasePhysics();
    bank->Unload();
    registeredBanks.erase(std::remove(registeredBanks.begin(), registeredBanks.end(), bank), registeredBanks.end());
}
