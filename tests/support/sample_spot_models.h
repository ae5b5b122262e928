#pragma once
// The sample folder's spot marker templates with models of their own flat colours, so that a
// picture of the window shows where free ride's markers stand.

#include <cstdint>
#include <vector>

namespace testsupport {

// The colours (0xRRGGBB) of the car dealer's marker and the hitch-hiker's marker.
inline constexpr uint32_t kSampleDealerMarkerColour = 0x20D0D0u;
inline constexpr uint32_t kSampleHikerMarkerColour = 0xD020D0u;
// The colour of the car dealer's own scenery, which its spot bank streams in.
inline constexpr uint32_t kSampleDealerSceneryColour = 0xE08040u;

struct ScenarioBankSpec;

// "scenarics/Packs/pack_spots.bnk": the marker templates of a car dealer (1, -1) and of the
// roadside hitch-hiker (8, 6), each a board in its colour on two posts.
std::vector<uint8_t> SampleSpotMarkerModelBank();

// Joins the dealer's scenery to its spot bank: a hierarchy whose one node holds an upright plate
// in the scenery's colour beyond the spot and to its left (the marker stands on the spot itself),
// its geometry file named by the bank's scenery record.
void AddSampleDealerScenery(ScenarioBankSpec& bank);

} // namespace testsupport
