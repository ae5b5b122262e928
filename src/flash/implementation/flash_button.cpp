/*
 * Turns the shared pointer and a pending key into the actions of button records. Update hit-tests
 * a button's shape, derives a target state, lets Transition choose the new state and an event bit,
 * then runs the matching condition records in the parent sprite. Key presses go through
 * RunButtonKeyActions instead, which walks the same records but runs them in the movie's current
 * target. Hover and capture live in the shared pointer state, so a claim by one button changes how
 * the next one reads it. Init must come before Update, which does nothing without a record.
 */
#include "flash/implementation/flash_button.h"

#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"

namespace {

// Calls visit(conditions, list) for every condition-action record of a button record until
// it returns false. Records follow each other by their own offsets, always forward.
template <typename Visit>
void ButtonForEachCondition(const uint8_t* record, Visit visit)
{
    const flashimage::Record r(record);
    // The word at 16 is an offset counted from byte 4 of the record. The 64-bit sum keeps a large
    // offset from wrapping round the size test below.
    uint64_t pos = 4 + uint64_t(r.U32(16));
    while (pos + 4 <= r.size) {
        const uint32_t at = uint32_t(pos);
        const uint16_t next = r.U16(at);
        const uint16_t conditions = r.U16(at + 2);
        const uint32_t rest = r.size - at - 4;
        FlashActionList list;
        list.data = r.data + at + 4;
        // The 4 header bytes count towards next, so next = 20 leaves 16 bytes of actions, cut to
        // what remains of the button record. A next of 0 marks the last record, whose actions take
        // all the rest.
        list.size = next == 0 ? rest : (next < 4 ? 0 : (uint32_t(next - 4) < rest ? uint32_t(next - 4) : rest));
        if (!visit(conditions, list) || next == 0)
            return;
        pos += next;
    }
}

} // namespace

FlashPointerState& FlashSharedPointerState()
{
    static FlashPointerState state;
    return state;
}

void FlashUnknown::Init(FlashSprite* parentSprite, FlashDisplayNode* node)
{
    birthFrame = parentSprite ? parentSprite->frame : 1;
    parent = parentSprite;
    record = node ? node->record : nullptr;
    // Points into the node instead of copying, so Update sees the node's latest world transform.
    world = node ? &node->world : nullptr;
    state = kFlashButtonIdle;
    depth = -1;
}

void FlashUnknown::Reset()
{
    // The shared pointer holds raw button addresses. Left in place, they would hand a press or
    // hover to whatever this instance is used for next.
    if (gpActiveFlashResource && gpActiveFlashResource->pointer) {
        FlashPointerState& pointer = *gpActiveFlashResource->pointer;
        if (pointer.captured == this)
            pointer.captured = nullptr;
        if (pointer.hovered == this)
            pointer.hovered = nullptr;
    }
    depth = -1;
    parent = nullptr;
    record = nullptr;
    world = nullptr;
    state = kFlashButtonIdle;
    birthFrame = 0;
}

// A pair of states not listed here leaves newState equal to from and returns 0. Going from idle
// straight to over-down is possible just for menu-style buttons: an ordinary button ignores a
// pointer that arrives already pressed until it has first been over-up.
uint32_t FlashUnknown::Transition(bool menuStyle, bool holdsPress, int32_t from, int32_t target, int32_t& newState)
{
    newState = from;
    switch (from) {
    case kFlashButtonIdle:
        if (target == kFlashButtonOverUp)
            return newState = kFlashButtonOverUp, 1u << 0;
        if (target == kFlashButtonOverDown && menuStyle)
            return newState = kFlashButtonOverDown, 1u << 7;
        return 0;
    case kFlashButtonOverUp:
        if (target == kFlashButtonIdle)
            return newState = kFlashButtonIdle, 1u << 1;
        if (target == kFlashButtonOverDown)
            return newState = kFlashButtonOverDown, 1u << 2;
        return 0;
    case kFlashButtonOverDown:
        if (target == kFlashButtonOverUp)
            return newState = kFlashButtonOverUp, 1u << 3;
        if (target == kFlashButtonOutDown && !menuStyle)
            return newState = kFlashButtonOutDown, 1u << 4;
        // Leaving while pressed is bit 8 for a menu-style button. An ordinary one reports bit 4,
        // the same event as dragging out with the press held.
        if (target == kFlashButtonIdle)
            return newState = kFlashButtonIdle, menuStyle ? 1u << 8 : 1u << 4;
        return 0;
    case kFlashButtonOutDown:
        if (menuStyle || !holdsPress)
            return 0;
        if (target == kFlashButtonOverDown)
            return newState = kFlashButtonOverDown, 1u << 5;
        if (target == kFlashButtonIdle)
            return newState = kFlashButtonIdle, 1u << 6;
        return 0;
    default:
        return 0;
    }
}

uint32_t FlashUnknown::Update(FlashPointerState& pointer)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || !record)
        return 0;
    const flashimage::Record r(record);
    const bool menuStyle = r.U8(12) & 1;

    bool hasBox = false;
    float box[4] = {};
    if (const uint8_t* shape = movie->CharacterOfKind(r.U32(24), flashimage::kTagShape)) {
        FlashTransform hit;
        hit.flags = kFlashTransformMatrix;
        hit.matrix = {r.F32(28, 1.0f), r.F32(32, 1.0f), r.F32(36), r.F32(40), r.F32(44), r.F32(48)};
        FlashTransform composed;
        ComposeTransform(composed, hit, world ? *world : FlashTransform{});
        FlashCharacterBounds(shape, 0, composed, box, hasBox);
    }
    const float sx = movie->scaleX != 0.0f ? movie->scaleX : 1.0f;
    const float sy = movie->scaleY != 0.0f ? movie->scaleY : 1.0f;
    // Maps the pointer back to movie units: x = 500 with origin 100 and scale 2 gives 200. A zero
    // scale was replaced by 1 above, so the division is defined.
    const float px = (pointer.x - movie->originX) / sx;
    const float py = (pointer.y - movie->originY) / sy;
    // While hoverFree is false, a button other than the hovered one counts as neither inside nor
    // pressed.
    const bool mine = pointer.hoverFree || pointer.hovered == this;
    const bool inside = hasBox && mine && px >= box[0] && px <= box[1] && py >= box[2] && py <= box[3];
    const bool anyDown = pointer.down[0] || pointer.down[1] || pointer.down[2];
    const bool pressed = mine && (menuStyle ? anyDown : pointer.down[0] != 0);
    const bool holdsPress = !menuStyle && pointer.captured == this;

    int32_t target;
    if (inside)
        target = pressed ? kFlashButtonOverDown : kFlashButtonOverUp;
    else
        target = (holdsPress && pressed) ? kFlashButtonOutDown : kFlashButtonIdle;

    int32_t newState = state;
    const uint32_t event = Transition(menuStyle, holdsPress, state, target, newState);
    if (!menuStyle && state == kFlashButtonOverUp && newState == kFlashButtonOverDown && !pointer.captured)
        pointer.captured = this;
    state = newState;
    // holdsPress was read before this, so the frame of the release still transitions as the
    // holder: released outside, the button goes from out-down to idle with bit 6.
    if (!menuStyle && pointer.captured == this && !pointer.down[0])
        pointer.captured = nullptr;
    if (newState != kFlashButtonIdle)
        pointer.lastState = newState;
    if (inside) {
        pointer.hoverFree = false;
        pointer.hovered = this;
    }
    if (event && parent) {
        // A local copy, because an action may lead to Reset, which clears parent while records are
        // still being visited.
        FlashSprite* owner = parent;
        ButtonForEachCondition(record, [&](uint16_t conditions, const FlashActionList& list) {
            if (conditions & event)
                owner->action.ExecuteActions(list);
            return true;
        });
    }
    return event;
}

void RunButtonKeyActions(const uint8_t* buttonRecord)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || !buttonRecord || movie->pendingKey == 0)
        return;
    ButtonForEachCondition(buttonRecord, [&](uint16_t conditions, const FlashActionList& list) {
        // The key sits in the bits above the nine event bits: 6656 >> 9 is key 13. Values below
        // 512 carry no key.
        if (conditions < 512 || int32_t(conditions >> 9) != movie->pendingKey)
            return true;
        if (movie->currentTarget)
            movie->currentTarget->action.ExecuteActions(list);
        movie->pendingKey = 0;
        return false;
    });
}
