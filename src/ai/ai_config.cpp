/*
 * Loads the AI configuration from XML, writes it back as XML, and derives reference figures from
 * the cars it describes. Reading walks the sections in a fixed order and mostly overwrites only
 * what the file provides, so members keep their values where elements are absent; the traffic
 * zones are the exception and are reset first. Tables of member pointers drive both the reader and
 * the writer of the path, police and infringement parameters, which keeps the two in step. The
 * queries at the end walk the usable cars of the global car list and match them by id with the
 * physics entries loaded here.
 */
#include "ai/ai_config.h"

#include "ai/ai_xml_text.h"
#include "core/markup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// An attribute the element carries with a value: an empty one counts as missing.
void ReadBoolElement(Markup& doc, const char* name, bool& value)
{
    // A missing element keeps the value, but a present one is true only for the exact text "true":
    // "1" or "TRUE" reads as false.
    if (doc.FindElem(name))
        value = doc.GetData() == "true";
}

// The result tells whether the element was there, so that a caller can check a value from the file
// and leave a default alone. The value is untouched when it was not.
bool ReadFloatElement(Markup& doc, const char* name, float& value)
{
    if (!doc.FindElem(name))
        return false;
    value = AiConfigAtof(doc.GetData());
    return true;
}

bool ReadIntElement(Markup& doc, const char* name, int32_t& value)
{
    if (!doc.FindElem(name))
        return false;
    value = AiConfigAtoi(doc.GetData());
    return true;
}

void WriteBoolElement(Markup& doc, const char* name, bool value) { doc.AddElem(name, value ? "true" : "false"); }
void WriteFloatElement(Markup& doc, const char* name, float value, int precision = 3)
{
    doc.AddElem(name, AiConfigFixed(value, precision));
}
void WriteIntElement(Markup& doc, const char* name, int32_t value) { doc.AddElem(name, AiConfigInt(value)); }

// The children of PathOptimizerParams, PoliceParams and Infringement, in file order: one
// table serves the reader and the writer.
enum class AiConfigKind { Bool, Float, Int, PoliceCount };
// One row ties an element name to a member. Only the pointer that matches the kind is set (a
// PoliceCount uses intField), and the others are null and must not be applied to a config. The
// precision matters to the writer of floats alone.
struct AiConfigElement {
    const char* name;
    AiConfigKind kind;
    bool AiConfig::*boolField = nullptr;
    float AiConfig::*floatField = nullptr;
    int32_t AiConfig::*intField = nullptr;
    int precision = 3;
};

// The three builders set the kind and its pointer together, so a row cannot name one type and
// point at another.
constexpr AiConfigElement AiConfigBool(const char* name, bool AiConfig::*field)
{
    return {name, AiConfigKind::Bool, field, nullptr, nullptr};
}
constexpr AiConfigElement AiConfigFloat(const char* name, float AiConfig::*field, int precision = 3)
{
    return {name, AiConfigKind::Float, nullptr, field, nullptr, precision};
}
constexpr AiConfigElement AiConfigIntField(const char* name, int32_t AiConfig::*field,
                                           AiConfigKind kind = AiConfigKind::Int)
{
    return {name, kind, nullptr, nullptr, field};
}

// The element name is the member's own name turned into text, so renaming a member also renames
// its element and existing files no longer supply it. For example, AI_CONFIG_FIELD(Float,
// PathOptMinAngle, 8) becomes AiConfigFloat("PathOptMinAngle", &AiConfig::PathOptMinAngle, 8).
#define AI_CONFIG_FIELD_Bool(field) AiConfigBool(#field, &AiConfig::field)
// The ## before the variadic part drops the comma when no precision is given, which leaves the
// default of 3.
#define AI_CONFIG_FIELD_Float(field, ...) AiConfigFloat(#field, &AiConfig::field, ##__VA_ARGS__)
#define AI_CONFIG_FIELD_Int(field) AiConfigIntField(#field, &AiConfig::field)
#define AI_CONFIG_FIELD_PoliceCount(field) AiConfigIntField(#field, &AiConfig::field, AiConfigKind::PoliceCount)
#define AI_CONFIG_FIELD(kind, ...) AI_CONFIG_FIELD_##kind(__VA_ARGS__)

// The order of the rows is the order of the elements in the file, for reading and writing alike.
// The reader searches forward, so a row moved here may no longer be found in files written with
// the old order.
const AiConfigElement kAiPathOptElements[] = {
    AI_CONFIG_FIELD(Bool, PathOptFixedNormals),
    AI_CONFIG_FIELD(Float, PathOptMinAngle, 8),
    AI_CONFIG_FIELD(Float, PathOptTrackDistance),
    AI_CONFIG_FIELD(Float, PathOptForceFactor),
    AI_CONFIG_FIELD(Float, PathOptDamping),
    AI_CONFIG_FIELD(Float, PathOptCoeffMaxValue),
    AI_CONFIG_FIELD(Int, PathOptNbPasses),
    AI_CONFIG_FIELD(Int, PathOptMethod),
    AI_CONFIG_FIELD(Int, PathOptMethodPower),
    AI_CONFIG_FIELD(Float, PathOptMinAmpFactor),
    AI_CONFIG_FIELD(Float, PathOptMaxAmpFactor),
    AI_CONFIG_FIELD(Float, PathOptReduceFactor),
    AI_CONFIG_FIELD(Float, PathOptUncurveToExtractCoeff),
    AI_CONFIG_FIELD(Float, Speed1),
    AI_CONFIG_FIELD(Float, Speed2),
    AI_CONFIG_FIELD(Float, Speed3),
    AI_CONFIG_FIELD(Float, Coeff1),
    AI_CONFIG_FIELD(Float, Coeff2),
    AI_CONFIG_FIELD(Float, Coeff3),
    AI_CONFIG_FIELD(Bool, PathOptEnableAmp),
};

// The two PoliceCount rows are stored and written as plain integers; the separate kind exists for
// the reader, where the command file can take precedence.
const AiConfigElement kAiPoliceElements[] = {
    AI_CONFIG_FIELD(PoliceCount, PoliceMaxCount),
    AI_CONFIG_FIELD(PoliceCount, PoliceDamMaxCount),
    AI_CONFIG_FIELD(Float, PoliceDeleteDistance),
    AI_CONFIG_FIELD(Float, PoliceSearchDistance),
    AI_CONFIG_FIELD(Float, PoliceCaptureDistance),
    AI_CONFIG_FIELD(Float, PoliceCaptureSpeed),
    AI_CONFIG_FIELD(Float, PoliceCaptureTime),
    AI_CONFIG_FIELD(Bool, PoliceForceChase),
    AI_CONFIG_FIELD(Float, PoliceSpawnProba),
    AI_CONFIG_FIELD(Float, PoliceSearchSpawnProba),
    AI_CONFIG_FIELD(Float, PoliceSearchMinTime),
    AI_CONFIG_FIELD(Float, PoliceSearchMinTimeStep),
    AI_CONFIG_FIELD(Bool, PoliceCanBackOnTrack),
    AI_CONFIG_FIELD(Bool, PoliceForceDensity),
    AI_CONFIG_FIELD(Bool, OutsideAllowed),
    AI_CONFIG_FIELD(Bool, CaptureByTime),
    AI_CONFIG_FIELD(Bool, CaptureBySpeed),
    AI_CONFIG_FIELD(Bool, NeedSpeedANDTime),
    AI_CONFIG_FIELD(Bool, CanCollide),
    AI_CONFIG_FIELD(Bool, CanCollideFromBehind),
    AI_CONFIG_FIELD(Bool, CanCollideFromAhead),
    AI_CONFIG_FIELD(Bool, CanChaseFromAhead),
};

const AiConfigElement kAiInfringementElements[] = {
    AI_CONFIG_FIELD(Float, InfLimit),
    AI_CONFIG_FIELD(Float, InfACGraceDelay),
    AI_CONFIG_FIELD(Float, InfGracePeriod),
    AI_CONFIG_FIELD(Float, InfLoweringFactor),
    AI_CONFIG_FIELD(Float, InfCollisionValue),
    AI_CONFIG_FIELD(Float, InfSpeedLimitTolerance),
    AI_CONFIG_FIELD(Float, InfSpeedLimitFactor),
    AI_CONFIG_FIELD(Float, InfOncomingLaneFactor),
    AI_CONFIG_FIELD(Float, InfOncomingLaneValue),
    AI_CONFIG_FIELD(Float, InfRedLightValue),
    AI_CONFIG_FIELD(Float, InfStopValue),
    AI_CONFIG_FIELD(Float, InfYieldValue),
    AI_CONFIG_FIELD(Float, InfAllowedDistToStop),
    AI_CONFIG_FIELD(Float, InfAllowedSpeedToStop),
    AI_CONFIG_FIELD(Float, InfAllowedDurationOnControl),
    AI_CONFIG_FIELD(Float, InfYieldObsTimeToJunc),
    AI_CONFIG_FIELD(Float, InfCopMalusFactor),
    AI_CONFIG_FIELD(Float, InfPoliceDamLimit),
    AI_CONFIG_FIELD(Float, InfSecondCopLimit),
    AI_CONFIG_FIELD(Float, InfThirdCopLimit),
    AI_CONFIG_FIELD(Float, InfAggressiveLimit),
    AI_CONFIG_FIELD(Float, WitnessedOffenceTime),
    AI_CONFIG_FIELD(Float, WitnessedOffenceValue),
    AI_CONFIG_FIELD(Bool, InfAllButCollision),
    AI_CONFIG_FIELD(Int, FineCarValue),
    AI_CONFIG_FIELD(Int, FineSetValue),
    AI_CONFIG_FIELD(Float, RecidiveTime, 2),
    AI_CONFIG_FIELD(Float, GInfMaxValue),
    AI_CONFIG_FIELD(Float, GInfLoweringFactor),
    AI_CONFIG_FIELD(Float, GInfDestroyCar),
};

#undef AI_CONFIG_FIELD
#undef AI_CONFIG_FIELD_Bool
#undef AI_CONFIG_FIELD_Float
#undef AI_CONFIG_FIELD_Int
#undef AI_CONFIG_FIELD_PoliceCount

// The array's length is deduced, so a new row in a table is picked up here and in the writer
// without a count to maintain. A member whose element is absent keeps its value.
template <size_t N>
void ReadAiConfigElements(Markup& doc, AiConfig& config, const AiConfigElement (&elements)[N])
{
    for (const AiConfigElement& e : elements) {
        switch (e.kind) {
        // The .* operator binds more loosely than the dot, so this reads as config.*(e.boolField).
        case AiConfigKind::Bool: ReadBoolElement(doc, e.name, config.*e.boolField); break;
        case AiConfigKind::Float: ReadFloatElement(doc, e.name, config.*e.floatField); break;
        case AiConfigKind::Int: ReadIntElement(doc, e.name, config.*e.intField); break;
        case AiConfigKind::PoliceCount: {
            // The number goes through a local so that the element is still looked up, and the
            // search moves past it, even when the value is then discarded.
            int32_t value = config.*e.intField;
            // The counts the command file gave stay.
            if (ReadIntElement(doc, e.name, value) && !config.PoliceCountFromIni)
                config.*e.intField = value;
            break;
        }
        }
    }
}

// Writes every row, whatever its value. A police count that came from the command file is written
// like any other, and so becomes the file's value.
template <size_t N>
void WriteAiConfigElements(Markup& doc, const AiConfig& config, const AiConfigElement (&elements)[N])
{
    for (const AiConfigElement& e : elements) {
        switch (e.kind) {
        case AiConfigKind::Bool: WriteBoolElement(doc, e.name, config.*e.boolField); break;
        case AiConfigKind::Float: WriteFloatElement(doc, e.name, config.*e.floatField, e.precision); break;
        case AiConfigKind::Int:
        case AiConfigKind::PoliceCount: WriteIntElement(doc, e.name, config.*e.intField); break;
        }
    }
}

void ReadAiZones(Markup& doc, AiConfig& config)
{
    std::string value;
    const int32_t given = AiConfigAttrib(doc, "nb_zones", value) ? AiConfigAtoi(value) : 1;
    // At least one zone remains, even for 0 or a negative number. The hardcoded zones rely on this
    // when they limit their index to nb_zones - 1.
    config.nb_zones = std::clamp(given, 1, AiConfig::kZoneCount);
    doc.IntoElem();
    for (int32_t i = 0; i < config.nb_zones; ++i) {
        AiTrafficZone& zone = config.zones[i];
        // Without its ZONE element, a zone takes the VEHICLE elements at this level.
        const bool inZone = doc.FindElem("ZONE");
        if (inZone) {
            // Without the attribute the zone keeps the density that ResetZones gave it.
            if (AiConfigAttrib(doc, "nb_traffic_per_lane_kilometer", value))
                zone.nb_traffic_per_lane_kilometer = AiConfigAtof(value);
            doc.IntoElem();
        }
        int32_t entry = 0;
        while (doc.FindElem("VEHICLE")) {
            // A zone holds 34 cars: what a file gives past them is ignored.
            if (entry < AiTrafficZone::kEntryCount && AiConfigAttrib(doc, "database_id", value)) {
                // The id has to be converted before the frequency is fetched, because both pass
                // through the same string.
                zone.entries[entry].database_id = AiConfigAtoi(value);
                zone.entries[entry].frequency = AiConfigAttrib(doc, "frequency", value) ? AiConfigAtof(value) : 0.0f;
            }
            // The slot advances for a VEHICLE without an id too, so a car's slot is its position
            // in the file and the skipped slot keeps its reset content.
            ++entry;
        }
        // Leaves only what was entered: without a ZONE the position is still at the section's
        // level, and stepping out here would unbalance the final OutOfElem.
        if (inZone)
            doc.OutOfElem();
    }
    doc.OutOfElem();
}

void ReadAiVehiclePhysics(Markup& doc, AiConfig& config)
{
    // The section replaces the table rather than adding to it: the count restarts and the slots
    // are filled again from the first.
    config.vehiclePhysicsCount = 0;
    doc.IntoElem();
    std::string value;
    while (doc.FindElem("VEHICLE")) {
        // The table holds 256 cars: what a file gives past them is ignored.
        if (config.vehiclePhysicsCount >= AiConfig::kVehiclePhysicsCount)
            continue;
        AiVehiclePhysics& e = config.vehiclePhysics[config.vehiclePhysicsCount++];
        if (!AiConfigAttrib(doc, "database_id", value))
            continue;
        e.database_id = AiConfigAtoi(value);
        // Shares the string that held the id, which is why the id is converted first. Each missing
        // attribute gets the fallback given at its call.
        auto read = [&](const char* name, float fallback) {
            return AiConfigAttrib(doc, name, value) ? AiConfigAtof(value) : fallback;
        };
        e.braking_dist_c1 = read("braking_dist_c1", 0.3f);
        e.braking_dist_c2 = read("braking_dist_c2", 0.033f);
        e.turning_speed_c1 = read("turning_speed_c1", 2.8f);
        e.turning_speed_c2 = read("turning_speed_c2", 0.0f);
        e.handling_mark = read("handling_mark", 100.0f);
        // A lateral friction overrides the turning_speed_c1 read above. Since speed squared equals
        // friction times gravity times radius, the speed per square root of the radius is
        // sqrt(friction * 9.81): a friction of 1 gives about 3.13.
        if (AiConfigAttrib(doc, "friction_lat", value)) {
            // A negative product has no square root: the coefficient stays as read, instead of
            // a NaN that would poison every bend speed of the car.
            const float product = AiConfigAtof(value) * 9.81f;
            if (product >= 0.0f)
                e.turning_speed_c1 = std::sqrt(product);
        }
        e.log_max_speed = read("log_max_speed", 0.0f);
    }
    doc.OutOfElem();
}

void ReadAiHardcodedZones(Markup& doc, AiConfig& config)
{
    config.hardcodedZoneCount = 0;
    doc.IntoElem();
    std::string sector, zone;
    while (doc.FindElem("HZONE")) {
        sector = doc.GetAttrib("sector");
        // 128 zones at most: what a file gives past them is ignored.
        if (sector.size() != 4 || config.hardcodedZoneCount >= AiConfig::kHardcodedZoneCount)
            continue;
        AiHardcodedZone& z = config.hardcodedZones[config.hardcodedZoneCount++];
        // Each character counts from '0' and is held within its range: "3527" means area 3,5 and
        // sector 2,7, and a '9' in the third place becomes 7. An area of 10 is the character ':',
        // which follows '9' and is also what the writer produces.
        auto digit = [&](size_t i, int32_t high) { return std::clamp(int32_t(uint8_t(sector[i])) - '0', 0, high); };
        z.areaX = digit(0, 10);
        z.areaY = digit(1, 8);
        z.sectorX = digit(2, 7);
        z.sectorY = digit(3, 7);
        zone = doc.GetAttrib("zone");
        // Only the first character counts, and a missing zone means 0. The limit uses nb_zones, so
        // the zones section has to be read before this one.
        const int32_t index = zone.empty() ? 0 : int32_t(uint8_t(zone[0])) - '0';
        z.zone = std::clamp(index, 0, config.nb_zones - 1);
    }
    doc.OutOfElem();
}

void ReadAiPedestrians(Markup& doc, AiConfig& config)
{
    doc.IntoElem();
    // The unsigned comparison catches negative counts as well: -1 turns into a huge number and
    // ends up as 40, just as 50 does. The check runs only on a value the file supplied.
    if (ReadIntElement(doc, "Max2Display", config.Max2Display) && uint32_t(config.Max2Display) > 40)
        config.Max2Display = 40;
    // Written as a negated comparison so that a NaN is replaced too, which a test for <= 0 would
    // let through.
    if (ReadFloatElement(doc, "MinSpeed", config.MinSpeed) && !(config.MinSpeed > 0.0f))
        config.MinSpeed = 2.0f;
    // Depends on the minimum speed settled just above: with a minimum of 1.5 the replacement is
    // 1.6, and from 1.9 upwards it stays at 2.
    if (ReadFloatElement(doc, "MaxSpeed", config.MaxSpeed) && !(config.MaxSpeed > 0.0f))
        config.MaxSpeed = std::min(2.0f, config.MinSpeed + 0.1f);
    if (ReadFloatElement(doc, "CollideSphereRadius", config.CollideSphereRadius) && !(config.CollideSphereRadius > 0.0f))
        config.CollideSphereRadius = 0.25f;
    if (ReadFloatElement(doc, "CollideSphereDetectionRadius", config.CollideSphereDetectionRadius) &&
        !(config.CollideSphereDetectionRadius > 0.0f))
        config.CollideSphereDetectionRadius = 1.0f;
    if (ReadFloatElement(doc, "MaxLength2Player", config.MaxLength2Player) && !(config.MaxLength2Player > 0.0f))
        config.MaxLength2Player = 300.0f;
    doc.OutOfElem();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The file

void AiConfig::ResetZones()
{
    nb_zones = 1;
    for (AiTrafficZone& zone : zones)
        zone = AiTrafficZone{};
}

void AiConfig::ReadXml(const char* text)
{
    // Done before any check, so null or malformed text still leaves one default zone, while the
    // other members stay as they were.
    ResetZones();
    if (!text)
        return;
    Markup doc(text);
    if (!doc.IsWellFormed() || !doc.FindElem("AICONFIG"))
        return;
    doc.IntoElem();
    if (doc.FindElem("VEHICLE_REPARTITION"))
        ReadAiZones(doc, *this);
    if (doc.FindElem("VEHICLE_PHYSICS"))
        ReadAiVehiclePhysics(doc, *this);
    if (doc.FindElem("SPEED_DISTRIB"))
        speedDistribution.Read(doc);
    if (doc.FindElem("SECDIST_DISTRIB"))
        safetyDistanceDistribution.Read(doc);
    if (doc.FindElem("HARDCODED_ZONES"))
        ReadAiHardcodedZones(doc, *this);
    if (doc.FindElem("Pedestrians"))
        ReadAiPedestrians(doc, *this);
    if (doc.FindElem("OppAndCop")) {
        doc.IntoElem();
        // The tables have different lengths and thus different types, so they cannot share one
        // list; the number beside each name selects the call instead. A missing group is skipped
        // without stepping into or out of anything.
        for (const auto& [name, elements] : {std::pair{"PathOptimizerParams", 0}, std::pair{"PoliceParams", 1},
                                             std::pair{"Infringement", 2}}) {
            if (!doc.FindElem(name))
                continue;
            doc.IntoElem();
            if (elements == 0)
                ReadAiConfigElements(doc, *this, kAiPathOptElements);
            else if (elements == 1)
                ReadAiConfigElements(doc, *this, kAiPoliceElements);
            else
                ReadAiConfigElements(doc, *this, kAiInfringementElements);
            doc.OutOfElem();
        }
        doc.OutOfElem();
    }
}

// Builds the whole document first and copies it only if it fits with its terminator. The result is
// the length without the terminator, or 0 for a null or too small buffer, which is then left
// untouched.
int32_t AiConfig::WriteXml(char* out, uint32_t capacity) const
{
    Markup doc;
    doc.SetDoc("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n");
    doc.AddElem("AICONFIG");
    doc.SetAttrib("version", "7");
    doc.IntoElem();

    doc.AddElem("VEHICLE_REPARTITION");
    doc.SetAttrib("nb_zones", AiConfigInt(nb_zones));
    doc.IntoElem();
    for (int32_t i = 0; i < std::clamp(nb_zones, 0, kZoneCount); ++i) {
        doc.AddElem("ZONE");
        doc.SetAttrib("nb_traffic_per_lane_kilometer", AiConfigFixed(zones[i].nb_traffic_per_lane_kilometer, 2));
        doc.IntoElem();
        // Every slot is written, unused ones included, so that the cars come back in the same
        // slots when the file is read.
        for (const AiTrafficZone::Entry& e : zones[i].entries) {
            doc.AddElem("VEHICLE");
            doc.SetAttrib("database_id", AiConfigInt(e.database_id));
            doc.SetAttrib("frequency", AiConfigFixed(e.frequency, 3));
        }
        doc.OutOfElem();
    }
    doc.OutOfElem();

    doc.AddElem("VEHICLE_PHYSICS");
    doc.IntoElem();
    for (int32_t i = 0; i < std::clamp(vehiclePhysicsCount, 0, kVehiclePhysicsCount); ++i) {
        const AiVehiclePhysics& e = vehiclePhysics[i];
        doc.AddElem("VEHICLE");
        doc.SetAttrib("database_id", AiConfigInt(e.database_id));
        // Left out when not positive; the reader then falls back to 0.
        if (e.log_max_speed > 0.0f)
            doc.SetAttrib("log_max_speed", AiConfigFixed(e.log_max_speed, 1));
        doc.SetAttrib("braking_dist_c1", AiConfigFixed(e.braking_dist_c1, 3));
        doc.SetAttrib("braking_dist_c2", AiConfigFixed(e.braking_dist_c2, 3));
        doc.SetAttrib("turning_speed_c1", AiConfigFixed(e.turning_speed_c1, 3));
        doc.SetAttrib("turning_speed_c2", AiConfigFixed(e.turning_speed_c2, 3));
        doc.SetAttrib("handling_mark", AiConfigFixed(e.handling_mark, 3));
    }
    doc.OutOfElem();

    speedDistribution.Write(doc, "SPEED_DISTRIB");
    safetyDistanceDistribution.Write(doc, "SECDIST_DISTRIB");

    doc.AddElem("HARDCODED_ZONES");
    doc.IntoElem();
    for (int32_t i = 0; i < std::clamp(hardcodedZoneCount, 0, kHardcodedZoneCount); ++i) {
        const AiHardcodedZone& z = hardcodedZones[i];
        // The reverse of the reader's digits, one character per coordinate, so each must stay
        // within the range the reader clamps to.
        const char sector[5] = {char('0' + z.areaX), char('0' + z.areaY), char('0' + z.sectorX), char('0' + z.sectorY), 0};
        const char zone[2] = {char('0' + z.zone), 0};
        doc.AddElem("HZONE");
        doc.SetAttrib("sector", sector);
        doc.SetAttrib("zone", zone);
    }
    doc.OutOfElem();

    // In the reader's order, so that a written file reads back whole.
    doc.AddElem("Pedestrians");
    doc.IntoElem();
    WriteIntElement(doc, "Max2Display", Max2Display);
    WriteFloatElement(doc, "MinSpeed", MinSpeed, 2);
    WriteFloatElement(doc, "MaxSpeed", MaxSpeed, 2);
    WriteFloatElement(doc, "CollideSphereRadius", CollideSphereRadius);
    WriteFloatElement(doc, "CollideSphereDetectionRadius", CollideSphereDetectionRadius);
    WriteFloatElement(doc, "MaxLength2Player", MaxLength2Player, 2);
    doc.OutOfElem();

    doc.AddElem("OppAndCop");
    doc.IntoElem();
    doc.AddElem("PathOptimizerParams");
    doc.IntoElem();
    WriteAiConfigElements(doc, *this, kAiPathOptElements);
    doc.OutOfElem();
    doc.AddElem("PoliceParams");
    doc.IntoElem();
    WriteAiConfigElements(doc, *this, kAiPoliceElements);
    doc.OutOfElem();
    doc.AddElem("Infringement");
    doc.IntoElem();
    WriteAiConfigElements(doc, *this, kAiInfringementElements);
    doc.OutOfElem();
    doc.AddElem("Opponents");
    doc.IntoElem();
    WriteFloatElement(doc, "OpponentDifficulty", OpponentDifficulty);
    WriteIntElement(doc, "ForceNbOpponent", ForceNbOpponent);
    WriteBoolElement(doc, "IAReplacePlayer", IAReplacePlayer);
    WriteBoolElement(doc, "SameCarThanPlayer", SameCarThanPlayer);
    WriteBoolElement(doc, "NavOppRespectLane", NavOppRespectLane);
    doc.OutOfElem();
    doc.OutOfElem();

    const std::string& text = doc.GetDoc();
    // The sum is made in 64 bits so that adding the terminator cannot wrap: a text of 100
    // characters needs a capacity of 101.
    if (!out || uint64_t(text.size()) + 1 > capacity)
        return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return int32_t(text.size());
}

// ---------------------------------------------------------------------------------------------
// Queries over the cars

AiVehiclePhysics* AiFindVehiclePhysics(AiConfig& config, int32_t databaseId)
{
    // The count is limited to the array because it is a plain member that could hold anything.
    // With duplicate ids the first entry wins, and an unknown id gives null.
    const int32_t n = std::clamp(config.vehiclePhysicsCount, 0, AiConfig::kVehiclePhysicsCount);
    for (int32_t i = 0; i < n; ++i)
        if (config.vehiclePhysics[i].database_id == databaseId)
            return &config.vehiclePhysics[i];
    return nullptr;
}

const AiVehiclePhysics* AiFindVehiclePhysics(const AiConfig& config, int32_t databaseId)
{
    // Casting const away is harmless because the other overload only searches, and the result goes
    // back out as a pointer to const.
    return AiFindVehiclePhysics(const_cast<AiConfig&>(config), databaseId);
}

namespace {

int32_t AiCarRowOf(const AiCarList& list, int32_t carId)
{
    for (int32_t row = 0; row < list.Count(); ++row)
        if (list.CarId(row) == carId)
            return row;
    return -1;
}

// Calls visit(row) for every usable car once, in the order the game walks them.
template <typename Visit>
void AiForEachUsableCar(Visit visit)
{
    const AiCarList* list = gpAiCarList;
    if (!list)
        return;
    // The walk starts from whatever follows id 0 and ends when that first id comes round again.
    const int32_t first = AiNextAvailableCarId(0);
    if (first < 0)
        return;
    int32_t id = first;
    // Bounds the walk in case the ids never lead back to the first one, as could happen when two
    // rows share an id.
    for (int32_t guard = 0; guard <= list->Count(); ++guard) {
        const int32_t row = AiCarRowOf(*list, id);
        // Asked again because AiNextAvailableCarId can hand back the id it was given without
        // checking that the car is usable.
        if (row >= 0 && list->Usable(row))
            visit(*list, row);
        id = AiNextAvailableCarId(id);
        if (id == first || id < 0)
            break;
    }
}

} // namespace

// Walks the list as a ring from the row after the given car. With cars 10, 20 and 30, of which 20
// is not usable, 10 leads to 30 and 30 to 10. An unknown id starts at the last row, and the answer
// is -1 when the list is missing or empty, or when an unknown id meets no usable car.
int32_t AiNextAvailableCarId(int32_t carId)
{
    const AiCarList* list = gpAiCarList;
    const int32_t n = list ? list->Count() : 0;
    if (n <= 0)
        return -1;
    const int32_t at = AiCarRowOf(*list, carId);
    int32_t row = at >= 0 ? at + 1 : n - 1;
    if (row == n)
        row = 0;
    for (int32_t visited = 0; visited < n; ++visited) {
        // A full turn has found no other car, so the given one is returned, usable or not.
        if (at >= 0 && row == at)
            return carId;
        if (list->Usable(row))
            return list->CarId(row);
        row = row + 1 == n ? 0 : row + 1;
    }
    return at >= 0 ? carId : -1;
}

// Inverts speed = c1 * sqrt(r) + c2 * r for the radius r by solving the quadratic in t = sqrt(r).
// With c1 = 2, c2 = 1 and speed 8, d is 36, the roots are 2 and -4, and the radius is 4.
float AiTurningRadiusAtSpeed(float c1, float c2, float speed)
{
    float t;
    // With c2 near zero the equation is linear, and the quadratic formula would divide by almost
    // nothing. For c1 = 2.8 and speed 27 the radius is about 93.
    if (std::fabs(c2) < 0.0001f) {
        t = speed / c1;
    } else {
        float d = c1 * c1 + 4.0f * c2 * speed;
        // No real root means that no radius reaches this speed, and 1000 stands for that. A d
        // barely below zero is taken as rounding and raised to 0.
        if (d < -0.001f)
            return 1000.0f;
        d = std::max(d, 0.0f);
        const float plus = (std::sqrt(d) - c1) / (2.0f * c2);
        const float minus = (-c1 - std::sqrt(d)) / (2.0f * c2);
        // Takes the smaller root that is not negative. With c1 = 6, c2 = -1 and speed 8 the roots
        // are 2 and 4, so t is 2.
        t = (minus < 0.0f || (plus >= 0.0f && plus < minus)) ? plus : minus;
    }
    // If neither root is usable, t becomes 0, and the callers treat the zero radius as no result.
    t = std::max(t, 0.0f);
    return t * t;
}

// Cars without a physics entry, or with a turning_speed_c1 of -1, do not take part. The answer
// stays at 1000 when no car gives a smaller radius.
float AiSmallestTurningRadius(const AiConfig& config)
{
    float smallest = 1000.0f;
    AiForEachUsableCar([&](const AiCarList& list, int32_t row) {
        const AiVehiclePhysics* e = AiFindVehiclePhysics(config, list.CarId(row));
        if (!e || e->turning_speed_c1 == -1.0f)
            return;
        const float r = AiTurningRadiusAtSpeed(e->turning_speed_c1, e->turning_speed_c2, 27.0f);
        if (r != 0.0f && r < smallest)
            smallest = r;
    });
    return smallest;
}

float AiHandlingMark(const AiConfig& config, int32_t carId, AiHandlingNorms& norms)
{
    // The value 1000 doubles as "not computed yet", so the walk over all cars is made once and
    // kept in norms. After a change of the physics table the caller has to put 1000 back to get a
    // new figure.
    if (norms.smallestTurningRadius == 1000.0f)
        norms.smallestTurningRadius = AiSmallestTurningRadius(config);
    const AiVehiclePhysics* e = AiFindVehiclePhysics(config, carId);
    if (!e || e->turning_speed_c1 == -1.0f)
        return -1.0f;
    const float r = AiTurningRadiusAtSpeed(e->turning_speed_c1, e->turning_speed_c2, 27.0f);
    if (r == 0.0f)
        return -1.0f;
    // The mark falls with the square of the radius: the tightest-turning car gets 100, and one
    // that needs twice its radius gets 25.
    return 100.0f * norms.smallestTurningRadius * norms.smallestTurningRadius / (r * r);
}

float AiShortestBrakingDistance(const AiConfig& config)
{
    float shortest = 1000.0f;
    AiForEachUsableCar([&](const AiCarList& list, int32_t row) {
        const AiVehiclePhysics* e = AiFindVehiclePhysics(config, list.CarId(row));
        // A car without an entry gets coefficients so large that its distance can never be the
        // shortest.
        const float c1 = e ? e->braking_dist_c1 : 1000.0f, c2 = e ? e->braking_dist_c2 : 1000.0f;
        // The distance at speed 27, where 729 is 27 squared: coefficients of 0.3 and 0.033 give
        // 8.1 + 24.057, about 32.2. Zero and negative results are left out of the comparison.
        const float distance = std::max(27.0f * c1 + 729.0f * c2, 0.0f);
        if (distance != 0.0f && distance < shortest)
            shortest = distance;
    });
    return shortest;
}

// Uses the car list alone, without the physics entries, and gives 0 when there is no list or no
// usable car.
float AiHighestTopSpeed()
{
    float highest = 0.0f;
    AiForEachUsableCar([&](const AiCarList& list, int32_t row) { highest = std::max(highest, list.TopSpeed(row)); });
    return highest;
}

float AiBestZeroToHundredTime()
{
    float best = 1000.0f;
    AiForEachUsableCar([&](const AiCarList& list, int32_t row) {
        // A time of 0 is passed over, since it would otherwise beat every real one. Without any
        // time below 1000 the answer is 1000.
        const float t = list.ZeroToHundredTime(row);
        if (t != 0.0f && t < best)
            best = t;
    });
    return best;
}
