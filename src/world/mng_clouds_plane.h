#pragma once
// The high cloud layer: one wide, shallow cone of 64 triangles centred on the camera,
// textured with the noise the noise service assembles every frame and shaded by a material
// built in memory, its cover, sharpness, colour, fade and drift taken from the weather.

#include "game_system.h"
#include "world/weather/world_listener.h"

#include <cstdint>
#include <memory>

class DrawList;
class Render2DM;
struct Material;

class MngCloudsPlane : public Manager, public WorldListener {
public:
    static constexpr uint64_t kMaterialHashcode = 0x44448865CA374444ull;
    static constexpr uint64_t kNoiseHashcode = 0x4C43505F988F9695ull;
    static constexpr uint32_t kMaterialBytes = 960;
    static constexpr uint32_t kVertices = 66;

    MngCloudsPlane();
    ~MngCloudsPlane() override;

    const char* GetName() const override { return "Clouds"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    // The post-update of the frame: hands the cone to "BACK".
    void Draw() override;
    void Release() override;
    void OnLightingChanged(const WeatherState& state) override;

    bool CreateResources();
    bool IsReady() const { return ready != 0; }
    DrawList* GetDrawList() const { return drawList; }
    Material* GetMaterial() const { return material; }
    const float* GetParameter0() const { return parameter0; }
    const float* GetParameter1() const { return parameter1; }

    float driftSpeed[2] = {0, 0};
    float driftOffset[2] = {0, 0};
    float colour[4] = {1, 1, 1, 1};
    float windSpeedLimit = 5.0f;
    float windDriftScale = 0.001f;
    float cover = 0.5f;
    float sharpness = 0.05f;
    float opacifier = 0.0f;
    float alphaStart = 1000.0f;
    float alphaLength = 1000.0f;
    float textureScaleU = 3.0f;
    float textureScaleV = 3.0f;

private:
    DrawList* drawList;
    std::unique_ptr<Render2DM> materialFile;
    uint8_t* materialMemory = nullptr;
    Material* material = nullptr;
    uint8_t ready = 0;
    bool listening = false;
    float* parameter0 = nullptr;
    float* parameter1 = nullptr;
};

inline MngCloudsPlane* gpMngCloudsPlane = nullptr;
