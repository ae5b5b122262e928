#include "render/scene_renderer.h"

SceneRenderer gSceneRenderer;

void SceneRenderer::ResetCurrentState()
{
    currentScene = nullptr;
}
