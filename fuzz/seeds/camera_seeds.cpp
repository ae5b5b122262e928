// Seeds of the camera database fuzz target, written with the camera database writer.
#include "fuzz_seeds.h"

#include "support/camera_db_writer.h"

namespace testsupport {

RUVANE_FUZZ_SEEDS(camera_db_fuzz)
{
    emit(WriteCameraDb(SampleCameraDbSpec()));
    // Every record version, a car group, a negative count and an empty cycle.
    CameraDbSpec spec;
    spec.cycle = {20, 3};
    CameraRecordSpec records[4];
    const int32_t versions[4] = {100010, 100011, 100012, 100013};
    for (int i = 0; i < 4; ++i) {
        records[i].version = versions[i];
        records[i].type = 20 + i;
    }
    spec.groups = {{9997, 0, {}}, {7, std::nullopt, {records[0], records[1]}}, {9999, -2, {}},
                   {9998, std::nullopt, {records[2], records[3]}}};
    emit(WriteCameraDb(spec));
    spec.cycle.clear();
    emit(WriteCameraDb(spec));
}

} // namespace testsupport
