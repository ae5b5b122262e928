// Counters: the bound and its one stop sound, the accelerated repeats, the wheel, the
// messages of "gaug" and the clip variables a focus reads.
#include "flash/gs_flash.h"
#include "flash/mng_flash_counter.h"
#include "flash_service_player.h"

#include <gtest/gtest.h>

namespace {

// The first character goes into the highest byte, so "fcon" becomes 0x66636F6E. Four characters
// are read with no length check, so a code must be four long. The uint8_t casts keep a negative
// char from spreading its sign over the other bytes.
uint32_t CounterWords(const char* code)
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

// Sends the code straight to the counter, with no receiver word before it; the zero word ends the
// message. The result tells whether the counter handled the code.
bool CounterMessage(MngFlashCounter& counter, const char* code, FlashPlayer* player)
{
    const uint32_t words[2] = {CounterWords(code), 0};
    return counter.OnMessage(words, player);
}

} // namespace

TEST(MngFlashCounter, ABoundPlaysStopOnceAndHeldRepeatsAccelerate)
{
    MngFlashCounter counter;
    EXPECT_EQ(gpMngFlashCounter, &counter);
    counter.flags = MngFlashCounter::kFlagFocused;
    counter.minimum = 0.0f;
    counter.maximum = 100.0f;
    counter.step = 5.0f;
    counter.value = 100.0f;
    MngFlashCounter::Input right;
    right.increase = true;
    // A full second of holding against the maximum counts one stop sound, not one for each repeat.
    for (int i = 0; i < 10; ++i)
        counter.Update(0.1f, right);
    EXPECT_EQ(counter.value, 100.0f);
    EXPECT_EQ(counter.stopSounds, 1u);
    counter.Step(0.0f, false, true);
    EXPECT_EQ(counter.value, 95.0f);
    // Leaving the bound rearms the sound: one step goes from 95 back to 100, the other pushes
    // against the bound, and together they add just one.
    counter.Step(0.0f, true, true);
    counter.Step(0.0f, true, true);
    EXPECT_EQ(counter.stopSounds, 2u);

    // Each repeat past 0.05 s moves by the held time cubed and halved.
    const std::pair<float, float> repeats[] = {{2.0f, 4.0f}, {3.0f, 13.0f}, {4.0f, 32.0f}, {9.0f, 32.0f}};
    // 3 cubed and halved is 13.5 but moves 13, so the fraction is dropped; 9 moves the same 32 as
    // 4, so the speed is capped.
    for (const auto& [held, steps] : repeats) {
        counter.maximum = 1000.0f;
        counter.step = 1.0f;
        counter.value = 0.0f;
        counter.heldTime = held;
        counter.repeatTimer = 0.0f;
        counter.Step(0.04f, true, false);
        EXPECT_EQ(counter.value, 0.0f);
        // The timer adds up over calls: 0.04 s was too short, 0.04 + 0.02 passes 0.05.
        counter.Step(0.02f, true, false);
        EXPECT_EQ(counter.value, steps) << held;
    }

    // A press waits for the repeat time; the wheel steps at once, and wheel up decreases.
    counter.value = 10.0f;
    counter.heldTime = counter.repeatTimer = 0.0f;
    counter.Update(0.03f, right);
    EXPECT_EQ(counter.value, 10.0f);
    MngFlashCounter::Input wheel;
    wheel.wheelUp = true;
    counter.Update(0.016f, wheel);
    EXPECT_EQ(counter.value, 9.0f);
    counter.Update(0.016f, MngFlashCounter::Input{});
    EXPECT_EQ(counter.heldTime, 0.0f);
}

TEST(MngFlashCounter, FocusReadsTheClipAndMessagesSetTheValue)
{
    MngFlashCounter counter;
    FlashServicePlayer movie(FlashServiceMovie({"gauge"}));
    FlashPlayer* p = movie.player;
    ASSERT_NE(p, nullptr);
    // Focus follows two names: the root variable gives the clip, then its view_var says which clip
    // variable holds the number, here /gauge/:price. They must be set before "fcon" reads them.
    p->SetVariableString("/:gauge_clip_path", "/gauge");
    p->SetVariableString("/gauge/:min_value", "0");
    p->SetVariableString("/gauge/:max_value", "5000");
    p->SetVariableString("/gauge/:is_money", "0");
    p->SetVariableString("/gauge/:view_var", "price");
    p->SetVariableString("/gauge/:price", "1,200");
    EXPECT_TRUE(CounterMessage(counter, "fcon", p));
    EXPECT_EQ(counter.value, 1200.0f);
    EXPECT_EQ(counter.step, 1.0f);
    EXPECT_EQ(movie.Text("/:NameTemp"), "1,200");
    EXPECT_NE(counter.flags & MngFlashCounter::kFlagFocused, 0);

    p->SetVariableString("/:KeyValue", "1,250");
    EXPECT_TRUE(CounterMessage(counter, "seva", p));
    EXPECT_EQ(counter.value, 1250.0f);
    EXPECT_EQ(movie.Text("/gauge/:price"), "1250");
    p->SetVariableString("/:KeyValue", "99999");
    CounterMessage(counter, "seva", p);
    EXPECT_EQ(counter.value, 5000.0f);

    EXPECT_TRUE(CounterMessage(counter, "arwl", p));
    EXPECT_NE(counter.flags & MngFlashCounter::kFlagLeftHeld, 0);
    // A reset puts -1, outside the range of 0 to 5000, and the clip shows dashes for it.
    EXPECT_TRUE(CounterMessage(counter, "rest", p));
    EXPECT_EQ(counter.value, -1.0f);
    EXPECT_EQ(movie.Text("/gauge/:price"), "---");
    EXPECT_TRUE(CounterMessage(counter, "fcof", p));
    EXPECT_EQ(counter.flags & (MngFlashCounter::kFlagFocused | MngFlashCounter::kFlagLeftHeld), 0);
    EXPECT_FALSE(CounterMessage(counter, "zzzz", p));

    // A movie without a clip path only becomes the counter's player.
    FlashServicePlayer other(FlashServiceMovie({}));
    CounterMessage(counter, "fcon", other.player);
    EXPECT_EQ(counter.player, other.player);
    EXPECT_EQ(counter.clipPath, "/gauge");
}
