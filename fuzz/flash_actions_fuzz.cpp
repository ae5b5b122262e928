// Random action bytecode as a frame script and as a button's actions in a small movie:
// ten ticks with key presses and pointer moves never crash, run for ever or grow memory
// (the step budget ends endless scripts; the value stack is a fixed block).
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<uint8_t> script(data, data + size);
    testsupport::VmfTimeline child;
    child.Action({0xFF, 0, 1, 0, 1, 0, 0, 0}).ShowFrame().Label("two").Action(script).ShowFrame();
    testsupport::VmfMovie movie;
    movie.root.Shape({.id = 1, .bounds = {0, 400, 0, 300}});
    movie.root.Button({.id = 2, .hitShape = 1, .conditions = {{.conditions = uint16_t((5 << 9) | 0x1FF), .actions = script}}});
    movie.root.Sprite(3, child).EditText({.id = 4, .variable = "a:text", .initialText = "hi"});
    movie.root.Place({.depth = 1, .character = 3, .name = "a"}).Place({.depth = 2, .character = 2});
    movie.root.Place({.depth = 3, .character = 4}).Action(script).ShowFrame();
    movie.root.Place({.depth = 4, .character = 3, .name = "b"}).Label("menu").Action(script).ShowFrame();
    std::vector<uint8_t> image = movie.Write();

    FlashResource resource;
    FlashActiveScope active(&resource);
    FlashPointerState pointer;
    resource.pointer = &pointer;
    resource.stepBudget = 4000;
    if (!resource.BindMovie(image.data(), uint32_t(image.size()), "actions.vmf"))
        __builtin_trap(); // the writer's movie always binds
    for (int tick = 0; tick < 10; ++tick) {
        resource.ResetBudget();
        pointer.x = float(tick * 40);
        pointer.y = float(tick * 30);
        pointer.down[0] = tick & 1;
        pointer.hoverFree = true;
        resource.pendingKey = tick % 2 ? 5 : 0;
        resource.root.ProcessFrame(tick % 3 != 2);
        resource.root.RunButtonKeys();
        resource.root.UpdateButtons();
    }
    resource.Unbind();
    return 0;
}
