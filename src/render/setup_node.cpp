/*
 * Keeps the render state that setup nodes supply, in one stack per node kind and one shared
 * gCurrentSetup. Pushing a list stacks its staged nodes with a level, ApplyTopSetup lets the top
 * node write itself into gCurrentSetup, and PopSetupLevel takes entries of a level off again.
 * Popping does not restore earlier values: the node below takes effect at the next ApplyTopSetup.
 * Stacks and current values hold plain pointers, so a node must outlive its use in both.
 */
#include "render/setup_node.h"

#include "core/logger.h"

#include <algorithm>

CurrentSetup gCurrentSetup;
LightSetupNode gDefaultLightSetupNode;

namespace {

struct SetupStackEntry {
    int32_t level;
    SetupNode* node;
};

struct SetupStack {
    // Equals entries.size() - 1 after each push, pop and reset, so back() may be used only when
    // this is 0 or more.
    int32_t depth = -1;
    std::vector<SetupStackEntry> entries;
};

SetupStack gSetupStacks[kNumSetupKinds];

} // namespace

void LightSetupNode::Apply()
{
    // All four slots are written, so lights of the node applied before cannot linger: two lights
    // leave slots 2 and 3 null.
    for (uint32_t i = 0; i < kMaxLights; ++i)
        gCurrentSetup.lights[i] = i < lights.size() ? lights[i] : nullptr;
}

void LightSetupNode::AddLight(RenderLight* light)
{
    if (lights.size() < kMaxLights)
        lights.push_back(light);
}

void LightSetupNode::RemoveLight(RenderLight* light)
{
    auto it = std::find(lights.begin(), lights.end(), light);
    if (it != lights.end())
        lights.erase(it);
}

void ShaderParameterSetupNode::Apply()
{
    gCurrentSetup.shaderParameters = parameters;
    gCurrentSetup.numShaderParameters = count;
}

void ClipPlaneSetupNode::Apply()
{
    // The planes are shared by pointer but the mask is copied, so a plane enabled later needs
    // another Apply to count.
    gCurrentSetup.clipPlanes = planes;
    gCurrentSetup.clipMask = mask;
}

void ClipPlaneSetupNode::SetPlane(const Vec4& plane, int32_t index)
{
    ASSERT(index >= 0 && index < 6);
    if (index < 0 || index >= 6)
        return;
    planes[index] = plane;
    mask |= 1u << index;
}

void ScissorSetupNode::Apply()
{
    gCurrentSetup.scissor = &rect;
}

int SetupNodeList::Add(SetupNode* node)
{
    nodes.push_back(node);
    kinds |= 1u << node->GetKind();
    return 1;
}

void SetupNodeList::Remove(SetupNode* node)
{
    // A node that is not listed returns here, before it is dereferenced.
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
        return;
    nodes.remove(node);
    const uint32_t kind = node->GetKind();
    // The kind bit must stay while another node of that kind is listed, since FindKind takes a
    // clear bit to mean none.
    bool remains = false;
    for (SetupNode* other : nodes)
        remains = remains || (other && other->GetKind() == kind);
    if (!remains)
        kinds &= ~(1u << kind);
}

SetupNode* SetupNodeList::FindKind(uint32_t kind) const
{
    if (!(kinds >> kind & 1))
        return nullptr;
    for (SetupNode* node : nodes) {
        if (!node)
            return nullptr;
        if (node->GetKind() == kind)
            return node;
    }
    return nullptr;
}

bool SetupNodeList::ApplyScissor() const
{
    for (SetupNode* node : nodes) {
        if (node && node->GetKind() == kSetupScissor) {
            node->Apply();
            return true;
        }
    }
    return false;
}

void SetupNodeList::Push(int32_t level) const
{
    for (SetupNode* node : nodes) {
        if (!node || !(node->flags & kSetupNodeStaged))
            continue;
        const uint32_t kind = node->GetKind();
        if (kind >= kNumSetupKinds)
            continue;
        SetupStack& stack = gSetupStacks[kind];
        // With two staged nodes of one kind, the later in the list ends on top.
        stack.entries.push_back({level, node});
        stack.depth = int32_t(stack.entries.size()) - 1;
    }
}

void PopSetupLevel(int32_t level)
{
    for (uint32_t kind = 0; kind <= kSetupClipPlane; ++kind) {
        SetupStack& stack = gSetupStacks[kind];
        // The level must match, so popping a draw (1) that pushed no lights leaves the scene's
        // light node (0) in place.
        if (stack.depth >= 0 && stack.entries.back().level == level) {
            stack.entries.pop_back();
            stack.depth = int32_t(stack.entries.size()) - 1;
        }
    }
}

bool ApplyTopSetup(uint32_t kind)
{
    if (kind >= kNumSetupKinds || gSetupStacks[kind].depth < 0)
        return false;
    gSetupStacks[kind].entries.back().node->Apply();
    return true;
}

int32_t GetSetupDepth(uint32_t kind)
{
    return kind < kNumSetupKinds ? gSetupStacks[kind].depth : -1;
}

void ResetSetupStacks()
{
    for (SetupStack& stack : gSetupStacks) {
        stack.entries.clear();
        stack.depth = -1;
    }
    gCurrentSetup = CurrentSetup();
}
