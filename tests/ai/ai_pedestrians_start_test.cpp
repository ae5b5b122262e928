// The AI pedestrians inside a whole start: the engine started in-process in the sample folder
// (in a child process of its own) runs free ride; a mesh generated around the start and
// registered for the resident sector there gets its walkers, which walk for 10 s of frames,
// with a display selection every frame, without ever leaving the mesh.
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "support/pednav_writer.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

int PedestriansWalkTheStartSector(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    if (!dynamic_cast<GameModeWorld*>(mode.get()) || !gpWorld || !gpAI || !gpStreamingManager)
        return 12;
    if (!gpAI->pedestrians.PoolAllocated())
        return 13;
    testsupport::SampleModeRun run(*mode, *engine.instance);
    run.Start();
    const Vec4 start = gpWorld->GetStartLocation().row[3];
    Sector* sector = nullptr;
    for (int32_t i = 0; i < 600 && !sector; ++i) {
        run.Frame();
        Sector* found = gpStreamingManager->FindSectorAt(start);
        sector = found && found->state == Sector::kResident ? found : nullptr;
    }
    if (!sector)
        return 14;
    // 8 x 4 quads of 3 m around the start, in the sector's own coordinates.
    const Vec4 corner = sector->Corner();
    const float x0 = std::clamp(start.x - corner.x - 12.0f, 1.0f, 740.0f);
    const float z0 = std::clamp(start.z - corner.z - 6.0f, 1.0f, 750.0f);
    const std::vector<uint8_t> mesh =
        testsupport::WritePednav(testsupport::PednavQuadGrid(8, 4, 3.0f, x0, z0, start.y, 8, 96));
    AiPedestrians& peds = gpAI->pedestrians;
    const int32_t before = peds.WalkingCount();
    AiPedestrianNavSlot* slot = peds.RegisterNav(mesh.data(), mesh.size(), sector);
    if (!slot)
        return 15;
    if (peds.WalkingCount() != before + 32)
        return 16;
    std::vector<AiPedestrian*> walkers;
    std::vector<Vec4> first;
    for (int32_t i = 0; i < peds.WalkingCount(); ++i) {
        AiPedestrian* p = peds.WalkingAt(i);
        if (p->slot == slot) {
            walkers.push_back(p);
            first.push_back(p->Position());
        }
    }
    if (walkers.size() != 32)
        return 17;
    int32_t moved = 0;
    for (int32_t frame = 0; frame < 600; ++frame) {
        run.Frame();
        peds.Update(1.0f / 60.0f);
        peds.SelectDisplayed();
        for (const AiPedestrian* p : walkers)
            if (p->slot != slot || AiPedestrians::FindQuad(*slot, p->Position()) < 0) {
                std::printf("walker off the mesh at frame %d: (%.2f, %.2f)\n", frame, double(p->Position().x),
                            double(p->Position().z));
                return 18;
            }
    }
    for (size_t i = 0; i < walkers.size(); ++i) {
        const float dx = walkers[i]->Position().x - first[i].x, dz = walkers[i]->Position().z - first[i].z;
        moved += std::sqrt(dx * dx + dz * dz) > 0.5f ? 1 : 0;
    }
    std::printf("%d of 32 walkers moved; %d visible, %d shown\n", moved, peds.visibleCount, peds.shownCount);
    if (moved < 16)
        return 19;
    peds.RemovePedestrians(sector);
    peds.ClearNavSlot(slot);
    if (peds.WalkingCount() != before)
        return 20;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(AiPedestriansStart, AGeneratedMeshOfTheStartSectorGetsWalkersThatStayOnIt)
{
    testsupport::ExpectSampleFolderChildSucceeds(&PedestriansWalkTheStartSector);
}
