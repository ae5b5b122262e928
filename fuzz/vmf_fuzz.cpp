// Movie images from strangers: the header and framing checks, binding, ten ticks of the
// timelines with both button walks, each drawn (shapes, morphs, texts, text fields with
// their layout, masks and button outlines), the bounds of every display list, a label
// lookup, path walks and unbinding. The header CRC is repaired first so that the input reaches the
// records behind it.
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <cstring>
#include <vector>

namespace {

volatile float gVmfFuzzSink;

class VmfFuzzDrawTarget : public FlashDrawTarget {
public:
    bool Create(int32_t, int32_t, int32_t, bool, const char*, bool) override { return true; }
    void Destroy() override {}
    void Reset() override {}
    bool Begin(int32_t, uint32_t) override { return true; }
    void SetColor(int32_t, uint32_t) override {}
    void SetTexCoord(int32_t, float u, float v) override { gVmfFuzzSink = u + v; }
    void Vertex(float x, float y, float z) override { gVmfFuzzSink = x + y + z; }
    void End() override {}
    void ResetMatrix() override {}
    void SetMaterial(void*) override {}
};

// Every sprite of the tree, depth first, as far as the walks go.
void VmfFuzzVisit(FlashSprite* sprite, int level)
{
    if (!sprite || level > kFlashMaxSpriteLevels + 1)
        return;
    float rect[4];
    sprite->GetBoundsRect(true, rect);
    sprite->GetBoundsRect(false, rect);
    gVmfFuzzSink = rect[0] + sprite->GetProperty(kFlashPropWidth) + sprite->GetProperty(kFlashPropScreenX) +
                   sprite->GetProperty(kFlashPropRotation);
    for (FlashDisplayNode* node = sprite->displayList.First(); node; node = node->next)
        if (node->instance && !node->instance->IsButton())
            VmfFuzzVisit(static_cast<FlashSprite*>(node->instance), level + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < flashimage::kHeaderSize || size > (1u << 20))
        return 0;
    std::vector<uint8_t> image(data, data + size);
    // Keep the pools a header asks for small, so that every run stays quick.
    for (size_t at : {size_t(62), size_t(64), size_t(66)})
        if (flashimage::LoadU16(image.data() + at) > 2048)
            image[at + 1] &= 0x07;
    testsupport::ResealVmf(image);
    image.shrink_to_fit();

    // The byte after the magic (not read by the player) picks UTF-8 texts and outlines.
    FlashConfig config;
    config.modeFlags = (image[4] & 1) ? kFlashModeUtf8 | kFlashModeLanguageFont * ((image[4] >> 1) & 1) : 0;
    config.Flags = kFlashFlagCatchUp | ((image[4] & 4) ? kFlashFlagButtonOutlines : 0);
    FlashResource movie;
    movie.Init(&config);
    FlashActiveScope active(&movie);
    FlashPointerState pointer;
    movie.pointer = &pointer;
    movie.focus.pointer = &pointer;
    if (!movie.BindMovie(image.data(), uint32_t(image.size()), "fuzz.vmf"))
        return 0;
    VmfFuzzDrawTarget target;
    movie.render.list = &target;
    movie.SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    FlashSprite& root = movie.root;
    for (int tick = 0; tick < 10; ++tick) {
        pointer.x = float((tick * 37) % 400);
        pointer.y = float((tick * 53) % 300);
        pointer.down[0] = tick & 1;
        pointer.down[1] = (tick >> 1) & 1;
        pointer.hoverFree = true;
        movie.pendingKey = tick;
        if (tick == 6)
            root.GoToFrame(1 + tick % (root.FrameCount() + 1));
        root.ProcessFrame(tick % 4 != 3);
        root.RunButtonKeys();
        root.UpdateButtons();
        if (tick == 4 && movie.focus.count > 0)
            movie.focus.Gain(movie.focus.nodes[0] ? movie.focus.nodes[0] : movie.focus.nodes[FlashTextFocus::kSlots - 1]);
        movie.Draw();
    }
    VmfFuzzVisit(&root, 0);
    gVmfFuzzSink = float(root.FrameOfLabel("menu"));
    FlashSprite* owner = nullptr;
    const char* name = nullptr;
    for (const char* path : {"a", "/a/b:v", "../..", "a/../a:x", "/", ":x", "menu/list"}) {
        if (root.ResolvePath(path, owner, name) && name)
            owner->SetVariableString(path, "v");
        FlashSpriteRef ref(&root, &movie);
        ref.Resolve(path);
        char text[16];
        root.GetVariableText(path, text, sizeof text);
    }
    movie.Unbind();
    return 0;
}
