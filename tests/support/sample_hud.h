#pragma once
// The sample folder's free-ride HUD movie "HUD": the HUD's sprites (see FlashHudMovie) with the
// gauges a player reads while driving, all at the edges of the view: the minimap near the
// bottom left corner with the player's arrow, the money and the radio's station along the top
// left, and the police gauge's bar under the shields (shown with "HUD/cop", during a chase).
// The middle of the view stays the world's.

#include "support/vmf_writer.h"

#include <cstdint>

namespace testsupport {

// Rectangles in fractions of the stage: left, top, right, bottom. A wide window shows the
// stage's middle three quarters of its height (from 1/8 to 7/8): they stand inside them.
// The window's far corners (a tenth in from both edges) stay the world's: the sky above the
// horizon and the ground below it.
inline constexpr float kSampleMinimapRect[4] = {0.14f, 0.645f, 0.30f, 0.858f};
inline constexpr float kSampleMoneyRect[4] = {0.16f, 0.14f, 0.40f, 0.19f};
inline constexpr float kSampleRadioRect[4] = {0.16f, 0.20f, 0.40f, 0.24f};
// Free ride's key row, between the minimap and the speed.
inline constexpr float kSampleHudKeysRect[4] = {0.32f, 0.80f, 0.74f, 0.85f};
inline constexpr float kSampleCopGaugeRect[4] = {0.76f, 0.155f, 0.97f, 0.21f};
// The minimap's frame, seen where the map leaves it clear, the player's arrow (at the map's
// middle while the car is away from the island's edges, turned with the car) and the police
// gauge's bar (all stored red first).
inline constexpr uint32_t kSampleMinimapFrameColour = 0xFF503820u;
inline constexpr uint32_t kSampleMinimapArrowColour = 0xFF20E0FFu;
inline constexpr uint32_t kSampleCopGaugeColour = 0xFF1010C0u;

// The movie, before its words (SampleScreenBank adds the enter prompt's).
VmfMovie SampleHudMovie();

} // namespace testsupport
