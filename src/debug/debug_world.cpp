// The world service's developer window: the camera and stream positions, the streaming
// manager's sector flags and cells, the states of the seven sector slots, and the controls
// that move the streaming centre (by one sector, to the camera, or to a cell).

#include "debug/debug_streaming.h"
#include "render/camera/camera.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

namespace {

// The streaming manager as the debug shift of the streaming centre sees it.
class ManagerShiftTarget : public StreamingShiftTarget {
public:
    // Keeps a reference, not a copy, so the manager must outlive the adapter; DrawDebug builds one
    // on its stack for each call.
    explicit ManagerShiftTarget(StreamingManager& m) : manager(m) {}
    bool GetCurrentCell(StreamingCell& cell) const override
    {
        if (!manager.pCurrentSector)
            return false;
        const GridCell& c = manager.pCurrentSector->cell;
        cell = {c.areaX, c.areaZ, c.sectorX, c.sectorZ};
        return true;
    }
    bool NeighbourCell(int32_t direction, const StreamingCell& from, StreamingCell& to) const override
    {
        GridCell next;
        // The sign is tested before the cast, since -1 would turn into 4294967295. Directions past
        // the top of the range are left to SectorNeighbour, and the output cell is written only on
        // success.
        if (direction < 0 ||
            !StreamingManager::SectorNeighbour(uint32_t(direction), {from.areaX, from.areaZ, from.sectorX, from.sectorZ},
                                               &next))
            return false;
        to = {next.areaX, next.areaZ, next.sectorX, next.sectorZ};
        return true;
    }
    int32_t GetSectorsPerArea() const override { return StreamingManager::kSectorsPerArea; }
    void MoveStreamCentre(float x, float y, float z) override { manager.ForceUpdate({x, y, z, 1.0f}); }

private:
    StreamingManager& manager;
};

// ImGui widgets keep no values of their own, so the checkbox and the four cell numbers live here
// between frames.
bool gStreamFollowsCamera = false;
int gJumpCell[4] = {0, 0, 0, 0};

} // namespace

// Opens no window of its own: the widgets land in whichever ImGui window is current when this is
// called.
void GSWorld::DrawDebug(float)
{
    StreamingManager* manager = pStreamingManager;
    if (!manager) {
        ImGui::Text("No active world streaming.");
        return;
    }
    // The camera's position is relative to this origin, so adding the two gives the world
    // position: an eye x of 100 with an origin x of 768 reads 868.
    const Vec4 origin = WorldOrigin();
    const Vec4 eye = manager->camera ? manager->camera->world.row[3] : Vec4{};
    const Vec4 stream = streamPosition ? *streamPosition : Vec4{};
    ImGui::Text("Camera Position (Sector): %.3f %.3f %.3f| Camera Position (World): %.3f %.3f %.3f | GSWorld Stream "
                "Position: %.3f %.3f %.3f",
                double(eye.x), double(eye.y), double(eye.z), double(eye.x + origin.x), double(eye.y + origin.y),
                double(eye.z + origin.z), double(stream.x), double(stream.y), double(stream.z));
    ImGui::Text("bStreamSector=%d  bField5=%d  pCurrentSector=%s", int(manager->bStreamSector), int(manager->bField5),
                manager->pCurrentSector ? "set" : "null");
    if (const Sector* centre = manager->pCurrentSector)
        ImGui::Text("Current cell: area(%d,%d) sector(%d,%d)", centre->cell.areaX, centre->cell.areaZ,
                    centre->cell.sectorX, centre->cell.sectorZ);
    GridCell cell;
    const bool onGrid = StreamingManager::WorldToCell(stream, &cell);
    ImGui::Text("Stream pos -> cell: %s area(%d,%d) sector(%d,%d)", onGrid ? "on-grid" : "OFF-GRID", cell.areaX,
                cell.areaZ, cell.sectorX, cell.sectorZ);
    char states[96] = "Sector states:";
    size_t used = std::strlen(states);
    // snprintf returns the length it wanted to write, so a cut text can push the count past the
    // buffer. The loop test stops there, before the remaining size would wrap round to a huge
    // number. Seven one-digit states take 14 + 7 * 2 = 28 characters.
    for (uint32_t s = 0; s < StreamingManager::kSectorSlots && used < sizeof states; ++s)
        used += size_t(std::snprintf(states + used, sizeof states - used, " %d", manager->GetSector(s).state));
    ImGui::TextUnformatted(states);

    ImGui::Text("Shift streaming centre:");
    ManagerShiftTarget target(*manager);
    // Six buttons match the staggered rows: with odd rows shifted by 384, half of a sector's 768,
    // a sector touches one neighbour on each side and two in the row above and below. Directions 2
    // and 3 have no button.
    const struct {
        const char* label;
        int32_t direction;
        bool sameLine;
    } buttons[] = {{"NW", 5, false}, {"NE", 4, true}, {"W", 1, false}, {"E", 0, true}, {"SW", 7, false}, {"SE", 6, true}};
    for (const auto& b : buttons) {
        if (b.sameLine)
            ImGui::SameLine();
        if (ImGui::Button(b.label))
            DebugShiftStreaming(&target, b.direction);
    }
    ImGui::Checkbox("Stream follows camera", &gStreamFollowsCamera);
    // Called outside the test below, because there the short circuit would skip the call and the
    // button would vanish while following is on.
    const bool recenter = ImGui::Button("Recenter @ camera");
    // Following has no other driver than this line, so the centre tracks the camera only in frames
    // that draw this panel.
    if ((gStreamFollowsCamera || recenter) && manager->camera)
        manager->RequestJump({eye.x + origin.x, eye.y + origin.y, eye.z + origin.z, 1.0f});
    ImGui::InputInt4("areaXY / sectorXY", gJumpCell);
    if (ImGui::Button("Jump to cell"))
        manager->RequestJump(StreamingManager::CellToWorld({gJumpCell[0], gJumpCell[1], gJumpCell[2], gJumpCell[3]}));
}
