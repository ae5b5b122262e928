// The rental timer inside a world mode: the timer at "00" in a mission, the way a rented car
// goes back to its rental shop behind the fade once the area there has streamed in, and the
// tutorial's rental step renting again for its own time.
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_fade.h"
#include "game/gm_world.h"
#include "game/mng_rental.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"
#include "support/action_assembler.h"
#include "support/flash_test_player.h"
#include "support/spot_table_writer.h"
#include "world/gs_world_streaming.h"
#include "world/mng_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::AssembleActions;
using testsupport::VmfMovie;
using testsupport::VmfPlace;
using testsupport::VmfTimeline;

// Drives MngRental::Update against a recorded world, a small Flash movie and a switchable answer
// to whether the area is loaded. When the rental time is at or below zero in mode 1, Update starts
// a fade to black, and the rest follows when that fade ends: at a rental shop the state becomes
// kReturning and later updates wait for the area before the car is dealt with; elsewhere the
// rental ends at once. The fixture takes the rental and fade managers from their globals, and the
// tests advance both by hand: the rental, then the fade, then the rental again.
constexpr uint64_t kRentalShopKey = 0x5001;
constexpr uint64_t kOtherShopKey = 0x5002;

// The level-1 movie of the HUD: the stopped sprite "carRent".
VmfMovie RentalTimerMovie()
{
    VmfMovie m;
    VmfTimeline timer;
    timer.Action(AssembleActions("Stop")).ShowFrame();
    m.root.Sprite(10, timer);
    VmfPlace place;
    place.depth = 1;
    // Has to match the sprite's id 10 above; the name is what TimerShown looks up.
    place.character = 10;
    place.name = "carRent";
    m.root.Place(place);
    m.root.Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

// A world mode whose player car is only recorded: removed and placed again.
class RentalTestWorld : public GameModeWorld {
public:
    void SpawnCurrentPlayerCar(const Matrix44& transform) override { placed.push_back(transform.row[3]); }
    void RemovePlayerCar() override { ++removed; }
    MngWorld* World() { return gpMngWorld; }

    std::vector<Vec4> placed;
    int32_t removed = 0;
};

// A global because the areaLoaded hook below captures nothing; SetUp resets it so that one test's
// answer does not reach the next.
bool gRentalAreaLoaded = false;

class RentalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(player.Init(nullptr));
        Garage& garage = player.GetSave()->GetGarage();
        garage.slots[Garage::kTemporarySlot].Assign(77, -1, -1, -1, 0);
        garage.slots[Garage::kTemporarySlot].state = Garage::kStateRental;
        ASSERT_TRUE(player.IsRentalCarActive());

        // Both spots are of kind kService, so the kind alone cannot mark a rental shop; they
        // differ in name and subKind.
        std::vector<testsupport::MainSpot> spots = {{kRentalShopKey, "rent", 100.0f, 200.0f, SpotData::kService},
                                                    {kOtherShopKey, "tune", 300.0f, 400.0f, SpotData::kService}};
        spots[0].subKind = 2;
        spots[1].subKind = 1;
        entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        scenaric.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));

        ASSERT_EQ(gpMngRental != nullptr, true);
        rental = gpMngRental;
        rental->movie = movie.player;
        rental->areaLoaded = [](const Vec4&) { return gRentalAreaLoaded; };
        gRentalAreaLoaded = false;
        fade = gpMngFade;
        ASSERT_NE(fade, nullptr);
    }
    // entry is declared after scenaric and so is destroyed first; detaching here ensures that the
    // table holds no pointer into it by then.
    void TearDown() override { scenaric.GetSpotTables().world.Attach(nullptr, 0); }

    void AtSpot(uint64_t key) { scenaric.currentSpotIndex = scenaric.GetSpotTables().world.IndexOf(key); }
    std::string Text(const char* variable)
    {
        char text[32] = {};
        movie.player->GetVariableText(variable, text, sizeof text);
        return text;
    }
    bool TimerShown()
    {
        FlashSpriteRef sprite;
        // False for a missing sprite as well as for a hidden one.
        return movie.player->GetSprite("carRent", sprite) && sprite.GetFlagProperty(kFlashPropVisible);
    }
    // Runs the fade to its end (it completes after 0.5 s).
    void RunFade()
    {
        // Ten steps of 0.1 s bound the loop at 1 s, twice the fade's length, so a fade that never
        // ends fails a later check instead of hanging the test.
        for (int32_t i = 0; i < 10 && fade->IsFading(); ++i)
            fade->Update(0.1f, 0.0f);
    }

    GSPlayerData player;
    GSScenaric scenaric;
    std::vector<uint8_t> entry;
    RentalTestWorld world;
    testsupport::FlashTestPlayer movie{RentalTimerMovie()};
    MngRental* rental = nullptr;
    MngFade* fade = nullptr;
};

} // namespace

TEST_F(RentalTest, InAMissionTheTimeRunsOutAtZeroAndNothingElseHappens)
{
    // Mode 5 is a mission and mode 1, used below, free ride; mode 4 is neither. At this shop with
    // no time left the car would go back in mode 1, so the mode alone prevents the fade here.
    rental->modeId = 5;
    scenaric.rentalTimeLeft = 0.0f;
    AtSpot(kRentalShopKey);
    rental->Update(0.016f, 0.0f);
    EXPECT_TRUE(TimerShown());
    EXPECT_EQ(Text("/:hour_rent"), "00");
    EXPECT_EQ(Text("/:min_rent"), "00");
    EXPECT_EQ(Text("/:sec_rent"), "00");
    EXPECT_FALSE(fade->IsFading());
    EXPECT_EQ(rental->state, MngRental::kNormal);
    EXPECT_TRUE(player.IsRentalCarActive());

    // Outside free ride and missions the timer is hidden.
    rental->modeId = 4;
    rental->Update(0.016f, 0.0f);
    EXPECT_FALSE(TimerShown());
}

TEST_F(RentalTest, AtARentalShopTheCarWaitsForTheAreaThenStandsThereAndTheScreenFadesIn)
{
    rental->modeId = 1;
    scenaric.rentalTimeLeft = 0.0f;
    AtSpot(kRentalShopKey);
    rental->Update(0.016f, 0.0f);
    ASSERT_TRUE(fade->IsFading());
    EXPECT_EQ(fade->flags & MngFade::kFlagFadeIn, 0u) << "fading out";
    // Bit 0 of flags2 is set for the return to a rental shop and cleared on arrival; the fade at
    // the other shop leaves it clear.
    EXPECT_EQ(fade->flags2 & 1u, 1u);

    RunFade();
    EXPECT_EQ(rental->state, MngRental::kReturning);
    EXPECT_NE(fade->flags & MngFade::kFlagHoldOpaque, 0u) << "held black";
    ASSERT_NE(world.World(), nullptr);
    EXPECT_EQ(world.World()->teleporting, 1);
    EXPECT_TRUE(player.IsRentalCarActive()) << "the rental ends only once the car is back";

    // The area at the shop is not there yet: the car waits, the screen stays black.
    for (int32_t frame = 0; frame < 3; ++frame)
        rental->Update(0.016f, 0.0f);
    EXPECT_EQ(rental->state, MngRental::kReturning);
    EXPECT_TRUE(world.placed.empty());
    EXPECT_FALSE(fade->IsFading());

    // One update is enough once the area is there: it ends the rental, removes and places the car,
    // clears the current spot and the teleporting mark, lets go of the held black and starts the
    // fade in.
    gRentalAreaLoaded = true;
    rental->Update(0.016f, 0.0f);
    EXPECT_EQ(rental->state, MngRental::kNormal);
    EXPECT_FALSE(player.IsRentalCarActive());
    EXPECT_EQ(world.removed, 1);
    EXPECT_EQ(world.placed.size(), 1u);
    EXPECT_EQ(scenaric.currentSpotIndex, -1);
    EXPECT_EQ(world.World()->teleporting, 0);
    EXPECT_EQ(fade->flags2 & 1u, 0u);
    ASSERT_TRUE(fade->IsFading());
    EXPECT_NE(fade->flags & MngFade::kFlagFadeIn, 0u);
    EXPECT_EQ(fade->flags & MngFade::kFlagHoldOpaque, 0u);
}

// The floating origin stops following the car and moves to the shop for the return.
TEST_F(RentalTest, TheReturnMovesTheFloatingOriginToTheShop)
{
    GSWorldStreaming& origin = *gpWorldStreaming;
    ASSERT_TRUE(origin.Init(nullptr));
    const Vec4 car{0.0f, 0.0f, 0.0f, 0.0f};
    origin.SetTrackedPosition(&car);
    std::vector<testsupport::MainSpot> far = {{kRentalShopKey, "rent", 30000.0f, 40000.0f, SpotData::kService}};
    far[0].subKind = 3;
    // Replacing entry frees the bytes attached in SetUp, so the new table is attached before
    // AtSpot searches it.
    entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(far));
    scenaric.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
    AtSpot(kRentalShopKey);
    // Setting the state by hand skips the countdown and the fade, and calling ReturnCar directly
    // skips the wait for the area.
    rental->state = MngRental::kReturning;
    rental->ReturnCar();
    EXPECT_EQ(origin.GetTrackedPosition(), nullptr);
    EXPECT_FLOAT_EQ(origin.GetOrigin().x, 30000.0f);
    EXPECT_FLOAT_EQ(origin.GetOrigin().z, 40000.0f);
    origin.Release();
}

TEST_F(RentalTest, ElsewhereTheFadeOutEndsTheRentalWhereTheCarStood)
{
    rental->modeId = 1;
    // Half a second past zero: the end is a threshold, not an exact match.
    scenaric.rentalTimeLeft = -0.5f;
    AtSpot(kOtherShopKey);
    rental->Update(0.016f, 0.0f);
    EXPECT_EQ(fade->flags2 & 1u, 0u);
    RunFade();
    // The area flag is still false, so this path does not wait for streaming.
    EXPECT_EQ(rental->state, MngRental::kNormal);
    EXPECT_FALSE(player.IsRentalCarActive());
    EXPECT_EQ(world.removed, 1);
    EXPECT_EQ(world.placed.size(), 1u);
}

TEST_F(RentalTest, AtTheTutorialsRentalStepTheCarIsRentedAgainForTheTutorialsTime)
{
    rental->modeId = 1;
    scenaric.rentalTimeLeft = 0.0f;
    scenaric.tutorial.step = 5;
    scenaric.tutorial.rentalSeconds = 600;
    AtSpot(kRentalShopKey);
    // The area counts as loaded from the start, yet the fade's end still only enters kReturning;
    // the next rental update acts on the flag.
    gRentalAreaLoaded = true;
    rental->Update(0.016f, 0.0f);
    RunFade();
    ASSERT_EQ(rental->state, MngRental::kReturning);
    rental->Update(0.016f, 0.0f);
    EXPECT_EQ(rental->state, MngRental::kNormal);
    EXPECT_FLOAT_EQ(scenaric.rentalTimeLeft, 600.0f);
    EXPECT_TRUE(player.IsRentalCarActive());
    // Renting again keeps the car and the spot: nothing is removed or placed, and the current spot
    // is not reset to -1 as in an ordinary return.
    EXPECT_EQ(world.removed, 0);
    EXPECT_TRUE(world.placed.empty());
    EXPECT_EQ(scenaric.currentSpotIndex, scenaric.GetSpotTables().world.IndexOf(kRentalShopKey));
}
