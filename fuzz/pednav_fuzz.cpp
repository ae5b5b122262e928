// Pedestrian navigation meshes: read and registered for a resident sector, populated, walked
// for 50 steps of a tenth of a second (with its own mesh and an empty one beside it) and one
// display selection.
#include "ai/ai_pedestrians.h"
#include "core/logger.h"
#include "platform/debugger.h"
#include "render/camera/camera.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct PednavFuzzWorld {
    PednavFuzzWorld()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            Sector& sector = streaming.GetSector(i);
            StreamingManager::WorldToCell(Vec4{100.0f + 768.0f * float(i), 0.0f, 100.0f, 1.0f}, &sector.cell);
            const Vec4 corner = StreamingManager::CellToWorld(sector.cell);
            sector.cornerX = int32_t(corner.x);
            sector.cornerZ = int32_t(corner.z);
            sector.state = Sector::kResident;
        }
        camera.SetFieldOfView(1.2f);
        camera.SetAspectRatio(1.0f);
        camera.LookAt(Vec4{384.0f, 2.0f, -50.0f, 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{384.0f, 0.0f, 384.0f, 1.0f});
    }
    StreamingManager streaming;
    Camera camera;
};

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
    platform::SetDebuggerOutputForced(false);
    GetLogSettings().silent = true; // a refused mesh is logged
    static PednavFuzzWorld* world = new PednavFuzzWorld;
    // Exactly the input's bytes, so that a read beyond them is caught.
    std::unique_ptr<uint8_t[]> mesh(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(mesh.get(), data, size);
    static const std::vector<uint8_t> empty = PednavFuzzEmptyMesh();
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
    AiPedestrianNavSlot* slot = peds->RegisterNav(mesh.get(), size, &world->streaming.GetSector(0));
    if (!peds->RegisterNav(empty.data(), empty.size(), &world->streaming.GetSector(1)))
        std::abort();
    if (slot) {
        for (int32_t i = 0; i < 50; ++i)
            peds->Update(0.1f);
        peds->SelectDisplayed(&world->camera);
        if (peds->shownCount > AiPedestrians::kMaxDisplay - 1 || peds->WalkingCount() > AiPedestrians::kPerMesh)
            std::abort();
    }
    peds->RemovePedestrians(nullptr);
    peds->FreePool();
    for (uint32_t i = 0; i < 2; ++i)
        peds->ClearNavSlot(peds->SlotOf(&world->streaming.GetSector(i)));
    return 0;
}
