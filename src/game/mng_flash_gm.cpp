/*
 * Splits leaving for the map into a request and a later mode change: OpenMap just raises a flag,
 * and Update acts on it once the camera stops blending.
 */
#include "game/mng_flash_gm.h"

#include "krv_instance.h"
#include "render/camera/gs_camera.h"

void MngFlashGM::OpenMap()
{
    mapRequested = true;
    if (gpCamera)
        gpCamera->SetView(GSCamera::kGpsCameraId, 1, 2.0f);
}

void MngFlashGM::Update(float delta, float time)
{
    MngFlash::Update(delta, time);
    if (!mapRequested || !gpCamera || gpCamera->IsBlending())
        return;
    mapRequested = false;
    if (gpGameMode) {
        gpGameMode->Exit();
        GameMode::SetFadeFlags(gpGameMode, 0);
    }
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(2);
}
