/*
 * Keeps the slots of focusable text fields and hands the keyboard between typing and the game.
 * Register and Unregister fill and empty slots, while Gain and Lose change the focused field and
 * call the input hooks. The remembered character id outlives an unregistered field, so the focus
 * can return when that character is registered again. Gain does not end an earlier focus, so Lose
 * has to come before it when another field is focused.
 */
#include "flash/implementation/flash_text_focus.h"

#include "flash/implementation/flash_display_list.h"
#include "flash/implementation/flash_image.h"
#include "gs_keyboard_pc.h"
#include "input/gs_device.h"
#include "input/ka_dev.h"
#include "online/mng_chat.h"

#include <strings.h>

namespace {

uint16_t FocusKeyboardNext()
{
    return gpKeyboardPC ? gpKeyboardPC->GetNextChar() : 0;
}

// While a text field has the keyboard its keys type, they do not drive the game's actions:
// the input service leaves the keyboard device off and the keys held when typing starts are
// let go (the characters still arrive through the keyboard service).
void FocusKeyboardBegin()
{
    if (gpDevice)
        gpDevice->keyboardEnabled = false;
    if (Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0)) {
        keyboard->ResetControls();
        keyboard->Disable();
    }
}

void FocusKeyboardEnd()
{
    if (gpDevice)
        gpDevice->keyboardEnabled = true;
    if (Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0))
        keyboard->Enable();
}

void FocusCloseChat()
{
    if (gpMngChat)
        gpMngChat->ClosePopup();
}

} // namespace

FlashTextInput FlashDefaultTextInput()
{
    FlashTextInput input;
    input.nextCharacter = &FocusKeyboardNext;
    input.beginTyping = &FocusKeyboardBegin;
    input.endTyping = &FocusKeyboardEnd;
    input.closeChat = &FocusCloseChat;
    return input;
}

FlashTextInput& FlashTextInputHooks()
{
    // Built on first use and shared from then on; assigning through the returned reference
    // replaces the hooks for every field table.
    static FlashTextInput hooks = FlashDefaultTextInput();
    return hooks;
}

void FlashTextFocus::Reset()
{
    count = 0;
    for (int32_t i = 0; i < kSlots; ++i) {
        owners[i] = nullptr;
        nodes[i] = nullptr;
    }
    focused = nullptr;
    blinkPeriod = 0.5f;
    // The negative time makes the next UpdateTextFields restart the blink. Reset calls no hooks
    // and leaves pointer as it is.
    lastToggle = -1.0f;
    caretVisible = true;
    rememberedId = -1;
}

int32_t FlashTextFocus::SlotOf(const FlashDisplayNode* node) const
{
    // A null node must not match, or it would find the first hole.
    for (int32_t i = 0; i < kSlots; ++i)
        if (node && nodes[i] == node)
            return i;
    return -1;
}

bool FlashTextFocus::IsRegistered(const FlashDisplayNode* node) const
{
    return SlotOf(node) >= 0;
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
        // Gives the focus back to a re-placed field, but does not take it from one that has it.
        if (!focused && int32_t(node->characterId) == rememberedId)
            Gain(node);
        return;
    }
}

void FlashTextFocus::Unregister(FlashDisplayNode* node)
{
    const int32_t slot = SlotOf(node);
    if (slot < 0)
        return;
    if (focused == node) {
        // Lose forgets the remembered id, so it is saved around the call; without that Register
        // could not restore the focus.
        const int32_t keep = rememberedId;
        Lose();
        rememberedId = keep;
    }
    // The other fields keep their slots, so tab order does not shift.
    nodes[slot] = nullptr;
    owners[slot] = nullptr;
    --count;
}

void FlashTextFocus::Gain(FlashDisplayNode* node)
{
    if (!node)
        return;
    const FlashTextInput& input = FlashTextInputHooks();
    if (input.beginTyping)
        input.beginTyping();
    focused = node;
    rememberedId = int32_t(node->characterId);
}

void FlashTextFocus::Lose()
{
    if (!focused)
        return;
    // Cleared before the hooks run, so a hook that calls Lose again returns at once.
    focused = nullptr;
    rememberedId = -1;
    const FlashTextInput& input = FlashTextInputHooks();
    if (input.endTyping)
        input.endTyping();
    if (input.closeChat)
        input.closeChat();
}

bool FlashTextFocus::SetFocus(const char* variableName)
{
    if (!variableName)
        return false;
    for (int32_t i = 0; i < kSlots; ++i) {
        FlashDisplayNode* node = nodes[i];
        if (!node || !node->record || flashimage::TagId(node->record) != flashimage::kTagEditText)
            continue;
        char variable[72];
        flashimage::Record(node->record).Text(50, variable, sizeof variable);
        if (strcasecmp(variable, variableName) != 0)
            continue;
        // A field that already has the focus keeps it without the hooks being called, and the
        // result is still true.
        if (focused != node) {
            Lose();
            Gain(node);
        }
        return true;
    }
    return false;
}

void FlashTextFocus::ClearFocus()
{
    if (focused) {
        Lose();
        return;
    }
    // Without a focused field the hooks run all the same, and forgetting the id stops a later
    // Register from taking the focus.
    rememberedId = -1;
    const FlashTextInput& input = FlashTextInputHooks();
    if (input.endTyping)
        input.endTyping();
    if (input.closeChat)
        input.closeChat();
}
