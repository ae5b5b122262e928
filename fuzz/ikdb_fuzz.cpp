// "DataBase/IKOffsetDB.bin": the parse over default records of cars and bikes stays inside
// the image copy whatever its version, byte order, counts and bike section say.
#include "game/scenaric/ik_offset_db.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<IKVehicleRow> rows = {{0, false}, {1, true}, {2, false}, {0, true}, {7, false}};
    IKOffsetDB db;
    if (!db.InitRecords(rows))
        return 0;
    const std::vector<uint8_t> image(data, data + size);
    db.Parse(image.data(), image.size());
    for (int32_t id = 0; id < 8; ++id) {
        db.FindVehicle(id, false);
        db.FindBike(id, false);
    }
    return 0;
}
