#pragma once
// The radio's panel in the HUD movie: the station's logo drawn into the sprite
// "/HUD/radio/radio_lure", the station or track text scrolled through "/:RadioTitle", and
// "/:RadioVolume", "/:RadioStatus" and the panel's frames kept in step with the volume. The
// logos come from "Frontend/AllRes/RadioLogo.bnk".

#include "filesystem/bank.h"

#include <cstdint>
#include <memory>

class RadioHud;
class Render2DB;
class Render2DM;
struct Material;

class RadioDisplay {
public:
    static constexpr size_t kTextSize = 256;
    static constexpr float kScrollStep = 0.3f;

    // Loads the logos (through the file and boot sources; null: the program's) and
    // registers the logo's render hook.
    RadioDisplay(RadioHud& hud, BankFileSource* files = nullptr, BankBootSource* boot = nullptr);
    ~RadioDisplay();
    RadioDisplay(const RadioDisplay&) = delete;
    RadioDisplay& operator=(const RadioDisplay&) = delete;

    // Fed by the radio every frame, in this order.
    void SetTitle(const char* text);
    void SetStation(const char* name);
    void SetVolume(float value);
    void Update(float dt);

    void ResetScroll();
    void SetVisibleLength(int32_t characters) { visibleLength = characters; }
    void SetTitleVariable(const char* name);
    // 1 loops the text round, 0 moves it back and forth.
    void SetScrollMode(int32_t mode) { scrollMode = mode; }

    // The logo's draw hook.
    void DrawLogo(void* drawList);

    Material* GetCurrentLogo() const { return currentLogo; }
    Render2DM* GetLogoMaterials() const { return logoMaterials.get(); }
    uint32_t GetLogoBitmapCount() const { return bitmapCount; }
    const char* GetVisibleText() const { return visible; }
    bool IsLoaded() const { return loaded; }

private:
    void LoadLogos(BankFileSource* files, BankBootSource* boot);
    void RebuildScrollText();
    void AskForRadioPage();

    RadioHud& hud;
    Bank logoBank;
    bool loaded = false;
    std::unique_ptr<Render2DM> logoMaterials;
    std::unique_ptr<Render2DB[]> logoBitmaps;
    uint32_t bitmapCount = 0;
    Material* currentLogo = nullptr;
    char station[kTextSize] = {};
    char titleVariable[32] = {};
    char title[kTextSize] = {};
    char scrollText[kTextSize] = {};
    char visible[kTextSize] = {};
    int32_t visibleLength = 12;
    float scrollTimer = kScrollStep;
    int32_t scrollMode = 1;
    int32_t scrollPosition = -1;
    int32_t scrollDirection = 1;
    float volume = 0.0f;
    bool dirty = false;
    // A change asked for the radio page while the menu could not open (the start's fade, a
    // cutscene): the page opens once the menu can, instead of the change going unseen.
    bool pageWanted = false;
};
