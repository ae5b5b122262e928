#include "game/shop/scene_shop.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/avatar/showcase_managers.h"
#include "game/gm_scene.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game/shop/gm_shop.h"
#include "game/vehicle/car_state.h"
#include "render/camera/gs_camera.h"
#include "render/render_target.h"

#include <algorithm>
#include <cstring>

SceneShop::SceneShop() = default;

SceneShop::~SceneShop()
{
    if (detailTarget)
        RenderTarget::Destroy(detailTarget);
    detailTarget = nullptr;
}

FlashPlayer* SceneShop::ShopsMovie() const
{
    if (owner && owner->GetMovie())
        return owner->GetMovie();
    return gpFlash ? gpFlash->GetPlayer(GMShop::kMovie) : nullptr;
}

void SceneShop::Load(bool rentalShop)
{
    rental = rentalShop;
    bankPath = SceneInterior::GetBankPath(-1);
    if (bankPath.empty())
        bankPath = GetFileServiceSettings().ResourceRoot() + kFallbackBank;
    if (!SceneInterior::LoadBank(bank, bankPath))
        return;
    // In a rental agency the cars stand where the agency parks them, not on the car slots.
    interior.ownerFlag = rental;
    interior.Open(&bank, false, false);
    if (gpCamera)
        gpCamera->serviceFlags &= uint8_t(~0x10u);
    SetUpDetailView();
}

bool SceneShop::SetUpDetailView()
{
    if (!detailBitmap.Create(256, 256, 1, 1, 2, 512, kDetailName))
        return false;
    detailTarget = RenderTarget::CreateFromRender2DB(&detailBitmap, 0);
    if (!detailTarget) {
        // Without a target nothing of the detail view is set up: no scene draws into a
        // bitmap that has none, and the movie's "buy/lure" stays empty.
        detailBitmap.Unload();
        return false;
    }
    // The detail scene's camera follows the view cinematics, which the cinematic camera of
    // the detail view does not take yet.
    UNIMPLEMENTED_ONCE();
    return true;
}

void SceneShop::SetUp()
{
    if (!gpCamera)
        return;
    // The shop camera stands at the interior's camera position looking along +X.
    if (CameraGame* camera = gpCamera->FindCamera(7, nullptr)) {
        const Vec4 p = interior.GetOrigin(-1);
        camera->position = p;
        camera->target = {p.x + 1.0f, p.y, p.z, 1.0f};
    }
}

void SceneShop::Shutdown()
{
    interiorAttached = false;
}

void SceneShop::ReadShopData()
{
    // The car slots are the interior's car places (one room; a camera move to each).
    if (!slots.empty())
        return;
    for (const InteriorPlace& place : interior.places) {
        ShopDataSlot slot;
        slot.transform = place.world;
        slot.hasViewpoint = place.hasCamera;
        slots.push_back(slot);
    }
}

void SceneShop::OnInteriorReady()
{
    ReadShopData();
    const int32_t n = std::min<int32_t>(SlotCount(), SceneCar::kCapacity);
    for (int32_t i = 0; i < n && owner; ++i) {
        const int32_t car = owner->carIds[i];
        const ShopLogic* logic = owner->GetLogic();
        if (logic && logic->IsReservationShop())
            carousel.AddCar(car, 0, 0, 0);
        else if (car >= 0)
            carousel.AddCarById(car);
        else
            carousel.AddCar(-1, -1, -1, -1);
    }
    for (int32_t i = 0; i < carousel.Count(); ++i) {
        if (!carousel.IsEntryFilled(i) || i >= n)
            continue;
        Matrix44 m = slots[size_t(i)].transform;
        m.row[3].w = 1.0f;
        carousel.SetPlacement(i, m);
    }
    if (!carousel.closed) {
        if (carousel.Count() > 0)
            carousel.LoadDealerBank();
        carousel.closed = true;
    }
    carousel.ApplyPendingPlacements();
    if (firstViewpoint < 0) {
        SelectViewpoint(0);
    } else {
        SelectViewpoint(firstViewpoint);
    }
    if (gpCamera)
        gpCamera->SwitchToCamera(0);
}

void SceneShop::SelectViewpoint(int32_t slot)
{
    interior.FocusPlace(slot);
    viewpointIndex = slot;
}

void SceneShop::JumpToSlot(int32_t slot, bool resetTimers)
{
    SelectViewpoint(slot);
    if (owner)
        owner->FocusInteriorOnSlot(slot);
    carousel.SelectStreamWindow(slot);
    if (resetTimers) {
        transitionTime = 0.0f;
        skipTime = kJumpSkipHold;
        skipMovie = ShopsMovie();
    }
}

void SceneShop::MoveToSlot(int32_t a, int32_t b)
{
    FlashPlayer* movie = ShopsMovie();
    if (rental) {
        skipMovie = movie;
        if (movie)
            movie->SetVariableInt("/:skipCine", 1);
        transitionTime = kRentalMove;
        skipTime = 0.0f;
        interior.FocusPlace(b);
    } else {
        const int32_t d = owner ? owner->LastAvailableSlot() : carousel.LastAvailableShopSlot();
        int32_t target = b;
        bool wrap = false;
        bool reverse = false;
        if (b > a) {
            wrap = b == d && a == 0;
        } else {
            target = b + 1 > d ? 0 : b + 1;
            reverse = true;
            wrap = b == 0 && a == d;
        }
        const bool hasViewpoint = target >= 0 && target < SlotCount() && slots[size_t(target)].hasViewpoint;
        if (!hasViewpoint || (wrap && owner && owner->CountAvailableCars() > 2)) {
            if (movie)
                movie->SetVariableInt("/:lockChca", 1);
            if (gpGameModeScene && owner) {
                MngFade& fade = gpGameModeScene->GetFade();
                GMShop* shop = owner;
                fade.StartFade((fade.flags & ~0xCu) | MngFade::kFlagRunning, GMShop::kCarChangeFade,
                               [shop, b] { shop->OnCarChangeFadedOut(b); });
            }
        } else {
            const float x = slots[size_t(target)].transitionTime;
            skipMovie = movie;
            if (movie && x > 0.0f)
                movie->SetVariableInt("/:skipCine", 1);
            skipTime = 0.0f;
            transitionTime = x;
            (void)reverse;
            interior.BlendCameraToPlace(target);
        }
    }
    viewpointIndex = b;
    carousel.FocusCamera(b);
}

bool SceneShop::PlayCinematic(const char* name, int32_t slot, bool view)
{
    (void)slot;
    ScenaricBank& bank = interior.GetScenario();
    auto* cinematic = dynamic_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, name));
    EntityCinematic*& pending = view ? pendingView : pendingOption;
    if (cinematic && cinematic == pending)
        return true;
    pending = cinematic;
    return cinematic != nullptr;
}

void SceneShop::StopOptionCinematic(int32_t slot)
{
    if (!carousel.GetCarState(slot))
        return;
    if (gpGameModeScene)
        gpGameModeScene->GetShowCaseCarControl().SetShowInterior(false);
    if (currentOption)
        currentOption->Stop(false);
    currentOption = nullptr;
    if (gpGameModeScene)
        gpGameModeScene->GetShowCaseCarControl().ResetOpenables();
    if (gpCamera)
        gpCamera->SwitchToCamera(7);
}

void SceneShop::StopViewCinematic(int32_t slot)
{
    if (!carousel.GetCarState(slot))
        return;
    if (currentView)
        currentView->Stop(false);
    currentView = nullptr;
}

bool SceneShop::DetailViewShown() const
{
    if (!currentView || !currentView->IsPlaying())
        return false;
    FlashPlayer* movie = ShopsMovie();
    if (!movie)
        return false;
    FlashSpriteRef sprite;
    return movie->HasSprite("buy/lure") && movie->GetSprite("buy/lure", sprite) &&
           sprite.GetFlagProperty(kFlashPropVisible);
}

void SceneShop::Update(float delta)
{
    interior.Update();
    carousel.Update(delta);
    if (transitionTime >= 0.0f) {
        transitionTime -= delta;
    } else if (skipTime >= 0.0f) {
        if (skipMovie)
            skipMovie->SetVariableInt("/:skipCine", 0);
        skipTime -= delta;
    }
    detailEnabled = detailTarget && DetailViewShown();
    if (interior.state == SceneInterior::kBuilt)
        OnInteriorReady();
    if (pendingOption) {
        if (currentOption && currentOption != pendingOption)
            currentOption->Stop(false);
        currentOption = std::exchange(pendingOption, nullptr);
        currentOption->Play();
    }
    if (pendingView) {
        if (currentView && currentView != pendingView)
            currentView->Stop(false);
        currentView = std::exchange(pendingView, nullptr);
        currentView->Play();
    }
}

void SceneShop::AddRenderObjects()
{
    // Only a detail view with its target draws the car again.
    if (!detailTarget || !detailMaterial)
        return;
}

void SceneShop::TakeCarControl()
{
    if (gpGameModeScene)
        gpGameModeScene->GetShowCaseCarControl().AttachControl();
    if (carousel.GetCarState(viewpointIndex))
        carousel.FocusCamera(viewpointIndex);
}

void SceneShop::ShowCar()
{
    VehicleBase* car = carousel.GetCarState(viewpointIndex) ? carousel.GetVehicle(viewpointIndex) : nullptr;
    if (!car || !gpGameModeScene)
        return;
    gpGameModeScene->GetShowCaseCarControl().SetVehicle(car);
}

void SceneShop::ReleaseCarControl()
{
    if (!carousel.GetCarState(viewpointIndex) || !gpGameModeScene)
        return;
    gpGameModeScene->GetShowCaseCarControl().DetachControl();
    carousel.ApplyPendingPlacements();
}

void SceneShop::EndShowCar()
{
    if (!gpGameModeScene)
        return;
    MngShowCaseCarControl& control = gpGameModeScene->GetShowCaseCarControl();
    control.inputEnabled = 0;
    control.CloseAll();
}

void SceneShop::Release()
{
    for (EntityCinematic* c : {currentView, currentOption})
        if (c)
            c->Stop(true);
    currentView = currentOption = pendingView = pendingOption = nullptr;
    if (detailTarget)
        RenderTarget::Destroy(detailTarget);
    detailTarget = nullptr;
    detailBitmap.Unload();
    detailMaterial = nullptr;
    detailMaterialMemory.reset();
    carousel.closed = false;
    carousel.ReleaseCars();
    interior.Close();
    bank.Unload();
    if (gpCamera)
        gpCamera->serviceFlags |= 0x10u;
}
