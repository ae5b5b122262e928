#pragma once
// The car displays' answers to the environment map: the reflected car and the cars near it.
// The car-display service fills them while it is installed.

void InstallCarDisplayRenderAnswers();
void RemoveCarDisplayRenderAnswers();
