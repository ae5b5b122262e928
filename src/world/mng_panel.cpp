/*
 * Lays short texts over objects in the world as textured triangles, six vertices per character.
 * Init takes the glyph bitmap and the placement table from the streamed level data and builds a
 * material and a draw list; a missing piece leaves resourcesReady at 0, which turns AddPanel,
 * Update and Draw into no-ops. In a frame AddPanel collects instances, Update turns them into
 * vertices and empties the collection, and Draw hands the finished list to the main view. AddPanel
 * therefore has to run before the Update that is to show its panels.
 */
#include "world/mng_panel.h"

#include "core/matrix44.h"
#include "core/unaligned.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Row 3 of the camera's world matrix holds its position; without a current view the world's origin
// stands in.
Vec4 PanelCameraPosition()
{
    return CurrentCameraViews() ? CurrentCameraViews()->renderCamera.world.row[3] : Vec4{0, 0, 0, 1};
}

float PanelDistance(const RenderInstance* instance)
{
    const Vec4 d = instance->GetPosition() - PanelCameraPosition();
    return std::sqrt(Dot3(d, d));
}

} // namespace

MngPanel::MngPanel()
    : fontBitmap(std::make_unique<Render2DB>()), materialFile(std::make_unique<Render2DM>()),
      drawList(std::make_unique<DrawList>())
{
    // Room for the full list is taken once, so inserting panels during a frame does not
    // reallocate.
    panels.reserve(kMaxPanels);
    // The first manager made keeps the global pointer, and the destructor clears it only if it is
    // its own.
    if (!gpMngPanel)
        gpMngPanel = this;
}

MngPanel::~MngPanel()
{
    Release();
    if (gpMngPanel == this)
        gpMngPanel = nullptr;
}

// The glyph and layout pointers set here point into the caller's file and nothing is copied, so
// that memory must stay in place while the font is in use.
bool MngPanel::ParseFont(const uint8_t* file, uint32_t size)
{
    glyphs = layoutData = nullptr;
    glyphCount = layoutCount = 0;
    std::fill(std::begin(layouts), std::end(layouts), nullptr);
    // Every field read, and every glyph and layout used, lies inside the file.
    if (!file || size < 48 || LoadU16(file) != 1 || LoadU16(file + 2) != 0 || std::memcmp(file + 12, ".ppl", 4) ||
        std::memcmp(file + 16, "UVMP", 4) || LoadU16(file + 20) != 1 || LoadU16(file + 22) != 0)
        return false;
    // s is the length of the first block counted from offset 16, so the LAYO block begins at 16 +
    // s. With 100 glyphs the table ends at 48 + 1600 = 1648, and s must be at least 1632. The sums
    // are 64 bits wide, so a huge count cannot wrap past the checks.
    const uint64_t s = LoadU32(file + 24);
    const uint32_t count = LoadU32(file + 32);
    if (48ull + 16ull * count > 16ull + s || 48ull + s > size || std::memcmp(file + 16 + s, "LAYO", 4) ||
        LoadU16(file + 20 + s) != 1 || LoadU16(file + 22 + s) != 0)
        return false;
    glyphs = file + 48;
    glyphCount = count;
    layoutData = file + 32 + s;
    layoutCount = LoadU32(layoutData);
    uint64_t at = 48 + s;
    // A layout is a 16-byte header that begins with its line count, then 32 bytes per line: three
    // lines take 16 + 96 = 112 bytes. A layout that would run past the end stops the walk; it and
    // those after it stay null, which Update checks.
    for (uint32_t i = 0; i < std::min<uint32_t>(layoutCount, kMaxLayouts); ++i) {
        if (at + 16 > size)
            break;
        const uint64_t bytes = 16ull + 32ull * LoadU32(file + at);
        if (at + bytes > size)
            break;
        layouts[i] = file + at;
        at += bytes;
    }
    return true;
}

// Every path returns true, even when a resource is missing; IsReady tells whether panels can be
// drawn.
bool MngPanel::Init(EngineInstance*)
{
    resourcesReady = 0;
    const StreamingManager* streaming = gpStreamingManager;
    uint8_t* bitmap = streaming ? streaming->levelEntries.roadPanelBitmaps : nullptr;
    if (!bitmap || !fontBitmap->Load(bitmap, streaming->levelEntries.roadPanelBitmapsSize))
        return true;
    if (gpWorld)
        gpWorld->AddBitmapFile(fontBitmap.get());
    fontReady = ParseFont(streaming->levelEntries.roadPanelPlacements, streaming->levelEntries.roadPanelPlacementsSize)
                    ? 1
                    : 0;
    if (!fontReady)
        return true;
    materialImage = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!materialImage)
        return true;
    Material* m = Render2DM::BuildInMemory(materialImage, kMaterialHashcode, 1, 0, 0, 1);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(m);
    bytes[34] = 1;
    bytes[32] = 5;
    bytes[33] = 6;
    bytes[24] = 1;
    bytes[25] = 2;
    bytes[27] = 2;
    MaterialLayer* layer = m->GetLayer(0);
    layer->Byte(38) = 1;
    layer->Byte(20) = 1;
    layer->Byte(36) = 1;
    // The slot names the font bitmap by its hashcode; it is linked once the image is bound.
    const Bitmap* font = fontBitmap->GetBitmap();
    if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
        set->slotCount = 1;
        set->slots[0].hashcode = font ? font->hashcode : 0;
        for (int32_t b = 2; b < 6; ++b)
            set->slots[0].settings[b] = 2;
    }
    if (!materialFile->LoadBuilt(materialImage, kMaterialBytes))
        return true;
    if (font && font->hashcode)
        materialFile->LinkBitmap(fontBitmap.get());
    material = m;
    if (gpWorld)
        gpWorld->AddMaterialFile(materialFile.get());
    DrawListFormat format;
    format.normals = 0;
    format.shortIndices = 1;
    // Characters share no vertices, so there is room for as many indices as vertices; 4500 of them
    // hold 750 characters.
    resourcesReady = drawList->Create(1, kMaxVertices, kMaxVertices, false, &format, "PanelDL", true) ? 1 : 0;
    return true;
}

void MngPanel::Start()
{
    if (enabled && resourcesReady)
        panels.clear();
}

void MngPanel::Stop()
{
    panels.clear();
}

// Keeps the instance pointer only until the next Update that builds the list, so a panel must be
// added again for each frame. A full list takes no more instances, whatever their distance.
void MngPanel::AddPanel(RenderInstance* instance)
{
    if (!enabled || !resourcesReady || !instance || panels.size() >= kMaxPanels)
        return;
    const float distance = PanelDistance(instance);
    // Nearest first, so that the nearest texts get the vertex room before it runs out. With
    // distances 5 and 9 held, a panel at 7 goes between them.
    auto at = std::lower_bound(panels.begin(), panels.end(), distance,
                               [](const Entry& e, float d) { return e.distance < d; });
    panels.insert(at, Entry{instance, distance});
}

// Only the brightness of the instance colour counts; the hue comes from the weather's sun and
// ambient colours. Without weather all light is 0, the shift lifts it to minBrightness, and at
// 0.35 each channel becomes 89, giving 0xFF595959.
uint32_t MngPanel::ComputePanelColour(uint32_t c, const float n[3]) const
{
    Vec4 sun{0, -1, 0, 0}, diffuse{0, 0, 0, 0}, ambient{0, 0, 0, 0};
    if (gpWeather) {
        const WeatherState& w = gpWeather->GetWorkingState();
        sun = w.GetSunDirection();
        diffuse = w.GetSunDiffuseColor();
        ambient = w.GetSunAmbientColor();
    }
    // The sun vector points the way the light travels, so a panel facing the sun has a negative
    // dot product.
    const float k = std::max(0.0f, -(sun.x * n[0] + sun.y * n[1] + sun.z * n[2]));
    const float l = (0.299f * float(c & 0xFF) + 0.587f * float((c >> 8) & 0xFF) + 0.114f * float((c >> 16) & 0xFF)) /
                    255.0f;
    float rgb[3] = {(k * diffuse.x + ambient.x) * l, (k * diffuse.y + ambient.y) * l, (k * diffuse.z + ambient.z) * l};
    const float y = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
    // The same amount is added to all three channels. As the luminance weights add up to 1, this
    // moves the brightness exactly to the limit before the channels are clamped.
    const float shift = y < minBrightness ? minBrightness - y : y > maxBrightness ? maxBrightness - y : 0.0f;
    uint32_t out = 0xFF000000u;
    for (int32_t i = 0; i < 3; ++i) {
        const float v = (rgb[i] + shift) * 255.0f;
        const uint32_t byte = v >= 255.0f ? 255u : v <= 0.0f ? 0u : uint32_t(v);
        // Red goes to bits 16 to 23, while the input colour has its red in the lowest byte.
        out |= byte << (16 - 8 * i);
    }
    return out;
}

void MngPanel::Update(float, float)
{
    if (!enabled || !resourcesReady || panels.empty())
        return;
    const Bitmap* bitmap = fontBitmap->GetBitmap();
    // Glyph corners are stored in pixels and divided by the bitmap size: x = 64 in a bitmap 256
    // wide gives u = 0.25. The fallback of 1 avoids a division by zero.
    const float width = bitmap && bitmap->width ? float(bitmap->width) : 1.0f;
    const float height = bitmap && bitmap->height ? float(bitmap->height) : 1.0f;
    drawList->Reset();
    drawList->SetMaterial(material);
    drawList->ResetMatrix();
    uint32_t v = 0;
    if (!drawList->Begin(3, kMaxVertices)) {
        panels.clear();
        drawn = 0;
        return;
    }
    const Vec4 eye = PanelCameraPosition();
    for (const Entry& entry : panels) {
        const uint8_t* text = static_cast<const uint8_t*>(entry.instance->extraData);
        if (!fontReady || !text)
            continue;
        // The first text byte picks the layout; the bytes after it are glyph numbers, line after
        // line, without separators.
        const int8_t layoutIndex = int8_t(text[0]);
        if (layoutIndex < 0 || uint32_t(layoutIndex) >= layoutCount || uint32_t(layoutIndex) >= kMaxLayouts ||
            !layouts[layoutIndex])
            continue;
        const uint8_t* layout = layouts[layoutIndex];
        const uint32_t lines = LoadU32(layout);
        const Matrix44& m = entry.instance->world;
        const int8_t* chars = reinterpret_cast<const int8_t*>(text + 1);
        uint32_t colour = 0;
        for (uint32_t line = 0; line < lines; ++line) {
            const uint8_t* l = layout + 16 + 32 * line;
            const uint8_t count = l[28];
            const int8_t* lineChars = chars;
            // Advanced before any line can be skipped, so the next line still starts at its own
            // characters.
            chars += count;
            float sum = 0.0f, g = 0.0f;
            auto glyph = [&](int8_t ch) -> const uint8_t* {
                // A negative or too large number has no glyph and takes no width.
                return ch >= 0 && uint32_t(ch) < glyphCount ? glyphs + 16 * ch : nullptr;
            };
            for (uint32_t i = 0; i < count; ++i)
                if (const uint8_t* gl = glyph(lineChars[i])) {
                    // sum is the width of all glyphs in the line and g the height of the tallest;
                    // they scale the glyphs to the line's rectangle.
                    sum += float(LoadU16(gl + 2)) - float(LoadU16(gl));
                    g = std::max(g, float(LoadU16(gl + 6)) - float(LoadU16(gl + 4)));
                }
            const float x0 = LoadF32(l), y0 = LoadF32(l + 4), z0 = LoadF32(l + 8);
            const float x1 = LoadF32(l + 12), y1 = LoadF32(l + 16), z1 = LoadF32(l + 20);
            const Vec4 p0 = MatrixTransform({x0, y0, z0, 1.0f}, m), p1 = MatrixTransform({x1, y0, z0, 1.0f}, m);
            const Vec4 p2 = MatrixTransform({x0, y1, z1, 1.0f}, m), p3 = MatrixTransform({x1, y1, z1, 1.0f}, m);
            const Vec4 along = p1 - p0, up = p1 - p3;
            if (line == 0) {
                Vec4 n = Cross3(along, up);
                const float length = std::sqrt(Dot3(n, n));
                if (length > 0.0f)
                    n = n * (1.0f / length);
                // The first line's normal stands for the whole panel: if it points away from the
                // eye, no line is drawn, otherwise its colour serves all lines.
                if (Dot3(n, p0 - eye) > 0.0001f)
                    break; // the panel faces away
                const float normal[3] = {n.x, n.y, n.z};
                colour = ComputePanelColour(entry.instance->colour, normal);
            }
            // A line without a drawable glyph is left out, which also keeps the divisions by sum
            // and g valid.
            if (sum <= 0.0f || g <= 0.0f)
                continue;
            // Ends this panel only; a farther one with shorter lines may still fit.
            if (v + 6u * count > kMaxVertices)
                break;
            Vec4 top = p0, bottom = p2;
            drawList->SetColor(0, colour);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* gl = glyph(lineChars[i]);
                if (!gl)
                    continue;
                const float gx0 = LoadU16(gl), gx1 = LoadU16(gl + 2), gy0 = LoadU16(gl + 4), gy1 = LoadU16(gl + 6);
                // The text always fills the line's width: glyphs 10 and 30 pixels wide take a
                // quarter and three quarters of it.
                const float a = (gx1 - gx0) / sum, b = (gy1 - gy0) / g;
                const Vec4 top2 = top + along * a;
                const Vec4 bottom2 = top2 - up * b;
                auto vertex = [&](const Vec4& p, float u, float w) {
                    drawList->SetTexCoord(0, u, w);
                    drawList->Vertex(p.x, p.y, p.z);
                };
                vertex(top, gx0 / width, gy0 / height);
                vertex(bottom, gx0 / width, gy1 / height);
                vertex(top2, gx1 / width, gy0 / height);
                vertex(top2, gx1 / width, gy0 / height);
                vertex(bottom, gx0 / width, gy1 / height);
                vertex(bottom2, gx1 / width, gy1 / height);
                // The right edge becomes the next character's left edge, so no gap opens between
                // them.
                top = top2;
                bottom = bottom2;
                v += 6;
            }
        }
    }
    drawList->End();
    drawn = v > 0 ? 1 : 0;
    panels.clear();
}

void MngPanel::Draw()
{
    if (enabled && resourcesReady && drawn)
        if (RenderScene* scene = GetManagerMainView())
            scene->AddDrawList(drawList.get());
}

// Also run by the destructor, and harmless when repeated, as each step checks or resets its state.
void MngPanel::Release()
{
    if (fontBitmap->IsBound()) {
        if (gpWorld)
            gpWorld->RemoveBitmapFile(fontBitmap.get());
        fontBitmap->Unload();
    }
    fontReady = 0;
    if (drawList->IsCreated())
        drawList->Destroy();
    // The material file was loaded from materialImage, so it leaves the world and is unloaded
    // before that memory is freed.
    if (materialFile->IsBound()) {
        if (gpWorld)
            gpWorld->RemoveMaterialFile(materialFile.get());
        materialFile->Unload();
    }
    material = nullptr;
    ::operator delete(materialImage, std::align_val_t(16));
    materialImage = nullptr;
    resourcesReady = 0;
    drawn = 0;
}
