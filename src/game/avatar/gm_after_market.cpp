/*
 * Runs a garage interior as a game mode: it loads the interior's bank, parks up to two cars there,
 * starts a Flash movie and plays a camera path. Init opens the interior and hides the vehicles,
 * Start places the cars and begins the path, and Release undoes what Init set up.
 */
#include "game/avatar/gm_after_market.h"

#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/living/scene_garage.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/camera/gs_camera.h"

#include <algorithm>

GMAfterMarket::GMAfterMarket()
{
    SetFadeFlags(kFadeFlags);
}

GMAfterMarket::~GMAfterMarket() = default;

bool GMAfterMarket::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    OpenInterior();
    GetInterior().active = 1;
    GetCars().SetVehiclesHidden(true);
    // The sound side picks the front-end music of the mode ("TUNING").
    music.playRequested = 1;
    return true;
}

void GMAfterMarket::OpenInterior()
{
    // Without an engine instance the mode falls back to its own number, and an empty path from the
    // lookup falls back to the default bank.
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : GM_AFTER_MARKET;
    bankPath = SceneInterior::GetBankPath(mode);
    if (bankPath.empty())
        bankPath = GetFileServiceSettings().ResourceRoot() + kDefaultBank;
    // On failure no interior is opened and no cars are added, yet Init still returns true.
    if (!SceneInterior::LoadBank(GetBank(), bankPath))
        return;
    SceneInterior& interior = GetInterior();
    SceneCar& cars = GetCars();
    interior.Open(&GetBank(), false, 0);
    // The bank's cube bitmaps ("CUBECAR", "CUBECARB", found with FindResource) are not the
    // materials the cars bind: the cars keep their own environment maps.
    const size_t count = interior.spot ? std::min<size_t>(interior.carPlacements.size(), 2) : 0;
    for (size_t i = 0; i < count; ++i)
        cars.AddCarById(kParkedCars[i]);
    // The flag makes this run once: cars are added first, then the dealer bank is loaded for them.
    if (!cars.closed) {
        if (cars.Count() > 0) {
            cars.SelectStreamWindow(0);
            cars.LoadDealerBank();
        }
        cars.closed = true;
    }
    if (gpCamera)
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewFollowPlayer);
}

void GMAfterMarket::Start()
{
    GameModeScene::Start();
    player = gpFlash ? gpFlash->GetPlayer(kMovie) : nullptr;
    // Without the movie the cars are not placed and the camera path doesn't start.
    if (!player)
        return;
    player->GotoLabel(kLabel, "/", true);
    PlaceCars();
    SceneInterior& interior = GetInterior();
    if (interior.spot && interior.cameraPathCount > 0)
        interior.PlayCameraPath(0, 0, 0);
}

void GMAfterMarket::PlaceCars()
{
    SceneInterior& interior = GetInterior();
    SceneCar& cars = GetCars();
    const int32_t placements = interior.spot ? int32_t(interior.carPlacements.size()) : 0;
    // Bounded by both counts: two cars and one placement move just the first car.
    for (int32_t i = 0; i < cars.CountCars() && i < placements; ++i) {
        Matrix44 placement;
        if (const Matrix44* record = interior.carPlacements[size_t(i)])
            placement = *record;
        // Forced to 1 so that the translation row is a proper point whatever the record holds.
        placement.row[3].w = 1.0f;
        cars.SetPlacement(i, placement);
    }
}

void GMAfterMarket::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    GetInterior().Update();
    GetCars().Update(delta);
}

void GMAfterMarket::Stop()
{
    GameModeScene::Stop();
}

void GMAfterMarket::Release()
{
    GetInterior().active = 0;
    GetCars().SetVehiclesHidden(false);
    CloseInteriorWithCars(GetCars(), GetInterior(), GetBank());
    GameModeWorldBase::Release();
}
