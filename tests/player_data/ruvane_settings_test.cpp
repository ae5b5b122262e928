// The per-profile settings file: where it lives, what loading and saving do with the
// input-template choices, and the template prompt that saves it.
#include "player_settings_fixture.h"

#include "player_data/custom_paint_setting.h"
#include "player_data/ruvane_settings.h"
#include "world/night_lights_level.h"
#include "support/log_capture.h"

#include <filesystem>

namespace {

TEST_F(PlayerSettingsTest, SaveWritesTheInputSectionAndLoadReadsAnyLayoutBack)
{
    std::string path;
    ASSERT_TRUE(GetSettingsPath(path));
    EXPECT_EQ(path, SettingsPath());
    ASSERT_TRUE(InputTemplates::ParseSetting("Template.045E:028E", "xbox"));
    ASSERT_TRUE(InputTemplates::ParseSetting("Template.0001:0002", "none"));
    SaveSettings();
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Driver/Ruvane.ini"),
              "[Input]\nTemplate.0001:0002 = none\nTemplate.045e:028e = xbox\n[Video]\nNightLights = Default\n"
              "[Vehicles]\nCalibratedCustomPaint = 0\n");

    // Loading clears the choices first; keys are taken in any section and any case, with
    // comments, blanks and carriage returns around them.
    dir.WriteFile("Documents/Varossa/savegame/Driver/Ruvane.ini",
                  "; written by hand\r\n[Video]\r\nTEMPLATE.ABCD:0001=wheel # mine\r\n"
                  "Volume = 3\r\nnightlights = uLTRA\r\n[Input]\r\n\t template.045e:028e \t=  pad  \r\n"
                  "Template. = x\r\nno equals sign\r\ncalibratedcustompaint = 1\r\n");
    LoadSettings();
    const auto choices = InputTemplates::CopyChoices();
    EXPECT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices.at("abcd:0001"), "wheel");
    EXPECT_EQ(choices.at("045e:028e"), "pad");
    EXPECT_TRUE(InputTemplates::ConsumeChanged()); // the key map is applied again
    EXPECT_EQ(GetNightLightsLevel(), 3); // names in any case
    EXPECT_TRUE(gCalibratedCustomPaint);
    EXPECT_FALSE(ApplySettingsKey("CalibratedCustomPaint", "maybe"));
    EXPECT_TRUE(gCalibratedCustomPaint);
    EXPECT_TRUE(ApplySettingsKey("CalibratedCustomPaint", "false"));
    EXPECT_FALSE(gCalibratedCustomPaint);
    EXPECT_FALSE(ApplySettingsKey("NightLights", "Blinding"));
    EXPECT_EQ(GetNightLightsLevel(), 3);
    SetNightLightsLevel(7);
    EXPECT_EQ(GetNightLightsLevel(), 3);
    SetNightLightsLevel(1);

    // A profile without a file has no choice.
    UseProfile("Newcomer");
    LoadSettings();
    EXPECT_TRUE(InputTemplates::CopyChoices().empty());
}

TEST_F(PlayerSettingsTest, WithoutAProfileOrFileServiceNothingIsReadOrWritten)
{
    ASSERT_TRUE(InputTemplates::ParseSetting("Template.045e:028e", "xbox"));
    std::string path;
    for (const char* profile : {"", "..", ".", "../Escape", "a/b", "a\\b"}) {
        UseProfile(profile);
        EXPECT_FALSE(GetSettingsPath(path)) << profile;
        SaveSettings();
        LoadSettings();
        EXPECT_EQ(InputTemplates::CopyChoices().size(), 1u) << profile;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Documents/Varossa/Escape"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Documents/Varossa/savegame/Ruvane.ini"));

    UseProfile("Driver");
    file.reset();
    EXPECT_FALSE(GetSettingsPath(path));
    file = std::make_unique<GSFile>();
    GetProfileList().Clear(); // no active profile
    EXPECT_FALSE(GetSettingsPath(path));
    UseProfile("Driver");

    // A file that cannot be written is reported.
    std::filesystem::create_directories(SettingsPath());
    testsupport::StderrLog log;
    SaveSettings();
    EXPECT_NE(log.Stop().find("Failed to write '" + SettingsPath() + "'"), std::string::npos);
}

TEST_F(PlayerSettingsTest, ThePromptsAnswerIsSavedAndItsTemplateAppliedAtTheNextFrame)
{
    dir.WriteFile("controllers/pad.ini", "[Template]\nName = Pad preset\nMatch = Gamepad\n[Bindings]\n"
                                         "CAR_ACCEL = BUTTON_0\n");
    Install();
    InputTemplates::Load(dir / "controllers");
    Declare("CAR_ACCEL", "Keyboard", "Z");
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Frame(); // connected: the key map is applied, the prompt opens
    ASSERT_TRUE(hooks.answer);
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 1);

    hooks.Answer(0);
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Driver/Ruvane.ini"),
              "[Input]\nTemplate.045e:028e = pad\n[Video]\nNightLights = Default\n[Vehicles]\nCalibratedCustomPaint = 0\n");
    Frame();
    const DeviceJoystick& joystick = *gKaDev.GetJoystick(0);
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 2);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, joystick.FindControl("BUTTON_0"));
    EXPECT_EQ(Action("CAR_ACCEL").bindings[1].control, Key("Z"));

    // The next run of the profile reads the choice back and asks no more.
    InputTemplates::ResetSettings();
    LoadSettings();
    EXPECT_EQ(InputTemplates::ChosenFor(joystick)->id, "pad");
    Frame();
    EXPECT_FALSE(hooks.answer);

    // "No" is saved as "none" for another profile.
    UseProfile("Other");
    InputTemplates::ResetSettings();
    Frame();
    ASSERT_TRUE(hooks.answer);
    hooks.Answer(1);
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Other/Ruvane.ini"),
              "[Input]\nTemplate.045e:028e = none\n[Video]\nNightLights = Default\n[Vehicles]\nCalibratedCustomPaint = 0\n");
}

} // namespace
