#pragma once
// MngSectorName: the district names of the island. The level's table names the district of
// every sector of the streaming grid; any subsystem asks which district a position lies in,
// and while the player drives the name of a district just entered is shown at the top right
// of the screen for five seconds in the font "KRV_BIG". Without a name the answer is "Zazi".

#include "game_system.h"

#include <cstdint>
#include <vector>

// What the district names ask of the screen fades above them. Unset: there is no fade
// manager, and a change of name waits.
struct SectorNameFadeHooks {
    // True when a new name may show now: a fade manager exists and the screen is not faded out.
    bool (*nameMayShow)() = nullptr;
};
extern SectorNameFadeHooks gSectorNameFadeHooks;

class MngSectorName : public Manager {
public:
    static constexpr const char* kNoName = "Zazi";
    // Display states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kFadingIn = 1;
    static constexpr int32_t kFadingOut = 2;
    static constexpr int32_t kHolding = 3;

    MngSectorName();
    ~MngSectorName() override;

    bool Init(EngineInstance* engineInstance) override;
    void Start() override;

    // The district at a world position: "Zazi" when unknown.
    const char* GetSectorName(float x, float y, float z) const;
    // Once per frame from the player-label manager, with the frame's game time step.
    void UpdateDisplay(float step);

    void SetEnabled(bool on) { enabled = on ? 1 : 0; }
    bool IsEnabled() const { return enabled != 0; }
    uint32_t GetNameCount() const { return nameCount; }
    const char* GetDisplayedName() const { return displayed; }
    const char* GetDisplayText() const { return text; }
    int32_t GetDisplayState() const { return state; }
    float GetDisplayTimer() const { return timer; }
    // The alpha the last frame drew the name with, -1 when it drew nothing.
    int32_t GetDrawnAlpha() const { return drawnAlpha; }

private:
    const char* NameAt(int32_t areaX, int32_t areaZ, int32_t sectorX, int32_t sectorZ) const;
    void DrawName(int32_t alpha);

    uint8_t enabled = 1;
    uint32_t nameCount = 0;
    std::vector<const char*> names;
    std::vector<const uint8_t*> rows;
    int32_t areasX = 0, areasZ = 0, sectorsPerArea = 0;
    const uint8_t* table = nullptr;
    uint32_t tableSize = 0;
    const char* displayed = nullptr;
    int32_t state = kIdle;
    float timer = 0.0f;
    float delay = 0.0f;
    char text[128] = {};
    int32_t drawnAlpha = -1;
};

inline MngSectorName* gpMngSectorName = nullptr;
