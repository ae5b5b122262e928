// The render-file frame: the frame check, relocation of the "REAL" fields, the section walk
// and unloading, on any image. Every field a relocation registers must resolve inside the image.
#include "render/render_file.h"

#include "core/logger.h"
#include "x86_pointer_emulation.h"

#include <cstring>
#include <vector>

namespace {

class FuzzedRenderFile : public RenderFile {
public:
    uint32_t sections = 0;
    bool OnSection(RenderSection* s) override
    {
        ++sections;
        if (s->Body() < GetImage() || s->End() > GetImage() + GetImageSize())
            __builtin_trap();
        return (s->tag & 0xFF) != 'X'; // lets the input choose refusals
    }
    void OnSectionUnload(RenderSection*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);
    FuzzedRenderFile file;
    if (file.Bind(image.data(), image.size(), "fuzz") && file.Relocate()) {
        // Every relocated field resolves into the image.
        const uint8_t* end = file.GetSectionsEnd();
        for (RenderSection* s = file.TopLevelBegin(); s; s = s->Next(end)) {
            if (s->tag != kRenderTagReal)
                continue;
            for (uint32_t i = 0; i < (s->size - 16) / 4; ++i) {
                uint32_t d;
                std::memcpy(&d, s->Body() + 4 * i, 4);
                if (!d)
                    continue;
                uint32_t handle;
                std::memcpy(&handle, image.data() + d, 4);
                auto* p = static_cast<uint8_t*>(PointerRegister_Resolve(handle));
                if (p < image.data() || p >= image.data() + image.size())
                    __builtin_trap();
            }
        }
    }
    file.Unload();
    // Relocations of many inputs must not exhaust the register.
    PointerRegister_Clear();
    return 0;
}
