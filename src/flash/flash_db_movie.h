#pragma once
// A movie as the database's front-end strings see it: its integer variables and the texts
// it binds without copying.

#include "database/gs_database.h"
#include "flash/flash_player.h"

class FlashDbMovie : public DbMovie {
public:
    explicit FlashDbMovie(FlashPlayer* movie) : player(movie) {}
    int32_t GetVariableInt(const char* name) override { return player ? player->GetVariableInt(name) : 0; }
    void BindVariable(const char* name, const char* text) override
    {
        if (player)
            player->SetVariableStringRef(name, text);
    }

private:
    FlashPlayer* player = nullptr;
};
