// Spot streaming: main and sector spot tables from the input (bank names included), streamed
// from positions around them. Every bank asked for lies under "Spots/" and is one plain name.
#include "game/scenaric/scenaric_world_answers.h"
#include "game/scenaric/spots.h"
#include "gs_intro_pool.h"
#include "platform/debugger.h"
#include "support/memory_bank_files.h"
#include "world/spot_stream.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Cuts the input into main spot records and sector records, streams them from four positions and
// checks the path of each bank asked for. The pool, the world answers and the streamer are made
// once and kept between inputs, so each run resets the streamer first and unloads it last. A path
// outside the spots folder, or a name with a separator, two dots or more than 12 characters,
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool pooled = gIntroPool.Init(nullptr);
    // The streamer reads the tables through the scenario's answers.
    static const bool answered = (InstallScenaricWorldAnswers(), true);
    static auto* streamer = new SpotStreamer;
    (void)pooled;
    (void)answered;
    if (size < 1 || size > 64 * 64)
        return 0;
    // A first byte of 34 gives 2 main records; an input too short for its count is dropped below.
    const uint32_t mainCount = data[0] % 32;
    const size_t mainBytes = size_t(mainCount) * SpotData::kSize;
    if (size < 1 + mainBytes)
        return 0;
    std::vector<uint8_t> main(data + 1, data + 1 + mainBytes);
    std::vector<uint8_t> records(data + 1 + mainBytes, data + size);
    SpotTables tables;
    tables.world.records = main.data();
    tables.world.count = mainCount;
    tables.sectors.slots[0].records = records.data();
    // The division leaves out a partial record at the end.
    tables.sectors.slots[0].count = uint32_t(records.size() / SectorSpotTable::kRecordSize);
    testsupport::MemoryBankFiles files;
    streamer->Reset();
    streamer->flags[0] = streamer->flags[1] = 1;
    streamer->tables = &tables;
    const std::string folder = "EURO/BNK/Level/Level_0/";
    for (float x : {0.0f, 100.0f, -5000.0f, 1e20f})
        streamer->Update({x, 0.0f, x, 1.0f}, &files, folder);
    for (const std::string& path : files.requested) {
        const std::string prefix = folder + "Spots/";
        const std::string name = path.substr(prefix.size());
        if (path.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos || name.find("..") != std::string::npos || name.size() > 12)
            std::abort();
    }
    streamer->UnloadAll();
    // The tables are local and point into local vectors, while the streamer outlives this call, so
    // it must not keep the pointer.
    streamer->tables = nullptr;
    return 0;
}
