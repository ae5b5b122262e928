#pragma once
// What the lists and gauges of the movies read of the player's input each frame: the menu
// directions of a movie level, the mouse wheel, the mouse button and the pointer. The
// program reads the input service and the mouse; tests put their own in.

#include <cstdint>

class FlashPlayer;

class FlashEntityInput {
public:
    virtual ~FlashEntityInput() = default;
    // Whether a movie of the level takes input (lists follow the input only then).
    virtual bool LevelEnabled(int32_t movieLevel);
    // Horizontal: decrease = left, increase = right; vertical: decrease = down, increase = up.
    virtual void MenuDirection(bool& decrease, bool& increase, bool horizontal, int32_t movieLevel);
    virtual bool WheelUp();
    virtual bool WheelDown();
    virtual bool MouseButtonDown();
    virtual bool MouseMoved();
    // The pointer in the movie's root units (twips), as sprite bounds are given.
    virtual void MousePosition(FlashPlayer* movie, float& x, float& y);
};

FlashEntityInput& GetFlashEntityInput();
// Null puts the program's input back.
void SetFlashEntityInput(FlashEntityInput* input);
