// Spot tables: any bytes as the world table entry (searched, counted and enumerated by
// kind) and as a level bank whose spot table entries are installed for a sector and searched.
// Nothing reads outside the entry.
#include "core/logger.h"
#include "filesystem/bank.h"
#include "game/scenaric/spots.h"
#include "support/memory_bank_files.h"
#include "world/sector.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    std::vector<uint8_t> entry(data, data + size);
    SpotTable table;
    table.Attach(entry.data(), uint32_t(entry.size()));
    for (uint32_t i = 0; i < table.count; ++i)
        (void)table.IndexOf(SpotData::Key(table.Record(i)));
    for (int32_t kind = -1; kind <= 9; ++kind)
        for (int32_t sub = 0; sub <= 9; ++sub) {
            (void)table.CountOfKind(kind, sub);
            (void)table.FindNthOfKind(1, kind, sub);
            int32_t index = 0;
            (void)table.FindNthOfKindAndSub(kind, sub, 0, &index);
        }
    (void)table.Find(0x1234);

    static std::unique_ptr<Sector> sector = std::make_unique<Sector>();
    sector->cell = {1, 2, 3, 4};
    testsupport::MemoryBankFiles files;
    files.files["spots.bnk"] = entry;
    Bank bank;
    if (bank.Load(&files, "spots.bnk")) {
        SectorSpotTable slots;
        if (SectorSpotTable::Slot* slot = slots.Install(sector.get(), bank))
            for (uint32_t r = 0; r < slot->count; ++r)
                (void)slots.Find(SpotData::Key(slot->records + size_t(r) * SectorSpotTable::kRecordSize));
    }
    return 0;
}
