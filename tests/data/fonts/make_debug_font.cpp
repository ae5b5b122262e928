// Writes the debug text's font atlas: a 256 x 256 A8R8G8B8 2DB of the printable ASCII
// characters 32 to 126 rasterised from a TrueType monospace font, white with the glyph's
// coverage as alpha, in the text renderer's grid (cells of 20 x 16 pixels, 12 per row,
// rows 17 pixels apart, 5 empty pixels on each side of the 10-pixel advance).
//
// usage: make_debug_font FONT.ttf OUTPUT.2db

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#undef STB_TRUETYPE_IMPLEMENTATION

#include "core/name_hash.h"
#include "render/render_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kFontAtlasSize = 256;
constexpr int kFontCellWidth = 20;
constexpr int kFontCellHeight = 16;
constexpr int kFontRowPitch = 17;
constexpr int kFontCellsPerRow = 12;
constexpr int kFontBorder = 5;
constexpr uint32_t kFontFormat = 3; // VF_A8R8G8B8

std::vector<unsigned char> FontReadFile(const char* path)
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

template <class T>
void FontPut(std::vector<unsigned char>& out, size_t offset, const T& value)
{
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_debug_font FONT.ttf OUTPUT.2db\n");
        return 2;
    }
    const std::vector<unsigned char> ttf = FontReadFile(argv[1]);
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
        std::fprintf(stderr, "make_debug_font: cannot read the font '%s'\n", argv[1]);
        return 1;
    }
    // The advance of a monospace glyph fills the 10 inner pixels of a cell.
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font, 'M', &advance, &bearing);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    const float byWidth = float(kFontCellWidth - 2 * kFontBorder) / float(advance);
    const float byHeight = float(kFontCellHeight) / float(ascent - descent);
    const float scale = std::fmin(byWidth, byHeight);
    const int baseline = int(std::lround(float(ascent) * scale));

    std::vector<unsigned char> coverage(size_t(kFontAtlasSize) * kFontAtlasSize, 0);
    for (int c = 32; c < 127; ++c) {
        const int k = c - 32;
        const int cellX = kFontCellWidth * (k % kFontCellsPerRow), cellY = kFontRowPitch * (k / kFontCellsPerRow);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        const int left = cellX + kFontBorder + x0, top = cellY + baseline + y0;
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0)
            continue;
        std::vector<unsigned char> glyph(size_t(w) * h);
        stbtt_MakeCodepointBitmap(&font, glyph.data(), w, h, w, scale, scale, c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ax = left + x, ay = top + y;
                // Nothing leaves the glyph's own cell.
                if (ax < cellX || ax >= cellX + kFontCellWidth || ay < cellY || ay >= cellY + kFontCellHeight)
                    continue;
                coverage[size_t(ay) * kFontAtlasSize + ax] = glyph[size_t(y) * w + x];
            }
    }

    // The 2DB: file header, one "BMAP" section whose body is the 48-byte bitmap record and
    // the B, G, R, A texels.
    const uint32_t pixelBytes = kFontAtlasSize * kFontAtlasSize * 4;
    std::vector<unsigned char> file(80 + pixelBytes, 0);
    RenderFileHeader header{2, 0, 0, uint32_t(file.size()), MakeRenderTag('.', '2', 'D', 'B')};
    RenderSection section{MakeRenderTag('B', 'M', 'A', 'P'), 0, 0, pixelBytes + 64, pixelBytes + 64};
    FontPut(file, 0, header);
    FontPut(file, 16, section);
    FontPut(file, 32, ComputeNameKey("dbg_font_courier"));
    FontPut(file, 40, uint16_t(kFontAtlasSize));
    FontPut(file, 42, uint16_t(kFontAtlasSize));
    FontPut(file, 44, uint16_t(1)); // depth
    file[46] = 1;                   // mip levels
    FontPut(file, 60, kFontFormat);
    file[65] = 1; // load flags: the texture is made when the file is bound
    for (size_t i = 0; i < coverage.size(); ++i) {
        unsigned char* texel = &file[80 + i * 4];
        texel[0] = texel[1] = texel[2] = 0xFF;
        texel[3] = coverage[i];
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
        std::fprintf(stderr, "make_debug_font: cannot write '%s'\n", argv[2]);
        if (out)
            std::fclose(out);
        return 1;
    }
    std::fclose(out);
    return 0;
}
