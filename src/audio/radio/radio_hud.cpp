// The program's radio HUD over the HUD's FlashPlayer. The HUD manager, the in-game menu, the
// world mode and the Flash service (its named render hooks and 2D collection) are not part
// of the program yet: until they are, there is no HUD movie and no menu, so the panel stays
// hidden while the radio itself plays.
#include "audio/radio/radio_hud.h"

#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"

namespace {

class ProgramRadioHud final : public RadioHud {
public:
    bool HasHudMovie() override { return HudMovie() != nullptr; }
    void SetVariableInt(const char* variable, int32_t value) override
    {
        if (FlashPlayer* movie = HudMovie())
            movie->SetVariableInt(variable, value);
    }
    void SetVariableString(const char* variable, const char* text) override
    {
        if (FlashPlayer* movie = HudMovie())
            movie->SetVariableString(variable, text);
    }
    void SetVariableStringRef(const char* variable, const char* text) override
    {
        if (FlashPlayer* movie = HudMovie())
            movie->SetVariableStringRef(variable, text);
    }
    bool GetVariableText(const char* variable, char* buffer, size_t capacity) override
    {
        FlashPlayer* movie = HudMovie();
        return movie && movie->GetVariableText(variable, buffer, capacity);
    }
    void GotoLabel(const char* label, const char* sprite, bool play) override
    {
        if (FlashPlayer* movie = HudMovie())
            movie->GotoLabel(label, sprite, play);
    }
    void GotoFrame(const char* sprite, int32_t frame, bool play) override
    {
        if (FlashPlayer* movie = HudMovie())
            movie->GotoFrame(frame, sprite, play);
    }
    bool GetSpriteRect(const char* sprite, float rect[4]) override
    {
        FlashPlayer* movie = HudMovie();
        FlashSpriteRef ref;
        if (!movie || !movie->HasSprite(sprite) || !movie->GetSprite(sprite, ref))
            return false;
        ref.GetMatrix(53, rect);
        return true;
    }

    bool IsWorldBlocking() override
    {
        UNIMPLEMENTED_ONCE(); // GameModeWorld's blocking flag
        return false;
    }
    bool IsMenuAvailable() override
    {
        UNIMPLEMENTED_ONCE(); // MngInGameMenu availability
        return false;
    }
    int32_t GetMenuPage() override { return 0; }
    int32_t GetMenuState() override { return 0; }
    void OpenMenu(int32_t) override
    {
        UNIMPLEMENTED_ONCE(); // MngInGameMenu::Open
    }

    void RegisterRenderHook(const char*, DrawHook, void*) override
    {
        UNIMPLEMENTED_ONCE(); // FlashRenderHooks::Register
    }
    void UnregisterRenderHook(DrawHook) override {}
    FileCollection2D* GetCollection2D() override
    {
        UNIMPLEMENTED_ONCE(); // the Flash service's 2D file collection
        return nullptr;
    }
    void DrawImageQuad(void*, Material*, const float*) override
    {
        UNIMPLEMENTED_ONCE(); // DrawList::SetMaterial, DrawList::SetColor, DrawFlashImageQuad
    }

private:
    static FlashPlayer* HudMovie()
    {
        UNIMPLEMENTED_ONCE(); // MngHud's movie
        return nullptr;
    }
};

RadioHud* gRadioHudOverride = nullptr;

} // namespace

RadioHud& GetRadioHud()
{
    static ProgramRadioHud program;
    return gRadioHudOverride ? *gRadioHudOverride : program;
}

void SetRadioHud(RadioHud* hud)
{
    gRadioHudOverride = hud;
}
