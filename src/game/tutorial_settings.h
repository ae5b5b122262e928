#pragma once
// The tutorial service's off switch: hints stay suppressed unless the game command file's
// "TUTORIAL" key starts with "ON".

struct TutorialSettings {
    bool off = true;
};
inline TutorialSettings gTutorialSettings;
