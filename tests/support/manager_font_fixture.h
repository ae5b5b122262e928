#pragma once
// A font for the label and screen-text tests: a one-material 2DM built in memory whose
// texture slot 0 is linked to a 256 x 128 atlas bitmap, and glyphs 10 x 16 atlas pixels wide
// with an advance of 10 for every printable character and the two edge arrows (0xBC, 0xBE),
// but none for '#'. Installed as the world resources' current font while it lives.

#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_file.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_mng_resources.h"

#include <cstring>
#include <new>
#include <vector>

namespace testsupport {

class ManagerFontFixture {
public:
    ManagerFontFixture() : buffer(::operator new(Render2DM::ComputeBuildSize(0, 0), std::align_val_t(16)))
    {
        material = Render2DM::BuildInMemory(buffer, 0x1234, 1, 0, 0, 0);
        auto* section = reinterpret_cast<RenderSection*>(atlas);
        section->tag = MakeRenderTag('B', 'M', 'A', 'P');
        section->size = section->childOffset = sizeof atlas;
        auto* bitmap = reinterpret_cast<Bitmap*>(section->Body());
        bitmap->width = 256;
        bitmap->height = 128;
        material->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap = section;
        for (int c = 32; c < 127; ++c)
            if (c != '#')
                glyphs.push_back(Glyph(uint8_t(c)));
        glyphs.push_back(Glyph(0xBC));
        glyphs.push_back(Glyph(0xBE));
        resources.font.loaded = true;
        resources.font.material = material;
        resources.font.glyphCount = uint32_t(glyphs.size());
        resources.font.glyphs = glyphs.data();
        gpMngResources = &resources;
    }
    ~ManagerFontFixture()
    {
        gpMngResources = previous;
        ::operator delete(buffer, std::align_val_t(16));
    }
    ManagerFontFixture(const ManagerFontFixture&) = delete;
    ManagerFontFixture& operator=(const ManagerFontFixture&) = delete;

    static FontGlyph Glyph(uint8_t code)
    {
        FontGlyph glyph;
        glyph.code = code;
        glyph.x = float(code % 16) * 16.0f;
        glyph.y = float(code / 16 % 8) * 16.0f;
        glyph.width = 10.0f;
        glyph.height = 16.0f;
        glyph.advance = 10.0f;
        return glyph;
    }

    // Taken before the resources publish themselves, given back after they are gone.
    GSMngResources* previous = gpMngResources;
    GSMngResources resources;
    Material* material = nullptr;

private:
    void* buffer;
    alignas(16) uint8_t atlas[16 + 48] = {};
    std::vector<FontGlyph> glyphs;
};

} // namespace testsupport
