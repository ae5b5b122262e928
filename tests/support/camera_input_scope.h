#pragma once
// The devices and actions the cameras read, for tests: the device manager over the fake
// backend (one keyboard and one mouse) and player 0 with every built-in action, each bound
// to a control of its own that the test sets. Everything comes back when the scope ends.

#include "config/gs_config.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "support/fake_input_backend.h"

#include <cstdio>
#include <memory>

namespace testsupport {

class CameraInputScope {
public:
    CameraInputScope() : savedConfig(gpConfig)
    {
        gKaDev.NbMaxMice = gKaDev.NbMaxKeyboards = 1;
        gKaDev.NbMaxJoysticks = 0;
        gKaDev.Init();
        gpConfig = nullptr;
        config = std::make_unique<GSConfig>();
        config->numPlayers = 1;
        config->playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
        PlayerInputConfig& player = config->playerInputConfigs[0];
        player.actionCount = kInputActionCount;
        player.actions = std::make_unique<InputAction[]>(kInputActionCount);
        for (int32_t i = 0; i < kInputActionCount; ++i) {
            InputAction& action = player.actions[i];
            std::snprintf(action.name, sizeof action.name, "%s", kInputActionTable[i].name);
            action.AllocateBindings(1);
            controls[i].kind = kControlAnalog;
            action.AddBinding(false, 0, &controls[i]);
            player.actionSlots[i] = &action;
        }
    }
    ~CameraInputScope()
    {
        config.reset();
        gpConfig = savedConfig;
        gKaDev.Shutdown();
        gKaDev.NbMaxJoysticks = 1;
    }
    CameraInputScope(const CameraInputScope&) = delete;
    CameraInputScope& operator=(const CameraInputScope&) = delete;

    InputAction& Action(const char* name) { return *config->playerInputConfigs[0].FindAction(name); }
    // The action's control: its value, held while above 0.
    void SetAction(const char* name, float value)
    {
        DeviceControl& control = controls[FindInputActionIndex(name)];
        control.value = value;
        control.SetDown(value > 0.0f);
    }
    // One input frame: every action takes its controls' state (pressed and released edges).
    void StepActions(float dt = 1.0f / 60.0f)
    {
        PlayerInputConfig& player = config->playerInputConfigs[0];
        for (int32_t i = 0; i < player.actionCount; ++i)
            player.actions[i].Update(dt);
    }
    static DeviceControl& Mouse(const char* name) { return *gKaDev.FindDevice(kDeviceMouse, 0)->FindControl(name); }
    static DeviceControl& Key(const char* name) { return *gKaDev.FindDevice(kDeviceKeyboard, 0)->FindControl(name); }
    // Held, and pressed on this step when asked.
    static void Hold(DeviceControl& control, bool down, bool pressed = false)
    {
        control.SetDown(down);
        control.state = pressed ? uint8_t(control.state | DeviceControl::kPressed)
                                : uint8_t(control.state & ~DeviceControl::kPressed);
    }

    FakeInputBackend backend;
    std::unique_ptr<GSConfig> config;
    DeviceControl controls[kInputActionCount];

private:
    GSConfig* savedConfig;
};

} // namespace testsupport
