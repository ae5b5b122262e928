/*
 * Binds two binary images in place as the road network: Load takes the roadmap and LoadDetails,
 * which must follow it, the geometry. Both check the layout first and only then replace the stored
 * ids and offsets by pointers, so a refused image is not left half bound. The records are used
 * where they lie, so the images must be writable, 8-byte aligned and outlive the map's use of
 * them. Because binding overwrites ids, an image can be bound only once per copy. A refusal in
 * either step empties the map.
 */
#include "ai/ai_road_map.h"

#include "ai/ai_math.h"
#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sizes of the fixed parts. Trailing arrays come on top: 4 bytes per speed limit, 8 per junction
// slot, 12 per profile entry and 8 per grid cell.
constexpr uint64_t kRoadMapHeaderSize = 44;
constexpr uint64_t kRoadMapJunctionSize = 32;
constexpr uint64_t kRoadMapRoadSize = 72;
constexpr uint64_t kRoadMapProfileSize = 36;
constexpr uint64_t kRoadMapGridSize = 16;

// Rounds up to a multiple of 8: 44 becomes 48, and 48 stays.
uint64_t RoadMapAlign8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Copies the bytes, so the offset need not be aligned for T. The caller must have checked that it
// lies inside the image.
template <class T>
T RoadMapRead(const uint8_t* base, uint64_t offset)
{
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

// The mask works for powers of two only.
bool RoadMapIsAligned(const void* p, uintptr_t alignment) { return (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0; }

} // namespace

float AiDecodeHeading(int8_t code)
{
    static const float kTurn[4] = {0.0f, 30.0f, 45.0f, 60.0f};
    // The quotient counts quarter turns and the two low bits pick the extra angle: code 6 gives 90
    // + 45 = 135 degrees.
    return float(code / 4) * 90.0f + kTurn[code & 3];
}

// ---- records ----

uint32_t AiRoadSegment::RecordSize(uint16_t controlPointCount)
{
    // Neighbouring pieces share a knot, so n pieces have 3n + 1 control points: 7 points make 2
    // pieces and 48 + 80 = 128 bytes. Room for one piece is counted even with fewer than 4 points,
    // which the knot accessors rely on.
    int32_t pieces = controlPointCount >= 1 ? (controlPointCount - 1) / 3 : 0;
    return 48 + 40 * uint32_t(std::max(pieces, 1));
}

// Knot 0 lies in the fixed part; a later one is the last point of the piece before it, 24 bytes
// into that 40-byte record, hence 48 + 24 = 72. Knot 2 is at byte 112. An index out of range gives
// the first or last knot.
AiVec4 AiRoadSegment::Knot(int32_t c) const
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(this);
    int32_t last = std::max(PieceCount(), 1);
    c = std::clamp(c, 0, last);
    const float* p = c == 0 ? knot0 : reinterpret_cast<const float*>(base + 72 + 40 * (c - 1));
    return AiPoint(p[0], p[1], p[2]);
}

// A knot's bank follows its three floats, so it lies 12 bytes after the knot: 72 + 12 = 84.
float AiRoadSegment::KnotBank(int32_t c) const
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(this);
    int32_t last = std::max(PieceCount(), 1);
    c = std::clamp(c, 0, last);
    return c == 0 ? bank0 : RoadMapRead<float>(base, 84 + 40 * uint64_t(c - 1));
}

void AiRoadSegment::ControlPoints(int32_t p, AiVec4 out[4]) const
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(this);
    p = std::clamp(p, 0, LastPiece());
    // A piece stores two inner control points and its end knot; its start is the end of the piece
    // before, which is why out[0] comes from Knot.
    const float* piece = reinterpret_cast<const float*>(base + 48 + 40 * p);
    out[0] = Knot(p);
    out[1] = AiPoint(piece[0], piece[1], piece[2]);
    out[2] = AiPoint(piece[3], piece[4], piece[5]);
    out[3] = AiPoint(piece[6], piece[7], piece[8]);
}

AiVec4 AiJunction::Centre() const { return AiPoint(centre[0], centre[1], centre[2]); }

// An index out of range gives the first or last slot; a junction without slots gives null. A slot
// itself may also hold null.
AiRoad* AiJunction::ClampedRoad(int32_t index) const
{
    if (slotCount == 0)
        return nullptr;
    return Roads()[std::clamp<int32_t>(index, 0, slotCount - 1)];
}

int32_t AiRoad::GetEndLanes(bool atEnd) const
{
    const AiRoadSegment* s = atEnd ? LastSegment() : FirstSegment();
    if (!s)
        return 0;
    // Counts the lanes that run towards the asked end: forward lanes at the road's end, backward
    // lanes at its start.
    return atEnd ? s->forwardLanes : s->backwardLanes;
}

// Without a segment this gives the origin, which looks like any other point, so callers that care
// must test for geometry first.
AiVec4 AiRoad::FirstKnot() const
{
    const AiRoadSegment* s = FirstSegment();
    return s ? s->Knot(0) : AiPoint(0, 0, 0);
}

AiVec4 AiRoad::LastKnot() const
{
    const AiRoadSegment* s = LastSegment();
    return s ? s->Knot(s->PieceCount()) : AiPoint(0, 0, 0);
}

int32_t AiRoadGrid::CellIndexX(float x) const
{
    float f = x * (1.0f / cellSizeX);
    // Written as a negation so that NaN also lands in cell 0.
    if (!(f > 0.0f))
        return 0;
    // Compared as a float before the conversion, because a far coordinate might not fit an
    // int32_t. With cells of 500 units x = 1250 gives 2.5, so cell 2.
    if (f >= float(cellCountX - 1))
        return cellCountX - 1;
    return int32_t(f);
}

int32_t AiRoadGrid::CellIndexZ(float z) const
{
    float f = z * (1.0f / cellSizeZ);
    if (!(f > 0.0f))
        return 0;
    if (f >= float(cellCountZ - 1))
        return cellCountZ - 1;
    return int32_t(f);
}

int32_t AiRoadGrid::CollectCells(const AiRoadGridCell** out, int32_t maxCount, const AiVec4& boxMin,
                                 const AiVec4& boxMax) const
{
    // The indices are clamped, so a box outside the grid still yields the cells along its border.
    int32_t x0 = CellIndexX(boxMin.x), x1 = CellIndexX(boxMax.x);
    int32_t z0 = CellIndexZ(boxMin.z), z1 = CellIndexZ(boxMax.z);
    int32_t n = 0;
    for (int32_t i = x0; i <= x1; ++i) {
        for (int32_t j = z0; j <= z1; ++j) {
            if (n >= maxCount)
                return n;
            const AiRoadGridCell* cell = Cell(i, j);
            // Empty cells take no place in the output, so maxCount limits the cells with entries
            // and not the cells visited.
            if (cell && cell->entryCount != 0)
                out[n++] = cell;
        }
    }
    return n;
}

// ---- the map ----

AiRoadMap::~AiRoadMap() { Release(); }

// Forgets the bindings without freeing the images, which the map does not own. The vectors keep
// their capacity for the next Load; Release gives that memory back.
void AiRoadMap::Reset()
{
    ownsSpeedLimits = 0;
    detailsLoaded_ = 0;
    headerWord_ = 0;
    speedLimitCount_ = 0;
    speedLimits_ = nullptr;
    junctionCount_ = 0;
    junctions_.clear();
    roadCount_ = 0;
    roads_ = nullptr;
    laneProfileCount_ = 0;
    laneProfiles_.clear();
    namePool_ = nullptr;
    grid_ = nullptr;
    image_ = nullptr;
    nameLimit_ = 0;
    cellOffsets_.clear();
}

void AiRoadMap::Release()
{
    std::vector<float>().swap(ownedSpeedLimits_);
    std::vector<AiJunction*>().swap(junctions_);
    std::vector<AiLaneProfile*>().swap(laneProfiles_);
    std::vector<uint64_t>().swap(cellOffsets_);
    Reset();
}

// Returning false lets a check log, empty the map and fail in one statement.
bool AiRoadMap::Refuse(const char* image, const char* reason)
{
    LOG_ERROR("Refused the %s image: %s\n", image, reason);
    Reset();
    return false;
}

// An id is a one-based position in the table. The record's own id is compared as well, so a table
// out of order yields null and not the wrong road.
AiRoad* AiRoadMap::GetRoad(uint64_t id) const
{
    if (id == 0 || id > uint64_t(roadCount_))
        return nullptr;
    AiRoad* road = roads_ + (id - 1);
    return road->id == id ? road : nullptr;
}

AiJunction* AiRoadMap::GetJunction(uint64_t id) const
{
    if (id == 0 || id > uint64_t(junctionCount_))
        return nullptr;
    AiJunction* junction = junctions_[id - 1];
    return junction->id == id ? junction : nullptr;
}

AiLaneProfile* AiRoadMap::GetLaneProfile(uint64_t id) const
{
    if (id == 0 || id > uint64_t(laneProfileCount_))
        return nullptr;
    AiLaneProfile* profile = laneProfiles_[id - 1];
    return profile->id == id ? profile : nullptr;
}

float AiRoadMap::SpeedLimit(int32_t index) const
{
    if (speedLimitCount_ <= 0)
        return 0.0f;
    // An index out of range falls back to the first limit.
    return speedLimits_[index >= 0 && index < speedLimitCount_ ? index : 0];
}

const char* AiRoadMap::SegmentName(const AiRoadSegment* segment) const
{
    if (!namePool_ || !segment)
        return "";
    // LoadDetails has checked that the name at this offset ends before the road grid.
    return namePool_ + segment->nameOffset;
}

bool AiRoadMap::Load(void* image, uint32_t size)
{
    Reset();
    auto* base = static_cast<uint8_t*>(image);
    const char* kImage = "AI roadmap";
    // Records holding 8-byte pointers are used in place, so their alignment follows from that of
    // the image.
    if (!base || !RoadMapIsAligned(base, 8))
        return Refuse(kImage, "not 8-byte aligned");
    if (size < kRoadMapHeaderSize)
        return Refuse(kImage, "shorter than its header");
    int32_t junctionCount = RoadMapRead<int32_t>(base, 8);
    int32_t roadCount = RoadMapRead<int32_t>(base, 12);
    uint32_t profileCount = RoadMapRead<uint32_t>(base, 16);
    int32_t speedCount = RoadMapRead<int32_t>(base, 40);
    // Signs are tested before the counts are widened to unsigned 64 bits, where a negative one
    // would turn huge. The profile bound also limits the vector sized from it later.
    if (junctionCount < 0 || roadCount < 0 || speedCount < 0 || profileCount > size / kRoadMapProfileSize)
        return Refuse(kImage, "negative or impossible counts");
    uint64_t pos = kRoadMapHeaderSize + 4 * uint64_t(speedCount);
    if (pos > size)
        return Refuse(kImage, "speed limits past the end");

    // Junction records, then the road table.
    pos = RoadMapAlign8(pos);
    const uint64_t firstJunction = pos;
    // Junction records vary in length, so they have to be walked to find the road table. Byte 8
    // holds the slot count: 3 slots take 32 + 24 = 56 bytes. The fixed part is checked before that
    // byte is read.
    for (int32_t i = 0; i < junctionCount; ++i) {
        if (pos + kRoadMapJunctionSize > size)
            return Refuse(kImage, "junction record past the end");
        pos += kRoadMapJunctionSize + 8 * uint64_t(base[pos + 8]);
        if (pos > size)
            return Refuse(kImage, "junction road slots past the end");
    }
    const uint64_t roadTable = pos;
    const uint64_t roadEnd = roadTable + kRoadMapRoadSize * uint64_t(roadCount);
    if (roadEnd > size)
        return Refuse(kImage, "road table past the end");

    // The grid comes last; profiles and names lie between the road table and the grid.
    int64_t grid = 36 + int64_t(RoadMapRead<int32_t>(base, 32));
    // Signed arithmetic lets a negative stored offset fail the first test. The multiple of 8 is
    // needed because the cell slots will hold pointers.
    if (grid < int64_t(roadEnd) || uint64_t(grid) + kRoadMapGridSize > size || grid % 8 != 0)
        return Refuse(kImage, "road grid out of place");
    const float cellX = RoadMapRead<float>(base, uint64_t(grid));
    const float cellZ = RoadMapRead<float>(base, uint64_t(grid) + 4);
    const int32_t nx = RoadMapRead<int32_t>(base, uint64_t(grid) + 8);
    const int32_t nz = RoadMapRead<int32_t>(base, uint64_t(grid) + 12);
    // The negated comparisons also refuse NaN. CellIndexX and CellIndexZ divide by these sizes.
    if (!(cellX > 0.0f) || !(cellZ > 0.0f) || !std::isfinite(cellX) || !std::isfinite(cellZ))
        return Refuse(kImage, "road grid cell size not positive");
    if (nx <= 0 || nz <= 0)
        return Refuse(kImage, "road grid without cells");
    // Counted against the bytes left before multiplying: the product of two counts below 2^31
    // times the 8 bytes of a cell can wrap 64 bits.
    const uint64_t cellCount = uint64_t(nx) * uint64_t(nz);
    if (cellCount > (size - uint64_t(grid) - kRoadMapGridSize) / 8)
        return Refuse(kImage, "road grid cell table past the end");
    const uint64_t cellTableEnd = uint64_t(grid) + kRoadMapGridSize + 8 * cellCount;
    std::vector<uint64_t> cells(cellCount);
    for (uint64_t c = 0; c < cellCount; ++c)
        cells[c] = RoadMapRead<uint64_t>(base, uint64_t(grid) + kRoadMapGridSize + 8 * c);
    // Several cells may share one list. Sorting and removing duplicates lets the loop below test
    // for overlap by comparing with the end of the list before, and lets LoadDetails convert each
    // list just once.
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    uint64_t listEnd = cellTableEnd;
    for (uint64_t offset : cells) {
        // Offsets count from the grid's start. Testing against the size first keeps the addition
        // from wrapping.
        if (offset >= size || offset % 8 != 0 || uint64_t(grid) + offset < listEnd)
            return Refuse(kImage, "road grid cell out of place");
        uint64_t cell = uint64_t(grid) + offset;
        if (cell + 8 > size)
            return Refuse(kImage, "road grid cell past the end");
        // A list is an 8-byte head with its count and 16 bytes per entry, so 3 entries take 56
        // bytes.
        listEnd = cell + 8 + 16 * uint64_t(RoadMapRead<uint32_t>(base, cell));
        if (listEnd > size)
            return Refuse(kImage, "road grid cell entries past the end");
    }

    int64_t profiles = 24 + int64_t(RoadMapRead<int32_t>(base, 24));
    if (profileCount > 0) {
        // The stored offset counts from its own field at byte 24. It matters only when there are
        // profiles, so an empty table may carry any value.
        if (profiles < int64_t(roadEnd) || profiles > grid || profiles % 4 != 0)
            return Refuse(kImage, "lane profile table out of place");
        uint64_t p = uint64_t(profiles);
        for (uint32_t k = 0; k < profileCount; ++k) {
            if (p + kRoadMapProfileSize > uint64_t(grid))
                return Refuse(kImage, "lane profile past the road grid");
            int32_t entries = RoadMapRead<int32_t>(base, p + 16);
            if (entries < 0)
                return Refuse(kImage, "negative lane profile entry count");
            // Profiles vary in length too: 36 bytes and 12 per entry, so 2 entries take 60. A
            // negative count is refused first because it would widen to a huge one.
            p += kRoadMapProfileSize + 12 * uint64_t(entries);
            if (p > uint64_t(grid))
                return Refuse(kImage, "lane profile entries past the road grid");
        }
    }
    int64_t names = 32 + int64_t(RoadMapRead<int32_t>(base, 28));
    // This offset counts from byte 32, just after its field. The names themselves are checked in
    // LoadDetails, where the segments that refer to them are known.
    if (names < int64_t(roadEnd) || names > grid)
        return Refuse(kImage, "road name pool out of place");

    // The image is sound: bind it.
    imageSize_ = size;
    image_ = base;
    headerWord_ = RoadMapRead<uint32_t>(base, 36);
    speedLimitCount_ = speedCount;
    if (ownsSpeedLimits) {
        ownedSpeedLimits_.resize(size_t(speedCount));
        if (speedCount > 0)
            std::memcpy(ownedSpeedLimits_.data(), base + kRoadMapHeaderSize, 4 * size_t(speedCount));
        speedLimits_ = ownedSpeedLimits_.data();
    } else {
        speedLimits_ = reinterpret_cast<const float*>(base + kRoadMapHeaderSize);
    }
    junctionCount_ = junctionCount;
    junctions_.resize(size_t(junctionCount));
    // The same walk as in the checks, with the same strides; a change to a record's size has to be
    // made in both.
    pos = firstJunction;
    for (int32_t i = 0; i < junctionCount; ++i) {
        auto* junction = reinterpret_cast<AiJunction*>(base + pos);
        junction->area = nullptr; // a junction without an area record has none
        junctions_[size_t(i)] = junction;
        pos += kRoadMapJunctionSize + 8 * uint64_t(junction->slotCount);
    }
    roadCount_ = roadCount;
    roads_ = reinterpret_cast<AiRoad*>(base + roadTable);
    laneProfileCount_ = int32_t(profileCount);
    laneProfiles_.resize(profileCount);
    uint64_t p = uint64_t(profiles);
    for (uint32_t k = 0; k < profileCount; ++k) {
        auto* profile = reinterpret_cast<AiLaneProfile*>(base + p);
        laneProfiles_[k] = profile;
        p += kRoadMapProfileSize + 12 * uint64_t(profile->entryCount);
    }
    namePool_ = reinterpret_cast<const char*>(base + names);
    // The start of the grid bounds the name pool, and LoadDetails searches for terminators up to
    // here.
    nameLimit_ = uint32_t(grid);
    grid_ = reinterpret_cast<AiRoadGrid*>(base + grid);
    // Kept for LoadDetails, which needs the distinct lists after the cell slots have turned into
    // pointers.
    cellOffsets_ = std::move(cells);

    for (int32_t i = 0; i < roadCount; ++i) {
        AiRoad& road = roads_[i];
        // Until now these pointer fields hold 8-byte junction ids, so they are read as integers. 0
        // stands for no junction and already reads as null; an id without a matching record
        // becomes null. The junction table must be filled before this.
        uint64_t startId, endId;
        std::memcpy(&startId, &road.start, 8);
        std::memcpy(&endId, &road.end, 8);
        if (startId != 0)
            road.start = GetJunction(startId);
        if (endId != 0)
            road.end = GetJunction(endId);
        road.detail = nullptr;
        road.path = nullptr;
    }
    // The slots likewise hold road ids. GetRoad needs roads_ and roadCount_, which are set above.
    for (AiJunction* junction : junctions_) {
        auto* slots = const_cast<AiRoad**>(junction->Roads());
        for (uint32_t s = 0; s < junction->slotCount; ++s) {
            uint64_t id;
            std::memcpy(&id, &slots[s], 8);
            if (id != 0)
                slots[s] = GetRoad(id);
        }
    }
    return true;
}

bool AiRoadMap::LoadDetails(void* image, uint32_t size)
{
    auto* base = static_cast<uint8_t*>(image);
    const char* kImage = "AI road details";
    // A second call is refused as well: the grid entries hold pointers by then, and reading them
    // as ids would lose the roads.
    if (!image_ || detailsLoaded_)
        return Refuse(kImage, "no roadmap bound before it");
    if (!base || !RoadMapIsAligned(base, 8))
        return Refuse(kImage, "not 8-byte aligned");
    if (size < 12)
        return Refuse(kImage, "shorter than its header");
    const int32_t detailCount = RoadMapRead<int32_t>(base, 8);
    if (detailCount < 0)
        return Refuse(kImage, "negative detail count");

    // Records, segments in ascending order without overlap, then the junction areas.
    uint64_t pos = RoadMapAlign8(12);
    const uint64_t firstDetail = pos;
    for (int32_t i = 0; i < detailCount; ++i) {
        if (pos + sizeof(AiRoadDetail) > size)
            return Refuse(kImage, "road detail past the end");
        // Byte 8 of a record is its segment count. At least one is required, so a road with a
        // detail has a first and a last segment.
        uint32_t segments = base[pos + 8];
        if (segments == 0)
            return Refuse(kImage, "road detail without segments");
        uint64_t end = pos + sizeof(AiRoadDetail) + 8 * uint64_t(segments);
        if (end > size)
            return Refuse(kImage, "road detail segment slots past the end");
        for (uint32_t j = 0; j < segments; ++j) {
            uint64_t offset = RoadMapRead<uint64_t>(base, pos + sizeof(AiRoadDetail) + 8 * j);
            // Segment offsets count from their own detail record. Each segment must start at or
            // after the end of the one before, so the last end is also where the next record
            // begins.
            if (offset >= size || offset % 8 != 0 || pos + offset < end)
                return Refuse(kImage, "road segment out of place");
            uint64_t segment = pos + offset;
            if (segment + sizeof(AiRoadSegment) > size)
                return Refuse(kImage, "road segment past the end");
            // The control point count may be read only now that the fixed part is known to fit; it
            // gives the full length.
            const auto* s = reinterpret_cast<const AiRoadSegment*>(base + segment);
            end = segment + AiRoadSegment::RecordSize(s->controlPointCount);
            if (end > size)
                return Refuse(kImage, "road segment pieces past the end");
            if (namePool_) {
                // Names lie in the roadmap image, so the offset is first made relative to that
                // image. The terminator must come before the grid, or reading the name would run
                // into other data.
                uint64_t name = uint64_t(namePool_ - reinterpret_cast<const char*>(image_)) + s->nameOffset;
                if (name >= nameLimit_ || !std::memchr(image_ + name, 0, nameLimit_ - name))
                    return Refuse(kImage, "road segment name without its terminator");
            }
        }
        pos = end;
    }
    if (pos + 4 > size)
        return Refuse(kImage, "junction area count past the end");
    const uint32_t areaCount = RoadMapRead<uint32_t>(base, pos);
    const uint64_t firstArea = pos + 4;
    pos = firstArea;
    for (uint32_t a = 0; a < areaCount; ++a) {
        if (pos + sizeof(AiJunctionArea) > size)
            return Refuse(kImage, "junction area past the end");
        // Three byte counts at 8, 9 and 10 add up to the number of points, 8 bytes each: 4, 2 and
        // 1 make 56 bytes after the fixed part.
        pos += sizeof(AiJunctionArea) + 8 * uint64_t(base[pos + 8] + base[pos + 9] + base[pos + 10]);
        if (pos > size)
            return Refuse(kImage, "junction area points past the end");
    }

    // Sound: bind the records.
    detailsSize_ = size;
    pos = firstDetail;
    for (int32_t i = 0; i < detailCount; ++i) {
        auto* detail = reinterpret_cast<AiRoadDetail*>(base + pos);
        auto* slots = const_cast<AiRoadSegment**>(detail->Segments());
        uint64_t end = pos;
        for (uint32_t j = 0; j < detail->segmentCount; ++j) {
            uint64_t offset;
            // The slot is read as an offset before the pointer is written over it.
            std::memcpy(&offset, &slots[j], 8);
            AiRoadSegment* segment = reinterpret_cast<AiRoadSegment*>(base + pos + offset);
            slots[j] = segment;
            // An id that matches no profile leaves null, which is why users of the profile test
            // it.
            segment->laneProfile = GetLaneProfile(segment->laneProfileId);
            segment->runtimeMark = 0;
            end = pos + offset + AiRoadSegment::RecordSize(segment->controlPointCount);
        }
        // A detail for an unknown road is left unattached; of two for the same road the later one
        // counts.
        if (AiRoad* road = GetRoad(detail->roadId))
            road->detail = detail;
        pos = end;
    }
    pos = firstArea;
    for (uint32_t a = 0; a < areaCount; ++a) {
        auto* area = reinterpret_cast<AiJunctionArea*>(base + pos);
        if (AiJunction* junction = GetJunction(area->junctionId))
            junction->area = area;
        pos += sizeof(AiJunctionArea) + 8 * uint64_t(area->PointCount());
    }

    // The grid: each distinct cell list once; an entry naming a segment its road lacks is dropped.
    auto* gridBytes = reinterpret_cast<uint8_t*>(grid_);
    auto* cellSlots = const_cast<AiRoadGridCell**>(grid_->Cells());
    const uint64_t cellCount = uint64_t(grid_->cellCountX) * uint64_t(grid_->cellCountZ);
    // Every cell slot is converted, including those that share a list, since this changes the slot
    // and not the list.
    for (uint64_t c = 0; c < cellCount; ++c) {
        uint64_t offset;
        std::memcpy(&offset, &cellSlots[c], 8);
        cellSlots[c] = reinterpret_cast<AiRoadGridCell*>(gridBytes + offset);
    }
    // Entries are converted per distinct list, because a second pass over a shared one would take
    // pointers for ids.
    for (uint64_t offset : cellOffsets_) {
        auto* cell = reinterpret_cast<AiRoadGridCell*>(gridBytes + offset);
        auto* entries = const_cast<AiRoadGridCellEntry*>(cell->Entries());
        for (uint32_t e = 0; e < cell->entryCount; ++e) {
            uint64_t id;
            std::memcpy(&id, &entries[e].road, 8);
            AiRoad* road = GetRoad(id);
            // This needs the details attached above, as they bring the segments. A dropped entry
            // stays in its list as null, and FindNearestRoad skips it.
            if (road && entries[e].segment >= uint32_t(road->SegmentCount()))
                road = nullptr;
            entries[e].road = road;
        }
    }
    detailsLoaded_ = 1;

    // Road 1362 carries the segment flag.
    if (roadCount_ >= 1362) {
        if (AiRoad* road = GetRoad(1362)) {
            for (int32_t s = 0; s < road->SegmentCount(); ++s)
                road->Segment(s)->flag = 1;
        }
    }
    return true;
}
