// The camera service's debug panel: the four planes, free fly, a forced camera and the
// active camera's values.
#include "render/camera/camera_showcase.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <imgui.h>

#include <cstdio>

namespace {

// The cockpit bit is tested before the hood bit, so a camera with both reads as cockpit; one with
// neither falls through to exterior.
const char* PanelEnvironmentView(uint32_t flags)
{
    if (flags & CameraGame::kShowCockpit)
        return "Cockpit(bit18)";
    if (flags & CameraGame::kShowHood)
        return "Hood(bit19)";
    return "Exterior";
}

} // namespace

// The widgets edit the service's own fields in place, while camera changes go through
// ToggleFreeFly, Activate and NextView. The early returns below narrow the panel step by step: no
// active camera ends it, then any camera that is not a showcase one.
void GSCamera::DrawDebug(float delta)
{
    ImGui::DragFloat("Near Plane", &nearPlane, 0.5f, 0.05f, 5000.0f, "%.3f");
    ImGui::DragFloat("Far Plane", &farPlane, 5.0f, 0.05f, 50000.0f, "%.3f");
    ImGui::DragFloat("Indoor Near Plane", &indoorNearPlane, 0.5f, 0.05f, 5000.0f, "%.3f");
    ImGui::DragFloat("Indoor Far Plane", &indoorFarPlane, 5.0f, 0.05f, 50000.0f, "%.3f");

    // The checkbox writes to a copy, so freeFly still holds the old state when ToggleFreeFly runs
    // and hands the view over.
    bool wanted = freeFly;
    if (ImGui::Checkbox("Free-fly camera (debug)", &wanted) && wanted != freeFly)
        ToggleFreeFly();

    if (builtinCount) {
        if (ImGui::CollapsingHeader("Force Camera (debug)", ImGuiTreeNodeFlags_DefaultOpen)) {
            // The selection outlives the frame and indexes builtins below, so one outside 0 to
            // builtinCount - 1 goes back to 0, which exists because the count is not zero here.
            if (panelSelection < 0 || uint32_t(panelSelection) >= builtinCount)
                panelSelection = 0;
            char label[96];
            // Every call for a filled slot rewrites the same buffer, so a returned label holds
            // only until the next call.
            auto name = [this, &label](uint32_t i) -> const char* {
                const CameraGame* camera = builtins[i];
                if (!camera)
                    return "-";
                std::snprintf(label, sizeof label, "%s (type %d)", camera->name.c_str(), camera->type);
                return label;
            };
            if (ImGui::BeginCombo("Camera Override", name(uint32_t(panelSelection)))) {
                for (uint32_t i = 0; i < builtinCount; ++i) {
                    // The index keeps entries apart for ImGui when two cameras share a name and
                    // type, or when several slots show "-".
                    ImGui::PushID(int(i));
                    if (ImGui::Selectable(name(i), panelSelection == int32_t(i)))
                        panelSelection = int32_t(i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            const bool canBind = builtins[panelSelection] && !freeFly;
            if (ImGui::Button("Bind") && canBind) {
                // Only the first Bind remembers the camera and stream position: binding A, then B,
                // then pressing Restore returns to the camera from before A.
                if (!boundCamera) {
                    boundCamera = activeCamera;
                    if (gpWorldStreaming && !boundStreamRemembered) {
                        const Vec4* tracked = gpWorldStreaming->GetTrackedPosition();
                        boundStreamPosition = tracked ? *tracked : Vec4{};
                        boundStreamRemembered = true;
                    }
                }
                Activate(builtins[panelSelection], 0, 0.0f);
            }
            ImGui::SameLine();
            if (ImGui::Button("Restore") && boundCamera) {
                Activate(boundCamera, 0, 0.0f);
                if (gpWorldStreaming && boundStreamRemembered)
                    gpWorldStreaming->SetTarget(boundStreamPosition);
                // Clearing both lets the next Bind remember afresh.
                boundCamera = nullptr;
                boundStreamRemembered = false;
            }
        }
    }

    if (!ImGui::CollapsingHeader("Active Camera", ImGuiTreeNodeFlags_DefaultOpen) || !activeCamera)
        return;
    CameraGame& camera = *activeCamera;
    // Null for a camera of another class, hence the checks before each vehicle value.
    const auto* vehicle = dynamic_cast<const CameraVehicle*>(&camera);
    ImGui::Text("Name: '%s'", camera.name.c_str());
    // The field of view is kept in radians: 1.0 shows as 57.3 degrees.
    ImGui::Text("type %d  ShowFlags 0x%05x  vehFlags 0x%05x  fov %.1fdeg  near %.2f far %.1f", camera.type,
                camera.showFlags, vehicle ? vehicle->vehFlags : 0u, camera.fov * 57.29578f, camera.near, camera.far);
    // The exterior bit alone is not enough: with the hood bit also set, the text names RP_Cockpit.
    const bool nearScene = (camera.showFlags & CameraGame::kShowExteriorScene) &&
                           !(camera.showFlags & (CameraGame::kShowCockpit | CameraGame::kShowHood));
    ImGui::Text("  env-view: %s   car-scene: %s", PanelEnvironmentView(camera.showFlags),
                nearScene ? "RP_CarPlayer/Near (near 0.80)" : "RP_Cockpit (near 0.05)");
    if (vehicle && (vehicle->vehFlags & CameraVehicle::kFixedMount))
        ImGui::Text("FIXED PosIncar(%.2f %.2f %.2f w%.2f) TrgInCar(%.2f %.2f %.2f)", vehicle->mountPosition.x,
                    vehicle->mountPosition.y, vehicle->mountPosition.z, vehicle->mountPosition.w,
                    vehicle->mountTarget[0], vehicle->mountTarget[1], vehicle->mountTarget[2]);
    if (database.viewCount) {
        ImGui::Text("view-cycle slot %u / %d  (mode %d)", viewIndex, int32_t(database.viewCount), int32_t(requestedMode));
        if (ImGui::Button("Cycle camera view (next)"))
            NextView(0, 1.0f);
    }
    // Edited as a copy so that a change reaches the camera through SetPosition, with w = 1 for a
    // point.
    float p[3] = {camera.position.x, camera.position.y, camera.position.z};
    if (ImGui::InputFloat3("Position", p, "%.3f"))
        camera.SetPosition({p[0], p[1], p[2], 1.0f});

    auto* showcase = camera.type == 6 ? dynamic_cast<CameraShowcase*>(&camera) : nullptr;
    if (!showcase)
        return;
    // Static, so both switches last between frames and are shared by all showcase cameras.
    static bool clampAngles = true;
    static bool animate = false;
    ImGui::DragFloat3("Translation", &showcase->pan.x, 0.1f);
    ImGui::DragFloat("distanceToTarget", &showcase->distance, 0.1f, showcase->minDistance, showcase->maxDistance);
    ImGui::Checkbox("bClampAngleRotation", &clampAngles);
    ImGui::Checkbox("bShowcaseAnim", &animate);
    // One range serves both sliders, pitch and yaw; without the clamp it is half a turn either
    // way.
    const float low = clampAngles ? showcase->minPitch : -3.14159265f;
    const float high = clampAngles ? showcase->HighestPitch() : 3.14159265f;
    float angles[2] = {showcase->pitch, showcase->yaw};
    if (ImGui::SliderFloat2("Angles", angles, low, high)) {
        showcase->pitch = angles[0];
        showcase->yaw = angles[1];
    }
    if (animate) {
        // Half a radian per unit of delta: a delta of 0.02 adds 0.01. Passing pi restarts at -pi,
        // which keeps the yaw inside the unclamped slider range.
        showcase->yaw += delta * 0.5f;
        if (showcase->yaw > 3.14159265f)
            showcase->yaw = -3.14159265f;
    }
}
