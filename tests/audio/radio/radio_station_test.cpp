// Stations: ".station" files, track titles from tags and names, the player's own folders
// with playlists and links, the shuffle and the station pools.
#include "audio/radio/radio_station.h"

#include "audio/radio/gs_radio_pc.h"
#include "audio/radio/radio_id3.h"
#include "fake_radio_hud.h"
#include "support/id3_writer.h"
#include "support/mp3_fixture.h"
#include "support/station_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::StationFileSpec;

// Parses from bytes in memory with no file on disk; the tests on the format can therefore name
// tracks that do not exist.
RadioStation ParsedStation(const std::vector<uint8_t>& file, const char* folder = "EURO/Radio/")
{
    RadioStation station;
    station.ParseStationFile(file.data(), file.size(), folder);
    return station;
}

TEST(RadioStationFileTest, TheCountIsHeldToThirtyTracksAndReadLikePercentI)
{
    StationFileSpec spec;
    // The names run from 'A': the 30th track gets 'A' + 29 = 94, which is '^', and the 31st is one
    // more than a station holds.
    for (int i = 0; i < 31; ++i) {
        const std::u16string n(1, char16_t(u'A' + i));
        spec.tracks.push_back({u"track" + n + u".mp3", u"Title " + n, u"Artist " + n});
    }
    struct Case {
        std::u16string count;
        int32_t tracks;
    };
    // The count is read as scanf's %i does: 0x20 is hexadecimal 32 and is held to 30, 010 is octal
    // 8, leading blanks are skipped, and a negative or unreadable count gives no tracks.
    for (const Case& c : {Case{u"0x20", 30}, Case{u"31", 30}, Case{u"-1", 0}, Case{u"010", 8}, Case{u" 3", 3},
                          Case{u"none", 0}}) {
        spec.count = c.count;
        const RadioStation station = ParsedStation(testsupport::WriteStationFile(spec));
        EXPECT_STREQ(station.name, "Sample");
        ASSERT_EQ(station.trackCount, c.tracks) << std::string(c.count.begin(), c.count.end());
    }
    spec.count = u"0x20";
    const RadioStation station = ParsedStation(testsupport::WriteStationFile(spec));
    EXPECT_STREQ(station.tracks[0].path, "EURO/Radio/Sample/trackA.mp3");
    EXPECT_STREQ(station.tracks[29].title, "Title ^");
    EXPECT_STREQ(station.tracks[29].artist, "Artist ^");
    EXPECT_EQ(station.tracks[29].userFile, 0);
}

TEST(RadioStationFileTest, TextsKeepTheirLatinOneUnitsAndUnsafeNamesAreSkipped)
{
    StationFileSpec spec;
    // The text ends at the first unit that does not fit a byte, U+4E2D, so 'Rest' is lost as well.
    // The shortened name is also the folder name in the track path.
    spec.name = u"Caf\u00e9\u4e2dRest";
    // Entries that climb out, start at a root or name a drive are dropped, also when the '..' is
    // in the middle. Two dots inside a name, as in 'a..b', are no step up, so that entry stays and
    // becomes track 0.
    spec.tracks = {{u"..\\up.mp3", u"Up", u"X"},      {u"/abs.mp3", u"Abs", u"X"},
                   {u"C:drive.mp3", u"Drive", u"X"},  {u"a..b/fine.mp3", u"Fine", u"\u00c9t\u00e9"},
                   {u"sub/../x.mp3", u"Dots", u"X"}};
    RadioStation station = ParsedStation(testsupport::WriteStationFile(spec));
    EXPECT_STREQ(station.name, "Caf\xe9");
    ASSERT_EQ(station.trackCount, 1);
    EXPECT_STREQ(station.tracks[0].path, "EURO/Radio/Caf\xe9/a..b/fine.mp3");
    EXPECT_STREQ(station.tracks[0].artist, "\xc9t\xe9");

    // A track line missing one of its texts ends the list; so does the end of the text.
    const std::vector<uint8_t> broken =
        testsupport::Utf16File(u"\"Sample\"\r\n3\r\n\"a.mp3\" \"A\" \"X\"\r\n\"b.mp3\" \"B\"\r\n\"c.mp3\" \"C\" \"X\"\r\n");
    // The second line has no artist; although the count says 3, the complete third line is not
    // read.
    EXPECT_EQ(ParsedStation(broken).trackCount, 1);
    EXPECT_EQ(ParsedStation(testsupport::Utf16File(u"\"Short\"\r\n5\r\n\"a.mp3\" \"A\" \"X\"")).trackCount, 1);
    EXPECT_EQ(ParsedStation(testsupport::Utf16File(u"no name at all")).trackCount, 0);
    // A name runs for at most 129 units and keeps 64 of them.
    const RadioStation longName = ParsedStation(testsupport::Utf16File(
        u"\"" + std::u16string(140, u'n') + u"\"\r\n1\r\n\"a.mp3\" \"A\" \"X\"\r\n"));
    // 140 units exceed the 129 read for a name, so 11 of them and the closing quote are left over;
    // the count and the track after them are still read.
    EXPECT_EQ(std::string(longName.name), std::string(64, 'n'));
    EXPECT_EQ(longName.trackCount, 1);
    EXPECT_EQ(ParsedStation({}).trackCount, 0);
}

class RadioUserTrackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testsupport::Mp3Tone().empty()) << testsupport::Mp3FixtureError();
        // canonical fails on a path that does not exist, so the folder is made first. root has its
        // links resolved and uses forward slashes, the form in which AddTrack is given it.
        fs::create_directories(dir.Path() / "Radio");
        root = fs::canonical(dir.Path() / "Radio").generic_string();
    }
    // A tone behind (and in front of) the given bytes, in the Radio folder.
    std::string Track(const std::string& name, const std::vector<uint8_t>& before = {},
                      const std::vector<uint8_t>& after = {})
    {
        // An ID3v2 tag usually stands in front of the audio and an ID3v1 tag is the last thing in
        // the file, hence bytes on both sides.
        std::vector<uint8_t> bytes = before;
        const std::vector<uint8_t>& tone = testsupport::Mp3Tone();
        bytes.insert(bytes.end(), tone.begin(), tone.end());
        bytes.insert(bytes.end(), after.begin(), after.end());
        dir.WriteFile("Radio/" + name, bytes.data(), bytes.size());
        return dir / ("Radio/" + name);
    }
    testsupport::TempDir dir;
    std::string root;
};

TEST_F(RadioUserTrackTest, TitlesComeFromTagsElseFromTheNamesStem)
{
    auto frame = [](const char* id, uint8_t encoding, const std::string& text) {
        testsupport::Id3Frame f;
        f.id = id;
        f.encoding = encoding;
        f.text = text;
        return f;
    };
    auto tag = [](uint8_t major, uint8_t flags, std::vector<testsupport::Id3Frame> frames, uint32_t padding = 0) {
        testsupport::Id3v2Spec spec;
        spec.major = major;
        spec.flags = flags;
        spec.frames = std::move(frames);
        spec.padding = padding;
        return testsupport::WriteId3v2(spec);
    };
    testsupport::Id3Frame overrun = frame("TIT2", 0, "Cut");
    overrun.sizeOverride = 400; // larger than its tag
    struct Case {
        const char* name;
        std::vector<uint8_t> before, after;
        std::string title, artist;
    };
    // Tag versions 2, 3 and 4 are read, the last also from behind the audio; a character beyond
    // Latin-1 becomes '?' here instead of ending the text. In d.mp3 the UTF-16 title is not taken,
    // and its tag's artist is dropped with it in favour of the ID3v1 pair. A title of 63
    // characters is taken, one of 64 gives way to the file name. That name loses just its last
    // extension, and '.hidden' stays whole.
    const Case cases[] = {
        {"a.mp3", tag(3, 0, {frame("TPE1", 0, "Band"), frame("TIT2", 0, "Song")}), {}, "Song", "Band"},
        {"b.mp3", tag(2, 0, {frame("TT2", 0, "Old"), frame("TP1", 0, "Folk")}), {}, "Old", "Folk"},
        {"c.mp3", {}, tag(4, 0x10, {frame("TIT2", 3, "Caf\xc3\xa9 \xe4\xb8\xad")}, 16), "Caf\xe9 ?", ""},
        {"d.mp3", tag(3, 0, {frame("TIT2", 1, std::string("\xff\xfeS\0o\0", 6)), frame("TPE1", 0, "Dropped")}),
         testsupport::WriteId3v1("V1 Title", "V1 Artist"), "V1 Title", "V1 Artist"},
        {"e.mp3", tag(3, 0, {frame("TIT2", 0, std::string(63, 'x'))}), {}, std::string(63, 'x'), ""},
        {"01 Intro.mp3", tag(3, 0, {frame("TIT2", 0, std::string(64, 'x'))}), {}, "01 Intro", ""},
        {".hidden", tag(3, 0, {overrun}, 8), {}, ".hidden", ""},
        {"Caf\xc3\xa9.v2.mp3", {}, {}, "Caf\xe9.v2", ""},
    };
    for (const Case& c : cases) {
        RadioStation station;
        station.AddTrack(Track(c.name, c.before, c.after).c_str(), c.name, root);
        ASSERT_EQ(station.trackCount, 1) << c.name;
        EXPECT_EQ(std::string(station.tracks[0].title), c.title) << c.name;
        EXPECT_EQ(std::string(station.tracks[0].artist), c.artist) << c.name;
        EXPECT_EQ(station.tracks[0].userFile, 1);
    }
}

TEST_F(RadioUserTrackTest, AFileAsEncodersTagItPlaysAndGivesItsTags)
{
    testsupport::Mp3ToneSpec spec;
    spec.title = "Caf\xc3\xa9 Tune";
    spec.artist = "The Encoders";
    const std::vector<uint8_t>& tagged = testsupport::Mp3Tone(spec);
    ASSERT_FALSE(tagged.empty()) << testsupport::Mp3FixtureError();
    // The first four bytes confirm that the encoder put an ID3 version 4 tag in front; otherwise
    // the test would not cover that case.
    ASSERT_EQ(std::string(tagged.begin(), tagged.begin() + 4), std::string("ID3\x04", 4));
    dir.WriteFile("Radio/tagged.mp3", tagged.data(), tagged.size());
    RadioStation station;
    station.AddTrack((dir / "Radio/tagged.mp3").c_str(), "tagged.mp3", root);
    ASSERT_EQ(station.trackCount, 1);
    EXPECT_STREQ(station.tracks[0].title, "Caf\xe9 Tune");
    EXPECT_STREQ(station.tracks[0].artist, "The Encoders");
}

TEST_F(RadioUserTrackTest, UndecodableOutsideAndThirtyFirstTracksAreDropped)
{
    RadioStation station;
    dir.WriteFile("Radio/zeros.mp3", std::string(40 * 1024, '\0'));
    station.AddTrack((dir / "Radio/zeros.mp3").c_str(), "zeros.mp3", root);
    // This tone decodes, so its place alone is the reason it is dropped. The second path starts
    // with the Radio folder as text but leads out of it through '..', so comparing unresolved
    // prefixes would let it in.
    dir.WriteFile("outside.mp3", testsupport::Mp3Tone().data(), testsupport::Mp3Tone().size());
    station.AddTrack((dir / "outside.mp3").c_str(), "outside.mp3", root);
    station.AddTrack((dir / "Radio/../outside.mp3").c_str(), "outside.mp3", root);
    EXPECT_EQ(station.trackCount, 0);
    const std::string track = Track("t.mp3");
    // The same file is added each time: duplicates count, and the 31st call finds the station
    // full.
    for (int i = 0; i < 31; ++i)
        station.AddTrack(track.c_str(), "t.mp3", root);
    EXPECT_EQ(station.trackCount, RadioStation::kMaxTracks);
}

TEST(RadioShuffleTest, ARoundPlaysEveryTrackOnceAndOnlyTheLargestDrawPicksTheLast)
{
    RadioStation station;
    station.trackCount = 3;
    station.ResetShuffle();
    EXPECT_FALSE(RadioStation().PickRandomTrack([] { return 0; }));
    struct Case {
        int32_t draw;
        int32_t order[3];
    };
    // The expected orders follow draw * (n - 1) / 32767, rounded down, as the place among the n
    // tracks left. 32766 * 2 / 32767 gives 1, then among tracks 0 and 2 it gives 0, so track 2
    // comes last. Only 32767 itself reaches the last place while more than one track is left.
    for (const Case& c : {Case{32767, {2, 1, 0}}, Case{32766, {1, 0, 2}}, Case{0, {0, 1, 2}}}) {
        for (int round = 0; round < 2; ++round) // the second round starts by itself
            for (int32_t expected : c.order) {
                ASSERT_TRUE(station.PickRandomTrack([&c] { return c.draw; }));
                EXPECT_EQ(station.current, expected) << c.draw;
            }
        EXPECT_EQ(station.remaining, 0);
    }
    // Mixed draws still play each track once a round.
    int32_t draws[] = {16000, 32767, 5, 9000, 0, 32767};
    int32_t next = 0;
    int played[3] = {};
    for (int i = 0; i < 6; ++i) {
        // One draw is supplied for each pick; a pick that drew twice would run past the six
        // values.
        ASSERT_TRUE(station.PickRandomTrack([&] { return draws[next++]; }));
        ++played[station.current];
    }
    EXPECT_EQ(played[0] + played[1] + played[2], 6);
    EXPECT_TRUE(played[0] == 2 && played[1] == 2 && played[2] == 2);
}

TEST(RadioStationPoolTest, RecordsAreTakenInOrderAndOnlyOwnUsedOnesGoBack)
{
    RadioStationPool pool(4);
    RadioStation* first = pool.Take();
    std::snprintf(first->name, sizeof first->name, "Old");
    RadioStation* second = pool.Take();
    EXPECT_EQ(second, pool.At(1));
    EXPECT_TRUE(pool.Give(first));
    // A record already free, or one from outside the pool, is refused, so giving back twice cannot
    // lower the used count twice.
    EXPECT_FALSE(pool.Give(first));
    RadioStation foreign;
    EXPECT_FALSE(pool.Give(&foreign));
    RadioStation* again = pool.Take();
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again->name, "") << "a taken record starts empty";
    pool.Take();
    pool.Take();
    EXPECT_TRUE(pool.IsFull());
    EXPECT_EQ(pool.Take(), nullptr);
    EXPECT_EQ(pool.GetUsedCount(), 4u);
}

// Adds a radio over the same folder tree: its profile folder is dir, so the user stations are the
// subfolders of dir/Radio, where Track writes. No audio service is set up, which is enough as
// these tests look at lists and records, not at sound.
class RadioUserFolderTest : public RadioUserTrackTest {
protected:
    void SetUp() override
    {
        RadioUserTrackTest::SetUp();
        radio.SetHud(&hud);
        radio.SetProfileFolderQuery([this] { return dir.Path().string(); });
        ASSERT_TRUE(radio.Init(nullptr));
    }
    void TearDown() override { radio.Release(); }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < radio.GetStationCount(); ++i)
            names.push_back(radio.GetStation(i)->name);
        return names;
    }
    FakeRadioHud hud;
    GSRadioPC radio;
};

TEST_F(RadioUserFolderTest, OnlyFourFoldersAreScannedAndEmptyOnesGiveNoStation)
{
    for (const char* name : {"A", "B", "C", "D", "E"})
        Track(std::string(name) + "/one.mp3");
    // The name sorts before 'A'. Were an empty folder to use up one of the four places, D would be
    // missing from the list.
    fs::create_directories(dir.Path() / "Radio/0 Empty");
    radio.ScanUserStations();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(radio.GetUserPool()->GetUsedCount(), 4u);
    EXPECT_STREQ(radio.GetStationName(), "A");
}

TEST_F(RadioUserFolderTest, PlaylistsAndLinksAddOnlyTracksInsideTheRadioFolder)
{
    // A folder holding only a playlist; its entries count from its own folder.
    Track("Playlist/sub/one.mp3");
    Track("Playlist/sub/two.mp3");
    const std::string absolute = Track("Caf\xc3\xa9/song.mp3");
    // Covers both slashes, leading blanks, CRLF and LF endings, a '#' line, a missing file and an
    // absolute path into another folder: three of the entries give tracks.
    dir.WriteFile("Radio/Playlist/list.m3u",
                  "#EXTM3U\r\n  sub\\one.mp3\r\nsub/two.mp3\nmissing.mp3\r\n" + absolute + "\n");
    // The link's target is a playlist of the Radio folder; its entries count from there.
    Track("loose.mp3");
    dir.WriteFile("Radio/shared.m3u", "loose.mp3\r\n");
    fs::create_directories(dir.Path() / "Radio/Linked");
    fs::create_symlink("../shared.m3u", dir.Path() / "Radio/Linked/list.m3u.lnk");
    // Entries and links that lead out of the Radio folder.
    dir.WriteFile("outside.mp3", testsupport::Mp3Tone().data(), testsupport::Mp3Tone().size());
    // Three ways out: a relative entry, an absolute entry, and a link whose own name lies inside
    // Radio. Each leads to a tone that decodes, so its place is what rules it out.
    dir.WriteFile("Radio/Outside/list.m3u", "../../outside.mp3\r\n" + (dir / "outside.mp3") + "\r\n");
    fs::create_symlink(dir.Path() / "outside.mp3", dir.Path() / "Radio/Outside/out.mp3");
    dir.WriteFile("Radio/Outside/note.mp3.lnk", "not a link, not an MP3");

    radio.ScanUserStations();
    // Stations come sorted by name, which fixes the indices used below. The playlist's absolute
    // entry lies in a folder that is a station of its own as well.
    ASSERT_EQ(Listed(), (std::vector<std::string>{"Caf\xe9", "Linked", "Playlist"}));
    const RadioStation* playlist = radio.GetStation(2);
    ASSERT_EQ(playlist->trackCount, 3);
    EXPECT_EQ(fs::path(playlist->tracks[0].path), dir.Path() / "Radio/Playlist/sub/one.mp3");
    EXPECT_STREQ(playlist->tracks[0].title, "one");
    EXPECT_STREQ(playlist->tracks[1].title, "two") << "an LF line keeps its last character";
    // The path keeps the UTF-8 bytes of the file name, while the station name above was turned to
    // Latin-1.
    EXPECT_EQ(std::string(playlist->tracks[2].path), absolute);
    EXPECT_STREQ(radio.GetStation(1)->tracks[0].title, "loose");
    EXPECT_EQ(radio.GetStation(1)->trackCount, 1);
    EXPECT_EQ(radio.GetUserPool()->GetUsedCount(), 3u) << "the Outside folder gave its record back";
}

} // namespace
