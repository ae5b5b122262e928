// Loading a database of 10,000 rows and 50,000 strings: bank parse, decipher of every
// table entry, header, string lists, rows with their string lookups and the references.
#include "database/gs_database.h"

#include "support/db_writer.h"
#include "support/xtea_cipher.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>

namespace {

using testsupport::DbFieldSpec;
using testsupport::DbStringSpec;
using testsupport::DbTableSpec;

// Serves two prebuilt banks from memory, so the files the service asks for need no disk; the copy
// into the caller's buffer still falls inside the timed load. Host() fills the banks once, and the
// benchmark passes that one host to a new GSDatabase in each iteration.
class MemoryHost : public DatabaseHost {
public:
    std::vector<uint8_t> tables, strings;
    bool LoadFile(const std::string& path, std::vector<uint8_t>& out) override
    {
        // A path containing "DB_" gets the string bank and every other path the table bank, so no
        // request fails.
        out = path.find("DB_") != std::string::npos ? strings : tables;
        return true;
    }
    void EnumerateContext() override {}
    std::string LanguageCode() override { return "us"; }
    void SetLanguageCode(const std::string&) override {}
};

MemoryHost& Host()
{
    static MemoryHost host = [] {
        MemoryHost h;
        // Menus: 5,000 rows, 40,000 strings (two per row are used).
        DbTableSpec menus{"KRV_Menus", 1, 1, {{"Name", 'h'}, {"Text", 'h'}, {"Flags", 'i'}}, {}};
        std::vector<DbStringSpec> menuStrings;
        for (uint64_t i = 0; i < 40000; ++i)
            menuStrings.push_back({100000 + i, "Menu text number " + std::to_string(i) + " for the screens"});
        // Row r takes strings 100000 + 2r and 100001 + 2r, so the last row, 4999, ends at 109999.
        // The other 30,000 strings are in the bank without a row that names them.
        for (uint64_t r = 0; r < 5000; ++r)
            menus.rows.push_back({{"Name", std::to_string(100000 + 2 * r)}, {"Text", std::to_string(100001 + 2 * r)},
                                  {"Flags", "1"}});
        // Brands: 2,500 rows, 10,000 strings.
        DbTableSpec brands{"KRV_Brands", 7, 1, {{"Id", 'x'}, {"Name", 'h'}, {"Display", 'h'}, {"A", 'x'}, {"B", 'x'},
                                                {"Flags", 'i'}}, {}};
        std::vector<DbStringSpec> brandStrings;
        for (uint64_t i = 0; i < 10000; ++i)
            brandStrings.push_back({500000 + i, "Brand " + std::to_string(i)});
        for (uint64_t r = 0; r < 2500; ++r)
            brands.rows.push_back({{"Id", std::to_string(7000 + r)}, {"Name", std::to_string(500000 + 2 * r)},
                                   {"Display", std::to_string(500001 + 2 * r)}, {"Flags", "1"}});
        // Car rims: 2,500 rows of two references each.
        DbTableSpec rims{"KRV_CarRims", 3, 0, {{"A", 'r', 7}, {"B", 'r', 7}}, {}};
        // A runs through brand ids 7000 to 9499 in order, while B steps by 7 modulo 2500: row 400
        // gives 2800 % 2500 = 300, hence 7300. As 7 and 2500 share no factor, B also meets each
        // brand exactly once, and no reference falls outside the brands table.
        for (uint64_t r = 0; r < 2500; ++r)
            rims.rows.push_back({{"A", std::to_string(7000 + r)}, {"B", std::to_string(7000 + (r * 7) % 2500)}});
        h.tables = testsupport::WriteDbTableBank(
            {{1, WriteDbTable(menus)}, {7, WriteDbTable(brands)}, {3, WriteDbTable(rims)}}, testsupport::kTestDataBankKey);
        h.strings = testsupport::WriteDbStringBank({{1, testsupport::WriteDbStrings("KRV_Menus", menuStrings, false)},
                                                    {7, testsupport::WriteDbStrings("KRV_Brands", brandStrings, true)},
                                                    {3, testsupport::WriteDbStrings("KRV_CarRims", {}, false)}});
        return h;
    }();
    return host;
}

void BM_LoadDatabase(benchmark::State& state)
{
    // Set before the load, and has to go with the key Host() passes to the table bank writer.
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    MemoryHost& host = Host();
    // The fastest single load of this call, in seconds: 0.0042 is reported as 4.2 ms and meets the
    // target.
    double best = 1e9;
    for (auto _ : state) {
        // A fresh service each time: the timed part is one complete load.
        state.PauseTiming();
        auto db = std::make_unique<GSDatabase>();
        db->SetHost(&host);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        bool ok = db->LoadDatabases("us", true);
        benchmark::DoNotOptimize(ok);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        // Checked with the timer paused. The figures repeat the menu table's sizes from Host() and
        // must change with them.
        if (!ok || db->rowCount[kDbMenus] != 5000 || db->StringList(kDbMenus).Count() != 40000)
            state.SkipWithError("the database did not load");
        // Freed while paused, so teardown is not counted; the timer must run again before the next
        // PauseTiming.
        db.reset();
        state.ResumeTiming();
    }
    // Written by hand from Host(): 5,000 + 2,500 + 2,500 rows, and 40,000 + 10,000 strings below.
    state.counters["rows"] = 10000;
    state.counters["strings"] = 50000;
    // A game start loads it once behind the loading screen: the best load within 5 ms.
    BenchVerdict("best load ms", best * 1e3, BenchAim::kAtMost, 5.0);
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond);

} // namespace
