/*
 * Finds glyphs in a font record and turns text bytes into the codes used for that search. A text
 * field decodes a character with FlashDecodeUtf8, passes the code through FlashMapCodePoint unless
 * it wants raw code points, and looks the result up with FlashFontGlyph. When its substitutes fail
 * too, it asks for the default glyph. Returned glyph pointers point into the font record and live
 * as long as it does.
 */
#include "flash/implementation/flash_glyphs.h"

#include "flash/implementation/flash_image.h"

namespace {

// Table entries must stay in ascending order of code, because FlashMapCodePoint searches them by
// halving.
struct GlyphsCodePageEntry {
    uint16_t code;
    uint8_t byte;
};

// Windows-1250 above U+00FF, by code point.
constexpr GlyphsCodePageEntry kGlyphsCp1250[] = {
    {0x0103, 0xE3}, {0x0104, 0xA5}, {0x0105, 0xB9}, {0x0106, 0xC6}, {0x0107, 0xE6}, {0x010C, 0xC8},
    {0x010D, 0xE8}, {0x010E, 0xCF}, {0x010F, 0xEF}, {0x0110, 0xD0}, {0x0111, 0xF0}, {0x0118, 0xCA},
    {0x0119, 0xEA}, {0x011A, 0xCC}, {0x011B, 0xEC}, {0x0139, 0xC5}, {0x013A, 0xE5}, {0x013D, 0xBC},
    {0x013E, 0xBE}, {0x0141, 0xA3}, {0x0142, 0xB3}, {0x0143, 0xD1}, {0x0144, 0xF1}, {0x0147, 0xD2},
    {0x0148, 0xF2}, {0x0150, 0xD5}, {0x0151, 0xF5}, {0x0154, 0xC0}, {0x0155, 0xE0}, {0x0158, 0xD8},
    {0x0159, 0xF8}, {0x015A, 0x8C}, {0x015B, 0x9C}, {0x015E, 0xAA}, {0x015F, 0xBA}, {0x0160, 0x8A},
    {0x0161, 0x9A}, {0x0162, 0xDE}, {0x0163, 0xFE}, {0x0164, 0x8D}, {0x0165, 0x9D}, {0x016E, 0xD9},
    {0x016F, 0xF9}, {0x0170, 0xDB}, {0x0171, 0xFB}, {0x0179, 0x8F}, {0x017A, 0x9F}, {0x017B, 0xAF},
    {0x017C, 0xBF}, {0x017D, 0x8E}, {0x017E, 0x9E}, {0x02C7, 0xA1}, {0x02D8, 0xA2}, {0x02D9, 0xFF},
    {0x02DB, 0xB2}, {0x02DD, 0xBD}, {0x2013, 0x96}, {0x2014, 0x97}, {0x2018, 0x91}, {0x2019, 0x92},
    {0x201A, 0x82}, {0x201C, 0x93}, {0x201D, 0x94}, {0x201E, 0x84}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x2022, 0x95}, {0x2026, 0x85}, {0x2030, 0x89}, {0x2039, 0x8B}, {0x203A, 0x9B}, {0x20AC, 0x80},
    {0x2122, 0x99},
};

} // namespace

const uint8_t* FlashFontGlyph(const uint8_t* font, uint32_t code)
{
    if (!font)
        return nullptr;
    const flashimage::Record r(font);
    uint32_t offset = 0;
    if (code < 256) {
        // The table starts at 88 with 4 bytes per code, so code 65 is read at 348. It ends at
        // 1112, where the 8-byte glyph entries of code and offset begin.
        offset = r.U32(88 + 4 * code);
    } else {
        const uint32_t count = r.U16(10);
        // The Has test ends the search at the record's end even when the stored count claims more
        // entries.
        for (uint32_t i = 0; i < count && r.Has(1112 + 8 * i, 8); ++i) {
            if (r.U32(1112 + 8 * i) == code) {
                offset = r.U32(1112 + 8 * i + 4);
                break;
            }
        }
    }
    // Offset 0 means no glyph. Requiring 8 bytes lets callers read the advance at glyph + 4
    // without a test of their own.
    return offset && r.Has(offset, 8) ? font + offset : nullptr;
}

const uint8_t* FlashFontDefaultGlyph(const uint8_t* font)
{
    if (!font)
        return nullptr;
    const flashimage::Record r(font);
    if (r.U16(10) == 0)
        return nullptr;
    const uint32_t offset = r.U32(1116);
    return offset && r.Has(offset, 8) ? font + offset : nullptr;
}

uint32_t FlashGlyphSpan(const uint8_t* font, const uint8_t* glyph)
{
    const flashimage::Record r(font);
    const uint32_t at = uint32_t(glyph - font);
    return at <= r.size ? r.size - at : 0;
}

size_t FlashDecodeUtf8(const char* text, size_t at, uint32_t& code)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text) + at;
    code = 0;
    if (!p[0])
        return 0;
    if (p[0] < 0x80) {
        code = p[0];
        return 1;
    }
    // Continuation bytes are tested from left to right, so a sequence cut short by the terminator
    // fails there and nothing behind it is read. C4 85 gives (4 << 6) | 5 = 0x105, which
    // FlashMapCodePoint turns into 0xB9.
    if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
        code = (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        code = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    // Length 1 keeps the caller's loop moving over bytes that fit no pattern; a four-byte sequence
    // thus yields four codes of 0.
    return 1;
}

uint32_t FlashMapCodePoint(uint32_t code)
{
    if (code < 256)
        return code;
    size_t lo = 0, hi = sizeof kGlyphsCp1250 / sizeof kGlyphsCp1250[0];
    // Ends with lo at the first entry not below code, or at count when code lies above them all,
    // hence the range test before the comparison.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kGlyphsCp1250[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    const size_t count = sizeof kGlyphsCp1250 / sizeof kGlyphsCp1250[0];
    return lo < count && kGlyphsCp1250[lo].code == code ? kGlyphsCp1250[lo].byte : 0;
}
