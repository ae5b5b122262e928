/*
 * Writes IK offset files by looking up a layout row for the file's version and letting it decide
 * which fields of each car and bike go out. The structures hold the fullest set of values, and
 * older layouts write a leading part of it. Output passes through a wrapper that picks the byte
 * order. The pattern functions fill every field, including those a given layout leaves out.
 */
#include "support/ikdb_writer.h"

#include "support/byte_writer.h"

namespace testsupport {
namespace {

// headerValues is the number of floats after a car's key, points the number of points per car.
// bikes decides on the bike section when the file leaves that open, and bikeVariant selects the
// fuller bike record.
struct IkdbLayout {
    uint16_t major, minor;
    int headerValues, points;
    bool pointExtra, vectors, bikes, bikeVariant;
};

// The last row must stay last: the lookup stops short of it and returns it for versions that match
// no other row, such as the default 3.0. Its own version numbers are never compared.
const IkdbLayout kIkdbLayouts[] = {
    {1, 0, 3, 8, false, false, false, false},  {1, 1, 5, 14, false, false, false, false},
    {1, 2, 5, 14, false, false, false, false}, {1, 3, 5, 15, false, false, false, false},
    {2, 0, 5, 16, false, false, true, false},  {2, 1, 5, 16, false, true, true, false},
    {2, 2, 5, 25, false, true, true, false},   {0, 0, 5, 27, true, true, true, true},
};

const IkdbLayout& IkdbLayoutFor(uint16_t major, uint16_t minor)
{
    for (size_t i = 0; i + 1 < std::size(kIkdbLayouts); ++i)
        if (kIkdbLayouts[i].major == major && kIkdbLayouts[i].minor == minor)
            return kIkdbLayouts[i];
    return kIkdbLayouts[std::size(kIkdbLayouts) - 1];
}

// One flag switches the order of all multi-byte values, so the tag words written with U32 are
// byte-reversed in a big-endian file as well.
struct IkdbOut {
    ByteWriter w;
    bool be;
    void U16(uint16_t v) { be ? w.U16BE(v) : w.U16LE(v); }
    void U32(uint32_t v) { be ? w.U32BE(v) : w.U32LE(v); }
    void F(float v) { be ? w.F32BE(v) : w.F32LE(v); }
    void Point(const IkdbPoint& p, bool extra)
    {
        F(p.x), F(p.y), F(p.z);
        if (extra)
            for (float e : p.extra)
                F(e);
    }
    void Vectors(const float (&v)[11][3])
    {
        for (const auto& row : v)
            for (float f : row)
                F(f);
    }
};

} // namespace

IkdbCar IkdbPatternCar(int32_t key)
{
    IkdbCar car;
    car.key = key;
    const float k = float(key);
    car.a = k + 0.1f, car.b = k + 0.2f, car.c = k + 0.3f, car.d = k + 0.4f, car.e = k + 0.5f;
    for (int p = 0; p < 27; ++p) {
        // For key 2, point 3 is 5, 5.25, 5.5 with the extras -1, -1.25, -1.5.
        car.points[p] = {k + p, k + p + 0.25f, k + p + 0.5f, {k - p, k - p - 0.25f, k - p - 0.5f}};
    }
    for (int v = 0; v < 11; ++v)
        for (int i = 0; i < 3; ++i)
            car.vectors[v][i] = k * 2 + v + i * 0.125f;
    return car;
}

IkdbBike IkdbPatternBike(int32_t key)
{
    IkdbBike bike;
    bike.key = key;
    const float k = float(key);
    for (int i = 0; i < 4; ++i)
        bike.values[i] = k + 0.75f + i;
    for (int p = 0; p < 5; ++p)
        bike.points[p] = {k + p, k + p + 0.5f, k + p + 0.75f, {-k, -k - 1, -k - 2}};
    for (int v = 0; v < 11; ++v)
        for (int i = 0; i < 3; ++i)
            bike.vectors[v][i] = k * 3 + v + i * 0.5f;
    return bike;
}

std::vector<uint8_t> WriteIkdb(const IkdbFile& file)
{
    const IkdbLayout& layout = IkdbLayoutFor(file.major, file.minor);
    IkdbOut out{{}, file.bigEndian};
    out.U16(file.major);
    out.U16(file.minor);
    out.w.Zeros(8);
    out.U32(0x42444B49u);
    out.U32(0x4B494143u);
    out.w.Zeros(12);
    out.U32(uint32_t(file.cars.size()));
    for (const IkdbCar& car : file.cars) {
        out.U32(uint32_t(car.key));
        out.F(car.a), out.F(car.b), out.F(car.c);
        if (layout.headerValues == 5)
            out.F(car.d), out.F(car.e);
        // Only the first points of the car are written. A 2.0 car takes 4 + 20 + 16 * 12 = 216
        // bytes, a newest-layout one 4 + 20 + 27 * 24 + 132 = 804.
        for (int p = 0; p < layout.points; ++p)
            out.Point(car.points[p], layout.pointExtra);
        if (layout.vectors)
            out.Vectors(car.vectors);
    }
    // A forced 0 drops the section even when bikes are filled in, and a forced 1 adds it to
    // layouts that have none, with a count of 0 if the list is empty.
    const bool bikes = file.bikeSection < 0 ? layout.bikes : file.bikeSection > 0;
    if (!bikes)
        return out.w.bytes;
    out.U32(0x4B494942u);
    out.U16(file.bikeMajor);
    out.U16(file.bikeMinor);
    out.w.Zeros(8);
    out.U32(uint32_t(file.bikes.size()));
    const bool extra = layout.bikeVariant;
    const bool vectors = layout.bikeVariant || layout.vectors;
    // Bikes carry one value in the older layouts, and also in the newest one when the section's
    // own version is 1.0.
    const bool four = layout.bikeVariant && !(file.bikeMajor == 1 && file.bikeMinor == 0);
    for (const IkdbBike& bike : file.bikes) {
        out.U32(uint32_t(bike.key));
        out.F(bike.values[0]);
        if (four)
            out.F(bike.values[1]), out.F(bike.values[2]), out.F(bike.values[3]);
        for (const IkdbPoint& p : bike.points)
            out.Point(p, extra);
        if (vectors)
            out.Vectors(bike.vectors);
    }
    return out.w.bytes;
}

} // namespace testsupport
