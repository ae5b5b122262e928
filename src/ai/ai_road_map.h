#pragma once
// The road network of the island, bound in place over the two converted images (the roadmap
// and the road details) that the AI service hands over. The records below are views of the
// image bytes: binding never copies roads, segments or profiles; it replaces the widened id
// and offset slots of the images with pointers and builds three small pointer tables.
//
// Ids of junctions, roads and lane profiles are 1-based, 0 meaning none; a lookup also checks
// that the record found carries the id asked for.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AiJunction;
struct AiRoad;
struct AiRoadPath;
struct Vec4;
using AiVec4 = Vec4;
struct AiFrame;

// Highway classification of a three-road junction of one-way roads.
struct AiHighwayJunctionInfo {
    int32_t kind = 0; // 0 not highway, 1 split, 2 merge, 3 entry, 4 exit
    int32_t firstPairRoad = 0;
    int32_t secondPairRoad = 0;
    int32_t singleRoad = 0;
    int32_t queriedRoad = 0;
};
const char* AiHighwayJunctionName(int32_t kind);

// Turn kinds, also the lane-use bits: none, left, straight on, right.
enum AiTurnKind : int32_t { kAiTurnNone = 0, kAiTurnLeft = 1, kAiTurnStraight = 2, kAiTurnRight = 4 };
// The turn kind of an out angle e (degrees from the arriving road's heading, 0..360), given the
// angle of the road closest to straight across and whether the turn takes that road.
int32_t AiTurnKindFromAngle(float e, float opposite, bool toOpposite);

// Degrees of a heading code: (c / 4) x 90 plus 0, 30, 45 or 60 by the low two bits.
float AiDecodeHeading(int8_t code);

// One boundary of a road cross-section.
struct AiLaneEntry {
    float lateral; // metres from the centre line
    float height;  // surface height relative to the centre line
    uint32_t type; // type of the strip that begins here; 2 and 3 are driving lanes
};

struct AiLaneProfile {
    uint32_t field0;
    uint32_t id;
    uint8_t unused8[8];
    int32_t entryCount;
    uint32_t lowSideLanes;
    uint32_t highSideLanes;
    float width;
    float secondWidth; // the extent objects may occupy across the road, in metres

    const AiLaneEntry* Entries() const
    {
        return reinterpret_cast<const AiLaneEntry*>(reinterpret_cast<const uint8_t*>(this) + sizeof(AiLaneProfile));
    }
    int32_t StripCount() const { return entryCount > 1 ? entryCount - 1 : 0; }
    static bool IsDrivingStrip(uint32_t type) { return type == 2 || type == 3; }
    // Strip index of driving lane n (forward counts from the high-lateral side), or -1.
    int32_t FindDrivingStrip(int32_t n, bool forward) const;
    float Normalise(float lateral) const;

    int32_t GetLaneAt(bool forward, float lateral) const;
    void GetLaneBounds(int32_t n, bool forward, float* left, float* right) const;
    void GetLaneEdges(bool forward, int32_t n, float* left, float* right, float* leftHeight, float* rightHeight) const;
    void GetLaneCentre(bool forward, int32_t n, float* lateral, float* height) const;
    float GetDirectionDivider() const;
    void SampleCrossSection(float lateral, float* lateralMetres, float* height) const;
    bool HasHeightStep() const;
};
static_assert(sizeof(AiLaneProfile) == 36);

// A chain of k cubic Bezier pieces sharing end points (3k + 1 control points).
struct AiRoadSegment {
    uint16_t controlPointCount;
    uint8_t speedLimitIndex;
    uint8_t runtimeMark;
    uint32_t laneProfileId;
    AiLaneProfile* laneProfile;
    uint8_t backwardLanes;
    uint8_t forwardLanes;
    uint16_t nameOffset;
    uint8_t unused20[4];
    uint8_t flag;
    uint8_t unused25[3];
    float knot0[3];
    float bank0;
    uint8_t padding44[4];

    // Pieces; a segment of fewer than four control points has none.
    int32_t PieceCount() const { return controlPointCount >= 4 ? (controlPointCount - 1) / 3 : 0; }
    // Last piece index that a position may hold (0 for a segment without pieces).
    int32_t LastPiece() const { return PieceCount() > 0 ? PieceCount() - 1 : 0; }
    // Knots 0 .. k (k = PieceCount).
    AiVec4 Knot(int32_t c) const;
    float KnotBank(int32_t c) const;
    // P0..P3 of piece p (p is clamped into the record).
    void ControlPoints(int32_t p, AiVec4 out[4]) const;
    // Bytes of the record: 88 + 40 (k - 1), 88 when k is 0.
    static uint32_t RecordSize(uint16_t controlPointCount);
};
static_assert(sizeof(AiRoadSegment) == 48);

struct AiRoadDetail {
    uint32_t field0;
    uint32_t roadId;
    uint8_t segmentCount;
    uint8_t unused9[7];

    AiRoadSegment* const* Segments() const
    {
        return reinterpret_cast<AiRoadSegment* const*>(reinterpret_cast<const uint8_t*>(this) + sizeof(AiRoadDetail));
    }
    AiRoadSegment* Segment(int32_t i) const
    {
        return i >= 0 && i < segmentCount ? Segments()[i] : nullptr;
    }
};
static_assert(sizeof(AiRoadDetail) == 16);

// The outline of a junction: a polygons of a points, b points, and a dividing line of c points.
struct AiJunctionArea {
    uint32_t field0;
    uint32_t junctionId;
    uint8_t firstCount;
    uint8_t secondCount;
    uint8_t lineCount;
    uint8_t unused11;

    // (x, z) pairs: the first polygon, the second, then the dividing line.
    const float* Points() const { return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(this) + 12); }
    int32_t PointCount() const { return firstCount + secondCount + lineCount; }

    // Polygon -1 chooses by the dividing line, 0 polygon A, 1 polygon B (A when there is none);
    // even-odd rule in x/z. False without an area.
    static bool Contains(const AiJunction* junction, const AiVec4& point, int32_t polygon);
    // The last inside sample of a bisection along the direction (the start when none).
    static AiVec4 FarthestInside(const AiJunction* junction, const AiVec4& start, const AiVec4& direction,
                                 int32_t polygon);
    // The middle of a gate edge of a sector of a gated (kind 1) area.
    static AiVec4 GateMidpoint(const AiJunction* junction, int32_t sector, int32_t edge);
};
static_assert(sizeof(AiJunctionArea) == 12);

struct AiJunction {
    uint32_t field0;
    uint32_t id;
    uint8_t slotCount;
    uint8_t edgeCount;
    uint8_t kind; // 0 plain; non-zero with a dividing line; 2 two polygons either side of it
    uint8_t unused11;
    float centre[3];
    AiJunctionArea* area;

    AiRoad* const* Roads() const
    {
        return reinterpret_cast<AiRoad* const*>(reinterpret_cast<const uint8_t*>(this) + sizeof(AiJunction));
    }
    // The clamped slot: below 0 reads slot 0, beyond the count the last slot; null without slots.
    AiRoad* ClampedRoad(int32_t index) const;
    AiVec4 Centre() const;

    float GetRoadHeading(int32_t index) const;
    int32_t GetRoadIndex(const AiRoad* road) const;
    int32_t GetRoadIndexNth(const AiRoad* road, int32_t n) const;
    AiJunction* GetNeighbour(int32_t index) const;
    int32_t FindOppositeRoad(int32_t index, float* angle) const;
    int32_t GetTurnKind(int32_t from, int32_t to, float* angle) const;
    bool CanTurn(int32_t from, int32_t to) const;
    void ClassifyMerge(AiHighwayJunctionInfo* out, uint32_t roadId) const;
    bool IsRightOfDivider(float x, float z) const;
    bool IsPointInArea(float x, float z) const;
    bool AreaStraddlesCircle(float x, float z, float radiusSq) const;
    bool ClosestAreaEdgePoint(const AiVec4& point, float radius, float* distance, AiVec4* closest) const;
};
static_assert(sizeof(AiJunction) == 32);

struct AiRoad {
    uint32_t field0;
    uint32_t id;
    uint8_t backwardLanes;
    uint8_t forwardLanes;
    uint8_t costByte;
    uint8_t unused11;
    uint8_t startControl; // 0 none, 1 stop, 2 yield, 3 and above traffic light (code - 3)
    uint8_t endControl;
    uint8_t unused14[2];
    uint16_t length; // whole metres
    int8_t startHeading;
    int8_t endHeading;
    uint8_t laneUse[8]; // per arriving lane: bit 1 left, 2 straight, 4 right; 0 all three
    uint32_t fileStartJunctionId;
    AiJunction* start;
    AiJunction* end;
    uint64_t widened48;
    AiRoadDetail* detail;
    AiRoadPath* path;

    int32_t SegmentCount() const { return detail ? detail->segmentCount : 0; }
    AiRoadSegment* Segment(int32_t i) const { return detail ? detail->Segment(i) : nullptr; }
    AiRoadSegment* FirstSegment() const { return Segment(0); }
    AiRoadSegment* LastSegment() const { return Segment(SegmentCount() - 1); }
    // The lanes arriving at the end junction (at end) or at the start junction.
    int32_t GetEndLanes(bool atEnd) const;
    AiVec4 FirstKnot() const;
    AiVec4 LastKnot() const;
};
static_assert(sizeof(AiRoad) == 72);

struct AiRoadGridCellEntry {
    AiRoad* road;
    uint32_t segment;
    uint32_t unused12;
};
static_assert(sizeof(AiRoadGridCellEntry) == 16);

struct AiRoadGridCell {
    uint32_t entryCount;
    uint32_t unused4;

    const AiRoadGridCellEntry* Entries() const
    {
        return reinterpret_cast<const AiRoadGridCellEntry*>(reinterpret_cast<const uint8_t*>(this) + sizeof(AiRoadGridCell));
    }
};
static_assert(sizeof(AiRoadGridCell) == 8);

struct AiRoadGrid {
    float cellSizeX;
    float cellSizeZ;
    int32_t cellCountX;
    int32_t cellCountZ;

    AiRoadGridCell* const* Cells() const
    {
        return reinterpret_cast<AiRoadGridCell* const*>(reinterpret_cast<const uint8_t*>(this) + sizeof(AiRoadGrid));
    }
    const AiRoadGridCell* Cell(int32_t i, int32_t j) const { return Cells()[i * cellCountZ + j]; }
    int32_t CellIndexX(float x) const;
    int32_t CellIndexZ(float z) const;
    // The non-empty cells overlapping the box in x and z, x index outer, at most maxCount.
    int32_t CollectCells(const AiRoadGridCell** out, int32_t maxCount, const AiVec4& boxMin, const AiVec4& boxMax) const;
};
static_assert(sizeof(AiRoadGrid) == 16);

class AiRoadMap {
public:
    AiRoadMap() = default;
    ~AiRoadMap();
    AiRoadMap(const AiRoadMap&) = delete;
    AiRoadMap& operator=(const AiRoadMap&) = delete;

    void Reset();
    // Binds a converted roadmap image (8-byte aligned, kept alive by the caller). A damaged
    // image is refused with an error in the log: the map stays as Reset left it.
    bool Load(void* image, uint32_t size);
    // Binds the converted road details image; must follow Load. Refusal as for Load.
    bool LoadDetails(void* image, uint32_t size);
    // The bytes of the bound road map and road details.
    uint32_t TableBytes() const { return imageSize_ + detailsSize_; }
    void Release();

    AiRoad* GetRoad(uint64_t id) const;
    AiJunction* GetJunction(uint64_t id) const;
    AiLaneProfile* GetLaneProfile(uint64_t id) const;

    int32_t RoadCount() const { return roadCount_; }
    int32_t JunctionCount() const { return junctionCount_; }
    int32_t LaneProfileCount() const { return laneProfileCount_; }
    AiRoad* Roads() const { return roads_; }
    const AiRoadGrid* Grid() const { return grid_; }
    bool DetailsLoaded() const { return detailsLoaded_ != 0; }
    uint32_t HeaderWord() const { return headerWord_; }
    // The i-th speed limit, the first one for an index beyond the count, 0 without limits.
    float SpeedLimit(int32_t index) const;
    int32_t SpeedLimitCount() const { return speedLimitCount_; }
    // The name of a segment in the name pool ("" when there is no pool).
    const char* SegmentName(const AiRoadSegment* segment) const;

    // Nearest-road lookups (ai_road_lookup.cpp). Without noFilter, undiscovered segments and
    // closed roads of the current career are passed over.
    AiRoad* FindNearestRoad(const AiVec4& point, bool noFilter) const;
    AiRoad* FindNearestRoadAll(const AiFrame& frame, bool noFilter) const;
    AiRoad* FindNearestRoadInRadius(const AiVec4& point, float radius) const;

    uint8_t ownsSpeedLimits = 0;

private:
    bool Refuse(const char* image, const char* reason);

    uint8_t detailsLoaded_ = 0;
    uint32_t headerWord_ = 0;
    int32_t speedLimitCount_ = 0;
    const float* speedLimits_ = nullptr;
    std::vector<float> ownedSpeedLimits_;
    int32_t junctionCount_ = 0;
    std::vector<AiJunction*> junctions_;
    int32_t roadCount_ = 0;
    AiRoad* roads_ = nullptr;
    int32_t laneProfileCount_ = 0;
    std::vector<AiLaneProfile*> laneProfiles_;
    const char* namePool_ = nullptr;
    AiRoadGrid* grid_ = nullptr;
    uint32_t imageSize_ = 0;
    uint32_t detailsSize_ = 0;
    // Bound by LoadDetails: the image start, where names must end, and the distinct cell lists.
    uint8_t* image_ = nullptr;
    uint32_t nameLimit_ = 0;
    std::vector<uint64_t> cellOffsets_;
};
