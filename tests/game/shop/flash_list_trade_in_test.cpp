// The trade-in list: which garage cars it lists (zero-priced and state-1 ones are left out),
// its sort by name, by price and by place in both directions, and its lines in the movie:
// name, resale price and the check box of the dealer's choice.
#include "../hud_test_movies.h"
#include "game/shop/flash_list_trade_in.h"
#include "game/shop/shop_logic.h"
#include "player_data/saved_garage.h"
#include "support/action_assembler.h"
#include "flash/implementation/flash_sprite.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Car id -> (name, full price); the resale price is half.
std::map<uint32_t, std::pair<const char*, float>>& TradeInCars()
{
    // The price and name callbacks below are plain functions without a context argument, so the
    // cars they look up must sit in static storage. The map outlives each test, and SetUp
    // therefore has to fill it anew.
    static std::map<uint32_t, std::pair<const char*, float>> cars;
    return cars;
}

float TradeInTestPrice(uint32_t carId, int32_t, int32_t, int32_t)
{
    auto it = TradeInCars().find(carId);
    // An id missing from the map costs 0, which is also the price that keeps a car off the list.
    return it == TradeInCars().end() ? 0.0f : it->second.second;
}

float TradeInTestHalf(uint32_t carId, int32_t c, int32_t r, int32_t i)
{
    return TradeInTestPrice(carId, c, r, i) / 2.0f;
}

const char* TradeInTestName(uint32_t carId)
{
    auto it = TradeInCars().find(carId);
    // Null comes back in two cases: an id not in the map, and one stored with a null name, as
    // SetUp does for car 106.
    return it == TradeInCars().end() ? nullptr : it->second.first;
}

class PickingDealer : public ShopLogicDealer {
public:
    // The argument is a garage place, not a line number, so the choice stays with its car however
    // the lines are sorted. The default of -1 matches no place.
    bool IsTradeInSelected(int32_t slot) const override { return slot == picked; }
    void RefreshFunds() override { ++refreshes; }
    int32_t picked = -1;
    int refreshes = 0;
};

// A list movie "/buy/reprise" of five lines, each with the cell "checkbox".
testsupport::VmfMovie TradeInMovie()
{
    const std::vector<std::string> labels = {"normal", "empty", "selected", "on", "off"};
    // Builds a sprite with its children at depths 1, 2, 3 and so on, an unlabelled first frame and
    // then one frame per label. Each frame stops, so the playhead stays on whichever label it was
    // sent to.
    const auto labelled = [&](const std::vector<std::pair<uint16_t, std::string>>& children) {
        testsupport::VmfTimeline t;
        uint16_t depth = 1;
        for (const auto& [character, name] : children)
            t.Place({.depth = depth++, .character = character, .name = name});
        t.Action(testsupport::AssembleActions("Stop")).ShowFrame();
        for (const std::string& label : labels)
            t.Label(label).Action(testsupport::AssembleActions("Stop")).ShowFrame();
        return t;
    };
    testsupport::VmfMovie m;
    m.sprites = 64;
    // The sprites are nested from the inside out: 10 is the check box, 11 a line holding it, 12
    // the five lines and 13 the parent that names them "reprise". The instance names make up paths
    // such as /buy/reprise/line2/checkbox.
    m.root.Sprite(10, labelled({}));
    m.root.Sprite(11, labelled({{10, "checkbox"}}));
    m.root.Sprite(12, labelled({{11, "line1"}, {11, "line2"}, {11, "line3"}, {11, "line4"}, {11, "line5"}}));
    testsupport::VmfTimeline buy;
    buy.Place({.depth = 1, .character = 12, .name = "reprise"}).ShowFrame();
    m.root.Sprite(13, buy);
    m.root.Place({.depth = 1, .character = 13, .name = "buy"});
    m.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return m;
}

class TradeInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list reads the garage through this global as soon as it is constructed, so the swap
        // must come before a test creates one.
        saved = std::exchange(gpGarage, &garage);
        // Assigning the whole map also drops car 106 and any prices an earlier test set to zero.
        TradeInCars() = {{101, {"Zeta", 30000.0f}}, {102, {"Alpha", 12000.0f}}, {103, {"Mike", 30000.0f}},
                         {104, {"Free", 0.0f}},     {105, {"Locked", 9000.0f}}};
        GetTradeInCarSource() = {&TradeInTestPrice, &TradeInTestHalf, &TradeInTestName};
        const uint32_t cars[] = {101, 102, 103, 104, 105};
        // The five cars go to places 0, 2, 4, 6 and 8, leaving empty places between them.
        for (uint32_t n = 0; n < 5; ++n)
            garage.slots[n * 2].Assign(cars[n], 0, 0, 0, n + 1);
        // Place 8 holds car 105, priced at 9000, so its state alone keeps it off the list.
        garage.slots[8].state = 1;
        // A car the vehicle list does not know is listed when priced, without a name.
        TradeInCars()[106] = {nullptr, 500.0f};
        garage.slots[11].Assign(106, 0, 0, 0, 9);
    }
    void TearDown() override
    {
        gpGarage = saved;
        GetTradeInCarSource() = {};
    }
    std::vector<int32_t> Lines(const FlashListTradeIn& list) const
    {
        std::vector<int32_t> out;
        // A negative entry ends the lines. The bound is tested first because a full list has no
        // such entry.
        for (int32_t n = 0; n < FlashListTradeIn::kSlots && list.lineSlots[n] >= 0; ++n)
            out.push_back(list.lineSlots[n]);
        return out;
    }

    Garage garage;
    Garage* saved = nullptr;
};

} // namespace

TEST_F(TradeInTest, ZeroPricedAndStateOneCarsAreLeftOutAndTheSortOrdersNamePriceOrPlace)
{
    FlashListTradeIn list;
    // Before any sort the lines follow the garage places. Place 6 is missing for its zero price
    // and place 8 for its state.
    EXPECT_EQ(Lines(list), (std::vector<int32_t>{0, 2, 4, 11}));
    EXPECT_EQ(list.getListLength(), 4);
    // Place 11 has this flag set although it is on a line, so the flag does not tell whether a
    // place is listed.
    EXPECT_EQ(list.unlisted[11], 1);
    EXPECT_EQ(list.unlisted[0], 0);
    EXPECT_EQ(list.unlisted[1], 1) << "an empty place";
    const struct {
        int32_t column;
        bool descending;
        std::vector<int32_t> order;
    } cases[] = {
        // Names: "" (the unknown car), Alpha, Mike, Zeta.
        {0, false, {11, 2, 4, 0}},
        {0, true, {0, 4, 2, 11}},
        // Equal prices (Zeta and Mike) keep no particular order but stay together.
        {1, false, {11, 2, 4, 0}},
        {1, true, {0, 4, 2, 11}},
        {2, false, {0, 2, 4, 11}},
        {2, true, {11, 4, 2, 0}},
    };
    // One list is sorted again and again, so each case starts from the order the previous one
    // left.
    for (const auto& c : cases) {
        list.column = c.column;
        // Only the direction bit changes; the other flags keep their values. The cast is needed
        // because the bit operations yield an int.
        list.flags = uint8_t(c.descending ? list.flags | FlashList::kSortToggled : list.flags & ~FlashList::kSortToggled);
        list.SortLines();
        const std::vector<int32_t> got = Lines(list);
        // For the price column the order in the table is not compared, since the two 30000 cars
        // may swap. The four lines are split into a cheap and a dear pair instead.
        if (c.column == 1) {
            // The two 30000 cars are the last two (first two descending), in either order.
            ASSERT_EQ(got.size(), 4u);
            const std::vector<int32_t> cheap = c.descending ? std::vector<int32_t>{got[2], got[3]} : std::vector<int32_t>{got[0], got[1]};
            const std::vector<int32_t> dear = c.descending ? std::vector<int32_t>{got[0], got[1]} : std::vector<int32_t>{got[2], got[3]};
            EXPECT_EQ(cheap, c.descending ? (std::vector<int32_t>{2, 11}) : (std::vector<int32_t>{11, 2}));
            EXPECT_TRUE(dear == (std::vector<int32_t>{0, 4}) || dear == (std::vector<int32_t>{4, 0}));
        } else {
            EXPECT_EQ(got, c.order) << c.column << " " << c.descending;
        }
    }
}

TEST_F(TradeInTest, AGarageOfZeroPricedCarsGivesAnEmptyList)
{
    // The prices must be zeroed before the list is constructed, as its length is checked without
    // opening it.
    for (auto& [id, car] : TradeInCars())
        car.second = 0.0f;
    FlashListTradeIn list;
    EXPECT_EQ(list.getListLength(), 0);
}

TEST_F(TradeInTest, OpenFillsNamePriceAndTheCheckBoxOfTheDealersChoice)
{
    hudtest::Movie movie(TradeInMovie());
    ASSERT_NE(movie.player, nullptr);
    PickingDealer dealer;
    // Place 2 holds Alpha, which the sort by name puts on the second line.
    dealer.picked = 2;
    FlashListTradeIn list;
    list.dealer = &dealer;
    list.Bind(movie.player, "/buy/reprise");
    movie.player->SetVariableInt("/buy/reprise:nb_lines", 5);
    list.Open();
    EXPECT_EQ(dealer.refreshes, 1);
    EXPECT_EQ(movie.Text("/buy/reprise:column1"), "ERR");
    // Sorted by name ascending: the unknown car, Alpha, Mike, Zeta, then an empty line.
    EXPECT_EQ(movie.Text("/buy/reprise/line2:name"), "Alpha");
    // The line shows the resale price, not the full one: 12000 / 2 = 6000, with a comma between
    // the thousands.
    EXPECT_EQ(movie.Text("/buy/reprise/line2:price"), "6,000");
    EXPECT_EQ(movie.Text("/buy/reprise/line4:name"), "Zeta");
    EXPECT_EQ(movie.Text("/buy/reprise/line4:price"), "15,000");
    EXPECT_EQ(movie.Text("/buy/reprise/line1:price"), "250");
    EXPECT_EQ(movie.Text("/buy/reprise/line2/:IsValid"), "1");
    movie.player->Advance(0, false, false);
    ASSERT_TRUE(movie.player->IsOnLabel("/buy/reprise/line2/checkbox", "on"));
    EXPECT_TRUE(movie.player->IsOnLabel("/buy/reprise/line3/checkbox", "off"));
    // Four cars on five lines leave the last one without a car.
    EXPECT_TRUE(movie.player->IsOnLabel("/buy/reprise/line5", "empty"));
}
