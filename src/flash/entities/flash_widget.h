#pragma once
// Value controls drawn by the movies: FlashWidget (a slider or gauge of the option and
// tuning screens) and FlashGauge, which maps its value onto a 16-frame gauge sprite and
// follows the keyboard, pad, wheel and mouse. Every live widget is in one table of 80, so
// that the movie messages of the arrows and the drag reach them all (FlashWidgets).

#include <cstdint>
#include <string>

class FlashPlayer;

class FlashWidget {
public:
    static constexpr int32_t kTableSize = 80;
    enum Flag : uint8_t {
        kEnabled = 0x01,
        kIdle = 0x02,
        kMoved = 0x04,
        kRangeStep = 0x08,
        kMoveSound = 0x10,
        kDecreaseArrow = 0x20,
        kIncreaseArrow = 0x40,
        kDrag = 0x80,
    };
    enum Orientation : int32_t { kHorizontal = 0, kVertical = 1 };

    FlashWidget();
    virtual ~FlashWidget();
    FlashWidget(const FlashWidget&) = delete;
    FlashWidget& operator=(const FlashWidget&) = delete;

    void SetEnabled(bool enabled);
    void Disable();
    void SetRangeStepMode(bool on);
    bool IsRegistered() const;

    float step = 1.0f;
    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    FlashPlayer* movie = nullptr;
    std::string path;
    int32_t movieLevel = 0;
    int32_t orientation = kHorizontal;
    bool decreaseHeld = false;
    bool increaseHeld = false;
    uint8_t flags = 0;

protected:
    void StopMoveSound();
};

class FlashGauge : public FlashWidget {
public:
    void Bind(FlashPlayer* player, const char* variablePath, int32_t level, float initialValue);
    void SetRange(float low, float high);
    void SetValue(float x);
    // Once per frame, from the screen that owns the gauge.
    void Update(float elapsed);
};

namespace FlashWidgets {
// The widget messages of the movies ("arwu", "arwr", "arwd", "arwl", "prga"), handed to every
// widget of the table; false for any other code.
bool OnMessage(const uint32_t* words);
// Slot i of the table (null when empty).
FlashWidget* At(int32_t slot);
} // namespace FlashWidgets
