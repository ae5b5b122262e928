#pragma once
// A career page of the home movie: the news page and the album's statistics pages write a
// career record through the movie's variables and sprite labels.

#include "flash/flash_player.h"
#include "player_data/career_movie.h"

class FlashCareerMovie : public CareerMovie {
public:
    explicit FlashCareerMovie(FlashPlayer* player) : movie(player) {}
    void SetVariable(const char* name, const char* value) override { movie->SetVariableString(name, value); }
    void BindVariable(const char* name, const char* text) override { movie->SetVariableStringRef(name, text); }
    void SendSpriteLabel(const char* path, const char* label) override { movie->GotoLabel(label, path, false); }
    FlashPlayer* GetPlayer() const { return movie; }

private:
    FlashPlayer* movie;
};
