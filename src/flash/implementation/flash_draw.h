#pragma once
// Drawing of a movie: the small draw-list interface the player draws through, the
// per-movie drawing state, the materials and render hooks the flash service injects, and
// the Draw handlers of shapes, texts and edit texts.

#include <cstdint>

class FlashSprite;
struct FlashTransform;

// The draw-list operations the player calls (an adapter maps them onto the 2D draw list).
class FlashDrawTarget {
public:
    enum Primitive : int32_t { kLines = 1, kLineStrip = 2, kTriangleList = 3, kTriangleStrip = 4 };

    virtual ~FlashDrawTarget() = default;
    // Vertices: position, one colour, one texture coordinate; 16-bit indices.
    virtual bool Create(int32_t maxPrimitives, int32_t maxVertices, int32_t maxIndices, bool dynamic, const char* name,
                        bool indexed) = 0;
    virtual void Destroy() = 0;
    virtual void Reset() = 0;
    // False when the list has no room: the primitive gets no vertices and no End.
    virtual bool Begin(int32_t primitive, uint32_t vertexCount) = 0;
    virtual void SetColor(int32_t channel, uint32_t color) = 0;
    virtual void SetTexCoord(int32_t channel, float u, float v) = 0;
    virtual void Vertex(float x, float y, float z) = 0;
    virtual void End() = 0;
    virtual void ResetMatrix() = 0;
    virtual void SetMaterial(void* material) = 0;
};

// What a movie bank binds to a bitmap or material character.
struct FlashTextureBinding {
    int32_t number = 0;          // bitmap character id, or the negated bitmap number
    uint8_t hashcode[32] = {};   // material hashcode (font banks)
    void* material = nullptr;    // the material record drawn with
    void* slot = nullptr;        // the material's texture slot that holds the bitmap
    const void* bitmap = nullptr; // the bitmap file object
};

// The drawing state of one movie.
struct FlashRenderState {
    float viewport[4] = {};  // x, y, width, height in screen units
    float mask[4] = {};      // the area the last mask covered
    float depthStep = -0.0001f;
    int32_t hookLevel = 0;   // a render hook's sprite level, cleared when the walk leaves it
    FlashDrawTarget* list = nullptr;
    float depth = 0.0f;
    const float* maskTriangles = nullptr; // the clip triangles last submitted as mask
    int32_t maskCount = -1;               // their count, -1 when no mask was submitted
    bool suppressed = false;              // a texture hook draws in place of the fill
    // How pictures drawn by the game come out: 0 filled, 1 outlined, 2 not at all.
    int32_t mode = 0;
};

// The game's draw hooks: named sprites (and "root") offered before they are drawn, with the
// movie's time, and textures drawn by the game in place of a fill. They run without the
// "Flash" mutex.
class FlashDrawHooks {
public:
    virtual ~FlashDrawHooks() = default;
    virtual void OnSprite(float time, FlashSprite* sprite, const char* name, FlashDrawTarget& list,
                          FlashRenderState& state) = 0;
    virtual bool HasTextureHook(const FlashTextureBinding* binding) = 0;
    virtual void OnTexture(const FlashTextureBinding* binding, FlashDrawTarget& list, FlashRenderState& state) = 0;
};

// The flat-colour and mask materials and the render hooks of the flash service.
struct FlashDrawServices {
    void* flatMaterial = nullptr;
    void* maskMaterial = nullptr;
    FlashDrawHooks* hooks = nullptr;
    // While set the game's pictures draw nothing.
    bool noOutput = false;
};
FlashDrawServices& FlashDrawEnvironment();

// Depths of the mask: open areas at 0, closed ones at -0.5.
constexpr float kFlashMaskOpen = 0.0f;
constexpr float kFlashMaskClosed = -0.5f;

// The Draw handlers of the tag table.
void FlashDrawShape(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite);
void FlashDrawText(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite);
void FlashDrawEditTextHandler(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite);
// Text fields and morph shapes, drawn by the sprite walk.
void FlashDrawEditText(const uint8_t* record, const FlashTransform& transform, bool caret, FlashSprite* sprite);
void FlashDrawMorph(const uint8_t* record, const FlashTransform& transform, bool clip, uint16_t ratio, FlashSprite* sprite);
// One fill primitive: xy holds count vertices (x, y in shape twips); the style record lies
// in styleBytes bytes. A morph style blends its colours and bitmap matrices by the ratio.
void FlashDrawTriangles(const uint8_t* style, uint32_t styleBytes, const float* xy, uint32_t count, bool strip,
                        const FlashTransform& transform, uint16_t ratio, bool morph);
// Makes the mask match the innermost open clip layer.
void FlashUpdateMask(FlashSprite* sprite);

class FlashResource;
struct FlashMatrix;
// Pieces the text-field drawing shares: a primitive begun one depth step in front; the
// texture of a bitmap character bound (or drawn by a texture hook, which suppresses the
// fill); an RGBA colour through the colour transform, as the render list takes it; and a
// glyph's quads through the glyph matrix (text units to root twips) and the node.
bool FlashDrawBegin(FlashResource& movie, int32_t primitive, uint32_t vertices);
void FlashDrawBindTexture(FlashResource& movie, const uint8_t* bitmap);
uint32_t FlashDrawColor(uint32_t rgba, const FlashTransform& transform);
void FlashDrawGlyph(FlashResource& movie, const uint8_t* font, const uint8_t* glyph, const FlashMatrix& glyphMatrix,
                    const FlashTransform& transform, const uint8_t* bitmap);
