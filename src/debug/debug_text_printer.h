#pragma once
// Debug text printed line under line in one of eight colours, through the debug text renderer.

#include "core/logger.h" // RV_PRINTF_FORMAT

#include <cstdint>

// The debug colour table (ARGB).
extern const uint32_t kDebugColours[8];

class DebugTextPrinter {
public:
    void SetPosition(int32_t newX, int32_t newY)
    {
        x = newX;
        y = newY;
    }
    // Index 0 to 7; others are limited to the table.
    void SetColorIndex(int32_t index);
    // Queues the formatted text (at most 255 characters) at (x, y), then moves down a line.
    // An x of INT32_MIN is passed on for this line and becomes 0 afterwards.
    void Printf(const char* format, ...) RV_PRINTF_FORMAT(2, 3);
    // Sets the position and prints without moving down.
    void PrintAt(int32_t atX, int32_t atY, const char* format, ...) RV_PRINTF_FORMAT(4, 5);

    int32_t x = 0;
    int32_t y = 0;
    int32_t lineStep = 12;
    int32_t colourIndex = 5;
    uint32_t colour = 0xFFFFFFFFu;

private:
    void Emit(const char* text);
};
