/*
 * Draws name and distance labels over the other drivers as textured quads cut from the world's
 * font. Draw resets the draw list, has DrawPlayerLabels fill it and hands it to the 2D scene if it
 * holds anything. DrawPlayerLabels sorts the drivers by distance, projects a point above each one
 * and places the text; DrawText formats it and DrawFormatted emits it glyph by glyph. Measuring
 * and drawing share textBuffer, so its text lasts only until the next formatted call.
 */
#include "render/mng_font_players.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/font_glyph.h"
#include "render/material.h"
#include "render/player_label_settings.h"
#include "render/render_file.h"
#include "render/render_game_source.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_world_source.h"
#include "render/vulkan/bitmap.h"
#include "gs_timer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// DrawPlayerLabels rebuilds the slots on each run; the display flags in it gate the whole of Draw.
PlayerLabelState gPlayerLabelState;
MngFontPlayers* gpMngFontPlayers = nullptr;

namespace {

// The world's loaded font of the moment; null while there is none.
const RenderFont* FontPlayersFont()
{
    // Callers get a pointer to this one object, which is filled again on each call, so it should
    // not be kept across frames.
    static RenderFont font;
    const RenderWorldSource& world = GetRenderWorldSource();
    return world.font && world.font(font) ? &font : nullptr;
}

// The vertical screen fraction of one atlas pixel.
float FontPlayersVerticalUnit()
{
    // 1/720 on a wide screen and 0.75/720 = 1/960 otherwise, which keeps glyphs in proportion on
    // the taller picture.
    return (IsManagerWideScreen() ? 1.0f : 0.75f) / 720.0f;
}

} // namespace

MngFontPlayers::MngFontPlayers() : drawList(new DrawList())
{
    // Only the first instance takes the global pointer and these capacities, which Init passes to
    // the draw list.
    if (!gpMngFontPlayers) {
        gpMngFontPlayers = this;
        capacities[0] = 17;
        capacities[1] = 1664;
        capacities[2] = 417;
    }
}

MngFontPlayers::~MngFontPlayers()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    delete drawList;
    drawList = nullptr;
    if (gpMngFontPlayers == this)
        gpMngFontPlayers = nullptr;
}

bool MngFontPlayers::Init(EngineInstance* /*engineInstance*/)
{
    DrawListFormat format;
    // Matches what DrawGlyph and DrawFormatted send: one colour and one texture coordinate.
    format.normals = 0;
    format.colours = 1;
    format.secondColours = 0;
    format.texCoords = 1;
    format.tangents = 0;
    format.binormals = 0;
    format.shortIndices = 1;
    format.widePositions = 0;
    return drawList->Create(capacities[0], capacities[1], capacities[2], true, &format, "FontPlayersList", false);
}

// Destroys the list's contents but keeps the object, so Init can create it again; the destructor
// deletes it.
void MngFontPlayers::Shutdown()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
}

const FontGlyph* MngFontPlayers::FindGlyph(uint8_t character) const
{
    const RenderFont* font = FontPlayersFont();
    if (!font || !font->glyphs)
        return nullptr;
    // A linear search in which the first match wins. It runs for each character, both when
    // measuring and when drawing.
    for (uint32_t i = 0; i < font->glyphCount; ++i)
        if (font->glyphs[i].code == character)
            return &font->glyphs[i];
    return nullptr;
}

// Returns pixels, using the same step per glyph as DrawGlyph, so measured and drawn widths agree.
// With a render width of 1920, scale 1 and a glyph of width 20 and advance 15, the sum is 16 and
// the result 24. Characters without a glyph add nothing.
float MngFontPlayers::MeasureText(float scale, const char* text) const
{
    if (!FontPlayersFont() || !text)
        return 0.0f;
    float sum = 0.0f;
    for (const char* c = text; *c; ++c)
        if (const FontGlyph* glyph = FindGlyph(uint8_t(*c)))
            sum += 0.05f * glyph->width + glyph->advance;
    return float(GetManagerRenderWidth()) * scale * sum / 1280.0f;
}

float MngFontPlayers::FormatAndMeasure(float scale, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Cuts text that is too long and still terminates it. Whatever textBuffer held before is lost.
    std::vsnprintf(textBuffer, sizeof textBuffer, format, arguments);
    va_end(arguments);
    return MeasureText(scale, textBuffer);
}

// Must run between Begin and End of the draw list. Positions are fractions of the screen, and so
// is the returned pen step; a character without a glyph draws nothing and returns 0.
float MngFontPlayers::DrawGlyph(uint8_t character, float penX, float penY, float scale)
{
    const RenderFont* font = FontPlayersFont();
    const FontGlyph* glyph = FindGlyph(character);
    if (!font || !glyph)
        return 0.0f;
    RenderSection* pAtlas = font->material ? font->material->GetTextureBitmap(0, 0) : nullptr;
    ASSERT(pAtlas);
    if (!pAtlas)
        return 0.0f;
    const auto* atlas = reinterpret_cast<const Bitmap*>(pAtlas->Body());
    // A size of zero is taken as 1 to keep the divisions below finite.
    const float atlasWidth = atlas->width ? float(atlas->width) : 1.0f;
    const float atlasHeight = atlas->height ? float(atlas->height) : 1.0f;
    // The offset moves both edges by the same unscaled amount, so the quad stays width * scale /
    // 1280 wide.
    const float left = penX - glyph->leftOffset / 1280.0f;
    const float right = penX + (glyph->width * scale - glyph->leftOffset) / 1280.0f;
    const float top = penY;
    const float bottom = penY + scale * glyph->height * FontPlayersVerticalUnit();
    const float u0 = glyph->x / atlasWidth, u1 = (glyph->x + glyph->width) / atlasWidth;
    const float v0 = glyph->y / atlasHeight, v1 = (glyph->y + glyph->height) / atlasHeight;
    drawList->SetTexCoord(0, u0, v0);
    drawList->Vertex(left, top, 0.0f);
    drawList->SetTexCoord(0, u0, v1);
    drawList->Vertex(left, bottom, 0.0f);
    drawList->SetTexCoord(0, u1, v0);
    drawList->Vertex(right, top, 0.0f);
    drawList->SetTexCoord(0, u1, v1);
    drawList->Vertex(right, bottom, 0.0f);
    // Ends this glyph's four-vertex strip; without it the next glyph would be joined on by stray
    // triangles.
    drawList->RestartStrip();
    return (scale * glyph->width * 0.05f + scale * glyph->advance) / 1280.0f;
}

void MngFontPlayers::DrawText(float x, float y, float scale, uint8_t red, uint8_t green, uint8_t blue,
                              uint8_t alpha, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(textBuffer, sizeof textBuffer, format, arguments);
    va_end(arguments);
    // Packs alpha into the top byte, then red, green and blue: white at alpha 51 becomes
    // 0x33FFFFFF.
    DrawFormatted(x, y, scale, uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | blue);
}

// Draws what textBuffer holds. The position comes in pixels and is turned into screen fractions,
// with 0 standing in when the render size is zero.
void MngFontPlayers::DrawFormatted(float x, float y, float scale, uint32_t colour)
{
    const RenderFont* font = FontPlayersFont();
    if (!font || !drawList->IsCreated())
        return;
    const float width = float(GetManagerRenderWidth());
    const float height = float(GetManagerRenderHeight());
    float penX = width > 0 ? x / width : 0.0f;
    const float penY = height > 0 ? y / height : 0.0f;
    const size_t length = std::strlen(textBuffer);
    drawList->SetMaterial(font->material);
    // Asks for four vertices per character; missing glyphs use fewer. If Begin refuses, the text
    // is dropped.
    if (!drawList->Begin(4, uint32_t(4 * length)))
        return;
    drawList->SetColor(0, colour);
    for (size_t i = 0; i < length; ++i)
        penX += DrawGlyph(uint8_t(textBuffer[i]), penX, penY, scale);
    drawList->End();
}

// Whole yards or metres are cut off, not rounded. Imperial: 1500 m is 0.932 miles and gives
// "1640yrd", 2000 m gives "1.243mi". Metric: 999.9 m gives "999m", 1500 m gives "1.500km".
// Negative distances become 0, since converting a negative float to unsigned is undefined.
void MngFontPlayers::FormatDistance(char (&out)[kDistanceTextChars + 1], float metres, bool imperial)
{
    if (imperial) {
        const float miles = metres * 0.001f * 0.6213712f;
        if (miles < 1.0f)
            std::snprintf(out, sizeof out, "%uyrd", unsigned(std::max(0.0f, metres * 1.0936133f)));
        else
            std::snprintf(out, sizeof out, "%.3fmi", double(miles));
    } else if (metres < 1000.0f) {
        std::snprintf(out, sizeof out, "%um", unsigned(std::max(0.0f, metres)));
    } else {
        std::snprintf(out, sizeof out, "%.3fkm", double(metres * 0.001f));
    }
}

void MngFontPlayers::DrawPlayerLabels()
{
    PlayerLabelState& state = gPlayerLabelState;
    // Cleared before the early returns, so no label of an earlier frame survives them.
    for (PlayerLabelSlot& slot : state.slots)
        slot = PlayerLabelSlot{};
    const RenderGameSource& game = GetRenderGameSource();
    const RenderWorldSource& world = GetRenderWorldSource();
    if (!game.labelDrivers || !game.labelDrivers(labelDrivers))
        return;
    const Camera* streamingCamera = world.streamingCamera ? world.streamingCamera() : nullptr;
    if (!streamingCamera)
        return;
    RenderScene* mainView = GetManagerMainView();
    if (!mainView)
        return;
    const Vec4 reference = labelDrivers.localPosition;
    const Matrix44& view = streamingCamera->view;
    const std::vector<RenderLabelDrivers::Driver>& drivers = labelDrivers.drivers;
    // Before the sort, slot j belongs to driver j, so the number of slots limits how many drivers
    // are looked at.
    const uint32_t considered = uint32_t(std::min<size_t>(drivers.size(), PlayerLabelState::kSlots));

    // A point two units above the driver, in the streaming camera's view space. Setting w to 1
    // makes the view's translation count.
    auto anchorOf = [&](const RenderLabelDrivers::Driver& driver) {
        Vec4 anchor = driver.position;
        anchor.y += 2.0f;
        anchor.w = 1.0f;
        return MatrixTransform(anchor, view);
    };
    for (uint32_t j = 0; j < considered; ++j) {
        const RenderLabelDrivers::Driver& driver = drivers[j];
        // In view space the visible side has negative z, so zero or more means level with the
        // camera or behind it.
        if (!driver.hasVehicle || driver.local || anchorOf(driver).z >= 0.0f)
            continue;
        // Measured from the local player's position, not from the camera.
        const Vec4 d = driver.position - reference;
        state.slots[j].distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        state.slots[j].player = int32_t(j);
    }
    // Nearest first; empty slots last.
    std::stable_sort(std::begin(state.slots), std::end(state.slots), [](const PlayerLabelSlot& a, const PlayerLabelSlot& b) {
        // When just one of the two is empty, the filled one goes first. The stable sort keeps
        // drivers at equal distance in their list order, so their labels do not swap places.
        if ((a.player < 0) != (b.player < 0))
            return b.player < 0;
        return a.distance < b.distance;
    });

    const float screenWidth = float(GetManagerRenderWidth());
    const float screenHeight = float(GetManagerRenderHeight());
    const bool imperial = gpPlayerLabelSettings && gpPlayerLabelSettings->units == PlayerLabelSettings::kUnitsImperial;
    uint32_t placed = 0;
    for (PlayerLabelSlot& slot : state.slots) {
        if (slot.player < 0)
            break;
        const RenderLabelDrivers::Driver& driver = drivers[uint32_t(slot.player)];
        const Vec4 anchor = anchorOf(driver);
        if (anchor.z >= 0.0f) {
            slot.player = -1;
            continue;
        }
        const Vec4 projected = MatrixTransform(anchor, mainView->view.projection);
        // The perspective divide gives -1 to 1 across the screen; a w of zero is left undivided.
        const float nx = projected.w != 0.0f ? projected.x / projected.w : projected.x;
        const float ny = projected.w != 0.0f ? projected.y / projected.w : projected.y;
        const float scale = screenHeight < 720.0f ? 1.3f : 1.0f;
        char distance[kDistanceTextChars + 1];
        FormatDistance(distance, slot.distance, imperial);
        const char* name = driver.name;
        // With longer names the distance is left out of the drawn text.
        const bool nameAlone = driver.nameSize > 19;
        float w = FormatAndMeasure(scale, "(%s)%s", distance, name);
        // Centres the text on the anchor: nx = 0, a 1920 pixel screen and a text 200 wide give x =
        // 860.
        float x = (nx + 1.0f) / 2.0f * screenWidth - w / 2.0f;
        // A separate buffer, because DrawText formats into textBuffer and must not read its source
        // from there.
        char text[kTextBufferBytes];
        // Labels that would leave the screen are held at its edge and get an arrow pointing that
        // way.
        if (x < 0.0f) {
            x = 0.0f;
            if (nameAlone)
                std::snprintf(text, sizeof text, "%c%s", char(kArrowLeft), name);
            else
                std::snprintf(text, sizeof text, "%c%s(%s)", char(kArrowLeft), name, distance);
        } else if (x + w > screenWidth) {
            if (nameAlone)
                std::snprintf(text, sizeof text, "%s%c", name, char(kArrowRight));
            else
                std::snprintf(text, sizeof text, "(%s)%s%c", distance, name, char(kArrowRight));
            // Measured again because the text has changed, so that its right end meets the screen
            // edge.
            w = MeasureText(scale, text);
            x = screenWidth - w;
        } else if (nameAlone) {
            std::snprintf(text, sizeof text, "%s", name);
        } else {
            std::snprintf(text, sizeof text, "(%s)%s", distance, name);
        }
        // Screen y runs downward, hence 1 - ny. With ny = 0 on a wide screen 1080 pixels high: 540
        // - 16 - 75 = 449.
        float y = (1.0f - ny) / 2.0f * screenHeight - 16.0f -
                  screenHeight * 0.0694444f * (IsManagerWideScreen() ? 1.0f : 0.75f);

        float alpha = 255.0f;
        uint32_t overlaps = 0;
        for (uint32_t k = 0; k < placed; ++k) {
            const PlayerLabelSlot& other = state.slots[k];
            // The larger of the vertical and horizontal gaps to a label placed earlier; both must
            // be zero or less for an overlap.
            const float u = std::max(std::fabs(y - other.y) - 8.0f - other.height / 2.0f,
                                     std::fabs(x - other.x) - w / 2.0f - other.width / 2.0f);
            if (u <= 0.0f) {
                alpha = 51.0f;
                y -= 16.0f * float(overlaps);
                ++overlaps;
            } else if (u <= 10.0f) {
                // Fades in with the gap: 51 at 0, 153 at 5 and the full 255 at 10. The minimum
                // keeps the dimmest value found.
                alpha = std::min(alpha, 20.4f * u + 51.0f);
            }
        }
        // Stored for the labels still to come, which test their overlap against these values.
        slot.x = x;
        slot.y = y;
        slot.width = w;
        slot.height = 16.0f;
        ++placed;
        // The clamp keeps the product between 0 and 255, so the conversion to a byte cannot
        // overflow.
        const float fade = std::clamp(driver.alpha, 0.0f, 1.0f);
        const uint8_t drawnAlpha = uint8_t(alpha * fade);
        // The text goes in as an argument, so a percent sign in a driver's name is not read as a
        // format.
        DrawText(x, y, scale, 255, 255, 255, drawnAlpha, "%s", text);
        drawnLabels.push_back({text, x, y, drawnAlpha});
    }
}

void MngFontPlayers::Draw()
{
    drawnLabels.clear();
    if (FontPlayersFont() && drawList->IsCreated()) {
        drawList->Reset();
        const PlayerLabelState& state = gPlayerLabelState;
        // All three flags must be set. The list was reset just above, so leaving here draws
        // nothing and also skips the sector name.
        if (!(state.display[0] && state.display[1] && state.display[2]))
            return;
        drawList->ResetMatrix();
        drawList->SetMaterial(FontPlayersFont()->material);
        // Without settings no labels are drawn.
        if (gpPlayerLabelSettings) {
            bool wanted = gpPlayerLabelSettings->labels;
            if (gpPlayerLabelSettings->IsOnlineAccount()) {
                // Online accounts come with the online service.
                UNIMPLEMENTED_ONCE();
                wanted = gpPlayerLabelSettings->onlineLabels;
            }
            if (wanted)
                DrawPlayerLabels();
        }
        if (const RenderWorldSource& world = GetRenderWorldSource(); world.updateSectorName)
            world.updateSectorName(gpTimer ? gpTimer->GetGameDelta() : 0.0f);
        // The remaining screen texts of the game modes come with them.
        UNIMPLEMENTED_ONCE();
    }
    // An empty list is not handed on to the 2D scene.
    if (drawList->IsCreated() && drawList->GetNumPrimitives() > 0)
        if (RenderScene* scene = GetManagerScene(kScene2D))
            scene->AddDrawList(drawList);
}
