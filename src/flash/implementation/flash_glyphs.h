#pragma once
// Glyph lookup in a font record, UTF-8 decoding as the text fields read it, and the
// mapping of code points onto the movie fonts' single-byte code page.

#include <cstddef>
#include <cstdint>

// The glyph of a code in a font record (codes below 256 through the 256-entry table, larger
// ones among the glyph entries), none when the font has none or the offset leaves the record.
const uint8_t* FlashFontGlyph(const uint8_t* font, uint32_t code);
// The font's default glyph (glyph entry 0), none when it has no glyphs.
const uint8_t* FlashFontDefaultGlyph(const uint8_t* font);
// Bytes a glyph may be read over (from the glyph to the end of its font record).
uint32_t FlashGlyphSpan(const uint8_t* font, const uint8_t* glyph);

// Decodes the character at text[at] (1- to 3-byte sequences; any other lead byte is one
// byte decoding to 0) and returns its length in bytes (0 at the terminator).
size_t FlashDecodeUtf8(const char* text, size_t at, uint32_t& code);
// Code points below 256 stay; those of Windows-1250 above U+00FF (but U+0102) give their
// byte there; every other one gives 0 (no mapping).
uint32_t FlashMapCodePoint(uint32_t code);
