// The number display: as it stands nothing switches it on, so numbers are ignored and its
// list never reaches the "2D" scene; its draw list lives from Init to Shutdown.
#include "render/mng_number.h"

#include "render/draw_list.h"
#include "render/render_scene.h"
#include "support/fake_geometry_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"

#include <gtest/gtest.h>

TEST(MngNumberTest, NumbersAreIgnoredAndNothingIsSubmittedWhileDisabled)
{
    testsupport::FakeGeometryDevice device;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    {
        MngNumber numbers;
        EXPECT_EQ(gpMngNumber, &numbers);
        EXPECT_STREQ(numbers.GetName(), "Number");
        ASSERT_TRUE(numbers.Init(nullptr));
        EXPECT_EQ(numbers.GetDrawList()->GetName(), "MngNumber");
        EXPECT_EQ(numbers.GetDrawList()->GetMaxPrimitives(), 100u);
        EXPECT_EQ(numbers.GetDrawList()->GetVertexCapacity(), 1000u);
        EXPECT_FALSE(numbers.IsEnabled());

        numbers.Update(0.016f, 1.0f);
        numbers.AddNumber(Vec4{0.9f, 0.07f, 0, 0}, 10, 0xFF00FF00u, 60);
        EXPECT_TRUE(numbers.GetNumbers().empty());
        numbers.Draw();
        EXPECT_TRUE(table.Scene(kScene2D).GetContent()->drawLists.empty());
        numbers.Release();
        EXPECT_FALSE(numbers.GetDrawList()->IsCreated());
    }
    EXPECT_EQ(gpMngNumber, nullptr);
}
