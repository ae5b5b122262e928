#pragma once
// FlashListKeymap: the list of key bindings on CONFIGPC's "/keymap/list" page. It shows, tab
// by tab, every action of the player's saved key map with its control and device, captures a
// new control for an action through the "/BindKey" popup (BindKeyCapture), unbinds an action,
// resets all bindings to the defaults, and confirms (rebinding the live actions, writing the
// settings file when a controller template changed) or cancels the page (restoring both).

#include "flash/entities/flash_list.h"
#include "player_data/saved_key_map.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Device;
class FlashPlayer;
struct DeviceControl;
struct PlayerInputConfig;

// An input action's place on the key-map page: its tab (1..6), its conflict group and its
// display text; the first definition when the name matches none.
struct ActionDefinition {
    const char* name = "";
    uint8_t tab = 0;
    uint8_t group = 0;
    uint64_t text = 0;
};
ActionDefinition FindActionDefinition(const char* actionName);

// The capture of one control: calibration while the page opens, then a wait for every control
// to be released, the capture of the one that moves, and for an axis the wait for its return.
class BindKeyCapture {
public:
    enum State : int32_t { kIdle = 0, kCalibrating = 1, kWaitRelease = 2, kCapturing = 3, kWaitAxisReturn = 4 };
    static constexpr int32_t kMaxBaseline = 1024;
    static constexpr int32_t kMaxChanges = 8;
    static constexpr float kCalmSeconds = 2.0f;
    static constexpr float kAxisSeconds = 0.5f;

    struct BaselineControl {
        char device[32] = {};
        char control[32] = {};
        float axis = 0.0f;
        bool pressed = false;
    };
    struct Change {
        Device* device = nullptr;
        DeviceControl* control = nullptr;
        bool direction = false; // an axis: its value decreased
    };

    // The devices whose controls count (mice are skipped); absent: the connected devices.
    std::function<std::vector<Device*>()> devices;

    int32_t Step(float delta);
    void Close();
    int32_t ScanChanges();
    void TakeBaseline();
    void ShowMessage(uint64_t text);

    int32_t state = kIdle;
    FlashPlayer* movie = nullptr;
    DeviceControl* captured = nullptr;
    uint8_t direction = 0;
    uint8_t pair = 0;
    std::unique_ptr<BaselineControl[]> baseline{new BaselineControl[kMaxBaseline]};
    int32_t baselineCount = 0;
    Change changes[kMaxChanges];
    int32_t changeCount = 0;
    float timer = 0.0f;

private:
    std::vector<Device*> CountedDevices() const;
    bool CancelPressed() const;
};

class FlashListKeymap : public FlashList {
public:
    static constexpr int32_t kTabCount = 6;

    FlashListKeymap();

    void Init(FlashPlayer* player, SavedKeyMap* keyMap, PlayerInputConfig* actionSet);
    void Update(float elapsed, float now) override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    int32_t getListLength() override;
    void Open() override;
    void FillLine(int32_t row, int32_t line) override;

    int32_t EntryOfLine(int32_t n);
    void BeginCapture();
    void AssignCapturedBinding();
    static void ResetInputActionStates(int32_t answer, void* userData, int32_t type);

    // Writes the settings file (tests count the writes).
    std::function<void()> saveSettings;

    SavedKeyMap* keyMap = nullptr;
    PlayerInputConfig* actionSet = nullptr;
    std::unique_ptr<SavedKeyMap> backup;
    bool captureRequested = false;
    bool calibrating = false;
    BindKeyCapture capture;
    int32_t tab = 0;
    int32_t tabCount = kTabCount;
    std::map<std::string, std::string> templateSnapshot;

private:
    void SetBindKeyFlags(bool on);
};
