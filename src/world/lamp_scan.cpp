/*
 * Searches a level's sector banks for lamps on a background thread. UpdateLampScan starts one scan
 * per level name; its thread walks the folder, takes each sector's position from the bank's name
 * and collects lamps from the placement entries inside. The finished list is published through the
 * done flag, and GetLampScanResult returns it only once that is set. The global scan pointer has
 * no lock, so UpdateLampScan, StopLampScan and GetLampScanResult must be called from one thread.
 */
#include "world/lamp_scan.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "platform/case_insensitive_path.h"
#include "world/placement_file.h"
#include "world/rvn_lights.h"
#include "world/streaming_manager.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

// The worker holds a plain pointer to this object, so it must be joined before the object is
// destroyed. The lamps belong to the worker until done is set.
struct LampScan {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::string levelName;
    std::vector<Lamp> lamps;
};
std::unique_ptr<LampScan> gLampScan;

// Assembles a little-endian word byte by byte, so p needs no alignment: 34 12 00 00 gives 0x1234.
uint32_t ScanWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads count bytes at offset; false when they are not all in the file.
bool ReadAt(std::FILE* file, uint64_t fileSize, uint64_t offset, uint64_t count, uint8_t* out)
{
    // Subtracting avoids the overflow that offset + count could have. In a file of 100 bytes, 20
    // bytes at 90 fail because only 10 remain.
    if (offset > fileSize || count > fileSize - offset)
        return false;
    if (std::fseek(file, long(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, size_t(count), file) == count;
}

// The folder and the models are the thread's own copies; only the scan object is shared.
void LampScanThread(LampScan* scan, std::string folder, int32_t sectorsX, int32_t sectorsZ,
                    std::vector<LightModel> models)
{
    LampScanResult result;
    // A cancelled scan leaves done unset, so a partial list is never published.
    if (!ScanLevelFolder(folder, sectorsX, sectorsZ, models, &scan->cancel, &result))
        return;
    LOG_INFO("Found %zu lamp(s) in %u sector bank(s) of '%s'\n", result.lamps.size(), result.banks, folder.c_str());
    scan->lamps = std::move(result.lamps);
    // The release store comes after the list is in place and pairs with the acquire in
    // GetLampScanResult.
    scan->done.store(true, std::memory_order_release);
}

} // namespace

bool SectorBankOrigin(const std::string& name, int32_t sectorsX, int32_t sectorsZ, Vec4* origin)
{
    int ax = 0, az = 0, sx = 0, sz = 0;
    if (std::sscanf(name.c_str(), "Sector-%d-%d-%d-%d.bnk", &ax, &az, &sx, &sz) != 4)
        return false;
    // Sectors are 768 units apart, and odd sz values are shifted by half of that in x. With 16
    // sectors per area, "Sector-1-0-2-3.bnk" gives x = 18 * 768 + 384 = 14208 and z = 3 * 768 =
    // 2304.
    const float shift = (sz & 1) ? 384.0f : 0.0f;
    *origin = {float((ax * sectorsX + sx) * 768) + shift, 0.0f, float((az * sectorsZ + sz) * 768), 0.0f};
    return true;
}

// Appends to lamps; a bank that cannot be opened or fails the header or table checks adds nothing.
void ScanSectorBank(const std::string& path, const Vec4& sectorOrigin, const std::vector<LightModel>& models,
                    std::vector<Lamp>& lamps)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(path, error);
    uint8_t header[72];
    if (error || !ReadAt(file, fileSize, 0, sizeof header, header) || ScanWord(header + 16) != 0) {
        std::fclose(file);
        return;
    }
    // The entry count is capped by what the file can hold: a count from a damaged header never
    // sizes a read past its end.
    int64_t count = int32_t(ScanWord(header + 40));
    // Each entry needs 16 bytes in one table and 4 in the other, so a 2000-byte file holds at most
    // 100. A negative count passes through here and is refused below.
    count = std::min<int64_t>(count, int64_t(fileSize / 20));
    // Widened to 64 bits before the 8 is added, so a huge offset cannot wrap round to a small one.
    const uint64_t entries = uint64_t(ScanWord(header + 48)) + 8;
    const uint64_t types = uint64_t(ScanWord(header + 52)) + 8;
    std::vector<uint8_t> entryTable, typeTable, data;
    if (count >= 1) {
        entryTable.resize(size_t(count) * 16);
        typeTable.resize(size_t(count) * 4);
    }
    if (count < 1 || !ReadAt(file, fileSize, entries, entryTable.size(), entryTable.data()) ||
        !ReadAt(file, fileSize, types, typeTable.size(), typeTable.data())) {
        std::fclose(file);
        return;
    }
    auto filter = [&models](uint64_t key) {
        for (const LightModel& m : models)
            if (m.key == key)
                return true;
        return false;
    };
    auto emit = [&models, &lamps](uint64_t key, const Matrix44& matrix) {
        for (size_t i = 0; i < models.size(); ++i)
            if (models[i].key == key) {
                // The sector's corner is passed to the walk as an absolute position, so no origin
                // remains to be added and it is zero here.
                PlaceLamps(models, lamps, int32_t(i), matrix, Vec4{});
                return;
            }
    };
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t type = ScanWord(typeTable.data() + i * 4);
        const uint32_t kind = type & 0xFFFF;
        // The high half must be 5, and the low half picks the layer: 0x0005000A is read as index 0
        // and 0x0005000D as index 1.
        if (type >> 16 != 5 || (kind != 10 && kind != 13))
            continue;
        const int32_t offset = int32_t(ScanWord(entryTable.data() + i * 16));
        const int32_t size = int32_t(ScanWord(entryTable.data() + i * 16 + 4));
        // Only an entry that lies inside the file is read.
        if (size <= 0 || offset < 0 || uint64_t(offset) + uint64_t(size) > fileSize)
            continue;
        data.resize(size_t(size));
        if (!ReadAt(file, fileSize, uint64_t(offset), data.size(), data.data()))
            continue;
        PlacementFile::ForEachRecord(data.data(), data.size(), kind == 10 ? 0 : 1, sectorOrigin, filter, emit);
    }
    std::fclose(file);
}

// Returns false only when cancelled. A folder that cannot be read ends the walk with true and
// whatever was found until then.
bool ScanLevelFolder(const std::string& folder, int32_t sectorsX, int32_t sectorsZ,
                     const std::vector<LightModel>& models, const std::atomic<bool>* cancel, LampScanResult* out)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Links are not followed (the walk's default).
    fs::recursive_directory_iterator walk(folder, error);
    for (fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        // Checked once per directory entry, so a cancel takes effect after the bank being read at
        // that moment.
        if (cancel && cancel->load(std::memory_order_acquire))
            return false;
        const std::string path = walk->path().string();
        const size_t slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        Vec4 origin;
        if (!SectorBankOrigin(name, sectorsX, sectorsZ, &origin))
            continue;
        ScanSectorBank(path, origin, models, out->lamps);
        ++out->banks;
    }
    // Catches a cancel that arrived during the last bank.
    return !(cancel && cancel->load(std::memory_order_acquire));
}

// Trailing separators are dropped from the root, though a lone "/" is kept. If no existing path
// resolves, the plain joined path is returned.
std::string LampScanFolder(const std::string& levelName)
{
    std::string root = GetFileServiceSettings().ResourceRoot();
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    const std::string relative = "Level/" + levelName;
    if (std::optional<std::string> found = platform::ResolvePathCaseInsensitive(root, relative))
        return *found;
    return root.empty() ? relative : root + "/" + relative;
}

// The order matters: cancel, join, then destroy, because the worker uses the object until it ends.
// The caller waits for the bank in progress.
void StopLampScan()
{
    if (!gLampScan)
        return;
    gLampScan->cancel.store(true, std::memory_order_release);
    if (gLampScan->thread.joinable())
        gLampScan->thread.join();
    gLampScan.reset();
}

void UpdateLampScan()
{
    const std::string level = gpConfig ? gpConfig->levelName : std::string();
    if (level.empty())
        return;
    // A scan for this level, running, finished or never started, is left alone; an empty level
    // name above also leaves the old one.
    if (gLampScan && gLampScan->levelName == level)
        return;
    StopLampScan();
    auto scan = std::make_unique<LampScan>();
    scan->levelName = level;
    try {
        // The lamp models are copied now, so models added later are not seen by this scan.
        scan->thread = std::thread(LampScanThread, scan.get(), LampScanFolder(level), StreamingManager::kSectorsPerArea,
                                   StreamingManager::kSectorsPerArea, gLampGlow.lampModels);
    } catch (const std::system_error&) {
        // No thread: the resident sectors' lamps go on lighting; the scan stays as a marker so
        // that the level is not tried every frame.
    }
    // The thread may already be running; moving the unique_ptr does not change the address it was
    // given.
    gLampScan = std::move(scan);
}

// Null while the scan runs or if its thread could not start; a finished scan without lamps gives
// an empty list. The pointer lasts until the scan is stopped or replaced for another level.
const std::vector<Lamp>* GetLampScanResult()
{
    return gLampScan && gLampScan->done.load(std::memory_order_acquire) ? &gLampScan->lamps : nullptr;
}
