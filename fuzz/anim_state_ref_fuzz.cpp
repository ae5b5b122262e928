// Actor animation references, read one after the other from a record until it is used up.
// The first byte chooses the bank format version.
#include "core/record_cursor.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/animation/anim_state_ref.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static GSScenaric scenaric;
    gpScenaric = &scenaric;
    scenaric.formatVersion = data[0];
    const std::vector<uint8_t> record(data + 1, data + size);
    RecordCursor cursor(record.data(), record.size());
    AnimStateRef ref;
    while (!cursor.Failed() && cursor.Remaining() > 0) {
        const size_t before = cursor.Position();
        ref.Read(cursor);
        if (cursor.Position() == before)
            break;
        if (ref.keys.size() > record.size() / 8 + 1)
            __builtin_trap();
    }
    return 0;
}
