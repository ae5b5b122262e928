#pragma once
// What the weather service tells the objects that follow it: a new day period, new lighting
// (every frame the clock is not frozen) and a new day cycle. Listeners register with the
// weather service and are called in registration order; each operation does nothing unless
// overridden. The service never deletes a listener through this interface.

#include <cstdint>

struct WeatherConfiguration;
struct WeatherState;

class WorldListener {
public:
    virtual void OnDayPeriodChanged(uint32_t /*period*/) {}
    virtual void OnLightingChanged(const WeatherState& /*state*/) {}
    virtual void OnWeatherConfigChanged(const WeatherConfiguration& /*config*/) {}

protected:
    ~WorldListener() = default;
};
