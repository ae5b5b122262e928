#pragma once
// The sun of a world mode and the glare it causes: the sun core and its halo as screen
// sprites, and a dazzle measured on the device without a read-back. A marker drawn at the
// sun's screen position over the frame's occluders is copied into a 64 x 64 target, which the
// render service reduces to one luminance texel; an eye luminance follows it, a dazzle
// coefficient is derived, and a last pass adds the dazzle to the frame.

#include "core/vec4.h"
#include "game_system.h"
#include "render/render_settings.h"
#include "world/weather/world_listener.h"

#include <cstdint>
#include <memory>

class DrawList;
class Render2DM;
struct Material;

class MngSunFlare : public Manager, public WorldListener, public RenderConfigurationChangeListener {
public:
    // The seven passes, in creation order.
    enum Pass : uint32_t { kHalo, kCore, kMarker, kExtract, kEyeLum, kComputeDazzle, kApplyDazzle, kPasses };
    // The materials, in their build order.
    enum MaterialKind : uint32_t { kMatExtract, kMatMarker, kMatDazzle, kMatCore, kMatHalo, kMatEye, kMatApply, kMaterials };

    MngSunFlare();
    ~MngSunFlare() override;

    const char* GetName() const override { return "SunFlare"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    // The post-update of the frame: hands the seven lists to their scenes.
    void Draw() override;
    void Release() override;
    void OnDayPeriodChanged(uint32_t period) override { ApplyDayPeriod(int32_t(period)); }
    void OnLightingChanged(const WeatherState& state) override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    bool CreateResources();
    void ApplyDayPeriod(int32_t period);
    // The sun's screen position (0 .. 1 from the top left) of this frame.
    void ComputeScreenPosition(float* sx, float* sy) const;
    void BuildDrawLists(float sx, float sy);

    bool IsReady() const { return ready != 0; }
    DrawList* GetDrawList(Pass pass) const { return lists[pass]; }
    Material* GetMaterial(MaterialKind kind) const { return materials[kind]; }
    const float* GetCoreParameter() const { return coreParameter; }
    const float* GetHaloParameter() const { return haloParameter; }
    const float* GetEyeParameter() const { return eyeParameter; }
    const float* GetDazzleParameter() const { return dazzleParameter; }

    uint8_t active = 1;
    float coreColour[4] = {1, 1, 1, 1};
    float haloColour[4] = {1, 1, 1, 1};
    float haloSize = 0.0f;
    float coreSize = 0.0f;
    float markerSize = 0.1f;
    Vec4 sunDirection;
    Vec4 sunPosition;
    float eyeAdaptationRate = 10.5f;
    float dazzleRate = 0.5f;
    float dazzleThreshold = 0.5f;

private:
    bool BuildMaterial(MaterialKind kind);
    void ReleaseResources();

    uint8_t ready = 0;
    bool listening = false;
    DrawList* lists[kPasses] = {};
    Material* materials[kMaterials] = {};
    std::unique_ptr<Render2DM> files[kMaterials];
    uint8_t* memory[kMaterials] = {};
    float* coreParameter = nullptr;
    float* haloParameter = nullptr;
    float* eyeParameter = nullptr;
    float* dazzleParameter = nullptr;
};

inline MngSunFlare* gpMngSunFlare = nullptr;
