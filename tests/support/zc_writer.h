#pragma once
// Writer of .zc compressed files for tests: the magic, the big-endian size, then one zlib
// stream per 64 KiB chunk behind its big-endian u16 length.

#include <cstdint>
#include <vector>

namespace testsupport {

// declaredSize: the size written in the head (-1: the data's size); chunkSize <= 65536.
std::vector<uint8_t> WriteZc(const std::vector<uint8_t>& data, int64_t declaredSize = -1, uint32_t chunkSize = 65536);

} // namespace testsupport
