#pragma once
// One node of an instantiated object hierarchy of a 3DD scene; it owns the local transform
// of one render instance. The nodes of one hierarchy are stored in depth-first order and
// linked by a next pointer, each knowing how many descendants follow it, so a subtree is
// visited by walking that many nodes: no recursion, no stack. The render module makes a fixed
// pool of them at start-up; the 3D file collections build the trees.
//
// Every walk also stops at a null next link, whatever a descendant count says.

#include "core/matrix44.h"

#include <cstdint>

class RenderInstance;
struct TriangleMesh;
struct CollectionList;
struct CollectionEntry;

class HierarchyNode {
public:
    // Flag bits.
    static constexpr uint32_t kFlagAbsolute = 1u << 0; // the local matrix is the world matrix

    // The pool constructor: zero, identity local matrix.
    HierarchyNode() = default;

    // From the body of a 3DD hierarchy record: flags, descendant count, the instance, whose
    // world matrix becomes the local matrix; no links.
    void Init(const uint8_t* record, RenderInstance* instance);
    // Back to the constructed state; the collection link stays for the unlinking.
    void Reset();

    // The node's transform in its root's space: its local matrix times those of its
    // ancestors below the root (the root's own is never applied) into m. Returns how many
    // matrices were multiplied: 0 for no node, 1 for a root (m untouched) or its child.
    static int32_t AccumulateToRoot(const HierarchyNode* node, Matrix44& m);

    static HierarchyNode* FindByHashcode(HierarchyNode* start, uint64_t hashcode);
    static HierarchyNode* FindByName(HierarchyNode* start, const char* name);
    static RenderInstance* FindInstanceByHashcode(HierarchyNode* start, uint64_t hashcode);

    // The instance's world matrix from the local one (alone when localOnly or at a root, else
    // × the parent's world), scale and mirror flag, then UpdateChildren.
    static void UpdateWorldMatrix(HierarchyNode* node, bool localOnly);
    // world = local × parent world for every descendant, with scale and mirror flag.
    static void UpdateChildren(HierarchyNode* node);
    // The same without scale and mirror flag.
    static void UpdateChildMatrices(HierarchyNode* node);
    // As UpdateChildMatrices, but absolute nodes take their local matrix as world matrix.
    static void UpdateDescendantsRespectingFlags(HierarchyNode* node);
    // ORs (clears) bits into the flags of the instances of the node and its descendants.
    static void SetFlagsRecursive(HierarchyNode* node, uint32_t bits);
    static void ClearFlagsRecursive(HierarchyNode* node, uint32_t bits);

    // Appends the world-space triangles of the visible instances of the root and its
    // descendants; true when the mesh holds more than 2 vertices and at least 3 indices.
    static bool GatherWorldTriangles(HierarchyNode* root, TriangleMesh* mesh);

    uint32_t flags = 0;
    RenderInstance* instance = nullptr; // null for a pure grouping node
    uint16_t descendantCount = 0;
    HierarchyNode* parent = nullptr;
    HierarchyNode* next = nullptr;     // next node in depth-first order
    HierarchyNode* previous = nullptr; // the node made just before this one
    Matrix44 local;
    // Set by a writer that changed the local matrix outside the hierarchy updates.
    bool dirty = false;
    // The collection list that holds the node and its entry there.
    CollectionList* ownerList = nullptr;
    CollectionEntry* ownerEntry = nullptr;
};

// Appends the triangles of one visible instance, transformed by the matrix instead of the
// instance's world matrix; true when the mesh holds more than 2 vertices and at least 3 indices.
bool GatherInstanceTriangles(RenderInstance* instance, const Matrix44& transform, TriangleMesh* mesh);
