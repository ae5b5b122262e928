#pragma once
// A render scene: one pass of the frame. A camera and view, a viewport and clear record, up
// to eight render targets, the buckets it draws, its setup nodes, its fog, and a content of
// draw lists, render instances, hierarchies and objects that any thread may add for the
// current frame. Scenes may share one content (reference counted). The frame graph submits
// the enabled scenes in order and empties their per-frame lists afterwards.

#include "render/frame_graph.h"
#include "render/setup_node.h"

#include <cstdint>
#include <functional>
#include <vector>

class Camera;
class DrawList;
class HierarchyNode;
class RenderInstance;
class RenderTarget;
struct Material;

// The caller's viewport and clear record: fractions of the first target, clear colour and
// flags (bit 0 colour, bit 1 depth, bit 2 stencil).
struct SceneViewport {
    float x = 0, y = 0, width = 1, height = 1;
    uint32_t clearColour = 0;
    uint32_t clearFlags = 0;
    float clearDepth = 1.0f;
    uint32_t clearStencil = 0;
};

struct SceneObjectPair {
    RenderInstance* instance;
    void* data;
};

struct InstanceRange {
    RenderInstance* const* begin;
    RenderInstance* const* end;
};

struct SceneContent {
    std::vector<HierarchyNode*> staticHierarchies;
    std::vector<DrawList*> drawLists;
    std::vector<RenderInstance*> instances;
    std::vector<HierarchyNode*> hierarchies;
    std::vector<SceneObjectPair> objects;
    std::vector<const InstanceRange*> instanceArrays;
    uint32_t refCount = 0;
};

class RenderScene : public RenderObjectBase {
public:
    RenderScene();
    ~RenderScene() override;

    // Sets the scene up (from its own new content, or sharing another scene's) and puts it
    // into the frame order: after the anchor when one is given, else first or last.
    void Init(Camera* sceneCamera, SceneViewport* sceneViewport, RenderTarget** sceneTargets, uint32_t passFlags,
              const char* sceneName, bool atEnd, const RenderObjectBase* anchor, RenderScene* shareFrom);
    void CreateContent(Camera* sceneCamera, SceneViewport* sceneViewport, RenderTarget** sceneTargets,
                       uint32_t passFlags, const char* sceneName);
    void ShareContent(RenderScene* other);
    void Shutdown();

    void AddSetupNode(SetupNode* node);
    void SetOrthographic(bool orthographic);
    bool IsOrthographic() const { return (sceneFlags & 1) != 0; }
    void SetShaderSlots(uint32_t vertexSlot, uint32_t pixelSlot);
    bool IsBucketEnabled(uint32_t bucketId) const { return (bucketMask >> (bucketId % 64) & 1) != 0; }

    // Per-frame adders (any thread; each holds its kind's lock for the append).
    void AddDrawList(DrawList* list);
    void AddInstance(RenderInstance* instance);
    void AddHierarchy(HierarchyNode* root);
    void AddObject(RenderInstance* instance, void* data);
    void AddInstanceArray(const InstanceRange* range);
    void AddStaticHierarchy(HierarchyNode* root);
    void RemoveStaticHierarchy(HierarchyNode* root);

    void ClearFrameLists();
    void Submit();

    SceneContent* GetContent() const { return content; }

    RenderView view;
    uint32_t fogEnabled = 0;
    float fogColour[3] = {0, 0, 0};
    float fogStart = 0;
    float fogEnd = 0;
    float fogAmount = 1.0f;
    Camera* camera = nullptr;
    SceneViewport* viewport = nullptr;
    uint32_t passMask = 0;
    uint64_t bucketMask = ~uint64_t(0);
    uint32_t vertexShaderSlot = 0;
    uint32_t pixelShaderSlot = 0;
    SetupNodeList setupNodes;
    RenderTarget** targets = nullptr;
    uint8_t sceneFlags = 0;
    // The scene's own lights (the lamp and vehicle lights reach its shaders) and its eight
    // constant vectors; an absent vector sends the render module's default of its position.
    uint8_t ownLights = 0;
    const Vec4* constantVectors[8] = {};

private:
    void DropContent();

    SceneContent* content = nullptr;
};

// Visits a hierarchy root and at most `descendants` nodes after it along the next links,
// stopping early at a null link.
void WalkHierarchy(HierarchyNode* root, uint32_t descendants, const std::function<void(HierarchyNode*)>& visit);
