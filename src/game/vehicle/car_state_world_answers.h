#pragma once
// The car-state service's answers to the world's questions about the cars.

void InstallCarStateWorldAnswers();
void RemoveCarStateWorldAnswers();
