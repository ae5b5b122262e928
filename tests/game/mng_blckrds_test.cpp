// Blocked roads: arm classes on a cross junction, the barriers' distance hysteresis, one
// barrier per lane facing the same way, arms used in either pass, and the junction's list of 32.
#include "game/mng_blckrds.h"

#include "ai/road_network_fixture.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

uint8_t gBarrierStorage[MngBlckRds::kBarriers];
int32_t gBarrierClones = 0;
std::vector<AiFrame> gBarrierFrames;
AiVec4 gBlckRdsPlayer{};

struct BlckRdsHooksScope {
    BlckRdsHooksScope()
    {
        gBarrierClones = 0;
        gBarrierFrames.clear();
        BlckRdsTestSeam& h = GetBlckRdsTestSeam();
        h.cloneBarrier = [](bool) { return reinterpret_cast<Entity*>(&gBarrierStorage[gBarrierClones++]); };
        h.placeBarrier = [](Entity*, const AiFrame& f) { gBarrierFrames.push_back(f); };
        h.removeBarrier = [](Entity*) {};
        h.playerPosition = [](AiVec4* p) {
            *p = gBlckRdsPlayer;
            return true;
        };
    }
    ~BlckRdsHooksScope() { GetBlckRdsTestSeam() = BlckRdsTestSeam{}; }
};

// A checkpoint transform faces against the course: the search turns it round.
AiFrame CheckpointFacing(float x, float z, float dx, float dz)
{
    AiFrame f = AiFrame::IdentityAt(AiPoint(x, 0, z));
    f.row[2] = AiDirection(-dx, 0, -dz);
    f.row[0] = AiDirection(-dz, 0, dx);
    return f;
}

int32_t BlckRdsInUse(const MngBlckRds& m)
{
    int32_t n = 0;
    for (bool b : m.inUse)
        n += b;
    return n;
}

class BlckRdsTest : public RoadNetworkTest {
protected:
    // West to east straight through the cross junction.
    void Compute(MngBlckRds& m)
    {
        m.enabled = true;
        m.ComputeBlockedRoads({CheckpointFacing(150, 300, 1, 0), CheckpointFacing(450, 300, 1, 0)});
    }
};

} // namespace

TEST_F(BlckRdsTest, SideArmsAreClosedInsideSixHundredAndOpenedBetweenSixAndNineHundred)
{
    Bind(testsupport::CrossJunctionNetwork());
    BlckRdsHooksScope hooks;
    MngBlckRds m;
    Compute(m);
    ASSERT_EQ(m.blockedJunctions.size(), 1u);
    const MngBlckRds::BlockedJunction& j = m.blockedJunctions[0];
    EXPECT_EQ(j.junction, Junction(1));
    EXPECT_TRUE(m.junctionMarks.empty());
    EXPECT_EQ(gBarrierClones, MngBlckRds::kBarriers);
    // Arms in road order: west and east on the route, south on the right, north on the left.
    EXPECT_EQ(std::vector<uint8_t>(j.classes, j.classes + 5), (std::vector<uint8_t>{0, 0, 2, 1, 3}));

    struct Step {
        float distance;
        int32_t placed;
    } steps[] = {{700, 0}, {500, 4}, {550, 4}, {700, 0}, {950, 0}, {500, 4}, {1000, 4}, {500, 4}};
    for (const Step& s : steps) {
        gBlckRdsPlayer = AiPoint(300 + s.distance, 0, 300);
        m.Update(0.016f, 0.0f);
        EXPECT_EQ(m.PlacedCount(), s.placed) << s.distance;
        EXPECT_EQ(BlckRdsInUse(m), s.placed);
    }
    // One barrier a lane, each lane of both closed arms; placed twice, never twice at once.
    EXPECT_EQ(gBarrierFrames.size(), 8u);
    m.Stop();
    EXPECT_EQ(m.PlacedCount(), 0);
    EXPECT_EQ(BlckRdsInUse(m), 0);
}

TEST_F(BlckRdsTest, TwoLanesEachWayGetFourBarriersFacingOneWay)
{
    Bind(testsupport::CrossJunctionNetwork(2));
    BlckRdsHooksScope hooks;
    MngBlckRds m;
    Compute(m);
    ASSERT_EQ(m.blockedJunctions.size(), 1u);
    MngBlckRds::BlockedJunction& j = m.blockedJunctions[0];
    m.PlaceBarriers(j.arms[3], j.classes[3], j);
    ASSERT_EQ(gBarrierFrames.size(), 4u);
    for (const AiFrame& f : gBarrierFrames) {
        EXPECT_NEAR(f.row[2].z, gBarrierFrames[0].row[2].z, 1e-4f);
        EXPECT_NEAR(f.row[2].x, gBarrierFrames[0].row[2].x, 1e-4f);
        EXPECT_NEAR(f.row[3].z, 312.0f, 0.5f); // across the north arm's end
    }
    std::vector<float> across;
    for (const AiFrame& f : gBarrierFrames)
        across.push_back(f.row[3].x);
    std::sort(across.begin(), across.end());
    EXPECT_LT(across[0], across[1] - 1.0f);
    EXPECT_LT(across[2], across[3] - 1.0f);
    // The left arm takes the left template's barriers.
    EXPECT_TRUE(m.inUse[0] && m.inUse[3] && !m.inUse[MngBlckRds::kBarriersPerSide]);
}

TEST_F(BlckRdsTest, AnArmUsedInEitherPassStaysOpen)
{
    Bind(testsupport::CrossJunctionNetwork());
    MngBlckRds m;
    m.junctionMarks.assign(5, MngBlckRds::JunctionMark{});
    const AiRoadPos west{Road(1), 0, 1, 1, 1.0f}, eastOut{Road(2), 0, 1, 0, 0.0f};
    const AiRoadPos north{Road(4), 0, 1, 1, 1.0f}, southOut{Road(3), 0, 1, 0, 0.0f};
    m.ClassifyJunction(Junction(1), west, eastOut);
    EXPECT_EQ(m.junctionMarks[0].classes[3], MngBlckRds::kLeft);
    m.ClassifyJunction(Junction(1), north, southOut);
    const uint8_t* c = m.junctionMarks[0].classes;
    EXPECT_EQ(std::vector<uint8_t>(c, c + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(BlckRdsTest, ALaneWhoseBarrierTheJunctionCannotRecordStaysOpen)
{
    Bind(testsupport::CrossJunctionNetwork(2));
    BlckRdsHooksScope hooks;
    MngBlckRds m;
    Compute(m);
    MngBlckRds::BlockedJunction& j = m.blockedJunctions[0];
    j.placedCount = MngBlckRds::kPlacedPerJunction - 1;
    m.PlaceBarriers(j.arms[3], j.classes[3], j);
    EXPECT_EQ(gBarrierFrames.size(), 1u);
    EXPECT_EQ(BlckRdsInUse(m), 1);
    EXPECT_EQ(j.placedCount, MngBlckRds::kPlacedPerJunction);
    // Every barrier placed can be taken away again.
    j.placedCount = 0;
    j.placed[0] = m.placed.front();
    j.placedCount = 1;
    m.TakeAway(j);
    EXPECT_EQ(BlckRdsInUse(m), 0);
    EXPECT_EQ(m.PlacedCount(), 0);
}

namespace {

// The two "worldactors" barrier templates of the scenario service, read from actor records.
struct BlckRdsWorldActors {
    GSScenaric service;
    ScenaricBank bank;
    std::vector<uint8_t> bytes[2];
    std::unique_ptr<Entity> templates[2];
    BlckRdsWorldActors()
    {
        service.formatVersion = 18;
        const char* names[2] = {MngBlckRds::kLeftBarrierTemplate, MngBlckRds::kRightBarrierTemplate};
        for (int32_t i = 0; i < 2; ++i) {
            testsupport::EntityRecordSpec spec;
            spec.name = names[i];
            spec.typeCode = testsupport::EntityTypeCode("ACTS");
            spec.nodeFlag = 0;
            bytes[i] = testsupport::WriteActorRecord(spec, {}, 18);
            templates[i].reset(ReadEntityRecord(bytes[i].data(), bytes[i].size()));
            if (templates[i])
                bank.entities.elements.push_back(templates[i].get());
        }
        bank.state = ScenaricBank::kReady;
        service.worldActorsBank = &bank;
    }
    ~BlckRdsWorldActors()
    {
        service.worldActorsBank = nullptr;
        bank.entities.elements.clear(); // the templates are this fixture's
    }
};

} // namespace

// Without a clone hook the barriers are the manager's own clones of the two templates (left
// side 0-99, right side 100-199); a placed one stands at its lane's frame by the junction and
// the release destroys them all.
TEST_F(BlckRdsTest, TheBarriersAreClonesOfTheWorldActorsTemplates)
{
    Bind(testsupport::CrossJunctionNetwork());
    BlckRdsWorldActors actors;
    ASSERT_TRUE(actors.templates[0] && actors.templates[1]);
    BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    h.playerPosition = [](AiVec4* p) {
        *p = gBlckRdsPlayer;
        return true;
    };
    {
        // The running mode's actors, which draw the barriers while they stand.
        MngActorWorld world;
        MngBlckRds m;
        Compute(m);
        for (int32_t i = 0; i < MngBlckRds::kBarriers; ++i) {
            ASSERT_NE(m.barriers[i], nullptr) << i;
            EXPECT_EQ(m.barriers[i]->templateEntity, actors.templates[i < MngBlckRds::kBarriersPerSide ? 0 : 1].get())
                << i;
        }
        EXPECT_NE(m.barriers[0], m.barriers[1]);
        gBlckRdsPlayer = AiPoint(800, 0, 300);
        m.Update(0.016f, 0.0f);
        gBlckRdsPlayer = AiPoint(500, 0, 300);
        m.Update(0.016f, 0.0f);
        ASSERT_EQ(m.PlacedCount(), 4);
        for (const Entity* barrier : m.placed) {
            const Vec4& at = barrier->world.row[3];
            EXPECT_LT(std::hypot(at.x - 300.0f, at.z - 300.0f), 60.0f) << "by the junction";
            EXPECT_TRUE(world.Contains(barrier));
        }
        EXPECT_EQ(world.Guests().size(), 4u);
        m.Stop();
        EXPECT_EQ(m.PlacedCount(), 0);
        EXPECT_TRUE(world.Guests().empty());
        m.Release();
        EXPECT_EQ(m.barriers[0], nullptr);
    }
    // Without the templates no barrier is cloned and no lane is closed.
    actors.service.worldActorsBank = nullptr;
    MngBlckRds m;
    Compute(m);
    EXPECT_EQ(m.barriers[0], nullptr);
    gBlckRdsPlayer = AiPoint(800, 0, 300);
    m.Update(0.016f, 0.0f);
    gBlckRdsPlayer = AiPoint(500, 0, 300);
    m.Update(0.016f, 0.0f);
    EXPECT_EQ(m.PlacedCount(), 0);
    GetBlckRdsTestSeam() = BlckRdsTestSeam{};
}
