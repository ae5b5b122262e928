// 2DB loads on the recording texture device: a loaded bitmap's pixels lie inside its image.
#include "render/render_2db.h"

#include "core/logger.h"
#include "render/texture_cache.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_texture_device.h"
#include "x86_pointer_emulation.h"

#include <vector>

namespace {
// Volatile, so the compiler has to keep each store and, with it, the pixel read that supplies the
// value.
volatile uint8_t gRender2DBSink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    testsupport::FakeTextureDevice device;
    // The load gets a writable copy, as the fuzzer's own input must stay unchanged.
    std::vector<uint8_t> image(data, data + size);
    Render2DB file;
    if (file.Load(image.data(), image.size())) {
        if (file.GetBitmapSection()) {
            Bitmap* bitmap = file.GetBitmap();
            const uint8_t* end = image.data() + image.size();
            for (uint32_t face = 0; face < bitmap->GetStoredFaceCount() && face < 8; ++face)
                for (uint32_t level = 0; level < bitmap->mipCount; ++level) {
                    const uint8_t* pixels = bitmap->GetPixels(level, face);
                    const uint64_t bytes = bitmap->GetLevelSize(level);
                    // Levels of zero bytes, and bitmaps flagged as having no pixels, are exempt,
                    // since their pointer need not lie in the image. An end equal to the image's
                    // end passes.
                    if (!(bitmap->flags & kBitmapNoPixels) && bytes && (pixels < image.data() || pixels + bytes > end))
                        __builtin_trap();
                    // Reads the level's last byte. The test for nonzero bytes matters here too:
                    // with 0, the index would wrap around.
                    if (!(bitmap->flags & kBitmapNoPixels) && bytes)
                        gRender2DBSink = pixels[bytes - 1];
                }
            TextureCache::Register(bitmap, true);
        }
        file.Unload();
    }
    // The device is new for each input but the cache is not, so an entry left after Unload would
    // carry over into the next run. Refused images are held to the same count.
    if (device.LiveTextures() != 0 || TextureCache::GetCount() != 0)
        __builtin_trap();
    PointerRegister_Clear();
    return 0;
}
