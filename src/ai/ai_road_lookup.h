#pragma once
// From a world point to a road: the nearest road through the road grid, the projection of a
// point onto a road's Bezier pieces, and the composite queries built on the two. The composite
// queries need the AI service with its roadmap loaded and fail on a road without geometry.

#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"

#include <cstdint>

struct AiLaneProfile;
struct AiRoadPath;
class SavedRoadDiscovery;

struct AiRoadLocator {
    AiRoadPos position;
    float t = 0.0f;
    AiFrame frame;
};

// Projects the frame's position onto the road of the path; the position receives road,
// segment, piece, direction (following the frame's forward row) and t. False when the road
// has no geometry.
bool AiProjectOntoRoad(const AiFrame& query, AiRoadPos* position, AiFrame* outFrame, bool applyBank,
                       const AiRoadPath* path);
bool AiFindNearestRoadPos(const AiVec4& point, const AiLaneProfile** outProfile, float* outDistanceSq2D,
                          bool applyBank, AiRoadLocator* outLocator);
bool AiFindNearestRoadFrame(const AiFrame& query, AiFrame* outFrame, const AiLaneProfile** outProfile, bool applyBank);
void AiGetRoadFrameBehind(const AiVec4& point, AiFrame* outFrame, float distance);
// 0 no road, 1 road undiscovered or closed, 2 road discovered and open.
int32_t AiSnapToRoad(const AiVec4& point, AiFrame* outFrame, int32_t placementKind, bool onSurface, bool useGrid);
bool AiFindNearestOpenSegmentStart(const SavedRoadDiscovery* record, const AiVec4& point, AiRoadPos* out);

// The projection onto a road itself (the road must have geometry).
bool AiProjectOntoRoadDirect(const AiFrame& query, AiRoadPos* position, AiFrame* outFrame, bool applyBank, AiRoad* road);
