#pragma once
// A recording fake of the render device's texture operations: installed as the render core's
// texture device while it lives, it hands out texture tokens (no GPU), records every call in
// order and can be told to fail creations.

#include "render/texture_device.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace testsupport {

class FakeTextureDevice : public TextureDevice {
public:
    enum class Op { Create, Upload, GenerateMips, Destroy };
    struct Call {
        Op op;
        Bitmap* bitmap;
        VulkanTexture* texture;
    };

    FakeTextureDevice();
    ~FakeTextureDevice() override;

    VulkanTexture* CreateTexture(Bitmap* bitmap) override;
    bool UploadTexture(Bitmap* bitmap) override;
    void GenerateMips(Bitmap* bitmap) override;
    void DestroyTexture(VulkanTexture* texture) override;

    // "C" create, "U" upload, "M" mips, "D" destroy, one letter a call.
    std::string Trace() const;
    size_t Count(Op op) const;
    // Textures created and not destroyed.
    size_t LiveTextures() const { return live; }

    std::vector<Call> calls;
    uint32_t failCreations = 0; // the next n creations answer null

private:
    std::deque<uint64_t> tokens;
    size_t live = 0;
    TextureDevice* previous = nullptr;
};

} // namespace testsupport
