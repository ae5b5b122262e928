/*
 * Runs a world mode for looking around the map, with a debug menu that switches between the
 * default view and a free-flying one and jumps to named places. Start aims two cameras at each
 * other across a fixed pair of points and notes whether to open in the viewer; the first Update
 * after that acts on the note once. Later switches come from the menu through ChooseView. Every
 * camera, world and movie lookup may yield null, and the step that needed it is then skipped.
 */
#include "game/gm_sandbox.h"

#include "flash/gs_flash.h"
#include "krv_instance.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_world.h"
#include "world/streaming_manager.h"

#include <imgui.h>

// Each row holds a label, a world x, y, z and whether its button ends a menu row. ImGui derives a
// button's identity from its label, so labels must stay unique.
const GMSandbox::Bookmark GMSandbox::kBookmarks[kBookmarkCount] = {
    {"Manoa Falls", 41464.73f, 88.72f, 25543.82f, false},
    {"Secret Island Teleporter", 63519.45f, 223.5f, 46305.2f, false},
    {"Island Raceway", 34569.15f, 3.06f, 45154.43f, true},
    {"Secret Island", 64285.047f, 37.758f, 44133.13f, false},
    {"Japanese Temple", 44802.07f, 88.87f, 32675.04f, false},
    {"Observatory", 10643.63f, 864.36f, 23641.65f, true},
    {"AI Trainer Sector", 9122.41f, 0.65f, 9847.77f, false},
    {"Tunnel", 50037.88f, 356.729f, 40454.83f, false},
    {"Diamond Head", 48442.84f, 190.627f, 52137.38f, true},
    {"Lighthouse car park", 548.4f, 38.7f, 17767.62f, false},
    {"Pearl City", 31846.57f, 20.22f, 37179.66f, true},
};
// The two points lie about 12 units apart (11, 2 and 5 along x, y and z), and each serves as a
// position and as a target.
const float GMSandbox::kPointA[4] = {43300.0f, 6.0f, 47510.0f, 1.0f};
const float GMSandbox::kPointB[4] = {43311.0f, 8.0f, 47515.0f, 1.0f};

namespace {

Vec4 SandboxPoint(const float p[4])
{
    return Vec4{p[0], p[1], p[2], p[3]};
}

// A non-null result implies that gpCamera is set, which Update relies on.
CameraGame* SandboxCamera(int32_t kind)
{
    return gpCamera ? gpCamera->FindCamera(kind, gpCamera->followedCar) : nullptr;
}

// Position and target go in first because LookAt is given the values read back from the camera.
void SandboxPlace(CameraGame* camera, const float position[4], const float target[4])
{
    if (!camera)
        return;
    camera->SetPosition(SandboxPoint(position));
    camera->SetTarget(SandboxPoint(target));
    camera->LookAt(camera->position, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, camera->target);
}

} // namespace

GMSandbox::GMSandbox() : GameModeWorld(0)
{
    SetFadeFlags(39);
}

bool GMSandbox::Init(EngineInstance* instance)
{
    GameModeWorld::Init(instance);
    world.streamFromCamera = 1;
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->drawSectors = true;
        streaming->drawAreas = true;
        streaming->drawLevelTerrain = true;
    }
    return true;
}

void GMSandbox::Start()
{
    GameModeWorld::Start();
    hudChallenge.enabled = false;
    sandboxMovie = gpFlash ? gpFlash->GetPlayer("SANDBOX") : nullptr;
    // Without the movie, the camera placement and the viewer request below are both skipped.
    if (!sandboxMovie)
        return;
    static Vec4 trackedPoint;
    if (gpWorldStreaming && gpWorldStreaming->GetTrackedPosition()) {
        gpWorldStreaming->SetTrackedPosition(nullptr);
        trackedPoint = SandboxPoint(kPointB);
        gpWorldStreaming->SetTarget(trackedPoint);
        gpWorldStreaming->UpdateOrigin();
    }
    SandboxPlace(SandboxCamera(GSCamera::kMouseCameraId), kPointA, kPointB);
    CameraGame* base = SandboxCamera(0);
    SandboxPlace(base, kPointB, kPointA);
    if (gpCamera)
        gpCamera->SetView(0, 0, 1.0f);
    if (gpWorld && base)
        gpWorld->TrackStreamPosition(&base->position);
    startInViewer = gWorldViewer;
}

void GMSandbox::SetMoviePaused(uint32_t value)
{
    int32_t level = 0, index = 0;
    if (!gpFlash || !gpFlash->FindMovie("SANDBOX", level, index))
        return;
    if (GSFlash::Slot* slot = gpFlash->FindMoviePlayer(level, index))
        slot->words[GSFlash::kPause] = value;
}

void GMSandbox::Update(float delta, float time)
{
    GameModeWorld::Update(delta, time);
    // Clearing the flag first makes this a one-time switch. It swaps the mouse camera's ends from
    // Start: now at kPointB, looking towards kPointA.
    if (startInViewer) {
        startInViewer = false;
        viewMode = 1;
        SetMoviePaused(1);
        if (gpCamera) {
            gpCamera->ToggleFreeFly();
            if (CameraGame* free = gpCamera->FindMouseCamera()) {
                free->SetTarget(SandboxPoint(kPointA));
                free->SetPosition(SandboxPoint(kPointB));
            }
        }
    }
    // Copied every step, so the service follows changes to this camera's planes; the OR keeps its
    // other flags.
    if (CameraGame* base = SandboxCamera(0)) {
        gpCamera->nearPlane = base->near;
        gpCamera->farPlane = base->far;
        gpCamera->indoorNearPlane = base->indoorNear;
        gpCamera->indoorFarPlane = base->indoorFar;
        gpCamera->serviceFlags |= GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes;
    }
}

void GMSandbox::ChooseView(int32_t mode)
{
    viewMode = mode;
    SetMoviePaused(mode == 1 ? 1u : 0u);
    if (gpCamera)
        gpCamera->ToggleFreeFly();
}

// Moves only the position, leaving the target as it was; an index outside the table is ignored.
void GMSandbox::GoToBookmark(int32_t index)
{
    if (index < 0 || index >= kBookmarkCount || !gpCamera)
        return;
    if (CameraGame* free = gpCamera->FindMouseCamera()) {
        const Bookmark& b = kBookmarks[index];
        free->SetPosition(Vec4{b.x, b.y, b.z, 1.0f});
    }
}

void GMSandbox::DrawDebugMenu(float)
{
    ImGui::TextUnformatted("Mode:");
    ImGui::SameLine(0.0f, -1.0f);
    // RadioButton returns true only on the frame of a click, so the free-fly toggle in ChooseView
    // doesn't fire every frame.
    if (ImGui::RadioButton("Default", viewMode == 0))
        ChooseView(0);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::RadioButton("World Viewer", viewMode == 1))
        ChooseView(1);
    // This ImGui has no separator with a text: a separator, then the text.
    ImGui::Separator();
    ImGui::TextUnformatted("Bookmarks");
    for (int32_t i = 0; i < kBookmarkCount; ++i) {
        if (ImGui::Button(kBookmarks[i].label))
            GoToBookmark(i);
        // SameLine keeps the next button on this row: entries 0 to 2 share the first, and 9 and 10
        // the last.
        if (!kBookmarks[i].endsRow)
            ImGui::SameLine();
    }
}
