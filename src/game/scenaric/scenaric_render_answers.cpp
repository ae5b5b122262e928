#include "game/scenaric/scenaric_render_answers.h"

#include "game/scenaric/gs_scenaric.h"
#include "render/model_bank_hooks.h"

namespace {

uint32_t ScenaricBankFormatVersion()
{
    return gpScenaric ? gpScenaric->formatVersion : 0;
}

const std::vector<ScenaricBank*>* ScenaricRegisteredBanks()
{
    return gpScenaric ? &gpScenaric->registeredBanks : nullptr;
}

} // namespace

void InstallScenaricRenderAnswers()
{
    gModelBankHooks.formatVersion = &ScenaricBankFormatVersion;
    gModelBankHooks.registeredBanks = &ScenaricRegisteredBanks;
}
