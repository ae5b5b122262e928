#pragma once
// Writers of the player's save files in their retail forms, for tests: "ProfileList.dat"
// (little-endian), and the big-endian kaStore images of "commondt.sav" and of the career's
// misc, item-table and ranking sections, written field by field on ByteWriter; the save
// files' block-by-block XTEA encipher.

#include "support/byte_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Per name its uint16 length and bytes, then 0xFFFF and the default key.
std::vector<uint8_t> ProfileListFile(const std::vector<std::string>& names, uint64_t defaultKey);
// The key of a profile name: the low 16 bits of its CRC-32.
uint64_t ProfileKey(const std::string& name);

// Enciphers every whole 8-byte block on its own after padding to a multiple of 8.
void EncipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);
void DecipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);

} // namespace testsupport
