// The pedestrian manager's check of a sector's navigation file: an image it accepts is
// registered and walked (exactly its bytes, so a read beyond them is caught); an image it
// refuses gives the empty mesh, which always registers.
#include "ai/ai_pedestrians.h"
#include "core/logger.h"
#include "game/mng_pedestrians.h"
#include "platform/debugger.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct PnavFuzzWorld {
    PnavFuzzWorld()
    {
        Sector& sector = streaming.GetSector(0);
        StreamingManager::WorldToCell(Vec4{100.0f, 0.0f, 100.0f, 1.0f}, &sector.cell);
        const Vec4 corner = StreamingManager::CellToWorld(sector.cell);
        sector.cornerX = int32_t(corner.x);
        sector.cornerZ = int32_t(corner.z);
        sector.state = Sector::kResident;
    }
    StreamingManager streaming;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    platform::SetDebuggerOutputForced(false);
    GetLogSettings().silent = true; // a refused mesh is logged
    static PnavFuzzWorld* world = new PnavFuzzWorld;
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
    // The system (600 walkers' records) is built once; each input starts it as new: no mesh
    // registered, an empty walk list, the first seed.
    static AiPedestrians* peds = [] {
        auto* made = new AiPedestrians;
        made->streaming = &world->streaming;
        return made;
    }();
    peds->randomState = AiPedestrians::kSeed;
    peds->visibleCount = peds->shownCount = 0;
    for (AiPedestrian*& shown : peds->displayed)
        shown = nullptr;
    peds->AllocatePool();
    const Sector* owner = &world->streaming.GetSector(0);
    if (!peds->RegisterNav(exact.get(), image.size(), owner))
        std::abort(); // what the manager accepts, the AI pedestrian system must take
    for (int32_t i = 0; i < 50; ++i)
        peds->Update(0.05f);
    for (int32_t i = 0; i < peds->WalkingCount(); ++i)
        if (AiPedestrian* p = peds->WalkingAt(i))
            (void)AiPedestrians::FindQuad(*peds->SlotOf(owner), p->Position());
    peds->RemovePedestrians(nullptr);
    peds->FreePool();
    for (uint32_t i = 0; i < 1; ++i)
        peds->ClearNavSlot(peds->SlotOf(&world->streaming.GetSector(i)));
    return 0;
}
