// Seeds of the radio's station files and MP3 tags.
#include "fuzz_seeds.h"
#include "support/id3_writer.h"
#include "support/station_writer.h"

// Builds the inputs of two targets, radio station files and MP3 tags, by changing one spec between
// emits. A field keeps its value until it is set again, so the order of the emits matters.
RUVANE_FUZZ_SEEDS(radio_station_fuzz)
{
    testsupport::StationFileSpec spec;
    spec.tracks = {{u"a.mp3", u"Title", u"Artist"}, {u"b.mp3", u"Caf\u00e9", u"\u4e2d"}};
    emit(testsupport::WriteStationFile(spec));
    // The count now reads 32 in hexadecimal text while two tracks are still listed.
    spec.count = u"0x20";
    emit(testsupport::WriteStationFile(spec));
}

RUVANE_FUZZ_SEEDS(radio_id3_fuzz)
{
    testsupport::Id3v2Spec spec;
    testsupport::Id3Frame title, artist;
    title.id = "TIT2";
    title.text = "Song";
    artist.id = "TPE1";
    artist.encoding = 3;
    artist.text = "Caf\xc3\xa9";
    spec.frames = {artist, title};
    emit(testsupport::WriteId3v2(spec));
    spec.major = 4;
    spec.flags = 0x10;
    // In ID3v2.4 flag 0x10 announces a footer, which lets a reader find a tag at the end of a
    // file, here behind 64 other bytes.
    std::vector<uint8_t> appended(64, 0xFF);
    const std::vector<uint8_t> tag = testsupport::WriteId3v2(spec);
    appended.insert(appended.end(), tag.begin(), tag.end());
    emit(appended);
    // ID3v2.2 has three-letter frame names. The frames are copies, so the list is assigned again
    // below.
    title.id = "TT2";
    artist.id = "TP1";
    spec.major = 2;
    spec.flags = 0;
    spec.frames = {title, artist};
    emit(testsupport::WriteId3v2(spec));
    emit(testsupport::WriteId3v1("Old", "Folk"));
}
