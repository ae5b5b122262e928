// The audio, radio, leaderboard and replay files.
#include "config_fixture.h"

#include "audio/gs_audio.h"
#include "game_mode_table.h"

#include <cstdlib>

namespace {

// The audio commands hand their lines to an installed audio service (on SDL's dummy driver).
class AudioKeysTest : public ConfigTest {
protected:
    // The base fixture has to come first, since the service the audio commands are run through and
    // the log that the checks read are made there.
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The last argument, 0, keeps a driver already named in the environment. The variable must
        // be set before Init, because SDL looks at it when audio is opened.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        audio = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio->Init(nullptr));
    }
    // Undoes SetUp in reverse: the audio service goes while the configuration and the log still
    // exist.
    void TearDown() override
    {
        audio.reset();
        ConfigTest::TearDown();
    }
    std::unique_ptr<GSAudio> audio;
};

// One run builds a small graph in which later lines refer to names from earlier ones, so the order
// of the lines is part of the test.
TEST_F(AudioKeysTest, MixersClientsAndPresets)
{
    Run({"SETOUTPUTSPATIALFACTOR 0.5 0.7", "SETOUTPUTNBSPEAKERS 2", "SETOUTPUTDOPPLERFACTOR 2",
         R"(ADDMIXER "Music" "Output" 0.8 1 0)", R"(ADDMIXER "Radio" "Music" 0.5 0 1)",
         R"(ADDCLIENT "Engine" "Music" 0.9 2 0.5 1 "Output")", R"(ADDCLIENT "Horn" "Music" 1 0 1 0 "Spatial")",
         R"(ADDMIXPRESET "Drive" "Engine" "" "Horn")", R"(ADDMIXPRESET "All" "Drive" "Horn" "Nobody")",
         R"(SETGAMEMODEMIX "freeride" "All")", R"(SETGAMEMODEMIX "FREE RIDE" "All")",
         R"(ADDREVERB "Hall" "Nowhere")", R"(SETVEHICLEREVERBMODULE "Hall")",
         R"(ADDREVERB "Room" "Output")", R"(SETAMBIANCEREVERBMODULE "Room")"});
    const GSAudio& a = *audio;
    EXPECT_FLOAT_EQ(a.spatialFactor[0], 0.5f);
    // The line gives 0.5 and 0.7, yet both checked entries are 0.5: the first number fills both,
    // and 0.7 shows up in neither.
    EXPECT_FLOAT_EQ(a.spatialFactor[1], 0.5f);
    EXPECT_FLOAT_EQ(a.dopplerFactor[1], 2.0f);
    EXPECT_EQ(a.outputSpeakers, 2);
    ASSERT_EQ(a.GetMixers().size(), 2u);
    // "Output" is not a mixer of the pool, so a mixer routed to it has a null parent.
    EXPECT_EQ(a.GetMixers()[0].parent, nullptr);
    EXPECT_FLOAT_EQ(a.GetMixers()[0].volume, 0.8f);
    EXPECT_TRUE(a.GetMixers()[0].on && !a.GetMixers()[0].mute);
    // The parent is compared by address with the pool element, so the link has to point into the
    // pool itself and not at a copy.
    EXPECT_EQ(a.GetMixers()[1].parent, &a.GetMixers()[0]);
    ASSERT_EQ(a.GetClientConfigs().size(), 2u);
    const AudioClientConfig& engine = a.GetClientConfigs()[0];
    EXPECT_EQ(engine.priority, 2);
    EXPECT_FLOAT_EQ(engine.duckFactor, 0.5f);
    EXPECT_TRUE(engine.radioMuted);
    // Pitch and the paused state have no word in the ADDCLIENT line; 1.0 and true are what a new
    // client starts with.
    EXPECT_FLOAT_EQ(engine.pitch, 1.0f);
    EXPECT_STREQ(engine.output, "Output");
    EXPECT_TRUE(engine.paused);
    ASSERT_EQ(a.GetPresets().size(), 2u);
    // A preset mask has one bit per client, in the order they were added: Engine is bit 0 and Horn
    // is bit 1. "Drive" comes to 1, so the Horn at the end of its line is not counted.
    EXPECT_EQ(a.GetPresets()[0].mask, 1u);
    // "All" names another preset and takes over its mask: Drive gives 1, Horn gives 2, and the
    // unknown "Nobody" adds nothing, so 1 | 2 = 3.
    EXPECT_EQ(a.GetPresets()[1].mask, 3u);
    // Only the spelling "FREE RIDE" reaches the mode table; "freeride" is logged and changes
    // nothing.
    EXPECT_EQ(a.GetModeMask(GM_FREE_RIDE), 3u);
    EXPECT_TRUE(Logged("Unknown game mode 'freeride' in SetGameModeMix"));
    // A reverb with an unknown output is not created, which is why naming "Hall" as the vehicle
    // module fails too, and why "Room" becomes reverb 0 below.
    EXPECT_TRUE(Logged("Reverb 'Hall' routes to unknown output 'Nowhere'"));
    EXPECT_TRUE(Logged("Unknown vehicle reverb module 'Hall'"));
    // A reverb enters the graph when its line is read.
    EXPECT_TRUE(Logged("Reverb 'Room' inserted between 'Spatial Pipeline Output' and 'Spatial Pipelines Mixer'"));
    EXPECT_EQ(a.GetAmbianceReverb(), a.GetReverb(0));
    // Two mixers exist already, so eight more make ten attempts for nine places; the last one is
    // dropped and logged.
    for (int i = 0; i < 8; ++i)
        Run({R"(ADDMIXER "M" "Output" 1 1 0)"});
    EXPECT_EQ(a.GetMixers().size(), 9u);
    EXPECT_TRUE(Logged("Mixer pool is full; 'M' dropped"));
}

using RadioKeysTest = ConfigTest;

TEST_F(RadioKeysTest, StationPathsAndRefusedNames)
{
    // Stands in for the radio: the hook notes the file and folder of each station that gets
    // through, so a refused name shows as a missing entry.
    std::vector<std::pair<std::string, std::string>> added;
    gRadioAddStation = [&added](const std::string& file, const std::string& folder) {
        added.emplace_back(file, folder);
        return true;
    };
    Run({"ADDSTATION \"Rock\"", "ADDSTATION Jazz", "ADDSTATION \"../../etc/passwd\"", "ADDSTATION \"a\\b\""});
    // Two of the four lines arrive. The name that climbs out of the folder and the one with a
    // backslash are turned away before the hook is called.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].first, "EURO/BNK/Sound/Radio/Rock.station");
    EXPECT_EQ(added[0].second, "EURO/Radio/");
    // A name without quotes is not taken as a name, so the line still adds a station but its path
    // has nothing before the extension.
    EXPECT_EQ(added[1].first, "EURO/BNK/Sound/Radio/.station");
    EXPECT_TRUE(Logged("ADDSTATION '../../etc/passwd' refused"));
}

// The three challenge commands fill boards 0, 1 and 2, each with its own capacity, and further
// lines are dropped.
TEST_F(RadioKeysTest, LeaderboardsFillToTheirCapacities)
{
    for (int i = 0; i < 51; ++i)
        Run({"CHALL_TIME Player" + std::to_string(i) + " " + std::to_string(i)});
    for (int i = 0; i < 31; ++i)
        Run({"CHALL_SPEED S 1"});
    Run({"CHALL_RACE LongerName9 5", "CHALL_RACE Solo", "NB_RACES 3"});
    EXPECT_EQ(gpOnline->GetLeaderboard(0).count, 50);
    // The values run from 0 to 50. Finding 49 in the last place shows that the 51st line did not
    // overwrite an earlier entry.
    EXPECT_EQ(gpOnline->GetLeaderboard(0).entries[49].value, 49);
    EXPECT_EQ(gpOnline->GetLeaderboard(1).count, 30);
    const Leaderboard& race = gpOnline->GetLeaderboard(2);
    // NB_RACES follows the two race lines and leaves the number of entries at 2.
    ASSERT_EQ(race.count, 2);
    // Names are cut to eight characters: "LongerName9" becomes "LongerNa".
    EXPECT_EQ(LeaderboardEntryName(race.entries[0]), "LongerNa");
    EXPECT_EQ(race.entries[1].value, 0);
    EXPECT_EQ(LeaderboardEntryName(race.entries[1]), "Solo");
}

using ReplayKeysTest = ConfigTest;

TEST_F(ReplayKeysTest, NumbersAndScannedIntegers)
{
    Run({"RPL_HEIGHTS 2 4", "RPL_CAROFFSETPOS 1 2 3", "RPL_HELICO_AIM 1 2 3", "RPL_HELICO_SPEEDS 100",
         "RPL_CONFIG 1048576 2", "RPL_FREQUENCY 5", "SAVEREPLAY x 1", "RPL_SWAPLENGTH 2.5"});
    // A reference to the global record, so the checks after the second Run see the new values
    // without fetching it again.
    const ReplayCameraSettings& s = gReplayCameraSettings;
    EXPECT_FLOAT_EQ(s.heights[1], 4.0f);
    EXPECT_FLOAT_EQ(s.heights[2], 0.0f);
    // Three numbers were given; the fourth component is 1 here but 0 for the helicopter aim below,
    // so the two commands do not share a filler.
    EXPECT_FLOAT_EQ(s.carOffsetPos[3], 1.0f);
    EXPECT_FLOAT_EQ(s.helicoAim[2], 3.0f);
    EXPECT_FLOAT_EQ(s.helicoAim[3], 0.0f);
    // Speeds are converted while being read: 100 × 0.44694 = 44.694.
    EXPECT_NEAR(s.helicoSpeeds[0], 44.694f, 1e-3f);
    EXPECT_FLOAT_EQ(s.helicoSpeeds[4], 0.0f);
    EXPECT_FLOAT_EQ(s.swapLength, 2.5f);
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[0], 1048576u);
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[1], 2u);
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[2], 0u);
    EXPECT_EQ(gReplayRecorderConfig.shotFrequency[0], 5);
    EXPECT_EQ(gReplayRecorderConfig.shotFrequency[1], 0);

    // Reading numbers stops at the first word that is not one: after "2 x 4" the first height is
    // 2, and the 4 lands nowhere.
    Run({"RPL_HEIGHTS 2 x 4", "RPL_CONFIG 100 2 3 4 50"});
    EXPECT_FLOAT_EQ(s.heights[0], 2.0f);
    EXPECT_FLOAT_EQ(s.heights[2], 0.0f);
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[4], 50u);
}

TEST_F(ReplayKeysTest, RecorderLayoutCannotOverflow)
{
    Run({"RPL_CONFIG 100 2 3 4 50", "RPL_CONFIG 100 65536 65536 2 50", "RPL_CONFIG 4294967295 1 1 1 1"});
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[0], 100u);
    EXPECT_EQ(gReplayRecorderConfig.recorderConfig[1], 2u);
    EXPECT_TRUE(Logged("RPL_CONFIG '100 65536 65536 2 50' refused"));
}

} // namespace
