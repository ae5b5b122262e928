#pragma once
// The running game's answers to the renderer's managers: the scene mode's fixed light and the
// drivers the player labels show. The scene mode fills them while it exists.

void InstallSceneRenderAnswers();
void RemoveSceneRenderAnswers();
