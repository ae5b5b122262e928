#pragma once
// Values of the scene renderer's effects that the effect command files set, and the chain
// of listeners that the render service tells about configuration changes.

#include "render_configuration_listener.h"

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

// The render service's resolution chain (the service's own operations, for code that does
// not see the service): add at the end, remove the first occurrence, notify in order.
void AddConfigurationChangeListener(RenderConfigurationChangeListener* listener);
void RemoveConfigurationChangeListener(RenderConfigurationChangeListener* listener);
bool NotifyConfigurationChange(int32_t eventCode);

// Told by the render service when the render device's resources were made again (event 4);
// false stops the walk. The chain does not own its listeners, which remove themselves before
// they go.
class RenderDeviceResetListener {
public:
    virtual ~RenderDeviceResetListener() = default;
    virtual bool OnDeviceReset(int32_t eventCode) = 0;
};

// The render service's device-reset chain, for code that does not see the service: a listener
// is in it once, in the order added; without the service nothing is kept and the walk is true.
void AddDeviceResetListener(RenderDeviceResetListener* listener);
void RemoveDeviceResetListener(RenderDeviceResetListener* listener);
bool NotifyDeviceReset(int32_t eventCode);
