/*
 * Builds the bytes of vehicle banks in memory from small specs. Each bank writer collects entries,
 * a path with its type, subtype and file bytes, and ends by handing the list to WriteBnk. The
 * material files inside are described as lists of layers, slot sets and materials that refer to
 * each other by index. The car description record goes another way: it is pushed field by field
 * into a store the caller owns.
 */
#include "support/vehicle_bank_writer.h"

#include "core/ka_store.h"
#include "core/name_hash.h"
#include "support/bnk_writer.h"
#include "support/render_file_writer.h"
#include "support/xtea_cipher.h"

#include <cstring>
#include <string>

namespace testsupport {

namespace {

std::vector<uint8_t> VbwBitmap(uint32_t n)
{
    Bitmap2DBSpec spec;
    spec.name = "VBMAP" + std::to_string(n);
    return Write2DB(spec);
}

std::vector<uint8_t> VbwFloats(const std::vector<float>& values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    if (!bytes.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    // Rounds up to whole 16-byte rows, the added bytes being zero: five floats are 20 bytes and
    // become 32. An empty list still gives one row of 16 zero bytes, so no parameter is left
    // without data.
    bytes.resize((bytes.size() + 15) / 16 * 16 + (bytes.empty() ? 16 : 0));
    return bytes;
}

} // namespace

std::vector<uint8_t> WriteVehicleBank(const VehicleBankSpec& spec)
{
    std::vector<BnkEntrySpec> entries;
    for (uint32_t i = 0; i < spec.bitmaps; ++i)
        entries.push_back({"Car/bitmap" + std::to_string(i) + ".2db", 9, 3, VbwBitmap(i)});
    for (uint32_t i = 0; i < spec.badBitmaps; ++i)
        entries.push_back({"Car/broken" + std::to_string(i) + ".2db", 9, 3, std::vector<uint8_t>(24, 0xAB)});
    for (uint32_t i = 0; i < spec.uvAnimations; ++i)
        entries.push_back({"Car/anim" + std::to_string(i) + ".uva", 9, 15, WriteSimpleUva(0x7700 + i)});
    // A given file wins over the geometry flag, so the bank never holds two body.3dg entries.
    if (!spec.geometryFile.empty()) {
        entries.push_back({"Car/body.3dg", 9, 1, spec.geometryFile});
    } else if (spec.geometry) {
        Native3DGSpec geometry;
        geometry.geometries.push_back({0x3D6, RenderTag("GEOM"), {}});
        entries.push_back({"Car/body.3dg", 9, 1, WriteNative3DG(geometry).bytes});
    }
    if (!spec.collision.empty())
        entries.push_back({"Car/collision.hkx", 9, 4, spec.collision});
    if (!spec.carData.empty()) {
        // Enciphering works in place, so it runs on a copy and the spec keeps its plain bytes. No
        // padding is added here.
        std::vector<uint8_t> data = spec.carData;
        if (spec.dataKey)
            ChainEncipher(data, spec.dataKey);
        entries.push_back({"Car/car.dat", 11, 1, data});
    }
    if (!spec.materials.empty())
        entries.push_back({"Car/materials.2dm", 9, 2, spec.materials});
    if (!spec.scene.empty())
        entries.push_back({"Car/scene.3dd", 9, 0, spec.scene});
    if (spec.padding)
        entries.push_back({"Car/padding.bin", 1, 1, std::vector<uint8_t>(spec.padding, 0x5A)});
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteCommonCarBank(uint32_t bitmaps, uint32_t materialFiles)
{
    std::vector<BnkEntrySpec> entries;
    for (uint32_t i = 0; i < bitmaps; ++i)
        entries.push_back({"Common/bitmap" + std::to_string(i) + ".2db", 14, 3, VbwBitmap(i)});
    for (uint32_t i = 0; i < materialFiles; ++i) {
        Native2DMSpec spec;
        Native2DMLayer layer;
        layer.parameterHashcode = 0x4242;
        spec.layers = {layer};
        // Each file gets one material on its one layer, with a hashcode of its own: the third
        // file, i = 2, holds 0x9002.
        spec.materials = {{0x9000ull + i, {0}, {}, {}}};
        entries.push_back({"Common/materials" + std::to_string(i) + ".2dm", 9, 2, WriteNative2DM(spec).bytes});
    }
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteColoursBank(const std::vector<PaintMaterialSpec>& materials, bool withMaterialFile,
                                      const std::map<uint64_t, std::vector<std::string>>& slots)
{
    std::vector<BnkEntrySpec> entries;
    if (withMaterialFile) {
        Native2DMSpec spec;
        for (const PaintMaterialSpec& m : materials) {
            Native2DMMaterial material;
            material.hashcode = m.hashcode;
            if (m.layer) {
                Native2DMLayer layer;
                layer.parameterHashcode = m.shader;
                for (const auto& [id, values] : m.parameters)
                    layer.parameters.push_back({id, 0, 0, VbwFloats(values)});
                // Slots are looked up by the material's hashcode, so names given for a material
                // without a layer are never written.
                if (auto named = slots.find(m.hashcode); named != slots.end()) {
                    Native2DMSlotSet set;
                    for (const std::string& name : named->second)
                        set.slots.push_back({ComputeNameKey(name.c_str()), ComputeNameKey((name + "_T").c_str())});
                    // The index is taken before the push, so it is the place the set is about to
                    // get; the layer index below follows the same rule.
                    layer.sets = {int(spec.sets.size())};
                    spec.sets.push_back(set);
                }
                material.layers = {int(spec.layers.size())};
                spec.layers.push_back(layer);
            }
            spec.materials.push_back(material);
        }
        entries.push_back({"Colors/colors.2dm", 14, 2, WriteNative2DM(spec).bytes});
    }
    // Written in both cases, so a bank without the material file still has an entry.
    entries.push_back({"Colors/readme.txt", 1, 1, std::vector<uint8_t>{'c', 'o', 'l'}});
    return WriteBnk(entries);
}

// The order and width of the pushes are the record's layout, so a field moved or widened here
// shifts every field after it. The signed fields pass through uint32_t with their bits unchanged:
// a paintMode of -1 goes in as 0xFFFFFFFF.
void PushCarDescRecord(kaStore& store, const CarDescRecordSpec& s)
{
    store.push_int(s.serial);
    store.push_int(s.carIdWords[0]);
    store.push_int(s.carIdWords[1]);
    store.push_byte(s.state);
    store.push_ulonglong(s.pack);
    store.push_int(s.valueWords[0]);
    store.push_int(s.valueWords[1]);
    store.push_int(uint32_t(s.paintMode));
    store.push_byte(s.colour);
    store.push_byte(s.rim);
    store.push_byte(s.interior);
    for (uint8_t b : s.customColours)
        store.push_byte(b);
    store.push_int(uint32_t(s.extraInt));
    store.push_float(s.extraFloat);
    store.push_double(s.extraDouble);
}

} // namespace testsupport
