#pragma once
// The identity bone palette that freshly spawned actor and pedestrian instances start from.

#include "core/matrix44.h"

#include <cstdint>

// 256 identity matrices, built on first use and shared by every caller.
const Matrix44* IdentityBonePalette();
constexpr uint32_t kIdentityPaletteBones = 256;
