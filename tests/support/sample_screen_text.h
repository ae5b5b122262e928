#pragma once
// The words of the sample folder's screens: a small pixel font (capitals, digits and signs, 5 x 7
// pixels in a dark outline, in 8 x 10 cells of a 128 x 64 glyph page) that every movie of the
// folder carries as its own font record and glyph picture, and the edit texts that show a
// screen's title, its keys and the values the program writes into the movie's variables.

#include "support/flash_movies.h"
#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The font's character ids in a movie, above every id the sample's movies use.
inline constexpr uint16_t kSampleFontId = 900;
inline constexpr uint16_t kSampleFontPicture = 901;
// The glyph page: 16 cells across, 6 down, the cell of code c at column c % 16, row c / 16 - 2.
inline constexpr uint16_t kSampleFontPageWidth = 128;
inline constexpr uint16_t kSampleFontPageHeight = 64;

// The glyph page's pixels (A8R8G8B8, rows from the top): white where a glyph is drawn, opaque
// black in the one-pixel outline around it, fully transparent elsewhere. Lower-case letters
// share the capitals' glyphs.
std::vector<uint8_t> SampleFontPagePixels();
// The font record: one glyph for every code from 32 to 126, advance 768 font units (6 pixels,
// 128 units each), ascent 1024 (the glyphs stand on the baseline, 7 pixels high, their outline
// one pixel more above and below).
VmfFont SampleFont();

// One text of a screen, placed in a sprite's frame (its first frame without a label) and taken
// away at the sprite's next label (or the one named).
struct SampleScreenText {
    std::string label;         // the frame label it appears at; empty: the first frame
    std::string until;         // the label it goes at; empty: the next label after its frame
    float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 0.1f; // in fractions of the stage
    float height = 0.05f;      // the letters' height with their outline, in fractions of the stage's height
    std::string text;          // the initial text (shown while no variable holds another)
    std::string variable;      // the movie variable the field shows ("/:Speed_u"), or none
    uint32_t colour = 0xFFFFFFFFu; // stored red first, as the edit-text record holds it
    uint8_t align = 0;         // 0 left, 1 right, 2 centre
};

// Adds the font, its glyph picture and one edit text for each text to the movie: the records
// first in the root, the placements at depths above the sprite's own in the sprite `spriteId`
// (0: the root). The movie bank must hold the glyph page (SampleFontBankPictures). Returns
// false when the sprite or a label is not in the movie.
bool AddSampleScreenTexts(VmfMovie& movie, const std::vector<SampleScreenText>& texts, uint32_t spriteId = 0);

// The font's glyph page as a picture of the bank.
FlashBankPicture SampleFontBankPicture();

} // namespace testsupport
