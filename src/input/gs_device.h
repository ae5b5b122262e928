#pragma once
// The input service: starts and stops the device manager, prepares the players' action
// bindings, handles joystick hot-plug, decides each frame which devices are polled, polls
// them, advances every action, drives force feedback on the steering device, feeds the
// head pose to the cameras and starts the input templates.

#include "game_system.h"
#include "input/head_tracking.h"

#include <cstdint>
#include <string>

class Device;
class DeviceJoystick;
struct DeviceControl;
struct PlayerInputConfig;
struct ForceFeedbackDeviceCaps;

class GSDevice : public GameSystem {
public:
    GSDevice();
    ~GSDevice() override;

    const char* GetName() const override { return "Service : Device"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    // Stores the endpoint; restarts head tracking on it when it is active.
    void SetHeadTrackingEndpoint(const std::string& host, int32_t port);
    bool IsMouseActive() const;
    // The mouse's "BUTTON_0" control, null without a mouse.
    const DeviceControl* GetMouseButton0() const { return mouseShortcuts.button0; }
    // The menu navigation of the interface's lists and gauges.
    void GetMenuDirection(bool& first, bool& second, bool analog, bool horizontal, int32_t movieLevel) const;

    HeadTracker& GetHeadTracker() { return headTracker; }
    bool IsHeadTrackingActive() const { return headTrackingActive; }
    bool IsForceFeedbackRunning() const { return ffb.running; }
    const DeviceJoystick* GetSteeringDevice() const { return ffb.device; }

    float headYaw = 0.0f;   // radians, read by the cameras
    float headPitch = 0.0f; // radians
    bool keyboardEnabled = true;

private:
    struct MouseShortcuts {
        Device* mouse = nullptr;
        DeviceControl* left = nullptr;
        DeviceControl* up = nullptr;
        DeviceControl* wheelUp = nullptr;
        DeviceControl* wheelDown = nullptr;
        DeviceControl* button0 = nullptr;
        DeviceControl* button2 = nullptr;
        DeviceControl* button1 = nullptr;
    };

    struct ForceFeedbackState {
        DeviceJoystick* device = nullptr;
        bool running = false;
        bool effectsStarted = false;
        int32_t constantEffect = -1;
        int32_t damperEffect = -1;
        uint16_t heldLow = 0;
        uint16_t heldHigh = 0;
        uint32_t lowHoldEnd = 0;
        uint32_t highHoldEnd = 0;
    };

    void HandleConnections();
    void EnableDevices();
    void UpdateHeadTracking(float dt);
    void UpdateForceFeedback();
    static ForceFeedbackDeviceCaps ForceFeedbackCaps(bool bike);
    void StartForceFeedback(DeviceJoystick& device);
    void RunForceFeedback();
    void StopForceFeedback();

    HeadTracker headTracker;
    bool headTrackingActive = false;
    float datagramAge = 0.0f; // seconds since the last head-tracking datagram
    MouseShortcuts mouseShortcuts;
    ForceFeedbackState ffb;
};

extern GSDevice* gpDevice;
extern GSDevice gDevice; // the static instance, registered as an existing object

// Player p's input configuration of the configuration service; null when there is none.
PlayerInputConfig* GetPlayerInputConfig(int32_t player);
