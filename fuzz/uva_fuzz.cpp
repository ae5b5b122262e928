// UV animation loads: the chunks found lie inside the image.
#include "render/uva.h"

#include "core/logger.h"
#include "render/render_context.h"

#include <cstring>

#include <vector>

namespace {
// Volatile, so the reads whose results land here cannot be optimised away.
volatile uint8_t gUvaSink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);
    UvAnimation animation;
    animation.Load(image.data(), image.size());
    const uint8_t* end = image.data() + image.size();
    if (animation.GetHeader() && animation.GetHeader() + 16 > end)
        __builtin_trap();
    // The body has to end inside the image as well as start there.
    if (animation.GetData() && animation.GetData() + animation.GetDataSize() > end)
        __builtin_trap();
    if (animation.GetHeader())
        gUvaSink = uint8_t(animation.GetHashcode());
    // Touches the far end of the body; an empty one is skipped, since its last index would wrap.
    if (animation.GetData() && animation.GetDataSize())
        gUvaSink = animation.GetData()[animation.GetDataSize() - 1];
    // The channels evaluate inside the "DATA" body at any position.
    if (animation.GetData()) {
        for (float x : {-1.0f, 0.0f, 0.5f, 3.0f}) {
            float out[5];
            EvaluateUvChannels(animation.GetData(), animation.GetDataSize(), x, out);
            // The float's bits are copied, not its value: converting a NaN or an out-of-range
            // float to an integer is undefined.
            uint32_t bits;
            std::memcpy(&bits, &out[4], 4);
            gUvaSink = uint8_t(bits);
        }
    }
    return 0;
}
