#pragma once
// A picture bank of the map screens: one material of that name over one bitmap "picture", or,
// without a name, the bitmap alone (a bank that ends without its material).

#include <cstdint>
#include <vector>

namespace testsupport {

std::vector<uint8_t> WritePictureBank(const char* material);

} // namespace testsupport
