/*
 * Fills a small 3D texture with filtered random texels and turns it into two changing noise images
 * through quads queued in the render service's scenes. Init builds the volume first, then for both
 * channels a compose material that samples the volume, an assemble material that samples the
 * compose scene's target, and their quads. Update moves the phases and writes slice coordinates
 * and weights straight into the compose parameters; Draw queues the quads. The render service's
 * scenes and targets must exist before Init, and a failed start leaves Update and Draw idle.
 */
#include "render/gs_noise.h"

#include "core/logger.h"
#include "core/rand15.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/permutation_hash.h"
#include "render/vulkan/bitmap.h"

#include <cmath>
#include <cstring>
#include <vector>

GSNoise* gpNoise = nullptr;

namespace {

constexpr float kNoisePi = 3.14159265358979f;
constexpr uint32_t kNoiseSliceTexels = GSNoise::kVolumeSize * GSNoise::kVolumeSize;
constexpr uint8_t kNoiseTriangleStrip = 4;

// The state every noise material shares: depth test and writes in their second mode, no alpha
// test, no blending.
void NoiseSetMaterialState(Material& material)
{
    material.depthMode = 2;
    material.depthWriteMode = 2;
    material.alphaTestMode = 1;
    material.blendOp = 6;
}

// Binding a material resolves its shaders; when the shader table lacks the material's own, the
// render context falls back on the table's pair for materials without layers, which must then
// exist (the noise materials' own shaders are not in every table).
bool NoiseCanBindMaterials()
{
    if (!gpRenderContext)
        return false;
    uint8_t key[kPermutationKeySize] = {};
    key[48] = 1;
    const uint64_t hashcode = kDefaultParameterHashcode;
    std::memcpy(key + 80, &hashcode, sizeof hashcode);
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    return gpRenderContext->FindShaderPair(key, &vertexShader, &pixelShader);
}

// Builds a one-material 2DM with one texture slot linked to `bitmap` and one parameter of
// `parameterBytes` bytes, and binds it.
bool NoiseBuildMaterial(GSNoise::MaterialBlock& block, uint64_t hashcode, uint32_t parameterBytes,
                        uint64_t slotHashcode, RenderSection* bitmap, const uint8_t settings[4])
{
    block.size = Render2DM::ComputeBuildSize(1, parameterBytes);
    // The image is built in place in the fixed block, so a size beyond its 944 bytes has to be
    // refused before BuildInMemory writes anything.
    if (block.size > sizeof(block.image) || !bitmap)
        return false;
    Material* material = Render2DM::BuildInMemory(block.image, hashcode, 1, 1, parameterBytes, 0);
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    if (!set)
        return false;
    NoiseSetMaterialState(*material);
    layer->Byte(36) = 1;
    layer->Entries()[0].Set(62, parameterBytes, 0);
    set->slotCount = 1;
    TextureSlot& slot = set->slots[0];
    slot.hashcode = slotHashcode;
    slot.bitmap = bitmap;
    std::memcpy(slot.settings + 2, settings, 4); // slot bytes 26 to 29
    if (!NoiseCanBindMaterials())
        return false;
    if (!block.file.LoadBuilt(block.image, block.size))
        return false;
    block.material = material;
    block.parameters = reinterpret_cast<float*>(layer->GetParameterData(0));
    return block.parameters != nullptr;
}

void NoiseReleaseMaterial(GSNoise::MaterialBlock& block)
{
    // Unload comes before the wipe, so the file is let go while the image it was loaded from is
    // still intact.
    block.file.Unload();
    std::memset(block.image, 0, sizeof(block.image));
    block.size = 0;
    block.material = nullptr;
    block.parameters = nullptr;
}

// A quad over the unit square shifted by half a texel of the target it draws into.
bool NoiseBuildQuad(DrawList& list, const char* name, float offset, Material* material)
{
    // The default format without its colour channel (the normal stays).
    DrawListFormat format;
    format.colours = 0;
    format.texCoords = 1;
    if (!list.Create(1, 4, 0, false, &format, name, false))
        return false;
    list.Reset();
    list.ResetMatrix();
    list.SetMaterial(material);
    if (!list.Begin(kNoiseTriangleStrip, 4))
        return false;
    // The shift moves the corners but leaves the texture coordinates at 0 to 1. With the compose
    // quad's 1/64, x and y run from -0.015625 to 0.984375.
    const float o = offset;
    const float corners[4][4] = {{-o, -o, 0, 0}, {-o, 1 - o, 0, 1}, {1 - o, -o, 1, 0}, {1 - o, 1 - o, 1, 1}};
    for (const auto& c : corners) {
        list.SetTexCoord(0, c[2], c[3]);
        list.Vertex(c[0], c[1], 0.0f);
    }
    return list.End() >= 0;
}

} // namespace

GSNoise::GSNoise()
{
    ASSERT(gpNoise == nullptr);
    gpNoise = this;
    // A full cycle is 32 slices, so channel 0 repeats after 32 seconds and channel 1, at 0.3,
    // after about 107.
    channels[0].composeScene = 2;
    channels[0].assembleScene = 3;
    channels[0].speed = 1.0f;
    channels[1].composeScene = 0;
    channels[1].assembleScene = 1;
    channels[1].speed = 0.3f;
}

GSNoise::~GSNoise()
{
    // Runs even when Release has already been called, so the release steps have to tolerate a
    // second pass.
    ReleaseAll();
    if (gpNoise == this)
        gpNoise = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The arithmetic

void GSNoise::FilterSlice(const uint16_t* scratch, uint16_t* out)
{
    constexpr uint32_t n = kVolumeSize;
    for (uint32_t y = 0; y < n; ++y) {
        // Wrapping the neighbour indices lets a slice tile without a seam in x and y: for x = 0
        // the left neighbour is 31. The output must not overlap the input, since later texels
        // still read unfiltered neighbours.
        const uint32_t up = (y + n - 1) % n, down = (y + 1) % n;
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t left = (x + n - 1) % n, right = (x + 1) % n;
            // The weights add up to 16, so the shift by 4 is the matching divisor, and the largest
            // sum, 16 x 65535, comes back as 65535 without overflowing 32 or 16 bits.
            const uint32_t sum = 8u * scratch[x + n * y] + scratch[left + n * up] + scratch[x + n * up] +
                                 scratch[right + n * up] + scratch[left + n * y] + scratch[right + n * y] +
                                 scratch[left + n * down] + scratch[x + n * down] + scratch[right + n * down];
            out[x + n * y] = uint16_t(sum >> 4);
        }
    }
}

void GSNoise::FillVolume(Rand15& generator, uint16_t* texels)
{
    std::vector<uint16_t> scratch(kVolumeTexels);
    // Stretches draws of 0 to 32767 over the full 16-bit range: 16384 becomes 32768 and 32767
    // becomes 65535.
    for (uint16_t& value : scratch)
        value = uint16_t(double(generator.Next()) / 32767.0 * 65535.0);
    for (uint32_t z = 0; z < kVolumeSize; ++z)
        FilterSlice(scratch.data() + z * kNoiseSliceTexels, texels + z * kNoiseSliceTexels);
}

// A squared sine gives the smooth blend. At f = 0 the weights are 0.5, 0.5 and 0; at f = 0.5 they
// are 1/6, 2/3 and 1/6; towards f = 1 they approach 0, 0.5 and 0.5. The slice about to drop out
// has thus faded to nothing when the phase reaches the next whole slice, and the image does not
// jump.
void GSNoise::ComputeWeights(float f, float out[3])
{
    auto weight = [](float x) {
        const float s = std::sin(x * kNoisePi / 3.0f);
        return 2.0f / 3.0f * s * s;
    };
    out[0] = weight(f + 2.0f);
    out[1] = weight(f + 1.0f);
    out[2] = weight(f);
}

float GSNoise::AdvancePhase(float phase, float elapsed, float speed)
{
    phase += elapsed * speed;
    // A single subtraction wraps the phase, which suffices while a step is no longer than 32
    // slices: 31.9 plus 0.2 becomes 0.1.
    if (phase >= float(kVolumeSize))
        phase -= float(kVolumeSize);
    return phase;
}

void GSNoise::ComputeComposeParameters(float phase, float out[8])
{
    const float whole = std::floor(phase);
    // The mask keeps the first slice within 0 to 31 even for a phase outside that range, and the
    // two after it wrap too. Phase 30.25 picks slices 30, 31 and 0, so the coordinates are 0.9375,
    // 0.96875 and 0, with weights of about 0.333, 0.622 and 0.045.
    const uint32_t a = uint32_t(int32_t(whole) & int32_t(kVolumeSize - 1));
    const uint32_t b = (a + 1) % kVolumeSize;
    const uint32_t c = (b + 1) % kVolumeSize;
    out[0] = float(a) / float(kVolumeSize);
    out[1] = float(b) / float(kVolumeSize);
    out[2] = float(c) / float(kVolumeSize);
    out[3] = 0.0f;
    ComputeWeights(phase - whole, out + 4);
    out[7] = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Start and release

bool GSNoise::BuildVolume()
{
    if (!volume.Create(kVolumeSize, kVolumeSize, kVolumeSize, 1, kVolumeFormat, 0xC00, "NoiseVolume"))
        return false;
    Bitmap* bitmap = volume.GetBitmapSection() ? volume.GetBitmap() : nullptr;
    uint8_t* pixels = bitmap ? bitmap->GetPixels(0, 0) : nullptr;
    if (!pixels)
        return false;
    std::vector<uint16_t> texels(kVolumeTexels);
    FillVolume(Rand15::ForThisThread(), texels.data());
    std::memcpy(pixels, texels.data(), texels.size() * sizeof(uint16_t));
    // A texture made now takes the pixels at once; one that exists is filled again.
    if (!bitmap->GetTexture())
        return bitmap->CreateTexture();
    bitmap->Upload(true);
    return true;
}

// Relies on BuildVolume having succeeded, because the compose material links the volume's bitmap.
bool GSNoise::BuildChannel(Channel& channel)
{
    static constexpr uint8_t kVolumeSettings[4] = {1, 1, 2, 2};
    static constexpr uint8_t kCompositeSettings[4] = {2, 1, 0, 0};
    if (!NoiseBuildMaterial(channel.compose, kComposeHashcode, 32, kVolumeSlotHashcode, volume.GetBitmapSection(),
                            kVolumeSettings))
        return false;
    // The assemble pass samples the composite target the compose scene draws into.
    RenderScene* composeScene = gpRender ? gpRender->GetScene(channel.composeScene) : nullptr;
    RenderTarget* composite = composeScene && composeScene->targets ? composeScene->targets[0] : nullptr;
    Render2DB* compositeFile = composite ? composite->GetRender2DB() : nullptr;
    if (!compositeFile || !NoiseBuildMaterial(channel.assemble, kAssembleHashcode, 16, kCompositeSlotHashcode,
                                              compositeFile->GetBitmapSection(), kCompositeSettings))
        return false;
    // The offsets are half a texel of a 32-texel and a 256-texel target, so a changed target size
    // needs a changed offset.
    return NoiseBuildQuad(channel.composeList, "NoiseCompose", 1.0f / 64.0f, channel.compose.material) &&
           NoiseBuildQuad(channel.assembleList, "NoiseAssembly", 1.0f / 512.0f, channel.assemble.material);
}

// The draw lists were given the materials inside the blocks, so the lists go first.
void GSNoise::ReleaseChannel(Channel& channel)
{
    channel.composeList.Destroy();
    channel.assembleList.Destroy();
    NoiseReleaseMaterial(channel.compose);
    NoiseReleaseMaterial(channel.assemble);
}

void GSNoise::ReleaseAll()
{
    for (Channel& channel : channels)
        ReleaseChannel(channel);
    // The volume goes last because the compose materials link its bitmap.
    volume.Unload();
    ready = false;
}

bool GSNoise::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;
    ready = BuildVolume() && BuildChannel(channels[0]) && BuildChannel(channels[1]);
    // A failed step lands here with part of the objects built, and ReleaseAll clears what exists.
    if (!ready) {
        LOG_WARN("GSNoise failed to initialize; ocean/cloud noise will be flat\n");
        ReleaseAll();
    }
    // Noise never stops the start.
    return true;
}

void GSNoise::Update(float, float delta)
{
    if (!ready)
        return;
    for (Channel& channel : channels) {
        channel.phase = AdvancePhase(channel.phase, delta, channel.speed);
        if (channel.compose.parameters)
            ComputeComposeParameters(channel.phase, channel.compose.parameters);
    }
}

void GSNoise::Draw(float)
{
    if (!ready || !gpRender)
        return;
    for (Channel& channel : channels) {
        if (RenderScene* scene = gpRender->GetScene(channel.composeScene))
            scene->AddDrawList(&channel.composeList);
        if (RenderScene* scene = gpRender->GetScene(channel.assembleScene))
            scene->AddDrawList(&channel.assembleList);
    }
}

void GSNoise::Release()
{
    ReleaseAll();
}
