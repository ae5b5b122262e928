/*
 * Answers input queries from public fields that a test sets before running the code under test,
 * and logs haptic effect and autocenter calls in order in one list. The constructor installs the
 * object as the input backend and the destructor installs null, not an earlier backend, so two of
 * these should not overlap.
 */
#pragma once
// An input backend for tests: keyboard and mouse state, ticks and haptic devices come
// from fields the test sets; joysticks stay SDL's (virtual joysticks drive them). The
// haptic calls are recorded.

#include "input/devices/input_backend.h"

#include <array>
#include <vector>

namespace testsupport {

class FakeInputBackend : public InputBackend {
public:
    // The effect kind is the caller's only for Create and Update; the other calls store Constant
    // as a filler. The value holds the level for Autocenter and the new value for Update, and is 0
    // otherwise.
    struct HapticCall {
        enum Kind { Create, Update, Run, Destroy, Autocenter } kind;
        HapticEffectKind effect;
        int32_t id;
        int32_t value;
    };

    FakeInputBackend() { SetInputBackend(this); }
    ~FakeInputBackend() override { SetInputBackend(nullptr); }
    FakeInputBackend(const FakeInputBackend&) = delete;
    FakeInputBackend& operator=(const FakeInputBackend&) = delete;

    bool HasKeyboard() override { return keyboardPresent; }
    bool HasMouse() override { return mousePresent; }
    // Hands out the live array, so later changes to keys show through a pointer the caller kept.
    // reportedKeys must stay within the array's 1024 entries.
    const uint8_t* KeyboardState(int32_t& keyCount) override
    {
        keyCount = reportedKeys;
        return keys.data();
    }
    // Only one key is mapped: scancode 4, SDL's A key, gives 'a', which KeyName turns into "A".
    int32_t KeyFromScancode(int32_t scancode) override { return scancode == 4 ? 'a' : 0; }
    std::string KeyName(int32_t keyCode) override { return keyCode == 'a' ? "A" : ""; }
    uint32_t MouseButtons() override { return mouseButtons; }
    void RelativeMouseMotion(int32_t& dx, int32_t& dy) override
    {
        dx = mouseDx;
        dy = mouseDy;
        // Motion is used up by reading it: with mouseDx at 5, the first call gives 5 and the next
        // gives 0 until the test sets it again.
        mouseDx = mouseDy = 0;
    }
    uint32_t TicksMilliseconds() override { return ticks; }

    bool IsJoystickHaptic(JoystickHandle) override { return hapticPresent; }
    // The fake's own address serves as a non-null handle; the haptic methods here ignore the
    // handle they get.
    HapticHandle OpenHaptic(JoystickHandle) override { return hapticPresent ? this : nullptr; }
    void CloseHaptic(HapticHandle) override { ++hapticCloses; }
    uint32_t HapticFeatures(HapticHandle) override { return hapticFeatures; }
    int32_t HapticAxisCount(HapticHandle) override { return hapticAxes; }
    void SetHapticAutocenter(HapticHandle, int32_t level) override
    {
        // No effect is involved, so the id is -1, which the default numbering from 0 does not give
        // out.
        calls.push_back({HapticCall::Autocenter, HapticEffectKind::Constant, -1, level});
    }
    int32_t CreateHapticEffect(HapticHandle, HapticEffectKind kind) override
    {
        // Ids count up and are not given back by DestroyHapticEffect, so a create after a destroy
        // still gets a new id.
        const int32_t id = nextEffect++;
        calls.push_back({HapticCall::Create, kind, id, 0});
        return id;
    }
    bool UpdateHapticEffect(HapticHandle, int32_t id, HapticEffectKind kind, int16_t value) override
    {
        calls.push_back({HapticCall::Update, kind, id, value});
        return true;
    }
    bool RunHapticEffect(HapticHandle, int32_t id, uint32_t) override
    {
        calls.push_back({HapticCall::Run, HapticEffectKind::Constant, id, 0});
        return true;
    }
    void DestroyHapticEffect(HapticHandle, int32_t id) override
    {
        calls.push_back({HapticCall::Destroy, HapticEffectKind::Constant, id, 0});
    }

    int32_t CountCalls(HapticCall::Kind kind) const
    {
        int32_t n = 0;
        for (const HapticCall& c : calls)
            n += c.kind == kind;
        return n;
    }

    bool keyboardPresent = true;
    bool mousePresent = true;
    std::array<uint8_t, 1024> keys{};
    int32_t reportedKeys = 512;
    uint32_t mouseButtons = 0;
    int32_t mouseDx = 0;
    int32_t mouseDy = 0;
    // Time stands still until the test changes this.
    uint32_t ticks = 1000;
    bool hapticPresent = false;
    uint32_t hapticFeatures = kHapticConstant;
    int32_t hapticAxes = 1;
    int32_t hapticCloses = 0;
    int32_t nextEffect = 0;
    std::vector<HapticCall> calls;
};

} // namespace testsupport
