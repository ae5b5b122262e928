// Havok packfiles of the retail collision data: the header and section tables, pointer and
// class lookups at the first offsets of the data, both conversions and the rescale of every
// converted body.
#include "core/logger.h"
#include "physics/havok/havok_packfile.h"
#include "physics/havok/havok_to_jolt.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    std::vector<uint8_t> blob(data, data + size);
    HavokScene scene;
    if (!scene.Parse(blob.empty() ? nullptr : blob.data(), uint32_t(blob.size())))
        return 0;
    int64_t sum = 0;
    for (int32_t offset = -4; offset < 256; offset += 4) {
        sum += scene.ResolvePointer(offset);
        if (const char* name = scene.GetClassName(offset))
            sum += int64_t(std::strlen(name));
        sum += scene.GetRegionIndex(offset);
    }
    std::vector<FactoryBody> bodies;
    HavokToJolt::ConvertBodies(scene, bodies);
    std::vector<FactoryConstraintLink> links;
    HavokToJolt::ConvertConstraints(scene, links);
    for (const FactoryBody& body : bodies) {
        for (const Vec4& scale : {Vec4{2, 1, 3, 0}, Vec4{0, -1, 1e30f, 0}})
            if (HavokToJolt::RescaleBodyShape(body, scale))
                ++sum;
    }
    return sum == 1 ? 1 : 0;
}
