#pragma once
// The table of edit-text fields that can take keyboard focus, and the focused one.

#include <cstdint>

class FlashSprite;
struct FlashDisplayNode;
struct FlashPointerState;

class FlashTextFocus {
public:
    static constexpr int32_t kSlots = 32;

    void Reset();
    // A field that can take focus takes the first free slot; a field re-placed under the
    // remembered character id gets the focus back.
    void Register(FlashSprite* owner, FlashDisplayNode* node);
    void Unregister(FlashDisplayNode* node);
    void Gain(FlashDisplayNode* node);
    void Lose();
    bool IsRegistered(const FlashDisplayNode* node) const;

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
