/*
 * Turns held keys, wheel notches and arrow clicks into a stepped, clamped number and writes it
 * back into a movie as text. Bind has to find the clip first: it reads the range, the step and the
 * name of the shown variable, and sets the focus flag without which Update does nothing. From then
 * on Update picks one direction a frame and hands it to Step, which paces the repeats, clamps the
 * value and calls Show. The flags carry state between messages and frames: focus, arrows held, and
 * which sounds have already been asked for.
 */
#include "flash/mng_flash_counter.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/audio/flash_sounds.h"
#include "flash/gs_flash.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The digits of a text (at most 31) as a number: "1,250" is 1250.
float CounterDigits(const char* text)
{
    // Every character but a digit is dropped, the sign and the decimal point included: "-12.5"
    // reads as 125, and "---" as 0.
    char digits[32] = {};
    size_t n = 0;
    for (const char* p = text; *p && n < 31; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    return n ? float(std::atof(digits)) : 0.0f;
}

bool CounterText(FlashPlayer* player, const std::string& path, char* out, size_t capacity)
{
    return player && player->GetVariableText(path.c_str(), out, capacity);
}

bool CounterHeld(const PlayerInputConfig& input, const char* action, const char* analog)
{
    // An action counts as held through either binding, the digital one when active or the analog
    // one at any value above zero.
    const InputAction* a = input.FindAction(action);
    const InputAction* m = input.FindAction(analog);
    return (a && a->IsActive()) || (m && m->GetValue() > 0.0f);
}

} // namespace

MngFlashCounter::MngFlashCounter()
{
    gpMngFlashCounter = this;
}

MngFlashCounter::~MngFlashCounter()
{
    // The move sound was started for this counter, so it is stopped while the flag still tells
    // that it was.
    StopMoveSound();
    // Destroying any counter manager clears the global pointer.
    gpMngFlashCounter = nullptr;
}

void MngFlashCounter::StopMoveSound()
{
    if (!(flags & kFlagMoveSound))
        return;
    if (gpFlashSounds)
        gpFlashSounds->StopGroup("grpShift", 0.0f);
    flags &= ~kFlagMoveSound;
}

void MngFlashCounter::Show()
{
    if (!player)
        return;
    // The cast drops the fraction in the text only: a value of 12.9 shows "12" while the member
    // keeps 12.9 for the next step.
    char text[64];
    if (flags & kFlagMoney)
        FormatThousands(text, int32_t(value));
    else
        std::snprintf(text, sizeof text, "%d", int32_t(value));
    // The lock stays empty without a flash service; otherwise it is held until the function
    // returns, so both variables change under one hold. The mutex is recursive, so a caller that
    // already owns it can come through here.
    std::unique_lock<std::recursive_mutex> lock;
    if (gpFlash)
        lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
    if (!viewVariable.empty())
        player->SetVariableString(viewVariable.c_str(), text);
    player->SetVariableString("/:NameTemp", text);
}

void MngFlashCounter::Bind(FlashPlayer* newPlayer)
{
    player = newPlayer;
    if (!player)
        return;
    char text[256];
    // Without a clip path the binding ends here: the new player is kept, but focus, range and
    // names stay as they were.
    if (!player->GetVariableText("/:gauge_clip_path", text, sizeof text))
        return;
    clipPath = text;
    // A bound the clip does not give keeps its earlier value, whereas the step falls back to 1 and
    // the money flag to off.
    float number = 0.0f;
    if (player->GetVariableFloat((clipPath + "/:min_value").c_str(), number))
        minimum = number;
    if (player->GetVariableFloat((clipPath + "/:max_value").c_str(), number))
        maximum = number;
    if (CounterText(player, clipPath + "/:updown", text, sizeof text))
        flags = std::atoi(text) ? uint8_t(flags | kFlagVertical) : uint8_t(flags & ~kFlagVertical);
    flags &= ~kFlagMoney;
    if (CounterText(player, clipPath + "/:is_money", text, sizeof text) && std::atoi(text))
        flags |= kFlagMoney;
    viewVariable = clipPath + "/:";
    if (CounterText(player, clipPath + "/:view_var", text, sizeof text))
        viewVariable += text;
    step = 1.0f;
    if (player->GetVariableFloat((clipPath + "/:min_step").c_str(), number))
        step = number;
    player->GetVariableText(viewVariable.c_str(), text, sizeof text);
    player->SetVariableString("/:NameTemp", text);
    value = CounterDigits(text);
    flags |= kFlagFocused;
    flags &= ~kFlagStopPlayed;
    // An arrow held or a sound running on the previous counter must not carry over to this one.
    StopMoveSound();
    flags &= ~(kFlagLeftHeld | kFlagRightHeld);
    // ReadInput passes this level to the input lock test; a negative result keeps the former
    // level.
    if (gpFlash) {
        const int32_t found = gpFlash->LevelOfPlayer(player);
        if (found >= 0)
            level = found;
    }
}

bool MngFlashCounter::OnMessage(const uint32_t* words, FlashPlayer* sender)
{
    switch (words ? words[0] : 0) {
    case FlashCode("fcon"):
        Bind(sender);
        return true;
    case FlashCode("fcof"):
        value = 0.0f;
        flags &= ~(kFlagFocused | kFlagLeftHeld | kFlagRightHeld);
        StopMoveSound();
        return true;
    case FlashCode("seva"): {
        char text[64] = {};
        if (player)
            player->GetVariableText("/:KeyValue", text, sizeof text);
        // The upper bound is never below the lower one, as std::clamp requires. With a range of 10
        // to 50, a typed "75" becomes 50 and an empty text, read as 0, becomes 10.
        value = std::clamp(CounterDigits(text), minimum, std::max(minimum, maximum));
        Show();
        return true;
    }
    case FlashCode("arwl"):
        // The message only marks the arrow as held; the stepping is done by Update, until mouse
        // button 0 is up.
        flags |= kFlagLeftHeld;
        return true;
    case FlashCode("arwr"):
        flags |= kFlagRightHeld;
        return true;
    case FlashCode("rest"): {
        // The next step starts from -1 and is clamped: with a minimum of 100 and a step of 1,
        // either direction lands on 100.
        value = -1.0f;
        if (player) {
            if (!viewVariable.empty())
                player->SetVariableString(viewVariable.c_str(), "---");
            player->SetVariableString("/:NameTemp", "---");
        }
        return true;
    }
    default: {
        char text[32];
        LOG_WARN("Unknown flash message '%s' (%x)\n", FlashWordsText(words, text, sizeof text), words ? words[0] : 0u);
        return false;
    }
    }
}

void MngFlashCounter::Step(float delta, bool increase, bool immediate)
{
    // The cap bounds the acceleration below: two seconds held give 2*2*2*0.5 = 4 steps a repeat,
    // four seconds or more give 32.
    heldTime = std::clamp(heldTime, 0.0f, 4.0f);
    int32_t count = 1;
    if (!immediate) {
        // Frames add up until more than 0.05 s has passed: at 0.02 s a frame, every third call
        // steps. The excess is dropped with the reset.
        repeatTimer += delta;
        if (repeatTimer <= 0.05f)
            return;
        repeatTimer = 0.0f;
        count = heldTime > 1.0f ? int32_t(heldTime * heldTime * heldTime * 0.5f) : 1;
    }
    float next = increase ? value + float(count) * step : value - float(count) * step;
    // NaN is tested first because std::clamp would hand it back unchanged.
    next = std::isnan(next) ? minimum : std::clamp(next, minimum, std::max(minimum, maximum));
    const bool changed = next != value;
    value = next;
    Show();
    // The move sound starts once and runs until StopMoveSound. At a limit the stop sound is asked
    // for once, and again only after the value has changed in between.
    if (changed) {
        if (!(flags & kFlagMoveSound) && gpFlashSounds)
            gpFlashSounds->PlayMessageSound("ig_move:grpShift", true);
        flags |= kFlagMoveSound;
        flags &= ~kFlagStopPlayed;
    } else if (!(flags & kFlagStopPlayed)) {
        flags |= kFlagStopPlayed;
        ++stopSounds;
        if (gpFlashSounds)
            gpFlashSounds->PlayMessageSound("stop", false);
    }
}

MngFlashCounter::Input MngFlashCounter::ReadInput() const
{
    Input in;
    const PlayerInputConfig* input = GetPlayerInputConfig(0);
    if (!input)
        return in;
    const bool vertical = (flags & kFlagVertical) != 0;
    // A direction across the counter's own axis cancels both, so a diagonal push does not change
    // the number.
    const bool other = vertical ? CounterHeld(*input, "MENU_LEFT", "MAP_CURSOR_LEFT") ||
                                      CounterHeld(*input, "MENU_RIGHT", "MAP_CURSOR_RIGHT")
                                : CounterHeld(*input, "MENU_UP", "MAP_CURSOR_UP") ||
                                      CounterHeld(*input, "MENU_DOWN", "MAP_CURSOR_DOWN");
    if (!other) {
        in.decrease = vertical ? CounterHeld(*input, "MENU_DOWN", "MAP_CURSOR_DOWN")
                               : CounterHeld(*input, "MENU_LEFT", "MAP_CURSOR_LEFT");
        in.increase = vertical ? CounterHeld(*input, "MENU_UP", "MAP_CURSOR_UP")
                               : CounterHeld(*input, "MENU_RIGHT", "MAP_CURSOR_RIGHT");
    }
    if (gFlashPopup.IsBusy() || (gpFlash && !gpFlash->AnyPlayerEnabled(GSFlash::kInputLock, level)))
        in.decrease = in.increase = false;
    if (Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0)) {
        const DeviceControl* up = mouse->FindControl("WHEEL_UP");
        const DeviceControl* down = mouse->FindControl("WHEEL_DOWN");
        const DeviceControl* button = mouse->FindControl("BUTTON_0");
        in.wheelUp = up && up->WasPressed();
        in.wheelDown = down && down->WasPressed();
        in.buttonDown = button && button->IsDown();
    }
    return in;
}

void MngFlashCounter::Update(float, float)
{
    // The engine's delta is ignored in favour of FlashRealDelta, which paces the repeats.
    if (!(flags & kFlagFocused)) {
        heldTime = 0.0f;
        return;
    }
    if (!GetPlayerInputConfig(0)) {
        heldTime += FlashRealDelta();
        return;
    }
    Update(FlashRealDelta(), ReadInput());
}

void MngFlashCounter::Update(float realDelta, const Input& in)
{
    if (!(flags & kFlagFocused)) {
        heldTime = 0.0f;
        return;
    }
    heldTime += realDelta;
    // Clearing comes before the direction test, so an arrow stops stepping in the very frame the
    // button is seen up.
    if (!in.buttonDown)
        flags &= ~(kFlagLeftHeld | kFlagRightHeld);
    // Decrease is tested first and wins when both directions are given. A wheel notch passes as
    // immediate: it moves by a single step without waiting for the repeat timer.
    if (in.decrease || (flags & kFlagLeftHeld) || in.wheelUp) {
        Step(realDelta, false, heldTime == 0.0f || in.wheelUp);
    } else if (in.increase || (flags & kFlagRightHeld) || in.wheelDown) {
        Step(realDelta, true, heldTime == 0.0f || in.wheelDown);
    } else {
        // Letting go resets the acceleration, so the next hold starts slowly again.
        StopMoveSound();
        heldTime = 0.0f;
        repeatTimer = 0.0f;
    }
}
