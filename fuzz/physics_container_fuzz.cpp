// Physics containers of the retail collision blobs: the header and section checks, every
// region, and the mecha section the container locates.
#include "core/logger.h"
#include "physics/havok/havok_container.h"
#include "physics/physics_factory.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    // An exact copy, so that reads past the input are caught.
    std::vector<uint8_t> blob(data, data + size);
    PhysicsContainer container;
    if (!container.Parse(blob.empty() ? nullptr : blob.data(), uint32_t(blob.size())))
        return 0;
    uint64_t keys = 0;
    for (int32_t i = -1; i <= int32_t(container.regionCount); ++i)
        keys += container.GetRegion(i).key;
    if (container.havok)
        keys += container.havok[container.havokSize - 1];
    if (container.side)
        keys += container.side[container.sideSize - 1];
    FactoryContent content;
    ParseMechaBuffer(container, container.regionCount, content);
    return keys == 1 ? 1 : 0;
}
