// The car-state service inside a whole start: the engine started in-process in the sample
// folder (in a child process of its own) updates the car states right before the car
// displays, so that the displays show this frame's car states.
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/gs_brand_car.h"
#include "krv_instance.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int CarStateUpdatesBeforeTheCarDisplay(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    if (!gpCarState || !gpCarDisplay || !gpBrandCar)
        return 12;
    const std::vector<GameSystem*>& list = instance.GetUpdateList();
    auto named = [&](const char* name) {
        return std::find_if(list.begin(), list.end(), [&](GameSystem* s) { return std::strcmp(s->GetName(), name) == 0; });
    };
    const auto state = named("CAR_STATE");
    const auto display = named("Service : CarDisplay");
    if (state == list.end() || display == list.end())
        return 13;
    if (state + 1 != display || *state != gpCarState || *display != gpCarDisplay)
        return 14;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(CarStateStart, TheCarStatesUpdateRightBeforeTheCarDisplays)
{
    testsupport::ExpectSampleFolderChildSucceeds(&CarStateUpdatesBeforeTheCarDisplay);
}
