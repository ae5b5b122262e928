#pragma once
// The AI's pedestrians: up to 600 walkers on the sidewalk navigation meshes of the resident
// world sectors (one mesh of quads per sector, at most 7), and the few display entities that
// show the nearest visible ones. Walkers go along their quad's main edge with random speed
// changes and turn-arounds, sidestep close neighbours, keep to the mesh and pass from one
// sector's mesh to the next. Each frame the visible ones within range are sorted by distance,
// thinned to the display budget and bound to display entities, each keeping its entity while
// it stays shown. The pedestrian manager of the world modes loads the meshes and calls the
// per-frame steps; the AI service allocates and frees the walk list.

#include "core/matrix44.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class Camera;
class Entity;
class MngActor;
class Sector;
class StreamingManager;

// A navigation mesh registered for a sector. The pointers lie inside the mesh data, which the
// caller keeps while the slot is registered.
struct AiPedestrianNavSlot {
    const Sector* owner = nullptr; // null: free
    uint32_t quadCount = 0;
    const uint8_t* quads = nullptr;
    uint32_t recordCount = 0;
    const uint8_t* records = nullptr;
    int32_t gridSize = 0; // cells per side
    int32_t cellSize = 0; // sector-local units
    const uint8_t* cells = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct AiPedestrian {
    static constexpr uint32_t kVisible = 0x1;    // visible and in range this frame
    static constexpr uint32_t kDisplayed = 0x10; // chosen for display
    static constexpr uint32_t kLeftOut = 0x20;   // left out of the display budget
    static constexpr uint32_t kOffMesh = 0x1000;

    AiPedestrianNavSlot* slot = nullptr;
    Matrix44 transform;      // position local to the sector origin
    Vec4 origin;             // the sector's corner (x, 0, z)
    AiPedestrianNavSlot* nextSlot = nullptr;
    Matrix44 nextTransform;
    Vec4 nextOrigin;
    Vec4 direction;          // along the quad's first edge, times the sign
    float sign = 1.0f;
    float speed = -1.0f;     // -1: not yet started
    Vec4 steering;
    float lastStepTime = 0.0f;
    uint32_t flags = 0;
    float distance = 0.0f;   // to the camera
    bool moving = false;
    bool stale = true;       // the next transform needs recomputing
    int32_t displaySlot = -1;

    const Vec4& Position() const { return transform.row[3]; }
    Vec4 WorldPosition() const;
};

class AiPedestrians {
public:
    static constexpr int32_t kNavSlots = 7;
    static constexpr int32_t kMaxPedestrians = 600;
    static constexpr int32_t kMaxDisplay = 40;
    static constexpr int32_t kPerMesh = 75;
    static constexpr uint32_t kSeed = 12345;

    AiPedestrians();
    ~AiPedestrians();
    AiPedestrians(const AiPedestrians&) = delete;
    AiPedestrians& operator=(const AiPedestrians&) = delete;

    // The walk list's 600 nodes (the list emptied), then every registered slot populated.
    void AllocatePool();
    // Every pedestrian removed and the nodes freed.
    void FreePool();
    bool PoolAllocated() const { return nodes_ != nullptr; }
    // The first free slot takes the mesh of the sector and, with the pool, gets its walkers.
    // Null when every slot is taken (assertion) or the mesh's counts and offsets do not fit
    // its bytes (logged); nothing is registered then.
    AiPedestrianNavSlot* RegisterNav(const uint8_t* data, size_t size, const Sector* owner);
    // The pedestrians walking on the owner's slot (all of them for null) leave.
    void RemovePedestrians(const Sector* owner);
    void ClearNavSlot(AiPedestrianNavSlot* slot);
    // One step of every walker.
    void Update(float dt);
    // Chooses and binds the shown walkers with the camera the render service uses now (none:
    // nobody is visible), or the one given.
    void SelectDisplayed();
    void SelectDisplayed(const Camera* camera);
    void SpawnDisplayEntities(MngActor* manager);
    void DestroyDisplayEntities();
    // The quad of the slot that holds the sector-local position, or -1.
    static int32_t FindQuad(const AiPedestrianNavSlot& slot, const Vec4& position);
    // The slot registered for the sector, or null.
    AiPedestrianNavSlot* SlotOf(const Sector* owner);

    // The walkers in walk-list order.
    int32_t WalkingCount() const { return walkCount_; }
    AiPedestrian* WalkingAt(int32_t index) const;
    int32_t ActiveCount() const { return activeCount_; }
    AiPedestrian& Record(int32_t index) { return records_[index]; }
    AiPedestrianNavSlot& Slot(int32_t index) { return slots_[index]; }

    // The sectors the walkers cross between (the world's streaming manager when null).
    StreamingManager* streaming = nullptr;
    MngActor* actorManager = nullptr;
    bool enabled = true;
    Entity* displayEntities[kMaxDisplay] = {};
    AiPedestrian* displayed[kMaxDisplay] = {};
    uint32_t randomState = kSeed;
    int32_t visibleCount = 0;
    int32_t shownCount = 0;

private:
    struct Node {
        AiPedestrian* pedestrian = nullptr;
        Node* previous = nullptr;
        Node* next = nullptr;
    };

    uint32_t Draw();
    void Populate(AiPedestrianNavSlot& slot);
    void Remove(int32_t recordIndex);
    void ComputeNext(AiPedestrian& p, bool lookAhead);
    void Step(AiPedestrian& p, float dt);
    void Steer(AiPedestrian& p, float dt);
    // Adds the side pushes of the walkers whose next positions lie within the radius of the
    // walker's next position; their number.
    int32_t SumNeighbours(const AiPedestrian& p, const Vec4& side, float radiusSq, Vec4& sum);
    void BindDisplay(AiPedestrian* const* taken, int32_t count, int32_t budget);
    StreamingManager* Streaming() const;

    AiPedestrianNavSlot slots_[kNavSlots];
    std::unique_ptr<AiPedestrian[]> records_; // on the heap: the service object stays small
    int32_t activeList_[kMaxPedestrians] = {};
    int32_t activeCount_ = 0;
    int32_t freeStack_[kMaxPedestrians] = {};
    int32_t freeCount_ = 0;
    uint8_t active_[kMaxPedestrians] = {};
    std::unique_ptr<Node[]> nodes_;
    Node* nodeOf_[kMaxPedestrians] = {};
    Node* freeNodes_ = nullptr;
    int32_t usedNodes_ = 0;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int32_t walkCount_ = 0;
};
