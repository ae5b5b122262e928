// The lateral planner on racing lines laid along a road of the writer (road 1 along +x at
// z = 100, 100 m long, 8 m wide), with occupants in the road buckets: the band table, the
// entry merge, the obstacle collection with its exemptions and preferences, the corridor and
// cars at a standstill.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_lateral_planner.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/ai_pool_cars.h"
#include "support/fake_ai_vehicle.h"
#include "support/fake_game_object.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using testsupport::FakeGameObject;

// Expected form of one record of the band table. A band takes two records, kind 1 at its lower
// lateral and kind 2 at its upper one, and both carry the same fractions and time. The records
// stand in rising order of lateral.
struct BandRecord {
    float lateral, fracFrom, fracTo, time;
    int32_t kind;
};

void ExpectBands(const AiLateralEntry& e, const std::vector<BandRecord>& want, const char* name)
{
    // A failed ASSERT returns from this helper only, which keeps the loop from indexing past the
    // shorter table; the calling test goes on with its next case.
    ASSERT_EQ(e.bands.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(e.bands[i].lateral, want[i].lateral) << name << " record " << i;
        EXPECT_FLOAT_EQ(e.bands[i].fracFrom, want[i].fracFrom) << name << " record " << i;
        EXPECT_FLOAT_EQ(e.bands[i].fracTo, want[i].fracTo) << name << " record " << i;
        EXPECT_FLOAT_EQ(e.bands[i].time, want[i].time) << name << " record " << i;
        EXPECT_EQ(e.bands[i].kind, want[i].kind) << name << " record " << i;
    }
}

// Bands that overlap across the road become one: its laterals and fractions are the union of the
// parts and its time is the earliest of them. In "joining both", (-0.3, 0.3) at 4 s touches both
// existing bands, so the result runs from -0.6 to 0.5 over 0.2 to 0.6 at 3 s, and four records
// shrink to two.
TEST(AiLateralEntryTest, AddBandInsertsMergesAndJoins)
{
    struct Case {
        const char* name;
        float start, end, fracFrom, fracTo, time;
        std::vector<BandRecord> want;
    } cases[] = {
        // Existing: (-0.6, -0.2) over 0.2-0.4 at 3 s and (0.2, 0.5) over 0.5-0.6 at 5 s.
        {"apart",
         0.6f, 0.8f, 0.1f, 0.9f, 1.0f,
         {{-0.6f, 0.2f, 0.4f, 3.0f, 1}, {-0.2f, 0.2f, 0.4f, 3.0f, 2}, {0.2f, 0.5f, 0.6f, 5.0f, 1},
          {0.5f, 0.5f, 0.6f, 5.0f, 2}, {0.6f, 0.1f, 0.9f, 1.0f, 1}, {0.8f, 0.1f, 0.9f, 1.0f, 2}}},
        {"start inside a band",
         -0.4f, 0.0f, 0.3f, 0.7f, 4.0f,
         {{-0.6f, 0.2f, 0.7f, 3.0f, 1}, {0.0f, 0.2f, 0.7f, 3.0f, 2}, {0.2f, 0.5f, 0.6f, 5.0f, 1},
          {0.5f, 0.5f, 0.6f, 5.0f, 2}}},
        {"inside a band",
         -0.5f, -0.3f, 0.1f, 0.3f, 1.0f,
         {{-0.6f, 0.1f, 0.4f, 1.0f, 1}, {-0.2f, 0.1f, 0.4f, 1.0f, 2}, {0.2f, 0.5f, 0.6f, 5.0f, 1},
          {0.5f, 0.5f, 0.6f, 5.0f, 2}}},
        {"joining both",
         -0.3f, 0.3f, 0.45f, 0.55f, 4.0f,
         {{-0.6f, 0.2f, 0.6f, 3.0f, 1}, {0.5f, 0.2f, 0.6f, 3.0f, 2}}},
        {"covering both",
         -0.9f, 0.9f, 0.5f, 0.5f, 9.0f,
         {{-0.9f, 0.2f, 0.6f, 3.0f, 1}, {0.9f, 0.2f, 0.6f, 3.0f, 2}}},
    };
    // Each case starts from a new entry, because AddBand changes records that are already there.
    // The first two bands do not overlap, so they stand as four records before the band of the
    // case goes in.
    for (const Case& c : cases) {
        AiLateralEntry e;
        e.AddBand(-0.6f, -0.2f, 0.2f, 0.4f, 3.0f);
        e.AddBand(0.2f, 0.5f, 0.5f, 0.6f, 5.0f);
        e.AddBand(c.start, c.end, c.fracFrom, c.fracTo, c.time);
        ExpectBands(e, c.want, c.name);
    }
}

// The limit is compared with the record count before the insert, so a table of exactly 1630 still
// grows by two. The 815 bands are 0.001 wide and 0.001 apart; if they touched they would merge and
// never fill the table.
TEST(AiLateralEntryTest, AFullEntryTakesNoBandAndOccupantsAreListedOnce)
{
    AiLateralEntry e;
    for (int32_t i = 0; i < 815; ++i)
        e.AddBand(float(i) * 0.002f, float(i) * 0.002f + 0.001f, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(e.bands.size(), 1630u);
    e.AddBand(5.0f, 6.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(e.bands.size(), 1632u) << "1630 records still take one";
    e.AddBand(7.0f, 8.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(e.bands.size(), 1632u) << "more than 1630 take none";

    // Thirty distinct objects meet a limit of 24 occupants: the first round fills the list and the
    // second leaves it as it is.
    std::vector<std::unique_ptr<FakeGameObject>> objects;
    for (int32_t i = 0; i < 30; ++i)
        objects.push_back(std::make_unique<FakeGameObject>());
    for (int32_t round = 0; round < 2; ++round)
        for (const auto& o : objects)
            e.AddOccupant(o.get());
    EXPECT_EQ(e.occupants.size(), 24u);
}

// A merge extends the first entry by the second: start values stay, end values come from the
// second, and the bands are combined as AddBand does. Here (-0.5, 0) at 1 s and (-0.2, 0.4) at 2 s
// overlap, giving (-0.5, 0.4) at 1 s over 0.2 to 0.4. Road, direction and preferred lateral must
// all agree.
TEST(AiLateralEntryTest, MergeEntriesRefusesOtherRoadsDirectionsAndPreferences)
{
    AiLateralEntry a;
    a.roadId = 3;
    a.fracStart = 0.2f;
    a.fracEnd = 0.3f;
    a.obstacleFrom = 0.25f;
    a.obstacleTo = 0.28f;
    a.timeStart = 1.0f;
    a.timeEnd = 2.0f;
    a.AddBand(-0.5f, 0.0f, 0.2f, 0.3f, 1.0f);
    struct Case {
        const char* name;
        int32_t road;
        bool forward;
        float preferred;
        bool merged;
    } cases[] = {
        {"same", 3, true, AiLateralEntry::kNoPreference, true},
        {"other road", 4, true, AiLateralEntry::kNoPreference, false},
        {"other direction", 3, false, AiLateralEntry::kNoPreference, false},
        {"other preference", 3, true, 0.5f, false},
    };
    for (const Case& c : cases) {
        // The merge writes into its first argument, so each case works on a copy and leaves the
        // source entry intact for the next one.
        AiLateralEntry m;
        m.CopyFrom(a);
        AiLateralEntry b;
        b.roadId = c.road;
        b.forward = c.forward;
        b.preferredLateral = c.preferred;
        b.fracStart = 0.3f;
        b.fracEnd = 0.4f;
        b.obstacleFrom = 0.35f;
        b.obstacleTo = 0.38f;
        b.timeStart = 2.0f;
        b.timeEnd = 3.0f;
        b.AddBand(-0.2f, 0.4f, 0.3f, 0.4f, 2.0f);
        EXPECT_EQ(AiLateralPlanner::MergeEntries(m, b), c.merged) << c.name;
        if (!c.merged) {
            // A refused merge must leave the target as it was: still the two records of its one
            // band, and still ending at 0.3.
            EXPECT_EQ(m.bands.size(), 2u) << c.name;
            EXPECT_EQ(m.fracEnd, 0.3f) << c.name;
            continue;
        }
        EXPECT_EQ(m.fracStart, 0.2f);
        EXPECT_EQ(m.fracEnd, 0.4f);
        EXPECT_EQ(m.obstacleFrom, 0.25f);
        EXPECT_EQ(m.obstacleTo, 0.38f);
        EXPECT_EQ(m.timeStart, 1.0f);
        EXPECT_EQ(m.timeEnd, 3.0f);
        ExpectBands(m, {{-0.5f, 0.2f, 0.4f, 1.0f, 1}, {0.4f, 0.2f, 0.4f, 1.0f, 2}}, c.name);
    }
}

// One opponent car on road 1 with its planner, line and tracker, all filled by hand instead of by
// a running simulation. A test places the car, adds occupants to the road buckets and lays a line,
// then calls the planner. On this road a fraction of 0.01 is one metre, and a lateral of 1 is 4 m
// from the centre line, positive towards +z.
class LateralPlannerTest : public RoadNetworkTest {
protected:
    LateralPlannerTest()
    {
        // The network has to be bound before Setup, since At looks up road 1 to give the vehicle
        // its starting position.
        Bind(testsupport::GridNetwork(3, 1));
        car_.physicsVehicle = &physics_;
        car_.listId = 100;
        vehicle_.Setup(AiVehicle::kKindOpponent, &car_, At(1, 0.1f), 0, AiVehicle::kBehaviourOpponent,
                       AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent,
                       false);
        vehicle_.width = 2.0f;
        vehicle_.length = 4.5f;
        vehicle_.driverProfile.steeringSecurityFactor = 1.0f;
    }
    ~LateralPlannerTest() override
    {
        // Runs while the car and its physics still exist, as members are destroyed only after this
        // body. The configuration is global and is put back to its defaults so that nothing set
        // here reaches another test.
        vehicle_.Detach();
        gAiConfig = AiConfig{};
    }

    AiRoadPos At(uint32_t road, float fraction)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p;
    }
    AiVehNavOpponent& Nav() { return vehicle_.navOpponent; }
    AiLateralPlanner& Planner() { return vehicle_.navOpponent.planner; }
    AiOptPath& Line() { return vehicle_.navOpponent.optPath; }

    // A racing line through the fractions of road 1 (centre lateral) with the cursor, every
    // point limited to the speed (0: none).
    void LayLine(std::initializer_list<float> fractions, int32_t cursor, float limit = 0.0f)
    {
        // Points are appended, so the line is emptied first and a test can lay several in turn.
        // The limits go in afterwards, over however many points the line then has, and the cursor
        // last.
        Line().Reset(true);
        for (const float f : fractions)
            Line().AddRoadPoint(At(1, f), 0, 0.0f, true);
        for (int32_t i = 0; i < Line().count; ++i)
            Line().At(i).turnSpeed = limit;
        Line().progressIndex = cursor;
    }
    // The car on road 1 at the fraction, across [-0.25, 0.25], at the speed (m/s, forward).
    void PlaceCar(float fraction, float speed)
    {
        // The same place is written to the tracker, the vehicle and the car, and the copies have
        // to agree. The first two extents run along the road and the last two across it. For the
        // 4.5 m car, half the length is 2.25 m or 0.0225 of the road, and half the 2 m width is
        // 0.25 of the 4 m half road.
        AiOptPathTracker& t = Nav().tracking;
        GameRoadLocation& l = t.carLocation;
        l.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        l.id = int32_t(Road(1)->id);
        l.extent[0] = fraction - 0.0225f;
        l.extent[1] = fraction + 0.0225f;
        l.extent[2] = -0.25f;
        l.extent[3] = 0.25f;
        // Rate in road fractions per second: 20 m/s on the 100 m road gives 0.2.
        l.alongRate = speed / 100.0f;
        t.roadId = l.id;
        t.carRoadPos = t.roadPosition = At(1, fraction);
        t.carFraction = fraction;
        t.carLengthFraction = 0.045f;
        t.lateralMid = 0.0f;
        t.spanTolerance = 0.011f;
        vehicle_.speed = speed;
        vehicle_.Place(AiPoint(100.0f + 100.0f * fraction, 0.0f, 100.0f), 1.0f, 0.0f);
        car_.location = l;
    }
    // An occupant of road 1 over [fraction - 0.02, fraction + 0.02] and the laterals, moving
    // along the road at the speed (m/s).
    GameObject& AddOccupant(GameObject& o, float fraction, float lateralFrom, float lateralTo, float speed)
    {
        // Mirrors the layout used for the car: extents along, then across, and a rate in fractions
        // per second. A test that passes in an object of its own takes it out of the buckets again
        // before that object goes away or is added once more.
        o.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        o.location.id = int32_t(Road(1)->id);
        o.location.extent[0] = fraction - 0.02f;
        o.location.extent[1] = fraction + 0.02f;
        o.location.extent[2] = lateralFrom;
        o.location.extent[3] = lateralTo;
        o.location.alongRate = speed / 100.0f;
        // The ids count up from 1 and so stay clear of the car's own 100; an occupant with the
        // car's id is taken for the car itself and gives no bands.
        o.listId = ++nextId_;
        Ai().roadBuckets.AddObject(&o);
        return o;
    }
    // The fixture owns these objects, so the reference is good until objects_ is cleared or the
    // fixture ends. World position and velocity match the road extents because road 1 starts at x
    // = 100 and runs along +x.
    FakeGameObject& NewOccupant(float fraction, float lateralFrom, float lateralTo, float speed)
    {
        objects_.push_back(std::make_unique<FakeGameObject>(100.0f + 100.0f * fraction, 0.0f, 100.0f));
        objects_.back()->velocity = AiDirection(speed, 0.0f, 0.0f);
        AddOccupant(*objects_.back(), fraction, lateralFrom, lateralTo, speed);
        return *objects_.back();
    }
    bool AnyBand() const
    {
        for (const AiLateralEntry& e : vehicle_.navOpponent.planner.entries)
            if (!e.bands.empty())
                return true;
        return false;
    }

    PhysicsVehicle physics_;
    CarState car_;
    testsupport::FakeAiVehicle vehicle_;
    std::vector<std::unique_ptr<FakeGameObject>> objects_;
    int32_t nextId_ = 0;
};

// Cursor 0 leaves no line point behind the car, so there is no segment to start from. With cursor
// 1 the car at 0.1 lies between the points at 0.05 and 0.3, and the same occupant gives a band.
TEST_F(LateralPlannerTest, ACursorAtTheFirstPointCollectsNothing)
{
    PlaceCar(0.1f, 20.0f);
    NewOccupant(0.3f, -0.3f, 0.3f, 5.0f);
    LayLine({0.12f, 0.3f, 0.5f, 0.7f}, 0);
    EXPECT_FALSE(Planner().CollectObstacles());
    LayLine({0.05f, 0.3f, 0.5f, 0.7f}, 1);
    EXPECT_TRUE(Planner().CollectObstacles());
    EXPECT_TRUE(AnyBand());
}

TEST_F(LateralPlannerTest, AnOccupantFasterThanEightTenthsOfTheLowestLimitGivesNoBand)
{
    // Limits of 20 m/s: the cap is 16 m/s.
    for (const float speed : {15.0f, 17.0f}) {
        // Both occupants are slower than the car at 19 m/s, so it is the limit of the line that
        // decides and not the car's own speed. The occupant of the round before has to go, or its
        // band would be counted again.
        objects_.clear();
        PlaceCar(0.1f, 19.0f);
        NewOccupant(0.3f, -0.3f, 0.3f, speed);
        LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1, 20.0f);
        Planner().CollectObstacles();
        EXPECT_EQ(AnyBand(), speed < 16.0f) << speed;
    }
}

// Whether the chased car is left out of the obstacles depends on the kind of the pursuer and the
// speed of the target. The threshold itself already counts: a cop ignores it from 30 m/s and a bot
// from 10 m/s, unless the bot's personality avoids collisions.
TEST_F(LateralPlannerTest, ChaseTargetExemptions)
{
    PhysicsVehicle targetPhysics;
    CarState target;
    target.physicsVehicle = &targetPhysics;
    target.location.extent[2] = 0.2f;
    target.location.extent[3] = 0.6f;
    vehicle_.controllerType = AiVehicle::kControllerChase;
    vehicle_.ctrlChase.target = &target;
    vehicle_.Place(AiPoint(110.0f, 0.0f, 100.0f), 1.0f, 0.0f);
    struct Case {
        const char* name;
        int32_t kind;
        bool avoid;
        float speed;
        bool ignored;
    } cases[] = {
        {"cop below 30", AiVehicle::kKindCop, false, 29.9f, false},
        {"cop at 30", AiVehicle::kKindCop, false, 30.0f, true},
        {"bot below 10", AiVehicle::kKindBot, false, 9.9f, false},
        {"bot at 10", AiVehicle::kKindBot, false, 10.0f, true},
        {"bot avoiding collisions", AiVehicle::kKindBot, true, 40.0f, false},
    };
    for (const Case& c : cases) {
        vehicle_.kind = c.kind;
        vehicle_.driverProfile.personality.avoid_collision = c.avoid;
        target.motion.linearVelocity = Vec4{c.speed, 0.0f, 0.0f, 0.0f};
        target.motion.worldTransform.row[3] = Vec4{150.0f, 0.0f, 100.0f, 1.0f};
        // Without an entry only the verdict is returned; there is nowhere to store a preferred
        // lateral.
        EXPECT_EQ(Planner().IgnoreChaseTarget(target, nullptr), c.ignored) << c.name;
    }
    // Another car is never exempt.
    CarState other;
    vehicle_.kind = AiVehicle::kKindCop;
    other.motion.linearVelocity = Vec4{50.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(Planner().IgnoreChaseTarget(other, nullptr));

    // A cop within 3 x PathOptTrackDistance (60 m) aims at the target's lateral.
    for (const float x : {169.0f, 171.0f}) {
        AiLateralEntry entry;
        target.motion.worldTransform.row[3] = Vec4{x, 0.0f, 100.0f, 1.0f};
        Planner().IgnoreChaseTarget(target, &entry);
        EXPECT_EQ(entry.preferredLateral, x < 170.0f ? 0.4f : AiLateralEntry::kNoPreference) << x;
    }
    // The target is a local and is destroyed before the fixture, whose destructor still detaches
    // the vehicle, so the pointer is cleared first.
    vehicle_.ctrlChase.target = nullptr;
}

TEST_F(LateralPlannerTest, ACopAimsAtItsTargetsLateralOnTheFirstSegment)
{
    PhysicsVehicle targetPhysics;
    CarState target;
    target.physicsVehicle = &targetPhysics;
    target.motion.worldTransform.row[3] = Vec4{140.0f, 0.0f, 100.0f, 1.0f};
    target.motion.linearVelocity = Vec4{10.0f, 0.0f, 0.0f, 0.0f};
    PlaceCar(0.1f, 20.0f);
    // Spans 0.38 to 0.42 along the road, 30 m ahead of the car and within the range for aiming.
    // The middle of 0.3 and 0.7 gives the preferred lateral of 0.5, and it goes to the first entry
    // although the target is already past the point at 0.3.
    AddOccupant(target, 0.4f, 0.3f, 0.7f, 10.0f);
    vehicle_.kind = AiVehicle::kKindCop;
    vehicle_.controllerType = AiVehicle::kControllerChase;
    vehicle_.ctrlChase.target = &target;
    LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1);
    EXPECT_TRUE(Planner().CollectObstacles());
    EXPECT_FLOAT_EQ(Planner().entries[0].preferredLateral, 0.5f);
    EXPECT_EQ(Planner().entries[1].preferredLateral, AiLateralEntry::kNoPreference);
    Ai().roadBuckets.RemoveObject(&target);
    vehicle_.ctrlChase.target = nullptr;
}

// The bot takes over the middle of the player's laterals, (-0.9 - 0.5) / 2 = -0.7, when the player
// is behind it, close enough and faster than its own 20 m/s. Missing any one of these leaves the
// entry without a preference.
TEST_F(LateralPlannerTest, ABlockingBotMovesToTheLateralOfAFasterPlayerComingFromBehind)
{
    GSCarState carStates;
    CarState* player = testsupport::AiPoolCars::ClaimLocalPlayerCar(carStates);
    ASSERT_NE(player, nullptr);
    vehicle_.kind = AiVehicle::kKindBot;
    vehicle_.driverProfile.personality.block_player = true;
    struct Case {
        float fraction, speed;
        bool blocked;
    } cases[] = {
        {0.4f, 25.0f, true},  // 0.4 + 0.02 .. car's rear 0.5 - 0.0225: gap 0.0575 < 0.22
        {0.4f, 15.0f, false}, // slower
        {0.2f, 25.0f, false}, // 0.2775 apart, beyond 20 x 0.011
    };
    for (const Case& c : cases) {
        PlaceCar(0.5f, 20.0f);
        player->location = GameRoadLocation{};
        AddOccupant(*player, c.fraction, -0.9f, -0.5f, c.speed);
        LayLine({0.45f, 0.7f, 0.9f}, 1);
        Planner().CollectObstacles();
        EXPECT_EQ(Planner().entries[0].preferredLateral, c.blocked ? -0.7f : AiLateralEntry::kNoPreference)
            << c.fraction << " at " << c.speed;
        // The same player car is added again in the next round, so it must leave the buckets at
        // the end of this one.
        Ai().roadBuckets.RemoveObject(player);
    }
}

// ChooseLateral reports whether a gap of the needed width exists and always gives a lateral.
// Without a gap it gives half the width on the travel side, 0.5 forward and -0.5 backward, but a
// car already farther out on that side stays where it is, as with 1.5. In the last case the free
// strip from -1 to -0.6 is only 0.4 wide, so it is no gap.
TEST_F(LateralPlannerTest, WithoutAGapTheCarKeepsToItsTravelSide)
{
    // Needed width: 1 x 2 m / 4 m x 2 = 1 (half 0.5).
    LayLine({0.05f, 0.3f, 0.5f}, 1);
    AiLateralEntry m;
    m.roadId = int32_t(Road(1)->id);
    struct Case {
        const char* name;
        bool forward;
        std::vector<std::pair<float, float>> bands;
        float current;
        bool found;
        float lateral;
    } cases[] = {
        {"closed forward", true, {{-1.0f, 0.2f}, {0.4f, 1.0f}}, 0.0f, false, 0.5f},
        {"closed forward, far side", true, {{-1.0f, 0.2f}, {0.4f, 1.0f}}, 1.5f, false, 1.5f},
        {"closed backward", false, {{-1.0f, 0.2f}, {0.4f, 1.0f}}, 0.0f, false, -0.5f},
        // A gap (-0.1, 1): the nearer edge plus half the width.
        {"gap", true, {{-1.0f, -0.1f}}, -0.05f, true, 0.4f},
        {"gap on the far edge", true, {{-0.6f, 1.0f}}, -0.9f, false, 0.5f},
    };
    for (const Case& c : cases) {
        m.bands.clear();
        m.forward = c.forward;
        for (const auto& b : c.bands)
            m.AddBand(b.first, b.second, 0.0f, 1.0f, 0.0f);
        float h = 99.0f;
        EXPECT_EQ(Planner().ChooseLateral(m, 1, c.current, &h), c.found) << c.name;
        EXPECT_FLOAT_EQ(h, c.lateral) << c.name;
    }
    // A preferred lateral inside the gap wins when it leaves half the width to both edges.
    m.bands.clear();
    m.forward = true;
    m.AddBand(-1.0f, -0.5f, 0.0f, 1.0f, 0.0f);
    // The gap runs from -0.5 to 1, so the car's middle may lie between 0 and 0.5. The preference
    // 0.3 fits and is taken. At -0.2 only 0.3 would be left to the edge, so the choice falls back
    // to the nearer edge plus half the width, -0.5 + 0.5 = 0.
    for (const auto& [preferred, expected] : {std::pair{0.3f, 0.3f}, std::pair{-0.2f, 0.0f}}) {
        m.preferredLateral = preferred;
        float h = 99.0f;
        EXPECT_TRUE(Planner().ChooseLateral(m, 1, -0.4f, &h));
        EXPECT_FLOAT_EQ(h, expected) << preferred;
    }
}

// Calls ProbeStretch on an entry filled by hand, so that the distance to the obstacle and the free
// width are known exactly. A closed corridor returns false in both rounds; only an occupant whose
// AI vehicle is flagged as a road block also sets mustStop.
TEST_F(LateralPlannerTest, ABlockedCorridorStopsForARoadBlockAndAFarObstacleSlopesTheStep)
{
    PlaceCar(0.1f, 10.0f);
    LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1);
    AiLateralPlanner::Probe probe;
    probe.roadPosition = &Nav().tracking.carRoadPos;
    probe.lateral = 0.0f;

    // A road-block car across the whole road 20 m ahead: blocked, must stop.
    PhysicsVehicle blockPhysics;
    CarState blockCar;
    blockCar.physicsVehicle = &blockPhysics;
    AiVehicle block;
    block.roadBlock = true;
    blockCar.aiVehicle = &block;
    for (const bool roadBlock : {true, false}) {
        block.roadBlock = roadBlock;
        // Clears what the previous round left in the entries. PrepareEntry then sets up entry 0
        // again, and only after that can the obstacle, band and occupant be written into it.
        Planner().Reset();
        ASSERT_TRUE(Planner().PrepareEntry(0, 0, 1));
        Planner().entries[0].obstacleFrom = 0.3f;
        Planner().entries[0].AddBand(-1.0f, 1.0f, 0.0f, 1.0f, 0.0f);
        Planner().entries[0].AddOccupant(&blockCar);
        float covered = 0.0f;
        int32_t last = -1;
        bool mustStop = false;
        EXPECT_FALSE(Planner().ProbeStretch(0, 50.0f, probe, &covered, &last, &mustStop));
        EXPECT_EQ(mustStop, roadBlock);
        EXPECT_EQ(last, 4);
        EXPECT_GT(covered, 0.0f);
        // The travel side (0.5), reached over 20 m: q = 0.5 x 8 x 0.5 / 20 = 0.1, x 4/3.
        EXPECT_NEAR(Line().At(0).sideLateral, 0.5f * 0.1f * 4.0f / 3.0f, 1e-4f);
    }
    // block is declared after blockCar and so is destroyed first; the car must not be left
    // pointing at it.
    blockCar.aiVehicle = nullptr;

    // A near obstacle (within a metre) takes the whole step.
    Planner().Reset();
    ASSERT_TRUE(Planner().PrepareEntry(0, 0, 1));
    // The obstacle begins at 0.105 and the car stands at 0.1, half a metre away. The band leaves a
    // gap from -0.2 to 1, and the nearer edge plus half the width gives 0.3, which is stored
    // without being scaled down.
    Planner().entries[0].obstacleFrom = 0.105f;
    Planner().entries[0].AddBand(-1.0f, -0.2f, 0.0f, 1.0f, 0.0f);
    float covered = 0.0f;
    int32_t last = -1;
    bool mustStop = false;
    EXPECT_TRUE(Planner().ProbeStretch(0, 50.0f, probe, &covered, &last, &mustStop));
    EXPECT_FLOAT_EQ(Line().At(0).sideLateral, 0.3f);
}

// With both the car and the occupant at speed 0, any time worked out as distance over speed would
// divide by zero. The test follows the values from the bands through CheckCorridor to the line
// points and requires finite numbers throughout.
TEST_F(LateralPlannerTest, AStoppedCarBehindAStoppedOccupantGetsFiniteBandsAndLaterals)
{
    PlaceCar(0.1f, 0.0f);
    NewOccupant(0.2f, -0.3f, 0.4f, 0.0f);
    NewOccupant(0.6f, -1.0f, 1.0f, 8.0f); // moving: beyond the segments at the car's speed
    LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1);
    ASSERT_TRUE(Planner().CollectObstacles());
    bool stoppedBand = false;
    for (const AiLateralEntry& e : Planner().entries) {
        EXPECT_TRUE(std::isfinite(e.timeStart) && std::isfinite(e.timeEnd));
        for (const AiLateralBand& b : e.bands) {
            EXPECT_TRUE(std::isfinite(b.lateral) && std::isfinite(b.fracFrom) && std::isfinite(b.fracTo) &&
                        std::isfinite(b.time));
            // Recognises the standing occupant by its own edges, -0.3 and 0.4, which come through
            // unchanged since no other band merges with them.
            stoppedBand = stoppedBand || (b.lateral == -0.3f || b.lateral == 0.4f);
            EXPECT_NE(b.lateral, 1.0f) << "the moving occupant falls outside the segments";
        }
    }
    EXPECT_TRUE(stoppedBand);
    bool mustStop = false;
    // Works on the entries that CollectObstacles has just filled, so it has to come after it.
    Planner().CheckCorridor(mustStop);
    for (int32_t i = 0; i < Line().count; ++i)
        EXPECT_TRUE(std::isfinite(Line().At(i).lateral)) << i;
    for (int32_t i = 0; i < Line().count; ++i) {
        // kNoLateral marks a point that was given no side lateral, so there is no number to check
        // there.
        if (Line().At(i).sideLateral != AiOptPathPoint::kNoLateral) {
            EXPECT_TRUE(std::isfinite(Line().At(i).sideLateral)) << i;
        }
    }
    EXPECT_TRUE(std::isfinite(Planner().TimeToPoint(2)));
}

} // namespace

namespace {

// Runs the whole step instead of single planner calls and reads the resulting speed cap. The car
// drives at 10 m/s towards an obstacle across the full width: on autopilot the cap is half of
// that, 5, and for a road block it is 0.
TEST_F(LateralPlannerTest, ABlockedCorridorHalvesTheAutopilotsSpeedOrStopsForARoadBlock)
{
    PhysicsVehicle blockPhysics;
    CarState blockCar;
    blockCar.physicsVehicle = &blockPhysics;
    blockCar.motion.worldTransform.row[3] = Vec4{130.0f, 0.0f, 100.0f, 1.0f};
    AiVehicle block;
    blockCar.aiVehicle = &block;
    physics_.collisionMode = 1;
    Ai().pool.opponentTurn = vehicle_.carStateSlot;
    car_.infringement.autopilot = 1;
    struct Case {
        const char* name;
        bool roadBlock;
        float cap;
    } cases[] = {{"autopilot", false, 5.0f}, {"road block", true, 0.0f}};
    for (const Case& c : cases) {
        block.roadBlock = c.roadBlock;
        PlaceCar(0.1f, 10.0f);
        AddOccupant(blockCar, 0.3f, -1.0f, 1.0f, 0.0f);
        LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1);
        // A value that none of the expected results equals, so the check shows that LateralStep
        // has written the cap itself.
        Nav().plannerCap = 100.0f;
        Nav().LateralStep();
        EXPECT_TRUE(Nav().plannerActive) << c.name;
        EXPECT_FLOAT_EQ(Nav().plannerCap, c.cap) << c.name;
        Ai().roadBuckets.RemoveObject(&blockCar);
    }
    // A free road leaves the top speed.
    PlaceCar(0.1f, 10.0f);
    LayLine({0.05f, 0.3f, 0.5f, 0.7f, 0.9f}, 1);
    Nav().LateralStep();
    EXPECT_EQ(Nav().plannerCap, vehicle_.topSpeed);
    blockCar.aiVehicle = nullptr;
}

} // namespace

namespace {

// A line over junction 2 from road 1 into road 2: a car standing on the junction gives bands
// on both sides of it (the entries of the last road-1 stretch before it and of the first
// road-2 stretch); one that leaves over the exit faster than the car, and the car itself,
// give none.
TEST_F(LateralPlannerTest, AnOccupantOfTheJunctionGivesBandsOnBothSidesUnlessItDrivesAwayFaster)
{
    // The line only makes sense if road 1 ends at the junction where road 2 starts, so this is
    // checked before any point is laid.
    const AiJunction* junction = Road(1)->end;
    ASSERT_NE(junction, nullptr);
    ASSERT_EQ(Road(2)->start, junction);
    struct Case {
        const char* name;
        float speed; // of the occupant along +x
        bool own;
        bool bands;
    } cases[] = {{"standing", 0.0f, false, true}, {"driving away faster", 20.0f, false, false},
                 {"the car itself", 0.0f, true, false}};
    for (const Case& c : cases) {
        objects_.clear();
        PlaceCar(0.5f, 10.0f);
        // One metre past the junction centre along +x and 1.5 m to the +z side, facing +x. Its
        // location names only the junction and has no road extents filled in here. At 20 m/s it
        // outruns the car's 10 m/s.
        FakeGameObject occupant(201.0f, 0.0f, 101.5f, 1.5707963f);
        occupant.velocity = AiDirection(c.speed, 0.0f, 0.0f);
        occupant.location.flags = uint8_t(kGameLocationJunction);
        occupant.location.id = int32_t(junction->id);
        occupant.listId = c.own ? car_.listId : 50;
        Ai().roadBuckets.AddObject(&occupant);
        Line().Reset(true);
        for (const float f : {0.3f, 0.5f, 0.7f, 0.9f})
            Line().AddRoadPoint(At(1, f), 0, 0.0f, true);
        for (const float f : {0.3f, 0.5f, 0.7f})
            Line().AddRoadPoint(At(2, f), 0, 0.0f, true);
        // Points 0 to 3 lie on road 1 and 4 to 6 on road 2. Cursor 1 puts the car, at 0.5, level
        // with the second point.
        Line().progressIndex = 1;
        Planner().CollectObstacles();
        // The junction comes after point 3: its entries are 0 (road 1) and 4 (road 2).
        const AiLateralEntry& before = Planner().entries[0];
        const AiLateralEntry& after = Planner().entries[4];
        EXPECT_EQ(after.roadId, int32_t(Road(2)->id)) << c.name;
        EXPECT_EQ(!before.bands.empty(), c.bands) << c.name;
        EXPECT_EQ(!after.bands.empty(), c.bands) << c.name;
        // back() needs a table with records in it, so the side is only checked where bands are
        // expected and were found. The last record has the highest lateral.
        if (c.bands && !after.bands.empty() && !before.bands.empty()) {
            // Off the centre line to +z, where the occupant stands, on both roads.
            EXPECT_GT(after.bands.back().lateral, 0.0f) << c.name;
            EXPECT_GT(before.bands.back().lateral, 0.0f) << c.name;
        }
        Ai().roadBuckets.RemoveObject(&occupant);
    }
}

} // namespace
