// The effect, weather and lights files.
#include "config_fixture.h"

#include "core/name_hash.h"
#include "render/gs_render.h"
#include "support/sample_game.h"
#include "render/render_settings.h"

#include <cstring>

namespace {

using FxKeysTest = ConfigTest;

// Each command is checked together with a neighbouring entry that must stay untouched, such as a
// second Fresnel value or a sixth light factor.
TEST_F(FxKeysTest, EffectValues)
{
    Run({"FXHDRI_GAMEMODE 31", "FXHDRI_GAMEMODE -1", "FXHDRI_GAMEMODE 7", "FXREFL_BG_COLOR 1 0.5 0",
         "FXO_FRESNEL 0.3", "AVATARINCARLIGHTFACTOR 1 2 3", "FXB_BLURSIZE anything", "FXP_MODCOEFF1 0.5",
         "FXHDRI_DO_ADAPTATION 0", "NBELTFAR 500", "SCALEFACTORNEAR 4", "ALPHAREF 90"});
    EXPECT_TRUE(gHdriModeSwitches.enabled[7]);
    // Counting the switches shows that 31 and −1 turned on no other entry; only 7 is a valid mode
    // here.
    int on = 0;
    for (bool b : gHdriModeSwitches.enabled)
        on += b;
    EXPECT_EQ(on, 1);
    EXPECT_EQ(gReflectionBackgroundColor.r, 255);
    // Colour parts are scaled by 255 and cut, not rounded: 0.5 × 255 = 127.5 gives 127. Alpha is
    // 255 when only three numbers are given.
    EXPECT_EQ(gReflectionBackgroundColor.g, 127);
    EXPECT_EQ(gReflectionBackgroundColor.b, 0);
    EXPECT_EQ(gReflectionBackgroundColor.a, 255);
    EXPECT_FLOAT_EQ(gOceanEffectSettings.fresnel[0], 0.3f);
    EXPECT_FLOAT_EQ(gOceanEffectSettings.fresnel[1], 0.0f);
    EXPECT_FLOAT_EQ(gAvatarLightFactors.inCar[2], 3.0f);
    EXPECT_FLOAT_EQ(gAvatarLightFactors.inCar[5], 0.0f);
    EXPECT_FLOAT_EQ(gMenuBlurParams.modCoeff1, 0.5f);
    EXPECT_FALSE(gHdriParams.adaptation);
    // The belt is chosen by the command's name: ULTRANEAR is 0, NEAR is 1 and FAR is 2.
    EXPECT_EQ(gTallGrassParams.belts[2].count, 500);
    EXPECT_FLOAT_EQ(gTallGrassParams.belts[1].scaleFactor, 4.0f);
    EXPECT_EQ(gTallGrassParams.alphaRef, 90);
}

TEST_F(FxKeysTest, OutOfRangeColoursAndCountsAreBounded)
{
    Run({"FXREFL_BG_COLOR 2 -1 0.5", "NBELTNEAR -5", "NBELTULTRANEAR 100000000"});
    // Parts are limited to 0..1 before scaling; otherwise 2 × 255 and −1 × 255 would not fit in a
    // byte.
    EXPECT_EQ(gReflectionBackgroundColor.r, 255);
    EXPECT_EQ(gReflectionBackgroundColor.g, 0);
    EXPECT_EQ(gReflectionBackgroundColor.b, 127);
    // A negative count is refused and logged, so the belt keeps its start count.
    EXPECT_EQ(gTallGrassParams.belts[1].count, 1000);
    EXPECT_EQ(gTallGrassParams.belts[0].count, 1000);
    EXPECT_TRUE(Logged("Grass belt element count -5 refused"));
}

TEST_F(FxKeysTest, HdrConfigurations)
{
    // The first GLOW_MOD has no configuration to go to and is lost; the second reaches the one
    // just named.
    Run({"HDRCONF_GLOW_MOD 9", "HDRCONF_NAME \"ABCDEFGHIJKLMNOPQRST\"", "HDRCONF_GLOW_MOD 7"});
    ASSERT_EQ(weather->GetHdrConfigCount(), 1u);
    // Names keep 15 characters, so the twenty letters end at O.
    EXPECT_EQ(weather->GetHdrConfig(0)->name, "ABCDEFGHIJKLMNO");
    EXPECT_FLOAT_EQ(weather->GetHdrConfig(0)->glowModulation, 7.0f);
    // With the one above, the sixteen names make 17 for 16 places, so the last is refused.
    for (int i = 0; i < 16; ++i)
        Run({"HDRCONF_NAME \"H\"", "HDRCONF_STAR_MOD 5"});
    EXPECT_EQ(weather->GetHdrConfigCount(), 16u);
    EXPECT_FLOAT_EQ(weather->GetHdrConfig(15)->starModulation, 5.0f);
    // A refused name leaves no current configuration. Were entry 15 still current, this line would
    // turn its 5 into 1.
    Run({"HDRCONF_STAR_MOD 1"});
    EXPECT_FLOAT_EQ(weather->GetHdrConfig(15)->starModulation, 5.0f);
}

using WeatherKeysTest = ConfigTest;

// Follows one description name through both passes: with the HDR flag off it makes "NIGHT", with
// it on "HDR_NIGHT", and values go to the variant opened last.
TEST_F(WeatherKeysTest, DescriptionsFollowTheHdrSwitch)
{
    Run({"GLOBALAMBIENTCOLOR 0 0 0 0"}); // no description yet
    // Without a current description the line is dropped, and the built-in description 0 keeps its
    // ambient of 1.
    EXPECT_FLOAT_EQ(weather->GetDescription(0)->globalAmbient.r, 1.0f);
    Run({"WEATHERCONFIGNAME \"NIGHT\"", "GLOBALAMBIENTCOLOR 0.2 0.3 0.4 0.5", "SUNCORECOLOR 1 1 1",
         "SUNHALOCOLOR 2 0.5 -1 1", "WINDDIR 3 4", "WINDSPEED 2", "WINDSPEED -5", "CLOUDSPERLINCOVER 2",
         "CLOUDSPERLINOPACIFIER 0", "DOME2DB dome_unquoted", "BALANCE 2 -3 0.5", "CLOUDNAME \"c1\"",
         "CLOUD3DCOLOR 0.1 0.2 0.3 0.4", "RVN_LAMPS 0.7"});
    const int32_t night = weather->FindDescriptionIndex("NIGHT");
    // Indices 0 and 1 belong to built-in descriptions, so a new one starts at 2 or above.
    // FindDescriptionIndex gives 0 for a missing name in the period tests, so this also shows that
    // the name was found.
    ASSERT_GE(night, 2);
    const WeatherState& s = *weather->GetDescription(night);
    EXPECT_FALSE(s.hdr);
    // No SUNDIR line was run: this is the start direction, a unit vector along (−0.4, 0, −1), as
    // 0.4 / √1.16 = 0.371391.
    EXPECT_NEAR(s.sunDirection[0], -0.371391f, 1e-5f);
    EXPECT_NEAR(s.sunDirection[2], -0.928477f, 1e-5f);
    // The ambient alpha is 1 whatever the fourth number says; the sun core, given three numbers,
    // has alpha 0.
    EXPECT_FLOAT_EQ(s.globalAmbient.a, 1.0f);
    EXPECT_FLOAT_EQ(s.sunCoreColor.a, 0.0f);
    // The colour parts are limited to 0..1: 2 becomes 1 and −1 becomes 0.
    EXPECT_FLOAT_EQ(s.sunHaloColor.r, 1.0f);
    EXPECT_FLOAT_EQ(s.sunHaloColor.b, 0.0f);
    // The direction is divided by its length, 5, and its second number is stored negated as the z
    // part: 3/5 = 0.6 and −4/5 = −0.8.
    EXPECT_FLOAT_EQ(s.windDirection[0], 0.6f);
    EXPECT_FLOAT_EQ(s.windDirection[2], -0.8f);
    // A negative speed is ignored rather than raised to 0, so the earlier 2 remains.
    EXPECT_FLOAT_EQ(s.windSpeed, 2.0f);
    EXPECT_FLOAT_EQ(s.cloudsPerlinCover, 1.0f);
    // The lower limit is a tiny positive number, so the stored opacifier does not become 0.
    EXPECT_FLOAT_EQ(s.cloudsPerlinOpacifier, 0.000001f);
    EXPECT_EQ(s.domeName, "");
    EXPECT_FLOAT_EQ(s.balance[1], -1.0f);
    EXPECT_EQ(s.cloudNames, std::vector<std::string>{"c1"});
    EXPECT_FLOAT_EQ(s.cloudColors.at(0).a, 1.0f);
    EXPECT_FLOAT_EQ(s.lamps, 0.7f);

    // From here the same name opens a separate HDR description; "NIGHT" itself is not touched.
    config->SetLoadFlag(kLoadHdrWeatherSet, true);
    Run({"WEATHERCONFIGNAME \"NIGHT\"", "WINDDIR 0 0", "SUNDIR 0 0 0"});
    const WeatherState* hdr = weather->GetDescription(weather->FindDescriptionIndex("HDR_NIGHT"));
    ASSERT_NE(hdr, nullptr);
    EXPECT_TRUE(hdr->hdr);
    // A zero wind vector has no length to divide by, so the direction falls back to x = 1. A zero
    // sun vector is stored as zeros.
    EXPECT_FLOAT_EQ(hdr->windDirection[0], 1.0f);
    EXPECT_FLOAT_EQ(hdr->sunDirection[0], 0.0f);
    // The command without a name closes the current description, so FOGEND has no target and the
    // HDR one keeps its start value of 12500.
    Run({"WEATHERCONFIGNAME", "FOGEND 1"});
    EXPECT_FLOAT_EQ(hdr->fogEnd, 12500.0f);
}

// A configuration is a list of periods, each with the index of a normal and of an HDR description.
// The descriptions must be read first, as STATICCFG looks them up when its line is read.
TEST_F(WeatherKeysTest, ConfigurationsAndPeriods)
{
    Run({"HDRCONF_NAME \"Default\"", "HDRCONF_NAME \"Bright\"", "WEATHERCONFIGNAME \"DAY\"",
         "WEATHERCONFIGNAME \"Night\""});
    config->SetLoadFlag(kLoadHdrWeatherSet, true);
    Run({"WEATHERCONFIGNAME \"DAY\"", "NAME \"Sunny\"", "STATICCFG \"day\" \"\"", "STATICCFG \"Night\" \"Bright\"",
         "STATICCFG \"DAY\" \"Bright\"", "SETWEATHERDESC 30 \"Sunny\"", "SETWEATHERDESC 31 \"Sunny\"",
         "SETWEATHERDESC 3 \"\"", "SETDEFAULTWEATHERDESC \"Sunny\"", "TIMESCALE 10", "WEATHERENABLED 0"});
    const WeatherConfiguration* sunny = weather->FindConfig("Sunny");
    ASSERT_NE(sunny, nullptr);
    ASSERT_EQ(sunny->periodCount, 3);
    const int32_t day = weather->FindDescriptionIndex("DAY");
    const int32_t hdrDay = weather->FindDescriptionIndex("HDR_DAY");
    // STATICCFG turns its name into capitals before looking, so "day" finds DAY and, with the
    // prefix, HDR_DAY.
    EXPECT_EQ(sunny->normal[0], day);
    EXPECT_EQ(sunny->hdr[0], hdrDay);
    EXPECT_EQ(sunny->normal[1], 0); // "Night" is looked up as NIGHT
    // The third period names "Bright" for the same description, yet the link is to "Default".
    EXPECT_EQ(weather->GetDescription(hdrDay)->hdrConfiguration, weather->FindHdrConfig("Default"));
    EXPECT_EQ(weather->GetModeConfigName(30), "Sunny");
    EXPECT_EQ(weather->GetModeConfigName(3), "");
    EXPECT_EQ(weather->GetDefaultConfigName(), "Sunny");
    EXPECT_FLOAT_EQ(weather->GetTimeScale(), 10.0f);
    EXPECT_FALSE(weather->IsClockEnabled());

    // Naming an existing configuration again empties its periods and keeps the record, so the
    // pointer stays good and the count goes from 3 to 1.
    Run({"NAME \"Sunny\"", "STATICCFG \"DAY\" \"\""});
    EXPECT_EQ(sunny->periodCount, 1);
    // With the one already there this makes 71 attempts for 64 places.
    for (int i = 0; i < 70; ++i)
        Run({"STATICCFG \"DAY\" \"\""});
    EXPECT_EQ(sunny->periodCount, 64);
}

TEST_F(WeatherKeysTest, ABlockReadInBothPassesGivesBothVariants)
{
    // Running one block in both passes must give two separate records. The mixed-case name at its
    // end comes after FOGEND, so the fog belongs to "MORNING".
    const std::string block = testsupport::IniText({"WEATHERCONFIGNAME \"MORNING\"", "FOGEND 9000",
                                                    "WEATHERCONFIGNAME \"Morning\""});
    Run(block);
    config->SetLoadFlag(kLoadHdrWeatherSet, true);
    Run(block);
    const int32_t normal = weather->FindDescriptionIndex("MORNING");
    const int32_t hdr = weather->FindDescriptionIndex("HDR_MORNING");
    ASSERT_GE(normal, 2);
    ASSERT_GE(hdr, 2);
    EXPECT_FALSE(weather->GetDescription(normal)->hdr);
    EXPECT_TRUE(weather->GetDescription(hdr)->hdr);
    EXPECT_FLOAT_EQ(weather->GetDescription(hdr)->fogEnd, 9000.0f);

    // "morning" finds both; "Morning" is looked up as MORNING as well. A description only
    // reachable by its mixed-case name is never found: the period falls on "DEFAULT".
    Run({"NAME \"CYCLE\"", "STATICCFG \"morning\"", "STATICCFG \"Morning\""});
    const WeatherConfiguration* cycle = weather->FindConfig("CYCLE");
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(cycle->normal[0], normal);
    EXPECT_EQ(cycle->hdr[0], hdr);
    // "Dusk" is created in both variants, but the lookup asks for DUSK, so neither is found.
    Run({"WEATHERCONFIGNAME \"Dusk\""});
    config->SetLoadFlag(kLoadHdrWeatherSet, false);
    Run({"WEATHERCONFIGNAME \"Dusk\"", "STATICCFG \"Dusk\""});
    // No new NAME was read, so "CYCLE" is still current and the period becomes its third, index 2.
    // Both indices fall to 0.
    EXPECT_EQ(cycle->normal[2], 0);
    EXPECT_EQ(cycle->hdr[2], 0);
    EXPECT_EQ(weather->GetDescription(0)->name, "DEFAULT");
}

// Runs the whole chain from files to working state: the sample files are copied into the map,
// loaded in both passes, and the render flag then decides which fog is used.
TEST_F(WeatherKeysTest, TheSampleCycleGivesTheFogOfEachPass)
{
    ASSERT_TRUE(testsupport::WriteSampleCommandFiles(dir.Path().string()));
    // The service reads from the map and not from the folder, so the texts are entered under the
    // very paths it will ask for.
    for (const char* name : {"HDRIConf.ini", "Weather.ini", "Weather_HDRI.ini", "WeatherDesc.ini", "FX.ini"})
        files[std::string("EURO/BNK/FX/") + name] = dir.ReadFile(std::string("EURO/BNK/FX/") + name);
    config->LoadFxConfigs();
    ASSERT_NE(gpRender, nullptr);
    // gpRender is shared, so its flags are put back at the end. The checks in between are EXPECT,
    // which carry on after a failure; an ASSERT would return before that.
    const uint8_t saved = gpRender->flags;
    gpRender->flags = uint8_t(saved & ~GSRender::kFlagHdrRequested);
    weather->SetConfig("DEFAULT_CYCLE");
    EXPECT_EQ(weather->GetCurrentConfig()->name, "DEFAULT_CYCLE");
    EXPECT_FLOAT_EQ(weather->GetWorkingState().fogEnd, 9000.0f);
    gpRender->flags = uint8_t(saved | GSRender::kFlagHdrRequested);
    // The configuration is set again after the flag changes, so that the working state is taken
    // from the HDR description.
    weather->SetConfig("DEFAULT_CYCLE");
    EXPECT_FLOAT_EQ(weather->GetWorkingState().fogEnd, 8000.0f);
    // The HDR description links the "Default" HDR configuration of the HDR file.
    EXPECT_FLOAT_EQ(weather->GetDescription(weather->FindDescriptionIndex("HDR_DAY"))->hdrConfiguration->glowModulation,
                    2.0f);
    gpRender->flags = saved;
}

TEST_F(WeatherKeysTest, FullListsRefuseNewEntries)
{
    // Starting at the present count takes the built-in entries into account and makes each name
    // match its index: C79 is the last place.
    for (int i = static_cast<int>(weather->GetConfigCount()); i < 80; ++i)
        Run({"NAME \"C" + std::to_string(i) + "\""});
    Run({"NAME \"Overflow\"", "STATICCFG \"DAY\" \"\""});
    EXPECT_EQ(weather->GetConfigCount(), 80u);
    EXPECT_EQ(weather->FindConfig("Overflow"), nullptr);
    // The STATICCFG after the refused name must not fall on the configuration that was current
    // before it.
    EXPECT_EQ(weather->FindConfig("C79")->periodCount, 0);
    EXPECT_TRUE(Logged("Weather configuration 'Overflow' refused"));

    for (int i = weather->GetDescriptionCount(); i < 160; ++i)
        Run({"WEATHERCONFIGNAME \"S" + std::to_string(i) + "\""});
    // Reopening S159 works although the list is full, and it makes 159 the current description. If
    // the refusal of "Extra" did not clear it, FOGEND 3 would show up there.
    Run({"WEATHERCONFIGNAME \"S159\"", "WEATHERCONFIGNAME \"Extra\"", "FOGEND 3"});
    EXPECT_EQ(weather->GetDescriptionCount(), 160);
    EXPECT_FLOAT_EQ(weather->GetDescription(159)->fogEnd, 12500.0f);
    EXPECT_TRUE(Logged("Weather description 'Extra' refused"));
}

using LightKeysTest = ConfigTest;

// Covers the lamp tables: how names become keys, which lines replace an entry, and which are
// refused for too few numbers.
TEST_F(LightKeysTest, LampsWindowsAndHeadlights)
{
    Run({"RVN_LIGHTMODEL \"0x1A2B\" 1 2 3 1 1 1 5", "RVN_LIGHTMODEL \"X\" 1 2 3 1 1 1 5",
         "RVN_LIGHTMODEL \"X\" 1 2 3 0 0 0 9", "RVN_LIGHTMODEL \"X\" 4 2 3 0 0 0 9", "RVN_LIGHTMODEL \"Y\" 1 2",
         "RVN_HEADLIGHTS 1 1 1 10 20 30 40 5 2", "RVN_WINDOWS 1 2 3 4 5 6 7 8", "RVN_WINDOWS 1 2 3 4 5 6 7 8 9 10",
         "RVN_WINDOWPROFILE \"LAMP\" 1 1 1 1 1 1 1 1 1", "RVN_WINDOWPROFILE \"LAMPPOST\" 2 2 2 2 2 2 2 2 2",
         "RVN_WINDOWPROFILE \"0xFF\" 3 3 3 3 3 3 3 3 3", "RVN_WINDOWEXCLUDE Unquoted",
         "RVN_EMISSIVETEXTURE \"Neon\"", "RVN_WINDOWSPOTRADIUS -3"});
    const LampGlowTables& t = gLampGlow;
    // Entries are told apart by key and position. The second "X" line has the same position and
    // replaces the radius 5 with 9; the one at x = 4 becomes the third entry. "Y" is refused.
    ASSERT_EQ(t.lampModels.size(), 3u);
    // A quoted name starting with 0x is read as the key itself; other names go through
    // ComputeNameKey.
    EXPECT_EQ(t.lampModels[0].key, 0x1A2Bu);
    EXPECT_EQ(t.lampModels[1].key, ComputeNameKey("X"));
    EXPECT_FLOAT_EQ(t.lampModels[1].radius, 9.0f);
    EXPECT_TRUE(Logged("Invalid RVN_LIGHTMODEL '\"Y\" 1 2'"));
    EXPECT_TRUE(t.headlights.configured);
    // Nine numbers are enough, and the tenth then takes 0.35. With eight the line is refused, as
    // the last run shows.
    EXPECT_FLOAT_EQ(t.headlights.h[9], 0.35f);
    EXPECT_TRUE(Logged("Invalid RVN_WINDOWS '1 2 3 4 5 6 7 8'"));
    // The RVN_WINDOWS line fills the nameless profile at index 0, and the three named ones follow.
    // The line with eight numbers changes nothing.
    ASSERT_EQ(t.windowProfiles.size(), 4u);
    EXPECT_FLOAT_EQ(t.windowProfiles[0].values[8], 9.0f);
    EXPECT_TRUE(Logged("Invalid RVN_WINDOWEXCLUDE 'Unquoted'"));
    EXPECT_EQ(t.emissiveTextures, std::vector<uint64_t>{ComputeNameKey("Neon")});
    // A negative radius is raised to 0.
    EXPECT_FLOAT_EQ(t.windowSpotRadius, 0.0f);

    // A texture key of this kind holds up to eight characters as raw bytes, which memcpy
    // reproduces for the lookup.
    uint64_t lampKey = 0;
    std::memcpy(&lampKey, "LAMPXXXX", 8);
    uint64_t lamppostKey = 0;
    std::memcpy(&lamppostKey, "LAMPPOST", 8);
    // "LAMP" matches as a prefix. For LAMPPOST both profiles match and the longer name wins,
    // although "LAMP" was added first.
    EXPECT_EQ(gLampGlow.FindWindowProfile(lampKey)->name, "LAMP");
    EXPECT_EQ(gLampGlow.FindWindowProfile(lamppostKey)->name, "LAMPPOST");
    EXPECT_EQ(gLampGlow.FindWindowProfile(255)->name, "0xFF");
    // A key that no named profile matches gets the nameless one, so the result can be used without
    // a null check here.
    EXPECT_EQ(gLampGlow.FindWindowProfile(7)->name, "");

    Run({"RVN_HEADLIGHTS 1 1 1 1 1 1 1 1"});
    EXPECT_TRUE(Logged("Invalid RVN_HEADLIGHTS"));
}

} // namespace
