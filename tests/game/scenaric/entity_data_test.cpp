// Cameras, the car position and the data entities: what their records hold by bank version,
// the car position's spawn and removal distances, and the data entities' look-ups.
#include "ai/gs_ai.h"
#include "database/gs_database.h"
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_brand_car.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;
using testsupport::WriteEntityRecordWith;

namespace {

// Writes one entity record into memory and reads it back through ReadEntityRecord, so each test
// can start from a parsed entity. Members are destroyed in reverse order, so the entity goes
// first, then the bytes it was read from, then the service.
struct DataEntityRead {
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    // The array reference accepts just a four-character code plus its terminator; a literal of
    // another length does not compile.
    DataEntityRead(const char (&code)[5], const std::vector<uint8_t>& payload, uint32_t version,
                   const char* name = "Data01")
    {
        // ReadEntityRecord receives bytes and a size but no version, so the service must carry the
        // version before the read, and it must equal the one given to the writer.
        service.formatVersion = version;
        EntityRecordSpec spec;
        spec.name = name;
        spec.typeCode = EntityTypeCode(code);
        bytes = WriteEntityRecordWith(spec, payload, version);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
    // dynamic_cast gives null both for a refused record and for an entity of another type, so one
    // ASSERT_NE in a test covers the two failures.
    template <typename T>
    T* As() const
    {
        return dynamic_cast<T*>(entity.get());
    }
};

} // namespace

TEST(EntityData, FixedCamerasOfBothCodesReadAlike)
{
    for (const char* code : {"_CAM", "CACI"}) {
        // The loop yields a plain pointer, which cannot bind to the constructor's array of five,
        // so the four characters and a terminator are copied out.
        const char c[5] = {code[0], code[1], code[2], code[3], 0};
        DataEntityRead read(c, testsupport::WriteCameraPayload(0.75f, 1.5f), 24);
        auto* camera = read.As<EntityCamera>();
        ASSERT_NE(camera, nullptr) << code;
        EXPECT_STREQ(camera->GetTypeName(), "Camera");
        EXPECT_FLOAT_EQ(camera->fieldOfView, 0.75f);
        EXPECT_FLOAT_EQ(camera->aspectRatio, 1.5f);
    }
    // A record cut inside the floats is refused.
    std::vector<uint8_t> cut = testsupport::WriteCameraPayload(0.75f, 1.5f);
    // A float takes four bytes, so six bytes can hold one whole float and half of another.
    cut.resize(6);
    EXPECT_EQ(DataEntityRead("_CAM", cut, 24).entity, nullptr);
}

TEST(EntityData, PositionalCamerasReadTheReferencesOfTheirVersion)
{
    // Keys are numbered by their stored order; slot indices count from 0 (slot 1 at 0).
    struct Case {
        uint32_t version;
        // Stored reference i must land in slot filledSlots[i]. In the version 22 row the fourth
        // reference goes to slot index 10, which leaves index 3 null.
        std::vector<int> filledSlots; // entity slot index per stored entity reference
        // The writer is handed 7 for every version, yet versions 10 and 14 expect 1, so there the
        // result does not follow the number passed in.
        int32_t count;
    } cases[] = {
        {10, {0}, 1},
        {14, {0, 1, 2, 3, 4, 5}, 1},
        {21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7},
        {22, {0, 1, 2, 10, 4, 5, 6, 7, 8, 9}, 7},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> keys;
        // Two keys more than the entity slots: the first belongs to the path and the last to the
        // secondary slot. Version 10 has one entity slot, so its keys are 0x101 for the path,
        // 0x102 for slot 0 and 0x103 for the secondary.
        for (uint64_t k = 1; k <= c.filledSlots.size() + 2; ++k)
            keys.push_back(0x100 + k);
        DataEntityRead read("POCA", testsupport::WritePosCamPayload(keys, 7, c.version), c.version);
        auto* posCam = read.As<EntityPosCam>();
        ASSERT_NE(posCam, nullptr) << c.version;
        EXPECT_STREQ(posCam->GetTypeName(), "PosCam");
        ASSERT_NE(posCam->pathSlot, nullptr);
        EXPECT_EQ(LoadReferenceSlot(posCam->pathSlot), 0x101u) << c.version;
        // Remembers which slots a stored reference reached, so that the loop below can require
        // null in all the others.
        bool filled[EntityPosCam::kEntitySlots] = {};
        for (size_t i = 0; i < c.filledSlots.size(); ++i) {
            const uint8_t* slot = posCam->entitySlots[c.filledSlots[i]];
            ASSERT_NE(slot, nullptr) << c.version << " slot " << c.filledSlots[i];
            EXPECT_EQ(LoadReferenceSlot(slot), 0x102u + i) << c.version;
            filled[c.filledSlots[i]] = true;
        }
        for (uint32_t i = 0; i < EntityPosCam::kEntitySlots; ++i)
            if (!filled[i]) {
                EXPECT_EQ(posCam->entitySlots[i], nullptr) << c.version << " slot " << i;
            }
        ASSERT_NE(posCam->secondarySlot, nullptr);
        EXPECT_EQ(LoadReferenceSlot(posCam->secondarySlot), 0x100u + keys.size()) << c.version;
        EXPECT_EQ(posCam->count, c.count) << c.version;
    }
}

namespace {

// Counts what the brand-car service is asked for; every car is enabled and loads.
struct DataBrandServices : BrandCarServices {
    int32_t loads = 0;
    int32_t unloads = 0;
    CarRow DescribeCar(uint32_t) override
    {
        // Static, because the returned CarRow keeps pointers to it after the call ends.
        static const uint8_t row[4] = {};
        return CarRow{this, row, 1u, row, 1u};
    }
    VehicleResources* LoadResources(uint32_t) override
    {
        ++loads;
        // The fake's own address serves as a non-null token. The methods here that receive it
        // ignore it, so it must not be dereferenced as resources.
        return reinterpret_cast<VehicleResources*>(this);
    }
    bool IsLoaded(VehicleResources*) override { return true; }
    void WaitForRequests() override {}
    void UnloadAndFree(VehicleResources*) override { ++unloads; }
    bool GetPlayerPosition(Vec4&) override { return false; }
};

} // namespace

TEST(EntityData, CarPositionsSpawnBelow200AndRemoveBeyond250)
{
    // The distances form a hysteresis: 210 is too far to spawn and 199 requests the car, then 210
    // and 250 keep it and 251 drops it. Between the two limits the answer depends on what happened
    // before.
    DataEntityRead read("CARP", testsupport::WriteCarPositionPayload(1203, 5), 24, "CarPos01");
    auto* carPos = read.As<EntityCarPlayer>();
    ASSERT_NE(carPos, nullptr);
    EXPECT_EQ(carPos->carId, 1203);
    EXPECT_EQ(carPos->Tag(), 5u);

    // Declared before the brand-car object that holds its address, so it is destroyed after it.
    DataBrandServices services;
    GSBrandCar brandCars(&services);
    CarState player;
    read.service.localPlayer.carState = &player;
    // Lets the distance test run although the player's car is not set up as drivable; the end of
    // the test clears the flag to show the opposite.
    gMapScreenshotsRunning = true;
    // Set by hand, since Instantiate, which would choose the kind from the tag and the database,
    // is not called here.
    carPos->kind = EntityCarPlayer::kKindBrand;

    const auto updateAt = [&](float distance) {
        // The height of 40 matters: measured from the origin, z = 199 would be about 203 away in a
        // straight line and z = 250 about 253. The expected results fit a distance that leaves
        // height out.
        player.motion.worldTransform.row[3] = Vec4{0.0f, 40.0f, distance, 1.0f};
        carPos->Update(nullptr, 0.016f, 0.0);
    };
    updateAt(210.0f);
    EXPECT_FALSE(carPos->brandCarRequested);
    updateAt(199.0f);
    EXPECT_TRUE(carPos->brandCarRequested);
    EXPECT_EQ(services.loads, 1);
    // Beyond the spawn limit again, but the car already requested must stay.
    updateAt(210.0f);
    updateAt(250.0f);
    EXPECT_TRUE(carPos->brandCarRequested);
    updateAt(251.0f);
    EXPECT_FALSE(carPos->brandCarRequested);
    EXPECT_EQ(services.unloads, 1);

    // Without a drivable player car (and no screenshots) the distance is not tested.
    gMapScreenshotsRunning = false;
    // 10 is far inside the spawn distance, so a missing request can come from the closed gate
    // alone.
    updateAt(10.0f);
    EXPECT_FALSE(carPos->brandCarRequested);
}

TEST(EntityData, CarPositionKindsFollowTheTagAndTheDatabaseCar)
{
    GSDatabase database;
    // The global points at a local object, so it is cleared below, ahead of the first ASSERT that
    // could leave the test early.
    gpDatabase = &database;
    DataEntityRead missing("CARP", testsupport::WriteCarPositionPayload(77, 5), 24);
    missing.entity->Instantiate();
    // A car the database does not have (or without a brand) parks as an ordinary AI car.
    EXPECT_EQ(missing.As<EntityCarPlayer>()->kind, EntityCarPlayer::kKindParked);
    // Same car id and same empty database as above; just the tag differs, 3 against 5, so the tag
    // alone accounts for kKindNone.
    DataEntityRead marker("CARP", testsupport::WriteCarPositionPayload(77, 3), 24);
    marker.entity->Instantiate();
    EXPECT_EQ(marker.As<EntityCarPlayer>()->kind, EntityCarPlayer::kKindNone);
    gpDatabase = nullptr;

    // A copy's car id waits for attribute 1.
    std::unique_ptr<Entity> copy(missing.entity->Clone());
    auto* copied = dynamic_cast<EntityCarPlayer*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The live id starts at 0 in the copy, while RecordCarId still reads 77 from the record.
    EXPECT_EQ(copied->carId, 0);
    EXPECT_EQ(copied->RecordCarId(), 77u);
    EXPECT_EQ(copied->AttributeOp(0, kAttributeCount, nullptr), 2);
}

TEST(EntityData, AnimationSetsKeepPresentEntriesAndFindTheFirstId)
{
    // Id 4 appears twice with different keys, id 9 has a zero key, and the key of id 5 has bits in
    // its high word alone, which is where the two versions disagree.
    const std::vector<std::pair<int32_t, uint64_t>> entries = {
        {4, 0x1111}, {9, 0}, {4, 0x2222}, {5, 0xABCD00000000ull}};
    for (uint32_t version : {15u, 16u}) {
        DataEntityRead read("ANMS", testsupport::WriteAnmSetPayload(entries, version), version);
        auto* set = read.As<EntityAnmSet>();
        ASSERT_NE(set, nullptr) << version;
        ASSERT_EQ(set->entries.size(), 4u);
        const EntityAnmSet::Entry* first = set->FindEntry(4);
        ASSERT_NE(first, nullptr);
        // Comparing addresses proves that the first of the two entries with id 4 was returned.
        EXPECT_EQ(first, &set->entries[0]);
        EXPECT_EQ(first->key, 0x1111u);
        EXPECT_FALSE(set->FindEntry(9)->present) << version;
        // From version 16 on a key with a zero low word is absent; before, any listed key is.
        EXPECT_EQ(set->FindEntry(5)->present, version < 16) << version;
        EXPECT_EQ(set->FindEntry(6), nullptr);
        set->ResolveReferences(nullptr, 0);
        EXPECT_EQ(set->FindEntry(9)->animation, nullptr);
    }
    // A count the record cannot hold is refused, not allocated.
    std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F};
    // The four bytes read as a little-endian count of 2147483647 with no entries behind it.
    EXPECT_EQ(DataEntityRead("ANMS", huge, 16).entity, nullptr);
}

TEST(EntityData, RecordOnlyEntitiesReadTheirValues)
{
    DataEntityRead pnj("CPNJ", testsupport::WritePnjPayload("Hostess_cfg"), 24, "Hostess");
    ASSERT_NE(pnj.As<EntityPnj>(), nullptr);
    EXPECT_STREQ(pnj.As<EntityPnj>()->configurationName, "Hostess_cfg");
    EXPECT_STREQ(pnj.entity->GetTypeName(), "pnj");

    DataEntityRead shop("SHDA", testsupport::WriteShopDataPayload(0x10, 0x20, {0x30, 0x40}), 24);
    auto* shopData = shop.As<EntityShopData>();
    ASSERT_NE(shopData, nullptr);
    // The keys must be checked before ResolveReferences, which overwrites the slots in place:
    // entitySlot holds 0x20 here and null afterwards.
    EXPECT_EQ(LoadReferenceSlot(shopData->pathSlot), 0x10u);
    EXPECT_EQ(LoadReferenceSlot(shopData->entitySlot), 0x20u);
    EXPECT_EQ(ReferenceListCount(shopData->entityList), 2u);
    // Nothing resolves: every slot becomes null.
    shopData->ResolveReferences(nullptr, 0);
    EXPECT_EQ(ResolvedReference<void>(shopData->entitySlot), nullptr);

    DataEntityRead pedestrian("PDRS", testsupport::WritePedestrianResourcesPayload(0xFEED, 3), 24, "PedRes");
    auto* resources = pedestrian.As<EntityPedestrianResources>();
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->hashcode, 0xFEEDu);
    EXPECT_EQ(resources->value, 3u);
    LogLines log;
    resources->ResolveReferences(nullptr, 0);
    // The message contains the entity's name, which comes from the record name passed to the
    // constructor above.
    EXPECT_EQ(log.Count("Ressource not found for the scenaric pedestrian PedRes, check scenaric_pedestrian.bnk"), 1);
}
