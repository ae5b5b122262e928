#pragma once
// Radio stations: the tracks of one station with their titles and artists, read from a
// ".station" file of the game or gathered from a folder of the player's own MP3 files and
// playlists; the shuffle that plays every track once a round; the fixed pools the radio
// takes its station records from.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One track: 393 bytes, as the station record has always held them.
struct RadioTrack {
    char path[261];
    char title[65];
    char artist[65];
    uint8_t userFile; // found on disk in a user folder or playlist
    uint8_t played;   // in the current shuffle round
};
static_assert(sizeof(RadioTrack) == 393, "a track record is 393 bytes");

// The C library generator's value masked to 15 bits (0 to 32767).
using RadioRand15 = std::function<int32_t()>;

class RadioStation {
public:
    static constexpr int32_t kMaxTracks = 30;
    static constexpr size_t kNameChars = 64;
    static constexpr size_t kPathChars = 260;

    virtual ~RadioStation() = default;

    // An empty station.
    void Reset();

    // Parses a ".station" file (UTF-16 little-endian text behind a byte-order mark); the
    // track paths are trackFolder + name + "/" + file name.
    void ParseStationFile(const uint8_t* data, size_t size, const char* trackFolder);

    // A user folder: every MP3 file, shortcut to one and playlist entry in it. Tracks whose
    // file lies outside allowedRoot (a canonical folder path) are skipped.
    void ScanFolder(const char* stationName, const char* folder, const std::string& allowedRoot);
    void ReadPlaylist(const char* path, const std::string& allowedRoot);
    // Adds a decodable file with its tags (or its name's stem) as title; a 31st is dropped.
    void AddTrack(const char* path, const char* name, const std::string& allowedRoot);

    void ResetShuffle();
    bool PickRandomTrack(const RadioRand15& rand15);
    const RadioTrack* CurrentTrack() const;

    char name[kNameChars + 1] = {};
    int32_t trackCount = 0;
    int32_t remaining = 0;
    int32_t current = 0;
    RadioTrack tracks[kMaxTracks] = {};
};

// The stem of a file name: no folders, nothing from a ':' on, no extension (a leading dot
// does not start one).
std::string RadioTrackStem(const char* name);

// Whether a path, made canonical, lies inside a canonical folder.
bool RadioPathInside(const std::string& path, const std::string& folder);

// A fixed set of station records with a used bit each; taking gives the first unused one,
// reset.
class RadioStationPool {
public:
    explicit RadioStationPool(uint32_t capacity);
    RadioStation* Take();
    // False when the record is not one of this pool's used ones.
    bool Give(RadioStation* station);
    bool IsFull() const { return used >= capacity; }
    bool IsUsed(uint32_t i) const { return i < capacity && (bits[i / 32] >> (i % 32) & 1u) != 0; }
    RadioStation* At(uint32_t i) const { return i < capacity ? &records[i] : nullptr; }
    uint32_t GetCapacity() const { return capacity; }
    uint32_t GetUsedCount() const { return used; }

private:
    std::unique_ptr<RadioStation[]> records;
    std::unique_ptr<uint32_t[]> bits;
    uint32_t capacity;
    uint32_t used = 0;
};
