/*
 * Shows the player's avatar alone in a reduced viewport, with the streamed world's drawing
 * switched off, while a Flash movie adjusts its face. Init loads the animation bank and Release
 * unloads it; in between, Start borrows an avatar, dresses it from the saved configuration and
 * aims the camera, and Stop undoes the borrowing, the viewport and the world switches. The movie
 * manager passes the first word of a message to OnShowcaseMessage, where sliders write face values
 * and quit stores the configuration and requests the home mode.
 */
#include "game/avatar/gm_avatar_showcase.h"

#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/avatar/avatar_layers.h"
#include "game/avatar/gs_avatar.h"
#include "debug/fps_counter.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/postfx/gs_postfx.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

namespace {

constexpr int32_t kAvsCameraView = 6;
const Vec4 kAvsOrbitCentre{0.0f, 0.75f, 0.0f, 1.0f};

// Start passes false and Stop has to pass true, or the next mode inherits a world that is not
// drawn.
void AvsDrawWorld(bool on)
{
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->drawSectors = on;
        streaming->drawAreas = on;
        streaming->drawLevelTerrain = on;
    }
}

// Position and size are fractions of the full view: Start's 0.24 + 0.76 reaches the right edge at
// 1.0, while 0.1 + 0.76 ends at 0.86.
void AvsSetViewport(float x, float y, float width, float height)
{
    if (SceneViewport* viewport = GetManagerSceneViewport(kSceneNear)) {
        viewport->x = x;
        viewport->y = y;
        viewport->width = width;
        viewport->height = height;
    }
}

// Packs four characters with the first in the top byte, so "quit" becomes 0x71756974. The text
// needs at least four characters; the uint8_t casts keep a negative char from spilling into higher
// bytes.
uint32_t AvsCode(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

} // namespace

const GMAvatarShowcase::FaceSlider GMAvatarShowcase::kFaceSliders[8] = {
    {"eyhe", 0, "/:AV_Eyes_h"},  {"ebhe", 3, "/:AV_Eb_h"},    {"eati", 7, "/:AV_Ears_t"},   {"noti", 10, "/:AV_Nose_t"},
    {"cbwi", 14, "/:AV_Cb_w"},   {"chwi", 18, "/:AV_Chin_w"}, {"moth", 20, "/:AV_Mouth_t"}, {"jawi", 25, "/:AV_Jaw_w"},
};

bool MngFlashAvatarShowcase::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    return owner && words && owner->OnShowcaseMessage(words[0], player);
}

GMAvatarShowcase::GMAvatarShowcase()
{
    RegisterManager(&actors);
    RegisterManager(&flash);
    RegisterManager(&numbers);
}

GMAvatarShowcase::~GMAvatarShowcase() = default;

bool GMAvatarShowcase::Init(EngineInstance*)
{
    if (gpWorldStreaming)
        gpWorldStreaming->UpdateOrigin();
    if (gpScenaric)
        LoadScenaricBank("Scenarics/Avatars", "animset", &animationBank, false);
    return true;
}

void GMAvatarShowcase::Start()
{
    if (gpPostFX)
        gpPostFX->ApplyColourEffectsForMode();
    AvsDrawWorld(false);
    if (gpCamera) {
        gpCamera->SetView(kAvsCameraView, 0, 1.0f);
        if (auto* camera = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(kAvsCameraView, nullptr))) {
            camera->SetTarget(&kAvsOrbitCentre);
            camera->minPitch = 10.0f;
            camera->maxPitch = 1.0f;
            camera->MoveTo(Vec4{5.0f, 0.75f, 5.0f, 1.0f}, true);
            camera->SetAspectFromSize(float(GetManagerRenderWidth()), float(GetManagerRenderHeight()));
        }
    }
    AvsSetViewport(0.24f, 0.1f, 0.76f, 0.76f);
    player = gpFlash ? gpFlash->GetPlayer(kMovie) : nullptr;
    // An avatar already set is kept and not marked as borrowed, so Stop hands back only what was
    // acquired here.
    if (!avatar && gpScenaric && gpScenaric->avatarBank) {
        avatar = gpScenaric->avatarBank->AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver);
        avatarBorrowed = avatar != nullptr;
    }
    if (avatar) {
        AvatarLayers::RaiseDisplay(*avatar);
        if (gpAvatar) {
            const AvatarConfiguration& saved = PlayerAvatarConfiguration();
            // Worn set 3 takes the whole saved configuration, other non-zero sets only the
            // clothes, and set 0 stays as it is.
            if (AvatarWornSet(*avatar) == 3)
                gpAvatar->ApplyConfiguration(*avatar, saved, 0, false, false);
            else if (AvatarWornSet(*avatar) != 0)
                gpAvatar->ApplyClothes(*avatar, saved, 0, false, false);
        }
    }
}

void GMAvatarShowcase::Update(float, float time)
{
    UpdateFpsCounter(time);
    const float width = float(GetManagerRenderWidth()), height = float(GetManagerRenderHeight());
    // Guards the divisions below; at 1280 by 720 the counter lands at about 0.898 across and 0.069
    // down.
    if (width > 0.0f && height > 0.0f)
        numbers.AddNumber(Vec4{(width - 130.0f) / width, 50.0f / height, 0.0f, 0.0f}, 10, 0xFF00FF00u,
                          int32_t(GetLatchedFps()));
}

void GMAvatarShowcase::Stop()
{
    // The display is lowered first, because the avatar is no longer the mode's once the bank has
    // it back.
    if (avatar) {
        AvatarLayers::LowerDisplay(*avatar);
        if (avatarBorrowed && gpScenaric && gpScenaric->avatarBank)
            gpScenaric->avatarBank->ReleaseAvatar(avatar);
    }
    avatar = nullptr;
    avatarBorrowed = false;
    AvsSetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    AvsDrawWorld(true);
}

void GMAvatarShowcase::Release()
{
    if (gpScenaric && !animationBank.IsEmpty())
        gpScenaric->UnloadBank(&animationBank);
}

bool GMAvatarShowcase::OnShowcaseMessage(uint32_t message, FlashPlayer* movie)
{
    FlashPlayer* from = movie ? movie : player;
    for (const FaceSlider& slider : kFaceSliders)
        if (message == AvsCode(slider.message)) {
            if (avatar && from) {
                const uint32_t value = uint32_t(from->GetVariableInt(slider.variable));
                // The unsigned conversion turns a negative variable into a huge number, so -3 and
                // 40 both end as 15, while 7 stays 7.
                avatar->faceValues[slider.index] = uint16_t(value < 16 ? value : 15);
                avatar->faceDirty = true;
            }
            return true;
        }
    if (message == AvsCode("quit")) {
        if (avatar && gpAvatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_HOME);
        return true;
    }
    for (const char* code : {"nehc", "prhc", "nean", "pran", "crin", "neit", "prit", "heou", "crou"})
        if (message == AvsCode(code))
            return true;
    return false;
}
