/*
 * Answers the movies' per-frame input questions from the global input device, the first mouse and
 * the flash service's cursor. Each reader tolerates a missing source: without the device, control
 * or service it reports no input or position zero. GetFlashEntityInput hands out the program's
 * object until SetFlashEntityInput puts another in its place.
 */
#include "flash/entities/flash_entity_input.h"

#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "input/gs_device.h"
#include "input/ka_dev.h"

namespace {

FlashEntityInput gProgramEntityInput;
// Borrowed, not deleted here, so the object must outlive its time as the override.
FlashEntityInput* gEntityInputOverride = nullptr;

const DeviceControl* EntityMouseControl(const char* name)
{
    Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    return mouse ? mouse->FindControl(name) : nullptr;
}

} // namespace

bool FlashEntityInput::LevelEnabled(int32_t movieLevel)
{
    return gpFlash && gpFlash->AnyPlayerEnabled(GSFlash::kInputLock, movieLevel);
}

void FlashEntityInput::MenuDirection(bool& decrease, bool& increase, bool horizontal, int32_t movieLevel)
{
    decrease = increase = false;
    if (gpDevice)
        gpDevice->GetMenuDirection(decrease, increase, true, horizontal, movieLevel);
}

bool FlashEntityInput::WheelUp()
{
    const DeviceControl* c = EntityMouseControl("WHEEL_UP");
    return c && c->WasPressed();
}

bool FlashEntityInput::WheelDown()
{
    const DeviceControl* c = EntityMouseControl("WHEEL_DOWN");
    return c && c->WasPressed();
}

bool FlashEntityInput::MouseButtonDown()
{
    const DeviceControl* c = EntityMouseControl("BUTTON_0");
    return c && c->IsDown();
}

bool FlashEntityInput::MouseMoved()
{
    const DeviceControl* x = EntityMouseControl("LEFT");
    const DeviceControl* y = EntityMouseControl("UP");
    // Any nonzero value on either axis counts; there is no dead zone.
    return (x && x->value != 0.0f) || (y && y->value != 0.0f);
}

void FlashEntityInput::MousePosition(FlashPlayer* movie, float& x, float& y)
{
    x = y = 0.0f;
    if (!gpFlash || !movie || !movie->Resource())
        return;
    const FlashCursor& cursor = gpFlash->GetCursor();
    // Scales the cursor by the stage size: 0.5 on a stage 12800 wide gives 6400.
    x = cursor.x * movie->Resource()->StageWidth();
    y = cursor.y * movie->Resource()->StageHeight();
}

FlashEntityInput& GetFlashEntityInput()
{
    return gEntityInputOverride ? *gEntityInputOverride : gProgramEntityInput;
}

void SetFlashEntityInput(FlashEntityInput* input)
{
    gEntityInputOverride = input;
}
