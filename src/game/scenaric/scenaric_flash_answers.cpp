// The front end's sounds and screens read the scenario of the moment.
#include "game/scenaric/scenaric_flash_answers.h"

#include "flash/front_end_game.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"

namespace {

bool ScenarioPresent()
{
    return gpScenaric != nullptr;
}

// False means no service, no current spot or no record, and then neither output is written.
bool ScenarioCurrentSpotKinds(int32_t& kind, int32_t& subKind)
{
    // The sign is tested before the cast, since an index of -1 would otherwise ask for record
    // 4294967295.
    const uint8_t* spot = gpScenaric && gpScenaric->currentSpotIndex >= 0
                              ? gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex))
                              : nullptr;
    if (!spot)
        return false;
    kind = SpotData::Kind(spot);
    subKind = SpotData::SubKind(spot);
    return true;
}

void ScenarioWriteTutorialMovieFlags(FlashPlayer* movie)
{
    if (gpScenaric && movie)
        gpScenaric->GetTutorial().SetMovieFlags(movie);
}

} // namespace

// Only function addresses are stored, so a replaced or deleted service needs no reinstall as long
// as gpScenaric is kept current.
void InstallScenaricFlashAnswers()
{
    gFrontEndScenarioHooks =
        FrontEndScenarioHooks{&ScenarioPresent, &ScenarioCurrentSpotKinds, &ScenarioWriteTutorialMovieFlags};
}
