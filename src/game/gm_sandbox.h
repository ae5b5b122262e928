#pragma once
// GMSandbox, game mode 12 ("SandBox"), the world viewer: the island without a player car,
// looked at through the base camera and the free camera. The debug menu switches between
// the two and moves the free camera to eleven bookmarks; "-worldviewer" starts straight in
// the free camera.

#include "game/gm_world.h"

#include <cstdint>

class GMSandbox : public GameModeWorld {
public:
    struct Bookmark {
        const char* label;
        float x, y, z;
        bool endsRow;
    };
    static constexpr int32_t kBookmarkCount = 11;
    static const Bookmark kBookmarks[kBookmarkCount];
    // Where the cameras are placed at the start.
    static const float kPointA[4];
    static const float kPointB[4];

    GMSandbox();
    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    bool OnFlashMessage(uint32_t, FlashPlayer*) override { return false; }
    void DrawDebugMenu(float delta) override;

    // The menu's actions (the radio buttons and the bookmark buttons).
    void ChooseView(int32_t mode);
    void GoToBookmark(int32_t index);

    int32_t GetViewMode() const { return viewMode; }
    FlashPlayer* GetSandboxMovie() const { return sandboxMovie; }

private:
    void SetMoviePaused(uint32_t value);

    FlashPlayer* sandboxMovie = nullptr;
    int32_t viewMode = 0;
    bool startInViewer = false;
};
