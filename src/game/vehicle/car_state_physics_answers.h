#pragma once
// The car-state service's answers to the physics service's questions about a vehicle's car.

void InstallCarStatePhysicsAnswers();
void RemoveCarStatePhysicsAnswers();
