#pragma once
// The render context: the one object through which the render core talks to the device while
// a frame is drawn. It answers whether a frame can be drawn and ends it; it makes one render
// scene after the other current (targets, viewport, clear, projection, per-scene constants);
// it files the scenes' draw lists, instances and objects into the render buckets and, when
// they flush, binds geometry, makes objects current and issues the draws. It owns the shader
// hash table and selects the shaders of materials, keeps the transform state with its lazily
// derived matrices, owns the constant maps that translate logical constant indices into the
// bound shaders' registers, and animates texture coordinates.

#include "core/matrix44.h"
#include "render/draw_record.h"
#include "render/shader_constant_map.h"
#include "render/shaders/shader_hash_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Material;
struct Bitmap;
struct RenderBucketDefinition;
struct SceneViewport;
struct UvAnimationLink;
class Camera;
class Shader;
class VertexShader;
class PixelShader;
class StaticMaterial;
class RenderScene;
class RenderTarget;
class RenderView;
class RenderInstance;
class DrawList;
struct kaRenderConfig;
struct ShaderDescriptor;
struct RenderSection;
struct ShaderModuleRef;

// The two built-in default materials (registered when the device starts).
constexpr uint64_t kOpaqueDefaultMaterialHashcode = 0xB9BAE7F43DAFE4F6ull;
constexpr uint64_t kBlendedDefaultMaterialHashcode = 0x230588678A67836Dull;

// The six register tables of one constant layout, in the order pixel kind 0, pixel kind 2,
// pixel kind 1, vertex kind 0, vertex kind 2, vertex kind 1. Constants are written through
// the kind 0 tables.
struct ConstantMap {
    static constexpr uint32_t kPixelFloat = 0;
    static constexpr uint32_t kVertexFloat = 3;
    ShaderConstantMap tables[6];
    const ShaderConstantMap& Vertex() const { return tables[kVertexFloat]; }
    const ShaderConstantMap& Pixel() const { return tables[kPixelFloat]; }
};

// Rotation, offset u, offset v, scale u, scale v at position x of the channels of a UV
// animation's "DATA" body. Channels never read past the body; a channel without keys gives 0,
// and a channel whose layout flag has bit 0 set ends the walk (it and the channels after it
// give 0).
void EvaluateUvChannels(const uint8_t* body, size_t bodySize, float x, float out[5]);

// The operations through which the render core reaches its render context, in slot order.
class RenderContextBase {
public:
    virtual ~RenderContextBase() = default;
    virtual bool Shutdown() = 0;
    virtual void BeginScene(RenderScene* scene) = 0;
    virtual int BeginFrame() = 0;
    virtual void EndFrame(bool present) = 0;
    virtual void InvalidateState() = 0;
    virtual void Present() = 0;
    virtual void SetInstance(const Matrix44* world, DrawInstance* instance) = 0;
    virtual void BindPrimitive(DrawRecord* primitive, void* uploadArgument) = 0;
    virtual bool BindHeightmapPrimitive(DrawRecord* primitive) = 0;
    virtual void DrawPrimitive(const DrawRecord* record) = 0;
    virtual void DrawHeightmap(DrawRecord* heightmap, void* levels) = 0;
    virtual bool RegisterMaterial(Material* material) = 0;
    virtual void UnregisterMaterial(Material* material) = 0;
};

class RenderContext final : public RenderContextBase {
public:
    // Bytes of the records carved from the render pool.
    // A shader object is carved whole (its 64-bit record with the virtual table takes more
    // than the 48 bytes of the 32-bit original).
    static constexpr uint32_t kShaderObjectBytes = 80;
    static constexpr uint32_t kConstantLayoutBytes = 22752;
    static constexpr uint32_t kContextRecordBytes = 80; // 76-byte records, 16-byte aligned
    static constexpr uint32_t kMaxBones = 32;
    static constexpr uint32_t kMaxLamps = 111;
    static constexpr uint32_t kMaxVehicleLights = 51;

    // Answers of BeginFrame.
    static constexpr int kFrameDraw = 0;
    static constexpr int kFrameDeviceLost = 1;
    static constexpr int kFrameNoDevice = 2;

    // The derived matrices, each kept plain and transposed until its inputs change.
    enum MatrixId : uint32_t {
        kView,
        kProjection,
        kViewProjection,
        kViewInverse,
        kProjectionInverse,
        kWorld,
        kWorldInverse,
        kWorldView,
        kWorldViewProjection,
        kWorldViewInverse,
        kWorldViewProjectionInverse,
        kNumMatrices
    };

    RenderContext();

    // Forgets the frame state and the pool blocks (the module's start).
    void Reset();
    // Carves the shader hash table, the shader pools, the constant maps and the records from
    // the render pool.
    void Init(const kaRenderConfig& config);
    // The pool bytes Init carves for a configuration.
    static uint64_t PoolBytes(const kaRenderConfig& config);
    // Releases what Init took.
    void ReleasePools();
    // Releases the render core's device objects, the back buffer, the post effects, the
    // registries, the shader objects, the default light and textures and the vertex layouts.
    bool Shutdown() override;
    // Fills every table of the carved maps with -1, then builds maps 0 and 1 (device start).
    void BuildConstantMaps();

    // 0 draw, 1 the device is lost, 2 there is no usable device.
    int BeginFrame() override;
    void EndFrame(bool present) override;
    // Ends the device frame and swaps the double-buffered streams written in it.
    void Present() override;
    void AdvanceFrame();
    void InvalidateState() override;
    uint64_t GetFrameCounter() const { return frameCounter; }

    // Scenes.
    void BeginScene(RenderScene* scene) override;
    void EndScene();
    RenderScene* GetCurrentScene() const { return currentScene; }
    uint32_t GetCurrentBucketId() const { return bucketId; }
    const RenderBucketDefinition* GetCurrentBucket() const { return bucketDefinition; }
    void SetCurrentBucket(uint32_t id, const RenderBucketDefinition* definition);
    // The matrix with which the buckets compute the depth of what they sort.
    const Matrix44& GetDepthMatrix() const { return depthMatrix; }

    // Submission.
    void SubmitDrawList(DrawList* list);
    void SubmitDrawListContent(const DrawListContent& list);
    void SubmitInstance(RenderInstance* instance);
    void SubmitDrawInstance(DrawInstance* instance);
    // An object of an instance, with the caller's data.
    void SubmitObjectPair(RenderInstance* instance, void* data);
    // Every primitive of an object with one material, culled as the reference says.
    void SubmitObject(const DrawObject* object, DrawInstance* reference, Material* material);
    bool IsSphereVisible(const DrawObject* object, const DrawInstance* instance) const;
    // Whether a material is drawn in the current scene.
    bool IsMaterialVisible(const Material* material) const;

    // Drawing (called back by the render buckets).
    void SetInstance(const Matrix44* world, DrawInstance* instance) override;
    void BindPrimitive(DrawRecord* primitive, void* uploadArgument) override;
    bool BindHeightmapPrimitive(DrawRecord* primitive) override;
    void DrawPrimitive(const DrawRecord* record) override;
    void DrawHeightmap(DrawRecord* heightmap, void* levels) override;
    // Height maps: the tile-detail grid of a height-map section placed by `world`, seen by the
    // camera through the view; the grid of an instance whose first level is a height map,
    // with the world streaming's camera (nothing without one).
    void ComputeTileDetail(RenderSection* heightmap, const Matrix44& world, const Camera* camera,
                           const RenderView* view, bool cull, float threshold, uint8_t* grid) const;
    void ComputeInstanceTileDetail(DrawInstance* instance, RenderScene* scene) const;
    // Makes the material current and applies it; false when it is not drawn in this pass.
    bool ApplyMaterial(Material* material);
    Material* GetCurrentMaterial() const { return currentMaterial; }
    void BindTexture(Bitmap* bitmap, uint32_t slot);

    bool RegisterMaterial(Material* material) override;
    void UnregisterMaterial(Material* material) override;
    // Registers the two default materials (when the shader table holds the fallback pair),
    // then creates the default textures.
    void ResolveDefaultMaterials();
    bool HasFallbackShaders() const;

    // Material state through the small tables of the render context.
    void SetBlendMode(uint32_t source, uint32_t destination, uint32_t operation);
    void SetDepthMode(uint32_t mode);
    void SetDepthWriteMode(uint32_t mode);
    void SetCullMode(uint32_t code, bool mirrored);
    void SetAlphaRef(uint32_t value);
    void SetAlphaTest(uint32_t mode, uint32_t reference);
    void SetColorMask(uint32_t bits);
    void SetStencil(uint32_t mode, uint32_t frontFail, uint32_t frontDepthFail, uint32_t frontPass,
                    uint32_t frontFunc, uint32_t reference, uint32_t mask, uint32_t writeMask, uint32_t backFail,
                    uint32_t backDepthFail, uint32_t backPass, uint32_t backFunc);

    // Shaders: binding one makes its constant map current.
    void BindVertexShader(VertexShader* shader);
    void BindPixelShader(PixelShader* shader);

    // Stores the vertex and pixel shader of the material's permutation into its shader slot,
    // trying the variant values 7 to 0 and finally the default material's pair; answers the
    // pixel shader stored. A missing default permutation ends the program.
    PixelShader* ResolveMaterialShaders(Material* material, uint32_t slot);
    // Looks up the vertex shader (key byte 48 = 1) and the pixel shader (byte 48 = 0) of a
    // key for the outputs given; true when every one asked for was found. Byte 48 is 0 after.
    bool FindShaderPair(uint8_t* key, VertexShader** vertexOut, PixelShader** pixelOut) const;
    // The key of a material's first layer (kind 1 or 2) with its special cases; the caller
    // cleared it and set byte 48.
    void BuildPermutationKey(Material* material, uint8_t* key) const;
    // The default shader pair (bytes 40, 41, 48 and the default parameter hashcode); false
    // when the table lacks it.
    bool ResolveDefaultShaderPair();

    // The shader objects of the shader table's permutations. CreateShader takes the next
    // object of its stage's pool (running out ends the program), fills it from the
    // descriptor and the module (which may be missing: the shader then never creates a
    // device module) and enters it in the hash table.
    Shader* CreateShader(const ShaderDescriptor& descriptor, const ShaderModuleRef& module);
    // One object per row of the built-in descriptor table (or of `rows`), then the default
    // shader pair.
    void PreloadShaders();
    void PreloadShaders(const std::vector<ShaderDescriptor>& rows);
    // Unbinds the shaders, empties the hash table and releases every shader object's device
    // module; the pools are empty after it.
    void ResetShaders();
    // ResetShaders, then the pools are forgotten (the module's shutdown).
    void DestroyShaders();
    uint32_t GetNumVertexShaders() const { return usedVertexShaders; }
    uint32_t GetNumPixelShaders() const { return usedPixelShaders; }

    ShaderHashTable& GetShaderHashTable() { return shaderHashTable; }

    // Counts the shader resets: what keeps shader objects of its own compares it to know

    // when they were destroyed and made again.

    uint32_t GetShaderGeneration() const { return shaderGeneration; }
    // The fixed vertex shader of the passes that draw no colour (the second one for materials
    // whose layer asks for it).
    VertexShader* GetDepthOnlyVertexShader(bool second) const;
    VertexShader* GetDefaultVertexShader() const { return defaultVertexShader; }
    PixelShader* GetDefaultPixelShader() const { return defaultPixelShader; }

    // Constant maps. An index of numConstantMap or more is reported and answers map 0.
    const ConstantMap* GetConstantMap(uint32_t index) const;
    void SetCurrentConstantMap(const ConstantMap* map) { currentConstantMap = map; }
    const ConstantMap* GetCurrentConstantMap() const { return currentConstantMap; }
    uint32_t GetNumConstantMaps() const { return numConstantMap; }

    // Transforms and per-scene constants.
    void SetViewMatrix(const Matrix44& view);
    void SetProjectionMatrix(const Matrix44& projection);
    void SetWorldMatrix(const Matrix44& world);
    void InvalidateSceneTransforms();
    void InvalidateObjectTransforms();
    const Matrix44& GetMatrix(MatrixId id, bool transposed);
    // Camera position and view direction in object space, and the animation blend of the
    // current object.
    Vec4 GetObjectCameraPosition();
    Vec4 GetObjectViewDirection();
    Vec4 GetAnimationBlend();
    void SetCameraPosition(const Vec4& position) { cameraPosition = position; }
    uint32_t GetMatrixComputations() const { return matrixComputations; }
    void UploadSceneConstants();
    void ApplyUvAnimations(const DrawInstance* instance);
    DrawInstance* GetCurrentInstance() const { return currentInstance; }
    const Matrix44* GetBonePalette() const { return bonePalette; }

    // The built-in default materials, built on first use.
    static StaticMaterial& GetOpaqueDefaultMaterial();
    static StaticMaterial& GetBlendedDefaultMaterial();

    uint32_t numRegisteredMaterials = 0;

private:
    template <class Shader>
    void PrepareShader(Shader* shader);
    void ComputeMatrix(MatrixId id);
    void WriteMatrix(const ShaderConstantMap& map, uint32_t index, MatrixId id);

    RenderScene* currentScene = nullptr;
    Camera* currentCamera = nullptr;
    RenderView* currentView = nullptr;
    RenderTarget** currentTargets = nullptr;
    SceneViewport* currentViewport = nullptr;
    uint32_t bucketId = 0;
    const RenderBucketDefinition* bucketDefinition = nullptr;
    Material* currentMaterial = nullptr;
    unsigned char* vertexShaderPool = nullptr;
    unsigned char* pixelShaderPool = nullptr;
    uint32_t maxVertexShaders = 0;
    uint32_t usedVertexShaders = 0;
    uint32_t maxPixelShaders = 0;
    uint32_t usedPixelShaders = 0;
    uint32_t shaderGeneration = 0;
    VertexShader* defaultVertexShader = nullptr;
    PixelShader* defaultPixelShader = nullptr;
    const ConstantMap* currentConstantMap = nullptr;
    unsigned char* constantMapBlock = nullptr;
    uint32_t numConstantMap = 0;
    uint32_t usedConstantMaps = 0;
    void* records = nullptr;
    uint32_t numRecords = 0;
    ShaderHashTable shaderHashTable;
    uint64_t frameCounter = 0;

    // Transform state.
    Matrix44 matrices[kNumMatrices][2];
    uint32_t validMatrices = 0; // bit 2 id: plain, bit 2 id + 1: transposed
    Matrix44 depthMatrix;
    Vec4 cameraPosition{0, 0, 0, 1};
    uint32_t matrixComputations = 0;
    DrawInstance* currentInstance = nullptr;
    const Matrix44* bonePalette = nullptr;
    uint32_t numPaletteBones = 0;
    // The primitive last bound, when its layout needs a vertex stream it does not have: its
    // draws are refused.
    const DrawRecord* refusedPrimitive = nullptr;
};

extern RenderContext* gpRenderContext;

// The camera the world streaming streams with (null while there is no streaming manager):
// the camera of the instances' tile-detail grids.
void SetTileDetailStreamingCamera(const Camera* camera);
