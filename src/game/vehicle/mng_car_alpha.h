#pragma once
// Car fading: a vehicle whose alpha is below 1 is drawn into off-screen scenes of its own,
// marked in the stencil buffer with an identifier of its own, and composited back onto the
// screen through a quad that carries the alpha. The manager (one per game mode that uses
// it) owns the 31 fading components; the vehicle side lives in VehicleBase.

#include "game_system.h"
#include "render/render_settings.h"

#include <cstdint>
#include <memory>

class Camera;
class CarAlphaListener;
class DrawList;
class Render2DM;
class RenderScene;
struct Material;

struct CarAlphaComp {
    CarAlphaListener* owner = nullptr;
    Material* material = nullptr;
    float* rectParameter = nullptr;  // x, y, w, h, 1/width, 1/height
    float* alphaParameter = nullptr; // alpha in its first float
    float alpha = 1.0f;
    float rect[4] = {0, 0, 1e-5f, 1e-5f};
    uint32_t stencilRef = 0;
    uint8_t* materialMemory = nullptr; // 992 bytes
    std::unique_ptr<Render2DM> file;
    int32_t renderScene = 43;
    std::unique_ptr<DrawList> quad;
};

class MngCarAlpha : public Manager, public RenderConfigurationChangeListener {
public:
    static constexpr uint32_t kComponents = 31;
    static constexpr uint32_t kMaterialBlock = 992;
    static constexpr uint8_t kFlagEnabled = 1u << 0;

    MngCarAlpha();
    ~MngCarAlpha() override;

    const char* GetName() const override { return "MngCarAlpha"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    // The post-update: composites every held component on screen.
    void Draw() override;
    void Stop() override;
    void Release() override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    int32_t AcquireComp(CarAlphaListener* owner);
    void ReleaseComp(int32_t index);
    int32_t SetAlphaScene(int32_t scene, int32_t index);
    void SetAlphaStencil(int32_t index, Material* material, bool on);

    CarAlphaComp& GetComp(int32_t index) { return comps[index]; }
    bool IsEnabled() const { return (flags & kFlagEnabled) != 0; }
    int32_t GetUsedCount() const { return used; }
    int32_t GetStencilShift() const { return stencilShift; }
    // The render service's scene and scene camera of a row (null without them).
    RenderScene* GetScene(uint32_t row) const;
    Camera* GetSceneCamera(int32_t row) const;

private:
    void ResetAlphaScenes();
    bool BuildComp(uint32_t index);

    uint8_t flags = 0;
    int32_t stencilShift = -1;
    int32_t used = 0;
    int32_t stencilBits[5] = {-1, -1, -1, -1, -1};
    bool listening = false;
    CarAlphaComp comps[kComponents];
};

extern MngCarAlpha* gpMngCarAlpha;
