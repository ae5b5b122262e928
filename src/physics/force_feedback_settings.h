#pragma once
// What the steering force feedback is tuned by: the curves and factors of the command files
// ("gForceFeedback") and the player's force-feedback options, the steering-wheel path (a
// centring force and a low-speed rumble instead of two rumble motors) and the inverted force,
// both off until the options screen sets them.

struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct ForceFeedbackSettings {
    float ffbFactor = 0.0f;
    CurvePoint slipAngleCurve[3];
    CurvePoint speedFactorCurve[4]; // speed in m/s, factor
    float loadFromAccel[3] = {};
    float loadFactor[3] = {};
};
extern ForceFeedbackSettings gForceFeedback;

struct PlayerForceFeedbackSettings {
    bool wheelPath = false;
    bool invert = false;
};
inline PlayerForceFeedbackSettings gPlayerForceFeedbackSettings;
