/*
 * Draws the render service's debug panel with ImGui and applies its edits straight to the live
 * renderer. The panel function finds the device, or null while the render service is not
 * installed, and passes it to the output and shadow sections, which leave out or grey out what
 * needs it. The other sections edit global switches directly, or edit a copy and call a setter
 * when the widget reports a change. HDR edits take effect at once but are written to the settings
 * a single time, at the end of the output section.
 */
#include "debug/render_panel.h"

#include "debug/env_map_preview.h"
#include "debug/gs_imgui.h"
#include "player_data/ruvane_settings.h"
#include "render/gs_render.h"
#include "render/heightmap_tile_detail.h"
#include "render/ka_render.h"
#include "render/mng_shadow.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_manager_access.h"
#include "render/render_target.h"
#include "render/vulkan/render_device.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/mng_background.h"
#include "world/mng_ocean.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

namespace {

// The device keeps three frames in flight.
constexpr unsigned kRenderPanelFrameSlots = 3;
// Peak in nits assumed when the display reports none.
constexpr float kRenderPanelDefaultPeak = 1000.0f;
constexpr float kRenderPanelShadowImageSize = 128.0f;

// ImGui edits this buffer in place, so the typed name lasts between frames and is what the next
// capture request uses.
char gRenderPanelCaptureName[kRenderPanelCaptureNameSize] = "capture";

// A checkbox over one bit of a byte of flags; true when it was toggled.
bool RenderPanelFlagCheckbox(const char* label, uint8_t& flags, uint8_t bit)
{
    // ImGui needs a bool, so the bit is unpacked and written back only on a toggle. The other bits
    // are kept: clearing bit 4 in flags 5 leaves 1.
    bool on = (flags & bit) != 0;
    if (!ImGui::Checkbox(label, &on))
        return false;
    flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
    return true;
}

// The manager switches live in the render service's table while its scenes are installed.
RenderManagerSwitches* RenderPanelManagerSwitches()
{
    // Null while no access object is installed, so callers must test the result each frame and not
    // keep it.
    return gpRenderManagerAccess ? &gpRenderManagerAccess->switches : nullptr;
}

void RenderPanelGeometry()
{
    // A closed node returns before TreePop, which ImGui expects only after TreeNode returned true.
    // The other sections follow the same pattern.
    if (!ImGui::TreeNode("Geometry"))
        return;
    // The factor is a static member, so it can be tuned even without a render service; the
    // controls below need the instance.
    ImGui::SliderFloat("LOD factor", &GSRender::baseLodFactor, 0.01f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    if (gpRender) {
        int level = gpRender->detailLevel;
        // Unlike the options' detail level, the listeners are not told: the panel only tunes.
        if (ImGui::SliderInt("LOD Quality", &level, 0, 2, "%d", ImGuiSliderFlags_AlwaysClamp))
            gpRender->ApplyDetailLevel(uint32_t(level));
        RenderPanelFlagCheckbox("bFovVsLodOn", gpRender->flags, GSRender::kFlagLodFollowsFov);
    }
    ImGui::TreePop();
}

void RenderPanelHeightmap()
{
    if (!ImGui::TreeNode("Heightmap"))
        return;
    ImGui::Checkbox("Wireframe", &gHeightmapDebug.wireframe);
    ImGui::Checkbox("Disable footprint cull", &gHeightmapDebug.disableFootprintCull);
    ImGui::Checkbox("Disable stitch mask", &gHeightmapDebug.disableStitchMask);
    ImGui::Checkbox("Force finest LOD", &gHeightmapDebug.forceFinestLod);
    ImGui::Checkbox("Disable seams", &gHeightmapDebug.disableSeams);
    // The state sits behind a getter and a setter, so the widget edits a copy and the setter runs
    // only on a change.
    bool fill = GetFillHeightmapHoles();
    if (ImGui::Checkbox("Fill holes", &fill))
        SetFillHeightmapHoles(fill);
    ImGui::TreePop();
}

void RenderPanelBackground()
{
    if (!ImGui::TreeNode("Background"))
        return;
    ImGui::Checkbox("Draw background clouds", &gBackgroundSwitches.drawClouds);
    ImGui::Checkbox("Draw sky dome", &gBackgroundSwitches.drawSkyDome);
    ImGui::Checkbox("Sky dome wireframe", &gBackgroundSwitches.skyDomeWireframe);
    ImGui::TreePop();
}

void RenderPanelOcean()
{
    if (!ImGui::TreeNode("Ocean"))
        return;
    ImGui::Checkbox("Ocean enabled (OCEANENABLED)", &gEnvironmentSwitches.ocean);
    ImGui::Checkbox("Reflect opaque heightmap (slot 0)", &gOceanDebugSwitches.reflectOpaqueHeightmap);
    ImGui::TreePop();
}

void RenderPanelEnvMap()
{
    if (!ImGui::TreeNode("Env Map"))
        return;
    bool preview = IsEnvMapPreviewShown();
    if (ImGui::Checkbox("EnvMap Preview", &preview))
        SetEnvMapPreviewShown(preview);
    // These controls disappear while the manager switches are not available, whereas the preview
    // checkbox stays.
    if (RenderManagerSwitches* switches = RenderPanelManagerSwitches()) {
        ImGui::Checkbox("Dense reflection", &switches->denseReflection);
        ImGui::SliderFloat("Far plane scale", &switches->farPlaneScale, 0.25f, 4.0f, "%.2f",
                           ImGuiSliderFlags_AlwaysClamp);
        ImGui::SliderFloat("Object cull scale", &switches->objectCullScale, 0.01f, 1.0f, "%.2f",
                           ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::TreePop();
}

// One shadow map: its image and its dump button.
void RenderPanelShadowMap(RenderDevice* device, RenderTarget* map, uint32_t width, uint32_t height,
                          const char* heading, const char* button, const char* snapshotName)
{
    ImGui::Text("%s (%ux%u)", heading, width, height);
    if (!map)
        return;
    Render2DB* file = map->GetRender2DB();
    // Null without the ImGui service, a file or a bitmap. The image is then left out, but the
    // heading and the dump button still appear.
    Material* texture = gpImgui && file ? gpImgui->GetImageTexture(file) : nullptr;
    // The map's own proportions at a fixed width.
    const float imageHeight =
        width ? kRenderPanelShadowImageSize * float(height) / float(width) : kRenderPanelShadowImageSize;
    if (texture)
        ImGui::Image(static_cast<ImTextureID>(texture), ImVec2(kRenderPanelShadowImageSize, imageHeight));
    VulkanTexture* pixels = map->GetTexture();
    // The button is greyed out when there is nothing to dump, and the test after it keeps null
    // pointers away from the request. ImGui derives widget identity from the label, so the two
    // maps need different button texts.
    ImGui::BeginDisabled(!device || !pixels);
    if (ImGui::Button(button) && device && pixels)
        device->RequestSnapshot(pixels, snapshotName);
    ImGui::EndDisabled();
}

void RenderPanelShadowStats(const MngShadow& shadow)
{
    const MngShadow::Stats& stats = shadow.GetStats();
    ImGui::Text("Exterior: %u casters, %u receivers, %u ground cells, %u road vertices, %u sun-culled triangles",
                stats.exteriorCasters, stats.exteriorReceivers, stats.groundCells, stats.roadVertices,
                stats.sunCulledTriangles);
    ImGui::Text("Cockpit: %u casters, %u receivers", stats.cockpitCasters, stats.cockpitReceivers);
    ImGui::Text("Last vehicle caster: distance %.2f, shade %.2f", double(stats.lastVehicleDistance),
                double(stats.lastVehicleShade));
    // Exterior first, then cockpit; the loop value is also the argument that selects the fit.
    for (bool cockpit : {false, true}) {
        const MngShadow::LightFit& fit = shadow.GetLightFit(cockpit);
        ImGui::Text("%s light: radius %.2f, extent %.2f x %.2f", cockpit ? "Cockpit" : "Exterior", double(fit.radius),
                    double(fit.width), double(fit.height));
    }
}

void RenderPanelShadow(RenderDevice* device)
{
    if (!ImGui::TreeNode("Shadow map"))
        return;
    if (MngShadow* shadow = gpMngShadow) {
        // A local copy: the checkbox helper changes only this byte, and SetFlag then carries the
        // single changed bit to the manager.
        uint8_t flags = shadow->GetFlags();
        if (RenderPanelFlagCheckbox("Exterior shadows", flags, MngShadow::kFlagExteriorEnabled))
            shadow->SetFlag(MngShadow::kFlagExteriorEnabled, (flags & MngShadow::kFlagExteriorEnabled) != 0);
        if (RenderPanelFlagCheckbox("Suppress vehicle casters", flags, MngShadow::kFlagVehiclesSuppressed))
            shadow->SetFlag(MngShadow::kFlagVehiclesSuppressed, (flags & MngShadow::kFlagVehiclesSuppressed) != 0);
    }
    if (RenderManagerSwitches* switches = RenderPanelManagerSwitches()) {
        ImGui::Checkbox("Disable ground receiver", &switches->shadowGroundReceiverOff);
        ImGui::Checkbox("Disable road receiver", &switches->shadowRoadReceiverOff);
    }
    const ShadowResources* maps = gpMngResources ? &gpMngResources->shadow : nullptr;
    // One existing map is enough to show both entries; the missing one gets just its heading with
    // the size.
    if (!maps || (!maps->exteriorMap && !maps->cockpitMap)) {
        ImGui::TextUnformatted("Shadow resources are not available yet.");
    } else {
        RenderPanelShadowMap(device, maps->exteriorMap, maps->exteriorWidth, maps->exteriorHeight, "Exterior map",
                             "Dump exterior map", "shadowmap_exterior");
        RenderPanelShadowMap(device, maps->cockpitMap, maps->cockpitWidth, maps->cockpitHeight, "Cockpit map",
                             "Dump cockpit map", "shadowmap_cockpit");
    }
    if (gpMngShadow)
        RenderPanelShadowStats(*gpMngShadow);
    ImGui::TreePop();
}

} // namespace

const char* GetRenderPanelHdrStateText(bool active)
{
    return active ? "(active)" : "(inactive)";
}

void FormatRenderPanelDisplayPeak(float displayPeak, char* out, size_t size)
{
    // Zero or less means the display's peak is not known. 1000 gives "(display: 1000 nits)", and
    // snprintf cuts the text to the given size.
    if (displayPeak > 0.0f)
        std::snprintf(out, size, "(display: %.0f nits)", double(displayPeak));
    else
        std::snprintf(out, size, "(display: unknown)");
}

float GetRenderPanelAutomaticPeak(const HdrSettings& settings)
{
    // This value is shown while the peak is automatic and becomes the starting value when
    // automatic is switched off: a known display peak of 600 gives 600, an unknown one gives 1000.
    return settings.displayPeak > 0.0f ? settings.displayPeak : kRenderPanelDefaultPeak;
}

char* GetRenderPanelCaptureName()
{
    // Returns the panel's own buffer, not a copy, so writing through the pointer changes the name
    // in the input field. A writer must stay within kRenderPanelCaptureNameSize, terminator
    // included.
    return gRenderPanelCaptureName;
}

void RequestRenderPanelCapture()
{
    GSPostFX::RequestHdrCapture(gRenderPanelCaptureName);
}

void SaveRenderPanelHdrSettings()
{
    SaveSettings();
}

void DrawRenderPanelOutput(RenderDevice* device)
{
    // Collects finished edits from all HDR controls so that the settings are saved at most once
    // per call.
    bool hdrEdited = false;
    if (device) {
        // The output pass reads its switches when it builds the next frame's packet.
        GammaRampPass& output = device->GetGammaRampPass();
        ImGui::Checkbox("Enable Gamma Ramp", &output.rampEnabled);

        const HdrSettings& hdr = device->GetHdrSettings();
        // The checkbox shows what was requested, while the text beside it shows whether an output
        // transfer is in effect; the two can differ until the swapchain has been rebuilt.
        bool hdrOn = device->IsHdrRequested();
        // A change of the switch rebuilds the swapchain at the end of the frame.
        if (ImGui::Checkbox("HDR output (Ruvane)", &hdrOn)) {
            // The setter takes the switch and the paper white together, so each of the two
            // controls passes the other's current value along unchanged.
            device->SetHdrPaperWhite(hdrOn, hdr.paperWhite);
            hdrEdited = true;
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(GetRenderPanelHdrStateText(hdr.outputTransfer != 0));

        float paperWhite = hdr.paperWhite;
        if (ImGui::SliderFloat("HDR paper white (nits)", &paperWhite, 80.0f, 500.0f, "%.0f",
                               ImGuiSliderFlags_AlwaysClamp))
            device->SetHdrPaperWhite(device->IsHdrRequested(), paperWhite);
        // The slider applies its value on every frame of a drag, but this is true only once the
        // drag or text entry ends. It asks about the last item, so it must directly follow its
        // slider.
        hdrEdited |= ImGui::IsItemDeactivatedAfterEdit();

        // A stored peak of zero or less stands for automatic, so no separate flag is needed.
        // Ticking the box stores 0; clearing it stores a real number, without which the box would
        // be ticked again next frame.
        bool autoPeak = hdr.peakLuminance <= 0.0f;
        if (ImGui::Checkbox("Auto HDR peak", &autoPeak)) {
            device->SetHdrPeakLuminance(autoPeak ? 0.0f : GetRenderPanelAutomaticPeak(hdr));
            hdrEdited = true;
        }
        ImGui::SameLine();
        char displayText[48];
        FormatRenderPanelDisplayPeak(hdr.displayPeak, displayText, sizeof(displayText));
        ImGui::TextUnformatted(displayText);

        // Uses autoPeak after the checkbox may have changed it, so the slider follows the new mode
        // in the same frame. In automatic mode it only displays the value, greyed out.
        float peak = autoPeak ? GetRenderPanelAutomaticPeak(hdr) : hdr.peakLuminance;
        ImGui::BeginDisabled(autoPeak);
        if (ImGui::SliderFloat("HDR peak (nits)", &peak, 400.0f, 10000.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp) &&
            !autoPeak)
            device->SetHdrPeakLuminance(peak);
        hdrEdited |= ImGui::IsItemDeactivatedAfterEdit();
        ImGui::EndDisabled();

        float highlights = hdr.highlightStrength;
        if (ImGui::SliderFloat("HDR highlight strength", &highlights, 0.0f, 2.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp))
            device->SetHdrHighlights(highlights);
        hdrEdited |= ImGui::IsItemDeactivatedAfterEdit();
    }

    PostFXRenderHooks& postFX = PostFXHooks();
    // From here on the controls do not depend on HDR settings, and those on the post-processing
    // hooks work without a device.
    ImGui::Checkbox("Soft highlights (SDR)", &postFX.softHighlights);
    if (device)
        ImGui::Checkbox("HDR output test pattern", &device->GetGammaRampPass().testPattern);
    ImGui::Checkbox("HDR scene reference patches", &postFX.referencePatches);
    // The full buffer size is passed, and ImGui keeps the terminator within it.
    ImGui::InputText("Capture name", gRenderPanelCaptureName, sizeof(gRenderPanelCaptureName));
    if (ImGui::Button("Capture HDR composition"))
        RequestRenderPanelCapture();

    // Saving waits until all controls have run, so a slider drag does not save on every frame.
    if (hdrEdited)
        SaveRenderPanelHdrSettings();
}

void DrawRenderServicePanel(float /*delta*/)
{
    // The device is asked for only once the render service is installed. With null the panel still
    // draws, and the frame index reads 0.
    RenderDevice* device = gpRender && gpRender->IsInstalled() ? gKaRender.GetDevice() : nullptr;
    const unsigned frameIndex = device ? unsigned(device->GetFrameSlot() % kRenderPanelFrameSlots) : 0u;
    ImGui::Text("Render Time: %.3f (internal frame index %u)", double(gKaRender.renderTime), frameIndex);
    DrawRenderPanelOutput(device);
    RenderPanelGeometry();
    RenderPanelHeightmap();
    RenderPanelBackground();
    RenderPanelOcean();
    RenderPanelEnvMap();
    ImGui::Checkbox("Enable debug overlay", &GSRender::debugOverlay);
    RenderPanelShadow(device);
}
