#pragma once
// The system's own night lights: lamp models on render objects (their lamps placed with the
// sectors and found by the level scan), the nearest lamps handed to the renderer, lit-window
// profiles, objects kept dark, self-lit textures, car headlights and the dark radius around
// scenario spots, and the per-draw hooks that hand windows and self-lit surfaces to the shaders.

#include "core/matrix44.h"
#include "world/night_lights_level.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct LightModel {
    uint64_t key = 0;
    float position[3] = {}; // the lamp's offset in the object's own space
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

// A placed lamp: world position (not relative to the floating origin) and its light model
// index, kept as a float.
struct Lamp {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float model = 0.0f;
};

class DrawList;
class InstanceLayer;
class RenderInstance;
struct Material;
struct LampLightRecord;

class LampGlowTables {
public:
    LampGlowTables();

    std::vector<LightModel> lampModels;
    // Changed through AddWindowProfile only: the window hook keeps constants made from them
    // for as long as the profile generation stays.
    std::vector<WindowProfile> windowProfiles;
    std::vector<uint64_t> windowExclusions;
    std::vector<uint64_t> emissiveTextures;
    HeadlightValues headlights;
    float windowSpotRadius = 0.0f;

    void AddEmissiveTexture(uint64_t key) { emissiveTextures.push_back(key); }
    // Replaces the entry of the same key at (nearly) the same offset, else appends.
    void AddLightModel(const LightModel& model);
    void SetHeadlights(const float values[10]);
    void AddWindowProfile(const std::string& name, const float values[9]);
    void AddWindowExclude(uint64_t key) { windowExclusions.push_back(key); }
    void SetWindowSpotRadius(float radius) { windowSpotRadius = radius < 0.0f ? 0.0f : radius; }
    // The light model of a hashcode and its index, or null.
    const LightModel* FindLightModel(uint64_t hashcode, int32_t* index) const;
    // Appends the lamps of one placed instance to the layer's lamp list.
    void PlaceSectorLamps(InstanceLayer& layer, int32_t model, const Matrix44& matrix, const Vec4& originOffset) const;
    // The profile index for an object's name key, or -1; cached per key.
    int32_t FindWindowProfileIndex(uint64_t key);
    // The same for an instance's hashcode, remembered in the instance.
    int32_t FindWindowProfileIndex(RenderInstance& instance);
    // Changes whenever the profiles change (never 0).
    uint32_t GetProfileGeneration() const { return profileGeneration; }
    const WindowProfile* FindWindowProfile(uint64_t key)
    {
        const int32_t i = FindWindowProfileIndex(key);
        return i < 0 ? nullptr : &windowProfiles[size_t(i)];
    }

private:
    // The per-draw lookup: a direct-mapped front of the cache, then the cache itself.
    struct RecentProfile {
        uint64_t key = 0;
        int32_t index = -2; // -2: empty
    };
    static constexpr size_t kRecentProfiles = 4096;
    std::vector<RecentProfile> recentProfiles;
    std::unordered_map<uint64_t, int32_t> profileCache;
    uint32_t profileGeneration = 0;
    int32_t LookUpWindowProfile(uint64_t key);
};
extern LampGlowTables gLampGlow;

// Appends a lamp for every model from `first` on that shares its key, at the model's offset
// through the instance transform plus the origin offset. A first index outside adds nothing.
void PlaceLamps(const std::vector<LightModel>& models, std::vector<Lamp>& lamps, int32_t first,
                const Matrix44& matrix, const Vec4& originOffset);

// The 32 nearest lamps within 150 units of the camera (positions relative to the origin) as
// the renderer's lamp lights; the lists are walked in order.
void FillLampLights(const std::vector<const std::vector<Lamp>*>& lists, const Vec4& origin, const Vec4& camera,
                    LampLightRecord* out);

// A lamp that gets a halo this frame: its distance to the camera, its position relative to the
// origin and its light model.
struct GlowCandidate {
    float distance = 0.0f;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    int32_t model = 0;
};
// The most halos and the glow distance of a NightLights level.
uint32_t GlowLevelHalos(int32_t level);
float GlowLevelDistance(int32_t level);
// The lamps within the level's glow distance, the nearest `GlowLevelHalos` of them (in no
// particular order) when there are more.
void GatherGlowCandidates(const std::vector<const std::vector<Lamp>*>& lists, const Vec4& origin, const Vec4& camera,
                          int32_t level, std::vector<GlowCandidate>& out);
// The shaft material count of a lamp (1..16; 0: no shaft): dimmer from 100 units on, none
// from 150 units or seen from straight above.
int32_t GlowShaftStrength(const GlowCandidate& lamp, const Vec4& camera);
// The halo's matrix: facing the camera, its up side leaning towards the view when steep.
Matrix44 BuildGlowBillboard(const Vec4& position, const Vec4& camera);

// Once per frame from the world service: the headlights first, then the lamp lights.
void UpdateHeadlights();
void UpdateLampLights();
// The halos and shafts of this frame into the "RVNLightGlows" list of the main view; the
// resources are made on first use (a failure turns the glows off for the run).
void DrawLampGlows();
void ReleaseLampGlows();
// What the glows drew with: the list, the halo material (shaft -1) or shaft material n.
const DrawList* GetLampGlowDrawList();
Material* GetLampGlowMaterial(int32_t shaft);
bool HaveLampGlowsFailed();
// Lets the next draw try the resources again (a new run, tests).
void ForgetLampGlowFailure();

Vec4 GetMainViewCameraPosition();

// Whether cars switch their headlights on (configured and dark) and the strength of an unlit
// headlight's lamp material then.
bool AreHeadlightsOn();
float GetHeadlightNightGlow();
// Whether the player holds the high-beam input (the world game mode sets it each frame).
void SetHighBeamHeld(bool held);

// The per-draw hooks of the render buckets: the window constants of the instance drawn (or
// none), then the self-lit constant of the current material; the clear after the draw. The
// window constants are made once per instance and kept while its key, the profile table, the
// lamp intensity and its absolute position stay (the spot answer also while the spot grid and
// radius stay); whether the material lies in a loaded spot bank is kept while no spot bank
// comes or goes, by material for the materials drawn lately and by instance for the material
// it drew last; the texture exclusion is checked on every draw.
void SetWindowConstants(RenderInstance* instance);
void SetEmissiveConstant();
// The self-lit register holds a value of the last draw (the clear writes zeros then, and only
// then): read inline, the clear after a draw without one costs no call.
extern bool gEmissiveConstantSet;
void WriteEmissiveClear();
inline void ClearEmissiveConstant()
{
    if (gEmissiveConstantSet)
        WriteEmissiveClear();
}
// The same with the material about to be drawn given (the hooks take the render context's).
void SetWindowConstants(RenderInstance* instance, Material* material);
void SetEmissiveConstant(Material* material);
// Both before a draw, in their order: what the render buckets' apply hook runs.
void ApplyLampGlows(RenderInstance* instance, Material* material);
bool IsNearWindowSpot(float x, float z);
// Installs the hooks into the render buckets.
void InstallLampGlowHooks();
// Forgets the hooks' written-zero and set flags and the spot grid (a new device, tests).
void ResetLampGlowHookState();
