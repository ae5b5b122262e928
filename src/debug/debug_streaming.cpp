#include "debug/debug_streaming.h"

#include "core/logger.h"

// Cells are 768 units on a side; the sectors of odd rows sit half a cell further in x, so
// the corner of such a cell lies 384 units to the right of the plain grid position.
// Heights do not matter to the streaming, which works on the ground plane.
void StreamingCellToWorld(const StreamingCell& cell, int32_t sectorsPerArea, float& x, float& y, float& z)
{
    x = float((cell.areaX * sectorsPerArea + cell.sectorX) * 768) + ((cell.sectorZ & 1) ? 384.0f : 0.0f);
    y = 0.0f;
    z = float((cell.areaZ * sectorsPerArea + cell.sectorZ) * 768);
}

void DebugShiftStreaming(StreamingShiftTarget* streaming, int32_t direction)
{
    // The message names the current sector as the world's streaming manager calls it.
    StreamingCell current;
    if (!streaming || !streaming->GetCurrentCell(current)) {
        LOG_WARN("DebugShiftStreaming: streaming centre not initialized (pCurrentSector is null)\n");
        return;
    }
    StreamingCell next;
    if (!streaming->NeighbourCell(direction, current, next))
        return;
    float x = 0, y = 0, z = 0;
    StreamingCellToWorld(next, streaming->GetSectorsPerArea(), x, y, z);
    streaming->MoveStreamCentre(x, y, z);
}
