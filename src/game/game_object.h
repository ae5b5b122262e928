#pragma once
// GameObject: the base of the world objects that traffic and AI must know about, with its
// road location (which road or junction of the road network it is on, where along and across
// the road its body lies, or that it is off road). The AI service lists the objects, locates
// them every step and files each one into the road and junction buckets; drivers compare
// locations to find the object ahead, the gap to it and its side.

#include "ai/ai_math.h"

#include <cstdint>

class DebugDrawList;
class Frustum;
class GameObject;
struct AiJunction;
struct AiRoad;
struct AiRoadPos;

// Road location kinds (low two bits of the flags).
enum GameRoadLocationKind : uint8_t {
    kGameLocationNone = 0,
    kGameLocationRoad = 1,
    kGameLocationJunction = 2,
    kGameLocationOffRoad = 3,
};

struct GameRoadLocation {
    static constexpr uint8_t kKindMask = 0x03;
    static constexpr uint8_t kForwardBit = 0x04;   // travelling in the road's own direction
    static constexpr uint8_t kNearEdgeBit = 0x08;  // off road, close to a junction area edge
    static constexpr uint8_t kOwnBits = 0x0F;      // the upper four bits belong to the derived class

    // The reference point in the road frame: along (road lengths), lateral (half road widths).
    float reference[2] = {};
    uint8_t flags = 0;
    int32_t id = 0; // road id (kind 1) or junction id (kind 2)
    // Kind 1: along from, along to (fractions of the road), lateral from, lateral to (half
    // widths). Kind 2: the first two are the x and z offsets from the junction centre.
    float extent[4] = {};
    // Kind 1: how fast the object moves along the road (road fractions per second, towards
    // the road's end) and across it (half widths per second), in the road's own frame as the
    // extent, whichever way the object travels; from its velocity when it was located.
    float alongRate = 0.0f;
    float lateralRate = 0.0f;

    uint8_t Kind() const { return flags & kKindMask; }
    bool Forward() const { return (flags & kForwardBit) != 0; }
    bool NearEdge() const { return (flags & kNearEdgeBit) != 0; }
    void SetKind(uint8_t kind) { flags = uint8_t((flags & ~kKindMask) | (kind & kKindMask)); }
    float AlongFrom() const { return extent[0]; }
    float AlongTo() const { return extent[1]; }
};

// The AI driver of an object, as far as locating it needs.
struct GameObjectAiDriver {
    int32_t state = 0;
    uint8_t relocate = 0;
};

// The AI service's list of objects: ids are count + 1 at insertion and never reused while the
// object stays listed.
struct GameObjectList {
    GameObject* head = nullptr;
    int32_t count = 0;
    int32_t memberCount = 0;

    GameObject* Find(int32_t listId) const;
};

class GameObject {
public:
    GameObject();
    virtual ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    // Objects of kind 0 are located only when their AI driver asks for it.
    virtual int32_t GetKind() const = 0;
    virtual AiFrame GetMatrix() const = 0;
    virtual AiVec4 GetPosition() const = 0;
    virtual void GetBoundingSphere(AiVec4* centre, float* radius) const = 0;
    // Metres per second; at rest unless the object says otherwise.
    virtual AiVec4 GetVelocity() const { return AiDirection(0.0f, 0.0f, 0.0f); }
    // A point in object space; the origin unless the object says otherwise.
    virtual AiVec4 GetReferencePoint() const { return AiPoint(0.0f, 0.0f, 0.0f); }
    // Extra width (metres) added to the road width when deciding whether the object is on it.
    virtual float GetWidthOnRoad(int32_t segment) const = 0;
    // Oriented box: rows 0-2 the axes at full size, row 3 the centre.
    virtual AiFrame GetBox() const = 0;
    virtual const GameObjectAiDriver* GetAiDriver() const { return nullptr; }
    // A fixed object (a barrier, not a car) never moves: the lateral planner always counts
    // it and lists no occupant for it.
    virtual bool IsFixed() const { return false; }

    void AddToList(GameObjectList* list);
    void RemoveFromList(GameObjectList* list);
    void LocateOnSegment(AiRoad* road, DebugDrawList* drawList);
    void ComputeSegmentFrame(const AiRoadPos& position, DebugDrawList* drawList);
    void SetInJunction(const AiFrame& reference, const AiJunction* junction);
    void SetOffRoad();
    static void LocateAll(GameObjectList* list, float delta, DebugDrawList* drawList);
    bool IsVisible(const Frustum& frustum, float radius, const AiVec4* centre) const;
    bool GetRoadCentre(AiVec4* out) const;

    // Comparisons of this object's location (A) with another's (B).
    float RoadGap(const GameObject& other) const;
    bool IsAhead(const GameObject& other) const;
    bool OverlapsAlongRoad(const GameObject& other) const;
    bool IsSameHeading(const GameObject& other) const;
    bool IsOffCentre() const;
    bool IsOnSameRoad(const GameObject& other) const;

    int32_t listId = 0;
    int32_t linkedId = 0;
    GameObject* next = nullptr;
    GameObject* bucketLink = nullptr;
    GameRoadLocation location;
    uint16_t field16 = 0;
    uint64_t field64 = 0;

private:
    // Files the object again when the kind or the id of its location changed.
    void Refile(uint8_t oldKind, int32_t oldId);
};
