#pragma once
// ".station" files for tests: UTF-16 little-endian text behind a byte-order mark, the
// quoted station name, the track count line and one line of three quoted texts per track.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct StationTrackLine {
    std::u16string file, title, artist;
};

struct StationFileSpec {
    std::u16string name = u"Sample";
    std::u16string count; // empty: the number of tracks
    std::vector<StationTrackLine> tracks;
    std::u16string lineEnd = u"\r\n";
};

std::vector<uint8_t> WriteStationFile(const StationFileSpec& spec);
// UTF-16 little-endian bytes of a text, with a byte-order mark in front.
std::vector<uint8_t> Utf16File(const std::u16string& text);

} // namespace testsupport
