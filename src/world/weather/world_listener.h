#pragma once
// What the weather service tells the objects that follow it: a new day period, new lighting
// and a new weather configuration. Listeners register with the weather service and are called
// in registration order.

#include <cstdint>

struct WeatherConfig;
struct WeatherState;

class WorldListener {
public:
    virtual ~WorldListener() = default;
    virtual void OnDayPeriodChanged(int32_t period) = 0;
    virtual void OnLightingChanged(const WeatherState& state) = 0;
    virtual void OnWeatherConfigChanged(const WeatherConfig& config) = 0;
};
