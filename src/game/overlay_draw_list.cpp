/*
 * Puts the overlay interface on top of a render core DrawList that the wrapper holds by value, so
 * both live equally long. Calls are passed straight on, with the vertex format and the colour and
 * texture slot fixed here. NewOverlayDrawList asks the replaceable factory first and falls back to
 * this device version.
 */
#include "game/overlay_draw_list.h"

#include "render/draw_list.h"

namespace {

class DeviceOverlayDrawList final : public OverlayDrawList {
public:
    bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool indexed,
                const char* name) override
    {
        // One colour and one texture coordinate set, which is why SetColor and SetTexCoord address
        // index 0.
        const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
        return list.Create(maxPrimitives, maxVertices, maxIndices, true, &format, name, indexed);
    }
    void Destroy() override
    {
        if (list.IsCreated())
            list.Destroy();
    }
    bool IsCreated() const override { return list.IsCreated(); }
    void Reset() override { list.Reset(); }
    void SetMatrix(const Matrix44& matrix) override { list.SetMatrix(matrix); }
    void SetMaterial(Material* material) override { list.SetMaterial(material); }
    void SetColor(uint32_t colour) override { list.SetColor(0, colour); }
    void SetTexCoord(float u, float v) override { list.SetTexCoord(0, u, v); }
    bool Begin(uint8_t type, uint32_t vertexCount) override { return list.Begin(type, vertexCount); }
    void Vertex(float x, float y, float z) override { list.Vertex(x, y, z); }
    void RestartStrip() override { list.RestartStrip(); }
    void End() override { list.End(); }
    uint32_t PrimitiveCount() const override { return list.GetNumPrimitives(); }
    void SetAllMatrices(const Matrix44& matrix) override
    {
        if (!list.IsCreated())
            return;
        // Runs over the list's capacity, not just the primitives begun so far, so slots beyond
        // PrimitiveCount get the matrix too.
        for (uint32_t i = 0; i < list.GetMaxPrimitives(); ++i)
            *list.GetPrimitiveMatrix(i) = matrix;
    }
    DrawList* GetDrawList() override { return &list; }

private:
    DrawList list;
};

} // namespace

std::unique_ptr<OverlayDrawList> MakeDeviceOverlayDrawList() { return std::make_unique<DeviceOverlayDrawList>(); }

std::unique_ptr<OverlayDrawList> NewOverlayDrawList()
{
    return gOverlayDrawListFactory ? gOverlayDrawListFactory() : MakeDeviceOverlayDrawList();
}
