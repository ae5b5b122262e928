/*
 * Builds binary files in memory for tests: material files, a one-object scene, a bank of bitmaps
 * with their materials, and a list of road patches. The material and scene functions fill a spec
 * and return the bytes of the shared writers, while the patch list is laid out by hand. Inside a
 * bank, materials find their bitmaps only through the key of the bitmap's name, so both sides must
 * build that name alike.
 */
#include "support/detail_bank_writer.h"

#include "core/name_hash.h"
#include "support/bnk_writer.h"
#include "support/render_file_writer.h"

#include <cstring>

namespace testsupport {

// Each name adds one slot set, one layer and one material, so all three sit at index i and refer
// to each other by it.
std::vector<uint8_t> WriteDetailMaterials(const std::vector<std::string>& names, uint64_t shader,
                                          uint32_t layerKind)
{
    Native2DMSpec spec;
    for (size_t i = 0; i < names.size(); ++i) {
        Native2DMSlotSet set;
        set.slots.resize(1);
        // Must match the name WriteDetailBank gives bitmap i. With more names than bitmaps, the
        // later materials point at keys the bank has no bitmap for.
        set.slots[0].hashcode = ComputeNameKey(("detail_bitmap_" + std::to_string(i)).c_str());
        spec.sets.push_back(set);
        Native2DMLayer layer;
        layer.kind = layerKind;
        layer.parameterHashcode = shader;
        layer.sets = {int(i)};
        spec.layers.push_back(layer);
        spec.materials.push_back({ComputeNameKey(names[i].c_str()), {int(i)}, {}, {}});
    }
    return WriteNative2DM(spec).bytes;
}

std::vector<uint8_t> WritePedestrianMaterials(const std::vector<std::pair<std::string, float>>& materials)
{
    Native2DMSpec spec;
    for (size_t i = 0; i < materials.size(); ++i) {
        Native2DMSlotSet set;
        set.slots.resize(1);
        set.slots[0].hashcode = ComputeNameKey(("pedestrian_bitmap_" + std::to_string(i)).c_str());
        spec.sets.push_back(set);
        Native2DMLayer layer;
        layer.kind = 2;
        layer.parameterHashcode = 0x5151;
        layer.sets = {int(i)};
        // The pair's number becomes the first component only: 0.5 gives {0.5, 0, 0, 1}, stored as
        // 16 raw bytes.
        const float colour[4] = {materials[i].second, 0.0f, 0.0f, 1.0f};
        std::vector<uint8_t> data(16);
        std::memcpy(data.data(), colour, 16);
        layer.parameters = {{212, 2, 1, data}};
        spec.layers.push_back(layer);
        spec.materials.push_back({ComputeNameKey(materials[i].first.c_str()), {int(i)}, {}, {}});
    }
    return WriteNative2DM(spec).bytes;
}

std::vector<uint8_t> WritePedestrianScene(uint64_t instanceHashcode)
{
    Native3DDSpec spec;
    spec.objects.resize(1);
    Native3DDInstance instance;
    instance.hashcode = instanceHashcode;
    instance.levels = {{0, 100.0f}};
    spec.instances = {instance};
    return WriteNative3DD(spec).bytes;
}

std::vector<uint8_t> WriteDetailBank(const std::vector<std::string>& materialNames, uint32_t bitmaps, uint64_t shader,
                                     uint32_t layerKind)
{
    std::vector<BnkEntrySpec> entries;
    for (uint32_t i = 0; i < bitmaps; ++i) {
        Bitmap2DBSpec bitmap;
        bitmap.name = "detail_bitmap_" + std::to_string(i);
        entries.push_back({"Details\\bitmap" + std::to_string(i) + ".2db", kDetailFileType, kDetail2DBSubtype,
                           Write2DB(bitmap)});
    }
    entries.push_back({"Details\\materials.2dm", kDetailFileType, kDetail2DMSubtype,
                       WriteDetailMaterials(materialNames, shader, layerKind)});
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteRoadPatchBank(uint64_t shader)
{
    return WriteDetailBank({"ROADPATCH"}, 1, shader, 2);
}

std::vector<uint8_t> WriteRoadPatchList(const std::vector<RoadPatchSpec>& patches, std::optional<int32_t> countOverride)
{
    // A 48-byte header, then 80 bytes per patch; bytes not written below stay zero. Two patches
    // take 208 bytes, the second starting at 128 with its cell at 202 and its layer at 204.
    std::vector<uint8_t> out(48 + 80 * patches.size(), 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    put16(0, 1);
    put16(2, 1);
    put32(12, 0x50525053);
    put32(16, 0x41504F52);
    // The override changes just the stored count, not the size, so a test can make a list whose
    // header disagrees with its records.
    put32(32, uint32_t(countOverride.value_or(int32_t(patches.size()))));
    for (size_t i = 0; i < patches.size(); ++i) {
        const size_t at = 48 + 80 * i;
        for (int c = 0; c < 4; ++c) {
            const float xyz[3] = {patches[i].corners[c].x, patches[i].corners[c].y, patches[i].corners[c].z};
            // Three floats per corner fill the record's first 48 bytes; the fourth component is
            // dropped.
            std::memcpy(out.data() + at + 12 * c, xyz, 12);
        }
        put16(at + 74, patches[i].cell);
        out[at + 76] = patches[i].layer;
    }
    return out;
}

// A flat 2 by 2 square at height y, with (x, z) as its lowest corner, not its centre. For x 10, z
// 20 the corners run (10, 22), (12, 22), (12, 20), (10, 20).
RoadPatchSpec RoadPatchAt(float x, float y, float z, uint16_t cell, uint8_t layer)
{
    RoadPatchSpec p;
    p.corners[0] = {x, y, z + 2.0f, 0.0f};
    p.corners[1] = {x + 2.0f, y, z + 2.0f, 0.0f};
    p.corners[2] = {x + 2.0f, y, z, 0.0f};
    p.corners[3] = {x, y, z, 0.0f};
    p.cell = cell;
    p.layer = layer;
    return p;
}

} // namespace testsupport
