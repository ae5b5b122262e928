#pragma once
// One drawable object placed in the world: an instance of a 3DD scene's object with its
// world matrix, material bank, level-of-detail list, per-object setup nodes and visibility
// flags. The render module makes a fixed pool of them at start-up; the 3D file collections
// hand them out and take them back.

#include "core/matrix44.h"

#include <cstdint>

class RenderInstance {
public:
    // The pool constructor: a blank instance, not yet initialised from a descriptor.
    RenderInstance() = default;

    Matrix44 world;
    uint32_t flags = 0;
};
