/*
 * Fills a station's track table from a UTF-16 station text or from a folder with playlists,
 * shuffles it, and lends station records from a fixed pool. The text parser writes records without
 * opening the tracks, while the folder and playlist paths both end in AddTrack, which checks the
 * location, probes the MP3 and reads its tags. The shuffle rests on the played flags and the
 * remaining count agreeing with each other. A pick only stores an index, which CurrentTrack turns
 * into a record.
 */
#include "audio/radio/radio_station.h"

#include "audio/radio/radio_id3.h"
#include "audio/radio/radio_mp3_reader.h"
#include "platform/file_system.h"
#include "platform/shortcut.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr size_t kStationNameUnits = 129;
constexpr size_t kCountUnits = 31;

// Cuts the text to N - 1 characters and always ends it with a zero: a 70-character title keeps 64
// in a 65-byte field.
template <size_t N>
void CopyCut(char (&destination)[N], const std::string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

// The station file's text as 16-bit units, its byte-order mark skipped.
std::vector<uint16_t> StationUnits(const uint8_t* data, size_t size)
{
    std::vector<uint16_t> units;
    if (!data || size < 2)
        return units;
    units.reserve(size / 2);
    // Starts behind the two bytes of the mark and drops an odd last byte: 7 bytes give two units,
    // from bytes 2-3 and 4-5.
    for (size_t i = 2; i + 1 < size; i += 2)
        units.push_back(uint16_t(data[i] | data[i + 1] << 8));
    return units;
}

// Gives units.size() when the last line has no line feed, so callers that step one past the result
// must test it before indexing.
size_t LineEnd(const std::vector<uint16_t>& units, size_t from)
{
    while (from < units.size() && units[from] != '\n')
        ++from;
    return from;
}

// The units of a quoted text as single-byte characters: up to the first unit above 255,
// at most 64 of them.
std::string NarrowStationText(const std::vector<uint16_t>& units, size_t begin, size_t end)
{
    std::string text;
    for (size_t i = begin; i < end && units[i] <= 0xFF && text.size() < RadioStation::kNameChars; ++i)
        text.push_back(char(units[i]));
    return text;
}

// The next double-quoted text of [cursor, end): its units' range; false when there is none.
bool NextQuoted(const std::vector<uint16_t>& units, size_t& cursor, size_t end, size_t limit, size_t& begin,
                size_t& stop)
{
    while (cursor < end && units[cursor] != '"')
        ++cursor;
    if (cursor >= end)
        return false;
    begin = ++cursor;
    while (cursor < end && units[cursor] != '"' && cursor - begin < limit)
        ++cursor;
    // The cursor moves past the closing quote, so the next call does not take that quote for an
    // opening one.
    if (cursor < end && units[cursor] == '"') {
        stop = cursor++;
        return true;
    }
    // An unclosed text counts only when it filled the limit: with 129, a station name of 129 units
    // passes without its quote, while a shorter unclosed one fails.
    stop = cursor;
    return cursor - begin >= limit; // what lies beyond the limit is not looked at
}

// A station's file name stays inside the station's folder.
bool IsPlainTrackName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // A trailing slash makes start equal to the size, which compare accepts as an empty last part.
    while (start <= name.size()) {
        const size_t next = name.find_first_of("/\\", start);
        const size_t stop = next == std::string::npos ? name.size() : next;
        // Parts are compared whole, so "a/../b" is refused while "a..b" passes.
        if (name.compare(start, stop - start, "..") == 0)
            return false;
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
    return true;
}

// The count line as "%i" reads it: decimal, "0x" hexadecimal or leading-0 octal.
int64_t ParseStationCount(const std::vector<uint16_t>& units, size_t begin, size_t end)
{
    // A unit from 0x80 up becomes '?', which ends the number there. "30", "0x1E" and "036" all
    // give 30, and a line without a number gives 0.
    std::string text;
    for (size_t i = begin; i < end && text.size() < kCountUnits; ++i)
        text.push_back(units[i] < 0x80 ? char(units[i]) : '?');
    return std::strtoll(text.c_str(), nullptr, 0);
}

} // namespace

void RadioStation::Reset()
{
    name[0] = '\0';
    // With remaining at 0, the first PickRandomTrack after the tracks are filled in starts a new
    // round by itself.
    trackCount = remaining = current = 0;
    std::memset(tracks, 0, sizeof tracks);
}

// Records are appended from trackCount, so the station is expected to be empty, as Reset leaves
// it. The first quoted text is the name, the next line the count, and each later line a file name,
// title and artist in quotes.
void RadioStation::ParseStationFile(const uint8_t* data, size_t size, const char* trackFolder)
{
    const std::vector<uint16_t> units = StationUnits(data, size);
    size_t cursor = 0, begin = 0, stop = 0;
    if (!NextQuoted(units, cursor, units.size(), kStationNameUnits, begin, stop))
        return;
    CopyCut(name, NarrowStationText(units, begin, stop));

    size_t line = LineEnd(units, stop) + 1;
    // A line start equal to the size passes: the count line is then empty and reads as 0.
    if (line > units.size())
        return;
    size_t lineEnd = LineEnd(units, line);
    // The count is held to the records: more than 30 reads 30, a negative one reads none.
    const int64_t count = std::clamp<int64_t>(ParseStationCount(units, line, lineEnd), 0, kMaxTracks);
    // The count limits the lines read, not the tracks stored: with a count of 3 and one refused
    // file name, two tracks result.
    for (int64_t read = 0; read < count; ++read) {
        line = lineEnd + 1;
        if (line >= units.size())
            break;
        lineEnd = LineEnd(units, line);
        std::string texts[3];
        size_t at = line;
        bool complete = true;
        for (std::string& text : texts) {
            // The search ends at lineEnd, so a line with a missing quote cannot borrow text from
            // the next one.
            if (!NextQuoted(units, at, lineEnd, units.size(), begin, stop)) {
                complete = false;
                break;
            }
            text = NarrowStationText(units, begin, stop);
        }
        // An incomplete line ends the list, but the tracks before it stay.
        if (!complete)
            break;
        if (!IsPlainTrackName(texts[0]))
            continue; // a name reaching out of the station's folder is skipped
        RadioTrack& track = tracks[trackCount++];
        std::snprintf(track.path, sizeof track.path, "%s%s/%s", trackFolder ? trackFolder : "", name,
                      texts[0].c_str());
        CopyCut(track.title, texts[1]);
        CopyCut(track.artist, texts[2]);
        track.userFile = 0;
        track.played = 0;
    }
}

void RadioStation::ScanFolder(const char* stationName, const char* folder, const std::string& allowedRoot)
{
    CopyCut(name, stationName ? stationName : "");
    std::vector<platform::FolderEntry> entries;
    if (!folder || !platform::ListFolder(folder, entries))
        return;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.isFolder)
            continue;
        char joined[kPathChars + 1];
        std::snprintf(joined, sizeof joined, "%s%c%s", folder, '/', entry.name.c_str());
        // Only the path follows a shortcut; the playlist test and the fallback title below use the
        // name of the folder entry itself.
        const std::string path = platform::ResolveShortcut(joined).value_or(joined);
        std::string upper = entry.name;
        for (char& c : upper)
            c = char(std::toupper(uint8_t(c)));
        // The match may sit anywhere in the name, so "mix.m3u8" is read as a playlist too.
        if (upper.find(".M3U") != std::string::npos)
            ReadPlaylist(path.c_str(), allowedRoot);
        else
            AddTrack(path.c_str(), entry.name.c_str(), allowedRoot);
    }
}

void RadioStation::ReadPlaylist(const char* path, const std::string& allowedRoot)
{
    if (!path)
        return;
    std::string base = path;
    const size_t slash = base.find_last_of("/\\");
    // The folder part keeps its slash so that entries can be appended directly. It is empty when
    // the path has no folder or when that part reaches 260 characters.
    base = slash == std::string::npos || slash + 1 >= kPathChars ? std::string() : base.substr(0, slash + 1);

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !std::isgraph(uint8_t(text[at])))
            ++at; // blanks, control characters, a UTF-8 byte-order mark
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > at && text[end - 1] == '\r')
            --end;
        std::string entry = text.substr(at, std::min(end - std::min(end, at), kPathChars));
        at = next;
        if (entry.empty() || entry[0] == '#')
            continue;
        std::replace(entry.begin(), entry.end(), '\\', '/');
        uint64_t size = 0;
        // An entry is tried as written first, and only when no such file is found is it taken
        // relative to the playlist's folder.
        if (platform::GetFileSize(entry.c_str(), &size)) {
            AddTrack(entry.c_str(), entry.c_str(), allowedRoot);
        } else {
            char joined[kPathChars + 1];
            std::snprintf(joined, sizeof joined, "%s%s", base.c_str(), entry.c_str());
            if (platform::GetFileSize(joined, &size))
                AddTrack(joined, joined, allowedRoot);
        }
    }
}

void RadioStation::AddTrack(const char* path, const char* trackName, const std::string& allowedRoot)
{
    if (!path || trackCount >= kMaxTracks)
        return;
    // Tested before the probe opens the file, so a path outside the allowed folder is never
    // decoded.
    if (!RadioPathInside(path, allowedRoot))
        return;
    if (!IsDecodableMp3(path))
        return;
    RadioTrack& track = tracks[trackCount];
    std::memset(&track, 0, sizeof track);
    std::snprintf(track.path, sizeof track.path, "%s", path);

    RadioTrackTags tags;
    uint64_t size = 0;
    std::ifstream in(path, std::ios::binary);
    const RadioFileReadAt read = [&in](uint64_t offset, void* buffer, size_t count) -> size_t {
        // A read that runs past the end leaves the stream failed, and the next seek would then do
        // nothing, so the state is cleared each time.
        in.clear();
        in.seekg(std::streamoff(offset));
        in.read(static_cast<char*>(buffer), std::streamsize(count));
        return size_t(in.gcount());
    };
    // The ID3v1 tags are read only when the ID3v2 reader reports failure; the two are not merged
    // field by field.
    if (in && platform::GetFileSize(path, &size) && !ReadId3v2Tags(read, size, tags))
        ReadId3v1Tags(read, size, tags);
    if (tags.title.empty())
        tags.title = RadioUtf8ToLatin1(RadioTrackStem(trackName));
    CopyCut(track.title, tags.title);
    CopyCut(track.artist, tags.artist);
    track.userFile = 1;
    // Counted last, once the record is complete.
    ++trackCount;
}

void RadioStation::ResetShuffle()
{
    remaining = trackCount;
    for (int32_t i = 0; i < trackCount; ++i)
        tracks[i].played = 0;
}

bool RadioStation::PickRandomTrack(const RadioRand15& rand15)
{
    if (trackCount <= 0)
        return false;
    // A finished round clears every flag, so the track that ended one round may also open the
    // next.
    if (remaining <= 0)
        ResetShuffle();
    const int32_t r = (rand15 ? rand15() : std::rand()) & 0x7FFF;
    // Only the largest draw reaches the last candidate.
    int32_t k = int32_t(double(r) / 32767.0 * double(remaining - 1));
    // Here k is the number of unplayed tracks to pass over. With 5 remaining and a draw of 16384,
    // 0.50002 * 4 cuts to 2, so the third unplayed track is picked.
    for (int32_t i = 0; i < trackCount; ++i) {
        if (tracks[i].played)
            continue;
        if (k-- == 0) {
            current = i;
            tracks[i].played = 1;
            --remaining;
            return true;
        }
    }
    return false;
}

// Null for an empty station, since index 0 is not below a count of 0; before any pick a filled
// station gives its first track.
const RadioTrack* RadioStation::CurrentTrack() const
{
    return current >= 0 && current < trackCount ? &tracks[current] : nullptr;
}

std::string RadioTrackStem(const char* trackName)
{
    std::string stem = trackName ? trackName : "";
    // Folders go first, so a drive's colon leaves with them and does not cut the name:
    // "C:/Music/Song.v2.mp3" gives "Song.v2".
    const size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos)
        stem.erase(0, slash + 1);
    const size_t colon = stem.find(':');
    if (colon != std::string::npos)
        stem.erase(colon);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.erase(dot);
    return stem;
}

bool RadioPathInside(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    if (folder.empty())
        return false;
    std::error_code ec;
    // Canonicalising resolves links and ".." parts before the comparison, and it fails for a file
    // that does not exist.
    const std::string canonical = fs::canonical(path, ec).generic_string();
    if (ec)
        return false;
    std::string root = folder;
    // The closing slash keeps "/music2/a.mp3" from matching the folder "/music".
    if (root.back() != '/')
        root.push_back('/');
    return canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0;
}

// The word count is rounded up, so 33 records get two words; make_unique zeroes them, so all
// records start unused.
RadioStationPool::RadioStationPool(uint32_t capacity)
    : records(std::make_unique<RadioStation[]>(capacity)), bits(std::make_unique<uint32_t[]>((capacity + 31) / 32)),
      capacity(capacity)
{
}

RadioStation* RadioStationPool::Take()
{
    for (uint32_t i = 0; i < capacity; ++i) {
        if (IsUsed(i))
            continue;
        // Record 37, for example, is bit 5 of word 1.
        bits[i / 32] |= 1u << (i % 32);
        ++used;
        records[i].Reset();
        return &records[i];
    }
    return nullptr;
}

// A foreign pointer or a second return changes nothing and gives false. The record keeps its
// contents until Take resets it.
bool RadioStationPool::Give(RadioStation* station)
{
    for (uint32_t i = 0; i < capacity; ++i) {
        if (&records[i] != station || !IsUsed(i))
            continue;
        bits[i / 32] &= ~(1u << (i % 32));
        --used;
        return true;
    }
    return false;
}
