// The profile's key map: built from the devices file on the connected devices, matched by
// device identity, and applied to a player's actions.
#include "input/input_service_fixture.h"

#include "player_data/saved_key_map.h"

namespace {

using SavedKeyMapTest = InputServiceTest;

TEST_F(SavedKeyMapTest, RebuiltFromTheDevicesFileAndAppliedInOrder)
{
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    Declare("CAR_ACCEL", "Pad", "BUTTON_0");
    Declare("CAR_BRAKE", "Keyboard", "NO_SUCH_KEY");
    Declare("MAP", "Wheel", "BUTTON_0"); // no wheel is connected
    kaDev::RegisterBinding("S", "Keyboard", 0, 1, 0, 0, 0, "CAR_LEFT");
    DeviceJoystick* joystick = gKaDev.GetJoystick(0);
    ASSERT_NE(joystick, nullptr);

    SavedKeyMap map;
    map.RebuildFromDevices();
    ASSERT_EQ(map.Count(), 5);
    const SavedKeyBinding& button = map.Get(1);
    EXPECT_STREQ(button.actionName, "CAR_ACCEL");
    EXPECT_STREQ(button.controlName, "BUTTON_0");
    EXPECT_EQ(button.deviceKind, kDeviceJoystick);
    EXPECT_EQ(button.deviceSubkind, kJoystickPad);
    EXPECT_EQ(button.deviceOrdinal, 0);
    EXPECT_EQ(button.deviceId, joystick->GetGuid());
    EXPECT_TRUE(button.Matches(*joystick->FindControl("BUTTON_0")));
    EXPECT_FALSE(button.Matches(*joystick->FindControl("BUTTON_1")));
    EXPECT_FALSE(map.Get(0).Matches(*joystick->FindControl("BUTTON_0")));
    EXPECT_STREQ(map.Get(2).controlName, ""); // only the action's name is kept
    EXPECT_STREQ(map.Get(3).controlName, "");
    EXPECT_TRUE(map.Get(4).inverted);

    ASSERT_TRUE(Action("CAR_HORN").AddBinding(false, 0, Key("H")));
    ASSERT_TRUE(Action("CAR_BRAKE").AddBinding(false, 0, Key("S")));
    map.ApplyToDevices(config->playerInputConfigs[0]);
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 2);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, Key("Z"));
    EXPECT_EQ(Action("CAR_ACCEL").bindings[1].control, joystick->FindControl("BUTTON_0"));
    EXPECT_EQ(Action("CAR_HORN").boundCount, 0); // not in the key map
    EXPECT_EQ(Action("CAR_BRAKE").boundCount, 0);
    EXPECT_EQ(Action("MAP").boundCount, 0);
    ASSERT_EQ(Action("CAR_LEFT").boundCount, 1);
    EXPECT_EQ(Action("CAR_LEFT").bindings[0].inverted, 1);

    // A record whose device is gone binds nothing; the others still do.
    SavedKeyBinding gone = map.Get(1);
    gone.deviceId[0] ^= 0xFF;
    EXPECT_EQ(map.ResolveControl(gone), nullptr);
    EXPECT_EQ(map.ResolveControl(map.Get(0)), Key("Z"));

    // The map holds at most 256 records.
    const BindingRecord record = *kaDev::GetBinding(0);
    for (int i = 0; i < 300; ++i)
        map.AddFromAction(record);
    EXPECT_EQ(map.Count(), SavedKeyMap::kCapacity);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
}

TEST_F(SavedKeyMapTest, ReapplyingKeepsTheProfilesKeyMapOverLaterDeclarations)
{
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    ReapplyPlayerKeyMap(); // an empty key map is first rebuilt from the devices file
    ASSERT_EQ(GetPlayerKeyMap().Count(), 1);
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 1);

    // A key map the profile restored wins over the devices file until it is cleared.
    SavedKeyBinding& first = GetPlayerKeyMap().Get(0);
    first.Assign(Key("Q"), false, false);
    Declare("CAR_BRAKE", "Keyboard", "S");
    ReapplyPlayerKeyMap();
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 1);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, Key("Q"));
    EXPECT_EQ(Action("CAR_BRAKE").boundCount, 0);
    first.Assign(nullptr, false, false);
    ReapplyPlayerKeyMap();
    EXPECT_EQ(Action("CAR_ACCEL").boundCount, 0); // unbound by the player
    GetPlayerKeyMap().Clear();
    ReapplyPlayerKeyMap();
    EXPECT_EQ(Action("CAR_BRAKE").boundCount, 1);
}

} // namespace
