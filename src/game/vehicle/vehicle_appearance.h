#pragma once
// What the vehicle appearance offers besides the display's own operations: the calibrated
// custom paint switch, the paint colour helpers and the common car bank's materials.

#include "player_data/custom_paint_setting.h"

#include <cstdint>

struct Material;

// Red, green and blue (the low three bytes) times the factor, truncated; alpha kept.
uint32_t ScalePaintColour(uint32_t colour, float factor);
// The shade and highlight of a custom paint colour for a paint mode (1 to 4).
void CustomPaintShade(uint32_t colour, int32_t mode, bool calibrated, uint32_t* shade, uint32_t* highlight);

// The common car bank's materials ("CUBEMAP", "CUBEMAPB", ...), null while it is not loaded.
void SetCommonCarMaterialSource(Material* (*source)(const char* name));
Material* FindCommonCarMaterial(const char* name);

// A parameter of a material's first layer, read and written as bytes (a file's parameter
// data need not be aligned): `count` floats from component `first`; false without it, and
// false when its entry holds fewer bytes than are read or written (GetMaterialParameter reads
// all four).
bool GetMaterialParameter(Material* material, uint32_t id, float out[4]);
bool SetMaterialParameter(Material* material, uint32_t id, uint32_t first, const float* values, uint32_t count);
inline bool SetMaterialParameterValue(Material* material, uint32_t id, uint32_t component, float value)
{
    return SetMaterialParameter(material, id, component, &value, 1);
}

// Chooses a changed material's shaders again (nothing without the render context).
void ResolveVehicleMaterial(Material* material);
