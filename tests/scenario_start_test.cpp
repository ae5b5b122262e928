// The scenario service inside a whole start: the engine started in-process in the sample
// folder (in a child process of its own) has the island's nine banks and the world actors
// ready, the whoosh installed, the level's spot table attached with its records, and the
// aircraft spawned from the aircraft banks.
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "krv_instance.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "world/gs_aircraft.h"
#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

int ScenarioLoadsAtTheStart(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpScenaric)
        return 12;
    GSScenaric& s = *gpScenaric;
    for (const ScenaricBank* bank : {s.worldBank, s.cinematicsBank, s.extraChallengeBank, s.pedestrianBank,
                                     s.aircraftBank, s.boatBank, s.worldAircraftBank, s.worldBoatBank, s.spotsBank})
        if (!bank || !bank->IsReady())
            return 13;
    if (!s.wooshSample || !s.wooshClient)
        return 14; // "Woosh disabled"
    if (!gpWorld || !gpWorld->IsLevelLoaded())
        return 15;
    if (!s.worldActorsBank->IsReady() || !s.worldLifeSetBank->IsReady())
        return 16;
    if (s.GetSpotTables().world.count == 0)
        return 17;
    if (!gpAircraft)
        return 18;
    // The aircraft spawn from the two aircraft banks (the sample's are empty: no group yet).
    gpAircraft->Spawn();
    if (!gpAircraft->IsSpawned())
        return 19;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(ScenarioStart, TheBanksTheSpotTableAndTheWhooshOfTheSampleFolder)
{
    testsupport::ExpectSampleFolderChildSucceeds(&ScenarioLoadsAtTheStart);
}
