// Drawing: depths, clip layers and masks, culling, text fields, the caret, the hooks and a
// draw list without room, through the recording draw target.
#include "core/mutex.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash_test_movie.h"
#include "support/byte_writer.h"
#include "support/flash_draw_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::FlashDrawRecorder;
using testsupport::VmfMovie;

namespace {

// Builds small movies in memory, draws them into a recorder instead of a renderer, and compares
// the recorded primitives with values worked out by hand. The scene type binds a movie and
// advances it once, so that the first frame's placements exist before a test draws. The two ints
// are used for their addresses: the draw code receives them as materials, and the recording is
// filtered by them. Expected positions assume a stage of 12800 by 9600 twips on the unit viewport,
// so x 2560 is recorded as 0.2. The draw environment and the text input hooks are global, so
// whatever a test changes has to be put back.
int gDrawTestFlat, gDrawTestMask;

// The movie bound, drawn into the recorder over the unit viewport, with the flat and mask
// materials of the flash service; the environment is put back at the end.
struct DrawTestScene {
    // Copied before the constructor body overwrites the environment. The recorder is declared
    // ahead of the movie that keeps a pointer to it, so it is destroyed after that movie.
    FlashDrawServices saved = FlashDrawEnvironment();
    FlashDrawRecorder recorder;
    FlashTestMovie t;

    explicit DrawTestScene(const VmfMovie& m, const FlashConfig* config = nullptr) : t(m, config)
    {
        // This assigns the whole structure, so a test that needs hooks has to install them after
        // constructing the scene.
        FlashDrawEnvironment() = {&gDrawTestFlat, &gDrawTestMask, nullptr};
        t.movie.render.list = &recorder;
        t.movie.SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
        // One step at time 1.0 runs the first frame. Tests whose shapes sit inside child sprites
        // advance once more, at time 2.0, before they draw.
        t.movie.Advance(1.0f / 30.0f, 1.0, 0);
    }
    ~DrawTestScene() { FlashDrawEnvironment() = saved; }
    void Draw()
    {
        // Each draw starts from an empty recording, so counts never add up over two draws.
        // Pointers obtained from Flat() or Masks() belong to the earlier recording and have to be
        // fetched again afterwards.
        recorder.Reset();
        t.movie.Draw();
    }
    std::vector<const testsupport::FlashRecordedPrimitive*> Flat() const { return recorder.With(&gDrawTestFlat); }
    std::vector<const testsupport::FlashRecordedPrimitive*> Masks() const { return recorder.With(&gDrawTestMask); }
};

// The point order is fixed: vertex 0 is the left top corner, vertex 1 the right one, and tests
// index them that way. The bounds are kept equal to the points, because culling and hit tests may
// depend on them. Colours are written with red in the low byte.
testsupport::VmfShape DrawTestTriangle(uint32_t id, int16_t x0, int16_t x1, uint32_t color = 0xFF0000FFu)
{
    return {.id = id,
            .bounds = {float(x0), float(x1), 0, 100},
            .styles = {{.kind = 0, .colorOrBitmap = color}},
            .commands = {{.code = 8, .style = 1, .points = {{x0, 0}, {x1, 0}, {x0, 100}}}}};
}

// A font whose glyphs carry their code in the texture coordinate u (code / 256).
testsupport::VmfFont DrawTestFont(std::vector<uint32_t> codes)
{
    testsupport::VmfFont font{.id = 20, .bitmap = 21, .ascent = 800, .descent = 200, .leading = 0};
    // The quad is 500 wide and runs from 800 above the baseline to 200 below it. The code sits in
    // the u of its first corner while the opposite corner has u 0, so just the first vertex of a
    // glyph identifies it. For '*', 42 / 256 is exact in a float and reads back as 42.
    for (uint32_t code : codes)
        font.glyphs.push_back({.code = code, .advance = 500, .quads = {{0, -800, float(code) / 256.0f, 0, 500, 200, 0, 1}}});
    return font;
}

// The font and bitmap ids are fixed at 20 and 21, so the field passed in has to name font 20 and
// use another id itself. The codes are the full set of glyphs the font has; leaving one out is how
// tests provoke the fallbacks.
VmfMovie DrawTestFieldMovie(const testsupport::VmfEditText& field, std::vector<uint32_t> codes)
{
    VmfMovie m;
    m.root.Bitmap({.id = 21, .width = 64, .height = 64, .umax = 1.0f, .vmax = 1.0f});
    m.root.Font(DrawTestFont(std::move(codes))).EditText(field);
    m.root.Place({.depth = 1, .character = field.id}).ShowFrame();
    return m;
}

// The glyph codes of the text primitive, read back from the texture coordinates.
std::vector<uint32_t> DrawTestGlyphCodes(const FlashDrawRecorder& r)
{
    std::vector<uint32_t> codes;
    for (const auto& p : r.primitives) {
        // The caret is recorded as lines and carries no glyph codes.
        if (p.kind != FlashDrawTarget::kTriangleList)
            continue;
        // A glyph is two triangles, six vertices. Writing the bound as i + 5 < size skips an
        // incomplete last glyph and does not wrap around on an empty list, as size - 5 would.
        for (size_t i = 0; i + 5 < p.vertices.size(); i += 6)
            codes.push_back(uint32_t(p.vertices[i].u * 256.0f + 0.5f));
    }
    return codes;
}

} // namespace

TEST(FlashDraw, ShapesStepTheDepthAndTakeTheFlatMaterial)
{
    VmfMovie m;
    m.root.Shape(DrawTestTriangle(1, 0, 1280)).Shape(DrawTestTriangle(2, 1280, 2560, 0x80302010u));
    m.root.Place({.depth = 1, .character = 1}).Place({.depth = 2, .character = 2}).ShowFrame();
    DrawTestScene s(m);
    s.Draw();
    const auto flat = s.Flat();
    ASSERT_EQ(flat.size(), 2u);
    // The depth moves by -0.0001 with each shape, the first one included, so later shapes get a z
    // of their own.
    EXPECT_FLOAT_EQ(flat[0]->vertices[0].z, -0.0001f);
    EXPECT_FLOAT_EQ(flat[1]->vertices[0].z, -0.0002f);
    // Twips to the unit viewport, colours with red and blue exchanged.
    EXPECT_FLOAT_EQ(flat[1]->vertices[1].x, 2560.0f / 12800.0f);
    EXPECT_EQ(flat[1]->color, 0x80102030u);
    EXPECT_TRUE(s.Masks().empty());
}

TEST(FlashDraw, AStreamThatJumpsBackOverItsPointsIsWalkedOnlyAsFarAsItsWords)
{
    // A triangle, then a jump back to it: each round draws it again. The walk may not cost
    // more commands and points than the record has words (about five rounds here), where a
    // limit on commands alone lets the rounds grow with the square of the record.
    testsupport::VmfShape looping = DrawTestTriangle(1, 0, 1280);
    looping.commands.push_back({.code = 3, .jump = 0});
    VmfMovie m;
    m.root.Shape(looping).Place({.depth = 1, .character = 1}).ShowFrame();
    DrawTestScene s(m);
    s.Draw();
    // The lower bound fails a walk that rejects the stream outright; the upper one leaves a single
    // round of slack above the expected five.
    EXPECT_GE(s.Flat().size(), 1u);
    EXPECT_LE(s.Flat().size(), 6u);
}

TEST(FlashDraw, AClipLayerClosesOpensAndIsSubmittedOnce)
{
    VmfMovie m;
    m.root.Shape(DrawTestTriangle(1, 0, 6400)).Shape(DrawTestTriangle(2, 0, 1280)).Shape(DrawTestTriangle(3, 0, 2560));
    // A clip depth of 3 makes this a layer over depths 2 and 3. The placement at depth 5 lies
    // beyond it, so the mask has to be opened again before that one is drawn, which accounts for
    // the third mask primitive.
    m.root.Place({.depth = 1, .character = 1, .clipDepth = 3});
    m.root.Place({.depth = 2, .character = 2}).Place({.depth = 3, .character = 3}).Place({.depth = 5, .character = 2});
    m.root.ShowFrame();
    DrawTestScene s(m);
    s.Draw();
    const auto masks = s.Masks();
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_FLOAT_EQ(masks[0]->vertices[0].z, -0.5f); // the layer's area closed
    EXPECT_EQ(masks[1]->vertices.size(), 3u);        // its triangle opened
    EXPECT_FLOAT_EQ(masks[1]->vertices[0].z, 0.0f);
    EXPECT_FLOAT_EQ(masks[1]->vertices[1].x, 0.5f);
    EXPECT_FLOAT_EQ(masks[2]->vertices[0].z, 0.0f);  // after the layer, all open again
    EXPECT_EQ(masks[0]->color, 0u);
    EXPECT_EQ(s.Flat().size(), 3u); // the clip shape itself is not drawn
}

TEST(FlashDraw, AStripOnlyClipLayerMasksNothingButIsDrawn)
{
    VmfMovie m;
    // The shape's one command is a strip, so there is no triangle list to open a mask with.
    // Closing the area regardless would hide depth 2, hence neither step is expected and the clip
    // shape is drawn like an ordinary one.
    m.root.Shape({.id = 1,
                  .bounds = {0, 100, 0, 100},
                  .styles = {{.kind = 0, .colorOrBitmap = 0xFFFFFFFFu}},
                  .commands = {{.code = 264, .style = 1, .points = {{0, 0}, {100, 0}, {0, 100}, {100, 100}}}}});
    m.root.Shape(DrawTestTriangle(2, 0, 100));
    m.root.Place({.depth = 1, .character = 1, .clipDepth = 4}).Place({.depth = 2, .character = 2}).ShowFrame();
    DrawTestScene s(m);
    s.Draw();
    EXPECT_TRUE(s.Masks().empty());
    const auto flat = s.Flat();
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0]->kind, FlashDrawTarget::kTriangleStrip);
}

TEST(FlashDraw, SpritesWhollyOffTheStageAreCulledWithTheirChildren)
{
    testsupport::VmfTimeline left, overlapping;
    // This sprite ends at x -1000, wholly left of the stage, while the other spans -1000 to 1000
    // and crosses the edge at 0.
    left.Shape(DrawTestTriangle(1, -3000, -1000)).Place({.depth = 1, .character = 1}).ShowFrame();
    overlapping.Shape(DrawTestTriangle(2, -1000, 1000)).Place({.depth = 1, .character = 2}).ShowFrame();
    VmfMovie m;
    m.root.Sprite(10, left).Sprite(11, overlapping);
    m.root.Place({.depth = 1, .character = 10, .name = "left"}).Place({.depth = 2, .character = 11, .name = "edge"});
    m.root.ShowFrame();
    DrawTestScene s(m);
    s.t.movie.Advance(1.0f / 30.0f, 2.0, 0);
    s.Draw();
    const auto flat = s.Flat();
    ASSERT_EQ(flat.size(), 1u);
    // The surviving triangle keeps its vertex outside the viewport: culling drops whole sprites
    // and does not trim geometry.
    EXPECT_FLOAT_EQ(flat[0]->vertices[0].x, -1000.0f / 12800.0f);
}

TEST(FlashDraw, PasswordsShowOneStarPerCharacter)
{
    // The text is six bytes but five characters, so five stars show that the count is taken after
    // decoding. The font also has the real letters, so unmasked text would show up as their codes
    // instead of as missing glyphs.
    FlashConfig config;
    config.modeFlags = kFlashModeUtf8;
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .flags = 0x30,
                                        .initialText = "h\xC3\xA9llo"},
                                       {'*', 'h', 'l', 'o', 0xE9}),
                    &config);
    s.Draw();
    EXPECT_EQ(DrawTestGlyphCodes(s.recorder), std::vector<uint32_t>(5, '*'));
}

TEST(FlashDraw, CodePointsAboveLatin1MapThroughTheCodePage)
{
    // Six bytes decode to three characters, and the font holds just the three glyphs expected. The
    // result follows text order, with the unmapped character last.
    FlashConfig config;
    config.modeFlags = kFlashModeUtf8;
    // U+0150 and U+0154 have bytes in the code page; U+0102 has none and draws "#".
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .flags = 0x10,
                                        .initialText = "\xC5\x90\xC5\x94\xC4\x82"},
                                       {'#', 0xD5, 0xC0}),
                    &config);
    s.Draw();
    EXPECT_EQ(DrawTestGlyphCodes(s.recorder), (std::vector<uint32_t>{0xD5, 0xC0, '#'}));
}

TEST(FlashDraw, WordWrapBreaksAtSpacesOrBeforeTheOverflowingCharacter)
{
    // Advance 500 at size 1024: a field 1200 wide holds two characters per line.
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 1200, 0, 4000}, .font = 20, .flags = 0x14,
                                        .initialText = "AA AAA"},
                                       {'A', ' '}));
    s.Draw();
    const auto& p = s.recorder.primitives;
    ASSERT_FALSE(p.empty());
    // Lines at baselines 800, 1800, 2800: "AA", "AA", "A".
    std::vector<float> tops;
    // Reads the top edge of each glyph, which is its baseline minus 800. Line pitch is ascent plus
    // descent plus leading, 800 + 200 + 0.
    for (size_t i = 0; i + 5 < p[0].vertices.size(); i += 6)
        tops.push_back(p[0].vertices[i].y * 9600.0f);
    // Six characters give five quads, because the space at the first break is not drawn. Glyphs 0
    // and 1 are on the first line, 2 and 3 on the second, and 4 alone on the third, since a third
    // advance would reach 1500 in a width of 1200.
    ASSERT_EQ(tops.size(), 5u);
    EXPECT_NEAR(tops[0], 0.0f, 0.5f);
    EXPECT_NEAR(tops[2], 1000.0f, 0.5f);
    EXPECT_NEAR(tops[4], 2000.0f, 0.5f);
}

TEST(FlashDraw, TheCaretOfTheFocusedFieldBlinksEveryHalfSecond)
{
    FlashConfig config;
    config.Flags = kFlashFlagTextInput;
    // The hooks are global, so they are emptied for this test and restored after the inner block,
    // by which time the scene has been destroyed.
    FlashTextInput savedInput = FlashTextInputHooks();
    FlashTextInputHooks() = {};
    {
        DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .variable = "name",
                                            .initialText = "AA"},
                                           {'A'}),
                        &config);
        // The field's variable is written in lower case: focus finds it regardless of case.
        ASSERT_TRUE(s.t.movie.focus.SetFocus("NAME"));
        const auto caretShown = [&s](double time) {
            // With no elapsed time the clock moves but no whole frame is due, so a change in the
            // recording comes from the blink alone.
            s.t.movie.Advance(0.0f, time, 0);
            s.Draw();
            for (const auto& p : s.recorder.primitives)
                if (p.kind == FlashDrawTarget::kLines)
                    return true;
            return false;
        };
        EXPECT_TRUE(caretShown(1.2));
        EXPECT_TRUE(caretShown(1.4));
        EXPECT_FALSE(caretShown(1.6));
        EXPECT_FALSE(caretShown(2.0));
        EXPECT_TRUE(caretShown(2.2));
        // After the last character: two advances of 500 twips.
        for (const auto& p : s.recorder.primitives) {
            if (p.kind == FlashDrawTarget::kLines) {
                EXPECT_FLOAT_EQ(p.vertices[0].x, 1000.0f / 12800.0f);
            }
        }
    }
    FlashTextInputHooks() = savedInput;
}

TEST(FlashDraw, AListWithoutRoomGetsNoVertices)
{
    VmfMovie m;
    m.root.Shape(DrawTestTriangle(1, 0, 1280)).Place({.depth = 1, .character = 1});
    m.root.Bitmap({.id = 21, .width = 64, .height = 64, .umax = 1.0f, .vmax = 1.0f});
    m.root.Font(DrawTestFont({'A'})).EditText({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .initialText = "AAA"});
    m.root.Place({.depth = 2, .character = 5}).ShowFrame();
    DrawTestScene s(m);
    // Both the shape and the text path are in this movie, and each has to give up when its begin
    // is refused, without sending a vertex.
    s.recorder.refuseBegin = true;
    s.Draw();
    EXPECT_EQ(s.recorder.vertexCalls, 0);
}

namespace {

// The two vectors grow together: entry i of the second tells whether the mutex was held while
// sprite i was announced. Declining texture hooks leaves fills to the normal drawing.
struct DrawTestHooks : FlashDrawHooks {
    std::vector<std::string> names;
    std::vector<bool> lockedDuring;
    void OnSprite(float, FlashSprite*, const char* name, FlashDrawTarget&, FlashRenderState&) override
    {
        names.push_back(name);
        lockedDuring.push_back(FlashMutex().IsLocked());
    }
    bool HasTextureHook(const FlashTextureBinding*) override { return false; }
    void OnTexture(const FlashTextureBinding*, FlashDrawTarget&, FlashRenderState&) override {}
};

} // namespace

TEST(FlashDraw, RenderHooksSeeRootAndNamedSpritesWithoutTheMutex)
{
    testsupport::VmfTimeline child;
    child.Shape(DrawTestTriangle(1, 0, 100)).Place({.depth = 1, .character = 1}).ShowFrame();
    VmfMovie m;
    m.root.Sprite(10, child).Place({.depth = 1, .character = 10, .name = "gauge"}).ShowFrame();
    FlashConfig config;
    // Makes Draw take the mutex. Without this flag the unlocked results below would prove nothing.
    config.Flags = kFlashFlagLockInDraw;
    DrawTestScene s(m, &config);
    s.t.movie.Advance(1.0f / 30.0f, 2.0, 0);
    DrawTestHooks hooks;
    // The environment keeps this pointer until the scene's destructor restores it, so nothing may
    // draw once the local hooks object is gone.
    FlashDrawEnvironment().hooks = &hooks;
    s.Draw();
    EXPECT_EQ(hooks.names, (std::vector<std::string>{"root", "gauge"}));
    EXPECT_EQ(hooks.lockedDuring, (std::vector<bool>{false, false}));
    // One matrix reset for each of the two sprite hooks called.
    EXPECT_EQ(s.recorder.matrixResets, 2);
    EXPECT_FALSE(FlashMutex().IsLocked());
}

TEST(FlashDraw, MorphShapesBlendTheirPointsAndColoursByTheRatio)
{
    // Morph record: id, commands offset (from record + 4), one style offset; the style is
    // solid from red to blue; one triangle from (0,0)-(100,0)-(0,100) to twice its size.
    testsupport::ByteWriter w;
    // Both offsets count from record + 4. After the 8-byte header, three words end at byte 20,
    // which is 4 + 16 and the start of the style. The style takes 32 bytes, so the commands start
    // at 52, which is 4 + 48. Changing the style's length means changing the 48 too.
    w.U32LE(1).U32LE(48).U32LE(16);
    w.U32LE(0).U32LE(0xFF0000FFu).U32LE(0xFFFF0000u).Zeros(20);
    w.U32LE(8).U16LE(1).U16LE(1);
    // Each row holds a point's start x and y, then its end x and y.
    const int16_t points[3][4] = {{0, 0, 0, 0}, {100, 0, 200, 0}, {0, 100, 0, 200}};
    for (const auto& p : points)
        w.U16LE(uint16_t(p[0])).U16LE(uint16_t(p[1])).U16LE(uint16_t(p[2])).U16LE(uint16_t(p[3]));
    w.U32LE(0);
    for (const uint16_t ratio : {uint16_t(0), uint16_t(65535)}) {
        VmfMovie m;
        // The shape goes in as a raw tag, so the highest character id is stated by hand.
        m.highestCharacter = 1;
        m.root.Raw(46, w.bytes).Place({.depth = 1, .character = 1, .ratio = ratio}).ShowFrame();
        DrawTestScene s(m);
        s.Draw();
        const auto flat = s.Flat();
        ASSERT_EQ(flat.size(), 1u);
        // The largest ratio stops just short of the end shape: 65535 / 65536 of the way from 100
        // to 200 is 199.998, cut to 199. Likewise blue reaches 254.996, cut to 0xFE, while red
        // falls to 0.
        EXPECT_FLOAT_EQ(flat[0]->vertices[1].x * 12800.0f, ratio ? 199.0f : 100.0f);
        EXPECT_EQ(flat[0]->color, ratio ? 0xFF0000FEu : 0xFFFF0000u);
    }
}

TEST(FlashDraw, StaticTextsDrawGlyphsAtThePenAndWithoutScaleAtZeroSize)
{
    VmfMovie m;
    m.root.Bitmap({.id = 21, .width = 64, .height = 64, .umax = 1.0f, .vmax = 1.0f}).Font(DrawTestFont({'A'}));
    // Colour, font run of one glyph, pen x 1000, glyph 0 advancing 500, end; no scale record.
    const std::vector<uint8_t> records = {4, 0, 0, 0, 0x11, 0x22, 0x33, 0xFF, 8, 0, 20, 0, 1, 0, 0, 0,
                                          1, 0, 0xE8, 0x03, 255, 0, 0xF4, 0x01, 0};
    m.root.Text({.id = 3, .bounds = {0, 100, 0, 100}, .records = records}).Place({.depth = 1, .character = 3}).ShowFrame();
    DrawTestScene s(m);
    s.Draw();
    ASSERT_EQ(s.recorder.primitives.size(), 1u);
    const auto& p = s.recorder.primitives[0];
    EXPECT_EQ(p.declared, 6u);
    ASSERT_EQ(p.vertices.size(), 6u);
    // Without a scale the glyph collapses to a point at the pen, yet its six vertices are still
    // sent, matching the declared count.
    for (const auto& v : p.vertices)
        EXPECT_FLOAT_EQ(v.x * 12800.0f, 1000.0f);
    EXPECT_EQ(p.color, 0xFF112233u);
}

TEST(FlashDraw, AlignmentPlacesTheLine)
{
    const struct {
        // The text "100" is three advances of 500, so its width is 1500. The right margin of 400
        // is set in each case but counts for right alignment alone. Right gives 4100 and centre
        // 2550; for 6001 the half of 4501 is cut to 2250, so the result is 2550 again.
        uint8_t flags;
        float xmax;
        float firstX;
    } cases[] = {
        {0x10, 6000.0f, 300.0f},                  // left: x min + left offset
        {0x11, 6000.0f, 6000.0f - 400 - 1500},    // right: x max - right margin - width
        {0x12, 6000.0f, (6000 - 1500) / 2 + 300}, // centre
        {0x12, 6001.0f, (6001 - 1500) / 2 + 300}, // centre, by integer division
        {0x12, 6.0e9f, 3.0e9f},                   // centre of a field wider than an int
    };
    for (const auto& c : cases) {
        DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, c.xmax, 0, 2000}, .font = 20, .left = 300,
                                            .rightMargin = 400, .flags = c.flags, .initialText = "100"},
                                           {'0', '1'}));
        s.Draw();
        ASSERT_FALSE(s.recorder.primitives.empty());
        // The tolerance is a millionth of the expected value. At 2550 that is about 0.003, tight
        // enough to notice the half twip that integer division drops; at 3.0e9 it is 3000, which
        // covers the 450 left out of the rounded expectation.
        EXPECT_NEAR(s.recorder.primitives[0].vertices[0].x * 12800.0f, c.firstX, c.firstX * 1e-6f)
            << int(c.flags) << " " << c.xmax;
    }
    // Justify: the extra per character is capped at half the space advance (the font has
    // no space; its default glyph advances 500).
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .left = 300, .flags = 0x13,
                                        .initialText = "100"},
                                       {'0', '1'}));
    s.Draw();
    ASSERT_EQ(s.recorder.primitives.at(0).vertices.size(), 18u);
    // Each glyph moves on by its advance of 500 plus the capped extra of 250: 300, 1050, 1800.
    // Spreading the whole free width would push them much further apart.
    EXPECT_FLOAT_EQ(s.recorder.primitives[0].vertices[0].x * 12800.0f, 300.0f);
    EXPECT_FLOAT_EQ(s.recorder.primitives[0].vertices[6].x * 12800.0f, 1050.0f);
    EXPECT_FLOAT_EQ(s.recorder.primitives[0].vertices[12].x * 12800.0f, 1800.0f);
}

TEST(FlashDraw, UnmappedCharactersOfUtf8TextsDrawFromTheGlyphMovie)
{
    VmfMovie glyphs;
    glyphs.root.Bitmap({.id = 2, .width = 64, .height = 64, .umax = 1.0f, .vmax = 1.0f});
    glyphs.root.Font({.id = 1, .bitmap = 2, .glyphs = {{.code = 0x4E2D, .advance = 700, .quads = {{0, 0, 0.75f, 0, 10, 10, 1, 1}}}}});
    glyphs.root.ShowFrame();
    std::vector<uint8_t> glyphImage = glyphs.Write();
    int glyphMaterial = 0;
    FlashTextureBinding glyphBinding;
    // The binding is matched to the glyph movie's bitmap by its number, here bitmap id 2. Image,
    // material and binding are declared before the scene and so outlive it.
    glyphBinding.number = 2;
    glyphBinding.material = &glyphMaterial;
    FlashConfig config;
    config.modeFlags = kFlashModeUtf8;
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 6000, 0, 2000}, .font = 20, .flags = 0x10,
                                        .initialText = "\xE4\xB8\xAD"},
                                       {'A'}),
                    &config);
    s.t.movie.BindGlyphMovie(glyphImage.data(), uint32_t(glyphImage.size()), &glyphBinding, 1);
    ASSERT_NE(s.t.movie.GlyphFont(), nullptr);
    s.Draw();
    ASSERT_EQ(s.recorder.primitives.size(), 1u);
    EXPECT_EQ(s.recorder.primitives[0].material, &glyphMaterial);
    // The u of 0.75 occurs only in the glyph movie's quad, so it shows that the glyph did not come
    // from the field's own font.
    EXPECT_FLOAT_EQ(s.recorder.primitives[0].vertices[0].u, 0.75f);
    // A damaged glyph movie, or none, unbinds it.
    std::vector<uint8_t> damaged = glyphs.Write(testsupport::VmfDamage::kMagic);
    s.t.movie.BindGlyphMovie(damaged.data(), uint32_t(damaged.size()), &glyphBinding, 1);
    EXPECT_EQ(s.t.movie.GlyphFont(), nullptr);
}

TEST(FlashDraw, WordWrapOfAFullBufferStaysInsideIt)
{
    // 4000 characters exceed the 2048 bytes that are drawn, and the maximum length of 5000 does
    // not cut them first. The zero bytes left at the end terminate the text. At a width of 600 one
    // advance of 500 fits, so wrapping wants a break before nearly every character.
    std::vector<char> game(4096, 0);
    std::fill(game.begin(), game.begin() + 4000, 'A');
    DrawTestScene s(DrawTestFieldMovie({.id = 5, .bounds = {0, 600, 0, 2000000}, .font = 20, .flags = 0x14,
                                        .maxLength = 5000, .variable = "long"},
                                       {'A'}));
    s.t.movie.root.SetVariableBuffer("long", game.data(), game.size());
    s.Draw();
    ASSERT_EQ(s.recorder.primitives.size(), 1u);
    // 2048 bytes of text, line feeds inserted while room remained, all in one batch.
    EXPECT_EQ(s.recorder.primitives[0].declared, 2048u * 6u);
}

TEST(FlashDraw, RenderModeTwoDrawsNothing)
{
    VmfMovie m;
    m.root.Shape(DrawTestTriangle(1, 0, 1280)).Place({.depth = 1, .character = 1}).ShowFrame();
    FlashConfig config;
    // The movie holds a visible shape, so an empty recording is due to the mode.
    config.renderMode = 2;
    DrawTestScene s(m, &config);
    s.Draw();
    EXPECT_TRUE(s.recorder.primitives.empty());
}

TEST(FlashDraw, ButtonOutlinesShowTheHitAreasByPointerState)
{
    VmfMovie m;
    m.root.Shape(DrawTestTriangle(1, 0, 1280)).Button({.id = 2, .hitShape = 1});
    m.root.Place({.depth = 1, .character = 2}).ShowFrame();
    FlashConfig config;
    config.Flags = kFlashFlagButtonOutlines;
    FlashPointerState away; // outlives the movie, whose buttons refer to it
    away.x = 0.9f;
    DrawTestScene s(m, &config);
    s.t.movie.pointer = &away;
    s.t.movie.Advance(0.0f, 2.0, 0);
    s.Draw();
    auto flat = s.Flat();
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0]->color, 0x4000FF00u); // idle
    // The pointer is in viewport units: (0.01, 0.001) is 128 by 9.6 twips, inside the triangle.
    // The earlier x of 0.9 is 11520 twips, far past its right corner at 1280.
    away.x = 0.01f;
    away.y = 0.001f;
    // Button state is updated by the advance, not by the draw, so moving the pointer needs this
    // call before the colour can change.
    s.t.movie.Advance(0.0f, 2.0, 0);
    s.Draw();
    flat = s.Flat();
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0]->color, 0x40FFFF00u); // over, up
    EXPECT_FLOAT_EQ(flat[0]->vertices[1].x, 0.1f);
}

namespace {

// The lock flag starts as true, so a hook that never runs fails the test. Set the hooked binding
// before drawing: while it is null, a null binding would match it.
struct DrawTestTextureHooks : FlashDrawHooks {
    const FlashTextureBinding* hooked = nullptr;
    int calls = 0;
    bool lockedDuring = true;
    void OnSprite(float, FlashSprite*, const char*, FlashDrawTarget&, FlashRenderState&) override {}
    bool HasTextureHook(const FlashTextureBinding* binding) override { return binding == hooked; }
    void OnTexture(const FlashTextureBinding*, FlashDrawTarget&, FlashRenderState&) override
    {
        ++calls;
        lockedDuring = FlashMutex().IsLocked();
    }
};

} // namespace

TEST(FlashDraw, BitmapFillsMapThroughTheInverseMatrixAndTextureHooksDrawInstead)
{
    // A 100 x 100 pixel bitmap on the left half of its texture, scaled by 2 onto the shape.
    VmfMovie m;
    m.root.Bitmap({.id = 3, .width = 100, .height = 100, .umax = 0.5f, .vmax = 1.0f});
    m.root.Shape({.id = 1,
                  .bounds = {0, 400, 0, 400},
                  .styles = {{.kind = 64, .colorOrBitmap = 3, .bitmapMatrix = {.sx = 2, .sy = 2}}},
                  .commands = {{.code = 8, .style = 1, .points = {{0, 0}, {100, 0}, {400, 200}}}}});
    m.root.Place({.depth = 1, .character = 1}).ShowFrame();
    FlashConfig config;
    config.Flags = kFlashFlagLockInDraw;
    DrawTestScene s(m, &config);
    int material = 0;
    FlashTextureBinding binding;
    binding.material = &material;
    uint8_t* bitmap = nullptr;
    // The first tag follows the 72-byte file header and is stepped over by its size; the walk then
    // goes tag by tag until one of size zero. The binding is attached to the tag's address inside
    // the bound image, so the search has to run on the movie's image.
    for (uint8_t* at = s.t.movie.Image() + 72 + flashimage::TagSize(s.t.movie.Image() + 72); flashimage::TagSize(at);
         at += flashimage::TagSize(at))
        if (flashimage::TagId(at) == flashimage::kTagBitmap)
            bitmap = at;
    ASSERT_NE(bitmap, nullptr);
    s.t.movie.SetBinding(bitmap, {&binding, nullptr});
    s.Draw();
    ASSERT_EQ(s.recorder.primitives.size(), 1u);
    const auto& v = s.recorder.primitives[0].vertices;
    EXPECT_EQ(s.recorder.primitives[0].material, &material);
    EXPECT_FLOAT_EQ(v[1].u, 0.25f); // x 100 -> pixel 50 of 100 -> half of the half
    EXPECT_FLOAT_EQ(v[2].u, 0.5f);  // x 400 -> pixel 200: clamped to the edge
    EXPECT_FLOAT_EQ(v[2].v, 1.0f);
    EXPECT_EQ(s.recorder.primitives[0].color, 0xFFFFFFFFu);
    // A texture hook draws in place of the fill, without the mutex.
    DrawTestTextureHooks hooks;
    hooks.hooked = &binding;
    FlashDrawEnvironment().hooks = &hooks;
    s.Draw();
    EXPECT_EQ(hooks.calls, 1);
    EXPECT_FALSE(hooks.lockedDuring);
    EXPECT_TRUE(s.recorder.primitives.empty());
}
