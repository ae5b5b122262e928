/*
 * Runs the first-play tutorial as a state machine over a step number, and loads the
 * extra-challenge cinematic banks. Update takes up the saved step once player data is there; from
 * then on game events, such as a rented car or an entered dealer, call GoToStep, which leaves the
 * old step, saves the new one and runs its entry actions. Those end and request game modes, enter
 * spots or aim the guide marker. Step 0 means not started, so entering from it is a resume and has
 * to rebuild position and rental. ShowStepMessage turns step 12 into 13, the finished state.
 */
#include "game/scenaric/scenaric_tutorial.h"

#include "ai/ai_math.h"
#include "ai/ai_road_lookup.h"
#include "core/logger.h"
#include "core/matrix44.h"
#include "core/vec4.h"
#include "database/db_tables.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "game/gm_base.h"
#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/gs_tutorial.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_road_discovery.h"
#include "world/gs_world.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Indexed by step: 4 to 12 have a message, so step 7 gives "tut_map", while 0 to 3 and 13 give
// null and show nothing.
constexpr const char* kTutorialStepMessages[14] = {
    nullptr,         nullptr,       nullptr,    nullptr,      "tut_rental_pc", "tut_fr1",  "tut_realtor",
    "tut_map",       "tut_cardeal", "tut_fr2",  "tut_challenge", "tut_fr3",    "tut_home", nullptr,
};

// The placeholder text of the tutorial table: a row holding it has no message.
constexpr uint64_t kTutorialPlaceholderText = 5373334;

// Needs a popup movie that has the "/avert" sprite and a popup that is closed. It returns false as
// well when the table is not usable, the name is unknown or its row holds the placeholder text.
bool TutorialDefaultShowMessage(const char* name)
{
    if (!gpFlashPopup || !gpFlashPopup->GetMovie() || !gpFlashPopup->GetMovie()->HasSprite("/avert") ||
        gpFlashPopup->IsOpen() != FlashPopup::kClosed)
        return false;
    if (!gpDatabase || !gpDatabase->IsLoaded() || !gpDatabase->RowsUsable(kDbTutorials))
        return false;
    const char* placeholder = gpDatabase->GetString(kDbTutorials, kTutorialPlaceholderText);
    for (const TutorialRow& row : GSTutorial::ReadDatabaseRows()) {
        if (row.name != name || (placeholder && row.text == placeholder))
            continue;
        // The popup keeps the text pointer: the database row's own text outlives it.
        for (uint32_t i = 0;; ++i) {
            const uint8_t* raw = gpDatabase->Row(kDbTutorials, i);
            // A null row marks the end of the table; apart from a match it is the only way out of
            // this loop.
            if (!raw)
                break;
            const DbLayout& layout = gpDatabase->Layout(kDbTutorials);
            const char* rowName = layout.Text(raw, TutorialField::name);
            const char* text = layout.Text(raw, TutorialField::text);
            // Name and text must both match, so if two rows share a name, the one that passed the
            // placeholder test above is the one shown.
            if (rowName && text && row.name == rowName && row.text == text) {
                gpFlashPopup->Open(0, 0, 0, nullptr, nullptr, nullptr, 0, text, false, false, FlashPopup::kTutorial);
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The hooks are built on the first call and shared by all callers. Entries start empty, which
// selects the services.
ScenaricTutorialHooks& GetScenaricTutorialHooks()
{
    static ScenaricTutorialHooks hooks;
    return hooks;
}

const char* ScenaricTutorial::StepMessage(int32_t n)
{
    return n >= 0 && n < 14 ? kTutorialStepMessages[n] : nullptr;
}

// Setting the step to 0 makes the next Update read the saved record again. The resolved spots and
// the rented car are kept; only the chosen house is forgotten.
void ScenaricTutorial::Reset()
{
    step = 0;
    paused = false;
    houseSpot = nullptr;
    spotIndex = 0;
}

void ScenaricTutorial::InitSpots(const SpotTable& table)
{
    ResolveSpots(table);
    paused = false;
    step = 0;
}

void ScenaricTutorial::ResolveSpots(const SpotTable& table)
{
    rentalSpot = table.Find(kRentalKey);
    realtorSpot = table.Find(kRealtorKey);
    for (size_t i = 0; i < 3; ++i)
        dealerSpots[i] = table.Find(kDealerKeys[i]);
    challengeSpot = table.Find(kChallengeKey);
}

int32_t ScenaricTutorial::ActiveMode() const
{
    if (const auto& hook = GetScenaricTutorialHooks().activeMode)
        return hook();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

void ScenaricTutorial::EndMode()
{
    if (const auto& hook = GetScenaricTutorialHooks().endMode)
        return hook();
    if (gpGameMode)
        gpGameMode->Exit();
}

void ScenaricTutorial::RequestMode(int32_t mode)
{
    if (const auto& hook = GetScenaricTutorialHooks().requestMode)
        return hook(mode);
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(mode);
}

// Looks the spot up by its key in the world table, so the result is an index there. Without a spot
// or a scenario service it is -1.
int32_t ScenaricTutorial::IndexOfSpot(const uint8_t* spot) const
{
    if (!spot || !gpScenaric)
        return -1;
    return gpScenaric->GetSpotTables().world.IndexOf(SpotData::Key(spot));
}

void ScenaricTutorial::SaveRecord()
{
    // The record has one extra number whose meaning depends on the step: entering step 5 with car
    // 42 stores (5, 42), step 9 stores (9, spotIndex), and step 6 stores (6, 0). Update must
    // decode it by the same rule.
    const int32_t data = step == 5 ? int32_t(rentedCar) : (step == 8 || step == 9) ? spotIndex : 0;
    if (const auto& hook = GetScenaricTutorialHooks().saveRecord)
        return hook(step, data);
    Driver* driver = gpGarage ? const_cast<Driver*>(gpGarage->GetDriver()) : nullptr;
    if (!driver)
        return;
    driver->tutorialStep = uint32_t(step);
    driver->tutorialSubStep = data;
    driver->Notify(0);
}

void ScenaricTutorial::Update(float)
{
    // Only step 0 gets past this test, so the record is taken up once; a finished tutorial loads
    // as 13 and is left alone afterwards.
    if (step != 0 || gScenaricSettings.scenarioTutorialOff)
        return;
    int32_t saved = 0;
    int32_t data = 0;
    if (const auto& hook = GetScenaricTutorialHooks().loadRecord) {
        // Without player data the step stays 0, so the next Update tries again.
        if (!hook(&saved, &data))
            return;
    } else {
        const Driver* driver = gpGarage ? gpGarage->GetDriver() : nullptr;
        if (!driver || !driver->IsValid())
            return;
        saved = int32_t(driver->tutorialStep);
        data = driver->tutorialSubStep;
    }
    // The extra number must be put back before GoToStep, which saves the record again from these
    // fields and then uses them to enter the step.
    if (saved == 5)
        rentedCar = uint32_t(data);
    if (saved == 8 || saved == 9)
        spotIndex = data;
    // A saved step of 0 means a new player, who starts at step 2.
    GoToStep(saved != 0 ? saved : 2);
}

// The order matters: SaveRecord reads the step field, so it is set first, and fields such as
// rentedCar or spotIndex must be filled before this call. EnterStep comes last because it may call
// GoToStep again, as a resumed step 8 does.
void ScenaricTutorial::GoToStep(int32_t newStep)
{
    const int32_t old = step;
    LeaveStep(old);
    step = newStep;
    LOG_INFO("Tutorial step %d -> %d\n", old, newStep);
    SaveRecord();
    EnterStep(newStep, old);
}

void ScenaricTutorial::LeaveStep(int32_t old)
{
    // Steps 5, 9 and 11 are the ones that aim the guide marker through SetGuideTarget; emptying
    // its name undoes that.
    if ((old == 5 || old == 9 || old == 11) && gpScenaric)
        gpScenaric->mapMarkers[2].name = "";
}

void ScenaricTutorial::EnterStep(int32_t n, int32_t previous)
{
    // Only Update calls GoToStep while the step is 0 in the normal course, so a previous step of 0
    // marks a tutorial taken up from the save.
    const bool resumed = previous == 0;
    switch (n) {
    case 2:
        EndMode();
        RequestMode(GM_INTRO);
        break;
    case 3:
        // The request is filled before free ride is asked for, because LoadIntroCinematic reads
        // its folder, bank and cinematic names at step 3.
        if (gpScenaric)
            gpScenaric->SetPendingRequest("Scenarics\\Cinematics\\", "tutorial_intro", "C_INTRO", GM_FREE_RIDE,
                                          nullptr);
        EndMode();
        RequestMode(GM_FREE_RIDE);
        break;
    case 4:
        EnterTutorialSpot(rentalSpot);
        if (rentalSpot) {
            if (const auto& hook = GetScenaricTutorialHooks().discoverRoad)
                hook(rentalSpot);
            else if (auto* record = const_cast<SavedRoadDiscovery*>(SavedRoadDiscovery::Current()))
                record->DiscoverSpotRoad(SpotData::Kind(rentalSpot), SpotData::SubKind(rentalSpot),
                                         SpotData::RoadId(rentalSpot), SpotData::Segment(rentalSpot));
        }
        break;
    case 5:
        // After a live rental the player already has the car and only needs the new target. A
        // resumed one is placed by the rental spot and given the car again.
        if (resumed) {
            PlaceNearSpot(rentalSpot, true);
            // The record holds the car but not the time left, so a resumed rental starts again
            // with 600 seconds.
            rentalSeconds = 600;
            if (gpScenaric && rentalSpot)
                gpScenaric->currentSpotIndex = IndexOfSpot(rentalSpot);
            if (const auto& hook = GetScenaricTutorialHooks().rentCar)
                hook(rentedCar, rentalSeconds);
            else if (gpGarage)
                gpGarage->PutRentalCar(rentedCar, float(rentalSeconds), 0, 0, 0);
        }
        SetGuideTarget(realtorSpot);
        if (resumed)
            RestartFreeRide();
        break;
    case 6:
        EnterTutorialSpot(realtorSpot);
        break;
    case 7:
        // Stays set until the map mode collects it with TakeMapFlag.
        mapFlag = true;
        EndMode();
        RequestMode(GM_MAP);
        break;
    case 8:
        // A dealer visit is not resumed: a saved 8 goes back to the map, so the record is written
        // as (8, index) and then as (7, 0).
        if (resumed) {
            spotIndex = 0;
            GoToStep(7);
        }
        break;
    case 9:
        if (resumed) {
            // Here spotIndex is the place stored by OnCarBought, so the player restarts by the
            // dealer; a negative index leaves the start placement alone.
            const uint8_t* from = gpScenaric && spotIndex >= 0
                                      ? gpScenaric->GetSpotTables().world.Record(uint32_t(spotIndex))
                                      : nullptr;
            if (from)
                PlaceNearSpot(from, false);
        }
        SetGuideTarget(challengeSpot);
        if (resumed)
            RestartFreeRide();
        break;
    case 10:
        // In a live run the player has just driven into the challenge, so only a resume has to
        // enter it.
        if (resumed)
            EnterTutorialSpot(challengeSpot);
        break;
    case 11: {
        if (resumed)
            PlaceNearSpot(challengeSpot, true);
        uint64_t house = 0;
        if (const auto& hook = GetScenaricTutorialHooks().currentHouseKey)
            house = hook();
        else if (const Driver* driver = gpGarage ? gpGarage->GetDriver() : nullptr)
            house = driver->GetCurrentHouse();
        // With no current house, or no world entry for its key, no marker is set, but a resumed
        // run still restarts free ride.
        if (const uint8_t* home = house && gpScenaric ? gpScenaric->GetSpotTables().world.Find(house) : nullptr) {
            // The house chosen at the agency is kept for this run only: a restart, or a run that
            // took up the career after the agency, knows the home by the driver alone, and
            // without it every spot, the home too, would stay blocked.
            if (!houseSpot)
                houseSpot = home;
            SetGuideTarget(home);
        }
        if (resumed)
            RestartFreeRide();
        break;
    }
    default:
        break;
    }
}

void ScenaricTutorial::EnterTutorialSpot(const uint8_t* spot)
{
    // A retail table without the spot: nothing to enter (the step is still kept).
    if (!spot)
        return;
    if (const auto& hook = GetScenaricTutorialHooks().enterSpot)
        hook(spot);
    else
        SpotData::Enter(spot, false);
    // OnDealerMapRequested and OnCarBought read this index later to learn where the player is.
    if (gpScenaric)
        gpScenaric->currentSpotIndex = IndexOfSpot(spot);
}

void ScenaricTutorial::PlaceNearSpot(const uint8_t* spot, bool turned)
{
    if (!spot)
        return;
    if (const auto& hook = GetScenaricTutorialHooks().placeNearSpot)
        return hook(spot, turned);
    AiFrame frame;
    // Asks for a road frame 10 units behind the spot.
    AiGetRoadFrameBehind(AiPoint(SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot)), &frame, 10.0f);
    Matrix44 start;
    for (int r = 0; r < 4; ++r)
        start.row[r] = frame.row[r];
    // Two axes are negated, not one, which keeps the frame's handedness: side (1, 0, 0) and
    // forward (0, 0, 1) become (-1, 0, 0) and (0, 0, -1). Rows 1 and 3 stay as they are.
    if (turned) {
        // Half a turn about the vertical axis: the side and forward axes point the other way.
        start.row[0] = Vec4{-start.row[0].x, -start.row[0].y, -start.row[0].z, start.row[0].w};
        start.row[2] = Vec4{-start.row[2].x, -start.row[2].y, -start.row[2].z, start.row[2].w};
    }
    if (gpWorld)
        gpWorld->SetStartMatrix(start);
}

void ScenaricTutorial::SetGuideTarget(const uint8_t* spot)
{
    // The sector table is told even of a null spot, whereas the marker below keeps its old values
    // in that case.
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.ShowOnly(spot);
    if (!spot || !gpScenaric)
        return;
    GSScenaric::MapMarker& target = gpScenaric->mapMarkers[2];
    target.x = SpotData::X(spot);
    target.y = SpotData::Y(spot);
    target.z = SpotData::Z(spot);
    target.w = 1.0f;
    target.name = "finish";
}

void ScenaricTutorial::RestartFreeRide()
{
    EndMode();
    RequestMode(GM_MAP);
    RequestMode(GM_FREE_RIDE);
}

void ScenaricTutorial::MarkTutorialSeen()
{
    if (const auto& hook = GetScenaricTutorialHooks().markSeen)
        return hook();
    // The achievements record keeps no tutorial flag (the README's "What it does not do
    // yet"): without the hook nothing is marked.
}

// A null spot is blocked at the steps that restrict spots, even when the step's own spot was not
// found and is null too. At other steps nothing is blocked.
bool ScenaricTutorial::IsSpotBlocked(const uint8_t* spot) const
{
    switch (step) {
    case 5: return spot != realtorSpot || !spot;
    case 7:
    case 8: return !spot || (spot != dealerSpots[0] && spot != dealerSpots[1] && spot != dealerSpots[2]);
    case 9: return spot != challengeSpot || !spot;
    case 11: return spot != houseSpot || !spot;
    default: return false;
    }
}

bool ScenaricTutorial::GetMapTarget(const void* mapMode, Vec4* out, bool select)
{
    if (!mapMode || !out || step != 7)
        return false;
    const uint8_t* found = nullptr;
    // The loop does not stop at the match, because the roads of all the dealers found in the table
    // are to be discovered.
    for (const uint8_t* dealer : dealerSpots) {
        if (!dealer)
            continue;
        if (auto* record = const_cast<SavedRoadDiscovery*>(SavedRoadDiscovery::Current()))
            record->DiscoverSpotRoad(SpotData::Kind(dealer), SpotData::SubKind(dealer), SpotData::RoadId(dealer),
                                     SpotData::Segment(dealer));
        // Matches the dealer whose world index was stored when the map was asked for.
        if (!found && IndexOfSpot(dealer) == spotIndex)
            found = dealer;
    }
    // The fallback point still counts as a target and returns true, but no spot is selected for
    // it.
    if (!found) {
        *out = Vec4{kMapFallback[0], kMapFallback[1], kMapFallback[2], kMapFallback[3]};
        return true;
    }
    if (select) {
        if (const auto& hook = GetScenaricTutorialHooks().selectSpot)
            hook(found);
        else if (gpMngSpots)
            gpMngSpots->SelectSpot(found);
    }
    *out = Vec4{SpotData::X(found), SpotData::Y(found), SpotData::Z(found), 1.0f};
    return true;
}

void ScenaricTutorial::SetMovieFlags(FlashPlayer* movie)
{
    if (movie) {
        movie->SetVariableString("/:IsTutorial", IsRunning() ? "1" : "0");
        movie->SetVariableString("/:IsMapForTuto", IsRunning() ? "0" : "1");
        movie->SetVariableInt("/:IsMapQuit", step == 7 ? 0 : 1);
    }
    // Steps 4, 5 and 9 do not show their message from here; OnFreeRideCinematicEnd can show it.
    // The call comes after the flags are written, since at step 12 it finishes the tutorial and
    // IsRunning turns false.
    if (step != 4 && step != 5 && step != 9)
        ShowStepMessage();
}

void ScenaricTutorial::SetPaused(bool pause)
{
    // Step 2 ignores the call altogether, so even the paused field keeps its value.
    if (step == 2)
        return;
    paused = pause;
    // The level-1 movies stop with the popup, except in free ride, whose HUD keeps playing, and
    // in the shop scenes unless the scene has held its movies for the tutorial.
    const int32_t mode = ActiveMode();
    const bool sceneMode = mode == GM_SHOP || mode == GM_GOODIES || mode == GM_DRIVE_IN || mode == GM_ESTATES;
    if (mode != GM_FREE_RIDE && (!sceneMode || SceneHoldsMovies()) && gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kPause, 1u << 1, !pause);
    // Only the HUD depends on a running tutorial; the physics hold below is passed on in any case.
    if (IsRunning())
        HoldWorldHud(pause);
    HoldPhysics(pause);
}

bool ScenaricTutorial::SceneHoldsMovies() const
{
    if (const auto& hook = GetScenaricTutorialHooks().sceneHoldsMovies)
        return hook();
    return gpGameModeScene && gpGameModeScene->AreMoviesHeldForTutorial();
}

void ScenaricTutorial::HoldWorldHud(bool held)
{
    if (const auto& hook = GetScenaricTutorialHooks().holdWorldHud) {
        hook(held);
        return;
    }
    if (gpGameModeWorld)
        gpGameModeWorld->ShowHud(held);
}

void ScenaricTutorial::HoldPhysics(bool held)
{
    if (const auto& hook = GetScenaricTutorialHooks().holdPhysics)
        return hook(held);
    if (gpPhysics)
        gpPhysics->playerHoldRequest = held ? 1 : 0;
}

void ScenaricTutorial::ShowStepMessage()
{
    if (step == 0 || step == kFinished || ActiveMode() == GM_LOGIN)
        return;
    // A pause holds back the message only: step 12 still finishes below, whether or not its popup
    // was shown.
    if (const char* message = StepMessage(step); message && !paused) {
        if (const auto& hook = GetScenaricTutorialHooks().showMessage)
            hook(message);
        else
            TutorialDefaultShowMessage(message);
    }
    if (step != 12)
        return;
    // Sets the step directly instead of through GoToStep, so no leave or enter actions run; the
    // record becomes (13, 0).
    step = kFinished;
    LOG_INFO("Tutorial step 12 -> %d: finished\n", kFinished);
    SaveRecord();
    if (gpScenaric) {
        SectorSpotTable& sectors = gpScenaric->GetSpotTables().sectors;
        sectors.ShowOnly(nullptr);
        sectors.RefreshMarkers();
        sectors.ShowMarkers(true);
    }
    MarkTutorialSeen();
}

Entity* ScenaricTutorial::LoadIntroCinematic()
{
    if (step != 3 || !gpScenaric)
        return nullptr;
    GSScenaric::PendingCinematic& request = gpScenaric->pendingCinematic;
    // Cleared before loading, so the request counts as taken even if the bank fails to load.
    request.flag = false;
    std::string folder = request.folder;
    // The folder set at step 3 already ends in a backslash; one is added only to a non-empty
    // folder without a separator.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    gpScenaric->RegisterBank(&cinematicBank);
    if (!gpScenaric->LoadBank(folder.c_str(), request.bankName.c_str(), &cinematicBank))
        return nullptr;
    return cinematicBank.FindEntity(EntityCode::kCINE, request.cinematicName.c_str());
}

void ScenaricTutorial::Advance()
{
    // The limit is 12, so step 11 moves to 12 but 12 stays: finishing belongs to ShowStepMessage,
    // which also restores the spot markers.
    if (IsRunning() && step < kFinished - 1)
        GoToStep(step + 1);
}

void ScenaricTutorial::OnIntroDone()
{
    MarkTutorialSeen();
    GoToStep(4);
}

void ScenaricTutorial::OnAvatarConfirmed()
{
    if (IsRunning())
        GoToStep(4);
}

void ScenaricTutorial::OnFreeRideCinematicEnd()
{
    if (!IsRunning())
        return;
    // At step 3 the cinematic that ended is the tutorial's own, so its bank is given back before
    // moving on. After other cinematics the current step's message is shown.
    if (step == 3) {
        if (cinematicBank.state != ScenaricBank::kEmpty && cinematicBank.state != 7 && gpScenaric)
            gpScenaric->UnloadBank(&cinematicBank);
        GoToStep(4);
    } else {
        ShowStepMessage();
    }
}

void ScenaricTutorial::OnCarRented(uint32_t carId, int32_t seconds)
{
    if (!IsRunning())
        return;
    // Stored before GoToStep, which writes the car into the record for step 5.
    rentedCar = carId;
    rentalSeconds = seconds;
    GoToStep(5);
}

void ScenaricTutorial::OnRealtorEntered()
{
    // The step test keeps a repeated event from entering the agency again, since entering step 6
    // itself enters the spot.
    if (IsRunning() && step != 6)
        GoToStep(6);
}

void ScenaricTutorial::OnHouseChosen(const uint8_t* house)
{
    if (!IsRunning())
        return;
    // At step 11 this becomes the one spot that is not blocked.
    houseSpot = house;
    GoToStep(7);
}

void ScenaricTutorial::OnDealerMapRequested()
{
    if (!IsRunning())
        return;
    // Remembers the dealer the player is at, so that GetMapTarget can show it on the map.
    spotIndex = gpScenaric ? gpScenaric->currentSpotIndex : 0;
    GoToStep(7);
}

void ScenaricTutorial::OnDealerEntered()
{
    if (IsRunning() && step != 8)
        GoToStep(8);
}

void ScenaricTutorial::OnCarBought()
{
    if (!IsRunning())
        return;
    // Stored before GoToStep, so the step 9 record can place a resumed player by this dealer.
    spotIndex = gpScenaric ? gpScenaric->currentSpotIndex : 0;
    GoToStep(9);
}

void ScenaricTutorial::OnChallengeEntered()
{
    if (IsRunning() && step != 10)
        GoToStep(10);
}

void ScenaricTutorial::OnMissionQuit()
{
    if (IsRunning())
        GoToStep(11);
}

void ScenaricTutorial::OnHomeEntered()
{
    // Step 12 has no entry actions; its message ends the tutorial.
    if (IsRunning() && step != 12)
        GoToStep(12);
}

bool ExtraChallengeCinematics::Load(int32_t wanted)
{
    if (state == 2 && kind == wanted)
        return true;
    // One bank serves both kinds, so a loaded intro is released before the outro is read into it.
    if (state == 2)
        Unload();
    const char* name = wanted == kIntro ? "ExtraChallengesCine_Intro"
                       : wanted == kOutro ? "ExtraChallengesCine_Outro"
                                          : nullptr;
    if (!name)
        return false;
    // A game without the pack (a mod, a demo) plays its extra challenges without cinematics.
    const std::string file = std::string(name) + ".bnk";
    uint8_t* boot = nullptr;
    uint32_t bootSize = 0;
    const std::string path = GetFileServiceSettings().ResourceRoot() + "scenarics/Cinematics/" + file;
    // The pack counts as missing only if the boot data lacks it and the file service cannot find
    // it; without a file service the load is tried anyway.
    if (!(gpBootDatas && gpBootDatas->Find(file.c_str(), &boot, &bootSize) && boot) && gpFile &&
        !gpFile->Exists(path.c_str())) {
        LOG_INFO("No extra-challenge cinematics '%s' in this game\n", name);
        state = 0;
        return false;
    }
    state = 1;
    LoadScenaricBank("scenarics/Cinematics", name, &bank, false);
    if (!bank.IsReady()) {
        // The failed bank leaves the registered ones again.
        if (gpScenaric)
            gpScenaric->UnloadBank(&bank);
        // Back to 0, so a later call tries the load again.
        state = 0;
        return false;
    }
    state = 2;
    kind = wanted;
    return true;
}

void ExtraChallengeCinematics::Unload()
{
    // With nothing loaded, the call only resets the two fields.
    if (state == 2 && gpScenaric)
        gpScenaric->UnloadBank(&bank);
    state = 0;
    kind = 0;
}
