#pragma once
// World points to screen and movie positions and back, for the world map, its spot icons and
// the HUD's GPS. Screen coordinates are normalized: (0, 0) the top-left corner of the view,
// (1, 1) the bottom-right, y growing downwards.

#include "core/matrix44.h"

class Camera;
class FlashPlayer;

// What the projections read of the running services; each null entry reads the service
// itself (the camera service's current camera, the main view "NEAR" of the render scenes, the
// physics world, the resident terrain, the configuration's wide-screen flag, the movie of
// level 1, index 0).
// A test seam, not a hook: the map and these services are one library, so the program leaves
// every field empty and the map asks the camera, the main view and the movie player itself; a
// test sets a field to stand in for the service it does not start.
struct MapProjectionTestSeam {
    Camera* (*currentCamera)() = nullptr;
    const Matrix44* (*projection)() = nullptr;
    // Offset x, offset y, scale x, scale y of the main view, in normalized units.
    bool (*viewport)(float out[4]) = nullptr;
    // The distance along the ray to the first hit, -99999.99 for none.
    float (*castRay)(const Vec4& origin, const Vec4& direction, float length) = nullptr;
    // The terrain height under (x, z); 100000 where nothing is known.
    float (*terrainHeight)(float x, float z) = nullptr;
    bool (*wideScreen)() = nullptr;
    FlashPlayer* (*mapMovie)() = nullptr;
};
extern MapProjectionTestSeam gMapProjectionTestSeam;

// The ray-cast sentinel of no hit and the terrain answer for "no height".
inline constexpr float kMapNoRayHit = -99999.99f;
inline constexpr float kMapNoTerrainHeight = 100000.0f;
// The island's extent for the height lookup of a missed pick: 11 by 9 areas of 8 sectors of
// 768 units.
inline constexpr float kMapAreaSize = 8.0f * 768.0f;
inline constexpr float kMapIslandWidth = 11.0f * kMapAreaSize;
inline constexpr float kMapIslandDepth = 9.0f * kMapAreaSize;

// The camera's view matrix, then the main view's projection, divided by w; u = (x + 1) / 2,
// v = (1 - y) / 2, both written even when false. True when both lie in [0, 1]. Without a
// camera (none given and no current one) false with (0, 0).
bool ProjectWorldToScreen(const Vec4& point, const Camera* camera, float* u, float* v);

// The world point under the screen point (u, v) of the current camera: where the ray through
// it first hits the physics world (within twice the target's distance), else where it meets
// the terrain height under its crossing of height 0 (0 without terrain). A ray parallel to the
// ground ends twice the target's distance away.
Vec4 PickWorldPointFromScreen(float u, float v);

// Like ProjectWorldToScreen with the camera's own view, in pixels of the map movie's stage
// (W x H): x = (x_ndc + 1) / 2 W, y = (1 - y_ndc) / 2 H, or on a wide screen
// (1 - y_ndc + 0.33334) 0.375 H, the 3D view covering the middle three quarters of the 4:3
// movie's height. True when 0 <= x <= W and 0 <= y <= H; false without the movie.
bool ProjectWorldToMapMovie(const Camera* camera, const Vec4& point, float* x, float* y);

// Places a sprite of the running mode's movie ("MAP" in the map, "CHALLENG" in the lobby, the
// HUD's movie elsewhere) at a screen point through the viewport (offset x, y, scale x, y; the
// main view's by default), shows it, and sets its alpha (0..1, as percent) and both scales
// when given. Nothing without the movie or the sprite.
void PlaceSpriteAtScreenPoint(const char* sprite, const float point[2], const float* alpha = nullptr,
                              const float* scale = nullptr, const float* viewport = nullptr);
// The same on a given movie, for a stage of W x H pixels.
void PlaceSpriteOnMovie(FlashPlayer* movie, const char* sprite, const float point[2], const float* alpha,
                        const float* scale, const float* viewport);
