// The skip query of the movie screen on the input service's devices: keys, the left mouse
// button and any pad button, held down (not only newly pressed).
#include "input/input_service_fixture.h"
#include "movie/mng_movie.h"

#include <gtest/gtest.h>

namespace {

class MovieSkipTest : public InputServiceTest {};

TEST_F(MovieSkipTest, HeldKeysTheLeftButtonOrAnyPadButtonSkip)
{
    Install();
    Frame();
    EXPECT_FALSE(MngMovie::IsSkipRequested());
    // ESC, ENTER, SPACE and a key that does not skip (Z).
    for (const auto& [scancode, skips] : {std::pair{41, true}, {40, true}, {44, true}, {26, false}}) {
        backend.keys[size_t(scancode)] = 1;
        Frame();
        Frame(); // held, no longer a new press
        EXPECT_EQ(MngMovie::IsSkipRequested(), skips) << scancode;
        backend.keys[size_t(scancode)] = 0;
        Frame();
    }
    backend.mouseButtons = 1;
    Frame();
    EXPECT_TRUE(MngMovie::IsSkipRequested());
    backend.mouseButtons = 0;
    Frame();
    EXPECT_FALSE(MngMovie::IsSkipRequested());

    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Frame();
    EXPECT_FALSE(MngMovie::IsSkipRequested());
    pad.Button(7, true);
    Frame();
    Frame();
    EXPECT_TRUE(MngMovie::IsSkipRequested());
    pad.Button(7, false);
    Frame();
    EXPECT_FALSE(MngMovie::IsSkipRequested());
    pad.Detach();
    Frame();
}

} // namespace
