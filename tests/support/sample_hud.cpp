#include "support/sample_hud.h"

#include "support/action_assembler.h"
#include "support/flash_movies.h"
#include "support/sample_screen_text.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

namespace {

// Character ids of the gauges, above the HUD's own.
constexpr uint16_t kHudGaugeFrameShape = 70;
constexpr uint16_t kHudGaugeLureShape = 71;
constexpr uint16_t kHudGaugeLureSprite = 72;
constexpr uint16_t kHudGaugeArrowSprite = 73;
constexpr uint16_t kHudGaugeArrowShape = 74;
constexpr uint16_t kHudGaugeMinimapSprite = 75;
constexpr uint16_t kHudGaugeCopBarShape = 76;
constexpr uint16_t kHudGaugeMenuSprite = 77;
// The sprites of FlashHudMovie the gauges go into: "HUD" and "HUD/cop".
constexpr uint32_t kHudGaugeHudSprite = 20;
constexpr uint32_t kHudGaugeCopSprite = 21;

// A rectangle of one colour over a part of the stage.
VmfShape HudGaugeRectangle(const VmfMovie& m, uint16_t id, const float r[4], uint32_t colour)
{
    const auto x0 = int16_t(m.stageWidth * r[0]), x1 = int16_t(m.stageWidth * r[2]);
    const auto y0 = int16_t(m.stageHeight * r[1]), y1 = int16_t(m.stageHeight * r[3]);
    VmfShape shape;
    shape.id = id;
    shape.bounds = {float(x0), float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = colour;
    shape.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    shape.commands = {strip};
    return shape;
}

// A ring of one colour around a rectangle of the stage: the band between `outer` and `inner`.
VmfShape HudGaugeRing(const VmfMovie& m, uint16_t id, const float outer[4], const float inner[4], uint32_t colour)
{
    const auto x = [&](float f) { return int16_t(m.stageWidth * f); };
    const auto y = [&](float f) { return int16_t(m.stageHeight * f); };
    VmfShape shape;
    shape.id = id;
    shape.bounds = {float(x(outer[0])), float(x(outer[2])), float(y(outer[1])), float(y(outer[3]))};
    VmfFillStyle fill;
    fill.colorOrBitmap = colour;
    shape.styles = {fill};
    const float bands[4][4] = {{outer[0], outer[1], outer[2], inner[1]},
                               {outer[0], inner[3], outer[2], outer[3]},
                               {outer[0], inner[1], inner[0], inner[3]},
                               {inner[2], inner[1], outer[2], inner[3]}};
    for (const auto& b : bands) {
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x(b[0]), y(b[1])}, {x(b[2]), y(b[1])}, {x(b[0]), y(b[3])}, {x(b[2]), y(b[3])}};
        shape.commands.push_back(strip);
    }
    return shape;
}

VmfTimeline* HudGaugeSprite(VmfTimeline& timeline, uint32_t id)
{
    for (VmfTimeline::Item& item : timeline.items)
        if (item.kind == VmfTimeline::Item::kSprite && item.child) {
            if (item.character == id)
                return item.child.get();
            if (VmfTimeline* inner = HudGaugeSprite(*item.child, id))
                return inner;
        }
    return nullptr;
}

// Puts a placement before the sprite's first shown frame.
void HudGaugePlaceFirst(VmfTimeline& sprite, const VmfPlace& place)
{
    VmfTimeline one;
    one.Place(place);
    sprite.items.insert(sprite.items.begin(), one.items.front());
}

// The minimap: its frame, the placeholder the map is drawn into, and the player's arrow at its
// middle (an upward triangle about the sprite's origin, which the HUD turns with the car). The
// records go into `defs`, which the root takes before its first frame.
void HudGaugeMinimap(VmfMovie& m, VmfTimeline& defs)
{
    // The sprite's own space starts at the map's top left corner, as the HUD places the cursor
    // there in pixels from that corner.
    const float* r = kSampleMinimapRect;
    const float width = r[2] - r[0], height = r[3] - r[1];
    const float frame[4] = {-0.006f, -0.008f, width + 0.006f, height + 0.008f};
    const float map[4] = {0.0f, 0.0f, width, height};
    // The frame rings the map: the map picture, drawn by hook into the placeholder, never lies
    // under a shape of the movie's.
    defs.Shape(HudGaugeRing(m, kHudGaugeFrameShape, frame, map, kSampleMinimapFrameColour));
    defs.Shape(HudGaugeRectangle(m, kHudGaugeLureShape, map, 0x00000000u));
    const auto size = int16_t(m.stageHeight * 0.02f);
    VmfShape arrow;
    arrow.id = kHudGaugeArrowShape;
    arrow.bounds = {float(-size), float(size), float(-size), float(size)};
    VmfFillStyle yellow;
    yellow.colorOrBitmap = kSampleMinimapArrowColour;
    arrow.styles = {yellow};
    VmfDrawCommand triangle;
    triangle.code = 8;
    triangle.points = {{0, int16_t(-size)}, {size, size}, {int16_t(-size), size}};
    arrow.commands = {triangle};
    defs.Shape(arrow);

    VmfPlace shape;
    shape.character = kHudGaugeLureShape;
    VmfTimeline lure;
    lure.Place(shape).ShowFrame();
    VmfPlace arrowShape;
    arrowShape.character = kHudGaugeArrowShape;
    VmfTimeline cursor;
    cursor.Place(arrowShape).ShowFrame();
    defs.Sprite(kHudGaugeLureSprite, lure).Sprite(kHudGaugeArrowSprite, cursor);

    VmfTimeline minimap;
    VmfPlace back;
    back.depth = 1;
    back.character = kHudGaugeFrameShape;
    VmfPlace lurePlace;
    lurePlace.depth = 2;
    lurePlace.character = kHudGaugeLureSprite;
    lurePlace.name = "mmap_lure";
    VmfPlace player;
    player.depth = 3;
    player.character = kHudGaugeArrowSprite;
    player.name = "cursor";
    VmfMatrix middle;
    middle.tx = m.stageWidth * width / 2.0f;
    middle.ty = m.stageHeight * height / 2.0f;
    player.matrix = middle;
    player.matrixParts = kVmfMatrixTranslate;
    minimap.Place(back).Place(lurePlace).Place(player).ShowFrame();
    defs.Sprite(kHudGaugeMinimapSprite, minimap);

    // "HUD/minimap" shows this sprite at the map's corner instead of the empty one.
    VmfMatrix corner;
    corner.tx = m.stageWidth * r[0];
    corner.ty = m.stageHeight * r[1];
    if (VmfTimeline* hud = HudGaugeSprite(m.root, kHudGaugeHudSprite))
        for (VmfTimeline::Item& item : hud->items)
            if (item.kind == VmfTimeline::Item::kPlace && item.place.name && *item.place.name == "minimap") {
                item.place.character = kHudGaugeMinimapSprite;
                item.place.matrix = corner;
                item.place.matrixParts = kVmfMatrixTranslate;
            }
}

// The police gauge's bar with its word, in "HUD/cop" (which the HUD shows during a chase only).
void HudGaugeCop(VmfMovie& m, VmfTimeline& defs)
{
    defs.Shape(HudGaugeRectangle(m, kHudGaugeCopBarShape, kSampleCopGaugeRect, kSampleCopGaugeColour));
    if (VmfTimeline* cop = HudGaugeSprite(m.root, kHudGaugeCopSprite)) {
        VmfPlace bar;
        bar.depth = 8;
        bar.character = kHudGaugeCopBarShape;
        HudGaugePlaceFirst(*cop, bar);
    }
}

// The in-game menu "HUD/menu_ig": stopped and empty until its label "open", which tells the
// program it opens ("igop") and, a frame later, that it shows ("igme"); "close" empties it
// and tells the program it has closed ("igcl"). Its page holds the radio's word and title.
void HudGaugeMenu(VmfTimeline& defs, VmfMovie& m)
{
    VmfTimeline menu;
    menu.Action(AssembleActions("Stop")).ShowFrame();
    menu.Label("open").Action(AssembleActions("GetURL \"FSCommand:igop\" \"\"")).ShowFrame();
    menu.Action(AssembleActions("GetURL \"FSCommand:igme\" \"\"; Stop")).ShowFrame();
    menu.Label("close").Action(AssembleActions("GetURL \"FSCommand:igcl\" \"\"; Stop")).ShowFrame();
    defs.Sprite(kHudGaugeMenuSprite, menu);
    if (VmfTimeline* hud = HudGaugeSprite(m.root, kHudGaugeHudSprite)) {
        VmfPlace place;
        place.depth = 5;
        place.character = kHudGaugeMenuSprite;
        place.name = "menu_ig";
        HudGaugePlaceFirst(*hud, place);
    }
}

SampleScreenText HudGaugeText(const float r[4], float height, const std::string& text, const std::string& variable,
                              uint32_t colour)
{
    SampleScreenText field;
    field.left = r[0];
    field.top = r[1];
    field.right = r[2];
    field.bottom = r[3];
    field.height = height;
    field.text = text;
    field.variable = variable;
    field.colour = colour;
    return field;
}

} // namespace

VmfMovie SampleHudMovie()
{
    VmfMovie m = FlashHudMovie();
    VmfTimeline defs;
    HudGaugeMinimap(m, defs);
    HudGaugeCop(m, defs);
    HudGaugeMenu(defs, m);
    m.root.items.insert(m.root.items.begin(), defs.items.begin(), defs.items.end());
    // The money the info panel writes, on the root; the radio's word and its scrolled title on
    // the menu's page while it is open; the police gauge's word in its bar.
    const float* money = kSampleMoneyRect;
    const float* radio = kSampleRadioRect;
    const float moneyValue[4] = {money[0] + 0.03f, money[1], money[2], money[3]};
    const float radioValue[4] = {radio[0] + 0.09f, radio[1], radio[2], radio[3]};
    // Free ride's keys along the bottom, between the minimap and the speed.
    SampleScreenText keys = HudGaugeText(kSampleHudKeysRect, 0.035f, "M MAP   ESC PAUSE", "", 0xFF40E0FFu);
    keys.align = 2;
    AddSampleScreenTexts(m, {HudGaugeText(money, 0.04f, "$", "", 0xFF60FF60u),
                             HudGaugeText(moneyValue, 0.04f, "0", "/:money", 0xFF60FF60u), keys});
    SampleScreenText radioWord = HudGaugeText(radio, 0.03f, "RADIO", "", 0xFFFFC040u);
    SampleScreenText radioTitle = HudGaugeText(radioValue, 0.03f, "", "/:RadioTitle", 0xFFFFC040u);
    for (SampleScreenText* field : {&radioWord, &radioTitle}) {
        field->label = "open";
        field->until = "close";
    }
    AddSampleScreenTexts(m, {radioWord, radioTitle}, kHudGaugeMenuSprite);
    const float* cop = kSampleCopGaugeRect;
    const float word[4] = {cop[0] + 0.01f, cop[1] + 0.012f, cop[2], cop[3]};
    AddSampleScreenTexts(m, {HudGaugeText(word, 0.03f, "POLICE", "", 0xFFFFFFFFu)}, kHudGaugeCopSprite);
    return m;
}

} // namespace testsupport
