#pragma once
// One glyph of a font as the label renderer reads it: the eight words of the font file, the
// character code in the low byte of the first, sizes in atlas pixels as floats.

#include <cstdint>

struct FontGlyph {
    uint8_t code = 0;
    float x = 0, y = 0, width = 0, height = 0;
    float leftOffset = 0;
    float further = 0;
    float advance = 0;
};
static_assert(sizeof(FontGlyph) == 32, "a glyph is the eight 32-bit words of the font file");
