#pragma once
// A sector of the island's grid: its area cell and its sector cell within the area.

#include <cstdint>

// All -1 names no sector.
struct GridCell {
    int32_t areaX = -1, areaZ = -1, sectorX = -1, sectorZ = -1;

    bool operator==(const GridCell& other) const
    {
        return areaX == other.areaX && areaZ == other.areaZ && sectorX == other.sectorX && sectorZ == other.sectorZ;
    }
    bool IsValid() const { return areaX >= 0; }
};
