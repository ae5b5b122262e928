#pragma once
// The physics graph of the debug views: four curves that the force feedback plots every frame
// (slip angle, unused, load, centring force), drawn over the lower half of the screen. The
// debug tools draw it (debug/debug_physics_answers.cpp); physics hands them one record of
// points a frame. Each field says what physics sees while it is unset.

#include <cstdint>

// One frame of the force feedback: x is its clock; curve n takes values[n] when bit n of the
// mask is set.
struct PhysicsGraphFrame {
    float x = 0.0f;
    float values[4] = {};
    uint32_t mask = 0;
};

struct PhysicsGraphHooks {
    // Makes the graph: its draw list and four curves in these colours (0xAARRGGBB); false when
    // no graph can be drawn (no geometry device); unset: false, no graph.
    bool (*create)(const uint32_t colours[4]) = nullptr;
    // Adds a frame's points to the curves the graph has; unset: they are dropped.
    void (*plot)(const PhysicsGraphFrame& frame) = nullptr;
    // Draws the graph at time x into the renderer's debug scene; unset: nothing is drawn.
    void (*draw)(float x) = nullptr;
    // Frees the graph; unset: nothing to free.
    void (*release)() = nullptr;
};

PhysicsGraphHooks& GetPhysicsGraphHooks();
