#pragma once
// MngFlashCounter: the number a counter of a movie shows (a price, an amount, a quantity).
// The movie's clip describes the range and the look; the movie tells the manager through the
// code "gaug" when the counter gains or loses focus and when an arrow is clicked; while it
// has focus, a held direction repeats steps with acceleration.

#include "game_system.h"

#include <cstdint>
#include <string>

class FlashPlayer;

class MngFlashCounter : public Manager {
public:
    static constexpr uint8_t kFlagMoney = 1u << 0;
    static constexpr uint8_t kFlagFocused = 1u << 1;
    static constexpr uint8_t kFlagStopPlayed = 1u << 2;
    static constexpr uint8_t kFlagMoveSound = 1u << 3;
    static constexpr uint8_t kFlagLeftHeld = 1u << 4;
    static constexpr uint8_t kFlagRightHeld = 1u << 5;
    static constexpr uint8_t kFlagVertical = 1u << 6;

    // What the frame's input says; the manager reads the devices unless a test gives it.
    struct Input {
        bool decrease = false;
        bool increase = false;
        bool wheelUp = false;
        bool wheelDown = false;
        bool buttonDown = false;
    };

    MngFlashCounter();
    ~MngFlashCounter() override;

    const char* GetName() const override { return "MngFlashCounter"; }
    void Update(float delta, float time) override;
    // One frame by the given real delta and input.
    void Update(float realDelta, const Input& input);
    void Step(float delta, bool increase, bool immediate);
    // The words after "gaug".
    bool OnMessage(const uint32_t* words, FlashPlayer* player);
    void Bind(FlashPlayer* player);

    float GetValue() const { return value; }
    uint8_t GetFlags() const { return flags; }
    // The front-end sounds it asked for, in order (for the debug panel and tests).
    uint32_t stopSounds = 0;

    FlashPlayer* player = nullptr;
    std::string clipPath;
    std::string viewVariable;
    float minimum = 0.0f, maximum = 0.0f;
    float value = -1.0f;
    float step = 0.0f;
    float heldTime = 0.0f;
    float repeatTimer = 0.0f;
    int32_t level = 1;
    uint8_t flags = 0;

private:
    void Show();
    void StopMoveSound();
    Input ReadInput() const;
};

// The most recently constructed counter manager.
inline MngFlashCounter* gpMngFlashCounter = nullptr;
