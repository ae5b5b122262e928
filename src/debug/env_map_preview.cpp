/*
 * Draws the environment-map window and holds its on/off switch, together with the one preview
 * callback the debug menu can run. DrawMngEnvMapPreview fills an EnvMapPreviewView from the live
 * manager and the world's resources and passes it to DrawEnvMapPreviewWindow. The view lives on
 * the stack for that one call and only borrows its images and view name, so nothing of it is kept
 * between frames.
 */
#include "debug/env_map_preview.h"

#include "debug/gs_imgui.h"
#include "render/camera/camera.h"
#include "render/mng_env_map.h"
#include "render/render_2db.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_mng_resources.h"

#include <imgui.h>

#include <cmath>

namespace {

DebugMenuPreviewFunction gDebugMenuPreview = nullptr;
bool gEnvMapPreviewShown = false;

constexpr float kEnvMapPreviewImageSize = 160.0f;
// Shortest look vector that is still scaled to unit length; one of 0.00005 is shown as it is,
// which avoids dividing by nearly zero.
constexpr float kEnvMapPreviewShortLook = 1e-4f;

void EnvMapPreviewRow(const char* label, const Vec4& v)
{
    ImGui::Text("%-13s %9.2f %9.2f %9.2f", label, double(v.x), double(v.y), double(v.z));
}

// A heading over a separator (ImGui 1.86 has no separator with text).
void EnvMapPreviewHeading(const char* heading)
{
    ImGui::Separator();
    ImGui::TextUnformatted(heading);
}

void EnvMapPreviewImage(Render2DB* file, const char* label)
{
    ImGui::TextUnformatted(label);
    // Null covers a missing ImGui service, a null file and a picture that is not flat. Each
    // successful call uses the next slot of a ring, so the two images of one window get different
    // materials.
    Material* texture = gpImgui ? gpImgui->GetImageTexture(file) : nullptr;
    if (texture)
        ImGui::Image(static_cast<ImTextureID>(texture), ImVec2(kEnvMapPreviewImageSize, kEnvMapPreviewImageSize));
    else
        ImGui::Dummy(ImVec2(kEnvMapPreviewImageSize, kEnvMapPreviewImageSize));
}

// GetImageTexture refuses cube maps and volumes, which would leave an empty square; testing first
// lets the caller fall back to the capture target. A null file or one without a bitmap also counts
// as not flat.
bool EnvMapPreviewIsFlat(const Render2DB* file)
{
    const Bitmap* bitmap = file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    return bitmap && !(bitmap->flags & (kBitmapCube | kBitmapVolume));
}

} // namespace

void SetDebugMenuPreview(DebugMenuPreviewFunction preview)
{
    gDebugMenuPreview = preview;
}

DebugMenuPreviewFunction GetDebugMenuPreview()
{
    return gDebugMenuPreview;
}

void SetEnvMapPreviewShown(bool shown)
{
    gEnvMapPreviewShown = shown;
}

bool IsEnvMapPreviewShown()
{
    return gEnvMapPreviewShown;
}

void DrawMngEnvMapPreview()
{
    if (!gEnvMapPreviewShown)
        return;
    const MngEnvMap* manager = gpMngEnvMap;
    if (!manager || !gpMngResources) {
        // With the switch on but no world yet, the window still opens and says so.
        DrawEnvMapPreviewWindow(nullptr);
        return;
    }
    // The capture and sphere-map images are the world's cube-map resources. The
    // capture shows as the cube map's file while that is a flat picture, else as the target
    // the capture scene draws into.
    EnvMapPreviewView view;
    const CubemapResources& resources = gpMngResources->cubemap;
    view.cubemap = EnvMapPreviewIsFlat(resources.captureCubeMap) ? resources.captureCubeMap : nullptr;
    if (!view.cubemap && resources.captureTarget)
        view.cubemap = resources.captureTarget->GetRender2DB();
    view.envmap = resources.sphereMap;
    const MngEnvMap::CaptureRecord& capture = manager->GetCaptureRecord();
    view.viewName = MngEnvMap::GetViewModeName(capture.viewMode);
    view.capturing = manager->IsCapturing();
    view.fovDegrees = capture.fieldOfView;
    view.farPlane = capture.farPlane;
    view.position = capture.eye;
    view.lookTarget = capture.target;
    view.eye = capture.gameEye;
    view.viewDir = capture.viewDirection;
    view.carForward = capture.carForward;
    // Rows 0 to 2 of the world matrix are the axes and row 3 the position. Without a capture
    // camera these four fields keep their defaults.
    if (const Camera* camera = manager->GetCaptureCamera()) {
        view.right = camera->world.row[0];
        view.up = camera->world.row[1];
        view.forward = camera->world.row[2];
        view.translation = camera->world.row[3];
    }
    DrawEnvMapPreviewWindow(&view);
}

void DrawEnvMapPreviewWindow(const EnvMapPreviewView* view)
{
    // The ImGui calls below work on the current context and cannot run without one.
    if (!ImGui::GetCurrentContext())
        return;
    // GSImgui::Draw clears the request each time it draws, so it is made again in every frame that
    // shows this window.
    if (gpImgui)
        gpImgui->RequestDraw();
    ImGui::SetNextWindowPos(ImVec2(16, 16), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowBgAlpha(0.7f);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("EnvMap Preview", nullptr, flags)) {
        if (!view) {
            ImGui::TextUnformatted("EnvMap resources are not available yet.");
        } else {
            EnvMapPreviewImage(view->cubemap, "Cubemap (capture)");
            ImGui::SameLine();
            // The group makes label and image one item. Without it only the label would stand
            // beside the first image, and the second image would drop to the next line.
            ImGui::BeginGroup();
            EnvMapPreviewImage(view->envmap, "Envmap (chrome ball)");
            ImGui::EndGroup();
            ImGui::Text("View: %s   Capture: %s", view->viewName ? view->viewName : "", view->capturing ? "on" : "off");
            ImGui::Text("FOV: %.1f deg   Far plane: %.1f m", double(view->fovDegrees), double(view->farPlane));

            // The look direction as the capture camera gets it: a unit vector, or the raw
            // difference when eye and target (nearly) coincide.
            Vec4 look = view->lookTarget - view->position;
            look.w = 0.0f;
            const float length = std::sqrt(Dot3(look, look));
            // Eye (0, 0, 0) and target (3, 0, 4) give length 5 and the direction (0.6, 0, 0.8).
            if (length >= kEnvMapPreviewShortLook)
                look = look * (1.0f / length);
            EnvMapPreviewHeading("Capture camera (as fed to updateMatrix)");
            EnvMapPreviewRow("Position", view->position);
            EnvMapPreviewRow("Look target", view->lookTarget);
            EnvMapPreviewRow("Look dir", look);
            EnvMapPreviewHeading("Source camera (game camera)");
            EnvMapPreviewRow("Eye", view->eye);
            EnvMapPreviewRow("View dir", view->viewDir);
            EnvMapPreviewRow("Car forward", view->carForward);
            // The sign tells whether the capture looks against the game camera: (0.6, 0, 0.8) with
            // a view direction of (0, 0, -1) gives -0.8, "behind". Exactly 0 counts as ahead.
            const float facing = Dot3(look, view->viewDir);
            ImGui::Text("dot( look dir, view dir ): %+.3f  (%s)", double(facing), facing < 0.0f ? "behind" : "ahead");
            EnvMapPreviewHeading("Capture camera (resolved basis)");
            EnvMapPreviewRow("Right", view->right);
            EnvMapPreviewRow("Up", view->up);
            EnvMapPreviewRow("Forward", view->forward);
            EnvMapPreviewRow("Translation", view->translation);
        }
    }
    // ImGui wants End for every Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
}
