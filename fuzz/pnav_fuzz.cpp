// The pedestrian manager's check of a sector's navigation file: an image it accepts is
// registered and walked (exactly its bytes, so a read beyond them is caught); an image it
// refuses gives the empty mesh, which always registers.
#include "game/mng_pedestrians.h"
#include "pedestrian_fuzz_world.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    PedestrianFuzzWorld& world = PedestrianFuzzWorld::Get(1);
    AiPedestrians& peds = world.peds;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    std::vector<uint8_t> image;
    if (PedestrianNavIsSound(bytes.get(), size))
        image.assign(bytes.get(), bytes.get() + size);
    else
        image = PedestrianEmptyNav();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
    std::memcpy(exact.get(), image.data(), image.size());
    world.Begin();
    const Sector* owner = world.SectorAt(0);
    if (!peds.RegisterNav(exact.get(), image.size(), owner))
        std::abort(); // what the manager accepts, the AI pedestrian system must take
    for (int32_t i = 0; i < 50; ++i)
        peds.Update(0.05f);
    for (int32_t i = 0; i < peds.WalkingCount(); ++i)
        if (AiPedestrian* p = peds.WalkingAt(i))
            (void)AiPedestrians::FindQuad(*peds.SlotOf(owner), p->Position());
    world.End();
    return 0;
}
