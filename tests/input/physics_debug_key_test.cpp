// The physics debug key on the input service's keyboard: "G" with either control key held
// toggles the HUD-hidden flag once per press.
#include "input_service_fixture.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"

namespace {

TEST_F(InputServiceTest, GWithAControlKeyTogglesTheHudOncePerPress)
{
    Install();
    ASSERT_TRUE(Key("G") && Key("LCTRL") && Key("RCTRL"));
    gHudHidden = 0;
    auto press = [&](bool ctrl, bool g) {
        Key("LCTRL")->SetDown(ctrl);
        Key("G")->state = g ? uint8_t(DeviceControl::kDown | DeviceControl::kPressed) : uint8_t(DeviceControl::kDown);
        GSPhysics::PollDebugKeys();
    };
    press(false, true);
    EXPECT_EQ(gHudHidden, 0);
    press(true, true);
    EXPECT_EQ(gHudHidden, 1);
    press(true, false); // still held: no new press
    EXPECT_EQ(gHudHidden, 1);
    press(true, true);
    EXPECT_EQ(gHudHidden, 0);
    Key("LCTRL")->SetDown(false);
    Key("G")->state = 0;
}

} // namespace
