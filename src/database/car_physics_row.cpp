/*
 * Turns raw rows of the car, rims, colours and interior tables into typed structs. Each reader
 * returns the struct's defaults for a null row; otherwise it takes the table's layout from the
 * database and asks it for the fields by name. Reading a car also follows the link to its default
 * rim and copies the tyre sizes from there. The bike tests at the end take either the typed row,
 * whose kind text they compare, or the raw row, which goes to the database's placeholder test.
 */
#include "database/car_physics_row.h"

#include "database/db_fields.h"
#include "database/db_tables.h"
#include "database/gs_database.h"

#include <cstring>

namespace {

// Without a database the answer is a default-built layout. It is static, so the returned reference
// stays valid and the readers need no null test of their own.
const DbLayout& LayoutOf(int32_t dbIndex)
{
    static const DbLayout kNone;
    return gpDatabase ? gpDatabase->Layout(dbIndex) : kNone;
}

// The car name text at byte 48, which also tells a bike from a car.
const char* CarNameText(const uint8_t* carRow)
{
    // The row's bytes are read only while the car table is usable; in the other cases the car
    // simply has no kind text, which IsBikeRow handles.
    if (!carRow || !gpDatabase || !gpDatabase->RowsUsable(kDbCarPhysicsData))
        return nullptr;
    const char* text;
    // The row stores the pointer itself, not the characters. Copying its bytes makes no assumption
    // about the alignment of the row, and the text stays where the database keeps it.
    std::memcpy(&text, carRow + 48, sizeof text);
    return text;
}

} // namespace

CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow)
{
    CarPhysicsRow row;
    if (!carRow)
        return row;
    const DbLayout& l = LayoutOf(kDbCarPhysicsData);
    using F = CarField;
    // Short names for the three kinds of read: n for whole numbers, x for floats, t for texts.
    auto n = [&](F f) { return l.Int(carRow, f); };
    auto x = [&](F f) { return l.Float(carRow, f); };
    auto t = [&](F f) { return l.Text(carRow, f); };
    row.mass = n(F::weight);
    row.frontWeightShare = n(F::frontWeightShare);
    row.width = n(F::width);
    row.length = n(F::length);
    row.height = n(F::height);
    row.groundClearance = n(F::groundClearance);
    row.cogHeight = n(F::cogHeight);
    // The one field that is not looked up in the layout: it comes from a fixed place in the row
    // and is the text IsBikeRow compares.
    row.vehicleKind = CarNameText(carRow);
    row.frontTrack = n(F::frontTrack);
    row.rearTrack = n(F::rearTrack);
    row.wheelbase = n(F::wheelbase);
    row.frontAxleOffset = n(F::frontAxleOffset);
    row.rearOverhang = n(F::rearOverhang);
    row.rideHeightFront = n(F::rideHeightFront);
    row.rideHeightRear = n(F::rideHeightRear);
    row.suspensionTravelFront = n(F::suspensionTravelFront);
    row.suspensionTravelRear = n(F::suspensionTravelRear);
    row.springFront = n(F::springFront);
    row.springRear = n(F::springRear);
    row.damperFront = n(F::damperFront);
    row.damperRear = n(F::damperRear);
    row.suspensionScale = n(F::suspensionScale);
    row.axleOffsetFront = n(F::axleOffsetFront);
    row.axleOffsetRear = n(F::axleOffsetRear);
    row.steeringRatio = n(F::steeringRatio);
    row.maxSteerAngle = n(F::maxSteerAngle);
    row.brakeBalance = n(F::brakeBalance);
    row.enginePower = n(F::enginePower);
    row.powerRpm = n(F::powerRpm);
    row.torque = n(F::torque);
    row.torqueRpm = n(F::torqueRpm);
    row.maxRpm = n(F::maxRpm);
    row.gearCount = n(F::gearCount);
    // The ratios are reached by counting on from gearRatio1, so the seven entries must stay
    // adjacent and in order in CarField: g = 2 reads the entry two after gearRatio1 into
    // gearRatios[2].
    for (uint32_t g = 0; g < 7; ++g)
        row.gearRatios[g] = l.Float(carRow, uint32_t(F::gearRatio1) + g);
    row.finalDrive = x(F::finalDrive);
    row.topSpeed = n(F::topSpeed);
    row.engineInertia = n(F::engineInertia);
    row.drivelineInertia = n(F::drivelineInertia);
    row.centreSplit = n(F::centreSplit);
    row.crankTime = x(F::crankTime);
    row.dragCoefficient = x(F::dragCoefficient);
    row.liftCoefficient = x(F::liftCoefficient);
    row.gripScale = n(F::gripScale);
    row.gripBalance = n(F::gripBalance);
    row.frictionScale = n(F::frictionScale);
    row.brakeFrictionScale = n(F::brakeFrictionScale);
    row.frontWheelDiameter = n(F::frontWheelDiameter);
    row.rearWheelDiameter = n(F::rearWheelDiameter);
    row.driveType = t(F::driveType);
    row.gearboxType = t(F::gearboxType);
    row.category = t(F::category);
    row.bodyType = t(F::bodyType);
    row.bodyTypeHash = l.Hash(carRow, F::bodyType);
    row.windowTypeHash = l.Hash(carRow, F::windowType);
    row.gaugeStyle = n(F::gaugeStyle);
    row.gaugeCount = x(F::gaugeCount);
    row.speedometerKnee = x(F::speedometerKnee);
    row.kneeSlope = x(F::kneeSlope);
    row.zeroToHundred = x(F::zeroToHundred);
    row.brakingDistance = x(F::brakingDistance);
    row.handling = n(F::handling);
    row.displacement = n(F::displacement);
    row.redLine = n(F::redLine);
    row.quarterMile = x(F::quarterMile);
    row.doors = n(F::doors);
    row.doorAngle = x(F::doorAngle);
    row.flagByte = n(F::flagByte);
    row.rarity = x(F::rarity);
    row.cameraGroup = n(F::cameraGroup);
    row.group = t(F::group);
    row.groupHash = l.Hash(carRow, F::group);
    row.code = t(F::code);
    row.seat = t(F::seat);
    row.outfit = t(F::outfit);
    row.engine = t(F::engine);
    row.localisation = t(F::localisation);
    row.balance = t(F::balance);
    row.frontBrakes = t(F::frontBrakes);
    row.rearBrakes = t(F::rearBrakes);
    // The tyre sizes of the default rim.
    row.defaultRimRow = l.RowRef(carRow, F::defaultRim);
    // A car without a linked rim keeps hasRim false and its tyre sizes at 0, which readers take as
    // not set.
    if (row.defaultRimRow) {
        // The typed rim is a local, so its values are copied out and defaultRim is left null here;
        // keeping its address would leave a dangling pointer.
        const CarRimRow rim = ReadCarRimRow(row.defaultRimRow);
        row.hasRim = true;
        row.tyreWidth = rim.tyreWidth;
        row.tyreAspect = rim.tyreAspect;
        row.rimInches = rim.rimDiameter;
        row.rearTyreWidth = rim.rearTyreWidth;
    }
    return row;
}

CarRimRow ReadCarRimRow(const uint8_t* rimRow)
{
    CarRimRow rim;
    if (!rimRow)
        return rim;
    const DbLayout& l = LayoutOf(kDbRims);
    using F = RimField;
    rim.name = l.Text(rimRow, F::name);
    rim.folder = l.Text(rimRow, F::folder);
    rim.frontName = l.Text(rimRow, F::frontRim);
    rim.rearName = l.Text(rimRow, F::rearRim);
    rim.frontSize = l.Int(rimRow, F::frontSize);
    rim.rearSize = l.Int(rimRow, F::rearSize);
    // The layout gives a signed number; the conversion keeps its bits, so the flags can be tested
    // with masks.
    rim.flags = uint32_t(l.Int(rimRow, F::tyreFlags));
    rim.tyreWidth = l.Int(rimRow, F::tyreWidth);
    rim.tyreAspect = l.Int(rimRow, F::tyreAspect);
    rim.rimDiameter = l.Float(rimRow, F::rimDiameter);
    rim.rearTyreWidth = l.Int(rimRow, F::rearTyreWidth);
    rim.spokeCount = l.Int(rimRow, F::spokeCount);
    return rim;
}

CarColourRow ReadCarColourRow(const uint8_t* colourRow)
{
    CarColourRow colour;
    if (!colourRow)
        return colour;
    const DbLayout& l = LayoutOf(kDbCarColors);
    // The position carries the meaning, so the order must match the one described at CarColourRow:
    // index 3, for example, is the caliper paint.
    colour.paintNames[0] = l.Text(colourRow, ColourField::paint);
    colour.paintNames[1] = l.Text(colourRow, ColourField::name);
    colour.paintNames[2] = l.Text(colourRow, ColourField::secondPaint);
    colour.paintNames[3] = l.Text(colourRow, ColourField::caliper);
    return colour;
}

CarInteriorSlotRow ReadCarInteriorRow(const uint8_t* interiorRow)
{
    CarInteriorSlotRow slot;
    if (!interiorRow)
        return slot;
    // The fields are located with the layout of kDbInterior, so the row passed in has to come from
    // that table and not from the car colours.
    const DbLayout& l = LayoutOf(kDbInterior);
    slot.names[0] = l.Text(interiorRow, InteriorField::colour1);
    slot.names[1] = l.Text(interiorRow, InteriorField::colour2);
    slot.names[2] = l.Text(interiorRow, InteriorField::material);
    return slot;
}

bool IsBikeRow(const CarPhysicsRow* row, const char* reservedBikeString)
{
    if (!row)
        return false;
    // With no reserved string to compare with, a missing kind text is itself the sign of a bike,
    // and a car with any kind text is not one.
    if (!reservedBikeString)
        return row->vehicleKind == nullptr;
    // The characters are compared, not the pointers, so equal texts stored in two places match. A
    // row without a kind text is no bike in this case, the reverse of the branch above.
    return row->vehicleKind && std::strcmp(row->vehicleKind, reservedBikeString) == 0;
}

bool GSDatabase::IsBike(const CarPhysicsRow* row) const
{
    // The reserved string is looked up in the car table's own strings at each call; a null answer
    // selects the fallback rule of IsBikeRow.
    return IsBikeRow(row, GetString(kDbCarPhysicsData, kBikeKindStringKey));
}

bool GSDatabase::IsBike(const uint8_t* carRow) const
{
    // A raw row is tested directly, without decoding all its fields into a CarPhysicsRow first.
    return IsCarNamePlaceholder(carRow);
}
