#pragma once
// A one-material runtime 2DM built in test memory for the draw tests: one single-texture layer
// with `slots` placeholder slots, a vertex and a pixel shader object in shader slot 0 and the
// default colours. Slot tables that link UV animations can be hung on its slots.

#include "render/material.h"
#include "render/render_2dm.h"
#include "render/shaders/shader_object.h"

#include <cstdint>
#include <new>
#include <deque>

namespace testsupport {

class DrawTestMaterial {
public:
    explicit DrawTestMaterial(uint32_t slots = 2, uint64_t hashcode = 0x1234)
        : size(Render2DM::ComputeBuildSize(0, 0)), buffer(::operator new(size, std::align_val_t(16)))
    {
        material = Render2DM::BuildInMemory(buffer, hashcode, slots, 0, 0, 0);
        const float colours[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                material->colours[i][c] = colours[i][c];
        material->vertexShaders[0] = &vertexShader;
        material->pixelShaders[0] = &pixelShader;
    }
    ~DrawTestMaterial() { ::operator delete(buffer, std::align_val_t(16)); }
    DrawTestMaterial(const DrawTestMaterial&) = delete;
    DrawTestMaterial& operator=(const DrawTestMaterial&) = delete;

    // Links a UV animation (null: a link not yet loaded) to a texture slot of the layer.
    void LinkUvAnimation(uint32_t slot, UvAnimation* animation)
    {
        auto& table = tables.emplace_back();
        table.link.hashcode = 0x77;
        table.link.animation = animation;
        table.head.count = 1;
        table.entry.kind = 0;
        table.entry.target = &table.link;
        material->GetLayer(0)->GetTextureSlot(0)->slots[slot].table = &table.head;
    }

    Material* operator->() const { return material; }
    Material* Get() const { return material; }

    VertexShader vertexShader;
    PixelShader pixelShader;

private:
    struct LinkedTable {
        SlotTable head{};
        SlotTableEntry entry{};
        UvAnimationLink link{};
    };
    size_t size;
    void* buffer;
    Material* material = nullptr;
    std::deque<LinkedTable> tables;
};

} // namespace testsupport
