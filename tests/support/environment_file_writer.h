#pragma once
// Writers of the small level files the environment managers read: the power-line layout
// ("CPEN"/"LAYO") and a sector's power-line file ("SPEN"/"POST"/"LINK"), the road-panel font
// (".ppl" with "UVMP" and "LAYO") and the district name table.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PoleLayoutDesc {
    int32_t style = 0;
    std::vector<std::vector<float>> attachments; // x, y, z each
};
std::vector<uint8_t> WritePowerLineLayout(const std::vector<PoleLayoutDesc>& layouts);

struct PowerPostDesc {
    float x = 0, y = 0, z = 0;
    float rx = 0, ry = 0, rz = 0;
};
struct PowerLinkDesc {
    uint16_t postA = 0, layoutA = 0, postB = 0, layoutB = 0;
};
std::vector<uint8_t> WriteSectorPowerLines(const std::vector<PowerPostDesc>& posts,
                                           const std::vector<PowerLinkDesc>& links);

struct PanelGlyphDesc {
    uint16_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
struct PanelLineDesc {
    float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    uint8_t characters = 0;
};
std::vector<uint8_t> WritePanelFont(const std::vector<PanelGlyphDesc>& glyphs,
                                    const std::vector<std::vector<PanelLineDesc>>& layouts);

// A district table over an areasX x areasZ grid of areas of s x s sectors; `index(ax, az, sx, sz)`
// gives each sector's name index.
std::vector<uint8_t> WriteDistrictTable(const std::vector<std::string>& names, int32_t areasX, int32_t areasZ,
                                        int32_t sectorsPerArea, uint32_t (*index)(int32_t, int32_t, int32_t, int32_t));

} // namespace testsupport
