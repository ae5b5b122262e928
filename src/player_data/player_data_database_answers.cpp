// The database asks the player for the language and the garage, and tells it of every load.
#include "player_data/player_data_database_answers.h"

#include "database/database_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"

void InstallPlayerDataDatabaseAnswers()
{
    DatabasePlayerHooks& hooks = gDatabasePlayerHooks;
    hooks.languageCode = []() -> std::string {
        const char* code = gpPlayerData ? gpPlayerData->GetLanguageCode() : nullptr;
        return code ? code : "";
    };
    hooks.setLanguage = [](const char* code) {
        if (gpPlayerData)
            gpPlayerData->SetLanguage(code);
    };
    hooks.garageCarIds = [] {
        std::vector<uint32_t> ids;
        if (!gpGarage)
            return ids;
        for (uint32_t s = 0; s < Garage::kSlots; ++s)
            if (gpGarage->slots[s].IsValid())
                ids.push_back(gpGarage->slots[s].GetCarId());
        return ids;
    };
    // The achievements are built from the rows just read, once per profile.
    hooks.tablesLoaded = [] {
        if (gpPlayerData && gpPlayerData->Get() && gpPlayerData->Get()->GetAchievements().Checks().empty())
            gpPlayerData->Get()->GetAchievements().Build();
    };
}

void RemovePlayerDataDatabaseAnswers()
{
    gDatabasePlayerHooks = DatabasePlayerHooks{};
}
