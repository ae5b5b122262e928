#pragma once
// The table of edit-text fields that can take keyboard focus, the focused one and the
// caret, and what typing needs of the input services.

#include <cstdint>

class FlashSprite;
struct FlashDisplayNode;
struct FlashPointerState;

// What the text fields ask of the input services. The defaults read the keyboard service;
// tests put their own in (and put the defaults back with FlashDefaultTextInput).
struct FlashTextInput {
    uint16_t (*nextCharacter)() = nullptr; // the next typed UTF-16 unit, 0 when none is pending
    void (*beginTyping)() = nullptr;       // the keyboard's keys cleared and its text input started
    void (*endTyping)() = nullptr;         // the keyboard given back to game input
    void (*closeChat)() = nullptr;         // closes the chat pop-up when it is shown
};
FlashTextInput& FlashTextInputHooks();
FlashTextInput FlashDefaultTextInput();

class FlashTextFocus {
public:
    static constexpr int32_t kSlots = 32;

    void Reset();
    // A field that can take focus takes the first free slot; a field re-placed under the
    // remembered character id gets the focus back.
    void Register(FlashSprite* owner, FlashDisplayNode* node);
    void Unregister(FlashDisplayNode* node);
    void Gain(FlashDisplayNode* node);
    // Drops the focus of a focused field (nothing happens without one).
    void Lose();
    bool IsRegistered(const FlashDisplayNode* node) const;
    int32_t SlotOf(const FlashDisplayNode* node) const;

    // The first registered edit text whose variable name equals the name (any case) gets
    // the focus; false when there is none. Every slot is searched, holes included.
    bool SetFocus(const char* variableName);
    // No field keeps the focus and the keyboard goes back to game input.
    void ClearFocus();

    FlashPointerState* pointer = nullptr;
    int32_t count = 0;
    FlashSprite* owners[kSlots] = {};
    FlashDisplayNode* nodes[kSlots] = {};
    FlashDisplayNode* focused = nullptr;
    float blinkPeriod = 0.5f;
    float lastToggle = -1.0f;
    bool caretVisible = true;
    int32_t rememberedId = -1;
};
