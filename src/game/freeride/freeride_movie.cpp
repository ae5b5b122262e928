/*
 * Passes free ride's sprite and variable calls on to a flash player; without a player the writes
 * do nothing and the queries answer false.
 */
#include "game/freeride/freeride_movie.h"

#include "flash/flash_player.h"

bool FreerideFlashMovie::HasSprite(const char* path)
{
    return player && player->HasSprite(path);
}

void FreerideFlashMovie::Show(const char* path, bool visible)
{
    if (player)
        player->ShowSprite(path, visible);
}

void FreerideFlashMovie::GotoLabel(const char* path, const char* label, bool play)
{
    // The player takes the label before the path, the reverse of this interface.
    if (player)
        player->GotoLabel(label, path, play);
}

void FreerideFlashMovie::SetInt(const char* path, int32_t value)
{
    if (player)
        player->SetVariableInt(path, value);
}

void FreerideFlashMovie::SetText(const char* path, const char* text)
{
    if (player)
        player->SetVariableString(path, text ? text : "");
}

void FreerideFlashMovie::SetTextRef(const char* path, const char* text)
{
    if (player)
        player->SetVariableStringRef(path, text ? text : "");
}

bool FreerideFlashMovie::GetText(const char* path, char* out, uint32_t capacity)
{
    // Emptied first, so the caller has a terminated string even without a player.
    if (capacity)
        out[0] = '\0';
    return player && player->GetVariableText(path, out, capacity);
}
