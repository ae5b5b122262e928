/*
 * Formats each text into a 256-byte stack buffer, cutting what does not fit, and hands it to the
 * text renderer with the current colour and position.
 */
#include "debug/debug_text_printer.h"

#include "render/text_renderer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

const uint32_t kDebugColours[8] = {0xFF000000u, 0xFFFF0000u, 0xFF0000FFu, 0xFFFF00FFu,
                                   0xFF00FF00u, 0xFFFFFFFFu, 0xFF00FFFFu, 0xFFFFFFFFu};

void DebugTextPrinter::SetColorIndex(int32_t index)
{
    // An index of 12 becomes 7 and -3 becomes 0, so the read below stays inside the eight table
    // entries.
    colourIndex = index < 0 ? 0 : index > 7 ? 7 : index;
    colour = kDebugColours[colourIndex];
}

void DebugTextPrinter::Emit(const char* text)
{
    TextRenderer::SetColor(&colour);
    TextRenderer::Print(x, y, text);
    if (x == INT32_MIN)
        x = 0;
}

void DebugTextPrinter::Printf(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Emit(text);
    y += lineStep;
}

void DebugTextPrinter::PrintAt(int32_t atX, int32_t atY, const char* format, ...)
{
    SetPosition(atX, atY);
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Emit(text);
}
