#pragma once
// The calibrated custom paint switch: the settings key `CalibratedCustomPaint`, read with
// the per-profile settings and saved when the car display panel changes it. With it on,
// custom paints keep their full colour and take the calibrated shades and finish.

inline bool gCalibratedCustomPaint = false;
