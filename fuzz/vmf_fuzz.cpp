// Movie images from strangers: the header and framing checks, binding, ten ticks of the
// timelines with both button walks, the bounds of every display list, a label lookup, path
// walks and unbinding. The header CRC is repaired first so that the input reaches the
// records behind it.
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <cstring>
#include <vector>

namespace {

volatile float gVmfFuzzSink;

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

    FlashResource movie;
    FlashActiveScope active(&movie);
    FlashPointerState pointer;
    movie.pointer = &pointer;
    if (!movie.BindMovie(image.data(), uint32_t(image.size()), "fuzz.vmf"))
        return 0;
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
