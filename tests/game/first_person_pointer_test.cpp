// The first-person cursor: its size and pulse, its file loaded into a material and a draw list
// whose quad sits in the screen centre, and a missing or broken file leaving it unloaded.
#include "game/first_person_pointer.h"

#include "filesystem/gs_file.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "support/cursor_writer.h"
#include "support/fake_geometry_device.h"
#include "support/game_folder.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(FirstPersonPointer, TheCursorGrowsWithItsShowAmountAndPulse)
{
    // The size follows the screen height: 48 at 720 lines and 24 at 360. With nothing shown the
    // phase has no effect, as the third case gives a plain 24 at phase 0.3. Shown in full at phase
    // 0.5 the size is 1.22 times the base, 58.56.
    EXPECT_FLOAT_EQ(FirstPersonPointerSize(0.0f, 0.0f, 720.0f), 48.0f);
    EXPECT_NEAR(FirstPersonPointerSize(1.0f, 0.5f, 720.0f), 58.56f, 1e-4f);
    EXPECT_FLOAT_EQ(FirstPersonPointerSize(0.0f, 0.3f, 360.0f), 24.0f);
    float show = 0.0f, phase = 0.0f;
    // A step of 0.075 raises the show amount by 0.5, so a full appearance takes 0.15. The phase
    // advances by 1.5 times the step: 0.075 * 1.5 = 0.1125.
    StepFirstPersonPointer(show, phase, true, 0.075f);
    EXPECT_FLOAT_EQ(show, 0.5f);
    EXPECT_NEAR(phase, 0.1125f, 1e-6f);
    // A long step must stop at 1 instead of overshooting.
    StepFirstPersonPointer(show, phase, true, 1.0f);
    EXPECT_FLOAT_EQ(show, 1.0f);
    // Leaving the target lowers the amount to 0, where the phase is back at 0 too, so the next
    // pulse starts afresh.
    StepFirstPersonPointer(show, phase, false, 1.0f);
    EXPECT_FLOAT_EQ(show, 0.0f);
    EXPECT_FLOAT_EQ(phase, 0.0f);
    EXPECT_EQ(kFirstPersonPointerAlpha, 160u);
}

TEST(FirstPersonPointer, TheRingLoadsAndDrawsOneCentredQuadAndABadFileLeavesItUnloaded)
{
    testsupport::GameFolder folder;
    ASSERT_TRUE(folder.Entered());
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    GSFile file;
    ASSERT_TRUE(file.Init(nullptr));
    {
        FirstPersonPointer missing;
        EXPECT_FALSE(missing.Load());
        EXPECT_FALSE(missing.IsLoaded());
    }
    folder.dir.WriteFile(kFirstPersonPointerFile, "not a bitmap");
    {
        FirstPersonPointer broken;
        EXPECT_FALSE(broken.Load());
        EXPECT_FALSE(broken.IsLoaded());
    }
    const std::vector<uint8_t> ring = testsupport::WriteRingCursor2DB();
    folder.dir.WriteFile(kFirstPersonPointerFile, ring.data(), ring.size());
    GSRender* savedRender = gpRender;
    gpRender = &gRender;
    const uint32_t savedWidth = gRender.width, savedHeight = gRender.height;
    // Fixed dimensions make the expected quad computable. They belong to the global renderer, so
    // the old values are put back below.
    gRender.width = 1280;
    gRender.height = 720;
    {
        FirstPersonPointer pointer;
        ASSERT_TRUE(pointer.Load());
        EXPECT_TRUE(pointer.Load()); // once loaded, nothing more
        pointer.hovering = true;
        pointer.Draw(0.15f);
        EXPECT_FLOAT_EQ(pointer.show, 1.0f);
        // Shown in full at phase 0.225: the quad is the pulsing size, centred.
        const float size = FirstPersonPointerSize(1.0f, 0.225f, 720.0f);
        // The half extents are fractions of each screen dimension, so the quad stays square in
        // pixels: a size of 48 would give 0.01875 across and 0.0333 down. The phase 0.225 is the
        // drawn step, 0.15 * 1.5.
        EXPECT_NEAR(pointer.halfWidth, size / 1280.0f * 0.5f, 1e-6f);
        EXPECT_NEAR(pointer.halfHeight, size / 720.0f * 0.5f, 1e-6f);
        ASSERT_NE(pointer.GetDrawList(), nullptr);
        EXPECT_EQ(pointer.GetDrawList()->GetNumPrimitives(), 1u);
        // Unloading also drops the hover state. The pointer's block closes before the renderer is
        // restored and the file service released.
        pointer.Unload();
        EXPECT_FALSE(pointer.IsLoaded());
        EXPECT_FALSE(pointer.hovering);
    }
    gRender.width = savedWidth;
    gRender.height = savedHeight;
    gpRender = savedRender;
    file.Release();
}
