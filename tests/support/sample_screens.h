#pragma once
// The sample folder's interface movies with their words: each screen's title at the top of the
// stage, the keys it takes (those of the sample's key map) at the bottom, the popups' questions
// and the driving HUD's speed and gear, all drawn with the sample's pixel font. The middle of
// every screen keeps the flat colour that tells the screens apart.

#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The stage's rows the words stand in, in fractions of its height: the title's and the keys'.
// A wide window shows the stage's middle three quarters of its height (from 1/8 to 7/8): the
// rows stand inside them.
inline constexpr float kSampleTitleRow[2] = {0.14f, 0.21f};
inline constexpr float kSampleKeysRow[2] = {0.80f, 0.85f};
// The row of a count the movie shows above the keys (the intro's choice, the results).
inline constexpr float kSampleCountRow[2] = {0.75f, 0.79f};
// The results' rows: the player's place and time.
inline constexpr float kSampleResultsPlaceRow[2] = {0.38f, 0.45f};
inline constexpr float kSampleResultsTimeRow[2] = {0.47f, 0.54f};
// Where the gauges movie shows the speed's three digits and its unit, in fractions of the
// stage: left, top, right, bottom.
inline constexpr float kSampleSpeedDigitsRect[4] = {0.76f, 0.72f, 0.92f, 0.80f};

// The sample's screen `name` built from `movie`: its words added (and, for "GENERAL", its
// rectangle over the middle of the stage taken away).
VmfMovie SampleScreenMovie(const std::string& name, VmfMovie movie);
// The movie bank of the sample's screen `name` ("LOG_IN", "CONFIGPC", "GENERAL", "SHOPS",
// "HOME", "INTRO", "GAUGES", "HUD", "HUD_CHA") built from `movie` with its words and the font's glyph
// page; the other pictures the movie binds are given as `bitmaps` (8 x 8 each).
std::vector<uint8_t> SampleScreenBank(const std::string& name, VmfMovie movie, const std::vector<uint16_t>& bitmaps = {});

} // namespace testsupport
