// The players' actions: each update turns the bound controls into an active state with
// one-update edges and a held time; the analog value combines the controls' values.
#include "input/input_config.h"

#include "input/ka_dev.h"

#include <algorithm>

// An inverted binding is on while its control is up. A slot without a control is off even when
// inverted.
bool InputBinding::IsOn() const
{
    return control && control->IsDown() == (inverted == 0);
}

// Replaces the array and so drops earlier bindings. A negative channel count is treated as 0,
// which leaves the action without slots.
void InputAction::AllocateBindings(int32_t channels)
{
    capacity = std::max(channels, 0);
    boundCount = 0;
    bindings = capacity > 0 ? std::make_unique<InputBinding[]>(size_t(capacity)) : nullptr;
}

// Takes the first free slot and fails when all are used. Update and Combine read just the first
// boundCount slots, so bindings must stay packed at the front of the array.
bool InputAction::AddBinding(bool inverted, int16_t reserved, DeviceControl* control)
{
    if (!control || capacity <= 0 || boundCount >= capacity || !bindings)
        return false;
    for (int32_t i = 0; i < capacity; ++i) {
        if (!bindings[size_t(i)].control) {
            bindings[size_t(i)] = InputBinding{control, int16_t(inverted ? 1 : 0), reserved};
            ++boundCount;
            return true;
        }
    }
    return false;
}

bool InputAction::InsertBindingAtFront(bool inverted, DeviceControl* control)
{
    if (!control || capacity <= 0 || boundCount >= capacity || !bindings)
        return false;
    // The slot pushed off the end is free, because boundCount is below capacity and the bindings
    // are packed: with four slots, A B - - becomes C A B -. The copy runs backward because the two
    // ranges overlap.
    std::move_backward(bindings.get(), bindings.get() + capacity - 1, bindings.get() + capacity);
    bindings[0] = InputBinding{control, int16_t(inverted ? 1 : 0), 0};
    ++boundCount;
    return true;
}

bool InputAction::HasControl(const DeviceControl* control) const
{
    for (int32_t i = 0; i < capacity && bindings; ++i)
        if (bindings[size_t(i)].control == control)
            return true;
    return false;
}

void InputAction::ClearBindings()
{
    for (int32_t i = 0; i < capacity && bindings; ++i)
        bindings[size_t(i)] = InputBinding{};
    boundCount = 0;
}

// Packs the remaining bindings to the front in their old order: removing the device of A and C
// from A B C leaves B. The write index never passes the read index, so no unread slot is
// overwritten.
void InputAction::RemoveDeviceBindings(const Device* device)
{
    if (!bindings || !device)
        return;
    int32_t kept = 0;
    for (int32_t i = 0; i < capacity; ++i) {
        const InputBinding b = bindings[size_t(i)];
        if (b.control && b.control->owner != device)
            bindings[size_t(kept++)] = b;
    }
    for (int32_t i = kept; i < capacity; ++i)
        bindings[size_t(i)] = InputBinding{};
    boundCount = kept;
}

void InputAction::Update(float dt)
{
    bool active = IsActive();
    if (digitalMode == kAnyBinding || digitalMode == kEveryBinding) {
        const bool every = digitalMode == kEveryBinding;
        // Starts from the answer that holds if no binding objects and stops at the first that
        // does: one binding that is on settles kAnyBinding, one that is off settles kEveryBinding.
        active = every;
        for (int32_t i = 0; i < boundCount && bindings; ++i) {
            if (bindings[size_t(i)].IsOn() != every) {
                active = !every;
                break;
            }
        }
    }
    // kActiveBefore still holds the result of the previous update; the edge flags come from
    // comparing it with the new one, so each lasts a single update.
    const bool before = (state & kActiveBefore) != 0;
    uint8_t next = uint8_t(state & ~(kActive | kActiveBefore | kChanged | kBecameActive | kBecameInactive));
    if (active)
        next |= kActive | kActiveBefore;
    if (active != before)
        next |= kChanged;
    if (active && !before)
        next |= kBecameActive;
    if (before && !active)
        next |= kBecameInactive;
    state = next;
    // Counts the seconds since the last change, active or not. The update that brings the change
    // gives 0, and the next one gives its dt.
    time = (state & kChanged) ? 0.0f : time + dt;
}

float InputAction::Combine(bool ranged, float low, float high) const
{
    if (boundCount <= 0 || !bindings || !bindings[0].control)
        return 0.0f;
    float minimum = 0.0f, maximum = 0.0f, sum = 0.0f;
    for (int32_t i = 0; i < boundCount; ++i) {
        const InputBinding& b = bindings[size_t(i)];
        float v = 0.0f;
        if (b.control) {
            const float raw = b.control->value;
            // The range is tested on the raw value, before inversion. A binding outside it counts
            // as 0 instead of being left out, so it can pull the minimum down to 0.
            if (!ranged || (raw >= low && raw <= high))
                v = b.inverted ? 1.0f - raw : raw;
        }
        // The first binding seeds both extremes; starting from 0 would hide a minimum above 0 or a
        // maximum below it.
        minimum = i == 0 ? v : std::min(minimum, v);
        maximum = i == 0 ? v : std::max(maximum, v);
        sum += v;
    }
    switch (combination) {
    case kMinimum:
        return minimum;
    case kMaximum:
        return maximum;
    case kSum:
        return sum;
    case kMean:
        // The mean is over the channel capacity, not over the bound channels.
        return capacity > 0 ? sum / float(capacity) : 0.0f;
    default:
        return 0.0f;
    }
}

float InputAction::GetValue() const
{
    return Combine(false, 0.0f, 0.0f);
}

float InputAction::GetValueInRange(float low, float high) const
{
    return Combine(true, low, high);
}
