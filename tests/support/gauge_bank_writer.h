#pragma once
// Gauge banks of the driving HUD: a material file (2DM) whose materials carry the given names,
// bitmap files (2DB) and the gauge token text, each entry told apart by type and subtype.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GaugeBankSpec {
    std::vector<std::string> materials = {"NEEDLE", "INT_RPM", "EXT_RPM", "INT_KMH", "INT_MPH"};
    bool withMaterialFile = true;
    uint32_t bitmaps = 1;
    std::string tokens;
};

std::vector<uint8_t> WriteGaugeBank(const GaugeBankSpec& spec);

} // namespace testsupport
