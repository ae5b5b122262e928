// Text fields during the frame step: focus by pointer and tab, the caret, and typing.
#include "core/logger.h"
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_glyphs.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"

#include <cstring>

namespace {

// The depths from the root down to the field: the first difference is where the two
// fields part, and the greater depth there lies on top.
int32_t FieldsDepthPath(const FlashDisplayNode* node, const FlashSprite* owner, uint16_t* out)
{
    // Collected from the field upward and then reversed: a field at depth 3 in a sprite at depth 7
    // gives {3, 7} and comes out as {7, 3}. The walk stops at a sprite without a node, which adds
    // no depth.
    uint16_t reversed[kFlashMaxSpriteLevels + 2];
    int32_t n = 0;
    reversed[n++] = node->depth;
    for (const FlashSprite* s = owner; s && s->node && n < kFlashMaxSpriteLevels + 2; s = s->parent)
        reversed[n++] = s->node->depth;
    for (int32_t i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

// With paths {7, 3} and {7, 5, 1} the second entry decides, so the first field lies below. When
// one path is the start of the other, or both are equal, the answer is false and the caller keeps
// its earlier winner.
bool FieldsOnTop(const FlashTextFocus& focus, int32_t a, int32_t b)
{
    uint16_t pa[kFlashMaxSpriteLevels + 2], pb[kFlashMaxSpriteLevels + 2];
    const int32_t na = FieldsDepthPath(focus.nodes[a], focus.owners[a], pa);
    const int32_t nb = FieldsDepthPath(focus.nodes[b], focus.owners[b], pb);
    for (int32_t i = 0; i < na && i < nb; ++i)
        if (pa[i] != pb[i])
            return pa[i] > pb[i];
    return false;
}

// UTF-8 of one UTF-16 unit: one byte up to 127, two up to 2047, three above.
int32_t FieldsEncode(uint16_t unit, char out[3])
{
    // For example 0x20AC gives E2 82 AC. No terminator is written; the caller uses the returned
    // length.
    if (unit < 0x80) {
        out[0] = char(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = char(0xC0 | (unit >> 6));
        out[1] = char(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (unit >> 12));
    out[1] = char(0x80 | ((unit >> 6) & 0x3F));
    out[2] = char(0x80 | (unit & 0x3F));
    return 3;
}

// Counts the bytes that start a character; continuation bytes have 10 as their top bits and are
// passed over.
size_t FieldsCharacters(const char* text)
{
    size_t n = 0;
    for (const char* p = text; *p; ++p)
        if ((uint8_t(*p) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

void FlashResource::UpdateTextFields(double time)
{
    if (!(config_.Flags & kFlashFlagTextInput)) {
        focus.Lose();
        return;
    }
    const float now = float(time);
    // A negative time is the state after Reset, and one later than now means the clock went back.
    // Both restart the blink with the caret visible; otherwise it would stand still until the
    // clock caught up.
    if (focus.lastToggle < 0.0f || focus.lastToggle > now) {
        focus.caretVisible = true;
        focus.lastToggle = now;
    } else if (now - focus.lastToggle > focus.blinkPeriod) {
        focus.caretVisible = !focus.caretVisible;
        focus.lastToggle = now;
    }
    // Tests the held state, so this runs again on every update while the button is down;
    // FocusByPointer leaves a field alone that already has the focus.
    if (focus.count > 0 && pointer && pointer->down[0])
        FocusByPointer();
    if (focus.focused)
        TypeCharacter();
}

void FlashResource::FocusByPointer()
{
    // The pointer is brought into the movie's coordinates by undoing origin and scale; a scale of
    // 0 counts as 1 to avoid the division by zero.
    const float sx = scaleX != 0.0f ? scaleX : 1.0f;
    const float sy = scaleY != 0.0f ? scaleY : 1.0f;
    const float px = (pointer->x - originX) / sx;
    const float py = (pointer->y - originY) / sy;
    int32_t winner = -1;
    // All slots are visited, because unregistering leaves holes and count says nothing about where
    // the used ones are.
    for (int32_t i = 0; i < FlashTextFocus::kSlots; ++i) {
        const FlashDisplayNode* node = focus.nodes[i];
        if (!node || !node->record)
            continue;
        float box[4] = {};
        bool started = false;
        FlashCharacterBounds(node->record, 0, node->world, box, started);
        // The box is ordered left, right, top, bottom, and its edges count as inside. A field for
        // which started stays false has no bounds to hit.
        if (!started || px < box[0] || px > box[1] || py < box[2] || py > box[3])
            continue;
        if (winner < 0 || FieldsOnTop(focus, i, winner))
            winner = i;
    }
    if (winner < 0) {
        focus.Lose();
        return;
    }
    // Lose comes first so that the old field's endTyping runs before the new one's beginTyping;
    // the other way round the keyboard would end up with the game.
    if (focus.nodes[winner] != focus.focused) {
        focus.Lose();
        focus.Gain(focus.nodes[winner]);
    }
}

bool FlashResource::ReadFieldText(const uint8_t* field)
{
    char variable[72];
    flashimage::Record(field).Text(50, variable, sizeof variable);
    // Emptied up front, so a field without a variable name leaves empty text behind and not that
    // of the field read before.
    textBuffer[0] = 0;
    return variable[0] && root.GetVariableText(variable, textBuffer, kTextBufferSize);
}

void FlashResource::WriteFieldText(const uint8_t* field, const char* text)
{
    char variable[72];
    flashimage::Record(field).Text(50, variable, sizeof variable);
    FlashSprite* owner = nullptr;
    const char* name = nullptr;
    if (!variable[0] || !root.ResolvePath(variable, owner, name) || !name)
        return;
    const uint32_t instance = uint32_t(owner->instanceId);
    FlashActionVar* var = vars.Find(name, instance);
    if (var && var->type == kFlashVarBuffer) {
        // The game's buffer keeps whole characters and its terminator.
        size_t n = std::strlen(text);
        // The cut falls on a character boundary: "abc" plus a two-byte character is 5 bytes, so
        // with a capacity of 5 n becomes 4, meets the continuation byte and drops to 3, and "abc"
        // is stored.
        if (n >= var->bufferCapacity) {
            n = var->bufferCapacity - 1;
            while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memmove(var->value.buffer, text, n);
        var->value.buffer[n] = 0;
        return;
    }
    // A variable that is missing or not a buffer is stored as a string under the owner's instance.
    vars.SetString(text, instance, name);
    owner->flags |= kFlashSpriteHasVariables;
}

void FlashResource::TypeCharacter()
{
    const FlashTextInput& input = FlashTextInputHooks();
    // At most one character is taken per call, so fast typing is spread over several updates.
    const uint16_t unit = input.nextCharacter ? input.nextCharacter() : 0;
    if (!unit || !focus.focused)
        return;
    const uint8_t* field = focus.focused->record;
    if (!field)
        return;
    switch (unit) {
    case 8: {
        if (!ReadFieldText(field)) {
            textBuffer[0] = 0;
            return;
        }
        size_t n = std::strlen(textBuffer);
        if (n == 0)
            return;
        // Removes one whole character: "a" plus a two-byte character has n going from 3 to 2 to 1,
        // which leaves "a".
        --n;
        while (n > 0 && (uint8_t(textBuffer[n]) & 0xC0) == 0x80)
            --n;
        textBuffer[n] = 0;
        WriteFieldText(field, textBuffer);
        return;
    }
    case 9: {
        const int32_t slot = focus.SlotOf(focus.focused);
        // Starts after the focused slot and wraps round: from slot 30 it tries 31, 0, 1 and so on,
        // passing over holes. With no other field the focus stays.
        for (int32_t k = 1; k < FlashTextFocus::kSlots; ++k) {
            FlashDisplayNode* next = focus.nodes[(slot + k) % FlashTextFocus::kSlots];
            if (!next)
                continue;
            focus.Lose();
            focus.Gain(next);
            break;
        }
        return;
    }
    case 13:
        focus.Lose();
        return;
    default: break;
    }
    char encoded[3];
    const int32_t bytes = FieldsEncode(unit, encoded);
    const uint8_t* font = static_cast<const uint8_t*>(GetBinding(field).first);
    ReadFieldText(field);
    const size_t maxLength = flashimage::Record(field).U16(48);
    const size_t length = std::strlen(textBuffer);
    // The length bound comes from the file; the buffer bounds it too.
    if (FlashFontGlyph(font, unit) && FieldsCharacters(textBuffer) < maxLength && length < 4 * maxLength &&
        length + size_t(bytes) < kTextBufferSize) {
        std::memcpy(textBuffer + length, encoded, size_t(bytes));
        textBuffer[length + size_t(bytes)] = 0;
    }
    // Runs for a refused character as well, which writes the text back as it was read.
    WriteFieldText(field, textBuffer);
}
