#pragma once
// The world's answers to the renderer: the files it makes at run time, the sector files, the
// ground under a point and the world's render resources. The world service fills them while
// it exists.

void InstallWorldRenderAnswers();
void RemoveWorldRenderAnswers();
