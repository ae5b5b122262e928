#pragma once
// What the renderer and its managers ask of the streamed world: where the files it makes at
// run time are kept, the world's sector files, the ground under a point and the world's
// render resources. The world fills the table while its service exists; each field says what
// the renderer sees while it is unset.

#include "core/vec4.h"

#include <cstdint>
#include <span>
#include <vector>

class Camera;
class FileCollection3D;
class HierarchyNode;
class MngEnvMap;
class Render2DB;
class Render2DM;
class RenderInstance;
class RenderScene;
class RenderTarget;
struct FontGlyph;
struct Material;
struct OceanEffectSettings;

// One resident streamed sector: its slot and the middle of its square.
struct RenderSectorPlace {
    uint32_t slot = 0;
    float centreX = 0.0f;
    float centreZ = 0.0f;
};

// The shadow maps the world's resources made.
struct RenderShadowMaps {
    RenderTarget* exteriorMap = nullptr;
    uint32_t exteriorWidth = 0, exteriorHeight = 0;
    RenderTarget* cockpitMap = nullptr;
    uint32_t cockpitWidth = 0, cockpitHeight = 0;
};

// A sector's height map: its absolute origin, the spacing of its vertices, the heights and the
// record's data after them (the error pyramid).
struct RenderHeightGrid {
    float originX = 0.0f, originZ = 0.0f;
    float spacing = 0.0f;
    uint32_t verticesPerSide = 0;
    const float* heights = nullptr;
    const uint8_t* extra = nullptr;
    uint32_t extraSize = 0;
};

// One resident sector that meets the shadows' light: its slot, its placed objects, its
// terrain's instances and, when it has one, its height map.
struct RenderShadowSector {
    uint32_t slot = 0;
    std::span<HierarchyNode* const> objects;
    std::span<RenderInstance* const> terrainInstances;
    bool hasGround = false;
    RenderHeightGrid ground;
};

// The streamed world as the shadows read it once a frame: the sectors meeting the light's
// sphere, in slot order, and the objects of each resident spot.
struct RenderShadowWorld {
    static constexpr uint32_t kMaxSectors = 16;
    uint32_t sectorCount = 0;
    RenderShadowSector sectors[kMaxSectors];
    std::vector<std::span<HierarchyNode* const>> residentSpots;
};

// The environment map's targets and bitmaps of the world's resources.
struct RenderCubemapMaps {
    Render2DB* captureCubeMap = nullptr;
    RenderTarget* captureTarget = nullptr;
    Render2DB* staticCubeMap = nullptr;
    RenderTarget* miniTarget = nullptr;
    Render2DB* sphereMap = nullptr;
};

// The world resources' current font.
struct RenderFont {
    Material* material = nullptr;
    uint32_t glyphCount = 0;
    const FontGlyph* glyphs = nullptr;
};

// The ocean as the GPS map look reads it.
struct RenderOceanView {
    const OceanEffectSettings* settings = nullptr;
    float waterLevel = 0.0f;
    float waveAmplitude = 0.0f;
    RenderScene* overlay = nullptr; // the scene of its overlay
};

struct RenderWorldSource {
    // Keeps a bitmap file made at run time among the world's files; unset: nobody keeps it.
    void (*addBitmapFile)(Render2DB* file) = nullptr;
    // Takes it off again; unset: nothing to take off.
    void (*removeBitmapFile)(Render2DB* file) = nullptr;
    // Keeps a material file made at run time among the world's files; unset: nobody keeps it.
    void (*addMaterialFile)(Render2DM* file) = nullptr;
    // Takes it off again; unset: nothing to take off.
    void (*removeMaterialFile)(Render2DM* file) = nullptr;
    // Links a model's materials with the world's bitmaps; unset: they stay unlinked.
    void (*linkMaterial)(Render2DM* file) = nullptr;
    // The collection of the streamed sectors' files; unset (or a world that streams nothing):
    // null, no sector files.
    FileCollection3D* (*sectorFiles)() = nullptr;
    // The ground under an absolute point: its height and normal; unset: false, no ground.
    bool (*groundHeight)(const Vec4& place, float* height, Vec4* normal) = nullptr;
    // The widths of the world's shadow maps; unset: false, no maps.
    bool (*shadowMaps)(RenderShadowMaps& out) = nullptr;
    // The environment map's targets and bitmaps; unset: false, no maps.
    bool (*cubemapMaps)(RenderCubemapMaps& out) = nullptr;
    // Tells the world's cube-map resources of an environment-map manager that follows their
    // reloads, and stops telling it; unset: nobody tells it.
    void (*addEnvMapManager)(MngEnvMap* manager) = nullptr;
    void (*removeEnvMapManager)(MngEnvMap* manager) = nullptr;
    // The resident streamed sectors, in slot order, at most `capacity`; unset (or a world that
    // streams nothing): -1, no streaming at all.
    int32_t (*residentSectors)(RenderSectorPlace* out, uint32_t capacity) = nullptr;
    // Gathers a sector's objects into a scene with a cull scale, and submits its objects and
    // its height map (of a variant) to one; unset: nothing is drawn.
    void (*gatherSector)(uint32_t slot, RenderScene* scene, float cullScale) = nullptr;
    void (*submitSectorObjects)(uint32_t slot, RenderScene* scene) = nullptr;
    void (*submitSectorHeightMap)(uint32_t slot, RenderScene* scene, int32_t variant) = nullptr;
    // The resident sectors meeting a sphere (relative to the origin) and the resident spots'
    // objects; unset (or a world that streams nothing): false, nothing streamed.
    bool (*shadowWorld)(const Vec4& centre, float radius, RenderShadowWorld& out) = nullptr;
    // The triangles of the road and ground bodies inside an absolute box, three vertices each,
    // at most `capacity`, and the number of bodies that gave any; unset (or no physics): -1.
    int32_t (*groundTriangles)(const Vec4& cornerA, const Vec4& cornerB, Vec4* out, uint32_t capacity,
                               uint32_t* bodies) = nullptr;
    // The loaded font of the world's resources; unset (or none loaded): false, no font.
    bool (*font)(RenderFont& out) = nullptr;
    // The camera the streaming follows; unset (or none): null.
    const Camera* (*streamingCamera)() = nullptr;
    // Lets the district name's display run a frame of `delta` seconds; unset: no name shows.
    void (*updateSectorName)(float delta) = nullptr;

    // The GPS map look's hold on the world.
    // The ocean; unset (or no ocean): false.
    bool (*ocean)(RenderOceanView& out) = nullptr;
    // Points the ocean at the settings it reads, and shows or hides it; unset: no ocean.
    void (*setOceanSettings)(const OceanEffectSettings* settings) = nullptr;
    void (*setOceanDrawn)(bool drawn) = nullptr;
    // Hides the sky dome or shows it again, and sets the sky's fade; unset: no sky.
    void (*setDomeHidden)(bool hidden) = nullptr;
    void (*setSkyFade)(float fade) = nullptr;
    // The earth model's light vector (its "EARTH" node), and setting it; unset: false, no earth.
    bool (*earthVector)(Vec4& out) = nullptr;
    void (*setEarthVector)(const Vec4& vector) = nullptr;
    // Shows the earth model's two parts with their alphas (white) and answers its root; unset
    // (or no resources): false, no earth.
    bool (*showEarth)(uint8_t alpha0, uint8_t alpha1, HierarchyNode** root) = nullptr;
    // Whether the world streams; unset: no.
    bool (*streams)() = nullptr;
    // Sets the far streaming (0 or 1; negative keeps it) and asks for the sectors' or the whole
    // set's refresh; unset: nothing streams.
    void (*refreshStreaming)(int32_t farMode, bool sectors, bool whole) = nullptr;
    // Forces the terrain's detail up everywhere and, with a positive scale, scales the
    // sectors' detail by it; unset: nothing streams.
    void (*forceTerrainDetail)(float sectorScale) = nullptr;
};

RenderWorldSource& GetRenderWorldSource();
