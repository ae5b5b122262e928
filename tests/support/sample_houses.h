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
// "C_INTRO_SHORT" the living room plays after a boot, the login or the demo, the realtor's
// outside tour "C_VTOUR_E", the removal "C_REMOVAL" after a purchase and the car place
// "PosCarRemoval" (kSampleRemovalOffset in x and z from the spot) where free ride starts then,
// and the car place "PosCarParking", where free ride puts the car when the player leaves the
// house: by default at the island's default start (the world's x and z; facing -z as it does).
inline constexpr float kSampleRemovalOffset[2] = {6.0f, -8.0f};
std::vector<uint8_t> SampleHouseSpotBank();
std::vector<uint8_t> SampleHouseSpotBank(float parkingX, float parkingZ);
// The island house's living room ("L" and its code after its first letter): its intro
// "C_INTRO", its loop "C_INT_L" and the realtor's tour "C_VTOUR_L".
std::vector<uint8_t> SampleHouseLivingRoomBank();
// The island's realtor agency ("I" and its code after its first letter): the purchase's
// "C_BUY_HOUSE".
std::vector<uint8_t> SampleAgencyInteriorBank();

} // namespace testsupport
