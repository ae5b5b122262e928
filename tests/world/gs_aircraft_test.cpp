// The aircraft: the key curves, the closed loop's tangents and lengths, the spacing along a
// path, a zero-length interval, the bank far from the camera, the spawning from the scenario's
// banks with its log, the map-screen look, the landing cinematic's hold on an aircraft and the
// aircraft's sounds.
#include "world/gs_aircraft.h"

#include "audio/audio_sound_instance.h"
#include "audio/gs_ambiance.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/scenario_bank_writer.h"
#include "support/ambiance_classes.h"
#include "support/audible_client.h"
#include "support/cinematic_writer.h"
#include "support/draw_test_material.h"
#include "support/log_capture.h"
#include "support/manager_scene_objects.h"
#include "world/world_scenario_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace {

// Puts each position in the translation row of a point's matrix and leaves the rest, including the
// point's kind, at its default. Tests that need a trigger or resume point change the kind before
// building the path. The default speeds give a mean of (50 + 20) / 2 = 35.
AircraftPathDesc FlightPath(const std::vector<Vec4>& positions, float speedA = 50, float speedB = 20)
{
    AircraftPathDesc desc;
    for (const Vec4& p : positions) {
        AircraftPathPoint point;
        point.matrix.row[3] = p;
        desc.points.push_back(point);
    }
    desc.speedA = speedA;
    desc.speedB = speedB;
    return desc;
}

// Ignores w, so points with w 1 and directions with w 0 can both be passed.
float FlightDot(const Vec4& a, const Vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Zero for a zero vector, so tests that divide by this length must pass segments that have one.
float FlightLen(const Vec4& a)
{
    return std::sqrt(FlightDot(a, a));
}

// The scenario's two aircraft banks, filled by the tests.
struct AircraftScenario {
    GSScenaric scenaric;
    ScenaricBank pack, world;
    // Deques, because the banks and path points hold raw pointers to these elements: adding at the
    // end of a deque leaves earlier elements where they are, while a vector could move them.
    std::deque<EntityAircraft> models;
    std::deque<EntityAircraftPath> paths;
    std::deque<Entity> points;
    // Neither a model nor a path; a test puts it in a bank to see that foreign entities are
    // skipped.
    Entity plain;

    // Makes this scenario the global one. The destructor sets the global to null rather than to
    // its former value, so two of these must not be alive together.
    AircraftScenario()
    {
        gpScenaric = &scenaric;
        scenaric.aircraftBank = &pack;
        scenaric.worldAircraftBank = &world;
    }
    ~AircraftScenario() { gpScenaric = nullptr; }

    // The bank's current element count is passed along as the new element's number, so successive
    // calls use 0, 1, 2. The returned reference stays good after further calls and lets a test set
    // more fields.
    EntityAircraft& Model(int32_t group, int32_t variants = 0)
    {
        EntityAircraft& model = models.emplace_back();
        model.modelGroup = group;
        model.variantCount = variants;
        testsupport::AddArrayElement(pack.entities, pack.entities.elements.size(), &model);
        return model;
    }
    // Each position becomes an entity of its own, since a scenario path refers to its points by
    // pointer. All points are plain, and the speeds match the defaults of FlightPath.
    EntityAircraftPath& Path(const std::vector<Vec4>& positions, int32_t group, float minimum, float maximum)
    {
        EntityAircraftPath& path = paths.emplace_back();
        for (const Vec4& p : positions) {
            Entity& point = points.emplace_back();
            point.world.row[3] = p;
            path.points.push_back({&point, AircraftPathPoint::kPlain, 0.0f});
        }
        path.modelGroup = group;
        path.spacingMin = minimum;
        path.spacingMax = maximum;
        path.speedA = 50.0f;
        path.speedB = 20.0f;
        testsupport::AddArrayElement(world.entities, world.entities.elements.size(), &path);
        return path;
    }
};

// A landing cinematic of 10 s under a running cinematics manager.
struct LandingCinematic {
    MngCinematics manager;
    // Declared before the cinematic that is given its data, so it is destroyed after it.
    std::vector<uint8_t> timeline;
    EntityCinematic cinematic;

    LandingCinematic()
    {
        manager.Init(nullptr);
        testsupport::CinBlockSpec block;
        // The landing tests count on these 10 seconds: three quarters is at 7.5 s, and an aircraft
        // 5 s away arrives while the cinematic still plays.
        block.duration = 10.0f;
        timeline = testsupport::WriteCinematic(block);
        cinematic.name = "C_LANDING";
        cinematic.SetBlock(timeline.data(), timeline.size(), nullptr);
    }
};

} // namespace

TEST(AircraftTest, KeyCurvesKeepTheFirstKeyOfAnUAndInterpolateBetweenKeys)
{
    AircraftKeyCurve curve;
    // A curve without keys evaluates to zero.
    EXPECT_EQ(curve.Evaluate(0.5f), 0.0f);
    // Added before the key at 0, so the curve has to sort its keys by u itself.
    curve.AddKey(0.5f, 10.0f);
    curve.AddKey(0.0f, 0.0f);
    curve.AddKey(0.5f, 99.0f); // same u: ignored
    curve.AddKey(1.0f, 20.0f);
    EXPECT_EQ(curve.GetKeyCount(), 3u);
    EXPECT_FLOAT_EQ(curve.Evaluate(-1.0f), 0.0f);
    // Halfway between (0, 0) and (0.5, 10) gives 5. Had the repeated key replaced the first, the
    // result would be 49.5. Outside the keys, at -1 and 2, the value of the nearest end key holds.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.25f), 5.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 10.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.75f), 15.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(2.0f), 20.0f);
    // Twenty new u values from 0.01 to 0.20 on top of the three keys make 23, more than the curve
    // takes; the surplus is dropped and the count stops at the maximum.
    for (int i = 0; i < 20; ++i)
        curve.AddKey(0.01f * float(i + 1), 1.0f);
    EXPECT_EQ(curve.GetKeyCount(), AircraftKeyCurve::kMaxKeys);
}

TEST(AircraftTest, AClosedLoopHasTangentsAlongItsNeighboursAndAMeasuredLength)
{
    // Point 1 is the track end (the first plain point after 0), so segment 0 is straight.
    AircraftPathDesc desc = FlightPath({{0, 100, 0, 1}, {1000, 100, 0, 1}, {500, 100, 800, 1}, {-300, 100, 400, 1}});
    // A trigger is not a plain point, and it comes after point 1 anyway, so the track end stays at
    // 1.
    desc.points[2].kind = AircraftPathPoint::kTrigger;
    AircraftPath path;
    path.Build(desc, false);
    ASSERT_EQ(path.GetPointCount(), 4u);
    EXPECT_EQ(path.GetTrackEnd(), 1);
    EXPECT_EQ(path.GetTrigger(), 2);
    // Segment 2 (P2 to P3) ends with the tangent of P0 - P2, that is parallel to P(i+1) - P(i-1)
    // at point 3.
    const Vec4* s2 = path.GetSegment(2);
    // A segment is four control points: the last two give its direction at the end, the first two
    // its direction at the start.
    const Vec4 end = s2[3] - s2[2];
    const Vec4 chord = path.GetPoint(0) - path.GetPoint(2);
    // The dot product over both lengths is the cosine of the angle, so 1 means parallel and
    // pointing the same way. The tangent's size is not checked.
    EXPECT_NEAR(FlightDot(end, chord) / (FlightLen(end) * FlightLen(chord)), 1.0f, 1e-5f);
    // Segment 1 starts with segment 0's end tangent.
    const Vec4* s1 = path.GetSegment(1);
    const Vec4* s0 = path.GetSegment(0);
    // Both directions belong to point 1. If they differed, an aircraft would turn abruptly where
    // the segments join.
    const Vec4 a = s1[1] - s1[0], b = s0[3] - s0[2];
    EXPECT_NEAR(FlightDot(a, b) / (FlightLen(a) * FlightLen(b)), 1.0f, 1e-5f);
    // The straight first segment measures its chord; u grows to 1.
    EXPECT_NEAR(path.GetU(1) * path.GetLength(), 1000.0f, 0.5f);
    // Index 4 is one past the last point: the loop closes there, back at point 0 after the whole
    // length.
    EXPECT_FLOAT_EQ(path.GetU(4), 1.0f);
    Vec4 p, t;
    // Half of u(1) is the middle of the straight 1000-unit segment, so x is about 500. The tangent
    // comes back with length 1, pointing along +x.
    path.Evaluate(path.GetU(1) * 0.5f, &p, &t);
    EXPECT_NEAR(p.x, 500.0f, 1.0f);
    EXPECT_NEAR(t.x, 1.0f, 1e-4f);
    // The speed curve: mean at 0, speed B at the track end.
    EXPECT_FLOAT_EQ(path.GetSpeedCurve().Evaluate(0.0f), 35.0f);
    EXPECT_FLOAT_EQ(path.GetSpeedCurve().Evaluate(path.GetU(1)), 20.0f);
}

TEST(AircraftTest, TwoPointsAtOneUGiveTheIntervalsStartAndNoNotANumber)
{
    AircraftPath path;
    // The first two points coincide, so u is 0 at both and the interval between them has no width.
    // Interpolating by dividing through that width would be 0 / 0, which is not a number.
    path.Build(FlightPath({{0, 0, 0, 1}, {0, 0, 0, 1}, {100, 0, 0, 1}}), false);
    ASSERT_EQ(path.GetU(1), 0.0f);
    Vec4 p, t;
    path.Evaluate(0.0f, &p, &t);
    EXPECT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
    EXPECT_FALSE(std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z));
    // The same input through a whole update: a single bad value in the position or tangent must
    // not reach the world matrix, which a spawned aircraft passes on to its entity.
    Aircraft aircraft;
    aircraft.path = path;
    aircraft.Update(0.1f, path, Vec4{});
    for (const Vec4& row : aircraft.world.row)
        EXPECT_FALSE(std::isnan(row.x) || std::isnan(row.y) || std::isnan(row.z));
}

TEST(AircraftTest, SpacingPlacesAircraftEverySUpToTwentyAndNoneOnAZeroLengthPath)
{
    // Stands in for the random source. With minimum equal to maximum the spacing is fixed, so the
    // expected positions are exact.
    auto zero = [] { return 0.0f; };
    EXPECT_TRUE(AircraftSpacing(0.0f, 100, 100, zero).empty());
    const std::vector<float> few = AircraftSpacing(1000.0f, 300, 300, zero);
    ASSERT_EQ(few.size(), 2u); // 300, 600; 900 is not below 1000 - 300
    EXPECT_FLOAT_EQ(few[1], 600.0f);
    // At a spacing of 10 this length has room for almost 100000 aircraft; the limit of 20 stops
    // it.
    EXPECT_EQ(AircraftSpacing(1e6f, 10, 10, zero).size(), 20u);

    // Shows where a zero length comes from: three points in one place measure exactly 0, the value
    // that gives no positions above.
    AircraftPath flat;
    flat.Build(FlightPath({{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}), false);
    EXPECT_EQ(flat.GetLength(), 0.0f);
}

TEST(AircraftTest, FarFromTheCameraTheBankReturnsAtATenthOfARadianPerSecond)
{
    AircraftPath path;
    path.Build(FlightPath({{0, 500, 0, 1}, {20000, 500, 0, 1}, {20000, 500, 20000, 1}, {0, 500, 20000, 1}}), false);
    Aircraft aircraft;
    aircraft.path = path;
    aircraft.u = 0.4f;
    aircraft.speed = 40.0f;
    aircraft.bank = 0.3f;
    // The camera is a million units away on both axes. The bank then goes towards level by time
    // alone: 0.5 s at 0.1 radian per second takes 0.05 off, so 0.3 becomes 0.25 and then 0.2.
    aircraft.Update(0.5f, path, Vec4{1e6f, 0, 1e6f, 1});
    EXPECT_NEAR(aircraft.bank, 0.25f, 1e-5f);
    aircraft.Update(0.5f, path, Vec4{1e6f, 0, 1e6f, 1});
    EXPECT_NEAR(aircraft.bank, 0.2f, 1e-5f);
}

TEST(AircraftTest, SpawningReadsTheScenarioBanksAndSpacesAircraftAlongEachPath)
{
    AircraftScenario scenario;
    GSAircraft service;
    EXPECT_STREQ(service.GetName(), "Service : Aircraft");
    ASSERT_TRUE(service.Init(nullptr));
    // Two models in group 0, one with variants and one without, make the count of 2 checked below.
    // The model of group 7 and the plain entity must not be counted.
    scenario.Model(0, 3);
    scenario.Model(0, 0);
    scenario.Model(7); // no such model group
    testsupport::AddArrayElement(scenario.pack.entities, 99, &scenario.plain); // not an aircraft
    EntityAircraftPath& loop =
        scenario.Path({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}, {0, 100, 3000, 1}}, 0, 1000, 1000);
    scenario.Path({{0, 0, 0, 1}, {1, 0, 0, 1}}, 0, 10, 10);                       // too few points
    scenario.Path({{5, 5, 5, 1}, {5, 5, 5, 1}, {5, 5, 5, 1}}, 0, 10, 10);          // no length
    scenario.Path({{0, 0, 0, 1}, {900, 0, 0, 1}, {900, 0, 900, 1}}, 1, 100, 100); // empty model group

    LogSetVerbose(true);
    testsupport::StderrLog log;
    service.Spawn();
    // The second call must change nothing; the log is searched below for a second "Spawned" line.
    service.Spawn(); // once until released
    const std::string text = log.Stop();
    LogSetVerbose(false);
    // Only the path with two points is dropped. The path without length and the one with an empty
    // model group still get a group, but no aircraft, hence "3 of 4" in the log.
    ASSERT_EQ(service.GetGroupCount(), 3u);
    EXPECT_EQ(service.GetGroup(0).pathEntity, &loop);
    const auto& flying = service.GetGroup(0).aircraft;
    // The expected count is the number of whole k from 1 with 1000 k below l - 1000. For a length
    // of 12500 that is ceil(11.5) - 1 = 11, the last aircraft being at 11000. At exactly 12000 it
    // is 10, because 11000 is not below 11000.
    const float l = service.GetGroup(0).path.GetLength();
    // Min = max = s: at s, 2s, ... while below L - s.
    ASSERT_EQ(flying.size(), size_t(std::ceil((l - 1000.0f) / 1000.0f)) - 1);
    for (size_t k = 0; k < flying.size(); ++k) {
        // u is a share of the loop's length, so multiplying by the length gives the distance flown
        // from point 0.
        EXPECT_NEAR(flying[k]->u * l, 1000.0f * float(k + 1), 0.5f);
        ASSERT_NE(flying[k]->entity, nullptr);
        EXPECT_GE(flying[k]->entity->selectedVariant, 0);
        // The variant count itself is a valid choice, so a model with 0 variants can only have
        // variant 0 selected.
        EXPECT_LE(flying[k]->entity->selectedVariant, flying[k]->entity->variantCount);
    }
    EXPECT_TRUE(service.GetGroup(1).aircraft.empty());
    EXPECT_TRUE(service.GetGroup(2).aircraft.empty());
    EXPECT_EQ(service.GetActors().GetEntityCount(), uint32_t(flying.size()));
    EXPECT_EQ(service.GetModelCount(0), 2u);
    EXPECT_NE(text.find("Spawned " + std::to_string(flying.size()) +
                        " aircraft(s) on 3 of 4 path(s); aircraft models per group: 2/0"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Spawned", text.find("Spawned") + 1), std::string::npos) << text;

    // The flight moves the entity with the aircraft.
    service.Update(0.0f, 0.5f);
    const Aircraft* first = service.Find(0);
    EXPECT_EQ(first->entity->world.row[3].x, first->world.row[3].x);
    EXPECT_EQ(first->entity->world.row[2].z, first->world.row[2].z);
    // Find numbers the aircraft from 0, so the count itself is the first index without one and
    // gives null.
    EXPECT_EQ(service.Find(uint32_t(flying.size())), nullptr);

    // Release drops the groups, the actors and the model counts as well as the spawned flag that
    // makes a repeated Spawn do nothing.
    service.Release();
    EXPECT_FALSE(service.IsSpawned());
    EXPECT_EQ(service.GetGroupCount(), 0u);
    EXPECT_EQ(service.GetActors().GetEntityCount(), 0u);
    EXPECT_EQ(service.GetModelCount(0), 0u);
}

TEST(AircraftTest, WithoutTheScenarioAnswersNoAircraftIsSpawnedAndTheServiceRunsEmpty)
{
    AircraftScenario scenario;
    scenario.Model(0);
    scenario.Path({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}}, 0, 500, 500);
    const WorldScenarioHooks saved = gWorldScenarioHooks;
    // Default hooks give no answers. The banks above hold a usable model and path, so only the
    // hooks can be the reason that nothing spawns.
    gWorldScenarioHooks = WorldScenarioHooks();
    {
        GSAircraft service;
        ASSERT_TRUE(service.Init(nullptr));
        service.Spawn();
        EXPECT_FALSE(service.IsSpawned());
        EXPECT_EQ(service.GetGroupCount(), 0u);
        // With no groups, each of these calls has to run through without touching an aircraft.
        service.Update(0.0f, 0.1f);
        service.Draw(0.016f);
        service.SetMapView(true);
        service.Release();
    }
    // Restored after the inner block, so the service is also destroyed while the hooks are empty.
    gWorldScenarioHooks = saved;
}

TEST(AircraftTest, LeavingMapViewRestoresTheAutomaticLevelAndTheMaterialFieldOfAircraftSpawnedInIt)
{
    AircraftScenario scenario;
    testsupport::ManagerSceneObjects objects;
    testsupport::DrawTestMaterial tinted, plain;
    // The materials differ in this parameter of the first layer. Map view changes the bucket of
    // the tinted one only; the plain one stays at 5.
    tinted->GetLayer(0)->parameterHashcode = 0x183157B81C6CFF57ull;
    tinted->bucketId = 5;
    plain->bucketId = 5;
    RenderInstance* model = objects.Add({0, 0, 0, 1});
    model->levelCount = 2;
    objects.SetBank(model, {1, 2}, {tinted.Get(), plain.Get()});
    RenderInstance* single = objects.Add({0, 0, 0, 1}); // one level: left alone
    single->flags = 0;
    scenario.Model(0).instance = model;
    scenario.Model(0).instance = single;
    scenario.Path({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}}, 0, 500, 500);

    GSAircraft service;
    ASSERT_TRUE(service.Init(nullptr));
    // There is nothing to change yet, but the service must accept the mode before the spawn and
    // still handle the aircraft correctly on leaving it.
    service.SetMapView(true); // before any aircraft exists
    service.Spawn();
    ASSERT_GT(service.GetActors().GetEntityCount(), 0u);
    // Clears the automatic level flag so that the next check can only pass if leaving map view
    // sets it.
    model->flags = 0;
    service.SetMapView(false);
    EXPECT_EQ(model->flags & RenderInstance::kFlagAutoLevel, RenderInstance::kFlagAutoLevel);
    // Leaving sets bucket 8, not the 5 the material began with; entering sets 38.
    EXPECT_EQ(tinted->bucketId, 8);
    service.SetMapView(true);
    EXPECT_EQ(model->flags & RenderInstance::kFlagAutoLevel, 0u);
    // Map view turns the automatic choice off and fixes the level at index 1, the last of the two.
    EXPECT_EQ(model->currentLevel, 1u);
    EXPECT_EQ(tinted->bucketId, 38);
    EXPECT_EQ(plain->bucketId, 5);
    EXPECT_EQ(single->flags, 0u);
    service.Release();
}

TEST(AircraftTest, TheCinematicsEndGivesTheAircraftBackToItsPath)
{
    Aircraft aircraft;
    EXPECT_EQ(aircraft.state, Aircraft::kSelectSample);
    aircraft.state |= Aircraft::kDrivenByCinematic;
    // The start event is accepted but leaves the driven flag alone; only the stop event clears it.
    EXPECT_TRUE(aircraft.OnCinematicEvent(CinematicPlayer::kEventStarted, nullptr));
    EXPECT_NE(aircraft.state & Aircraft::kDrivenByCinematic, 0);
    EXPECT_TRUE(aircraft.OnCinematicEvent(CinematicPlayer::kEventStopped, nullptr));
    EXPECT_EQ(aircraft.state & Aircraft::kDrivenByCinematic, 0);

    // While the cinematic drives it, the aircraft keeps its place along the loop.
    AircraftPath path;
    path.Build(FlightPath({{0, 500, 0, 1}, {2000, 500, 0, 1}, {2000, 500, 2000, 1}}), false);
    aircraft.path = path;
    aircraft.u = 0.5f;
    aircraft.speed = 40.0f;
    aircraft.state |= Aircraft::kDrivenByCinematic;
    aircraft.Update(1.0f, path, Vec4{});
    EXPECT_EQ(aircraft.u, 0.5f);
    // Without the driven flag the same one-second update moves the aircraft on, so the flag alone
    // kept u at 0.5 above.
    aircraft.state = 0;
    aircraft.Update(1.0f, path, Vec4{});
    EXPECT_GT(aircraft.u, 0.5f);
}

TEST(AircraftTest, AtTheTriggerPointOnTheTrackTheLandingCinematicTakesTheAircraft)
{
    LandingCinematic landing;
    EntityCinematic& cinematic = landing.cinematic;

    // Track from point 0 to point 2 (the first plain point after 0), the trigger between them.
    AircraftPathDesc desc = FlightPath({{0, 0, 0, 1}, {500, 0, 0, 1}, {1000, 0, 0, 1}, {1000, 300, 2000, 1},
                                        {0, 300, 2000, 1}});
    desc.points[1].kind = AircraftPathPoint::kTrigger;
    desc.points[3].kind = AircraftPathPoint::kResume;
    // The group has its own build of the path, made with false, while the aircraft flies one made
    // with true. Update is handed the group's path and the group next to the aircraft's own.
    AircraftPathGroup group;
    group.desc = desc;
    group.path.Build(desc, false);
    group.cinematic = &cinematic;
    ASSERT_EQ(group.path.GetTrackEnd(), 2);
    EntityAircraft plane;
    Aircraft aircraft;
    aircraft.entity = &plane;
    aircraft.path.Build(desc, true);
    // Just past the trigger: a thousandth of a loop of some six thousand units is a few units,
    // which fits the range of 500 to 520 checked below.
    aircraft.u = group.path.GetU(1) + 0.001f;
    aircraft.speed = 1.0f;
    aircraft.Update(0.01f, group.path, Vec4{}, &group);
    EXPECT_EQ(cinematic.listener, &aircraft);
    EXPECT_EQ(cinematic.drivenEntity, &plane);
    // The cinematic plays in the aircraft's frame: flying along +x, its right is -z.
    EXPECT_TRUE(cinematic.rootPlaced);
    CinResCollection& collection = cinematic.GetCollection();
    ASSERT_TRUE(collection.HasRootTransform());
    // Element 15 is left out because the root transform must have 1 there whatever the aircraft's
    // matrix holds; it is checked on its own.
    for (int k = 0; k < 15; ++k)
        EXPECT_FLOAT_EQ(collection.RootTransform()[k], aircraft.world.Data()[k]) << k;
    EXPECT_FLOAT_EQ(collection.RootTransform()[15], 1.0f);
    // Four values to a row: index 2 is the z of the right axis, index 8 the x of the forward axis
    // and index 12 the x of the position.
    EXPECT_NEAR(collection.RootTransform()[2], -1.0f, 1e-5f);
    EXPECT_NEAR(collection.RootTransform()[8], 1.0f, 1e-5f);
    EXPECT_GT(collection.RootTransform()[12], 500.0f); // just past the trigger point
    EXPECT_LT(collection.RootTransform()[12], 520.0f);
    EXPECT_NE(aircraft.state & Aircraft::kDrivenByCinematic, 0);
    EXPECT_NE(aircraft.state & Aircraft::kCinematicHandled, 0);
    EXPECT_NE(aircraft.state & Aircraft::kBeenOnTrack, 0);
    // The aircraft's place on its own path jumps ahead to point 3, so it continues from there when
    // the cinematic lets go.
    EXPECT_EQ(aircraft.u, aircraft.path.GetU(3)); // on at the resume point

    // An aircraft that would reach the track while the landing plays is counted, once.
    ASSERT_TRUE(cinematic.IsPlaying());
    EntityAircraftPath pathEntity;
    group.pathEntity = &pathEntity;
    Aircraft second;
    second.path.Build(desc, true);
    // 500 units before the end of the loop, which is point 0, where the track begins.
    second.u = 1.0f - 500.0f / group.path.GetLength(); // 5 s away at 100 units/s, 10 s to play
    second.speed = 100.0f;
    second.Update(0.01f, group.path, Vec4{}, &group);
    EXPECT_EQ(group.counter, 1);
    EXPECT_EQ(second.state & (Aircraft::kApproachChecked | Aircraft::kCounted),
              Aircraft::kApproachChecked | Aircraft::kCounted);
    // The flags set by the first update keep the same aircraft from being counted again.
    second.Update(0.01f, group.path, Vec4{}, &group);
    EXPECT_EQ(group.counter, 1);

    // Its end (the update after the stop) gives the aircraft back to the path.
    cinematic.Stop(false);
    cinematic.Update(nullptr, 0.0f, 0.0);
    EXPECT_EQ(aircraft.state & Aircraft::kDrivenByCinematic, 0);
    // The aircraft is declared after the landing and so is destroyed first; the cinematic must not
    // keep a pointer to it.
    cinematic.listener = nullptr;
}

TEST(AircraftTest, ReleasingTheServiceTakesItsAircraftOutOfTheLandingCinematic)
{
    AircraftScenario scenario;
    scenario.Model(0);
    LandingCinematic landing;
    EntityCinematic& cinematic = landing.cinematic;
    scenario.Path({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}}, 0, 1000, 1000).cinematic = &cinematic;
    Entity other;
    // Two cases: the cinematic drives the service's own aircraft, or some other entity. The
    // listener is cleared in both, the driven entity only when it belongs to the service.
    for (bool ours : {true, false}) {
        GSAircraft service;
        ASSERT_TRUE(service.Init(nullptr));
        service.Spawn();
        Aircraft* aircraft = service.Find(0);
        ASSERT_NE(aircraft, nullptr);
        ASSERT_NE(aircraft->entity, nullptr);
        cinematic.listener = aircraft;
        cinematic.drivenEntity = ours ? static_cast<Entity*>(aircraft->entity) : &other;
        service.Release();
        EXPECT_EQ(cinematic.listener, nullptr);
        EXPECT_EQ(cinematic.drivenEntity, ours ? nullptr : &other) << ours;
    }
}

TEST(AircraftTest, PastThreeQuartersTheLandingIsHeldWhileAnotherAircraftApproachesAndGivenBackAfter)
{
    LandingCinematic landing;
    EntityCinematic& cinematic = landing.cinematic;
    AircraftPathGroup group;
    group.cinematic = &cinematic;
    ApplyLandingSoundRule(group); // not playing: nothing
    ASSERT_TRUE(cinematic.Play());
    ASSERT_TRUE(cinematic.IsPlaying());
    // The clock tells whether the landing is held.
    const auto advances = [&](float at) {
        // Half a second of update moves the clock of a running cinematic past the given time and
        // leaves a held one where it is.
        cinematic.Update(nullptr, 0.5f, 0.0);
        return cinematic.currentTime > at;
    };
    // The order matters, because the hold carries over from one step to the next. At 5.0 s, below
    // the 7.5 s mark, the landing is held only because the step before began the hold.
    const struct {
        int32_t counter;
        float at;
        bool runs;
    } steps[] = {
        {1, 7.0f, true},   // counted, but before three quarters
        {1, 7.6f, false},  // held
        {1, 5.0f, false},  // stays held while one is counted
        {0, 5.0f, true},   // none counted: given back
        {2, 7.6f, false},
    };
    for (const auto& step : steps) {
        group.counter = step.counter;
        cinematic.currentTime = step.at;
        ApplyLandingSoundRule(group);
        EXPECT_EQ(advances(step.at), step.runs) << step.counter << " at " << step.at;
    }
    // The last step leaves the landing held, so it is given back before the stop.
    group.counter = 0;
    ApplyLandingSoundRule(group);
    cinematic.Stop(false);
}

TEST(AircraftTest, EachAircraftGetsALoopingSoundOfTheAircraftClient)
{
    AircraftScenario scenario;
    scenario.Model(0);
    scenario.Path({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}}, 0, 1000, 1000);
    {
        GSAircraft silent; // no audio service: the aircraft fly silently
        ASSERT_TRUE(silent.Init(nullptr));
        silent.Spawn();
        ASSERT_NE(silent.Find(0), nullptr);
        EXPECT_EQ(silent.Find(0)->sound, nullptr);
        silent.Release();
    }
    GSAudio audio;
    ASSERT_TRUE(audio.Init(nullptr));
    // Must exist before the service's Init, after which the service is expected to have its
    // client.
    testsupport::AddAudibleClient(audio, "ClientAircraft", "Output");
    GSAircraft service;
    ASSERT_TRUE(service.Init(nullptr));
    ASSERT_NE(service.GetAudioClient(), nullptr);
    service.Spawn();
    const Aircraft* aircraft = service.Find(0);
    ASSERT_NE(aircraft, nullptr);
    ASSERT_NE(aircraft->sound, nullptr);
    EXPECT_EQ(aircraft->sound->GetLoopCount(), -1);
    EXPECT_EQ(aircraft->state & Aircraft::kSelectSample, 0); // chosen by the first sound update

    // In a closed car's interior view the ambiance turns the aircraft down with everything else.
    GSAmbiance ambiance;
    testsupport::AmbianceClasses classes(ambiance);
    ambiance.SetContextQuery([](AmbianceContext& context) {
        context.interiorView = context.hasPlayerCar = context.placeholderCar = true;
    });
    // Runs before the service's update, so that the aircraft's sound picks up the ambient volume
    // of 0.7.
    ambiance.Update(0.0f, 0.016f);
    ASSERT_FLOAT_EQ(ambiance.GetAmbientVolume(), 0.7f);
    service.Update(0.0f, 0.1f);
    // Brings the parameters set by the update into the live ones, which are read next.
    aircraft->sound->CommitParams();
    const float distanceGain = EmitterDistanceGain(aircraft->sound->GetLiveParams(),
                                                   aircraft->sound->GetListenerSpacePosition());
    // With a distance gain of 0 both sides of the next check would be 0 and the factor of 0.7
    // would go untested.
    EXPECT_GT(distanceGain, 0.0f);
    EXPECT_NEAR(aircraft->sound->GetLiveParams().gain, 0.7f * distanceGain, 1e-6f);
    // Before the audio service's own release, so the aircraft sounds are given up while it still
    // runs.
    service.Release();
    EXPECT_EQ(service.GetAudioClient(), nullptr);
    audio.Release();
}
