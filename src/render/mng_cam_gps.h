#pragma once
// The GPS map look: while the GPS camera is active and rises through its zoom levels, the
// weather and lighting blend toward the "MAP" configuration, the sky dome fades, the ocean's
// parameters blend toward a flat map look under a coloured fade quad, the world is clipped
// below the sea surface, terrain detail is forced up, the earth model shows and, above the
// top zoom height, a scrolling "space" background; zoom transitions drive a radial blur.

#include "core/vec4.h"
#include "game_system.h"
#include "render/ocean_effect_settings.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/setup_node.h"

#include <cstdint>

class GpsCameraView;
struct RenderOceanView;
class DrawList;
struct Material;
struct HdrConfiguration;
struct WeatherState;

class MngCamGPS : public Manager {
public:
    static constexpr uint32_t kRecordFloats = 18;
    static constexpr uint64_t kSpaceHashcode = 0x33123465CA373333ull;
    static constexpr uint64_t kFadeHashcode = 0x73078865CA37336Dull;
    static constexpr size_t kSpaceBytes = 928;
    static constexpr size_t kFadeBytes = 896;
    static constexpr uint32_t kNoiseSide = 512;
    static constexpr uint32_t kNoiseFormat = 40; // VF_SRGB_L16

    MngCamGPS();
    ~MngCamGPS() override;

    const char* GetName() const override { return "MngCamGPS"; }
    void Update(float elapsed, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    void SetMapClipping(bool enable, bool attach);

    // clamp((value - low) / (high - low), 0, 1); a band of zero height gives 1 at and above
    // it and 0 below, never a division by zero.
    static float ZoomFraction(float value, float low, float high);
    // The detail band's record entries 5 to 8 for the GPS camera's state.
    void ComputeDetailBand(const GpsCameraView& gps, float out[4]) const;
    // The weather service's state and HDR hooks: the working state and HDR values move
    // toward the "MAP" description and HDR configuration as the camera rises.
    static void BlendWeatherState(WeatherState& state);
    static void BlendWeatherHdr(HdrConfiguration& hdr);

    const float* GetOceanRecord() const { return oceanRecord.Floats(); }
    float GetSpaceScroll() const { return spaceScroll; }
    float GetScrollSpeed() const { return scrollSpeed; }
    const float* GetSpaceHeights() const { return spaceHeights; }
    bool IsGpsInactive() const { return gpsInactive != 0; }
    bool IsClipAttached() const { return clipAttached != 0; }
    const ClipPlaneSetupNode& GetClipNode() const { return clipNode; }
    DrawList* GetSpaceList() const { return spaceList; }
    DrawList* GetFadeList() const { return fadeList; }
    Material* GetSpaceMaterial() const { return spaceMaterial; }
    Material* GetFadeMaterial() const { return fadeMaterial; }
    const RuntimeRender2DB& GetSpaceNoise() const { return spaceNoise; }
    uint32_t GetFadeColour() const { return fadeColour; }
    int32_t GetStreamingRange() const { return streamingRange; }

    // Switches. With the display off (the editor's map) nothing of the background is drawn.
    uint8_t display = 1;
    // Set by free ride while the GPS camera zooms between the map and the car.
    uint8_t mapTransition = 0;
    uint8_t spaceEnabled = 1;
    uint8_t streamingByAltitude = 0;
    uint8_t extraOriginUpdate = 0;
    uint8_t extraSectorRefresh = 0;
    uint8_t restoreStreaming = 0;
    // The two inputs that turn the map at the first zoom level, as the input service reads
    // its turn actions each frame (each in the actions' 0.3..0.7 range, left then right). The
    // map does not turn while no input has been pushed.
    struct HeadingInput {
        float left = 0.0f;
        float right = 0.0f;
    };
    void PushHeadingInput(const HeadingInput& input)
    {
        headingInput = input;
        hasHeadingInput = true;
    }

private:
    static GpsCameraView* ActiveGps();
    void CreateResources();
    void ReleaseResources();
    void ApplyStreamingByAltitude(const GpsCameraView& gps);
    void UpdateMapFade(GpsCameraView* gps, const RenderOceanView& ocean);
    HeadingInput headingInput;
    bool hasHeadingInput = false;

    // The blended copy of the ocean's settings the ocean reads while the map is shown.
    OceanEffectSettings oceanRecord;
    float* Record() { return oceanRecord.Floats(); }
    ClipPlaneSetupNode clipNode;
    Vec4 savedEarthVector;
    DrawList* spaceList = nullptr;
    DrawList* fadeList = nullptr;
    RuntimeRender2DB spaceNoise;
    uint8_t* spaceBlock = nullptr;
    Render2DM spaceFile;
    Material* spaceMaterial = nullptr;
    float* spaceParameter = nullptr;
    uint8_t* fadeBlock = nullptr;
    Render2DM fadeFile;
    Material* fadeMaterial = nullptr;
    float spaceScroll = 0.0f;
    float spaceWindow = 0.05f;
    float scrollSpeed = 0.01f;
    uint8_t gpsInactive = 1;
    uint8_t clipAttached = 0;
    float spaceHeights[2] = {};
    uint32_t fadeColour = 0;
    int32_t streamingRange = -1;
};

extern MngCamGPS* gpMngCamGPS;
