#pragma once
// The frame graph: the ordered list of everything drawn in a frame (render scenes, which
// submit their per-frame lists through the render context, and post-effect nodes, which run
// a full-screen effect), and the queue of render-target clears requested during the frame.
// RenderView is the camera and projection record of every render scene; it classifies
// bounding spheres for culling and projects boxes to the screen.

#include "core/matrix44.h"

#include <cstdint>
#include <list>
#include <string>

class Camera;
class RenderTarget;
struct DeviceRect;

// The base of everything the frame graph orders.
class RenderObjectBase {
public:
    static constexpr uint32_t kKindScene = 0;
    static constexpr uint32_t kKindPostFXNode = 1;
    static constexpr uint8_t kFlagEnabled = 0x01;

    explicit RenderObjectBase(uint32_t objectKind) : kind(objectKind) {}
    virtual ~RenderObjectBase() = default;

    bool IsEnabled() const { return (objectFlags & kFlagEnabled) != 0; }
    void SetEnabled(bool enabled)
    {
        objectFlags = uint8_t(enabled ? objectFlags | kFlagEnabled : objectFlags & ~kFlagEnabled);
    }

    uint32_t kind;
    std::string name;
    uint8_t objectFlags = kFlagEnabled;
};

class RenderView {
public:
    RenderView();

    // Stores both; the projection is not recomputed.
    void SetCamera(Camera* viewCamera, bool orthographic);
    void SetOrthographic(bool orthographic);
    bool IsOrthographic() const { return (viewFlags & 1) != 0; }
    void SetOrthoSize(float width, float height);
    void SetDepthRange(float nearDistance, float farDistance);
    void SetProjectionScale(float sx, float sy);
    const Matrix44* GetOrthoProjection() const { return &orthoProjection; }
    void UpdateProjection();
    // 0 outside, 1 inside, 2 intersecting; the centre is in view space (looking down -z).
    // A perspective view without a camera answers 2 for what lies within its depth range.
    int ClassifySphere(const Vec4& centre, float radius) const;
    // The screen rectangle (x, y, width, height in 0..1, y down) of the unit cube transformed
    // by box x viewMatrix, clipped at the near plane.
    static void ProjectBoxToViewport(float out[4], const Matrix44& box, const Matrix44& viewMatrix,
                                     const RenderView& view);

    float near = 1.0f;
    float far = 5000.0f;
    float projNear = 1.0f;
    float projFar = 5000.0f;
    Matrix44 projection;
    Matrix44 auxMatrix;
    Matrix44 orthoProjection;
    Camera* camera = nullptr;
    float orthoWidth = 1.0f;
    float orthoHeight = 1.0f;
    uint8_t viewFlags = 0;
};

class FrameGraph {
public:
    static constexpr uint32_t kMaxClears = 256;
    static constexpr uint32_t kNumSlotArrays = 7;
    // Pool bytes per entry of the seven reserved arrays (a 24-byte link and its payload).
    static constexpr uint32_t kSlotEntryBytes[kNumSlotArrays] = {32, 168, 32, 32, 40, 32, 32};

    struct ClearCommand {
        RenderTarget* target = nullptr;
        uint32_t colour = 0xFF000000u; // packed RGBA, red in the low byte
        int32_t rect[4] = {};
    };

    FrameGraph();
    ~FrameGraph();
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;

    // The pool bytes of reserved array i with `count` entries.
    static uint64_t SlotArrayBytes(uint32_t index, uint64_t count);

    void Init(const uint32_t counts[kNumSlotArrays]);
    void Reset();
    bool IsInitialised() const { return (graphFlags & 1) != 0; }

    void AddScene(RenderObjectBase* object, bool atEnd);
    // Null (reported) when the anchor is not in the order.
    const RenderObjectBase* InsertSceneAfter(RenderObjectBase* object, const RenderObjectBase* anchor);
    void RemoveScene(const RenderObjectBase* object);
    const std::list<RenderObjectBase*>& GetOrder() const { return order; }

    // Queues a clear of the target (the whole target without a rectangle: x, y, width, height).
    void PushClear(RenderTarget* target, uint32_t colour, const int32_t* rect);
    void RemoveClearsOf(const RenderTarget* target);
    uint32_t GetNumClears() const { return numClears; }
    const ClearCommand& GetClear(uint32_t i) const { return clears[i]; }
    void ResetClearCount() { numClears = 0; }

    void ClearFrameLists();
    void Execute(bool draw);

    uint32_t counts[kNumSlotArrays] = {};

private:
    struct SlotArray {
        void* memory = nullptr;
        void* links = nullptr;
        void* payload = nullptr;
        void* freeHead = nullptr;
        uint32_t capacity = 0;
        uint32_t used = 0;
    };

    SlotArray slotArrays[kNumSlotArrays];
    std::list<RenderObjectBase*> order;
    ClearCommand clears[kMaxClears];
    uint32_t numClears = 0;
    uint8_t graphFlags = 0;
};

extern FrameGraph gFrameGraph;
