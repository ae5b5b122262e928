#pragma once
// Writer of synthetic driver IK offset files ("DataBase/IKOffsetDB.bin") of every version
// row and either byte order, with the bike section and its variants.

#include <cstdint>
#include <vector>

namespace testsupport {

struct IkdbPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float extra[3] = {};
};

struct IkdbCar {
    int32_t key = 0;
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f, e = 0.0f;
    IkdbPoint points[27];
    float vectors[11][3] = {};
};

struct IkdbBike {
    int32_t key = 0;
    float values[4] = {};
    IkdbPoint points[5];
    float vectors[11][3] = {};
};

struct IkdbFile {
    uint16_t major = 3, minor = 0;
    bool bigEndian = false;
    std::vector<IkdbCar> cars;
    // -1: when the version's layout has bikes; 0 never; 1 always.
    int32_t bikeSection = -1;
    uint16_t bikeMajor = 1, bikeMinor = 1;
    std::vector<IkdbBike> bikes;
};

// Values that differ per key and field, so that a misplaced value shows.
IkdbCar IkdbPatternCar(int32_t key);
IkdbBike IkdbPatternBike(int32_t key);

// The file as the version's layout writes it (the newest layout for unknown versions).
std::vector<uint8_t> WriteIkdb(const IkdbFile& file);

} // namespace testsupport
