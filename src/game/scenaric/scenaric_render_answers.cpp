/*
 * Connects the render side's model bank hooks to the scenario service and its banks. The version
 * and bank list are read from the current service at each call, giving 0 and null without one,
 * while the four lookups only forward a reference to the bank passed in.
 */
#include "game/scenaric/scenaric_render_answers.h"

#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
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

// This and the three lookups below use the bank without a check, so callers must pass a valid one.
Render3DD* ScenaricBankScene(const ScenaricBank* bank, uint64_t reference)
{
    return bank->FindScene(reference);
}

Render3DG* ScenaricBankGeometry(const ScenaricBank* bank, uint64_t reference)
{
    return bank->FindGeometry(reference);
}

Render2DM* ScenaricBankMaterial(const ScenaricBank* bank, uint64_t reference)
{
    return bank->FindMaterial(reference);
}

Render2DB* ScenaricBankBitmap(const ScenaricBank* bank, uint64_t reference)
{
    return bank->FindBitmap(reference);
}

} // namespace

void InstallScenaricRenderAnswers()
{
    gModelBankHooks.formatVersion = &ScenaricBankFormatVersion;
    gModelBankHooks.registeredBanks = &ScenaricRegisteredBanks;
    gModelBankHooks.findScene = &ScenaricBankScene;
    gModelBankHooks.findGeometry = &ScenaricBankGeometry;
    gModelBankHooks.findMaterial = &ScenaricBankMaterial;
    gModelBankHooks.findBitmap = &ScenaricBankBitmap;
}
