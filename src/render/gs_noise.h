#pragma once
// The noise service: keeps two animated, tileable noise textures up to date on the GPU for
// the ocean and the clouds. It owns a 32 x 32 x 32 volume of filtered random values and two
// channels, a fast one and a slow one. Every frame each channel draws a full-screen quad that
// blends three slices of the volume into the render service's 32 x 32 composite target, and
// a second quad that copies the composite into the channel's own 256 x 256 target. A service
// whose start fails stays inert: the noise is then flat, and the game goes on.

#include "game_system.h"
#include "render/draw_list.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"

#include <cstddef>
#include <cstdint>

class Rand15;
struct Material;

class GSNoise : public GameSystem {
public:
    static constexpr uint32_t kVolumeSize = 32;
    static constexpr uint32_t kVolumeTexels = kVolumeSize * kVolumeSize * kVolumeSize;
    static constexpr uint32_t kVolumeFormat = 40; // VF_SRGB_L16
    static constexpr uint64_t kComposeHashcode = 0xFACAA9CACABDBAAFull;
    static constexpr uint64_t kAssembleHashcode = 0xFACAA9CACA2DBAAFull;
    static constexpr uint64_t kVolumeSlotHashcode = 0x4C535F45538E9297ull;
    static constexpr uint64_t kCompositeSlotHashcode = 0x4F435F8AA6989F9Bull;

    // The largest material image (the compose material's: one parameter of 32 bytes).
    static constexpr size_t kMaterialImageBytes = 944;

    // A one-material run-time 2DM in a block of its own and the data of its one parameter.
    struct MaterialBlock {
        alignas(16) uint8_t image[kMaterialImageBytes] = {};
        size_t size = 0;
        Render2DM file;
        Material* material = nullptr;
        float* parameters = nullptr;
    };

    struct Channel {
        uint32_t composeScene = 0;
        uint32_t assembleScene = 0;
        MaterialBlock compose;
        DrawList composeList;
        MaterialBlock assemble;
        DrawList assembleList;
        float phase = 0.0f; // in slices, 0 <= phase < 32
        float speed = 0.0f; // slices per second
    };

    GSNoise();
    ~GSNoise() override;

    const char* GetName() const override { return "GSNoise"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;

    bool IsReady() const { return ready; }
    const Channel& GetChannel(uint32_t n) const { return channels[n]; }
    Channel& GetChannel(uint32_t n) { return channels[n]; }
    RuntimeRender2DB& GetVolume() { return volume; }

    // The steps tests call.
    // A filtered slice: each texel is (8 x itself + its eight neighbours, wrapped) / 16.
    static void FilterSlice(const uint16_t* scratch, uint16_t* out);
    // The whole volume from the generator, slice by slice.
    static void FillVolume(Rand15& generator, uint16_t* texels);
    // The blend weights of slices a, b and c at the fraction f (they sum to 1).
    static void ComputeWeights(float f, float out[3]);
    // A channel's phase after `elapsed` seconds, and the compose parameters at a phase: the
    // slice coordinates of a, a + 1, a + 2, 0, then the three weights, 0.
    static float AdvancePhase(float phase, float elapsed, float speed);
    static void ComputeComposeParameters(float phase, float out[8]);
    // Makes the volume, fills it from this thread's generator and hands it to its texture:
    // the first step of the start.
    bool BuildVolume();

private:
    bool BuildChannel(Channel& channel);
    void ReleaseChannel(Channel& channel);
    void ReleaseAll();

    RuntimeRender2DB volume;
    Channel channels[2];
    bool ready = false;
};

extern GSNoise* gpNoise;
