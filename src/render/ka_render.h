#pragma once
// The render module: the one object that owns the render device, the render pool from which
// every fixed-capacity render structure is carved at start-up, the frame graph, the bound
// render targets and the default textures, and that runs one frame of rendering. The render
// service fills the configuration record, allocates the pool, then calls Init and StartDevice;
// the game loop calls RenderFrame once per drawn frame; Shutdown tears everything down, which
// saves the pipeline library and cache.

#include "core/ka_base.h"
#include "core/vec4.h"
#include "render/shader_constant_map.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RenderDevice;
class FrameGraph;
class RenderTarget;
class RenderInstance;
class HierarchyNode;
struct Bitmap;
struct Material;
struct RenderBucketDefinition;
struct VertexElement;
struct VertexLayout;
template <class T>
class ObjectPool;

// What the render module carves and builds; the engine defaults below, the render service
// writes its own values before Init.
struct kaRenderConfig {
    uint32_t NumBuckets = 5;
    uint32_t MaxNumLightGroups = 128;
    uint32_t MaxNumMaterialGroups = 500;
    uint32_t MaxNumDrawItems = 1000;
    uint32_t MaxNumGeometryGroups = 1000;
    const RenderBucketDefinition* BucketTable = nullptr; // null: the engine's five buckets
    uint32_t (*BucketSelector)(const Material* material) = nullptr;
    uint32_t FrameGraphSlots[7] = {20, 20, 100, 1000, 50, 50, 100};
    uint32_t HashSize = 10000;
    uint32_t MaxNumHashLinks = 10000;
    uint32_t MaxNumConstantLayouts = 4;
    struct {
        uint32_t MaxNumPS = 10000;
        uint32_t MaxNumVS = 10000;
    } ShaderBinaryCache;
    uint32_t MaxNumContextRecords = 128;
    void* PoolMemory = nullptr;
    uint32_t PoolSize = 0;
    uint32_t ModuleSlots[5] = {100, 100, 600, 1000, 100};
    uint32_t MaxNumInstances = 5000;
    uint32_t MaxNumHierNodes = 5000;
    uint32_t FreeListSizes[2] = {256, 1};
    uint32_t MaxNumPostFXEntries = 32;
    uint32_t ExtraPoolBytes = 0;
    uint32_t MaxNumPrimitiveLinks = 800;
    uint32_t MaxNumBitmapLinks = 64;
    uint32_t MaxNumDrawListLinks = 128;
    uint8_t Flags = 0; // bit 2: the post-effect renderer makes its own screen-sized depth target

    // The values the render service writes (instance and node counts from its configuration).
    void SetRenderServiceValues(uint32_t maxInstances, uint32_t maxHierNodes);
};

// The bytes of one carve of `count` records: a multiple of 16, so that every block of the
// pool stays 16-byte aligned.
constexpr uint64_t RenderPoolBlockSize(uint64_t count, uint64_t recordBytes, uint64_t extraBytes = 0)
{
    return (count * recordBytes + extraBytes + 15) & ~uint64_t(15);
}

// The system's own lights of the frame, filled by the world's lamp lights: the lamps (when
// their intensity is above 0) and the vehicle lights, in world space.
struct LampLightRecord {
    static constexpr uint32_t kMaxLamps = 111;
    static constexpr uint32_t kMaxVehicleLights = 51;
    struct Lamp {
        Vec4 position; // w: the lamp's own value, sent in place of 1
        Vec4 colour;
    };
    struct VehicleLight {
        Vec4 position;
        Vec4 direction;
        Vec4 colour;
    };
    uint32_t numLamps = 0;
    Lamp lamps[kMaxLamps];
    uint32_t numVehicleLights = 0;
    VehicleLight vehicleLights[kMaxVehicleLights];
    float lampIntensity = 0.0f;
    float vehicleLightValue = 0.0f;
    Vec4 vectors[2];
};

class kaRender : public kaBase {
public:
    // Module states.
    static constexpr uint32_t kStateRunning = 0;
    static constexpr uint32_t kStateInitFailed = 1;
    static constexpr uint32_t kStatePoolMisaligned = 3;
    static constexpr uint32_t kStateNoDevice = 4; // the window or the device is gone
    static constexpr uint32_t kNumTargetSlots = 8;
    static constexpr uint32_t kMaxNumVertexLayout = 128;

    kaRender();
    ~kaRender() override;

    // The pool bytes the configuration needs; 0 when they do not fit 32 bits (see the 64-bit form).
    uint32_t ComputePoolSize() const;
    uint64_t ComputePoolSize64() const;
    // A zero-filled block of the render pool; overflowing the pool ends the process.
    void* AllocatePool(uint64_t bytes);
    uint64_t GetPoolUsed() const;
    uint64_t GetPoolCapacity() const;

    // Returns the state (0 on success).
    int32_t Init() override;
    void Shutdown() override;
    // Builds the render device over the system object's window; true when it exists.
    bool StartDevice();
    bool CreateDeviceResources();
    // Re-creates the device-dependent resources for a new back-buffer size.
    bool Resize(uint32_t width, uint32_t height, bool vsync);
    // Runs one frame (draw false: nothing is drawn or presented); returns the state.
    uint32_t RenderFrame(bool draw);
    void EndFrame();

    // Binds a render target (or null) to colour slot 0 to 7; with copy, a target drawing into
    // a 2DB starts from the bitmap's current picture.
    void SetRenderTarget(RenderTarget* target, uint32_t slot, bool copyCurrent);
    void SetRenderTargetAndViewport(RenderTarget* target, uint32_t slot);
    RenderTarget* GetRenderTarget(uint32_t slot) const;
    void UnbindAllTargets();

    // The steps of the render context's shutdown.
    void ReleaseDeviceObjects();
    void ReleaseBackBuffer();
    void ReleasePostFXAtShutdown();
    void ClearRegistries();
    void RemoveDefaultLight();

    void CreateDefaultTextures();
    void ReleaseDefaultTextures();
    Bitmap* GetMissingBitmap() const;
    Bitmap* GetWhiteBitmap() const;

    bool IsFormatBlendable(uint32_t format) const;
    bool IsRenderTargetFormatSupported(uint32_t sampleKind, uint32_t format) const;

    // One device layout per distinct element list (count elements, without the end marker);
    // null when the layout could not be made or the cache is full.
    VertexLayout* GetVertexLayout(const VertexElement* elements, uint32_t count, bool variant);
    void ReleaseVertexLayouts();
    uint32_t GetNumVertexLayouts() const;

    RenderDevice* GetDevice() const { return device.get(); }
    FrameGraph* GetFrameGraph() const { return frameGraph; }
    uint32_t GetState() const { return state; }
    ObjectPool<RenderInstance>& GetInstancePool();
    ObjectPool<HierarchyNode>& GetHierarchyNodePool();

    // The folder of the pipeline cache and user library, instead of the file service's save
    // folder (tests). Takes effect at the next StartDevice.
    void SetPipelineCacheFolder(const std::string& folder) { pipelineCacheFolder = folder; }

    std::function<void()> onFramePresented; // after the frame's drawing, before it ends
    std::function<void()> onFrameEnd;       // at the very end of a drawn frame
    std::function<void()> resizeCallback;   // kept for the render service; never called here
    float detailScale = 1.0f;
    float renderTime = 0.0f;
    kaRenderConfig config;
    // What scenes without vectors of their own send (set by the render service), the two
    // lights vectors and the frame's own lights.
    Vec4 defaultSceneVectors[8];
    Vec4 lightsVectors[2];
    Vec4 lampVector; // the weather's second group of night-lighting values
    LampLightRecord lampLights;

private:
    std::unique_ptr<RenderDevice> device;
    FrameGraph* frameGraph = nullptr;
    uint32_t state = kStateRunning;
    std::string pipelineCacheFolder;
};

// A key of 32 bits over the bytes of an element list (CRC register without final inversion,
// seeded with 0x12F3E481); the variant is its complement.
uint32_t ComputeVertexLayoutKey(const VertexElement* elements, uint32_t count, bool variant);

extern kaRender gKaRender;
