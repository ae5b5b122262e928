#pragma once
// What the world asks of the AI service above it about the island's roads: the segments the
// world map's road network draws in a window around the point the camera looks at.

#include "core/vec4.h"

#include <cstdint>
#include <vector>

// A segment of a road as the world map draws it. Its control points (four a piece, the
// pieces of a chain of cubic Bezier curves) are in the window's point list from
// `firstControlPoint` on.
struct RoadMapSegment {
    // The road of the segment: the segments of one road share it (joined lines).
    const void* road = nullptr;
    uint32_t roadId = 0;
    uint16_t segmentIndex = 0;
    uint16_t controlPointCount = 0;
    // The road's segment count, and its junctions: the first segment starts at the start
    // junction's centre when there is one, the last ends at the end junction's.
    int32_t roadSegmentCount = 0;
    bool hasStartJunction = false;
    bool hasEndJunction = false;
    Vec4 startJunction{};
    Vec4 endJunction{};
    uint8_t backwardLanes = 0;
    uint8_t forwardLanes = 0;
    // 0 major, 1, 2 minor (3 and above are never handed out), and the road's density byte.
    uint8_t roadClass = 0;
    uint8_t density = 0;
    // Discovered by the current career and open to it: drawn in blue tones, else in greys.
    bool shown = false;
    uint32_t firstControlPoint = 0;
};

// The segments met in a window, each once a frame, in the road grid's cell order.
struct RoadMapWindow {
    std::vector<RoadMapSegment> segments;
    std::vector<Vec4> controlPoints;
    void Clear()
    {
        segments.clear();
        controlPoints.clear();
    }
};

struct RoadQueries {
    // Whether a road map with its grid is loaded; false (and unset): no road map.
    bool (*roadGridLoaded)() = nullptr;
    // The segments of the grid cells overlapping the box in x and z (at most `cellRoom`
    // cells, at most `room` segments): a segment already met under this frame stamp, or of a
    // class 3 or above, is passed over; the others are marked with the stamp, and handed out
    // when their class's bit is set in `drawnClasses` and they have more than one piece end.
    // Unset: no segment.
    void (*collectWindow)(const Vec4& boxMin, const Vec4& boxMax, uint8_t stamp, uint8_t drawnClasses,
                          uint32_t cellRoom, uint32_t room, RoadMapWindow* out) = nullptr;
    // Every segment's frame stamp is cleared (the stamp wrapped). Unset: nothing to clear.
    void (*clearStamps)() = nullptr;
};
extern RoadQueries gRoadQueries;
