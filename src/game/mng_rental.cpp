/*
 * Writes the remaining rental time into the first level-1 Flash movie each frame and, once that
 * time is used up in mode 1, takes the car back between two half-second fades. Update starts the
 * fade to black, whose callback OnFadeDone(0) either ends the rental on the spot or, at a rental
 * shop, sets kReturning. From then on Update calls ReturnCar each frame until the shop's area has
 * streamed in; ReturnCar then places the car and starts the fade-in that ends in OnFadeDone(1).
 * The steps share state, returnTransform and the fade manager's flags, so a flag set in one step
 * is cleared in a later one.
 */
#include "game/mng_rental.h"

#include "ai/ai_road_lookup.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "flash/bank/bank_flash.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_world.h"
#include "world/streaming_manager.h"

#include <cmath>
#include <mutex>

MngRental* gpMngRental = nullptr;

namespace {

bool RentalCinematicPlaying()
{
    return gpCinematics && gpCinematics->IsCinematicActive(2, false, false);
}

// The current spot when it is a rental shop (a service spot of sub-kind 2 or 3), else null.
const uint8_t* RentalShopSpot()
{
    // A negative index means no current spot; it is ruled out before the cast to uint32_t below,
    // which would turn -1 into 4294967295.
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    const uint8_t* spot = gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
    if (!spot || SpotData::Kind(spot) != SpotData::kService)
        return nullptr;
    const uint8_t sub = SpotData::SubKind(spot);
    return sub == 2 || sub == 3 ? spot : nullptr;
}

PhysicsVehicle* RentalPlayerVehicle()
{
    return gpScenaric ? gpScenaric->playerVehicle : nullptr;
}

// Level-1 movies hidden (bit 3 of the hidden word) or shown again.
void RentalHideLevelOneMovies(bool hide)
{
    if (!gpFlash)
        return;
    const uint32_t count = gpFlash->CountPlayers(1);
    for (uint32_t i = 0; i < count; ++i) {
        GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, int32_t(i));
        if (!slot)
            continue;
        // Only bit 3 changes, so the word's other bits outlive the rental: 0x1 becomes 0x9 when
        // hidden and 0x1 again when shown.
        uint32_t& word = slot->words[GSFlash::kHidden];
        word = hide ? (word | 8u) : (word & ~8u);
    }
}

void RentalShowHud(bool visible)
{
    if (FlashPlayer* hud = gpFlash ? gpFlash->GetPlayer("HUD") : nullptr) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        hud->ShowSprite("/hud", visible);
    }
}

void RentalEndAndPlace(const Matrix44& transform)
{
    // The temporary car leaves the garage before the world removes the old vehicle and spawns the
    // current one. Without a save only the vehicle is replaced.
    if (gpPlayerData && gpPlayerData->GetSave())
        gpPlayerData->GetSave()->GetGarage().ReleaseTemporaryCar();
    if (gpGameModeWorld) {
        gpGameModeWorld->RemovePlayerCar();
        gpGameModeWorld->SpawnCurrentPlayerCar(transform);
    }
}

} // namespace

MngRental::MngRental()
{
    // A second manager leaves the pointer alone and keeps modeId at -1; its Update then returns at
    // once.
    if (!gpMngRental) {
        gpMngRental = this;
        modeId = gpGameMode ? gpGameMode->GetModeId() : -1;
        // The mode being built is not yet current: the caller's mode id is taken at init.
    }
}

MngRental::~MngRental()
{
    if (gpMngRental == this)
        gpMngRental = nullptr;
}

FlashPlayer* MngRental::LookUpMovie() const
{
    // Null until slot 0 of level 1 has a bank in the ready state, which is why Init may store null
    // and Update asks again each frame.
    if (!gpFlash || gpFlash->CountPlayers(1) == 0)
        return nullptr;
    GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, 0);
    if (!slot || !slot->bank || slot->bank->GetState() != BankFlash::kReady)
        return nullptr;
    return slot->bank->GetPlayer();
}

bool MngRental::Init(EngineInstance*)
{
    if (gpMngRental == this && gpGameMode)
        modeId = gpGameMode->GetModeId();
    movie = LookUpMovie();
    return true;
}

void MngRental::Stop()
{
    if (movie && movie->HasSprite("carRent")) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        movie->ShowSprite("carRent", false);
    }
}

void MngRental::Update(float, float)
{
    if (gpMngRental != this)
        return; // only the first one alive counts the rental
    if (!movie) {
        // The frame that finds the movie only stores it; the timer and the expiry test start on
        // the next one.
        movie = LookUpMovie();
        return;
    }
    if (!movie->HasSprite("carRent"))
        return;
    if (!gpPlayerData || !gpPlayerData->IsRentalCarActive()) {
        movie->ShowSprite("carRent", false);
        return;
    }
    // Modes 1 and 5 both show the timer, but the expiry test further down takes the car back in
    // mode 1 only.
    movie->ShowSprite("carRent", (modeId == 1 || modeId == 5) && !RentalCinematicPlaying());
    const float t = gpScenaric ? gpScenaric->rentalTimeLeft : 0.0f;
    int32_t parts[3];
    SplitTime(t, parts);
    movie->SetVariableFormat("/:hour_rent", "%02d", parts[0]);
    movie->SetVariableFormat("/:min_rent", "%02d", parts[1]);
    movie->SetVariableFormat("/:sec_rent", "%02d", parts[2]);
    // Tested before the expiry below: with the time still used up, that branch would start another
    // fade-out during the return.
    if (state == kReturning) {
        ReturnCar();
        return;
    }
    // The IsFading test keeps the frames of a running fade, when the time is still zero, from
    // starting the fade again.
    if (t > 0.0f || (gpMngFade && gpMngFade->IsFading()) || RentalCinematicPlaying() || modeId != 1)
        return;
    // Clearing kFlagFadeIn makes this the fade to black; the other flags keep their values. The
    // callback captures this, so the manager has to live until the fade ends.
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagFadeIn) | MngFade::kFlagRunning |
                                 MngFade::kFlagBefore2D,
                             0.5f, [this] { OnFadeDone(0); });
    RentalShowHud(false);
    if (gpMngFade && RentalShopSpot())
        gpMngFade->flags2 |= 1u;
}

void MngRental::SplitTime(float t, int32_t out[3])
{
    // Each part is cut off, not rounded: 3725.5 seconds give 1 hour, leave 125.5, give 2 minutes,
    // leave 5.5 and give 5 seconds. The last fraction of a second therefore already reads
    // 00:00:00.
    out[0] = int32_t(t / 3600.0f);
    const float rest = t - float(out[0]) * 3600.0f;
    out[1] = int32_t(rest / 60.0f);
    out[2] = int32_t(rest - float(out[1]) * 60.0f);
}

void MngRental::OnFadeDone(int32_t argument)
{
    if (argument == 1) {
        RentalShowHud(true);
        RentalHideLevelOneMovies(false);
        return;
    }
    PhysicsVehicle* vehicle = RentalPlayerVehicle();
    if (vehicle) {
        MutexGuard lock(gpPhysics->GetLock());
        // Where the car stood when the screen went black. Away from a shop the new car appears
        // here; at a shop it remains the fallback if no road is found.
        returnTransform = vehicle->GetWorldMatrix();
    }
    if (RentalShopSpot()) {
        if (vehicle) {
            MutexGuard lock(gpPhysics->GetLock());
            vehicle->SetOutOfSimulation(true); // parked out of the world while it goes back
        }
        // Keeps the screen black for as many frames as the area needs to stream in; ReturnCar
        // drops the flag when it starts the fade-in.
        if (gpMngFade)
            gpMngFade->flags |= MngFade::kFlagHoldOpaque;
        state = kReturning;
        if (gpMngWorld)
            gpMngWorld->teleporting = 1;
    } else {
        RentalEndAndPlace(returnTransform);
    }
    RentalHideLevelOneMovies(true);
}

void MngRental::ReturnCar()
{
    const uint8_t* spot = RentalShopSpot();
    if (!spot || !gpGameModeWorld)
        return;
    // Everything from here to the area test runs again on each frame of waiting, so these steps
    // must bear repeating.
    if (gpMngWorld)
        gpMngWorld->teleporting = 1;
    const Vec4 position{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 0.0f};
    // Streaming and the floating origin move to the shop instead of following the car.
    GSWorldStreaming* origin = gpWorldStreaming;
    const bool originFollows = origin && (origin->GetStreamFlags() & GSWorldStreaming::kFlagFollowsStream);
    if (originFollows)
        origin->SetTrackedPosition(nullptr);
    if (gpWorld)
        gpWorld->SetStreamPosition(&position);
    if (originFollows) {
        origin->SetTarget(position);
        origin->UpdateOrigin();
    }
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->sectorRefresh = true;
        streaming->fullRefresh = true;
    }
    if (originFollows)
        origin->UpdateOrigin();
    // The area must be there before the car can stand on it: try again next frame.
    if (areaLoaded ? !areaLoaded(position) : gpWorld && !gpWorld->IsAreaLoaded(position, true, true))
        return;
    AiFrame road;
    // A non-zero result supplies the road frame; on zero returnTransform keeps the position stored
    // at the fade-out.
    if (AiSnapToRoad(AiVec4{position.x, position.y, position.z, 1.0f}, &road, 0, true, true) != 0)
        for (int32_t r = 0; r < 4; ++r)
            returnTransform.row[r] = Vec4{road.row[r].x, road.row[r].y, road.row[r].z, road.row[r].w};
    ScenaricTutorial* tutorial = gpScenaric ? &gpScenaric->GetTutorial() : nullptr;
    if (tutorial && tutorial->step == 5) {
        if (PhysicsVehicle* vehicle = RentalPlayerVehicle()) {
            MutexGuard lock(gpPhysics->GetLock());
            vehicle->Teleport(returnTransform, true);
            vehicle->SetOutOfSimulation(false);
        }
        // In tutorial step 5 the same car stays and its time is refilled. Without that, the next
        // Update after the fade would find no time left and fade out again.
        gpScenaric->rentalTimeLeft = float(tutorial->rentalSeconds);
    } else {
        RentalEndAndPlace(returnTransform);
        if (gpScenaric)
            gpScenaric->currentSpotIndex = -1;
    }
    if (gpMngFade) {
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning |
                                 MngFade::kFlagBefore2D | MngFade::kFlagFadeIn,
                             0.5f, [this] { OnFadeDone(1); });
        gpMngFade->flags2 &= ~1u;
    }
    // Reached only once the car has been placed; the early returns above leave kReturning set, so
    // Update calls again next frame.
    state = kNormal;
    if (gpMngWorld)
        gpMngWorld->teleporting = 0;
}
