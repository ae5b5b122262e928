#pragma once
// Writers of vehicle banks for tests: a car's bank with its render files, UV animations,
// collision blob and enciphered car data; the shared car bank ("Common_car.bnk") and the
// colours bank ("colors.bnk"); and the career save's car description record.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class kaStore;

namespace testsupport {

struct VehicleBankSpec {
    uint32_t bitmaps = 0;      // render files (type 9, subtype 3)
    uint32_t badBitmaps = 0;   // entries of that kind that do not bind
    uint32_t uvAnimations = 0; // type 9, subtype 15
    bool geometry = false;     // a 3DG without primitives (type 9, subtype 1)
    std::vector<uint8_t> geometryFile; // that entry's file as given, when not empty (in place of `geometry`)
    std::vector<uint8_t> collision; // type 9, subtype 4, when not empty
    std::vector<uint8_t> carData;   // type 11, subtype 1 (plain), when not empty
    const uint32_t* dataKey = nullptr; // enciphers the car data in the chained form
    uint32_t padding = 0;      // one extra entry of this many bytes
    // The display's material file (type 9, subtype 2) and scene file (type 9, subtype 0),
    // when not empty (see vehicle_scene_writer for the named trees of the displays).
    std::vector<uint8_t> materials;
    std::vector<uint8_t> scene;
};
std::vector<uint8_t> WriteVehicleBank(const VehicleBankSpec& spec = {});

// The common car bank: bitmaps (type 14, subtype 3) and material files (type 9, subtype 2).
std::vector<uint8_t> WriteCommonCarBank(uint32_t bitmaps, uint32_t materialFiles);

// One paint material of the colours bank: its first layer's shader hashcode (none: no
// layer) and parameters (id -> floats).
struct PaintMaterialSpec {
    uint64_t hashcode = 0;
    uint64_t shader = 0;
    bool layer = true;
    std::map<uint32_t, std::vector<float>> parameters;
};
// The colours bank: one material file (type 14, subtype 2) unless withMaterialFile is false.
// `slots` gives the texture slot names of a material's layer set by its hashcode (none: no set).
std::vector<uint8_t> WriteColoursBank(const std::vector<PaintMaterialSpec>& materials, bool withMaterialFile = true,
                                      const std::map<uint64_t, std::vector<std::string>>& slots = {});

// The fields of a car description record in store order (the enciphered words as stored).
struct CarDescRecordSpec {
    uint32_t serial = 0;
    uint32_t carIdWords[2] = {};
    uint8_t state = 0;
    uint64_t pack = 0;
    uint32_t valueWords[2] = {};
    int32_t paintMode = 0;
    uint8_t colour = 255, rim = 255, interior = 255;
    uint8_t customColours[16] = {};
    int32_t extraInt = 0;
    float extraFloat = 0.0f;
    double extraDouble = 0.0;
};
void PushCarDescRecord(kaStore& store, const CarDescRecordSpec& spec);

} // namespace testsupport
