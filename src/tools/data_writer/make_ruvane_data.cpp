// Writes the program's own bitmaps into a ruvane_data folder: the debug text's font atlas,
// rasterised from a TrueType monospace font into the text renderer's grid, and the
// first-person cursor.
//
// usage: make_ruvane_data FONT.ttf OUTPUT_FOLDER

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#undef STB_TRUETYPE_IMPLEMENTATION

#include "render/debug_font_grid.h"
#include "tools/data_writer/data_files.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> DataReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

bool DataWriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out && std::fclose(out) != 0)
        return false;
    if (!written)
        std::fprintf(stderr, "make_ruvane_data: cannot write '%s'\n", path.c_str());
    return written;
}

// The glyph coverage of the printable ASCII characters, each inside its own cell: the
// advance of a monospace glyph fills the 10 inner pixels of a cell.
std::vector<uint8_t> DataRasteriseFont(const stbtt_fontinfo& font)
{
    using namespace debugfont;
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font, 'M', &advance, &bearing);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    const float byWidth = float(kCellWidth - 2 * kCellBorder) / float(advance);
    const float byHeight = float(kCellHeight) / float(ascent - descent);
    const float scale = std::fmin(byWidth, byHeight);
    const int baseline = int(std::lround(float(ascent) * scale));

    std::vector<uint8_t> coverage(size_t(kAtlasSize) * kAtlasSize, 0);
    for (uint32_t k = 0; k < kCharacterCount; ++k) {
        const int c = int(kFirstCharacter + k);
        const int cellX = int(CellLeft(k)), cellY = int(CellTop(k));
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        const int left = cellX + int(kCellBorder) + x0, top = cellY + baseline + y0;
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0)
            continue;
        std::vector<unsigned char> glyph(size_t(w) * h);
        stbtt_MakeCodepointBitmap(&font, glyph.data(), w, h, w, scale, scale, c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ax = left + x, ay = top + y;
                // Nothing leaves the glyph's own cell.
                if (ax < cellX || ax >= cellX + int(kCellWidth) || ay < cellY || ay >= cellY + int(kCellHeight))
                    continue;
                coverage[size_t(ay) * kAtlasSize + size_t(ax)] = glyph[size_t(y) * w + x];
            }
    }
    return coverage;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_ruvane_data FONT.ttf OUTPUT_FOLDER\n");
        return 2;
    }
    const std::vector<unsigned char> ttf = DataReadFile(argv[1]);
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
        std::fprintf(stderr, "make_ruvane_data: cannot read the font '%s'\n", argv[1]);
        return 1;
    }
    const std::string folder = argv[2];
    const bool written = DataWriteFile(folder + "/dbg_font_courier.2db", datafiles::DebugFont2DB(DataRasteriseFont(font))) &&
                         DataWriteFile(folder + "/first_person_pointer.2db", datafiles::RingCursor2DB());
    return written ? 0 : 1;
}
