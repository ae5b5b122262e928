// The world's population inside a whole start: the engine started in-process in the sample
// folder (in a child process of its own) has its four world details and the pedestrian bank
// loaded, and a pedestrian display dresses the sample's male model.
#include "krv_instance.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "system/ka_sys.h"
#include "world/details/gs_details.h"
#include "world/gs_pedestrians.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

int PopulationLoadsAtTheStart(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpDetails || gpDetails->GetDetailCount() != 4)
        return 12;
    for (const uint32_t id : {DetailId("ropa"), DetailId("bird"), DetailId("papr"), DetailId("part")}) {
        const KRVDetail* detail = gpDetails->FindDetail(id);
        if (!detail || !detail->IsLoaded())
            return 13;
    }
    if (!gpPedestrians)
        return 14;
    AvatarCommonBnk& bank = gpPedestrians->GetBank();
    if (!bank.IsContentLoaded() || bank.GetSceneCount(0) != 1 || !bank.GetSkeleton(0) || !bank.GetSkeleton(1) ||
        !bank.GetSharedMaterials().IsBound())
        return 15;
    PedestrianDisplay* display = gpPedestrians->AcquireDisplay(0);
    if (!display)
        return 16;
    gpPedestrians->SpawnDisplay(display, PedestrianDescription{});
    if (!display->instance || display->instance->hashcode != testsupport::kSamplePedestrianModel)
        return 17;
    gpPedestrians->ReleaseDisplay(display);
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(PopulationStart, TheFourDetailsAndThePedestrianBankLoadInTheSampleFolder)
{
    testsupport::ExpectSampleFolderChildSucceeds(&PopulationLoadsAtTheStart);
}
