#pragma once
// MngPanel ("MngPanel"): the short texts of road signs and other world objects (street and
// place names, directions). The world streaming hands it every visible instance with a panel
// text; the nearest 256 are kept sorted by distance, and each frame their characters are laid
// over the text lines that the panel layout defines on the object, lit by the sun of the
// weather state, and drawn as one list of triangles ("PanelDL") in the render scene "NEAR".
// The glyphs come from one bitmap and one glyph table of the level's common resources.

#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

class DrawList;
class Render2DB;
class Render2DM;
class RenderInstance;
struct Material;

class MngPanel : public Manager {
public:
    static constexpr uint32_t kMaxPanels = 256;
    static constexpr uint32_t kMaxLayouts = 32;
    static constexpr uint32_t kMaxVertices = 4500;
    static constexpr uint64_t kMaterialHashcode = 0x73078865CA37336Dull;
    static constexpr uint32_t kMaterialBytes = 896;

    MngPanel();
    ~MngPanel() override;

    const char* GetName() const override { return "MngPanel"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    void AddPanel(RenderInstance* instance);

    // The panel colour (0xAARRGGBB) of an instance colour under the sun for a panel normal.
    uint32_t ComputePanelColour(uint32_t instanceColour, const float normal[3]) const;

    bool IsReady() const { return resourcesReady != 0; }
    bool IsFontReady() const { return fontReady != 0; }
    bool WasDrawn() const { return drawn != 0; }
    size_t GetPanelCount() const { return panels.size(); }
    const RenderInstance* GetPanel(size_t n) const { return panels[n].instance; }
    DrawList* GetDrawList() const { return drawList.get(); }
    Material* GetMaterial() const { return material; }

    uint8_t enabled = 1;
    float minBrightness = 0.35f;
    float maxBrightness = 1.0f;

private:
    bool ParseFont(const uint8_t* file, uint32_t size);

    struct Entry {
        RenderInstance* instance;
        float distance;
    };
    std::unique_ptr<Render2DB> fontBitmap;
    uint8_t fontReady = 0;
    const uint8_t* glyphs = nullptr;
    uint32_t glyphCount = 0;
    const uint8_t* layoutData = nullptr;
    uint32_t layoutCount = 0;
    const uint8_t* layouts[kMaxLayouts] = {};
    std::unique_ptr<Render2DM> materialFile;
    uint8_t* materialImage = nullptr;
    Material* material = nullptr;
    std::unique_ptr<DrawList> drawList;
    uint8_t resourcesReady = 0;
    uint8_t drawn = 0;
    std::vector<Entry> panels;
};

inline MngPanel* gpMngPanel = nullptr;
