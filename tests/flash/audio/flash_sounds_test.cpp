// Front-end sounds: the "sounds.ini" commands, the ten voices and their groups, the queued
// message, the sample cache and the music each game mode picks, on banks in a folder of
// mixed-case names played through the dummy audio driver.
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/file_service_fixture.h"
#include "flash/audio/flash_sounds.h"
#include "flash/flash_database_answers.h"
#include "game/gm_base.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mng_hud.h"
#include "game/mission/mission_managers.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "player_data/player_defaults.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "support/spot_table_writer.h"
#include "support/db_writer.h"
#include "support/front_end_sounds_writer.h"
#include "support/sample_game.h"
#include "support/log_capture.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A game folder of mixed-case names with the audio service and the file service up.
class FrontEndSoundsFolder : public FileServiceTest {
protected:
    // Brings up the audio service on SDL's dummy driver, which must be chosen before Init, so no
    // sound hardware is needed. The empty resource path lets banks be found from the test folder's
    // root, and the player language is fixed because it picks the folder of the GPS bank.
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        FileServiceTest::SetUp();
        GetFileServiceSettings().resPath = "";
        savedLanguage = gPlayerLanguage.code;
        gPlayerLanguage.code = "us";
        ASSERT_TRUE(audio.Init(nullptr));
        for (const char* name : {"ClientMenuSFX", "ClientGPS"}) {
            ClientConfig config;
            config.name = name;
            config.outputName = "Output";
            config.volume = 1.0f;
            audio.AddClientConfig(config);
        }
        audio.SetClientMuteMask(3);
    }
    // The sounds are unloaded while the audio service still runs, since their voices play through
    // it; the language is put back because it is global.
    void TearDown() override
    {
        sounds.Unload();
        audio.Release();
        gPlayerLanguage.code = savedLanguage;
        FileServiceTest::TearDown();
    }
    // Packs the ini text and the samples into one bank. The name on disk is mostly in capitals
    // while the loader asks for FrontEnd/sounds/fe_snd.bnk, so loading it relies on a lookup that
    // ignores case.
    void WriteSounds(const std::string& ini, const std::vector<testsupport::FrontEndSample>& samples)
    {
        const std::vector<uint8_t> bank = testsupport::WriteFrontEndSoundBank(ini, samples);
        dir.WriteFile("FRONTEND/Sounds/FE_SND.BNK", bank.data(), bank.size());
    }
    void WriteGps(const std::string& language, const std::vector<std::string>& names)
    {
        const std::vector<uint8_t> bank = testsupport::WriteGpsPromptBank(names);
        dir.WriteFile("sound/VOICES/" + language + "/gps.bnk", bank.data(), bank.size());
    }
    // Banks must be written before this call. The work area is handed over before Load, and the
    // wait is needed because the banks are loaded in the background.
    void Start()
    {
        sounds.SetWorkArea(FlashSounds::NewWorkArea());
        sounds.Load();
        file->WaitAllLoads();
    }

    std::string savedLanguage;
    GSAudio audio;
    FlashSounds sounds;
};

} // namespace

TEST(FlashSoundsIni, CommandsCountAnywhereExceptOnCommentLinesAndTheMusicSlotsStopAt21)
{
    FlashSounds sounds;
    // The ini mixes the cases the parser has to sort out: a commented command is skipped, a
    // command in mid-line counts, a lone carriage return ends a line, quotes keep a space inside a
    // name, and commands with no sample or an unclosed quote add nothing. That leaves two
    // messages, ig_move and ent map.
    std::string ini = "// AddFESound commented c.wav\n"
                      "  then AddFESound ig_move first.wav 0.5\r"
                      "AddFESound \"ent map\" \"ent map.wav\"\n"
                      "AddFESound ig_move ig_move.wav\n"
                      "AddFESound lonely\n"
                      "AddFESound \"open quote.wav\n"
                      "SetMusic GARAGE_SCREEN garage.wav 0.8 1\n";
    // With GARAGE_SCREEN in slot 0, KEY1 to KEY20 fill slots 1 to 20 and KEY21 finds no room.
    for (int i = 1; i <= 21; ++i)
        ini += "SetMusic KEY" + std::to_string(i) + " music" + std::to_string(i) + ".wav\n";
    testsupport::StderrLog log;
    sounds.ParseSoundsIni(ini.data(), ini.size());
    const std::string text = log.Stop();

    const auto& messages = sounds.GetMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.at("ig_move").sample, "ig_move.wav"); // a later line replaces
    // The first ig_move line gave 0.5; the later one names no volume, so the default of 1 applies
    // rather than the old value.
    EXPECT_FLOAT_EQ(messages.at("ig_move").volume, 1.0f);
    EXPECT_EQ(messages.at("ent map").sample, "ent map.wav");
    ASSERT_EQ(sounds.GetMusicSlotCount(), 21);
    EXPECT_STREQ(sounds.GetMusicSlot(0).key, "GARAGE_SCRE"); // 11 characters kept
    EXPECT_STREQ(sounds.GetMusicSlot(0).sample, "garage.wav");
    EXPECT_FLOAT_EQ(sounds.GetMusicSlot(0).volume, 0.8f);
    EXPECT_EQ(sounds.GetMusicSlot(0).waitCinematic, 1);
    EXPECT_FLOAT_EQ(sounds.GetMusicSlot(1).volume, 1.0f);
    EXPECT_EQ(sounds.GetMusicSlot(1).waitCinematic, 0);
    EXPECT_NE(text.find("sounds.ini declares more than 21 SetMusic entries; 'KEY21' was dropped"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("KEY20' was dropped"), std::string::npos);
}

TEST_F(FrontEndSoundsFolder, TenVoicesPlayTheirGroupsAndTheEleventhSoundIsRefused)
{
    // One sample plays, one message names a file the bank lacks, and bad.wav is four bytes that
    // are no wave file. With the ini text itself the bank has 3 entries.
    WriteSounds("AddFESound ig_move ig_move.wav\nAddFESound gone missing.wav\nAddFESound bad bad.wav\n"
                "SetMusic GARAGE garage.wav\n",
                {{"ig_move.wav", testsupport::FrontEndToneWav(96000)}, {"bad.wav", {1, 2, 3, 4}}});
    testsupport::StderrLog log;
    Start();
    EXPECT_NE(log.Stop().find("Front end sounds loaded ('FrontEnd/sounds/fe_snd.bnk', 3 entries, 3 messages, 1 music "
                              "tracks)"),
              std::string::npos);

    // Looping keeps each voice busy, so the ten calls take ten voices and the next sound has none
    // left.
    for (int i = 0; i < FlashSounds::kVoiceCount; ++i)
        ASSERT_TRUE(sounds.PlayMessageSound(i == 0 ? "ig_move:grpShiftLonger" : "ig_move:", true)) << i;
    EXPECT_FALSE(sounds.PlayMessageSound("ig_move", false));
    EXPECT_STREQ(sounds.GetGroupName(0), "grpShift"); // cut to 8 characters
    EXPECT_STREQ(sounds.GetGroupName(1), "");         // a colon with nothing after it
    EXPECT_STREQ(sounds.GetGroupName(10), "");
    EXPECT_FALSE(sounds.IsVoicePlaying(10));
    // Groups are looked up by the stored eight characters, so the longer name used to start the
    // sound finds nothing.
    EXPECT_FALSE(sounds.StopGroup("grpShiftLonger", 0.0f));
    EXPECT_FALSE(sounds.StopGroup(nullptr, 0.0f));

    // Playing out: the looping voice keeps playing to the end of its pass.
    EXPECT_TRUE(sounds.StopGroup("grpShift", -1.0f));
    EXPECT_EQ(sounds.GetVoice(0)->GetState(), kaAudioStreamEntry::kPlaying);
    EXPECT_STREQ(sounds.GetGroupName(0), "");
    EXPECT_FALSE(sounds.PlayMessageSound("ig_move", false)); // it still holds its voice

    // Unknown messages and samples warn, every time; a failed sample is cached as missing.
    for (int pass = 0; pass < 2; ++pass) {
        testsupport::StderrLog warnings;
        EXPECT_FALSE(sounds.PlayMessageSound("nothing", false));
        EXPECT_FALSE(sounds.PlayMessageSound("gone", false));
        EXPECT_FALSE(sounds.PlayMessageSound("bad", false));
        const std::string text = warnings.Stop();
        EXPECT_NE(text.find("Can't find sample for flash message 'nothing'"), std::string::npos);
        EXPECT_NE(text.find("Front end sound 'gone' -> 'missing.wav' is not in the bank"), std::string::npos);
        EXPECT_NE(text.find("Front end sound 'bad' -> 'bad.wav' is not in the bank"), std::string::npos);
    }
    EXPECT_EQ(sounds.GetSample("bad.wav"), nullptr);
    EXPECT_NE(sounds.GetSample("IG_MOVE.WAV"), nullptr);
}

TEST_F(FrontEndSoundsFolder, AQueuedMessageWaitsForTheFrameAndASecondOneIsDropped)
{
    WriteSounds("AddFESound ig_move ig_move.wav\n", {{"ig_move.wav", {}}});
    Start();
    // The third argument queues the message instead of playing it. There is room for one, so grpB
    // is refused and voice 0 stays idle until the flush.
    EXPECT_TRUE(sounds.PlayMessageSound("ig_move:grpA", true, true));
    EXPECT_FALSE(sounds.PlayMessageSound("ig_move:grpB", false, true));
    EXPECT_FALSE(sounds.IsVoicePlaying(0));
    sounds.FlushPendingMessage();
    EXPECT_TRUE(sounds.IsVoicePlaying(0));
    EXPECT_STREQ(sounds.GetGroupName(0), "grpA");
    EXPECT_EQ(sounds.GetVoice(0)->GetLoopCount(), -1);
    EXPECT_FALSE(sounds.IsVoicePlaying(1));
    sounds.FlushPendingMessage(); // nothing left
    EXPECT_FALSE(sounds.IsVoicePlaying(1));
    sounds.StopAllGroups();
    EXPECT_EQ(sounds.GetVoice(0)->GetState(), kaAudioStreamEntry::kStopping);
    EXPECT_STREQ(sounds.GetGroupName(0), "");
}

TEST_F(FrontEndSoundsFolder, PlayingOutALoopEndsItAfterItsPassAndCuttingEndsItAtOnce)
{
    WriteSounds("AddFESound tick tick.wav\n", {{"tick.wav", testsupport::FrontEndToneWav(2400)}});
    Start();
    ASSERT_TRUE(sounds.PlayMessageSound("tick:loop", true));
    ASSERT_TRUE(sounds.PlayMessageSound("tick:cut", true));
    kaAudioStreamEntry& loop = *sounds.GetVoice(0);
    kaAudioStreamEntry& cut = *sounds.GetVoice(1);
    // Zero cuts the sound at once and -1 lets the current pass finish; the states of the two
    // voices tell them apart.
    EXPECT_TRUE(sounds.StopGroup("cut", 0.0f));
    EXPECT_EQ(cut.GetState(), kaAudioStreamEntry::kStopping);
    EXPECT_TRUE(sounds.StopGroup("loop", -1.0f));
    EXPECT_EQ(loop.GetState(), kaAudioStreamEntry::kPlaying);
    // The 50 ms pass ends; a loop left alone would play on.
    testsupport::WaitUntil("the end of the loop's pass", [&] { return loop.GetState() == kaAudioStreamEntry::kStopped; });
    EXPECT_EQ(loop.GetState(), kaAudioStreamEntry::kStopped);
}

TEST_F(FrontEndSoundsFolder, TheGpsBankBindsSeventeenPromptsByTheirLeafNameInAnyCase)
{
    std::vector<std::string> names = testsupport::GpsPromptNames(16);
    // The seventeenth name has folders in front, mixed case and an upper-case extension; it must
    // still bind to index 16.
    names.push_back("Sound\\GPS\\v_f_gps_VOICE_017.WAV");
    WriteGps("us", names);
    WriteSounds("", {});
    Start();
    GPSVoice& gps = sounds.GetGPSVoice();
    ASSERT_EQ(gps.GetState(), GPSVoice::kReady);
    for (int i = 0; i < GPSVoice::kPromptCount; ++i)
        EXPECT_NE(gps.GetPrompt(i), nullptr) << i;

    testsupport::StderrLog log;
    EXPECT_FALSE(gps.Play(-1));
    EXPECT_TRUE(gps.Play(3));
    // Prompt names count from 1 and indexes from 0, so index 3 is Voice_004.
    EXPECT_STREQ(gps.GetVoice()->GetPlayedName(), "V_F_GPS_Voice_004");
    EXPECT_FALSE(gps.Play(5)); // dropped while a prompt plays
    EXPECT_FALSE(gps.Play(-1));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Can't play GPS sound (state was:stopped) (asked:-1) (sample:missing)"), std::string::npos);
    EXPECT_NE(text.find("Can't play GPS sound (state was:playing) (asked:5) (sample:present)"), std::string::npos);
    EXPECT_NE(text.find("Can't play GPS sound (state was:playing) (asked:-1) (sample:missing)"), std::string::npos);
}

TEST_F(FrontEndSoundsFolder, AnOversizedGpsBankOrAStrayFirstEntryBindsNoPrompt)
{
    struct Case {
        std::vector<std::string> names;
        int32_t state;
    };
    // Two ways to end with no prompts. Eighteen entries are one more than the 17 prompts, and the
    // bank isn't taken at all. A first entry that is no prompt leaves the bank ready, yet the
    // three valid names behind it aren't bound either.
    std::vector<std::string> eighteen = testsupport::GpsPromptNames(17);
    eighteen.push_back("extra.wav");
    std::vector<std::string> stray = {"Sound\\intro.wav"};
    for (const std::string& name : testsupport::GpsPromptNames(3))
        stray.push_back(name);
    const Case cases[] = {{eighteen, GPSVoice::kNotLoaded}, {stray, GPSVoice::kReady}};
    WriteSounds("", {});
    for (const Case& c : cases) {
        WriteGps("us", c.names);
        sounds.Unload();
        Start();
        GPSVoice& gps = sounds.GetGPSVoice();
        EXPECT_EQ(gps.GetState(), c.state) << c.names.size();
        for (int i = 0; i < GPSVoice::kPromptCount; ++i)
            EXPECT_EQ(gps.GetPrompt(i), nullptr) << i;
        EXPECT_FALSE(gps.Play(0));
    }
}

namespace {

// Points the database at the test folder, with a trailing slash so that a file name can follow
// directly. Enumeration does nothing, so a database load through this host mounts no packs.
class SoundsDatabaseHost : public DatabaseHost {
public:
    std::string root;
    std::string ResourceRoot() override { return root + "/"; }
    void EnumerateContext() override {}
};

} // namespace

TEST_F(FrontEndSoundsFolder, ADatabaseLoadReloadsTheGpsBankOfTheNewLanguage)
{
    // The banks differ in size, so prompt 1 tells the languages apart: missing with us, present
    // with fr.
    WriteGps("us", testsupport::GpsPromptNames(1));
    WriteGps("fr", testsupport::GpsPromptNames(2));
    WriteSounds("", {});
    Start();
    GPSVoice& gps = sounds.GetGPSVoice();
    ASSERT_NE(gps.GetPrompt(0), nullptr);
    EXPECT_EQ(gps.GetPrompt(1), nullptr);

    ASSERT_TRUE(testsupport::WriteMiniDatabase(dir.Path().string(), testsupport::kSampleDataBankKey));
    // Spells the 16 key bytes as 32 hex digits, four bytes per word and the lowest byte first: a
    // word 0x11223344 becomes 44332211. Each snprintf also writes a terminator, which the next one
    // overwrites; the last lands in key[32].
    char key[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(key + 2 * i, 3, "%02x",
                      unsigned((testsupport::kSampleDataBankKey[i / 4] >> (8 * (i % 4))) & 0xFF));
    setenv("RUVANE_DATA_BANK_KEY", key, 1);
    FlashSounds* const saved = gpFlashSounds;
    // The database answers reach the sounds through this global, so it points at the test's object
    // during the load and is restored before that object goes away.
    gpFlashSounds = &sounds;
    InstallFlashDatabaseAnswers(); // what the flash service's Init installs
    SoundsDatabaseHost host;
    host.root = dir.Path().string();
    GSDatabase db;
    db.SetHost(&host);
    gPlayerLanguage.code = "fr";
    EXPECT_TRUE(db.LoadDatabases("fr", true));
    RemoveFlashDatabaseAnswers();
    gpFlashSounds = saved;
    unsetenv("RUVANE_DATA_BANK_KEY");
    // The database load only requests the new bank; it is ready once the background loads are
    // done.
    EXPECT_EQ(gps.GetState(), GPSVoice::kRequested);
    file->WaitAllLoads();
    EXPECT_EQ(gps.GetState(), GPSVoice::kReady);
    EXPECT_NE(gps.GetPrompt(1), nullptr);
}

namespace {

// Notes what it is asked to load, so the test can see the chosen track and volume without a music
// stream.
class RecordingMusic : public MngMusic {
public:
    void LoadMusic(const char* name, float volume) override
    {
        loaded = name;
        loadedVolume = volume;
    }
    std::string loaded;
    float loadedVolume = 0.0f;
};

class MusicMode : public GameMode {};

} // namespace

TEST(FlashSoundsMusic, EachModePicksItsKeyAndAWaitingTrackWaitsForTheCinematic)
{
    FlashSounds sounds;
    const std::string ini = "SetMusic MAP map.wav 0.5\nSetMusic CREDITS credits.wav\nSetMusic GARAGE garage.wav 0.7\n"
                            "SetMusic CARPAINT paint.wav\nSetMusic HOME home.wav 1 1\nSetMusic RANKING ranking.wav\n";
    sounds.ParseSoundsIni(ini.data(), ini.size());
    GSCamera cameras;
    ASSERT_TRUE(cameras.Init(nullptr));
    // The GPS camera is fetched because its modeWord splits mode 2 between map and credits music.
    auto* gps = dynamic_cast<CameraGPS*>(cameras.FindCamera(GSCamera::kGpsCameraId, nullptr));
    ASSERT_NE(gps, nullptr);
    gpCamera = &cameras;
    RecordingMusic music;
    MusicMode mode;

    // No scenario service: nothing.
    gpScenaric = nullptr;
    EXPECT_FALSE(sounds.playFrontEndMusic(false));
    GSScenaric scenario;
    gpScenaric = &scenario;
    // The current spot: a special paint shop.
    testsupport::MainSpot paintShop{1, "PAINT", 0.0f, 0.0f, 8};
    paintShop.subKind = 9;
    const std::vector<uint8_t> spots = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({paintShop}));
    scenario.GetSpotTables().world.Attach(spots.data(), uint32_t(spots.size()));
    // Mode 2 gives the map track with modeWord 0 and the credits with 1; mode 4 takes the paint
    // track from the current spot; mode 8 shares the map track. Mode 12 has no track, yet the call
    // still returns true and loads nothing.
    struct Case {
        int32_t mode;
        int32_t modeWord;
        const char* expected;
    } cases[] = {{2, 0, "map.wav"}, {2, 1, "credits.wav"}, {10, 0, "garage.wav"}, {4, 0, "paint.wav"},
                 {8, 0, "map.wav"}, {12, 0, ""}};
    for (const Case& c : cases) {
        mode.SetModeId(c.mode);
        gps->modeWord = c.modeWord;
        scenario.currentSpotIndex = c.mode == 4 ? 0 : -1;
        music.loaded.clear();
        music.playRequested = 0;
        EXPECT_TRUE(sounds.playFrontEndMusic(false)) << c.mode;
        EXPECT_EQ(music.loaded, c.expected) << c.mode;
        EXPECT_EQ((music.playRequested & 1) != 0, c.expected[0] != '\0') << c.mode;
    }
    // Left by mode 8, the last case to load anything: map.wav was declared with 0.5, and mode 12
    // didn't touch it.
    EXPECT_FLOAT_EQ(music.loadedVolume, 0.5f);

    // Mode 3 uses HOME, whose last ini value is 1, so the track waits for the cinematic: the call
    // is refused without the cinematic flag and accepted with it. Verbose logging is on to catch
    // the reason.
    mode.SetModeId(3);
    music.loaded.clear();
    LogSetVerbose(true);
    testsupport::StderrLog log;
    EXPECT_FALSE(sounds.playFrontEndMusic(false));
    EXPECT_TRUE(sounds.playFrontEndMusic(true));
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("FlashSounds::playFrontEndMusic: wait cine is true and fromcine is false for file: home.wav"),
              std::string::npos)
        << text;
    EXPECT_EQ(music.loaded, "home.wav");
    sounds.StopMusic();
    EXPECT_EQ(music.playRequested, 0);

    // A mission plays the ranking music while its HUD shows an extra challenge (type 6), and
    // none for another challenge or without a HUD.
    mode.SetModeId(5);
    GameMechanism extra(GameMechanism::kKindExtra, GameMechanism::kGameSolo);
    GameMechanism race(GameMechanism::kKindRace, GameMechanism::kGameSolo);
    for (const auto& [mechanism, expected] : {std::pair<GameMechanism*, const char*>{nullptr, ""},
                                              std::pair<GameMechanism*, const char*>{&race, ""},
                                              std::pair<GameMechanism*, const char*>{&extra, "ranking.wav"}}) {
        // A HUD registers itself in gpHud while it exists, so each pass has its own and the check
        // after the loop runs with none.
        MngHudChallenge hud;
        ASSERT_EQ(gpHud, &hud);
        hud.mechanism = mechanism;
        music.loaded.clear();
        EXPECT_TRUE(sounds.playFrontEndMusic(false));
        EXPECT_EQ(music.loaded, expected);
    }
    music.loaded.clear();
    EXPECT_TRUE(sounds.playFrontEndMusic(false));
    EXPECT_EQ(music.loaded, "") << "no HUD, no ranking";
    sounds.StopMusic();

    // Once the mode has exited, the call fails even with the cinematic flag.
    mode.Exit();
    EXPECT_FALSE(sounds.playFrontEndMusic(true));
    // Both globals point at locals of this test, so they are cleared before those go out of scope.
    gpScenaric = nullptr;
    gpCamera = nullptr;
    cameras.Release();
}
