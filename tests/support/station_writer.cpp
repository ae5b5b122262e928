/*
 * Composes a station file as UTF-16 text and turns it into bytes at the end.
 */
#include "support/station_writer.h"

namespace testsupport {

std::vector<uint8_t> Utf16File(const std::u16string& text)
{
    std::vector<uint8_t> out = {0xFF, 0xFE};
    // Each unit goes out low byte first, to match the mark FF FE; surrogate pairs pass through as
    // two units.
    for (char16_t unit : text) {
        out.push_back(uint8_t(unit & 0xFF));
        out.push_back(uint8_t(unit >> 8));
    }
    return out;
}

std::vector<uint8_t> WriteStationFile(const StationFileSpec& spec)
{
    std::u16string text = u"STATION \"" + spec.name + u"\"" + spec.lineEnd;
    // A given count is used unchecked, so it may differ from the number of tracks.
    std::u16string count = spec.count;
    if (count.empty())
        for (char c : std::to_string(spec.tracks.size()))
            count.push_back(char16_t(c));
    text += count + spec.lineEnd;
    for (const StationTrackLine& t : spec.tracks)
        text += u"\"" + t.file + u"\" \"" + t.title + u"\" \"" + t.artist + u"\"" + spec.lineEnd;
    return Utf16File(text);
}

} // namespace testsupport
