// Random action bytecode as a frame script and as a button's actions in a small movie:
// six frame steps with key presses and pointer moves, each drawn, never crash, run for
// ever or grow memory (the step budget ends endless scripts; the value stack is a fixed
// block; drawing goes to a draw target that only counts). Six steps hold every case of
// the ten run before (the pointer down and up, a step that does not advance, a key, each
// timeline's loop back to its first frame) at six tenths of the movie's own work per input.
#include "core/logger.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <algorithm>
#include <vector>

namespace {

class ActionsFuzzDrawTarget : public FlashDrawTarget {
public:
    bool Create(int32_t, int32_t, int32_t, bool, const char*, bool) override { return true; }
    void Destroy() override {}
    void Reset() override {}
    bool Begin(int32_t, uint32_t) override { return ++primitives % 7 != 0; }
    void SetColor(int32_t, uint32_t) override {}
    void SetTexCoord(int32_t, float, float) override {}
    void Vertex(float, float, float) override { ++vertices; }
    void End() override {}
    void ResetMatrix() override {}
    void SetMaterial(void*) override {}
    uint64_t primitives = 0, vertices = 0;
};

uint16_t ActionsFuzzNoTyping()
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    GetLogSettings().silent = true;
    static const bool quietInput = [] {
        FlashTextInputHooks() = {&ActionsFuzzNoTyping, nullptr, nullptr, nullptr};
        return true;
    }();
    (void)quietInput;
    std::vector<uint8_t> script(data, data + size);
    testsupport::VmfTimeline child;
    child.Action({0xFF, 0, 1, 0, 1, 0, 0, 0}).ShowFrame().Label("two").Action(script).ShowFrame();
    testsupport::VmfFont font{.id = 5, .bitmap = 6, .glyphs = {{.code = 'h', .advance = 300, .quads = {{0, 0, 0, 0, 300, 400, 1, 1}}}}};
    testsupport::VmfMovie movie;
    // Pools and tables a little above what the movie places, like the configuration below:
    // a script fills them within the steps it has, and every bind allocates less.
    movie.sprites = 4;
    movie.nodes = 16;
    movie.root.Shape({.id = 1,
                      .bounds = {0, 400, 0, 300},
                      .styles = {{.kind = 0, .colorOrBitmap = 0xFF00FF00u}},
                      .commands = {{.code = 8, .style = 1, .points = {{0, 0}, {400, 0}, {0, 300}}}}});
    movie.root.Button({.id = 2, .hitShape = 1, .conditions = {{.conditions = uint16_t((5 << 9) | 0x1FF), .actions = script}}});
    movie.root.Bitmap({.id = 6, .width = 8, .height = 8, .umax = 1.0f, .vmax = 1.0f}).Font(font);
    movie.root.Sprite(3, child).EditText({.id = 4, .bounds = {0, 900, 0, 600}, .font = 5, .flags = 0x04,
                                          .variable = "a:text", .initialText = "hi"});
    movie.root.Place({.depth = 1, .character = 3, .name = "a"}).Place({.depth = 2, .character = 2});
    movie.root.Place({.depth = 3, .character = 4}).Place({.depth = 4, .character = 1, .clipDepth = 6});
    movie.root.Action(script).ShowFrame();
    movie.root.Place({.depth = 5, .character = 3, .name = "b"}).Label("menu").Action(script).ShowFrame();
    std::vector<uint8_t> image = movie.Write();

    FlashConfig config;
    config.Flags = kFlashFlagCatchUp | kFlashFlagTextInput;
    config.numActionVar = 16;
    config.StackSize = 256;
    config.bufferSize3 = 256;
    config.MaxNumOps = 16;
    config.buttonInstances = 4;
    FlashResource resource;
    resource.Init(&config);
    FlashActiveScope active(&resource);
    FlashPointerState pointer;
    resource.pointer = &pointer;
    resource.focus.pointer = &pointer;
    // A frame step may run every copy of the script to its end (an action takes at least two
    // bytes) besides the movie's own tags, and no more: a loop ends after about as many
    // steps as the script has bytes, not after thousands of timeline restarts.
    resource.stepBudget = std::min<int64_t>(4000, 128 + 2 * int64_t(size));
    if (!resource.BindMovie(image.data(), uint32_t(image.size()), "actions.vmf"))
        __builtin_trap(); // the writer's movie always binds
    ActionsFuzzDrawTarget target;
    resource.render.list = &target;
    resource.SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    for (int tick = 0; tick < 6; ++tick) {
        pointer.x = float(tick * 40) / 12800.0f;
        pointer.y = float(tick * 30) / 9600.0f;
        pointer.down[0] = tick & 1;
        pointer.hoverFree = true;
        resource.Advance(tick % 3 == 2 ? 0.0f : 2.0f / 30.0f, double(tick) * 0.1, tick % 2 ? 5 : 0);
        resource.Draw();
    }
    resource.Unbind();
    return 0;
}
