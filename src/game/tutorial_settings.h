#pragma once
// The tutorial service's off switch.

struct TutorialSettings {
    bool off = false;
};
inline TutorialSettings gTutorialSettings;
