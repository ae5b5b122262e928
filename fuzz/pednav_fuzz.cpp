// Pedestrian navigation meshes: read and registered for a resident sector, populated, walked
// for 50 steps of a tenth of a second (with its own mesh and an empty one beside it) and one
// display selection.
#include "pedestrian_fuzz_world.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The empty mesh of a sector without a file.
std::vector<uint8_t> PednavFuzzEmptyMesh()
{
    std::vector<uint8_t> bytes(96, 0);
    const uint32_t one = 1, size = 768;
    std::memcpy(bytes.data() + 64, &one, 4);
    std::memcpy(bytes.data() + 68, &size, 4);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    PedestrianFuzzWorld& world = PedestrianFuzzWorld::Get(2);
    AiPedestrians& peds = world.peds;
    // Exactly the input's bytes, so that a read beyond them is caught.
    std::unique_ptr<uint8_t[]> mesh(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(mesh.get(), data, size);
    static const std::vector<uint8_t>& empty = *new std::vector<uint8_t>(PednavFuzzEmptyMesh());
    world.Begin();
    AiPedestrianNavSlot* slot = peds.RegisterNav(mesh.get(), size, world.SectorAt(0));
    if (!peds.RegisterNav(empty.data(), empty.size(), world.SectorAt(1)))
        std::abort();
    if (slot) {
        for (int32_t i = 0; i < 50; ++i)
            peds.Update(0.1f);
        peds.SelectDisplayed(&world.camera);
        if (peds.shownCount > AiPedestrians::kMaxDisplay - 1 || peds.WalkingCount() > AiPedestrians::kPerMesh)
            std::abort();
    }
    world.End();
    return 0;
}
