// The effect events that the contact listener pushes to the collision effects service.
#include "collision_world_fixture.h"
#include "physics/gs_physicsfx.h"
#include "physics/physics_contact_listener.h"
#include "physics/surface_materials.h"
#include "support/sfx_config_writer.h"

namespace {

// Feeds hand-made contacts to the contact listener and counts the effect events then pending in
// the effects service. SetUp loads a config image with two material pairs, 14 with 0 and 3 with 5.
// The test makes its bodies with Box and never steps the world, so surfaces, depth and the sensor
// flag alone decide each count.
class ContactFXTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        testsupport::SfxConfigSpec spec;
        spec.samples = {"a.wav"};
        for (auto [a, b] : {std::pair{14, 0}, std::pair{3, 5}})
            spec.pairs.push_back({a, b, 0, {}});
        const std::vector<uint8_t> image = testsupport::WriteSfxConfig(spec);
        fx.LoadFromImage(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(fx.IsLoaded());
    }
    BodyID Box(uint32_t surface, float y, bool sensor = false)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{1, 0.5f, 1, 0}, 0.05f, SurfaceMaterialTable::Get(surface));
        s.position = Vec4{0, y, 0, 0};
        s.motionType = sensor ? EMotionType::Static : EMotionType::Dynamic;
        s.isSensor = sensor;
        s.userData = 7;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    GSPhysicsFX fx;
};

// At a depth of -0.02 the pair 14 and 0 pushes nothing in either order, but at -0.005 it does,
// while 3 and 5 push at -0.02 too. A sensor pushes nothing, even though its pair 3 and 5 is
// listed.
TEST_F(ContactFXTest, PairsDepthAndSensorsDecideWhatIsPushed)
{
    // Surface 17 is effect material 14, surface 0 is 0, 3 is 3, 5 is 5.
    const BodyID m14 = Box(17, 2), m0 = Box(0, 0), m3 = Box(3, 4), m5 = Box(5, 6), sensor = Box(3, 8, true);
    struct Case {
        BodyID a, b;
        float depth;
        int32_t pushed;
    };
    const Case cases[] = {
        {m14, m0, -0.02f, 0}, {m0, m14, -0.02f, 0}, {m14, m0, -0.005f, 1}, {m3, m5, -0.02f, 1},
        {m5, m3, 0.01f, 1},   {m3, m0, 0.01f, 0}, // no pair entry
        {sensor, m5, 0.01f, 0},
    };
    for (const Case& c : cases) {
        PhysicsFXContactListener listener(*service);
        ContactManifold m;
        m.worldSpaceNormal = Vec4{0, -1, 0, 0};
        m.penetrationDepth = c.depth;
        m.pointCount = 1;
        m.subShapeID1 = m.subShapeID2 = SubShapeID::Make(0, SubShapeID::kNoTriangle);
        ContactSettings settings;
        ASSERT_TRUE(System().LockBody(c.a, [&](const Body& ba) {
            ASSERT_TRUE(System().LockBody(c.b, [&](const Body& bb) { listener.OnContactAdded(ba, bb, m, settings); }));
        }));
        EXPECT_EQ(fx.GetPendingEventCount(), c.pushed) << c.depth;
        // Empties the pending events, as each expected count is for one case alone.
        fx.StopAll();
    }
}

} // namespace
