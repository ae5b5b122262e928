/*
 * Runs the inside of the shop: loads an interior, stands cars on its places, moves the camera
 * between them and shows a second view of the car inside the movie. Load opens the bank, and once
 * Update finds the interior built, OnInteriorReady turns its places into slots and fills the
 * carousel in the same order, so one index names place, slot and car. Cinematics take two steps:
 * PlayCinematic leaves a pending pointer, and Update stops the old one and starts the new. For the
 * second view, AddRenderObjects feeds a scene that renders into a bitmap, and DrawDetailView puts
 * that bitmap on a sprite of the movie.
 */
#include "game/shop/scene_shop.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/avatar/showcase_managers.h"
#include "game/gm_scene.h"
#include "game/mng_hud.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game/shop/gm_shop.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/saved_car_reserve.h"
#include "render/camera/camera_cinematic.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/material.h"
#include "render/model_instance.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

namespace {

// The render service's scenes the detail scene is ordered after and takes its lights from.
constexpr uint32_t kShopDetailAnchorRow = SceneShop::kDetailSceneAnchor;
constexpr uint32_t kShopDetailSetupRow = SceneShop::kDetailSetupScene;
// The detail scene draws neither bucket 14 nor 15.
constexpr uint64_t kShopDetailHiddenBuckets = (uint64_t(1) << 14) | (uint64_t(1) << 15);
// The detail viewport clears colour, depth and stencil.
constexpr uint32_t kShopDetailClearFlags = 0x7u;
// Slot 0's sampler bytes 26..29 of the detail material.
constexpr uint32_t kShopDetailSlotSampler = 0x2020102u;
constexpr uint64_t kShopDetailSlotHashcode = 0x31u;

} // namespace

// Counterpart of the 16-byte aligned operator new in SetUpDetailView; memory from the aligned form
// must be deleted with the same alignment.
void SceneShop::AlignedBlockDeleter::operator()(uint8_t* block) const
{
    ::operator delete(block, std::align_val_t(16));
}

SceneShop::SceneShop()
    : detailMaterialFile(std::make_unique<Render2DM>()), detailViewport(std::make_unique<SceneViewport>()),
      detailCamera(std::make_unique<CameraCinematic>()), detailScene(std::make_unique<RenderScene>())
{
}

SceneShop::~SceneShop()
{
    // The hook holds a raw pointer to this object, so it has to go before the members that
    // DrawDetailView reads.
    gFlashRenderHooks.Unregister(&SceneShop::DrawDetailView);
    // Release may have run this already; detailSceneSet and detailTarget are reset there, so the
    // scene and the target are not torn down twice.
    ReleaseDetailView();
    // The interior's scenario lives in the bank's image: it closes before the bank goes.
    interior.Close();
}

// Prefers the owner's movie and falls back to looking it up by name in gpFlash. The result can be
// null, so callers test it before use.
FlashPlayer* SceneShop::ShopsMovie() const
{
    if (owner && owner->GetMovie())
        return owner->GetMovie();
    return gpFlash ? gpFlash->GetPlayer(GMShop::kMovie) : nullptr;
}

// When the bank does not load, the method returns early: the interior stays unopened, the camera
// flag unchanged and the detail view not set up.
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
    // Clears bit 4 of the service flags for the time the shop is loaded; Release sets it again.
    if (gpCamera)
        gpCamera->serviceFlags &= uint8_t(~0x10u);
    SetUpDetailView();
}

// Builds in order of dependence: bitmap, target on the bitmap, material sampling the bitmap, scene
// drawing into the target. It returns false when the bitmap or the target fails. A failed material
// still gives true but leaves detailMaterial unassigned, which AddRenderObjects and DrawDetailView
// both test for.
bool SceneShop::SetUpDetailView()
{
    *detailViewport = SceneViewport{};
    detailViewport->clearColour = kDetailClearColour;
    detailViewport->clearFlags = kShopDetailClearFlags;
    if (!detailBitmap.Create(256, 256, 1, 1, 2, 512, kDetailName))
        return false;
    // The bitmap has no pixels of its own: its image is the target's, made on the device.
    if (Bitmap* bitmap = detailBitmap.GetBitmap(); bitmap && GetTextureDevice())
        if (bitmap->GetTexture() || bitmap->CreateTexture())
            bitmap->UploadNow();
    detailTarget = RenderTarget::CreateFromRender2DB(&detailBitmap, 0);
    if (!detailTarget) {
        // Without a target nothing of the detail view is set up: no scene draws into a
        // bitmap that has none, and the movie's "buy/lure" stays empty.
        detailBitmap.Unload();
        return false;
    }

    // The material: one layer whose slot 0 samples the detail bitmap.
    detailMaterialMemory.reset(static_cast<uint8_t*>(::operator new(kDetailMaterialBytes, std::align_val_t(16))));
    // Bytes that neither the builder nor the lines below write stay zero.
    std::memset(detailMaterialMemory.get(), 0, kDetailMaterialBytes);
    Material* material = Render2DM::BuildInMemory(detailMaterialMemory.get(), kDetailMaterialHashcode, 1, 0, 0, 0);
    if (material && detailMaterialFile->LoadBuilt(detailMaterialMemory.get(), kDetailMaterialBytes)) {
        // These writes go by raw byte offset, so they depend on the layout of the material record
        // and must follow it if it changes.
        auto* record = reinterpret_cast<uint8_t*>(material);
        record[24] = 2;
        record[25] = 2;
        record[29] = 1;
        record[34] = 6;
        if (MaterialLayer* layer = material->GetLayer(0)) {
            layer->Byte(20) = 1;
            layer->Byte(36) = 1;
            if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
                TextureSlot& slot = set->slots[0];
                slot.hashcode = kShopDetailSlotHashcode;
                // This link closes the loop: the slot reads the same bitmap the detail scene
                // renders into.
                slot.bitmap = detailBitmap.GetBitmapSection();
                // Copies four sampler bytes at once from index 2 of the settings; on a
                // little-endian machine they land as 2, 1, 2, 2.
                std::memcpy(&slot.settings[2], &kShopDetailSlotSampler, sizeof kShopDetailSlotSampler);
            }
        }
        detailMaterial = material;
    }

    // The scene: the car drawn again through the cinematic camera, after scene 32 and lit as
    // the main view (43) is.
    std::fill(std::begin(detailTargets), std::end(detailTargets), nullptr);
    detailTargets[0] = detailTarget;
    RenderScene* anchor = GetManagerScene(kShopDetailAnchorRow);
    RenderScene* lit = GetManagerScene(kShopDetailSetupRow);
    // The pass mask is copied from the lit scene at this moment, and later changes to that scene's
    // mask do not reach the detail scene. Without a lit scene the mask is 0.
    detailScene->Init(detailCamera.get(), detailViewport.get(), detailTargets, lit ? lit->passMask : 0u, kDetailName, true,
                      anchor, nullptr);
    detailScene->AddSetupNode(GetManagerSceneSetup(kShopDetailSetupRow));
    detailScene->bucketMask &= ~kShopDetailHiddenBuckets;
    detailScene->view.SetDepthRange(0.1f, 100.0f);
    // Starts switched off; Update turns the scene on when the movie shows the sprite.
    detailScene->SetEnabled(false);
    // Set last, because ReleaseDetailView shuts the scene down and Update drives it on the
    // strength of this flag.
    detailSceneSet = true;
    return true;
}

bool SceneShop::IsDetailSceneEnabled() const
{
    return detailSceneSet && detailScene->IsEnabled();
}

// Undoes SetUpDetailView from the user to the used: the scene lets go of the target before it is
// destroyed, and the target goes before its bitmap. The material file is unloaded before its
// memory block is freed, since LoadBuilt was given that block. Also called after a partial setup,
// hence the tests.
void SceneShop::ReleaseDetailView()
{
    if (detailSceneSet)
        detailScene->Shutdown();
    detailSceneSet = false;
    if (detailTarget)
        RenderTarget::Destroy(detailTarget);
    detailTarget = nullptr;
    detailTargets[0] = nullptr;
    detailBitmap.Unload();
    if (detailMaterialFile)
        detailMaterialFile->Unload();
    detailMaterial = nullptr;
    detailMaterialMemory.reset();
}

// Hook callback of the movie; user is the SceneShop that SetUp registered. It draws nothing unless
// the sprite exists, the material was built and a view cinematic is playing.
void SceneShop::DrawDetailView(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                               const char*)
{
    auto* self = static_cast<SceneShop*>(user);
    if (!self || !context)
        return;
    FlashPlayer* movie = self->ShopsMovie();
    FlashSpriteRef sprite;
    if (!movie || !movie->HasSprite(kDetailSprite) || !movie->GetSprite(kDetailSprite, sprite))
        return;
    float rect[4] = {};
    sprite.GetMatrix(kFlashPropScreenRect, rect);
    if (!self->detailMaterial || !self->currentView || !self->currentView->IsPlaying())
        return;
    context->SetMaterial(self->detailMaterial);
    context->SetColor(0, 0xFFFFFFFFu);
    // The rectangle is x, y, width, height, while the quad wants two corners: 100, 50, 300, 200 is
    // drawn from 100, 50 to 400, 250. The first four values span the whole bitmap.
    DrawFlashImageQuad(0.0f, 0.0f, 1.0f, 1.0f, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], context, state);
}

void SceneShop::SetUp()
{
    // The movie draws the detail view through the scene's "lure" hook.
    gFlashRenderHooks.UnregisterOne(&SceneShop::DrawDetailView, kDetailHook);
    // The removal just before keeps a repeated SetUp from registering the hook twice.
    gFlashRenderHooks.Register(kDetailHook, &SceneShop::DrawDetailView, this);
    if (!gpCamera)
        return;
    // The shop camera stands at the interior's camera position looking along +X.
    if (CameraGame* camera = gpCamera->FindCamera(7, nullptr)) {
        // The position is read once here, so the camera does not follow the interior if its origin
        // changes later. With p at 10, 2, 5 the target becomes 11, 2, 5.
        const Vec4 p = interior.GetOrigin(-1);
        camera->position = p;
        camera->target = {p.x + 1.0f, p.y, p.z, 1.0f};
        camera->up = {0.0f, 1.0f, 0.0f, 0.0f};
        camera->LookAt(p, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, camera->target);
    }
}

// Detaches the scene from the movie but frees nothing; bank, cars and detail view stay until
// Release.
void SceneShop::Shutdown()
{
    interiorAttached = false;
    gFlashRenderHooks.UnregisterOne(&SceneShop::DrawDetailView, kDetailHook);
}

// Slot i is place i of the interior. A list that is already filled is kept, so a second call adds
// no duplicates.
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

// The order matters: slots first, as they bound the loops, then the cars, then a placement for
// each filled entry, and ApplyPendingPlacements once all placements are set.
void SceneShop::OnInteriorReady()
{
    cubeMaps[0] = interior.FindResource(ComputeNameKey("CUBECAR"));
    cubeMaps[1] = interior.FindResource(ComputeNameKey("CUBECARB"));
    ReadShopData();
    // Limits the loop to what both the slots and the carousel can hold; with three places, carIds
    // 0 to 2 are read. Without an owner no car is added.
    const int32_t n = std::min<int32_t>(SlotCount(), SceneCar::kCapacity);
    for (int32_t i = 0; i < n && owner; ++i) {
        // Every pass adds an entry, even for a negative car id. Skipping empty ones would shift
        // the later entries, and the placement loop below uses one index for entry and slot.
        const int32_t car = owner->carIds[i];
        const ShopLogic* logic = owner->GetLogic();
        if (logic && logic->IsReservationShop()) {
            // A car in the reserve's stock shows with the stock entry's options.
            const SavedCarReserve* reserve = ShopReserve();
            // The test for a negative id comes before the cast, which would otherwise turn -1 into
            // a huge unsigned id. A car outside the stock gets options 0, 0, 0.
            const int32_t stock = reserve && car >= 0 ? reserve->IndexOf(uint32_t(car)) : -1;
            if (stock >= 0)
                carousel.AddCar(car, reserve->colour[stock], reserve->rim[stock], reserve->interior[stock]);
            else
                carousel.AddCar(car, 0, 0, 0);
        }
        else if (car >= 0)
            carousel.AddCarById(car);
        else
            carousel.AddCar(-1, -1, -1, -1);
    }
    for (int32_t i = 0; i < carousel.Count(); ++i) {
        // Entries from n on have no slot, so reading slots for them would run past the end.
        if (!carousel.IsEntryFilled(i) || i >= n)
            continue;
        Matrix44 m = slots[size_t(i)].transform;
        // Row 3 holds the translation, and its w must be 1 for an affine matrix.
        m.row[3].w = 1.0f;
        carousel.SetPlacement(i, m);
    }
    // The flag lets the dealer bank load once per filling of the carousel; Release clears it for
    // the next one.
    if (!carousel.closed) {
        if (carousel.Count() > 0)
            carousel.LoadDealerBank();
        carousel.closed = true;
    }
    carousel.ApplyPendingPlacements();
    // A negative firstViewpoint means no slot was chosen beforehand, and slot 0 is taken.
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

// Cuts straight to a slot, where MoveToSlot blends or fades.
void SceneShop::JumpToSlot(int32_t slot, bool resetTimers)
{
    SelectViewpoint(slot);
    if (owner)
        owner->FocusInteriorOnSlot(slot);
    carousel.SelectStreamWindow(slot);
    if (resetTimers) {
        // With 0 here the transition branch in Update runs out after one frame with a positive
        // delta; from then on skipCine is held at 0 until skipTime has run down.
        transitionTime = 0.0f;
        skipTime = kJumpSkipHold;
        skipMovie = ShopsMovie();
    }
}

// Goes from slot a to slot b. Outside a rental shop the camera moves belong to slots: going up
// uses the move of b, going down that of the slot after b. From 1 to 2 takes slot 2's move, from 3
// back to 2 takes slot 3's.
void SceneShop::MoveToSlot(int32_t a, int32_t b)
{
    FlashPlayer* movie = ShopsMovie();
    // A rental shop ignores the slots' own moves and times: each change lasts kRentalMove and
    // focuses the place directly.
    if (rental) {
        skipMovie = movie;
        if (movie)
            movie->SetVariableInt("/:skipCine", 1);
        transitionTime = kRentalMove;
        skipTime = 0.0f;
        interior.FocusPlace(b);
    } else {
        // The last slot with an available car; the step from it to slot 0, or the reverse, counts
        // as a wrap.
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
        // A wrap is hidden behind a fade only with more than two cars. With two, in slots 0 and 1,
        // the step from 0 to 1 also meets the wrap test although they are neighbours, and it
        // should blend. A slot without a viewpoint has no move to blend along, so it fades as
        // well.
        if (!hasViewpoint || (wrap && owner && owner->CountAvailableCars() > 2)) {
            if (movie)
                movie->SetVariableInt("/:lockChca", 1);
            if (gpGameModeScene && owner) {
                MngFade& fade = gpGameModeScene->GetFade();
                // The callback runs later, so it captures the shop's pointer and the slot by
                // value; the shop has to outlive the fade.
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
            // Update counts this down and resets skipCine after it has passed below zero.
            transitionTime = x;
            (void)reverse;
            interior.BlendCameraToPlace(target);
        }
    }
    // Set at once, while a blend or fade may still be running, so ShowCar and TakeCarControl
    // already act on the destination car.
    viewpointIndex = b;
    carousel.FocusCamera(b);
}

// Prepares a cinematic without starting it; the next Update plays it. With view set it goes to the
// detail view, otherwise to the option slot. A name that is not found clears the pending one and
// returns false, while the one already pending is left as it is.
bool SceneShop::PlayCinematic(const char* name, int32_t slot, bool view)
{
    ScenaricBank& bank = interior.GetScenario();
    // The cast gives null both for a missing entity and for one of another type.
    auto* cinematic = dynamic_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, name));
    EntityCinematic*& pending = view ? pendingView : pendingOption;
    if (cinematic && cinematic == pending)
        return true;
    pending = cinematic;
    if (!cinematic)
        return false;
    // A slot out of range gives no car, and the cinematic is still prepared.
    CarState* car = slot >= 0 && slot < SceneCar::kCapacity ? carousel.GetCarState(slot) : nullptr;
    cinematic->GetCollection().SetPlayerCar(car);
    if (view) {
        // The detail view's cinematic moves the detail camera; the game camera stays.
        cinematic->keepCamera = true;
        cinematic->GetCollection().SetCamera(detailCamera.get());
    }
    // The cinematic plays around the car where it stands, relative to the floating origin.
    Matrix44 root;
    if (car && car->physicsVehicle)
        root = car->physicsVehicle->GetWorldMatrix();
    const Vec4 origin = WorldOrigin();
    // Example: a car at x 1000 with the origin at 900 gives a root at x 100. The origin must be
    // the one in force now, as the result is not updated here later.
    root.row[3] = {root.row[3].x - origin.x, root.row[3].y - origin.y, root.row[3].z - origin.z, 1.0f};
    cinematic->SetRootPlacement(root);
    return true;
}

// Does nothing for a slot without a car, so a running option cinematic then goes on. A pending one
// is left alone and would still start in Update.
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
    // Back to the camera that SetUp placed at the interior's position.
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

// Stricter than the test that enables the scene in Update: the sprite must be visible and a view
// cinematic must be playing too.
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
    // The two timers run one after the other. With transitionTime 1.0 and frames of 0.5 it goes
    // 0.5, 0.0, -0.5, as zero still counts as running; the fourth frame takes the other branch and
    // resets skipCine. A skipTime of 0 gives exactly one such reset before it turns negative.
    if (transitionTime >= 0.0f) {
        transitionTime -= delta;
    } else if (skipTime >= 0.0f) {
        if (skipMovie)
            skipMovie->SetVariableInt("/:skipCine", 0);
        skipTime -= delta;
    }
    detailEnabled = false;
    if (detailSceneSet) {
        // The scene runs while the movie shows the sprite the view is drawn into.
        FlashPlayer* movie = ShopsMovie();
        // Uses movie without a test, so it may be called only where movie is known to be set.
        auto spriteShown = [movie] {
            FlashSpriteRef sprite;
            return movie->HasSprite(kDetailSprite) && movie->GetSprite(kDetailSprite, sprite) &&
                   sprite.GetFlagProperty(kFlashPropVisible);
        };
        bool shown = false;
        if (movie && gpFlash) {
            // Holds the movie service's mutex while the sprite is looked up and read.
            std::lock_guard<std::recursive_mutex> guard(gpFlash->GetMutex());
            shown = spriteShown();
        } else if (movie) {
            shown = spriteShown();
        }
        detailScene->SetEnabled(shown);
        detailEnabled = DetailViewShown();
    }
    if (interior.state == SceneInterior::kBuilt)
        OnInteriorReady();
    if (pendingOption) {
        // A cinematic that is pending again while it is the current one is not stopped, just told
        // to play.
        if (currentOption && currentOption != pendingOption)
            currentOption->Stop(false);
        // The exchange empties the pending pointer, so Play is called once per request and not on
        // each frame.
        currentOption = std::exchange(pendingOption, nullptr);
        currentOption->Play();
    }
    if (pendingView) {
        if (currentView && currentView != pendingView)
            currentView->Stop(false);
        currentView = std::exchange(pendingView, nullptr);
        currentView->Play();
    }
    // Tests currentView after the switch above, so a view started in this frame already advances
    // the detail camera.
    if (currentView) {
        detailCamera->Update(delta, true, false);
        detailCamera->LookAt(detailCamera->position, detailCamera->up, detailCamera->target);
    }
}

// Fills the detail scene with the interior, the cars and the life set actors; the main view's
// objects are not added here.
void SceneShop::AddRenderObjects()
{
    // Only a detail view with its target draws the car again.
    if (!detailTarget || !detailMaterial || !detailSceneSet)
        return;
    if (interior.rootNode)
        detailScene->AddHierarchy(interior.rootNode);
    const int32_t n = std::min<int32_t>(SlotCount(), SceneCar::kCapacity);
    for (int32_t i = 0; i < n; ++i) {
        VehicleBase* display = carousel.GetCarState(i) ? carousel.GetVehicle(i) : nullptr;
        if (!display)
            continue;
        // Picks parts of the vehicle by element number: a car gives 0, 2, 24, 25, 26, a bike 0, 2,
        // 19, any other kind 0 and 2. Elements without a render instance are skipped.
        std::vector<uint32_t> elements{0, 2};
        if (display->kind == VehicleBase::kKindCar)
            elements.insert(elements.end(), {24, 25, 26});
        else if (display->kind == VehicleBase::kKindBike)
            elements.push_back(19);
        for (uint32_t e : elements)
            if (RenderInstance* instance = display->FindDisplayRenderInstance(e))
                detailScene->AddInstance(instance);
    }
    // The life sets' actors stand in the shop too.
    if (gpMngLifeSet)
        for (Entity* entity : gpMngLifeSet->GetActors().Entities())
            if (entity && entity->TypeCode() == EntityCode::k_ACT)
                if (ModelInstance* model = entity->GetModelInstance(); model && model->instance)
                    detailScene->AddInstance(model->instance);
    detailScene->view.UpdateProjection();
}

void SceneShop::TakeCarControl()
{
    if (gpGameModeScene)
        gpGameModeScene->GetShowCaseCarControl().AttachControl();
    if (carousel.GetCarState(viewpointIndex))
        carousel.FocusCamera(viewpointIndex);
}

// Needs a car on the current slot and the game mode scene; otherwise neither the control nor the
// camera changes.
void SceneShop::ShowCar()
{
    CarState* state = carousel.GetCarState(viewpointIndex);
    VehicleBase* car = state ? carousel.GetVehicle(viewpointIndex) : nullptr;
    if (!car || !gpGameModeScene)
        return;
    gpGameModeScene->GetShowCaseCarControl().SetVehicle(car);
    // The interior's camera goes round the shown car.
    interior.PlayCarCamera(state->motion.worldTransform, state->physicsVehicle, 0);
}

// Counterpart of ShowCar: it detaches the control and plays the same car camera with 1 as the last
// argument, then applies placements still waiting in the carousel.
void SceneShop::ReleaseCarControl()
{
    CarState* state = carousel.GetCarState(viewpointIndex);
    if (!state || !gpGameModeScene)
        return;
    gpGameModeScene->GetShowCaseCarControl().DetachControl();
    interior.PlayCarCamera(state->motion.worldTransform, state->physicsVehicle, 1);
    carousel.ApplyPendingPlacements();
}

// Switches input off on both the control and the orbit camera before closing the car's parts and
// ending the car camera.
void SceneShop::EndShowCar()
{
    if (!gpGameModeScene)
        return;
    MngShowCaseCarControl& control = gpGameModeScene->GetShowCaseCarControl();
    control.inputEnabled = 0;
    if (gpCamera)
        if (auto* orbit = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(6, nullptr)))
            orbit->inputFlags &= uint8_t(~CameraShowcase::kInputEnabled);
    control.CloseAll();
    interior.EndCarCamera();
}

// Takes down in reverse order of use. The cinematics are entities of the interior's scenario, so
// they are stopped and their pointers cleared before interior.Close, and the interior closes
// before the bank it was opened on is unloaded.
void SceneShop::Release()
{
    cubeMaps[0] = cubeMaps[1] = nullptr;
    for (EntityCinematic* c : {currentView, currentOption})
        if (c)
            c->Stop(true);
    // The pending pointers are just dropped, since Update has not yet played them.
    currentView = currentOption = pendingView = pendingOption = nullptr;
    detailCamera->Deactivate();
    ReleaseDetailView();
    carousel.closed = false;
    carousel.ReleaseCars();
    interior.Close();
    bank.Unload();
    if (gpCamera)
        gpCamera->serviceFlags |= 0x10u;
}
