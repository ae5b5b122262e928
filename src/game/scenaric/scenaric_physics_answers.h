#pragma once
// The scenario service's answers to the physics service: the player's vehicle.

void InstallScenaricPhysicsAnswers();
void RemoveScenaricPhysicsAnswers();
