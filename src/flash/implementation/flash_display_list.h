#pragma once
// The display list of a sprite instance: the characters its timeline placed, ordered by
// depth, with their transforms and, for sprites and buttons, the child instance living
// there; the movie-wide pool of display nodes; and the base of the run-time instances.

#include "flash/implementation/flash_transform.h"

#include <climits>
#include <cstdint>
#include <memory>

class FlashSprite;

// Birth frame of instances created by script.
constexpr int32_t kFlashScriptBorn = INT32_MAX;

// Base of the run-time character instances a display list holds.
class FlashRenderResource {
public:
    virtual ~FlashRenderResource() = default;
    // Back to the state of a pooled instance (a sprite also removes its variables and
    // clears its display list).
    virtual void Reset() = 0;
    // 0 for sprites, 1 for button instances.
    virtual int Kind() const = 0;
    bool IsButton() const { return Kind() == 1; }

    FlashSprite* parent = nullptr;
    int32_t birthFrame = 0;  // the parent's frame counter when the instance was created
    int32_t depth = -1;      // the depth it was placed at (and is kept for)
    FlashRenderResource* link = nullptr; // free list or kept-instance list
};

struct FlashDisplayNode {
    uint16_t characterId = 0;
    uint8_t* record = nullptr;
    uint16_t ratio = 0;
    FlashTransform local;
    uint16_t clipDepth = 0;
    FlashRenderResource* instance = nullptr;
    char name[32] = {};
    uint32_t placeFlags = 0;
    FlashTransform world;
    uint16_t depth = 0;
    bool focusable = false; // an edit text registered in the focus table
    FlashDisplayNode* next = nullptr;
    FlashDisplayNode* prev = nullptr;
};

class FlashNodePool {
public:
    void Init(uint32_t count);
    void Release();
    FlashDisplayNode* Take();
    void Give(FlashDisplayNode* node);
    int32_t InUse() const { return inUse_; }
    int32_t Highest() const { return highest_; }

private:
    std::unique_ptr<FlashDisplayNode[]> nodes_;
    FlashDisplayNode* free_ = nullptr;
    int32_t inUse_ = 0;
    int32_t highest_ = 0;
};

// Placement flags of the place tag.
enum : uint16_t {
    kFlashPlaceMove = 1 << 0,
    kFlashPlaceCharacter = 1 << 1,
    kFlashPlaceMatrix = 1 << 2,
    kFlashPlaceColor = 1 << 3,
    kFlashPlaceRatio = 1 << 4,
    kFlashPlaceName = 1 << 5,
    kFlashPlaceClipDepth = 1 << 6,
    kFlashPlaceRotate = 1 << 7,
    kFlashPlaceScale = 1 << 8,
    kFlashPlaceTranslate = 1 << 9,
};

class FlashDisplayList {
public:
    void Init(FlashSprite* owner, FlashNodePool* pool, uint16_t depthCount);

    // Returns true when a new node was taken (also for a depth out of range), false when
    // an existing node was modified or no node was free.
    bool Place(uint8_t* record);
    void Remove(uint16_t depth);
    void RemoveInstance(FlashRenderResource* instance);
    void Rewind();
    void Clear();
    void UpdateWorldTransforms(const FlashTransform& parentWorld);
    // The child sprite named by the path segment at cursor (moved past the name), or none.
    FlashSprite* FindChild(const char*& cursor, int32_t* depthOut = nullptr) const;
    void AdvanceChildren(bool advance);
    void GetBounds(const FlashTransform& transform, float bounds[4], bool& started) const;

    FlashDisplayNode* First() const { return first_; }
    FlashDisplayNode* Last() const;
    FlashDisplayNode* NodeAt(uint16_t depth) const;
    FlashRenderResource* KeptInstances() const { return kept_; }
    int32_t KeptCount() const { return keptCount_; }
    uint16_t DepthCount() const { return depthCount_; }

private:
    void Keep(FlashRenderResource* instance);
    FlashRenderResource* TakeKept(uint16_t depth);
    void Detach(FlashDisplayNode* node);
    void Unlink(FlashDisplayNode* node);
    void SetNodeWorld(FlashDisplayNode* node);

    FlashDisplayNode* first_ = nullptr;
    FlashNodePool* pool_ = nullptr;
    FlashSprite* owner_ = nullptr;
    uint16_t depthCount_ = 0;
    FlashRenderResource* kept_ = nullptr;
    int32_t keptCount_ = 0;
    uint32_t removals_ = 0; // changes whenever a node leaves, so walks can notice
};

// Bounds of a character record under a transform (shapes, texts, edit texts and morph
// shapes); widens bounds, setting started at the first point.
void FlashCharacterBounds(const uint8_t* record, uint16_t ratio, const FlashTransform& transform, float bounds[4],
                          bool& started);
