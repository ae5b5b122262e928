#pragma once
// The scene renderer: draws the items of the render buckets for the current render scene.
// So far it only keeps the scene the frame graph made current; its drawing joins it with the
// render buckets.

class RenderScene;

class SceneRenderer {
public:
    // Forgets the current scene and the state it drew with.
    void ResetCurrentState();
    void SetCurrentScene(RenderScene* scene) { currentScene = scene; }
    RenderScene* GetCurrentScene() const { return currentScene; }

private:
    RenderScene* currentScene = nullptr;
};

extern SceneRenderer gSceneRenderer;
