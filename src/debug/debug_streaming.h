#pragma once
// Moving the world streaming centre by hand to a neighbouring cell (the world's debug view).

#include <cstdint>

// A streamed cell: its area and the sector inside the area.
struct StreamingCell {
    int32_t areaX = 0;
    int32_t areaZ = 0;
    int32_t sectorX = 0;
    int32_t sectorZ = 0;
};

// What the shift asks of the world's streaming manager.
class StreamingShiftTarget {
public:
    virtual ~StreamingShiftTarget() = default;
    // The cell at the streaming centre; false until the world has started streaming.
    virtual bool GetCurrentCell(StreamingCell& cell) const = 0;
    // The cell next to `from` in direction 0 to 7; false at the edge of the world.
    virtual bool NeighbourCell(int32_t direction, const StreamingCell& from, StreamingCell& to) const = 0;
    virtual int32_t GetSectorsPerArea() const = 0;
    virtual void MoveStreamCentre(float x, float y, float z) = 0;
};

// The corner of a cell in world units: 768 per sector, odd sector rows 384 further in x.
void StreamingCellToWorld(const StreamingCell& cell, int32_t sectorsPerArea, float& x, float& y, float& z);

void DebugShiftStreaming(StreamingShiftTarget* streaming, int32_t direction);
