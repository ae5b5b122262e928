#pragma once
// What the radio needs of the interface around it: the HUD movie's variables, frames and
// sprites, the in-game menu and its radio page, the world mode's blocking state, the Flash
// service's render hooks, 2D file collection and image quads. The program's answer works
// over the HUD's FlashPlayer; tests record the calls.

#include <cstddef>
#include <cstdint>

class FileCollection2D;
class FlashDrawTarget;
class FlashPlayer;
struct FlashRenderState;
struct Material;

// What the driving HUD lends the radio's program interface: its movie and the textured quad
// of the movie pictures (uv and rect as left, top, right, bottom). Null while no HUD exists.
struct RadioHudHooks {
    FlashPlayer* (*hudMovie)() = nullptr;
    void (*drawImageQuad)(FlashDrawTarget* list, FlashRenderState* state, const float uv[4],
                          const float rect[4]) = nullptr;
};
RadioHudHooks& GetRadioHudHooks();

// The driving HUD's in-game menu (the menu fills it while it exists): whether it can open, its
// page and state, and opening a page. Null while no menu exists: never available, page and
// state 0.
struct RadioMenuHooks {
    bool (*menuAvailable)() = nullptr;
    int32_t (*menuPage)() = nullptr;
    int32_t (*menuState)() = nullptr;
    void (*openMenu)(int32_t page) = nullptr;
};
RadioMenuHooks& GetRadioMenuHooks();

class RadioHud {
public:
    static constexpr int32_t kRadioPage = 2;
    static constexpr int32_t kMenuFullyOpen = 2;

    virtual ~RadioHud() = default;

    // The HUD manager's movie exists.
    virtual bool HasHudMovie() = 0;
    virtual void SetVariableInt(const char* variable, int32_t value) = 0;
    virtual void SetVariableString(const char* variable, const char* text) = 0;
    // Binds the variable to a buffer the caller keeps alive.
    virtual void SetVariableStringRef(const char* variable, const char* text) = 0;
    // False when the variable is missing.
    virtual bool GetVariableText(const char* variable, char* buffer, size_t capacity) = 0;
    virtual void GotoLabel(const char* label, const char* sprite, bool play) = 0;
    virtual void GotoFrame(const char* sprite, int32_t frame, bool play) = 0;
    // The sprite's rectangle (x, y, width, height) in screen units; false without the sprite.
    virtual bool GetSpriteRect(const char* sprite, float rect[4]) = 0;

    // The running world mode reports its blocking state.
    virtual bool IsWorldBlocking() = 0;

    // The in-game menu: available (its movie shown, not blocked), its page (0 none), its
    // state (2 fully open); opening a page that is open keeps it open longer.
    virtual bool IsMenuAvailable() = 0;
    virtual int32_t GetMenuPage() = 0;
    virtual int32_t GetMenuState() = 0;
    virtual void OpenMenu(int32_t page) = 0;

    // A hook called with the movie's 2D draw list while the HUD draws the named sprite.
    using DrawHook = void (*)(void* drawList, void* user);
    virtual void RegisterRenderHook(const char* name, DrawHook hook, void* user) = 0;
    virtual void UnregisterRenderHook(DrawHook hook) = 0;
    // The Flash service's 2D file collection; null when there is none.
    virtual FileCollection2D* GetCollection2D() = 0;
    // One opaque white textured quad (texture 0,0 to 1,1) over the rectangle.
    virtual void DrawImageQuad(void* drawList, Material* material, const float rect[4]) = 0;
};

// The program's radio HUD; tests install their own (null: the program's again).
RadioHud& GetRadioHud();
void SetRadioHud(RadioHud* hud);
