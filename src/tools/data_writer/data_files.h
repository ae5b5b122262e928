#pragma once
// The program's own bitmaps under ruvane_data/, which no retail installation holds: the debug
// text's font atlas and the first-person cursor. The release build writes them with
// make_ruvane_data into its ruvane_data/ folder, and ./run installs them into a game folder that
// lacks them.

#include <cstdint>
#include <vector>

namespace datafiles {

// A one-bitmap 2DB render file of A8R8G8B8 texels (B, G, R, A bytes, rows top down), one mip
// level. With `createOnBind` the texture is made when the file is bound.
std::vector<uint8_t> Bitmap2DB(const char* name, uint16_t width, uint16_t height, const std::vector<uint8_t>& bgra,
                               bool createOnBind);

// "dbg_font_courier.2db": the debug font's atlas from a glyph coverage raster of
// debugfont::kAtlasSize squared bytes (render/debug_font_grid.h), white texels whose alpha
// is the coverage.
std::vector<uint8_t> DebugFont2DB(const std::vector<uint8_t>& coverage);

// "first_person_pointer.2db": a white ring on a clear square of `size` pixels.
std::vector<uint8_t> RingCursor2DB(uint16_t size = 32);

} // namespace datafiles
