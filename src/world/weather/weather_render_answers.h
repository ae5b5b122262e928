#pragma once
// The weather's answers to the renderer: its lighting changes and its wind.

#include "render/render_weather.h"

struct WeatherState;

void InstallWeatherRenderAnswers();
void RemoveWeatherRenderAnswers();

// The lighting the renderer is handed for a weather state.
RenderLighting WeatherRenderLighting(const WeatherState& state);
