// The wheel and exhaust effects of a vehicle over a particle service with the six effect types.
#include "render/particles/vehicle_particle_effects.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_particle_frame.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/particles/gs_particles.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sets up a car and its physics, turns them into a frame record and passes that to the effects,
// then checks which slots hold an emitter. A slot number is an effect's base constant plus the
// wheel or exhaust index. The state must be changed before Frame is called, because the effects
// see only what the record was filled with. The six types share one small image, as the tests look
// at starting, stopping and placement and not at the particles themselves. The car stands at x =
// 100 with its wheels one unit apart.
class VehicleEffectsTest : public testing::Test {
protected:
    void SetUp() override
    {
        GSParticles::SeedRandom(1);
        const std::vector<uint8_t> image = testsupport::WritePrt(testsupport::SimplePrtSpec(4, 10, 1, 0x42));
        // The order of the names matters: the exhaust test expects type index 3, the fourth name
        // when counted from 0.
        for (const char* name : {"PRT_BURN", "PRT_SMOKE", "PRT_DUST", "PRT_START", "PRT_GRASS", "PRT_GRAVEL"})
            service.CreateType(name, image.data(), uint32_t(image.size()));
        physics.chassis = BodyID(1);
        car.physicsVehicle = &physics;
        car.wheelCount = 4;
        car.motion.interpolatedTransform.row[3] = {100, 0, 0, 1};
        for (int32_t i = 0; i < 4; ++i)
            car.wheels[i].mountPoint = {float(i), 0.3f, 0, 1};
    }
    // A wheel on the road (a smoke surface) spinning hard.
    void Spinning(int32_t wheel)
    {
        car.wheels[wheel].wheelFlags = CarWheelState::kInContact | CarWheelState::kOnRoad;
        car.wheels[wheel].spinSpeed = 20;
        car.wheels[wheel].motion[0] = 10;
        car.wheels[wheel].motion[1] = 5;
        car.wheels[wheel].motion[2] = 10;
    }
    // A wheel in contact off the smoke surfaces, on a surface class.
    void OnSurface(int32_t wheel, uint8_t surfaceClass)
    {
        car.wheels[wheel].wheelFlags = CarWheelState::kInContact;
        car.wheels[wheel].surfaceCategory = surfaceClass;
    }
    // An empty slot means that the effect is not running for that wheel or exhaust. An emitter
    // still fading out has already left its slot.
    bool Runs(int32_t slot) const { return effects.GetSlot(slot) != nullptr; }
    // The car's frame record, as the vehicle fills it each frame.
    const VehicleParticleFrame* Frame()
    {
        // Cleared before filling, so nothing from an earlier frame stays behind. The returned
        // pointer refers to this one member, and the next call overwrites what it shows.
        frame = VehicleParticleFrame{};
        FillVehicleParticleFrame(car, frame);
        return &frame;
    }

    GSParticles service;
    PhysicsVehicle physics;
    CarState car;
    VehicleParticleEffects effects;
    VehicleParticleFrame frame;
};

} // namespace

TEST_F(VehicleEffectsTest, TwoWheelersExcludeOnlyTheFirstWheel)
{
    // The count is set on both the car and its physics so that they agree. Wheels 0 and n / 4 are
    // excluded; in whole numbers 2 / 4 is 0, so only wheel 0 drops out here, while with four
    // wheels wheel 1 does too.
    car.wheelCount = physics.wheelCount = 2;
    Spinning(0);
    Spinning(1);
    effects.Update(Frame(), nullptr, 0);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kSmoke + 0));
    EXPECT_TRUE(Runs(VehicleParticleEffects::kSmoke + 1));
    // The emitter sits at the wheel through the body matrix, 0.2 higher.
    const ParticleEmitter* smoke = effects.GetSlot(VehicleParticleEffects::kSmoke + 1);
    // Body position plus mount point: 100 + 1 = 101 along x. In height the mount's 0.3 is raised
    // by 0.2 to 0.5.
    EXPECT_FLOAT_EQ(smoke->world.row[3].x, 101.0f);
    EXPECT_FLOAT_EQ(smoke->world.row[3].y, 0.5f);
    EXPECT_EQ(smoke->colour.x, 0.5f); // dust grey below 0.5 becomes 0.5

    // A spin excess of 0.02 or more turns the tyre smoke into the burnout smoke.
    physics.model.wheels[1].spinIntensity = 0.6f;
    effects.Update(Frame(), nullptr, 0);
    EXPECT_TRUE(Runs(VehicleParticleEffects::kBurnout + 1));
    EXPECT_FALSE(Runs(VehicleParticleEffects::kSmoke + 1));
    // The pointer taken earlier still reaches the old emitter: the slot is emptied at once, while
    // the emitter itself goes on in the stopping state.
    EXPECT_EQ(smoke->state, ParticleEmitter::kStateStopping);
    EXPECT_EQ(physics.GetSpinIntensity(1), 2.0f * (0.6f - 0.5f));
    // Wheel 3 lies beyond the two wheels and reads as 0.
    EXPECT_EQ(physics.GetSpinIntensity(3), 0.0f);
}

TEST_F(VehicleEffectsTest, SurfaceEffectsStartAboveTenPointEightKmh)
{
    // Wheel 2 gets class 1, which raises dust and gravel, and wheel 3 gets class 2, which raises
    // grass.
    OnSurface(2, 1);
    OnSurface(3, 2);
    // Speeds are in metres per second, hence the division. The limit of 10.8 km/h is 3 m/s, so 5
    // lies clearly below it and 11 just above.
    car.motion.speed = 5.0f / 3.6f;
    effects.Update(Frame(), nullptr, 0);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kDust + 2));
    car.motion.speed = 11.0f / 3.6f;
    effects.Update(Frame(), nullptr, 0);
    EXPECT_TRUE(Runs(VehicleParticleEffects::kDust + 2));
    EXPECT_TRUE(Runs(VehicleParticleEffects::kGravel + 2));
    EXPECT_FALSE(Runs(VehicleParticleEffects::kGrass + 2));
    EXPECT_TRUE(Runs(VehicleParticleEffects::kGrass + 3));
    // Wheel 1 of four (n / 4) is excluded like wheel 0.
    OnSurface(1, 2);
    effects.Update(Frame(), nullptr, 0);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kDust + 1));
    // Spinning fast enough raises dust at standstill too.
    car.motion.speed = 0;
    // Dust already runs here from the updates above, so the check shows that wheel spin alone
    // keeps it going once the speed is back at 0.
    car.wheels[2].spinSpeed = 4;
    effects.Update(Frame(), nullptr, 0);
    EXPECT_TRUE(Runs(VehicleParticleEffects::kDust + 2));
}

TEST_F(VehicleEffectsTest, DustCurveScalesAndTilts)
{
    ParticleEmitter emitter;
    ApplySpeedCurve(emitter, 70.0f, kDustSpeedCurve);
    EXPECT_FLOAT_EQ(emitter.scale, 0.75f);
    EXPECT_FLOAT_EQ(emitter.density, 1.0f);
    EXPECT_EQ(emitter.world.row[1].y, 1.0f);
    // The same emitter is used again: the scale is replaced by 0.3 and not multiplied into the
    // earlier 0.75.
    ApplySpeedCurve(emitter, 30.0f, kDustSpeedCurve);
    EXPECT_FLOAT_EQ(emitter.scale, 0.3f);
    // This is -30 degrees in radians, a turn about the x axis. Row 1 becomes y = 0.866 and z =
    // -0.5, and row 2 gets y = +0.5. At 70 km/h there was no tilt, so row 1 kept y = 1.
    const float tilt = -0.5235988f;
    EXPECT_NEAR(emitter.world.row[1].y, std::cos(tilt), 1e-5f);
    EXPECT_NEAR(emitter.world.row[1].z, std::sin(tilt), 1e-5f);
    EXPECT_NEAR(emitter.world.row[2].y, -std::sin(tilt), 1e-5f);
    ParticleEmitter fast;
    ApplySpeedCurve(fast, 500.0f, kGravelSpeedCurve);
    EXPECT_EQ(fast.scale, 1.0f);
}

TEST_F(VehicleEffectsTest, TrafficRaisesDustButNeverSmokes)
{
    // The other conditions for smoke, burnout and exhaust are met: wheel 2 spins hard with an
    // intensity of 0.9, the drive state is 1 and an exhaust matrix is passed. Only the traffic
    // kind holds them back, while dust on wheel 3 still starts at 20 m/s.
    car.kind = CarState::kKindTraffic;
    Spinning(2);
    physics.model.wheels[2].spinIntensity = 0.9f;
    OnSurface(3, 1);
    car.motion.speed = 20;
    physics.driveState = 1;
    const Matrix44 exhaust;
    effects.Update(Frame(), &exhaust, 1);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kBurnout + 2));
    EXPECT_FALSE(Runs(VehicleParticleEffects::kSmoke + 2));
    EXPECT_FALSE(Runs(VehicleParticleEffects::kExhaust));
    EXPECT_TRUE(Runs(VehicleParticleEffects::kDust + 3));
}

TEST_F(VehicleEffectsTest, ExhaustsFollowTheDriveStateAndPlaybackFadesEverything)
{
    physics.driveState = 1;
    Matrix44 exhausts[2];
    exhausts[0].row[3] = {1, 2, 3, 1};
    exhausts[1].row[3] = {4, 5, 6, 1};
    Spinning(2);
    // Two matrices fill the first two exhaust slots in order, so the second slot takes z = 6 from
    // the second matrix and the third stays empty.
    effects.Update(Frame(), exhausts, 2);
    ASSERT_TRUE(Runs(VehicleParticleEffects::kExhaust + 1));
    EXPECT_EQ(effects.GetSlot(VehicleParticleEffects::kExhaust + 1)->type->index, 3);
    EXPECT_EQ(effects.GetSlot(VehicleParticleEffects::kExhaust + 1)->world.row[3].z, 6.0f);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kExhaust + 2));

    // Both pointers are fetched before the next update, because that update empties the slots and
    // the emitters could no longer be reached through them.
    ParticleEmitter* smoke = effects.GetSlot(VehicleParticleEffects::kSmoke + 2);
    ParticleEmitter* exhaust = effects.GetSlot(VehicleParticleEffects::kExhaust);
    physics.playbackMode = 1; // without the replay flag: no effects
    effects.Update(Frame(), exhausts, 2);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kSmoke + 2));
    EXPECT_EQ(smoke->state, ParticleEmitter::kStateStopping);
    EXPECT_EQ(exhaust->state, ParticleEmitter::kStateStopping);
    physics.replayFlag = 1; // with it, mode 2 is needed
    physics.playbackMode = 2;
    effects.Update(Frame(), exhausts, 2);
    EXPECT_TRUE(Runs(VehicleParticleEffects::kSmoke + 2));

    // These are fetched anew, since the emitters held above were stopped and the update after the
    // replay flag filled the slots again.
    ParticleEmitter* again = effects.GetSlot(VehicleParticleEffects::kSmoke + 2);
    ParticleEmitter* exhaustAgain = effects.GetSlot(VehicleParticleEffects::kExhaust);
    ASSERT_NE(exhaustAgain, nullptr);
    // The two kinds end differently: the smoke emitter is free at once, while the exhaust emitter
    // only enters the stopping state. The exhaust slot is empty either way.
    effects.StopAll(true);
    EXPECT_EQ(again->state, ParticleEmitter::kStateFree);
    EXPECT_EQ(exhaustAgain->state, ParticleEmitter::kStateStopping);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kExhaust));
    // Exhaust matrices are still passed, so it is the drive state of 0 that keeps the exhaust from
    // starting again.
    physics.driveState = 0;
    effects.Update(Frame(), exhausts, 2);
    EXPECT_FALSE(Runs(VehicleParticleEffects::kExhaust));
    effects.Forget();
    EXPECT_FALSE(Runs(VehicleParticleEffects::kSmoke + 2));
}
