// Info panels: a second source replaces the first, the odometer and the ratings of the car
// specifications, and the money and rental states.
#include "flash/entities/flash_panel.h"
#include "flash/mng_flash_localize.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

TEST(FlashPanel, AttachingToASecondSourceDetachesTheFirst)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    FlashPanelMoney panel(movie.player);
    FlashMoneyRecord first, second;
    first.money = 100;
    second.money = 200;
    second.coupons = 3;
    panel.AttachNotifier(&first);
    first.Notify(0);
    EXPECT_EQ(movie.Text("/:money"), "100");
    panel.AttachNotifier(&second);
    EXPECT_TRUE(first.GetNotifiers().empty());
    first.money = 999;
    first.Notify(0);
    EXPECT_EQ(movie.Text("/:money"), "100");
    second.Notify(0);
    EXPECT_EQ(movie.Text("/:money"), "200");
    EXPECT_EQ(movie.Text("/:coupon"), "3");
    panel.DetachNotifier();
    EXPECT_TRUE(second.GetNotifiers().empty());

    FlashPanelRental rental(movie.player);
    FlashRentalRecord renting;
    renting.renting = true;
    rental.AttachNotifier(&renting);
    renting.Notify(0);
    EXPECT_EQ(movie.Text("/:state_Renting"), "1");
}

TEST(FlashPanelCarSpecs, TheOdometerShowsWholeKilometresAndATenthAndTheRatingsClamp)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    MngFlashLocalize localize;
    FlashCarFigures figures;
    figures.displayName = "Sample GT";
    figures.zeroToHundred = 2.25f;
    figures.topSpeed = 440.0f;
    figures.brakingDistance = 90.0f;
    figures.handling = 120.0f;
    FlashCarRecord car;
    car.carId = 7;
    car.distanceKm = 12.34f;
    car.figures = &figures;
    FlashPanelCarSpecs panel(movie.player);
    panel.AttachCar(&car);
    car.Notify(0);
    EXPECT_EQ(movie.Text("/:Current_car"), "Sample GT");
    EXPECT_EQ(movie.Text("/:Km_m"), "00000012");
    EXPECT_EQ(movie.Text("/:Centaine_m"), "3");
    EXPECT_EQ(movie.Text("/:Km_i"), "00000007");
    EXPECT_EQ(movie.Text("/:Centaine_i"), "6");
    EXPECT_EQ(movie.Text("/:cur_accel"), "100");
    EXPECT_EQ(movie.Text("/:cur_speed"), "100");
    EXPECT_EQ(movie.Text("/:cur_handling"), "100");
    EXPECT_EQ(movie.Text("/:cur_braking"), "100");

    struct Case {
        float time;
        int32_t rating;
    } cases[] = {{9.0f, 0}, {2.25f, 100}, {12.0f, 0}, {1.0f, 100}, {5.625f, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(FlashPanelCarSpecs::AccelerationRating(c.time), c.rating) << c.time;
    EXPECT_EQ(FlashPanelCarSpecs::SpeedRating(190.0f), 0);
    EXPECT_EQ(FlashPanelCarSpecs::BrakingRating(170.0f), 0);

    // The special cars rate 0.
    car.carId = 999;
    car.Notify(0);
    EXPECT_EQ(movie.Text("/:cur_accel"), "0");
}

TEST(FlashPanel, TheOfferTheCurrentCarAndTheOnlineStateWriteTheirNeutralValues)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    FlashCarFigures figures;
    figures.displayName = "Sample GT";
    figures.group = "B";

    FlashPanelEbayOffer offer(movie.player);
    FlashAuctionOffer record;
    record.price = 12500;
    record.seller = "Seller1";
    offer.AttachOffer(&record);
    movie.player->SetVariableString("/:CarName", "stale");
    record.Notify(0);
    EXPECT_EQ(movie.Text("/:CarName"), ""); // no car
    record.carId = 3;
    record.figures = &figures;
    record.Notify(0);
    EXPECT_EQ(movie.Text("/:CarName"), "Sample GT");
    EXPECT_EQ(movie.Text("/:CurrentSeller"), "Seller1");
    EXPECT_EQ(movie.Text("/:SellType"), "???");

    FlashPanelInfoCurCar current(movie.player);
    FlashGarageRecord garage;
    current.AttachNotifier(&garage);
    movie.player->SetVariableString("/:player_car", "stale");
    garage.Notify(0);
    EXPECT_EQ(movie.Text("/:player_car"), "");
    garage.hasCar = true;
    garage.tuningStage = 7;
    garage.figures = &figures;
    garage.Notify(0);
    EXPECT_EQ(movie.Text("/:player_car"), "Sample GT");
    EXPECT_EQ(movie.Text("/:player_group"), "B");
    EXPECT_EQ(movie.Text("/:player_cur_upgrade"), "3");

    FlashOnlineRecord state;
    {
        FlashPanelOnline online(movie.player);
        EXPECT_EQ(gpFlashPanelOnline, &online);
        state.online = true;
        online.AttachNotifier(&state);
        state.Notify(0);
        EXPECT_EQ(movie.Text("/:state_Online"), "1");
        EXPECT_EQ(movie.Text("/:state_Etrade"), "0");
        EXPECT_EQ(movie.Text("/:state_FamilySettings"), "1");
    }
    EXPECT_EQ(gpFlashPanelOnline, nullptr);
    EXPECT_TRUE(state.GetNotifiers().empty());
}
