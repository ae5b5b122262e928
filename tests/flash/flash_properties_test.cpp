// Sprite properties and the game's sprite handle.
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "flash_test_movie.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::VmfMatrix;
using testsupport::VmfMovie;
using testsupport::VmfTimeline;

namespace {

// The root places sprite "s" (a 200 x 100 twip shape inside) at (400, 200), moves it on
// frame 2 to (600, 300), and has three frames.
VmfMovie PropertiesTestMovie()
{
    // Places are in twips, 20 to a pixel: the shape measures 10 x 5 pixels, and the sprite stands
    // at (20, 10) and later at (30, 15).
    VmfTimeline inner;
    inner.Place({.depth = 1, .character = 1}).ShowFrame().ShowFrame();
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 200, 0, 100}}).Sprite(2, inner);
    // This sprite has a frame but no shape, which gives the bounds test something without drawable
    // content.
    m.root.Sprite(3, VmfTimeline{}.ShowFrame());
    m.root.Place({.depth = 1, .character = 2, .matrix = VmfMatrix{1, 1, 0, 0, 400, 200}, .name = "s"});
    m.root.Place({.depth = 2, .character = 3, .matrix = VmfMatrix{1, 1, 0, 0, 40, 60}, .name = "empty"}).ShowFrame();
    // The move record names only the depth and a new matrix, so the sprite already placed at depth
    // 1 stays and keeps its name.
    m.root.Place({.depth = 1, .move = true, .matrix = VmfMatrix{1, 1, 0, 0, 600, 300}}).ShowFrame();
    m.root.Label("third").ShowFrame();
    return m;
}

} // namespace

TEST(FlashProperties, ScriptSetXIsStoredInTwipsAndSurvivesTheNextMove)
{
    FlashTestMovie t(PropertiesTestMovie());
    ASSERT_TRUE(t.bound);
    t.Tick();
    // The handle starts at the root, and Resolve then points it at the sprite the path names from
    // there.
    FlashSpriteRef s(&t.movie.root, &t.movie);
    ASSERT_TRUE(s.Resolve("s"));
    // 12.5 pixels times 20 are the 250 twips stored in the matrix.
    s.SetProperty(kFlashPropX, 12.5f);
    EXPECT_FLOAT_EQ(s.Sprite()->local.matrix.tx, 250.0f);
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropX), 12.5f);
    t.Tick(); // frame 2 moves the sprite: x stays, y follows the timeline
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropX), 12.5f);
    // Only x was set by script, so y takes the 300 twips of the timeline's move, which are 15
    // pixels.
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropY), 15.0f);
    EXPECT_FLOAT_EQ(s.Sprite()->world.matrix.tx, 250.0f);
}

TEST(FlashProperties, AlphaScaleAndRotation)
{
    FlashTestMovie t(PropertiesTestMovie());
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSprite* s = t.Find("s");
    ASSERT_NE(s, nullptr);
    // Alpha is stored in steps of 1/256: 50 % is 128.
    s->SetProperty(kFlashPropAlpha, 50.0f);
    EXPECT_EQ(s->local.color.mult[3], 128);
    EXPECT_FLOAT_EQ(s->GetProperty(kFlashPropAlpha), 50.0f);
    // 33 % would be 84.48 and is cut to 84, so it reads back as 84 / 256 = 32.8125 % and not as
    // the value written.
    s->SetProperty(kFlashPropAlpha, 33.0f);
    EXPECT_EQ(s->local.color.mult[3], 84);
    EXPECT_FLOAT_EQ(s->GetProperty(kFlashPropAlpha), 32.8125f);
    EXPECT_TRUE(s->local.flags & kFlashTransformColor);
    s->SetProperty(kFlashPropAlpha, 1e9f); // saturates instead of wrapping
    EXPECT_EQ(s->local.color.mult[3], 32767);

    s->SetProperty(kFlashPropRotation, 90.0f);
    // The scale is the length of the x axis (sx, r0). After the 90 degree turn that axis is (0,
    // 1), and 200 % stretches it to (0, 2) without changing its direction, so sx stays 0 while r0
    // doubles.
    s->SetProperty(kFlashPropXScale, 200.0f);
    EXPECT_NEAR(s->local.matrix.sx, 0.0f, 1e-5f);
    EXPECT_NEAR(s->local.matrix.r0, 2.0f, 1e-5f);
    EXPECT_NEAR(s->GetProperty(kFlashPropXScale), 200.0f, 1e-3f);

    s->SetProperty(kFlashPropYScale, 100.0f);
    s->SetProperty(kFlashPropRotation, -30.0f);
    EXPECT_NEAR(s->GetProperty(kFlashPropRotation), 30.0f, 1e-3f); // the turn's direction is not kept
    EXPECT_EQ(s->flags & (kFlashSpriteSetAlpha | kFlashSpriteSetXScale | kFlashSpriteSetYScale | kFlashSpriteSetRotation),
              kFlashSpriteSetAlpha | kFlashSpriteSetXScale | kFlashSpriteSetYScale | kFlashSpriteSetRotation);
    // With both axes at length zero there is no direction left to derive an angle from, and the
    // rotation reads as 0.
    s->SetProperty(kFlashPropXScale, 0.0f);
    s->SetProperty(kFlashPropYScale, 0.0f);
    EXPECT_FLOAT_EQ(s->GetProperty(kFlashPropRotation), 0.0f);
}

TEST(FlashProperties, TheRootIsNotWritten)
{
    FlashTestMovie t(PropertiesTestMovie());
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSpriteRef root(&t.movie.root, &t.movie);
    // Each write goes through the handle and must leave the root's matrix, transform flags and
    // sprite flags as they were.
    for (int32_t p : {kFlashPropX, kFlashPropY, kFlashPropXScale, kFlashPropYScale, kFlashPropAlpha, kFlashPropRotation})
        root.SetProperty(p, 77.0f);
    EXPECT_EQ(t.movie.root.local.flags, 0u);
    EXPECT_FLOAT_EQ(t.movie.root.local.matrix.sx, 1.0f);
    EXPECT_EQ(t.movie.root.flags & 0x1F8u, 0u);
}

TEST(FlashProperties, BoundsScreenPositionAndRectangles)
{
    FlashTestMovie t(PropertiesTestMovie());
    ASSERT_TRUE(t.bound);
    t.Tick(2); // the inner shape is placed at the sprite's first tick
    // The scales and origins differ between the axes, so swapping x and y anywhere would show in
    // the results.
    t.movie.scaleX = 0.5f;
    t.movie.scaleY = 2.0f;
    t.movie.originX = 10.0f;
    t.movie.originY = 20.0f;
    FlashSpriteRef s(&t.movie.root, &t.movie);
    ASSERT_TRUE(s.Resolve("s"));
    // Width and height are in movie pixels, 200 / 20 and 100 / 20, and ignore the screen scale set
    // above.
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropWidth), 10.0f);
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropHeight), 5.0f);
    // Screen places are computed from twips: 600 * 0.5 + 10 = 310 across and 300 * 2 + 20 = 620
    // down.
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropScreenX), 600 * 0.5f + 10);
    EXPECT_FLOAT_EQ(s.GetProperty(kFlashPropScreenY), 300 * 2.0f + 20);
    // The values -1 can't be a result here, so an entry that was not written would be noticed.
    float rect[4] = {-1, -1, -1, -1};
    s.GetMatrix(kFlashPropScreenRect, rect);
    EXPECT_FLOAT_EQ(rect[0], 310.0f);
    EXPECT_FLOAT_EQ(rect[1], 620.0f);
    // The rectangle is left, top, width and height. The size is scaled like the place but without
    // the origin: 200 * 0.5 = 100 and 100 * 2 = 200.
    EXPECT_FLOAT_EQ(rect[2], 100.0f);
    EXPECT_FLOAT_EQ(rect[3], 200.0f);
    // The local rectangle is in movie pixels: 600 / 20 = 30 for the left edge and 10 for the
    // width.
    s.GetMatrix(kFlashPropLocalRect, rect);
    EXPECT_FLOAT_EQ(rect[0], 30.0f);
    EXPECT_FLOAT_EQ(rect[2], 10.0f);
    float other[4] = {7, 7, 7, 7};
    // A property number that is not a rectangle leaves the caller's array untouched.
    s.GetMatrix(99, other);
    EXPECT_FLOAT_EQ(other[0], 7.0f);
    // Without drawable content: a zero-size rectangle at the sprite's translation.
    FlashSpriteRef empty(&t.movie.root, &t.movie);
    ASSERT_TRUE(empty.Resolve("empty"));
    empty.GetMatrix(kFlashPropScreenRect, rect);
    EXPECT_FLOAT_EQ(rect[0], 40 * 0.5f + 10);
    EXPECT_FLOAT_EQ(rect[1], 60 * 2.0f + 20);
    EXPECT_FLOAT_EQ(rect[2], 0.0f);
    EXPECT_FLOAT_EQ(rect[3], 0.0f);
}

TEST(FlashProperties, FramesThroughTheHandle)
{
    FlashTestMovie t(PropertiesTestMovie());
    ASSERT_TRUE(t.bound);
    t.Tick(3); // the root shows frame 3 and its counter is 4
    FlashSpriteRef root(&t.movie.root, &t.movie);
    // The counter already points at the next frame, so the handle reports one less, the frame
    // being shown.
    EXPECT_EQ(t.movie.root.frame, 4);
    EXPECT_EQ(root.GetIntProperty(kFlashPropCurrentFrame), 3);
    EXPECT_EQ(root.GetIntProperty(kFlashPropTotalFrames), 3);
    root.GotoFrame(-1, false); // only stops
    EXPECT_EQ(t.movie.root.playState, kFlashStopped);
    EXPECT_FALSE(t.movie.root.gotoPending);
    // Frame 0 is raised to 1, and unlike -1 it leaves a goto pending.
    root.GotoFrame(0, true);
    EXPECT_EQ(t.movie.root.targetFrame, 1);
    EXPECT_TRUE(t.movie.root.gotoPending);
    EXPECT_EQ(t.movie.root.playState, kFlashPlaying);
    root.GotoFrame(50, false); // clamped to the frame count
    EXPECT_EQ(t.movie.root.targetFrame, 3);
    // An unknown label returns 0, which is no valid frame number. A known one returns its frame,
    // here 3, and is matched without regard to case.
    EXPECT_EQ(root.GotoLabel("missing", false), 0);
    EXPECT_EQ(t.movie.root.playState, kFlashStopped);
    EXPECT_EQ(root.GotoLabel("THIRD", true), 3);
    root.SetFlagProperty(kFlashPropVisible, false);
    EXPECT_FALSE(root.GetFlagProperty(kFlashPropVisible));
    EXPECT_TRUE(root.GetFlagProperty(kFlashPropHighQuality));
    // The number is written through the handle and read back as text from the movie's own variable
    // store.
    root.SetVariableInt("count", -5);
    char text[16];
    EXPECT_TRUE(t.movie.vars.GetText(text, sizeof text, 0, "count"));
    EXPECT_STREQ(text, "-5");
}
