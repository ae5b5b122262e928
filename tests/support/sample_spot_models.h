#pragma once
// The sample folder's spot marker templates with models of their own flat colours, so that a
// picture of the window shows where free ride's markers stand.

#include <cstdint>
#include <vector>

namespace testsupport {

// The colours (0xRRGGBB) of the car dealer's marker and the hitch-hiker's marker.
inline constexpr uint32_t kSampleDealerMarkerColour = 0x20D0D0u;
inline constexpr uint32_t kSampleHikerMarkerColour = 0xD020D0u;

// "scenarics/Packs/pack_spots.bnk": the marker templates of a car dealer (1, -1) and of the
// roadside hitch-hiker (8, 6), each an upright plate in its colour.
std::vector<uint8_t> SampleSpotMarkerModelBank();

} // namespace testsupport
