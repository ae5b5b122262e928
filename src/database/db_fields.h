#pragma once
// The table fields this program reads by their names in the table headers, and the layout
// each parse of a table resolves them into.
//
// Most row fields have no fixed byte position: the header of every `.db` table names its
// fields, and a field is found by that name (ASCII case ignored, '_', blanks and tabs
// dropped: "topSpeed", "TopSpeed", "TOP_SPEED" and "Top Speed" are one name; the first
// header field of the name wins). A field the header lacks, whose letter is not one the
// field accepts, whose reference points at another table than the one expected, or that
// does not fit in the row, is missing: its getter answers the field's default, and the table
// logs one warning naming every missing field.
//
// Kinds of fields (the letters a field accepts):
//   number    b d i t f p   a 4-byte cell; an integer read takes a float cell truncated
//                           toward zero and clamped, a float read takes an integer cell
//   text      h u l s       a string of the table (h, u), of the referenced table (l), or
//                           the row's own text (s)
//   hashcode  h u l x       the hashcode of the text in the list it came from, or x's raw value
//   reference r             a row of the expected table (after the references resolve)

#include "database/db_tables.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Letter sets of the field kinds.
#define RUVANE_DB_NUMBER "bditfp"
#define RUVANE_DB_TEXT "huls"
#define RUVANE_DB_HASH "hulx"
#define RUVANE_DB_REF "r"

// X(field, letters, referenced table (-1: none), default)
#define RUVANE_CAR_FIELDS(X)                                                                       \
    X(weight, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(frontWeightShare, RUVANE_DB_NUMBER, -1, 0)                                                   \
    X(width, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(length, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(height, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(groundClearance, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(cogHeight, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(frontTrack, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(rearTrack, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(wheelbase, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(frontAxleOffset, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(rearOverhang, RUVANE_DB_NUMBER, -1, 0)                                                       \
    X(rideHeightFront, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(rideHeightRear, RUVANE_DB_NUMBER, -1, 0)                                                     \
    X(suspensionTravelFront, RUVANE_DB_NUMBER, -1, 0)                                              \
    X(suspensionTravelRear, RUVANE_DB_NUMBER, -1, 0)                                               \
    X(springFront, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(springRear, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(damperFront, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(damperRear, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(suspensionScale, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(axleOffsetFront, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(axleOffsetRear, RUVANE_DB_NUMBER, -1, 0)                                                     \
    X(steeringRatio, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(maxSteerAngle, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(brakeBalance, RUVANE_DB_NUMBER, -1, 0)                                                       \
    X(enginePower, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(powerRpm, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(torque, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(torqueRpm, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(maxRpm, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(gearCount, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(gearRatio1, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio2, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio3, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio4, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio5, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio6, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gearRatio7, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(finalDrive, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(topSpeed, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(engineInertia, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(drivelineInertia, RUVANE_DB_NUMBER, -1, 0)                                                   \
    X(centreSplit, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(crankTime, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(dragCoefficient, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(liftCoefficient, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(gripScale, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(gripBalance, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(frictionScale, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(brakeFrictionScale, RUVANE_DB_NUMBER, -1, 0)                                                 \
    X(frontWheelDiameter, RUVANE_DB_NUMBER, -1, 0)                                                 \
    X(rearWheelDiameter, RUVANE_DB_NUMBER, -1, 0)                                                  \
    X(gaugeStyle, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(gaugeCount, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(zeroToHundred, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(brakingDistance, RUVANE_DB_NUMBER, -1, 0)                                                    \
    X(handling, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(displacement, RUVANE_DB_NUMBER, -1, 0)                                                       \
    X(redLine, RUVANE_DB_NUMBER, -1, 0)                                                            \
    X(quarterMile, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(doorAngle, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(flagByte, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(speedometerKnee, RUVANE_DB_NUMBER, -1, -1)                                                   \
    X(kneeSlope, RUVANE_DB_NUMBER, -1, 1)                                                          \
    X(rarity, RUVANE_DB_NUMBER, -1, 1)                                                             \
    X(cameraGroup, RUVANE_DB_NUMBER, -1, -1)                                                       \
    X(doors, RUVANE_DB_NUMBER, -1, 1)                                                              \
    X(driveType, RUVANE_DB_TEXT, -1, 0)                                                            \
    X(gearboxType, RUVANE_DB_TEXT, -1, 0)                                                          \
    X(category, RUVANE_DB_TEXT, -1, 0)                                                             \
    X(code, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(seat, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(outfit, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(engine, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(localisation, RUVANE_DB_TEXT, -1, 0)                                                         \
    X(balance, RUVANE_DB_TEXT, -1, 0)                                                              \
    X(frontBrakes, RUVANE_DB_TEXT, -1, 0)                                                          \
    X(rearBrakes, RUVANE_DB_TEXT, -1, 0)                                                           \
    X(group, RUVANE_DB_HASH, -1, 0)                                                                \
    X(bodyType, RUVANE_DB_HASH, -1, 0)                                                             \
    X(windowType, RUVANE_DB_HASH, -1, 0)                                                           \
    X(defaultRim, RUVANE_DB_REF, kDbRims, 0)

#define RUVANE_RIM_FIELDS(X)                                                                       \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(folder, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(frontRim, RUVANE_DB_TEXT, -1, 0)                                                             \
    X(rearRim, RUVANE_DB_TEXT, -1, 0)                                                              \
    X(frontSize, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(rearSize, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(tyreFlags, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(tyreWidth, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(tyreAspect, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(rimDiameter, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(rearTyreWidth, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(spokeCount, RUVANE_DB_NUMBER, -1, 5)

#define RUVANE_COLOUR_FIELDS(X)                                                                    \
    X(paint, RUVANE_DB_TEXT, -1, 0)                                                                \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(secondPaint, RUVANE_DB_TEXT, -1, 0)                                                          \
    X(caliper, RUVANE_DB_TEXT, -1, 0)

#define RUVANE_INTERIOR_FIELDS(X)                                                                  \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(colour1, RUVANE_DB_TEXT, -1, 0)                                                              \
    X(colour2, RUVANE_DB_TEXT, -1, 0)                                                              \
    X(material, RUVANE_DB_TEXT, -1, 0)

#define RUVANE_BRAND_FIELDS(X) X(logoIndex, RUVANE_DB_NUMBER, -1, -1)

#define RUVANE_AFTERMARKET_FIELDS(X)                                                               \
    X(topSpeed, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(power, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(acceleration, RUVANE_DB_NUMBER, -1, 0)                                                       \
    X(drag, RUVANE_DB_NUMBER, -1, 0)                                                               \
    X(weight, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(suspension, RUVANE_DB_NUMBER, -1, 0)                                                         \
    X(brakes, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_CARPACK_FIELDS(X)                                                                   \
    X(manufacturer, RUVANE_DB_REF, kDbBrands, 0)                                                   \
    X(stage1Price, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(stage2Price, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(stage3Price, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_HOUSE_FIELDS(X)                                                                     \
    X(identifier, RUVANE_DB_TEXT, -1, 0)                                                           \
    X(agency, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(order, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(places, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(price, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(resale, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_CLOTHE_FIELDS(X)                                                                    \
    X(flags, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(id, RUVANE_DB_NUMBER, -1, 0)                                                                 \
    X(price, RUVANE_DB_NUMBER, -1, 0)                                                              \
    X(colourCount, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(displayText, RUVANE_DB_TEXT, -1, 0)                                                          \
    X(gender, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(vehicle, RUVANE_DB_TEXT, -1, 0)                                                              \
    X(length, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(slot, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(size, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(brand, RUVANE_DB_REF, kDbBrands, 0)

#define RUVANE_PNJ_FIELDS(X)                                                                       \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(fileName, RUVANE_DB_TEXT, -1, 0)                                                             \
    X(top, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                         \
    X(bottom, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                      \
    X(shoes, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                       \
    X(hands, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                       \
    X(glasses, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                     \
    X(helmet, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbClothes, -1)                                      \
    X(topColour, RUVANE_DB_NUMBER, -1, 0)                                                          \
    X(bottomColour, RUVANE_DB_NUMBER, -1, 0)                                                       \
    X(shoesColour, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(handsColour, RUVANE_DB_NUMBER, -1, 0)                                                        \
    X(glassesColour, RUVANE_DB_NUMBER, -1, 0)                                                      \
    X(helmetColour, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_BOT_FIELDS(X)                                                                       \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(avatarConfiguration, RUVANE_DB_TEXT RUVANE_DB_REF, kDbPNJ, 0)                                \
    X(category, RUVANE_DB_HASH RUVANE_DB_NUMBER, -1, 0)                                            \
    X(homeDistrict, RUVANE_DB_NUMBER, -1, -1)                                                      \
    X(colour, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(spawnWeight, RUVANE_DB_NUMBER, -1, 1)                                                        \
    X(car, RUVANE_DB_REF RUVANE_DB_NUMBER, kDbCarPhysicsData, -1)

#define RUVANE_TUTORIAL_FIELDS(X)                                                                  \
    X(name, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(button, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(text, RUVANE_DB_TEXT, -1, 0)                                                                 \
    X(voice, RUVANE_DB_TEXT, -1, 0)                                                                \
    X(delay, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_ACHIEVEMENT_FIELDS(X)                                                               \
    X(key, RUVANE_DB_TEXT, -1, 0)                                                                  \
    X(title, RUVANE_DB_TEXT, -1, 0)                                                                \
    X(description, RUVANE_DB_TEXT, -1, 0)                                                          \
    X(popup, RUVANE_DB_TEXT, -1, 0)                                                                \
    X(unlock, RUVANE_DB_TEXT, -1, 0)                                                               \
    X(required, RUVANE_DB_NUMBER, -1, 0)                                                           \
    X(points, RUVANE_DB_NUMBER, -1, 0)                                                             \
    X(parameter, RUVANE_DB_NUMBER, -1, 0)

#define RUVANE_DB_ENUM_ENTRY(field, letters, table, value) field,
enum class CarField : uint16_t { RUVANE_CAR_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class RimField : uint16_t { RUVANE_RIM_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class ColourField : uint16_t { RUVANE_COLOUR_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class InteriorField : uint16_t { RUVANE_INTERIOR_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class BrandField : uint16_t { RUVANE_BRAND_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class AfterMarketField : uint16_t { RUVANE_AFTERMARKET_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class CarPackField : uint16_t { RUVANE_CARPACK_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class HouseField : uint16_t { RUVANE_HOUSE_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class ClotheField : uint16_t { RUVANE_CLOTHE_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class PnjField : uint16_t { RUVANE_PNJ_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class BotField : uint16_t { RUVANE_BOT_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class TutorialField : uint16_t { RUVANE_TUTORIAL_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
enum class AchievementField : uint16_t { RUVANE_ACHIEVEMENT_FIELDS(RUVANE_DB_ENUM_ENTRY) Count };
#undef RUVANE_DB_ENUM_ENTRY

// One field this program reads from a table.
struct DbFieldInfo {
    const char* name;
    const char* letters; // the letters it accepts
    int32_t refTable;    // the table an 'r' cell must point at (-1: none)
    float defaultValue;  // what a number read answers without the field
};

// The fields read from a table (empty for a table whose fields are all placed).
struct DbTableFields {
    const DbFieldInfo* fields = nullptr;
    uint32_t count = 0;
};
const DbTableFields& DbFieldsOf(int32_t dbIndex);

// A name without case, '_', blanks and tabs ("Top Speed" gives "topspeed").
std::string NormaliseDbFieldName(std::string_view name);

// Where one field lies in the rows of the parsed table.
struct DbFieldPlace {
    int32_t offset = -1; // -1: missing
    char letter = 0;
    char headerLetter = 0; // the letter of the header field of that name, also when refused
    const DbStringList* list = nullptr; // the list an 'h', 'u' or 'l' text came from
};

// The fields of one table as the last parse of its header placed them.
class DbLayout {
public:
    // The layout of a table before any parse: every field missing, reads give defaults.
    explicit DbLayout(int32_t dbIndex = -1);
    // Places the table's fields in the header. tableIds gives the header id of every
    // loaded table by database index (-1: not loaded); lists the string list of every table
    // (null: no hashcodes). With tableIds null, a reference is taken whatever its id.
    void Resolve(int32_t dbIndex, const DbTextReader& reader, const int64_t* tableIds,
                 const DbStringList* lists);
    // Forgets the places (the table keeps its field list).
    void Clear();

    int32_t DbIndex() const { return dbIndex_; }
    bool Has(uint32_t field) const;
    // The letter of the field's cell; 0 when missing.
    char Letter(uint32_t field) const;
    int32_t Offset(uint32_t field) const;
    // The missing fields, comma-separated, a refused letter after the name ("topSpeed (s)");
    // empty when none is missing.
    const std::string& Missing() const { return missing_; }

    // Typed reads of a row of the table; the field's default when the row is null or the
    // layout lacks the field.
    int32_t Int(const uint8_t* row, uint32_t field) const;
    float Float(const uint8_t* row, uint32_t field) const;
    const char* Text(const uint8_t* row, uint32_t field) const;
    uint64_t Hash(const uint8_t* row, uint32_t field) const;
    const uint8_t* RowRef(const uint8_t* row, uint32_t field) const;

    template <class E> bool Has(E f) const { return Has(uint32_t(f)); }
    template <class E> char Letter(E f) const { return Letter(uint32_t(f)); }
    template <class E> int32_t Int(const uint8_t* row, E f) const { return Int(row, uint32_t(f)); }
    template <class E> float Float(const uint8_t* row, E f) const { return Float(row, uint32_t(f)); }
    template <class E> const char* Text(const uint8_t* row, E f) const { return Text(row, uint32_t(f)); }
    template <class E> uint64_t Hash(const uint8_t* row, E f) const { return Hash(row, uint32_t(f)); }
    template <class E> const uint8_t* RowRef(const uint8_t* row, E f) const { return RowRef(row, uint32_t(f)); }

private:
    float Default(uint32_t field) const;

    int32_t dbIndex_ = -1;
    DbTableFields fields_;
    std::vector<DbFieldPlace> places_;
    std::string missing_;
};

// Whether a letter is a 4-byte number cell.
bool IsDbNumberLetter(char letter);
