#pragma once
// The first-person walk's cursor as the sample folder carries it: a 2DB of 32 x 32 A8R8G8B8
// pixels, a white ring on transparent ground.

#include <cstdint>
#include <vector>

namespace testsupport {

std::vector<uint8_t> WriteRingCursor2DB(uint16_t size = 32);

} // namespace testsupport
