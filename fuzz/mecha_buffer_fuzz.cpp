// The mecha section of a physics container: records of parts and links with their optional
// extra block, read against a region table whose kinds come from the first input byte.
#include "core/logger.h"
#include "physics/havok/havok_container.h"
#include "physics/physics_factory.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    const uint8_t kinds = data[0];
    ++data, --size;
    // A container of four regions (kind 1 or 3 by the bits of the first byte), the rest as
    // its mecha section.
    constexpr uint32_t kRegions = 4;
    std::vector<uint8_t> blob(32 + 32 * kRegions + size, 0);
    blob[0] = blob[1] = 2;
    blob[2] = kRegions;
    const uint32_t mechaSize = uint32_t(size);
    std::memcpy(blob.data() + 4, &mechaSize, 4);
    for (uint32_t i = 0; i < kRegions; ++i) {
        uint8_t* r = blob.data() + 32 + 32 * i;
        r[0] = uint8_t(i + 1);
        r[12] = (kinds >> i) & 1 ? 1 : 3;
    }
    if (size)
        std::memcpy(blob.data() + 32 + 32 * kRegions, data, size);
    PhysicsContainer container;
    if (!container.Parse(blob.data(), uint32_t(blob.size())))
        return 0;
    FactoryContent content;
    ParseMechaBuffer(container, container.regionCount, content);
    size_t links = 0;
    for (const Mecha& mecha : content.mechas)
        for (const MechaPart& part : mecha.parts)
            links += part.links.size();
    return links == size_t(-1) ? 1 : 0;
}
