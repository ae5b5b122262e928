/*
 * Lets tests run vehicle loading with no disk or database behind it. Bank bytes sit in a map under
 * their full path, and car data sits in a map under the car id; the loader reaches both through
 * the two source interfaces. VehicleWorld hooks these sources and its own intro pool into the
 * global access points and unhooks them when destroyed. Its destructor sets those points to null
 * instead of restoring earlier values, so two worlds must not overlap in time. Tests can change
 * banks and rows at any moment between loads.
 */
#pragma once
// A file system of vehicle banks in memory and a car-row source of test rows, installed
// while the object lives, with the car display service's arena in a fresh intro pool.

#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_resources.h"
#include "gs_intro_pool.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/memory_bank_files.h"
#include "support/vehicle_bank_writer.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

inline VehicleBankSpec VehicleBankOf(uint32_t bitmaps, uint32_t uvAnimations = 0)
{
    VehicleBankSpec spec;
    spec.bitmaps = bitmaps;
    spec.uvAnimations = uvAnimations;
    return spec;
}

class MemoryVehicleBankFiles : public VehicleBankFiles {
public:
    MemoryBankFiles files;
    BankFileSource* Source() override { return &files; }
    BankBootSource* Boot() override { return nullptr; }
    bool BootFirst() override { return false; }
    std::string Root() override { return "EURO/BNK/"; }
    bool Exists(const std::string& path) override { return files.files.count(path) != 0; }
    // A missing path returns false and leaves *size untouched. An empty file is a different case:
    // it returns true with size 0.
    bool FileSize(const std::string& path, uint32_t* size) override
    {
        auto it = files.files.find(path);
        if (it == files.files.end())
            return false;
        *size = uint32_t(it->second.size());
        return true;
    }
    void AddFile(const std::string& path, const std::vector<uint8_t>& bytes) { files.files[path] = bytes; }
    // The name may hold subfolders but no extension: "rim/Star/Star_01" is stored as
    // "EURO/BNK/Vehicules/rim/Star/Star_01.bnk". The prefix has to agree with Root(). Adding a
    // name again replaces its bytes, which is how a test damages or empties a bank.
    void AddBank(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        files.files["EURO/BNK/Vehicules/" + name + ".bnk"] = bytes;
    }
    size_t ReadsOf(const std::string& name) const { return ReadsOfPath("EURO/BNK/Vehicules/" + name + ".bnk"); }
    // Counts exact, case-sensitive matches in the request list, so a file requested twice counts
    // as 2.
    size_t ReadsOfPath(const std::string& path) const
    {
        size_t n = 0;
        for (const std::string& p : files.requested)
            n += p == path;
        return n;
    }
};

class TestVehicleRows : public VehicleRowSource {
public:
    struct Car {
        CarPhysicsRow row;
        VehicleEntry entry;
        bool bike = false;
        bool disabled = false;
        std::vector<const CarRimRow*> rims;
        std::vector<CarColourRow> colours;
        std::vector<std::vector<CarInteriorSlotRow>> interiorSlots; // by colour row
    };
    // Map nodes do not move when others are inserted, so references from Add and pointers from the
    // Find methods stay valid while more cars are added.
    std::map<uint32_t, Car> cars;

    // Adding an id that already exists keeps its row, rims and colours and changes just the bank
    // name.
    Car& Add(uint32_t id, const std::string& bank)
    {
        Car& car = cars[id];
        car.entry.carId = id;
        car.entry.bankName = bank;
        return car;
    }
    const CarPhysicsRow* FindCar(uint32_t id) override
    {
        auto it = cars.find(id);
        return it == cars.end() ? nullptr : &it->second.row;
    }
    const VehicleEntry* FindVehicle(uint32_t id) override
    {
        auto it = cars.find(id);
        return it == cars.end() ? nullptr : &it->second.entry;
    }
    bool IsEnabled(uint32_t id) override
    {
        auto it = cars.find(id);
        return it != cars.end() && !it->second.disabled;
    }
    // Matches by address, not by content: the row must be the one FindCar handed out, since a copy
    // of it is reported as no bike.
    bool IsBike(const CarPhysicsRow* row) override
    {
        for (auto& [id, car] : cars)
            if (&car.row == row)
                return car.bike;
        return false;
    }
    // The rim rows are not owned here; whoever fills the list must keep them alive while cars are
    // loaded.
    const CarRimRow* GetCarRim(uint32_t id, int32_t n) override
    {
        auto it = cars.find(id);
        if (it == cars.end() || n < 0 || size_t(n) >= it->second.rims.size())
            return nullptr;
        return it->second.rims[size_t(n)];
    }
    int32_t CountCarColors(uint32_t id) override
    {
        auto it = cars.find(id);
        return it == cars.end() ? 0 : int32_t(it->second.colours.size());
    }
    bool GetCarColor(uint32_t id, int32_t n, CarColourRow* out) override
    {
        auto it = cars.find(id);
        if (it == cars.end() || n < 0 || size_t(n) >= it->second.colours.size())
            return false;
        *out = it->second.colours[size_t(n)];
        return true;
    }
    // A colour row and a slot list are both needed at colourIndex. With two colours but one slot
    // list, colour 1 returns false and *out is not written.
    bool GetColorSlot(uint32_t id, int32_t colourIndex, int32_t n, CarInteriorSlotRow* out) override
    {
        auto it = cars.find(id);
        if (it == cars.end() || colourIndex < 0 || size_t(colourIndex) >= it->second.colours.size() || n < 0 ||
            size_t(colourIndex) >= it->second.interiorSlots.size() ||
            size_t(n) >= it->second.interiorSlots[size_t(colourIndex)].size())
            return false;
        *out = it->second.interiorSlots[size_t(colourIndex)][size_t(n)];
        return true;
    }
    // After-market packs by key, as the database reads them.
    std::map<uint64_t, VehiclePerfPack> packs;
    bool FindPerfPack(uint64_t key, VehiclePerfPack* out) override
    {
        auto it = packs.find(key);
        if (it == packs.end())
            return false;
        *out = it->second;
        return true;
    }
};

// A car row the physics can drive: a car of 4 m with a 2.6 m wheelbase.
inline TestVehicleRows::Car& DrivableCarRow(TestVehicleRows::Car& car)
{
    // Lengths are in millimetres, so 4000 is the 4 m and 2600 the 2.6 m.
    car.row.vehicleKind = "CAR";
    car.row.steeringRatio = 50;
    car.row.length = 4000;
    car.row.wheelbase = 2600;
    return car;
}

// Installs both, and a car display service with its bank slots.
class VehicleWorld {
public:
    // The pool is initialised before the display, because the display's bank buffers lie inside
    // the pool's car display block.
    VehicleWorld()
    {
        SetVehicleBankFiles(&files);
        SetVehicleRowSource(&rows);
        gpIntroPool = &pool;
        pool.Init(nullptr);
        display.Init(nullptr);
    }
    // Runs in the reverse order: the display lets go of its buffers before the pool that holds
    // them is released.
    ~VehicleWorld()
    {
        display.Release();
        pool.Release();
        gpIntroPool = nullptr;
        SetVehicleRowSource(nullptr);
        SetVehicleBankFiles(nullptr);
    }

    MemoryVehicleBankFiles files;
    TestVehicleRows rows;
    GSIntroPool pool;
    GSCarDisplay display;
};

} // namespace testsupport
