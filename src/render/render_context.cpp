/*
 * Turns scenes, materials and draw records into calls on the render state cache and the device.
 * Shader objects are built in fixed pools from descriptor rows and found again by hashing a
 * permutation key; a material gets its pair that way, or a default pair when its own is absent.
 * BeginScene sets targets, viewport and matrices, the Submit methods put items into the render
 * buckets, and EndScene flushes the buckets before it drops the scene. SetInstance, ApplyMaterial
 * and the Bind methods leave state behind (bone palette, constant map, refused primitive) that the
 * draw methods read, so they must run before a draw. Init has to come before PreloadShaders, which
 * fills the pools Init allocated.
 */
#include "render/render_context.h"

#include "core/log_repeats.h"
#include "core/logger.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/heightmap_renderer.h"
#include "render/heightmap_tile_detail.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/camera/camera.h"
#include "render/render_buckets.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/shader_fallback_reports.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "render/state_cache.h"
#include "render/stream_buffer.h"
#include "render/text_renderer.h"
#include "render/vulkan/render_device.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/vulkan/bitmap.h"
#include "render/shaders/permutation_hash.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"

#include <cmath>
#include <cstring>
#include <new>

// Points at the first context constructed. It is constant-initialised, so it is already null when
// the constructor of gRenderContext tests it during static initialisation.
RenderContext* gpRenderContext = nullptr;
// SubmitInstance and SubmitObjectPair test their hook before they call it, so a hook may stay
// unset.
DrawHooks gDrawHooks;
LampGlowDrawHooks gLampGlowDrawHooks;

namespace {

// The shader pairs whose fallback to the default material was told already: materials that
// share a missing pair share one report. A new render context starts with none.
LogCauseSet& RenderContextReportedFallbacks()
{
    // Built on the first call, so the constructor of the global gRenderContext can clear it during
    // static initialisation.
    static LogCauseSet reported;
    return reported;
}

// Its constructor claims gpRenderContext unless another context has done so first.
RenderContext gRenderContext;

// Values of the eight-byte field at offset 80 of a permutation key. BuildPermutationKey writes the
// field, and ResolveMaterialShaders reads it back.
constexpr uint64_t kTextureListParameterHashcode = 0x948A357330C13B48ull;
constexpr uint64_t kVegetationParameterHashcode = 0x83078865CACA336Dull;
constexpr uint64_t kHardwareInstancedParameterHashcode = 0xCD453201027C8ABAull;
constexpr uint64_t kHardwareInstancedRewrittenHashcode = 0x73078865CA37336Dull;

// Copies with memcpy because the offset into the byte array need not be aligned for a 64-bit
// access. The caller keeps at + 8 within the key.
void RenderContextPutU64(uint8_t* key, size_t at, uint64_t v)
{
    std::memcpy(key + at, &v, 8);
}

uint64_t RenderContextGetU64(const uint8_t* key, size_t at)
{
    uint64_t v;
    std::memcpy(&v, key + at, 8);
    return v;
}

// The hashcode of a key at one stage, leaving the key as it was.
uint64_t RenderContextStageHash(const uint8_t* key, bool vertex)
{
    uint8_t copy[kPermutationKeySize];
    std::memcpy(copy, key, sizeof(copy));
    // Byte 48 holds the stage, 1 for vertex and 0 for pixel, so one key gives two different
    // hashes.
    copy[48] = vertex ? 1 : 0;
    return ComputePermutationHash(copy, sizeof(copy));
}

// The small tables through which material state codes reach the render state cache.
constexpr uint8_t kContextCullOrdinary[4] = {1, 2, 1, 3};
// The ordinary table with 1 and 2 exchanged; code 3 maps to 3 either way, so mirroring does not
// affect it.
constexpr uint8_t kContextCullMirrored[4] = {2, 1, 2, 3};
// The two tables above joined: entries 0 to 3 are ordinary, 4 to 7 mirrored. Code 0 on a mirrored
// instance reads index 4 and gives 2, the same as kContextCullMirrored[0]. Change all three tables
// together.
constexpr uint8_t kContextCullTable[8] = {1, 2, 1, 3, 2, 1, 2, 3};
// Indexed by a mode from 0 to 3. Modes 0 and 1 give equal values in all three tables, mode 2 keeps
// the depth test with another function, and mode 3 turns the test off. Writes are off for 2 and 3.
constexpr uint8_t kContextDepthFunc[4] = {3, 3, 7, 7};
constexpr uint8_t kContextDepthTest[4] = {1, 1, 1, 0};
constexpr uint8_t kContextDepthWrite[4] = {1, 1, 0, 0};

// Bytes of one element by vertex format.
constexpr uint8_t kContextElementBytes[26] = {12, 8, 4, 4, 16, 8, 12, 16, 0, 4, 8, 8, 8,
                                              4,  4, 4, 2, 4,  4, 8, 12, 12, 4, 8, 8, 0};

// Primitives of n indices by primitive type; 0 draws nothing.
uint32_t ContextPrimitiveCount(uint32_t type, uint32_t n)
{
    // Indices left over from an incomplete primitive are ignored: 7 indices of type 3 give 2
    // primitives. In types 4 and 5 each index after the second adds one, so 7 indices give 5.
    switch (type) {
    case 0: return n;
    case 1: return n / 2;
    // The tests on n here and for types 4 and 5 keep the unsigned subtraction from wrapping to a
    // huge count on short input.
    case 2: return n > 0 ? n - 1 : 0;
    case 3: return n / 3;
    case 4:
    case 5: return n > 1 ? n - 2 : 0;
    case 6: return n / 4;
    default: return 0;
    }
}

// The texture of the 2DB attached to a target, null without one.
VulkanTexture* ContextAttachedTexture(const RenderTarget* target)
{
    // Any link of the chain from target to file to bitmap may be missing. The bitmap section is
    // tested before GetBitmap is called.
    Render2DB* file = target ? target->GetRender2DB() : nullptr;
    Bitmap* bitmap = file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    return bitmap ? bitmap->GetTexture() : nullptr;
}

} // namespace

// Lets a shader pair that was already reported be reported again. PreloadShaders calls it too,
// because a refilled table may lack different pairs.
void ForgetReportedShaderFallbacks()
{
    RenderContextReportedFallbacks().Clear();
}

RenderContext::RenderContext()
{
    ForgetReportedShaderFallbacks();
    // A second context trips the assertion; where execution goes on after that, the first one
    // remains the global.
    ASSERT(gpRenderContext == nullptr);
    if (!gpRenderContext)
        gpRenderContext = this;
}

StaticMaterial& RenderContext::GetOpaqueDefaultMaterial()
{
    // One material for the whole process, built on the first call. It is compared by address in
    // ResolveMaterialShaders, so all users must get it from here.
    static StaticMaterial material(0, kOpaqueDefaultMaterialHashcode);
    return material;
}

StaticMaterial& RenderContext::GetBlendedDefaultMaterial()
{
    static StaticMaterial material(1, kBlendedDefaultMaterialHashcode);
    return material;
}

// Either output may be null to leave that stage out of the search. The result is true when all
// requested stages are found; on false, one output can still be set. Byte 48 of the caller's key
// is overwritten and keeps the stage looked up last.
bool RenderContext::FindShaderPair(uint8_t* key, VertexShader** vertexOut, PixelShader** pixelOut) const
{
    bool found = true;
    if (vertexOut) {
        key[48] = 1;
        Shader* shader = shaderHashTable.Find(ComputePermutationHash(key, kPermutationKeySize));
        *vertexOut = shader && shader->IsVertexShader() ? static_cast<VertexShader*>(shader) : nullptr;
        // The stage check above guards the cast: a hash that leads to a shader of the other stage
        // counts as not found.
        found = found && *vertexOut;
    }
    if (pixelOut) {
        key[48] = 0;
        Shader* shader = shaderHashTable.Find(ComputePermutationHash(key, kPermutationKeySize));
        *pixelOut = shader && !shader->IsVertexShader() ? static_cast<PixelShader*>(shader) : nullptr;
        found = found && *pixelOut;
    }
    return found;
}

// Fills the key from the raw bytes of the material's first layer. Without a layer, or with a kind
// other than the two handled, the key stays as the caller passed it, with no parameter hashcode
// added. Bytes 0 and 1 are left alone, since ResolveMaterialShaders uses byte 1 for its variants.
void RenderContext::BuildPermutationKey(Material* material, uint8_t* key) const
{
    MaterialLayer* layer = material->GetLayer(0);
    if (!layer)
        return;
    uint8_t* l = layer->Bytes();
    if (layer->kind == kLayerTextureList) {
        key[4] = l[4];
        key[40] = l[56];
        key[41] = l[57];
        RenderContextPutU64(key, 80, kTextureListParameterHashcode);
        return;
    }
    if (layer->kind != kLayerSingleTexture)
        return;
    // For this kind the byte is the number of texture slots in use, counted now, so filling or
    // emptying a slot changes which shader is selected.
    key[4] = uint8_t(CountUsedSlots(layer->GetTextureSlot(0)));
    // In this branch the copied key bytes lie 16 further on in the layer: key byte 5 comes from
    // layer byte 21, byte 32 from 48, byte 47 from 63. The layer's layout must not move without
    // these offsets.
    for (uint32_t k = 5; k <= 25; ++k)
        key[k] = l[k + 16];
    key[32] = l[48];
    key[37] = l[53];
    for (uint32_t k = 40; k <= 47; ++k)
        key[k] = l[k + 16];
    const uint64_t h = layer->parameterHashcode;
    RenderContextPutU64(key, 80, h);
    // The remaining work depends on the parameter hashcode. These cases derive or override key
    // bytes after the plain copy above, so they have to run after it.
    switch (h) {
    case 0x1010101010101010ull:
        key[20] = 4;
        key[6] = 15;
        break;
    case 0x183157B81C6C7357ull:
        // With key bytes 41 and 45 both 1 this gives 2. If both are 0 but byte 9 is set, the
        // result is raised to 1.
        key[20] = uint8_t(key[41] + key[45]);
        if (key[20] == 0 && key[9] != 0)
            key[20] = 1;
        break;
    case 0xB39C35015789E65Cull:
        // With byte 40 at 1, a set byte 41, 43 or 9 makes this 2; several of them together still
        // add just one.
        key[20] = (key[41] || key[43] || key[9]) ? uint8_t(key[40] + 1) : key[40];
        break;
    case 0xCAB12190A00D5C4Eull:
        // Clearing these bytes makes materials that differ only in them share one hash, and so one
        // shader pair, while byte 12 is 0.
        if (key[12] == 0)
            key[42] = key[44] = key[23] = 0;
        break;
    case kHardwareInstancedParameterHashcode:
        // The rewrite is permanent: the next selection sees the new family.
        l[56] = l[57] = l[58] = 1;
        // Layer bytes and key bytes are changed alike, so a later selection, which takes the
        // default case, copies the same ones and arrives at the same hashcode.
        layer->parameterHashcode = kHardwareInstancedRewrittenHashcode;
        key[40] = key[41] = key[42] = 1;
        RenderContextPutU64(key, 80, kHardwareInstancedRewrittenHashcode);
        material->flags &= ~4u;
        break;
    case 0xD5013ED0DB79BAEDull:
        // Fixed values that replace whatever was copied from the layer, including the slot count
        // in byte 4.
        key[21] = 1;
        key[22] = 0;
        key[23] = 1;
        key[20] = 1;
        key[4] = 1;
        break;
    case 0xD5013ED0DB79DACBull:
        // Bytes 40 and 41 count once between them and byte 9 once, so the result runs from 0 to 2.
        // With all three set it is 2, not 3.
        key[20] = uint8_t((key[40] || key[41] ? 1 : 0) + (key[9] ? 1 : 0));
        break;
    default:
        break;
    }
}

// Chooses a material's shader pair for one slot, stores both and returns the pixel shader. The
// exact key is tried first, then the variants from 7 down to 0 in byte 1, then the default pair. A
// null material or a slot out of range returns null and changes nothing.
PixelShader* RenderContext::ResolveMaterialShaders(Material* material, uint32_t slot)
{
    Material* param_1 = material;
    ASSERT(param_1);
    if (!material || slot >= kMaxMaterialShaderSlots)
        return nullptr;
    material->vertexShaders[slot] = nullptr;
    material->pixelShaders[slot] = nullptr;

    uint8_t key[kPermutationKeySize] = {};
    key[48] = 1;
    if (material->layerCount > 0)
        BuildPermutationKey(material, key);
    else
        RenderContextPutU64(key, 80, kDefaultParameterHashcode);
    // Read from the key rather than the layer, so this test sees the hashcode that
    // BuildPermutationKey settled on and also works for a material without layers.
    if (RenderContextGetU64(key, 80) == kVegetationParameterHashcode)
        key[22] = 1;

    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    bool found = FindShaderPair(key, &vs, &ps);
    // Both stages must exist under the same variant. If just one is found the search goes on, and
    // the next try overwrites both pointers, so stages of different variants are not mixed.
    for (int variant = 7; !found && variant >= 0; --variant) {
        key[1] = uint8_t(variant);
        found = FindShaderPair(key, &vs, &ps);
    }
    if (!found) {
        // The reported hashes are those of the base key, with the variant byte at zero.
        key[0] = key[1] = 0;
        // Materials that share a missing shader pair share one report, not one per material.
        const uint64_t vsHash = RenderContextStageHash(key, true);
        const uint64_t psHash = RenderContextStageHash(key, false);
        const uint64_t parameterHash = RenderContextGetU64(key, 80);
        if (RenderContextReportedFallbacks().First(LogCauseSet::Combine({vsHash, psHash, parameterHash})))
            LOG_WARN("Failed to load material shader(s) VS: %p PS: %p (parameter hashcode: %p); default material will "
                     "be used\n",
                     reinterpret_cast<void*>(uintptr_t(vsHash)), reinterpret_cast<void*>(uintptr_t(psHash)),
                     reinterpret_cast<void*>(uintptr_t(parameterHash)));
        // Starts from an empty key so that nothing of the failed material's bytes reaches the
        // default lookup.
        uint8_t fallback[kPermutationKeySize] = {};
        fallback[48] = 1;
        RenderContextPutU64(fallback, 80, kDefaultParameterHashcode);
        // The opaque default material takes the permutation with byte 40 set. All other materials,
        // the blended default included, take the one with it clear.
        if (material == GetOpaqueDefaultMaterial().GetMaterial())
            fallback[40] = 1;
        const bool bFoundPermutations = FindShaderPair(fallback, &vs, &ps);
        // Nothing is left to fall back on after this pair, so the shader table must contain it.
        ASSERT_FATAL(bFoundPermutations);
    }
    material->vertexShaders[slot] = vs;
    material->pixelShaders[slot] = ps;
    return ps;
}

// Looks up the pair used as the context's defaults, with bytes 40 and 41 both set, which is a
// different key from the fallbacks above. A missing stage is stored as null and makes the result
// false.
bool RenderContext::ResolveDefaultShaderPair()
{
    uint8_t key[kPermutationKeySize] = {};
    key[40] = key[41] = key[48] = 1;
    RenderContextPutU64(key, 80, kDefaultParameterHashcode);
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    const bool bFoundDefaultShaders = FindShaderPair(key, &vs, &ps);
    ASSERT(bFoundDefaultShaders);
    defaultVertexShader = vs;
    defaultPixelShader = ps;
    return bFoundDefaultShaders;
}

// Forgets all borrowed pointers without deleting what they point to. ReleasePools also destroys
// any shader objects still alive.
void RenderContext::Reset()
{
    currentScene = nullptr;
    currentCamera = nullptr;
    currentView = nullptr;
    currentTargets = nullptr;
    currentViewport = nullptr;
    currentMaterial = nullptr;
    currentInstance = nullptr;
    bonePalette = nullptr;
    bucketId = 0;
    bucketDefinition = nullptr;
    gStateCache.SetFrameBegun(false);
    frameCounter = 0;
    numRegisteredMaterials = 0;
    ReleasePools();
}

// Totals the five blocks that Init allocates. Each term must match its AllocatePool call there, so
// a pool added or resized in one place has to change in the other.
uint64_t RenderContext::PoolBytes(const kaRenderConfig& config)
{
    // The hash table's nodes are its buckets plus its overflow links: 1000 buckets with 500 links
    // need 1500 nodes. The cast keeps the sum from wrapping at 32 bits.
    return RenderPoolBlockSize(uint64_t(config.HashSize) + config.MaxNumHashLinks, sizeof(ShaderHashTable::Node)) +
           RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumVS, kShaderObjectBytes) +
           RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumPS, kShaderObjectBytes) +
           RenderPoolBlockSize(config.MaxNumConstantLayouts, kConstantLayoutBytes) +
           RenderPoolBlockSize(config.MaxNumContextRecords, kContextRecordBytes);
}

// Takes the pool blocks and records their capacities; no shader object exists yet afterwards. Must
// run before PreloadShaders, because with a capacity of zero the first shader would already count
// as too many.
void RenderContext::Init(const kaRenderConfig& config)
{
    auto* nodes = static_cast<ShaderHashTable::Node*>(gKaRender.AllocatePool(
        RenderPoolBlockSize(uint64_t(config.HashSize) + config.MaxNumHashLinks, sizeof(ShaderHashTable::Node))));
    shaderHashTable.Init(nodes, config.HashSize, config.MaxNumHashLinks);
    // The shader objects are built in these blocks with the shader preload; the constant maps
    // when the device starts.
    vertexShaderPool = static_cast<unsigned char*>(
        gKaRender.AllocatePool(RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumVS, kShaderObjectBytes)));
    pixelShaderPool = static_cast<unsigned char*>(
        gKaRender.AllocatePool(RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumPS, kShaderObjectBytes)));
    maxVertexShaders = config.ShaderBinaryCache.MaxNumVS;
    maxPixelShaders = config.ShaderBinaryCache.MaxNumPS;
    // Both counters index the next free slot. Slots are handed out in order and given back all at
    // once by ResetShaders.
    usedVertexShaders = usedPixelShaders = 0;
    constantMapBlock = static_cast<unsigned char*>(
        gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumConstantLayouts, kConstantLayoutBytes)));
    numConstantMap = config.MaxNumConstantLayouts;
    usedConstantMaps = 0;
    records = gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumContextRecords, kContextRecordBytes));
    numRecords = config.MaxNumContextRecords;
}

// Forgets the pool blocks and sets their capacities to zero; the memory itself is not freed here.
// Init must run again before anything is created.
void RenderContext::ReleasePools()
{
    // Shader objects still alive (a module started again without its shutdown) give their
    // device modules back first.
    if (usedVertexShaders || usedPixelShaders)
        ResetShaders();
    // Follows the reset above, which still needs the pool pointers and the used counts to walk the
    // live shaders.
    maxVertexShaders = maxPixelShaders = 0;
    shaderHashTable.Init(nullptr, 0, 0);
    vertexShaderPool = pixelShaderPool = nullptr;
    records = nullptr;
    constantMapBlock = nullptr;
    currentConstantMap = nullptr;
    numConstantMap = usedConstantMaps = 0;
    numRecords = 0;
}

// Tears down in order: device objects and registries first, then shaders while their pools are
// still known, then the buckets and the pools. DestroyShaders leaves the used counts at zero, so
// ReleasePools does not reset the shaders a second time.
bool RenderContext::Shutdown()
{
    gKaRender.ReleaseDeviceObjects();
    gKaRender.ReleaseBackBuffer();
    gKaRender.ReleasePostFXAtShutdown();
    gKaRender.ClearRegistries();
    DestroyShaders();
    gRenderBuckets.Clear();
    ReleasePools();
    gKaRender.RemoveDefaultLight();
    gKaRender.ReleaseDefaultTextures();
    gKaRender.ReleaseVertexLayouts();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shader objects

namespace {

// CreateShader and ContextReleaseShaders both step through the pools by kShaderObjectBytes. These
// checks keep neighbouring objects from overlapping or losing their alignment.
static_assert(sizeof(VertexShader) <= RenderContext::kShaderObjectBytes, "a vertex shader fits its pool slot");
static_assert(sizeof(PixelShader) <= RenderContext::kShaderObjectBytes, "a pixel shader fits its pool slot");
static_assert(alignof(VertexShader) <= 16 && alignof(PixelShader) <= 16, "pool slots are 16-byte aligned");
static_assert(RenderContext::kShaderObjectBytes % 16 == 0, "pool slots keep their 16-byte alignment");

// The families whose vertex shaders also take the world-view matrix.
bool ContextFamilyTakesWorldView(const char* family)
{
    // Matches the exact, case-sensitive name. A null family gives false.
    return family && (std::strcmp(family, "Avatar") == 0 || std::strcmp(family, "VehicleInterior") == 0 ||
                      std::strcmp(family, "Lighting") == 0);
}

// Destroys the first `used` objects of a pool but keeps its memory for reuse. The type must be the
// one the pool was filled with. A null pool does nothing, and without a device the device shader
// is just forgotten.
template <class ShaderType>
void ContextReleaseShaders(unsigned char* pool, uint32_t used)
{
    RenderCoreDevice* device = GetCoreDevice();
    for (uint32_t i = 0; pool && i < used; ++i) {
        unsigned char* slot = pool + size_t(i) * RenderContext::kShaderObjectBytes;
        // The objects were made by placement new in raw bytes, so the cast pointer goes through
        // std::launder before it may be used as a shader.
        auto* shader = std::launder(reinterpret_cast<ShaderType*>(slot));
        if (shader->deviceShader && device)
            device->DestroyShader(shader->deviceShader);
        shader->deviceShader = nullptr;
        shader->~ShaderType();
    }
}

} // namespace

// Builds one shader in the next free pool slot and enters it in the hash table. Stage 1 makes a
// vertex shader, any other value a pixel shader. The pool owns the object, so callers must not
// delete it.
Shader* RenderContext::CreateShader(const ShaderDescriptor& descriptor, const ShaderModuleRef& module)
{
    const ShaderReflection* reflection = GetShaderBinaryCache().GetReflection(descriptor);
    Shader* shader = nullptr;
    if (descriptor.stage == 1) {
        // Tested before the placement below, which would otherwise write past the end of the pool
        // block.
        if (usedVertexShaders >= maxVertexShaders)
            FATAL("Ran out of Vertex shaders! Consider increasing the pool size to avoid hitting this issue (see "
                  "kaRenderConfig::ShaderBinaryCache::MaxNumVS)");
        auto* vs = new (vertexShaderPool + size_t(usedVertexShaders++) * kShaderObjectBytes) VertexShader();
        // The families that take the world-view matrix get bit 0x10 on top of the descriptor's own
        // flags: 0x03 becomes 0x13.
        vs->parameterFlags = descriptor.vsParamFlags | (ContextFamilyTakesWorldView(descriptor.family) ? 0x10u : 0u);
        vs->parameterFlags2 = descriptor.vsParamFlags2;
        shader = vs;
    } else {
        if (usedPixelShaders >= maxPixelShaders)
            FATAL("Ran out of Pixel shaders! Consider increasing the pool size to avoid hitting this issue (see "
                  "kaRenderConfig::ShaderBinaryCache::MaxNumPS)");
        auto* ps = new (pixelShaderPool + size_t(usedPixelShaders++) * kShaderObjectBytes) PixelShader();
        ps->parameterFlags = descriptor.psParamFlags;
        ps->parameterFlags2 = descriptor.psParamFlags2;
        shader = ps;
    }
    const uint32_t param_1 = descriptor.constantMap;
    // PrepareShader later looks up the constant map by this index, so it must lie below the number
    // of maps Init allowed for.
    ASSERT(param_1 < numConstantMap);
    shader->constantMap = param_1;
    shader->hashcode = descriptor.hashcode;
    shader->reflection = reflection;
    // No device shader is made here; PrepareShader creates it when the shader is first bound.
    shader->Init(module.code, module.size);
    // FindShaderPair reaches this shader only if the descriptor's hashcode equals the hash of a
    // permutation key with the matching stage in byte 48.
    shaderHashTable.Insert(descriptor.hashcode, shader);
    return shader;
}

void RenderContext::PreloadShaders()
{
    PreloadShaders(GetBuiltInShaderDescriptorTable().Rows());
}

// Appends a shader for each row to whatever the pools already hold, so to replace the set call
// ResetShaders first. Init must have set the capacities; after DestroyShaders or ReleasePools they
// are zero and a first row would be fatal.
void RenderContext::PreloadShaders(const std::vector<ShaderDescriptor>& rows)
{
    ShaderBinaryCache& cache = GetShaderBinaryCache();
    ForgetReportedShaderFallbacks();
    for (const ShaderDescriptor& row : rows)
        CreateShader(row, cache.GetShader(row));
    // Has to follow the loop, since it searches the table the loop fills.
    ResolveDefaultShaderPair();
}

// Destroys all shader objects but keeps the pools, so PreloadShaders can fill them again. The
// state cache and the hash table let go of the shaders first, so that neither is left with a
// pointer to a destroyed object.
void RenderContext::ResetShaders()
{
    gStateCache.UnbindShaders();
    shaderHashTable.Reset();
    ContextReleaseShaders<VertexShader>(vertexShaderPool, usedVertexShaders);
    ContextReleaseShaders<PixelShader>(pixelShaderPool, usedPixelShaders);
    usedVertexShaders = usedPixelShaders = 0;
    // Changes with each reset, so a generation number noted earlier no longer matches once the
    // shaders are gone.
    ++shaderGeneration;
    defaultVertexShader = nullptr;
    defaultPixelShader = nullptr;
    // The built-in materials outlive the shader objects; they select theirs again when they
    // are registered.
    for (Material* material : {GetOpaqueDefaultMaterial().GetMaterial(), GetBlendedDefaultMaterial().GetMaterial()}) {
        for (uint32_t slot = 0; material && slot < kMaxMaterialShaderSlots; ++slot) {
            material->vertexShaders[slot] = nullptr;
            material->pixelShaders[slot] = nullptr;
        }
    }
}

// Unlike ResetShaders this gives up the pools too. With the capacities at zero, no shader can be
// created until Init has run again.
void RenderContext::DestroyShaders()
{
    ResetShaders();
    vertexShaderPool = pixelShaderPool = nullptr;
    maxVertexShaders = maxPixelShaders = 0;
}

// ---------------------------------------------------------------------------------------------
// Frames

int RenderContext::BeginFrame()
{
    RenderDevice* device = gKaRender.GetDevice();
    // Drawing is possible only on kFrameDraw. A missing device is told apart from a lost one, and
    // neither starts a frame.
    if (!device || !device->GetDevice())
        return kFrameNoDevice;
    if (device->IsDeviceLost())
        return kFrameDeviceLost;
    gStateCache.ForgetVertexLayout();
    // Several calls without an EndFrame between them start the device frame once; EndFrame clears
    // the flag.
    if (!gStateCache.IsFrameBegun()) {
        device->BeginFrame();
        gStateCache.SetFrameBegun(true);
    }
    return kFrameDraw;
}

// Finishes the drawing of a frame. Queued text is drawn last, after the viewport is widened to the
// full output, because a scene may have left a smaller one. Without a size or a device the
// viewport stays as it is.
void RenderContext::EndFrame(bool present)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        DeviceViewport viewport;
        viewport.width = float(gpRender ? gpRender->width : 0);
        viewport.height = float(gpRender ? gpRender->height : 0);
        if (viewport.width > 0 && viewport.height > 0)
            device->SetViewport(viewport);
    }
    gTextRenderer.DrawQueued();
    gStateCache.SetFrameBegun(false);
    // When the frame is not presented, the cached defaults, samplers and textures are put back
    // here, so its state does not carry over into what is drawn next.
    if (!present) {
        gStateCache.ReloadDefaults();
        gStateCache.ResetSamplers();
        gStateCache.UnbindTextures();
    }
}

void RenderContext::Present()
{
    gKaRender.EndFrame();
    // Comes after EndFrame, because the frame being ended still refers to the stream data written
    // for it.
    SwapFrameStreamBuffers();
}

void RenderContext::AdvanceFrame()
{
    // Counts even while there is no device.
    ++frameCounter;
    if (RenderDevice* device = gKaRender.GetDevice())
        device->AdvanceFrame();
}

// Drops what is remembered about the bound pipeline, shaders and textures, for use when the
// device's bindings may no longer match it. The vertex layout is not included; BeginFrame forgets
// that one.
void RenderContext::InvalidateState()
{
    if (RenderDevice* device = gKaRender.GetDevice())
        device->InvalidatePipelineBinding();
    gStateCache.ForgetShaders();
    gStateCache.ForgetTextures();
}

// ---------------------------------------------------------------------------------------------
// Scenes

void RenderContext::BeginScene(RenderScene* scene)
{
    currentScene = scene;
    // A null scene clears currentScene and leaves camera, view, targets and viewport as they were.
    if (!scene)
        return;
    RenderCoreDevice* device = GetCoreDevice();
    currentCamera = scene->camera;
    // Points into the scene itself. EndScene clears currentScene but not this pointer, and
    // IsSphereVisible reads it, so the scene must outlive any later visibility test or be replaced
    // by another BeginScene.
    currentView = &scene->view;
    currentTargets = scene->targets;
    currentViewport = scene->viewport;
    // The buckets sort by depth in the camera's view space.
    depthMatrix = currentCamera ? currentCamera->view : Matrix44();

    // Targets.
    gStateCache.UnbindTextures();
    const bool copyCurrent = (scene->passMask & 0x10) != 0;
    // All target slots are set, the empty ones to null, so no target of an earlier scene stays
    // bound. Slot 0 falls back to the back buffer.
    if (currentTargets) {
        for (uint32_t slot = 0; slot < kaRender::kNumTargetSlots; ++slot) {
            RenderTarget* target = currentTargets[slot];
            if (slot == 0 && !target)
                target = RenderTarget::GetBackBuffer();
            gKaRender.SetRenderTarget(target, slot, copyCurrent);
        }
    } else {
        gKaRender.SetRenderTarget(RenderTarget::GetBackBuffer(), 0, copyCurrent);
        for (uint32_t slot = 1; slot < kaRender::kNumTargetSlots; ++slot)
            gKaRender.SetRenderTarget(nullptr, slot, false);
    }

    // Viewport and clear.
    RenderTarget* first = currentTargets && currentTargets[0] ? currentTargets[0] : RenderTarget::GetBackBuffer();
    if (device && currentViewport) {
        const float w = first ? float(first->GetWidth()) : 0.0f;
        const float h = first ? float(first->GetHeight()) : 0.0f;
        DeviceViewport viewport;
        // The scene's viewport is given in fractions of the first target. On a target 1920 wide, x
        // = 0.5 and width = 0.5 become 960 and 960.
        viewport.x = currentViewport->x * w;
        viewport.y = currentViewport->y * h;
        viewport.width = currentViewport->width * w;
        viewport.height = currentViewport->height * h;
        device->SetViewport(viewport);
    }
    // Opens all four channels, so a mask left by an earlier material does not carry over into this
    // scene.
    gStateCache.SetColorWriteMask(true, true, true, true);
    if (device && currentViewport && currentViewport->clearFlags) {
        // Bits 1, 2 and 4 become the last three switches of Clear, so a value of 5 sets the first
        // and the third. This runs once the targets and the viewport are in place.
        const uint32_t flags = currentViewport->clearFlags;
        device->Clear(currentViewport->clearColour, 1.0f, 0, flags & 1, (flags & 2) != 0, (flags & 4) != 0);
    }

    // Projection and view.
    scene->view.UpdateProjection();
    if (currentCamera) {
        // Half the field of view, in radians, gives the scale. At 90 degrees the tangent is 1, so
        // an aspect of 2 yields 0.5 across and 1 upwards.
        const float t = std::tan(currentCamera->fov * 0.5f);
        // A zero angle or aspect would divide by zero; the scale from UpdateProjection then stays.
        if (t != 0.0f && currentCamera->aspect != 0.0f)
            scene->view.SetProjectionScale(1.0f / t / currentCamera->aspect, 1.0f / t);
    }
    // Copied after the scale is set, so the matrix includes it. An orthographic scene takes its
    // own projection instead.
    matrices[kProjection][0] = scene->IsOrthographic() ? *scene->view.GetOrthoProjection() : scene->view.projection;
    matrices[kView][0] = currentCamera ? currentCamera->view : Matrix44();
    // Row 3 of the camera's world matrix is its position; w is forced to 1 below whatever the
    // matrix holds there.
    cameraPosition = currentCamera ? currentCamera->world.row[3] : Vec4{0, 0, 0, 1};
    cameraPosition.w = 1.0f;
    // Must come after the new matrices are stored and before the upload, or products of the old
    // matrices could be sent.
    InvalidateSceneTransforms();
    UploadSceneConstants();
}

void RenderContext::SetCurrentBucket(uint32_t id, const RenderBucketDefinition* definition)
{
    bucketId = id;
    bucketDefinition = definition;
}

// The flush runs while currentScene is still set, because drawing reads its pass bits, for
// instance to choose the cull side. Only then are the targets copied to their bitmaps, unless pass
// bit 0x20 asks for no copies.
void RenderContext::EndScene()
{
    gRenderBuckets.Flush();
    bucketDefinition = nullptr;
    RenderScene* scene = currentScene;
    if (scene && !(scene->passMask & 0x20)) {
        if (RenderCoreDevice* device = GetCoreDevice()) {
            for (uint32_t slot = 0; slot < kaRender::kNumTargetSlots; ++slot) {
                RenderTarget* target = gKaRender.GetRenderTarget(slot);
                // An empty slot gives null here, so the code below does not touch a null target.
                VulkanTexture* attached = ContextAttachedTexture(target);
                // A target that draws into its bitmap's own texture has nothing to copy.
                if (attached && attached != target->GetTexture())
                    device->CopyRenderTargetToTexture(target->GetTexture(), attached, 0);
            }
        }
    }
    // Keeps this scene's clip planes from cutting the next one.
    gStateCache.SetClipPlaneEnable(0);
    currentScene = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Submission

bool RenderContext::IsMaterialVisible(const Material* material) const
{
    // Flag 0x08 hides a material everywhere. Outside a scene nothing else is tested; within one,
    // the material's bucket must also be enabled.
    if (!material || (material->flags & 0x08))
        return false;
    return !currentScene || currentScene->IsBucketEnabled(material->bucketId);
}

void RenderContext::SubmitDrawList(DrawList* list)
{
    if (list && list->IsCreated())
        SubmitDrawListContent(list->GetContent());
}

void RenderContext::SubmitDrawListContent(const DrawListContent& list)
{
    // The list's arrays run in parallel, one entry per primitive, and any of them may be absent. A
    // missing material becomes the blended default, a missing matrix a default one, and a missing
    // primitive is skipped.
    for (uint32_t i = 0; i < list.numPrimitives; ++i) {
        Material* material = list.materials ? list.materials[i] : nullptr;
        if (!material)
            material = GetBlendedDefaultMaterial().GetMaterial();
        if (!IsMaterialVisible(material))
            continue;
        DrawRecord* primitive = list.primitives ? list.primitives[i] : nullptr;
        if (!primitive)
            continue;
        gRenderBuckets.AddDrawListItem(material, list.list, list.matrices ? list.matrices[i] : Matrix44(), primitive,
                                       list.setupLists ? list.setupLists[i] : nullptr, kGeometryPrimitive);
    }
}

void RenderContext::SubmitInstance(RenderInstance* instance)
{
    if (gDrawHooks.instanceView) {
        // A hook that returns null leaves the instance out.
        if (DrawInstance* view = gDrawHooks.instanceView(instance))
            SubmitDrawInstance(view);
        return;
    }
    // Without the render service's draw adapters (a context used on its own) the instance is
    // left out.
}

namespace {

Material* ContextInstanceMaterial(const DrawInstance* instance, uint16_t index)
{
    // The "no material" index, an absent array, an index past its end and a null entry all lead to
    // the opaque default, whereas draw lists fall back to the blended one.
    Material* material = index != kNoMaterialIndex && instance->materials && index < instance->numMaterials
                             ? instance->materials[index]
                             : nullptr;
    return material ? material : RenderContext::GetOpaqueDefaultMaterial().GetMaterial();
}

} // namespace

// Turns one instance into bucket items for its chosen level of detail. A heightmap becomes one
// item, an ordinary object one item per visible primitive, and an object with any other tag is
// ignored.
void RenderContext::SubmitDrawInstance(DrawInstance* instance)
{
    if (!instance || (instance->flags & DrawInstance::kFlagHidden) || instance->objectCount == 0)
        return;
    // The level must be chosen first: the range check, the culling and the submission below all
    // use the result.
    if ((instance->flags & DrawInstance::kFlagSelectLevel) && instance->selectLevel)
        instance->selectLevel(instance, currentView);
    // A level past the last one draws nothing, and the test also protects the array access below.
    if (instance->level >= DrawInstance::kNumLevels)
        return;
    const DrawObject* object = instance->levels[instance->level];
    if (!object)
        return;
    if ((instance->flags & DrawInstance::kFlagCull) && !IsSphereVisible(object, instance))
        return;
    if (object->tag == kDrawHeightmapTag) {
        Material* material = ContextInstanceMaterial(instance, object->heightmapMaterialIndex);
        if (object->heightmap && IsMaterialVisible(material))
            gRenderBuckets.AddInstanceItem(material, instance, object->heightmap, kGeometryHeightmap, object->centre,
                                           instance->levelEntries);
        return;
    }
    if (object->tag != kDrawObjectTag)
        return;
    for (uint32_t i = 0; i < object->numPrimitives; ++i) {
        DrawRecord* primitive = object->primitives ? object->primitives[i] : nullptr;
        Material* material =
            ContextInstanceMaterial(instance, object->materialIndices ? object->materialIndices[i] : kNoMaterialIndex);
        if (primitive && IsMaterialVisible(material))
            gRenderBuckets.AddInstanceItem(material, instance, primitive, kGeometryPrimitive, object->centre, nullptr);
    }
}

void RenderContext::SubmitObjectPair(RenderInstance* instance, void* data)
{
    if (gDrawHooks.submitObjectPair) {
        gDrawHooks.submitObjectPair(instance, data);
        return;
    }
    // Without the render service's draw adapters the hierarchy's object is left out.
}

// Submits another object's primitives under the reference instance, all with one given material.
// There is no default here: a null material submits nothing.
void RenderContext::SubmitObject(const DrawObject* object, DrawInstance* reference, Material* material)
{
    if (!object || !reference || object->tag != kDrawObjectTag)
        return;
    if ((reference->flags & DrawInstance::kFlagCull) && !IsSphereVisible(object, reference))
        return;
    if (!IsMaterialVisible(material))
        return;
    for (uint32_t i = 0; i < object->numPrimitives; ++i) {
        if (DrawRecord* primitive = object->primitives ? object->primitives[i] : nullptr)
            gRenderBuckets.AddInstanceItem(material, reference, primitive, kGeometryPrimitive, object->centre, nullptr);
    }
}

// Tests the object's sphere against the current view. When the object, the instance or the view is
// missing it answers true, so doubtful things are drawn rather than dropped.
bool RenderContext::IsSphereVisible(const DrawObject* object, const DrawInstance* instance) const
{
    if (!object || !instance || !currentView)
        return true;
    const Vec4 centre{object->sphere.x, object->sphere.y, object->sphere.z, 1.0f};
    const Vec4 world = MatrixTransform(centre, instance->world);
    const Matrix44 view = currentCamera ? currentCamera->view : Matrix44();
    // The radius grows by the instance's own scale, not by its matrix, so the two must agree: a
    // radius of 2 at scale 1.5 is tested as 3. A class of 0 means not visible.
    return currentView->ClassifySphere(MatrixTransform(world, view), object->radius * instance->scale) != 0;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void RenderContext::SetInstance(const Matrix44* world, DrawInstance* instance)
{
    matrices[kWorld][0] = world ? *world : Matrix44();
    // The derived matrices and the instance colour depend on the old instance, so they are marked
    // stale before ApplyObjectConstants runs at the end.
    InvalidateObjectTransforms();
    gSceneRenderer.InvalidateInstanceColour();
    currentInstance = instance;
    if (instance) {
        // Borrowed from the instance, which must stay alive until the draws that use it are done.
        bonePalette = instance->bonePalette;
        numPaletteBones = instance->numPaletteBones;
        // Uses the material applied last; without one the code is 3, which gives the same result
        // mirrored or not.
        const uint32_t cull = currentMaterial ? currentMaterial->cullMode & 3 : 3;
        const bool mirrored = (instance->flags & DrawInstance::kFlagMirrored) ||
                              (currentScene && (currentScene->passMask & 1));
        gStateCache.SetCullMode(kContextCullTable[cull + (mirrored ? 4 : 0)]);
        ApplyUvAnimations(instance);
    } else {
        // Without this, DrawPrimitive would go on uploading the previous instance's bones.
        bonePalette = nullptr;
        numPaletteBones = 0;
    }
    gSceneRenderer.ApplyObjectConstants();
}

// Makes a primitive ready to draw: uploads it on first use, flushes its streams, creates its
// layout if needed, checks that the layout's streams can be supplied and then binds the buffers.
// DrawPrimitive relies on refusedPrimitive as set here.
void RenderContext::BindPrimitive(DrawRecord* primitive, void* uploadArgument)
{
    // A refusal holds only for the primitive bound last, so it is tried afresh on each bind.
    refusedPrimitive = nullptr;
    if (!primitive || primitive->numVertices == 0)
        return;
    if (!primitive->uploaded) {
        // A record without an upload function counts as uploaded. After a failure the flag stays
        // clear, so the next bind tries again.
        const bool uploaded = primitive->upload ? primitive->upload(primitive, uploadArgument) : true;
        if (!uploaded) {
            LOG_ERROR("Failed to upload Primitive to GPU!\n");
            return;
        }
        primitive->uploaded = true;
    }
    if (primitive->vertexStream)
        primitive->vertexStream->Flush();
    if (primitive->indexStream)
        primitive->indexStream->Flush();
    // One pass over the descriptors: every element they declare, and those bound from the
    // vertex buffer (a run of draws binds the same record over and over).
    uint32_t elements = 0;
    uint32_t bound = 0;
    // Suppose a descriptor of a bound kind has 3 elements and one of a later kind has 2: elements
    // becomes 5 and bound 3. The limit is tested on the first, the binding uses the second.
    for (const StreamDescriptor& d : primitive->descriptors) {
        elements += d.elementCount;
        bound += d.kind <= kLastBoundStreamKind ? d.elementCount : 0;
    }
    if (elements > kMaxVertexStreams)
        return;
    if (!primitive->layout && primitive->createLayout)
        primitive->layout = primitive->createLayout(primitive);
    // Without a vertex buffer no stream can be supplied, whatever the descriptors say. A layout
    // reading 4 streams with 3 available is refused.
    const uint32_t streams = primitive->vertexBuffer ? bound : 0;
    // A draw whose layout reads a stream nobody binds would reach the device with an empty
    // slot: refused here, and reported once for the primitive rather than every frame.
    const GeometryDevice* geometry = GetGeometryDevice();
    const uint32_t needed = geometry ? geometry->GetLayoutVertexStreams(primitive->layout) : 0;
    if (needed > streams) {
        refusedPrimitive = primitive;
        if (!primitive->missingStreamsReported) {
            primitive->missingStreamsReported = true;
            LOG_WARN("Primitive %p is not drawn: its vertex layout reads %u stream(s), it has %u\n",
                     static_cast<const void*>(primitive), needed, streams);
        }
        return;
    }
    uint32_t stream = 0;
    for (const StreamDescriptor& d : primitive->descriptors) {
        // Once all bound elements have their stream, the remaining descriptors have nothing to
        // add.
        if (stream == bound)
            break;
        if (d.kind > kLastBoundStreamKind || d.elementCount == 0)
            continue;
        // The table has one byte per entry, so its size is also its entry count. A format beyond
        // it gets a stride of 0.
        const uint32_t stride = d.format < sizeof(kContextElementBytes) ? kContextElementBytes[d.format] : 0;
        // The stream number runs on across descriptors, so streamOffsets holds one offset per
        // bound element in descriptor order.
        for (uint32_t e = 0; e < d.elementCount; ++e, ++stream)
            gStateCache.SetVertexStream(primitive->vertexBuffer, stream, primitive->streamOffsets[stream], stride);
    }
    gStateCache.SetVertexLayout(primitive->layout);
    gStateCache.SetIndexBuffer(primitive->indexBuffer);
}

// Creates the height stream on first use and answers whether it exists. After a failure, or
// without a create function, the result is false and a later call tries again.
bool RenderContext::BindHeightmapPrimitive(DrawRecord* primitive)
{
    if (!primitive)
        return false;
    if (primitive->hasHeightStream)
        return true;
    primitive->hasHeightStream = primitive->createHeightStream && primitive->createHeightStream(primitive);
    return primitive->hasHeightStream;
}

// Uploads the bones the record uses, then issues the draw. It draws nothing for a null record, for
// the primitive BindPrimitive just refused, for a count that makes no whole primitive, or without
// a device.
void RenderContext::DrawPrimitive(const DrawRecord* record)
{
    if (!record || record == refusedPrimitive)
        return;
    RenderCoreDevice* device = GetCoreDevice();
    if (bonePalette && record->bones && record->numBones > 0 && currentConstantMap) {
        uint32_t count = record->numBones;
        // The local row array below holds kMaxBones bones, so a longer list is cut before the
        // loop.
        if (count > kMaxBones) {
            static bool reported = false;
            if (!reported) {
                reported = true;
                LOG_ERROR("A draw record lists %u bones, more than the %u the bone registers hold; the first %u are "
                          "drawn\n",
                          count, kMaxBones, kMaxBones);
            }
            count = kMaxBones;
        }
        Vec4 rows[3 * kMaxBones];
        for (uint32_t b = 0; b < count; ++b) {
            const uint16_t index = record->bones[b];
            // A bone index past the palette gets a default matrix. A palette count of 0 turns that
            // test off, so the palette must then cover all indices in the record.
            const Matrix44 m = index < numPaletteBones || numPaletteBones == 0 ? bonePalette[index] : Matrix44();
            // Stores the matrix transposed and without its fourth column, so the translation of
            // row 3 lands in the last component. Bone 2 fills rows 6 to 8.
            for (int c = 0; c < 3; ++c)
                rows[3 * b + uint32_t(c)] = {(&m.row[0].x)[c], (&m.row[1].x)[c], (&m.row[2].x)[c], (&m.row[3].x)[c]};
        }
        // Three vectors per bone, so 10 bones send 30. The map is the one left by the shader bound
        // last.
        currentConstantMap->Vertex().Set(324, &rows[0].x, 3 * count);
    }
    const uint32_t n = record->indexCount;
    const uint32_t primitives = ContextPrimitiveCount(record->type, n);
    if (primitives == 0 || !device)
        return;
    device->DrawIndexedPrimitive(record->type, 0, record->firstVertex, record->vertexCount, record->firstIndex,
                                 primitives);
}

namespace {

// The vertex count of the coarse strip: the whole grid.
constexpr uint32_t kContextHeightmapGridVertices = 257 * 257;
constexpr uint32_t kContextFillWireframe = 2;
constexpr uint32_t kContextFillSolid = 3;

void ContextDrawHeightmapTile(const HeightmapTileDraw& draw, void* user)
{
    // The user pointer is the device passed by DrawHeightmap; when it is null the tile is skipped.
    // Types 4 and 3 are the same codes that ContextPrimitiveCount takes.
    if (auto* device = static_cast<RenderCoreDevice*>(user))
        device->DrawIndexedPrimitive(draw.strip ? 4 : 3, int32_t(draw.baseVertex), draw.lowest, draw.span,
                                             draw.firstIndex, draw.primitives);
}

// Borrowed, not owned: clear it before the camera is destroyed. While it is null,
// ComputeInstanceTileDetail does nothing.
const Camera* gContextStreamingCamera = nullptr;

} // namespace

void SetTileDetailStreamingCamera(const Camera* camera)
{
    gContextStreamingCamera = camera;
}

void RenderContext::ComputeTileDetail(RenderSection* heightmap, const Matrix44& world, const Camera* camera,
                                      const RenderView* view, bool cull, float threshold, uint8_t* grid) const
{
    ComputeHeightmapTileDetail(heightmap, world, camera, view, cull, threshold, grid);
}

// Works out an instance's tile detail ahead of its drawing, using the streaming camera and the
// level 0 object whatever level is selected. The instance supplies the buffer, which must hold
// kTileDetailBytes.
void RenderContext::ComputeInstanceTileDetail(DrawInstance* instance, RenderScene* scene) const
{
    if (!gContextStreamingCamera || !instance || !instance->tileDetail || !scene || instance->objectCount == 0)
        return;
    const DrawObject* object = instance->levels[0];
    if (!object || object->tag != kDrawHeightmapTag || !object->heightmapSection)
        return;
    ComputeTileDetail(object->heightmapSection, instance->world, gContextStreamingCamera, &scene->view, true,
                      instance->tileDetailThreshold, instance->tileDetail);
    // Set once the grid is filled; DrawHeightmap then copies the grid instead of computing it.
    instance->tileDetailValid = true;
}

// Draws a heightmap as tiles whose detail comes from a grid, or as one coarse strip if no section
// is found. SetInstance must have run, since the section, the threshold and the grid come from the
// current instance.
void RenderContext::DrawHeightmap(DrawRecord* heightmap, void* levels)
{
    (void)levels; // the grid is the current instance's own
    RenderCoreDevice* device = GetCoreDevice();
    const bool mirrored = currentScene && (currentScene->passMask & 1);
    gStateCache.SetCullMode(mirrored ? 2 : 1);
    gStateCache.SetFillMode(gHeightmapDebug.wireframe ? kContextFillWireframe : kContextFillSolid);
    // Stream 0 is the grid shared by all heightmaps; stream 1 holds the heights of this one.
    gStateCache.SetVertexStream(gHeightmapRenderer.GetGridBuffer(), 0, 0, 8);
    gStateCache.SetVertexStream(heightmap ? heightmap->heightStream : nullptr, 1, 0, 4);
    gStateCache.SetVertexLayout(gHeightmapRenderer.GetVertexLayout());

    // The height map of the current instance's level.
    DrawInstance* instance = currentInstance;
    const DrawObject* object =
        instance && instance->level < DrawInstance::kNumLevels ? instance->levels[instance->level] : nullptr;
    // The section is used only if the instance's current level really holds the record being
    // drawn; otherwise the coarse strip below is drawn.
    RenderSection* section = object && object->tag == kDrawHeightmapTag && object->heightmap == heightmap
                                 ? object->heightmapSection
                                 : nullptr;
    if (!section) {
        gStateCache.SetIndexBuffer(gHeightmapRenderer.GetCoarseStripBuffer());
        if (device && gHeightmapRenderer.GetCoarseStripTriangles())
            device->DrawIndexedPrimitive(4, 0, 0, kContextHeightmapGridVertices, 0,
                                         gHeightmapRenderer.GetCoarseStripTriangles());
        return;
    }

    uint8_t computed[kTileDetailBytes];
    uint8_t* grid = computed;
    // A grid prepared earlier is used as it is. Otherwise it is computed from the current camera
    // and stored, but not marked valid, so the next draw computes it again.
    if (instance->tileDetailValid && instance->tileDetail) {
        std::memcpy(computed, instance->tileDetail, kTileDetailBytes);
    } else {
        ComputeTileDetail(section, matrices[kWorld][0], currentCamera, currentView, true, instance->tileDetailThreshold,
                          grid);
        if (instance->tileDetail)
            std::memcpy(instance->tileDetail, grid, kTileDetailBytes);
    }
    // Applied to the local copy after the grid is stored, so the stitching of this draw does not
    // alter the instance's own grid.
    ApplyHeightmapTileOverrides(grid, instance->stitchMask);

    gStateCache.SetIndexBuffer(gHeightmapRenderer.GetPatchBuffer());
    ForEachHeightmapTileDraw(grid, gHeightmapRenderer.GetPatternTable(), !gHeightmapDebug.disableSeams,
                             ContextDrawHeightmapTile, device);
}

bool RenderContext::ApplyMaterial(Material* material)
{
    // Stored before Apply and also when null; SetInstance later takes its cull code from it.
    currentMaterial = material;
    return material && material->Apply();
}

// Looks the two hashcodes up directly, without a permutation key. The result is null when the
// table lacks the shader.
VertexShader* RenderContext::GetDepthOnlyVertexShader(bool second) const
{
    // One lookup per application: the table is filled again whenever the shaders are.
    Shader* shader = shaderHashTable.Find(second ? 0x444317B1D27AAF0Cull : 0x3129566DDED49E1Aull);
    return shader && shader->IsVertexShader() ? static_cast<VertexShader*>(shader) : nullptr;
}

void RenderContext::BindTexture(Bitmap* bitmap, uint32_t slot)
{
    // The texture is created when the bitmap is first bound. A null bitmap is passed on to the
    // cache.
    if (bitmap && !bitmap->GetTexture())
        bitmap->CreateTexture();
    gStateCache.BindTexture(bitmap, slot);
}

bool RenderContext::RegisterMaterial(Material* material)
{
    gRenderBuckets.RegisterMaterial(material);
    ++numRegisteredMaterials;
    return material != nullptr;
}

void RenderContext::UnregisterMaterial(Material* material)
{
    gRenderBuckets.UnregisterMaterial(material);
    // Stops at zero, so a material unregistered after Reset has cleared the count cannot wrap it.
    if (material && numRegisteredMaterials)
        --numRegisteredMaterials;
}

// Looks for the same pair that ResolveMaterialShaders falls back on for ordinary materials, so a
// true result means that fallback can succeed for them.
bool RenderContext::HasFallbackShaders() const
{
    uint8_t key[kPermutationKeySize] = {};
    RenderContextPutU64(key, 80, kDefaultParameterHashcode);
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    return FindShaderPair(key, &vs, &ps);
}

void RenderContext::ResolveDefaultMaterials()
{
    // Shader selection needs the preloaded shader table; without it the default materials
    // are not registered (and nothing could draw them).
    if (HasFallbackShaders()) {
        RegisterMaterial(GetOpaqueDefaultMaterial().GetMaterial());
        RegisterMaterial(GetBlendedDefaultMaterial().GetMaterial());
    }
    // The default textures do not depend on shaders, so they are created either way.
    gKaRender.CreateDefaultTextures();
}

// ---------------------------------------------------------------------------------------------
// Material state

void RenderContext::SetBlendMode(uint32_t source, uint32_t destination, uint32_t operation)
{
    // Operation 6 switches blending off, and the two factors are then ignored.
    if (operation == 6) {
        gStateCache.SetBlendEnable(false);
        return;
    }
    gStateCache.SetBlend(source, destination, operation);
    gStateCache.SetBlendEnable(true);
}

void RenderContext::SetDepthMode(uint32_t mode)
{
    // Two bits of the mode are used, so the tables cannot be read out of range; mode 5 acts as 1.
    mode &= 3;
    gStateCache.SetDepthFunc(kContextDepthFunc[mode]);
    gStateCache.SetDepthTestEnable(kContextDepthTest[mode] != 0);
}

void RenderContext::SetDepthWriteMode(uint32_t mode)
{
    gStateCache.SetDepthWriteEnable(kContextDepthWrite[mode & 3] != 0);
}

void RenderContext::SetCullMode(uint32_t code, bool mirrored)
{
    // Code 1 gives 2 on an ordinary surface and 1 on a mirrored one.
    gStateCache.SetCullMode((mirrored ? kContextCullMirrored : kContextCullOrdinary)[code & 3]);
}

void RenderContext::SetAlphaRef(uint32_t value)
{
    gStateCache.SetAlphaRef(value);
}

void RenderContext::SetAlphaTest(uint32_t mode, uint32_t reference)
{
    // Mode 1 turns the test off, mode 0 turns it on with the given reference, and other modes
    // leave the state unchanged.
    if (mode == 1) {
        gStateCache.SetAlphaTestEnable(false);
    } else if (mode == 0) {
        gStateCache.SetAlphaTestEnable(true);
        gStateCache.SetAlphaFunc(4);
        gStateCache.SetAlphaRef(reference);
    }
}

void RenderContext::SetColorMask(uint32_t bits)
{
    // The bits are inverted: a set bit blocks its channel. 0 writes all four channels and 8 blocks
    // the last.
    gStateCache.SetColorWriteMask(!(bits & 1), !(bits & 2), !(bits & 4), !(bits & 8));
}

void RenderContext::SetStencil(uint32_t mode, uint32_t frontFail, uint32_t frontDepthFail, uint32_t frontPass,
                               uint32_t frontFunc, uint32_t reference, uint32_t mask, uint32_t writeMask,
                               uint32_t backFail, uint32_t backDepthFail, uint32_t backPass, uint32_t backFunc)
{
    if (mode == 0) {
        gStateCache.SetStencilEnable(false);
        gStateCache.SetTwoSidedStencil(false);
        return;
    }
    gStateCache.SetStencilEnable(true);
    // The cache takes the operations as pass, depth fail, fail, the reverse of this method's
    // parameter order; the back faces below follow the same pattern.
    gStateCache.SetStencilOps(frontPass, frontDepthFail, frontFail, frontFunc);
    gStateCache.SetStencilValues(reference, mask, writeMask);
    if (mode == 2) {
        gStateCache.SetTwoSidedStencil(true);
        gStateCache.SetBackStencil(backPass, backDepthFail, backFail, backFunc);
    }
}

// ---------------------------------------------------------------------------------------------
// Shaders

// Makes the shader's constant map current and creates its device shader on first use.
template <class Shader>
void RenderContext::PrepareShader(Shader* shader)
{
    // Binding a null shader leaves the current constant map unchanged.
    if (!shader)
        return;
    // Vertex and pixel shaders share this one pointer, so the shader bound last decides where
    // DrawPrimitive writes the bones. If no map is found, the earlier one stays.
    if (const ConstantMap* map = GetConstantMap(shader->constantMap))
        currentConstantMap = map;
    // If creation yields nothing, or there is no device yet, the pointer stays null and the next
    // bind tries again.
    if (!shader->deviceShader && shader->code) {
        if (RenderCoreDevice* device = GetCoreDevice())
            shader->deviceShader =
                device->CreateShader(shader->codeSize, shader->code, shader->reflection, shader->hashcode);
    }
}

void RenderContext::BindVertexShader(VertexShader* shader)
{
    // Must come first, because the device shader passed on below may be created by this call.
    PrepareShader(shader);
    gStateCache.SetVertexShader(shader ? shader->deviceShader : nullptr);
}

void RenderContext::BindPixelShader(PixelShader* shader)
{
    PrepareShader(shader);
    gStateCache.SetPixelShader(shader ? shader->deviceShader : nullptr);
}
