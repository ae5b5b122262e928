#pragma once
// Tables of the lamp-glow code: lamp models on render objects, lit-window profiles, objects
// kept dark, self-lit textures, car headlights and the dark radius around scenario spots.

#include "core/matrix44.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct LampModel {
    uint64_t key = 0;
    float position[3] = {};
    float color[3] = {};
    float radius = 0.0f;
};

struct WindowProfile {
    std::string name; // empty: default; "0x...": exact key; else a key prefix
    float values[9] = {};
};

struct HeadlightValues {
    float h[10] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.35f};
    bool configured = false;
};

class InstanceLayer;

// A lamp placed with an instance of a lamp model: the model, the placement (relative to the
// origin at build time) and that origin.
struct PlacedLamp {
    int32_t model = -1;
    Matrix44 matrix;
    Vec4 origin;
};

class LampGlowTables {
public:
    std::vector<LampModel> lampModels;
    std::vector<WindowProfile> windowProfiles;
    std::vector<uint64_t> windowExclusions;
    std::vector<uint64_t> emissiveTextures;
    HeadlightValues headlights;
    float windowSpotRadius = 0.0f;

    void AddEmissiveTexture(uint64_t key) { emissiveTextures.push_back(key); }
    // Replaces the entry of the same key at (nearly) the same position, else appends.
    void AddLampModel(const LampModel& model);
    void SetHeadlights(const float values[10]);
    void SetWindowProfile(const std::string& name, const float values[9]);
    void AddWindowExclusion(uint64_t key) { windowExclusions.push_back(key); }
    void SetWindowSpotRadius(float radius) { windowSpotRadius = radius < 0.0f ? 0.0f : radius; }
    // The lamp model of a hashcode and its index, or null.
    const LampModel* FindLampModel(uint64_t hashcode, int32_t* index) const;
    // Appends a lamp of that model to the layer's lamp list.
    void AddLamp(InstanceLayer& layer, int32_t model, const Matrix44& matrix, const Vec4& origin) const;
    // The profile for an object's name key, or null; cached per key.
    const WindowProfile* FindWindowProfile(uint64_t key);

private:
    std::unordered_map<uint64_t, int32_t> profileCache;
};
extern LampGlowTables gLampGlow;
