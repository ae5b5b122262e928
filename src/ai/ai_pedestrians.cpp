/*
 * Fills registered navigation meshes with walkers, moves them along the quads and picks which of
 * them get an entity on screen. RegisterNav checks a mesh once, and later lookups rely on that
 * check instead of testing list entries again. Update runs Step on the linked walkers in order:
 * speed, steering, a look-ahead test against the mesh, then the move. Positions are relative to a
 * sector's corner, so a walker's transform, slot and origin have to change together.
 * SelectDisplayed ranks the walkers in view, and BindDisplay ties the chosen ones to the entities
 * made by SpawnDisplayEntities.
 */
#include "ai/ai_pedestrians.h"

#include "ai/ai_config.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kPedHalfRange = 0x7FFFFFFFu; // draws below it count as "low"
// Caps a coordinate before FindQuad divides it by the cell size. With cells of 64, a position of
// 900 counts as 767.5 and falls in cell 11.
constexpr float kPedCellClamp = 767.5f;
constexpr uint32_t kPedHeaderSize = 48;
constexpr uint32_t kPedQuadSize = 64;
constexpr uint32_t kPedRecordSize = 32;
constexpr uint32_t kPedCellRecordSize = 16;

// The reads of corners and list entries and the vector sums that every walker's step runs
// hundreds of times: they hold no branch of their own, only the sanitizers' pointer checks,
// whose comparisons, traced for the fuzz targets, took half of a mesh's walk. Left out of
// the coverage instrumentation they leave the fuzzer its time; the sanitizers still check them.
#if defined(__clang__)
#define PED_HOT_PATH __attribute__((no_sanitize("coverage")))
#else
#define PED_HOT_PATH
#endif

// Copied byte by byte because a cell's list may start at any offset, and reading through a cast
// pointer would need an aligned address.
PED_HOT_PATH uint32_t PedReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PED_HOT_PATH float PedReadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Entry k of the quad list at the byte offset.
PED_HOT_PATH uint32_t PedListed(const AiPedestrianNavSlot& slot, uint32_t offset, uint32_t k)
{
    return PedReadU32(slot.data + offset + size_t(k) * 4);
}

// Corner k (0 to 3) of the quad as a point. Read a float at a time: the walk reads corners
// millions of times, and one copy of all three goes through a buffer on the stack.
PED_HOT_PATH Vec4 PedCorner(const AiPedestrianNavSlot& slot, uint32_t quad, int32_t k)
{
    const uint8_t* c = slot.quads + size_t(quad) * kPedQuadSize + size_t(k) * 16;
    return Vec4{PedReadF32(c), PedReadF32(c + 4), PedReadF32(c + 8), 1.0f};
}

Vec4 PedQuadCentre(const AiPedestrianNavSlot& slot, uint32_t quad)
{
    Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < 4; ++k) {
        const Vec4 c = PedCorner(slot, quad, k);
        sum = Vec4{sum.x + c.x, sum.y + c.y, sum.z + c.z, 0.0f};
    }
    return Vec4{sum.x * 0.25f, sum.y * 0.25f, sum.z * 0.25f, 1.0f};
}

Vec4 PedNormalise(const Vec4& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negation so that NaN also ends in the zero vector, as a length of zero does.
    if (!(length > 0.0f))
        return Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
}

// The unit vector along the quad's first edge (corner 0 to corner 1).
Vec4 PedEdge(const AiPedestrianNavSlot& slot, uint32_t quad)
{
    const Vec4 a = PedCorner(slot, quad, 0), b = PedCorner(slot, quad, 1);
    return PedNormalise(Vec4{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f});
}

PED_HOT_PATH Vec4 PedScale(const Vec4& v, float f) { return Vec4{v.x * f, v.y * f, v.z * f, v.w * f}; }
PED_HOT_PATH Vec4 PedAdd(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

// Whether the point lies inside the quad in the XZ plane (crossing count over its four edges).
bool PedQuadContains(const AiPedestrianNavSlot& slot, uint32_t quad, const Vec4& p)
{
    const Vec4 corners[4] = {PedCorner(slot, quad, 0), PedCorner(slot, quad, 1), PedCorner(slot, quad, 2),
                             PedCorner(slot, quad, 3)};
    bool inside = false;
    for (int32_t k = 0; k < 4; ++k) {
        const Vec4& a = corners[k];
        const Vec4& b = corners[(k + 1) & 3];
        // True only when the edge's ends lie on different sides of the point's z, so b.z - a.z
        // cannot be zero in the division below. For a square from (0,0) to (2,2) and the point
        // (1,1), the sides at x = 0 and x = 2 qualify; only the second lies beyond the point, and
        // one flip means inside.
        if ((a.z > p.z) != (b.z > p.z)) {
            const float x = a.x + (p.z - a.z) * (b.x - a.x) / (b.z - a.z);
            if (p.x < x)
                inside = !inside;
        }
    }
    return inside;
}

// Whether the XZ segments p0-p1 and q0-q1 cross.
bool PedSegmentsCross(const Vec4& p0, const Vec4& p1, const Vec4& q0, const Vec4& q1)
{
    auto side = [](const Vec4& a, const Vec4& b, const Vec4& c) {
        return (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x);
    };
    const float d1 = side(q0, q1, p0), d2 = side(q0, q1, p1);
    const float d3 = side(p0, p1, q0), d4 = side(p0, p1, q1);
    // The ends of each segment must fall on different sides of the other. Segments on one line
    // give zero on all four tests and do not count as crossing.
    return ((d1 > 0.0f) != (d2 > 0.0f)) && ((d3 > 0.0f) != (d4 > 0.0f));
}

// The bytes [begin, end) of a cell's list of quad indices.
struct PedListSpan {
    uint64_t begin;
    uint64_t end;
};

// Reads the mesh's counts and checks that every part it names lies inside its bytes and every
// listed quad exists; the reason when it does not.
const char* PedReadMesh(const uint8_t* data, size_t size, AiPedestrianNavSlot& slot)
{
    RecordCursor cursor(data, size);
    cursor.Skip(32);
    const uint32_t quads = cursor.ReadU32();
    cursor.Skip(12);
    // Widened to 64 bits before the product, since a large count times 64 would wrap in 32 bits
    // and slip past the size check.
    if (!cursor.Skip(uint64_t(quads) * kPedQuadSize))
        return "quad count";
    const uint32_t records = cursor.ReadU32();
    cursor.Skip(12);
    if (!cursor.Skip(uint64_t(records) * kPedRecordSize))
        return "record count";
    const int32_t grid = cursor.ReadI32();
    const int32_t cellSize = cursor.ReadI32();
    cursor.Skip(8);
    if (cursor.Failed())
        return "grid header";
    if (grid < 0 || cellSize < 0)
        return "grid size";
    const uint64_t cellCount = uint64_t(grid) * uint64_t(grid);
    const size_t cellsAt = cursor.Position();
    // Dividing the remaining bytes avoids an overflow: a grid near 2^31 gives about 2^62 cells,
    // and that times 16 no longer fits 64 bits. It also bounds the reserve below by the size of
    // the data.
    if (cellCount > cursor.Remaining() / kPedCellRecordSize)
        return "grid size";
    // The lists of the cells before the first one that does not fit are checked for their
    // indices. Cells may share a list, or name overlapping ones: each listed word is read
    // once, so the check grows with the bytes, not with the cells times the bytes.
    std::vector<PedListSpan> lists;
    lists.reserve(size_t(cellCount));
    const char* listFault = nullptr;
    for (uint64_t i = 0; i < cellCount; ++i) {
        const uint8_t* cell = data + cellsAt + i * kPedCellRecordSize;
        const uint64_t count = PedReadU32(cell), offset = PedReadU32(cell + 8);
        // The offset is tested first, so that size - offset cannot wrap around. Offsets count from
        // the start of the mesh, not from the cell.
        if (offset > size || count > (size - offset) / 4) {
            listFault = "cell list";
            break;
        }
        if (count > 0)
            lists.push_back(PedListSpan{offset, offset + 4 * count});
    }
    // By the words' alignment, then by start: lists of one alignment read the same words.
    std::sort(lists.begin(), lists.end(), [](const PedListSpan& a, const PedListSpan& b) {
        return a.begin % 4 != b.begin % 4 ? a.begin % 4 < b.begin % 4 : a.begin < b.begin;
    });
    uint64_t checkedTo = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        const PedListSpan& list = lists[i];
        if (i == 0 || list.begin % 4 != lists[i - 1].begin % 4)
            checkedTo = list.begin;
        // Starts where the earlier lists of this alignment ended. After a list over bytes 100 to
        // 120, one over 108 to 124 has only the word at 120 left to read.
        for (uint64_t at = std::max(list.begin, checkedTo); at < list.end; at += 4)
            if (PedReadU32(data + at) >= quads)
                return "quad index";
        checkedTo = std::max(checkedTo, list.end);
    }
    if (listFault)
        return listFault;
    // The slot is filled only once every check has passed. It keeps pointers into data and copies
    // nothing, so those bytes must outlive the slot.
    slot.quadCount = quads;
    slot.quads = data + kPedHeaderSize;
    slot.recordCount = records;
    slot.records = data + kPedHeaderSize + size_t(quads) * kPedQuadSize + 16;
    slot.gridSize = grid;
    slot.cellSize = cellSize;
    slot.cells = data + cellsAt;
    slot.data = data;
    slot.size = size;
    return nullptr;
}

} // namespace

Vec4 AiPedestrian::WorldPosition() const
{
    const Vec4& p = transform.row[3];
    return Vec4{p.x + origin.x, p.y + origin.y, p.z + origin.z, 1.0f};
}

AiPedestrians::AiPedestrians() : records_(std::make_unique<AiPedestrian[]>(kMaxPedestrians))
{
    // Filled in reverse, so the first record popped from the top is number 0.
    for (int32_t i = 0; i < kMaxPedestrians; ++i)
        freeStack_[i] = kMaxPedestrians - 1 - i;
    freeCount_ = kMaxPedestrians;
}

AiPedestrians::~AiPedestrians() { FreePool(); }

// The result is also the next state, shared by all walkers. An added or skipped call therefore
// changes each later draw of speed, side and turn.
uint32_t AiPedestrians::Draw()
{
    randomState = randomState * 2147001325u + 715136305u;
    return randomState;
}

StreamingManager* AiPedestrians::Streaming() const { return streaming ? streaming : gpStreamingManager; }

AiPedestrian* AiPedestrians::WalkingAt(int32_t index) const
{
    // Follows the links from the head, so the cost grows with the index; an index past the end
    // gives null.
    Node* node = head_;
    for (int32_t i = 0; node && i < index; ++i)
        node = node->next;
    return node ? node->pedestrian : nullptr;
}

AiPedestrianNavSlot* AiPedestrians::SlotOf(const Sector* owner)
{
    if (!owner)
        return nullptr;
    for (AiPedestrianNavSlot& slot : slots_)
        if (slot.owner == owner)
            return &slot;
    return nullptr;
}

// ---- pool and slots

void AiPedestrians::AllocatePool()
{
    // Returns the walkers of an earlier pool first, so their records are free again before the
    // meshes are populated anew.
    FreePool();
    nodes_ = std::make_unique<Node[]>(kMaxPedestrians);
    freeNodes_ = nullptr;
    for (int32_t i = kMaxPedestrians - 1; i >= 0; --i) {
        nodes_[i].next = freeNodes_;
        freeNodes_ = &nodes_[i];
    }
    usedNodes_ = 0;
    head_ = tail_ = nullptr;
    walkCount_ = 0;
    // Serves the meshes registered before the pool existed; RegisterNav populates later ones
    // itself, so the two calls may come in either order.
    for (AiPedestrianNavSlot& slot : slots_)
        if (slot.owner)
            Populate(slot);
}

void AiPedestrians::FreePool()
{
    // Must run before nodes_ is released, because Remove still unlinks nodes and puts them on the
    // free list. Each call shortens the active list by one, which ends the loop.
    while (activeCount_ > 0)
        Remove(activeList_[activeCount_ - 1]);
    nodes_.reset();
    freeNodes_ = head_ = tail_ = nullptr;
    usedNodes_ = 0;
    walkCount_ = 0;
}

AiPedestrianNavSlot* AiPedestrians::RegisterNav(const uint8_t* data, size_t size, const Sector* owner)
{
    AiPedestrianNavSlot* pSlot = nullptr;
    for (AiPedestrianNavSlot& slot : slots_) {
        if (!slot.owner) {
            pSlot = &slot;
            break;
        }
    }
    ASSERT(pSlot != nullptr);
    if (!pSlot || !owner)
        return nullptr;
    // The mesh is read into a local slot, so a refused one leaves the chosen slot free and
    // unchanged.
    AiPedestrianNavSlot read;
    if (const char* why = PedReadMesh(data, data ? size : 0, read)) {
        LOG_ERROR("Pedestrian navigation mesh of %zu bytes refused: its %s does not fit\n", data ? size : size_t(0),
                  why);
        return nullptr;
    }
    *pSlot = read;
    // Setting the owner is what marks the slot as taken. It has to come before Populate, which
    // asks the owner for the sector's corner.
    pSlot->owner = owner;
    if (nodes_)
        Populate(*pSlot);
    return pSlot;
}

// Walkers hold pointers to their slot and are matched by its owner, so RemovePedestrians must run
// for that owner before the slot is cleared.
void AiPedestrians::ClearNavSlot(AiPedestrianNavSlot* slot)
{
    if (slot)
        *slot = AiPedestrianNavSlot{};
}

void AiPedestrians::Populate(AiPedestrianNavSlot& slot)
{
    const uint32_t n = std::min<uint32_t>(slot.quadCount, kPerMesh);
    if (n == 0)
        return;
    // Spreads the walkers evenly over the quads. With 100 quads and 40 walkers the step is 2.5,
    // which picks quads 0, 2, 5, 7 and so on.
    const float step = float(slot.quadCount) / float(n);
    const Vec4 origin = slot.owner ? slot.owner->Corner() : Vec4{};
    float s = 0.0f;
    for (uint32_t i = 0; i < n && freeCount_ > 0; ++i, s += step) {
        // Repeated addition in floats can drift upwards, so the index is held to the last quad.
        const uint32_t quad = std::min(uint32_t(s), slot.quadCount - 1);
        const int32_t index = freeStack_[--freeCount_];
        AiPedestrian& p = records_[index];
        p = AiPedestrian{};
        active_[index] = 1;
        activeList_[activeCount_++] = index;
        nodeOf_[index] = nullptr;
        // Appended at the tail, so Update steps the walkers in the order they were placed.
        if (Node* node = freeNodes_) {
            freeNodes_ = node->next;
            ++usedNodes_;
            node->pedestrian = &p;
            node->previous = tail_;
            node->next = nullptr;
            (tail_ ? tail_->next : head_) = node;
            tail_ = node;
            ++walkCount_;
            nodeOf_[index] = node;
        }
        p.transform = Matrix44{};
        p.transform.row[3] = PedQuadCentre(slot, quad);
        p.nextTransform = p.transform;
        p.slot = p.nextSlot = &slot;
        // Only x and z are taken relative to the corner; the height stays as the mesh gives it.
        p.origin = p.nextOrigin = Vec4{origin.x, 0.0f, origin.z, 0.0f};
        // A negative speed tells Step to draw a random starting speed on the walker's first step.
        p.speed = -1.0f;
        p.displaySlot = -1;
        p.sign = Draw() < kPedHalfRange ? -1.0f : 1.0f;
        p.direction = PedScale(PedEdge(slot, quad), p.sign);
        p.stale = true;
    }
}

void AiPedestrians::Remove(int32_t index)
{
    // The active_ test also stops a second removal of the same index, which would push the record
    // onto the free stack twice.
    if (index < 0 || index >= kMaxPedestrians || !active_[index])
        return;
    AiPedestrian& p = records_[index];
    if (Node* node = nodeOf_[index]) {
        (node->previous ? node->previous->next : head_) = node->next;
        (node->next ? node->next->previous : tail_) = node->previous;
        node->pedestrian = nullptr;
        node->previous = nullptr;
        node->next = freeNodes_;
        freeNodes_ = node;
        --usedNodes_;
        --walkCount_;
        nodeOf_[index] = nullptr;
    }
    for (AiPedestrian*& shown : displayed)
        if (shown == &p)
            shown = nullptr;
    for (int32_t i = 0; i < activeCount_; ++i) {
        if (activeList_[i] == index) {
            // The last entry fills the gap, so the order of activeList_ is not kept.
            activeList_[i] = activeList_[--activeCount_];
            break;
        }
    }
    active_[index] = 0;
    p.slot = p.nextSlot = nullptr;
    freeStack_[freeCount_++] = index;
}

void AiPedestrians::RemovePedestrians(const Sector* owner)
{
    // Runs backwards because Remove moves the last entry into the gap. In [7, 3, 9], removing 3
    // moves 9 to its place, and 9 has already been looked at. A null owner removes every walker.
    for (int32_t i = activeCount_ - 1; i >= 0; --i) {
        const int32_t index = activeList_[i];
        const AiPedestrian& p = records_[index];
        if (!owner || (p.slot && p.slot->owner == owner))
            Remove(index);
    }
}

// ---- the walk

int32_t AiPedestrians::FindQuad(const AiPedestrianNavSlot& slot, const Vec4& position)
{
    if (slot.cellSize <= 0 || !slot.cells)
        return -1;
    // The position is relative to the sector's corner. trunc rounds towards zero, so with cells of
    // 64 an x of -10 still counts as cell 0, while -70 gives -1 and is refused below.
    const float fx = std::trunc(std::min(position.x, kPedCellClamp) / float(slot.cellSize));
    const float fz = std::trunc(std::min(position.z, kPedCellClamp) / float(slot.cellSize));
    // Also false for NaN.
    if (!(fx >= 0.0f && fx < float(slot.gridSize) && fz >= 0.0f && fz < float(slot.gridSize)))
        return -1;
    const size_t cellIndex = size_t(fx) + size_t(fz) * size_t(slot.gridSize);
    const uint8_t* cell = slot.cells + cellIndex * kPedCellRecordSize;
    const uint32_t count = PedReadU32(cell), offset = PedReadU32(cell + 8);
    // The first listed quad that holds the point wins, so the order of the cell's list decides
    // where quads overlap.
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t quad = PedListed(slot, offset, k);
        if (PedQuadContains(slot, quad, position))
            return int32_t(quad);
    }
    return -1;
}

// Predicts the walker's next place without moving it; Step commits the result. With lookAhead the
// point also runs one sphere radius ahead: at speed 1.5, a step of 0.1 and a radius of 0.5 it lies
// 0.65 away. Below MinSpeed the step itself is left out, steering included.
void AiPedestrians::ComputeNext(AiPedestrian& p, bool lookAhead)
{
    const float minSpeed = gAiConfig.MinSpeed;
    const Vec4 velocity = PedAdd(PedScale(p.direction, p.speed), p.steering);
    Vec4 next = p.transform.row[3];
    if (p.speed >= minSpeed)
        next = PedAdd(next, PedScale(Vec4{velocity.x, velocity.y, velocity.z, 0.0f}, p.lastStepTime));
    if (lookAhead)
        next = PedAdd(next, PedScale(PedNormalise(velocity), gAiConfig.CollideSphereRadius));
    next.w = 1.0f;
    MatrixFromHeading(p.nextTransform, std::atan2(p.direction.x, p.direction.z));
    p.nextSlot = p.slot;
    p.nextOrigin = p.origin;
    StreamingManager* manager = Streaming();
    Sector* sector = manager ? manager->FindSectorAt(Vec4{next.x + p.origin.x, next.y, next.z + p.origin.z, 1.0f})
                             : nullptr;
    // Only a resident sector other than the current one changes the slot. If that sector has no
    // registered mesh, nextSlot becomes null, and Step then keeps the walker where it is.
    if (sector && sector->state == Sector::kResident && (!p.slot || sector != p.slot->owner)) {
        const Vec4 corner = sector->Corner();
        p.nextSlot = SlotOf(sector);
        p.nextOrigin = Vec4{corner.x, 0.0f, corner.z, 0.0f};
        // Re-expresses the point relative to the new corner. Going from an origin of 0 to one of
        // 1000, an x of 1010 becomes 10.
        next.x -= p.nextOrigin.x - p.origin.x;
        next.z -= p.nextOrigin.z - p.origin.z;
    }
    p.nextTransform.row[3] = next;
    p.stale = false;
}

// Every walker against every other at each step: the walk's one loop over pairs, whose list
// and pointer tests hold nothing worth a hint to the fuzzer.
PED_HOT_PATH int32_t AiPedestrians::SumNeighbours(const AiPedestrian& p, const Vec4& side, float radiusSq, Vec4& sum)
{
    const Vec4 mine = p.nextTransform.row[3];
    int32_t neighbours = 0;
    for (Node* node = head_; node; node = node->next) {
        AiPedestrian* other = node->pedestrian;
        if (!other || other == &p)
            continue;
        // A walker just placed by Populate has no prediction until its first step, so it is
        // computed here on demand.
        if (other->stale)
            ComputeNext(*other, true);
        const Vec4& theirs = other->nextTransform.row[3];
        const float dx = theirs.x - mine.x, dy = theirs.y - mine.y, dz = theirs.z - mine.z, dw = theirs.w - mine.w;
        const float d2 = dx * dx + dy * dy + dz * dz + dw * dw;
        // The push fades with the squared distance: at radius 2, a neighbour at distance 1 adds 1
        // - 1/4 = 0.75 of side. A radius of zero accepts nobody, so the division by radiusSq is
        // never reached with zero.
        if (d2 < radiusSq) {
            sum = PedAdd(sum, PedScale(side, 1.0f - d2 / radiusSq));
            ++neighbours;
        }
    }
    return neighbours;
}

void AiPedestrians::Steer(AiPedestrian& p, float dt)
{
    // Horizontal and square to the walking direction. Two walkers heading straight at each other
    // get opposite sides and so part.
    const Vec4 side = PedNormalise(Vec4{p.direction.z, 0.0f, -p.direction.x, 0.0f});
    const float radius = gAiConfig.CollideSphereDetectionRadius;
    const float radiusSq = radius * radius;
    if (p.stale)
        ComputeNext(p, true);
    Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
    const int32_t neighbours = SumNeighbours(p, side, radiusSq, sum);
    // Averages the pushes, so a crowd does not steer harder than one close neighbour would.
    if (neighbours > 1)
        sum = PedScale(sum, 1.0f / float(neighbours));
    // Avoiding others takes precedence; the pull towards the middle of the quad below applies only
    // to a walker without neighbours.
    if (neighbours > 0) {
        p.steering = sum;
        return;
    }
    p.steering = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    const int32_t quad = p.slot ? FindQuad(*p.slot, p.Position()) : -1;
    if (quad < 0)
        return;
    const Vec4 e = PedEdge(*p.slot, uint32_t(quad));
    const Vec4 n = PedNormalise(Vec4{-e.z, 0.0f, e.x, 0.0f});
    const Vec4 c = PedQuadCentre(*p.slot, uint32_t(quad));
    const Vec4& pos = p.Position();
    const float o = (pos.x - c.x) * n.x + (pos.y - c.y) * n.y + (pos.z - c.z) * n.z;
    // Within 0.1 of the quad's middle line nothing is corrected, which keeps the walker from
    // swinging across it. Further out the steering has the size of dt and points back: an offset
    // of 0.4 gives -dt along n.
    if (std::fabs(o) > 0.1f)
        p.steering = PedScale(n, o < 0.0f ? dt : -dt);
}

void AiPedestrians::Step(AiPedestrian& p, float dt)
{
    if (!p.slot) {
        p.flags |= AiPedestrian::kOffMesh;
        return;
    }
    const float maxSpeed = gAiConfig.MaxSpeed, minSpeed = gAiConfig.MinSpeed;
    // Speed.
    const uint32_t d = Draw();
    // The first speed is the draw scaled by 2^-32, a fraction below 1 of maxSpeed; a draw of
    // 0x80000000 gives half of it. Later steps go up or down by dt at random, held between 0 and
    // maxSpeed.
    if (p.speed < 0.0f)
        p.speed = float(double(d) * (1.0 / 4294967296.0)) * maxSpeed;
    else
        p.speed = std::clamp(d < kPedHalfRange ? p.speed + dt : p.speed - dt, 0.0f, maxSpeed);
    // Only a walker that was slow after its last step and now passes minSpeed may turn round, with
    // an even chance. The second draw is made only when the first two tests hold.
    if (!p.moving && p.speed > minSpeed && Draw() < kPedHalfRange) {
        const int32_t quad = FindQuad(*p.slot, p.Position());
        if (quad >= 0) {
            p.direction = PedScale(PedEdge(*p.slot, uint32_t(quad)), -p.sign);
            p.sign = -p.sign;
        }
    }
    // Both are set before Steer, whose ComputeNext call must predict with this step's time and not
    // reuse the last result.
    p.lastStepTime = dt;
    p.stale = true;
    // Steering.
    Steer(p, dt);
    // Moving on the mesh.
    const int32_t quad = FindQuad(*p.slot, p.Position());
    if (quad < 0) {
        // With the step time at zero too, the final ComputeNext leaves the position alone even
        // when MinSpeed is 0 and a speed of 0 would pass its test.
        p.speed = p.lastStepTime = 0.0f;
        p.steering = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
        p.flags |= AiPedestrian::kOffMesh;
        p.stale = true;
    } else {
        const Vec4 edge = PedEdge(*p.slot, uint32_t(quad));
        p.direction = PedScale(edge, p.sign);
        // The look-ahead point, not the walker's own position, decides whether the way is open, so
        // a walker stops before it leaves the mesh. The point may lie in the next sector's mesh.
        ComputeNext(p, true);
        const AiPedestrianNavSlot* groundSlot = p.nextSlot;
        int32_t groundQuad = p.nextSlot ? FindQuad(*p.nextSlot, p.nextTransform.row[3]) : -1;
        if (groundQuad >= 0) {
            p.flags &= ~AiPedestrian::kOffMesh;
        } else {
            const Vec4 from = p.Position(), to = p.nextTransform.row[3];
            bool crosses = false;
            for (int32_t k = 0; k < 4 && !crosses; ++k)
                crosses = PedSegmentsCross(from, to, PedCorner(*p.slot, uint32_t(quad), k),
                                           PedCorner(*p.slot, uint32_t(quad), (k + 1) & 3));
            // Turns round only if the way ahead really leaves the current quad. Otherwise the
            // walker just stops for this step and keeps its heading.
            if (crosses) {
                p.direction = PedScale(edge, -p.sign);
                p.sign = -p.sign;
            }
            p.steering = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
            p.speed = p.lastStepTime = 0.0f;
            p.flags |= AiPedestrian::kOffMesh;
            p.stale = true;
            // No quad lies under the point ahead, so the height below is taken from the plane of
            // the quad the walker stands on.
            groundSlot = p.slot;
            groundQuad = quad;
        }
        // The height of the plane through corners 0, 1 and 3 under the next position.
        const Vec4 a = PedCorner(*groundSlot, uint32_t(groundQuad), 0);
        const Vec4 b = PedCorner(*groundSlot, uint32_t(groundQuad), 1);
        const Vec4 c = PedCorner(*groundSlot, uint32_t(groundQuad), 3);
        const Vec4 u{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f}, v{c.x - a.x, c.y - a.y, c.z - a.z, 0.0f};
        const Vec4 normal{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x, 0.0f};
        // A quad standing almost upright has no usable height, and the old one is kept. Example:
        // corners (0,1,0), (10,1,0) and (0,3,10) give the normal (0,-100,20), and at z = 5 the
        // height is 1 + 100/100 = 2.
        if (std::fabs(normal.y) >= 1e-5f) {
            const Vec4& at = p.nextTransform.row[3];
            p.transform.row[3].y = a.y - (normal.x * (at.x - a.x) + normal.z * (at.z - a.z)) / normal.y;
        }
    }
    // Computed again without the look-ahead, from the height just set, so the walker moves by its
    // step alone. Transform, slot and origin are then taken over together, since the position only
    // has meaning relative to that origin.
    ComputeNext(p, false);
    if (p.nextSlot) {
        p.transform = p.nextTransform;
        p.slot = p.nextSlot;
        p.origin = p.nextOrigin;
    }
    p.moving = p.speed > minSpeed;
}

void AiPedestrians::Update(float dt)
{
    // Walkers move one after another, so those later in the list already see the new places of
    // those before them.
    for (Node* node = head_; node; node = node->next)
        if (node->pedestrian)
            Step(*node->pedestrian, dt);
}

// ---- display

void AiPedestrians::SelectDisplayed()
{
    SelectDisplayed(gpCamera ? gpCamera->GetActiveCamera() : nullptr);
}

void AiPedestrians::SelectDisplayed(const Camera* camera)
{
    for (AiPedestrian*& shown : displayed)
        shown = nullptr;
    AiPedestrian* listed[kMaxPedestrians];
    int32_t count = 0;
    const Vec4 origin = WorldOrigin();
    const float range = gAiConfig.MaxLength2Player;
    for (Node* node = head_; node; node = node->next) {
        AiPedestrian* p = node->pedestrian;
        if (!p)
            continue;
        const Vec4 world = p->WorldPosition();
        const Vec4 relative{world.x - origin.x, world.y - origin.y, world.z - origin.z, 1.0f};
        bool listedNow = false;
        if (camera && count < kMaxPedestrians) {
            const int kind = camera->ClassifySphere(relative, 0.5f);
            const Vec4& eye = camera->world.row[3];
            const float dx = relative.x - eye.x, dy = relative.y - eye.y, dz = relative.z - eye.z,
                        dw = relative.w - eye.w;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
            if ((kind == 1 || kind == 2) && distance < range) {
                p->flags |= AiPedestrian::kVisible;
                p->distance = distance;
                listed[count++] = p;
                listedNow = true;
            }
        }
        // Leaving the view or the range drops all three marks, and only then can a walker once
        // left out be chosen again.
        if (!listedNow)
            p->flags &= ~(AiPedestrian::kVisible | AiPedestrian::kDisplayed | AiPedestrian::kLeftOut);
    }
    visibleCount = count;
    // Those shown last frame first, then the nearest; a strict order, so the sort stays
    // defined whatever the distances.
    std::stable_sort(listed, listed + count, [](const AiPedestrian* a, const AiPedestrian* b) {
        const bool shownA = (a->flags & AiPedestrian::kDisplayed) != 0, shownB = (b->flags & AiPedestrian::kDisplayed) != 0;
        if (shownA != shownB)
            return shownA;
        return a->distance < b->distance;
    });
    const int32_t budget = std::clamp(gAiConfig.Max2Display, 0, int32_t(kMaxDisplay));
    AiPedestrian* taken[kMaxDisplay];
    int32_t takenCount = 0;
    // Spreads the choice over the sorted list by taking a walker when the running sum reaches a
    // new whole number. With 10 listed and a budget of 5, h is 0.5 and entries 0, 1, 3 and 5 are
    // taken. Walkers already shown are kept whatever the sum says.
    const float h = count > 0 ? float(budget) / float(count) : 0.0f;
    float v = 0.0f, g = -1.0f;
    for (int32_t i = 0; i < count; ++i) {
        AiPedestrian* p = listed[i];
        v += h;
        // At most budget - 1 walkers are taken; the ones after that are marked as left out and
        // passed over in later frames while they stay in view.
        if (takenCount < budget - 1) {
            const bool had = (p->flags & AiPedestrian::kDisplayed) != 0;
            if (!(p->flags & AiPedestrian::kLeftOut) && (std::trunc(g) != std::trunc(v) || had)) {
                p->flags |= AiPedestrian::kDisplayed;
                taken[takenCount++] = p;
                g = v;
            }
        } else {
            p->flags |= AiPedestrian::kLeftOut;
        }
    }
    shownCount = takenCount;
    BindDisplay(taken, takenCount, budget);
}

void AiPedestrians::BindDisplay(AiPedestrian* const* taken, int32_t count, int32_t budget)
{
    bool used[kMaxDisplay] = {};
    bool bound[kMaxDisplay] = {};
    auto ready = [this](int32_t slot) {
        const Entity* e = displayEntities[slot];
        return e && e->IsCinematicReady();
    };
    // Each keeps its entity while it stays shown.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = taken[i]->displaySlot;
        // A slot at or above the budget, one claimed by an earlier walker or one whose entity is
        // not ready is given up, and the walker chooses again below.
        if (slot >= 0 && slot < budget && !used[slot] && ready(slot)) {
            used[slot] = true;
            bound[i] = true;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (bound[i])
            continue;
        AiPedestrian& p = *taken[i];
        const int32_t previous = p.displaySlot;
        int32_t chosen = -1;
        // Tries a ready entity of the same parity first, because SpawnDisplayEntities gives even
        // and odd slots different behaviours and the walker should keep its own. Then comes any
        // ready one, and last any unused slot. A walker without an earlier slot accepts either
        // parity.
        for (int32_t s = 0; s < budget && chosen < 0; ++s)
            if (!used[s] && (previous < 0 || (s & 1) == (previous & 1)) && ready(s))
                chosen = s;
        for (int32_t s = 0; s < budget && chosen < 0; ++s)
            if (!used[s] && ready(s))
                chosen = s;
        for (int32_t s = 0; s < budget && chosen < 0; ++s)
            if (!used[s])
                chosen = s;
        if (chosen < 0)
            continue;
        used[chosen] = true;
        p.displaySlot = chosen;
        bound[i] = true;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!bound[i])
            continue;
        AiPedestrian& p = *taken[i];
        displayed[p.displaySlot] = &p;
        Entity* entity = displayEntities[p.displaySlot];
        if (!entity)
            continue;
        entity->state |= Entity::kStateInCell;
        entity->SetTransformAndNode(Matrix44{}, true);
        Matrix44 m = p.transform;
        // Back from sector-relative to world coordinates, on a copy, so the walker's own transform
        // stays relative.
        m.row[3] = Vec4{m.row[3].x + p.origin.x, m.row[3].y + p.origin.y, m.row[3].z + p.origin.z, 1.0f};
        entity->SetTransformAndNode(m, true);
    }
    // Covers all kMaxDisplay slots and not just the budget, so entities above a lowered
    // Max2Display are taken out of the cell as well.
    for (int32_t s = 0; s < kMaxDisplay; ++s)
        if (!used[s] && displayEntities[s])
            displayEntities[s]->state &= ~Entity::kStateInCell;
}

// Fills the entity table up to the budget and keeps the manager for the later destruction. Entries
// already there are overwritten, so DestroyDisplayEntities has to run before a second call.
void AiPedestrians::SpawnDisplayEntities(MngActor* manager)
{
    actorManager = manager;
    Entity* pedestrianTemplate = gpScenaric ? gpScenaric->FindPedestrianTemplate() : nullptr;
    auto* pedestrian = dynamic_cast<EntityPedestrian*>(pedestrianTemplate);
    const int32_t budget = std::clamp(gAiConfig.Max2Display, 0, int32_t(kMaxDisplay));
    for (int32_t i = 0; i < budget; ++i) {
        // Every other copy walks with the first behaviour.
        if (pedestrian) {
            // Written to the shared template before each spawn, so the order of the two matters.
            // Even slots get 1 and odd slots 0, the parity that BindDisplay looks at.
            pedestrian->behaviourWord = i % 2 == 0 ? 1u : 0u;
            pedestrian->behaviourValue = 1u;
        }
        Entity* entity = manager && pedestrianTemplate ? manager->SpawnEntity(pedestrianTemplate) : nullptr;
        // Entities start outside the cell; BindDisplay puts one in when it is bound to a walker.
        if (entity)
            entity->state &= ~Entity::kStateInCell;
        displayEntities[i] = entity;
    }
}

void AiPedestrians::DestroyDisplayEntities()
{
    for (Entity*& entity : displayEntities) {
        if (entity)
            MngActor::DestroyEntity(actorManager, entity);
        entity = nullptr;
    }
    // Walkers keep their displaySlot, but the empty table entries are no longer ready, so
    // BindDisplay chooses anew for them.
    for (AiPedestrian*& shown : displayed)
        shown = nullptr;
    actorManager = nullptr;
}
