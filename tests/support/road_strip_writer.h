#pragma once
// Road strip blobs ("SR20" records with their height and lateral arrays and "ER20" end
// marker) as a sector bank carries its road ground. Each record is 232 bytes of fields, the
// two arrays and the end marker, padded to 16; the blob is padded to a least size.

#include "core/vec4.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

struct RoadStripDesc {
    uint32_t flag = 0;
    // A straight strip 10 units along +x by default.
    Vec4 p[4] = {{0, 0, 0, 0}, {10.0f / 3, 0, 0, 0}, {20.0f / 3, 0, 0, 0}, {10, 0, 0, 0}};
    std::vector<float> heights{0.0f, 0.0f};
    std::vector<float> laterals{-2.0f, 2.0f};
    Vec4 boxMin{0, 0, -2, 0};
    Vec4 boxMax{10, 1, 2, 0};
    uint16_t road = 1;
    uint8_t firstSection = 0;
    uint8_t secondSection = 0;
    // Overrides of what the record states: the profile count (else the heights' count) and
    // the two array offsets (else 232 and right after the heights).
    std::optional<int32_t> count;
    std::optional<uint32_t> heightOffset;
    std::optional<uint32_t> lateralOffset;
    const char* magic = "SR20"; // four characters
    const char* endMarker = "ER20"; // four characters
};

// The records one after the other, the blob zero-padded to at least `minSize` bytes.
std::vector<uint8_t> RoadStripBytes(const std::vector<RoadStripDesc>& records, uint32_t minSize = 292);

} // namespace testsupport
