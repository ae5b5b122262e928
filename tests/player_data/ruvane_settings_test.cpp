// The per-profile settings file: where it lives, what loading and saving do with the
// input-template choices, and the template prompt that saves it.
#include "player_settings_fixture.h"

#include "player_data/custom_paint_setting.h"
#include "gs_timer.h"
#include "player_data/ruvane_settings.h"
#include "render/gs_render.h"
#include "render/postfx/postfx_render_hooks.h"
#include "system/mng_options.h"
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
              "[Video]\r\nDisplayMode = Borderless\r\nMaxFrameRate = 0\r\nDenseReflections = 0\r\n"
              "NightLights = Default\r\nCalibratedCustomPaint = 0\r\nVSync = 1\r\nHDROutput = 0\r\nHDRPaperWhite = 203\r\n"
              "HDRPeak = Auto\r\nHDRHighlights = 1\r\nSoftHighlights = 0\r\n"
              "[Input]\r\nTemplate.0001:0002 = none\r\nTemplate.045e:028e = xbox\r\n");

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
    EXPECT_TRUE(ApplySettingsKey("CalibratedCustomPaint", "maybe")); // not a number: 0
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
    EXPECT_NE(dir.ReadFile("Documents/Varossa/savegame/Driver/Ruvane.ini").find("[Input]\r\nTemplate.045e:028e = pad\r\n"),
              std::string::npos);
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
    EXPECT_NE(dir.ReadFile("Documents/Varossa/savegame/Other/Ruvane.ini").find("[Input]\r\nTemplate.045e:028e = none\r\n"),
              std::string::npos);
}

} // namespace

namespace {

TEST_F(PlayerSettingsTest, EachKeyReachesItsSettingAndTheFileIsWrittenInItsOrder)
{
    GSRender& render = gRender; // the program's one render service, not installed
    int reapplied = 0;
    bool windowInMode = true;
    SetSettingsVideoTestSeam({[] { return true; }, [&windowInMode] { return windowInMode; }, [&reapplied] { ++reapplied; }});
    const std::string file = "Documents/Varossa/savegame/Driver/Ruvane.ini";
    GSTimer::SetMaxFrameRate(60);
    RuvaneSettingsValues& values = GetRuvaneSettingsValues();

    // Keys in any case and section, without spaces; numbers clamped or defaulted.
    dir.WriteFile(file, "[Video]\nmaxframerate=-5\nhdrpeak = auto\nHDRPaperWhite = 250.5\ndisplaymode = FULLSCREEN\n"
                        "[Input]\nVSync = 1\nDenseReflections = 2\nSoftHighlights = 1\n");
    LoadSettings();
    EXPECT_EQ(GSTimer::GetMaxFrameRate(), 0);
    EXPECT_EQ(values.hdrPeak, 0.0f);
    EXPECT_EQ(values.hdrPaperWhite, 250.5f);
    EXPECT_EQ(MngOptions::GetDisplayMode(), MngOptions::kFullscreen);
    EXPECT_EQ(render.vsyncInterval, 1);
    EXPECT_TRUE(PostFXHooks().softHighlights);
    EXPECT_EQ(reapplied, 0); // VSync as it was, the window in its mode
    SaveSettings();
    const std::string saved = dir.ReadFile(file);
    EXPECT_NE(saved.find("DisplayMode = Fullscreen\r\nMaxFrameRate = 0\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("VSync = 1\r\nHDROutput = 0\r\nHDRPaperWhite = 250.5\r\nHDRPeak = Auto\r\n"), std::string::npos)
        << saved;

    // Only a change of VSync (or a window out of its mode) re-applies the video mode.
    dir.WriteFile(file, "VSync = 0\nHDRPeak = 1000\n");
    LoadSettings();
    EXPECT_EQ(render.vsyncInterval, 0);
    EXPECT_EQ(reapplied, 1);
    EXPECT_EQ(values.hdrPaperWhite, 203.0f); // not named: the default
    LoadSettings();
    EXPECT_EQ(reapplied, 1);
    windowInMode = false;
    LoadSettings();
    EXPECT_EQ(reapplied, 2);
    windowInMode = true;
    SaveSettings();
    EXPECT_NE(dir.ReadFile(file).find("VSync = 0\r\nHDROutput = 0\r\nHDRPaperWhite = 203\r\nHDRPeak = 1000\r\n"),
              std::string::npos);

    // Unknown names are reported and change nothing.
    SetNightLightsLevel(3);
    dir.WriteFile(file, "NightLights = Medium\nDisplayMode = Tiny\n");
    testsupport::StderrLog log;
    LoadSettings();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Ruvane.ini: unknown night lights quality 'Medium'"), std::string::npos) << text;
    EXPECT_NE(text.find("Ruvane.ini: unknown display mode 'Tiny'"), std::string::npos) << text;
    EXPECT_EQ(GetNightLightsLevel(), 1); // Default
    EXPECT_EQ(MngOptions::GetDisplayMode(), MngOptions::kFullscreen);

    // A cap from the command line stays; the file's value is what is saved.
    GSTimer::SetMaxFrameRateFromCommandLine("45");
    dir.WriteFile(file, "MaxFrameRate = 90\n");
    LoadSettings();
    EXPECT_EQ(GSTimer::GetMaxFrameRate(), 45);
    SaveSettings();
    EXPECT_NE(dir.ReadFile(file).find("MaxFrameRate = 90\r\n"), std::string::npos);
    GSTimer::SetMaxFrameRate(0);
    render.vsyncInterval = 1;
    SetSettingsVideoTestSeam({});
    PostFXHooks().softHighlights = false;
    MngOptions::SetDisplayMode(MngOptions::kWindowed);
}

} // namespace
