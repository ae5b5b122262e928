#pragma once
// Screen text with the game's bitmap font, and the labels of the other drivers' cars (name
// and distance). One draw list in the "2D" scene holds the glyph quads of a frame. Text is
// laid out on a 1280 x 720 reference: horizontal atlas pixels are divided by 1280, vertical
// ones by 720 and by a further 0.75 unless the display is widescreen. The first instance
// becomes the global one; the district-name display draws through its text service.

#include "game_system.h"
#include "render/render_game_source.h"

#include <cstdint>
#include <string>
#include <vector>

class DrawList;
struct FontGlyph;

// One label slot of a frame: where a driver's label went (pixels) and how far the car is.
struct PlayerLabelSlot {
    float x = 0, y = 0, width = 0, height = 0;
    float distance = 0;
    int32_t player = -1; // -1: empty
};

// The label slots and the three display switches that the game modes set (all on at start).
struct PlayerLabelState {
    static constexpr uint32_t kSlots = 16;

    PlayerLabelSlot slots[kSlots];
    bool display[3] = {true, true, true};
};
extern PlayerLabelState gPlayerLabelState;

class MngFontPlayers : public Manager {
public:
    static constexpr uint32_t kTextBufferBytes = 256;
    static constexpr uint32_t kDistanceTextChars = 11;
    static constexpr uint8_t kArrowLeft = 0xBC;
    static constexpr uint8_t kArrowRight = 0xBE;

    // A label as it was drawn in the last frame.
    struct DrawnLabel {
        std::string text;
        float x, y;
        uint8_t alpha;
    };

    MngFontPlayers();
    ~MngFontPlayers() override;

    const char* GetName() const override { return "MngFontPlayers"; }
    bool Init(EngineInstance* engineInstance) override;
    // The per-frame update: labels, the district name, then the list into the "2D" scene.
    void Draw() override;
    void Release() override { Shutdown(); }
    void Shutdown();

    // Formats (at most 256 bytes) and draws at (x, y) in pixels; nothing without the font.
    void DrawText(float x, float y, float scale, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                  const char* format, ...) __attribute__((format(printf, 9, 10)));
    // Width in pixels of the characters that have a glyph; 0 without the font.
    float MeasureText(float scale, const char* text) const;
    float FormatAndMeasure(float scale, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Draws one glyph at the pen (screen fractions) and answers its advance in screen
    // fractions; a character without a glyph draws nothing and advances 0.
    float DrawGlyph(uint8_t character, float penX, float penY, float scale);
    void DrawPlayerLabels();

    // The distance text: metres and kilometres, or yards and miles with imperial units; at
    // most 11 characters.
    static void FormatDistance(char (&out)[kDistanceTextChars + 1], float metres, bool imperial);

    const char* GetTextBuffer() const { return textBuffer; }
    DrawList* GetDrawList() const { return drawList; }
    const std::vector<DrawnLabel>& GetDrawnLabels() const { return drawnLabels; }
    uint32_t GetCapacity(uint32_t n) const { return capacities[n]; }
    uint8_t GetFlags() const { return flags; }

private:
    const FontGlyph* FindGlyph(uint8_t character) const;
    void DrawFormatted(float x, float y, float scale, uint32_t colour);

    uint8_t flags = 0;
    char textBuffer[kTextBufferBytes] = {};
    DrawList* drawList = nullptr;
    uint32_t capacities[3] = {};
    std::vector<DrawnLabel> drawnLabels;
    // The drivers of this frame, as the game answered.
    RenderLabelDrivers labelDrivers;
};

extern MngFontPlayers* gpMngFontPlayers;
