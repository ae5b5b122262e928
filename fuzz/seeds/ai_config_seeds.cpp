// Seeds of the AI configuration fuzz target: documents of both AI files, written with the AI
// configuration writer and by the record's own writer.
#include "fuzz_seeds.h"

#include "ai/ai_config.h"
#include "support/ai_config_writer.h"

#include <string>

namespace {

// Copies the text's characters only: the string's closing zero is not part of a seed.
std::vector<uint8_t> AiConfigSeedBytes(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace

RUVANE_FUZZ_SEEDS(ai_config_fuzz)
{
    using testsupport::AiXmlElement;
    using testsupport::AiXmlText;
    AiConfig config;
    config.nb_zones = 2;
    config.vehiclePhysicsCount = 2;
    config.hardcodedZoneCount = 1;
    // The record writes into a fixed 65536-byte buffer and returns the length it used. The string
    // is cut to that length, or the seed would carry the unused zero bytes behind the document.
    std::string written(65536, '\0');
    written.resize(size_t(config.WriteXml(written.data(), uint32_t(written.size()))));
    emit(AiConfigSeedBytes(written));
    // The attribute nb_zones says 3 while a single ZONE follows, so the count and the elements
    // differ. Vehicle 7 appears in both the repartition and the physics.
    emit(AiConfigSeedBytes(testsupport::AiConfigDocument(
        AiXmlElement("VEHICLE_REPARTITION", {{"nb_zones", "3"}},
                     AiXmlElement("ZONE", {{"nb_traffic_per_lane_kilometer", "4"}},
                                  AiXmlElement("VEHICLE", {{"database_id", "7"}, {"frequency", "0.5"}}))) +
        AiXmlElement("VEHICLE_PHYSICS", {}, AiXmlElement("VEHICLE", {{"database_id", "7"}, {"friction_lat", "1.2"}})) +
        AiXmlElement("SPEED_DISTRIB", {},
                     AiXmlElement("POINT", {{"val", "10"}, {"freq", "0.5"}}) + AiXmlElement("POINT", {{"val", "30"}, {"freq", "1"}})) +
        AiXmlElement("HARDCODED_ZONES", {}, AiXmlElement("HZONE", {{"sector", "1234"}, {"zone", "2"}})) +
        AiXmlElement("Pedestrians", {}, AiXmlText("Max2Display", "12") + AiXmlText("MinSpeed", "0.5")))));
    // The second AI file: two entries with different attribute sets, mixing a boolean, fractions
    // and an integer.
    emit(AiConfigSeedBytes(testsupport::AiBotPersDocument(
        {{"BotPers_0_0_0", {{"taunt", "true"}, {"curve_speed_factor_min", "0.9"}, {"curve_speed_factor_deadzone", "0.05"}}},
         {"BotPers_1_2_0", {{"max_accel", "0.8"}, {"rpm_to_change_gear_index", "7"}}}})));
}
