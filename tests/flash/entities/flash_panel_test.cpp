// Info panels: a second source replaces the first, the odometer and the ratings of the car
// specifications, and the money and rental states.
#include "flash/entities/flash_panel.h"
#include "flash/mng_flash_localize.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"
#include "screen_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// The figures the database would know of car 3 and car 7 (and 999, a special car).
FlashCarFigures gPanelFigures;
// The known ids share one record, so a test fills gPanelFigures once for whichever car it uses;
// any other id gives null, as for a car the database lacks.
const FlashCarFigures* PanelFiguresOf(uint32_t carId)
{
    return carId == 3 || carId == 7 || carId == 999 ? &gPanelFigures : nullptr;
}

// Installs the lookup for the length of a test. The destructor writes null rather than the
// previous lookup, so two of these must not be nested: the inner one would take the lookup from
// the outer.
struct PanelFiguresScope {
    PanelFiguresScope() { gFlashCarFiguresOf = PanelFiguresOf; }
    ~PanelFiguresScope() { gFlashCarFiguresOf = nullptr; }
};

} // namespace

TEST(FlashPanel, AttachingToASecondSourceDetachesTheFirst)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    FlashPanelMoney panel(movie.player);
    Driver first, second;
    first.SetMoneyRaw(100);
    second.SetMoneyRaw(200);
    second.SetCouponsRaw(3);
    panel.AttachNotifier(&first);
    first.Notify(0);
    EXPECT_EQ(movie.Text("/:money"), "100");
    panel.AttachNotifier(&second);
    EXPECT_TRUE(first.GetNotifiers().empty());
    // The first driver no longer has the panel among its notifiers, so its new amount must not
    // reach the movie. The "100" also shows that attaching the second driver writes nothing by
    // itself; "200" appears only after its Notify.
    first.SetMoney(999);
    EXPECT_EQ(movie.Text("/:money"), "100");
    second.Notify(0);
    EXPECT_EQ(movie.Text("/:money"), "200");
    EXPECT_EQ(movie.Text("/:coupon"), "3");
    panel.DetachNotifier();
    EXPECT_TRUE(second.GetNotifiers().empty());

    FlashPanelRental rental(movie.player);
    Garage garage;
    rental.AttachNotifier(&garage);
    garage.Notify(0);
    EXPECT_EQ(movie.Text("/:state_Renting"), "0");
    // No Notify follows here or after the release below: the garage has to tell its panel about
    // the rental by itself.
    garage.PutRentalCar(7, 0.0f, 0, 0, 0);
    EXPECT_EQ(movie.Text("/:state_Renting"), "1");
    garage.ReleaseTemporaryCar();
    EXPECT_EQ(movie.Text("/:state_Renting"), "0");
}

TEST(FlashPanel, TheNewsPanelCountsTheNewsListOrTheVisibleMail)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    FlashPanelNews panel(movie.player);
    SavedNewsList news;
    // The panel shows the sum of both counts, 2 + 1 = 3.
    news.countA = 2;
    news.countB = 1;
    panel.AttachNotifier(&news);
    news.Notify(0);
    EXPECT_EQ(movie.Text("/:nb_news"), "3");
    SavedMailbox mailbox;
    // The same panel now takes a source of another type, and its count replaces the "3" of the
    // news list instead of adding to it.
    panel.AttachNotifier(&mailbox);
    NewsMessage message;
    message.layout = 1;
    message.language = LanguageCodeValue("us");
    mailbox.AddMessage(message);
    EXPECT_EQ(movie.Text("/:nb_news"), "1");
}

TEST(FlashPanelCarSpecs, TheOdometerShowsWholeKilometresAndATenthAndTheRatingsClamp)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    MngFlashLocalize localize;
    PanelFiguresScope lookup;
    FlashCarFigures& figures = gPanelFigures;
    // The record is global and keeps what an earlier test wrote, so it is cleared before being
    // filled.
    figures = FlashCarFigures{};
    figures.displayName = "Sample GT";
    // This figure and the three after it are picked to rate 100 each, at or beyond the good end of
    // their scales.
    figures.zeroToHundred = 2.25f;
    figures.topSpeed = 440.0f;
    figures.brakingDistance = 90.0f;
    figures.handling = 120.0f;
    GarageSlot car;
    car.Assign(7, 0, 0, 0, 1);
    // 12.34 km splits into 12, padded to eight digits, and the tenth 3. In miles it is about 7.67,
    // shown as 7 and 6: the tenth is cut, not rounded, or it would be 7.
    car.extraFloat = 12.34f;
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

    // The rating is linear from 9.0 s at 0 to 2.25 s at 100 and clamped outside. For 5.625 s it is
    // (9.0 - 5.625) / (9.0 - 2.25) = 3.375 / 6.75, so 50.
    struct Case {
        float time;
        int32_t rating;
    } cases[] = {{9.0f, 0}, {2.25f, 100}, {12.0f, 0}, {1.0f, 100}, {5.625f, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(FlashPanelCarSpecs::AccelerationRating(c.time), c.rating) << c.time;
    EXPECT_EQ(FlashPanelCarSpecs::SpeedRating(190.0f), 0);
    // Braking runs the other way from speed: the longer distance is the worse one, with 170 rating
    // 0 and 90 rating 100 above.
    EXPECT_EQ(FlashPanelCarSpecs::BrakingRating(170.0f), 0);

    // The special cars rate 0.
    car.SetCarIdValue(999);
    // The lookup returns the same figures for 999, whose 2.25 s rated 100 a moment ago, so the 0
    // can only come from the id.
    car.Notify(0);
    EXPECT_EQ(movie.Text("/:cur_accel"), "0");
}

TEST(FlashPanel, TheOfferTheCurrentCarAndTheOnlineStateWriteTheirNeutralValues)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    PanelFiguresScope lookup;
    FlashCarFigures& figures = gPanelFigures;
    figures = FlashCarFigures{};
    figures.displayName = "Sample GT";
    figures.group = "B";

    FlashPanelEbayOffer offer(movie.player);
    EbayOffer record;
    record.price = 12500;
    offer.AttachOffer(&record);
    // A leftover text, so that an empty result proves the panel wrote the variable and did not
    // merely skip an offer without a car.
    movie.player->SetVariableString("/:CarName", "stale");
    record.Notify(0);
    EXPECT_EQ(movie.Text("/:CarName"), ""); // no car
    std::strcpy(record.seller, "Seller1");
    record.car.Assign(3, 0, 0, 0, 9);
    record.Notify(0);
    EXPECT_EQ(movie.Text("/:CarName"), "Sample GT");
    EXPECT_EQ(movie.Text("/:CurrentSeller"), "Seller1");
    EXPECT_EQ(movie.Text("/:SellType"), "???");
    // Fills the array to its last byte and leaves no terminator, so a plain string read would run
    // on into the fields behind it. The checks accept any non-empty run of S, not a fixed length.
    std::memset(record.seller, 'S', sizeof record.seller); // a full name still ends
    record.Notify(0);
    const std::string seller = movie.Text("/:CurrentSeller");
    EXPECT_FALSE(seller.empty());
    EXPECT_EQ(seller.find_first_not_of('S'), std::string::npos);

    FlashPanelInfoCurCar current(movie.player);
    Driver driver;
    Garage garage;
    // The current car's index lives in the driver and the car itself in the garage, so the panel
    // needs the two linked to find slot 4 below.
    garage.BindDriver(&driver);
    current.AttachNotifier(&garage);
    movie.player->SetVariableString("/:player_car", "stale");
    garage.Notify(0);
    EXPECT_EQ(movie.Text("/:player_car"), "");
    driver.currentCar = 4;
    garage.slots[4].Assign(3, 0, 0, 0, 2);
    garage.Notify(0);
    EXPECT_EQ(movie.Text("/:player_car"), "Sample GT");
    EXPECT_EQ(movie.Text("/:player_group"), "B");
    EXPECT_EQ(movie.Text("/:player_cur_upgrade"), "0");

    GSPlayerData state;
    ASSERT_TRUE(state.Init(nullptr));
    {
        // Lives in an inner block so that it is destroyed before the state it watches; the checks
        // after the block then see that its destructor cleared the global pointer and left the
        // notifier list.
        FlashPanelOnline online(movie.player);
        EXPECT_EQ(gpFlashPanelOnline, &online);
        online.AttachNotifier(&state);
        state.Notify(0);
        EXPECT_EQ(movie.Text("/:state_Online"), "0");
        // Written straight into the driver's data, so the movie learns of it only through the
        // Notify that follows.
        state.Get()->GetDriver().online = true;
        state.Notify(0);
        EXPECT_EQ(movie.Text("/:state_Online"), "1") << "the driver's online flag";
        EXPECT_EQ(movie.Text("/:state_Etrade"), "0");
        EXPECT_EQ(movie.Text("/:state_FamilySettings"), "1");
    }
    EXPECT_EQ(gpFlashPanelOnline, nullptr);
    EXPECT_TRUE(state.GetNotifiers().empty());
}
