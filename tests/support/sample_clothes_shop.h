#pragma once
// The sample's clothes shop of the brand TORVEL: its spot in the island's spot table, its
// interior (the shop's intro and loop with the catalogue's camera, place and poses), and the
// catalogue's heel layer.

#include "support/spot_table_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The shop row's name, whose key is the spot's key; the spot's code is its first eight letters.
inline constexpr const char* kSampleClothesShopName = "SHP_TORVEL";
// The interior the shop's spot leads to ("I" and the code after its first letter).
inline constexpr const char* kSampleClothesShopInterior = "EURO/BNK/Interior/IHP_TORV.bnk";
// The shop's spot cinematics.
inline constexpr const char* kSampleClothesShopIntro = "C_INTRO_I";
inline constexpr const char* kSampleClothesShopLoop = "C_INT_L";

// An avatar room's scenario bank: its cinematics, the catalogue's intro ("C_INTRO") and head
// ("C_head") cameras, the place the avatars stand at ("_ENT") and the room's poses 12 to 18
// ("Anims"), each a clip of the bank on the sample skeleton; the clips are keyed from
// `poseKeys` + pose, the four entities from `entityKeys` on.
std::vector<uint8_t> SampleAvatarRoomBank(const std::vector<std::string>& cinematics, uint64_t poseKeys, uint64_t entityKeys);

// The shop's spot (kind 3), 300 m beside the island position (x, z): no sector places it, so
// only entering it (or a test) makes it current.
MainSpot SampleClothesShopSpot(float x, float z);

// The career's owned clothes, as its avatar section's block holds them: colours 0 and 2 of
// the man's top (clothe 11) of the three the shop sells.
std::vector<uint8_t> SampleCareerOwnedClothes();

// Writes the shop's interior and the heel layer's bank into the game folder at `root`.
bool WriteSampleClothesShop(const std::filesystem::path& root);

} // namespace testsupport
