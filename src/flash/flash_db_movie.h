#pragma once
// A movie as the database's front-end strings see it: its integer variables, the texts it
// binds without copying, and the texts with tokens that the localised-text manager expands.

#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/mng_flash_localize.h"

class FlashDbMovie : public DbMovie {
public:
    explicit FlashDbMovie(FlashPlayer* movie) : player(movie) {}
    int32_t GetVariableInt(const char* name) override { return player ? player->GetVariableInt(name) : 0; }
    void BindVariable(const char* name, const char* text) override
    {
        if (player)
            player->SetVariableStringRef(name, text);
    }
    // Only a text that takes no arguments: there are none to give it here.
    void SetLocalizedText(const char* name, const char* text) override
    {
        if (player && gpMngFlashLocalize && MngFlashLocalize::CountArguments(text) == 0)
            gpMngFlashLocalize->SetVariableText(player, text, name, nullptr);
    }

private:
    FlashPlayer* player = nullptr;
};
