#pragma once
// The physics fields of a car's database row, typed: the chassis creation and the bike test
// read them. A value of 0 or less means "not set" (the readers apply their defaults).

#include <cstdint>

struct CarPhysicsRow {
    int32_t width = 0;           // mm
    int32_t length = 0;          // mm
    int32_t height = 0;          // mm
    int32_t groundClearance = 0; // mm
    int32_t mass = 0;            // kg
    int32_t frontWeightShare = 0; // percent
    int32_t cogHeight = 0;       // percent, used as stored
    const char* vehicleKind = nullptr; // the row's vehicle-kind string, none when absent
};

// The key of the string table entry that names the bike kind.
constexpr uint64_t kBikeKindStringKey = 0x35DA5B5u;

// The typed fields of a car row as `GSDatabase::FindCar` returns it. No layout of the
// retail row places them yet: the fields stay 0 (defaults) until one does.
CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow);

// The bike test against the reserved bike string: true when the row's kind is that string;
// without the reserved string, true when the row has no kind string. False for a null row.
bool IsBikeRow(const CarPhysicsRow* row, const char* reservedBikeString);
