#pragma once
// The debug tools draw the physics graph that the force feedback plots.

void InstallDebugPhysicsAnswers();
void RemoveDebugPhysicsAnswers();
