// Seeds of the driver IK offset and editor-file fuzz targets: IK files of every version row
// in both byte orders, and editor payloads of both formats, plain and in their save wrapper.
#include "fuzz_seeds.h"

#include "support/ige_writer.h"
#include "support/ikdb_writer.h"

// Writes driver IK files and editor payloads. The IK target crosses seven version pairs with both
// byte orders for 14 files, then adds one with a different bike version. The editor target puts a
// selector byte of 0 or 1 before each of three forms of one payload, giving six seeds.
RUVANE_FUZZ_SEEDS(ikdb_fuzz)
{
    using namespace testsupport;
    const uint16_t versions[][2] = {{1, 0}, {1, 1}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {3, 0}};
    for (const auto& v : versions)
        for (bool big : {false, true}) {
            IkdbFile file;
            file.major = v[0], file.minor = v[1];
            file.bigEndian = big;
            file.cars = {IkdbPatternCar(0), IkdbPatternCar(2)};
            file.bikes = {IkdbPatternBike(1)};
            emit(WriteIkdb(file));
        }
    IkdbFile variant;
    variant.bikeMinor = 0;
    variant.bikes = {IkdbPatternBike(0)};
    emit(WriteIkdb(variant));
}

RUVANE_FUZZ_SEEDS(ige_fuzz)
{
    using namespace testsupport;
    IgePayload p;
    p.records = {{0, 0, IgeI32(535)},
                 {IgeCode("gmth"), 514, IgeI32(-1)},
                 {IgeCode("nblp"), 514, IgeI32(3), 2},
                 {IgeCode("mnme"), 514, IgeText64("Seed")},
                 {IgeCode("VSpe"), 518, IgeI32(4)},
                 {IgeCode("VBra"), 518, std::vector<uint8_t>(8, 0)}};
    // The rotation part is the identity, and the last row moves by 5, 6, 7, so a lost or
    // transposed translation shows in the result.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    p.entities = {{"_ENT", 0, {{0, 0, IgeMatrix(identity)}}}, {"CHPT", 1, {{0, 0, IgeMatrix(identity)}, {9, 516, {1, 2}}}}};
    for (uint8_t bound : {0, 1}) {
        std::vector<uint8_t> second = WriteIgePayload(p);
        second.insert(second.begin(), bound);
        emit(second);
        // The changes go to a copy because the wrapped seed below is written from p again and must
        // keep the second format and its first value of 535.
        IgePayload first = p;
        first.firstFormat = true;
        first.records[0].payload = IgeI32(514);
        std::vector<uint8_t> old = WriteIgePayload(first);
        old.insert(old.begin(), bound);
        emit(old);
        std::vector<uint8_t> wrapped = WrapIgeSave(WriteIgePayload(p));
        wrapped.insert(wrapped.begin(), bound);
        emit(wrapped);
    }
}
