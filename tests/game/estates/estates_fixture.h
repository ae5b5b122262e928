#pragma once
// The realtor's surroundings for its tests: a database of the test's own houses, a spot
// table of their spots and of the agencies (sorted by key, as the table is searched), a new
// career with an empty garage, and a "SHOPS" movie whose variables the tests read.

#include "../../flash/flash_service_player.h"
#include "../mechanism/mechanism_career.h"
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "database/house_row.h"
#include "game/estates/realtor_catalogue.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "player_data/saved_garage.h"

#include "support/spot_table_writer.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace estatesfixture {

struct House {
    std::string identifier, agency, name;
    int32_t order = 1, places = 1, price = 1000, resale = 500;
    float x = 0.0f, z = 0.0f;
};

struct EstatesWorld {
    GSDatabase database;
    GSScenaric scenaric;
    MechanismCareerScope career;
    FlashServicePlayer movie{FlashServiceMovie({"ss_menu"})};
    std::deque<std::string> texts;
    std::vector<testsupport::MainSpot> spots;
    std::vector<uint8_t> table;

    EstatesWorld()
    {
        Garage().Reset(true);
        SetShopsMovieOverride(movie.player);
    }
    ~EstatesWorld() { SetShopsMovieOverride(nullptr); }
    EstatesWorld(const EstatesWorld&) = delete;
    EstatesWorld& operator=(const EstatesWorld&) = delete;

    const char* Keep(const std::string& text) { return texts.emplace_back(text).c_str(); }

    void AddHouse(const House& house)
    {
        HouseRow row;
        row.identifier = Keep(house.identifier);
        row.agency = Keep(house.agency);
        row.name = Keep(house.name);
        row.order = house.order;
        row.places = house.places;
        row.price = house.price;
        row.resale = house.resale;
        database.houseRows.push_back(row);
        spots.push_back({ComputeNameKey(row.identifier), Keep(house.identifier), house.x, house.z, SpotData::kHouse});
    }
    // An agency spot (a service spot) of that name.
    void AddAgency(const std::string& name)
    {
        spots.push_back({ComputeNameKey(name.c_str()), Keep(name), 0.0f, 0.0f, SpotData::kService});
    }
    // Writes the spot table (call after the houses and agencies are added).
    void BuildSpots()
    {
        std::sort(spots.begin(), spots.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
    }
    const uint8_t* Spot(const std::string& name)
    {
        return scenaric.GetSpotTables().world.Find(ComputeNameKey(name.c_str()));
    }
    int32_t SpotIndex(const std::string& name)
    {
        return scenaric.GetSpotTables().world.IndexOf(ComputeNameKey(name.c_str()));
    }

    IPlayerData& Career() { return career.Career(); }
    ::Garage& Garage() { return career.Career().GetGarage(); }
    Driver& TheDriver() { return career.Career().GetDriver(); }
    // Gives the house its places in the garage.
    void Own(const std::string& identifier) { ASSERT_TRUE(Garage().AssignHouse(ComputeNameKey(identifier.c_str()))); }
    // Puts a car into the first free slot of the house; its slot.
    int32_t Park(const std::string& identifier, uint32_t carId, uint32_t serial)
    {
        const int32_t slot = Garage().FindFreeSlot(ComputeNameKey(identifier.c_str()), -1);
        if (slot >= 0) {
            Garage().slots[slot].Assign(carId, -1, -1, -1, serial);
            Garage().RefreshCount();
        }
        return slot;
    }
    std::string Text(const char* path) { return movie.Text(path); }
};

} // namespace estatesfixture
