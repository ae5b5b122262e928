#pragma once
// "DataBase/Cameras.bin": the view cycle of the player's car, the camera groups (one per car
// family plus the generic car and bike groups, and the built-in group) and one record per
// vehicle camera. Little-endian; every count and offset is checked against the image before
// it is used, and a file that does not hold together is refused as a whole.

#include "render/camera/camera_vehicle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace camdb {
constexpr int32_t kVersion100010 = 100010;
constexpr int32_t kVersion100011 = 100011;
constexpr int32_t kVersion100012 = 100012;
constexpr int32_t kVersion100013 = 100013;
constexpr size_t kVersionOffset = 0xB8;
constexpr int32_t kBuiltinGroupId = 9997;
// Bytes of a record of that version: 564 up to 100010, 600, 628, and 632 above 100012.
size_t RecordSize(int32_t version);
} // namespace camdb

struct CameraGroup {
    int32_t id = 0;
    int32_t count = 0;
    CameraGame** cameras = nullptr; // null for a group without cameras
};

class CameraDatabase {
public:
    // Parses the image; group 0 takes the built-ins. A bad image is refused (logged): the
    // database then holds the built-in group alone, with id 9997, and no cycle.
    bool Parse(const uint8_t* image, size_t size, CameraGame** builtins, uint32_t builtinCount);
    // Without any file: the built-in group alone.
    void SetBuiltinsOnly(CameraGame** builtins, uint32_t builtinCount);
    void Clear();

    const int32_t* viewCycle = nullptr; // the cycle's view numbers, copied from the image
    uint32_t viewCount = 0;
    std::vector<int32_t> viewCycleStorage;
    std::vector<CameraGroup> groups;
    std::vector<CameraGame*> vehicleCameraArray;
    std::unique_ptr<CameraVehicle[]> vehicleCameras;
    uint32_t vehicleCameraCount = 0;
};

// Reads one record (at least its version's size) into a vehicle camera; the version becomes
// 100013.
void ReadCameraRecord(CameraVehicle* camera, const uint8_t* record);
