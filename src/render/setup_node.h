#pragma once
// Setup nodes: per-draw render state that is not part of a material (lights, extra shader
// parameters, user clip planes, a scissor rectangle). Scenes, render instances and draw lists
// each hold a SetupNodeList; pushing a list puts its staged nodes on one global stack per
// kind, tagged with a level (0 for a scene, 1 for a draw), and the draw code applies the top
// node of a kind, which writes its state into the current-setup values.

#include "core/vec4.h"

#include <cstdint>
#include <list>
#include <vector>

// A light, owned by its creator. Kinds: 1 ambient, 2 directional, 3 point, 4 spot.
struct RenderLight {
    uint32_t kind = 0;
    Vec4 colour0{0, 0, 0, 0};
    Vec4 colour1{0, 0, 0, 0};
    Vec4 colour2{0, 0, 0, 0};
    Vec4 vector{0, 0, 0, 0}; // direction (kind 2) or position (kinds 3 and 4)
    uint32_t rangeFlag = 0;
    float rangeStart = 0;
    float rangeEnd = 0;
    Vec4 spotDirection{0, 0, 0, 0};
    uint32_t coneFlag = 0;
    float innerCone = 0;
    float outerCone = 0;
};

enum SetupNodeKind : uint32_t {
    kSetupLight = 0,
    kSetupShaderParameter = 1,
    kSetupClipPlane = 2,
    kSetupScissor = 3,
};
constexpr uint32_t kNumSetupKinds = 7;
// A node with this flag is pushed when its list is pushed.
constexpr uint32_t kSetupNodeStaged = 0x100;

class SetupNode {
public:
    explicit SetupNode(uint32_t initialFlags) : flags(initialFlags) {}
    virtual ~SetupNode() = default;
    // Writes the node's state into the current-setup values.
    virtual void Apply() = 0;
    virtual uint32_t GetKind() const = 0;

    uint32_t flags;
};

class LightSetupNode : public SetupNode {
public:
    static constexpr uint32_t kMaxLights = 4;
    LightSetupNode() : SetupNode(0x103) {}
    void Apply() override;
    uint32_t GetKind() const override { return kSetupLight; }

    // A fifth light is ignored.
    void AddLight(RenderLight* light);
    void RemoveLight(RenderLight* light);
    bool IsEmpty() const { return lights.empty(); }
    const std::vector<RenderLight*>& GetLights() const { return lights; }

private:
    std::vector<RenderLight*> lights;
};

// One extra shader parameter of a draw (its layout belongs to the scene renderer).
struct ShaderParameter;

class ShaderParameterSetupNode : public SetupNode {
public:
    ShaderParameterSetupNode() : SetupNode(0) {}
    void Apply() override;
    uint32_t GetKind() const override { return kSetupShaderParameter; }

    ShaderParameter* parameters = nullptr;
    uint32_t count = 0;
};

class ClipPlaneSetupNode : public SetupNode {
public:
    ClipPlaneSetupNode() : SetupNode(0x101) {}
    void Apply() override;
    uint32_t GetKind() const override { return kSetupClipPlane; }

    // Index 0 to 5; any other index is reported and writes nothing.
    void SetPlane(const Vec4& plane, int32_t index);

    Vec4 planes[6] = {};
    uint32_t mask = 0;
};

class ScissorSetupNode : public SetupNode {
public:
    struct Rect {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    ScissorSetupNode() : SetupNode(0) {}
    void Apply() override;
    uint32_t GetKind() const override { return kSetupScissor; }

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) { rect = {x, y, width, height}; }

    Rect rect;
};

class SetupNodeList {
public:
    // Appends the node and sets bit (kind) of the kinds; returns 1.
    int Add(SetupNode* node);
    // Removes every entry of the node; the node itself is not deleted.
    void Remove(SetupNode* node);
    SetupNode* FindLight() const { return FindKind(kSetupLight); }
    SetupNode* FindShaderParameter() const { return FindKind(kSetupShaderParameter); }
    SetupNode* FindClipPlane() const { return FindKind(kSetupClipPlane); }
    // Applies the first scissor node of the list, staged or not; false without one.
    bool ApplyScissor() const;
    // Pushes every staged node, in list order, with the level.
    void Push(int32_t level) const;

    uint32_t GetKinds() const { return kinds; }
    bool IsEmpty() const { return nodes.empty(); }
    void Clear()
    {
        nodes.clear();
        kinds = 0;
    }

private:
    SetupNode* FindKind(uint32_t kind) const;

    uint32_t kinds = 0;
    std::list<SetupNode*> nodes;
};

// Pops the top entry of the light, shader-parameter and clip-plane stacks whose level is `level`.
void PopSetupLevel(int32_t level);
// Applies the top node of a kind's stack; false when the stack is empty.
bool ApplyTopSetup(uint32_t kind);
// Depth of a kind's stack (-1 empty).
int32_t GetSetupDepth(uint32_t kind);
// Empties every stack (module start and tests).
void ResetSetupStacks();

// The current-setup values that the render context and the scene renderer read.
struct CurrentSetup {
    RenderLight* lights[4] = {};
    ShaderParameter* shaderParameters = nullptr;
    uint32_t numShaderParameters = 0;
    const Vec4* clipPlanes = nullptr;
    uint32_t clipMask = 0;
    const ScissorSetupNode::Rect* scissor = nullptr;
};
extern CurrentSetup gCurrentSetup;

// The one default light node; the render module adds its default light to it.
extern LightSetupNode gDefaultLightSetupNode;
