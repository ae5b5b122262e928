// Actions: the active state with its edges and held time, and the combined analog value.
#include "input/input_config.h"
#include "input/ka_dev.h"

#include <gtest/gtest.h>

namespace {

// Four loose controls without a device, whose down state and analog value a test sets directly,
// with no polling in between.
struct ActionTestControls {
    DeviceControl c[4];
    // Sets the two independently, so a control can be up and still have a value, as the tests of
    // the combinations need.
    void Set(int i, bool down, float value)
    {
        c[i].SetDown(down);
        c[i].value = value;
    }
};

TEST(InputAction, ModesDecideTheActiveState)
{
    struct Case {
        int32_t mode;
        bool firstDown, secondDown;
        bool active;
    };
    // The second binding is inverted: on while its control is up.
    const Case cases[] = {
        {0, false, true, false}, {0, true, true, true}, {0, false, false, true},
        {1, true, false, true},  {1, true, true, false}, {1, false, false, false},
    };
    // Mode 0 needs one binding to be on, mode 1 all of them. With both controls up, the inverted
    // second binding is on: enough for mode 0, not for mode 1. With both down only the first is
    // on, and the result is the same.
    for (const Case& c : cases) {
        ActionTestControls controls;
        InputAction action;
        action.AllocateBindings(4);
        action.digitalMode = c.mode;
        ASSERT_TRUE(action.AddBinding(false, 0, &controls.c[0]));
        ASSERT_TRUE(action.AddBinding(true, 0, &controls.c[1]));
        controls.Set(0, c.firstDown, 0.0f);
        controls.Set(1, c.secondDown, 0.0f);
        action.Update(0.1f);
        EXPECT_EQ(action.IsActive(), c.active) << c.mode << c.firstDown << c.secondDown;
    }
    InputAction unbound;
    unbound.digitalMode = InputAction::kEveryBinding;
    unbound.Update(0.1f);
    EXPECT_TRUE(unbound.IsActive()); // every binding of none
}

TEST(InputAction, EdgesAndHeldTime)
{
    ActionTestControls controls;
    InputAction action;
    action.AllocateBindings(2);
    action.AddBinding(false, 0, &controls.c[0]);
    action.Update(0.5f);
    // The time counts from the last change in either state, so an action that was never pressed
    // gathers it too.
    EXPECT_FLOAT_EQ(action.time, 0.5f);
    controls.Set(0, true, 1.0f);
    // The change sets the time to 0 instead of adding this step of 0.25; counting starts with the
    // next update, which also ends the pressed edge.
    action.Update(0.25f);
    EXPECT_TRUE(action.IsActive() && action.WasPressed());
    EXPECT_FLOAT_EQ(action.time, 0.0f); // just changed
    action.Update(0.25f);
    EXPECT_FALSE(action.WasPressed());
    EXPECT_FLOAT_EQ(action.time, 0.25f);
    controls.Set(0, false, 0.0f);
    action.Update(0.25f);
    EXPECT_TRUE(action.WasReleased());
    EXPECT_TRUE(action.state & InputAction::kChanged);
    action.Update(0.25f);
    // One update after the release the edge and change bits are gone as well, so the state is back
    // to 0.
    EXPECT_EQ(action.state, 0);
}

TEST(InputAction, CombinationsOfTheAnalogValues)
{
    struct Case {
        int32_t combination;
        float value;
    };
    // Capacity 4 with 1.0, 0.25 and an inverted 0.75 (contributing 0.25).
    const Case cases[] = {{0, 0.25f}, {1, 1.0f}, {2, 1.5f}, {3, 0.375f}, {7, 0.0f}};
    // The contributions are 1.0, 0.25 and 0.25. Mode 0 gives the smallest, and the empty fourth
    // channel does not pull it to 0. Mode 1 gives the largest, mode 2 the sum of 1.5, mode 3 that
    // sum over 4, 0.375. The unknown mode 7 gives 0.
    for (const Case& c : cases) {
        ActionTestControls controls;
        controls.Set(0, false, 1.0f);
        controls.Set(1, false, 0.25f);
        controls.Set(2, false, 0.75f);
        InputAction action;
        action.AllocateBindings(4);
        action.combination = c.combination;
        action.AddBinding(false, 0, &controls.c[0]);
        action.AddBinding(false, 0, &controls.c[1]);
        action.AddBinding(true, 0, &controls.c[2]);
        EXPECT_FLOAT_EQ(action.GetValue(), c.value) << c.combination;
    }
    // The mean divides by the capacity: two controls at 1.0 of four channels give 0.5.
    ActionTestControls controls;
    controls.Set(0, false, 1.0f);
    controls.Set(1, false, 1.0f);
    InputAction mean;
    mean.AllocateBindings(4);
    mean.combination = InputAction::kMean;
    mean.AddBinding(false, 0, &controls.c[0]);
    mean.AddBinding(false, 0, &controls.c[1]);
    EXPECT_FLOAT_EQ(mean.GetValue(), 0.5f);
    // The range test uses the raw value.
    controls.Set(1, false, 0.5f);
    mean.combination = InputAction::kMaximum;
    // Of 1.0 and 0.5 only the first lies within 0.8 to 1.0. Once it drops to 0.7 both are outside,
    // and the result is 0.
    EXPECT_FLOAT_EQ(mean.GetValueInRange(0.8f, 1.0f), 1.0f);
    controls.Set(0, false, 0.7f);
    EXPECT_FLOAT_EQ(mean.GetValueInRange(0.8f, 1.0f), 0.0f);
    // No bindings and no capacity: the value is 0, with no division by the capacity.
    InputAction none;
    EXPECT_FLOAT_EQ(none.GetValue(), 0.0f);
}

// A device of two controls, so that bindings have an owner.
class ActionTestDevice : public Device {
public:
    // Only the ownership of the controls matters here, so acquiring and polling simply succeed.
    ActionTestDevice() { AllocateControls(2); }
    bool Acquire() override { return true; }
    bool Poll() override { return true; }
};

TEST(InputAction, BindingCapacityFrontInsertionAndDeviceRemoval)
{
    ActionTestDevice first, second;
    InputAction action;
    // A new action has room for nothing until AllocateBindings is called, so a valid control is
    // refused too.
    EXPECT_FALSE(action.AddBinding(false, 0, &first.Control(0))); // no capacity yet
    action.AllocateBindings(3);
    EXPECT_FALSE(action.AddBinding(false, 0, nullptr));
    EXPECT_TRUE(action.AddBinding(false, 0, &first.Control(0)));
    EXPECT_TRUE(action.AddBinding(false, 0, &second.Control(0)));
    // The two earlier bindings each move back one place: the order is now second 1, first 0,
    // second 0, and all three places are used.
    EXPECT_TRUE(action.InsertBindingAtFront(true, &second.Control(1)));
    EXPECT_FALSE(action.AddBinding(false, 0, &first.Control(1))); // full
    // A full action refuses an insertion at the front as well, rather than pushing the last
    // binding out.
    EXPECT_FALSE(action.InsertBindingAtFront(false, &first.Control(1)));
    EXPECT_EQ(action.bindings[0].control, &second.Control(1));
    EXPECT_EQ(action.bindings[0].inverted, 1);
    EXPECT_EQ(action.bindings[1].control, &first.Control(0));
    EXPECT_EQ(action.bindings[2].control, &second.Control(0));
    EXPECT_TRUE(action.HasControl(&second.Control(0)));

    // Removing the second device's controls keeps the first's in order and clears the tail.
    action.RemoveDeviceBindings(&second);
    EXPECT_EQ(action.boundCount, 1);
    EXPECT_EQ(action.bindings[0].control, &first.Control(0));
    EXPECT_EQ(action.bindings[1].control, nullptr);
    EXPECT_EQ(action.bindings[2].control, nullptr);
    // Removal gives the places back: the next binding goes straight after the last one still
    // bound, at index 1.
    EXPECT_TRUE(action.AddBinding(false, 0, &first.Control(1)));
    EXPECT_EQ(action.bindings[1].control, &first.Control(1));
}

} // namespace
