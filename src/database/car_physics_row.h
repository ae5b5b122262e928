#pragma once
// The physics fields of a car's database row, typed: the chassis creation and the bike test
// read them. A value of 0 or less means "not set" (the readers apply their defaults).

#include <cstdint>

struct CarRimRow;
struct DbTextReader;

struct CarPhysicsRow {
    int32_t width = 0;           // mm
    int32_t length = 0;          // mm
    int32_t height = 0;          // mm
    int32_t groundClearance = 0; // mm
    int32_t mass = 0;            // kg
    int32_t frontWeightShare = 0; // percent
    int32_t cogHeight = 0;       // percent, used as stored
    const char* vehicleKind = nullptr; // the row's vehicle-kind string, none when absent

    // What the vehicle model's set-up reads (0 or less: its default).
    int32_t frontTrack = 0;       // mm
    int32_t rearTrack = 0;        // mm
    int32_t wheelbase = 0;        // mm
    int32_t frontAxleOffset = 0;  // mm
    int32_t rearOverhang = 0;     // mm
    int32_t rideHeightFront = 0;  // mm
    int32_t rideHeightRear = 0;   // mm
    int32_t suspensionTravelFront = 0; // percent
    int32_t suspensionTravelRear = 0;
    int32_t springFront = 0;      // percent
    int32_t springRear = 0;
    int32_t damperFront = 0;      // percent
    int32_t damperRear = 0;
    int32_t suspensionScale = 0;  // percent
    int32_t axleOffsetFront = 0;  // mm
    int32_t axleOffsetRear = 0;   // mm
    int32_t steeringRatio = 0;    // percent
    int32_t maxSteerAngle = 0;    // degrees
    int32_t brakeBalance = 0;     // percent front
    int32_t enginePower = 0;      // hp
    int32_t powerRpm = 0;
    int32_t torque = 0;           // N.m
    int32_t torqueRpm = 0;
    int32_t maxRpm = 0;
    int32_t gearCount = 0;
    float gearRatios[7] = {};
    float finalDrive = 0.0f;
    int32_t topSpeed = 0;         // km/h
    int32_t engineInertia = 0;    // x 0.004
    int32_t drivelineInertia = 0; // percent
    int32_t centreSplit = 0;      // percent
    float crankTime = 0.0f;       // s
    float dragCoefficient = 0.0f;
    float liftCoefficient = 0.0f;
    int32_t gripScale = 0;        // per mille
    int32_t gripBalance = 0;      // percent
    int32_t frictionScale = 0;    // percent
    int32_t brakeFrictionScale = 0; // percent
    int32_t frontWheelDiameter = 0; // mm
    int32_t rearWheelDiameter = 0;  // mm
    const char* driveType = nullptr;   // database strings, compared by pointer
    const char* gearboxType = nullptr;
    const char* category = nullptr;
    bool trafficBrand = false;    // the row's brand is the traffic placeholder
    // The default rim, when the row links one.
    bool hasRim = false;
    int32_t tyreWidth = 0;        // mm
    int32_t tyreAspect = 0;       // percent
    float rimInches = 0.0f;
    int32_t rearTyreWidth = 0;    // mm

    // What the vehicles read: the body-type string (its hashcode tells the opening body
    // parts), the default row of the rims table, and the gauges of the displays.
    const char* bodyType = nullptr;
    uint64_t bodyTypeHash = 0; // the text hashcode of the body-type string, 0 when not read
    const CarRimRow* defaultRim = nullptr;
    int32_t gaugeStyle = 0;
    float speedometerKnee = 0.0f; // km/h
    float kneeSlope = 0.0f;
    float gaugeCount = 0.0f;
};

// A row of the rims table as the vehicles read it: the rim folder, the front and rear rim
// bank names (one string of the table when both ends share a rim), sizes, spokes and the
// flags that select the "P_F" tyre models.
struct CarRimRow {
    const char* folder = nullptr;
    const char* frontName = nullptr;
    const char* rearName = nullptr;
    int32_t frontSize = 0;
    int32_t rearSize = 0;
    int32_t spokeCount = 0;
    uint32_t flags = 0;
};

// A car-colours row: the paint material names of the four paint types.
struct CarColourRow {
    const char* paintNames[4] = {};
};

// An interior slot of a car-colours row: the materials of the two interior colours and of
// the interior material (paint types 1, 2 and 5).
struct CarInteriorSlotRow {
    const char* names[3] = {};
};

// The typed rims and colours rows of retail rows; no layout of the retail rows places
// these fields yet, so they stay empty until one does.
CarRimRow ReadCarRimRow(const uint8_t* rimRow);
CarColourRow ReadCarColourRow(const uint8_t* colourRow);

// The key of the string table entry that names the bike kind.
constexpr uint64_t kBikeKindStringKey = 0x35DA5B5u;

// The typed fields of a car row as `GSDatabase::FindCar` returns it. No fixed layout of the
// retail row places them yet: the top speed is read from the field the table's header names
// "TopSpeed" (an integer or a float cell), the other fields stay 0 (defaults).
CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow);
// Takes the named fields' places from the header of the car table just parsed (null: none);
// the database calls it with every parse of that table.
void SetCarPhysicsRowLayout(const DbTextReader* carTable);

// The bike test against the reserved bike string: true when the row's kind is that string;
// without the reserved string, true when the row has no kind string. False for a null row.
bool IsBikeRow(const CarPhysicsRow* row, const char* reservedBikeString);
