/*
 * Collects short texts during the frame and turns them into textured quads in one pass. Flush
 * walks the queue and has DrawText write each line into a shared vertex buffer, behind the
 * vertices of the line before it. Drawing needs an atlas (LoadFont or SetAtlas), the buffer and
 * layout from CreateDeviceResources, and two shaders looked up at the first draw; while one of
 * them is absent, the queued lines are discarded undrawn.
 */
#include "render/text_renderer.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "render/debug_font_grid.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/vertex_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TextRenderer gTextRenderer;

namespace {

constexpr uint32_t kTextVertexRegister = 225;

// The field offsets 0, 16 and 20 are repeated in the layout of CreateDeviceResources, so the two
// must change together.
struct TextVertex {
    float x, y, z, w;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(TextVertex) == TextRenderer::kVertexBytes, "a text vertex is 28 bytes");

} // namespace

TextRenderer::TextRenderer()
{
    constexpr float atlas = float(debugfont::kAtlasSize);
    for (uint32_t k = 0; k < debugfont::kCharacterCount; ++k) {
        // Entry k belongs to character 32 + k, the order GetGlyph relies on ('A', 65, is entry
        // 33). Edges are fractions of the atlas; DrawText multiplies them by the bitmap's size to
        // get pixels.
        Glyph& glyph = glyphs[k];
        glyph.left = float(debugfont::CellLeft(k)) / atlas;
        glyph.top = float(debugfont::CellTop(k)) / atlas;
        glyph.right = glyph.left + float(debugfont::kCellWidth) / atlas;
        glyph.bottom = glyph.top + float(debugfont::kCellHeight) / atlas;
    }
    glyphs[debugfont::kCharacterCount] = Glyph(); // character 127 has no cell
}

// Frees the font only. The vertex buffer and layout need DestroyDeviceResources while the device
// still exists.
TextRenderer::~TextRenderer()
{
    Unload();
}

void TextRenderer::Queue(int32_t x, int32_t y, const char* text)
{
    if (!text || lineCount >= kMaxLines)
        return;
    // The scan stops after 512 bytes even without a terminator. A text of 511 bytes is the longest
    // taken and fills Line::text exactly with its '\0'; a longer one is dropped whole, not cut.
    const size_t length = strnlen(text, kMaxTextBytes);
    if (length >= kMaxTextBytes)
        return;
    Line& line = lines[lineCount++];
    line.x = x;
    line.y = y;
    line.colour = colour;
    std::memcpy(line.text, text, length);
    line.text[length] = '\0';
}

void TextRenderer::Print(int32_t x, int32_t y, const char* text)
{
    gTextRenderer.Queue(x, y, text);
}

void TextRenderer::PrintAt(TextRenderer* renderer, int32_t x, int32_t y, const char* text)
{
    if (renderer)
        renderer->Queue(x, y, text);
}

// Affects the global renderer only: lines queued through PrintAt on another object take that
// object's own colour.
void TextRenderer::SetColor(const uint32_t* newColour)
{
    if (newColour)
        gTextRenderer.colour = *newColour;
}

bool TextRenderer::LoadFont()
{
    Unload();
    void* data = nullptr;
    uint32_t size = 0;
    bool loaded = gpFile && gpFile->LoadFile(kFontPath, &data, &size);
    if (loaded) {
        fileData = data;
        fontFile = new Render2DB();
        loaded = fontFile->Load(fileData, size) && fontFile->GetBitmapSection();
    }
    // Each step runs only if the one before succeeded, and every failure ends in the one exit
    // below, where Unload releases whatever was already acquired.
    if (loaded) {
        atlas = fontFile->GetBitmap();
        loaded = atlas && (atlas->GetTexture() || atlas->CreateTexture()) && atlas->UploadNow();
    }
    if (!loaded) {
        LOG_ERROR("Failed to load debug font atlas '%s'. Debug text render will be disabled.\n", kFontPath);
        Unload();
        return false;
    }
    // The atlas pointer is already set; this call picks up the bitmap's width and height, from
    // which glyph sizes are computed.
    SetAtlas(atlas);
    return true;
}

void TextRenderer::SetAtlas(Bitmap* bitmap)
{
    atlas = bitmap;
    atlasWidth = bitmap ? bitmap->width : 256;
    atlasHeight = bitmap ? bitmap->height : 256;
}

// The 2DB is unloaded before the file image it was loaded from is freed. A bitmap given through
// SetAtlas is only forgotten here, never freed. Repeated calls do nothing more, since each pointer
// is nulled.
void TextRenderer::Unload()
{
    atlas = nullptr;
    if (fontFile) {
        fontFile->Unload();
        delete fontFile;
        fontFile = nullptr;
    }
    if (fileData) {
        std::free(fileData);
        fileData = nullptr;
    }
}

bool TextRenderer::CreateDeviceResources()
{
    PostFXDevice* device = GetPostFXDevice();
    if (!device)
        return false;
    // 96000 bytes hold 3428 whole vertices of 28 bytes (95984 bytes), which is kMaxVertices.
    // Existing objects are kept, so the method can be called again; if either is absent at the
    // end, both are released.
    if (!vertexBuffer)
        vertexBuffer = device->CreateVertexBuffer(kBufferBytes, kVertexBytes, true);
    if (!vertexLayout) {
        VertexElement elements[4];
        elements[0] = {0, 0, 7, 0, 0, 0};   // position: four floats
        elements[1] = {0, 16, 2, 0, 10, 0}; // packed colour
        elements[2] = {0, 20, 12, 0, 5, 0}; // texture coordinate: two floats
        elements[3] = {0xFF, 0, kVertexTypeEnd, 0, 0, 0};
        // Packed: the three elements make the 28-byte vertex.
        vertexLayout = device->CreateVertexLayout(elements, true);
    }
    if (!vertexBuffer || !vertexLayout) {
        DestroyDeviceResources();
        return false;
    }
    return true;
}

void TextRenderer::DestroyDeviceResources()
{
    PostFXDevice* device = GetPostFXDevice();
    if (device && vertexBuffer)
        device->DestroyBuffer(vertexBuffer);
    if (device && vertexLayout)
        device->DestroyVertexLayout(vertexLayout);
    vertexBuffer = nullptr;
    vertexLayout = nullptr;
    // The shaders may be gone with the device: they are looked up again at the next draw.
    vertexShader = nullptr;
    pixelShader = nullptr;
    shadersLookedUp = false;
}

// The lookup is tried once and a failure is remembered too, so the error is logged once and not
// for every line. DestroyDeviceResources clears the flag and allows a new try. The kind of each
// shader is checked before its cast.
bool TextRenderer::FindShaders()
{
    if (!shadersLookedUp) {
        shadersLookedUp = true;
        Shader* vs = gpRenderContext ? gpRenderContext->GetShaderHashTable().Find(kVertexShaderHash) : nullptr;
        Shader* ps = gpRenderContext ? gpRenderContext->GetShaderHashTable().Find(kPixelShaderHash) : nullptr;
        vertexShader = vs && vs->IsVertexShader() ? static_cast<VertexShader*>(vs) : nullptr;
        pixelShader = ps && !ps->IsVertexShader() ? static_cast<PixelShader*>(ps) : nullptr;
        if (!vertexShader || !pixelShader)
            LOG_ERROR("Debug font shaders not found \xE2\x80\x94 text will not render.\n");
    }
    return vertexShader && pixelShader;
}

void TextRenderer::Flush()
{
    verticesWritten = 0;
    discardLocks = false;
    RenderCoreDevice* core = GetCoreDevice();
    if (atlas && vertexBuffer && vertexLayout && core && lineCount > 0) {
        DeviceViewport viewport;
        viewport.width = float(PostFXHooks().GetRenderWidth());
        viewport.height = float(PostFXHooks().GetRenderHeight());
        viewport.noFlip = 1;
        core->SetViewport(viewport);
        uint32_t used = 0;
        for (uint32_t i = 0; i < lineCount; ++i) {
            const Line& line = lines[i];
            // Counts six vertices for each byte, an upper bound because spaces and newlines write
            // none. With 3000 used, a line of 80 bytes needs 480 and would reach 3480, over 3428:
            // the loop ends, and this line and those after it are dropped.
            if (6 * uint32_t(std::strlen(line.text)) + used > kMaxVertices)
                break;
            used += DrawText(line.x, line.y, line.colour, line.text, 0, used);
        }
    }
    lineCount = 0;
}

// Sent for each text and not restored afterwards, so whatever draws next must set its own states.
// With the default fontFlags of 1, bit 4 is clear and depth writes are off.
void TextRenderer::ApplyRenderState(uint32_t options)
{
    gStateCache.BindTexture(atlas, 0);
    gStateCache.SetDepthWriteEnable((fontFlags & 4) != 0);
    gStateCache.SetBlendEnable(true);
    gStateCache.SetBlend(5, 6, 0);
    gStateCache.SetAlphaTestEnable(true);
    gStateCache.SetAlphaFunc(7);
    gStateCache.SetAlphaRef(8);
    gStateCache.SetCullMode(3);
    gStateCache.SetFillMode(3);
    gStateCache.SetStencilEnable(false);
    gStateCache.SetColorWriteMask(true, true, true, true);
    const uint8_t filter = (options & kLinear) ? 2 : 1;
    gStateCache.SetSampler(0, 2, 2, filter, 0);
    gStateCache.SetClipPlaneEnable(0);
}

float* TextRenderer::LockVertices(uint32_t firstVertex, uint32_t count)
{
    PostFXDevice* device = GetPostFXDevice();
    if (!device)
        return nullptr;
    // The range is at least one quad and is cut at the buffer's end: 300 vertices asked for at
    // 3400 give 28. The subtraction is unsigned, so firstVertex must not exceed kMaxVertices;
    // DrawText checks this before it locks.
    const uint32_t vertices = std::min(std::max(count, 6u), kMaxVertices - firstVertex);
    void* bytes = device->LockBuffer(vertexBuffer, firstVertex * kVertexBytes, vertices * kVertexBytes, discardLocks);
    return static_cast<float*>(bytes);
}

uint32_t TextRenderer::DrawText(int32_t x, int32_t y, uint32_t lineColour, const char* text, uint32_t options,
                                uint32_t firstVertex)
{
    if (!text || !FindShaders() || !atlas || !vertexBuffer || !vertexLayout || firstVertex + 6 > kMaxVertices)
        return 0;
    PostFXDevice* device = GetPostFXDevice();
    RenderCoreDevice* core = GetCoreDevice();
    if (!device || !core)
        return 0;
    gpRenderContext->BindVertexShader(vertexShader);
    gpRenderContext->BindPixelShader(pixelShader);
    const float width = float(PostFXHooks().GetRenderWidth()), height = float(PostFXHooks().GetRenderHeight());
    // Scale and offset from pixels to clip space: at width 1280, x = 640 gives 640 * 2 / 1280 - 1
    // = 0.
    const float toClip[4] = {2.0f / width, 2.0f / height, -1.0f, -1.0f};
    core->SetShaderConstants(true, toClip, kTextVertexRegister, 1);
    gStateCache.SetVertexLayout(vertexLayout);
    // The stream stays at offset 0 and each draw selects its vertices by firstVertex, so the
    // binding is the same for successive lines.
    gStateCache.SetVertexStream(vertexBuffer, 0, 0, kVertexBytes);

    const float border = float(glyphBorder);
    // Measures up to the first newline with the same advance as the drawing loop. At scale 1 and
    // border 5 a 20-pixel cell advances 10, so five characters are 50 wide and start at (1280 -
    // 50) / 2 = 615. Later rows start at the same x.
    if (options & kCentreX) {
        float lineWidth = 0.0f;
        for (const char* p = text; *p && *p != '\n'; ++p) {
            const uint8_t c = uint8_t(*p);
            if (c >= 32 && c <= 127) {
                const Glyph& g = GetGlyph(c);
                lineWidth += (g.right - g.left) * float(atlasWidth) / scale - 2.0f * border;
            }
        }
        x = int32_t((width - lineWidth) / 2.0f);
    }
    if (options & kCentreY)
        y = int32_t((height - float(atlasHeight) / 16.0f) / 2.0f);
    ApplyRenderState(options);

    // At most 6 vertices a byte, and never more than one batch.
    const uint32_t lockVertices = std::min<uint32_t>(uint32_t(std::strlen(text)) * 6, kBatchVertices);
    auto* out = reinterpret_cast<TextVertex*>(LockVertices(firstVertex, lockVertices));
    if (!out)
        return 0;
    uint32_t batch = 0;
    // Starts one border to the left, so that the cell's margin falls before x and the glyph itself
    // begins there.
    float penX = float(x) - border, penY = float(y);
    for (const char* p = text; *p; ++p) {
        const uint8_t c = uint8_t(*p);
        if (c == '\n') {
            penX = float(x) - border;
            penY += float(atlasHeight) / 16.0f;
            continue;
        }
        // Skipped without moving the pen. GetGlyph would wrap such a byte to another character:
        // 200 gives entry 72, the letter 'h'.
        if (c < 32 || c > 127)
            continue;
        const Glyph& g = GetGlyph(c);
        // scale divides: 2 halves the glyph.
        const float gw = (g.right - g.left) * float(atlasWidth) / scale;
        const float gh = (g.bottom - g.top) * float(atlasHeight) / scale;
        if (c != ' ') {
            // A batch holds 499 glyphs (2994 vertices). A line of 511 visible characters draws
            // 499, restarts, and leaves 12, so it returns 72 and the next line in Flush starts 72
            // further on, over vertices already drawn. The discarding locks make that possible.
            if (batch + 6 > kBatchVertices || firstVertex + batch + 6 > kMaxVertices) {
                device->UnlockBuffer(vertexBuffer);
                device->Draw(3, batch, 1, firstVertex);
                verticesWritten += batch;
                // The batch restarts where it began: from now on every lock of the frame
                // renames the buffer, so the draw just recorded keeps its vertices.
                discardLocks = true;
                batch = 0;
                out = reinterpret_cast<TextVertex*>(LockVertices(firstVertex, lockVertices));
                if (!out)
                    return 0;
            }
            // Two triangles sharing the edge from top left to bottom right, wound the same way so
            // that the cull mode treats both alike.
            const TextVertex quad[6] = {{penX, penY + gh, 0, 1, lineColour, g.left, g.bottom},
                                        {penX, penY, 0, 1, lineColour, g.left, g.top},
                                        {penX + gw, penY + gh, 0, 1, lineColour, g.right, g.bottom},
                                        {penX + gw, penY, 0, 1, lineColour, g.right, g.top},
                                        {penX + gw, penY + gh, 0, 1, lineColour, g.right, g.bottom},
                                        {penX, penY, 0, 1, lineColour, g.left, g.top}};
            std::memcpy(out + batch, quad, sizeof(quad));
            batch += 6;
        }
        penX += gw - 2.0f * border;
    }
    device->UnlockBuffer(vertexBuffer);
    // An empty text or one of spaces only still locks and unlocks the buffer, but draws nothing.
    if (batch > 0)
        device->Draw(3, batch, 1, firstVertex);
    verticesWritten += batch;
    return batch;
}
