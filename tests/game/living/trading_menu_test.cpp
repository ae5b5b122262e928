// The trading menu: numbers read from the movie, the purchase and the offer to other players
// that fail after their save, the direct sale, the filter screen and the brand and model steps.
#include "game/living/trading_menu.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "living_fixture.h"
#include "render/camera/camera_showcase.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// A menu bound to a market movie over a trade world of its own. The menu is declared last and so
// destroyed first, while the movie it is bound to and the world still exist.
struct MarketScreen {
    livingfixture::TradeWorld world;
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    screenfixture::ScreenInput input;
    TradingMenu menu;

    MarketScreen()
    {
        menu.BindMovie(movie.player, nullptr);
        // These texts come back in "/:error_msg" and "/:v_All", so the tests can tell which one
        // the menu looked up.
        world.AddText(11, 5946604, "Purchase failed");
        world.AddText(11, 6046604, "Offer failed");
        world.AddText(0, 58375810, "All");
    }
    // The array reference takes exactly four letters and the terminator; a literal of another
    // length does not compile.
    bool Send(const char (&code)[5]) { return menu.OnMessage(FlashCode(code)); }
    void OpenSellCars()
    {
        // The line count is a movie variable under the list's own path, and it is written before
        // the list opens.
        movie.player->SetVariableInt((menu.sellCars.path + ":nb_lines").c_str(), 5);
        menu.sellCars.Open();
    }
    void Set(const char* variable, const char* text) { movie.player->SetVariableString(variable, text); }
};

} // namespace

TEST(TradingMenu, ReadNumberKeepsOnlyTheDigits)
{
    MarketScreen s;
    const struct {
        const char* text;
        // Separators, currency signs and the three bytes of the euro sign all drop out, so
        // "12,500$" reads as 12500. Text without a digit reads as 0, and leading zeros do not make
        // the number octal.
        int32_t value;
    } cases[] = {{"12,500$", 12500}, {"1 500 \xE2\x82\xAC", 1500}, {"", 0}, {"---", 0}, {"007", 7}};
    for (const auto& c : cases) {
        s.Set("/:SalePrice", c.text);
        EXPECT_EQ(TradingMenu::ReadNumber(s.movie.player, "/:SalePrice"), c.value) << c.text;
    }
}

TEST(TradingMenu, APurchaseNeedsTheMoneyThenFailsAfterItsSaveWithTheMoneyBack)
{
    MarketScreen s;
    s.world.offers.offers[0].price = 30000;
    s.world.offers.offers[0].bids = 2;
    // One below the price: not enough money, even though the garage has no free place.
    s.world.money = 29999;
    // A refused purchase still counts as a handled message; the refusal shows only in the movie's
    // variables.
    EXPECT_TRUE(s.Send("buyc"));
    EXPECT_EQ(s.movie.Text("/:m_Message"), "NOT ENOUGH MONEY");
    EXPECT_EQ(s.movie.Text("/:IsBidOk"), "0");
    EXPECT_EQ(s.world.money, 29999);
    // Exactly the price with no free place.
    s.world.money = 30000;
    s.Send("buyc");
    // The money is checked before the place: at 29999 the garage was just as full, yet the message
    // was about money.
    EXPECT_EQ(s.movie.Text("/:m_Message"), "NO PLACE IN GARAGE");
    // With a free place it proceeds.
    s.world.GiveFreePlace(5);
    s.Send("tbuy");
    // "tbuy" only asks: 1 when money and place suffice, 2 when they do not, as at the end of this
    // test with no money.
    EXPECT_EQ(s.movie.Text("/:test_buy"), "1");
    s.Send("buyc");
    EXPECT_EQ(s.movie.Text("/:IsBidOk"), "2");
    // The purchase is booked at once, before its save ends: the two bids become 3, and 30000 -
    // 30000 leaves 0.
    EXPECT_EQ(s.movie.Text("/:CurrentNbBid"), "3");
    EXPECT_EQ(s.movie.Text("/:connect_ok"), "0");
    EXPECT_EQ(s.world.money, 0);
    EXPECT_EQ(s.world.saves, std::vector<int32_t>{1});
    // Nothing completes while the save is outstanding.
    s.world.savePending = true;
    // Update is where the menu notices that the save has ended, so the pending flag has to be
    // dropped before the next call.
    s.menu.Update(0.1f);
    EXPECT_EQ(s.world.money, 0);
    s.world.savePending = false;
    s.menu.Update(0.1f);
    // The failure returns the full price, 0 + 30000.
    EXPECT_EQ(s.world.money, 30000);
    EXPECT_EQ(s.movie.Text("/:error_msg"), "Purchase failed");
    EXPECT_EQ(s.movie.Text("/:error_trading"), "1");
    EXPECT_EQ(s.movie.Text("/:connect_ok"), "1");
    EXPECT_FALSE(s.world.garage.slots[5].IsValid());
    // The second save stores the refund; without it the first save, made after the money was
    // taken, would be the last one.
    EXPECT_EQ(s.world.saves, (std::vector<int32_t>{1, 1}));
    s.world.money = 0;
    s.Send("tbuy");
    EXPECT_EQ(s.movie.Text("/:test_buy"), "2");
}

TEST(TradingMenu, ADirectSalePaysTheResaleValueWhateverTheAskingPrice)
{
    MarketScreen s;
    // Two cars with different prices, so that a sale of the wrong one would show in the money.
    s.world.AddCar(1, "Current", 10000.0f);
    s.world.AddCar(2, "Sold", 40000.0f);
    s.world.Park(0, 1, 100);
    s.world.Park(1, 2, 101);
    s.world.MakeCurrent(0);
    s.world.money = 1000;
    s.OpenSellCars();
    s.menu.sellCars.MoveCursor(1, true); // "Sold" sorts after "Current"
    ASSERT_EQ(s.menu.selectedCar.GetCarId(), 2u);
    // An asking price of 1 that must not count in a direct sale.
    s.Set("/:SalePrice", "1");
    s.Set("/:WhereTo3", "direct");
    EXPECT_TRUE(s.Send("sell"));
    // The resale value is half the price: 40000 gives 20000, and 1000 + 20000 makes 21000.
    EXPECT_EQ(s.world.money, 21000);
    EXPECT_EQ(s.world.soldValue, 20000);
    EXPECT_FALSE(s.world.garage.slots[1].IsValid());
    EXPECT_EQ(s.world.garage.GetHouseKey(1), 1u); // the place stays with its house
    EXPECT_TRUE(s.world.garage.slots[0].IsValid());
    EXPECT_EQ(s.world.garage.GetCount(), 1);
    // A sale saves with 2, where a purchase saves with 1.
    EXPECT_EQ(s.world.saves, std::vector<int32_t>{2});
    EXPECT_EQ(s.movie.Text("/:error_trading"), "0");
    EXPECT_EQ(s.movie.Text("/:connect_ok"), "1");
    // The list rebuilt on the garage's notification.
    EXPECT_EQ(s.menu.sellCars.collected, 1);
}

TEST(TradingMenu, AnOfferToOtherPlayersHoldsTheCarUntilTheUpdateAfterItsSave)
{
    MarketScreen s;
    s.world.AddCar(1, "Offered", 10000.0f);
    s.world.Park(0, 1, 100);
    s.OpenSellCars();
    s.Set("/:SalePrice", "12,500$");
    s.Set("/:WhereTo3", "friends");
    s.Send("sell");
    GarageSlot& slot = s.world.garage.slots[0];
    // While the offer is under way the slot is marked by state 1 and by all flag bits set; both go
    // back to zero when the offer fails.
    EXPECT_EQ(slot.state, 1);
    EXPECT_EQ(slot.flags, 0xFFFFFFFFu);
    // The asking price passes through the digit reader on its way into the slot, "12,500$"
    // becoming 12500.
    EXPECT_EQ(slot.GetValue(), 12500u);
    EXPECT_EQ(s.movie.Text("/:connect_ok"), "0");
    s.world.savePending = true;
    s.menu.Update(0.1f);
    EXPECT_EQ(slot.state, 1);
    s.world.savePending = false;
    s.menu.Update(0.1f);
    EXPECT_EQ(slot.state, 0);
    EXPECT_EQ(slot.flags, 0u);
    EXPECT_EQ(s.movie.Text("/:error_msg"), "Offer failed");
    // The failed offer leaves the car with its owner.
    EXPECT_TRUE(slot.IsValid());
}

TEST(TradingMenu, ASaleWhoseCarLeftTheGarageSellsNothing)
{
    MarketScreen s;
    s.world.AddCar(1, "First", 10000.0f);
    s.world.AddCar(2, "Second", 20000.0f);
    s.world.Park(0, 1, 100);
    s.world.Park(1, 2, 101);
    s.OpenSellCars();
    s.menu.sellCars.MoveCursor(1, true);
    // Makes sure the selected line really stands for slot 1 before that slot is emptied.
    ASSERT_EQ(s.menu.sellCars.SlotOfRow(1), 1);
    // The line's car leaves the garage before the sale arrives.
    s.world.garage.slots[1].Clear();
    s.world.money = 0;
    // Both kinds of sale meet the same emptied slot. Neither may turn to the car in slot 0
    // instead, and neither may leave a sale pending that a later Update would finish.
    for (const char* whereTo : {"direct", "friends"}) {
        s.Set("/:WhereTo3", whereTo);
        s.Send("sell");
        EXPECT_EQ(s.world.money, 0) << whereTo;
        EXPECT_TRUE(s.world.garage.slots[0].IsValid()) << whereTo;
        EXPECT_EQ(s.world.garage.slots[0].state, 0) << whereTo;
        EXPECT_FALSE(s.menu.salePending) << whereTo;
    }
    // Outside the sell screens a "sell" has no car.
    s.menu.state = kTradingBuyCars;
    s.Set("/:WhereTo3", "direct");
    s.Send("sell");
    // The only car left is still parked, although the list had been opened and the sale was a
    // direct one.
    EXPECT_TRUE(s.world.garage.slots[0].IsValid());
}

TEST(TradingMenu, TheFilterScreenKeepsTwoLettersOfTheGroupAndReadsThePrice)
{
    MarketScreen s;
    s.Send("fiin");
    // Bit 0x08 is clear while the filter is being edited and set once "fiou" has applied it.
    EXPECT_EQ(s.menu.buyCars.flags & 0x08, 0);
    EXPECT_EQ(s.movie.Text("/:v_All"), "All");
    EXPECT_EQ(s.movie.Text("/:pr_max"), "---");
    EXPECT_EQ(s.movie.Text("/:up_min"), "1");
    s.Set("/:group_filter", "abc");
    s.Set("/ss_menu/table/filtres/gauge_4/:param", "25,000");
    s.movie.player->SetVariableInt("/:up_min", 2);
    s.Send("fiou");
    // The group holds two letters, so "abc" is cut to "ab".
    EXPECT_STREQ(s.menu.buyFilter.group, "ab");
    EXPECT_EQ(s.menu.buyFilter.maximumPrice, 25000);
    EXPECT_EQ(s.menu.buyFilter.minimumUpgrade, 2);
    EXPECT_NE(s.menu.buyCars.flags & 0x08, 0);
    s.Set("/:group_filter", "all_bikes");
    s.Set("/ss_menu/table/filtres/gauge_4/:param", "---");
    s.Send("fiou");
    // "all_bikes" is not cut to "al": it clears the group.
    EXPECT_STREQ(s.menu.buyFilter.group, "");
    // No price limit is -1 here, although ReadNumber alone would turn "---" into 0.
    EXPECT_EQ(s.menu.buyFilter.maximumPrice, -1);
    // Cancelling goes back to the filter of "fiin".
    s.Send("fiin");
    s.Set("/:group_filter", "xy");
    s.Send("fiou");
    // "fiou" has already applied "xy", so "fica" must restore the copy from the last "fiin", whose
    // group was empty.
    s.Send("fica");
    EXPECT_STREQ(s.menu.buyFilter.group, "");
}

TEST(TradingMenu, BrandStepsWrapToAllAndNeverTakeTheFirstBrandBackwards)
{
    MarketScreen s;
    // The middle brand does not qualify, so each step between "First" and "Last" has to jump over
    // it.
    s.world.brands = {{"First", true}, {"Skipped", false}, {"Last", true}};
    s.Send("nebr");
    ASSERT_NE(s.menu.buyFilter.brand, nullptr);
    EXPECT_STREQ(s.menu.buyFilter.brand, "First");
    EXPECT_EQ(s.movie.Text("/:v_All"), "");
    s.Send("nebr");
    EXPECT_STREQ(s.menu.buyFilter.brand, "Last");
    s.Send("nebr");
    // A null brand stands for "all" and lies between the last brand and the first in both
    // directions.
    EXPECT_EQ(s.menu.buyFilter.brand, nullptr);
    s.Send("prbr");
    EXPECT_STREQ(s.menu.buyFilter.brand, "Last");
    s.Send("prbr");
    // Stepping back from "Last" does reach "First"; it is only the backward search from "all" that
    // leaves out index 0, as the end of this test shows.
    EXPECT_STREQ(s.menu.buyFilter.brand, "First");
    s.Send("prbr");
    EXPECT_EQ(s.menu.buyFilter.brand, nullptr);
    // With only the first brand qualifying, stepping back from "all" finds none.
    s.world.brands = {{"First", true}, {"Skipped", false}};
    s.Send("prbr");
    EXPECT_EQ(s.menu.buyFilter.brand, nullptr);
}

TEST(TradingMenu, ModelStepsSkipUnselectableRowsAndKeepAVanishedModel)
{
    MarketScreen s;
    // Only rows 1 and 4 can be chosen: 2 is special and 3 is a bike. The steps therefore run 1, 4,
    // -1 and back, with -1 standing for "All".
    s.world.AddCar(1, "One", 1000.0f);
    s.world.AddCar(2, "Special", 1000.0f).facts.special = true;
    s.world.AddCar(3, "Bike", 1000.0f, true);
    s.world.AddCar(4, "Four", 1000.0f);
    s.Send("nemo");
    EXPECT_EQ(s.menu.buyFilter.model, 1);
    EXPECT_EQ(s.movie.Text("/:modele"), "One");
    s.Send("nemo");
    EXPECT_EQ(s.menu.buyFilter.model, 4);
    s.Send("nemo");
    EXPECT_EQ(s.menu.buyFilter.model, -1);
    EXPECT_EQ(s.movie.Text("/:modele"), "All");
    s.Send("prmo");
    EXPECT_EQ(s.menu.buyFilter.model, 4);
    s.Send("prmo");
    EXPECT_EQ(s.menu.buyFilter.model, 1);
    // No row has the id 77, so the step finds no starting point and leaves the filter as it is.
    s.menu.buyFilter.model = 77;
    s.Send("nemo");
    EXPECT_EQ(s.menu.buyFilter.model, 77);
}

namespace {

// Records what the menu asks of a cinematic instead of playing it. The listener is the base
// class's own, so the tests can also see whom an ending would be reported to.
class MarketCinematic : public EntityCinematic {
public:
    void PlayAtSpot(const uint8_t* spot, float height) override
    {
        ++plays;
        playedSpot = spot;
        playedHeight = height;
    }
    void Stop(bool) override { ++stops; }
    int plays = 0;
    int stops = 0;
    const uint8_t* playedSpot = nullptr;
    float playedHeight = 0.0f;
};

} // namespace

TEST(TradingMenu, TheShowroomCinematicsLoopAfterTheIntroAndTheWayBack)
{
    MarketScreen s;
    MarketCinematic intro, loop, car, back;
    // The order matters, since the menu picks by index: intro 0, loop 1, car 2, way back 3.
    EntityCinematic* cinematics[4] = {&intro, &loop, &car, &back};
    std::copy(std::begin(cinematics), std::end(cinematics), s.menu.cinematics);
    const uint8_t spot[64] = {};
    s.menu.showroom.interior.spot = spot;
    s.world.AddCar(1, "Shown", 1000.0f);
    s.world.Park(0, 1, 100);
    s.OpenSellCars();
    s.Send("ebda");
    EXPECT_EQ(car.plays, 1);
    // At the showroom's spot, 50 below it where the interior stands.
    EXPECT_EQ(car.playedSpot, spot);
    EXPECT_EQ(car.playedHeight, -50.0f);
    EXPECT_EQ(back.stops, 1);
    // The other cinematics are stopped when the car's begins, so two never run over each other.
    EXPECT_EQ(loop.stops, 1);
    EXPECT_EQ(intro.listener, nullptr);
    EXPECT_EQ(car.listener, &s.menu);
    // The car's own end leads nowhere; the way back's end starts the loop.
    EXPECT_TRUE(s.menu.OnCinematicEvent(CinematicPlayer::kEventStopped, &car));
    EXPECT_EQ(loop.plays, 0);
    s.Send("ebdb");
    EXPECT_EQ(back.plays, 1);
    // A start is not handled and returns false; only the stop of the way back moves on to the
    // loop.
    EXPECT_FALSE(s.menu.OnCinematicEvent(CinematicPlayer::kEventStarted, &back));
    EXPECT_TRUE(s.menu.OnCinematicEvent(CinematicPlayer::kEventStopped, &back));
    EXPECT_EQ(loop.plays, 1);
    EXPECT_EQ(s.menu.currentCinematic, &loop);
    // An intro that is no longer the current one does not restart the loop.
    EXPECT_TRUE(s.menu.OnCinematicEvent(CinematicPlayer::kEventStopped, &intro));
    EXPECT_EQ(loop.plays, 1);
    // The array is declared after the screen and destroyed before it, so the borrowed pointer is
    // taken back here.
    s.menu.showroom.interior.spot = nullptr;
}

// The market's photo: "phsh" lets the player move the showcase camera (view 6) and "phcl"
// takes that back; with no car on show "phin" has nothing to aim it at.
TEST(TradingMenu, ThePhotoCameraAimsAtTheShownCarAndTakesInputOnlyWhileShown)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        // Init creates the cameras that FindCamera looks up below; its log output is captured to
        // keep it out of the test's.
        service->Init(nullptr);
    }
    {
        MarketScreen s;
        // The cast gives null if view 6 is another kind of camera, and the assertion then ends the
        // test before the pointer is used.
        auto* camera = dynamic_cast<CameraShowcase*>(service->FindCamera(6, nullptr));
        ASSERT_NE(camera, nullptr);
        const float distance = camera->maxDistance;
        EXPECT_TRUE(s.Send("phin"));
        EXPECT_EQ(camera->showcasedCar, nullptr);
        // With no car to aim at, the distance limit has to stay what it was before "phin".
        EXPECT_FLOAT_EQ(camera->maxDistance, distance);
        // Cleared first, so that the bit seen below can only come from "phsh".
        camera->inputFlags = 0;
        EXPECT_TRUE(s.Send("phsh"));
        EXPECT_TRUE(camera->inputFlags & CameraShowcase::kInputEnabled);
        EXPECT_TRUE(s.Send("phcl"));
        EXPECT_FALSE(camera->inputFlags & CameraShowcase::kInputEnabled);
        EXPECT_TRUE(s.Send("phca"));
    }
    // Released after the inner block, so the screen and its menu are gone before the cameras are.
    service->Release();
}
