#pragma once
// Writers of the world details' inputs: the detail banks ("Details/*.bnk": 2DB and 2DM files
// of type 20) and the sectors' road-patch lists ("SPRP" / "ROPA").

#include "core/vec4.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

constexpr int16_t kDetailFileType = 20;
constexpr int16_t kDetail2DMSubtype = 2;
constexpr int16_t kDetail2DBSubtype = 3;
constexpr uint64_t kRoadPatchShader = 0x97ABE1891446886DULL;

// A 2DM of one material per name (its name key as the hashcode), each with one single-texture
// layer of the given kind and shader hashcode.
std::vector<uint8_t> WriteDetailMaterials(const std::vector<std::string>& names, uint64_t shader = 0x5151,
                                          uint32_t layerKind = 2);
// A 2DM of one material per (name, colour), each with one single-texture layer of kind 2 whose
// layer parameter 212 holds the colour in its first float (four floats, pixel stage).
std::vector<uint8_t> WritePedestrianMaterials(const std::vector<std::pair<std::string, float>>& materials);
// A scene file of one object and one instance of it with that hashcode.
std::vector<uint8_t> WritePedestrianScene(uint64_t instanceHashcode);
// A detail bank: `bitmaps` 2DB files and the 2DM of the names.
std::vector<uint8_t> WriteDetailBank(const std::vector<std::string>& materialNames, uint32_t bitmaps = 1,
                                     uint64_t shader = 0x5151, uint32_t layerKind = 2);
// "RoadPatch.bnk": one bitmap and the base material of kind 2 with the road-patch shader.
std::vector<uint8_t> WriteRoadPatchBank(uint64_t shader = kRoadPatchShader);

struct RoadPatchSpec {
    Vec4 corners[4] = {}; // sector-relative c0 to c3
    uint16_t cell = 0;
    uint8_t layer = 0;
};
// A patch list: the 48-byte header and 80-byte records; the count field may lie.
std::vector<uint8_t> WriteRoadPatchList(const std::vector<RoadPatchSpec>& patches,
                                        std::optional<int32_t> countOverride = {});
// A patch square of side 2 whose c3 corner lies at the point.
RoadPatchSpec RoadPatchAt(float x, float y, float z, uint16_t cell = 0, uint8_t layer = 0);

} // namespace testsupport
