#pragma once
// The player's force-feedback options: the steering-wheel path (a centring force and a
// low-speed rumble instead of two rumble motors) and the inverted force. Both off until
// the options screen sets them.

struct PlayerForceFeedbackSettings {
    bool wheelPath = false;
    bool invert = false;
};
inline PlayerForceFeedbackSettings gPlayerForceFeedbackSettings;
