// The configuration service: defaults, the moments at which it reads its files, the file-name
// options and the working-directory source.
#include "config_fixture.h"

#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "render/gs_render.h"
#include "render/render_settings.h"

#include <algorithm>

namespace {

// Adds a restart to the fixture, because a test must fill "files" or choose options before Init
// reads the system file.
class ConfigServiceTest : public ConfigTest {
protected:
    // A fresh service over the given argument words.
    void Restart(std::vector<const char*> words, const char* locale = "en_US")
    {
        // The old service goes before the new one is made, so two are not alive at once.
        config.reset();
        arguments = std::move(words);
        config = std::make_unique<GSConfig>();
        config->SetArguments(arguments.data(), uint32_t(arguments.size()));
        config->SetLocaleSource([locale] { return std::string(locale); });
        // Cleared before Init, unlike in the base SetUp, so the system file appears in the reads.
        reads.clear();
        config->Init(nullptr);
    }
};

TEST_F(ConfigServiceTest, WithoutFilesTheDefaultsStay)
{
    Restart({""}, "fr_FR.UTF-8");
    // Init asks for the system file alone; the others wait for their own Load calls.
    EXPECT_EQ(reads, std::vector<std::string>{"SystemPC.ini"});
    EXPECT_EQ(config->width, 640);
    EXPECT_EQ(config->height, 480);
    EXPECT_EQ(config->refreshRate, 50);
    // The time step follows from the refresh rate: 1 / 50 = 0.02.
    EXPECT_FLOAT_EQ(config->fixedTimeStep, 0.02f);
    // The language is the first part of the locale, without country and encoding.
    EXPECT_STREQ(config->language, "fr");
    EXPECT_EQ(config->displayFlags, (1u << 1) | (1u << 3) | (1u << 7)); // windowed set by the start
    EXPECT_EQ(config->loadFlags, (1u << 2) | (1u << 4));
    EXPECT_EQ(std::string(config->GetName()), "Service : Config");
    // The configuration follows the render service's resolution changes.
    ASSERT_NE(gpRender, nullptr);
    // The cast gives the address of the listener base, which is what the render service stores and
    // may differ from the object's own address.
    EXPECT_EQ(gpRender->GetResolutionListeners(), static_cast<RenderConfigurationChangeListener*>(config.get()));
}

TEST_F(ConfigServiceTest, SystemFileSetsTheTimerAndCannotChooseTheLanguage)
{
    files["SystemPC.ini"] = testsupport::IniText({"SETTIMER FIXED_TIME", "SETVIDEO PAL60", "SETNBVBL 2",
                                                  "SETSYNCTOVBL TRUE", "SETWINDOWED FALSE"});
    Restart({""}, "de_DE");
    EXPECT_TRUE(gTimerFixedTime.enabled);
    EXPECT_EQ(gTimerFixedTime.verticalBlanks, 2);
    // PAL60 gives 60 per second. The two vertical blanks are kept in their own field and do not
    // double the step.
    EXPECT_FLOAT_EQ(gTimerFixedTime.step, 1.0f / 60.0f);
    // Two lines of the system file do not get their way: sync stays off despite TRUE, and windowed
    // stays on despite FALSE.
    EXPECT_FALSE(config->timerFlags & kTimerSyncToVbl);
    EXPECT_TRUE(config->GetDisplayFlag(kDisplayWindowed));
    // The code for German is "ge", not the "de" of the locale.
    EXPECT_STREQ(config->language, "ge");
}

// The game file is read before the resource folders are used, so its SETRESPATH moves the later
// FX, radio and leaderboard paths to "DATA/". Files without an entry in the map are listed too, as
// a failed read is still recorded.
TEST_F(ConfigServiceTest, FilesAreReadInTheirOrder)
{
    files["ZeruDU.ini"] = testsupport::IniText({"SETRESPATH \"DATA/\"", "NBMAXPLAYERS 1"});
    // The file has to exist for the list below, where it is read twice, once for each weather
    // pass.
    files["DATA/FX/Weather_Ruvane.ini"] = "";
    Restart({""});
    config->LoadMainConfigs();
    config->LoadFxConfigs();
    config->LoadRadio();
    config->LoadLeaderboards();
    const std::vector<std::string> expected = {
        "SystemPC.ini", "Audio.ini", "ZeruDU.ini", "<mount>", "Physics.ini", "DevicesPC.ini", "Replay.ini",
        "DATA/FX/HDRIConf.ini", "DATA/FX/Weather.ini", "DATA/FX/Weather_HDRI.ini", "DATA/FX/WeatherDesc.ini",
        "DATA/FX/Weather_Ruvane.ini", "DATA/FX/Weather_Ruvane.ini", "DATA/FX/FX.ini",
        "DATA/Sound/Radio/Radio.ini", "DATA/DataBase/Leaderboards.ini"};
    EXPECT_EQ(reads, expected);
    // The HDR pass comes last and leaves its flag on.
    EXPECT_TRUE(config->GetLoadFlag(kLoadHdrWeatherSet));
    EXPECT_EQ(gpCurrentTuning, &gCarTuning);
    // A player without actions: one warning per built-in action.
    size_t warnings = 0;
    for (size_t at = 0; (at = Log().find("Could not find action '", at)) != std::string::npos; ++at)
        ++warnings;
    // NBMAXPLAYERS 1 leaves one player, so the 75 built-in actions give 75 warnings.
    EXPECT_EQ(warnings, 75u);
}

// Options are matched without regard to case, and a given name replaces the whole path, so the
// radio file is no longer looked for in the resource folder. The last "-system" has no word after
// it and leaves "mine.ini" in force.
TEST_F(ConfigServiceTest, OptionsReplaceTheFileNames)
{
    Restart({"", "-SYSTEM", "mine.ini", "-game", "g.ini", "-audio", "a.ini", "-physics", "p.ini", "-device",
             "d.ini", "-replay", "r.ini", "-radio", "radio.ini", "-leaderboards", "l.ini", "-system"});
    config->LoadMainConfigs();
    config->LoadRadio();
    config->LoadLeaderboards();
    const std::vector<std::string> expected = {"mine.ini", "a.ini", "g.ini", "<mount>", "p.ini", "d.ini",
                                               "r.ini", "radio.ini", "l.ini"};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(config->gameIniPath, "g.ini");
}

// The section opened in the physics file must not leak into the next one: the 3 from the replay
// file goes to the car, and the bike keeps its 2.
TEST_F(ConfigServiceTest, BikeSectionEndsBeforeTheReplayFile)
{
    files["Physics.ini"] = testsupport::IniText({"MASSCOEF 1", "[Bike]", "MASSCOEF 2"});
    files["Replay.ini"] = testsupport::IniText({"MASSCOEF 3"});
    Restart({""});
    config->LoadMainConfigs();
    EXPECT_FLOAT_EQ(gCarTuning.massCoef, 3.0f);
    EXPECT_FLOAT_EQ(gBikeTuning.massCoef, 2.0f);
}

// Uses the real disk, and so works without the fixture. The file is written with other capitals
// than those it is asked for.
TEST(ConfigWorkingDirectorySource, FindsFilesWithoutRegardToCase)
{
    testsupport::TempDir dir;
    dir.WriteFile("euro/bnk/fx/weather.INI", "TIMESCALE 5\n");
    const std::string previous = platform::GetCurrentFolder();
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
    // Found paths are cached relative to the current folder, so the cache is emptied after each
    // change of folder.
    platform::ClearCaseInsensitivePathCache();
    const CommandFileSource source = WorkingDirectoryCommandFileSource();
    const std::optional<std::string> text = source.read("EURO/BNK/FX/Weather.ini", true);
    const bool exists = source.exists("EURO/BNK/FX/Weather.ini");
    const bool missing = source.exists("EURO/BNK/FX/Lights_Ruvane.ini");
    // The current folder belongs to the whole process. It is put back before the checks, as a
    // failing ASSERT would return and leave later tests in the temporary folder.
    platform::SetCurrentFolder(previous.c_str());
    platform::ClearCaseInsensitivePathCache();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "TIMESCALE 5\n");
    EXPECT_TRUE(exists);
    EXPECT_FALSE(missing);
}

} // namespace
