// The estates mode's figures and deals: the money check and trade-in figures the movie shows,
// selling a house (its cars moved, the current car and house following), a deal whose cars
// do not fit changing nothing, and the tours chosen from the movie.
#include "estates_fixture.h"
#include "game/estates/gm_estates.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world.h"

#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using estatesfixture::EstatesWorld;
using estatesfixture::House;

namespace {

struct Realtor {
    EstatesWorld w;
    std::unique_ptr<GMEstates> mode;

    Realtor()
    {
        w.AddHouse({"EPH_NEW", "ERE_NORTH", "New", 1, 2, 50000, 30000});
        w.AddHouse({"EPH_OLD", "ERE_NORTH", "Old", 2, 2, 40000, 20000});
        w.AddHouse({"EPH_TWO", "ERE_NORTH", "Two", 3, 1, 10000, 80000});
        w.AddAgency("ERE_NORTH");
        w.BuildSpots();
        mode = std::make_unique<GMEstates>();
        mode->SetMovie(w.movie.player);
        mode->SetAgencySpot(w.Spot("ERE_NORTH"));
        mode->GetCatalogue().Build(w.Spot("ERE_NORTH"));
    }
    // Selects the catalogue entry of that name.
    void Choose(const char* name)
    {
        RealtorCatalogue& catalogue = mode->GetCatalogue();
        for (int32_t i = 0; i < catalogue.count; ++i)
            if (std::strcmp(catalogue.entries[i].name, name) == 0)
                w.movie.player->SetVariableInt("/:num_house", i + 1);
        mode->RefreshSelectedHouse();
    }
    uint64_t Key(const char* id) { return ComputeNameKey(id); }
};

} // namespace

TEST(EstatesMoney, TheMoneyCheckAndTradeInFigures)
{
    struct Case {
        const char* name;
        int32_t money;
        const char* sell; // the house to trade in, "" none
        int32_t cars;     // parked in the house to trade in
        const char* enough;
        const char* gain;
        const char* chosen = "New";
    };
    const Case cases[] = {
        {"price above money", 49999, "", 0, "0", "2"},
        {"money enough", 50000, "", 0, "1", ""},
        {"trade-in pays the rest", 30000, "EPH_OLD", 0, "1", "0"},
        {"trade-in with too many cars", 90000, "EPH_OLD", 2, "2", "2", "Two"},
    };
    for (const Case& c : cases) {
        Realtor r;
        r.w.TheDriver().SetMoneyRaw(c.money);
        r.w.Own("EPH_TWO");
        if (*c.sell) {
            r.w.Own(c.sell);
            for (int i = 0; i < c.cars; ++i)
                r.w.Park(c.sell, 100 + i, 10 + i);
            r.w.Park("EPH_TWO", 200, 20); // the other house is full
            r.mode->SetHouseToSell(r.Key(c.sell));
        }
        r.w.movie.player->SetVariableString("/:Gain", "");
        r.Choose(c.chosen);
        EXPECT_EQ(r.w.Text("/:EnoughMoney"), c.enough) << c.name;
        EXPECT_EQ(r.w.Text("/:Gain"), c.gain) << c.name;
        if (*c.sell && c.cars == 0) {
            EXPECT_EQ(r.w.Text("/:PriceAfterRetake"), "30,000") << c.name;
        }
    }

    // A trade-in worth more than the new house shows the gain.
    Realtor r;
    r.w.Own("EPH_TWO");
    r.mode->SetHouseToSell(r.Key("EPH_TWO"));
    r.Choose("Old");
    EXPECT_EQ(r.w.Text("/:PriceEarned"), "40,000");
    EXPECT_EQ(r.w.Text("/:Gain"), "1");
    EXPECT_EQ(r.w.Text("/:PriceAfterRetake"), "0");
}

TEST(EstatesSale, SellingTheCurrentCarsHouseMovesTheCarAndTheDriversSlotFollows)
{
    Realtor r;
    r.w.Own("EPH_OLD");
    r.w.Own("EPH_NEW");
    const int32_t slot = r.w.Park("EPH_OLD", 1030, 7);
    r.w.TheDriver().SetCurrentHouse(r.Key("EPH_OLD"));
    r.w.TheDriver().currentCar = uint16_t(slot);
    r.w.TheDriver().SetPendingMoney(0);
    r.mode->SetHouseToSell(r.Key("EPH_OLD"));
    ASSERT_TRUE(r.mode->SellHouse());
    Garage& garage = r.w.Garage();
    EXPECT_FALSE(garage.OwnsHouse(r.Key("EPH_OLD")));
    const uint16_t moved = r.w.TheDriver().currentCar;
    ASSERT_LT(moved, Garage::kSlots);
    EXPECT_EQ(garage.GetHouseKey(moved), r.Key("EPH_NEW"));
    EXPECT_EQ(garage.slots[moved].GetCarId(), 1030u);
    EXPECT_EQ(garage.slots[moved].serial, 7u);
    EXPECT_EQ(garage.GetCount(), 1);
    EXPECT_EQ(r.w.TheDriver().GetPendingMoney(), 20000);
    EXPECT_EQ(r.w.career.Stat(31), 20000);
    EXPECT_EQ(r.w.career.Stat(60), 1);
    // The sold house was current: the first owned database house is now.
    EXPECT_EQ(r.w.TheDriver().GetCurrentHouse(), r.Key("EPH_NEW"));
}

TEST(EstatesSale, WithNoOwnedHouseLeftTheCurrentHouseIsSlotZerosAndCarsThatDoNotFitStopTheSale)
{
    {
        Realtor r;
        r.w.Own("EPH_OLD");
        r.w.TheDriver().SetCurrentHouse(r.Key("EPH_OLD"));
        r.mode->SetHouseToSell(r.Key("EPH_OLD"));
        ASSERT_TRUE(r.mode->SellHouse());
        EXPECT_EQ(r.w.TheDriver().GetCurrentHouse(), r.w.Garage().GetHouseKey(0));
    }
    Realtor r;
    r.w.Own("EPH_OLD");
    r.w.Own("EPH_TWO");
    const int32_t first = r.w.Park("EPH_OLD", 1030, 7);
    const int32_t second = r.w.Park("EPH_OLD", 1031, 8);
    r.w.TheDriver().SetCurrentHouse(r.Key("EPH_OLD"));
    r.w.TheDriver().SetPendingMoney(0);
    r.w.TheDriver().SetMoneyRaw(100000);
    r.mode->SetHouseToSell(r.Key("EPH_OLD"));
    testsupport::StderrLog log;
    EXPECT_FALSE(r.mode->SellHouse()) << "two cars, one free place elsewhere";
    const std::string text = log.Stop();
    EXPECT_NE(text.find("No free garage slot to move car " + std::to_string(second) + " out of the sold house"),
              std::string::npos)
        << text;
    Garage& garage = r.w.Garage();
    EXPECT_TRUE(garage.OwnsHouse(r.Key("EPH_OLD")));
    EXPECT_EQ(garage.slots[first].GetCarId(), 1030u);
    EXPECT_EQ(garage.slots[second].GetCarId(), 1031u);
    EXPECT_EQ(r.w.TheDriver().GetPendingMoney(), 0);
    EXPECT_EQ(r.w.career.Stat(60), 0);
    EXPECT_EQ(r.w.TheDriver().GetCurrentHouse(), r.Key("EPH_OLD"));

    // Trading the same house in for the new one: its places take the cars, so the deal goes.
    r.Choose("New");
    ASSERT_TRUE(r.mode->BuyHouse());
    EXPECT_FALSE(garage.OwnsHouse(r.Key("EPH_OLD")));
    EXPECT_TRUE(garage.OwnsHouse(r.Key("EPH_NEW")));
    EXPECT_EQ(garage.CountCarsInHouse(r.Key("EPH_NEW")) + garage.CountCarsInHouse(r.Key("EPH_TWO")), 2);
    EXPECT_EQ(r.w.TheDriver().GetCurrentHouse(), r.Key("EPH_NEW"));
    EXPECT_EQ(r.w.TheDriver().GetPendingMoney(), 20000 - 50000);
    EXPECT_TRUE(r.mode->bought);
}

TEST(EstatesSale, ATradeInWhoseCarsDoNotFitBuysNothing)
{
    Realtor r;
    r.w.Own("EPH_OLD");
    for (int i = 0; i < 2; ++i)
        r.w.Park("EPH_OLD", 1030 + i, 7 + i);
    r.w.TheDriver().SetPendingMoney(0);
    r.mode->SetHouseToSell(r.Key("EPH_OLD"));
    r.Choose("Two"); // one place for two cars
    testsupport::StderrLog log;
    EXPECT_FALSE(r.mode->BuyHouse());
    const std::string text = log.Stop();
    EXPECT_FALSE(r.w.Garage().OwnsHouse(r.Key("EPH_TWO")));
    EXPECT_TRUE(r.w.Garage().OwnsHouse(r.Key("EPH_OLD")));
    EXPECT_EQ(r.w.Garage().CountCarsInHouse(r.Key("EPH_OLD")), 2);
    EXPECT_EQ(r.w.TheDriver().GetPendingMoney(), 0);
    EXPECT_FALSE(r.mode->bought);
    EXPECT_NE(text.find("No free garage slot"), std::string::npos);
}

TEST(EstatesTours, TheTourKindComesFromTheMovieAndAnUnknownOneToursOutside)
{
    struct Case {
        const char* text;
        int32_t kind;
    };
    for (const Case& c : {Case{"outward", 0}, Case{"living", 1}, Case{"garage", 2}, Case{"roof", 0}, Case{"", 0}}) {
        Realtor r;
        r.w.movie.player->SetVariableString("/:WhatTour", c.text);
        ASSERT_TRUE(r.mode->OnFlashMessage(FlashCode("vtin"), r.w.movie.player));
        EXPECT_EQ(r.w.Text("/:LockFE"), "1");
        ASSERT_TRUE(r.mode->GetFade().completion) << c.text;
        r.mode->GetFade().completion();
        EXPECT_EQ(r.mode->tourKind, c.kind) << c.text;
        EXPECT_TRUE(r.mode->tourLoadRequested);
    }
    Realtor r;
    EXPECT_FALSE(r.mode->OnFlashMessage(FlashCode("zzzz"), r.w.movie.player));
}

TEST(EstatesTours, LivingThenOutsideKeepsTheHouseOpenAndTheGarageAfterTheLivingRoomClosesIt)
{
    Realtor r;
    ASSERT_TRUE(r.mode->GetCatalogue().Select(nullptr, nullptr, 0));
    testsupport::MemoryBankFiles files;
    files.files["house.bnk"] = testsupport::WriteBnk({{"Interior\\room.dat", 1, 1, {1, 2, 3, 4}}});
    ASSERT_TRUE(r.mode->GetHouseInterior().GetBank().Load(&files, "house.bnk"));
    ASSERT_TRUE(r.mode->GetHouseGarage().GetBank().Load(&files, "house.bnk"));
    SceneInterior& room = r.mode->GetHouseInterior().GetInterior();
    SceneGarage& garage = r.mode->GetHouseGarage();
    EntityCinematic touring; // a cinematic that was never started: its stop tells nobody

    // The living-room tour is on.
    r.mode->OnEnterTourFadedOut(GMEstates::kTourLiving);
    r.mode->StepVisit();
    EXPECT_TRUE(room.IsOpen());
    EXPECT_TRUE(r.mode->tourPending);
    r.mode->tourPending = false;
    r.mode->SetTourCinematic(&touring);

    // "outward" next: the old tour ends, the house interior stays open.
    r.mode->OnEnterTourFadedOut(GMEstates::kTourOutside);
    r.mode->StepVisit();
    EXPECT_EQ(r.mode->GetTourCinematic(), nullptr);
    EXPECT_TRUE(room.IsOpen());
    EXPECT_FALSE(garage.IsOpen());
    r.mode->tourPending = false;
    r.mode->SetTourCinematic(&touring);

    // Back to the living room, then the garage: the interior closes, the garage opens.
    r.mode->OnEnterTourFadedOut(GMEstates::kTourLiving);
    r.mode->StepVisit();
    r.mode->tourPending = false;
    r.mode->SetTourCinematic(&touring);
    r.mode->OnEnterTourFadedOut(GMEstates::kTourGarage);
    r.mode->StepVisit();
    EXPECT_FALSE(room.IsOpen());
    EXPECT_TRUE(garage.IsOpen());
    EXPECT_EQ(garage.active, 1);
}

// The player's car, parked at the agency, puts the stream position back at itself every frame:
// while a tour waits for its place or plays, and after the removal until the mode stops, the
// mode's update puts it back at the house (else the wait would look at the car's spot banks
// and miss the house's removal, and the stop the car's place after it); idle, the mode leaves
// it where it is.
TEST(EstatesTours, WhileATourWaitsOrPlaysTheWorldStreamsAtTheHouse)
{
    GSWorld* const savedWorld = gpWorld;
    gpWorld = nullptr;
    {
        GSWorld world;
        world.SetFlags(uint8_t(world.GetFlags() | GSWorld::kFlagAcceptsStreamPosition));
        gpWorld = &world;
        Realtor r;
        const Vec4 car{5.0f, 0.0f, 5.0f, 1.0f}, house{300.0f, 2.0f, -400.0f, 1.0f};
        auto streamsAt = [&](const Vec4& p) {
            const Vec4* at = world.GetStreamPosition();
            return at && at->x == p.x && at->y == p.y && at->z == p.z;
        };
        EntityCinematic touring; // never started: its stop tells nobody
        struct Case {
            const char* what;
            bool pending, playing, movingIn, atHouse;
        };
        for (const Case& c : {Case{"idle", false, false, false, false}, Case{"waiting for the place", true, false, false, true},
                              Case{"playing", false, true, false, true},
                              Case{"leaving after the removal", false, false, true, true}}) {
            r.mode->tourPending = c.pending;
            r.mode->movingIn = c.movingIn;
            r.mode->SetTourCinematic(c.playing ? &touring : nullptr);
            r.mode->tourPosition = house;
            world.SetStreamPosition(&car);
            r.mode->Update(0.02f, 1.0f);
            EXPECT_TRUE(streamsAt(c.atHouse ? house : car)) << c.what;
        }
        r.mode->SetTourCinematic(nullptr);
    }
    gpWorld = savedWorld;
}

TEST(EstatesRoute, TheAgencyOfTheHouseShownBecomesTheRouteTarget)
{
    Realtor r;
    ASSERT_NE(gpScenaric, nullptr);
    gpScenaric->gpsTarget.Clear();
    r.mode->SetAgencySpot(r.w.Spot("EPH_NEW"));
    ASSERT_TRUE(r.mode->OnFlashMessage(FlashCode("losh"), r.w.movie.player));
    const GSScenaric::GpsTarget& route = gpScenaric->gpsTarget;
    ASSERT_TRUE(route.IsSet());
    EXPECT_STREQ(route.label, "finish");
    EXPECT_EQ(route.spot, r.w.Spot("ERE_NORTH"));
    EXPECT_EQ(route.position.x, SpotData::X(route.spot));
    EXPECT_EQ(route.position.z, SpotData::Z(route.spot));
    EXPECT_EQ(route.position.w, 1.0f);
    gpScenaric->gpsTarget.Clear();
}

// The living-room tour is the house interior's own "C_VTOUR_L", the garage tour the garage's
// "C_VTOUR_G", each played by the mode (its listener); a bank without the tour starts none,
// so the visit goes on waiting for it.
TEST(EstatesTours, TheIndoorToursComeFromTheirInteriorsBanksAndAMissingOneStartsNothing)
{
    static constexpr uint32_t kCinematicCode = EntityCodeOf("CINE");
    struct Case {
        int32_t kind;
        const char* name;
        bool inGarage;
    };
    for (const Case& c : {Case{GMEstates::kTourLiving, "C_VTOUR_L", false}, Case{GMEstates::kTourGarage, "C_VTOUR_G", true}}) {
        Realtor r;
        r.Choose("New");
        ScenaricBank& room = r.mode->GetHouseInterior().GetInterior().GetScenario();
        ScenaricBank& garage = r.mode->GetHouseGarage().GetScenario();
        // The other room's tour lies in the other bank: it is never taken.
        EntityCinematic tour, other;
        tour.record = reinterpret_cast<const uint8_t*>(&kCinematicCode);
        tour.name = c.name;
        other.record = tour.record;
        other.name = c.inGarage ? "C_VTOUR_L" : "C_VTOUR_G";
        (c.inGarage ? room : garage).entities.elements.push_back(&other);
        EXPECT_TRUE(r.mode->StartTour(c.kind));
        EXPECT_EQ(r.mode->GetTourCinematic(), nullptr) << c.name;

        (c.inGarage ? garage : room).entities.elements.push_back(&tour);
        EXPECT_TRUE(r.mode->StartTour(c.kind));
        EXPECT_EQ(r.mode->GetTourCinematic(), &tour) << c.name;
        EXPECT_EQ(tour.listener, static_cast<CinematicPlayer*>(r.mode.get())) << c.name;
        EXPECT_TRUE(tour.loop) << c.name;
        r.mode->SetTourCinematic(nullptr);
        room.entities.elements.clear();
        garage.entities.elements.clear();
    }
}

// At the agency the player's car asks for the agency's collision mode (1) for a second, unless
// that mode is in effect already; leaving asks for the normal one (2).
TEST(EstatesCar, TheAgencyAsksForItsCollisionModeOnlyWhenNotInEffectAndLeavingForTheNormalOne)
{
    for (const int32_t inEffect : {0, 1}) {
        SCOPED_TRACE(inEffect);
        Realtor r;
        CarState car;
        PhysicsVehicle vehicle;
        car.physicsVehicle = &vehicle;
        vehicle.collisionMode = inEffect;
        r.w.scenaric.GetLocalPlayer().carState = &car;
        {
            testsupport::StderrLog quiet;
            r.mode->Start();
        }
        EXPECT_EQ(vehicle.collisionModePending, inEffect != 1);
        if (inEffect != 1) {
            EXPECT_EQ(vehicle.collisionModeRequest, 1);
            EXPECT_FLOAT_EQ(vehicle.collisionModeDuration, 1.0f);
        }
        vehicle.collisionModePending = false;
        vehicle.collisionMode = 1;
        {
            testsupport::StderrLog quiet;
            r.mode->Stop();
        }
        EXPECT_TRUE(vehicle.collisionModePending);
        EXPECT_EQ(vehicle.collisionModeRequest, 2);
        r.w.scenaric.GetLocalPlayer().carState = nullptr;
    }
}
