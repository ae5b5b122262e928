// The extra challenges of a mission over a game of the test's own: the race parameters they
// set, the police switch, the transporter's fee, the road snap, the outcome cinematics and
// the player's own car given back.
#include "game/mission/mission_extra_challenge.h"
#include "../../ai/road_network_fixture.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"
#include "support/road_network_writer.h"

#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity.h"
#include "game/vehicle/car_state.h"
#include "support/extra_challenge_world.h"
#include "support/memory_bank_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An entity of the type code (its record holds only the code).
struct ExtraEntity {
    uint8_t header[EntityRecordHeader::kSize] = {};
    Entity entity;
    explicit ExtraEntity(uint32_t code)
    {
        std::memcpy(header, &code, 4);
        entity.record = header;
    }
};

} // namespace

TEST(MissionExtraChallenge, TheTermsBecomeRaceParametersAndThePoliceSwitchIsRestored)
{
    struct Case {
        uint32_t code;
        float limit;
        uint32_t allowance;
        float chcd, timg, pecr, offr;
        uint8_t policeSwitch;
    };
    const Case cases[] = {
        {MechTag("HIHI"), 12.5f, 150, 1, 12500, 1500, 1, 1},
        {MechTag("SHOG"), 0.0f, 20, 0, 0, 200, 1, 1},
        {MechTag("CVOY"), 0.0f, 150, 0, 0, 1500, 1, 0},
        {MechTag("TRAN"), 30.0f, 0, 1, 30000, -1, 0, 1},
    };
    for (const Case& c : cases) {
        testsupport::ExtraChallengeWorld world;
        world.terms.timeLimit = c.limit;
        world.terms.allowance = c.allowance;
        world.terms.persona = 2;
        ExtraEntity e(c.code);
        gPoliceInfringementSwitch = 7;
        MissionExtraChallenge challenge(nullptr);
        challenge.Setup(nullptr, &e.entity);
        const std::string what(reinterpret_cast<const char*>(e.header), 4);
        EXPECT_EQ(world.parameters[MechTag("ChCD")], c.chcd) << what;
        EXPECT_EQ(world.parameters[MechTag("timG")], c.timg) << what;
        EXPECT_EQ(world.parameters[MechTag("offR")], c.offr) << what;
        EXPECT_EQ(world.parameters[MechTag("CCol")], c.offr) << what;
        if (c.pecr >= 0) {
            EXPECT_EQ(world.parameters[MechTag("PeCr")], c.pecr) << what;
        }
        // Police and traffic at their free level, the police enabled.
        EXPECT_EQ(world.parameters[MechTag("cops")], -1.0f) << what;
        EXPECT_EQ(world.parameters[MechTag("trat")], -1.0f) << what;
        EXPECT_EQ(world.policeDisabled, 0) << what;
        challenge.Start();
        EXPECT_EQ(gPoliceInfringementSwitch, c.policeSwitch) << what;
        challenge.Stop();
        EXPECT_EQ(gPoliceInfringementSwitch, 7) << what;
        EXPECT_FALSE(challenge.Active());
    }
    gPoliceInfringementSwitch = 1;
}

// A challenge whose terms cannot be read writes no allowance: the penalty keeps its own limit
// instead of failing the challenge on its first frame with 0.
TEST(MissionExtraChallenge, WithoutTermsTheAllowanceIsNotWritten)
{
    for (const uint32_t code : {MechTag("HIHI"), MechTag("SHOG"), MechTag("CVOY")}) {
        testsupport::ExtraChallengeWorld world;
        world.termsKnown = false;
        ExtraEntity e(code);
        MissionExtraChallenge challenge(nullptr);
        challenge.Setup(nullptr, &e.entity);
        EXPECT_EQ(world.parameters.count(MechTag("PeCr")), 0u);
        EXPECT_EQ(world.parameters[MechTag("offR")], 1.0f);
    }
}

TEST(MissionExtraChallenge, TheTransporterPaysATenthOfItsGoodsAtEveryStart)
{
    testsupport::ExtraChallengeWorld world;
    world.terms.goodsValue = 2345;
    Entity goodsTemplate;
    world.terms.goodsTemplate = &goodsTemplate;
    ExtraEntity e(MechTag("TRAN"));
    MissionExtraChallenge challenge(nullptr);
    challenge.Setup(nullptr, &e.entity);
    EXPECT_EQ(challenge.goods, &world.goods);
    challenge.Start();
    challenge.StopCinematics(); // a restart
    challenge.Start();
    EXPECT_EQ(world.fees, (std::vector<int32_t>{234, 234}));
    EXPECT_EQ(world.money, 1000 - 2 * 234);
    challenge.Stop();
    EXPECT_EQ(challenge.goods, nullptr);
    EXPECT_NE(std::find(world.events.begin(), world.events.end(), "goods destroyed"), world.events.end());
}

TEST(MissionExtraChallenge, TheSnapKeepsPlacementsOffTheRoadsEnds)
{
    EXPECT_FLOAT_EQ(MissionSnapParameter(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(MissionSnapParameter(1.0f), 0.9f);
    EXPECT_FLOAT_EQ(MissionSnapParameter(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(MissionSnapParameter(0.99f), 0.99f);
}

TEST(MissionExtraChallenge, ALostHitchHikerPlaysItsOutroThenLoopsTheSecond)
{
    testsupport::ExtraChallengeWorld world;
    for (const char* name : {"C_LOOSE_HH", "C_LOOSE_L"})
        world.cinematics[name] = std::make_unique<EntityCinematic>();
    world.terms.allowance = 10;
    ExtraEntity e(MechTag("HIHI"));
    MissionExtraChallenge challenge(nullptr);
    challenge.Setup(nullptr, &e.entity);
    EXPECT_EQ(world.acquiredKind, 7);
    EXPECT_EQ(world.personaSet, 0);
    challenge.Start();
    // Penalties reach the passenger, who may keep the car driving while speaking.
    EXPECT_TRUE(challenge.OnPenalty(0.5f, 0.25f));
    EXPECT_EQ(world.reactions, std::vector<float>{0.25f});
    world.speaking = true;
    EXPECT_TRUE(challenge.IsPassengerSpeaking());
    world.speaking = false;

    challenge.End(false);
    EXPECT_EQ(world.asked, (std::vector<std::string>{"C_LOOSE_HH", "C_LOOSE_L"}));
    EXPECT_TRUE(challenge.IsOutroPlaying());
    EXPECT_TRUE(world.startFreeze);
    EXPECT_EQ(world.resets, std::vector<int32_t>{2}); // parked cars stay
    EXPECT_FALSE(challenge.restoreCar);
    EXPECT_EQ(challenge.outroMain->listener, &challenge);
    // Other events and other cinematics change nothing.
    EXPECT_FALSE(challenge.OnCinematicEvent(CinematicPlayer::kEventStarted, challenge.outroMain));
    EXPECT_TRUE(challenge.OnCinematicEvent(CinematicPlayer::kEventStopped, challenge.outroSecond));
    EXPECT_TRUE(challenge.IsOutroPlaying());
    EXPECT_TRUE(challenge.OnCinematicEvent(CinematicPlayer::kEventStopped, world.cinematics["C_LOOSE_HH"].get()));
    EXPECT_FALSE(challenge.IsOutroPlaying());
    EXPECT_TRUE(world.cinematics["C_LOOSE_L"]->loop);
    EXPECT_EQ(world.cinematics["C_LOOSE_L"]->listener, &challenge);
    challenge.Stop();
    EXPECT_FALSE(world.startFreeze);
    EXPECT_EQ(challenge.passenger, nullptr);
}

TEST(MissionExtraChallenge, AfterAConvoyWonOrLostTheOwnCarStandsAtTheStartOnTheFirstLane)
{
    for (const bool won : {true, false}) {
        testsupport::ExtraChallengeWorld world;
        CarState car;
        world.playerCar = &car;
        world.terms.convoy.carId = 2001;
        ExtraEntity e(MechTag("CVOY"));
        Entity start;
        start.world.row[3] = Vec4{100.0f, 5.0f, 40.0f, 1.0f};
        MissionExtraChallenge challenge(nullptr);
        challenge.Setup(nullptr, &e.entity);
        EXPECT_EQ(world.events, (std::vector<std::string>{"temporary 2001", "despawn"}));
        challenge.startCheckpoint = &start;
        challenge.Start();
        world.events.clear();
        // Without its cinematics the car is given back at the end, before the stop.
        challenge.End(won);
        EXPECT_FALSE(challenge.IsOutroPlaying());
        ASSERT_GE(world.events.size(), 3u) << won;
        EXPECT_EQ(world.events[0], "own car");
        EXPECT_EQ(world.events[1], "despawn");
        EXPECT_EQ(world.events[2], won ? "spawn" : "spawn at");
        EXPECT_TRUE(world.placed) << won;
        EXPECT_FLOAT_EQ(world.placedAt.row[3].x, 102.0f) << "the start's first lane";
        EXPECT_FLOAT_EQ(world.worldStart.row[3].z, 40.0f);
        EXPECT_TRUE(challenge.restoreCar);
        challenge.Stop();
        EXPECT_FLOAT_EQ(world.placedAt.row[3].x, 102.0f);
    }
}

// The game's own passenger hooks drive the real talking passengers: the persona picks the
// voice type of the right class, a penalty may make it speak, the busy flag is the channel's.
TEST(MissionExtraChallenge, ThePassengerHooksSetTheVoiceSpeakAndReportTheChannel)
{
    testsupport::ExtraChallengeWorld world;
    MissionExtraChallengeWorld& hooks = world;
    testsupport::MemoryBankFiles files;
    files.acceptAsync = false;
    EntityAvatarHitchHiker hiker;
    EntityAvatarShoppingGirl girl;
    hiker.voice.bank.files = &files;
    girl.voice.bank.files = &files;

    hooks.MissionExtraChallengeWorld::SetPersona(&hiker, MechTag("HIHI"), 2);
    hooks.MissionExtraChallengeWorld::SetPersona(&girl, MechTag("SHOG"), 4);
    EXPECT_STREQ(hiker.voice.bank.typeName, "hippy");
    EXPECT_STREQ(girl.voice.bank.typeName, "foreign");
    hooks.MissionExtraChallengeWorld::SetPersona(&hiker, MechTag("SHOG"), 1);
    EXPECT_STREQ(hiker.voice.bank.typeName, "hippy") << "a code of the other class leaves it";

    // x = 0 never speaks (the draw is below 1) but saves up; x = 1 always speaks.
    hooks.MissionExtraChallengeWorld::ReactToPenalty(&hiker, MechTag("HIHI"), 0.0f);
    EXPECT_GT(hiker.voice.accumulator, 0.0f);
    hooks.MissionExtraChallengeWorld::ReactToPenalty(&hiker, MechTag("HIHI"), 1.0f);
    EXPECT_FLOAT_EQ(hiker.voice.accumulator, 0.0f);
    EXPECT_EQ(hiker.voice.counters[0] + hiker.voice.counters[1] + hiker.voice.counters[2] + hiker.voice.counters[3],
              1u);
    hooks.MissionExtraChallengeWorld::ReactToPenalty(&girl, MechTag("SHOG"), 1.0f);
    EXPECT_EQ(girl.voice.counters[0] + girl.voice.counters[1] + girl.voice.counters[2] + girl.voice.counters[3], 1u);

    EXPECT_FALSE(hooks.MissionExtraChallengeWorld::IsSpeaking(&girl));
    girl.voice.channel.playing = true;
    EXPECT_TRUE(hooks.MissionExtraChallengeWorld::IsSpeaking(&girl));
    girl.commentIndex = 1;
    hooks.MissionExtraChallengeWorld::ResetVoice(&girl);
    EXPECT_FALSE(hooks.MissionExtraChallengeWorld::IsSpeaking(&girl));
    EXPECT_EQ(girl.commentIndex, -1);
    EXPECT_EQ(girl.voice.counters[0] + girl.voice.counters[1] + girl.voice.counters[2] + girl.voice.counters[3], 0u);
    hooks.MissionExtraChallengeWorld::ResetVoice(nullptr);
    EXPECT_FALSE(hooks.MissionExtraChallengeWorld::IsSpeaking(nullptr));
}

// The road snap of a challenge's places searches every road: in a career that has driven none,
// a place half way along a road of the grid still lands on that road.
TEST(MissionExtraChallenge, TheRoadSnapFindsItsRoadInACareerThatHasDrivenNone)
{
    BoundRoadImages images(testsupport::WriteRoadNetwork(testsupport::GridNetwork(3, 3)));
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    SavedRoadDiscovery nothingDriven;
    const SavedRoadDiscovery* savedCareer = SavedRoadDiscovery::Current();
    SavedRoadDiscovery::SetCurrent(&nothingDriven);
    MissionExtraChallengeWorld world;
    Matrix44 m;
    m.row[3] = Vec4{302.0f, 0.0f, 250.0f, 1.0f}; // beside the road from (300, 200) to (300, 300)
    const bool snapped = world.SnapToRoad(m);
    SavedRoadDiscovery::SetCurrent(savedCareer);
    ASSERT_TRUE(snapped);
    EXPECT_NEAR(m.row[3].x, 300.0f, 6.0f);
    EXPECT_NEAR(m.row[3].z, 250.0f, 1.0f);
    // Facing along the road (north or south).
    EXPECT_NEAR(std::abs(m.row[2].z), 1.0f, 1e-3f);
}
