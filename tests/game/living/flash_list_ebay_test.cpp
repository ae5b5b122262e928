// The trade lists: the garage lists' collecting, filtering, sorting and line looks, the
// 640-entry limit, the selection's prices, and the empty offer list's one disabled line.
#include "game/living/flash_list_ebay.h"
#include "game/living/trading_menu.h"
#include "living_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The car and the bike list draw into this same table, so opening one replaces the lines of the
// other.
constexpr const char* kSellPath = "/ss_menu/table/tables/sell_carbike";

// A trading menu over a market movie and a garage of the test's own. The menu is declared last and
// so is destroyed first, while the movie and the world it uses are still there.
struct SellScreen {
    livingfixture::TradeWorld world;
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    screenfixture::ScreenInput input;
    TradingMenu menu;

    SellScreen() { menu.BindMovie(movie.player, nullptr); }

    // Sets the table's line count and sort column before opening, because the list takes them from
    // the movie. The movie counts columns from 1, so column 0 is written as 1.
    void Open(FlashListEBay& list, int32_t column = 0)
    {
        movie.player->SetVariableInt((list.path + ":nb_lines").c_str(), 5);
        movie.player->SetVariableInt((list.path + ":cur_col").c_str(), column + 1);
        list.Open();
    }
    std::string Line(int32_t line, const char* variable)
    {
        return movie.Text((std::string(kSellPath) + "/line" + std::to_string(line) + ":" + variable).c_str());
    }
    // IsValid belongs to the clip path ending in a slash, "/line1/:IsValid", while the texts are
    // read from "/line1:name".
    std::string Valid(int32_t line)
    {
        return movie.Text((std::string(kSellPath) + "/line" + std::to_string(line) + "/:IsValid").c_str());
    }
    bool Look(int32_t line, const char* label)
    {
        return movie.OnLabel((std::string(kSellPath) + "/line" + std::to_string(line)).c_str(), label);
    }
};

// The message is made of the subscription, the code and a closing 0. The list's own subscription
// comes first because a message carrying another one is refused. The code must have four
// characters.
bool SendToList(FlashListEBay& list, const char* code)
{
    const uint32_t words[3] = {list.subscription, FlashCode({code[0], code[1], code[2], code[3], 0}), 0};
    return list.OnMessage(words, list.movie);
}

} // namespace

TEST(TradeLists, NoCarOfTheKindGivesAnEmptyArrayAndEmptyLines)
{
    SellScreen s;
    // The last argument makes this a bike, so the garage is not empty and yet has nothing for the
    // car list.
    s.world.AddCar(10, "Scooter", 1000.0f, true);
    s.world.Park(0, 10, 100);
    s.Open(s.menu.sellCars);
    EXPECT_EQ(s.menu.state, kTradingSellCars);
    EXPECT_EQ(s.menu.activeList, &s.menu.sellCars);
    EXPECT_EQ(s.movie.Text("/:TradeEmptyArray"), "1");
    EXPECT_TRUE(s.movie.OnLabel(kSellPath, "empty"));
    EXPECT_EQ(s.menu.sellCars.getListLength(), 0);
    // The bike list shows the bike.
    s.Open(s.menu.sellBikes);
    EXPECT_EQ(s.movie.Text("/:TradeEmptyArray"), "0");
    EXPECT_EQ(s.Line(1, "name"), "Scooter");
    EXPECT_EQ(s.menu.state, kTradingSellBikes);
}

TEST(TradeLists, SortingByPriceTwiceGivesAscendingThenDescending)
{
    SellScreen s;
    s.world.AddCar(1, "Middle", 20000.0f);
    s.world.AddCar(2, "Dear", 90000.0f);
    s.world.AddCar(3, "Cheap", 5000.0f);
    for (uint32_t i = 0; i < 3; ++i)
        s.world.Park(i, i + 1, 100 + i);
    // The subscription is set by hand, as SendToList copies it from the list into each message.
    s.menu.sellCars.subscription = FlashCode("seca");
    s.Open(s.menu.sellCars);
    // Column 0 sorts by name.
    EXPECT_EQ(s.Line(1, "name"), "Cheap");
    EXPECT_EQ(s.Line(3, "name"), "Middle");
    ASSERT_TRUE(SendToList(s.menu.sellCars, "selr")); // the price column, ascending
    EXPECT_EQ(s.Line(1, "price"), "5,000");
    EXPECT_EQ(s.Line(2, "price"), "20,000");
    EXPECT_EQ(s.Line(3, "price"), "90,000");
    ASSERT_TRUE(SendToList(s.menu.sellCars, "sort")); // the same column again, descending
    EXPECT_EQ(s.Line(1, "price"), "90,000");
    EXPECT_EQ(s.Line(3, "price"), "5,000");
    // The selection beside the list follows the sorted line.
    EXPECT_EQ(s.menu.selectedCar.GetCarId(), 2u);
    // The top line is now the car of 90,000, and the sale price is half of that.
    EXPECT_EQ(s.movie.Text("/:SalePrice"), "45,000");
    // A message of another subscription is not the list's.
    const uint32_t words[3] = {FlashCode("sebi"), FlashCode("sort"), 0};
    // The code "sort" was accepted a moment ago, so it is the subscription alone that makes the
    // list refuse.
    EXPECT_FALSE(s.menu.sellCars.OnMessage(words, s.movie.player));
}

TEST(TradeLists, LineLooksOfCurrentOfferedSpecialAndUpgradedCars)
{
    SellScreen s;
    s.world.AddCar(1, "A", 1000.0f);
    s.world.AddCar(2, "B", 2000.0f);
    s.world.AddCar(3, "C", 3000.0f).facts.special = true;
    s.world.AddCar(4, "D", 4000.0f);
    for (uint32_t i = 0; i < 4; ++i)
        s.world.Park(i, i + 1, 100 + i);
    s.world.MakeCurrent(0);
    s.world.garage.slots[1].state = 1; // offered to other players
    s.world.garage.slots[3].state = 4;
    s.world.tuning[103] = 2;
    s.Open(s.menu.sellCars);
    EXPECT_TRUE(s.Look(1, "gold"));
    EXPECT_EQ(s.Valid(1), "0");
    EXPECT_TRUE(s.Look(2, "red"));
    EXPECT_EQ(s.Valid(2), "0");
    EXPECT_TRUE(s.Look(3, "blue"));
    EXPECT_EQ(s.Valid(3), "1");
    // State 4 does not act like state 1: the car keeps the normal look.
    EXPECT_TRUE(s.Look(4, "normal"));
    EXPECT_EQ(s.Line(4, "upgrade"), "10");
    EXPECT_EQ(s.Line(1, "upgrade"), "0");
    EXPECT_EQ(s.Line(1, "type"), "Coupe");
}

TEST(TradeLists, WithATemporaryCarTheOnlyOwnedCarIsRed)
{
    SellScreen s;
    s.world.AddCar(1, "Owned", 1000.0f);
    s.world.AddCar(2, "Rental", 1000.0f);
    s.world.Park(0, 1, 100);
    s.world.Park(Garage::kTemporarySlot, 2, 200);
    s.world.garage.slots[Garage::kTemporarySlot].state = Garage::kStateRental;
    // The rental is the current car, so the owned one is not red for being in use but for being
    // the last one owned.
    s.world.MakeCurrent(Garage::kTemporarySlot);
    s.Open(s.menu.sellCars);
    EXPECT_EQ(s.Line(1, "name"), "Owned");
    EXPECT_TRUE(s.Look(1, "red"));
}

TEST(TradeLists, ABrandAndPriceFilterKeepsOnlyMatchingCars)
{
    SellScreen s;
    s.world.AddCar(1, "Kept", 10000.0f);
    s.world.AddCar(2, "TooDear", 30000.0f);
    s.world.AddCar(3, "OtherBrand", 1000.0f).facts.brandName = "Other";
    for (uint32_t i = 0; i < 3; ++i)
        s.world.Park(i, i + 1, 100 + i);
    // The filter holds a pointer to the text, so the text is static and outlives the screen.
    static const char brand[] = "Brand";
    s.menu.sellFilter.brand = brand;
    // The limit is inclusive: 10,000 resells for exactly 5,000 and is kept, while 30,000 gives
    // 15,000 and is dropped. The third car is cheap enough and fails on its brand alone.
    s.menu.sellFilter.maximumPrice = 5000; // resale value is half the price
    s.Open(s.menu.sellCars);
    EXPECT_EQ(s.menu.sellCars.collected, 1);
    EXPECT_EQ(s.Line(1, "name"), "Kept");
    EXPECT_EQ(s.menu.selectedCar.GetCarId(), 1u);
    // Without a filter the list reports no lines, even though a car was collected before.
    s.menu.sellCars.filter = nullptr;
    EXPECT_EQ(s.menu.sellCars.getListLength(), 0);
}

TEST(TradeLists, CollectingStopsAtTheTablesSize)
{
    SellScreen s;
    s.world.AddCar(1, "Many", 1000.0f);
    for (uint32_t i = 0; i < Garage::kAllSlots; ++i)
        s.world.Park(i, 1, 1000 + i);
    // The garage counts 641 cars (its count is raised past its own places here).
    s.world.garage.count = int16_t(Garage::kAllSlots);
    // There are 641 cars on offer and room for 640, so the last one is left out instead of being
    // written past the table. Opening the list goes through the same limit.
    EXPECT_EQ(s.menu.sellCars.Collect(), FlashListEBayGarage::kCapacity);
    s.Open(s.menu.sellCars);
    EXPECT_EQ(s.menu.sellCars.collected, FlashListEBayGarage::kCapacity);
}

TEST(TradeLists, ABuyListShowsOneDisabledLine)
{
    SellScreen s;
    s.world.AddText(0, 59445810, "No offer");
    s.Open(s.menu.buyCars);
    const std::string buy = "/ss_menu/table/tables/buy_carbike";
    EXPECT_EQ(s.menu.state, kTradingBuyCars);
    EXPECT_EQ(s.movie.Text("/:TradeEmptyArray"), "1");
    EXPECT_TRUE(s.movie.OnLabel((buy + "/line1").c_str(), "disabled"));
    // The one line is there to be read, so it is marked as not valid. The lines after it take the
    // "empty" look.
    EXPECT_EQ(s.movie.Text((buy + "/line1/:IsValid").c_str()), "0");
    EXPECT_EQ(s.movie.Text((buy + "/line1:name").c_str()), "No offer");
    EXPECT_TRUE(s.movie.OnLabel((buy + "/line2").c_str(), "empty"));
    EXPECT_EQ(s.world.offers.selection[2], -1);
    s.menu.buyCars.Close();
    EXPECT_EQ(s.menu.activeList, nullptr);
}
