// The shop logics: which logic a spot's kind gets, the dealer's option steps, trade-ins and
// purchase chain, the paint prices and colours, the rental prices and the texts of the movie
// turned into numbers (saturating), on a fake career and a real movie player.
#include "game/shop/gm_shop.h"
#include "game/shop/shop_logic.h"
#include "flash/flash_entity.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/vehicle/gs_car_colors.h"
#include "support/flash_draw_recorder.h"
#include "support/log_capture.h"
#include "support/vmf_writer.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game_mode_table.h"
#include "game/scenaric/scenaric_managers.h"
#include "player_data/saved_driver.h"
#include "support/cinematic_writer.h"
#include "player_data/player_save.h"
#include "support/flash_movies.h"
#include "support/action_assembler.h"
#include "support/flash_test_player.h"
#include "support/fake_vehicle_display.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "database/car_physics_row.h"

#include "flash/entities/flash_render_hooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A career whose garage tells the dealer of every sale (2) and purchase (1), as the player
// data does.
class ShopTestCareer : public PlayerSave {
public:
    // The slot is filled before the garage is notified, so a listener reacting to 1 already finds
    // the new car in place. The serial 900 + slot keeps bought cars apart from the ones GiveGarage
    // numbers from 10.
    void BuyCar(uint32_t carId, uint32_t slot, int32_t colour, int32_t rim, int32_t interior) override
    {
        bought.push_back({carId, slot});
        GetGarage().slots[slot].Assign(carId, colour, rim, interior, 900 + slot);
        GetGarage().Notify(1);
    }
    // The car is looked up by its serial, not by its slot. An id that matches nothing is still
    // recorded and still notified, so a test sees the request itself in `sold`.
    void SellCar(uint32_t uniqueId) override
    {
        sold.push_back(uniqueId);
        for (GarageSlot& s : GetGarage().slots)
            if (s.IsValid() && s.serial == uniqueId) {
                static_cast<CarDesc&>(s).Clear();
                break;
            }
        // This comes after the search loop has ended, because a listener may sell the next
        // trade-in or buy the new car from inside this call. By then the place has to be empty
        // already.
        GetGarage().Notify(2);
    }
    std::vector<std::pair<uint32_t, uint32_t>> bought;
    std::vector<uint32_t> sold;
};

// The shop services are free functions without access to the fixture, so they reach the running
// test's career and tables through these globals.
ShopTestCareer* gShopTestCareer = nullptr;
std::map<uint32_t, float> gShopTestPrices;
std::map<uint32_t, int32_t> gShopTestInteriors;

IPlayerData* ShopTestCareerOf() { return gShopTestCareer; }
// Price depends on the car id alone; colour, rim and interior are ignored. A car missing from the
// table costs 0.
float ShopTestPrice(uint32_t carId, int32_t, int32_t, int32_t)
{
    auto it = gShopTestPrices.find(carId);
    return it == gShopTestPrices.end() ? 0.0f : it->second;
}
// Both ends of the range count as bikes, so the 1600 used below is one and the cars 100 to 103 are
// not.
bool ShopTestIsBike(uint32_t carId) { return carId >= 1500 && carId <= 1998; }
int32_t ShopTestColours(uint32_t) { return 4; }
int32_t ShopTestRims(uint32_t) { return 3; }
// Two interiors is the answer for a car without an entry, whatever its colour. An entry of 0 would
// stand for a car that offers none.
int32_t ShopTestInteriors(uint32_t carId, int32_t)
{
    auto it = gShopTestInteriors.find(carId);
    return it == gShopTestInteriors.end() ? 2 : it->second;
}

// Each test gets a fresh career, an empty movie and a shop wired to both. The prices are picked so
// that car 100 at 30000 is out of reach of the starting 20000, while cars 101 to 103 serve as
// trade-ins.
class ShopLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gShopTestCareer = &career;
        gShopTestPrices = {{100, 30000.0f}, {101, 8000.0f}, {102, 9000.0f}, {103, 4000.0f}};
        gShopTestInteriors.clear();
        GetShopServices() = {&ShopTestCareerOf, &ShopTestPrice, &ShopTestIsBike, &ShopTestColours, &ShopTestRims,
                             &ShopTestInteriors};
        career.GetDriver().SetMoneyRaw(20000);
        shop.useOverrides = true;
        shop.SetMovie(movie.player);
    }
    // The services and the career pointer are global and outlive the fixture, so they are reset
    // here, before the career member is destroyed and the pointer would dangle.
    void TearDown() override
    {
        GetShopServices() = {};
        gShopTestCareer = nullptr;
    }
    // Garage places 0..n-1 of a house; the cars given fill the first ones.
    void GiveGarage(int places, const std::vector<uint32_t>& cars)
    {
        Garage& garage = career.GetGarage();
        // All places share one house key, which makes them places the player owns. A car can be
        // bought into one of them once it is empty.
        for (int i = 0; i < places; ++i)
            garage.slots[i].houseKey.Set64(77);
        // Serials follow the place, 10 for the first, 11 for the second and so on, which is what
        // the sale tests compare with. There must not be more cars than slots.
        for (size_t i = 0; i < cars.size(); ++i)
            garage.slots[i].Assign(cars[i], 0, 0, 0, uint32_t(10 + i));
    }
    // The dealer on a car of the carousel's first entry.
    void ShowCar(ShopLogic& logic, int32_t carId)
    {
        // The carousel entry and the configured car must describe the same car, here in colour 1
        // with rim 0 and interior 0. The configured one has serial 0 as nobody owns it yet.
        shop.GetCarousel().AddCar(carId, 1, 0, 0);
        shop.currentSlot = 0;
        shop.currentCarId = carId;
        shop.configuredCar.Assign(uint32_t(carId), 1, 0, 0, 0);
        logic.owner = &shop;
        logic.movie = movie.player;
    }
    std::string Text(const char* path)
    {
        // The buffer starts zeroed, so a variable that writes nothing reads as an empty string.
        char text[256] = {};
        movie.player->GetVariableText(path, text, sizeof text);
        return text;
    }

    // Members are destroyed in reverse order, so the shop goes first, while the movie player and
    // the career it was given still exist.
    ShopTestCareer career;
    testsupport::FlashTestPlayer movie{testsupport::FlashEmptyMovie()};
    GMShop shop;
};

// Builds a spot record that is zero except for the two bytes the choice depends on: the kind at
// offset 28 and the sub kind at offset 29.
std::vector<uint8_t> ShopSpot(uint8_t kind, uint8_t sub)
{
    std::vector<uint8_t> record(64, 0);
    record[28] = kind;
    record[29] = sub;
    return record;
}

} // namespace

TEST(ShopLogicKinds, TheSpotKindChoosesTheLogicAndTheMoviesLabel)
{
    // Kind 8 splits on its sub kind: 2 and 3 rent, 0 has a label but no logic, and the others
    // listed, even the unlisted-looking 9, fall to the paint shop. Kind 6 has neither logic nor
    // label.
    const struct {
        int kind, sub;
        int logic; // -1 none, else the kind the logic answers; 3 tuning
        const char* label;
    } cases[] = {
        {1, 0, 0, "car_dealer"}, {2, 5, 0, "car_dealer"}, {4, 0, 3, "after_mkt"},  {8, 1, 1, "car_paint"},
        {8, 9, 1, "car_paint"},  {8, 2, 2, "car_rental"}, {8, 3, 2, "car_rental"}, {8, 0, -1, "car_wash"},
        {6, 0, -1, ""},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> spot = ShopSpot(uint8_t(c.kind), uint8_t(c.sub));
        const std::unique_ptr<ShopLogic> logic = CreateShopLogic(spot.data());
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.sub);
        if (c.logic < 0) {
            EXPECT_EQ(logic, nullptr);
        } else {
            ASSERT_NE(logic, nullptr);
            // The tuning logic answers kind 0 just as the dealer does, so GetKind alone cannot
            // tell them apart and the type has to be checked as well.
            EXPECT_EQ(dynamic_cast<ShopLogicTuning*>(logic.get()) != nullptr, c.logic == 3);
            EXPECT_EQ(logic->GetKind(), c.logic == 3 ? 0 : c.logic);
        }
        EXPECT_STREQ(GMShop::ShopLabel(spot.data()), c.label);
    }
    // A null spot is a valid input and falls back to the dealer, for the logic and for the label
    // alike.
    const std::unique_ptr<ShopLogic> none = CreateShopLogic(nullptr);
    EXPECT_NE(dynamic_cast<ShopLogicDealer*>(none.get()), nullptr);
    EXPECT_STREQ(GMShop::ShopLabel(nullptr), "car_dealer");
}

// The steps are 1 car, 2 wheels, 3 paint, 4 interior and 5 confirmation. A bike uses 1, 3 and 5,
// so going back from its paint lands on 1, and a car without interiors goes straight between 3 and
// 5. The ends hold: back from 1 stays on 1 and forward from 5 stays on 5.
TEST(ShopLogicDealerSteps, BikesSkipWheelsAndInteriorsAndCarsWithoutInteriorsSkipStepFour)
{
    const struct {
        int from;
        bool forward, bike, interiors;
        int to;
    } cases[] = {
        {1, true, false, true, 2},  {1, true, true, true, 3},   {1, false, false, true, 1},
        {2, true, false, true, 3},  {2, false, false, true, 1}, {3, true, false, true, 4},
        {3, true, false, false, 5}, {3, true, true, true, 5},   {3, false, true, true, 1},
        {3, false, false, true, 2}, {4, true, false, true, 5},  {4, false, false, true, 3},
        {5, true, false, true, 5},  {5, false, false, true, 4}, {5, false, false, false, 3},
        {5, false, true, true, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShopLogicDealer::NextOptionStep(c.from, c.forward, c.bike, c.interiors), c.to)
            << c.from << (c.forward ? " forward" : " back") << (c.bike ? " bike" : "") << (c.interiors ? " interiors" : "");
}

TEST(ShopLogicTexts, MovieNumbersKeepTheirDigitsAndSaturate)
{
    // Anything that is not a digit is dropped, so "12,345 $" gives 12345, and a text without
    // digits gives 0. 2147483648 is one past the largest value and must stop at INT32_MAX instead
    // of wrapping to a negative price.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12,345 $", 12345},
        {"", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999999999999999999", INT32_MAX},
        // Only 31 digits count: the rest of a long text is not read.
        {"0000000000000000000000000000000999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShopDigitsToInt(c.text), c.value) << c.text;

    int32_t seconds = -1;
    EXPECT_TRUE(ShopRentalSeconds(10, seconds));
    EXPECT_EQ(seconds, 600);
    // INT32_MAX / 60 is 35791394. One minute more makes 2147483700 seconds, which no longer fits
    // in an int32_t, so the conversion reports failure, as it does for zero and negative minutes.
    for (int32_t minutes : {0, -5, INT32_MAX / 60 + 1, INT32_MAX})
        EXPECT_FALSE(ShopRentalSeconds(minutes, seconds)) << minutes;
}

TEST(ShopLogicPrices, PaintRatesAndRentalPrices)
{
    int32_t price = 0;
    const struct {
        int mode;
        float rate;
    } rates[] = {{0, 0.05f}, {1, 0.1f}, {3, 0.1f}, {2, 0.15f}, {4, 0.15f}};
    // For a car of 100000 the rates give 5000, 10000 and 15000. Modes 1 and 3 share a rate, as do
    // 2 and 4, so the number of colours does not change the price, the finish does.
    for (const auto& r : rates) {
        EXPECT_FLOAT_EQ(ShopLogicPaint::PaintRate(r.mode), r.rate);
        ASSERT_TRUE(ShopLogicPaint::PaintPrice(100000.0f, r.mode, price));
        EXPECT_EQ(price, int32_t(100000.0f * r.rate));
    }
    // There is no rate for mode 5, so no price can be made and the call fails.
    EXPECT_FALSE(ShopLogicPaint::PaintPrice(100000.0f, 5, price));
    // A job that would cost less than 1 costs the most, as does a negative price; the most
    // is 50000.
    for (float base : {10.0f, -100.0f, 1e9f}) {
        // At the 0.05 of mode 0, a base of 10 gives 0.5, which is below 1, and 1e9 gives 50
        // million, which is above the limit. Both end at 50000, and so does the negative base.
        ASSERT_TRUE(ShopLogicPaint::PaintPrice(base, 0, price));
        EXPECT_EQ(price, 50000) << base;
    }

    // 62250 * 0.02 is 1245, and a fifth of that is exactly 249. Prices are cut down to whole steps
    // of 5, so a float result slightly under 249 would show up here as 1240.
    EXPECT_EQ(ShopRentalPrice(249.0f * 250.0f, 0.02f), 1245);
    for (float car : {1000.0f, 33333.0f, 98765.0f, 12345678.0f})
        for (float share : {0.02f, 0.04f})
            EXPECT_EQ(ShopRentalPrice(car, share) % 5, 0) << car;
    // x * 0.02 * 0.2 below 1: a car below 250 rents for 0.
    EXPECT_EQ(ShopRentalPrice(249.0f, 0.02f), 0);

    // Shading takes 100 off red, green and blue, stops at 0 and leaves alpha alone. 0xC8 is 200
    // and becomes 100 (0x64), while 0x64 and 0x32 both end at 0. In the second colour 101, 102 and
    // 103 become 1, 2 and 3.
    EXPECT_EQ(ShopShadeColour(0x80C86432u), 0x80640000u);
    EXPECT_EQ(ShopShadeColour(0xFF656667u), 0xFF010203u);
}

TEST(ShopLogicPaintModes, MetallicOnAFourColourCarIsModeFourAndOtherTextsKeepTheMode)
{
    // The arguments are the movie's text, whether the car takes four colours, and the current
    // mode. Solid and metallic are modes 1 and 2 on a two-colour car and 3 and 4 on a four-colour
    // one. An unknown text such as "glossy" returns the current mode.
    EXPECT_EQ(ShopLogicPaint::PaintModeOfText("metallic", true, 3), 4);
    EXPECT_EQ(ShopLogicPaint::PaintModeOfText("solid", true, 4), 3);
    EXPECT_EQ(ShopLogicPaint::PaintModeOfText("metallic", false, 1), 2);
    EXPECT_EQ(ShopLogicPaint::PaintModeOfText("glossy", true, 3), 3);

    ShopLogicPaint paint;
    paint.colourCount = 4;
    paint.fourColours = true;
    // Storing a colour also fills the next slot with its shade: 0x30 drops to 0, 0xC8 to 0x64 and
    // 0xF0 to 0x8C. Slots 0 and 2 therefore hold the chosen colours, with 1 and 3 as their darker
    // partners.
    paint.StoreCustomColour(0xFF30C8F0u);
    EXPECT_EQ(paint.customColours[0], 0xFF30C8F0u);
    EXPECT_EQ(paint.customColours[1], 0xFF00648Cu);
    paint.colourSlot = 2;
    paint.StoreCustomColour(0xFF646464u);
    EXPECT_EQ(paint.customColours[3], 0xFF000000u);
    // The edited slot stays on the car's colours.
    for (int i = 0; i < 6; ++i)
        paint.StepColourSlot(1);
    EXPECT_EQ(paint.colourSlot, 3);
    for (int i = 0; i < 6; ++i)
        paint.StepColourSlot(-1);
    EXPECT_EQ(paint.colourSlot, 0);
}

// The two shops compare money differently on purpose of these checks: paint needs strictly more
// than its price, a rental is content with exactly its price. A shared helper for both would break
// one of them.
TEST_F(ShopLogicTest, PaintAndRentalMoneyChecksAtEqualMoney)
{
    ShopLogicPaint paint;
    paint.movie = movie.player;
    movie.player->SetVariableString("/:cur_paint_price", "20,000");
    ASSERT_TRUE(paint.OnFlashMessage(FlashCode("pain"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:EnoughMoney"), 0) << "money equal to the price is not enough";
    // One unit above the price is the smallest amount that passes the paint check.
    career.GetDriver().SetMoneyRaw(20001);
    paint.OnFlashMessage(FlashCode("pain"), movie.player);
    EXPECT_EQ(movie.player->GetVariableInt("/:EnoughMoney"), 1);

    ShopLogicRental rental;
    rental.movie = movie.player;
    movie.player->SetVariableString("/:cr_selectedPrice", "20,001");
    ASSERT_TRUE(rental.OnFlashMessage(FlashCode("eval"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:EnoughMoney"), 1) << "a rental at equal money is affordable";
    // The career still has 20001 from the paint part, so this price is one unit too much.
    movie.player->SetVariableString("/:cr_selectedPrice", "20,002");
    rental.OnFlashMessage(FlashCode("eval"), movie.player);
    EXPECT_EQ(movie.player->GetVariableInt("/:EnoughMoney"), 0);
}

TEST_F(ShopLogicTest, ARentalOfNoOrOverlongTimeRentsNothingAndChargesNothing)
{
    ShopLogicRental rental;
    ShowCar(rental, 100);
    movie.player->SetVariableString("/:cr_selectedPrice", "500");
    // Zero and negative times fail outright. 40000000 minutes would be 2.4 billion seconds, more
    // than an int32_t holds, so it is refused too and not wrapped into some other duration.
    for (const char* minutes : {"0", "-3", "40000000"}) {
        movie.player->SetVariableString("/:cr_selectedTime", minutes);
        EXPECT_TRUE(rental.OnFlashMessage(FlashCode("rent"), movie.player));
        EXPECT_EQ(career.GetDriver().GetMoney(), 20000) << minutes;
        EXPECT_FALSE(career.GetGarage().slots[Garage::kTemporarySlot].IsValid()) << minutes;
        EXPECT_FALSE(shop.IsExitRequested()) << minutes;
    }
    EXPECT_EQ(career.GetDriver().GetPendingMoney(), 0);
    // The same rental object and price now succeed, which shows that the time alone was the reason
    // for the refusals above.
    movie.player->SetVariableString("/:cr_selectedTime", "10");
    rental.OnFlashMessage(FlashCode("rent"), movie.player);
    EXPECT_EQ(career.GetGarage().slots[Garage::kTemporarySlot].GetCarId(), 100u);
    // The price is paid as a rental expense (kind 10), counted into the money.
    EXPECT_EQ(career.GetDriver().GetPendingMoney(), -500);
    // Expense counters start at 34 and are indexed by the expense kind, so kind 10 is counter 44.
    // It grows by the positive amount, although the pending money is negative.
    EXPECT_EQ(career.GetStatistics().GetCounter(34 + 10), 500u);
    EXPECT_EQ(career.GetStatistics().GetCounter(54), 1u) << "one rental";
    EXPECT_TRUE(shop.IsExitRequested());
}

TEST_F(ShopLogicTest, TradeInLinesOutsideTheListAddAndRemoveNothing)
{
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    // -1 marks a line without a garage slot. The list has 640 lines, and filling the first and the
    // last lets the cases below probe both edges.
    std::fill(std::begin(dealer.tradeInList.lineSlots), std::end(dealer.tradeInList.lineSlots), -1);
    dealer.tradeInList.lineSlots[0] = 4;
    dealer.tradeInList.lineSlots[639] = 7;
    const struct {
        int32_t cursor, first;
        int32_t slot;
    } cases[] = {{0, 0, 4}, {-1, 0, -1}, {0, 640, -1}, {600, 39, 7}, {600, 40, -1}, {5, 0, -1},
                 {INT32_MAX, INT32_MAX, -1}, {INT32_MIN, -1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(dealer.TradeInSlotAt(c.cursor, c.first), c.slot) << c.cursor << " + " << c.first;

    dealer.tradeInList.cursor = 2;
    dealer.tradeInList.firstRow = 700;
    dealer.OnFlashMessage(FlashCode("repy"), movie.player);
    EXPECT_EQ(dealer.CountSelected(), 0);
    dealer.tradeInList.cursor = 0;
    dealer.tradeInList.firstRow = 0;
    dealer.OnFlashMessage(FlashCode("repy"), movie.player);
    dealer.OnFlashMessage(FlashCode("repy"), movie.player);
    EXPECT_EQ(dealer.CountSelected(), 1) << "a place is chosen once";
    // The cursor now points at line -5, so "repn" has nothing to remove and the choice of slot 4
    // must remain.
    dealer.tradeInList.firstRow = -5;
    dealer.OnFlashMessage(FlashCode("repn"), movie.player);
    EXPECT_TRUE(dealer.IsTradeInSelected(4));
}

TEST_F(ShopLogicTest, TradeInsAreSoldOneByOneAndThePurchaseFollowsTheLast)
{
    // All three places are taken, so there is no room for the new car until at least one trade-in
    // has been sold.
    GiveGarage(3, {101, 102, 103});
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    const size_t listeners = shop.GetFlashManager().ListenerCount();
    dealer.Start();
    EXPECT_EQ(shop.GetFlashManager().ListenerCount(), listeners + 1) << "the trade-in list hears \"repr\"";
    career.GetDriver().SetMoneyRaw(20000);
    // Half of 8000 + 9000 + 4000 with 20000 pays the 30000.
    dealer.tradeIns[0] = 0;
    // Each trade-in entry holds a garage slot. Selling all three adds 10500 to the 20000, and
    // 30500 covers the price.
    dealer.tradeIns[1] = 1;
    dealer.tradeIns[2] = 2;
    // A single "eval" runs the whole chain before it returns: the career's notification after one
    // sale leads to the next, and the one after the last sale leads to the purchase.
    ASSERT_TRUE(dealer.OnFlashMessage(FlashCode("eval"), movie.player));
    EXPECT_EQ(Text("/:EnoughMoney"), "1");
    // These are the serials GiveGarage handed out for places 0, 1 and 2, so the sales also follow
    // the order of choosing.
    EXPECT_EQ(career.sold, (std::vector<uint32_t>{10, 11, 12}));
    ASSERT_EQ(career.bought.size(), 1u);
    // The sales emptied place 0 first of all in the garage, so the car goes there.
    EXPECT_EQ(career.bought[0], (std::pair<uint32_t, uint32_t>{100, 0}));
    // The purchase's notification without a cinematic requests free ride.
    EXPECT_TRUE(shop.IsExitRequested());
    // Stop takes the trade-in list's listener out of the shop's manager, which outlives the dealer
    // of this test.
    dealer.Stop();
    EXPECT_EQ(shop.GetFlashManager().ListenerCount(), listeners);
}

TEST_F(ShopLogicTest, AFullGarageWithNothingChosenAsksToSell)
{
    GiveGarage(2, {101, 102});
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    // The full garage blocks the purchase in both cases. "2" tells the movie that the 30000 could
    // be paid and "0" that it could not, while the message and BuyOK stay the same.
    for (int32_t money : {40000, 1000}) {
        career.GetDriver().SetMoneyRaw(money);
        dealer.OnFlashMessage(FlashCode("eval"), movie.player);
        EXPECT_EQ(Text("/:Message"), "_No more place.\nSell?");
        EXPECT_EQ(Text("/:EnoughMoney"), money >= 30000 ? "2" : "0");
        EXPECT_EQ(movie.player->GetVariableInt("/:BuyOK"), 0);
    }
    EXPECT_TRUE(career.sold.empty());
    EXPECT_TRUE(career.bought.empty());
}

TEST_F(ShopLogicTest, ABikeHasOneOptionAndANewPaintResetsTheInterior)
{
    ShopLogicDealer dealer;
    ShowCar(dealer, 1600);
    dealer.OnCarSelected(0);
    EXPECT_EQ(movie.player->GetVariableInt("/:nb_options"), 1);
    // "buin" enters the option steps at 1, "neop" goes one step forward and "prop" one step back.
    dealer.OnFlashMessage(FlashCode("buin"), movie.player);
    EXPECT_EQ(dealer.optionStep, 1);
    dealer.OnFlashMessage(FlashCode("neop"), movie.player);
    EXPECT_EQ(dealer.optionStep, 3) << "a bike goes from the car to the paint";

    // The interiors on offer depend on the colour, so an index chosen for the old colour may mean
    // something else for the new one. The interior therefore returns to 0 when the paint is
    // picked.
    shop.GetCarousel().GetEntry(0).interior = 1;
    // The movie counts its items from 1 and the carousel entry from 0, so item 3 is colour 2.
    movie.player->SetVariableInt("/:num_item", 3);
    shop.PickPaint();
    EXPECT_EQ(shop.GetCarousel().GetEntry(0).colour, 2);
    EXPECT_EQ(shop.GetCarousel().GetEntry(0).interior, 0);
    dealer.OnFlashMessage(FlashCode("neop"), movie.player);
    EXPECT_EQ(dealer.optionStep, 5) << "and from the paint to the confirmation";
}

TEST(ShopLogicTuningBrands, ANinthBrandIsNeitherShownNorMatched)
{
    uint64_t brands[ShopLogicTuning::kMaxBrands] = {};
    int32_t count = 0;
    // CollectBrand returns the brand's place counted from 1, whether it was just added or already
    // there. That leaves 0 free to mean that the brand found no room.
    for (uint64_t b = 1; b <= 8; ++b)
        EXPECT_EQ(ShopLogicTuning::CollectBrand(brands, count, b * 10), int32_t(b));
    EXPECT_EQ(ShopLogicTuning::CollectBrand(brands, count, 30), 3) << "a brand seen is found again";
    // The list is full, so the new brand is dropped and the count stays at 8. Writing it would go
    // past the end of the array.
    EXPECT_EQ(ShopLogicTuning::CollectBrand(brands, count, 90), 0);
    EXPECT_EQ(count, 8);
}

TEST_F(ShopLogicTest, CapaStoresTheCustomColoursOrTheColourIndexAndLeavingUnpaidRestoresTheInterior)
{
    Garage& garage = career.GetGarage();
    garage.slots[0].Assign(100, 1, 0, 2, 5);
    career.GetDriver().currentCar = 0;

    ShopLogicPaint normal;
    normal.movie = movie.player;
    // Start remembers the interior of the current car, which Stop needs to undo an unpaid change.
    normal.Start();
    EXPECT_EQ(normal.startingInterior, 2);
    // Paints are counted from 1 in the movie as well, so 4 is stored as colour index 3.
    movie.player->SetVariableInt("/:num_paint", 4);
    normal.OnCapa();
    EXPECT_EQ(garage.slots[0].colourIndex, 3);
    EXPECT_EQ(garage.slots[0].paintMode, 0);
    // Stands for an interior tried out in the booth but never paid for.
    garage.slots[0].interiorIndex = 0;
    normal.Stop();
    EXPECT_EQ(garage.slots[0].interiorIndex, 2) << "leaving unpaid takes the starting interior back";

    ShopLogicPaint deluxe;
    deluxe.movie = movie.player;
    deluxe.deluxe = true;
    deluxe.paintMode = 2;
    deluxe.customColours[0] = 0xFF112233u;
    deluxe.OnCapa();
    EXPECT_EQ(garage.slots[0].paintMode, 2);
    // Colours are stored byte by byte with blue first: 0xFF112233 puts 0x33 at index 0 and the red
    // 0x11 at index 2.
    EXPECT_EQ(garage.slots[0].customColours[0][0], 0x33);
    EXPECT_EQ(garage.slots[0].customColours[0][2], 0x11);
    // Once paid, stopping keeps the interior chosen.
    deluxe.confirmed = true;
    // This differs from the car's interior 2, so a Stop that wrongly restored it would be noticed.
    deluxe.startingInterior = 1;
    deluxe.Stop();
    EXPECT_EQ(garage.slots[0].interiorIndex, 2);
}

namespace {

// A movie with the option screens' sprite "/buy": a stopped first frame and the stopped
// labels "next" and "confirm".
testsupport::VmfMovie ShopOptionsMovie()
{
    testsupport::VmfTimeline buy;
    // The Stop on the first frame, like those on the labelled ones, keeps the sprite where it is.
    // A change of label can then come from the dealer alone, not from normal playback.
    buy.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    for (const char* label : {"next", "confirm"})
        buy.Label(label).Action(testsupport::AssembleActions("Stop")).ShowFrame();
    testsupport::VmfMovie m;
    m.sprites = 8;
    m.root.Sprite(10, buy);
    testsupport::VmfPlace place;
    place.depth = 1;
    // The character id must equal the one the sprite was registered under, and the name is what
    // makes the path "/buy" resolve.
    place.character = 10;
    place.name = "buy";
    m.root.Place(place);
    m.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return m;
}

} // namespace

TEST_F(ShopLogicTest, GoingBackToTheWheelsPlaysNextAndGoingForwardDoesNot)
{
    testsupport::FlashTestPlayer options(ShopOptionsMovie());
    ASSERT_NE(options.player, nullptr);
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    // ShowCar pointed the dealer at the fixture's empty movie, which has no "/buy" sprite, so the
    // options movie has to be set after it.
    dealer.movie = options.player;
    shop.SetMovie(options.player);
    dealer.OnFlashMessage(FlashCode("buin"), options.player);
    dealer.OnFlashMessage(FlashCode("neop"), options.player);
    ASSERT_EQ(dealer.optionStep, 2);
    options.Step();
    EXPECT_FALSE(options.player->IsOnLabel("/buy", "next"));
    dealer.OnFlashMessage(FlashCode("neop"), options.player);
    ASSERT_EQ(dealer.optionStep, 3);
    // Puts the sprite back on its unlabelled first frame, so that finding it on "next" later can
    // only be the work of the step back.
    options.player->GotoFrame(0, "/buy", false);
    options.Step();
    ASSERT_FALSE(options.player->IsOnLabel("/buy", "next"));
    // From the paint at step 3, back leads to the wheels at step 2, the one move tested here that
    // must play "next".
    dealer.OnFlashMessage(FlashCode("prop"), options.player);
    ASSERT_EQ(dealer.optionStep, 2);
    options.Step();
    EXPECT_TRUE(options.player->IsOnLabel("/buy", "next"));
}

TEST_F(ShopLogicTest, ABoughtCarBecomesCurrentAndThePurchaseCinematicPlaysInsteadOfLeaving)
{
    // Three places with one car in them leave place 1 as the first free one.
    GiveGarage(3, {101});
    career.GetDriver().currentCar = 0;
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    dealer.Start();
    MngCinematics cinematics;
    cinematics.Init(nullptr);
    testsupport::CinBlockSpec block;
    block.duration = 4.0f;
    const std::vector<uint8_t> timeline = testsupport::WriteCinematic(block);
    EntityCinematic purchase;
    purchase.name = "C_BUY_CAR_I";
    purchase.SetBlock(timeline.data(), timeline.size(), nullptr);
    // With a purchase cinematic set, the shop waits for its end before it asks for free ride. In
    // the trade-in test there is none, and the exit is requested at once.
    shop.buyCinematic = &purchase;
    career.GetDriver().SetMoneyRaw(40000);
    ASSERT_TRUE(dealer.OnFlashMessage(FlashCode("eval"), movie.player));
    ASSERT_EQ(career.bought.size(), 1u);
    // The first free place of the garage takes the car, which is now the one driven.
    EXPECT_EQ(career.bought[0], (std::pair<uint32_t, uint32_t>{100, 1}));
    EXPECT_EQ(career.GetDriver().currentCar, 1u);
    EXPECT_EQ(purchase.listener, &shop);
    EXPECT_TRUE(purchase.flags & (EntityCinematic::kFlagStarting | EntityCinematic::kFlagPlayingBit));
    EXPECT_FALSE(shop.IsExitRequested()) << "the cinematic's end leads to free ride";
    // Its end takes the player to free ride while the cinematic holds its last frame.
    purchase.stopAtEnd = false;
    // 300 frames at 30 per second are 10 seconds, ample for the 4 second block. The limit keeps
    // the test from looping forever if the end is never reported.
    for (int frame = 0; frame < 300 && !shop.IsExitRequested(); ++frame)
        purchase.Update(nullptr, 1.0f / 30.0f, frame / 30.0);
    EXPECT_TRUE(shop.IsExitRequested());
    for (int frame = 0; frame < 30; ++frame)
        purchase.Update(nullptr, 1.0f / 30.0f, 10.0 + frame / 30.0);
    EXPECT_TRUE(purchase.HasPlayingBit()) << "held on its last frame";
    EXPECT_FLOAT_EQ(purchase.currentTime, purchase.duration);
    // The cinematic is a local of this test and is destroyed before the shop, so the shop must let
    // go of it first.
    shop.buyCinematic = nullptr;
    dealer.Stop();
    purchase.Stop(true);
}

// "goma" from a dealer is the tutorial's way to the map while it runs (from the shop's spot);
// otherwise the mode framework takes it.
TEST_F(ShopLogicTest, TheDealersMapRequestIsTheTutorialsStepWhileItRuns)
{
    GSScenaric scenaric;
    std::vector<int32_t> requests;
    ScenaricTutorialHooks& hooks = GetScenaricTutorialHooks();
    // The hooks are global and this one captures a local vector, so they are reset at the end of
    // the test, before the vector goes away.
    hooks.requestMode = [&requests](int32_t mode) { requests.push_back(mode); };
    hooks.endMode = [] {};
    hooks.saveRecord = [](int32_t, int32_t) {};
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    // No tutorial step is set yet, so the dealer answers false and leaves the message to others.
    EXPECT_FALSE(dealer.OnFlashMessage(FlashCode("goma"), movie.player));
    EXPECT_TRUE(requests.empty());

    // While the tutorial is on step 8, the request sets it to step 7, keeps the index of the
    // current spot and asks for the map mode itself.
    scenaric.tutorial.step = 8;
    scenaric.currentSpotIndex = 3;
    EXPECT_TRUE(dealer.OnFlashMessage(FlashCode("goma"), movie.player));
    EXPECT_EQ(scenaric.tutorial.step, 7);
    EXPECT_EQ(scenaric.tutorial.spotIndex, 3);
    EXPECT_EQ(requests, std::vector<int32_t>{GM_MAP});
    hooks = ScenaricTutorialHooks{};
}

TEST_F(ShopLogicTest, TheColourStepsRegisterASwatchPerColourOrInterior)
{
    // Car 100 offers 4 colours and, for its colour, 2 interiors.
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    // The hook list is shared, so it is filtered by the dealer's own callback. Names come back in
    // the order they were registered.
    auto swatches = [] {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
            if (gFlashRenderHooks.At(i).callback == &ShopLogicDealer::DrawColourSwatch)
                names.push_back(gFlashRenderHooks.At(i).name);
        return names;
    };
    dealer.OnFlashMessage(FlashCode("buin"), movie.player);
    // The rows are one continuous walk, each starting from the step the previous one reached.
    // Going from 3 to 4 must leave two names, which shows that the old swatches are removed before
    // new ones are added.
    const struct {
        bool forward;
        int32_t step;
        std::vector<std::string> names;
    } steps[] = {
        {true, 2, {}},
        {true, 3, {"color1", "color2", "color3", "color4"}},
        {true, 4, {"color1", "color2"}},
        {true, 5, {}},
        {false, 4, {"color1", "color2"}},
    };
    for (const auto& c : steps) {
        dealer.OnFlashMessage(c.forward ? FlashCode("neop") : FlashCode("prop"), movie.player);
        ASSERT_EQ(dealer.optionStep, c.step);
        EXPECT_EQ(swatches(), c.names) << "step " << c.step;
    }
    dealer.Stop();
    EXPECT_TRUE(swatches().empty()) << "the dealer's stop takes its swatches away";
}

TEST_F(ShopLogicTest, ThePaintBoothsDoorsGoDownWhileThePaintShopRuns)
{
    MngActorWorld actors;
    Entity doors[4];
    const char* names[4] = {"Door_ECP_A_01", "Door_ECP_A_02", "Door_ECP_A_03", "Door_ECP_A_04"};
    // Row 3 of the world matrix is the position. The doors start at a height of 5 and get a
    // different x each, so a change on the wrong axis can be seen.
    for (int i = 0; i < 4; ++i) {
        doors[i].name = names[i];
        doors[i].world.row[3] = {float(i), 5.0f, 0.0f, 1.0f};
        ASSERT_TRUE(actors.AddEntity(&doors[i]));
    }
    ShopLogicPaint paint;
    ShowCar(paint, 100);
    paint.Start();
    // The first three doors go from 5 to -5. The fourth has a similar name but does not belong to
    // the booth and must not move.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(doors[i].world.row[3].y, i < 3 ? -5.0f : 5.0f) << names[i];
    EXPECT_FLOAT_EQ(doors[1].world.row[3].x, 1.0f);
    paint.Stop();
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(doors[i].world.row[3].y, 5.0f) << names[i];
    // The doors are locals destroyed before the actor world, so they are taken out of it while
    // they still exist.
    for (Entity& door : doors)
        actors.RemoveEntity(&door);
}

namespace {

// Interior rows of every colour, naming two interior colours; records what it was asked.
class ShopInteriorRows : public VehicleRowSource {
public:
    bool GetColorSlot(uint32_t carId, int32_t colourIndex, int32_t n, CarInteriorSlotRow* out) override
    {
        // Overwritten on each call, so it holds the last question: car, colour and interior index
        // counted from 0.
        asked = {int32_t(carId), colourIndex, n};
        out->names[0] = "INT_CREAM";
        out->names[1] = "INT_BLACK";
        return true;
    }
    std::vector<int32_t> asked;
};

// "buy/colors" holding the square "color1" (a 32 x 16 pixel rectangle).
testsupport::VmfMovie ShopSwatchMovie()
{
    testsupport::VmfShape shape;
    shape.id = 1;
    // Coordinates are in twentieths of a pixel, as usual in Flash, so 640 by 320 is 32 by 16
    // pixels.
    shape.bounds = {0, 640, 0, 320};
    testsupport::VmfFillStyle white;
    white.colorOrBitmap = 0xFFFFFFFFu;
    shape.styles = {white};
    testsupport::VmfDrawCommand triangle;
    triangle.points = {{0, 0}, {640, 0}, {0, 320}};
    shape.commands = {triangle};
    auto placed = [](uint16_t character, const char* name) {
        testsupport::VmfPlace place;
        place.depth = 1;
        place.character = character;
        if (name)
            place.name = name;
        return place;
    };
    testsupport::VmfMovie m;
    testsupport::VmfTimeline square;
    square.Shape(shape).Place(placed(1, nullptr)).ShowFrame();
    testsupport::VmfTimeline colours;
    colours.Place(placed(11, "color1")).ShowFrame();
    testsupport::VmfTimeline buy;
    buy.Place(placed(12, "colors")).ShowFrame();
    // The ids nest the sprites: 13 is "buy" and holds 12, "colors", which holds 11, "color1",
    // which holds the shape. The path "buy/colors/color1" depends on this chain.
    m.root.Sprite(11, square).Sprite(12, colours).Sprite(13, buy);
    m.root.Place(placed(13, "buy"));
    m.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return m;
}

} // namespace

TEST_F(ShopLogicTest, APaintSwatchFillsItsSquareWithTheCarColourAndAnInteriorOneSplitsItAlongItsDiagonal)
{
    testsupport::FlashTestPlayer swatches(ShopSwatchMovie());
    ASSERT_NE(swatches.player, nullptr);
    ShopLogicDealer dealer;
    ShowCar(dealer, 100);
    dealer.movie = swatches.player;
    FlashSpriteRef square;
    ASSERT_TRUE(swatches.player->GetSprite("buy/colors/color1", square));
    float rect[4] = {};
    // The rectangle comes as left, top, width and height, so the right edge is rect[0] + rect[2].
    // The expected corners are taken from it instead of being fixed numbers.
    square.GetMatrix(kFlashPropScreenRect, rect);
    FlashRenderState state{};
    testsupport::FlashDrawRecorder recorder;
    // Without the car colours service a swatch is white; with it, the colour of its name key
    // (an unknown key reads opaque black).
    for (bool service : {false, true}) {
        // The service exists just as long as this object, so the first pass runs without it and
        // the second with it.
        std::unique_ptr<GSCarColors> colours = service ? std::make_unique<GSCarColors>() : nullptr;
        dealer.BuildColourSwatches(3);
        recorder.primitives.clear();
        ShopLogicDealer::DrawColourSwatch(&recorder, 0.0f, nullptr, &dealer, &state, "color1");
        ASSERT_EQ(recorder.primitives.size(), 1u) << service;
        EXPECT_EQ(recorder.primitives[0].color, service ? 0xFF000000u : 0xFFFFFFFFu);
        ASSERT_EQ(recorder.primitives[0].vertices.size(), 4u);
        EXPECT_FLOAT_EQ(recorder.primitives[0].vertices[0].x, rect[0]);
        EXPECT_FLOAT_EQ(recorder.primitives[0].vertices[1].x, rect[0] + rect[2]);
    }
    FlashSpriteRef squares;
    ASSERT_TRUE(swatches.player->GetSprite("buy/colors", squares));
    dealer.BuildColourSwatches(4);
    EXPECT_TRUE(squares.GetFlagProperty(kFlashPropVisible)) << "the squares show on the colour steps";
    // An interior swatch needs its interior row: without one nothing is drawn; with it, the
    // square is split along its diagonal from top-right to bottom-left into two triangles.
    recorder.primitives.clear();
    ShopLogicDealer::DrawColourSwatch(&recorder, 0.0f, nullptr, &dealer, &state, "color1");
    EXPECT_TRUE(recorder.primitives.empty());
    ShopInteriorRows rows;
    // The rows object is local, so the global source is cleared again straight after the one draw
    // that needs it.
    SetVehicleRowSource(&rows);
    ShopLogicDealer::DrawColourSwatch(&recorder, 0.0f, nullptr, &dealer, &state, "color1");
    SetVehicleRowSource(nullptr);
    // "color1" is counted from 1 and the row index from 0, so the question is for index 0, on car
    // 100 in the entry's colour 1.
    EXPECT_EQ(rows.asked, (std::vector<int32_t>{100, 1, 0})) << "interior 1 of the entry's colour";
    ASSERT_EQ(recorder.primitives.size(), 2u);
    const float x0 = rect[0], y0 = rect[1], x1 = rect[0] + rect[2], y1 = rect[1] + rect[3];
    // Both triangles share the corners (x1, y0) and (x0, y1), the ends of the diagonal. Together
    // they cover the square without a gap.
    const float triangles[2][3][2] = {{{x0, y0}, {x1, y0}, {x0, y1}}, {{x1, y0}, {x1, y1}, {x0, y1}}};
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(recorder.primitives[t].vertices.size(), 3u);
        for (int v = 0; v < 3; ++v) {
            EXPECT_FLOAT_EQ(recorder.primitives[t].vertices[v].x, triangles[t][v][0]) << t << " " << v;
            EXPECT_FLOAT_EQ(recorder.primitives[t].vertices[v].y, triangles[t][v][1]) << t << " " << v;
        }
    }
    dealer.BuildColourSwatches(0);
    EXPECT_FALSE(squares.GetFlagProperty(kFlashPropVisible));
}

// The booth shows the player's own car: its display tells how many paint layers it has, the
// normal shop puts a swatch over each of the car's colours and draws an interior of the
// colour, the deluxe shop mixes as many colours as the layers; leaving takes the swatches away.
TEST_F(ShopLogicTest, ThePaintBoothFollowsThePlayersCarDisplay)
{
    GSScenaric scenaric;
    CarState car;
    testsupport::FakeVehicleDisplay display;
    car.display = &display;
    // The paint logic reaches the display through the scenaric's local player and its car state,
    // so all three have to be linked before Start.
    scenaric.localPlayer.carState = &car;
    Garage& garage = career.GetGarage();
    // Interior 5 lies outside the two that the car offers, so it cannot be mistaken for one the
    // booth has drawn when Stop puts it back.
    garage.slots[0].Assign(100, 1, 0, 5, 5);
    career.GetDriver().currentCar = 0;
    // Collects the hooks of both paint callbacks, the swatches of the normal shop and the selected
    // colour of the deluxe one, so a leftover of either kind is found.
    auto hooks = [] {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
            if (gFlashRenderHooks.At(i).callback == &ShopLogicPaint::DrawColourSwatch ||
                gFlashRenderHooks.At(i).callback == &ShopLogicPaint::DrawSelectedColour)
                names.push_back(gFlashRenderHooks.At(i).name);
        return names;
    };

    {
        ShopLogicPaint normal;
        normal.movie = movie.player;
        normal.Start();
        EXPECT_EQ(normal.colourCount, 2);
        EXPECT_EQ(hooks(), (std::vector<std::string>{"color1", "color2", "color3", "color4"}));
        // Car 100's colours offer two interiors each: one of them is drawn for the booth.
        EXPECT_GE(garage.slots[0].interiorIndex, 0);
        EXPECT_LE(garage.slots[0].interiorIndex, 1);
        // The stored paint keeps an interior the colour offers: one past them is the first.
        garage.slots[0].interiorIndex = 3;
        movie.player->SetVariableInt("/:num_paint", 2);
        normal.OnCapa();
        EXPECT_EQ(garage.slots[0].colourIndex, 1);
        EXPECT_EQ(garage.slots[0].interiorIndex, 0);
        normal.Stop();
        EXPECT_TRUE(hooks().empty());
        EXPECT_EQ(garage.slots[0].interiorIndex, 5) << "unpaid, the car leaves with its own interior";
    }

    // The display's state flags decide the layers: none gives 2 colours, a paint texture 3 and a
    // second paint 4. With four colours the solid mode is 3, otherwise it is 1.
    const struct {
        uint8_t flags;
        int32_t colours, mode;
    } layers[] = {
        {0, 2, 1},
        {VehicleBase::kStatePaintTexture, 3, 1},
        {VehicleBase::kStatePaint2, 4, 3},
    };
    for (const auto& c : layers) {
        display.stateFlags = c.flags;
        ShopLogicPaint deluxe;
        deluxe.movie = movie.player;
        // Must be set before Start, which chooses between the colour swatches and the mixing
        // palette by it.
        deluxe.deluxe = true;
        deluxe.Start();
        EXPECT_EQ(deluxe.colourCount, c.colours) << int(c.flags);
        EXPECT_EQ(movie.player->GetVariableInt("/:num_paints"), c.colours);
        EXPECT_EQ(deluxe.paintMode, c.mode);
        EXPECT_EQ(hooks(), std::vector<std::string>{"colorSelected"});
        EXPECT_TRUE(deluxe.resyncCursor) << "the palette first goes to the car's colour";
        deluxe.Stop();
    }
    EXPECT_TRUE(hooks().empty());
    // The car state is destroyed before the scenaric that points to it, so the link is cut first.
    scenaric.localPlayer.carState = nullptr;
}
