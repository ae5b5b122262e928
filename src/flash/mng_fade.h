#pragma once
// MngFade: darkens or uncovers the whole screen between scenes with a full-screen quad of
// one colour whose alpha runs over a given time, drawn under or over the user interface;
// a completion runs when the fade ends. While a mode asks for it, it also puts up the
// waiting screen during the fade.

#include "game_system.h"

#include <cstdint>
#include <functional>
#include <memory>

class DrawList;

class MngFade : public Manager {
public:
    static constexpr uint32_t kFlagRunning = 1u << 0;
    static constexpr uint32_t kFlagBefore2D = 1u << 1; // under the user interface
    static constexpr uint32_t kFlagFadeIn = 1u << 2;
    static constexpr uint32_t kFlagHoldOpaque = 1u << 3;
    static constexpr uint8_t kWaitingWanted = 1u << 0;
    static constexpr uint8_t kWaitingShown = 1u << 1;
    static constexpr uint32_t kSceneBefore2D = 73;
    static constexpr uint32_t kSceneAfter2D = 75;

    MngFade();
    ~MngFade() override;

    const char* GetName() const override { return "MngFade"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    // Takes the flags unchanged (the caller sets the running bit and chooses the others);
    // a fade under way is replaced and its completion dropped.
    void StartFade(uint32_t newFlags, float seconds, std::function<void()> done);
    void ClearCompletion() { completion = nullptr; }
    bool IsFading() const { return (flags & kFlagRunning) != 0; }
    // The alpha the quad was built with this frame, -1 when none was built.
    int32_t DrawnAlpha() const { return drawnAlpha; }
    DrawList* GetFadeList() const { return fadeList.get(); }

    uint8_t colour[4] = {};
    uint32_t flags = kFlagBefore2D | kFlagFadeIn;
    float duration = 1.0f;
    std::function<void()> completion;
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float elapsed = 0.0f;
    uint8_t waitingFlags = 0;
    // Bit 0: the rental timer returns a car to its shop behind this fade.
    uint32_t flags2 = 0;

private:
    void BuildQuad(uint8_t alpha);

    std::unique_ptr<DrawList> fadeList;
    std::unique_ptr<DrawList> logoList;
    int32_t drawnAlpha = -1;
};

// Creates a fade or logo list: 2D vertices of one colour (and one texture coordinate set
// when asked), 16-bit indices, rebuilt every frame. False when the list could not be made.
bool CreateFadeDrawList(DrawList& list, uint32_t primitives, uint32_t vertices, bool texCoords, const char* name);

// The fade manager of the running scene mode (null between scene modes).
inline MngFade* gpMngFade = nullptr;
