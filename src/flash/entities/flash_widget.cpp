/*
 * Turns held directions, arrow buttons, the wheel and mouse drags into gauge values, and shows
 * them as movie frames. FlashWidgets::OnMessage only sets flag bits on widgets in the shared
 * table; the next FlashGauge::Update acts on them through SetValue. SetValue limits the value,
 * writes it to the movie and starts the move sound, which Update stops in a frame without
 * movement.
 */
#include "flash/entities/flash_widget.h"

#include "flash/audio/flash_sounds.h"
#include "flash/entities/flash_entity_input.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

FlashWidget* gWidgetTable[FlashWidget::kTableSize] = {};

// The gauge sprite the movie names in "/:WhatGauge"; false without one.
bool WidgetGaugeSprite(FlashPlayer* movie, char* out, size_t capacity)
{
    return movie->GetVariableText("/:WhatGauge", out, capacity) && out[0];
}

} // namespace

// Takes the first free slot. With the table full the widget still works, but the arrow and drag
// messages do not reach it; IsRegistered tells.
FlashWidget::FlashWidget()
{
    FlashWidget** free = nullptr;
    for (FlashWidget*& slot : gWidgetTable) {
        if (slot == this)
            return;
        if (!slot && !free)
            free = &slot;
    }
    if (free)
        *free = this;
}

FlashWidget::~FlashWidget()
{
    // Frees the slot so that OnMessage cannot reach a destroyed widget.
    for (FlashWidget*& slot : gWidgetTable)
        if (slot == this)
            slot = nullptr;
    StopMoveSound();
}

bool FlashWidget::IsRegistered() const
{
    return std::find(std::begin(gWidgetTable), std::end(gWidgetTable), this) != std::end(gWidgetTable);
}

void FlashWidget::StopMoveSound()
{
    // The flag records that this widget started the sound, so an idle widget does not silence the
    // group for another one.
    if (!(flags & kMoveSound))
        return;
    flags &= uint8_t(~kMoveSound);
    if (gpFlashSounds)
        gpFlashSounds->StopGroup("grpShift", 0.0f);
}

void FlashWidget::SetEnabled(bool enabled)
{
    flags = uint8_t(enabled ? (flags | kEnabled) : (flags & ~kEnabled));
    flags &= uint8_t(~kIdle);
    StopMoveSound();
}

void FlashWidget::Disable()
{
    flags &= uint8_t(~(kEnabled | kIdle));
    StopMoveSound();
}

void FlashWidget::SetRangeStepMode(bool on)
{
    flags = uint8_t(on ? (flags | kRangeStep) : (flags & ~kRangeStep));
}

void FlashGauge::Bind(FlashPlayer* player, const char* variablePath, int32_t level, float initialValue)
{
    movie = player;
    path = variablePath ? variablePath : "";
    movieLevel = level;
    // Limits the value to the range in force now, so SetRange should come before Bind.
    SetValue(initialValue);
}

// Neither limits the current value again nor redraws; both happen at the next SetValue.
void FlashGauge::SetRange(float low, float high)
{
    minimum = low;
    maximum = high;
}

void FlashGauge::SetValue(float x)
{
    const float old = value;
    value = std::max(minimum, std::min(x, maximum));
    if (!movie)
        return;
    // A gauge without a range shows its first frame.
    const float range = maximum - minimum;
    const float t = range != 0.0f ? std::clamp((value - minimum) / range, 0.0f, 1.0f) : 0.0f;
    // In a range of 0 to 1, 0.5 gives floor(7.5) = frame 7, written to the variable as 8. Only the
    // maximum itself reaches frame 15.
    const int32_t frame = std::clamp(int32_t(std::floor(15.0f * t)), 0, 15);
    movie->SetVariableInt(path.c_str(), frame + 1);
    // A disabled gauge still shows its value through the variable, but moves no slider and plays
    // no sound.
    if (!(flags & kEnabled))
        return;
    char gauge[64];
    if (!WidgetGaugeSprite(movie, gauge, sizeof gauge))
        return;
    char slider[96];
    std::snprintf(slider, sizeof slider, "%s/slider", gauge);
    if (!movie->HasSprite(slider))
        return;
    const bool changed = !std::isnan(old) && !std::isnan(value) && old != value;
    if (changed) {
        if (!(flags & kMoveSound) && gpFlashSounds) {
            gpFlashSounds->PlayMessageSound("ig_move:grpShift", true);
            flags |= kMoveSound;
        }
        flags &= uint8_t(~kIdle);
        flags |= kMoved;
    } else if (!(flags & kIdle)) {
        StopMoveSound();
        flags |= kIdle;
    }
    movie->GotoFrame(frame, slider, false);
}

void FlashGauge::Update(float elapsed)
{
    // Cleared first so that the check at the end sees only this frame's movement.
    flags &= uint8_t(~kMoved);
    if (!(flags & kEnabled))
        return;
    FlashEntityInput& input = GetFlashEntityInput();
    const bool horizontal = orientation == kHorizontal;
    input.MenuDirection(decreaseHeld, increaseHeld, horizontal, movieLevel);
    const bool wheelUp = input.WheelUp(), wheelDown = input.WheelDown();
    // In range-step mode one unit of elapsed crosses the whole range; otherwise it moves the value
    // by step.
    const float rate = (flags & kRangeStep) ? maximum - minimum : step;
    if (decreaseHeld || (flags & kDecreaseArrow))
        SetValue(value - elapsed * rate);
    if (increaseHeld || (flags & kIncreaseArrow))
        SetValue(value + elapsed * rate);
    // Wheel up lowers a horizontal gauge but raises a vertical one, at five times the key rate.
    const bool wheelDecrease = horizontal ? wheelUp : wheelDown;
    const bool wheelIncrease = horizontal ? wheelDown : wheelUp;
    if (wheelDecrease)
        SetValue(value - 5.0f * rate * elapsed);
    if (wheelIncrease)
        SetValue(value + 5.0f * rate * elapsed);
    const bool button = input.MouseButtonDown();
    if (flags & kDrag) {
        char gauge[64];
        if (!button) {
            flags &= uint8_t(~kDrag);
        } else if (input.MouseMoved() && movie && WidgetGaugeSprite(movie, gauge, sizeof gauge)) {
            // The bar's path holds at most 63 characters.
            char length[64];
            const int written = std::snprintf(length, sizeof length, "%s/gauge_length", gauge);
            FlashSpriteRef bar;
            if (written > 0 && written < int(sizeof length) && movie->GetSprite(length, bar)) {
                float rect[4] = {};
                bar.GetBounds(true, rect);
                float x = 0.0f, y = 0.0f;
                input.MousePosition(movie, x, y);
                const float width = rect[2] - rect[0], height = rect[3] - rect[1];
                // An empty bar gives no position.
                if (horizontal ? width > 0.0f : height > 0.0f) {
                    // The vertical bar is inverted: its top edge, rect[1], gives 1 and its bottom
                    // 0.
                    const float t = horizontal ? (x - rect[0]) / width : 1.0f - (y - rect[1]) / height;
                    // The factor reaches the maximum at about 94% of the bar, and SetValue limits
                    // the rest. In a range of 0 to 100, the middle gives 53.125.
                    SetValue(minimum + (maximum - minimum) * 1.0625f * t);
                }
            }
        }
    }
    // Releasing the mouse button ends the arrow presses, after this frame has already used them.
    if (!button)
        flags &= uint8_t(~(kDecreaseArrow | kIncreaseArrow));
    if ((flags & kMoveSound) && !(flags & kMoved))
        StopMoveSound();
}

bool FlashWidgets::OnMessage(const uint32_t* words)
{
    if (!words)
        return false;
    uint8_t clear = 0, set = 0;
    switch (words[0]) {
    case FlashCode("arwu"):
    case FlashCode("arwr"):
        clear = FlashWidget::kDecreaseArrow | FlashWidget::kIncreaseArrow;
        set = FlashWidget::kIncreaseArrow;
        break;
    case FlashCode("arwd"):
    case FlashCode("arwl"):
        clear = FlashWidget::kDecreaseArrow | FlashWidget::kIncreaseArrow;
        set = FlashWidget::kDecreaseArrow;
        break;
    case FlashCode("prga"):
        clear = set = FlashWidget::kDrag;
        break;
    default:
        return false;
    }
    for (FlashWidget* widget : gWidgetTable) {
        if (!widget)
            continue;
        // The bits are cleared on every widget but set only on enabled ones, so a disabled gauge
        // loses a pending press. Clearing both arrows first keeps the two directions from being
        // set together.
        widget->flags &= uint8_t(~clear);
        if (widget->flags & FlashWidget::kEnabled)
            widget->flags |= set;
    }
    return true;
}

FlashWidget* FlashWidgets::At(int32_t slot)
{
    return slot >= 0 && slot < FlashWidget::kTableSize ? gWidgetTable[slot] : nullptr;
}
