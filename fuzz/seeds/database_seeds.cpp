// Seeds of the database text target: a brands table with its strings, 8-bit and UTF-16.
#include "fuzz_seeds.h"
#include "support/db_writer.h"

#include <string>

// Writes one table as text, then emits it twice, behind an 8-bit and behind a wide form of its
// strings.
RUVANE_FUZZ_SEEDS(db_tables_fuzz)
{
    using namespace testsupport;
    const DbTableSpec table{"KRV_Brands", 7, 1,
                            {{"Id", 'x'}, {"Name", 'h'}, {"Price", 'f'}, {"Flags", 'i'}, {"Tag", 's'}, {"Owner", 'r', 4},
                             {"Letter", 'c'}},
                            {{{"Id", "1"}, {"Name", "11"}, {"Price", "3,5"}, {"Flags", "-1"}, {"Tag", "abc"}, {"Owner", "9"}},
                             {{"Id", "2"}, {"Name", "12"}, {"Price", "+0.25"}, {"Tag", "d"}, {"Letter", "Q"}}}};
    const std::string text = WriteDbTable(table);
    for (bool wide : {false, true}) {
        std::vector<uint8_t> strings = WriteDbStrings("KRV_Brands", {{11, "Alpha\\nBeta"}, {12, "Ünï €"}}, wide);
        // The string block's length goes first, low byte first, so that the two parts can be split
        // again: 300 bytes, 0x012C, give 0x2C then 0x01. Two bytes hold at most 65535, so the
        // strings must stay short.
        std::vector<uint8_t> seed = {uint8_t(strings.size() & 0xFF), uint8_t(strings.size() >> 8)};
        seed.insert(seed.end(), strings.begin(), strings.end());
        seed.insert(seed.end(), text.begin(), text.end());
        emit(seed);
    }
}
