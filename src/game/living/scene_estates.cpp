/*
 * Load picks a bank for the active game mode, opens the interior on it only when the read
 * succeeds, and Close shuts the interior before unloading the bank it was opened on.
 */
#include "game/living/scene_estates.h"

#include "filesystem/file_settings.h"
#include "krv_instance.h"

SceneEstates::SceneEstates() = default;

SceneEstates::~SceneEstates() = default;

void SceneEstates::Load()
{
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    bankPath = SceneInterior::GetBankPath(mode);
    if (bankPath.empty())
        bankPath = GetFileServiceSettings().ResourceRoot() + kDefaultBank;
    if (SceneInterior::LoadBank(bank, bankPath))
        interior.Open(&bank, false, 0);
}

void SceneEstates::Close()
{
    interior.Close();
    bank.Unload();
}

void SceneEstates::Update()
{
    interior.Update();
}
