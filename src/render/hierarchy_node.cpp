/*
 * Keeps the world matrices and flags of a tree of render instances in step with the nodes' local
 * matrices. A subtree is the run of descendantCount nodes behind its top node in the next chain,
 * so updates and flag changes walk that run. The matrix updates read the parent instance's world
 * matrix, which is up to date because depth-first order puts a parent before its children. The
 * lookups instead follow the chain to its end, and AccumulateToRoot climbs the parent links.
 */
#include "render/hierarchy_node.h"

#include "core/name_hash.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"

#include <cstring>

namespace {

// Calls fn for each descendant of a node in depth-first order.
template <typename Fn>
void HierarchyForEachDescendant(HierarchyNode* node, Fn fn)
{
    // Starts behind the node itself, so a caller that also wants the node handles it before the
    // walk.
    HierarchyNode* n = node->next;
    for (uint32_t i = 0; i < node->descendantCount && n; ++i, n = n->next)
        fn(n);
}

void NodeApplyParentWorld(HierarchyNode* n)
{
    if (!n->instance)
        return;
    // Under a parent without an instance the local matrix becomes the world matrix; transforms
    // further up are not looked for.
    RenderInstance* parentInstance = n->parent ? n->parent->instance : nullptr;
    n->instance->world = parentInstance ? MatrixMultiply(n->local, parentInstance->world) : n->local;
}

} // namespace

void HierarchyNode::Init(const uint8_t* record, RenderInstance* nodeInstance)
{
    HierarchyRecord r;
    std::memcpy(&r, record, sizeof(r));
    flags = r.flags;
    descendantCount = r.subtreeCount;
    instance = nodeInstance;
    parent = next = previous = nullptr;
    local = nodeInstance ? nodeInstance->world : Matrix44();
}

void HierarchyNode::Reset()
{
    // The assignment below clears every field, so the two collection links are saved and put back.
    CollectionList* list = ownerList;
    CollectionEntry* entry = ownerEntry;
    *this = HierarchyNode();
    ownerList = list;
    ownerEntry = entry;
}

HierarchyNode* HierarchyNode::FindByHashcode(HierarchyNode* start, uint64_t hashcode)
{
    // Not bounded by descendantCount: the search can run past the start node's subtree.
    for (HierarchyNode* n = start; n; n = n->next)
        if (n->instance && n->instance->hashcode == hashcode)
            return n;
    return nullptr;
}

HierarchyNode* HierarchyNode::FindByName(HierarchyNode* start, const char* name)
{
    return FindByHashcode(start, ComputeNameKey(name));
}

RenderInstance* HierarchyNode::FindInstanceByHashcode(HierarchyNode* start, uint64_t hashcode)
{
    HierarchyNode* n = FindByHashcode(start, hashcode);
    return n ? n->instance : nullptr;
}

void HierarchyNode::UpdateWorldMatrix(HierarchyNode* node, bool localOnly)
{
    if (RenderInstance* own = node->instance) {
        RenderInstance* parentInstance = node->parent ? node->parent->instance : nullptr;
        own->world = localOnly || !parentInstance ? node->local : MatrixMultiply(node->local, parentInstance->world);
        own->UpdateScale();
        own->UpdateMirrorFlag();
    }
    UpdateChildren(node);
}

void HierarchyNode::UpdateChildren(HierarchyNode* node)
{
    HierarchyForEachDescendant(node, [](HierarchyNode* n) {
        NodeApplyParentWorld(n);
        if (n->instance) {
            n->instance->UpdateScale();
            n->instance->UpdateMirrorFlag();
        }
    });
}

void HierarchyNode::UpdateChildMatrices(HierarchyNode* node)
{
    HierarchyForEachDescendant(node, NodeApplyParentWorld);
}

void HierarchyNode::UpdateDescendantsRespectingFlags(HierarchyNode* node)
{
    HierarchyForEachDescendant(node, [](HierarchyNode* n) {
        // Descendants of an absolute node still build on the world matrix it gets here.
        if (n->instance && (n->flags & kFlagAbsolute))
            n->instance->world = n->local;
        else
            NodeApplyParentWorld(n);
    });
}

void HierarchyNode::SetFlagsRecursive(HierarchyNode* node, uint32_t bits)
{
    if (node->instance)
        node->instance->flags |= bits;
    HierarchyForEachDescendant(node, [bits](HierarchyNode* n) {
        if (n->instance)
            n->instance->flags |= bits;
    });
}

void HierarchyNode::ClearFlagsRecursive(HierarchyNode* node, uint32_t bits)
{
    if (node->instance)
        node->instance->flags &= ~bits;
    HierarchyForEachDescendant(node, [bits](HierarchyNode* n) {
        if (n->instance)
            n->instance->flags &= ~bits;
    });
}

int32_t HierarchyNode::AccumulateToRoot(const HierarchyNode* node, Matrix44& m)
{
    if (!node)
        return 0;
    if (!node->parent)
        return 1;
    m = node->local;
    int32_t count = 1;
    // Stops before the root. For root R, child A and grandchild B, m ends as B.local x A.local and
    // the count is 2.
    for (const HierarchyNode* q = node->parent; q->parent; q = q->parent) {
        m = MatrixMultiply(m, q->local);
        ++count;
    }
    return count;
}
