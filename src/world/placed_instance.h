#pragma once
// One placed object of the streamed world: its render instance, its cell-tree node, the fade
// limit and bounds the sector culling reads, and where it lies in the world. The instance
// layers of a sector make one per placement; a model instance keeps one for its world
// level-of-detail proxy.

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cstdint>

class RenderInstance;
struct Material;

struct PlacedInstance {
    static constexpr float kNoFadeLimit = 1e8f;
    static constexpr float kDefaultRadius = 40.0f;
    // The layer hashcode of the low-detail material a model proxy must use.
    static constexpr uint64_t kLowLodLayerHashcode = 0x83078865CACA336Dull;

    // The last level's material (by the index its geometry names) is marked as the low-detail
    // material (byte 27 := 3) and the instance's colour modulates its lighting; true when the
    // instance has two levels or more and that material's first layer is the low-detail one.
    bool BindLowLodMaterial();
    // The bounds of the object from the level's bounds table, when it lists the hashcode (its
    // geometry's sphere takes them); else the horizontal radius of the geometry's centre.
    void ApplyObjectBounds();
    // Fade limit from the last level's distance and the instance's scale, radius and relative
    // centre from the first level's geometry.
    void UpdateBounds(float instanceScale);

    RenderInstance* instance = nullptr;
    uint16_t node = 0;
    uint16_t flags = 0; // bit 0: visible (the culling's)
    float fadeLimit = kNoFadeLimit;
    float radius = kDefaultRadius;
    uint8_t pad20[12] = {};
    Vec4 centre; // bounding centre, relative to the origin
    float scale = 0.0f;
    float heading = 0.0f;
    float horizontalRadius = 0.0f;
    uint8_t pad60[4] = {};
    const void* extraData = nullptr; // a road panel's text
    uint32_t boundsValue = 0;
    uint8_t pad76[4] = {};
    Material* lowLodMaterial = nullptr;
    uint8_t pad88[8] = {};
    Vec4 worldPosition;
    Vec4 worldCentre;
    Matrix44 matrix; // the decoded placement, relative to the origin at build time
};
static_assert(sizeof(PlacedInstance) == 192, "a placed instance is 192 bytes");
