#pragma once
// MngColorPalette: the colour picker of the deluxe paint shop. It builds a 256 x 256 bitmap
// ("PALETTE"): the top 8 % a grey ramp from black to white, below it the hue circle from left
// to right, from black at the top through the pure hue to white at the bottom. It draws the
// bitmap into a sprite of a movie, moves a cursor over it with the input actions or the mouse
// and converts between cursor positions and colours. All colour maths is single precision.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
struct FlashRenderState;
struct Material;

struct PaletteColour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const PaletteColour&) const = default;
};

class MngColorPalette;
inline MngColorPalette* gpMngColorPalette = nullptr;

class MngColorPalette : public Manager {
public:
    static constexpr int32_t kSize = 256;
    static constexpr size_t kMaterialBytes = 896;
    static constexpr uint64_t kMaterialHashcode = 0x73078865CA37336Dull;
    static constexpr uint32_t kFormatSrgbRgba8 = 29;
    static constexpr uint32_t kBitmapFlags = 18;
    static constexpr float kGreyBand = 0.08f;
    static constexpr float kHueScale = 1.0869565f;

    MngColorPalette();
    ~MngColorPalette() override;
    const char* GetName() const override { return "MngColorPalette"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // The hue a (0..1, six sectors; black beyond 1) at lightness b (0 black, 0.5 the hue, 1 white).
    static PaletteColour HueColour(float a, float b);
    // The colour at palette coordinates u (left to right) and v (top to bottom).
    static PaletteColour ColourAt(float u, float v);

    // Builds the bitmap and its material; false (no material) when the bitmap fails.
    bool BuildPalette(int32_t width, int32_t height);
    // The sprite "%s/%s" the palette draws into; the cursor goes back to 0, 0.
    void SetTarget(const char* path, const char* name);
    void SetCursorPath(const char* path);
    void SetMovie(FlashPlayer* player) { movie = player; }
    // The sprite's size (local rectangle) and screen rectangle; -1 without the sprite.
    void MeasurePalette();
    PaletteColour GetColour();
    // The cursor to the nearest grid point of the colour (sum of channel differences; ties
    // go to the smallest column, then row); false while the palette's size is unknown.
    bool SetCursorToColour(const PaletteColour& colour);

    Material* GetMaterial() const { return material; }
    // The bitmap's pixels (B, G, R, A), null without a bitmap.
    const uint8_t* GetPixels() const;
    float GetWidth() const { return width; }
    float GetHeight() const { return height; }
    float cursorX = 0.0f, cursorY = 0.0f;
    const float* GetRectangle() const { return rectangle; }

private:
    struct Files;
    static void DrawPalette(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                            FlashRenderState* state, const char* spriteName);
    void FreePalette();
    float MoveOf(const char* action, float speed) const;

    std::unique_ptr<Files> files;
    Material* material = nullptr;
    char targetPath[64] = {};
    char targetName[32] = {};
    char cursorPath[64] = {};
    FlashPlayer* movie = nullptr;
    float width = -1.0f, height = -1.0f;
    float rectangle[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
};
