/*
 * Steps the key-binding capture and the key-map list by hand, with pads whose values the tests set
 * and a movie built in memory. The capture tests set control values, advance time in small steps
 * and read the state machine's state and captured control. The list tests send four-letter
 * messages as the movie would, then read the map, the movie's variables and a counter of settings
 * saves. Template choices are static and outlive a rig, so a test that changes them must leave
 * them as it found them.
 */
#include "system/flash_list_keymap.h"

#include "../flash/flash_service_player.h"
#include "flash/flash_entity.h"
#include "input/input_templates.h"
#include "input/ka_dev.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A pad of two buttons and one half axis, set by the test.
class FakePad : public Device {
public:
    explicit FakePad(const char* name, uint32_t buttonPairing = 0)
    {
        SetTypeName(name);
        kind = kDeviceJoystick;
        // The controls must be allocated before Control(i) is used below; the destructor frees
        // them again.
        AllocateControls(3);
        for (uint32_t i = 0; i < 3; ++i) {
            DeviceControl& c = Control(i);
            c.owner = this;
            c.kind = i < 2 ? kControlDigital : kControlAnalog;
            // Only button 1 takes the pairing value. Button 0 keeps 0, so a nonzero argument makes
            // the two buttons differ.
            c.user = i == 1 ? buttonPairing : 0;
        }
        Control(0).SetName("BUTTON_0");
        Control(1).SetName("BUTTON_1");
        Control(2).SetName("STICK_0_RIGHT");
    }
    ~FakePad() override { FreeControls(); }
    bool Acquire() override { return true; }
    bool Poll() override { return true; }

    void Press(uint32_t i, bool down) { Control(i).SetDown(down); }
    void Axis(float v) { Control(2).value = v; }
};

// The lambda holds this and the vector holds the addresses of both pads, so a copied or moved rig
// would still point into the old one.
struct CaptureRig {
    FakePad pad{"PAD"};
    FakePad other{"PAD2"};
    BindKeyCapture capture;
    std::vector<Device*> devices{&pad, &other};

    CaptureRig()
    {
        capture.devices = [this] { return devices; };
    }
    void Start(int32_t state)
    {
        // The baseline is taken while the controls rest, so call Start before moving a stick or
        // pressing a button.
        capture.TakeBaseline();
        capture.state = state;
        capture.captured = nullptr;
        capture.timer = 0.0f;
    }
    void Run(float seconds, float step = 0.1f)
    {
        // The small margin absorbs float rounding: Run(0.3f) makes steps at 0, 0.1 and 0.2, and
        // the sum near 0.3 does not start a fourth.
        for (float t = 0.0f; t < seconds - 1e-4f; t += step)
            capture.Step(step);
    }
};

TEST(BindKeyCapture, CalibrationWaitsUntilEveryControlIsStillForTwoSeconds)
{
    CaptureRig rig;
    rig.capture.state = BindKeyCapture::kCalibrating;
    rig.capture.baselineCount = 0;
    float axis = 0.0f;
    for (int i = 0; i < 8; ++i) { // drifts for 4 seconds
        // The axis takes 0.3, 0.6, 0.9, then 1.2 wraps to 0.2, and so on. It stays within 0 to 1
        // and moves before every half-second run, so the controls are never still for long.
        axis += 0.3f;
        rig.pad.Axis(axis > 1.0f ? axis - 1.0f : axis);
        if (axis > 1.0f)
            axis -= 1.0f;
        rig.Run(0.5f);
        ASSERT_EQ(rig.capture.state, BindKeyCapture::kCalibrating) << "after " << (i + 1) * 0.5f << " s";
    }
    // Still since the last drift 0.4 s ago.
    rig.Run(1.4f);
    // 0.4 + 1.4 = 1.8 s is short of the two seconds; the next 0.3 s makes 2.1 s and ends the
    // calibration.
    EXPECT_EQ(rig.capture.state, BindKeyCapture::kCalibrating);
    rig.Run(0.3f);
    EXPECT_EQ(rig.capture.state, BindKeyCapture::kIdle);
}

TEST(BindKeyCapture, AStickIsCapturedAfterHalfASecondAndThenWaitsForItsReturn)
{
    CaptureRig rig;
    rig.Start(BindKeyCapture::kCapturing);
    rig.pad.Axis(0.8f);
    rig.Run(0.4f);
    EXPECT_EQ(rig.capture.captured, nullptr);
    rig.pad.Axis(0.0f);
    rig.Run(0.1f);
    rig.pad.Axis(0.8f);
    // This hold passes half a second by itself, so the capture does not depend on the 0.4 s held
    // before.
    rig.Run(0.6f);
    EXPECT_EQ(rig.capture.captured, &rig.pad.Control(2));
    EXPECT_EQ(rig.capture.state, BindKeyCapture::kWaitAxisReturn);
    rig.Run(0.3f);
    EXPECT_EQ(rig.capture.state, BindKeyCapture::kWaitAxisReturn);
    rig.pad.Axis(0.0f);
    rig.Run(0.1f);
    EXPECT_EQ(rig.capture.state, BindKeyCapture::kIdle);
}

TEST(BindKeyCapture, TwoControlsBindOnlyFromOnePadWithOnePairingValue)
{
    const struct {
        const char* name;
        uint32_t pairing;
        bool otherPad;
        bool captured;
    } cases[] = {{"same pairing", 0, false, true}, {"different pairing", 7, false, false}, {"two pads", 0, true, false}};
    for (const auto& c : cases) {
        // Each case gets a fresh rig, so no pressed button or captured control carries over.
        CaptureRig rig;
        rig.pad.Control(1).user = c.pairing;
        rig.Start(BindKeyCapture::kCapturing);
        rig.pad.Press(0, true);
        (c.otherPad ? rig.other : rig.pad).Press(1, true);
        // 0.3 s is enough for a pair of buttons, while the stick above was not yet taken after 0.4
        // s. In the two-pads case both controls have pairing value 0, so only the different owner
        // can refuse them.
        rig.Run(0.3f);
        EXPECT_EQ(rig.capture.captured != nullptr, c.captured) << c.name;
        if (c.captured) {
            EXPECT_EQ(rig.capture.pair, 1) << c.name;
            EXPECT_EQ(rig.capture.state, BindKeyCapture::kIdle) << c.name;
        } else {
            EXPECT_EQ(rig.capture.state, BindKeyCapture::kCapturing) << c.name;
        }
    }
}

SavedKeyMap MapOf(const std::vector<const char*>& actions)
{
    SavedKeyMap map;
    map.Clear();
    for (const char* action : actions) {
        // Value initialisation zeroes the fields that are not written here, and snprintf cuts a
        // name that is too long.
        BindingRecord record{};
        std::snprintf(record.actionName, sizeof record.actionName, "%s", action);
        std::snprintf(record.controlName, sizeof record.controlName, "NONE");
        std::snprintf(record.deviceName, sizeof record.deviceName, "NO DEVICE");
        map.AddFromAction(record);
    }
    return map;
}

struct KeymapRig {
    FlashServicePlayer movie{FlashServiceMovie({"keymap", "BindKey"}, {"open", "default", "close"})};
    SavedKeyMap map = MapOf({"MENU_QUIT", "CAR_ACCEL"});
    FlashListKeymap list;
    int saves = 0;

    KeymapRig()
    {
        list.Init(movie.player, &map, nullptr);
        // Counts the saves in place of writing any settings.
        list.saveSettings = [this] { ++saves; };
        list.Open();
        list.tab = -1; // every binding, in map order
    }
    // The array type accepts only a literal of four characters plus its terminator. The message
    // itself ends with a zero word.
    bool Send(const char (&code)[5])
    {
        const uint32_t words[] = {FlashCode(code), 0};
        return list.OnMessage(words, movie.player);
    }
};

TEST(FlashListKeymap, MenuQuitCannotBeUnboundAndCancelRestoresTheOpeningState)
{
    KeymapRig rig;
    ASSERT_EQ(rig.map.Count(), 2);
    std::snprintf(rig.map.Get(0).controlName, 32, "ESC");
    std::snprintf(rig.map.Get(1).controlName, 32, "UP");
    // Reopening makes ESC and UP the state that cancel goes back to; the state from the rig's own
    // Open still holds NONE.
    rig.list.Close();
    rig.list.Open();
    rig.list.tab = -1;
    EXPECT_TRUE(rig.Send("supk"));
    // A refused unbind still counts as handled; the refusal shows only in this variable and in the
    // unchanged binding.
    EXPECT_EQ(rig.movie.player->GetVariableInt("/:IsWrongSound"), 1);
    EXPECT_STREQ(rig.map.Get(0).controlName, "ESC");

    // With tab -1 the cursor is the index in the map, so this is CAR_ACCEL.
    rig.list.cursor = 1;
    EXPECT_TRUE(rig.Send("supk"));
    EXPECT_EQ(rig.movie.player->GetVariableInt("/:IsWrongSound"), 0);
    EXPECT_STREQ(rig.map.Get(1).controlName, "");

    const auto choices = InputTemplates::CopyChoices();
    std::map<std::string, std::string> changed = choices;
    changed["Template.Test"] = "pad";
    InputTemplates::SetChoices(changed);
    EXPECT_TRUE(rig.Send("canc"));
    EXPECT_STREQ(rig.map.Get(1).controlName, "UP");
    EXPECT_EQ(InputTemplates::CopyChoices(), choices);
}

TEST(FlashListKeymap, ConfirmWritesTheSettingsOnlyAfterATemplateChange)
{
    KeymapRig rig;
    EXPECT_TRUE(rig.Send("vald"));
    EXPECT_EQ(rig.saves, 0);

    // The second rig opens before the choices change, so its opening state holds the old ones and
    // confirm sees a difference.
    KeymapRig changed;
    const auto choices = InputTemplates::CopyChoices();
    std::map<std::string, std::string> next = choices;
    next["Template.Test"] = "pad";
    InputTemplates::SetChoices(next);
    EXPECT_TRUE(changed.Send("vald"));
    EXPECT_EQ(changed.saves, 1);
    InputTemplates::SetChoices(choices);
}

} // namespace
