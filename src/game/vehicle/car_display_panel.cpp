/*
 * Edits live pool objects through ImGui widgets. Most widgets get the address of a field and write
 * it directly, while flag bits are unpacked into a local bool and packed back when the box
 * changes. DrawCarDisplayPanel walks the car pool and the bike pool and hands each opened vehicle
 * to the helpers, which work on the VehicleBase part that both kinds share. Nothing is buffered,
 * so an edit is in the object as soon as its widget returns. A tree node that opens has to be
 * closed with TreePop in the same pass.
 */
#include "game/vehicle/car_display_panel.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_appearance.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_display_pools.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"

#include <imgui.h>

#include <string>

namespace {

// ImGui edits a whole bool, so the bit is copied out and only written back on a click. The other
// bits of the byte stay as they are: with bits 0x05 and bit 0x04, clearing the box leaves 0x01.
void PanelLightBit(const char* label, uint8_t* bits, uint8_t bit)
{
    bool on = (*bits & bit) != 0;
    if (ImGui::Checkbox(label, &on))
        *bits = on ? uint8_t(*bits | bit) : uint8_t(*bits & ~bit);
}

// Each colour widget writes four floats starting at x, and the direction widget three, so these
// members must lie next to each other in memory. The colour numbers do not follow the label order:
// ambient is colour1, diffuse is colour0.
void PanelLightEditors(VehicleBase& display)
{
    const char* const names[2] = {"mainLight", "mainLightInterior"};
    for (uint32_t r = 0; r < 2; ++r) {
        RenderLight& light = display.lights[r];
        const std::string name = names[r];
        ImGui::ColorEdit4((name + ".Ambient").c_str(), &light.colour1.x);
        ImGui::ColorEdit4((name + ".Diffuse").c_str(), &light.colour0.x);
        ImGui::ColorEdit4((name + ".Specular").c_str(), &light.colour2.x);
        ImGui::DragFloat3((name + ".Direction").c_str(), &light.vector.x, 0.01f, -1.0f, 1.0f);
    }
}

void PanelLodAndVisibility(VehicleBase& display)
{
    bool force = (display.optionFlags & VehicleBase::kOptionForceLod) != 0;
    if (ImGui::Checkbox("Force LOD", &force))
        display.optionFlags = force ? uint8_t(display.optionFlags | VehicleBase::kOptionForceLod)
                                    : uint8_t(display.optionFlags & ~VehicleBase::kOptionForceLod);
    ImGui::SliderInt("LOD", &display.displayLevel, 1, 4);
    PanelLightEditors(display);
    bool override = (display.optionFlags & VehicleBase::kOptionOverrideVisibility) != 0;
    if (ImGui::Checkbox("Override Primitive Visibility", &override))
        display.optionFlags = override ? uint8_t(display.optionFlags | VehicleBase::kOptionOverrideVisibility)
                                       : uint8_t(display.optionFlags & ~VehicleBase::kOptionOverrideVisibility);
    // The checkbox has already updated the local bool, so the node list appears or goes away in
    // the same frame as the click.
    if (!override || !display.bodyHierarchy)
        return;
    // Counts the root plus its descendants, so 3 descendants allow 4 steps. The walk ends at this
    // budget even if the next chain goes on.
    uint32_t left = uint32_t(display.bodyHierarchy->descendantCount) + 1;
    int index = 0;
    // The index also advances past nodes without an instance, so a node keeps its widget ID
    // whether or not its neighbours have one. The text after ## is part of the ID but is not
    // shown.
    for (HierarchyNode* n = display.bodyHierarchy; n && left > 0; n = n->next, --left, ++index) {
        if (!n->instance)
            continue;
        bool visible = (n->instance->flags & RenderInstance::kFlagHidden) == 0;
        if (ImGui::Checkbox(("bVisible##" + std::to_string(index)).c_str(), &visible))
            n->instance->flags = visible ? (n->instance->flags & ~RenderInstance::kFlagHidden)
                                         : (n->instance->flags | RenderInstance::kFlagHidden);
    }
}

} // namespace

bool DrawCarDisplayPanel(VehicleDisplayPools& pools)
{
    // Taken before the checkbox can write the global, so the comparison at the end reports a
    // change only in the frame of the click.
    const bool calibrated = gCalibratedCustomPaint;
    ImGui::Checkbox("Calibrated custom paint (Ruvane)", &gCalibratedCustomPaint);
    if (ImGui::TreeNode("Car Pool")) {
        for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i) {
            VehicleCar& car = pools.Car(i);
            // The in-use test comes first, so a free slot draws no node. A closed node returns
            // false and must not be popped, which is why the loop continues here.
            if (!car.IsInUse() || !ImGui::TreeNode(("Cars[" + std::to_string(i) + "]").c_str()))
                continue;
            ImGui::Text("WindowsT: %.3f %.3f", double(car.windowOpen[0]), double(car.windowOpen[1]));
            ImGui::Text("HeadlightT: %.3f | bPopupHeadlights: %s", double(car.headlightOpen),
                        (car.carFlags & VehicleCar::kPopUpHeadlights) ? "true" : "false");
            // The window command, doors and lamps are offered only while a car state is attached;
            // the sliders below belong to the display car itself.
            if (CarState* state = car.carState) {
                ImGui::SliderInt("WindowState", &state->motion.partsCommand, -1, 1);
                if (ImGui::Button("Open Doors"))
                    for (uint32_t side = 0; side < 2; ++side)
                        car.SetDoorAngle(side, 1.0f, true);
                if (ImGui::Button("Close Doors"))
                    for (uint32_t side = 0; side < 2; ++side)
                        car.SetDoorAngle(side, 0.0f, true);
                PanelLightBit("bHeadlightsOn", &state->motion.lightBits, CarMotion::kLightHeadlights);
                PanelLightBit("bIsBraking", &state->motion.lightBits, CarMotion::kLightBrake);
                PanelLightBit("bHazardLightsOn", &state->motion.lightBits, CarMotion::kLightHazard);
                PanelLightBit("bIndicatingLeft", &state->motion.lightBits, CarMotion::kLightLeftIndicator);
                PanelLightBit("bIndicatingRight", &state->motion.signalBits, VehicleBase::kSignalIndicatorRight);
            }
            ImGui::SliderFloat("Envmap Factor", &car.paintValues[0], 0.0f, 1.0f, "%.3f");
            ImGui::SliderFloat("Envmap Back Factor", &car.paintValues[2], 0.0f, 1.0f, "%.3f");
            PanelLodAndVisibility(car);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Bike Pool")) {
        for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i) {
            VehicleBike& bike = pools.Bike(i);
            if (!bike.IsInUse() || !ImGui::TreeNode(("Bikes[" + std::to_string(i) + "]").c_str()))
                continue;
            PanelLodAndVisibility(bike);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Traffic Pool"))
        ImGui::TreePop();
    return calibrated != gCalibratedCustomPaint;
}
