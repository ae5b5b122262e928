#pragma once
// The input service over virtual joysticks and a replaced keyboard and mouse: player 0 with
// every built-in action of four channels, head tracking on a free loopback port. Bindings
// that must survive a hot-plug are declared as the devices file does, since every change of
// joysticks re-applies the key map.

#include "config/gs_config.h"
#include "core/logger.h"
#include "input/devices/joystick.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/input_templates.h"
#include "input/ka_dev.h"
#include "physics/force_feedback_output.h"
#include "player_data/player_data_input_answers.h"
#include "player_data/saved_key_map.h"
#include "support/fake_input_backend.h"
#include "support/log_capture.h"
#include "support/virtual_pad.h"
#include "system/ka_sys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

class InputServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // Virtual joysticks are driven without a focused window.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        gKaDev.NbMaxMice = gKaDev.NbMaxKeyboards = gKaDev.NbMaxJoysticks = 1;
        config = std::make_unique<GSConfig>();
        config->numPlayers = 1;
        config->numActionsPerPlayer = kInputActionCount;
        config->numChannelsPerAction = 4;
        config->playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
        PlayerInputConfig& player = config->playerInputConfigs[0];
        player.actionCount = kInputActionCount;
        player.actions = std::make_unique<InputAction[]>(kInputActionCount);
        for (int32_t i = 0; i < kInputActionCount; ++i) {
            std::snprintf(player.actions[i].name, sizeof player.actions[i].name, "%s", kInputActionTable[i].name);
            player.actionSlots[i] = &player.actions[i];
        }
        gDevice.GetHeadTracker().SetEndpoint("127.0.0.1", 0);
        gDevice.keyboardEnabled = true;
    }

    void TearDown() override
    {
        gDevice.Release();
        RemovePlayerDataInputAnswers();
        gDevice.GetHeadTracker().SetEndpoint("127.0.0.1", 4242);
        gForceFeedbackOutput.Reset();
        gPhysicsPlayerVehicle.exists = false;
        gPhysicsPlayerVehicle.isBike = 0;
        config.reset();
        gKaDev.NbMaxMice = gKaDev.NbMaxKeyboards = gKaDev.NbMaxJoysticks = 1;
        InputTemplates::ResetSettings();
        InputTemplates::ConsumeChanged();
        kaDev::ClearBindings();
        GetPlayerKeyMap().Clear();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // The device service with the player data's key map and settings behind it.
    void Install()
    {
        InstallPlayerDataInputAnswers();
        ASSERT_TRUE(gDevice.Init(nullptr));
    }
    // One frame: the event pump, then the service.
    void Frame(float delta = 0.01f)
    {
        gKaSys.PumpEvents();
        gDevice.Update(0.0f, delta);
    }

    InputAction& Action(const char* name) { return *config->playerInputConfigs[0].FindAction(name); }
    // A binding of the devices file (device 0 of that type name), which the key map holds.
    static void Declare(const char* action, const char* device, const char* control)
    {
        kaDev::RegisterBinding(control, device, 0, 0, 0, 0, 0, action);
    }
    Device& Keyboard() { return *gKaDev.FindDevice(kDeviceKeyboard, 0); }
    DeviceControl* Key(const char* name) { return Keyboard().FindControl(name); }

    testsupport::FakeInputBackend backend;
    std::unique_ptr<GSConfig> config;
};
