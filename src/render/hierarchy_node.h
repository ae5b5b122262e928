#pragma once
// One node of an instantiated object hierarchy of a 3DD scene; it owns the local transform
// of one render instance. The nodes of one hierarchy are stored in depth-first order and
// linked by a next pointer. The render module makes a fixed pool of them at start-up.

#include "core/matrix44.h"

#include <cstdint>

class RenderInstance;

class HierarchyNode {
public:
    HierarchyNode() = default;

    Matrix44 local;
    RenderInstance* instance = nullptr;
    HierarchyNode* next = nullptr;
};
