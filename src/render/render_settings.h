#pragma once
// Values of the scene renderer's effects that the effect command files set, and the chain
// of listeners that the render service tells about configuration changes.

#include <cstdint>

struct HdriParams {
    float middleGray = 0.3f;
    float contrast = 1.0f;
    float saturation = 1.0f;
    int32_t glowBlurPassCount = 2;
    float adaptationTime = 2.5f;
    float maxAverageLuminance = 10000.0f;
    float minAverageLuminance = 0.0f;
    bool adaptation = true;
    float glowBlurKernelSize = 1.0f;
};
inline HdriParams gHdriParams;

struct HdriModeSwitches {
    bool enabled[31] = {};
};
inline HdriModeSwitches gHdriModeSwitches;

struct ReflectionBackgroundColor {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};
inline ReflectionBackgroundColor gReflectionBackgroundColor;

class RenderConfigurationChangeListener {
public:
    virtual ~RenderConfigurationChangeListener() = default;
    virtual bool OnRenderConfigurationChange(int32_t eventCode) = 0;
    RenderConfigurationChangeListener* nextListener = nullptr;
};

// The render service's listener chain.
inline RenderConfigurationChangeListener* gRenderListenerHead = nullptr;

// Clears the listener's link and appends it at the end of the chain.
inline void AddConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    listener->nextListener = nullptr;
    RenderConfigurationChangeListener** link = &gRenderListenerHead;
    while (*link)
        link = &(*link)->nextListener;
    *link = listener;
}

inline void RemoveConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    for (RenderConfigurationChangeListener** link = &gRenderListenerHead; *link; link = &(*link)->nextListener)
        if (*link == listener) {
            *link = listener->nextListener;
            listener->nextListener = nullptr;
            return;
        }
}

// Tells every listener of the chain about a change.
inline void NotifyConfigurationChange(int32_t eventCode)
{
    for (RenderConfigurationChangeListener* l = gRenderListenerHead; l; l = l->nextListener)
        l->OnRenderConfigurationChange(eventCode);
}
