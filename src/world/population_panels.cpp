// The debug panels of the aircraft and boat services: their counts, the camera focus on one
// craft (focus with a streaming jump, or follow), and for boats the map-screen look and the
// horn.
#include "audio/implementation/ka_audio_stream.h"
#include "audio/audio_sound_instance.h"
#include "render/camera/camera_views.h"
#include "world/boat_path.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <algorithm>

namespace {

// The camera section's common head: the free-fly switch and the index and distance sliders.
// Answers whether a craft is chosen.
bool PopulationFocusHead(const char* label, int32_t count, int32_t* index, float* distance)
{
    ImGui::Separator();
    ImGui::Text("Camera focus");
    // The checkbox edits a copy. The view's own flag changes only through ToggleFreeFly, so
    // without camera views a click does nothing.
    bool freeFly = CurrentCameraViews() && CurrentCameraViews()->freeFly;
    if (ImGui::Checkbox("Free-fly camera", &freeFly) && CurrentCameraViews())
        CurrentCameraViews()->ToggleFreeFly();
    // With no craft the clamp below would get an upper bound of -1, under its lower bound, which
    // std::clamp does not allow. Otherwise it pulls in an index left over from a larger count: 7
    // with 5 craft becomes 4.
    if (count <= 0)
        return false;
    *index = std::clamp(*index, 0, count - 1);
    ImGui::SliderInt(label, index, 0, count - 1);
    ImGui::SliderFloat("Distance", distance, 1.0f, 1000.0f, "%.3f");
    return true;
}

// Without a world or a streaming manager the request is dropped, while a camera focus made before
// it still stands.
void PopulationJumpTo(const Vec4& position)
{
    if (gpWorld && gpWorld->GetStreamingManager())
        gpWorld->GetStreamingManager()->RequestJump(position);
}

} // namespace

void GSAircraft::DrawDebug(float /*delta*/)
{
    ImGui::Text("Aircraft paths");
    // Every slot counts, whether or not its entity exists: paths of 3 and 2 aircraft give 5, and
    // the indices 0 to 4 include the slots shown as empty below.
    uint32_t total = 0;
    for (const auto& group : groups)
        total += uint32_t(group->aircraft.size());
    ImGui::Text("%d path(s) | %d aircraft(s) | models per group %d/%d", int(groups.size()), int(total),
                int(modelCounts[0]), int(modelCounts[1]));
    // ImGui needs a bool, so the integer switch is copied and written back only on a click.
    bool draw = drawSwitch != 0;
    if (ImGui::Checkbox("Draw aircrafts", &draw))
        drawSwitch = draw ? 1 : 0;
    if (groups.empty())
        ImGui::Text("world_aircrafts has not been parsed yet (waiting on the world).");
    else if (total == 0)
        ImGui::Text("No aircraft spawned on any path.");
    if (PopulationFocusHead("Aircraft", int32_t(total), &focusIndex, &focusDistance)) {
        const Aircraft* aircraft = Find(uint32_t(focusIndex));
        if (aircraft && aircraft->entity) {
            const Vec4 p = aircraft->world.row[3];
            // The group is taken from the path that holds this very aircraft, found by comparing
            // pointers; -1 stays when no path holds it.
            int32_t group = -1;
            for (const auto& g : groups)
                for (const auto& a : g->aircraft)
                    if (a.get() == aircraft)
                        group = g->desc.modelGroup;
            ImGui::Text("Position %.1f %.1f %.1f | model group %d", p.x, p.y, p.z, group);
            // The path length is found by the same search, and stays 0 without a match.
            float length = 0.0f;
            for (const auto& g : groups)
                for (const auto& a : g->aircraft)
                    if (a.get() == aircraft)
                        length = g->path.GetLength();
            ImGui::Text("u %.3f of %.0fm | speed %.1f | %s", aircraft->u, length, aircraft->speed,
                        aircraft->onTrack ? "on the landing track" : "airborne");
            if (ImGui::Button("Focus camera")) {
                FocusCamera(*aircraft);
                PopulationJumpTo(p);
            }
            ImGui::SameLine();
            if (ImGui::Button("Next aircraft")) {
                // The index wraps: after 4 of 5 aircraft comes 0. The total is above 0 here, since
                // PopulationFocusHead answers false otherwise. The lines above were already drawn
                // for the former aircraft, so the new one shows from the next frame.
                focusIndex = (focusIndex + 1) % int32_t(total);
                if (const Aircraft* next = Find(uint32_t(focusIndex))) {
                    FocusCamera(*next);
                    PopulationJumpTo(next->world.row[3]);
                }
            }
            ImGui::Checkbox("Follow", &follow);
            ImGui::TextWrapped("'Focus camera' also recenters world streaming so the ground below the aircraft "
                               "loads; 'Follow' only moves the camera, and tracks the aircraft as it flies.");
        } else {
            ImGui::Text("Empty aircraft slot (instanciation failed).");
        }
        ImGui::Text("Aircrafts");
        // The list numbers its lines with the index Find takes, so a line's number is also the
        // slider's value for that aircraft.
        for (uint32_t i = 0; i < total; ++i) {
            const Aircraft* a = Find(i);
            if (a && a->entity)
                ImGui::Text("#%d: %.1f %.1f %.1f", int(i), a->world.row[3].x, a->world.row[3].y, a->world.row[3].z);
            else
                ImGui::Text("#%d: empty slot (instanciation failed)", int(i));
        }
    }
}

void GSBoat::DrawDebug(float /*delta*/)
{
    ImGui::Text("Boat paths");
    const uint32_t total = GetBoatCount();
    ImGui::Text("%d path(s) | %d boat(s) | %d/%d path elements | models per group %d/%d/%d", int(groups.size()),
                int(total), int(usedElements), int(kPathElementPoolSize), int(modelCounts[0]), int(modelCounts[1]),
                int(modelCounts[2]));
    if (groups.empty())
        ImGui::Text("world_boats has not been parsed yet (waiting on the world).");
    else if (total == 0)
        ImGui::Text("No boat spawned on any path.");
    // Both are declared outside the focus section because the horn section reads them further
    // down. The facts are filled only when a boat was found, so they may be read only while boat
    // is not null.
    EntityBoat* boat = nullptr;
    BoatFacts facts;
    if (PopulationFocusHead("Boat", int32_t(total), &focusIndex, &focusDistance)) {
        boat = Find(uint32_t(focusIndex));
        if (boat) {
            facts = DescribeBoat(*boat);
            const Vec4 p = facts.position;
            ImGui::Text("Position %.1f %.1f %.1f | model group %d | hull instance: %s", p.x, p.y, p.z,
                        facts.modelGroup, facts.hull ? "bound" : "MISSING");
            if (ImGui::Button("Focus camera")) {
                FocusCamera(*boat);
                PopulationJumpTo(p);
            }
            ImGui::SameLine();
            if (ImGui::Button("Next boat")) {
                // Wraps to 0 after the last boat, as for the aircraft; boat and facts keep
                // describing the former one for the rest of this frame.
                focusIndex = (focusIndex + 1) % int32_t(total);
                if (const EntityBoat* next = Find(uint32_t(focusIndex))) {
                    FocusCamera(*next);
                    // The facts at hand belong to the former boat, so the next one's position is
                    // asked for separately.
                    PopulationJumpTo(DescribeBoat(*next).position);
                }
            }
            ImGui::Checkbox("Follow", &follow);
            ImGui::TextWrapped("'Focus camera' also recenters world streaming so the sea around the boat loads; "
                               "'Follow' only moves the camera, and tracks the boat as it sails.");
        }
    }
    ImGui::Separator();
    ImGui::Text("Map-screen mode");
    // A copy again, so that SetMapView runs only when the box is clicked and not on every frame.
    bool look = mapView;
    if (ImGui::Checkbox("Wake foam + pinned hull LOD (GMMap look)", &look))
        SetMapView(look);
    ImGui::Separator();
    ImGui::Text("Horn");
    // The wait is hornNext less the time elapsed, held at 0 once that time has passed: 12 and 9.5
    // give 2.5s, 12 and 13 give 0.0s.
    ImGui::Text("Audio client: %s | sound instance: %s | next blast in %.1fs", client ? "ok" : "MISSING",
                horn ? "ok" : "MISSING", std::max(0.0f, hornNext - hornElapsed));
    if (boat)
        ImGui::Text("Horn sample on this boat: %s", facts.hornSample ? "loaded" : "none");
    // Plays nothing itself: the elapsed time is brought level with hornNext, which ends the wait,
    // and the countdown above reads 0.0 at its next drawing if neither value has changed.
    if (ImGui::Button("Sound horn now"))
        hornElapsed = hornNext;
    // The total tells an empty slot from having no boats at all, which has its own message near
    // the top.
    if (total > 0 && !boat)
        ImGui::Text("Empty boat slot (instanciation failed).");
}
