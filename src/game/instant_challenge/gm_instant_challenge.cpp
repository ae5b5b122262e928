/*
 * Runs the challenge editor as a game mode: the player moves a cursor over a GPS map, sets check
 * points and saves, tries out or starts the result. Init loads the check point templates and
 * installs hooks, Start picks the map position, and OnStreamEvent binds the Flash movie whose
 * four-letter messages drive OnFlashMessage. Saving and leaving for another mode are mostly flags
 * that Update acts on in later frames, so the movie can react and the target area can stream in. A
 * pending free ride meeting turns the same mode into the set-up of a staked race. State that must
 * outlive the mode, such as the test buffer and the menu position, sits in the two editor globals,
 * while Stop and Release undo what Start and Init set up.
 */
#include "game/instant_challenge/gm_instant_challenge.h"

#include "ai/ai_config.h"
#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "game/freeride/freeride_settings.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/mission/mission_managers.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/input_ui_hooks.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/heightmap_tile_detail.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Carries the test buffer, its result and the validated and modified flags across mode changes: a
// filled testBuffer tells Start that the player is back from a try-out.
ChallengeEditorContext gChallengeEditor;
// Keeps the movie's menu, step and zoom level while a try-out runs, and the place where the free
// ride car stood, which is where leaving the editor returns to.
ChallengeEditorGlobals gChallengeEditorGlobals;
// Set by the constructor and cleared by the destructor only if it still names that instance, so a
// newer editor is not unregistered by an older one's end.
GMInstantChallenge* gpInstantChallenge = nullptr;

namespace {

// Update forces and scales terrain detail with the same set of flags, and Stop forces it again
// with them, so the two must stay in step.
constexpr uint32_t kEditorTerrainFlags =
    StreamingManager::kForceSectors | StreamingManager::kForceAreas | StreamingManager::kForceGlobal;

// Ties the name the movie uses in "/:WhatGM" to the kind stored in the description and to the
// database text that describes it. Names are compared without regard to case.
struct ChallengeKindRow {
    const char* name;
    uint64_t textId;
    int32_t value;
};
constexpr ChallengeKindRow kChallengeKinds[] = {
    {"timeAttack", 54574704, GMInstantChallenge::kKindTimeAttack},
    {"speed", 55574704, GMInstantChallenge::kKindSpeed},
    {"driving", 56574704, GMInstantChallenge::kKindDriving},
    {"race", 57574704, GMInstantChallenge::kKindRace},
};

// Null while there is no player data, so callers must test the result before reading money or
// statistics.
IPlayerData* EditorCareer() { return gpPlayerData ? gpPlayerData->Get() : nullptr; }

// Walks the movie slots of level 1 by index and stops at the first empty one. Only bit 2 of the
// pause word changes, so whatever other bits it holds survive both calls.
void SetLevelOneMoviesPaused(bool paused)
{
    if (!gpFlash)
        return;
    for (int32_t i = 0;; ++i) {
        GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, i);
        if (!slot)
            break;
        if (paused)
            slot->words[GSFlash::kPause] |= 2u;
        else
            slot->words[GSFlash::kPause] &= ~2u;
    }
}

// Quietly does nothing without a renderer, a back scene or its viewport. Init sets the editor's
// colour and Release puts the default back.
void SetBackColour(uint32_t colour)
{
    if (!gpRender)
        return;
    RenderScene* scene = gpRender->GetScene(kSceneBack);
    if (scene && scene->viewport)
        scene->viewport->clearColour = colour;
}

} // namespace

namespace {
// The editor the parameters' hooks answer for.
GMInstantChallenge* gParameterEditor = nullptr;
} // namespace

// Sets up what does not depend on the engine: two empty banks, of which banks[1] later takes the
// check point pack, and the managers the base mode is to run.
GMInstantChallenge::GMInstantChallenge() : GameModeWorld(kWorldFlags)
{
    // Other human players in an instant challenge are not supported; the set-up always hosts.
    UNIMPLEMENTED();
    banks[0] = std::make_unique<ScenaricBank>();
    banks[1] = std::make_unique<ScenaricBank>();
    RegisterManager(&cursor);
    RegisterManager(&preview);
    RegisterManager(&markers);
    RegisterManager(&tracer);
    RegisterManager(&bookmark);
    RegisterManager(&camGps);
    RegisterManager(&viewer);
    viewer.copyCentreToSpots = 0;
    bookmark.editorList = true;
    // The callback holds a bare pointer to this editor, so the bookmark must not call it after the
    // editor is gone.
    bookmark.focusEditor = [this](const Vec4& position) { FocusMapOn(position); };
    SetFadeFlags(kFadeFlags);
    mechanismParameter = GameModeDescription::kRunModeSolo;
    gpInstantChallenge = this;
}

// Repeats the parts of Stop and Release that drop pointers to this object, so that the hooks, the
// Flash listeners and the camera do not keep one if the mode ends without those calls. The
// identity checks leave another instance's registrations alone.
GMInstantChallenge::~GMInstantChallenge()
{
    if (gParameterEditor == this) {
        gParameterEditor = nullptr;
        GetGameParameterEditorHooks() = GameParameterEditorHooks{};
    }
    flashGM.RemoveListener(&challengeList);
    flashGM.RemoveListener(&parameterList);
    if (editorCamera && editorCamera->editor == &cameraInput)
        editorCamera->editor = nullptr;
    if (gpInstantChallenge == this)
        gpInstantChallenge = nullptr;
}

// Leaves *kind untouched when the name is null or unknown, so a caller can set its default
// beforehand.
bool GMInstantChallenge::KindByName(const char* name, int32_t* kind)
{
    if (!name)
        return false;
    for (const ChallengeKindRow& row : kChallengeKinds)
        if (strcasecmp(row.name, name) == 0) {
            *kind = row.value;
            return true;
        }
    return false;
}

// Gives null for a kind outside the table; callers must replace it before handing it to the movie.
const char* GMInstantChallenge::KindName(int32_t kind)
{
    for (const ChallengeKindRow& row : kChallengeKinds)
        if (row.value == kind)
            return row.name;
    return nullptr;
}

// Time attack is solo whatever the type says. Otherwise the first four characters decide, with
// case: "multi" gives multi, "club" gives club, and "solo", an empty string or anything else gives
// solo.
int32_t GMInstantChallenge::PlayerModeFor(int32_t kind, const char* type)
{
    if (kind == kKindTimeAttack || !type)
        return GameModeDescription::kRunModeSolo;
    if (std::strncmp(type, "club", 4) == 0)
        return GameModeDescription::kRunModeClub;
    if (std::strncmp(type, "mult", 4) == 0)
        return GameModeDescription::kRunModeMulti;
    return GameModeDescription::kRunModeSolo;
}

// Turns a speed try-out's raw result into the unit SP2R holds. For example 27778 becomes 27.778,
// then about 100.0008, then about 10000.08, and is stored as 10000.
int32_t GMInstantChallenge::SpeedTarget(int32_t result)
{
    // Single precision, in this order, then truncated.
    float value = float(result) * 0.001f;
    value *= 3.6f;
    value *= 100.0f;
    return int32_t(value);
}

// The stake is capped by what the player owns and is not negative: with 300 in hand a stake of 500
// takes 300, and a negative balance takes 0. Subtracting the result therefore cannot push a
// balance below zero.
int32_t GMInstantChallenge::TakenStake(int32_t money, int32_t stake)
{
    return std::max(0, std::min(money, stake));
}

void GMInstantChallenge::CopyInputText(char (&out)[kTextSize], const char* text)
{
    // At most kTextSize - 1 characters, the rest of the buffer zeros.
    const char* source = text ? text : "";
    // Clearing first guarantees the closing zero even for a text cut at the limit. It also means
    // the text must not lie inside the target buffer, since it would be wiped before the copy.
    std::memset(out, 0, kTextSize);
    std::memcpy(out, source, strnlen(source, kTextSize - 1));
}

// The one switch between the editor proper and the set-up of a meeting's race. Start, the camera,
// the screen and StartChallenge all branch on it, and Stop clears the flag once the mode ends.
bool GMInstantChallenge::IsInstantChallenge() const { return gInstantChallengeMeeting.pending; }

bool GMInstantChallenge::IsLocalHost() const
{
    if (IsInstantChallenge() && !host)
        UNIMPLEMENTED_ONCE(); // a meeting hosted by another player
    return true;
}

// Returns the base mode's result alone: a check point pack that fails to load leaves bankLoaded at
// 0 but does not fail the mode.
bool GMInstantChallenge::Init(EngineInstance* instance)
{
    engine = instance;
    const bool ok = GameModeWorld::Init(instance);
    // A team count changed in the editor refreshes the route; the lap count asks the game type.
    gParameterEditor = this;
    // The hooks are global and outlive this mode, so the functions put there look the editor up
    // through gParameterEditor and do nothing, or answer 0, once it has been cleared.
    GameParameterEditorHooks& parameterHooks = GetGameParameterEditorHooks();
    parameterHooks.refreshAfterChange = [] {
        if (gParameterEditor)
            gParameterEditor->RefreshChallengeState();
    };
    parameterHooks.gameType = [] { return gParameterEditor ? gParameterEditor->description.gmth.value : 0; };
    if (gpScenaric && gpScenaric->LoadBank("Scenarics/Packs", "pack_cp_virtual", banks[1].get()))
        bankLoaded = 1;
    gChallengeEditor.templateBank = banks[1].get();
    // Editor files read while the editor runs bind their check points to these templates.
    if (gpScenaric && bankLoaded)
        gpScenaric->checkpointPack = banks[1].get();
    SetBackColour(kBackColour);
    if (gpMngMusic)
        gpMngMusic->playRequested = 1;
    // Stays on for the whole life of the mode and is switched off in Release.
    gAiConfig.EnableBots = true;
    return ok;
}

// Settles startPosition, which Start then gives to the viewer, the map camera and the streaming. A
// meeting supplies its own place and forces the race kind; the plain editor returns to the
// position kept in gChallengeEditor.
void GMInstantChallenge::ChooseStartPosition()
{
    if (IsInstantChallenge()) {
        // An offline meeting always puts its bot first, so the local player hosts.
        host = gInstantChallengeMeeting.participants[0].bot;
        cursorShown = 1;
        const int32_t mode = host ? GameModeDescription::kRunModeSolo : GameModeDescription::kRunModeMulti;
        SetMechanism(mode, kKindRace);
        description.gmth.SetValue(kKindRace, false);
        description.gmpm.SetValue(mode, false);
        gInstantChallengeMeeting.values[1] = 0;
        UNIMPLEMENTED_ONCE(); // the other players of the meeting
        if (!host)
            UNIMPLEMENTED();
        // The start snapped to the nearest road, 80 units away from a dead end, and the start
        // point placed there.
        Vec4& meetingStart = gInstantChallengeMeeting.startPosition;
        if (SnapCursorTo(meetingStart, nullptr)) {
            KeepAwayFromDeadEnd(cursorRoad, 80.0f, &cursorFrame);
            // meetingStart is a reference into the meeting, so this writes the corrected place
            // back there, and startPosition picks it up below. It has to follow
            // KeepAwayFromDeadEnd, which may still move cursorFrame.
            meetingStart = cursorFrame.row[3];
            RefreshChallengeState();
            PlaceAtCursor(FindCheckPointTemplate(EntityCheckPoint::kKindStart), nullptr);
        }
        UNIMPLEMENTED(); // the meeting's other players
        startPosition = gInstantChallengeMeeting.startPosition;
    } else {
        startPosition = gChallengeEditor.returnPosition;
        cursorShown = 0;
    }
    startPosition.w = 1.0f;
    // An exact zero in all three coordinates stands for "not set", so w, which was just forced to
    // 1, is left out of the test.
    if (startPosition.x == 0.0f && startPosition.y == 0.0f && startPosition.z == 0.0f) {
        // No place to come back to: the first "SPOT" entity the scenario service holds gives it;
        // without one the map opens at the origin.
        if (const Entity* spot = FindDefaultStartEntity()) {
            startPosition = spot->world.row[3];
            startPosition.w = 1.0f;
        }
    }
}

// Searches the world bank first, then the registered banks in their order, and returns the first
// match. The entity stays the bank's; the caller only copies its position.
const Entity* GMInstantChallenge::FindDefaultStartEntity()
{
    if (!gpScenaric)
        return nullptr;
    std::vector<ScenaricBank*> banks{gpScenaric->worldBank};
    banks.insert(banks.end(), gpScenaric->registeredBanks.begin(), gpScenaric->registeredBanks.end());
    for (const ScenaricBank* bank : banks) {
        if (!bank)
            continue;
        for (uint32_t i = 0; i < bank->entities.GetCount(); ++i) {
            const Entity* entity = bank->entities.GetEntity(i);
            // Only the first four characters count, with case, so "SPOT_12" matches and "Spot"
            // does not.
            if (entity && entity->name.compare(0, 4, "SPOT") == 0)
                return entity;
        }
    }
    return nullptr;
}

// The base mode starts first, then the description is reset, then the position is chosen, because
// everything after that, camera, streaming and parked car, depends on startPosition.
void GMInstantChallenge::Start()
{
    SetLevelOneMoviesPaused(false);
    saveRequested = 0;
    GameModeWorld::Start();
    cursorActive = 0;
    // These defaults must come before ChooseStartPosition, which replaces them with the race kind
    // for a meeting, and before RestoreFromTest, which reads the tried challenge back in.
    description.gmth.SetValue(kKindTimeAttack, false);
    description.gmpm.SetValue(GameModeDescription::kRunModeSolo, false);
    ChooseStartPosition();
    // The camera is looked up once and kept for later starts. The cast gives null if that id
    // belongs to another camera type, which the tests below allow for.
    if (!mapCamera && gpCamera)
        mapCamera = dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr));
    // Without an engine the previous mode is -1, which counts as "not free ride": the zoom level
    // is then set up again and no free ride position is recorded.
    const int32_t previous = engine ? engine->GetPreviousGameMode() : -1;
    if (mapCamera && previous != GM_FREE_RIDE)
        mapCamera->SetZoomLevel(mapCamera->zoomLevel, 5);
    viewer.centre = startPosition;
    viewer.camera = mapCamera;
    if (mapCamera)
        mapCamera->SetCenter(startPosition);
    if (gpCamera)
        gpCamera->SetView(GSCamera::kGpsCameraId, 0, 0.0f);
    if (gpWorld)
        gpWorld->SetStreamPosition(&startPosition);
    // Roads over holes in the terrain still show on the map.
    SetFillHeightmapHoles(true);
    viewState = 2;
    // A filled buffer exists only after a try-out, so an ordinary entry skips this and opens an
    // empty editor.
    if (!gChallengeEditor.testBuffer.empty())
        RestoreFromTest();
    ParkPlayerCar(previous);
}

// Takes the player's car out of play for as long as the map is shown. Stop is the counterpart: it
// sets holdRequest to 2, turns spot streaming back on and clears mapView.
void GMInstantChallenge::ParkPlayerCar(int32_t previousMode)
{
    // No spot scenery streams under the editor's map.
    if (gpStreamingManager)
        gpStreamingManager->Spots().SetStreamingWanted(false);
    world.mapView = 1;
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !car->physicsVehicle)
        return;
    // The car leaves the physics world while the map is edited; free ride takes it back where
    // it stood.
    PhysicsLock lock;
    // Recorded only when coming from free ride. After a try-out the car stands somewhere on the
    // challenge, and storing that would lose the place that "gofr" and "quit" go back to.
    if (previousMode == GM_FREE_RIDE)
        gChallengeEditorGlobals.freeRidePosition = car->physicsVehicle->GetWorldMatrix();
    car->physicsVehicle->holdRequest = 1;
}

// Rebuilds the edited challenge from the bytes kept during the try-out. Old points go first, then
// the file is parsed into the live entities, and only then can CollectPoints and RebuildRoute find
// them.
void GMInstantChallenge::RestoreFromTest()
{
    returnedFromTest = 1;
    std::vector<uint8_t>& buffer = gChallengeEditor.testBuffer;
    EraseAllPoints();
    ParseGameModeEditorFile(&description, buffer.data(), &fileRequest, &GetActors(), uint32_t(buffer.size()), false);
    CollectPoints();
    // Emptying the buffer marks the return as handled, so the next Start does not restore it
    // again; shrink_to_fit asks for its memory back as well.
    gChallengeEditor.testBuffer.clear();
    gChallengeEditor.testBuffer.shrink_to_fit();
    SetMechanism(int32_t(description.gmpm.value), int32_t(description.gmth.value));
    RebuildRoute();
    challengeValid = 1;
    // A try-out that did not validate the challenge leaves the targets as they were. A validated
    // one makes the player's own result the target, for time attack and speed only.
    if (!gChallengeEditor.validated)
        return;
    if (description.gmth.value == kKindTimeAttack)
        description.timG.SetValue(gChallengeEditor.testResult, true);
    else if (description.gmth.value == kKindSpeed)
        description.SP2R.SetValue(SpeedTarget(gChallengeEditor.testResult), true);
}

// The order matters: the hover and the cursor's edges are settled before the cameras read them,
// the save advances next, and leaving comes last because Exit ends the mode.
void GMInstantChallenge::Update(float delta, float time)
{
    GameModeWorld::Update(delta, time);
    if (editorMovie) {
        editorMovie->SetVariableInt("/:IsTestPossible", challengeValid);
        editorMovie->GotoLabel(gChallengeEditor.validated ? "green" : "red", "/infos/fire", true);
    }
    // The editor's top view shows the terrain at its finest.
    if (gpStreamingManager) {
        gpStreamingManager->ForceTerrainDetail(kEditorTerrainFlags);
        gpStreamingManager->ScaleTerrainDetail(kEditorTerrainFlags, 0.02f);
    }
    preview.ReadBackground(GetHudMovie() ? GetHudMovie() : editorMovie);
    // Looking for the point under the cursor is limited to view state 2, while the edge requests
    // below also work in states 0 and 1.
    if (viewState == 2)
        UpdateHover();
    UpdateCursorDisplay();
    if (viewState <= 2)
        cursor.edges.Update(cursor.x, cursor.y, cursor.margins);
    float pan[4];
    ReadMapPanActions(pan);
    UpdateMapCamera(delta, pan);
    FeedEditorCamera();
    SaveStep();
    // LeaveTo only notes the wish; the mode is really left here, in the first frame in which the
    // area around the target is loaded. Without a world there is nothing to wait for, so it counts
    // as loaded.
    if (requestedMode >= 0) {
        const Vec4& target = leaveMatrix.row[3];
        const bool loaded = hooks.areaLoaded ? hooks.areaLoaded(target)
                                             : (!gpWorld || gpWorld->IsAreaLoaded(target, true, false));
        if (loaded)
            Exit();
    }
}

// The challenge's own code names the file. Only while that code is empty does the shared name from
// the globals serve.
const char* GMInstantChallenge::SaveFileName() const
{
    return description.code[0] ? description.code : gChallengeEditorGlobals.fileName;
}

// A save takes at least two updates: one writes the file, a later one notices that the storage has
// gone idle. A request that arrives while a save is running stays set and starts after it.
void GMInstantChallenge::SaveStep()
{
    if (saveRequested && !saveRunning) {
        saveRequested = 0;
        // The point still being placed must be settled before the entities are written, or the
        // file would miss its final state.
        FinaliseLastPoint();
        saveSucceeded = SaveGameModeEditorFile(&fileRequest, &GetActors(), SaveFileName()) ? 1 : 0;
        SetLevelOneMoviesPaused(false);
        RebuildRoute();
        saveRunning = 1;
        return;
    }
    // The write is queued with the file service: done once nothing is left queued.
    if (saveRunning && GetEditorFileStorage().SaveIdle()) {
        saveRunning = 0;
        // After a failed write the modified flag stays as it is, so the challenge still counts as
        // unsaved.
        if (saveSucceeded) {
            if (FlashPlayer* hud = GetHudMovie() ? GetHudMovie() : editorMovie)
                hud->SetVariableString("/:IsOverwriteGME", "1");
            gChallengeEditor.modified = 0;
            if (editorMovie)
                editorMovie->GotoLabel(gChallengeEditor.validated ? "green" : "red", "/infos/fire", true);
        }
    }
}

// Derives points and the car start from the live entities, so it must run again after each load.
// The list holds plain pointers: clearing it deletes no entity.
void GMInstantChallenge::CollectPoints()
{
    points.clear();
    carStartEntity = nullptr;
    carStartPlaced = 0;
    for (Entity* entity : GetActors().Entities()) {
        // The scene may hold other actors too; only those carrying the editor's placement flag
        // belong to the challenge.
        if (!entity || !(entity->placementFlags & Entity::kPlacementEditor))
            continue;
        if (auto* point = dynamic_cast<EntityCheckPoint*>(entity)) {
            // A "CARP" entity marks where the car starts. If there are several, the last one met
            // wins. The record is tested first because the type code is asked for only on entities
            // that have one.
            points.push_back(point);
        } else if (entity->record && entity->TypeCode() == EntityCodeOf("CARP")) {
            carStartEntity = entity;
            carStart = entity->world;
            carStartPlaced = 1;
        }
    }
}

// Empties the editor before looking at the selection, so with no row selected the result is a
// blank challenge with default parameters and a return of false.
bool GMInstantChallenge::LoadSelectedChallenge()
{
    description.SetDefaults();
    EraseAllPoints();
    RefreshChallengeState();
    CopyInputText(ownName, "Vevidov Evovodoz");
    CopyInputText(ownDescription, "OAHU");
    const EditorFileEntry* entry = challengeList.Entry(challengeList.SelectedRow());
    if (!entry)
        return false;
    // The entry knows whether it lives in the save or in a file of its own, and each has its own
    // loader. The steps below run either way, and the outcome is only passed back at the end.
    const bool loaded =
        entry->fromSave ? LoadGameModeEditorFileFromSave(&fileRequest, &GetActors(), entry->fileName, &description, false)
                        : LoadGameModeEditorFile(&fileRequest, entry->fileName, &GetActors(), false, &description, false,
                                                 nullptr, nullptr);
    SetMechanism(int32_t(description.gmpm.value), int32_t(description.gmth.value));
    CollectPoints();
    RebuildRoute();
    if (const EntityCheckPoint* start = FindStartPoint()) {
        viewer.centre = start->world.row[3];
        viewer.centre.w = 1.0f;
    }
    // The viewer was just centred on the start point, so the middle of the screen puts the cursor
    // on it.
    cursor.x = cursor.y = 0.5f;
    viewState = 2;
    return loaded;
}

void GMInstantChallenge::DeleteSelectedChallenge()
{
    // The list's names come without the extension, so it is added here. With no row selected
    // nothing is deleted.
    if (const EditorFileEntry* entry = challengeList.Entry(challengeList.SelectedRow()))
        GetEditorFileStorage().DeleteFromContext(std::string(entry->fileName) + ".IGE");
}

// Hands the edited challenge to the mission mode by writing it out as file bytes and reading those
// back as the current description, so the try-out runs on the same data a saved file would give.
void GMInstantChallenge::StoreTestChallenge()
{
    if (!gpScenaric)
        return;
    // The live entities and the description as the test challenge ("test", kind 2), which the
    // mission mode runs; the scenario service's description takes the parameters.
    GameDataWriter writer;
    WriteGameModeEditorData(&GetActors(), writer, nullptr, &description);
    gpScenaric->ReleaseEditorImage();
    gpScenaric->testImage = std::move(writer.bytes);
    GameModeDescription& current = gpScenaric->currentDescription;
    // Parses the image after it has moved into the scenario service, as writer.bytes no longer
    // holds it. No actors are passed, so the entities being edited are not touched.
    ParseGameModeEditorFile(&current, gpScenaric->testImage.data(), nullptr, nullptr,
                            uint32_t(gpScenaric->testImage.size()), true);
    // Name, kind and tag are set after the parse, so that values read from the image cannot
    // replace them.
    current.SetName("test");
    current.kind = 2;
    current.tag = 0x7E577E57u;
}

// Works like StoreTestChallenge, but with an image, name, kind and tag of its own, by which the
// real race can be told from a try-out.
void GMInstantChallenge::StoreInstantChallenge()
{
    if (!gpScenaric)
        return;
    GameDataWriter writer;
    WriteGameModeEditorData(&GetActors(), writer, nullptr, &description);
    gpScenaric->instantChallengeImage = std::move(writer.bytes);
    GameModeDescription& current = gpScenaric->currentDescription;
    ParseGameModeEditorFile(&current, gpScenaric->instantChallengeImage.data(), nullptr, nullptr,
                            uint32_t(gpScenaric->instantChallengeImage.size()), true);
    current.SetName("ic");
    current.kind = 4;
    current.tag = 0x1CE001CEu;
}

void GMInstantChallenge::FeedEditorCamera()
{
    // The editor camera (built-in view 5) reads the cursor's edge requests and the selection.
    constexpr int32_t kEditorCameraId = 5;
    // Looked up until it is found, then kept until Stop resets it, since the camera may not exist
    // yet in the first frames.
    if (!editorCamera && gpCamera)
        editorCamera = dynamic_cast<CameraGME*>(gpCamera->FindCamera(kEditorCameraId, nullptr));
    if (!editorCamera)
        return;
    // The camera now points at a member of this object; Stop and the destructor take the pointer
    // back, each only if it is still this one.
    editorCamera->editor = &cameraInput;
    const CursorEdges& e = cursor.edges;
    // The camera expects the order right, left, top, bottom, which differs from the left, right,
    // up, down order of the panning input.
    cameraInput.scroll[0] = e.right != 0;
    cameraInput.scroll[1] = e.left != 0;
    cameraInput.scroll[2] = e.top != 0;
    cameraInput.scroll[3] = e.bottom != 0;
    const EntityCheckPoint* start = FindStartPoint();
    // The selection given to the camera is the start point, not the point under the cursor.
    // Without a start the old position stays in place but is marked as unused.
    cameraInput.hasSelection = start != nullptr;
    if (start)
        cameraInput.selection = start->world.row[3];
}

// The wish is copied and cleared before the request, so a further Update does not ask twice and
// LeaveTo can accept a new target.
void GMInstantChallenge::Exit()
{
    const int32_t mode = requestedMode;
    requestedMode = -1;
    if (hooks.requestMode)
        hooks.requestMode(mode);
    else if (engine)
        engine->RequestGameMode(mode);
    // The mode itself ends too: a request alone leaves it running.
    GameMode::Exit();
}

// Begins a leave that Update completes. The first call wins: while a mode is already requested,
// later ones are ignored and the target stays.
void GMInstantChallenge::LeaveTo(int32_t mode, const Matrix44& transform)
{
    if (requestedMode >= 0)
        return;
    // A copy is needed, because callers may pass a local matrix while the stream position and
    // Update's loaded test go on using this one in later frames.
    leaveMatrix = transform;
    if (hooks.placePlayer)
        hooks.placePlayer(transform);
    else
        TeleportPlayerTo(transform);
    if (gpWorld)
        gpWorld->SetStreamPosition(&leaveMatrix.row[3]);
    // Input stays off while the area streams in.
    viewer.scroll.scrollingOn = 0;
    preview.Hide();
    cursorActive = 0;
    cursorShown = 0;
    viewer.centre = Vec4{transform.row[3].x, transform.row[3].y, transform.row[3].z, 1.0f};
    SetLevelOneMoviesPaused(true);
    requestedMode = mode;
}

// Undoes Start and ParkPlayerCar, and runs the base mode's Stop last, when the editor has let go
// of the camera, the listeners and the viewports.
void GMInstantChallenge::Stop()
{
    // The car comes back into the physics world unless the try-out drive takes it over.
    const int32_t next = engine ? engine->GetActiveGameMode() : requestedMode;
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (next != GM_MISSION && car && car->physicsVehicle) {
        PhysicsLock lock;
        car->physicsVehicle->holdRequest = 2;
    }
    if (gpStreamingManager)
        gpStreamingManager->Spots().SetStreamingWanted(true);
    world.mapView = 0;
    // The map's part of the screen was the movie's: the next mode draws on the whole screen.
    if (gpRender)
        gpRender->SetMainViewports(0.0f, 0.0f, 1.0f, 1.0f);
    if (IsInstantChallenge()) {
        UNIMPLEMENTED();
        gInstantChallengeMeeting.pending = false;
    }
    if (gpStreamingManager)
        gpStreamingManager->ForceTerrainDetail(kEditorTerrainFlags);
    SetFillHeightmapHoles(false);
    if (mapCamera)
        mapCamera->Reset(false);
    flashGM.RemoveListener(&challengeList);
    flashGM.RemoveListener(&parameterList);
    if (editorCamera && editorCamera->editor == &cameraInput)
        editorCamera->editor = nullptr;
    editorCamera = nullptr;
    GameModeWorld::Stop();
}

// Undoes Init. The points go before the bank is unloaded, since they are made from that bank's
// templates.
void GMInstantChallenge::Release()
{
    if (gParameterEditor == this) {
        gParameterEditor = nullptr;
        GetGameParameterEditorHooks() = GameParameterEditorHooks{};
    }
    gAiConfig.EnableBots = false;
    gChallengeEditor.templateBank = nullptr;
    // Cleared only while it still points to this editor's bank, so a pack set by someone else
    // stays.
    if (gpScenaric && gpScenaric->checkpointPack == banks[1].get())
        gpScenaric->checkpointPack = nullptr;
    EraseAllPoints();
    SetBackColour(kBackColourDefault);
    if (bankLoaded && gpScenaric)
        gpScenaric->UnloadBank(banks[1].get());
    bankLoaded = 0;
    GameModeWorld::Release();
}

// Runs once the movies are there: it finds the editor's movie, fills in its variables and connects
// the two lists to it.
void GMInstantChallenge::OnStreamEvent()
{
    GameModeWorld::OnStreamEvent();
    // The mode's own movie: the set-up's "ICE" or the editor's "GMEditor", whichever the
    // mode declared; else the HUD movie slot's.
    if (gpFlash) {
        const char* first = IsInstantChallenge() ? "ICE" : "GMEDITOR";
        const char* second = IsInstantChallenge() ? "GMEDITOR" : "ICE";
        editorMovie = gpFlash->GetPlayer(first);
        if (!editorMovie)
            editorMovie = gpFlash->GetPlayer(second);
    }
    if (!editorMovie)
        editorMovie = GetHudMovie();
    if (mapCamera && editorMovie)
        mapCamera->ShowZoomLevel(editorMovie);
    InitEditorScreen();
    if (editorMovie) {
        parameterList.Bind(editorMovie, "/array");
        challengeList.Bind(editorMovie, "/array_list");
        // Each list takes its own code's messages ("loch", "para").
        flashGM.RemoveListener(&challengeList);
        flashGM.RemoveListener(&parameterList);
        flashGM.AddListener("loch", &challengeList);
        flashGM.AddListener("para", &parameterList);
    }
}

// Sends the movie its starting values. It also runs after a try-out, where it must put the menu
// back to where StartTestRun found it.
void GMInstantChallenge::InitEditorScreen()
{
    if (!editorMovie)
        return;
    editorMovie->SetVariableString("/:ChallengeName", ownName);
    editorMovie->SetVariableString("/:ChallengeDescription", ownDescription);
    if (IsInstantChallenge()) {
        // Counting starts at 1 and looks at every slot but the last: a bot counts if it has an id,
        // a human only if it is the local player. With one such slot there are 2 players, so a
        // stake of 200 shows rewards of 400.
        int32_t players = 1;
        for (uint32_t i = 0; i + 1 < InstantChallengeMeeting::kParticipants; ++i) {
            const MeetingParticipant& p = gInstantChallengeMeeting.participants[i];
            if (p.bot ? p.id != -1 : p.id == MeetingParticipant::kLocalPlayer)
                ++players;
        }
        editorMovie->SetVariableInt("/:ICE_Stake", gInstantChallengeMeeting.stake);
        editorMovie->SetVariableInt("/:ICE_Rewards", gInstantChallengeMeeting.stake * players);
        editorMovie->SetVariableInt("/:Length", 0);
        editorMovie->SetVariableInt("/:nb_players", players);
        editorMovie->SetVariableString("/:IsHost", "1");
        editorMovie->SetVariableString("/:IsConnectOK", "1");
        cursorShown = 1;
        playersShown = 1;
    }
    // Set by RestoreFromTest and used up here, so an ordinary opening does not jump to the
    // "back_test" label.
    if (returnedFromTest) {
        returnedFromTest = 0;
        const char* kind = KindName(int32_t(description.gmth.value));
        editorMovie->SetVariableString("/:WhatGM", kind ? kind : "");
        const int32_t mode = int32_t(description.gmpm.value);
        editorMovie->SetVariableString("/:WhatGMType", mode == GameModeDescription::kRunModeMulti  ? "multi"
                                                       : mode == GameModeDescription::kRunModeClub ? "club"
                                                                                                   : "solo");
        editorMovie->SetVariableString("/:GMEMenu", gChallengeEditorGlobals.menu);
        editorMovie->SetVariableInt("/:Step", gChallengeEditorGlobals.step);
        editorMovie->SetVariableString("/:ZoomLevel", gChallengeEditorGlobals.zoomLevel);
        editorMovie->GotoLabel("back_test", "/", true);
    }
    // Every kind but speed has a finish line in the menu.
    editorMovie->SetVariableInt("/:IsFinishLine", description.gmth.value != kKindSpeed ? 1 : 0);
}

bool GMInstantChallenge::ResetMenu()
{
    if (FlashPlayer* hud = GetHudMovie())
        hud->GotoFrame(0, "/", false);
    if (gpCamera)
        gpCamera->SetView(gpCamera->activeCameraId, 0, 1.0f);
    return true;
}

// Reads the chosen kind and type from the movie; a name it does not know, or no movie at all,
// gives a solo time attack.
void GMInstantChallenge::NewChallenge()
{
    char kindName[32] = {}, type[32] = {};
    if (editorMovie) {
        editorMovie->GetVariableText("/:WhatGM", kindName, sizeof kindName);
        editorMovie->GetVariableText("/:WhatGMType", type, sizeof type);
    }
    int32_t kind = kKindTimeAttack;
    if (!KindByName(kindName, &kind))
        kind = kKindTimeAttack;
    const int32_t mode = PlayerModeFor(kind, type);
    SetMechanism(mode, kind);
    // Kind and mode are set after the defaults, which would otherwise overwrite them.
    description.SetDefaults();
    description.gmth.SetValue(kind, false);
    description.gmpm.SetValue(mode, false);
    // (The challenge list is read again here once it is built.)
    description.GenerateCode();
    points.clear();
    RebuildRoute();
    RefreshChallengeState();
}

// In view state 0 the map stays and the cursor goes to the position; in states 1 and 2 the cursor
// sits mid-screen and the map moves beneath it. Other states ignore the call.
void GMInstantChallenge::FocusMapOn(const Vec4& position)
{
    if (viewState == 0) {
        // The cursor runs down the screen, the projection up it.
        float x = 0.0f, y = 0.0f;
        if (ProjectToMapScreen(position, &x, &y, nullptr)) {
            cursor.x = x;
            // A projected height of 0.25 becomes a cursor height of 0.75. If the projection fails,
            // the cursor stays where it is.
            cursor.y = 1.0f - y;
        }
    } else if (viewState == 1 || viewState == 2) {
        cursor.x = cursor.y = 0.5f;
        viewer.centre = Vec4{position.x, position.y, position.z, 1.0f};
    }
}

// True means that the challenge may be saved, not that it has been written: SaveStep does the
// writing in a later update and then lets the movies run again.
bool GMInstantChallenge::BeginSave()
{
    if (!challengeValid)
        return false;
    SetLevelOneMoviesPaused(true);
    // The waiting popup that carries the save is the message box's; without one, the save
    // starts at once in the editor.
    if (engine && engine->GetActiveGameMode() == GM_GAME_MODE_EDIT)
        saveRequested = 1;
    return true;
}

void GMInstantChallenge::StartTestRun()
{
    if (carStartEntity || carStartPlaced) {
        // The car start gives where the try-out begins.
        const Matrix44 start = carStartEntity ? carStartEntity->world : carStart;
        if (gpWorld)
            gpWorld->SetStartLocation(start.row[3]);
        LeaveTo(GM_MISSION, start);
    }
    // Notes where the menu stands, for InitEditorScreen to restore after the try-out.
    if (editorMovie) {
        editorMovie->GetVariableText("/:GMEMenu", gChallengeEditorGlobals.menu, sizeof gChallengeEditorGlobals.menu);
        editorMovie->GetVariableText("/:ZoomLevel", gChallengeEditorGlobals.zoomLevel,
                                     sizeof gChallengeEditorGlobals.zoomLevel);
        gChallengeEditorGlobals.step = editorMovie->GetVariableInt("/:Step");
    }
    StoreTestChallenge();
}

// Has two meanings: in the editor it begins a try-out of a valid challenge, and in a meeting it
// takes the stake and starts the race for real.
void GMInstantChallenge::StartChallenge()
{
    if (!IsInstantChallenge()) {
        if (challengeValid) {
            FinaliseLastPoint();
            StartTestRun();
        }
        return;
    }
    FinaliseLastPoint();
    UNIMPLEMENTED_ONCE(); // the other players' stakes
    IPlayerData* career = EditorCareer();
    // A hook, where one is set, replaces the player data for money, statistics and saving alike.
    // With neither, the money is 0 and so is the stake taken.
    const int32_t money = hooks.money ? hooks.money() : career ? career->GetDriver().GetMoney() : 0;
    const int32_t stake = TakenStake(money, gInstantChallengeMeeting.stake);
    if (hooks.addStatistic)
        hooks.addStatistic(kStatisticStakes, stake);
    else if (career)
        career->GetStatistics().Add(kStatisticStakes, stake);
    if (hooks.setMoney)
        hooks.setMoney(money - stake);
    else if (career)
        career->GetDriver().SetMoney(money - stake);
    if (hooks.requestSave)
        hooks.requestSave(1);
    else if (gpPlayerData)
        gpPlayerData->RequestSave(1);
    // The image must be stored before Exit, because the mission mode runs from it. Exit is called
    // directly here, without the wait for streaming that LeaveTo brings.
    StoreInstantChallenge();
    requestedMode = GM_MISSION;
    Exit();
}

// Builds the line shown under the menu from two database texts, one for the kind and one for solo
// or group play. A text that is not found leaves its half empty, and an overlong line is cut to
// the buffer.
void GMInstantChallenge::DescribeKind(FlashPlayer* sender)
{
    if (!sender)
        return;
    char kindName[32] = {}, type[32] = {};
    sender->GetVariableText("/:WhatGM", kindName, sizeof kindName);
    sender->GetVariableText("/:WhatGMType", type, sizeof type);
    const char* kindText = nullptr;
    for (const ChallengeKindRow& row : kChallengeKinds)
        if (strcasecmp(row.name, kindName) == 0)
            kindText = DatabaseText(0, row.textId);
    // One letter is enough: "club" and "multi" share a text, and any other type gets the second
    // one.
    const char* typeText = DatabaseText(11, (type[0] == 'c' || type[0] == 'm') ? 58436841 : 57436841);
    std::snprintf(descriptionText, sizeof descriptionText, "%s %s", kindText ? kindText : "", typeText ? typeText : "");
    sender->SetVariableString("/:m_TextDescription", descriptionText);
    sender->SetVariableString("/:IsGMLocked", strcasecmp(kindName, "driving") == 0 ? "2" : "1");
}

bool GMInstantChallenge::HandleCopyText(FlashPlayer* sender)
{
    if (!sender)
        return true;
    char field[8] = {};
    sender->GetVariableText("/:VariableClavier", field, sizeof field);
    char text[512] = {};
    sender->GetVariableText("/:TxtInput", text, sizeof text);
    // Typed text is kept only while the matching database parameter is negative; a value of zero
    // or more means a database text is chosen, and the input is dropped.
    if (field[0] == 'd' && description.dbd1.value < 0)
        CopyInputText(ownDescription, text);
    else if (field[0] == 'n' && description.dbna.value < 0)
        CopyInputText(ownName, text);
    return true;
}

namespace {

// A rectangle of stage pixels of the movie's four variables as screen fractions.
ScreenRectangle EditorStageRectangle(FlashPlayer* movie, const char* x, const char* y, const char* w, const char* h)
{
    float v[4] = {};
    const char* names[4] = {x, y, w, h};
    for (int32_t i = 0; i < 4; ++i)
        movie->GetVariableFloat(names[i], v[i]);
    // A movie without a resource gives a stage size of 0, which StageToScreen then receives as it
    // is.
    const int32_t stageWidth = movie->Resource() ? int32_t(movie->Resource()->StageWidth()) : 0;
    const int32_t stageHeight = movie->Resource() ? int32_t(movie->Resource()->StageHeight()) : 0;
    return StageToScreen(v[0], v[1], v[2], v[3], stageWidth, stageHeight, IsManagerWideScreen());
}

} // namespace

// Places the map and the small preview where the movie draws their frames, so it runs whenever the
// movie reports that its layout changed.
void GMInstantChallenge::LayoutMapViewports()
{
    FlashPlayer* movie = GetHudMovie() ? GetHudMovie() : editorMovie;
    if (!movie)
        return;
    ScreenRectangle map = EditorStageRectangle(movie, "/:map_x", "/:map_y", "/:map_width", "/:map_height");
    map.y = std::max(map.y, 0.0f);
    map.height = std::min(map.height, 1.0f);
    if (gpRender)
        gpRender->SetMainViewports(map.x, map.y, map.width, map.height);
    const ScreenRectangle view =
        EditorStageRectangle(movie, "/:ViewPort_x", "/:ViewPort_y", "/:ViewPort_width", "/:ViewPort_height");
    // The movie hides the preview by giving it no width. The earlier viewport stays stored in that
    // case.
    if (view.width == 0.0f) {
        preview.Hide();
        return;
    }
    preview.viewport[0] = view.x;
    preview.viewport[1] = view.y;
    preview.viewport[2] = view.width;
    preview.viewport[3] = view.height;
    // Width and height are screen fractions, so wide screens need a correction: 0.4 by 0.3 gives
    // about 1.333, and about 1.778 on a wide screen. The test keeps a zero height out of the
    // division.
    if (view.height > 0.0f)
        preview.camera.SetAspectRatio(view.width / view.height * (IsManagerWideScreen() ? 1.3333f : 1.0f));
}

// Turns the movie's edit zone into distances from the left, top, right and bottom screen edges,
// which the cursor's edge test uses. With the viewport at 0, a zone at x 0.1 and 0.7 wide leaves a
// right margin of 0.2.
void GMInstantChallenge::SetEditZone()
{
    FlashPlayer* movie = GetHudMovie() ? GetHudMovie() : editorMovie;
    if (!movie)
        return;
    const ScreenRectangle zone = EditorStageRectangle(movie, "/:zoed_x", "/:zoed_y", "/:zoed_width", "/:zoed_height");
    float vx = 0.0f, vy = 0.0f;
    if (RenderScene* near = gpRender ? gpRender->GetScene(kSceneNear) : nullptr; near && near->viewport) {
        vx = near->viewport->x;
        vy = near->viewport->y;
    }
    cursor.margins[0] = vx + zone.x;
    cursor.margins[1] = vy + zone.y;
    cursor.margins[2] = 1.0f - (vx + zone.x + zone.width);
    cursor.margins[3] = 1.0f - (vy + zone.y + zone.height);
}

// Centres the map halfway between the start and the last other point in the list: x 100 and x 300
// give 200. An end that is missing is replaced by the current centre, so an empty challenge does
// not move the map.
void GMInstantChallenge::FrameChallenge()
{
    if (!mapCamera)
        return;
    // The map viewer keeps the camera's centre.
    Vec4 a = viewer.centre, b = viewer.centre;
    for (const EntityCheckPoint* point : points) {
        if (!point)
            continue;
        (point->kind == EntityCheckPoint::kKindStart ? a : b) = point->world.row[3];
    }
    mapCamera->SetZoomLevel(mapCamera->zoomLevel, 3);
    viewer.centre = Vec4{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, 1.0f};
}

// Zooms towards the cursor. The centre moves only if the camera accepted the step, so at the
// closest level the map stays still.
void GMInstantChallenge::ZoomMapIn()
{
    if (!mapCamera || !mapCamera->ZoomIn())
        return;
    viewer.centre = cursorFrame.row[3];
    viewer.centre.w = 1.0f;
    if (editorMovie)
        mapCamera->ShowZoomLevel(editorMovie);
}

void GMInstantChallenge::ZoomMapOut()
{
    if (!mapCamera)
        return;
    mapCamera->ZoomOut();
    if (editorMovie)
        mapCamera->ShowZoomLevel(editorMovie);
}

// Fills the four values in the order left, right, up, down. Without a configuration or an action
// the value is 0, which leaves panning to the cursor's own keys.
void GMInstantChallenge::ReadMapPanActions(float (&pan)[4])
{
    const char* names[4] = {"MAP_LEFT", "MAP_RIGHT", "MAP_UP", "MAP_DOWN"};
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    for (int32_t i = 0; i < 4; ++i) {
        const InputAction* action = config ? config->FindAction(names[i]) : nullptr;
        pan[i] = action ? action->GetValueInRange(0.3f, 1.0f) : 0.0f;
    }
}

// Moves the camera by the input and then hands the viewer a centre kept inside the map. Nothing
// moves while the cursor is inactive, as it is during a leave.
void GMInstantChallenge::UpdateMapCamera(float dt, const float (&pan)[4])
{
    if (!cursorActive || !mapCamera)
        return;
    if (IsInstantChallenge() && !IsLocalHost())
        return;
    constexpr float kPanScale = 2142.857f;
    const int8_t* keys = cursor.panKeys;
    // Actions and cursor keys add up, and opposite directions cancel out.
    const float h = (pan[1] - pan[0] - float(keys[0] != 0) + float(keys[1] != 0)) * kPanScale;
    const float v = (pan[3] - pan[2] - float(keys[2] != 0) + float(keys[3] != 0)) * kPanScale;
    Vec4 centre = mapCamera->GetCenter();
    if (h != 0.0f || v != 0.0f) {
        const float a = mapCamera->heading * (3.14159265f / 180.0f); // kept in degrees
        const float f = mapCamera->GetPanSpeed() * dt;
        // Turns the movement by the camera's heading so that right on the screen stays right: at 0
        // degrees it moves along x, at 90 degrees along negative z.
        centre.x += f * (h * std::cos(a) + v * std::sin(a));
        centre.z += f * (-h * std::sin(a) + v * std::cos(a));
        mapCamera->SetCenter(centre);
    }
    // During a zoom the viewer keeps its own centre, so the target set by ZoomMapIn is not
    // overwritten with the camera's passing position.
    if (mapCamera->IsZooming())
        return;
    const int32_t level = mapCamera->zoomLevel;
    if (level == 4 && IsInstantChallenge())
        return;
    // The rectangle holds lowest x, lowest z, highest x and highest z, and zoom level 5 has one of
    // its own. Each low value must not exceed its high one, or std::clamp is undefined.
    const float* r = level == 5 ? viewer.scroll.rectangle5 : viewer.scroll.rectangle;
    viewer.centre = Vec4{std::clamp(centre.x, r[0], r[2]), centre.y, std::clamp(centre.z, r[1], r[3]), centre.w};
}

bool GMInstantChallenge::CurrentCarFits()
{
    if (hooks.currentCarFits)
        return hooks.currentCarFits();
    uint32_t carId = 0;
    if (!SpotsCurrentCarId(&carId))
        return true; // no current car counts as passing
    bool levelTooLow = false, currentFits = false, otherFits = false;
    // Three answers come back but only the current car's counts, as the try-out is driven in that
    // car.
    description.EvaluateRequirements(&levelTooLow, &currentFits, &otherFits);
    return currentFits;
}

// The sign of steps gives the direction: -10 goes back ten texts and 1 goes on by one. Without a
// text the movie's field is emptied.
void GMInstantChallenge::StepDatabaseText(bool name, int32_t steps)
{
    GameParameterDBString& text = name ? description.dbna : description.dbd1;
    const char* shown = steps >= 0 ? text.StepForward(steps) : text.StepBack(-steps);
    if (editorMovie)
        editorMovie->SetVariableString("/:TxtInput", shown ? shown : "");
}

// Messages are four-letter codes from the movie. Those not known here go on to the base mode, so a
// new code needs a case before the default.
bool GMInstantChallenge::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    switch (message) {
    case FlashCode("mcof"):
        cursor.frozen = 1;
        return true;
    case FlashCode("mcon"):
        cursor.frozen = 0;
        return true;
    case FlashCode("mapb"):
    case FlashCode("mapl"):
        LayoutMapViewports();
        return true;
    case FlashCode("zoed"):
        SetEditZone();
        return true;
    case FlashCode("zoin"):
        ZoomMapIn();
        return true;
    case FlashCode("zoou"):
        ZoomMapOut();
        return true;
    case FlashCode("plca"):
        FrameChallenge();
        cursorShown = 0;
        return true;
    case FlashCode("emin"):
        if (description.gmth.value == kKindSpeed && !description.ChST.value) {
            // A speed challenge without radars keeps only its start.
            for (int32_t i = 1; i < kRouteRecords; ++i)
                route[i] = RoutePoint{};
            routeCount = std::min(routeCount, 1);
            // Walks over a copy, because destroying a point may take it out of the list being
            // walked.
            for (EntityCheckPoint* point : std::vector<EntityCheckPoint*>(points))
                if (point && point->kind != EntityCheckPoint::kKindStart)
                    DestroyPoint(point);
        }
        cursorActive = 1;
        cursorShown = 1;
        challengeValid = 0;
        deroulLabel[0] = 0;
        RefreshChallengeState();
        return true;
    case FlashCode("emou"):
        preview.Hide();
        cursorActive = 0;
        cursorShown = 0;
        return true;
    case FlashCode("clav"):
        return HandleCopyText(movie);
    case FlashCode("nech"):
        if (movie) {
            movie->SetVariableString("/:IsOverwriteGME", "0");
            movie->SetVariableString("/:IsMultiTab", "2");
            movie->SetVariableString("/:GME_Help", " ");
        }
        NewChallenge();
        gChallengeEditor.validated = 0;
        gChallengeEditor.modified = 0;
        return true;
    case FlashCode("goch"):
        StartChallenge();
        return true;
    case FlashCode("edch"):
        if (movie) {
            movie->SetVariableString("/:IsOverwriteGME", "1");
            movie->SetVariableString("/:IsMultiTab", "2");
        }
        LoadSelectedChallenge();
        // The validated state comes from the file's TEST value, which "save" writes, so a
        // challenge proven once stays proven after loading.
        gChallengeEditor.validated = description.TEST.value ? 1 : 0;
        gChallengeEditor.modified = 0;
        if (editorMovie)
            editorMovie->GotoLabel(gChallengeEditor.validated ? "green" : "red", "/infos/fire", true);
        return true;
    case FlashCode("delc"):
        DeleteSelectedChallenge();
        return true;
    case FlashCode("gofr"):
        LeaveTo(GM_FREE_RIDE, gChallengeEditorGlobals.freeRidePosition);
        return true;
    case FlashCode("test"):
        // An invalid challenge is ignored without a word; a car that does not meet the
        // requirements brings up a popup instead of the try-out.
        if (challengeValid) {
            if (CurrentCarFits()) {
                FinaliseLastPoint();
                StartTestRun();
            } else {
                const char* text = DatabaseText(0, kCarRefusedText);
                if (hooks.messagePopup)
                    hooks.messagePopup(text ? text : "");
                else if (InputUiHooks* ui = GetInputUiHooks(); ui && ui->HasPopupService())
                    ui->OpenMessagePopup(0, text ? text : "", nullptr);
            }
        }
        return true;
    case FlashCode("ne10"):
    case FlashCode("nena"):
    case FlashCode("pr10"):
    case FlashCode("prna"):
    case FlashCode("nede"):
    case FlashCode("prde"): {
        // Six codes share one step: the name or the description, forward or back, by one or ten.
        // "pr10" gives the name, back, by 10, so the call gets -10.
        const bool name = message != FlashCode("nede") && message != FlashCode("prde");
        const bool forward = message == FlashCode("ne10") || message == FlashCode("nena") || message == FlashCode("nede");
        const int32_t steps = message == FlashCode("ne10") || message == FlashCode("pr10") ? 10 : 1;
        StepDatabaseText(name, forward ? steps : -steps);
        return true;
    }
    case FlashCode("degm"):
        DescribeKind(movie);
        return true;
    case FlashCode("save"): {
        // Must come before the save begins, since the description's parameters are what the file
        // keeps.
        description.TEST.SetValue(gChallengeEditor.validated, false);
        const bool begun = BeginSave();
        if (movie) {
            movie->SetVariableString("/:SaveMessage", begun ? "SAVE SUCCESSFUL" : "SAVE FAILED");
            movie->SetVariableString("/:IsSaveOver", "1");
        }
        return true;
    }
    case FlashCode("qugm"):
        if (editorMovie)
            editorMovie->SetVariableString("/:IsModified", gChallengeEditor.modified ? "1" : "0");
        return true;
    case FlashCode("sbdd"):
        if (editorMovie)
            editorMovie->SetVariableString("/:IsDesigner", gFreerideSettings.gmeDesigner ? "1" : "0");
        return false;
    case FlashCode("pain"):
        pauseOpen = 1;
        return true;
    case FlashCode("paou"): {
        pauseOpen = 0;
        char where[16] = {};
        if (movie)
            movie->GetVariableText("/:WhereTo", where, sizeof where);
        if (std::strcmp(where, "quit") == 0)
            LeaveTo(GM_FREE_RIDE, gChallengeEditorGlobals.freeRidePosition);
        else if (std::strcmp(where, "rest") == 0)
            ResetMenu();
        return true;
    }
    case FlashCode("rest"):
        ResetMenu();
        return true;
    case FlashCode("chkp"):
    case FlashCode("chki"):
    case FlashCode("fish"):
        return SpotQuery(message, movie);
    case FlashCode("delp"):
        // The hovered pointer counts only while its flag says that a point is under the cursor;
        // otherwise DeletePoint gets null.
        DeletePoint((hoverFlags & kHoverPoint) ? hovered : nullptr);
        return true;
    case FlashCode("erch"):
        EraseAllPoints();
        return true;
    case FlashCode("sens"):
        if (EntityCheckPoint* start = FindStartPoint()) {
            // Turning the start round changes the challenge, so an earlier successful try-out no
            // longer proves it and the movie goes back to red.
            gChallengeEditor.modified = 1;
            gChallengeEditor.validated = 0;
            FlipPoint(start->world);
            start->SetTransformAndNode(start->world, true);
            // Worked out from the start's frame after it has been flipped, so the car faces the
            // new way. The entity, if there is one, follows.
            carStart = CarStartFor(start->world);
            if (carStartEntity)
                carStartEntity->SetTransformAndNode(carStart, true);
            if (editorMovie)
                editorMovie->GotoLabel("red", "/infos/fire", true);
        }
        return true;
    case FlashCode("loop"):
        if (hovered && finishPlaced) {
            gChallengeEditor.modified = 1;
            gChallengeEditor.validated = 0;
            // Choosing the current loop point again switches the loop off; choosing another moves
            // it. With lcpi at 3, a point of index 3 ends the loop, while index 5 keeps it on and
            // sets lcpi to 5.
            if (description.loop35.value && hovered->index == description.lcpi.value) {
                description.loop35.SetValue(0, true);
            } else {
                description.loop35.SetValue(1, true);
                description.lcpi.SetValue(hovered->index, false);
            }
            RefreshChallengeState();
        }
        return true;
    case FlashCode("icsp"):
        PlaceInstantFinish(nullptr);
        return true;
    case FlashCode("setp"):
        ConfirmPoint();
        return true;
    case FlashCode("movp"):
        RequestMove();
        return true;
    case FlashCode("insp"):
        InsertAtCursor();
        return true;
    case FlashCode("canp"):
        CancelFinish();
        return true;
    case FlashCode("boou"):
    case FlashCode("afbo"):
    case FlashCode("boin"):
    case FlashCode("bona"):
    case FlashCode("newb"): {
        // The bookmark manager takes its message as an array of words, so the code is wrapped in
        // one of length 1.
        const uint32_t words[1] = {message};
        bookmark.OnFlashMessage(words);
        return true;
    }
    case FlashCode("icok"):
        if (IsInstantChallenge())
            for (const MeetingParticipant& p : gInstantChallengeMeeting.participants)
                if (p.id != -1) {
                    UNIMPLEMENTED_ONCE(); // the other players' confirmation
                    break;
                }
        return true;
    case FlashCode("goto"):
    case FlashCode("neva"):
    case FlashCode("prva"):
        return true;
    default:
        return GameModeWorld::OnFlashMessage(message, movie);
    }
}

void GMInstantChallenge::DrawDebugMenu(float /*delta*/)
{
    // ImGui needs a bool to edit, so the flag goes through a local copy and is written back only
    // in the frame in which the box is clicked.
    bool show = showPreview != 0;
    if (ImGui::Checkbox("Show cut checkpoint preview", &show))
        showPreview = show ? 1 : 0;
}
