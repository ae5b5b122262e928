// Placing, moving and removing characters, transforms, child lookup, buttons and the
// focus table.
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_resource.h"
#include "flash_test_movie.h"
#include "core/logger.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>

using testsupport::VmfColor;
using testsupport::VmfMatrix;
using testsupport::VmfMovie;
using testsupport::VmfTimeline;

namespace {

// One empty frame is enough for a sprite that is only placed, named and removed.
VmfTimeline ListTestChild()
{
    VmfTimeline child;
    child.ShowFrame();
    return child;
}

} // namespace

TEST(FlashDisplayList, PlaceWithoutMoveResetsTheTransformAndMoveKeepsIt)
{
    VmfColor tint;
    // A factor of 256 stands for one, so 128 halves the first channel.
    tint.mult[0] = 128;
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 10, 0, 10}});
    m.root.Place({.depth = 1, .character = 1, .matrix = VmfMatrix{2, 2, 0, 0, 100, 200}, .color = tint}).ShowFrame();
    m.root.Place({.depth = 1, .move = true, .color = VmfColor{}}).ShowFrame();       // colour only: matrix stays
    m.root.Place({.depth = 1, .matrix = VmfMatrix{1, 1, 0, 0, 5, 0}, .matrixParts = testsupport::kVmfMatrixTranslate}).ShowFrame();
    // The character at depth 3 comes last and leaves depth 2 empty, so the order check at the end
    // also passes over a gap.
    m.root.Place({.depth = 3, .character = 1}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    // The pointer is fetched once and read after each later tick, since the records that follow
    // change the node at depth 1 in place.
    FlashDisplayNode* node = t.movie.root.displayList.NodeAt(1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->local.flags, kFlashTransformColor | kFlashTransformMatrix);
    EXPECT_FLOAT_EQ(node->world.matrix.tx, 100.0f);
    t.Tick();
    EXPECT_FLOAT_EQ(node->local.matrix.sx, 2.0f);
    // The record replaces the tint and does not multiply with it: 128 becomes 256, not 128 * 256
    // >> 8.
    EXPECT_EQ(node->local.color.mult[0], 256);
    t.Tick(); // not a move: identity, then only the translation of the record
    // The colour flag is gone together with the tint, so the node counts as having no colour
    // transform, not one that happens to be neutral.
    EXPECT_EQ(node->local.flags, kFlashTransformMatrix);
    EXPECT_FLOAT_EQ(node->local.matrix.sx, 1.0f);
    EXPECT_FLOAT_EQ(node->local.matrix.tx, 5.0f);
    EXPECT_EQ(node->local.color.mult[0], 256);
    t.Tick();
    // Nodes are kept sorted by depth.
    ASSERT_NE(t.movie.root.displayList.First(), nullptr);
    EXPECT_EQ(t.movie.root.displayList.First()->depth, 1);
    EXPECT_EQ(t.movie.root.displayList.First()->next->depth, 3);
}

TEST(FlashDisplayList, DepthsBeyondTheDepthCountAndAnEmptyPoolPlaceNothing)
{
    VmfMovie m;
    // With two nodes and a depth count of 4, depth 4 is turned down without using a node, depths 1
    // and 2 take both, and depth 3 finds none left.
    m.nodes = 2;
    m.root.depthCount = 4;
    m.root.Shape({.id = 1, .bounds = {0, 1, 0, 1}});
    m.root.Place({.depth = 4, .character = 1}).Place({.depth = 1, .character = 1}).Place({.depth = 2, .character = 1});
    // The second Remove finds depth 2 already empty. It must change nothing, or the count of nodes
    // in use would fall below 1.
    m.root.Place({.depth = 3, .character = 1}).Remove(2).Remove(2).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    EXPECT_EQ(t.movie.root.displayList.NodeAt(4), nullptr);
    EXPECT_NE(t.movie.root.displayList.NodeAt(1), nullptr);
    EXPECT_EQ(t.movie.root.displayList.NodeAt(3), nullptr); // the pool held two nodes
    EXPECT_EQ(t.movie.Nodes().InUse(), 1);
    // The highest count stays at 2 after the removal, while the count in use goes back to 1.
    EXPECT_EQ(t.movie.Nodes().Highest(), 2);
}

TEST(FlashDisplayList, ComposedTransforms)
{
    FlashTransform local, parent, out;
    local.matrix = {2, 3, 0, 0, 10, 20};
    local.flags = kFlashTransformMatrix;
    parent.matrix = {0, 0, 1, -1, 100, 200}; // a quarter turn
    // The local transform applies first and the parent's second. The point (1, 1) becomes (1 * 2 +
    // 10, 1 * 3 + 20) = (12, 23) and then goes through the parent, and the composed matrix must
    // reach the same place in one step.
    ComposeTransform(out, local, parent);
    float x, y;
    out.matrix.Apply(1, 1, x, y);
    float lx, ly, px, py;
    local.matrix.Apply(1, 1, lx, ly);
    parent.matrix.Apply(lx, ly, px, py);
    EXPECT_FLOAT_EQ(x, px);
    EXPECT_FLOAT_EQ(y, py);
    EXPECT_EQ(out.flags, kFlashTransformMatrix); // neither had a colour transform
    local.color.mult[3] = 128;
    local.color.add[0] = 100;
    parent.color.mult[0] = 128;
    parent.color.add[0] = 5;
    // Only the parent is flagged as having a colour, yet the local factor and offset set above
    // must come through: one flag is enough for both colours to be composed.
    parent.flags = kFlashTransformColor;
    ComposeTransform(out, local, parent);
    EXPECT_EQ(out.flags, kFlashTransformColor | kFlashTransformMatrix);
    // The parent leaves this channel at 256, so the result is 128 * 256 >> 8 = 128.
    EXPECT_EQ(out.color.mult[3], 128);
    EXPECT_EQ(out.color.add[0], 55); // (100 * 128 >> 8) + 5
    // The channel value is multiplied before the offset is added: (255 * 128 >> 8) + 55 = 127 + 55
    // = 182.
    EXPECT_EQ(out.color.Channel(0, 255), 182);
}

TEST(FlashDisplayList, ASpriteRemovedAndPlacedAgainAtFrameOneKeepsWhatScriptSet)
{
    VmfMovie m;
    m.root.Sprite(1, ListTestChild());
    m.root.Place({.depth = 1, .character = 1, .matrix = VmfMatrix{1, 1, 0, 0, 20, 40}}).ShowFrame();
    m.root.ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    auto* sprite = static_cast<FlashSprite*>(t.movie.root.displayList.NodeAt(1)->instance);
    ASSERT_NE(sprite, nullptr);
    // Setting a property as a script would takes the position out of the timeline's hands. 12.5
    // pixels are 250 twips, which must survive the record that puts x at 20.
    sprite->SetProperty(kFlashPropX, 12.5f);
    t.Tick(2); // frame 2, then the End: frame 1 again places at depth 1
    FlashDisplayNode* again = t.movie.root.displayList.NodeAt(1);
    ASSERT_NE(again, nullptr);
    // The same instance comes back, not merely an equal one, so a pointer held across the loop
    // still fits.
    EXPECT_EQ(again->instance, sprite);
    EXPECT_FLOAT_EQ(sprite->local.matrix.tx, 250.0f);
    EXPECT_FLOAT_EQ(sprite->local.matrix.ty, 40.0f * 1.0f);
    // The instance has gone from the kept ones back to its node; one left there as well would be
    // held twice.
    EXPECT_EQ(t.movie.root.displayList.KeptCount(), 0);

    // Removed and placed again within frame 1: the kept instance is reused.
    VmfMovie same;
    same.root.Sprite(1, ListTestChild());
    // The removal comes before the second Place in the same frame, so the instance has to be held
    // for a moment instead of going straight back to the pool.
    same.root.Place({.depth = 1, .character = 1}).Remove(1);
    same.root.Place({.depth = 1, .character = 1, .matrix = VmfMatrix{1, 1, 0, 0, 0, 80}}).ShowFrame();
    FlashTestMovie u(same);
    ASSERT_TRUE(u.bound);
    u.Tick();
    auto* reused = static_cast<FlashSprite*>(u.movie.root.displayList.NodeAt(1)->instance);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->instanceId, 1); // no second instance was taken
    // No script touched this sprite, so here the matrix of the second record does take effect.
    EXPECT_FLOAT_EQ(reused->local.matrix.ty, 80.0f);

    // At the end of the id counter the next ids start over past the root's 0.
    VmfMovie last;
    last.root.Sprite(1, ListTestChild()).Sprite(2, ListTestChild());
    last.root.Place({.depth = 1, .character = 1}).Place({.depth = 2, .character = 2}).ShowFrame();
    FlashTestMovie v(last);
    ASSERT_TRUE(v.bound);
    // The first sprite takes the highest id there is. Counting on from it would overflow, and 0
    // would mix the second sprite's variables with the root's, so that one gets 1.
    v.movie.instanceCounter = INT32_MAX;
    v.Tick();
    EXPECT_EQ(static_cast<FlashSprite*>(v.movie.root.displayList.NodeAt(1)->instance)->instanceId, INT32_MAX);
    EXPECT_EQ(static_cast<FlashSprite*>(v.movie.root.displayList.NodeAt(2)->instance)->instanceId, 1);
}

TEST(FlashDisplayList, ChildLookupComparesNamesWithoutCaseUpToTheSegmentEnd)
{
    VmfMovie m;
    m.root.Sprite(1, ListTestChild());
    // Both children use the same character, so only the names given at placing tell them apart.
    m.root.Place({.depth = 1, .character = 1, .name = "menu"}).Place({.depth = 2, .character = 1, .name = "item1"});
    m.root.ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    const struct {
        // The name has to end where the path segment ends: "menus" and "men" both miss "menu",
        // while a slash or a colon closes the segment.
        const char* path;
        bool found;
        // The count of characters left after the cursor. A hit stops it on the separator, so
        // "MENU/x" leaves "/x", which is 2, and a plain name leaves 0.
        int rest;
    } cases[] = {{"Menu", true, 0}, {"MENU/x", true, 2}, {"menu:v", true, 2}, {"menus", false, 0},
                 {"men", false, 0}, {"item", false, 0},  {"ITEM1", true, 0}, {"", false, 0}};
    // Verbose logging is on for the message about a missing child and is switched back after the
    // loop, because the setting would last into later tests.
    LogSetVerbose(true);
    for (const auto& c : cases) {
        const char* cursor = c.path;
        testsupport::StderrLog capture;
        // The cursor is passed by reference and moved on a hit, so the caller can go on with the
        // rest of the path. The table's own text stays as it is.
        FlashSprite* found = t.movie.root.displayList.FindChild(cursor);
        const std::string log = capture.Stop();
        EXPECT_EQ(found != nullptr, c.found) << c.path;
        if (c.found)
            EXPECT_EQ(std::string(cursor).size(), size_t(c.rest)) << c.path;
        else
            EXPECT_NE(log.find(std::string("Sprite '") + c.path + "' not found"), std::string::npos) << log;
    }
    LogSetVerbose(false);
}

TEST(FlashDisplayList, ButtonTransitions)
{
    const struct {
        // Menu buttons can be entered and left with the press already down, through bits 7 and 8.
        // For a plain button the same entry gives no event and leaves it idle.
        bool menu;
        // Tells whether the button has the press. With it, dragging out of a plain button leads to
        // the out-down state; without it, the same bit 4 goes with a return to idle.
        bool holds;
        int32_t from, target;
        // The event is a single bit in the numbering that the condition records use, and 0 when
        // nothing happened.
        uint32_t event;
        // The state reached can differ from the target: from idle to out-down there is no way, so
        // the button stays idle and no event is given.
        int32_t state;
    } cases[] = {
        {false, false, kFlashButtonIdle, kFlashButtonOverUp, 1u << 0, kFlashButtonOverUp},
        {true, false, kFlashButtonIdle, kFlashButtonOverUp, 1u << 0, kFlashButtonOverUp},
        {false, false, kFlashButtonIdle, kFlashButtonOverDown, 0, kFlashButtonIdle},
        {true, false, kFlashButtonIdle, kFlashButtonOverDown, 1u << 7, kFlashButtonOverDown},
        {false, false, kFlashButtonOverUp, kFlashButtonIdle, 1u << 1, kFlashButtonIdle},
        {false, false, kFlashButtonOverUp, kFlashButtonOverDown, 1u << 2, kFlashButtonOverDown},
        {true, false, kFlashButtonOverDown, kFlashButtonOverUp, 1u << 3, kFlashButtonOverUp},
        {false, true, kFlashButtonOverDown, kFlashButtonOutDown, 1u << 4, kFlashButtonOutDown},
        {false, false, kFlashButtonOverDown, kFlashButtonIdle, 1u << 4, kFlashButtonIdle},
        {true, false, kFlashButtonOverDown, kFlashButtonIdle, 1u << 8, kFlashButtonIdle},
        {false, true, kFlashButtonOutDown, kFlashButtonOverDown, 1u << 5, kFlashButtonOverDown},
        {false, true, kFlashButtonOutDown, kFlashButtonIdle, 1u << 6, kFlashButtonIdle},
        {false, false, kFlashButtonOverUp, kFlashButtonOverUp, 0, kFlashButtonOverUp},
        {false, false, kFlashButtonIdle, kFlashButtonOutDown, 0, kFlashButtonIdle},
    };
    for (const auto& c : cases) {
        // No state has this value here, so a call that gives no event is still seen to write the
        // state.
        int32_t state = -1;
        EXPECT_EQ(FlashUnknown::Transition(c.menu, c.holds, c.from, c.target, state), c.event) << c.from << "->" << c.target;
        EXPECT_EQ(state, c.state) << c.from << "->" << c.target;
    }
}

// A button over a 100 x 100 twip hit shape, pressed and released by a pointer.
TEST(FlashDisplayList, ButtonsFollowThePointerAndRunTheirConditionActions)
{
    // Both kinds of button go through the same pointer moves, so the results differ only by the
    // menu flag.
    for (bool menu : {false, true}) {
        VmfMovie m;
        m.root.Shape({.id = 1, .bounds = {0, 100, 0, 100}});
        // The lowest flag bit makes a menu button. The second record names two conditions, bits 7
        // and 2, and either one is enough to run it, so a single event must run it once.
        m.root.Button({.id = 2, .flags = uint8_t(menu ? 1 : 0), .hitShape = 1,
                       .conditions = {{.conditions = 1u << 0, .actions = FlashTestMarkedList(0xA0)},
                                      {.conditions = (1u << 7) | (1u << 2), .actions = FlashTestMarkedList(0xA7)}}});
        // The button is moved 200 twips to the right, so a hit shows that the pointer is tested
        // against the placed shape and not the shape's own bounds of 0 to 100.
        m.root.Place({.depth = 1, .character = 2, .matrix = VmfMatrix{1, 1, 0, 0, 200, 0}}).ShowFrame();
        // Declared first: the movie lets its buttons go of the pointer when it unbinds.
        FlashPointerState pointer;
        FlashTestMovie t(m);
        ASSERT_TRUE(t.bound);
        // The pointer is attached before the first tick, which places the button, but Update is
        // called by hand below to see the event of each move.
        t.movie.pointer = &pointer;
        t.Tick();
        auto* button = static_cast<FlashUnknown*>(t.movie.root.displayList.NodeAt(1)->instance);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->IsButton());
        // Entered with the button already down.
        pointer.x = 250;
        pointer.y = 50;
        pointer.down[0] = 1;
        // The hover is up for taking. The button under the pointer claims it and clears the flag,
        // which keeps buttons updated later from claiming it too.
        pointer.hoverFree = true;
        const uint32_t event = button->Update(pointer);
        if (menu) {
            EXPECT_EQ(event, 1u << 7);
            // Only bit 7 came up, so the record for bit 0 must not run even though the pointer has
            // just entered.
            EXPECT_EQ(t.RanMarkers(), std::vector<uint8_t>{0xA7});
        } else {
            EXPECT_EQ(event, 0u);
            EXPECT_TRUE(t.ran.empty());
        }
        // The plain button takes the hover too, although it gave no event: being under the pointer
        // and changing state are separate matters.
        EXPECT_EQ(pointer.hovered, button);
        EXPECT_FALSE(pointer.hoverFree);
        // Outside the hit area (the shape lies at x 200 to 300).
        pointer.x = 150;
        pointer.down[0] = 0;
        button->Update(pointer);
        // At x 150 the pointer is 50 twips left of the area, so the menu button returns from
        // over-down to idle and the plain one has stayed there.
        EXPECT_EQ(button->state, kFlashButtonIdle);
    }
}

TEST(FlashDisplayList, ANonMenuButtonHoldsThePressWhileDraggedOut)
{
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 100, 0, 100}});
    m.root.Button({.id = 2, .hitShape = 1});
    m.root.Place({.depth = 1, .character = 2}).ShowFrame();
    // Declared first: the movie lets its buttons go of the pointer when it unbinds.
    FlashPointerState pointer;
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.movie.pointer = &pointer;
    t.Tick();
    auto* button = static_cast<FlashUnknown*>(t.movie.root.displayList.NodeAt(1)->instance);
    pointer.x = pointer.y = 50;
    // The flag was used up or never set by the time of each new round, so the test hands the hover
    // out again itself.
    pointer.hoverFree = true;
    EXPECT_EQ(button->Update(pointer), 1u << 0); // over
    pointer.down[0] = 1;
    EXPECT_EQ(button->Update(pointer), 1u << 2); // pressed: takes the press
    // The capture is what later turns leaving the area into a drag. The button keeps it until the
    // release, wherever the pointer goes.
    EXPECT_EQ(pointer.captured, button);
    pointer.x = 500;
    pointer.hoverFree = true;
    EXPECT_EQ(button->Update(pointer), 1u << 4); // dragged out
    // The press is still down at x 500, so the button waits in out-down and does not fall back to
    // idle.
    EXPECT_EQ(button->state, kFlashButtonOutDown);
    pointer.x = 50;
    // The return gives bit 5, not the bit 2 of a fresh press, because the button still holds the
    // one it began with.
    EXPECT_EQ(button->Update(pointer), 1u << 5); // back in
    pointer.x = 500;
    button->Update(pointer);
    pointer.down[0] = 0;
    // The release outside gives bit 6 and lets go of the press. If the capture stayed, the next
    // press elsewhere would still belong to this button.
    EXPECT_EQ(button->Update(pointer), 1u << 6); // released outside
    EXPECT_EQ(pointer.captured, nullptr);
}

TEST(FlashDisplayList, EditTextsReadTheirVariableAndTakeFocusSlots)
{
    VmfMovie m;
    m.root.EditText({.id = 1, .variable = "name", .initialText = "Initial"});
    // This is the field that stays out of the focus table. Its variable path begins at the root,
    // so its text lands under instance 0 as "other".
    m.root.EditText({.id = 2, .flags = 0x10, .variable = "/:other", .initialText = "x"});
    // The path leads through a sprite that does not exist. The field is still placed and still
    // counts among those that want a focus slot.
    m.root.EditText({.id = 3, .variable = "missing/path:v"});
    // Depths 2 and 3 get the two special fields and the other 32 depths share character 1. That
    // makes 33 fields wanting focus, one more than the slots.
    for (uint16_t d = 1; d <= 34; ++d)
        m.root.Place({.depth = d, .character = uint16_t(d == 2 ? 2 : (d == 3 ? 3 : 1))});
    // The depth count has to lie above 34, or the last fields would not be placed and the table
    // would not overflow.
    m.root.depthCount = 40;
    m.root.ShowFrame().Remove(1).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    testsupport::StderrLog quiet;
    t.Tick();
    char text[16];
    EXPECT_TRUE(t.movie.vars.GetText(text, sizeof text, 0, "name"));
    // The variable did not exist before, so the field gives it its initial text.
    EXPECT_STREQ(text, "Initial");
    EXPECT_TRUE(t.movie.vars.GetText(text, sizeof text, 0, "other"));
    // 34 fields, one never takes focus: 32 slots fill and the rest are not registered.
    EXPECT_EQ(t.movie.focus.count, 32);
    EXPECT_FALSE(t.movie.focus.IsRegistered(t.movie.root.displayList.NodeAt(2)));
    FlashDisplayNode* first = t.movie.root.displayList.NodeAt(1);
    // The field has to have the focus before it is removed, so that the next tick has both a slot
    // and a focus to give up.
    t.movie.focus.Gain(first);
    t.Tick(); // frame 2 removes depth 1: the field leaves the table and the focus
    // The freed slot stays empty: the field that found the table full is not taken in afterwards.
    EXPECT_EQ(t.movie.focus.count, 31);
    EXPECT_EQ(t.movie.focus.focused, nullptr);
    EXPECT_EQ(t.movie.focus.rememberedId, 1);
}

TEST(FlashDisplayList, AFieldsVariableIsReadIntoTheTextBufferWithinItsCapacity)
{
    VmfMovie m;
    m.root.EditText({.id = 1, .variable = "long"});
    m.root.Place({.depth = 1, .character = 1}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    // The text is meant to be far longer than the buffer, so an unchecked copy would write past
    // its end.
    const std::string huge(5000, 'w');
    // The variable is set before the tick that places the field, so the field finds a value there
    // and reads it.
    t.movie.vars.SetStringRef(huge.c_str(), 0, "long");
    t.Tick();
    // The length is counted up to the terminator, so this also shows that the cut text is closed
    // right after its last character.
    EXPECT_EQ(std::string(t.movie.textBuffer).size(), FlashResource::kTextBufferSize);
}

TEST(FlashDisplayList, EmptyInstancePoolsPlaceNodesWithoutInstanceAndReleasedOnesReturn)
{
    FlashConfig config;
    config.buttonInstances = 1;
    VmfMovie m;
    // One sprite and one button instance are available. The sprite at depth 1 still gets one, so
    // the root does not use up the pool.
    m.sprites = 1;
    m.root.Shape({.id = 1, .bounds = {0, 1, 0, 1}}).Sprite(2, ListTestChild()).Button({.id = 3, .hitShape = 1});
    m.root.Place({.depth = 1, .character = 2}).Place({.depth = 2, .character = 2});
    m.root.Place({.depth = 3, .character = 3}).Place({.depth = 4, .character = 3}).ShowFrame();
    // The removals stand before the new places, so the sprite and the button just given up can
    // serve depths 5 and 6 in the same frame.
    m.root.Remove(1).Remove(3).Place({.depth = 5, .character = 2}).Place({.depth = 6, .character = 3}).ShowFrame();
    FlashTestMovie t(m, &config);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashDisplayList& list = t.movie.root.displayList;
    EXPECT_NE(list.NodeAt(1)->instance, nullptr);
    // The node exists even though the pool was empty. Code that walks the list therefore has to
    // expect nodes with no instance.
    EXPECT_EQ(list.NodeAt(2)->instance, nullptr);
    EXPECT_NE(list.NodeAt(3)->instance, nullptr);
    EXPECT_EQ(list.NodeAt(4)->instance, nullptr);
    t.Tick(); // the removed instances were born before frame 2: back to their pools
    ASSERT_NE(list.NodeAt(5), nullptr);
    EXPECT_NE(list.NodeAt(5)->instance, nullptr);
    EXPECT_NE(list.NodeAt(6)->instance, nullptr);
    // Removing by instance and clearing hand everything back.
    list.RemoveInstance(list.NodeAt(5)->instance);
    EXPECT_EQ(list.NodeAt(5), nullptr);
    // The pool holds a single sprite, so getting one here proves that the removed instance came
    // back. It is not returned, which leaves the pool empty again.
    EXPECT_NE(t.movie.TakeSprite(), nullptr);
    list.Clear();
    EXPECT_EQ(list.First(), nullptr);
    // The button at depth 6 was the only one in use, so its pool can serve again only because
    // Clear gave it back.
    EXPECT_NE(t.movie.TakeButton(), nullptr);
    // Nodes without an instance, such as those at depths 2 and 4, have to be returned as well for
    // the count to reach 0.
    EXPECT_EQ(t.movie.Nodes().InUse(), 0);
}
