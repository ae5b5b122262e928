#include "game/vehicle/car_desc.h"

#include "core/ka_store.h"
#include "database/gs_database.h"
#include "game/vehicle/vehicle_resources.h"
#include "player_data/enciphered_block.h"

#include <cstring>

// The field-by-field copies, reads and writes of a description, run for each of a garage's 640
// places whenever a career is read, written or reset. They hold no branch worth a hint, only the
// sanitizers' type checks of every member they touch, whose comparisons, traced for the fuzz
// targets, took a fifth of a garage's read: left out of the coverage instrumentation (the
// sanitizers still check them).
#if defined(__clang__)
#define CAR_DESC_HOT_PATH __attribute__((no_sanitize("coverage")))
#else
#define CAR_DESC_HOT_PATH
#endif

namespace {

// The entry of the id, or of the fallback car when the database lacks it.
const VehicleEntry* FallbackVehicleEntry(uint32_t carId)
{
    VehicleRowSource& rows = GetVehicleRowSource();
    if (const VehicleEntry* entry = rows.FindVehicle(carId))
        return entry;
    return rows.FindVehicle(FallbackVehicleId(carId));
}

const VehicleEntry* VehicleEntryOf(uint32_t carId)
{
    return GetVehicleRowSource().FindVehicle(carId);
}

// An enciphered block goes to the store as its two words, as stored.
CAR_DESC_HOT_PATH void PopBlockWords(kaStore& store, uint8_t block[8])
{
    const uint32_t words[2] = {store.pop_uint(), store.pop_uint()};
    std::memcpy(block, words, 8);
}

CAR_DESC_HOT_PATH void PushBlockWords(kaStore& store, const uint8_t block[8])
{
    uint32_t words[2];
    std::memcpy(words, block, 8);
    store.push_int(words[0]);
    store.push_int(words[1]);
}

// The four custom colours' 16 bytes: one copy when the store holds them all, which is what
// popping them one by one reads; byte by byte otherwise, so that a short store fails as it
// always did.
CAR_DESC_HOT_PATH void PopColourBytes(kaStore& store, uint8_t (&colours)[4][4])
{
    const uint32_t at = store.get_cursor();
    if (!store.has_error() && store.get_buffer() && uint64_t(at) + sizeof colours <= store.get_size()) {
        std::memcpy(colours, store.get_buffer() + at, sizeof colours);
        store.seek(at + uint32_t(sizeof colours));
        return;
    }
    for (auto& colour : colours)
        for (uint8_t& b : colour)
            b = store.pop_byte();
}

int32_t IndexFromByte(uint8_t b)
{
    return b == 255 ? -1 : int32_t(b);
}

} // namespace

CarDesc::CarDesc()
{
    WriteEncipheredWord(carIdBlock, 0);
    WriteEncipheredWord(valueBlock, 0);
}

CAR_DESC_HOT_PATH CarDesc::CarDesc(const CarDesc& other) : Notifiable(other)
{
    CopyFields(other);
}

CAR_DESC_HOT_PATH CarDesc& CarDesc::operator=(const CarDesc& other)
{
    if (this != &other) {
        Notifiable::operator=(other);
        CopyFields(other);
    }
    return *this;
}

CarDesc::~CarDesc() = default;

CAR_DESC_HOT_PATH void CarDesc::CopyFields(const CarDesc& o)
{
    serial = o.serial;
    std::memcpy(carIdBlock, o.carIdBlock, sizeof(carIdBlock));
    state = o.state;
    vehicleEntry = o.vehicleEntry;
    std::memcpy(valueBlock, o.valueBlock, sizeof(valueBlock));
    paintMode = o.paintMode;
    colourIndex = o.colourIndex;
    std::memcpy(customColours, o.customColours, sizeof(customColours));
    rimIndex = o.rimIndex;
    interiorIndex = o.interiorIndex;
    extraInt = o.extraInt;
    extraFloat = o.extraFloat;
    extraDouble = o.extraDouble;
    afterMarketPack = o.afterMarketPack;
}

CAR_DESC_HOT_PATH void CarDesc::Clear()
{
    serial = 0xFFFFFFFFu;
    state = kStateEmpty;
    vehicleEntry = nullptr;
    WriteEncipheredWord(carIdBlock, 0);
    WriteEncipheredWord(valueBlock, 0);
    paintMode = 0;
    colourIndex = rimIndex = interiorIndex = -1;
    extraInt = 0;
    extraDouble = 0.0;
    afterMarketPack = UINT64_MAX;
}

void CarDesc::Assign(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, uint32_t serialNumber)
{
    if (IsValid())
        return;
    serial = serialNumber;
    AssignCar(carId);
    interiorIndex = interior;
    colourIndex = colour;
    rimIndex = rim;
    afterMarketPack = UINT64_MAX;
    extraInt = 0;
    Notify(0);
}

uint32_t CarDesc::GetCarId() const
{
    return ReadEncipheredWord(carIdBlock);
}

void CarDesc::SetCarIdValue(uint32_t carId)
{
    WriteEncipheredWord(carIdBlock, carId);
}

void CarDesc::SetCarId(uint32_t carId)
{
    WriteEncipheredWord(carIdBlock, carId);
    vehicleEntry = VehicleEntryOf(carId);
}

void CarDesc::AssignCar(uint32_t carId)
{
    WriteEncipheredWord(carIdBlock, carId);
    state = kStateAssigned;
    vehicleEntry = VehicleEntryOf(carId);
    WriteEncipheredWord(valueBlock, 0);
    paintMode = 0;
}

void CarDesc::ResetToCar(uint32_t carId)
{
    AssignCar(carId);
    colourIndex = rimIndex = interiorIndex = -1;
    Notify(0);
}

uint32_t CarDesc::GetValue() const
{
    return ReadEncipheredWord(valueBlock);
}

void CarDesc::SetValue(uint32_t value)
{
    WriteEncipheredWord(valueBlock, value);
}

void CarDesc::SetColour(int32_t index)
{
    if (index == colourIndex && paintMode == 0)
        return;
    colourIndex = index;
    paintMode = 0;
    Notify(0);
}

void CarDesc::SetCustomPaint(int32_t mode, const uint8_t colour1[4], const uint8_t colour2[4], const uint8_t* colour3,
                             const uint8_t* colour4)
{
    paintMode = mode;
    const uint8_t* given[4] = {colour1, colour2, colour3, colour4};
    for (int i = 0; i < 4; ++i) {
        if (given[i])
            std::memcpy(customColours[i], given[i], 4);
        else
            std::memset(customColours[i], 0xFF, 4);
    }
    Notify(0);
}

void CarDesc::SetAfterMarketPack(const uint8_t* packRow)
{
    if (!packRow || !gpDatabase) {
        afterMarketPack = UINT64_MAX;
        return;
    }
    const char* name = nullptr;
    std::memcpy(&name, packRow + 8, sizeof(name));
    afterMarketPack = gpDatabase->StringList(kDbAfterMarketPacks).FindHashcodeByText(name);
}

int32_t CarDesc::GetTuningStage(int32_t* outValue) const
{
    if (afterMarketPack == UINT64_MAX || !gpDatabase)
        return 0;
    return gpDatabase->GetTuningStage(gpDatabase->FindCar(GetCarId()), afterMarketPack, outValue);
}

CAR_DESC_HOT_PATH void CarDesc::Load(kaStore& store)
{
    serial = store.pop_uint();
    PopBlockWords(store, carIdBlock);
    state = store.pop_byte();
    afterMarketPack = store.pop_ulonglong();
    // The entry is found right after the pack, before the remaining fields.
    vehicleEntry = FallbackVehicleEntry(GetCarId());
    PopBlockWords(store, valueBlock);
    paintMode = store.pop_int();
    colourIndex = IndexFromByte(store.pop_byte());
    rimIndex = IndexFromByte(store.pop_byte());
    interiorIndex = IndexFromByte(store.pop_byte());
    PopColourBytes(store, customColours);
    extraInt = store.pop_int();
    extraFloat = store.pop_float();
    extraDouble = store.pop_double();
    Notify(0);
}

CAR_DESC_HOT_PATH void CarDesc::Save(kaStore& store) const
{
    store.push_int(serial);
    PushBlockWords(store, carIdBlock);
    store.push_byte(uint8_t(state));
    store.push_ulonglong(afterMarketPack);
    PushBlockWords(store, valueBlock);
    store.push_int(uint32_t(paintMode));
    store.push_byte(uint8_t(colourIndex));
    store.push_byte(uint8_t(rimIndex));
    store.push_byte(uint8_t(interiorIndex));
    for (const auto& colour : customColours)
        for (uint8_t b : colour)
            store.push_byte(b);
    store.push_int(uint32_t(extraInt));
    store.push_float(extraFloat);
    store.push_double(extraDouble);
}
