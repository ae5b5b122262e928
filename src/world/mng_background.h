#pragma once
// The sky: the dome, a hollow mesh that always surrounds the camera, and the background
// objects, small hierarchies of textured layers (cloud banks, far scenery) that turn slowly
// about their vertical axis. Two period sets hold the objects of the current and the next day
// period and cross-fade with the weather blend; a fixed set holds "RANDOM". Before the dome
// is first drawn its UV seams are welded once and its upper part gets texture coordinates
// that depend on elevation alone.
//
// The process-wide switches below are the render service's debug-panel switches under
// "Background"; the manager reads them every frame when it draws.

#include "core/vec4.h"
#include "game_system.h"
#include "world/gs_world_streaming.h"
#include "world/weather/world_listener.h"

#include <cstdint>

class HierarchyNode;
class RenderInstance;
class RenderScene;
struct Material;
struct Primitive;

struct BackgroundSwitches {
    bool drawClouds = true;        // "Draw background clouds": the layers of the background objects
    bool drawSkyDome = true;       // "Draw sky dome": the dome hierarchy
    bool skyDomeWireframe = false; // "Sky dome wireframe": the dome material drawn as lines
};
inline BackgroundSwitches gBackgroundSwitches;

struct WeatherState;

// One instantiated background hierarchy. Node slots: 0 root, 1 near, 2 far, 3..18 the first
// 16 nodes under the near node, 19..34 the first 16 under the far node.
struct BackgroundObject {
    static constexpr uint32_t kNodes = 35;
    static constexpr uint32_t kChildren = 16;

    HierarchyNode* root = nullptr;
    HierarchyNode* nearNode = nullptr;
    HierarchyNode* farNode = nullptr;
    float colour[4] = {1, 1, 1, 1};
    Vec4 basePositions[kNodes];
    Vec4 currentPositions[kNodes];
    float angles[kNodes] = {};
    float speeds[kNodes] = {};
    uint8_t nearLayerOn = 1;
    uint8_t farLayerOn = 1;

    // The render instance of a node slot (null when the slot has no node or instance).
    RenderInstance* SlotInstance(uint32_t slot) const;
    void Advance(float amount);
    void Place();
};

struct BackgroundObjectSet {
    static constexpr uint32_t kMaxObjects = 8;

    BackgroundObject objects[kMaxObjects];
    uint32_t count = 0;
    const WeatherState* description = nullptr;

    // current = base - origin for every node with an instance.
    void ApplyOrigin(const Vec4& origin);
    // Frees every object back to the sky-dome resources' 3D collection; the count becomes 0.
    void Clear();
};

class MngBackground : public Manager, public WorldListener, public StreamingCallback {
public:
    // The dome instance's hidden flag, as the GPS map look sets it.
    static constexpr uint32_t kFlagHidden = 1u << 2;
    static constexpr uint32_t kFixedSet = 2;

    MngBackground();
    ~MngBackground() override;
    MngBackground(const MngBackground&) = delete;
    MngBackground& operator=(const MngBackground&) = delete;

    const char* GetName() const override { return "BackGround"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    // The post-update of the frame: adds the draws.
    void Draw() override;
    void Release() override;

    void OnDayPeriodChanged(uint32_t period) override { ApplyDayPeriod(int32_t(period)); }
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;

    void ApplyDayPeriod(int32_t period);
    void SetDomeOverride(bool on, uint64_t hashcode);
    bool LoadObject(BackgroundObject& object, const char* name, const float colour[4]);
    void SwapPeriodSets(const WeatherState* current, const WeatherState* next);
    // The dome hierarchy and the far node of every object whose far layer is on (period set A,
    // B, then the fixed set); the debug switches do not apply. The ocean's sky reflection.
    void AddFarLayers(RenderScene* scene) const;
    // Hides or shows the dome's render instance (the GPS map look); nothing without a dome.
    void SetDomeHidden(bool hidden);
    bool IsDomeHidden() const;
    // A dome instantiated elsewhere (tools, tests) in place of the resources' "DOME".
    void UseDome(HierarchyNode* node, Material* material)
    {
        domeNode = node;
        domeMaterial = material;
    }

    // The weld on the LOD-0 geometry of the dome's render instance.
    static void WeldDomeUVs(RenderInstance* instance);
    // The weld of one primitive's vertices (positions: 3 floats each, uvs: 2 floats each).
    static void WeldVertices(uint32_t primitiveIndex, const float* positions, float* uvs, uint32_t count);
    // The speed a node name's key encodes: its trailing decimal digits.
    static float SpeedFromKey(uint64_t key);

    BackgroundObjectSet& Set(uint32_t n) { return n == 0 ? setA : n == 1 ? setB : fixedSet; }
    BackgroundObjectSet* CurrentSet() const { return currentSet; }
    BackgroundObjectSet* NextSet() const { return nextSet; }
    Material* GetDomeMaterial() const { return domeMaterial; }
    HierarchyNode* GetDomeNode() const { return domeNode; }
    bool IsDomeOverride() const { return domeOverride != 0; }
    uint64_t GetOverrideHashcode() const { return overrideHashcode; }

    float rotationTimeScale = 0.005f;
    float backNearPlane = 2.0f;
    float backFarPlane = 1.0e9f;
    // The GPS map look's fade of the period sets (0 .. 1).
    float fade = 1.0f;

private:
    void FillSet(BackgroundObjectSet& set, const WeatherState* description);
    void TintAndTurn(BackgroundObjectSet& set, float alpha, float amount, bool tint);

    Material* domeMaterial = nullptr;
    HierarchyNode* domeNode = nullptr;
    uint8_t domeFillMode = 0;
    uint8_t domeOverride = 0;
    uint64_t overrideHashcode = 0;
    BackgroundObjectSet setA, setB, fixedSet;
    BackgroundObjectSet* currentSet = &setA;
    BackgroundObjectSet* nextSet = &setB;
    bool listening = false;
};

inline MngBackground* gpMngBackground = nullptr;
