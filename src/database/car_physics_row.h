#pragma once
// The physics fields of a car's database row, typed: the chassis creation and the bike test
// read them. A value of 0 or less means "not set" (the readers apply their defaults).

#include <cstdint>

struct CarRimRow;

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
    uint64_t windowTypeHash = 0;
    const CarRimRow* defaultRim = nullptr; // the typed row, filled by the vehicles' row cache
    const uint8_t* defaultRimRow = nullptr; // the rims table row the car links
    int32_t gaugeStyle = 0;
    float speedometerKnee = -1.0f; // km/h; -1: a linear scale
    float kneeSlope = 1.0f;
    float gaugeCount = 0.0f;

    // The figures of the information panels, the AI and the career.
    float zeroToHundred = 0.0f;   // s
    float brakingDistance = 0.0f; // m
    int32_t handling = 0;
    int32_t displacement = 0;     // cm3
    int32_t redLine = 0;          // rpm
    float quarterMile = 0.0f;     // s
    int32_t doors = 1;
    float doorAngle = 0.0f;       // degrees
    int32_t flagByte = 0;
    float rarity = 1.0f;          // 1: always available, never rolled
    int32_t cameraGroup = -1;
    uint64_t groupHash = 0;       // the hashcode of the vehicle-group text ("groupA" ..)
    const char* group = nullptr;
    const char* code = nullptr;
    const char* seat = nullptr;   // the passenger seat text
    const char* outfit = nullptr; // the car outfit of a kind-100 driver
    const char* engine = nullptr;
    const char* localisation = nullptr;
    const char* balance = nullptr;
    const char* frontBrakes = nullptr;
    const char* rearBrakes = nullptr;
};

// A row of the rims table as the vehicles read it: the rim folder, the front and rear rim
// bank names (one string of the table when both ends share a rim), sizes, spokes and the
// flags that select the "P_F" tyre models.
struct CarRimRow {
    const char* name = nullptr;
    const char* folder = nullptr;
    const char* frontName = nullptr;
    const char* rearName = nullptr;
    int32_t frontSize = 0;
    int32_t rearSize = 0;
    int32_t spokeCount = 5;
    uint32_t flags = 0;
    int32_t tyreWidth = 0;     // mm
    int32_t tyreAspect = 0;    // percent
    float rimDiameter = 0.0f;  // inches
    int32_t rearTyreWidth = 0; // mm
};

// A car-colours row: the paint material names of the four paint types (paint, name,
// second paint, caliper: types 0, the name the colour answers, 6 and the calipers').
struct CarColourRow {
    const char* paintNames[4] = {};
};

// An interior slot of a car-colours row: the materials of the two interior colours and of
// the interior material (paint types 1, 2 and 5).
struct CarInteriorSlotRow {
    const char* names[3] = {};
};

// The typed rims, colours and interior rows, read by the names of the tables' fields.
CarRimRow ReadCarRimRow(const uint8_t* rimRow);
CarColourRow ReadCarColourRow(const uint8_t* colourRow);
CarInteriorSlotRow ReadCarInteriorRow(const uint8_t* interiorRow);

// The key of the string table entry that names the bike kind.
constexpr uint64_t kBikeKindStringKey = 0x35DA5B5u;

// The typed fields of a car row as `GSDatabase::FindCar` returns it, read by the names of the
// car table's fields (a field the table lacks keeps its default); the vehicle-kind text is
// the row's car name text.
CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow);

// The bike test against the reserved bike string: true when the row's kind is that string;
// without the reserved string, true when the row has no kind string. False for a null row.
bool IsBikeRow(const CarPhysicsRow* row, const char* reservedBikeString);
