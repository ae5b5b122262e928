/*
 * Gathers a car's figures from its database row once and answers later requests from a cache. The
 * lookup through gpDatabase comes first; the cache is then keyed by the address of the row found,
 * not by the car id. One mutex guards the cache, and it is held while a new entry is read.
 */
#include "database/db_car_figures.h"

#include "database/car_physics_row.h"
#include "database/gs_database.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr uint64_t kFixedWindowType = 77678427;

// A std::string must not be built from a null pointer, so absent text becomes an empty string.
std::string TextOr(const char* text)
{
    return text ? text : "";
}

FlashCarFigures ReadCarFigures(const uint8_t* car)
{
    const CarPhysicsRow row = ReadCarPhysicsRow(car);
    const DbLayout& layout = gpDatabase->Layout(kDbCarPhysicsData);
    FlashCarFigures f;
    f.displayName = gpDatabase->ComposeCarName(car);
    f.group = TextOr(row.group);
    f.brand = TextOr(GSDatabase::NameOfRow(kDbBrands, gpDatabase->GetCarBrand(car)));
    f.category = TextOr(row.category);
    f.engine = TextOr(row.engine);
    f.localisation = TextOr(row.localisation);
    f.type = TextOr(row.vehicleKind);
    f.balance = TextOr(row.balance);
    f.gearbox = TextOr(row.gearboxType);
    f.frontBrakes = TextOr(row.frontBrakes);
    f.rearBrakes = TextOr(row.rearBrakes);
    f.windowKind = TextOr(layout.Text(car, CarField::windowType));
    f.bike = gpDatabase->IsBike(car);
    f.doors = row.doors != 0;
    f.windowsAbsent = row.windowTypeHash == kFixedWindowType;
    float price = 0.0f;
    // The price is read at a fixed byte of the row, not through the layout; memcpy needs no
    // alignment there.
    std::memcpy(&price, car + 44, sizeof price);
    // The bounds keep the cast inside int32_t: 12500.75 gives 12500, while zero, negatives, NaN
    // and 2.0e9 or more give 0.
    f.price = price > 0.0f && price < 2.0e9f ? int32_t(price) : 0;
    f.zeroToHundred = row.zeroToHundred;
    f.topSpeed = float(row.topSpeed);
    f.brakingDistance = row.brakingDistance;
    f.handling = float(row.handling);
    f.power = row.enginePower;
    f.torque = row.torque;
    f.weight = row.mass;
    f.displacement = row.displacement;
    f.redLine = row.redLine;
    f.quarterMile = row.quarterMile;
    // The tyres are the default rim's: width, aspect and rim size of each axle.
    if (row.defaultRimRow) {
        const CarRimRow rim = ReadCarRimRow(row.defaultRimRow);
        f.hasTyres = true;
        f.tyres[0][0] = rim.tyreWidth;
        f.tyres[0][1] = rim.tyreAspect;
        f.tyres[0][2] = rim.frontSize;
        // A rim row without a rear width uses the front one: 225 and 0 give 225 on both axles.
        f.tyres[1][0] = rim.rearTyreWidth > 0 ? rim.rearTyreWidth : rim.tyreWidth;
        f.tyres[1][1] = rim.tyreAspect;
        f.tyres[1][2] = rim.rearSize;
    }
    // Length, width and height; wheelbase, front and rear track.
    const int32_t dimensions[6] = {row.length, row.width, row.height, row.wheelbase, row.frontTrack, row.rearTrack};
    std::memcpy(f.dimensions, dimensions, sizeof dimensions);
    return f;
}

} // namespace

const FlashCarFigures* DatabaseCarFiguresOf(uint32_t carId)
{
    const uint8_t* car = gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
    if (!car)
        return nullptr;
    static std::mutex mutex;
    static std::map<const uint8_t*, std::unique_ptr<FlashCarFigures>> figures;
    std::lock_guard<std::mutex> lock(mutex);
    // A new row gets a null entry here, which the next step fills. Each entry is its own
    // allocation, so returned pointers survive later insertions.
    auto& entry = figures[car];
    if (!entry)
        entry = std::make_unique<FlashCarFigures>(ReadCarFigures(car));
    return entry.get();
}
