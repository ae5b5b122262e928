#pragma once
// What the physics service and its cloths ask of the streamed world: whether the area under
// a position is loaded, the ground height and normal, the sector under a point with its
// ground texture and corner, and the weather's ambient light; and what the AI's car signals
// ask: whether the lighting has the night lights on. The world service installs the
// answers when it is installed and takes them back at its release.

void InstallPhysicsWorldAnswers();
void ClearPhysicsWorldAnswers();
