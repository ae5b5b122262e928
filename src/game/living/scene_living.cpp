/*
 * Reads a house's living room bank, opens the interior on it and sets the camera's view. Update
 * repeats the open while the interior is closed, so a bank that could not be read is tried again.
 * Opening clears the camera's follow-player flag and Close sets it again.
 */
#include "game/living/scene_living.h"

#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "game_mode_table.h"
#include "render/camera/gs_camera.h"

SceneLiving::SceneLiving() = default;

SceneLiving::~SceneLiving() = default;

void SceneLiving::LoadBank()
{
    // A loaded bank is kept together with its bankPath, so a repeated open costs no second read.
    if (bank.IsLoaded())
        return;
    bankPath = SceneInterior::GetBankPath(GM_LIVING);
    if (bankPath.empty()) {
        // An island without spots has no house to fall back from.
        if (!SceneInterior::HasSpots())
            return;
        LOG_WARN("No house spot resolved; falling back to '%s'\n", kDefaultBank);
        bankPath = GetFileServiceSettings().ResourceRoot() + kDefaultBank;
    }
    LOG_DEBUG("Loading house interior '%s'\n", bankPath.c_str());
    SceneInterior::LoadBank(bank, bankPath);
}

void SceneLiving::Open()
{
    LoadBank();
    if (!bank.IsLoaded())
        return;
    interior.Open(&bank, false, 0);
    if (gpCamera)
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewFollowPlayer);
}

void SceneLiving::Load()
{
    Open();
}

void SceneLiving::Close()
{
    if (gpCamera)
        gpCamera->viewFlags |= GSCamera::kViewFollowPlayer;
    // The interior goes before the bank it was opened on.
    interior.Close();
    bank.Unload();
}

void SceneLiving::Update()
{
    if (!interior.IsOpen())
        Open();
    interior.Update();
}

void SceneLiving::SetupCamera()
{
    if (CameraGame* camera = gpCamera ? gpCamera->FindCamera(kCameraView, nullptr) : nullptr) {
        const Vec4 eye{0.0f, 0.0f, 0.0f, 0.0f}, target{9.0f, 2.0f, -8.0f, 0.0f}, up{0.0f, 1.0f, 0.0f, 0.0f};
        camera->SetPosition(eye);
        camera->SetTarget(target);
        camera->LookAt(eye, up, target);
        camera->nearPlane = 0.5f;
        camera->farPlane = 10000.0f;
    }
    // Independent of the camera above; the test covers an interior without camera paths.
    if (interior.cameraPathCount > 0)
        interior.PlayCameraPath(0, 0, 0);
}
