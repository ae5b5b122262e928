#pragma once
// The sky dome manager's process-wide switches. The render service's debug panel shows them
// under "Background"; the manager reads them every frame when it draws.

struct BackgroundSwitches {
    bool drawClouds = true;        // "Draw background clouds": the layers of the background objects
    bool drawSkyDome = true;       // "Draw sky dome": the dome hierarchy
    bool skyDomeWireframe = false; // "Sky dome wireframe": the dome material drawn as lines
};
inline BackgroundSwitches gBackgroundSwitches;
