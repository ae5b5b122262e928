// Timelines: frames, gotos, labels, the action queue, paths and variables by path.
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "flash_test_movie.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using testsupport::VmfMovie;
using testsupport::VmfTimeline;

namespace {

// A timeline of n frames; frame k queues the list marked k.
VmfTimeline SpriteTestFrames(int n)
{
    VmfTimeline t;
    // Each list is added before its ShowFrame, so it is queued on the way to that frame. The
    // marker is a single byte: past 255 frames the markers would start repeating, with frame 256
    // marked 0.
    for (int k = 1; k <= n; ++k)
        t.Action(FlashTestMarkedList(uint8_t(k))).ShowFrame();
    return t;
}

} // namespace

TEST(FlashSprite, OneFrameStartsStoppedTwoFramesLoopWithinATick)
{
    VmfMovie m;
    m.root = SpriteTestFrames(2);
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    EXPECT_EQ(t.movie.root.playState, kFlashPlaying);
    t.Tick(3);
    // Frames 1, 2, then the End rewinds and frame 1 runs in the same tick.
    EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{1, 2, 1}));
    // The list that ran last was frame 1's, yet the counter reads 2: while a sprite plays, it
    // already stands at the frame the next tick will run.
    EXPECT_EQ(t.movie.root.frame, 2);

    VmfMovie one;
    one.root = SpriteTestFrames(1);
    FlashTestMovie u(one);
    // Checked before the first tick, so the stopped state comes from binding the one-frame
    // timeline and not from running it.
    EXPECT_EQ(u.movie.root.playState, kFlashStopped);
    u.Tick(3);
    // A stopped sprite stays on its ShowFrame; its list ran once.
    EXPECT_EQ(u.RanMarkers(), std::vector<uint8_t>{1});
    EXPECT_EQ(u.movie.root.frame, 1);
}

TEST(FlashSprite, GotosForwardPassFramesWithoutTheirActions)
{
    VmfMovie m;
    m.root = SpriteTestFrames(7);
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick(2);
    // After two ticks the counter stands at 3, so stopping here still lets the next tick run up to
    // frame 3 and hold there.
    t.movie.root.playState = kFlashStopped;
    t.Tick(); // shows frame 3, stopped
    ASSERT_EQ(t.movie.root.frame, 3);
    t.ran.clear();
    // The goto is left pending until the next ProcessFrame. Going from 3 to 6 passes frames 4 and
    // 5, whose markers must not appear in the record.
    t.movie.root.GoToFrame(6);
    t.Tick(1, false); // a pending goto moves without advance
    EXPECT_EQ(t.RanMarkers(), std::vector<uint8_t>{6});
    EXPECT_EQ(t.movie.root.frame, 6);
    EXPECT_FALSE(t.movie.root.gotoPending);
    // Back to frame 2: the timeline rewinds, frame 1 is passed without its list.
    t.ran.clear();
    t.movie.root.GoToFrame(2);
    t.Tick(1, false);
    EXPECT_EQ(t.RanMarkers(), std::vector<uint8_t>{2});
    EXPECT_EQ(t.movie.root.frame, 2);
}

TEST(FlashSprite, ActionsQueuedBeyondTheQueueAreDroppedWithTheAssertion)
{
    FlashConfig config;
    config.MaxNumOps = 2;
    VmfMovie m;
    // All three lists belong to one frame and so compete for a queue of two. The third is refused,
    // and the two already queued still run in order.
    m.root.Action(FlashTestMarkedList(1)).Action(FlashTestMarkedList(2)).Action(FlashTestMarkedList(3)).ShowFrame();
    testsupport::StderrLog capture;
    FlashTestMovie t(m, &config);
    ASSERT_TRUE(t.bound);
    t.Tick();
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Assertion failure: 'displayList.action.NumActions < "
                       "gpActiveFlashResource->getFlashConfig().MaxNumOps'"),
              std::string::npos)
        << log;
    EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{1, 2}));
}

TEST(FlashSprite, ChildrenAdvanceBeforeTheirParentsActionsAndStoppedParentsStillAdvanceThem)
{
    VmfMovie m;
    // With this list after the second ShowFrame and before the End, the kid queues it as it runs
    // off frame 2, just before it rewinds.
    m.root.Sprite(1, SpriteTestFrames(2).Action(FlashTestMarkedList(9))); // the 9 list is in frame 3's run-up
    m.root.Place({.depth = 1, .character = 1, .name = "kid"}).Action(FlashTestMarkedList(100)).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick(3);
    FlashSprite* kid = t.Find("kid");
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(t.movie.root.playState, kFlashStopped);
    EXPECT_EQ(t.ran.front(), std::make_pair(kid->instanceId, uint8_t(1)));
    // Tick 1 runs the kid's 1, then the root's 100. Tick 2 runs 2, and the stopped root does not
    // repeat its list. In tick 3 the kid passes 9, rewinds and runs 1.
    EXPECT_EQ(t.RanMarkers(), (std::vector<uint8_t>{1, 100, 2, 9, 1}));
}

TEST(FlashSprite, LabelsAreFoundWithoutCaseAndOverSixtyThreeCharacters)
{
    // The label is 67 characters long, but 63 decide a match. Both lookups below therefore find
    // frame 2: one stops at 63 characters, the other differs after them.
    const std::string longLabel = std::string(63, 'L') + "tail";
    VmfTimeline inner;
    inner.Label("inner").ShowFrame();
    VmfMovie m;
    // "menu" labels frames 1 and 3, and the lookup must give the first of them. The nested
    // sprite's own label lies in the stream between those two.
    m.root.Label("menu").ShowFrame().Sprite(1, inner).Label(longLabel).ShowFrame().Label("menu").ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    EXPECT_EQ(t.movie.root.FrameOfLabel("Menu"), 1);
    EXPECT_EQ(t.movie.root.FrameOfLabel(longLabel.substr(0, 63).c_str()), 2);
    EXPECT_EQ(t.movie.root.FrameOfLabel((std::string(63, 'l') + "other").c_str()), 2);
    EXPECT_EQ(t.movie.root.FrameOfLabel("inner"), 0); // nested sprites are stepped over
    EXPECT_EQ(t.movie.root.FrameOfLabel("missing"), 0);
    // Looking up labels further along the timeline must leave the play position where it was.
    EXPECT_EQ(t.movie.root.frame, 1);
}

// Movies from strangers: nothing in them may make a tick run for ever.
TEST(FlashSprite, ATimelineWithoutShowFrameAndASelfPlacingSpriteEndTheirTick)
{
    VmfMovie empty;
    empty.root.Action(FlashTestMarkedList(5));
    FlashTestMovie t(empty);
    ASSERT_TRUE(t.bound);
    t.Tick(3);
    // Each tick passes the End once: the list of the only "frame" is queued every pass.
    EXPECT_EQ(t.movie.root.action.NumActions, 4);

    // Sprite 1 places itself (and a second copy) on its own timeline.
    VmfTimeline self;
    self.Place({.depth = 1, .character = 1}).Place({.depth = 2, .character = 1}).ShowFrame().ShowFrame();
    VmfMovie m;
    m.sprites = 2000;
    m.root.Sprite(1, self).Place({.depth = 1, .character = 1}).ShowFrame();
    FlashTestMovie u(m);
    ASSERT_TRUE(u.bound);
    u.Tick(4);
    int deepest = 0;
    // Follows the first node of each display list downwards and keeps the level of the last sprite
    // reached. A button or a node without an instance ends the walk, and the button test must come
    // before the cast to FlashSprite.
    for (FlashSprite* s = &u.movie.root; s;) {
        FlashDisplayNode* node = s->displayList.First();
        FlashSprite* child = node && node->instance && !node->instance->IsButton() ? static_cast<FlashSprite*>(node->instance) : nullptr;
        if (child)
            deepest = child->level;
        s = child;
    }
    EXPECT_LE(deepest, kFlashMaxSpriteLevels);
    // Nothing is compared after these calls: it is enough that both return on the deeply nested
    // tree.
    u.movie.root.RunButtonKeys();
    u.movie.root.UpdateButtons();
}

TEST(FlashSprite, PathsNameSpritesAndVariables)
{
    VmfTimeline list;
    list.ShowFrame();
    VmfTimeline menu;
    menu.Sprite(2, list).Place({.depth = 1, .character = 2, .name = "list"}).ShowFrame();
    VmfMovie m;
    m.root.Sprite(1, menu).Place({.depth = 1, .character = 1, .name = "menu"}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick(2);
    FlashSprite& root = t.movie.root;
    FlashSprite* menuSprite = t.Find("menu");
    FlashSprite* listSprite = t.Find("/menu/list");
    ASSERT_TRUE(menuSprite && listSprite);
    EXPECT_EQ(listSprite->Root(), &root);
    EXPECT_EQ(root.FindSprite("/"), &root);
    EXPECT_EQ(listSprite->FindSprite("../.."), &root);
    // The part after the colon names a variable, so finding the sprite uses just the "/" before
    // it.
    EXPECT_EQ(listSprite->FindSprite("/:x"), &root);

    root.SetVariableFloat("score", 3.0f);
    root.SetVariableString("/menu/list:cur_line", "7");
    // The path goes down, up and down again, so it sets the same x that "menu:x" reads below.
    root.SetVariableString("menu/../menu:x", "mx");
    root.SetVariableString("/menu", "ignored"); // names a sprite: nothing is set
    char text[32];
    EXPECT_TRUE(root.GetVariableText("/:score", text, sizeof text));
    EXPECT_STREQ(text, "3");
    EXPECT_TRUE(menuSprite->GetVariableText("list:cur_line", text, sizeof text));
    EXPECT_STREQ(text, "7");
    EXPECT_TRUE(root.GetVariableText("menu:x", text, sizeof text));
    EXPECT_STREQ(text, "mx");
    EXPECT_TRUE(menuSprite->flags & kFlashSpriteHasVariables);
    // Emptying the stack first makes sure the popped sprite is the one GetVariable pushed. A path
    // with no colon that names a sprite yields the sprite itself as the value.
    t.movie.stack.Reset();
    EXPECT_TRUE(root.GetVariable("/menu/list", t.movie.stack));
    EXPECT_EQ(t.movie.stack.PopSprite(), listSprite);

    testsupport::StderrLog capture;
    EXPECT_FALSE(root.GetVariableText("/nothing/here:v", text, sizeof text));
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("'/nothing/here:v' does not exist."), std::string::npos) << log;
}

TEST(FlashSprite, TargetWalksAboveTheRootReportPSprite)
{
    VmfMovie m;
    VmfTimeline child;
    child.ShowFrame();
    m.root.Sprite(1, child).Place({.depth = 1, .character = 1, .name = "a"}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSpriteRef ref(t.Find("a"), &t.movie);
    testsupport::StderrLog capture;
    // From "a" the first step up reaches the root and the second has no parent to go to. The
    // failed walk leaves the reference empty instead of at the last sprite reached.
    EXPECT_FALSE(ref.Resolve("../.."));
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Assertion failure: 'pSprite'"), std::string::npos) << log;
    EXPECT_TRUE(ref.IsEmpty());
    FlashSpriteRef fromRoot(&t.movie.root, &t.movie);
    EXPECT_TRUE(fromRoot.Resolve("a"));
    EXPECT_EQ(fromRoot.Sprite(), t.Find("a"));
    // The reference now stands on "a", so this shows that "/" leads to the root from wherever the
    // walk starts.
    EXPECT_TRUE(fromRoot.Resolve("/"));
    EXPECT_EQ(fromRoot.Sprite(), &t.movie.root);
}

TEST(FlashSprite, ARemovedSpriteTakesItsVariablesAlong)
{
    VmfTimeline child;
    child.ShowFrame();
    VmfMovie m;
    m.root.Sprite(1, child).Place({.depth = 1, .character = 1, .name = "a"}).ShowFrame().Remove(1).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashSprite* a = t.Find("a");
    ASSERT_NE(a, nullptr);
    // The id is copied while the sprite is alive, because the pointer must not be read after the
    // tick that releases it.
    const uint32_t id = uint32_t(a->instanceId);
    // Both variables are called "v" and differ by owner: the sprite's instance id for one, 0 for
    // the root's. Removing the sprite must drop the first and keep the second.
    t.movie.root.SetVariableString("a:v", "child");
    t.movie.root.SetVariableString("v", "root");
    t.Tick(); // frame 2 removes the sprite, born before it: released
    EXPECT_EQ(t.movie.vars.Find("v", id), nullptr);
    char text[16];
    EXPECT_TRUE(t.movie.vars.GetText(text, sizeof text, 0, "v"));
    EXPECT_STREQ(text, "root");
}
