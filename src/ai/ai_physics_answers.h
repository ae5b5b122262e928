#pragma once
// The AI service's answers to the physics service's questions about the AI side of a vehicle.

void InstallAiPhysicsAnswers();
void RemoveAiPhysicsAnswers();
