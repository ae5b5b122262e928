#pragma once
// Writers of the shared world resources' files for tests: FX banks of bitmaps, materials,
// geometry and scenes by (type, subtype); the earth globe bank with its "HAWAII" hierarchy
// and "EARTH" node; font banks of "IFontDesc1.1" descriptor streams with their page material
// and bitmaps; and the files of a complete set that installs.

#include "support/bnk_writer.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A small bitmap bank entry of that type (subtype 3), named `name` (its hashcode the name key
// unless given).
BnkEntrySpec FxBitmapEntry(int16_t type, const std::string& name, uint64_t hashcode = 0);
// A one-material 2DM entry (subtype 2) whose materials carry the hashcodes.
BnkEntrySpec FxMaterialEntry(int16_t type, const std::string& path, const std::vector<uint64_t>& materials);

// The earth bank: a bitmap, a material, an empty geometry file and a scene whose hierarchy
// "HAWAII" has the node "EARTH" below it.
std::vector<uint8_t> WriteEarthBank();

struct FontDescriptorSpec {
    std::string entryName;    // e.g. "Fonts\\krv_pc.fnt"
    std::string fontName;     // e.g. "KRV_PC"
    std::string materialName; // the page material it names
    std::vector<std::array<int32_t, 8>> glyphs;
    int32_t countOverride = -1; // a count other than the glyphs written (>= 0: that count)
    bool countGiven = false;
};
// One descriptor stream.
std::vector<uint8_t> WriteFontDescriptor(const FontDescriptorSpec& spec);
// A font bank: the page material first (when named), then the bitmaps, then the descriptors.
std::vector<uint8_t> WriteFontBank(const std::vector<FontDescriptorSpec>& fonts,
                                   const std::vector<std::string>& pageMaterials, uint32_t bitmapCount);

// A sky bank ("FX/dome.bnk", "FX/clouds.bnk"): bitmaps by name, one material "SKY" of
// `materialSlots` texture slots and one 16-byte parameter that every instance draws with,
// and a scene of hierarchies (nodes in depth-first order, node 0 the root, each named and
// hashed by its name; the hierarchy takes its root's name). The root of the first hierarchy
// gets a geometry of one triangle list when positions are given (three floats each, with two
// floats of texture coordinates each; another `uvFormat` writes the texture coordinates as
// that format).
struct SkyNodeSpec {
    std::string name;
    int parent = -1; // index of the parent node within the hierarchy
    float position[3] = {0, 0, 0};
};
struct SkyBankSpec {
    std::vector<std::vector<SkyNodeSpec>> hierarchies;
    std::vector<std::string> bitmaps;
    // Solid colours (0xAARRGGBB) of the first bitmaps; the others keep the writer's pattern.
    std::vector<uint32_t> bitmapColours;
    uint32_t materialSlots = 2;
    std::vector<float> positions;
    std::vector<float> uvs;
    uint8_t uvFormat = 12;
    // The primitive count the dome's object claims (damaged files: more than it has).
    uint32_t objectPrimitives = 1;
    // The vertex count the primitive claims (0: the positions'; damaged files: more).
    uint32_t vertexCountOverride = 0;
};
std::vector<uint8_t> WriteSkyBank(const SkyBankSpec& spec);

// The files (path below the resource root → bytes) with which every failing holder loads.
std::map<std::string, std::vector<uint8_t>> WorldResourceFiles();

} // namespace testsupport
