// A drive across the island: 20 km east at 50 units/s in frames of 1/60 s, the world service
// streaming the sectors around the car from a generated level (sector banks of 257 x 257
// heights, two 1024 x 1024 BC1 maps and 2,000 placements, about 1.5 MiB each) through the
// real file service and resource worker. Reports the sectors made resident per second, the
// peak heap of the first and of the last kilometre per byte read (the aim: equal peaks, so
// nothing is kept from one sector to the next), and the drive's streaming time against a
// plain read of the same banks into as many buffers as the drive reads them into (the aim: at
// most twice as long; the best drive of six against the best plain read, each read beside its
// drive, after it and before it in turn).
//
// The drive is paced as the game paces it. A game frame lasts 1/60 s, and a sector's read and
// build (about a millisecond) end within a frame or two of the request, so the car never
// outruns its sectors; the frames here take microseconds, so the car holds its place while
// sectors of its set stream (else it would leave the set before it is resident and the
// manager would drop and rebuild it). The streaming time is that of the frames that stream:
// every frame from the one that requests sectors (and unloads the ones they replace) or
// changes the areas to the one that makes the last sector resident. The other frames, about
// 900 for each sector the car crosses, only poll; the game spreads them over 400 s, and their
// cost is shown apart ("idle frame us"): it is no part of reading a bank. The first set is
// built synchronously before the drive, as at the start of a mode, and its banks are not
// among those read plainly. Without the render module the render objects come from the collections' default
// pool, so the placements of the sectors that do not fit in it are skipped ("placed/sector"
// tells how many were made).
#include "bench_target.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "krv_instance.h"
#include "platform/file_system.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/temp_dir.h"
#include "support/world_bank_writer.h"
#include "world/area_geometry.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

// ---- the counting allocator: every operator new of the process, current and peak bytes

namespace {

std::atomic<int64_t> gHeapNow{0};
std::atomic<int64_t> gHeapPeak{0};

void* CountedNoThrow(void* p)
{
    if (!p)
        return nullptr;
    const int64_t now = gHeapNow.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void* CountedAllocation(void* p)
{
    if (!p)
        throw std::bad_alloc();
    return CountedNoThrow(p);
}

void CountedFree(void* p)
{
    if (p) {
        gHeapNow.fetch_sub(int64_t(malloc_usable_size(p)));
        std::free(p);
    }
}

void* CountedAlignedBlock(size_t size, std::align_val_t align)
{
    const size_t a = size_t(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

void* CountedAligned(size_t size, std::align_val_t align)
{
    return CountedAllocation(CountedAlignedBlock(size, align));
}

} // namespace

void* operator new(size_t size) { return CountedAllocation(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return CountedAllocation(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t align) { return CountedAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return CountedAligned(size, align); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { CountedFree(p); }
// The nothrow forms too: a sanitizer's own would otherwise allocate what the ones above free.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedNoThrow(std::malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNoThrow(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return CountedNoThrow(CountedAlignedBlock(size, align));
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return CountedNoThrow(CountedAlignedBlock(size, align));
}
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

constexpr float kDriveLength = 20000.0f;
constexpr float kSpeed = 50.0f;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kStartX = 2 * 6144.0f + 200.0f;
constexpr float kDriveZ = 4 * 6144.0f + 3 * 768.0f + 384.0f; // the middle of an even sector row
constexpr uint32_t kPlacements = 2000;
constexpr uint64_t kPlacedObject = 0xE1;

std::vector<uint8_t> DriveSectorBank(int32_t cornerX, int32_t cornerZ)
{
    testsupport::TerrainSetSpec terrain;
    terrain.heightField = testsupport::IslandHeightField(cornerX, cornerZ);
    std::vector<testsupport::BnkEntrySpec> entries = testsupport::TerrainSetEntries(terrain);
    for (int map = 0; map < 2; ++map) {
        testsupport::Bitmap2DBSpec bitmap;
        bitmap.name = "ground" + std::to_string(map);
        bitmap.width = bitmap.height = 1024;
        bitmap.format = 23; // BC1
        entries.push_back({"ground" + std::to_string(map) + ".2db", 4, 3, testsupport::Write2DB(bitmap)});
    }
    for (auto& e : testsupport::PlacementSetEntries({{kPlacedObject}, {{0xA1, 0x1234}}}))
        entries.push_back(e);
    testsupport::PmiSpec pmi;
    pmi.maxHeight = 512.0f;
    testsupport::PmiGroupSpec group;
    group.key = kPlacedObject;
    for (uint32_t n = 0; n < kPlacements; ++n) {
        testsupport::PmiRecordSpec r;
        r.x = float(n % 50) * 15.0f + 5.0f;
        r.z = float(n / 50) * 19.0f + 5.0f;
        r.height = 20.0f;
        const uint32_t column = uint32_t(r.x) / 48, row = uint32_t(r.z) / 48;
        r.node = uint16_t(column + 1 + (row + 1) * 18);
        group.records.push_back(r);
    }
    pmi.groups = {group};
    entries.push_back({"layer0.pmi", 5, Sector::kLayer0, testsupport::WritePmi(pmi)});
    return testsupport::WriteBnk(entries);
}

// The level around the drive: the level banks, every area and every sector within two
// sectors of the road.
struct DriveLevel {
    testsupport::TempDir dir;
    std::map<std::string, uint64_t> sectorSizes; // path below the folder -> bytes
    uint64_t bankBytes = 0;

    DriveLevel()
    {
        const std::string root = "EURO/BNK/Level/Level_0/";
        const std::vector<uint8_t> empty = testsupport::WriteBnk({{"level/notes.bin", 4, 26, {0, 0, 0, 0}}});
        for (const char* level : {"CommonWorld.bnk", "CommonWorldDiv2.bnk", "Rided.bnk", "RidedSpt.bnk"})
            dir.WriteFile(root + level, empty.data(), empty.size());
        const int32_t firstRow = int32_t(kDriveZ / 768.0f) - 2, lastRow = firstRow + 4;
        const int32_t firstColumn = int32_t(kStartX / 768.0f) - 2;
        const int32_t lastColumn = int32_t((kStartX + kDriveLength) / 768.0f) + 2;
        for (int32_t r = firstRow; r <= lastRow; ++r)
            for (int32_t c = firstColumn; c <= lastColumn; ++c) {
                const int32_t cornerX = c * 768 + ((r & 1) ? 384 : 0), cornerZ = r * 768;
                char path[128];
                std::snprintf(path, sizeof path, "%sArea-%d/Area-%d-%d/Sector-%d-%d-%d-%d.bnk", root.c_str(), c / 8,
                              c / 8, r / 8, c / 8, r / 8, c % 8, r % 8);
                const std::vector<uint8_t> bank = DriveSectorBank(cornerX, cornerZ);
                dir.WriteFile(path, bank.data(), bank.size());
                sectorSizes[path] = bank.size();
            }
        const int32_t firstAreaX = int32_t(kStartX / 6144.0f) - 1;
        const int32_t lastAreaX = int32_t((kStartX + kDriveLength) / 6144.0f) + 1;
        for (int32_t az = int32_t(kDriveZ / 6144.0f) - 1; az <= int32_t(kDriveZ / 6144.0f) + 1; ++az)
            for (int32_t ax = firstAreaX; ax <= lastAreaX; ++ax) {
                char path[128];
                std::snprintf(path, sizeof path, "%sArea-%d/Area-%d-%d/Area-%d-%d.bnk", root.c_str(), ax, ax, az, ax,
                              az);
                dir.WriteFile(path, empty.data(), empty.size());
            }
    }
};

struct DriveFigures {
    uint32_t resident = 0;
    size_t placed = 0, sectors = 0;
    uint64_t bytesRead = 0;
    int64_t firstKmPeak = 0, lastKmPeak = 0;
    double drive = 0.0, plain = 0.0; // the streaming frames' time, the plain read's
    double idle = 0.0;               // the other frames' time
    uint64_t idleFrames = 0;
};

bool SetStreams(const StreamingManager& manager)
{
    for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s)
        if (manager.GetSector(s).state == Sector::kLoading)
            return true;
    return false;
}

// What of the area block a frame may change (areas are read synchronously, within the frame).
std::array<int32_t, 3 * StreamingManager::kAreaSlots> AreaBlock(StreamingManager& manager)
{
    std::array<int32_t, 3 * StreamingManager::kAreaSlots> block{};
    for (uint32_t a = 0; a < StreamingManager::kAreaSlots; ++a) {
        const AreaBank& area = manager.Area(a);
        block[3 * a] = area.state;
        block[3 * a + 1] = area.cellX;
        block[3 * a + 2] = area.cellZ;
    }
    return block;
}

using BenchClock = std::chrono::steady_clock;

// The plain read of the banks, in the order given, each into the next of as many buffers as
// the manager has sector slots (the drive reads into its slots' buffers in turn; one buffer
// read again and again would stay in the processor's cache); its time in seconds. The
// buffers are made once, outside the counted heap, and touched before the first read.
double PlainRead(const std::vector<std::string>& order)
{
    static char* buffers[StreamingManager::kSectorSlots] = {};
    if (!buffers[0])
        for (char*& buffer : buffers) {
            buffer = static_cast<char*>(std::malloc(Sector::kBufferSize));
            if (!buffer)
                std::abort();
            std::fill(buffer, buffer + Sector::kBufferSize, char(1));
        }
    const auto plainStart = BenchClock::now();
    size_t next = 0;
    for (const std::string& path : order) {
        char* buffer = buffers[next];
        next = (next + 1) % StreamingManager::kSectorSlots;
        std::ifstream in(path, std::ios::binary);
        in.read(buffer, std::streamsize(Sector::kBufferSize));
        benchmark::DoNotOptimize(buffer);
    }
    return std::chrono::duration<double>(BenchClock::now() - plainStart).count();
}

// One drive through a fresh world service and the plain read of the banks it made resident:
// after the drive, or, given the order of an earlier drive (every drive reads the same banks
// in the same order), before it, so that neither side always runs second.
DriveFigures DriveOnce(DriveLevel& level, EngineInstance& engine, GSFile& file,
                       const std::vector<std::string>* readFirst, std::vector<std::string>* readOrderOut)
{
    DriveFigures f;
    GSWorld world;
    Vec4 car{kStartX, 0.0f, kDriveZ, 1.0f};
    world.Init(&engine);
    world.TrackStreamPosition(&car);
    StreamingManager& manager = *world.GetStreamingManager();
    using Clock = BenchClock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    manager.Refresh(car); // the first set, before the drive
    if (readFirst)
        f.plain = PlainRead(*readFirst);

    bool lastKmStarted = false;
    std::vector<std::string> readOrder;
    int32_t states[StreamingManager::kSectorSlots] = {};
    for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s)
        states[s] = manager.GetSector(s).state;
    float time = 0.0f;
    gHeapPeak = gHeapNow.load();
    while (car.x < kStartX + kDriveLength) {
        time += kFrame;
        const bool streaming = SetStreams(manager);
        if (!streaming)
            car.x += kSpeed * kFrame;
        const auto areas = AreaBlock(manager);
        const auto frameStart = Clock::now();
        file.Update(time, kFrame);
        world.Update(time, kFrame);
        const double frame = seconds(Clock::now() - frameStart);
        if (streaming || SetStreams(manager) || AreaBlock(manager) != areas) {
            f.drive += frame;
        } else {
            f.idle += frame;
            ++f.idleFrames;
        }
        for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s) {
            const Sector& sector = manager.GetSector(s);
            if (sector.state == Sector::kResident && states[s] != Sector::kResident) {
                ++f.resident;
                char path[128];
                std::snprintf(path, sizeof path, "EURO/BNK/Level/Level_0/%s.bnk", sector.bank.desc.name);
                readOrder.push_back(path);
                f.bytesRead += level.sectorSizes[path];
            }
            states[s] = sector.state;
        }
        // The peak of the first kilometre, then afresh for the last one.
        const float km = (car.x - kStartX) / 1000.0f;
        if (!f.firstKmPeak && km >= 1.0f)
            f.firstKmPeak = gHeapPeak.exchange(gHeapNow.load());
        if (!lastKmStarted && km >= kDriveLength / 1000.0f - 1.0f) {
            lastKmStarted = true;
            gHeapPeak = gHeapNow.load();
        }
    }
    f.lastKmPeak = gHeapPeak.load();
    for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s)
        if (manager.GetSector(s).state == Sector::kResident) {
            f.placed += manager.GetSector(s).content.layers[0].records.size();
            ++f.sectors;
        }

    // The same banks read plainly, in the same order.
    if (!readFirst)
        f.plain = PlainRead(readOrder);
    if (readOrderOut)
        *readOrderOut = readOrder;

    world.TrackStreamPosition(nullptr);
    world.Release();
    return f;
}

constexpr double kDriveTarget = 2.0;    // the drive within twice the plain read
constexpr double kPeakTarget = 1.05;    // the last kilometre's peak heap no higher than the first's
constexpr int kDriveRuns = 6;           // drives, each with its plain read beside it

void BM_WorldStreamingDrive(benchmark::State& state)
{
    static DriveLevel level;
    const std::string saved = platform::GetCurrentFolder();
    setenv("HOME", level.dir.Path().c_str(), 1);
    platform::SetCurrentFolder(level.dir.Path().c_str());
    testsupport::ShaderTableFixture shaders;
    EngineInstance engine(nullptr, 0);
    GSFile file;
    file.Init(&engine);

    for (auto _ : state) {
        // The first drive reads the banks from the disk cache as the plain read does. Each
        // side counts its best time over the runs (a busy machine only ever slows a run
        // down), and the plain read comes after the drive in every other run and before it
        // in the runs between, so that neither side always runs second.
        DriveFigures best;
        double bestPlain = 0.0, peaks = 0.0;
        std::vector<std::string> order;
        for (int run = 0; run < kDriveRuns; ++run) {
            const bool plainFirst = run % 2 == 1 && !order.empty();
            const DriveFigures f = DriveOnce(level, engine, file, plainFirst ? &order : nullptr, &order);
            if (run == 0 || f.drive < best.drive)
                best = f;
            if (run == 0 || f.plain < bestPlain)
                bestPlain = f.plain;
            peaks = std::max(peaks, double(f.lastKmPeak) / double(f.firstKmPeak ? f.firstKmPeak : 1));
        }
        const double ratio = best.drive / (bestPlain > 0.0 ? bestPlain : 1e-9);
        const double read = double(best.bytesRead ? best.bytesRead : 1);
        state.counters["sectors"] = double(best.resident);
        state.counters["placed/sector"] = double(best.placed) / double(best.sectors ? best.sectors : 1);
        state.counters["sectors/s"] = double(best.resident) / best.drive;
        state.counters["MiB read"] = double(best.bytesRead) / (1 << 20);
        state.counters["drive ms"] = best.drive * 1e3;
        state.counters["idle frame us"] = best.idle * 1e6 / double(best.idleFrames ? best.idleFrames : 1);
        state.counters["plain read ms"] = bestPlain * 1e3;
        state.counters["first km peak/read"] = double(best.firstKmPeak) / read;
        state.counters["last km peak/read"] = double(best.lastKmPeak) / read;
        BenchVerdict("last/first km peak", peaks, BenchAim::kAtMost, kPeakTarget);
        BenchVerdict("drive x plain read", ratio, BenchAim::kAtMost, kDriveTarget);
    }
    file.Release();
    platform::SetCurrentFolder(saved.c_str());
}

} // namespace

BENCHMARK(BM_WorldStreamingDrive)->Iterations(1)->Unit(benchmark::kMillisecond);
