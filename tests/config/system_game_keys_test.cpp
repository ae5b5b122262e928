// The system file and the game file.
#include "config_fixture.h"

#include "input/ka_dev.h"

#include "core/name_hash.h"
#include "platform/system_info.h"

#include <cmath>

namespace {

using SystemKeysTest = ConfigTest;

// Each Run feeds more lines into the same config, so later groups start from what the earlier ones
// left. That is how refused values are shown to keep the old setting.
TEST_F(SystemKeysTest, VideoAndScreen)
{
    Run({"SETVIDEO NTSCJ"});
    EXPECT_EQ(config->refreshRate, 60);
    EXPECT_FLOAT_EQ(config->fixedTimeStep, 1.0f / 60.0f);
    // The step is one over the rate. With the rate at 50 it has to come out as 0.02, not the 1/60
    // of the run before.
    config->refreshRate = 50;
    Run({"SETVIDEO SECAM"});
    EXPECT_FLOAT_EQ(config->fixedTimeStep, 0.02f);

    Run({"SETWIDTH 70000", "SETHEIGHT 600", "SETWINHEIGHT 300"});
    // Sizes are kept in 16 bits, so 70000 wraps to 4464 instead of being refused.
    EXPECT_EQ(config->width, 70000 % 65536);
    EXPECT_EQ(config->height, 600);
    // No line sets the window width, so it still holds its default, as maxInstances does below.
    EXPECT_EQ(config->winWidth, 640);
    EXPECT_EQ(config->winHeight, 300);
    EXPECT_EQ(config->maxInstances, 5000);

    Run({"SETSCREENRATIO RATIO_16_9_WIDE", "SETANTIALIAS 8", "SETFULLSCREENRESOLUTION DESKTOP", "SETHDRI 2",
         "SETMOVIE OFF", "SETTIMER FIXED_TIME"});
    EXPECT_TRUE(config->GetDisplayFlag(kDisplayWideScreen));
    // "8" is not among the accepted names and is logged, leaving 0. The form with the suffix,
    // "4x", is accepted further down and stored as 2.
    EXPECT_EQ(config->antialiasing, 0);
    EXPECT_TRUE(Logged("Unknown antialiasing method '8'"));
    EXPECT_EQ(config->fullscreenMode, 2);
    EXPECT_TRUE(config->GetDisplayFlag(kDisplayHdri));
    EXPECT_FALSE(config->GetDisplayFlag(kDisplayMoviesEnabled));
    EXPECT_TRUE(config->timerFlags & kTimerFixedTime);
    // SETHDRI without a value reads as zero and switches the flag off again, after the 2 above had
    // switched it on.
    Run({"SETHDRI", "SETANTIALIAS 4x", "SETTIMER SOMETIMES", "SETFULLSCREENRESOLUTION BIG"});
    EXPECT_FALSE(config->GetDisplayFlag(kDisplayHdri));
    EXPECT_EQ(config->antialiasing, 2);
    EXPECT_TRUE(Logged("Unknown timer mode 'SOMETIMES'"));
    EXPECT_TRUE(Logged("Unknown fullscreen mode 'BIG'"));
    // DESKTOP had set 2, and the unknown name BIG does not disturb it.
    EXPECT_EQ(config->fullscreenMode, 2);
}

// The player count creates the players and the action count then gives each of them its actions,
// so the order of the lines matters.
TEST_F(SystemKeysTest, InputDimensionsBuildPlayers)
{
    Run({"NBMAXKEYBOARDS 2", "NBMAXPLAYERS 2", "NBMAXACTIONSPERPLAYER 40", "NMAXCHANNELPERACTIONS 3"});
    EXPECT_EQ(gKaDev.NbMaxKeyboards, 2u);
    // Stops the test here on a wrong count, because the loop indexes the player array.
    ASSERT_EQ(config->numPlayers, 2);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(config->playerInputConfigs[p].actionCount, 40);
        // The last slot is checked to show that the default name reaches the end of the array.
        EXPECT_STREQ(config->playerInputConfigs[p].actions[39].name, "Unamed");
    }
    // 2 players times 40 actions times 3 channels makes 240 bindings.
    EXPECT_EQ(gKaDev.bindingTotal, 240u);
    // A new player count builds the players afresh with no actions. An action count read earlier
    // is not applied again.
    Run({"NBMAXPLAYERS 3"});
    EXPECT_EQ(config->playerInputConfigs[0].actionCount, 0);
}

// A number outside its range is refused with a log line, not clamped. The old value and the arrays
// built from it both stay, so player 1 still has its 10 actions.
TEST_F(SystemKeysTest, InputDimensionsAreBounded)
{
    Run({"NBMAXPLAYERS 2", "NBMAXACTIONSPERPLAYER 10"});
    Run({"NBMAXPLAYERS 2000000000", "NBMAXACTIONSPERPLAYER -5", "NBMAXACTIONSPERPLAYER 99999999"});
    EXPECT_EQ(config->numPlayers, 2);
    EXPECT_EQ(config->numActionsPerPlayer, 10);
    EXPECT_EQ(config->playerInputConfigs[1].actionCount, 10);
    EXPECT_TRUE(Logged("NBMAXPLAYERS 2000000000 refused"));
    Run({"NBMAXPLAYERS -1"});
    EXPECT_EQ(config->numPlayers, 2);
    // The channel count sizes every action's binding array.
    Run({"NMAXCHANNELPERACTIONS 8", "NMAXCHANNELPERACTIONS 65", "NMAXCHANNELPERACTIONS -1"});
    EXPECT_EQ(config->numChannelsPerAction, 8);
    EXPECT_TRUE(Logged("NMAXCHANNELPERACTIONS 65 refused (0 to 64); 8 kept"));
    // 2 players times 10 actions times the 8 channels that were accepted.
    EXPECT_EQ(gKaDev.bindingTotal, 160u);
}

using GameKeysTest = ConfigTest;

// The switches do not share one argument test. "TRUE " fails for SEARCHINBOOTFIRST because the
// reader keeps trailing blanks, while TRUEISH passes for ENABLEMINIMAPIA. The number switches take
// any non-zero value as on, and the last three commands need no value at all.
TEST_F(GameKeysTest, SwitchesFollowTheirArgumentTests)
{
    Run({"SEARCHINBOOTFIRST TRUE ", "KEEPALIVE ONWARDS", "BOOTMENU TRUE", "UNLOCKALLROADS TRUE",
         "ENABLEMINIMAPIA TRUEISH", "TUTORIAL OFF", "SCENARIOTUTORIAL ON", "SUNENABLED 3", "GRASSENABLED 0",
         "XBLMODESECURE TRUE", "AUTO_CONNECT_FREERIDE OFF", "LOGCHALLENGESINFO", "ICESOLO", "GMEDESIGNER"});
    EXPECT_FALSE(config->GetLoadFlag(kLoadSearchInBootFirst));
    EXPECT_TRUE(config->GetDisplayFlag(kDisplayKeepAlive));
    EXPECT_TRUE(config->GetLoadFlag(kLoadBootMenu));
    EXPECT_TRUE(gPlayerSaveDefaults.unlockAllRoads);
    EXPECT_TRUE(gMissionSettings.minimapShowAI);
    // These two fields store the off state, so OFF sets the field and ON clears it.
    EXPECT_TRUE(gTutorialSettings.off);
    EXPECT_FALSE(gScenaricSettings.scenarioTutorialOff);
    EXPECT_TRUE(gEnvironmentSwitches.sunFlare);
    EXPECT_FALSE(gEnvironmentSwitches.tallGrass);
    EXPECT_TRUE(gpOnline->GetFlags() & kOnlineSecureMode);
    EXPECT_FALSE(config->GetDisplayFlag(kDisplayAutoConnectFreeride));
    EXPECT_TRUE(gScenaricSettings.logChallengesInfo && gpFlash->IsIceSolo() && gFreerideSettings.gmeDesigner);
}

// SETRESPATH comes first because the flash paths are put behind it. Commands differ in how they
// read text: ADDLEVEL takes a bare or a quoted name, but DEFAULTHOUSE and SETRESPATH need quotes
// and store an empty string without them.
TEST_F(GameKeysTest, PathsLevelAndCareer)
{
    Run({"SETRESPATH \"DATA/BNK/\"", "ADDLEVEL Level_2", "DEFAULTHOUSE House_1", "DEFAULTCARCONFIG a b c d",
         "DEFAULTGARAGECONFIG 3 7 -1 9", "DEFAULTMONEY 1500", "SETSTARTAREAROW -4",
         "SETFLASHCOMMONPATH \"Flash\\Common\"", "SETFLASHROOTPATH \"Flash\"", "SETDEFAULTLANGUAGE frenchlanguage12345",
         "ADDFLASHMOVIE \"HUD\" 1 2 3 4"});
    EXPECT_EQ(config->resPath, "DATA/BNK/");
    EXPECT_EQ(config->levelName, "Level_2");
    EXPECT_EQ(gPlayerSaveDefaults.house, "");
    EXPECT_EQ(config->defaultCarConfig[2], "c");
    // The list ends with -1 and the 9 after it is not stored.
    EXPECT_EQ(gPlayerSaveDefaults.garage, (std::vector<int32_t>{3, 7, -1}));
    EXPECT_EQ(gPlayerSaveDefaults.money, 1500);
    EXPECT_EQ(config->startAreaRow, -4);
    // The path separator is turned into '/' and a closing '/' is added.
    EXPECT_EQ(gpFlash->CommonPath(), "DATA/BNK/Flash/Common/");
    // Compares the leading 15 characters, the length of the expected text, and leaves the rest of
    // the root path open.
    EXPECT_EQ(gpFlash->RootPath().substr(0, 15), "DATA/BNK/Flash/");
    // Cut to 15 characters: "frenchlanguage" has 14, so one digit is left.
    EXPECT_EQ(gPlayerLanguage.code, "frenchlanguage1");
    ASSERT_EQ(gpFlash->Movies().size(), 1u);
    EXPECT_EQ(gpFlash->Movies()[0].mode, 1);
    EXPECT_EQ(gpFlash->Movies()[0].vertices, 4);

    // Emptied by hand, so that the next check sees nothing but the values of the new line.
    gPlayerSaveDefaults.garage.clear();
    Run({"DEFAULTGARAGECONFIG 3 7", "ADDLEVEL \"Level_3\" x", "SETRESPATH unquoted"});
    EXPECT_EQ(gPlayerSaveDefaults.garage, (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(config->levelName, "Level_3");
    EXPECT_EQ(config->resPath, "");
    // Of 140 characters 127 are kept, which leaves room for a terminator in 128.
    Run({"SETRESPATH \"" + std::string(140, 'p') + "\""});
    EXPECT_EQ(config->resPath.size(), 127u);
}

// Out-of-range AI values are pulled into range, unlike the input dimensions, which are refused.
TEST_F(GameKeysTest, AiWorldValues)
{
    Run({"VEHICLEMAXCOUNT -3", "TRAFFICMAXCOUNT 40", "POLICEMAXCOUNT 4", "SPAWNCONFIG 2 800 300",
         "SPAWNDISTANCES 0.5 2000 10", "CULLINGCONFIG 100 200 300 90", "OPPONENTDIFFICULTY 0.75",
         "FORCECARMODEL Car A", "WANTEDBEHAVIOR 2"});
    const AiConfig& ai = gAiConfig;
    // -3 is raised to 0, and the 40 below is lowered to 16.
    EXPECT_EQ(ai.VehicleMaxCount, 0);
    EXPECT_EQ(ai.TrafficMaxCount, 16);
    EXPECT_EQ(ai.PoliceMaxCount, 4);
    EXPECT_TRUE(ai.PoliceCountFromIni);
    // A probability of 2 is limited to 1. The delays 800 and 300 arrive in the wrong order and are
    // swapped, so the minimum is 300.
    EXPECT_FLOAT_EQ(ai.SpawnProbability, 1.0f);
    EXPECT_FLOAT_EQ(ai.SpawnDelayMin, 300.0f);
    EXPECT_FLOAT_EQ(ai.SpawnDelayMax, 800.0f);
    // The factor 0.5 is raised to 1. The distances 2000 and 10 are swapped, and the larger one is
    // then limited to 1500.
    EXPECT_FLOAT_EQ(ai.SpawnMinDistanceFactor, 1.0f);
    EXPECT_FLOAT_EQ(ai.SpawnDistanceMin, 10.0f);
    EXPECT_FLOAT_EQ(ai.SpawnDistanceMax, 1500.0f);
    EXPECT_FLOAT_EQ(ai.CullingDistance3, 300.0f);
    EXPECT_FLOAT_EQ(ai.CullingAngle, 90.0f);
    // The squares are derived when the line is read: 100 gives 10000 and 300 gives 90000. The
    // angle of 90 degrees is also stored in radians.
    EXPECT_FLOAT_EQ(ai.cullingDistanceSquared[0], 10000.0f);
    EXPECT_FLOAT_EQ(ai.cullingDistanceSquared[2], 90000.0f);
    EXPECT_NEAR(ai.cullingAngleRadians, 1.5708f, 1e-4f);
    EXPECT_FLOAT_EQ(ai.OpponentDifficulty, 0.75f);
    // The whole rest of the line is the model name, blank included.
    EXPECT_EQ(config->forceCarModels, std::vector<std::string>{"Car A"});
    EXPECT_EQ(ai.WantedBehavior, 2);
    EXPECT_TRUE(ai.WantedFromIni);
    // Untouched values keep the defaults of a fresh process.
    EXPECT_EQ(ai.ParkedMaxCount, 4);
    EXPECT_EQ(ai.ForceNbOpponent, -1);
}

// The word none has a meaning of its own in some commands, and the two runs show where it applies.
// COMDEBUG turns a quoted "none" into the local host, while its unquoted argument gives an empty
// host.
TEST_F(GameKeysTest, OnlineScenarioAndIntro)
{
    Run({"GPSTRACKER \"tracker.example\"", "COMDEBUG \"none\"", "MULTIPLAYERDETAILS none ",
         "SETFREERIDEVERSION 0123456789abcdefXYZ", "DEFAULTSTARTPOSITION 1 -2 3.5", "REMOVESPOTFROMMAP \"Spot_A\"",
         "INTROSTATE 0 7", "DEFAULTCINEMATIC \"a\" \"b\"", "LOBBYING \"none\" 3", "SERVER \"none\" 80"});
    EXPECT_STREQ(gpOnline->GetGpsTracker(), "tracker.example");
    EXPECT_TRUE(gpOnline->GetFlags() & kOnlineGpsTracker);
    EXPECT_STREQ(gpOnline->GetDebugHost(), "127.0.0.1");
    // The trailing blank makes this differ from the exact word none, so it is taken as a literal
    // name.
    EXPECT_STREQ(gpOnline->GetPlayerName(), "none ");
    // Of the 19 characters given, 15 are kept.
    EXPECT_STREQ(gpOnline->GetVersion(), "0123456789abcde");
    EXPECT_FLOAT_EQ(gScenaricSettings.defaultStartPosition[1], -2.0f);
    // Three numbers were given, so the fourth component is 0.
    EXPECT_FLOAT_EQ(gScenaricSettings.defaultStartPosition[3], 0.0f);
    ASSERT_EQ(gScenaricSettings.removedSpotKeys.size(), 1u);
    // The spot is remembered by the key of its name, not by the text.
    EXPECT_EQ(gScenaricSettings.removedSpotKeys[0], ComputeNameKey("Spot_A"));
    // A state of 0 ends up as 1, and the avatar 7 given with it as -1.
    EXPECT_EQ(gIntroStartState, 1);
    EXPECT_EQ(gIntroAvatar, -1);
    EXPECT_EQ(gScenaricSettings.defaultCinematic[1], "b");
    Run({"INTROSTATE 3", "MULTIPLAYERDETAILS none", "COMDEBUG host"});
    EXPECT_EQ(gIntroStartState, 3);
    EXPECT_EQ(gIntroAvatar, -1);
    // The exact word none stands for the platform's user name, cut to 15 characters like the
    // version above.
    EXPECT_EQ(gpOnline->GetPlayerName(), platform::UserName().substr(0, 15));
    EXPECT_STREQ(gpOnline->GetDebugHost(), "");
}

} // namespace
