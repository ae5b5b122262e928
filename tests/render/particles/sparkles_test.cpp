// Sparkles: emission by the source speed, the burst sizes, the bounce on the ground plane, the
// fade, and the ribbons drawn by render detail.
#include "render/particles/sparkles.h"

#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/particles/gs_particles.h"
#include "render/particles/particle_render_links.h"
#include "render/render_3dg.h"
#include "support/fake_geometry_device.h"

#include <gtest/gtest.h>

namespace {

// Steps one sparkle emitter by hand and checks how many sparks live, how they move and when the
// emitter frees itself; the bounce, ground plane and grey functions are also called directly.
// SetUp seeds the random numbers before it creates the type and acquires the emitter, which is
// placed one unit above the origin. Tests steer emission through the source velocity in the shared
// state, then simulate. The ribbon test goes through UpdateSparkles and reads the type's draw
// list, and the globals it sets are put back in TearDown.
class SparklesTest : public testing::Test {
protected:
    void SetUp() override
    {
        GSParticles::SeedRandom(3);
        type = service.CreateSparkleType();
        emitter = type->AcquireEmitter(true);
        ASSERT_NE(emitter, nullptr);
        emitter->world.row[3] = {0, 1, 0, 1};
    }
    void TearDown() override
    {
        SetParticleRenderLinks(ParticleRenderLinks{});
        // The ribbon test points this at a camera object local to its body, which no longer exists
        // when the next test starts.
        gpCamera = nullptr;
    }
    SparkleEmitterState& State() { return *emitter->sparkle; }
    // Source velocity of `kmh` along +x.
    void Moving(float kmh) { State().sourceVelocity = {kmh / 3.6f, 0, 0, 0}; }

    // Declared before the service, so it is constructed first and destroyed last and outlives the
    // service.
    testsupport::FakeGeometryDevice geometry;
    GSParticles service;
    ParticleType* type = nullptr;
    ParticleEmitter* emitter = nullptr;
};

} // namespace

TEST_F(SparklesTest, EmissionFollowsTheSourceSpeed)
{
    // A speed of 0.01 is still too slow, and 0.0101 below is just enough. The five steps cover 0.2
    // s, several emission intervals, so the zero count is not due to the timer.
    State().sourceVelocity = {0.01f, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        SimulateSparkleEmitter(*emitter, 0.04f);
    EXPECT_EQ(State().liveCount, 0);

    State().sourceVelocity = {0.0101f, 0, 0, 0}; // 0 km/h, density 0.1: n = 0, yet one spark
    emitter->density = 0.1f;
    SimulateSparkleEmitter(*emitter, 0.04f);
    EXPECT_EQ(State().liveCount, 1);
    SimulateSparkleEmitter(*emitter, 0.04f);
    EXPECT_EQ(State().liveCount, 2);

    ResetSparkleEmitter(*emitter, true);
    emitter->density = 3.0f; // clamped to 1
    Moving(30.0f);
    EXPECT_NEAR(LookUpSparkleSpeed(30.0f).count, 0.3f, 1e-6f);
    SimulateSparkleEmitter(*emitter, 0.02f);
    EXPECT_EQ(emitter->density, 1.0f);
    EXPECT_EQ(State().liveCount, 6);
    // The first step after the reset emits at once. This one comes only 0.02 s later and adds
    // nothing; the next reaches 0.04 s and adds the second six.
    SimulateSparkleEmitter(*emitter, 0.02f); // 0.04 s between emissions
    EXPECT_EQ(State().liveCount, 6);
    SimulateSparkleEmitter(*emitter, 0.02f);
    EXPECT_EQ(State().liveCount, 12);
    // Sparks fly against the source: backwards along -x.
    EXPECT_LT(State().sparks[0].velocity.x, 0.0f);

    // A stopping emitter emits nothing and frees itself once its sparks are gone.
    emitter->state = ParticleEmitter::kStateStopping;
    // The limit of 70 steps, 2.8 s in all, ends the loop even if the emitter never reaches the
    // free state.
    for (int i = 0; i < 70 && emitter->state != ParticleEmitter::kStateFree; ++i)
        SimulateSparkleEmitter(*emitter, 0.04f);
    EXPECT_EQ(State().liveCount, 0);
    EXPECT_EQ(emitter->state, ParticleEmitter::kStateFree);
    EXPECT_EQ(LookUpSparkleSpeed(400.0f).speed, 1.5f);
}

TEST_F(SparklesTest, SparksBounceOnTheGroundPlaneWithFortyPercent)
{
    // The plane is y = 0 with its normal up, and the spark crosses it downwards from 1 to -1. The
    // whole velocity is scaled by 0.4: x goes from 3 to 1.2, y turns from -10 to +4, and the
    // position is put back on the plane.
    Spark spark;
    spark.plane = {0, 1, 0, 0};
    spark.previous = {0, 1, 0, 0};
    spark.position = {0, -1, 0, 0};
    spark.velocity = {3, -10, 0, 0};
    BounceSpark(spark, 0.4f);
    EXPECT_FLOAT_EQ(spark.velocity.x, 1.2f);
    EXPECT_FLOAT_EQ(spark.velocity.y, 4.0f);
    EXPECT_FLOAT_EQ(spark.position.y, 0.0f);
    // Rising through the plane changes nothing.
    Spark rising = spark;
    rising.previous = {0, -1, 0, 0};
    rising.position = {0, 1, 0, 0};
    BounceSpark(rising, 0.4f);
    EXPECT_FLOAT_EQ(rising.position.y, 1.0f);

    SparkleEmitterState state;
    // Starts switched on, so the first call shows that a ground keeps it on and the second that a
    // missing ground clears it.
    state.groundOn = 1;
    SetSparkleGroundPlane(state, Vec4{10, 5, 20, 1}, true, 2.0f, Vec4{0, 1, 0, 0}, 2.0f, Vec4{0, 1, 0, 0});
    EXPECT_EQ(state.groundOn, 1);
    EXPECT_FLOAT_EQ(state.groundPlane.w, -(2.0f + 0.07f - 1.0f));
    SetSparkleGroundPlane(state, Vec4{10, 5, 20, 1}, false, 0, Vec4{0, 1, 0, 0}, 1.0f, Vec4{});
    EXPECT_EQ(state.groundOn, 0);

    // Without ground queries the sparks fly without a ground.
    Moving(60.0f);
    SimulateSparkleEmitter(*emitter, 0.04f);
    EXPECT_EQ(State().groundOn, 0);
}

TEST_F(SparklesTest, GreyFadesOverTheLife)
{
    EXPECT_EQ(SparkGrey(0.0f), 255);
    // The fade is not monotonic: grey falls to 168 just before 0.8, jumps up to 200 at 0.8 and
    // then drops to 0 at the end of life.
    EXPECT_EQ(SparkGrey(0.79f), 168);
    EXPECT_EQ(SparkGrey(0.8f), 200);
    EXPECT_EQ(SparkGrey(1.0f), 0);
}

TEST_F(SparklesTest, RibbonsTakeTwoVerticesPerSegmentByDetail)
{
    CameraGame camera;
    GSCamera cameras;
    cameras.SetActiveCamera(&camera);
    gpCamera = &cameras;
    // Static, so the lambda can read it without a capture and each case changes the detail without
    // installing the links again.
    static int32_t detail = 0;
    ParticleRenderLinks links;
    links.renderDetail = [] { return detail; };
    SetParticleRenderLinks(links);
    // Vertices are counted per spark. One burst at 30 km/h has six sparks, so detail 1 gives 8 * 6
    // = 48 in a single primitive. Detail 7 is outside 0..2 and is drawn like 0.
    const struct {
        int32_t detail;
        uint32_t vertices;
    } cases[] = {{0, 6}, {1, 8}, {2, 10}, {7, 6}};
    for (const auto& c : cases) {
        detail = c.detail;
        // Sparks of the previous case would add to the vertex count, so the emitter and its timer
        // start over. The single update below then both emits the burst and draws it.
        ResetSparkleEmitter(*emitter, true);
        State().emissionTimer = 0;
        Moving(30.0f);
        UpdateSparkles(*type, 0.04f);
        ASSERT_EQ(type->drawList.GetNumPrimitives(), 1u) << c.detail;
        EXPECT_EQ(type->drawList.GetPrimitive(0)->vertexCount, c.vertices * 6) << c.detail;
        EXPECT_EQ(type->drawList.GetPrimitiveMaterial(0), type->sparkleMaterial);
    }
    // Without an active camera nothing is drawn.
    cameras.SetActiveCamera(nullptr);
    // The last case left a primitive in the list, so an empty list shows that it is cleared even
    // when nothing is drawn.
    UpdateSparkles(*type, 0.04f);
    EXPECT_EQ(type->drawList.GetNumPrimitives(), 0u);
}
