// The vehicle list and the car, brand, shop and tuning-pack lookups: linear scans of the
// row arrays in row order, the first match winning.

#include "database/ai_car_list.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "database/car_physics_row.h"
#include "database/db_row_bytes.h"
#include "database/gs_database.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// A null row gives null, so chains such as reading the brand of a missing car pass the gap on
// instead of reading from address zero.
const uint8_t* Ptr(const uint8_t* row, size_t offset)
{
    return row ? DbRowValue<const uint8_t*>(row, offset) : nullptr;
}

// Reads without a null test, unlike Ptr, so the caller must hold a real car row; SameCarId does
// that test for the scans.
uint32_t CarId(const uint8_t* car)
{
    return DbRowValue<uint32_t>(car, 496);
}

// Two missing texts count as different, so a row without a name never matches another nameless
// row.
bool SameText(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// A null car matches no id, not even 0, which lets the scans pass empty reference fields straight
// in.
bool SameCarId(const uint8_t* car, uint32_t carId)
{
    return car && CarId(car) == carId;
}

// The stage runs from 0 to 2 and is not checked. The stride of 40 bytes puts the car pointers at
// 48, 88 and 128, the positions kLayout lists for the pack table.
const uint8_t* StageCar(const uint8_t* pack, int32_t stage)
{
    return Ptr(pack, 48 + 40 * size_t(stage));
}

// The kit pointer lies 16 bytes before the car pointer of the same stage: 32, 72 and 112. The kits
// may live in any table with a text at byte 8, so nothing beyond that text and the identity at
// byte 0 is read from them.
const uint8_t* StageKit(const uint8_t* pack, int32_t stage)
{
    return Ptr(pack, 32 + 40 * size_t(stage));
}

// What the lookups read at fixed byte positions: 'T' a text pointer ('h', 'u' or 'l'),
// 'R' a row pointer ('r') into the table given, or into any table with a text at byte 8.
struct FieldExpectation {
    int32_t table;
    uint32_t offset;
    char kind;
    int32_t target; // database index; -1: any table with a text pointer at byte 8
};

// CheckLayouts tests each entry against the loaded field types. A new lookup that reads a text or
// row pointer at a fixed byte needs its entry here, or a table with another layout would be read
// as if it fitted. Plain numbers, such as the car id at byte 496, have no kind here and are not
// covered.
const FieldExpectation kLayout[] = {
    {kDbMenus, 0, 'T', 0},
    {kDbMenus, 8, 'T', 0},
    {kDbCarPhysicsData, 8, 'R', kDbBrands},
    {kDbCarPhysicsData, 16, 'T', 0},
    {kDbCarPhysicsData, 24, 'T', 0},
    {kDbCarPhysicsData, 48, 'T', 0},
    {kDbCarPhysicsData, 56, 'T', 0},
    {kDbCarPhysicsData, 80, 'T', 0},
    {kDbCarPhysicsData, 88, 'T', 0},
    {kDbCarPhysicsData, 96, 'T', 0},
    {kDbBrands, 8, 'T', 0},
    {kDbBrands, 16, 'T', 0},
    {kDbCarRims, 0, 'R', kDbCarPhysicsData},
    {kDbCarRims, 8, 'R', kDbRims},
    {kDbCarColors, 0, 'R', kDbCarPhysicsData},
    {kDbCarShops, 8, 'T', 0},
    {kDbAfterMarketPacks, 8, 'T', 0},
    {kDbCarPacks, 0, 'R', kDbCarPhysicsData},
    {kDbCarPacks, 32, 'R', -1},
    {kDbCarPacks, 72, 'R', -1},
    {kDbCarPacks, 112, 'R', -1},
    {kDbCarPacks, 48, 'R', kDbCarPhysicsData},
    {kDbCarPacks, 88, 'R', kDbCarPhysicsData},
    {kDbCarPacks, 128, 'R', kDbCarPhysicsData},
};

} // namespace

// ---- row access ---------------------------------------------------------------------------

const uint8_t* GSDatabase::Row(int32_t dbIndex, uint32_t row) const
{
    // The index range is tested before the arrays are indexed with it. A table without rows and a
    // row number past the end both give null.
    if (dbIndex < 0 || dbIndex >= kNumDatabases || !tableRows[dbIndex] || row >= rowCount[dbIndex])
        return nullptr;
    // Both factors are widened before the multiplication, so the byte offset is not cut to 32
    // bits. With records of 64 bytes, row 3 starts at byte 192.
    return tableRows[dbIndex] + size_t(row) * size_t(readers_[dbIndex].recordSize);
}

// The number is the position in clotheRows with invalid rows counted, so skipping a null result
// does not shift the rows after it. The pointer leads into the vector and lasts until that is
// changed.
const ClotheRow* GSDatabase::GetClotheRow(int32_t row) const
{
    if (row < 0 || size_t(row) >= clotheRows.size() || !clotheRows[size_t(row)].IsValid())
        return nullptr;
    return &clotheRows[size_t(row)];
}

// The keys are not stored: each call hashes the shop names in turn until one fits. Shops without a
// name are passed over before hashing.
const ClothesShopRow* GSDatabase::FindClothesShop(uint64_t nameKey) const
{
    for (const ClothesShopRow& shop : clothesShopRows)
        if (shop.name && ComputeNameKey(shop.name) == nameKey)
            return &shop;
    return nullptr;
}

// The comparison is case-sensitive, and a null code finds nothing.
const BrandRow* GSDatabase::FindBrandByCode(const char* code) const
{
    for (const BrandRow& brand : brandRows)
        if (code && brand.code && std::strcmp(brand.code, code) == 0)
            return &brand;
    return nullptr;
}

// The gate in front of the fixed-byte reads: the table has rows, CheckLayouts accepted its layout
// and its refsRaw_ mark is clear. Lookups that fail it return their empty value (null, 0, -1 or
// false), so CheckLayouts has to run before they can find anything.
bool GSDatabase::RowsUsable(int32_t dbIndex) const
{
    return dbIndex >= 0 && dbIndex < kNumDatabases && tableRows[dbIndex] && layoutOk_[dbIndex] &&
           !refsRaw_[dbIndex];
}

// Starts with each loaded table accepted, then withdraws the acceptance for a field that is
// missing, has the wrong letter or refers to another table, and at last passes the refusal on
// along the references. One wrong field turns the whole table off for RowsUsable, because a
// misread pointer would be followed into unrelated memory.
void GSDatabase::CheckLayouts()
{
    // Letter and referenced table of the field that starts at a byte position.
    auto fieldAt = [this](int32_t table, uint32_t offset, char& letter, int32_t& target) {
        // Adds up the field widths until the wanted byte is reached. The field must start exactly
        // there: for byte 4 inside an 8-byte field the position jumps from 0 to 8 and the answer
        // is false.
        const DbTextReader& reader = readers_[table];
        // The second counter numbers the 'r' and 'l' fields, as refTables is indexed by those
        // alone and not by field position.
        uint32_t at = 0, slot = 0;
        for (char c : reader.fieldTypes) {
            const bool ref = c == 'r' || c == 'l';
            if (at == offset) {
                letter = c;
                // Stays -1 when the referenced table is not among the loaded ones, which makes the
                // 'R' test below fail. An 'l' field gets a target too, but a 'T' expectation does
                // not look at it.
                target = -1;
                if (ref)
                    for (int32_t t = 0; t < kNumDatabases; ++t)
                        if (readers_[t].loaded && uint64_t(readers_[t].tableId) == reader.refTables[slot])
                            target = t;
                return true;
            }
            // Advanced after the match test, so that at the match the counter still belongs to the
            // field found.
            if (ref)
                ++slot;
            at += DbFieldWidth(c);
            if (at > offset)
                return false;
        }
        return false;
    };
    auto isText = [](char c) { return c == 'h' || c == 'u' || c == 'l'; };
    // This must come before the checks, which only ever take the mark away. A table that no check
    // names needs nothing more than to be loaded.
    for (int32_t t = 0; t < kNumDatabases; ++t)
        layoutOk_[t] = readers_[t].loaded;
    for (const FieldExpectation& e : kLayout) {
        char letter = 0;
        int32_t target = -1;
        // The loaded test comes first, so the fields of an unloaded table are not walked. Letter
        // and target are meaningful just when this holds.
        bool ok = readers_[e.table].loaded && fieldAt(e.table, e.offset, letter, target);
        if (ok && e.kind == 'T')
            ok = isText(letter);
        if (ok && e.kind == 'R') {
            ok = letter == 'r' && target >= 0;
            if (ok && e.target >= 0)
                ok = target == e.target;
            // An open target accepts whichever loaded table is referenced, provided a text starts
            // at its byte 8. The kits of the packs need this, as GetPackStageCount reads that
            // text.
            if (ok && e.target < 0) {
                char kitLetter = 0;
                int32_t unused = -1;
                ok = fieldAt(target, 8, kitLetter, unused) && isText(kitLetter);
            }
        }
        // Logged while the mark is still set, so a table reports its first mismatch and stays
        // quiet about the others. Unloaded tables start without the mark and are not reported.
        if (!ok && layoutOk_[e.table] && readers_[e.table].loaded) {
            LOG_ERROR("Database %s: the field at byte %u is not the one the lookups read\n",
                      readers_[e.table].name.c_str(), e.offset);
        }
        if (!ok)
            layoutOk_[e.table] = false;
    }
    // Slots of colours and shops: fifteen row pointers each; checked below with the others.
    for (uint32_t s = 0; s < 15; ++s) {
        // The offsets grow by 8 per slot: the colour slots run from byte 48 to 160, the shop slots
        // from 24 to 136. CountColorSlots and GetShopCar read the same positions.
        const struct {
            int32_t table;
            uint32_t offset;
            int32_t target;
        } slots[] = {{kDbCarColors, 48 + 8 * s, kDbInterior}, {kDbCarShops, 24 + 8 * s, kDbCarPhysicsData}};
        for (const auto& e : slots) {
            char letter = 0;
            int32_t target = -1;
            if (!readers_[e.table].loaded)
                continue;
            // The slots must point to exactly the named table, because what they lead to is read
            // as an interior or a car row.
            if (!fieldAt(e.table, e.offset, letter, target) || letter != 'r' || target != e.target) {
                if (layoutOk_[e.table])
                    LOG_ERROR("Database %s: the field at byte %u is not the one the lookups read\n",
                              readers_[e.table].name.c_str(), e.offset);
                layoutOk_[e.table] = false;
            }
        }
    }
    // A table whose rows point to rows that are not followed is not followed either.
    for (int pass = 0; pass < 3; ++pass)
        for (const FieldExpectation& e : kLayout)
            if (e.kind == 'R' && e.target >= 0 && !layoutOk_[e.target])
                layoutOk_[e.table] = false;
    // Shops are not in kLayout, so the passes above do not reach them. This has to follow those
    // passes: a refused brand table first takes the car table with it, and only then is it known
    // that the shops have no cars to follow.
    if (!layoutOk_[kDbCarPhysicsData])
        layoutOk_[kDbCarShops] = false;
}

// Bit 0 of the word at byte 500 marks an available car. The table itself is not tested here, so
// the row must come from a usable car table.
bool GSDatabase::CarUsable(const uint8_t* car) const
{
    return car && (DbRowValue<uint32_t>(car, 500) & 1u) != 0;
}

// The matching mark of a brand is bit 0 of the word at byte 40; a null brand counts as unusable.
bool GSDatabase::BrandUsable(const uint8_t* brand) const
{
    return brand && (DbRowValue<uint32_t>(brand, 40) & 1u) != 0;
}

// Null gives 0, which a caller cannot tell from a row with no bit set.
uint32_t GSDatabase::GetCarFlags(const uint8_t* car) const
{
    return car ? DbRowValue<uint32_t>(car, 500) : 0;
}

uint32_t GSDatabase::GetBrandFlags(const uint8_t* brand) const
{
    return brand ? DbRowValue<uint32_t>(brand, 40) : 0;
}

// Both tables must be usable: the car table so that byte 8 really holds a row pointer, the brand
// table so that the row behind it can be read at fixed bytes. A null car gives a null brand.
const uint8_t* GSDatabase::CarBrand(const uint8_t* car) const
{
    return RowsUsable(kDbBrands) && RowsUsable(kDbCarPhysicsData) ? Ptr(car, 8) : nullptr;
}

// The two marks are independent, so a car with its own bit set still drops out when its brand
// lacks one or is not marked.
bool GSDatabase::CarAndBrandUsable(const uint8_t* car) const
{
    return CarUsable(car) && BrandUsable(CarBrand(car));
}

// The reserved text is fetched from the car table's own strings. Where it exists, a null name is
// not reserved; where the table lacks it, a null name is the one that counts as reserved.
bool GSDatabase::IsReservedCarName(const char* name) const
{
    const char* reserved = GetString(kDbCarPhysicsData, kReservedCarName);
    return reserved ? SameText(name, reserved) : name == nullptr;
}

// Follows the same rule as the car names, with the text taken from the brand table.
bool GSDatabase::IsReservedBrandName(const char* name) const
{
    const char* reserved = GetString(kDbBrands, kReservedBrandName);
    return reserved ? SameText(name, reserved) : name == nullptr;
}

// ---- vehicle list -------------------------------------------------------------------------

void GSDatabase::BuildVehicleList()
{
    // An unusable car table counts as zero rows, so a rebuild then leaves an empty list instead of
    // old entries.
    const uint32_t count = RowsUsable(kDbCarPhysicsData) ? rowCount[kDbCarPhysicsData] : 0;
    // Must be read before the list is emptied, otherwise the message with the count would appear
    // on each rebuild and not just when an empty list is filled.
    const bool wasEmpty = vehicles_.empty();
    // Entries handed out earlier stay readable; the list gets new ones.
    EmptyVehicleList();
    if (wasEmpty)
        LOG_INFO("Found %u vehicles in DB\n", count);
    vehicles_.reserve(count);
    // Building a std::string from a null pointer is undefined, so missing texts become empty ones.
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        // Each entry has its own allocation, so a pointer from FindVehicle does not depend on
        // where the vector keeps its elements.
        auto entry = std::make_unique<VehicleEntry>();
        entry->carId = CarId(car);
        entry->value124 = DbRowValue<int32_t>(car, 124);
        entry->value268 = DbRowValue<int32_t>(car, 268);
        entry->displayName = ComposeCarName(car);
        entry->brandName = text(DbRowText(CarBrand(car), 8));
        entry->modelName = text(DbRowText(car, 16));
        entry->versionName = text(DbRowText(car, 24));
        entry->trafficName[0] = entry->modelName;
        entry->trafficName[1] = entry->versionName;
        entry->carName = text(DbRowText(car, 48));
        entry->bankName = text(DbRowText(car, 56));
        entry->value408 = DbRowValue<float>(car, 408);
        entry->value400 = DbRowValue<float>(car, 400);
        entry->value404 = DbRowValue<int32_t>(car, 404);
        LOG_DEBUG("CAR %llu : '%s'\n", (unsigned long long)entry->carId, entry->displayName.c_str());
        // One entry is added per row and none is skipped, so position i in the list belongs to row
        // i of the car table. The index given out by FindVehicleByNames relies on this to be
        // usable as a row number.
        vehicles_.push_back(std::move(entry));
    }
}

// ---- cars ---------------------------------------------------------------------------------

const uint8_t* GSDatabase::FindCar(uint32_t carId) const
{
    // Null stands for an unusable table as well as for an unknown id. The result is the row in the
    // table, so it can be compared by address with the car references in other rows.
    if (!RowsUsable(kDbCarPhysicsData))
        return nullptr;
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i)
        if (SameCarId(Row(kDbCarPhysicsData, i), carId))
            return Row(kDbCarPhysicsData, i);
    return nullptr;
}

// Searches the built list and not the table, so it finds nothing before BuildVehicleList has run,
// even for an id that FindCar knows.
const VehicleEntry* GSDatabase::FindVehicle(uint32_t carId) const
{
    for (const auto& entry : vehicles_)
        if (entry->carId == carId)
            return entry.get();
    return nullptr;
}

// Brand and model must match without regard to case. A null or empty version accepts any version
// and so yields the first car of that model. The id is returned in 64 bits, which keeps -1 apart
// from every 32-bit id.
int64_t GSDatabase::FindVehicleByNames(const char* brand, const char* model, const char* version,
                                       int32_t* outIndex) const
{
    // Set before the first return, so the caller sees -1 on each path that finds nothing.
    if (outIndex)
        *outIndex = -1;
    if (!brand || !model)
        return -1;
    for (size_t i = 0; i < vehicles_.size(); ++i) {
        const VehicleEntry& e = *vehicles_[i];
        if (strcasecmp(e.brandName.c_str(), brand) != 0 || strcasecmp(e.modelName.c_str(), model) != 0)
            continue;
        if (version && *version && strcasecmp(e.versionName.c_str(), version) != 0)
            continue;
        if (outIndex)
            *outIndex = int32_t(i);
        return int64_t(e.carId);
    }
    return -1;
}

// Runs the scan of FindCar but gives the row number, with -1 for an unknown id or an unusable
// table.
int32_t GSDatabase::GetCarRowIndex(uint32_t carId) const
{
    if (!RowsUsable(kDbCarPhysicsData))
        return -1;
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i)
        if (SameCarId(Row(kDbCarPhysicsData, i), carId))
            return int32_t(i);
    return -1;
}

uint32_t GSDatabase::GetCarIdOfRow(const uint8_t* car) const
{
    return car ? CarId(car) : 0;
}

// Tests the text at byte 48, not the name shown to the player. With the table unusable the answer
// is false, so a car is then not taken for a placeholder.
bool GSDatabase::IsCarNamePlaceholder(const uint8_t* car) const
{
    return car && RowsUsable(kDbCarPhysicsData) && IsReservedCarName(DbRowText(car, 48));
}

// CarBrand already tests both tables and a null car, so a car whose brand cannot be read is
// reported as no placeholder.
bool GSDatabase::IsBrandPlaceholder(const uint8_t* car) const
{
    const uint8_t* brand = CarBrand(car);
    return brand && IsReservedBrandName(DbRowText(brand, 8));
}

// A missing bank name still yields a path, one that ends in "Vehicules/.bnk", so the result alone
// does not show that the car has a bank.
std::string GSDatabase::VehicleBankPath(const uint8_t* car)
{
    const char* bank = RowsUsable(kDbCarPhysicsData) ? DbRowText(car, 56) : nullptr;
    std::string path = host_->ResourceRoot() + "Vehicules/" + (bank ? bank : "") + ".bnk";
    // The cut is made at the end of the path, so the extension goes first: a path of 515
    // characters loses exactly ".bnk".
    if (path.size() > 511)
        path.resize(511);
    return path;
}

// The host is asked on each call and nothing is remembered here; CountShopCars keeps its own
// counts.
bool GSDatabase::VehicleBankExists(const uint8_t* car)
{
    return car && RowsUsable(kDbCarPhysicsData) && host_->Exists(VehicleBankPath(car));
}

// Rims, interiors and colours find their name through the table's layout, the other tables at byte
// 8. The layout comes from the global gpDatabase, so without it those three give an empty text.
// The result is never null.
const char* GSDatabase::NameOfRow(int32_t dbIndex, const uint8_t* row)
{
    const char* name = nullptr;
    if (dbIndex == kDbRims || dbIndex == kDbInterior || dbIndex == kDbCarColors) {
        const uint32_t field = dbIndex == kDbRims       ? uint32_t(RimField::name)
                               : dbIndex == kDbInterior ? uint32_t(InteriorField::name)
                                                        : uint32_t(ColourField::name);
        if (gpDatabase)
            name = gpDatabase->Layout(dbIndex).Text(row, field);
    } else {
        name = DbRowText(row, 8);
    }
    return name ? name : "";
}

std::string GSDatabase::ComposeCarName(const uint8_t* car) const
{
    if (!car || !RowsUsable(kDbCarPhysicsData))
        return {};
    const char* display = DbRowText(car, 80);
    // Looks at the first character alone. An empty text passes too and is returned as the name.
    if (display && display[0] != '?')
        return display;
    std::string name;
    auto add = [&name](const char* part) {
        if (!part || std::strcmp(part, "??") == 0)
            return;
        if (!name.empty())
            name += ' ';
        name += part;
    };
    add(DbRowText(CarBrand(car), 16));
    add(DbRowText(car, 88));
    add(DbRowText(car, 96));
    return name;
}

// ---- colours, rims, interiors, prices -----------------------------------------------------

int32_t GSDatabase::CountCarColors(uint32_t carId) const
{
    // The car must exist in the car table, otherwise the count is 0 whatever the colour rows refer
    // to. A count of 3 means that GetCarColor finds colours 0, 1 and 2.
    if (!FindCar(carId) || !RowsUsable(kDbCarColors))
        return 0;
    int32_t n = 0;
    for (uint32_t i = 0; i < rowCount[kDbCarColors]; ++i)
        n += SameCarId(Ptr(Row(kDbCarColors, i), 0), carId);
    return n;
}

// Counts the rows that join a car to a rim, so a rim joined twice to the same car counts twice.
int32_t GSDatabase::CountCarRims(uint32_t carId) const
{
    if (!FindCar(carId) || !RowsUsable(kDbCarRims))
        return 0;
    int32_t n = 0;
    for (uint32_t i = 0; i < rowCount[kDbCarRims]; ++i)
        n += SameCarId(Ptr(Row(kDbCarRims, i), 0), carId);
    return n;
}

// The position counts the colours of this car, not rows of the table. It is lowered only on a
// match, because && stops earlier otherwise: with matches in rows 4 and 9 and n = 1, row 4 lowers
// it to 0 and row 9 is returned.
const uint8_t* GSDatabase::GetCarColorOfRow(const uint8_t* car, int32_t n) const
{
    if (!car || n < 0 || !RowsUsable(kDbCarColors))
        return nullptr;
    const uint32_t id = CarId(car);
    for (uint32_t i = 0; i < rowCount[kDbCarColors]; ++i)
        if (SameCarId(Ptr(Row(kDbCarColors, i), 0), id) && n-- == 0)
            return Row(kDbCarColors, i);
    return nullptr;
}

const uint8_t* GSDatabase::GetCarColor(uint32_t carId, int32_t n) const
{
    return GetCarColorOfRow(FindCar(carId), n);
}

// Counts like the colour lookup, but returns the rim row referenced at byte 8 and not the joining
// row itself, whose layout is different.
const uint8_t* GSDatabase::GetCarRimOfRow(const uint8_t* car, int32_t n) const
{
    if (!car || n < 0 || !RowsUsable(kDbCarRims))
        return nullptr;
    const uint32_t id = CarId(car);
    for (uint32_t i = 0; i < rowCount[kDbCarRims]; ++i)
        if (SameCarId(Ptr(Row(kDbCarRims, i), 0), id) && n-- == 0)
            return Ptr(Row(kDbCarRims, i), 8);
    return nullptr;
}

const uint8_t* GSDatabase::GetCarRim(uint32_t carId, int32_t n) const
{
    return GetCarRimOfRow(FindCar(carId), n);
}

// Inverse of GetCarRim. Rims are compared by address, so the argument must be a row of the rim
// table and not a copy. A null rim gives 0, an unknown car or a rim the car does not have gives
// -1.
int32_t GSDatabase::GetCarRimIndex(uint32_t carId, const uint8_t* rim) const
{
    if (!rim)
        return 0;
    const uint8_t* car = FindCar(carId);
    if (!car)
        return -1;
    // The loop needs no bound of its own: GetCarRimOfRow returns null once n has passed the last
    // rim of the car.
    for (int32_t n = 0;; ++n) {
        const uint8_t* r = GetCarRimOfRow(car, n);
        if (!r)
            return -1;
        if (r == rim)
            return n;
    }
}

// A slot that refers to the first interior row counts as empty, just like a null one. Slots with
// rows 5, 0 and 7 and nothing else give 2. Without interior rows the comparison value is null and
// changes nothing.
int32_t GSDatabase::CountColorSlots(const uint8_t* color) const
{
    if (!color)
        return 0;
    const uint8_t* firstInterior = Row(kDbInterior, 0);
    int32_t n = 0;
    for (size_t s = 0; s < 15; ++s) {
        const uint8_t* slot = Ptr(color, 48 + 8 * s);
        n += slot && slot != firstInterior;
    }
    return n;
}

// Uses the filter of CountColorSlots, so n runs over the filled slots: with rows 5, 0 and 7, n = 1
// gives row 7. Both must keep the same filter, or a counted interior could not be fetched.
const uint8_t* GSDatabase::GetColorSlot(const uint8_t* color, int32_t n) const
{
    if (!color || n < 0)
        return nullptr;
    const uint8_t* firstInterior = Row(kDbInterior, 0);
    for (size_t s = 0; s < 15; ++s) {
        const uint8_t* slot = Ptr(color, 48 + 8 * s);
        if (slot && slot != firstInterior && n-- == 0)
            return slot;
    }
    return nullptr;
}

// Adds base price, rim, colour and interior. A negative index leaves its part out, and so does a
// rim or interior that is not found. A base of 20000.7 with rim 500, colour 300 and interior 200
// gives 21000. Only a missing car gives -1.
float GSDatabase::ComputeCarPrice(const uint8_t* car, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const
{
    if (!car)
        return -1.0f;
    const float base = DbRowValue<float>(car, 44);
    // Truncated to an integer; a price outside the 32-bit range is taken at its limit.
    uint32_t sum = 0;
    // NaN and infinity count as 0, as converting them to an integer is undefined. The upper limit
    // is the largest float below 2^31. The step through int64_t keeps negative values defined, and
    // the unsigned sum wraps: a base of -100 plus a rim of 300 gives 200.
    if (std::isfinite(base))
        sum = uint32_t(int64_t(std::clamp(base, -2147483648.0f, 2147483520.0f)));
    if (rimIndex >= 0)
        if (const uint8_t* rim = GetCarRimOfRow(car, rimIndex))
            sum += DbRowValue<uint32_t>(rim, 56);
    if (colorIndex >= 0) {
        const uint8_t* color = GetCarColorOfRow(car, colorIndex);
        // Interiors are slots of the colour, so without the colour there is no interior to add.
        // The rim is already in the sum and stays there.
        if (!color)
            return float(sum);
        sum += DbRowValue<uint32_t>(color, 40);
        if (interiorIndex >= 0)
            if (const uint8_t* interior = GetColorSlot(color, interiorIndex))
                sum += DbRowValue<uint32_t>(interior, 48);
    }
    return float(sum);
}

float GSDatabase::GetCarPrice(uint32_t carId, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const
{
    return ComputeCarPrice(FindCar(carId), colorIndex, rimIndex, interiorIndex);
}

// The mark for an unknown car is halved as well and comes out as -0.5, so test for a negative
// value and not for -1.
float GSDatabase::GetCarPriceHalf(uint32_t carId, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const
{
    return GetCarPrice(carId, colorIndex, rimIndex, interiorIndex) / 2.0f;
}

// A colour index past the last one gives a null colour, which counts as 0 interiors.
int32_t GSDatabase::CountCarInteriors(uint32_t carId, int32_t colour) const
{
    return colour < 0 ? 0 : CountColorSlots(GetCarColor(carId, colour));
}

// ---- houses -------------------------------------------------------------------------------

uint64_t HouseRow::Key() const
{
    // 0 stands for a house without an identifier, so an empty text is not hashed into a key that
    // looks real.
    return identifier && identifier[0] ? ComputeNameKey(identifier) : 0;
}

bool HouseRow::IsBonus() const
{
    return agency && std::strcmp(agency, kBonusAgency) == 0;
}

void GSDatabase::BuildHouseRows()
{
    // Cleared before the table is tested, so an unusable table leaves no old houses behind.
    // Pointers from GetHouseRow and FindHouse lead into this vector and end here.
    houseRows.clear();
    if (!RowsUsable(kDbHouses))
        return;
    houseRows.reserve(rowCount[kDbHouses]);
    // House fields are found through the layout and not at fixed bytes, which is why the house
    // table has no entry in kLayout.
    const DbLayout& l = Layout(kDbHouses);
    for (uint32_t i = 0; i < rowCount[kDbHouses]; ++i) {
        const uint8_t* row = Row(kDbHouses, i);
        HouseRow house;
        house.identifier = l.Text(row, HouseField::identifier);
        house.agency = l.Text(row, HouseField::agency);
        house.name = l.Text(row, HouseField::name);
        house.order = l.Int(row, HouseField::order);
        house.places = l.Int(row, HouseField::places);
        house.price = l.Int(row, HouseField::price);
        house.resale = l.Int(row, HouseField::resale);
        houseRows.push_back(house);
    }
}

uint32_t GSDatabase::CountHouses() const
{
    return uint32_t(houseRows.size());
}

// One house is stored per table row, so n is also the row number. Null marks the end for a caller
// that counts upwards.
const HouseRow* GSDatabase::GetHouseRow(uint32_t n) const
{
    return n < houseRows.size() ? &houseRows[n] : nullptr;
}

uint64_t GSDatabase::GetHouseKey(const HouseRow* house) const
{
    return house ? house->Key() : 0;
}

// An order of 0 or less hides a house, and a bonus house stays hidden whatever its order is.
bool GSDatabase::IsHouseListed(const HouseRow* house) const
{
    return house && house->order > 0 && !house->IsBonus();
}

// Key 0 would match the first house without an identifier, so callers have to rule it out first,
// as GetHousePlaces and GetHousePrice do.
const HouseRow* GSDatabase::FindHouse(uint64_t key) const
{
    for (const HouseRow& house : houseRows)
        if (house.Key() == key)
            return &house;
    return nullptr;
}

// -1 means no such house, which keeps it apart from a house with 0 places.
int32_t GSDatabase::GetHousePlaces(uint64_t key) const
{
    const HouseRow* house = key ? FindHouse(key) : nullptr;
    return house ? house->places : -1;
}

int32_t GSDatabase::GetHousePrice(uint64_t key) const
{
    const HouseRow* house = key ? FindHouse(key) : nullptr;
    return house ? house->price : -1;
}

// ---- brands -------------------------------------------------------------------------------

bool GSDatabase::IsBrandSelectable(int32_t brandIndex, bool ownedOnly, int32_t mode)
{
    // A brand passes when it is in range, is not excluded by name or flag, is owned if that is
    // asked for, and has at least one usable car that fits the mode. Mode 1 wants a car whose name
    // is no placeholder, mode 2 one whose name is; other values take either.
    if (brandIndex < 0 || !RowsUsable(kDbBrands) || uint32_t(brandIndex) >= rowCount[kDbBrands])
        return false;
    const uint8_t* brand = Row(kDbBrands, uint32_t(brandIndex));
    const char* name = DbRowText(brand, 8);
    // The test covers each name that begins with "TRAFFIC", so "TRAFFIC2" is excluded as well. Bit
    // 1 of the brand flags excludes a brand whatever its name.
    if ((name && std::strncmp(name, "TRAFFIC", 7) == 0) || (DbRowValue<uint32_t>(brand, 40) & 2u))
        return false;
    const uint64_t identity = DbRowValue<uint64_t>(brand, 0);
    if (ownedOnly) {
        bool owned = false;
        for (uint32_t id : host_->GarageCarIds()) {
            // A garage id that is not in the car table gives a null car and then a null brand, and
            // is passed over.
            const uint8_t* brandOfCar = CarBrand(FindCar(id));
            if (brandOfCar && DbRowValue<uint64_t>(brandOfCar, 0) == identity) {
                owned = true;
                break;
            }
        }
        if (!owned)
            return false;
    }
    if (!RowsUsable(kDbCarPhysicsData))
        return false;
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        // Compares the brand row by address, which works because the car's reference and Row lead
        // into the same table. The garage test above compares the identity at byte 0 instead.
        if (!CarAndBrandUsable(car) || CarBrand(car) != brand)
            continue;
        if (mode == 1 && IsCarNamePlaceholder(car))
            continue;
        if (mode == 2 && !IsCarNamePlaceholder(car))
            continue;
        return true;
    }
    return false;
}

// Starts after the given index and does not wrap around. With five brands and index 2 it tries 3
// and 4; -1 starts at the first brand, and a result of -1 means none is left.
int32_t GSDatabase::NextBrand(int32_t brandIndex, bool ownedOnly, int32_t mode)
{
    const int32_t count = RowsUsable(kDbBrands) ? int32_t(rowCount[kDbBrands]) : 0;
    for (int32_t i = std::max(brandIndex + 1, 0); i < count; ++i)
        if (IsBrandSelectable(i, ownedOnly, mode))
            return i;
    return -1;
}

// An index beyond the table is pulled back to the row count, so with five brands index 9 starts
// the search at 4. Index 0 has nothing before it and gives -1.
int32_t GSDatabase::PreviousBrand(int32_t brandIndex, bool ownedOnly, int32_t mode)
{
    const int32_t count = RowsUsable(kDbBrands) ? int32_t(rowCount[kDbBrands]) : 0;
    for (int32_t i = std::min(brandIndex, count) - 1; i >= 0; --i)
        if (IsBrandSelectable(i, ownedOnly, mode))
            return i;
    return -1;
}

// Returns a row number of the car table and not a car id. The position n counts only cars that
// pass the brand, usability and garage tests, so the same n can name another car when ownedOnly
// changes.
int32_t GSDatabase::GetBrandCar(uint64_t brandIdentity, int32_t n, bool ownedOnly)
{
    if (n < 0 || !RowsUsable(kDbCarPhysicsData))
        return -1;
    // Fetched once before the scan, so the host is not asked again for each row.
    std::vector<uint32_t> garage;
    if (ownedOnly)
        garage = host_->GarageCarIds();
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        const uint8_t* brand = CarBrand(car);
        if (!brand || DbRowValue<uint64_t>(brand, 0) != brandIdentity || !CarAndBrandUsable(car))
            continue;
        if (ownedOnly && std::find(garage.begin(), garage.end(), CarId(car)) == garage.end())
            continue;
        if (n-- == 0)
            return int32_t(i);
    }
    return -1;
}

// Inverse of GetBrandCar without the garage test, and it must keep the same filter. With the
// brand's usable cars in rows 3, 7 and 8, the id of row 7 gives 1, and position 1 gives row 7
// back.
int32_t GSDatabase::GetCarIndexInBrand(uint64_t brandIdentity, uint32_t carId) const
{
    if (!RowsUsable(kDbCarPhysicsData))
        return -1;
    int32_t position = 0;
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        const uint8_t* brand = CarBrand(car);
        if (!brand || DbRowValue<uint64_t>(brand, 0) != brandIdentity || !CarAndBrandUsable(car))
            continue;
        if (CarId(car) == carId)
            return position;
        ++position;
    }
    return -1;
}

// Cars are matched by the brand's name and not its row, so two brand rows with the same name share
// their cars. Cars with bit 5 set in their flags do not count, though they may be usable
// otherwise.
bool GSDatabase::BrandHasUsableCar(const uint8_t* brand) const
{
    if (!RowsUsable(kDbBrands) || !BrandUsable(brand) || !RowsUsable(kDbCarPhysicsData))
        return false;
    const char* name = DbRowText(brand, 8);
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        const uint8_t* carBrand = CarBrand(car);
        if (carBrand && SameText(DbRowText(carBrand, 8), name) && CarAndBrandUsable(car) &&
            (DbRowValue<uint32_t>(car, 500) & (1u << 5)) == 0)
            return true;
    }
    return false;
}

// With wanted false it asks for a car that has a real name, which is not the opposite of asking
// with true: a brand with both kinds of car gives true for each. The usable marks play no part.
bool GSDatabase::BrandHasPlaceholderCar(const uint8_t* brand, bool wanted) const
{
    if (!brand || !RowsUsable(kDbBrands) || !RowsUsable(kDbCarPhysicsData))
        return false;
    const char* name = DbRowText(brand, 8);
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = Row(kDbCarPhysicsData, i);
        const uint8_t* carBrand = CarBrand(car);
        if (carBrand && SameText(DbRowText(carBrand, 8), name) && IsCarNamePlaceholder(car) == wanted)
            return true;
    }
    return false;
}

// Answers true whenever the brand cannot be shown to be in use: no row, an unusable table, the
// reserved name, or no car whose brand carries this name. False needs a car that proves otherwise.
bool GSDatabase::IsBrandNameReserved(const uint8_t* brand) const
{
    if (!brand || !RowsUsable(kDbBrands))
        return true;
    const char* name = DbRowText(brand, 8);
    if (IsReservedBrandName(name))
        return true;
    if (!RowsUsable(kDbCarPhysicsData))
        return true;
    for (uint32_t i = 0; i < rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* carBrand = CarBrand(Row(kDbCarPhysicsData, i));
        if (carBrand && SameText(DbRowText(carBrand, 8), name))
            return false;
    }
    return true;
}

// ---- shops and tuning packs ---------------------------------------------------------------

const uint8_t* GSDatabase::FindCarShopByName(uint64_t nameKey) const
{
    // The key is made from the text at byte 8 of each row on every call, so the argument must come
    // from the same hash function.
    if (!RowsUsable(kDbCarShops))
        return nullptr;
    for (uint32_t i = 0; i < rowCount[kDbCarShops]; ++i)
        if (ComputeNameKey(DbRowText(Row(kDbCarShops, i), 8)) == nameKey)
            return Row(kDbCarShops, i);
    return nullptr;
}

// Looks through the fifteen slots of each shop without asking whether the car is available there,
// so the shop found may not offer the car at the moment.
const uint8_t* GSDatabase::FindShopOfCar(const uint8_t* car) const
{
    if (!car || !RowsUsable(kDbCarShops))
        return nullptr;
    const uint32_t id = CarId(car);
    for (uint32_t i = 0; i < rowCount[kDbCarShops]; ++i) {
        const uint8_t* shop = Row(kDbCarShops, i);
        for (size_t s = 0; s < 15; ++s)
            if (SameCarId(Ptr(shop, 24 + 8 * s), id))
                return shop;
    }
    return nullptr;
}

// The slot runs from 0 to 14. The car needs a brand that is not reserved, both usable marks, the
// shop's own bit for the slot and a vehicle bank.
bool GSDatabase::IsShopCarAvailable(const uint8_t* shop, uint32_t slot)
{
    if (!shop || slot > 14 || !RowsUsable(kDbCarShops))
        return false;
    const uint8_t* car = Ptr(shop, 24 + 8 * size_t(slot));
    const uint8_t* brand = CarBrand(car);
    if (!car || !brand || IsReservedBrandName(DbRowText(brand, 8)))
        return false;
    if (!CarUsable(car) || !BrandUsable(brand))
        return false;
    // The slot bits begin at bit 3 of the word at byte 144: slot 0 uses bit 3, slot 14 bit 17.
    if ((DbRowValue<uint32_t>(shop, 144) & (1u << (3 + slot))) == 0)
        return false;
    // Comes last so that the host is asked just for cars that passed the tests on the rows.
    return VehicleBankExists(car);
}

// Gives the slot's car whether or not it is available, and null for an empty slot.
// IsShopCarAvailable makes the stricter test.
const uint8_t* GSDatabase::GetShopCar(const uint8_t* shop, uint32_t slot) const
{
    if (!shop || slot > 14 || !RowsUsable(kDbCarShops))
        return nullptr;
    return Ptr(shop, 24 + 8 * size_t(slot));
}

// The counts are kept by the address of the shop row and hold until this call. It is needed when
// the rows, their flags or the vehicle banks change, or CountShopCars goes on giving the old
// number.
void GSDatabase::ResetShopCache()
{
    for (ShopCount& c : shopCarCountCache_)
        c = ShopCount{};
}

size_t GSDatabase::ShopCacheEntries() const
{
    size_t n = 0;
    for (const ShopCount& c : shopCarCountCache_)
        n += c.shop != nullptr;
    return n;
}

// The debug switch comes before the other tests and gives 8 even for a null shop, without touching
// the cache.
int32_t GSDatabase::CountShopCars(const uint8_t* shop)
{
    if (host_->DebugHudSwitch())
        return 8;
    if (!shop || !RowsUsable(kDbCarShops))
        return 0;
    // A null shop marks a free cache entry, so a null argument must have been turned away before
    // this search or it would match a free one.
    for (const ShopCount& c : shopCarCountCache_)
        if (c.shop == shop)
            return c.count;
    int32_t count = 0;
    for (uint32_t s = 0; s < 15; ++s)
        count += IsShopCarAvailable(shop, s);
    // Takes the first free entry. When none is free the count is still returned, but it is worked
    // out again on the next call.
    for (ShopCount& c : shopCarCountCache_)
        if (!c.shop) {
            c.shop = shop;
            c.count = count;
            break;
        }
    return count;
}

// Goes from the hashcode to its text and from the text to the row that carries it at byte 8. The
// highest 64-bit value means no pack and is not looked up.
const uint8_t* GSDatabase::FindAfterMarketPack(uint64_t hashcode) const
{
    if (hashcode == UINT64_MAX || !RowsUsable(kDbAfterMarketPacks))
        return nullptr;
    const char* name = GetString(kDbAfterMarketPacks, hashcode);
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < rowCount[kDbAfterMarketPacks]; ++i)
        if (SameText(DbRowText(Row(kDbAfterMarketPacks, i), 8), name))
            return Row(kDbAfterMarketPacks, i);
    return nullptr;
}

// The first car must be usable or belong to the placeholder brand, and the third car must exist.
// What else the third needs depends on the second.
bool GSDatabase::IsPackAvailable(const uint8_t* pack) const
{
    if (!pack || !RowsUsable(kDbCarPacks))
        return false;
    const uint8_t* car1 = StageCar(pack, 0);
    const uint8_t* car2 = StageCar(pack, 1);
    const uint8_t* car3 = StageCar(pack, 2);
    if (!car1 || !(IsBrandPlaceholder(car1) || CarAndBrandUsable(car1)))
        return false;
    // Behind a placeholder second car, the third may be a placeholder too. With a different second
    // car, or none, the third must itself be usable.
    if (car2 && IsBrandPlaceholder(car2)) {
        if (!car3)
            return false;
    } else if (!car3 || !CarAndBrandUsable(car3)) {
        return false;
    }
    return IsBrandPlaceholder(car3) || CarAndBrandUsable(car3);
}

// A pack belongs to the shop when its 64-bit value at byte 24 equals the one at byte 16 of the
// shop row.
int32_t GSDatabase::CountShopPacks(const uint8_t* shop) const
{
    if (!shop || !RowsUsable(kDbCarPacks))
        return 0;
    const uint64_t identity = DbRowValue<uint64_t>(shop, 16);
    int32_t n = 0;
    for (uint32_t i = 0; i < rowCount[kDbCarPacks]; ++i) {
        const uint8_t* pack = Row(kDbCarPacks, i);
        n += DbRowValue<uint64_t>(pack, 24) == identity && IsPackAvailable(pack);
    }
    return n;
}

// Applies the two tests of CountShopPacks, so n runs from 0 to that count less one. The decrement
// stands last in the condition, so packs that fail do not use up a position.
const uint8_t* GSDatabase::GetShopPack(const uint8_t* shop, int32_t n) const
{
    if (!shop || n < 0 || !RowsUsable(kDbCarPacks))
        return nullptr;
    const uint64_t identity = DbRowValue<uint64_t>(shop, 16);
    for (uint32_t i = 0; i < rowCount[kDbCarPacks]; ++i) {
        const uint8_t* pack = Row(kDbCarPacks, i);
        if (DbRowValue<uint64_t>(pack, 24) == identity && IsPackAvailable(pack) && n-- == 0)
            return pack;
    }
    return nullptr;
}

// The first stage with both a placeholder car and a kit named "None" ends the pack: if that is
// stage index 2, the count is 2. A placeholder car with a real kit still counts as a stage. An
// unavailable pack gives 0.
int32_t GSDatabase::GetPackStageCount(const uint8_t* pack) const
{
    if (!IsPackAvailable(pack))
        return 0;
    for (int32_t s = 0; s < 3; ++s) {
        const uint8_t* car = StageCar(pack, s);
        const uint8_t* kit = StageKit(pack, s);
        if (car && IsBrandPlaceholder(car) && kit && SameText(DbRowText(kit, 8), "None"))
            return s;
    }
    return 3;
}

// Stages are numbered from 1; 0 means the base car or no stage found. A base car gets its stage
// from the kit, a car that is itself a stage car from its place in the pack. outStageCount is
// written only when a pack matches, so the caller has to set it beforehand.
int32_t GSDatabase::GetTuningStage(const uint8_t* car, uint64_t kitHashcode, int32_t* outStageCount) const
{
    if (!car || !RowsUsable(kDbCarPacks))
        return 0;
    const uint8_t* kitPack = nullptr;
    if (kitHashcode != 0 && kitHashcode != UINT64_MAX)
        kitPack = FindAfterMarketPack(kitHashcode);
    const uint32_t id = CarId(car);
    for (uint32_t i = 0; i < rowCount[kDbCarPacks]; ++i) {
        const uint8_t* pack = Row(kDbCarPacks, i);
        // A match on the base car ends the search in this pack, even when its kits do not include
        // the one given. Later packs are not tried.
        if (SameCarId(Ptr(pack, 0), id) && IsPackAvailable(pack)) {
            if (outStageCount)
                *outStageCount = GetPackStageCount(pack);
            if (!kitPack)
                return 0; // no kit identity to compare with
            for (int32_t s = 0; s < 3; ++s) {
                const uint8_t* kit = StageKit(pack, s);
                // Kits are compared by the identity at byte 0 and not by address, as kitPack was
                // found by name in the tuning-pack table while the pack may refer to another
                // table.
                if (kit && DbRowValue<uint64_t>(kit, 0) == DbRowValue<uint64_t>(kitPack, 0))
                    return s + 1;
            }
            return 0;
        }
        // Here the car is itself one of the stages, so the kit is not needed: a car at index 1
        // gives stage 2.
        for (int32_t s = 0; s < 3; ++s)
            if (SameCarId(StageCar(pack, s), id)) {
                if (outStageCount)
                    *outStageCount = GetPackStageCount(pack);
                return s + 1;
            }
    }
    return 0;
}

// Looks at the base car at byte 0 and the three stage cars. Availability is left to the callers,
// which test it first where it matters.
bool GSDatabase::PackHasCar(const uint8_t* pack, uint32_t carId) const
{
    if (!pack || !RowsUsable(kDbCarPacks))
        return false;
    if (SameCarId(Ptr(pack, 0), carId))
        return true;
    for (int32_t s = 0; s < 3; ++s)
        if (SameCarId(StageCar(pack, s), carId))
            return true;
    return false;
}

bool GSDatabase::IsCarInPack(const uint8_t* pack, uint32_t carId) const
{
    return PackHasCar(pack, carId);
}

bool GSDatabase::IsCarInAvailablePack(uint32_t carId) const
{
    if (!RowsUsable(kDbCarPacks))
        return false;
    for (uint32_t i = 0; i < rowCount[kDbCarPacks]; ++i) {
        const uint8_t* pack = Row(kDbCarPacks, i);
        if (IsPackAvailable(pack) && PackHasCar(pack, carId))
            return true;
    }
    return false;
}

// The first 8 bytes behind the pointer are taken as the shop's name key, so at least that many
// must be readable. They are copied with memcpy because the pointer's type and alignment are
// unknown.
bool GSDatabase::IsCarInShopPacks(const void* shopKeyHolder, uint32_t carId) const
{
    if (!shopKeyHolder)
        return false;
    uint64_t key;
    std::memcpy(&key, shopKeyHolder, 8);
    const uint8_t* shop = FindCarShopByName(key);
    if (!shop || !RowsUsable(kDbCarPacks))
        return false;
    const uint64_t identity = DbRowValue<uint64_t>(shop, 16);
    for (uint32_t i = 0; i < rowCount[kDbCarPacks]; ++i) {
        const uint8_t* pack = Row(kDbCarPacks, i);
        if (DbRowValue<uint64_t>(pack, 24) == identity && IsPackAvailable(pack) && PackHasCar(pack, carId))
            return true;
    }
    return false;
}

// ---- the car list of the AI --------------------------------------------------------------

namespace {

// A usable row: the car is available, has its vehicle entry, is no brand placeholder and its
// vehicle bank exists.
class DatabaseAiCarList : public AiCarList {
public:
    // Keeps a reference and no copy of the rows. The database must outlive the list, which holds
    // because AiCars stores the list in the database itself.
    explicit DatabaseAiCarList(GSDatabase& db) : db_(db) {}
    int32_t Count() const override
    {
        return db_.RowsUsable(kDbCarPhysicsData) ? int32_t(db_.rowCount[kDbCarPhysicsData]) : 0;
    }
    // The leading :: is needed, as the method would otherwise hide the function of the same name
    // that reads the row.
    int32_t CarId(int32_t row) const override { return int32_t(::CarId(Car(row))); }
    bool Usable(int32_t row) const override
    {
        const uint8_t* car = Car(row);
        // The vehicle entry comes from the built list, so before BuildVehicleList has run no row
        // is usable. The bank test stands last and asks the host just for rows that passed the
        // others.
        return car && (DbRowValue<uint32_t>(car, 500) & 1u) && db_.FindVehicle(::CarId(car)) &&
               !db_.IsBrandPlaceholder(car) && db_.VehicleBankExists(car);
    }
    float TopSpeed(int32_t row) const override
    {
        return float(db_.Layout(kDbCarPhysicsData).Int(Car(row), CarField::topSpeed));
    }
    // 0 (a table without the field) counts as none.
    float ZeroToHundredTime(int32_t row) const override
    {
        return db_.Layout(kDbCarPhysicsData).Float(Car(row), CarField::zeroToHundred);
    }

private:
    // A negative row turns into a very large unsigned number, which Row refuses as out of range,
    // so it gives null like a row past the end.
    const uint8_t* Car(int32_t row) const { return db_.Row(kDbCarPhysicsData, uint32_t(row)); }
    GSDatabase& db_;
};

} // namespace

AiCarList& GSDatabase::AiCars()
{
    // Created at the first call and kept, so each later call returns the same object. It reads the
    // tables anew on each question and needs no rebuild when the rows change.
    if (!aiCars_)
        aiCars_ = std::make_unique<DatabaseAiCarList>(*this);
    return *aiCars_;
}
