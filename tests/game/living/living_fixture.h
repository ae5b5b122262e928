/*
 * Feeds the trading code from two independent halves: a function that assembles a Flash timeline
 * tree from the leaves up, and a struct of plain records that answers through a table of
 * callbacks. Constructing the struct installs the table globally and destroying it sets the global
 * pointer to null, so it must outlive the code under test. The callbacks read the records at call
 * time, so a changed field shows on the next call. Cars in the table and cars parked in the garage
 * are linked by id alone.
 */
#pragma once
// The market's and the album's surroundings for their tests: a movie with the sprites the
// market screens and the album use (list lines with their looks, the photo places), and a
// service table over a garage, a driver, an offer list, money and a small car table.

#include "../../flash/entities/screen_fixture.h"
#include "game/living/trade_services.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace livingfixture {

inline testsupport::VmfPlace Placed(uint16_t depth, uint16_t character, const std::string& name = "")
{
    testsupport::VmfPlace place;
    place.depth = depth;
    place.character = character;
    if (!name.empty())
        place.name = name;
    return place;
}

// "/ss_menu/table/tables/<lists>", "/ss_menu/table/filtres/gauge_1, 2, 4", "/ss_menu/album/photo/ph1..4/lurephoto" and
// "/ss_menu/album/photo/bigger/lurebig", "/ss_menu/selector/ph1..4/lurephoto",
// "/ss_menu/frame/frame/lurephoto" and "/data/datas_base".
inline testsupport::VmfMovie MarketMovie()
{
    testsupport::VmfMovie movie;
    movie.sprites = 256;
    movie.nodes = 512;
    testsupport::VmfTimeline& r = movie.root;
    // Character 20 is the shared leaf without named children: where a path needs just a name to
    // resolve, as with a gauge or datas_base, it is placed again under that name.
    r.Sprite(20, screenfixture::Labelled({}));
    // Line and list sprites (ids 21 and 22).
    testsupport::VmfTimeline line = screenfixture::Labelled({{20, "current_car"}, {20, "status"}, {20, "sur"}});
    r.Sprite(21, line);
    r.Sprite(22, screenfixture::Labelled({{21, "line1"}, {21, "line2"}, {21, "line3"}, {21, "line4"}, {21, "line5"},
                                          {20, "change_line"}}));
    testsupport::VmfTimeline tables;
    uint16_t depth = 1;
    for (const char* name : {"buy_carbike", "sell_carbike", "my_purch", "my_sells"})
        tables.Place(Placed(depth++, 22, name));
    tables.ShowFrame();
    r.Sprite(23, tables);
    testsupport::VmfTimeline filters;
    filters.Place(Placed(1, 20, "gauge_1"))
        .Place(Placed(2, 20, "gauge_2"))
        .Place(Placed(3, 20, "gauge_4"))
        .ShowFrame();
    r.Sprite(32, filters);
    testsupport::VmfTimeline table;
    table.Place(Placed(1, 23, "tables"))
        .Place(Placed(2, 32, "filtres"))
        .ShowFrame();
    r.Sprite(24, table);
    // A picture place: "lurephoto" (and "lurebig") of 40 x 20 pixels at (10, 5).
    testsupport::VmfTimeline lure;
    testsupport::VmfShape shape;
    shape.id = 25;
    // Shape units are twips, 20 to the pixel, in the order x min, x max, y min, y max: 200 / 20 =
    // 10 and 800 / 20 = 40 wide, 100 / 20 = 5 and 400 / 20 = 20 high.
    shape.bounds = {200, 1000, 100, 500};
    shape.styles.resize(1);
    shape.styles[0].colorOrBitmap = 0xFFFFFFFFu;
    shape.commands.resize(1);
    shape.commands[0].points = {{200, 100}, {1000, 100}, {200, 500}};
    lure.Shape(shape).Place(Placed(1, 25)).ShowFrame();
    r.Sprite(26, lure);
    testsupport::VmfTimeline place;
    place.Place(Placed(1, 26, "lurephoto"))
        .Place(Placed(2, 26, "lurebig"))
        .ShowFrame();
    r.Sprite(27, place);
    testsupport::VmfTimeline photos;
    depth = 1;
    for (const char* name : {"ph1", "ph2", "ph3", "ph4", "bigger", "frame"})
        photos.Place(Placed(depth++, 27, name));
    photos.ShowFrame();
    r.Sprite(28, photos);
    testsupport::VmfTimeline album;
    album.Place(Placed(1, 28, "photo")).ShowFrame();
    r.Sprite(29, album);
    testsupport::VmfTimeline menu;
    // Sprite 28 is placed here twice and once more inside the album, so selector and frame have
    // the same children as the album's photo sprite; that is how /ss_menu/frame/frame/lurephoto
    // resolves.
    menu.Place(Placed(1, 24, "table"))
        .Place(Placed(2, 29, "album"))
        .Place(Placed(3, 28, "selector"))
        .Place(Placed(4, 28, "frame"))
        .ShowFrame();
    r.Sprite(30, menu);
    testsupport::VmfTimeline datas;
    datas.Place(Placed(1, 20, "datas_base")).ShowFrame();
    r.Sprite(31, datas);
    r.Place(Placed(1, 30, "ss_menu"));
    r.Place(Placed(2, 31, "data"));
    r.ShowFrame();
    return movie;
}

struct FakeCar {
    TradeCar facts;
    float price = 0.0f;
    int32_t colours = 0;
    int32_t slotsPerColour = 0;
    int32_t rims = 0;
};

// The market's services over the test's own records.
struct TradeWorld {
    Garage garage;
    Driver driver;
    EbayList offers;
    int32_t money = 0;
    std::vector<int32_t> saves;
    bool savePending = false;
    std::map<uint32_t, FakeCar> cars;
    // Kept apart from the map, which sorts by id, so rows come back in the order AddCar was
    // called; adding an id twice gives it two rows.
    std::vector<uint32_t> rowOrder;
    std::vector<std::pair<std::string, bool>> brands; // name, qualifies
    // Keyed by the table number shifted left 40 bits, or'ed with the hash: table 1, hash 5 is
    // 0x10000000005. Hashes must stay below 2^40 or they run into the table number.
    std::map<uint64_t, std::string> texts;
    std::map<uint32_t, int32_t> tuning; // serial -> stage
    int32_t soldValue = 0;
    TradeServices services;

    TradeWorld()
    {
        garage.BindDriver(&driver);
        services.garage = [this] { return &garage; };
        services.driver = [this] { return &driver; };
        services.offers = [this] { return &offers; };
        services.money = [this] { return money; };
        // A negative amount is stored as 0; a test that needs another value can still set the
        // field directly.
        services.setMoney = [this](int32_t value) { money = value < 0 ? 0 : value; };
        services.requestSave = [this](int32_t how) { saves.push_back(how); };
        services.savePending = [this] { return savePending; };
        services.isLocked = [](uint32_t) { return true; };
        services.countSale = [this](int32_t value) { soldValue += value; };
        services.tuningStage = [this](const CarDesc& car) {
            auto it = tuning.find(car.serial);
            return it == tuning.end() ? 0 : it->second;
        };
        services.findCar = [this](uint32_t id) {
            auto it = cars.find(id);
            return it == cars.end() ? TradeCar{} : it->second.facts;
        };
        // The three unnamed arguments are ignored. -1 marks an unknown id, which keeps it apart
        // from a known car priced 0.
        services.carPrice = [this](uint32_t id, int32_t, int32_t, int32_t) {
            auto it = cars.find(id);
            return it == cars.end() ? -1.0f : it->second.price;
        };
        services.resalePrice = [this](uint32_t id, int32_t, int32_t, int32_t) {
            auto it = cars.find(id);
            return it == cars.end() ? -1.0f : it->second.price / 2.0f;
        };
        services.carRowCount = [this] { return uint32_t(rowOrder.size()); };
        services.carRowId = [this](uint32_t row) { return row < rowOrder.size() ? rowOrder[row] : 0u; };
        // Testing count first keeps operator[] from adding an empty car for an unknown id.
        services.colourCount = [this](uint32_t id) { return cars.count(id) ? cars[id].colours : 0; };
        // With 3 colours, colour 2 answers the slot count and colour 3 answers -1, as does an
        // unknown id.
        services.colourSlots = [this](uint32_t id, int32_t colour) {
            return cars.count(id) && colour < cars[id].colours ? cars[id].slotsPerColour : -1;
        };
        services.rimCount = [this](uint32_t id) { return cars.count(id) ? cars[id].rims : 0; };
        services.brandCount = [this] { return uint32_t(brands.size()); };
        services.brandName = [this](uint32_t i) { return i < brands.size() ? brands[i].first.c_str() : nullptr; };
        services.brandQualifies = [this](uint32_t i, uint8_t) { return i < brands.size() && brands[i].second; };
        services.text = [this](int32_t table, uint64_t hash) -> const char* {
            auto it = texts.find(uint64_t(table) << 40 | hash);
            return it == texts.end() ? nullptr : it->second.c_str();
        };
        SetTradeServices(&services);
    }
    // Leaving the pointer in place would let later calls reach a destroyed table.
    ~TradeWorld() { SetTradeServices(nullptr); }
    // The callbacks captured this object's address, so a copy's table would read and write the
    // original's records.
    TradeWorld(const TradeWorld&) = delete;
    TradeWorld& operator=(const TradeWorld&) = delete;

    void AddText(int32_t table, uint64_t hash, const std::string& text) { texts[uint64_t(table) << 40 | hash] = text; }

    // A database car: enabled, with its bank, of the brand "Brand".
    FakeCar& AddCar(uint32_t id, const char* model, float price, bool bike = false)
    {
        // References into a std::map survive later insertions, so a test may keep the returned car
        // and set its colours or rims after adding more.
        FakeCar& car = cars[id];
        car.facts.exists = car.facts.enabled = car.facts.bankExists = true;
        car.facts.bike = bike;
        car.facts.brandName = "Brand";
        car.facts.modelName = model;
        car.facts.typeText = bike ? "Bike" : "Coupe";
        car.price = price;
        rowOrder.push_back(id);
        return car;
    }

    // Gives the house of key 1 as many places as asked and puts the car in the slot.
    void Park(uint32_t slot, uint32_t carId, uint32_t serial)
    {
        // The temporary slot has a key of its own; other slots go to house 1. Key and car are
        // written straight into the slot, so the count is refreshed afterwards.
        garage.slots[slot].houseKey.Set64(slot == Garage::kTemporarySlot ? Garage::kTemporaryKey : 1);
        garage.slots[slot].Assign(carId, -1, -1, -1, serial);
        garage.RefreshCount();
    }
    void GiveFreePlace(uint32_t slot) { garage.slots[slot].houseKey.Set64(1); }
    void MakeCurrent(uint32_t slot)
    {
        driver.id = 1;
        driver.currentCar = uint16_t(slot);
    }
};

} // namespace livingfixture
