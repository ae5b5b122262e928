#pragma once
// The draw list the map overlays (minimap, GPS track, route ribbons, navigation path) fill
// every frame: a small interface over the render core's `DrawList`, so the overlays' geometry
// can be read back without a device.

#include "core/matrix44.h"

#include <cstdint>
#include <memory>

class DrawList;
struct Material;

class OverlayDrawList {
public:
    enum Type : uint8_t { kLines = 1, kLineStrip = 2, kTriangleStrip = 4 };

    virtual ~OverlayDrawList() = default;
    // Position, one colour and one texture coordinate a vertex (16-bit indices when indexed).
    virtual bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool indexed,
                        const char* name) = 0;
    virtual void Destroy() = 0;
    virtual bool IsCreated() const = 0;
    virtual void Reset() = 0;
    virtual void SetMatrix(const Matrix44& matrix) = 0;
    virtual void SetMaterial(Material* material) = 0;
    virtual void SetColor(uint32_t colour) = 0;
    virtual void SetTexCoord(float u, float v) = 0;
    // False when the primitive does not fit: it is dropped (no vertices, no End).
    virtual bool Begin(uint8_t type, uint32_t vertexCount) = 0;
    virtual void Vertex(float x, float y, float z) = 0;
    virtual void RestartStrip() = 0;
    virtual void End() = 0;
    virtual uint32_t PrimitiveCount() const = 0;
    // Every primitive's matrix becomes this one (a floating-origin shift).
    virtual void SetAllMatrices(const Matrix44& matrix) = 0;
    // The render core's list behind it, null for a list without a device.
    virtual DrawList* GetDrawList() { return nullptr; }
};

// The overlay list over a render core draw list.
std::unique_ptr<OverlayDrawList> MakeDeviceOverlayDrawList();
// Who makes the overlays' lists (tests put a recorder in; null: the device list above).
inline std::unique_ptr<OverlayDrawList> (*gOverlayDrawListFactory)() = nullptr;
std::unique_ptr<OverlayDrawList> NewOverlayDrawList();
