#pragma once
// A* route search over the junction graph, with integer costs in metres. The start and the
// goal positions become virtual nodes (-1 and -2) joined to the junctions at the ends of their
// roads by partial-road costs. The reach search finds the cheapest junction at least a given
// straight-line distance from the start. Every node comes from the fixed pool that the two
// contexts share; a search allocates nothing.

#include "ai/ai_road_pos.h"

#include <cstdint>
#include <vector>

class AiRoadMap;

// Packed place on a road: forward (bit 0), interior (bit 1), road id (bits 2-15), segment
// (16-23), piece (24-31); and t.
struct AiPackedRoutePoint {
    uint32_t bits = 0;
    float t = 0.0f;

    bool SameRoadAndDirection(const AiPackedRoutePoint& o) const { return ((bits ^ o.bits) & 0xFFFDu) == 0; }
};

// One road of a route list, from its start point to its end point.
struct AiRouteSpan {
    AiPackedRoutePoint start;
    AiPackedRoutePoint end;
    AiRouteSpan* next = nullptr;
    AiRouteSpan* previous = nullptr;
    float minX = 0.0f, minZ = 0.0f, maxX = 0.0f, maxZ = 0.0f;
};

struct AiRouteSearchNode {
    int32_t f = 0;
    int32_t g = 0;
    int32_t h = 0;
    AiRouteSearchNode* parent = nullptr;
    AiRouteSearchNode* listLink = nullptr;
    AiRouteSearchNode* updateLink = nullptr;
    int32_t nodeId = 0;     // junction id, -1 start, -2 goal
    int32_t edgeIndex = 0;  // edge of the parent that reached this node, -1 for the seed
    uint32_t arrivalSide = 0;
    int32_t childCount = 0;
    AiRouteSearchNode* children[16] = {};
    // Book-keeping of the owning search: its tag, the list the node is on, update-list mark, the
    // order of its last entry into the open set and its place in the open heap.
    uint32_t searchTag = 0;
    uint32_t openOrder = 0;
    int32_t heapIndex = -1;
    uint8_t state = 0;
    uint8_t inUpdateList = 0;
};

// A ring of free node pointers over a fixed array of nodes.
template <class Node>
class AiNodeRing {
public:
    void Init(int32_t capacity)
    {
        nodes_.assign(size_t(capacity), Node{});
        ring_.resize(size_t(capacity));
        for (int32_t i = 0; i < capacity; ++i)
            ring_[size_t(i)] = &nodes_[size_t(i)];
        capacity_ = capacity;
        freeCount_ = capacity;
        readIndex_ = capacity - 1;
        writeIndex_ = 0;
    }
    Node* Take()
    {
        if (freeCount_ <= 0)
            return nullptr;
        readIndex_ = (readIndex_ + 1) % capacity_;
        --freeCount_;
        // The ring hands its nodes out in turn, so the next one is seldom in the cache yet: ask
        // for it now, while the caller fills this one.
        if (freeCount_ > 0) {
            const char* next = reinterpret_cast<const char*>(ring_[size_t((readIndex_ + 1) % capacity_)]);
            for (size_t offset = 0; offset < sizeof(Node); offset += 64)
                __builtin_prefetch(next + offset, 1);
        }
        return ring_[size_t(readIndex_)];
    }
    // Gives a node back zeroed; a full ring drops it.
    void Give(Node* node)
    {
        if (!node || freeCount_ >= capacity_)
            return;
        *node = Node{};
        ring_[size_t(writeIndex_)] = node;
        writeIndex_ = (writeIndex_ + 1) % capacity_;
        ++freeCount_;
    }
    int32_t Capacity() const { return capacity_; }
    int32_t FreeCount() const { return freeCount_; }

private:
    std::vector<Node> nodes_;
    std::vector<Node*> ring_;
    int32_t capacity_ = 0;
    int32_t freeCount_ = 0;
    int32_t readIndex_ = 0;
    int32_t writeIndex_ = 0;
};

struct AiRouteNodePool {
    uint8_t initialised = 0;
    AiNodeRing<AiRouteSearchNode> searchNodes;
    AiNodeRing<AiRouteSpan> routeNodes;

    void Init(int32_t searchNodeCount, int32_t routeNodeCount);
};

struct AiRouteSearchEnd {
    AiRoadPos position;
    AiVec4 point = AiPoint(0, 0, 0);
    uint32_t arrivalSide = 0;
    int32_t firstId = 0;
    int32_t secondId = 0;
    int32_t extraFirst = 0;
    int32_t extraSecond = 0;
    int32_t roadIndexFirst = 0;
    int32_t roadIndexSecond = 0;
    int32_t costToFirst = -1;
    int32_t costToSecond = -1;
    int32_t costFromFirst = -1;
    int32_t costFromSecond = -1;

    void Set(const AiRoadPos& position, uint32_t arrivalSide);
    void Clear();
    // (junction, edge) names this end's first or second neighbour pair.
    bool IsPair(int32_t junctionId, int32_t edge) const
    {
        return (firstId == junctionId && roadIndexFirst == edge) || (secondId == junctionId && roadIndexSecond == edge);
    }
};

class AiRouteSearchContext {
public:
    AiRouteSearchEnd start;
    AiRouteSearchEnd goal;
    uint8_t ignoreOneWay = 1;
    uint8_t forwardOnly = 1;
    uint8_t allowTurnAround = 1;
    uint8_t ignoreClosed = 0;

    AiRouteSearchContext() = default;
    AiRouteSearchContext(const AiRouteSearchContext&) = delete;
    AiRouteSearchContext& operator=(const AiRouteSearchContext&) = delete;

    void Init(AiRouteNodePool* pool);
    void Reset();
    void ReleaseResult();
    // 1 failed, 2 out of nodes, 3 found.
    int32_t FindRoute();

    int32_t EdgeCount(const AiRouteSearchNode* node) const;
    int32_t Neighbour(const AiRouteSearchNode* node, int32_t edge) const;
    // Cost of the edge with the turn cost at node, -1 when forbidden; the neighbour's side.
    int32_t EdgeCost(const AiRouteSearchNode* node, int32_t edge, int32_t neighbourId, uint32_t* arrivalSide) const;
    // Builds the two ends for the graph functions (FindRoute does it itself); false when an
    // end road is missing.
    bool PrepareEnds();
    // Takes the AI service's bound map for the graph functions; false without one.
    bool BindMap();

    AiRouteSearchNode* LastPopped() const { return lastPopped_; }
    // The open node the search takes next (null when none is open).
    AiRouteSearchNode* OpenList() const { return listMode_ ? open_ : heap_.empty() ? nullptr : heap_.front().node; }
    AiRouteSearchNode* ClosedList() const { return closed_; }
    AiRouteNodePool* Pool() const { return pool_; }
    // Nodes expanded by the last search.
    int32_t ExpandedCount() const { return expanded_; }

protected:
    enum : uint8_t { kNodeFree = 0, kNodeOpen = 1, kNodeClosed = 2, kNodePopped = 3 };

    int32_t Run(bool reach, int32_t radius);
    void BuildEnd(AiRouteSearchEnd& end, bool isStart);
    void BuildSameRoadEnds();
    bool DividedJunctionSide(const AiRouteSearchNode* node, int32_t edge, int32_t neighbourId, uint32_t* side) const;
    int32_t TurnCost(const AiRouteSearchNode* node, int32_t outIndex) const;
    int32_t Heuristic(int32_t id, bool reach, int32_t radius) const;
    AiRouteSearchNode* TakeNode();
    void InsertOpen(AiRouteSearchNode* node);
    void ReinsertOpen(AiRouteSearchNode* node);
    AiRouteSearchNode* PopOpen();
    void OpenToList();
    void SiftUp(int32_t index);
    void SiftDown(int32_t index);
    void CloseNode(AiRouteSearchNode* node);
    void UnlinkOpen(AiRouteSearchNode* node);
    AiRouteSearchNode* Find(int32_t id, uint32_t side) const;
    AiRouteSearchNode*& IndexSlot(int32_t id, uint32_t side) const;
    void Relax(AiRouteSearchNode* node);
    bool Propagate(AiRouteSearchNode* node);

    AiRouteNodePool* pool_ = nullptr;
    // The open set is a heap ordered as a list sorted by f with each newcomer ahead of its equals
    // (lowest f first, then the latest entry). A propagation that lowers an open node's f in place
    // leaves that list unsorted, and the search then goes on with the list itself (open_ through
    // listLink), so that it takes the nodes in the same order either way.
    // Each entry carries its node's f and entry order, so that ordering reads no node.
    struct OpenEntry {
        int32_t f;
        uint32_t order;
        AiRouteSearchNode* node;
    };
    std::vector<OpenEntry> heap_;
    AiRouteSearchNode* open_ = nullptr;
    bool listMode_ = false;
    uint32_t openOrder_ = 0;
    AiRouteSearchNode* closed_ = nullptr;
    AiRouteSearchNode* update_ = nullptr;
    AiRouteSearchNode* lastPopped_ = nullptr;
    bool resultHeld_ = false;
    const AiRoadMap* map_ = nullptr;
    uint32_t tag_ = 0;
    int32_t expanded_ = 0;
    mutable std::vector<AiRouteSearchNode*> index_;
};

class AiReachSearchContext : public AiRouteSearchContext {
public:
    int32_t reachRadius = 0;
    uint8_t allowBehind = 0;
    uint8_t allowAhead = 0;

    void PrepareReach(int32_t radius);
    int32_t FindReach();
};
