#include "flash/implementation/flash_text_focus.h"

#include "flash/implementation/flash_display_list.h"

void FlashTextFocus::Reset()
{
    count = 0;
    for (int32_t i = 0; i < kSlots; ++i) {
        owners[i] = nullptr;
        nodes[i] = nullptr;
    }
    focused = nullptr;
    blinkPeriod = 0.5f;
    lastToggle = -1.0f;
    caretVisible = true;
    rememberedId = -1;
}

bool FlashTextFocus::IsRegistered(const FlashDisplayNode* node) const
{
    for (int32_t i = 0; i < kSlots; ++i)
        if (node && nodes[i] == node)
            return true;
    return false;
}

void FlashTextFocus::Register(FlashSprite* owner, FlashDisplayNode* node)
{
    if (!node || count >= kSlots || IsRegistered(node))
        return;
    for (int32_t i = 0; i < kSlots; ++i) {
        if (nodes[i])
            continue;
        nodes[i] = node;
        owners[i] = owner;
        ++count;
        if (!focused && int32_t(node->characterId) == rememberedId)
            Gain(node);
        return;
    }
}

void FlashTextFocus::Unregister(FlashDisplayNode* node)
{
    for (int32_t i = 0; i < kSlots; ++i) {
        if (!node || nodes[i] != node)
            continue;
        if (focused == node) {
            const int32_t keep = rememberedId;
            Lose();
            rememberedId = keep;
        }
        nodes[i] = nullptr;
        owners[i] = nullptr;
        --count;
        return;
    }
}

void FlashTextFocus::Gain(FlashDisplayNode* node)
{
    // Taking the keyboard for typing belongs to the frame step.
    focused = node;
    rememberedId = node ? int32_t(node->characterId) : -1;
}

void FlashTextFocus::Lose()
{
    focused = nullptr;
    rememberedId = -1;
}
