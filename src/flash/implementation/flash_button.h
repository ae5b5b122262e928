#pragma once
// Button instances: the hit area of a button character placed on a display list, its
// pointer-driven state and the transition events that run its condition actions.

#include "flash/implementation/flash_display_list.h"

#include <cstdint>

class FlashUnknown;

// The pointer as the movies see it, one for all movies, filled each frame from the mouse.
struct FlashPointerState {
    float x = 0.0f; // viewport units
    float y = 0.0f;
    uint8_t down[3] = {}; // primary, and two others
    FlashUnknown* captured = nullptr; // the button that holds the press
    int32_t lastState = 0;
    bool hoverFree = true;
    FlashUnknown* hovered = nullptr;
};

FlashPointerState& FlashSharedPointerState();

enum FlashButtonState : int32_t {
    kFlashButtonIdle = 0,
    kFlashButtonOutDown = 1,
    kFlashButtonOverDown = 2,
    kFlashButtonOverUp = 3,
};

class FlashUnknown : public FlashRenderResource {
public:
    void Init(FlashSprite* parentSprite, FlashDisplayNode* node);
    void Reset() override;
    int Kind() const override { return 1; }

    // Hit test against the pointer, state transition, and the actions of every condition
    // record that shares a bit with the event. Returns the event bits (0 for none).
    uint32_t Update(FlashPointerState& pointer);
    // The transition of one button: from its state and the target state, the event bit and
    // the new state.
    static uint32_t Transition(bool menuStyle, bool holdsPress, int32_t from, int32_t target, int32_t& newState);

    const uint8_t* record = nullptr;
    const FlashTransform* world = nullptr;
    int32_t state = kFlashButtonIdle;
};

// Runs the first key-press condition record of the button whose key is the movie's
// pending key, then clears the pending key.
void RunButtonKeyActions(const uint8_t* buttonRecord);
