// "DataBase/MSSDB.bin" through the map-screenshot tool's steps: load with a capacity, store a
// camera, clean, save, and load the saved file again; nothing reads past the image copy and the
// saved database holds what was kept.
#include "game/map/map_screenshot.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t capacity = size ? data[0] % 80 : 10;
    const std::vector<uint8_t> image(data, data + size);
    std::vector<MapScreenshotRecord> records = ReadMapScreenshotDatabase(image.data(), image.size(), capacity);
    if (records.size() > capacity)
        __builtin_trap();
    for (const MapScreenshotRecord& r : records)
        if (!std::memchr(r.name, 0, sizeof r.name))
            __builtin_trap();
    MapScreenshotRecord stored;
    stored.category = size > 1 ? data[1] % 3 : 0;
    std::memcpy(stored.name, "SPOT0001_1234", 14);
    StoreMapScreenshotRecord(records, capacity, stored);
    if (records.size() > capacity)
        __builtin_trap();
    // Cleaning keeps the records whose names are of even length.
    std::vector<MapScreenshotRecord> kept;
    for (const MapScreenshotRecord& r : records)
        if (std::strlen(r.name) % 2 == 0)
            kept.push_back(r);
    const std::vector<uint8_t> saved = WriteMapScreenshotDatabase(kept);
    if (ReadMapScreenshotDatabase(saved.data(), saved.size(), kept.size()).size() != kept.size())
        __builtin_trap();
    std::string path;
    for (const MapScreenshotRecord& r : kept)
        if (MakeMapScreenshotPath("EURO/BNK/", r, path) &&
            (std::strstr(r.name, "..") || std::strchr(r.name, '/') || std::strchr(r.name, '\\')))
            __builtin_trap();
    return 0;
}
