#pragma once
// Writer of synthetic road networks as the two converted images that the road map binds (the
// roadmap and the road details): a declarative description of junctions (with areas), roads,
// Bezier segments, lane profiles, speed limits and names. The road grid is filled from the
// segments' control-point boxes; empty cells share one empty list.
//
// Heading codes are given, or derived from the end chords: the direction in which the road
// leaves the junction, in degrees atan2(dx, dz) (0 along +z, 90 along +x), snapped to the
// nearest of the sixteen codes.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RoadVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct RoadLaneEntrySpec {
    float lateral = 0.0f;
    float height = 0.0f;
    uint32_t type = 2;
};

struct RoadLaneProfileSpec {
    uint32_t id = 0; // 0: its place (1-based)
    float width = 8.0f;
    float secondWidth = -1.0f; // -1: the width
    uint32_t lowSideLanes = 1;
    uint32_t highSideLanes = 1;
    std::vector<RoadLaneEntrySpec> entries;
};

struct RoadPieceSpec {
    RoadVec3 p1, p2, p3;
    float bank = 0.0f; // bank of the end knot
};

struct RoadSegmentSpec {
    RoadVec3 knot0;
    float bank0 = 0.0f;
    std::vector<RoadPieceSpec> pieces;
    int32_t controlPointCount = -1; // -1: 3 x pieces + 1
    uint8_t speedLimitIndex = 0;
    uint32_t laneProfileId = 1;
    uint8_t backwardLanes = 1;
    uint8_t forwardLanes = 1;
    std::string name;
};

struct RoadSpec {
    uint32_t id = 0; // 0: its place (1-based); another value breaks the identity check
    uint32_t startJunction = 0;
    uint32_t endJunction = 0;
    int32_t backwardLanes = -1; // -1: the first segment's backward lanes
    int32_t forwardLanes = -1;  // -1: the last segment's forward lanes
    uint8_t costByte = 0;
    uint8_t startControl = 0;
    uint8_t endControl = 0;
    int32_t length = -1;       // -1: the rounded sum of the piece chords
    int32_t startHeading = -1; // -1: derived
    int32_t endHeading = -1;
    uint8_t laneUse[8] = {};
    bool hasDetail = true;
    uint32_t detailRoadId = 0; // 0: the road's id
    std::vector<RoadSegmentSpec> segments;
};

struct JunctionAreaSpec {
    std::vector<RoadVec3> first, second, line; // x and z used
};

struct JunctionSpec {
    uint32_t id = 0; // 0: its place (1-based)
    RoadVec3 centre;
    uint8_t kind = 0;
    bool roadsGiven = false;   // false: the roads that start or end here, in road order
    std::vector<uint32_t> roads;
    int32_t edgeCount = -1;    // -1: every slot
    bool hasArea = false;
    JunctionAreaSpec area;
};

struct RoadNetworkSpec {
    std::vector<JunctionSpec> junctions;
    std::vector<RoadSpec> roads;
    std::vector<RoadLaneProfileSpec> profiles; // empty: one two-lane profile of 8 m (id 1)
    std::vector<float> speedLimits = {13.9f, 25.0f};
    uint32_t headerWord = 0;
    float cellSize = 100.0f;
};

// Where the writer put things, for tests that damage an image.
struct RoadNetworkLayout {
    uint32_t firstJunction = 0, roadTable = 0, profileTable = 0, namePool = 0, grid = 0, firstCell = 0;
    std::vector<uint32_t> junctions, profiles, cells;
    uint32_t firstDetail = 0, areaCount = 0;
    std::vector<uint32_t> details, segments, areas;
};

struct RoadNetworkImages {
    std::vector<uint8_t> roadMap;
    std::vector<uint8_t> details;
    RoadNetworkLayout layout;
};

RoadNetworkImages WriteRoadNetwork(const RoadNetworkSpec& spec);

// A segment of straight pieces from a to b (control points at the thirds).
RoadSegmentSpec StraightSegment(RoadVec3 a, RoadVec3 b, int32_t pieces = 1);
// A road of one straight segment between two junctions (0: none).
RoadSpec StraightRoad(uint32_t startJunction, uint32_t endJunction, RoadVec3 a, RoadVec3 b, int32_t pieces = 1);
// Junction at a place, its roads derived.
JunctionSpec JunctionAt(float x, float z, float y = 0.0f);

// Ready-made networks.
// nx x nz junctions spacing metres apart from (origin, origin); roads along x first (row by
// row), then along z. Road (i, j)-(i+1, j) has id j * (nx - 1) + i + 1.
RoadNetworkSpec GridNetwork(int32_t nx, int32_t nz, float spacing = 100.0f, float origin = 100.0f);
// The same grid with square junction areas `areaHalf` x 2 metres across, the roads stopping at
// their edges (so that a car crossing a junction stands on it, and a racing line turns through
// it).
RoadNetworkSpec GridNetworkWithAreas(int32_t nx, int32_t nz, float areaHalf, float spacing = 100.0f,
                                     float origin = 100.0f);
// Junction 1 at (100, 100) with a loop road 1 (leaving along +z, returning from +x to (105, 100))
// and road 2 to junction 2 at (300, 100).
RoadNetworkSpec LoopNetwork();
// Junctions 1 and 2 joined by road 1; road 2 leaves junction 2 and ends nowhere.
RoadNetworkSpec DeadEndNetwork();
// Three junctions in a row; road 1 (1 to 2) is one-way forward, road 2 (2 to 3) two-way.
RoadNetworkSpec OneWayNetwork();
// A kind-2 junction 2 between junctions 1 and 3, with its two polygons and dividing line.
RoadNetworkSpec DividedJunctionNetwork();
// Four junctions with square areas 24 m across, joined by three roads that stop at the areas'
// edges: road 1 along +x from junction 1 (100, 100) to junction 2 (300, 100), road 2 along +z
// from junction 2 to junction 3 (300, 300), road 3 along +x from junction 3 to junction 4
// (500, 300): a left turn, then a right turn. The junctions have the given kind.
RoadNetworkSpec TurnNetwork(uint8_t junctionKind = 0);
// A cross junction 1 at (300, 300) with four arms stopping 12 m short of its centre, from
// junctions 2 west (100, 300), 3 east (500, 300), 4 south (300, 100) and 5 north (300, 500):
// roads 1 to 4 in that order, each running from its outer junction to the centre, two pieces,
// with that many lanes each way (more than one: a profile of as many 4 m lanes a side).
RoadNetworkSpec CrossJunctionNetwork(uint8_t lanesEachWay = 1);
// One straight road of `length` metres along +x from junction 1 at (0, 0) to junction 2, in
// four pieces, with two 4 m lanes each way (a 16 m profile).
RoadNetworkSpec MultiLaneRoadNetwork(float length = 1000.0f);
// Junction 1 at (1000, 1000) with one straight road per heading (degrees, 0 along +z, 90
// along +x), road i + 1 leaving it from 10 m out to `length` metres out, to junction i + 2.
RoadNetworkSpec HeadingJunctionNetwork(const std::vector<float>& headings, float length = 300.0f);
// A grid of about the requested number of roads, positions jittered and cost bytes varied by
// a fixed seed, one road in eleven one-way.
RoadNetworkSpec GenerateLargeNetwork(int32_t roadCount, uint32_t seed);

} // namespace testsupport
