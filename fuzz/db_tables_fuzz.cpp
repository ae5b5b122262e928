// Database text tables and string files: header, string list and rows of one table.
// Input: u16 little-endian length n, n bytes of string file, then the table text.
#include "database/db_tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t n = size_t(data[0]) | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (n > size)
        n = size;
    // Copies of exactly the given sizes, so that the sanitizer sees every read past them.
    std::vector<uint8_t> strings(data, data + n);
    std::vector<char> text(data + n, data + size);
    DbTextReader reader;
    reader.name = "KRV_Brands";
    reader.recordSize = 504;
    reader.text = text.data();
    reader.textSize = text.size();
    reader.stringText = strings.data();
    reader.stringSize = strings.size();
    if (!reader.ParseHeader())
        return 0;
    // An unknown field letter ends the program by design; such tables stop here.
    for (char c : reader.fieldTypes)
        if (DbFieldWidth(c) == 0)
            return 0;
    if (uint64_t(reader.items) * (uint64_t(reader.fields) + 1) > reader.textSize)
        return 0;
    DbStringStore store;
    DbStringList list;
    if (BuildDbStringList(reader, store)) {
        list.name = reader.name;
        list.store = &store;
    }
    std::vector<uint8_t> rows(size_t(reader.items) * 504);
    reader.ParseRows(rows.data(), 504, list);
    return 0;
}
