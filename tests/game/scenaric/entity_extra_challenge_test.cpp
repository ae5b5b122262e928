// Extra challenges: the shared payload and each kind's own (texts for brand conditions), the
// vehicle conditions and filter, the trigger's events, availability, the launch, and the
// transporter's marker.
#include "game/gm_base.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "krv_instance.h"
#include "player_data/challenge_states.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;
using testsupport::ExtraChallengeSpec;
using testsupport::VehicleConditionSpec;

namespace {

// Builds entity records in memory, reads them back as extra challenges and checks the fields, then
// drives bare challenge objects through vehicle checks, trigger frames, a launch and marker
// positions. ChallengeRead serves the payload tests: it sets the format version, writes a record
// around the given payload and keeps the bytes next to the entity read from them. Members are
// destroyed in reverse order, so the entity goes before its bytes and the service. The other tests
// swap global state (car lookup, challenge states, hooks, game mode) and must put it back, or it
// would reach later tests.
struct ChallengeRead {
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    // The array reference takes exactly four characters plus the terminator, so a code of another
    // length does not compile.
    ChallengeRead(const char (&code)[5], const std::vector<uint8_t>& payload)
    {
        // Set before the read and equal to the version given to the writer, so both sides agree on
        // the layout.
        service.formatVersion = 24;
        EntityRecordSpec spec;
        spec.name = "Challenge01";
        spec.typeCode = EntityTypeCode(code);
        bytes = testsupport::WriteEntityRecordWith(spec, payload, 24);
        // Holds null when the reader refuses the record, which the cut payload below relies on.
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
    template <typename T>
    T* As() const
    {
        // Gives null both for a refused record and for an entity of another kind, hence the
        // ASSERT_NE after each use.
        return dynamic_cast<T*>(entity.get());
    }
};

// Each field gets its own value, so a reader that swaps two of them fails an expectation.
ExtraChallengeSpec ChallengeSample()
{
    ExtraChallengeSpec s;
    s.word = 9;
    s.startPosition[0] = 5.0f;
    s.startPosition[2] = -3.0f;
    s.targetPosition[1] = 2.0f;
    s.triggerKey = 0x77;
    s.triggerWord = 3;
    return s;
}

// The car the challenges look up: a category per car id.
uint32_t gChallengeCategory = 0;
// Accepts any id and echoes it; only the category varies, through the global, so a test can change
// it between calls while the lookup stays installed.
bool ChallengeTestCar(uint32_t carId, ExtraChallengeCar& out)
{
    out.carId = carId;
    out.category = gChallengeCategory;
    out.brand = "Dauer";
    out.name = "Dauer 962";
    return true;
}

} // namespace

TEST(EntityExtraChallenge, EachKindReadsItsPayload)
{
    // The two shapes of condition: kind 2 is matched by its text, kind 1 by its number.
    const VehicleConditionSpec brand{2, 0, "Dauer"}, group{1, 4, ""};
    {
        ChallengeRead read("HIHI", testsupport::WriteHitchHikerPayload(ChallengeSample(), 1, "Harbour", brand, 0xD1));
        auto* hiker = read.As<EntityHitchHiker>();
        ASSERT_NE(hiker, nullptr);
        EXPECT_STREQ(hiker->GetTypeName(), "HitchHiker");
        EXPECT_EQ(hiker->challengeWord, 9u);
        EXPECT_EQ(hiker->triggerKey, 0x77u);
        EXPECT_EQ(hiker->triggerWord, 3u);
        EXPECT_FLOAT_EQ(hiker->targetTransform.row[3].y, 2.0f);
        // GetTargetPosition reports the 5 given as the start position, while targetTransform holds
        // the separate target position.
        EXPECT_FLOAT_EQ(hiker->GetTargetPosition().x, 5.0f);
        EXPECT_STREQ(hiker->GetChallengeText(), "Harbour");
        EXPECT_EQ(hiker->conditionKind, 2u);
        EXPECT_STREQ(hiker->conditionText, "Dauer");
        EXPECT_EQ(hiker->destinationKey, 0xD1u);
    }
    {
        ChallengeRead read("HIHI", testsupport::WriteHitchHikerPayload(ChallengeSample(), 1, "Bay", group, 0xD2));
        auto* hiker = read.As<EntityHitchHiker>();
        ASSERT_NE(hiker, nullptr);
        EXPECT_EQ(hiker->conditionValue, 4u);
        // A numeric condition leaves the text pointer null rather than pointing at an empty
        // string. The destination key checked next ends the payload, so it reads correctly only if
        // the condition before it took the right number of bytes.
        EXPECT_EQ(hiker->conditionText, nullptr);
        EXPECT_EQ(hiker->destinationKey, 0xD2u);
    }
    // Runs both condition shapes, since the key behind them must be found whether or not a text
    // was given.
    for (const VehicleConditionSpec& condition : {brand, group}) {
        ChallengeRead read("SHOG", testsupport::WriteShoppingGirlPayload(ChallengeSample(), "Mall", condition, 0xE1));
        auto* shopper = read.As<EntityShoppingGirl>();
        ASSERT_NE(shopper, nullptr);
        EXPECT_STREQ(shopper->GetTypeName(), "ShoppingGirl");
        EXPECT_STREQ(shopper->GetChallengeText(), "Mall");
        EXPECT_EQ(shopper->conditionKind, condition.kind);
        EXPECT_EQ(shopper->destinationKey, 0xE1u);
    }
    {
        ChallengeRead read("CVOY", testsupport::WriteConvoyPayload(ChallengeSample(), 2, "Lead", "Driver2"));
        auto* convoy = read.As<EntityConvoy>();
        ASSERT_NE(convoy, nullptr);
        EXPECT_STREQ(convoy->GetChallengeText(), "Lead");
        EXPECT_EQ(convoy->convoyWords[6], 7u);
        // The sample's word is 9, yet the convoy keeps 0: this kind does not take the shared word
        // from its payload.
        EXPECT_EQ(convoy->challengeWord, 0u);
    }
    {
        ChallengeRead read("TRAN", testsupport::WriteTransporterPayload(ChallengeSample(), "Airport", "Second", group, 0xF1));
        auto* transporter = read.As<EntityTransporter>();
        ASSERT_NE(transporter, nullptr);
        EXPECT_STREQ(transporter->GetChallengeText(), "Airport");
        EXPECT_EQ(transporter->words[1], 22u);
        EXPECT_EQ(transporter->conditionValue, 4u);
        EXPECT_EQ(transporter->destinationKey, 0xF1u);
    }
    // A payload cut inside the destination key refuses the record.
    std::vector<uint8_t> cut = testsupport::WriteHitchHikerPayload(ChallengeSample(), 1, "Bay", group, 0xD2);
    // The key is the last field, so dropping four bytes leaves everything before it intact. The
    // reader must still return null instead of a partly filled entity.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(ChallengeRead("HIHI", cut).entity, nullptr);
}

TEST(EntityExtraChallenge, VehicleConditionsAndTheCarFilter)
{
    GSPlayerData playerData;
    GarageSlot slot;
    // AcceptsVehicle is given no car, so it judges the one in the current slot; kind 3 below
    // matches exactly this id.
    slot.SetCarIdValue(1500);
    playerData.SetCurrentCarSlot(&slot);
    EntityExtraChallenge::carLookup = &ChallengeTestCar;
    EntityHitchHiker hiker;
    // With this category, kind 1 accepts value 3 and refuses 2. After the change to 12345 the same
    // value 3 is refused too, so the answer follows the looked-up category and not the car id.
    gChallengeCategory = 76900264;
    EXPECT_TRUE(hiker.AcceptsVehicle(1, 3));
    EXPECT_FALSE(hiker.AcceptsVehicle(1, 2));
    // The brand comparison ignores case: "DAUER" matches the lookup's "Dauer".
    EXPECT_TRUE(hiker.AcceptsVehicleText(2, "DAUER"));
    EXPECT_FALSE(hiker.AcceptsVehicleText(2, "Other"));
    EXPECT_TRUE(hiker.AcceptsVehicle(3, 1500));
    gChallengeCategory = 12345;
    EXPECT_FALSE(hiker.AcceptsVehicle(1, 3));

    // A zeroed header carrying only the type code stands in for a read record, because this hiker
    // was constructed directly.
    uint8_t record[EntityRecordHeader::kSizeFromVersion5] = {};
    const uint32_t code = EntityCodeOf("HIHI");
    std::memcpy(record, &code, 4);
    hiker.record = record;
    struct Case {
        uint32_t kind, value, category, flags;
    } cases[] = {
        {1, 9, 0, 912 + 64 + 0x7F000},
        {1, 2, 0, 912 + 64 + 0x4000},
        {3, 1500, 77800264, 912 + 64 + 0x100000},
        {3, 1500, 42, 912 + 64 + 0x7F000},
        {0, 0, 0, 912 + 64 + 0x7F000},
    };
    for (const Case& c : cases) {
        hiker.conditionKind = c.kind;
        hiker.conditionValue = c.value;
        gChallengeCategory = c.category;
        ExtraChallengeVehicleFilter filter;
        hiker.GetVehicleFilter(filter);
        EXPECT_EQ(filter.first, 1u);
        EXPECT_EQ(filter.flags, c.flags) << c.kind << " " << c.value;
    }
    // A flagged challenge swaps bit 64 for bit 32; the mask 96 covers both, so the test also
    // proves that 64 is gone.
    gPlayerChallengeStates.states = {PlayerChallengeStates::kFlagged};
    ExtraChallengeVehicleFilter filter;
    hiker.GetVehicleFilter(filter);
    EXPECT_EQ(filter.flags & 96u, 32u);
    gPlayerChallengeStates.states.clear();

    // The condition texts: a missing database text reads the fixed error text; a car its name,
    // cut at the capacity.
    char text[16];
    // The expected text has fifteen characters, so with its terminator it exactly fills the
    // buffer.
    hiker.GetVehicleConditionText(0, 0, nullptr, text, sizeof text, false);
    EXPECT_STREQ(text, "TEXT NOT FOUND ");
    hiker.GetVehicleConditionText(1, 2, nullptr, text, sizeof text, false);
    EXPECT_STREQ(text, "");
    // A capacity of 6 leaves room for five characters and the terminator, so "Dauer 962" ends
    // after "Dauer".
    hiker.GetVehicleConditionText(3, 1500, nullptr, text, 6, false);
    EXPECT_STREQ(text, "Dauer");
    hiker.GetVehicleConditionText(3, 1500, nullptr, text, sizeof text, false);
    EXPECT_STREQ(text, "Dauer 962");
    // The hiker was declared before the record array and outlives it, so the pointer is cleared
    // before the array goes away.
    hiker.record = nullptr;
    EntityExtraChallenge::carLookup = nullptr;
}

namespace {

struct ChallengeEvents {
    std::vector<int32_t> events;
};

} // namespace

TEST(EntityExtraChallenge, DrivingThroughTheTriggerSendsSixWhileInsideThenSevenOnce)
{
    GSScenaric service;
    const EntityMechanismHooks saved = gEntityMechanismHooks;
    // The lambda captures nothing; it finds its recorder through the context pointer that Update
    // passes on.
    gEntityMechanismHooks.handleMessage = [](void* context, void*, int32_t type, int32_t*) {
        static_cast<ChallengeEvents*>(context)->events.push_back(type);
        return true;
    };
    CarState car;
    service.localPlayer.carState = &car;
    EntityVolume trigger;
    trigger.shape = EntityVolume::kShapeSphere;
    EntityHitchHiker hiker;
    hiker.triggerVolume = &trigger;
    ChallengeEvents context;
    // Moves the car first and then runs one update, so each call is one frame judged at the new
    // position.
    auto frame = [&](float x) {
        car.motion.worldTransform.row[3] = {x, 0.0f, 0.0f, 1.0f};
        hiker.Update(&context, 0.02f, 0.0);
    };
    // At 5 the car is outside and nothing is sent. 0, 0.5 and 0.9 lie inside the sphere and send 6
    // each, 3 is the first frame outside and sends 7, and 4 sends nothing more.
    for (float x : {5.0f, 0.0f, 0.5f, 0.9f, 3.0f, 4.0f})
        frame(x);
    EXPECT_EQ(context.events, (std::vector<int32_t>{6, 6, 6, 7}));
    EXPECT_TRUE(hiker.IsAvailable());

    // Completed: never an event, and not available; the lock does the same.
    context.events.clear();
    gPlayerChallengeStates.states = {PlayerChallengeStates::kCompleted};
    frame(0.0f);
    EXPECT_FALSE(hiker.IsAvailable());
    // Cleared before the lock is set, so that the lock alone accounts for the second refusal.
    gPlayerChallengeStates.states.clear();
    gPlayerChallengeStates.lock = true;
    frame(0.0f);
    EXPECT_FALSE(hiker.IsAvailable());
    gPlayerChallengeStates.lock = false;
    EXPECT_TRUE(context.events.empty());

    // The service outlives the car on the stack, so its pointer is dropped first.
    service.localPlayer.carState = nullptr;
    gEntityMechanismHooks = saved;
}

TEST(EntityExtraChallenge, LaunchStartsTheMissionMode)
{
    EngineInstance engine{nullptr, 0};
    GSScenaric service;
    GameMode mode;
    // The mode is a local, so the global pointer is reset at the end of the test.
    gpGameMode = &mode;
    EntityShoppingGirl shopper;
    shopper.Launch();
    // The name is compared exactly, with its single P.
    EXPECT_STREQ(service.extraMissionName, "SHOPING");
    EXPECT_EQ(service.extraMissionKind, 3);
    EXPECT_EQ(service.extraMissionCode, 0x01020304u);
    EXPECT_EQ(service.currentExtraChallenge, &shopper);
    EXPECT_EQ(engine.GetActiveGameMode(), 5);
    gpGameMode = nullptr;
}

TEST(EntityTransporter, TheMarkerLiesTwoMetresAheadOnTheGround)
{
    EntityTransporter transporter;
    // The forward row is tilted upwards. Dropping its y leaves (0, 0, 0.8), which is scaled back
    // to length 1 and doubled, so z goes from 20 to 22; without the rescaling it would reach only
    // 21.6. The height stays that of the transporter.
    transporter.world.row[2] = {0.0f, 0.6f, 0.8f, 0.0f};
    transporter.world.row[3] = {10.0f, 1.0f, 20.0f, 1.0f};
    Vec4 marker = transporter.GetMarkerPosition();
    EXPECT_FLOAT_EQ(marker.x, 10.0f);
    EXPECT_FLOAT_EQ(marker.y, 1.0f);
    EXPECT_FLOAT_EQ(marker.z, 22.0f);
    // Facing straight up: its own position.
    transporter.world.row[2] = {0.0f, 1.0f, 0.0f, 0.0f};
    // Flattening this direction leaves length zero, so there is nothing to normalise and no offset
    // is added.
    marker = transporter.GetMarkerPosition();
    EXPECT_FLOAT_EQ(marker.x, 10.0f);
    EXPECT_FLOAT_EQ(marker.z, 20.0f);
    // The others mark their own position.
    EntityConvoy convoy;
    convoy.world.row[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    EXPECT_FLOAT_EQ(convoy.GetMarkerPosition().z, 3.0f);
}
