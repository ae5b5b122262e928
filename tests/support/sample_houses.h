#pragma once
// The sample folder's house interiors: the banks the house modes open in the sample's starts.

#include <cstdint>
#include <vector>

namespace testsupport {

// The default garage ("GPH_L3A"): its shop data lists three car places side by side, each a
// positional camera with its camera child and a camera path of its own.
std::vector<uint8_t> SampleGarageBank();
// The market's showroom ("IEtrade"): its shop data lists four car places, with the showroom's
// cinematics "C_INTRO", "C_INT_L", "C_CAR" and "C_CAR_BACK" and the weather descriptor
// "IETRADE".
std::vector<uint8_t> SampleShowroomInteriorBank();
// The island house's spot bank ("Level/Level_0/Spots/" and its code): the short intro
// "C_INTRO_SHORT" the living room plays after a boot, the login or the demo.
std::vector<uint8_t> SampleHouseSpotBank();
// The island house's living room ("L" and its code after its first letter): its intro
// "C_INTRO" and its loop "C_INT_L".
std::vector<uint8_t> SampleHouseLivingRoomBank();

} // namespace testsupport
