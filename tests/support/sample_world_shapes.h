#pragma once
// The shapes of the sample island and its car, so that a picture of free ride shows where the
// car drives: the roads of the island's road network in asphalt with a dashed middle line, a
// grass ground, buildings (boxes with window façades) in the blocks round the start, trees and
// lamp posts along the start's road, a signpost at each spot the streets lead to, and the car
// itself (body, cabin, windows, four dark wheels, rear lights).

#include "support/render_file_writer.h"
#include "support/road_network_writer.h"
#include "support/shaded_mesh.h"

#include <cstdint>
#include <vector>

namespace testsupport {

// The grass's middle colour (its texels lie within 23 of it in each channel).
inline constexpr uint32_t kSampleGrassColour = 0x4FA73Fu;

// The island's textures, 16 x 16 A8R8G8B8 bitmaps: the ground's grass, the roads' asphalt
// (its middle line dashed along v, one dash every 8 m) and the buildings' façade (two windows a
// 4 m tile). Their hashcodes name them in the sector's materials.
constexpr uint64_t kSampleGrassTexture = 0x5E6A5500ull, kSampleRoadTexture = 0x5E6A5501ull,
                   kSampleFacadeTexture = 0x5E6A5502ull;
Bitmap2DBSpec SampleWorldTexture(uint64_t hashcode);

// The colours (0xRRGGBB) of the signposts' boards at the spots, brightest on the face turned to
// the road: the house, the realtor agency, the car rental and the challenge.
inline constexpr uint32_t kSampleHouseSignColour = 0xF0D020u, kSampleAgencySignColour = 0x3070F0u,
                          kSampleRentalSignColour = 0x30C040u, kSampleChallengeSignColour = 0xF03030u;
// The buildings' colours (the façade texture's wall is near white): lit tops, darker sides.
inline constexpr uint32_t kSampleBuildingColours[4] = {0xE8D8B8u, 0xC8D0E0u, 0xE0C0A0u, 0xD8D8D8u};

struct SampleWorldShapes {
    ShadedMesh ground;    // drawn with the grass texture
    ShadedMesh roads;     // drawn with the road texture
    ShadedMesh buildings; // drawn with the façade texture
    ShadedMesh props;     // untextured: trees, lamp posts, signposts
};
// The shapes round a position (the start), in metres relative to it on x and z and at the
// ground's own heights on y: a grass field 1.4 km across a little under the ground (where the
// height map would show, which the sample's shader table cannot draw), the roads of `network`
// on it (its pieces 8 m wide, its junctions' areas), the buildings, the trees and lamps along
// the start's road and the spots' signposts.
SampleWorldShapes SampleIslandShapes(const RoadNetworkSpec& network, float x, float z);

// The car seen from behind: its mesh in the car's own frame (x to its left, y up from the
// ground, z forward), in metres. Its paint is the sample's world grey (kSampleWorldGrey), in
// which its top and rear show.
inline constexpr uint32_t kSampleCarPaintColour = 0x808080u;
ShadedMesh SampleCarMesh();
// The car's geometry file: that mesh under the hashcode, drawn with material 0 of its node's bank.
std::vector<uint8_t> WriteSampleCarGeometry(uint64_t hashcode);

} // namespace testsupport
