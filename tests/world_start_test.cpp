// The world service inside a whole start: the engine started in-process in the sample folder
// (in a child process of its own) streams the level around the default start, and after a few
// frames the seven sectors there are resident and the ground under the start has the height
// the sample island was generated with.
#include "krv_instance.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/test_deadline.h"
#include "support/world_bank_writer.h"
#include "system/ka_sys.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

int WorldStreamsTheStart(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    if (!gpWorld || !gpWorld->GetStreamingManager() || !gpWorld->IsLevelLoaded())
        return 12;
    StreamingManager& manager = *gpWorld->GetStreamingManager();
    const Vec4 start = gpWorld->GetStartLocation().row[3];
    auto resident = [&manager] {
        uint32_t n = 0;
        for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s)
            n += manager.GetSector(s).state == Sector::kResident;
        return n;
    };
    // The resource worker loads the sectors beside the frames, at its own pace.
    int frame = 0;
    testsupport::WaitUntil("seven resident sectors around the start", [&] {
        instance.Update(1.0f / 60.0f, float(frame++) / 60.0f);
        return resident() >= 7;
    }, std::chrono::microseconds(0));
    if (resident() != 7)
        return 13;
    if (!gpWorld->IsAreaLoaded(start, true, true))
        return 14;
    const float expected = testsupport::IslandHeight(start.x, start.z);
    if (!(std::fabs(GetGroundHeight(start) - expected) < 0.01f))
        return 15;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(WorldStart, TheSevenSectorsAtTheStartBecomeResidentWithTheirHeights)
{
    testsupport::ExpectSampleFolderChildSucceeds(&WorldStreamsTheStart);
}
