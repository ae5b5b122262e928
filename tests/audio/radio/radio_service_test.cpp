// The radio service over fake buttons, a test clock and a recording HUD: volume, the
// channel button's taps, the saved state, station files and user stations in the list.
#include "audio/radio/gs_radio_pc.h"

#include "audio/audio_service_fixture.h"
#include "audio/radio/radio_display.h"
#include "audio/radio/radio_stream_player.h"
#include "audio/radio/radio_stations.h"
#include "core/ka_store.h"
#include "core/name_hash.h"
#include "fake_radio_hud.h"
#include "filesystem/gs_file.h"
#include "filesystem/mod_installer.h"
#include "player_data/common_save_hooks.h"
#include "filesystem/virtual_file_system.h"
#include "platform/file_system.h"
#include "support/log_capture.h"
#include "support/mp3_fixture.h"
#include "support/station_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

// The radio asks for its buttons, time, random numbers and profile folder through callbacks that
// read this fixture's fields when called, so a test steers it by changing a field and calling
// Frame. TurnOnAt goes round the buttons by feeding a saved state to LoadState. hud is declared
// before radio because the radio is given its address and members are destroyed in reverse order.
class RadioServiceTest : public AudioServiceTest {
protected:
    void SetUp() override
    {
        AudioServiceTest::SetUp();
        // The client has to exist before radio.Init: without 'ClientRadio' the radio warns and has
        // no voice.
        AddClient("ClientRadio", "Output");
        audio->SetClientMuteMask(1);
        ASSERT_FALSE(testsupport::Mp3Tone().empty()) << testsupport::Mp3FixtureError();
        radio.SetHud(&hud);
        radio.SetActionQuery([this](const char* action) { return down.count(action) > 0; });
        radio.SetTimeQuery([this] { return now; });
        // draws counts the random numbers asked for; draw stays 0 in these tests, a value that
        // takes the tracks in list order.
        radio.SetRand15([this] {
            ++draws;
            return draw;
        });
        radio.SetProfileFolderQuery([this] { return profile; });
        ASSERT_TRUE(radio.Init(nullptr));
    }
    void TearDown() override
    {
        radio.Release();
        AudioServiceTest::TearDown();
    }

    // A station of `tracks` tone tracks listed through the file pool.
    RadioStation* AddStation(const char16_t* name, int tracks = 3)
    {
        testsupport::StationFileSpec spec;
        spec.name = name;
        for (int i = 0; i < tracks; ++i)
            spec.tracks.push_back({u"t" + std::u16string(1, char16_t(u'0' + i)) + u".mp3", u"Title", u"Artist"});
        const std::vector<uint8_t> file = testsupport::WriteStationFile(spec);
        // The record comes from the file pool and stays the pool's; RemoveStation is what hands it
        // back.
        RadioStation* station = radio.GetFilePool()->Take();
        const std::string folder = dir.Path().string() + "/";
        station->ParseStationFile(file.data(), file.size(), folder.c_str());
        for (int i = 0; i < station->trackCount; ++i) {
            const std::vector<uint8_t>& tone = testsupport::Mp3Tone();
            // Parsing has put folder in front of the station name and file, so cutting
            // folder.size() characters leaves a path such as 'Alpha/t0.mp3' relative to dir. The
            // tone has to be there for the track to play.
            dir.WriteFile(std::string(station->tracks[i].path).substr(folder.size()), tone.data(), tone.size());
        }
        radio.AddStation(station);
        return station;
    }
    // One frame of `dt` seconds with the given actions down.
    void Frame(std::set<std::string> pressed, float dt = 0.125f)
    {
        down = std::move(pressed);
        // The clock moves before the update, so an action counts as pressed at the end of its
        // step. Steps of 0.125 s are exact in binary, which keeps the tap times in the tests free
        // of rounding.
        now += dt;
        radio.Update(now, dt);
    }
    void TurnOnAt(const char* station, float volume)
    {
        // The store holds the station's name key and then the volume, in the order LoadState reads
        // them. A name that no listed station has leaves the radio off.
        kaStore store;
        store.begin_write(1);
        store.push_ulonglong(ComputeNameKey(station));
        store.push_float(volume);
        ASSERT_EQ(store.begin_read(1), 0);
        radio.LoadState(store);
    }

    FakeRadioHud hud;
    GSRadioPC radio;
    std::set<std::string> down;
    float now = 10.0f;
    int32_t draw = 0;
    int draws = 0;
    std::string profile;
};

TEST_F(RadioServiceTest, VolumeButtonsTurnTheRadioOnAndOffAtTheNextUpdate)
{
    AddStation(u"Alpha");
    Frame({"RADIO_VOL_MORE"}, 0.1f);
    // The volume moves by 0.75 a second: 0.1 s gives 0.075. The switch to on follows in the next
    // update, not in this one.
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.075f);
    EXPECT_FALSE(radio.IsOn());
    Frame({}, 0.1f);
    EXPECT_TRUE(radio.IsOn());
    // Twenty more steps would reach 0.075 + 20 * 0.075 = 1.575; the volume is held at 1.
    for (int i = 0; i < 20; ++i)
        Frame({"RADIO_VOL_MORE"}, 0.1f);
    EXPECT_TRUE(radio.IsPlaying());
    audio->Update(now, 0.1f);
    EXPECT_TRUE(audio->IsRadioActive()) << "the audio service follows the radio";
    EXPECT_FLOAT_EQ(radio.GetVolume(), 1.0f);
    // The menu page's own buttons count only while the radio page shows.
    hud.menuPage = 0;
    Frame({"IN_GAME_MENU_DOWN"}, 0.5f);
    EXPECT_FLOAT_EQ(radio.GetVolume(), 1.0f);
    hud.menuPage = RadioHud::kRadioPage;
    Frame({"IN_GAME_MENU_DOWN"}, 0.5f);
    // 0.5 s at 0.75 a second takes 0.375 off the full volume. The same press on page 0 changed
    // nothing.
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.625f);
    // Without the in-game menu no button is read.
    hud.menuAvailable = false;
    Frame({"RADIO_VOL_LESS"}, 1.0f);
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.625f);
    hud.menuAvailable = true;
    Frame({"RADIO_VOL_LESS"}, 1.0f);
    // 0.625 - 0.75 is below zero and is held at 0. As with turning on, the radio goes off one
    // update later.
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.0f);
    EXPECT_TRUE(radio.IsOn());
    Frame({});
    EXPECT_FALSE(radio.IsOn());
    EXPECT_FALSE(hud.opened.empty()) << "the buttons keep the radio page open";
}

TEST_F(RadioServiceTest, OneTapChangesTheStationAndTwoQuickTapsTheTrack)
{
    RadioStation* alpha = AddStation(u"Alpha");
    AddStation(u"Beta");
    // Off: the button does nothing.
    for (int i = 0; i < 6; ++i)
        Frame(i % 2 ? std::set<std::string>{} : std::set<std::string>{"RADIO_CHAN_R"});
    EXPECT_EQ(radio.GetCurrentIndex(), 0);
    EXPECT_EQ(draws, 0);

    TurnOnAt("Alpha", 0.5f);
    ASSERT_TRUE(radio.IsOn());
    EXPECT_EQ(alpha->current, 0);
    Frame({"RADIO_CHAN_R"}); // the press
    Frame({});               // released: 0.125 s
    Frame({});
    Frame({}); // 0.375 s
    // One tap cannot be told from the first of two until the 0.4 s for a second tap are over, so
    // nothing changes at 0.375 s and the station changes at 0.5 s.
    EXPECT_EQ(radio.GetCurrentIndex(), 0);
    Frame({}); // 0.5 s
    EXPECT_EQ(radio.GetCurrentIndex(), 1);
    EXPECT_STREQ(radio.GetStationName(), "Beta");

    // Press at 0, release at 0.125 s, press at 0.25 s, release at 0.375 s: inside 0.4 s, so it
    // counts as a double tap. The six idle steps after it would show a station change that came
    // late. Beta goes from track 0 to track 1 because a draw of 0 takes the next track left in the
    // round.
    const int before = draws;
    Frame({"RADIO_CHAN_R"});
    Frame({});
    Frame({"RADIO_CHAN_R"});
    Frame({}); // the second tap released 0.375 s after the first press
    for (int i = 0; i < 6; ++i)
        Frame({});
    EXPECT_EQ(radio.GetCurrentIndex(), 1) << "two quick taps keep the station";
    EXPECT_EQ(draws, before + 1) << "and pick another track";
    EXPECT_EQ(radio.GetStation(1)->current, 1);

    // A second tap released later than 0.4 s does nothing.
    const int later = draws;
    // The second press begins in time at 0.375 s, but its release comes at 0.625 s. It cancels the
    // single tap as well, so neither the station nor the draw count changes.
    Frame({"RADIO_CHAN_R"});
    Frame({});
    Frame({});
    Frame({"RADIO_CHAN_R"}); // 0.375 s: still down at 0.5 s
    Frame({"RADIO_CHAN_R"});
    Frame({});
    for (int i = 0; i < 6; ++i)
        Frame({});
    EXPECT_EQ(radio.GetCurrentIndex(), 1);
    EXPECT_EQ(draws, later);
}

TEST_F(RadioServiceTest, TheSavedStationAndVolumeComeBackAndAnUnknownKeyStaysOff)
{
    AddStation(u"Alpha");
    AddStation(u"Beta");
    TurnOnAt("Beta", 0.6f);
    kaStore store;
    store.begin_write(1);
    radio.SaveState(store);
    radio.TurnOff();
    radio.SelectStationByKey(0);
    ASSERT_EQ(store.begin_read(1), 0);
    radio.LoadState(store);
    EXPECT_TRUE(radio.IsOn());
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.6f);
    EXPECT_EQ(radio.GetCurrentIndex(), 1);
    EXPECT_STREQ(radio.GetStationName(), "Beta");

    radio.TurnOff();
    // No station is called Gamma, so the stored 0.8 is not taken over: the volume is 0 and the
    // first station is current.
    TurnOnAt("Gamma", 0.8f);
    EXPECT_FALSE(radio.IsOn());
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.0f);
    EXPECT_EQ(radio.GetCurrentIndex(), 0);

    // The title follows the track, else the station.
    Frame({});
    // The title reaches the HUD in an update, hence the empty step before. Alpha has tracks, but
    // with the radio off the station name is shown.
    EXPECT_STREQ(hud.refs["/:RadioTitle"].c_str(), "Alpha");
}

TEST_F(RadioServiceTest, TheInstalledRadioWritesAndReadsItsPartOfTheCommonSave)
{
    AddStation(u"Alpha");
    AddStation(u"Beta");
    TurnOnAt("Beta", 0.6f);
    const CommonSaveHooks& hooks = GetCommonSaveHooks();
    ASSERT_NE(hooks.saveRadio, nullptr);
    ASSERT_NE(hooks.loadRadio, nullptr);
    kaStore store;
    store.begin_write(1);
    hooks.saveRadio(store);
    radio.TurnOff();
    ASSERT_EQ(store.begin_read(1), 0);
    hooks.loadRadio(store);
    EXPECT_TRUE(radio.IsOn());
    EXPECT_FLOAT_EQ(radio.GetVolume(), 0.6f);
    EXPECT_STREQ(radio.GetStationName(), "Beta");
}

TEST_F(RadioServiceTest, StationsThatFindNoPlaceGoBackToTheirPools)
{
    const std::string saved = platform::GetCurrentFolder();
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
    {
        GSFile files;
        ASSERT_TRUE(files.Init(nullptr));
        // Eight stations fill the list. Their tracks need not exist, as reading a station file
        // does not look for them.
        for (int i = 0; i < 8; ++i) {
            testsupport::StationFileSpec spec;
            spec.name = u"File" + std::u16string(1, char16_t(u'0' + i));
            spec.tracks = {{u"a.mp3", u"A", u"X"}};
            const std::vector<uint8_t> bytes = testsupport::WriteStationFile(spec);
            dir.WriteFile("EURO/BNK/Sound/Radio/File" + std::to_string(i) + ".station", bytes.data(), bytes.size());
            ASSERT_TRUE(gRadioAddStation("EURO/BNK/Sound/Radio/File" + std::to_string(i) + ".station", "EURO/Radio/"));
        }
        EXPECT_FALSE(gRadioAddStation("EURO/BNK/Sound/Radio/Missing.station", "EURO/Radio/"));
        ASSERT_EQ(radio.GetStationCount(), 8);
        // The track path is built from the second argument, the station name and the file name,
        // not from where the station file lies.
        EXPECT_STREQ(radio.GetStation(7)->tracks[0].path, "EURO/Radio/File7/a.mp3");

        const std::vector<uint8_t>& tone = testsupport::Mp3Tone();
        ASSERT_FALSE(tone.empty()) << testsupport::Mp3FixtureError();
        for (const char* name : {"U1", "U2", "U3", "U4"})
            dir.WriteFile(std::string("profile/Radio/") + name + "/song.mp3", tone.data(), tone.size());
        profile = dir / "profile";
        // A record lost on the way would leave the used count above 0; the second cycle shows that
        // OnStop also left the pool and the list as they were.
        for (int cycle = 0; cycle < 2; ++cycle) {
            radio.OnStart();
            EXPECT_EQ(radio.GetStationCount(), 8);
            EXPECT_EQ(radio.GetUserPool()->GetUsedCount(), 0u) << "a record that cannot be listed goes back";
            radio.OnStop();
        }
        // One place is now free: of the four user folders U1 gets it, and the records of the
        // others go back, leaving 7 file records and 1 user record in use.
        radio.RemoveStation(radio.GetStation(3));
        EXPECT_EQ(radio.GetFilePool()->GetUsedCount(), 7u);
        radio.OnStart();
        ASSERT_EQ(radio.GetStationCount(), 8);
        EXPECT_STREQ(radio.GetStation(7)->name, "U1");
        EXPECT_EQ(radio.GetUserPool()->GetUsedCount(), 1u);

        // A station file loaded while the list is full is not listed; removing it gives its
        // record back.
        RadioStation* unlisted = radio.LoadStation("EURO/BNK/Sound/Radio/File0.station", "EURO/Radio/");
        ASSERT_NE(unlisted, nullptr);
        // Eight file records are in use although 7 of them are listed; the eighth place in the
        // list is U1's.
        EXPECT_EQ(radio.GetFilePool()->GetUsedCount(), 8u);
        radio.RemoveStation(unlisted);
        EXPECT_EQ(radio.GetFilePool()->GetUsedCount(), 7u);
        EXPECT_EQ(radio.GetStationCount(), 8);
        radio.OnStop();
        EXPECT_EQ(radio.GetStationCount(), 7);
        EXPECT_EQ(radio.GetUserPool()->GetUsedCount(), 0u);
        files.Release();
    }
    platform::SetCurrentFolder(saved.c_str());
}

TEST_F(RadioServiceTest, AModPacksStationPlaysFromItsAliasFolder)
{
    const std::string saved = platform::GetCurrentFolder();
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
    {
        GSFile files;
        ASSERT_TRUE(files.Init(nullptr));
        testsupport::StationFileSpec spec;
        spec.name = u"Mod";
        spec.tracks = {{u"tone.mp3", u"Pack Song", u"Modder"}};
        const std::vector<uint8_t> station = testsupport::WriteStationFile(spec);
        dir.WriteFile("pack/Mod.station", station.data(), station.size());
        dir.WriteFile("pack/Mod/tone.mp3", testsupport::Mp3Tone().data(), testsupport::Mp3Tone().size());
        GetVfsAliasTable().Set("radio0", "pack"); // as the installer sets it: relative to the game folder

        ModInstallerServices& services = GetXmlInstaller().Services();
        ASSERT_TRUE(services.radioExists && services.radioExists());
        void* added = services.addStation("radio0:\\Mod.station", "radio0:\\");
        ASSERT_NE(added, nullptr);
        // The folder is joined as given, so its backslash stays, and the station name follows with
        // a slash. Playing the track below shows that such a mixed path is found through the
        // alias.
        EXPECT_STREQ(static_cast<RadioStation*>(added)->tracks[0].path, "radio0:\\Mod/tone.mp3");
        TurnOnAt("Mod", 1.0f);
        EXPECT_EQ(radio.GetPlayer()->GetVoice()->GetState(), kaAudioStreamEntry::kPlaying);
        EXPECT_STREQ(radio.GetTitle(), "Pack Song");
        services.removeStation(added);
        EXPECT_EQ(radio.GetStationCount(), 0);
        EXPECT_FALSE(radio.IsOn());
        // The alias table is shared by the program, so the entry is taken out again for the tests
        // that follow.
        GetVfsAliasTable().Remove("radio0");
        files.Release();
    }
    platform::SetCurrentFolder(saved.c_str());
}

TEST(RadioWithoutClientTest, TheRadioWarnsOnceAndWorksSilently)
{
    testsupport::StderrLog log;
    FakeRadioHud hud;
    GSRadioPC radio;
    radio.SetHud(&hud);
    // The volume button counts as held all the time, so the first update raises the volume and a
    // later one turns the radio on.
    radio.SetActionQuery([](const char* action) { return std::string(action) == "RADIO_VOL_MORE"; });
    ASSERT_TRUE(radio.Init(nullptr));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("No 'ClientRadio' audio client, the radio will stay silent"), std::string::npos) << text;
    EXPECT_EQ(radio.GetPlayer()->GetVoice(), nullptr);
    // No name is set; the title expected at the end shows that the writer's own is 'Sample'. With
    // nothing playing, the HUD falls back to it.
    testsupport::StationFileSpec spec;
    spec.tracks = {{u"a.mp3", u"A", u"X"}};
    const std::vector<uint8_t> file = testsupport::WriteStationFile(spec);
    RadioStation* station = radio.GetFilePool()->Take();
    station->ParseStationFile(file.data(), file.size(), "EURO/Radio/");
    radio.AddStation(station);
    for (int i = 0; i < 3; ++i)
        radio.Update(float(i), 0.1f);
    EXPECT_TRUE(radio.IsOn());
    EXPECT_FALSE(radio.IsPlaying());
    EXPECT_EQ(hud.refs["/:RadioTitle"], "Sample");
    radio.Release();
}

TEST_F(RadioServiceTest, RemovingStationsMovesTheCurrentOneBack)
{
    AddStation(u"Alpha");
    AddStation(u"Beta");
    AddStation(u"Gamma");
    TurnOnAt("Gamma", 1.0f);
    radio.RemoveStation(radio.GetStation(0));
    // Gamma was index 2. Removing a station in front of it moves the index down to 1, so the same
    // station stays current.
    EXPECT_EQ(radio.GetCurrentIndex(), 1);
    EXPECT_STREQ(radio.GetStationName(), "Gamma");
    radio.RemoveStation(radio.GetStation(1)); // the current one: the one before takes its place
    EXPECT_EQ(radio.GetCurrentIndex(), 0);
    EXPECT_STREQ(radio.GetStationName(), "Beta");
    EXPECT_FALSE(radio.IsAdvancePending()) << "its current track plays";
    EXPECT_EQ(radio.GetPlayer()->GetVoice()->GetState(), kaAudioStreamEntry::kPlaying);
    EXPECT_STREQ(radio.GetTitle(), "Title");
    radio.RemoveStation(radio.GetStation(0));
    EXPECT_EQ(radio.GetStationCount(), 0);
    EXPECT_STREQ(radio.GetStationName(), "");
    EXPECT_FALSE(radio.IsOn());
    // With an empty list the radio cannot be turned on, and stepping either way leaves the index
    // at 0.
    EXPECT_FALSE(radio.TurnOn());
    radio.NextStation();
    radio.PreviousStation();
    EXPECT_EQ(radio.GetCurrentIndex(), 0);
}

} // namespace
