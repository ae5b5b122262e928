#pragma once
// Converts the level bank's two road-network streams, written for 32-bit pointers, into the
// images the road map binds: every field the road map turns into a pointer is widened to a
// 64-bit slot, tables are aligned to 8 bytes, grid cells that share a road list keep one copy
// of it, and the roadmap header's section offsets are rewritten for the new layout.
//
// Both read their input only, validate as they copy, and answer null (with one error line) on
// a truncated or inconsistent stream. A result is a heap block of exactly the output size,
// owned by the caller (free it with delete[]).

#include <cstddef>
#include <cstdint>

namespace RoadmapUpgrader {

uint8_t* UpgradeRoadmap(const uint8_t* stream, size_t size, size_t* outSize);
uint8_t* UpgradeRoadDetails(const uint8_t* stream, size_t size, size_t* outSize);

} // namespace RoadmapUpgrader
