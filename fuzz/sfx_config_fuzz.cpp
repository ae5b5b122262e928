// The collision effect configuration: its node tree, pair, variant, layer and range records
// loaded from the image, then a period of contact events matched and started against it.
#include "core/logger.h"
#include "physics/gs_physicsfx.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);
    GSPhysicsFX fx;
    fx.LoadFromImage(image.data(), uint32_t(image.size()));
    int bodies[8] = {};
    for (int32_t a = 0; a < GSPhysicsFX::kMaterials; ++a)
        for (int32_t kind = 0; kind < 3; kind += 2) {
            ContactFXEvent e;
            e.materialA = a;
            e.materialB = (a * 7) % GSPhysicsFX::kMaterials;
            e.kind = kind;
            e.energy = float(a) * 1.5f;
            e.massA = e.massB = float(a) * 100.0f;
            e.bodyA = reinterpret_cast<const Body*>(&bodies[a % 8]);
            e.bodyB = reinterpret_cast<const Body*>(&bodies[(a + kind) % 8]);
            fx.PushEvent(e);
        }
    fx.Update(0.0f, 0.1f);
    fx.Update(0.0f, 0.5f);
    const int active = fx.CountActiveSlots();
    fx.Release();
    return active > 32 ? 1 : 0;
}
