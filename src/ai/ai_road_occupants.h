#pragma once
// Who drives where on a road: the game objects filed in a road's bucket, seen as spans along
// the road (fractions, 0 at its start) and across it (half widths, -1..1), each with its rates
// of change, all in the road's own frame whichever way the object travels (as the lanes of the
// road's lane profile are), so that every object and lane compare. "Ahead" means
// towards increasing fraction when travelling forward; gaps are fraction differences times
// the road length.

#include <cstdint>

class GameObject;
struct AiRoad;

// An object's presence on a road in the road's own frame.
struct AiOccupantSpan {
    float along[2] = {};   // from, to (fractions)
    float lateral[2] = {}; // from, to (half widths)
    float alongRate = 0.0f;
    float lateralRate = 0.0f;
};

// The span of an object located on a road; false for an object that is not.
bool AiOccupantSpanOf(const GameObject& object, AiOccupantSpan* out);
// The road of an id on the loaded road map, and its length in metres (0 without a road).
AiRoad* AiOccupantRoad(int32_t roadId);
float AiOccupantRoadLength(AiRoad* road);
// The lateral bounds of a lane in the road's own frame, from the lane profile of the road at
// the fraction; lane -1 is the whole width. False when the road has no such lane there.
bool AiOccupantLaneBounds(AiRoad* road, float t, int32_t lane, bool forward, float* from, float* to);
// The times within [0, window] at which an interval [a0, a1] moving at the rate overlaps the
// fixed interval [c0, c1] (bounds included); false when it never does. A rate within 1e-6
// counts as standing still.
bool AiOccupantOverlapTimes(float a0, float a1, float rate, float c0, float c1, float window, float* first,
                            float* last);

// The first time within [0, window] at which the span, moving at the rates (along, across),
// overlaps the fixed box [c0, c1] x [l0, l1] in both directions at once; false when it never does.
bool AiOccupantMeetTime(const AiOccupantSpan& span, float alongRate, float lateralRate, float c0, float c1, float l0,
                        float l1, float window, float* time);
// Whether no occupant of the road but the excluded object (both ids) enters the box
// [c0, c1] x [l0, l1] within the window (s); true also when the road has no occupant list.
bool AiIsRoadBoxFree(int32_t roadId, float c0, float c1, float l0, float l1, float window, int32_t excludedListId,
                     int32_t excludedLinkedId);

// The occupants of the road whose span reaches beyond tFrom and starts before tTo in the
// travel direction and whose lateral span overlaps the lane (-1: the whole road), sorted by
// their start in the travel direction; the nearest capacity of them. Answers the count.
int32_t AiCollectRoadOccupants(int32_t roadId, const GameObject** out, int32_t capacity, float tFrom, float tTo,
                               int32_t lane, bool forward);
// The nearest occupant of the same road ahead of the object's span in its travel direction
// whose lateral span overlaps; the gap (0 when the spans overlap) and its speed along the
// road (m/s, positive in the object's travel direction). The excluded id (list id) and the
// object itself never count. Null when there is none.
const GameObject* AiFindOccupantAhead(const GameObject& occupant, int32_t excludedId, float* gap, float* speed);
// The nearest occupant ahead of a point of the road (fraction t, travel direction) within the
// lateral span, excluding the object with both ids; as AiFindOccupantAhead.
const GameObject* AiFindOccupantAheadOfPoint(int32_t roadId, float t, bool forward, float lateralFrom,
                                             float lateralTo, int32_t excludedListId, int32_t excludedLinkedId,
                                             float* gap, float* speed);
// Among the on-road occupants without a second id travelling towards the road's end at the
// junction, the one whose span reaches nearest that end, and its distance to it (m). True when
// there is one and it is within 50 m of the end or less than 10 s away at its own rate.
bool AiFindOccupantNearRoadEnd(int32_t junctionId, int32_t roadId, const GameObject** out, float* distance);
// With m = midpoint - t when forward and flag agree, else t - midpoint: the occupant with the
// smallest m in (0, 1] whose lateral span overlaps the lane's; null when there is none.
const GameObject* AiFindOccupantInLane(int32_t roadId, float t, int32_t lane, bool forward, bool flag,
                                       int32_t excludedId);
