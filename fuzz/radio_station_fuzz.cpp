// Parses an arbitrary byte block as a ".station" file; every track path starts with the
// track folder and holds no more than its record.
#include "audio/radio/radio_station.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static RadioStation station;
    station.Reset();
    station.ParseStationFile(data, size, "EURO/Radio/");
    if (station.trackCount < 0 || station.trackCount > RadioStation::kMaxTracks)
        std::abort();
    for (int32_t i = 0; i < station.trackCount; ++i)
        if (std::strncmp(station.tracks[i].path, "EURO/Radio/", 11) != 0 ||
            std::strlen(station.tracks[i].path) > RadioStation::kPathChars)
            std::abort();
    return 0;
}
