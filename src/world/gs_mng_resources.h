#pragma once
// The shared world resources as the render managers read them: the shadow maps, the earth
// instances of the GPS map, the environment-map targets and cube maps, and the current font.
// The service that loads them is still to come; tests make small targets and fill these.

#include "core/vec4.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class HierarchyNode;
class MngEnvMap;
class Render2DB;
class Render2DM;
class RenderTarget;
struct Material;

struct ShadowResources {
    RenderTarget* exteriorMap = nullptr;
    uint32_t exteriorWidth = 0, exteriorHeight = 0;
    RenderTarget* cockpitMap = nullptr;
    uint32_t cockpitWidth = 0, cockpitHeight = 0;
};

struct EarthInstance {
    HierarchyNode* root = nullptr;
    uint8_t alpha = 255;
    uint8_t colour[3] = {255, 255, 255};
    Vec4 vector;
};

struct EarthResources {
    EarthInstance earth[2];
};

struct CubemapResources {
    void AddManager(MngEnvMap* manager)
    {
        if (std::find(managers.begin(), managers.end(), manager) == managers.end())
            managers.push_back(manager);
    }
    void RemoveManager(MngEnvMap* manager) { managers.erase(std::remove(managers.begin(), managers.end(), manager), managers.end()); }

    Render2DB* captureCubeMap = nullptr;
    RenderTarget* captureTarget = nullptr;
    Render2DB* staticCubeMap = nullptr; // "CUBEMAPB"
    RenderTarget* miniTarget = nullptr;
    Render2DB* sphereMap = nullptr;       // the chrome ball
    Render2DB* sphereParameter = nullptr; // the sphere parameter texture
    std::vector<MngEnvMap*> managers;
};

// One glyph of the font, sizes in atlas pixels.
struct FontGlyph {
    uint8_t code = 0;
    float x = 0, y = 0, width = 0, height = 0;
    float leftOffset = 0;
    float further = 0;
    float advance = 0;
};

struct FontResources {
    bool loaded = false;
    Material* material = nullptr; // texture slot 0: the glyph atlas
    uint32_t glyphCount = 0;
    const FontGlyph* glyphs = nullptr;
    Render2DM* file = nullptr;
};

// The pooled materials that terrain mirrors take a copy of their material into.
struct TerrainResources {
    static constexpr uint32_t kMaterials = 11;

    // The first free material, marked taken; null when all are in use.
    Material* Acquire()
    {
        for (uint32_t i = 0; i < kMaterials; ++i)
            if (materials[i] && !inUse[i]) {
                inUse[i] = true;
                return materials[i];
            }
        return nullptr;
    }
    void Release(Material* material)
    {
        for (uint32_t i = 0; i < kMaterials; ++i)
            if (material && materials[i] == material)
                inUse[i] = false;
    }

    Material* materials[kMaterials] = {};
    bool inUse[kMaterials] = {};
};

class GSMngResources {
public:
    TerrainResources terrain;
    ShadowResources shadow;
    EarthResources earth;
    CubemapResources cubemap;
    FontResources font;
};

inline GSMngResources* gpMngResources = nullptr;
