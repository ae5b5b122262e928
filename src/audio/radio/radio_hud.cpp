// The program's radio HUD over the HUD's FlashPlayer, which the driving HUD lends through
// the radio's hooks. The in-game menu and the world mode's blocking state are not part of
// the program yet: until they are, there is no menu. The panel's draw hook sits in the
// Flash service's render hooks and its logos in the service's 2D file collection.
#include "audio/radio/radio_hud.h"

#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The draw state of the render hook being called: the quads draw at its depth.
FlashRenderState* gRadioHudDrawState = nullptr;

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

    // No world mode places the blocking flag that would hold the radio's display back (the
    // README's "What it does not do yet"): the display always follows.
    bool IsWorldBlocking() override { return false; }
    bool IsMenuAvailable() override
    {
        const auto& hooks = GetRadioMenuHooks();
        return hooks.menuAvailable && hooks.menuAvailable();
    }
    int32_t GetMenuPage() override
    {
        const auto& hooks = GetRadioMenuHooks();
        return hooks.menuPage ? hooks.menuPage() : 0;
    }
    int32_t GetMenuState() override
    {
        const auto& hooks = GetRadioMenuHooks();
        return hooks.menuState ? hooks.menuState() : 0;
    }
    void OpenMenu(int32_t page) override
    {
        if (const auto& hooks = GetRadioMenuHooks(); hooks.openMenu)
            hooks.openMenu(page);
    }

    // The Flash hooks call back with their own arguments: each radio hook is kept with its
    // user data and name, and the Flash table calls it through RadioHudHookCall.
    void RegisterRenderHook(const char* name, DrawHook hook, void* user) override
    {
        auto binding = std::make_unique<Binding>();
        binding->hook = hook;
        binding->user = user;
        binding->name = name ? name : "";
        gFlashRenderHooks.Register(binding->name.c_str(), &RadioHudHookCall, binding.get());
        bindings.push_back(std::move(binding));
    }
    void UnregisterRenderHook(DrawHook hook) override
    {
        for (auto it = bindings.begin(); it != bindings.end();) {
            if ((*it)->hook == hook) {
                gFlashRenderHooks.UnregisterOne(&RadioHudHookCall, (*it)->name.c_str());
                it = bindings.erase(it);
            } else {
                ++it;
            }
        }
    }
    FileCollection2D* GetCollection2D() override { return gpFlash ? gpFlash->GetCollection2D() : nullptr; }
    void DrawImageQuad(void* drawList, Material* material, const float* rect) override
    {
        RadioHudHooks& hooks = GetRadioHudHooks();
        auto* list = static_cast<FlashDrawTarget*>(drawList);
        if (!list || !material || !rect || !hooks.drawImageQuad || !gRadioHudDrawState)
            return;
        list->SetMaterial(material);
        list->SetColor(0, 0xFFFFFFFFu);
        const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        const float corners[4] = {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
        hooks.drawImageQuad(list, gRadioHudDrawState, uv, corners);
    }

private:
    struct Binding {
        DrawHook hook = nullptr;
        void* user = nullptr;
        std::string name;
    };

    static void RadioHudHookCall(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                                 const char*)
    {
        const Binding* binding = static_cast<const Binding*>(user);
        gRadioHudDrawState = state;
        binding->hook(context, binding->user);
        gRadioHudDrawState = nullptr;
    }

    static FlashPlayer* HudMovie()
    {
        RadioHudHooks& hooks = GetRadioHudHooks();
        return hooks.hudMovie ? hooks.hudMovie() : nullptr;
    }

    std::vector<std::unique_ptr<Binding>> bindings;
};

RadioHud* gRadioHudOverride = nullptr;

} // namespace

RadioHudHooks& GetRadioHudHooks()
{
    static RadioHudHooks hooks;
    return hooks;
}

RadioMenuHooks& GetRadioMenuHooks()
{
    static RadioMenuHooks hooks;
    return hooks;
}

RadioHud& GetRadioHud()
{
    static ProgramRadioHud program;
    return gRadioHudOverride ? *gRadioHudOverride : program;
}

void SetRadioHud(RadioHud* hud)
{
    gRadioHudOverride = hud;
}
