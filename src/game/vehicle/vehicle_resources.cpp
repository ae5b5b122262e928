/*
 * Answers questions about car rows from the game database and turns a car id into loaded model
 * banks. The default row source gives an empty answer without a database, except IsEnabled, which
 * says yes, and it hands out typed car and rim rows from a cache keyed by raw row address.
 * VehicleResources::Load reads rows through GetVehicleRowSource, applies the fallback ids, borrows
 * slots from gpCarDisplay and starts the loads. After an asynchronous Load, IsLoaded has to be
 * called for the flags to move from loading to loaded, and Unload acts only in the loaded state
 * with no references left.
 */
#include "game/vehicle/vehicle_resources.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "game/vehicle/gs_car_display.h"
#include "physics/vehicle/physics_vehicle.h"

#include <cstring>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

VehicleRowSource gDefaultVehicleRows;
VehicleRowSource* gVehicleRows = nullptr;

// Typed rows of the database's raw rows, made once per row and kept, so that the pointers
// handed out stay valid (the database keeps its rows for the whole run).
struct TypedRowCache {
    // Held while a row is looked up or built. Callers read the returned rows without it, which
    // works because a row is filled completely under the lock and not changed here afterwards.
    std::mutex mutex;
    std::map<const uint8_t*, std::unique_ptr<CarPhysicsRow>> cars;
    std::map<const uint8_t*, std::unique_ptr<CarRimRow>> rims;
    std::map<const CarPhysicsRow*, const uint8_t*> rawOfCar;
};
TypedRowCache& TypedRows()
{
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe.
    static TypedRowCache cache;
    return cache;
}

bool IsBikeId(uint32_t carId)
{
    return carId >= 1500 && carId <= 1998;
}

} // namespace

// ---- rows -----------------------------------------------------------------------------------

VehiclePerfPack ReadVehiclePerfPack(const uint8_t* packRow)
{
    VehiclePerfPack pack;
    if (!packRow || !gpDatabase)
        return pack;
    const DbLayout& l = gpDatabase->Layout(kDbAfterMarketPacks);
    pack.topSpeed = l.Float(packRow, AfterMarketField::topSpeed);
    pack.power = l.Float(packRow, AfterMarketField::power);
    pack.acceleration = l.Float(packRow, AfterMarketField::acceleration);
    pack.drag = l.Float(packRow, AfterMarketField::drag);
    pack.weight = l.Float(packRow, AfterMarketField::weight);
    pack.suspension = l.Float(packRow, AfterMarketField::suspension);
    pack.brakes = l.Float(packRow, AfterMarketField::brakes);
    return pack;
}

bool VehicleRowSource::FindPerfPack(uint64_t afterMarketPack, VehiclePerfPack* out)
{
    // The output is written only on success, so a caller's defaults survive an unknown key.
    const uint8_t* row = gpDatabase ? gpDatabase->FindAfterMarketPack(afterMarketPack) : nullptr;
    if (!row)
        return false;
    *out = ReadVehiclePerfPack(row);
    return true;
}

const CarPhysicsRow* VehicleRowSource::FindCar(uint32_t carId)
{
    const uint8_t* raw = gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
    if (!raw)
        return nullptr;
    TypedRowCache& cache = TypedRows();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto& row = cache.cars[raw];
    // operator[] has just inserted a null pointer for a raw row seen for the first time, so null
    // means the typed row is still to be built.
    if (!row) {
        row = std::make_unique<CarPhysicsRow>(ReadCarPhysicsRow(raw));
        row->trafficBrand = gpDatabase->IsBrandPlaceholder(raw);
        cache.rawOfCar[row.get()] = raw;
        // The default rim as the typed rim row the loading reads.
        if (row->defaultRimRow) {
            // Built here instead of through GetCarRim, which would lock the same non-recursive
            // mutex again. Sharing cache.rims also gives each raw rim row a single typed address,
            // and GetCarRimIndex relies on that when it compares pointers.
            auto& rim = cache.rims[row->defaultRimRow];
            if (!rim)
                rim = std::make_unique<CarRimRow>(ReadCarRimRow(row->defaultRimRow));
            row->defaultRim = rim.get();
        }
    }
    return row.get();
}

const VehicleEntry* VehicleRowSource::FindVehicle(uint32_t carId)
{
    return gpDatabase ? gpDatabase->FindVehicle(carId) : nullptr;
}

bool VehicleRowSource::IsBike(const CarPhysicsRow* row)
{
    return row && gpDatabase && gpDatabase->IsBike(row);
}

bool VehicleRowSource::IsTraffic(const CarPhysicsRow* row)
{
    return row && row->trafficBrand;
}

bool VehicleRowSource::IsEnabled(uint32_t carId)
{
    if (!gpDatabase)
        return true;
    const uint8_t* car = gpDatabase->FindCar(carId);
    const uint8_t* brand = gpDatabase->GetCarBrand(car);
    return car && (gpDatabase->GetCarFlags(car) & 1u) && brand && (gpDatabase->GetBrandFlags(brand) & 1u);
}

const CarRimRow* VehicleRowSource::GetCarRim(uint32_t carId, int32_t n)
{
    const uint8_t* raw = gpDatabase ? gpDatabase->GetCarRim(carId, n) : nullptr;
    if (!raw)
        return nullptr;
    TypedRowCache& cache = TypedRows();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto& row = cache.rims[raw];
    if (!row)
        row = std::make_unique<CarRimRow>(ReadCarRimRow(raw));
    return row.get();
}

int32_t VehicleRowSource::GetCarRimIndex(uint32_t carId, const CarRimRow* rim)
{
    if (!rim)
        return -1;
    // Walks the car's rims until GetCarRim returns null, so a replacement row source must return
    // null past its last rim or the loop does not end. A rim that is third in the list gives 2.
    for (int32_t n = 0;; ++n) {
        const CarRimRow* r = GetCarRim(carId, n);
        if (!r)
            return -1;
        if (r == rim)
            return n;
    }
}

int32_t VehicleRowSource::CountCarColors(uint32_t carId)
{
    return gpDatabase ? gpDatabase->CountCarColors(carId) : 0;
}

bool VehicleRowSource::GetCarColor(uint32_t carId, int32_t n, CarColourRow* out)
{
    const uint8_t* raw = gpDatabase ? gpDatabase->GetCarColor(carId, n) : nullptr;
    if (!raw)
        return false;
    *out = ReadCarColourRow(raw);
    return true;
}

bool VehicleRowSource::GetColorSlot(uint32_t carId, int32_t colourIndex, int32_t n, CarInteriorSlotRow* out)
{
    const uint8_t* colour = gpDatabase ? gpDatabase->GetCarColor(carId, colourIndex) : nullptr;
    // A missing colour row skips the second lookup, so both failures leave the output untouched.
    const uint8_t* interior = colour ? gpDatabase->GetColorSlot(colour, n) : nullptr;
    if (!interior)
        return false;
    *out = ReadCarInteriorRow(interior);
    return true;
}

void LoadVehicleRimBanks(VehicleBankSlot& front, VehicleBankSlot& rear, const CarRimRow& rimRow, bool bike, bool async)
{
    const std::string folder = std::string("rim/") + (rimRow.folder ? rimRow.folder : "") + "/";
    if (rimRow.frontName == rimRow.rearName) {
        // With one shared name the rear bank starts no load of its own. The copy target has to be
        // set before the front load below, since a synchronous load does its work inside that
        // call.
        front.bank->SetCopyTarget(rear.bank, rear.buffer, kRimBankCapacity);
    } else {
        std::string rearName = folder + (rimRow.rearName ? rimRow.rearName : "");
        rear.bank->ResolveName(bike, false, rearName, kRimBankCapacity);
        rear.bank->Load(async, rear.buffer, kRimBankCapacity, rearName.c_str());
    }
    std::string frontName = folder + (rimRow.frontName ? rimRow.frontName : "");
    front.bank->ResolveName(bike, true, frontName, kRimBankCapacity);
    front.bank->Load(async, front.buffer, kRimBankCapacity, frontName.c_str());
}

bool VehicleRowSource::HasRows()
{
    return gpDatabase != nullptr;
}

bool VehicleRowSource::IsCarNamePlaceholder(uint32_t carId)
{
    return gpDatabase && gpDatabase->IsCarNamePlaceholder(gpDatabase->FindCar(carId));
}

const char* VehicleRowSource::GetCarString(uint64_t key)
{
    return gpDatabase ? gpDatabase->GetString(kDbCarPhysicsData, key) : nullptr;
}

int32_t VehicleRowSource::CountCars()
{
    // A table whose rows are not usable counts as empty, which also makes GetCarIdAt return 0 for
    // every index.
    return gpDatabase && gpDatabase->RowsUsable(kDbCarPhysicsData) ? int32_t(gpDatabase->rowCount[kDbCarPhysicsData])
                                                                    : 0;
}

uint32_t VehicleRowSource::GetCarIdAt(int32_t n)
{
    return n >= 0 && n < CountCars() ? gpDatabase->GetCarIdOfRow(gpDatabase->Row(kDbCarPhysicsData, uint32_t(n))) : 0;
}

std::string VehicleRowSource::GetCarName(uint32_t carId)
{
    return gpDatabase ? gpDatabase->ComposeCarName(gpDatabase->FindCar(carId)) : std::string();
}

VehicleRowSource& GetVehicleRowSource()
{
    return gVehicleRows ? *gVehicleRows : gDefaultVehicleRows;
}

void SetVehicleRowSource(VehicleRowSource* source)
{
    // The pointer is borrowed and stored without a lock, so switch sources while no other thread
    // is reading rows.
    gVehicleRows = source;
}

uint32_t FallbackVehicleId(uint32_t carId)
{
    // Ids 1500 and 1998 give 666, while 1499 and 1999 give 999.
    return IsBikeId(carId) ? 666 : 999;
}

// ---- loading --------------------------------------------------------------------------------

void VehicleResources::GiveBack(VehicleBankSlot& slot, bool unload)
{
    // A slot without a bank was not lent, so it is only cleared. Otherwise the bank is unloaded,
    // if asked, before the slot goes back to the service, because afterwards it may be lent to
    // another car.
    if (slot.bank) {
        if (unload)
            slot.bank->Unload();
        if (gpCarDisplay)
            gpCarDisplay->ReleaseBankSlot(slot);
    }
    slot = VehicleBankSlot{};
}

// Common exit for a load that cannot go on. Slots not yet taken are harmless to GiveBack, so it
// can be called after any number of acquisitions, and it returns false so that callers can return
// its result directly.
bool VehicleResources::Fail()
{
    GiveBack(exterior, true);
    GiveBack(interior, true);
    GiveBack(rimA, true);
    GiveBack(rimB, true);
    flags = uint8_t(flags & ~(kLoading | kLoaded));
    return false;
}

bool VehicleResources::Load(uint32_t id, int32_t rim, int32_t colour, int32_t requestFlags, uint64_t pack,
                            int32_t async, bool withInterior)
{
    VehicleRowSource& rows = GetVehicleRowSource();
    rimIndex = rim;
    afterMarketPack = pack;
    carId = id;
    colourIndex = colour;
    // kFallback describes this request only, so a mark left by an earlier car is dropped before
    // the id is resolved.
    flags = uint8_t((flags | kLoading) & ~kFallback);
    rimsRequested = false;

    const CarPhysicsRow* row = rows.FindCar(carId);
    // An unknown id is replaced together with its colour and rim, since those indices belong to
    // the other car's rows; a rim of -1 selects the fallback's default rim further down. For
    // example, unknown id 1600 becomes 666 with both indices at -1.
    if (!row) {
        carId = FallbackVehicleId(carId);
        colourIndex = -1;
        rimIndex = -1;
        flags |= kLoading | kFallback;
        row = rows.FindCar(carId);
    }
    const bool bike = rows.IsBike(row);
    const VehicleEntry* entry = rows.FindVehicle(carId);

    // Load only raises createPhysics. A later request without physics does not cancel it; Unload
    // sets it back to 0.
    if (!(requestFlags & kRequestNoPhysics))
        createPhysics = 1;
    // Both request bits are stored inverted: a set bit clears the flag, so requestFlags of 0 turns
    // on both kSoundWanted and kRequestBit4Clear.
    flags = uint8_t((requestFlags & kRequestNoSound) ? flags & ~kSoundWanted : flags | kSoundWanted);
    flags = uint8_t((requestFlags & (1 << 4)) ? flags & ~kRequestBit4Clear : flags | kRequestBit4Clear);

    if (requestFlags & kRequestNoBanks) {
        // A synchronous request is marked loaded at once. An asynchronous one with an occupied
        // exterior slot stays in kLoading until IsLoaded finds its banks ready. The same test
        // closes the other successful paths.
        if (async == 0 || exterior.IsEmpty())
            SetLoaded();
        return true;
    }
    if (!gpCarDisplay)
        return Fail();

    // A traffic car takes one bank only and returns before the interior and rim slots are
    // requested.
    if (row && rows.IsTraffic(row)) {
        const std::string name =
            std::string("Traffic/") + (entry ? entry->trafficName[0] + entry->trafficName[1] : std::string());
        // withInterior does not bring an interior bank here; it only makes the traffic bank use an
        // exterior slot instead of a traffic slot.
        if (!gpCarDisplay->AcquireBankSlot(withInterior ? GSCarDisplay::kSlotExterior : GSCarDisplay::kSlotTraffic,
                                           &exterior))
            return false;
        if (!exterior.bank->Load(async != 0, exterior.buffer, kTrafficBankCapacity, name.c_str())) {
            GiveBack(exterior, false);
            flags = uint8_t(flags & ~(kLoading | kLoaded));
            return false;
        }
        if (async == 0 || exterior.IsEmpty())
            SetLoaded();
        return true;
    }

    // A known car whose bank file is empty loads the fallback vehicle.
    uint32_t size = 0;
    // Only a file whose size was read as 0 takes this branch. If the size cannot be read, loading
    // goes on and ResolveName gets to decide about the name.
    if (entry && VehicleBankFileSize(entry->bankName.c_str(), &size) && size == 0) {
        const uint32_t fallback = bike ? 666 : 999;
        LOG_ERROR("Vehicle bank '%s' (ID %d) is empty; falling back to default vehicle (ID %d)\n",
                  entry->bankName.c_str(), int32_t(carId), int32_t(fallback));
        carId = fallback;
        // The indices refer to the replaced car's rows, so they are reset as for an unknown id.
        colourIndex = rimIndex = -1;
        flags |= kFallback;
        row = rows.FindCar(carId);
        entry = rows.FindVehicle(carId);
        // The fallback must itself have a row, an entry and a bank file with content; there is no
        // second fallback.
        if (!row || !entry || !VehicleBankFileSize(entry->bankName.c_str(), &size) || size == 0)
            return Fail();
    }
    const std::string bankName = entry ? entry->bankName : std::string();

    if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotExterior, &exterior))
        return false;
    std::string name = bankName;
    // ResolveName works on the string that Load then uses, and its false result is remembered in
    // kFallback.
    if (!exterior.bank->ResolveName(bike, true, name, kExteriorBankCapacity))
        flags |= kFallback;
    // A bank that does not load fails the request, so that no display is built on it.
    if (!exterior.bank->Load(async != 0, exterior.buffer, kExteriorBankCapacity, name.c_str()))
        return Fail();

    if (withInterior) {
        if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotInterior, &interior))
            return Fail();
        std::string interiorName = bankName + "_I";
        if (!interior.bank->ResolveName(bike, true, interiorName, kInteriorBankCapacity))
            flags |= kFallback;
        interior.bank->Load(async != 0, interior.buffer, kInteriorBankCapacity, interiorName.c_str());
    }

    if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotRim, &rimA))
        return Fail();
    if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotRim, &rimB))
        return Fail();
    const CarRimRow* rimRow = nullptr;
    // -1 asks for the car's default rim, and rimIndex is then replaced by its real position, for
    // example 0 if it is the first. It stays -1 if the car has no default rim or the rim is not in
    // its list.
    if (rimIndex == -1) {
        rimRow = row ? row->defaultRim : nullptr;
        rimIndex = rows.GetCarRimIndex(carId, rimRow);
    } else {
        rimRow = rows.GetCarRim(carId, rimIndex);
    }
    // The two rim slots stay held without a load. rimsRequested remains false, so IsLoaded does
    // not wait for them.
    if (!rimRow) {
        if (async == 0 || exterior.IsEmpty())
            SetLoaded();
        return true;
    }
    rimsRequested = true;
    LoadVehicleRimBanks(rimA, rimB, *rimRow, bike, async != 0);
    if (async == 0 || exterior.IsEmpty())
        SetLoaded();
    return true;
}

bool VehicleResources::IsLoaded()
{
    // The exterior bank must be ready, the interior only if there is one, and the rims only if
    // they were requested, in which case both count. SetLoaded clears kLoading, so once this has
    // passed the banks are not examined again.
    if ((flags & kLoading) && exterior.bank && exterior.bank->GetLoadState() == BankVehicle::kStateLoaded &&
        (!interior.bank || interior.bank->GetLoadState() == BankVehicle::kStateLoaded) &&
        (!rimsRequested || !rimA.bank || (rimA.bank->GetLoadState() == BankVehicle::kStateLoaded && rimB.bank &&
                        rimB.bank->GetLoadState() == BankVehicle::kStateLoaded)))
        SetLoaded();
    return (flags & kLoaded) != 0;
}

void VehicleResources::Unload()
{
    // Does nothing while a load is still pending or while refCount is 1 or more, so a caller has
    // to drop its reference first.
    if (!(flags & kLoaded) || refCount >= 1)
        return;
    GiveBack(exterior, true);
    GiveBack(interior, true);
    GiveBack(rimA, true);
    GiveBack(rimB, true);
    flags = uint8_t(flags & ~kSoundWanted);
    createPhysics = 0;
    flags = uint8_t(flags & ~(kBit5 | kLoading | kLoaded));
}
