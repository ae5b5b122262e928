#pragma once
// The grid of the debug text's font atlas, which the text renderer reads its glyphs by and the
// program's data writer rasterises the font into: a 256 x 256 bitmap of the printable ASCII
// characters 32 to 126, cells of 20 x 16 pixels, 12 cells a row, rows 17 pixels apart, each
// glyph's 10-pixel advance in the middle of its cell (5 empty pixels on either side).

#include <cstdint>

namespace debugfont {

constexpr uint32_t kAtlasSize = 256;
constexpr uint32_t kCellWidth = 20;
constexpr uint32_t kCellHeight = 16;
constexpr uint32_t kRowPitch = 17;
constexpr uint32_t kCellsPerRow = 12;
constexpr uint32_t kCellBorder = 5;
constexpr uint32_t kFirstCharacter = 32;
constexpr uint32_t kCharacterCount = 95;

// The top-left pixel of a character's cell (k = character - kFirstCharacter).
constexpr uint32_t CellLeft(uint32_t k) { return kCellWidth * (k % kCellsPerRow); }
constexpr uint32_t CellTop(uint32_t k) { return kRowPitch * (k / kCellsPerRow); }

} // namespace debugfont
