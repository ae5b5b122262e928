// The offline race session: participants from the race's opponent table, their cars loaded,
// placed on the grid and handed to the pool, the commands of the mechanism, the race events,
// elimination and the release.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/game_session_offline.h"
#include "ai/ai_vehicle.h"
#include "player_data/user_profile.h"
#include "race_cars_fixture.h"
#include "support/ai_pool_cars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Drives an offline race session from install to release against fakes: two global hook functions
// hand it a hand-built opponent table and grid places, and a fake car loader finishes its loads
// only when told. Install creates the participants and starts the loads, and spawn is asked again
// until it answers 1, after which each opponent has a car and an AI vehicle in the pool. The hooks
// share the globals below with the tests, so a test changes what the next install sees by writing
// to them. The fixture releases the session before it takes the hooks and the player's physics
// vehicle away.
uint8_t gSessionTable[8 + 8 * 16 + 4];
int32_t gSessionDefinitionOpponents = 4;
int32_t gSessionGridCount = 0;

// Copies the bytes with memcpy because the table is a plain byte array, which promises no
// alignment for an int32_t. The offset is in bytes and is not checked against the table's 140.
void SessionWrite(uint32_t at, int32_t v) { std::memcpy(gSessionTable + at, &v, 4); }

// A table of two entries: the player's (car 11, paint 3, bot 0), then car 22, paint 4, bot 5.
void SessionTwoEntries()
{
    // Clearing first leaves the first word of each entry, and the six entries after the two filled
    // ones, at zero.
    std::memset(gSessionTable, 0, sizeof gSessionTable);
    const int32_t entries[2][3] = {{11, 3, 0}, {22, 4, 5}};
    // The three fields follow the entry's first word: for entry 1 the bot lands at 8 + 16 + 4 + 8
    // = byte 36.
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t f = 0; f < 3; ++f)
            SessionWrite(8 + e * 16 + 4 + f * 4, entries[e][f]);
    // The entry count stands behind all eight entry places, at byte 136, and not behind the last
    // entry in use.
    SessionWrite(8 + 8 * 16, 2);
}

// Hands out the address of the global table, not a copy, and reads the opponent count anew at each
// call, so a changed global takes effect at the next install.
bool SessionFacts(const void*, AiRaceFacts* out)
{
    out->missionKind = 3;
    out->definitionOpponents = gSessionDefinitionOpponents;
    out->opponentTable = gSessionTable;
    return true;
}

// Slot i of n stands at x = 10 i.
bool SessionGrid(const void*, int32_t slot, int32_t count, Matrix44* out)
{
    // Keeps the count the session passed, so that a test can tell whether the local player was
    // counted in.
    gSessionGridCount = count;
    *out = Matrix44{};
    out->row[3] = Vec4{10.0f * float(slot), 0.0f, 50.0f, 1.0f};
    return true;
}

// Knows bot 5 alone, the one in the table's second entry. For another id it returns false and
// leaves both outputs as they were.
class OneBotRow : public AiBotRows {
public:
    bool Find(int32_t botId, const char*& name, uint32_t& category) const override
    {
        if (botId != 5)
            return false;
        name = "Marco";
        category = 0;
        return true;
    }
};

class RaceSessionTest : public RoadNetworkTest {
protected:
    RaceSessionTest()
    {
        // The network, the table and the hooks must be in place before the first install command,
        // which reads them.
        Bind(testsupport::GridNetwork(3, 1));
        SessionTwoEntries();
        gAiRaceSessionHooks.facts = SessionFacts;
        gAiRaceSessionHooks.gridPlacement = SessionGrid;
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
        player_->physicsVehicle = &playerPhysics_;
        // A race pointer that is not null is what makes install create participants; the last test
        // sets it to null and gets none.
        session_.race = &raceObject_;
    }
    ~RaceSessionTest() override
    {
        // The release comes first, while the hooks and the fake cars still exist. The first test
        // has already released by then, so the command has to bear being given twice.
        session_.Command(GameSession::kCommandRelease);
        // The player's car was lent a physics vehicle that is a member of this fixture, so the
        // pointer is cleared before that member dies.
        player_->physicsVehicle = nullptr;
        gAiRaceSessionHooks = AiRaceSessionHooks{};
        gAiConfig = AiConfig{};
        gpAiBotRows = nullptr;
        gSessionDefinitionOpponents = 4;
    }
    GameParticipantOffline& P(int32_t i) { return session_.participants[i]; }

    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    PhysicsVehicle playerPhysics_;
    CarState* player_ = nullptr;
    FakeRaceCars cars_;
    int raceObjectValue_ = 0;
    void* raceObject_ = &raceObjectValue_;
    // Declared last and so destroyed first, before the fake cars and the race object it points to.
    GameSessionOffline session_{&Ai()};
};

TEST_F(RaceSessionTest, TwoTableEntriesForFourOpponentsRepeatTheLastAndTheCarsReachTheGridAndThePool)
{
    OneBotRow rows;
    gpAiBotRows = &rows;
    EXPECT_EQ(session_.Command(153), 1);
    EXPECT_EQ(session_.Command(154), 0);
    EXPECT_EQ(session_.Command(157), 0);
    // Install answers with the number of participants: the local player and four opponents.
    ASSERT_EQ(session_.Command(GameSession::kCommandInstall), 5);
    EXPECT_EQ(session_.GetParticipantCount(), 5);
    EXPECT_EQ(session_.opponents, 4);
    EXPECT_EQ(session_.localPlayers, 1);
    // The grid is laid out for all five, so the player takes slot 0 and the opponents slots 1 to
    // 4.
    EXPECT_EQ(gSessionGridCount, 5);

    EXPECT_TRUE(P(0).isLocalPlayer);
    EXPECT_TRUE(P(0).GetSessionFlag());
    // The participant holds at most 31 characters of the profile's name, so the expected name is
    // cut likewise.
    EXPECT_EQ(std::string(P(0).GetName()), GetProfileList().ActiveName().substr(0, 31));
    EXPECT_EQ(P(0).carId, 11);
    EXPECT_EQ(P(0).paint, 3);
    EXPECT_EQ(P(0).driverId, 0);
    // Participant 1 has the table's second entry for its own; 2, 3 and 4 find no entry left and
    // take that one again.
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_FALSE(P(i).isLocalPlayer) << i;
        EXPECT_FALSE(P(i).GetSessionFlag()) << i;
        EXPECT_EQ(P(i).carId, 22) << i;
        EXPECT_EQ(P(i).paint, 4) << i;
        EXPECT_EQ(P(i).driverId, 5) << i;
        EXPECT_EQ(P(i).skill, 100) << i;
        EXPECT_EQ(P(i).index, i);
        EXPECT_STREQ(P(i).GetName(), "Marco");
        EXPECT_EQ(P(i).gridTransform.row[3].x, 10.0f * float(i));
    }

    // The loads of the four opponents (rims 0, stored 0, no flags, pack -1, async).
    ASSERT_EQ(cars_.records.size(), 4u);
    EXPECT_EQ(cars_.records[0]->carId, 22u);
    EXPECT_EQ(cars_.records[0]->rim, 0);
    EXPECT_EQ(cars_.records[0]->pack, UINT64_MAX);
    EXPECT_TRUE(cars_.records[0]->async);
    // Spawn is polled: it answers 0 while a load is pending and has to be given again later.
    EXPECT_EQ(session_.Command(GameSession::kCommandSpawn), 0) << "the banks are loading";
    EXPECT_TRUE(P(0).IsReady()) << "the player's car stands there already";
    EXPECT_EQ(P(0).GetCar(), player_);
    // Stands in for the asynchronous loads coming to their end; without it the next spawn would
    // still answer 0.
    cars_.FinishLoads();
    EXPECT_EQ(session_.Command(GameSession::kCommandSpawn), 1);
    ASSERT_EQ(cars_.cars.size(), 4u);
    EXPECT_EQ(Ai().pool.VehicleCount(), 4) << "no AI for the player's car";
    for (int32_t i = 1; i <= 4; ++i) {
        CarState* car = P(i).GetCar();
        ASSERT_NE(car, nullptr) << i;
        FakeRaceCars::Car& fake = *cars_.Of(car);
        EXPECT_TRUE(P(i).IsReady() && P(i).active && P(i).placed) << i;
        EXPECT_EQ(fake.params.startFrozen, 1);
        // The three options are added up so that one check shows them all at zero: the car is
        // created without a transform and put on its place by the teleport checked below.
        EXPECT_EQ(fake.params.useTransform + fake.params.keyframed + fake.params.teleport, 0);
        EXPECT_EQ(fake.params.collisionMode, 1);
        EXPECT_TRUE(fake.teleported && fake.snapped);
        EXPECT_EQ(fake.teleportedTo.row[3].x, 10.0f * float(i));
        EXPECT_EQ(car->motion.worldTransform.row[3].x, 10.0f * float(i));
        ASSERT_NE(car->aiVehicle, nullptr) << i;
        EXPECT_EQ(car->aiVehicle->kind, AiVehicle::kKindOpponent);
        // The slot is the participant's index, so it starts at 1, as 0 is the local player.
        EXPECT_EQ(car->aiVehicle->bhvOpponent.opponentSlot, i);
        EXPECT_EQ(car->aiVehicle->driverProfile.botId, 5);
        EXPECT_NE(fake.display.displayFlags & VehicleBase::kDisplayShown, 0);
    }
    // All four opponents drive car 22; the search returns the first of them.
    EXPECT_EQ(session_.FindByCarId(22), &P(1));
    EXPECT_EQ(session_.FindByCarId(99), nullptr);

    // The stop event puts each grid place as the car's start transform.
    P(2).GetCar()->motion.worldTransform.row[3].x = 500.0f;
    // Car 2 was moved to x = 500 just before, so a start transform of 20 proves that the grid
    // place is used and not the car's present position.
    EXPECT_TRUE(session_.OnGameEvent(AiGameEvent{0, AiGameEvent::kStop}));
    for (int32_t i = 1; i <= 4; ++i)
        EXPECT_EQ(P(i).GetCar()->startTransform.row[3].x, 10.0f * float(i));
    EXPECT_EQ(player_->startTransform.row[3].x, 0.0f);

    // Eliminated, an opponent leaves the pool and is hidden; a second time, or for the local
    // player, nothing changes.
    P(3).Eliminate();
    // Elimination takes the AI vehicle away but not the car: the participant still returns it,
    // which is what lets it be activated again.
    EXPECT_FALSE(P(3).active);
    EXPECT_EQ(P(3).GetCar()->aiVehicle, nullptr);
    EXPECT_EQ(cars_.Of(P(3).GetCar())->display.displayFlags & VehicleBase::kDisplayShown, 0);
    EXPECT_EQ(Ai().pool.VehicleCount(), 3);
    // The shown flag is set by hand so that a second elimination that hid the car again would be
    // noticed.
    cars_.Of(P(3).GetCar())->display.displayFlags |= VehicleBase::kDisplayShown;
    P(3).Eliminate();
    P(0).Eliminate();
    EXPECT_NE(cars_.Of(P(3).GetCar())->display.displayFlags & VehicleBase::kDisplayShown, 0);
    EXPECT_EQ(Ai().pool.VehicleCount(), 3);
    EXPECT_TRUE(P(0).active);
    // Activated again, it races with a new AI vehicle.
    P(3).Activate();
    EXPECT_TRUE(P(3).active);
    ASSERT_NE(P(3).GetCar()->aiVehicle, nullptr);
    EXPECT_EQ(Ai().pool.VehicleCount(), 4);

    // Released: the opponents leave the pool, their cars and banks go.
    EXPECT_EQ(session_.Command(GameSession::kCommandRelease), 0);
    EXPECT_EQ(Ai().pool.VehicleCount(), 0);
    for (auto& car : cars_.cars)
        EXPECT_TRUE(car->uninstantiated);
    for (auto& record : cars_.records)
        EXPECT_TRUE(record->unloaded && record->freed);
    // Starts at 0 because the local player's participant is emptied too, though its car was not
    // created by the session.
    for (int32_t i = 0; i <= 4; ++i) {
        EXPECT_EQ(P(i).GetCar(), nullptr) << i;
        EXPECT_EQ(P(i).resources, nullptr) << i;
        EXPECT_FALSE(P(i).placed) << i;
        EXPECT_EQ(P(i).driverId, -1) << i;
        EXPECT_EQ(P(i).index, -1) << i;
    }
    EXPECT_FALSE(P(1).IsReady());
}

TEST_F(RaceSessionTest, ForcedOpponentCountsAndNamesWithoutBotRows)
{
    struct Case {
        int32_t forced, definition, total;
    } cases[] = {{-1, 4, 5}, {0, 4, 1}, {3, 1, 4}, {3, 6, 4}, {20, 1, 16}};
    // A forced count of -1 leaves the definition's 4, giving 5 with the player; 0 leaves the
    // player alone; 3 wins over a definition of 1 and of 6, giving 4; 20 is cut so that the total
    // is 16.
    for (const Case& c : cases) {
        gAiConfig.ForceNbOpponent = c.forced;
        gSessionDefinitionOpponents = c.definition;
        EXPECT_EQ(session_.Command(GameSession::kCommandInstall), c.total) << c.forced << " " << c.definition;
        // Each case releases what it installed, so the next one starts from empty participants.
        session_.Command(GameSession::kCommandRelease);
    }
    gAiConfig.ForceNbOpponent = 3;
    session_.Command(GameSession::kCommandInstall);
    for (int32_t i = 1; i <= 3; ++i) {
        char expected[32];
        // With no bot rows set, the name is made from the participant's index in two digits:
        // "Opponent 01" for the first.
        std::snprintf(expected, sizeof expected, "Opponent %02d", i);
        EXPECT_STREQ(P(i).GetName(), expected);
        EXPECT_EQ(P(i).carId, 22) << "the table's last entry repeats";
    }
    EXPECT_EQ(session_.GetParticipant(-1), nullptr);
    EXPECT_EQ(session_.GetParticipant(16), nullptr);
    // The bounds are those of the sixteen places, not of the race: 15 is valid although only four
    // participate.
    EXPECT_EQ(session_.GetParticipant(15), &P(15));
    P(0).SetState(7);
    P(2).SetState(7);
    P(5).SetState(7); // beyond the race's four
    // Places 0, 2 and 5 are in state 7, but the count stops at the four participants and so finds
    // two.
    EXPECT_EQ(session_.CountInState(7), 2);
    EXPECT_TRUE(session_.EnsureLocalState(5));
    EXPECT_EQ(P(0).GetState(), 5);
}

TEST_F(RaceSessionTest, WithoutARaceNothingIsCreatedAndTheMeetingFillsItsTwoParticipants)
{
    session_.race = nullptr;
    EXPECT_EQ(session_.Command(GameSession::kCommandInstall), 0);
    // With no participant there is nothing to wait for, so spawn reports itself done at once.
    EXPECT_EQ(session_.Command(GameSession::kCommandSpawn), 1);
    EXPECT_TRUE(cars_.records.empty());

    session_.SetupMeeting();
    EXPECT_EQ(session_.GetParticipantCount(), 2);
    EXPECT_EQ(session_.localPlayers, 1);
    EXPECT_EQ(session_.opponents, 1);
    EXPECT_TRUE(P(0).isLocalPlayer);
    EXPECT_STREQ(P(1).GetName(), "IA 1");
    EXPECT_EQ(P(1).carId, 1012);
    EXPECT_EQ(P(1).paint, -1);
    EXPECT_EQ(P(1).skill, 100);
    // The place after the two of the meeting keeps the name of an unused participant.
    EXPECT_STREQ(P(2).GetName(), "not initialised");
}

} // namespace
