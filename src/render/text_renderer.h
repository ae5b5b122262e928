#pragma once
// The debug text renderer: short lines of ASCII text drawn over the finished frame. Any code
// may queue a line during the frame; the render context draws the queue at the end of the
// frame and empties it. Glyphs come from a fixed-grid font atlas (cells of 20 x 16 pixels,
// 12 per row, rows 17 pixels apart) and are drawn as textured quads by the program's own
// debug-font shaders. Without the font the queue is still filled and emptied every frame.

#include <cstdint>
#include <string>

struct Bitmap;
struct VulkanBuffer;
struct VertexLayout;
class Render2DB;
class VertexShader;
class PixelShader;

class TextRenderer {
public:
    static constexpr uint32_t kMaxLines = 256;
    static constexpr uint32_t kMaxTextBytes = 512;
    static constexpr uint32_t kDefaultLineColour = 0xFF000000u;
    static constexpr uint32_t kDefaultColour = 0xFFFF0000u;
    static constexpr uint32_t kVertexBytes = 28;
    static constexpr uint32_t kBufferBytes = 96000;
    static constexpr uint32_t kMaxVertices = 3428;
    static constexpr uint32_t kBatchVertices = 2994;
    static constexpr uint64_t kVertexShaderHash = 0xA5C7E2F1B3D40981ull;
    static constexpr uint64_t kPixelShaderHash = 0xA5C7E2F1B3D40982ull;
    static constexpr const char* kFontPath = "ruvane_data/dbg_font_courier.2db";

    struct Line {
        int32_t x = 0;
        int32_t y = 0;
        uint32_t colour = kDefaultLineColour;
        char text[kMaxTextBytes] = {};
    };
    struct Glyph {
        float left = 0, top = 0, right = 0, bottom = 0;
    };
    // DrawText options.
    static constexpr uint32_t kCentreX = 1;
    static constexpr uint32_t kCentreY = 2;
    static constexpr uint32_t kLinear = 8;

    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Queues a line at pixel (x, y) of the render area in the current colour. Dropped when
    // 256 lines are queued or when the text is 512 bytes or longer.
    static void Print(int32_t x, int32_t y, const char* text);
    // The same on an explicit renderer object.
    static void PrintAt(TextRenderer* renderer, int32_t x, int32_t y, const char* text);
    // Makes the colour the colour of the lines queued after it.
    static void SetColor(const uint32_t* colour);
    // Draws the queued lines over the whole render area and empties the queue.
    void Flush();
    // Draws one text; the vertex count of its last batch.
    uint32_t DrawText(int32_t x, int32_t y, uint32_t colour, const char* text, uint32_t options, uint32_t firstVertex);

    // Loads the debug font; false (logged) when it cannot be loaded: the text is then not drawn.
    bool LoadFont();
    bool LoadDebugFont() { return LoadFont(); }
    // The vertex buffer and layout.
    bool CreateDeviceResources();
    void DestroyDeviceResources();
    bool CreateBuffers() { return CreateDeviceResources(); }
    void ReleaseBuffers() { DestroyDeviceResources(); }
    // Forgets the atlas, unloads the 2DB and frees the file image.
    void Unload();
    // Draws with an atlas loaded elsewhere (a replacement font, tests); null disables the text.
    void SetAtlas(Bitmap* bitmap);
    // The render context's end of frame.
    void DrawQueued() { Flush(); }
    void ReleaseQueue() { lineCount = 0; }

    uint32_t GetLineCount() const { return lineCount; }
    const Line& GetLine(uint32_t index) const { return lines[index]; }
    uint32_t GetColour() const { return colour; }
    const Glyph& GetGlyph(uint8_t c) const { return glyphs[(c - 32u) % 96u]; }
    Bitmap* GetAtlas() const { return atlas; }
    bool HasShaders() const { return vertexShader && pixelShader; }
    // Vertex writes of the last Flush (tests).
    uint32_t GetVerticesWritten() const { return verticesWritten; }

    float scale = 1.0f;
    uint32_t glyphBorder = 5;
    uint32_t fontFlags = 1;
    uint32_t fontSize = 12;
    std::string fontName = "Courier";

private:
    void Queue(int32_t x, int32_t y, const char* text);
    bool FindShaders();
    void ApplyRenderState(uint32_t options);
    // Locks the vertex buffer at a vertex; after a batch restart in a frame every lock
    // discards, so no draw recorded earlier reads vertices written over later.
    float* LockVertices(uint32_t firstVertex, uint32_t count);

    Line lines[kMaxLines];
    uint32_t lineCount = 0;
    uint32_t colour = kDefaultColour;
    Glyph glyphs[96];
    Bitmap* atlas = nullptr;
    VulkanBuffer* vertexBuffer = nullptr;
    VertexLayout* vertexLayout = nullptr;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    bool shadersLookedUp = false;
    bool discardLocks = false;
    uint32_t atlasWidth = 256;
    uint32_t atlasHeight = 256;
    uint32_t verticesWritten = 0;
    void* fileData = nullptr;
    Render2DB* fontFile = nullptr;
};

extern TextRenderer gTextRenderer;
