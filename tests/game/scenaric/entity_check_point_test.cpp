// Check points: what a record holds by bank version, the 24-byte block inside the record,
// crossings reported for the player's own mechanism and for races with the lap filter, and
// the one-time report of a car whose reset word reads 0.
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "world/mng_zone.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using testsupport::CheckPointSpec;
using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;

namespace {

// Writes a check point record for one version and reads it back through the general entity reader.
// A refused record leaves the entity null, which the tests use as the sign of refusal.
struct CheckPointRead {
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    CheckPointRead(const CheckPointSpec& spec, uint32_t version)
    {
        service.formatVersion = version;
        EntityRecordSpec record;
        record.name = "CP01";
        record.typeCode = EntityTypeCode("CHPT");
        // The payload, the record around it and the service's version must all agree, since each
        // version has its own layout.
        bytes = testsupport::WriteActorRecordWith(record, {}, testsupport::WriteCheckPointPayload(spec, version), version);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
    // Null both for a refused record and for an entity of another type, so callers check it before
    // use.
    EntityCheckPoint* Get() const { return dynamic_cast<EntityCheckPoint*>(entity.get()); }
};

// The race a check point reports to: participants, their laps, the lap-start-due answer and
// the messages received.
struct CheckPointRace {
    // Selects the path Update takes: 3 tests the race participants, 4 only the local player's car,
    // and 5 reports nothing.
    int32_t kind = 3;
    // While true, the lap filter decides who is tested; when false, every participant is tested
    // whatever its lap or passes.
    bool progress = true;
    bool lapStartDue = false;
    std::vector<EntityRaceParticipant> participants;
    std::vector<std::array<int32_t, 4>> messages; // type, data[0..2]
};

// A check point with a plane volume, two cars, and hooks that send its questions and messages to
// the race above. The hooks are global, so the constructor replaces them and the destructor puts
// the saved set back.
struct CheckPointWorld {
    GSScenaric service;
    // This initializer runs before the constructor body, so it captures the hooks as they were
    // before being replaced.
    EntityMechanismHooks saved = gEntityMechanismHooks;
    CheckPointRace race;
    EntityVolume plane; // the unit square at z = 0
    EntityCheckPoint point;
    CarState cars[2];
    CheckPointWorld()
    {
        EntityMechanismHooks& h = gEntityMechanismHooks;
        // Emptied first, so that no hook left from elsewhere stays in place beside the ones set
        // here.
        h = EntityMechanismHooks{};
        // The lambdas capture nothing and reach the race through the context pointer, so Update
        // must be given the address of a CheckPointRace, as Frame does.
        h.handleMessage = [](void* context, void*, int32_t type, int32_t* data) {
            static_cast<CheckPointRace*>(context)->messages.push_back({type, data[0], data[1], data[2]});
            return true;
        };
        h.kind = [](void* context) { return static_cast<CheckPointRace*>(context)->kind; };
        h.participantCount = [](void* context) {
            return int32_t(static_cast<CheckPointRace*>(context)->participants.size());
        };
        h.participant = [](void* context, int32_t i) { return static_cast<CheckPointRace*>(context)->participants[size_t(i)]; };
        h.hasRaceProgress = [](void* context) { return static_cast<CheckPointRace*>(context)->progress; };
        h.lapStartDue = [](void* context, int32_t) { return static_cast<CheckPointRace*>(context)->lapStartDue; };
        plane.shape = EntityVolume::kShapePlane;
        point.volume = &plane;
        point.index = 1;
        // Makes index 2 the lap start. In the lap filter cases, index 1 is then a lead-in point
        // and index 3 a later one.
        service.currentDescription.lcpi.value = 2;
        for (int i = 0; i < 2; ++i) {
            // The ids 100 and 101 differ from the participant indices 0 and 1, so a message that
            // mixed up the two would show.
            cars[i].carId = 100 + i;
            race.participants.push_back({true, true, &cars[i], 0});
        }
    }
    ~CheckPointWorld()
    {
        // The volume is a member of this struct and not the check point's to destroy, so it is
        // detached before the point's own destructor runs.
        point.volume = nullptr;
        service.localPlayer.carState = nullptr;
        gEntityMechanismHooks = saved;
    }
    // Every car moves from z0 to z1 through the square's centre, then the check point updates.
    void Frame(float z0, float z1)
    {
        for (CarState& car : cars) {
            // A crossing is judged from the previous and the current position, so both are set
            // each frame; equal values mean a car standing still.
            car.motion.previousWorldTransform.row[3] = {0.0f, 0.0f, z0, 1.0f};
            car.motion.worldTransform.row[3] = {0.0f, 0.0f, z1, 1.0f};
        }
        point.Update(&race, 0.02f, 0.0);
    }
};

} // namespace

TEST(EntityCheckPoint, TheRecordHoldsWhatItsVersionStores)
{
    CheckPointSpec spec;
    // Each key is different, so a field read from the wrong slot gives a wrong number and not a
    // lucky match.
    spec.volumeKey = 0x51;
    spec.index = 4;
    spec.posts[0] = 0x61;
    spec.posts[1] = 0x62;
    spec.resources[0] = 0x71;
    // Version 14 holds neither posts nor resources, 20 has the resources only, and 24 has both.
    struct Case {
        uint32_t version;
        bool posts, resources;
    } cases[] = {{14, false, false}, {20, false, true}, {24, true, true}};
    for (const Case& c : cases) {
        CheckPointRead read(spec, c.version);
        EntityCheckPoint* point = read.Get();
        ASSERT_NE(point, nullptr) << c.version;
        EXPECT_STREQ(point->GetTypeName(), "CheckPT");
        point->Instantiate();
        EXPECT_EQ(point->index, 4);
        EXPECT_EQ(point->postRefs[0] != nullptr, c.posts) << c.version;
        if (c.posts) {
            EXPECT_EQ(LoadReferenceSlot(point->postRefs[1]), 0x62u);
        }
        EXPECT_EQ(point->resourceRefs[0] != nullptr, c.resources) << c.version;
        if (c.resources) {
            EXPECT_EQ(LoadReferenceSlot(point->resourceRefs[0]), 0x71u);
        }
        // Only the first resource key was set in the spec; the second reference stays null even in
        // versions that store resources.
        EXPECT_EQ(point->resourceRefs[1], nullptr);
        // The index is attribute 1, big-endian.
        EXPECT_EQ(point->AttributeOp(0, kAttributeCount, nullptr), 2);
        uint8_t be[4] = {};
        void* out = be;
        point->AttributeOp(1, kAttributeGet, &out);
        // The index 4 is written as 00 00 00 04, so the last byte holds it.
        EXPECT_EQ(be[3], 4);
    }
    // A block that does not fit inside the record refuses it.
    spec.blockBytes = 20;
    EXPECT_EQ(CheckPointRead(spec, 14).entity, nullptr);
}

TEST(EntityCheckPoint, ThePlayersMechanismHearsItsCrossingsOnly)
{
    CheckPointWorld w;
    w.race.kind = 4;
    // Both cars cross in each frame, but only the first is the player's, so a single message
    // proves the other car is ignored.
    w.service.localPlayer.carState = &w.cars[0];
    w.Frame(-1.0f, -1.0f); // standing still never crosses the plane
    w.Frame(-1.0f, 1.0f);
    ASSERT_EQ(w.race.messages.size(), 1u);
    // Type 3 and index 1. On this path the two remaining words are 0; the race path fills them
    // with the car id and participant index.
    EXPECT_EQ(w.race.messages[0], (std::array<int32_t, 4>{3, 1, 0, 0}));
    w.race.messages.clear();
    // From here each frame has one reason to stay silent, and that reason is undone before the
    // next is tried, so each is tested alone. The check at the end covers all three frames.
    w.race.kind = 5; // no mechanism
    w.Frame(-1.0f, 1.0f);
    w.race.kind = 4;
    w.point.state &= ~Entity::kStateActive; // off the course
    w.Frame(-1.0f, 1.0f);
    w.point.state |= Entity::kStateActive;
    // Update has to cope with a check point that has no volume.
    w.point.volume = nullptr;
    w.Frame(-1.0f, 1.0f);
    EXPECT_TRUE(w.race.messages.empty());
}

TEST(EntityCheckPoint, RacesTestEachParticipantThroughTheLapFilter)
{
    // Index 2 is tested only while the lap start is due. Index 1 is not tested once a lap has
    // begun. For index 3 the passes count against the lap: lap 1 with 0 passes is tested, lap 1
    // with 1 pass is not. On lap 0, one pass is already enough to stop the test.
    struct Case {
        const char* what;
        int32_t index, lap, passes;
        bool lapStartDue, tested;
    } cases[] = {
        {"the lap start while due", 2, 1, 0, true, true},
        {"the lap start while not due", 2, 1, 0, false, false},
        {"a lead-in point after the first lap", 1, 1, 0, true, false},
        {"a later point not yet passed this lap", 3, 1, 0, false, true},
        {"a later point passed this lap", 3, 1, 1, false, false},
        {"before the first lap, not passed", 1, 0, 0, false, true},
        {"before the first lap, passed", 3, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case, so that passes and messages from one case don't reach the
        // next.
        CheckPointWorld w;
        w.point.index = c.index;
        w.race.lapStartDue = c.lapStartDue;
        w.race.participants[1].lap = c.lap;
        // Passes are kept per participant index, so slot 1 belongs to the participant whose lap
        // was just set.
        w.point.crossings[1] = c.passes;
        w.race.participants[0].active = false; // skipped
        w.Frame(-1.0f, 1.0f);
        if (!c.tested) {
            EXPECT_TRUE(w.race.messages.empty());
            continue;
        }
        ASSERT_EQ(w.race.messages.size(), 1u);
        // The message carries the type, the check point's index, the car id 101 and the
        // participant index 1.
        EXPECT_EQ(w.race.messages[0], (std::array<int32_t, 4>{3, c.index, 101, 1}));
    }
    // Without race progress every participant is tested; a negative index tests nobody.
    CheckPointWorld w;
    w.race.progress = false;
    // On lap 0 the filter would turn away cars with five passes, so two messages show that it is
    // not applied.
    w.point.crossings[0] = w.point.crossings[1] = 5;
    w.Frame(-1.0f, 1.0f);
    EXPECT_EQ(w.race.messages.size(), 2u);
    w.race.messages.clear();
    w.point.index = -1;
    w.Frame(-1.0f, 1.0f);
    EXPECT_TRUE(w.race.messages.empty());
}

TEST(EntityCheckPoint, ACarWithAResetWordOfZeroIsReportedOnceAndStillTested)
{
    CheckPointWorld w;
    // Turns the lap filter off, so the second frame is tested as fully as the first.
    w.race.progress = false;
    w.cars[0].resetWord = 0;
    w.cars[1].resetWord = 0;
    LogLines log;
    w.Frame(-1.0f, 1.0f);
    // The way back across the plane counts too: two cars in two frames give the four messages
    // below, while the assertion is logged only once.
    w.Frame(1.0f, -1.0f);
    EXPECT_EQ(log.Count("Assertion failure (only reported once): 'false && \"UNIMPLEMENTED\"'"), 1);
    EXPECT_EQ(log.Count("game/scenaric/entity/entity_check_point"), 1);
    EXPECT_EQ(w.race.messages.size(), 4u);
}

TEST(EntityCheckPoint, ALiveCopyOwnsItsVolumeCloneAndMovesIt)
{
    // The outcome must be the same with and without a zone manager.
    for (bool withZoneManager : {false, true}) {
        std::unique_ptr<MngZone> zones(withZoneManager ? new MngZone : nullptr);
        CheckPointSpec spec;
        spec.index = 2;
        CheckPointRead read(spec, 24);
        EntityCheckPoint* point = read.Get();
        ASSERT_NE(point, nullptr);
        const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        EntityRecordSpec volumeRecord;
        volumeRecord.typeCode = EntityTypeCode("VELU");
        // The reader takes its version from the service inside read, so this record is written for
        // the same 24.
        std::vector<uint8_t> volumeBytes =
            testsupport::WriteEntityRecordWith(volumeRecord, testsupport::WriteVolumePayload(identity, 0), 24);
        std::unique_ptr<Entity> volume(ReadEntityRecord(volumeBytes.data(), volumeBytes.size()));
        ASSERT_NE(volume, nullptr);
        // A plain pointer to a volume that the unique_ptr above still owns; spawning must clone
        // it, not share it.
        point->volume = volume.get();
        MngActor actors;
        Entity* copy = actors.SpawnEntity(point);
        // The spawned copy must keep the derived type and not be cut down to a plain Entity.
        auto* live = dynamic_cast<EntityCheckPoint*>(copy);
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->index, 2);
        ASSERT_NE(live->volume, nullptr);
        EXPECT_NE(live->volume, volume.get());
        // Moved, the copy takes its volume along.
        live->SetPositionAndNode({50.0f, 0.0f, 0.0f, 1.0f}, true);
        auto* liveVolume = dynamic_cast<EntityVolume*>(live->volume);
        ASSERT_NE(liveVolume, nullptr);
        // The segment runs from z = -1 to z = 1 at x = 50. It crosses the moved clone's plane but
        // misses the original, which still stands at the origin.
        const Vec4 before{50.0f, 0.0f, -1.0f, 1.0f};
        EXPECT_TRUE(liveVolume->Contains({50.0f, 0.0f, 1.0f, 1.0f}, &before));
        EXPECT_FALSE(dynamic_cast<EntityVolume*>(volume.get())->Contains({50.0f, 0.0f, 1.0f, 1.0f}, &before));
        if (zones)
            zones->Release(); // the check point's own clone is not the zone manager's to destroy
        MngActor::DestroyEntity(&actors, copy);
        EXPECT_EQ(actors.GetEntityCount(), 0u);
        // The volume was declared after read and is destroyed first, so the pointer is cleared
        // before it can dangle in the check point.
        point->volume = nullptr;
    }
}
