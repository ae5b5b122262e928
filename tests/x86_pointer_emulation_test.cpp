/*
 * Checks the global table that stands in 32-bit handles for pointers. Registering through a field
 * keeps the field's value if it is a valid handle; otherwise the field receives the oldest freed
 * handle or, with none queued, the next unused number. Resolving goes back from handle to pointer,
 * and 0 is never valid. The table outlives a test, so the fixture clears it before and after each
 * one.
 */
#include "x86_pointer_emulation.h"
#include "platform/debugger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PointerRegister : public testing::Test {
protected:
    void SetUp() override { PointerRegister_Clear(); }
    void TearDown() override { PointerRegister_Clear(); }

    uint32_t Register(void* pointer)
    {
        // Zero is not a valid handle, so this always asks for one to be handed out.
        uint32_t field = 0;
        PointerRegister_Register(&field, pointer);
        return field;
    }

    int a = 0, b = 0, c = 0;
};

TEST_F(PointerRegister, HandsOutIncreasingHandlesThenReusesFreedOnesFirstInFirstOut)
{
    EXPECT_EQ(Register(&a), 1u);
    EXPECT_EQ(Register(&b), 2u);
    EXPECT_EQ(PointerRegister_Resolve(1), &a);
    EXPECT_EQ(PointerRegister_Resolve(2), &b);
    PointerRegister_Free(1);
    PointerRegister_Free(2);
    // A freed handle resolves to its last pointer until it is reused.
    EXPECT_EQ(PointerRegister_Resolve(1), &a);
    // Handle 1 was freed first and returns first; once 2 is taken as well the queue is empty and
    // counting resumes at 3.
    EXPECT_EQ(Register(&c), 1u);
    EXPECT_EQ(Register(&c), 2u);
    EXPECT_EQ(Register(&c), 3u);
    EXPECT_EQ(PointerRegister_Resolve(1), &c);
}

TEST_F(PointerRegister, AFieldHoldingAValidHandleKeepsItAndOverwritesItsSlot)
{
    // Handle 7 was never handed out, but lies in the valid range and is accepted. It does not move
    // the counter, as the 1 given out below shows.
    uint32_t field = 7;
    PointerRegister_Register(&field, &a);
    EXPECT_EQ(field, 7u);
    EXPECT_EQ(PointerRegister_Resolve(7), &a);
    PointerRegister_Register(&field, &b);
    EXPECT_EQ(field, 7u);
    EXPECT_EQ(PointerRegister_Resolve(7), &b);
    // An invalid value in the field is replaced by a handed-out handle.
    uint32_t outside = kPointerRegisterSize;
    PointerRegister_Register(&outside, &c);
    EXPECT_EQ(outside, 1u);
}

TEST_F(PointerRegister, ResolvesNullOutsideTheValidRangeAndForEmptySlots)
{
    Register(&a);
    PointerRegister_Reset();
    for (uint32_t handle : {0u, kPointerRegisterSize, kPointerRegisterSize + 1, 0xFFFFFFFFu})
        EXPECT_EQ(PointerRegister_Resolve(handle), nullptr) << handle;
    EXPECT_EQ(PointerRegister_Resolve(kPointerRegisterSize - 1), nullptr); // never handed out
    // Freeing an invalid handle must not queue it, or a later registration would receive it.
    PointerRegister_Free(0);
    PointerRegister_Free(kPointerRegisterSize);
    EXPECT_EQ(PointerRegister_FreeCount(), 0u);
}

TEST_F(PointerRegister, AHandleIsNeverGivenToTwoUsers)
{
    const uint32_t h1 = Register(&a);
    const uint32_t h2 = Register(&b);
    // Forces the debugger output on so that the reports reach the captured stderr.
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    PointerRegister_Free(h1);
    PointerRegister_Free(h1);  // already free
    PointerRegister_Free(500); // never handed out
    const std::string output = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    EXPECT_NE(output.find("handle 1 is not in use"), std::string::npos) << output;
    EXPECT_NE(output.find("handle 500 is not in use"), std::string::npos) << output;
    // The second free of h1 and the free of 500 queue nothing.
    EXPECT_EQ(PointerRegister_FreeCount(), 1u);
    EXPECT_EQ(Register(&c), h1);
    EXPECT_EQ(Register(&c), 3u); // not h1 again, and not 500 ahead of its turn

    // A field still holding a freed handle takes it back: it leaves the free queue.
    uint32_t field = h2;
    PointerRegister_Free(h2);
    PointerRegister_Register(&field, &a);
    EXPECT_EQ(field, h2);
    EXPECT_EQ(PointerRegister_FreeCount(), 0u);
    // Handles 1 to 3 are in use and h2 has left the queue, so a new number is due.
    EXPECT_EQ(Register(&b), 4u);
    PointerRegister_Free(h2);
    EXPECT_EQ(Register(&b), h2);
    EXPECT_EQ(Register(&b), 5u);
}

TEST_F(PointerRegister, RunningOutOfHandlesIsFatal)
{
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            int target = 0;
            for (uint32_t i = 0; i < kPointerRegisterSize; ++i) {
                // The field must start at 0 in each pass; one that kept its handle would never use
                // up the table.
                uint32_t field = 0;
                PointerRegister_Register(&field, &target);
            }
        },
        "Fatal: Assertion failure: 'gPointerRegisterBackIndex < kPointerRegisterSize'");
    // The last handle is still handed out.
    int target = 0;
    uint32_t field = 0;
    // The death test ran in a child process and left this table untouched, so the counter is moved
    // straight to the last valid handle.
    gPointerRegisterBackIndex = kPointerRegisterSize - 1;
    PointerRegister_Register(&field, &target);
    EXPECT_EQ(field, kPointerRegisterSize - 1);
    EXPECT_EQ(PointerRegister_Resolve(field), &target);
}

} // namespace
