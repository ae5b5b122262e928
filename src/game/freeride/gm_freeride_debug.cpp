// Free ride's debug panel: map screenshots, the player's vehicle, paint, rims, interior and
// the teleport.
#include "game/freeride/gm_freeride.h"

#include "game/freeride/freeride_settings.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/vehicle_base.h"
#include "krv_instance.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

// Draws the free ride debug panel in ImGui's immediate mode: each call redraws the widgets and
// acts at once on what was clicked. DrawDebugMenu is the entry and hands the vehicle, paint and
// interior lists to DrawDebugVehicleRows. Picks live in gFreerideDebug, so they outlast the frame,
// while the chosen car id and the teleport point go to gWorldCarSwitch. Paint, rim and interior
// picks reach the player's car through ApplyDebugAppearance; a new vehicle or a teleport is only
// left as a request flag in gWorldCarSwitch.
FreerideDebugSelections gFreerideDebug;

namespace {

struct FreeridePlace {
    const char* name;
    float x, y, z;
};

constexpr FreeridePlace kFreeridePlaces[] = {
    {"Manoa Falls", 41464.73f, 88.72f, 25543.82f},
    {"Secret Island Teleporter", 63519.45f, 223.5f, 46305.2f},
    {"Island Raceway", 34569.15f, 3.06f, 45154.43f},
    {"Secret Island", 64285.047f, 37.758f, 44133.13f},
    {"Japanese Temple", 44802.07f, 88.87f, 32675.04f},
    {"Observatory", 10643.63f, 864.36f, 23641.65f},
    {"AI Trainer Sector", 9122.41f, 0.65f, 9847.77f},
    {"Tunnel", 50037.88f, 356.729f, 40454.83f},
    {"Diamond Head", 48442.84f, 190.627f, 52137.38f},
    {"Over lighthouse car park", 548.4f, 38.7f, 17767.62f},
    {"Pearl City", 31846.57f, 20.22f, 37179.66f},
    {"HMap LOD Bug Repro", 48413.344f, 309.431f, 41670.79f},
    {"Hitchhiker", 3615.492f, 2.727f, 20461.934f},
};

// Indexed by deluxeKind: entry 0 means that no deluxe colours are passed on. The combo below is
// given the count 3 and must follow this array.
constexpr const char* kFreerideDeluxeKinds[3] = {"None", "Default", "Metal"};

// An editor colour as the display's RGBA bytes (red in the lowest byte).
uint32_t FreerideColourBytes(const float rgba[4])
{
    uint32_t packed = 0;
    // Clamping comes first so that a channel cannot spill into its neighbour: 1.2 would give 306,
    // which needs nine bits. The product is truncated, so {1, 0.5, 0, 1} packs to 0xFF007FFF.
    for (int c = 0; c < 4; ++c)
        packed |= uint32_t(std::clamp(rgba[c], 0.0f, 1.0f) * 255.0f) << (8 * c);
    return packed;
}

void FreerideTitle(const char* title)
{
    ImGui::Separator();
    ImGui::TextUnformatted(title);
}

} // namespace

// An index past the end falls back to 0 (paint 7 of 5 colours gives 0), and so does index 0 of an
// empty list. Negative values pass through, which keeps -1, the deluxe paint, selected.
int32_t FreerideDebugSelections::ChoosePaint(int32_t paint, int32_t colourCount)
{
    return paint >= colourCount ? 0 : paint;
}

// Deluxe paint (-1) starts at kind 1, "Default"; a listed colour sets kind 0, which stops the
// deluxe colours from being passed on.
void FreerideDebugSelections::SelectPaint(int32_t paint)
{
    paintIndex = paint;
    deluxeKind = paint < 0 ? 1 : 0;
}

int32_t FreerideDebugSelections::ChooseInterior(int32_t interior, int32_t interiorCount)
{
    return interior >= interiorCount ? 0 : interior;
}

// Paint, rim and interior indices count within one car's lists, so they start over with each pick.
// Picking the car already driven clears the switch request, which also withdraws an earlier pick
// still pending.
void FreerideDebugSelections::ChooseVehicle(int32_t id, int32_t playerCarId)
{
    gWorldCarSwitch.carId = id;
    paintIndex = 0;
    rimIndex = -1;
    interiorIndex = 0;
    vehicleChanged = id != playerCarId;
    gWorldCarSwitch.switchRequested = vehicleChanged;
}

// The selection is stored even when the result is false. Callers chain this after the click test,
// so -1 highlights "Default" without an update, and the next paint or interior change sends the -1
// along.
bool FreerideDebugSelections::ChooseRim(int32_t rim)
{
    rimIndex = rim;
    return rim != -1; // "Default" is not applied
}

void GMFreeride::ApplyDebugAppearance()
{
    CarState* car = GetPlayerCar();
    // The lists follow the picked car, which may not be the driven one yet. Until both ids match,
    // the indices belong to another car and nothing is applied.
    if (!car || car->carId != gWorldCarSwitch.carId || !car->display)
        return;
    const FreerideDebugSelections& d = gFreerideDebug;
    uint32_t colours[4];
    for (int i = 0; i < 4; ++i)
        colours[i] = FreerideColourBytes(d.deluxeColours[i]);
    const bool deluxe = d.deluxeKind != 0;
    // The secondary pair belongs to two-tone cars: bit 5 or 6 of the car row's flag byte.
    const CarPhysicsRow* row = GetVehicleRowSource().FindCar(uint32_t(car->carId));
    const bool twoTone = row && (row->flagByte & 0x60) != 0;
    // The whole selection is sent each time, whichever widget changed. Colours that do not apply
    // go as null: all four for kind 0, the secondary pair for a car without two tones or without a
    // row.
    car->display->SetAppearance(int32_t(car->carId), d.deluxeKind, d.paintIndex, d.rimIndex, d.interiorIndex,
                                deluxe ? &colours[0] : nullptr, deluxe ? &colours[1] : nullptr,
                                deluxe && twoTone ? &colours[2] : nullptr, deluxe && twoTone ? &colours[3] : nullptr);
}

void GMFreeride::DrawDebugVehicleRows(VehicleRowSource& rows, int32_t carCount, int32_t playerCarId)
{
    FreerideDebugSelections& d = gFreerideDebug;
    FreerideTitle("Vehicle");
    // ImGui wants EndListBox only after a BeginListBox that returned true, hence its place inside
    // the block.
    if (ImGui::BeginListBox("##DbgVehicleList")) {
        for (int32_t n = 0; n < carCount; ++n) {
            const uint32_t id = rows.GetCarIdAt(n);
            const std::string line = std::to_string(id) + " - " + rows.GetCarName(id);
            ImGui::PushID(n);
            if (ImGui::Selectable(line.c_str(), int32_t(id) == gWorldCarSwitch.carId))
                d.ChooseVehicle(int32_t(id), playerCarId);
            ImGui::PopID();
        }
        ImGui::EndListBox();
    }
    // Read after the list, so a car picked in this frame already decides the paints and interiors
    // drawn below.
    const uint32_t vehicle = uint32_t(gWorldCarSwitch.carId);
    FreerideTitle("Paint");
    d.paintIndex = FreerideDebugSelections::ChoosePaint(d.paintIndex, rows.CountCarColors(vehicle));
    if (ImGui::BeginListBox("##DbgPaintList")) {
        if (ImGui::Selectable("Deluxe Paint", d.paintIndex == -1)) {
            d.SelectPaint(-1);
            ApplyDebugAppearance();
        }
        CarColourRow colour;
        for (int32_t n = 0; rows.GetCarColor(vehicle, n, &colour); ++n) {
            // ImGui derives a widget's identity from its label; the index keeps apart rows that
            // share one, such as two "<unnamed>" paints.
            ImGui::PushID(n);
            if (ImGui::Selectable(colour.paintNames[1] ? colour.paintNames[1] : "<unnamed>", d.paintIndex == n)) {
                d.SelectPaint(n);
                ApplyDebugAppearance();
            }
            ImGui::PopID();
        }
        ImGui::EndListBox();
    }
    if (d.paintIndex == -1) {
        FreerideTitle("Deluxe paint");
        // The combo writes deluxeKind directly. "None" keeps paintIndex at -1, so this section
        // stays open but its colour editors disappear.
        if (ImGui::Combo("##DbgDeluxePaintType", &d.deluxeKind, kFreerideDeluxeKinds, 3))
            ApplyDebugAppearance();
        if (d.deluxeKind != 0) {
            const CarPhysicsRow* row = rows.FindCar(vehicle);
            const bool twoTone = row && (row->flagByte & 0x60) != 0;
            const char* labels[4] = {"Primary", "Highlights", "Secondary", "Secondary Hightlights"};
            for (int c = 0; c < (twoTone ? 4 : 2); ++c)
                if (ImGui::ColorEdit4(labels[c], d.deluxeColours[c]))
                    ApplyDebugAppearance();
        }
    }
    FreerideTitle("Interior");
    int32_t interiorCount = 0;
    CarInteriorSlotRow slot;
    // Interiors depend on both car and paint, so they are counted by probing until the first
    // missing slot, after the paint index has been settled above.
    while (rows.GetColorSlot(vehicle, d.paintIndex, interiorCount, &slot))
        ++interiorCount;
    d.interiorIndex = FreerideDebugSelections::ChooseInterior(d.interiorIndex, interiorCount);
    if (interiorCount == 0) {
        ImGui::TextUnformatted("No interior for this paint.");
    } else if (ImGui::BeginListBox("##DbgInteriorList")) {
        for (int32_t n = 0; n < interiorCount && rows.GetColorSlot(vehicle, d.paintIndex, n, &slot); ++n) {
            ImGui::PushID(n);
            // An interior answers by its material's name.
            if (ImGui::Selectable(slot.names[2] ? slot.names[2] : "<unnamed>", d.interiorIndex == n)) {
                d.interiorIndex = n;
                ApplyDebugAppearance();
            }
            ImGui::PopID();
        }
        ImGui::EndListBox();
    }
}

void GMFreeride::DrawDebugMenu(float)
{
    if (ImGui::CollapsingHeader("Map screenshots")) {
        bool enabled = gFreerideSettings.mapScreenshotsEnabled;
        if (ImGui::Checkbox("Enabled", &enabled)) {
            gFreerideSettings.mapScreenshotsEnabled = enabled;
            bool listed = false;
            for (Manager* m : GetManagers())
                listed = listed || m == &mapScreenshot;
            // Registered, initialised and started only when not yet in the manager list. Switching
            // off leaves it registered, so switching on again does not repeat Init and Start.
            if (enabled && !listed) {
                RegisterManagerFirst(&mapScreenshot);
                mapScreenshot.Init(gpEngineInstance);
                mapScreenshot.Start();
            }
        }
        if (gFreerideSettings.mapScreenshotsEnabled)
            mapScreenshot.DrawPanel();
        else
            ImGui::TextUnformatted("Disabled");
    }
    CarState* car = GetPlayerCar();
    // Everything below needs the car, so without one the teleport section is left out too.
    if (!car) {
        ImGui::TextUnformatted("No local-player car spawned.");
        return;
    }
    FreerideDebugSelections& d = gFreerideDebug;
    VehicleRowSource& rows = GetVehicleRowSource();
    const int32_t carCount = rows.CountCars();
    if (carCount > 0) {
        DrawDebugVehicleRows(rows, carCount, int32_t(car->carId));
        FreerideTitle("Rims");
        if (ImGui::BeginListBox("##DbgRimList")) {
            if (ImGui::Selectable("Default", d.rimIndex == -1) && d.ChooseRim(-1))
                ApplyDebugAppearance();
            const uint32_t vehicle = uint32_t(gWorldCarSwitch.carId);
            for (int32_t n = 0; const CarRimRow* rim = rows.GetCarRim(vehicle, n); ++n) {
                ImGui::PushID(n);
                if (ImGui::Selectable(rim->name ? rim->name : "<unnamed>", d.rimIndex == n) && d.ChooseRim(n))
                    ApplyDebugAppearance();
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
    }
    FreerideTitle("Teleport");
    const Vec4 at = car->GetPosition();
    ImGui::Text("Current: (%.1f, %.1f, %.1f)", double(at.x), double(at.y), double(at.z));
    // Seeded once from the car's position; later frames keep the edited target instead of
    // following the car.
    if (!d.teleportInitialised) {
        d.teleportTarget[0] = at.x;
        d.teleportTarget[1] = at.y;
        d.teleportTarget[2] = at.z;
        d.teleportInitialised = true;
    }
    FreerideTitle("Bookmarks");
    int n = 0;
    for (const FreeridePlace& place : kFreeridePlaces) {
        // Starts a new row at every third button: the 13 places make four rows of three and one of
        // a single button.
        if (n++ % 3)
            ImGui::SameLine();
        // A place only fills in the target; the car is not moved until "Teleport" is pressed.
        if (ImGui::Button(place.name)) {
            d.teleportTarget[0] = place.x;
            d.teleportTarget[1] = place.y;
            d.teleportTarget[2] = place.z;
        }
    }
    ImGui::SetNextItemWidth(300.0f);
    // Equal minimum and maximum mean no limits to ImGui, so any coordinate can be entered.
    ImGui::DragFloat3("World XYZ", d.teleportTarget, 1.0f, 0.0f, 0.0f, "%.3f");
    if (ImGui::Button("Use current")) {
        d.teleportTarget[0] = at.x;
        d.teleportTarget[1] = at.y;
        d.teleportTarget[2] = at.z;
    }
    ImGui::SameLine();
    if (ImGui::Button("Teleport")) {
        for (int i = 0; i < 3; ++i)
            gWorldCarSwitch.teleportPoint[i] = d.teleportTarget[i];
        // Raised after all three coordinates are copied, so the request goes with a complete
        // point.
        gWorldCarSwitch.teleportRequested = true;
    }
}
