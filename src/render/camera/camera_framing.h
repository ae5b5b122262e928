#pragma once
// What a showcase camera frames: an object of a radius, with three scales (1.0 unless a view
// wants the object bigger or smaller on screen).

#include "core/vec4.h"

struct CameraFramingTarget {
    Vec4 scale{1.0f, 1.0f, 1.0f, 1.0f};
    float radius = 1.0f;
};
