#pragma once
// The follower of the render service's configuration: services below the renderer (the
// configuration's wide-screen flag) follow its changes without seeing the renderer; the
// renderer's chains hold them (render/render_settings.h).

#include <cstdint>

// Told by the render service after a video-mode change re-created the screen targets (event
// 0) or the level of detail changed (event 3); false stops the walk. A chain does not own its
// listeners, which remove themselves before they go.
class RenderConfigurationChangeListener {
public:
    virtual ~RenderConfigurationChangeListener() = default;
    virtual bool OnRenderConfigurationChange(int32_t eventCode) = 0;
    RenderConfigurationChangeListener* nextListener = nullptr; // the chain's link
};
