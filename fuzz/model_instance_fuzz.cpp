// Model-instance records of scenario banks, in both bank-version forms: every reference and
// entry the reader keeps lies inside the record.
#include "render/model_instance.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/scenaric/gs_scenaric.h"

#include <vector>

// The first byte sets the version in a scenario service, and the rest is the record a model
// instance reads through a cursor. After a successful read, the pointers it kept are compared with
// the record's bounds, then its bitmap files are resolved and fetched.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    static GSScenaric scenaric;
    gpScenaric = &scenaric;
    scenaric.formatVersion = data[0] & 0x1F; // versions 0 to 31: both forms
    std::vector<uint8_t> record(data + 1, data + size);
    const uint8_t* begin = record.data();
    const uint8_t* end = begin + record.size();
    RecordCursor cursor(record.data(), record.size());
    ModelInstance model;
    if (model.Read(cursor)) {
        // A null pointer passes as an absent reference.
        auto inside = [&](const uint8_t* p, size_t bytes) { return !p || (p >= begin && p + bytes <= end); };
        // The 8ull makes the product 64 bits wide: a count of 0x20000000 would give 0 in 32 bits
        // and pass unnoticed.
        if (!inside(model.sceneFileRef, 24) || !inside(model.trailingEntries, 8ull * model.trailingCount))
            __builtin_trap();
        if (model.GetBitmapFileCount() && !inside(model.bitmapFiles, 8ull * model.GetBitmapFileCount()))
            __builtin_trap();
        model.ResolveFiles(nullptr);
        for (uint32_t i = 0; i < model.GetBitmapFileCount(); ++i)
            (void)model.GetBitmapFile(i);
    }
    gpScenaric = nullptr;
    return 0;
}
