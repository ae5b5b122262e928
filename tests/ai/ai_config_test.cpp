// The AI configuration file: AIConfig.xml read over the record, written back, its value
// distributions and the queries over the car list.
#include "ai/ai_config.h"

#include "filesystem/block_decipher.h"
#include "support/ai_config_writer.h"
#include "support/comma_locale.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::AiConfigDocument;
using testsupport::AiXmlElement;
using testsupport::AiXmlText;

// Checks reading, clamping and writing of the AI configuration, then the sampling and car queries
// that build on it. A test composes XML from small element helpers, and this function wraps the
// body in a document and reads it over a copy of start, so values the file leaves out can be seen
// to stay. The car queries go through the global gpAiCarList, which FakeAiCarList sets for as long
// as it lives. Sampling tests choose their draw by running the generator's step backwards.
std::unique_ptr<AiConfig> ReadAiConfig(const std::string& body, const AiConfig& start = AiConfig{})
{
    auto config = std::make_unique<AiConfig>(start);
    config->ReadXml(AiConfigDocument(body).c_str());
    return config;
}

// The ids run on from firstId, so a slot's expected id follows from its index: AiVehicles(40, 100)
// gives 100 to 139.
std::string AiVehicles(int count, int firstId = 1)
{
    std::string children;
    for (int i = 0; i < count; ++i)
        children += AiXmlElement("VEHICLE", {{"database_id", std::to_string(firstId + i)}, {"frequency", "0.5"}});
    return children;
}

// The inverse of the AI generator's step, so that a test can ask for a given next draw.
uint32_t AiStateBefore(uint32_t next)
{
    // Newton's iteration for the inverse modulo 2^32. An odd number is its own inverse in the
    // lowest 3 bits, and each round doubles the correct bits: 3, 6, 12, 24, 48. Four rounds would
    // cover 32 bits; an even multiplier would have no inverse.
    uint32_t inverse = 2147001325u;
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 2147001325u * inverse;
    // The step is next = state * 2147001325 + 715136305, so the addend comes off first and the
    // multiplier is undone after.
    return (next - 715136305u) * inverse;
}

// A car list of rows (id, usable, top speed, 0-100 time).
class FakeAiCarList : public AiCarList {
public:
    struct Row {
        int32_t id;
        bool usable;
        float topSpeed, zeroToHundred;
    };
    // Registers itself in the global, and the destructor sets that to null rather than to an
    // earlier list. Two lists must therefore not be alive at once, which is why the tests put each
    // in its own block.
    explicit FakeAiCarList(std::vector<Row> rows) : rows_(std::move(rows)) { gpAiCarList = this; }
    ~FakeAiCarList() override { gpAiCarList = nullptr; }
    int32_t Count() const override { return int32_t(rows_.size()); }
    // The row is not checked: callers must stay within 0 to Count() - 1.
    int32_t CarId(int32_t row) const override { return rows_[size_t(row)].id; }
    bool Usable(int32_t row) const override { return rows_[size_t(row)].usable; }
    float TopSpeed(int32_t row) const override { return rows_[size_t(row)].topSpeed; }
    float ZeroToHundredTime(int32_t row) const override { return rows_[size_t(row)].zeroToHundred; }

private:
    std::vector<Row> rows_;
};

} // namespace

TEST(AiConfigFile, ZonesAndVehiclePhysics)
{
    struct ZoneCase {
        const char* attribute;
        int32_t zones;
    };
    // The count is held to 1 to 6: zero, negative and missing values become 1, and 9 becomes 6.
    for (const ZoneCase& c : {ZoneCase{"0", 1}, ZoneCase{"-3", 1}, ZoneCase{nullptr, 1}, ZoneCase{"9", 6}, ZoneCase{"4", 4}}) {
        std::vector<std::pair<std::string, std::string>> attributes;
        if (c.attribute)
            attributes.push_back({"nb_zones", c.attribute});
        EXPECT_EQ(ReadAiConfig(AiXmlElement("VEHICLE_REPARTITION", attributes, AiXmlElement("ZONE", {})))->nb_zones, c.zones)
            << (c.attribute ? c.attribute : "missing");
    }

    // The second car lacks its id: entries 0 and 2 are filled, 1 is used up and left empty.
    const std::string zone = AiXmlElement(
        "ZONE", {{"nb_traffic_per_lane_kilometer", "12.5"}},
        AiXmlElement("VEHICLE", {{"database_id", "7"}, {"frequency", "0.25"}}) + AiXmlElement("VEHICLE", {{"frequency", "9"}}) +
            AiXmlElement("VEHICLE", {{"database_id", "9"}}));
    // More cars than a zone holds, in a zone without its ZONE element (read at this level).
    const auto config = ReadAiConfig(AiXmlElement("VEHICLE_REPARTITION", {{"nb_zones", "2"}}, zone + AiVehicles(40, 100)) +
                                     AiXmlElement("VEHICLE_PHYSICS", {},
                                                  AiXmlElement("VEHICLE", {{"database_id", "3"}, {"friction_lat", "1.0"},
                                                                           {"turning_speed_c1", "5"}}) +
                                                      AiXmlElement("VEHICLE", {{"braking_dist_c1", "4"}}) +
                                                      AiXmlElement("VEHICLE", {{"database_id", "5"}, {"friction_lat", "-2"},
                                                                               {"turning_speed_c1", "5"}, {"log_max_speed", "41.5"}})));
    const AiTrafficZone& z = config->zones[0];
    EXPECT_FLOAT_EQ(z.nb_traffic_per_lane_kilometer, 12.5f);
    EXPECT_EQ(z.entries[0].database_id, 7);
    EXPECT_FLOAT_EQ(z.entries[0].frequency, 0.25f);
    EXPECT_EQ(z.entries[1].database_id, 0);
    EXPECT_FLOAT_EQ(z.entries[1].frequency, 0.0f);
    EXPECT_EQ(z.entries[2].database_id, 9);
    // The third car has an id but no frequency, which reads as 0.
    EXPECT_FLOAT_EQ(z.entries[2].frequency, 0.0f);
    const AiTrafficZone& bare = config->zones[1];
    EXPECT_FLOAT_EQ(bare.nb_traffic_per_lane_kilometer, 10.0f);
    // Entry i of this zone holds id 100 + i, so entry 33 holds 133.
    EXPECT_EQ(bare.entries[33].database_id, 133);
    EXPECT_EQ(config->zones[2].entries[0].database_id, 0); // the excess went nowhere

    // The car without an id still takes up a slot, so the count is 3 and car 5 sits in slot 2.
    ASSERT_EQ(config->vehiclePhysicsCount, 3);
    const AiVehiclePhysics& first = config->vehiclePhysics[0];
    // Worked out from friction_lat, replacing the 5 in the file: the square root of 1.0 * 9.81 is
    // 3.132.
    EXPECT_NEAR(first.turning_speed_c1, 3.132f, 5e-4f);
    // This and the next two values were not in the file; they are the fallbacks for a car that has
    // an id.
    EXPECT_FLOAT_EQ(first.braking_dist_c1, 0.3f);
    EXPECT_FLOAT_EQ(first.braking_dist_c2, 0.033f);
    EXPECT_FLOAT_EQ(first.handling_mark, 100.0f);
    EXPECT_EQ(config->vehiclePhysics[1].database_id, 0); // no id: a slot of zeros
    // The 4 given in the file is dropped along with the rest of the entry.
    EXPECT_FLOAT_EQ(config->vehiclePhysics[1].braking_dist_c1, 0.0f);
    // A negative friction has no square root: the coefficient stays as read.
    EXPECT_FLOAT_EQ(config->vehiclePhysics[2].turning_speed_c1, 5.0f);
    EXPECT_FLOAT_EQ(config->vehiclePhysics[2].log_max_speed, 41.5f);
    // The result points into the configuration's own table, so it must not outlive the
    // configuration.
    EXPECT_EQ(AiFindVehiclePhysics(*config, 5), &config->vehiclePhysics[2]);
    EXPECT_EQ(AiFindVehiclePhysics(*config, 6), nullptr);

    // More physics entries than the table holds.
    const auto many = ReadAiConfig(AiXmlElement("VEHICLE_PHYSICS", {}, AiVehicles(300)));
    // The table stops at 256 of the 300 entries. Ids start at 1, so the last slot holds id 256.
    EXPECT_EQ(many->vehiclePhysicsCount, 256);
    EXPECT_EQ(many->vehiclePhysics[255].database_id, 256);
}

TEST(AiConfigFile, ZonesByHandDistributionsPedestriansAndPolice)
{
    AiConfig fromIni;
    // The count and its flag stand for values set before the file is read; the file below asks for
    // 2.
    fromIni.PoliceMaxCount = 6;
    fromIni.PoliceCountFromIni = true;
    std::string hzones = AiXmlElement("HZONE", {{"sector", "123"}, {"zone", "1"}}) +
                         AiXmlElement("HZONE", {{"sector", "9999"}, {"zone", "7"}}) + AiXmlElement("HZONE", {{"sector", "0/12"}});
    // With these there are more valid zones than the 128 the table holds.
    for (int i = 0; i < 130; ++i)
        hzones += AiXmlElement("HZONE", {{"sector", "1111"}});
    const auto config = ReadAiConfig(
        AiXmlElement("VEHICLE_REPARTITION", {{"nb_zones", "4"}}) +
            AiXmlElement("SPEED_DISTRIB", {},
                         AiXmlElement("POINT", {{"val", "10"}, {"freq", "0.5"}}) + AiXmlElement("POINT", {{"val", "20"}, {"freq", "2"}}) +
                             AiXmlElement("POINT", {{"val", "30"}}) + AiXmlElement("POINT", {{"val", "5"}, {"freq", "1"}})) +
            AiXmlElement("HARDCODED_ZONES", {}, hzones) +
            AiXmlElement("Pedestrians", {},
                         AiXmlText("Max2Display", "55") + AiXmlText("MinSpeed", "0") + AiXmlText("MaxSpeed", "-1") +
                             AiXmlText("CollideSphereRadius", "0.5")) +
            AiXmlElement("OppAndCop", {},
                         AiXmlElement("PathOptimizerParams", {}, AiXmlText("PathOptFixedNormals", "TRUE") + AiXmlText("PathOptNbPasses", "3x")) +
                             AiXmlElement("PoliceParams", {},
                                          AiXmlText("PoliceMaxCount", "2") + AiXmlText("PoliceDamMaxCount", "1") +
                                              AiXmlText("PoliceCaptureTime", "7.5") + AiXmlText("CanCollide", "false")) +
                             AiXmlElement("Infringement", {}, AiXmlText("InfLimit", "8") + AiXmlText("FineSetValue", "40"))),
        fromIni);

    const AiValueDistribution& d = config->speedDistribution;
    EXPECT_FLOAT_EQ(d.min, 5.0f);
    // The point at 30 has no frequency and is left out, so it does not raise the maximum.
    EXPECT_FLOAT_EQ(d.max, 20.0f);
    // Points keep the order of the file, so 5 comes after 20. A frequency of 2 is cut to 1, and
    // unused slots are filled with the maximum at frequency 0.
    const float points[8][2] = {{10, 0.5f}, {20, 1}, {5, 1}, {20, 0}, {20, 0}, {20, 0}, {20, 0}, {20, 0}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(d.points[i].val, points[i][0]) << i;
        EXPECT_FLOAT_EQ(d.points[i].freq, points[i][1]) << i;
    }

    // "123" and "0/12" are not four digits... "0/12" is, its '/' clamped to 0.
    ASSERT_EQ(config->hardcodedZoneCount, 128);
    // "123" was skipped, so "9999" comes first. Its digits are clamped one by one: the second to
    // 8, the sectors to 7. Zone 7 becomes 3, the last of the four zones.
    const AiHardcodedZone& z = config->hardcodedZones[0];
    EXPECT_EQ(std::vector<int32_t>({z.areaX, z.areaY, z.sectorX, z.sectorY, z.zone}), std::vector<int32_t>({9, 8, 7, 7, 3}));
    // '/' is the character just before '0', so it would count as -1 without the clamp. The missing
    // zone attribute gives 0.
    const AiHardcodedZone& slash = config->hardcodedZones[1];
    EXPECT_EQ(std::vector<int32_t>({slash.areaX, slash.areaY, slash.sectorX, slash.sectorY, slash.zone}),
              std::vector<int32_t>({0, 0, 1, 2, 0}));

    // The 55 in the file is cut to 40.
    EXPECT_EQ(config->Max2Display, 40);
    // Speeds of zero or below become 2.0. That differs from the 0.2 a configuration keeps when
    // MinSpeed is not read at all, as the late document below shows.
    EXPECT_FLOAT_EQ(config->MinSpeed, 2.0f);
    EXPECT_FLOAT_EQ(config->MaxSpeed, 2.0f);
    EXPECT_FLOAT_EQ(config->CollideSphereRadius, 0.5f);
    EXPECT_FLOAT_EQ(config->MaxLength2Player, 300.0f);

    EXPECT_FALSE(config->PathOptFixedNormals); // only "true" is true
    // Only the leading digits of "3x" count.
    EXPECT_EQ(config->PathOptNbPasses, 3);
    EXPECT_EQ(config->PoliceMaxCount, 6); // the command file's count stays
    // The 1 in the file has no effect here either. In the round trip below, where the flag is not
    // set, a 2 is read back as 2.
    EXPECT_EQ(config->PoliceDamMaxCount, 3);
    EXPECT_FLOAT_EQ(config->PoliceCaptureTime, 7.5f);
    EXPECT_FALSE(config->CanCollide);
    EXPECT_FLOAT_EQ(config->InfLimit, 8.0f);
    EXPECT_EQ(config->FineSetValue, 40);

    // An element before one read earlier is not found: the pedestrians stand before the
    // physics here. A document that is not well formed reads nothing.
    const auto late = ReadAiConfig(AiXmlElement("Pedestrians", {}, AiXmlText("MinSpeed", "1")) +
                                   AiXmlElement("VEHICLE_PHYSICS", {}, AiVehicles(2)));
    EXPECT_EQ(late->vehiclePhysicsCount, 2);
    EXPECT_FLOAT_EQ(late->MinSpeed, 0.2f);
    AiConfig broken;
    broken.nb_zones = 3;
    broken.ReadXml("<AICONFIG><Pedestrians><MinSpeed>1</MinSpeed></AICONFIG>");
    EXPECT_EQ(broken.nb_zones, 1); // the zones are reset first
    EXPECT_FLOAT_EQ(broken.MinSpeed, 0.2f);
}

TEST(AiConfigFile, WritingThenReadingKeepsTheValues)
{
    AiConfig written;
    written.nb_zones = 2;
    // The initialiser gives the frequency first, then the id. Zone 1 takes part in the round trip
    // only because nb_zones is 2.
    written.zones[1].entries[3] = {0.125f, 44};
    written.zones[1].nb_traffic_per_lane_kilometer = 7.25f;
    written.vehiclePhysicsCount = 1;
    // The order is the two braking coefficients, the two turning coefficients, the handling mark,
    // the id and the logged top speed.
    written.vehiclePhysics[0] = {0.25f, 0.04f, 2.5f, 0.125f, 88.0f, 12, 55.5f};
    written.speedDistribution.min = 1;
    written.speedDistribution.max = 9;
    written.speedDistribution.points[0] = {1, 0.25f};
    written.speedDistribution.points[1] = {9, 0.75f};
    written.hardcodedZoneCount = 1;
    written.hardcodedZones[0] = {10, 8, 3, 4, 1};
    written.Max2Display = 12;
    written.MinSpeed = 0.75f;
    written.MaxSpeed = 1.5f;
    written.CollideSphereRadius = 0.375f;
    written.CollideSphereDetectionRadius = 2.5f;
    written.PathOptMinAngle = 0.12345678f;
    written.PathOptMethod = 2;
    written.PathOptEnableAmp = true;
    written.PoliceDamMaxCount = 2;
    written.CanChaseFromAhead = false;
    written.RecidiveTime = 99.5f;
    written.FineCarValue = 250;
    written.OpponentDifficulty = 0.5f;

    std::vector<char> text(65520);
    // The returned length leaves out the closing zero, which matters for the capacity check at the
    // end.
    const int32_t length = written.WriteXml(text.data(), uint32_t(text.size()));
    ASSERT_GT(length, 0);
    const std::string document(text.data(), size_t(length));
    // Searching backwards from position 0 can match only at the very start, so this is a test of
    // the prefix.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<AICONFIG version=\"7\">", 0), 0u)
        << document.substr(0, 120);
    // The number of decimals differs by field: eight here, two for RecidiveTime, one for
    // log_max_speed and three for OpponentDifficulty. A value with more digits than its field
    // writes would not survive the round trip.
    EXPECT_NE(document.find("<PathOptMinAngle>0.12345678</PathOptMinAngle>"), std::string::npos);
    EXPECT_NE(document.find("<RecidiveTime>99.50</RecidiveTime>"), std::string::npos);
    EXPECT_NE(document.find("log_max_speed=\"55.5\""), std::string::npos);
    EXPECT_NE(document.find("<OpponentDifficulty>0.500</OpponentDifficulty>"), std::string::npos);

    AiConfig read;
    read.ReadXml(text.data());
    EXPECT_EQ(read.nb_zones, 2);
    EXPECT_EQ(read.zones[1].entries[3].database_id, 44);
    EXPECT_FLOAT_EQ(read.zones[1].entries[3].frequency, 0.125f);
    EXPECT_FLOAT_EQ(read.zones[1].nb_traffic_per_lane_kilometer, 7.25f);
    ASSERT_EQ(read.vehiclePhysicsCount, 1);
    EXPECT_FLOAT_EQ(read.vehiclePhysics[0].braking_dist_c2, 0.04f);
    EXPECT_FLOAT_EQ(read.vehiclePhysics[0].turning_speed_c2, 0.125f);
    EXPECT_FLOAT_EQ(read.vehiclePhysics[0].log_max_speed, 55.5f);
    EXPECT_FLOAT_EQ(read.speedDistribution.points[1].freq, 0.75f);
    EXPECT_FLOAT_EQ(read.speedDistribution.max, 9.0f);
    EXPECT_EQ(read.hardcodedZoneCount, 1);
    EXPECT_EQ(read.hardcodedZones[0].areaX, 10);
    EXPECT_EQ(read.hardcodedZones[0].zone, 1);
    // The pedestrians whole, the collide-sphere radii included.
    EXPECT_EQ(read.Max2Display, 12);
    EXPECT_FLOAT_EQ(read.MinSpeed, 0.75f);
    EXPECT_FLOAT_EQ(read.MaxSpeed, 1.5f);
    EXPECT_FLOAT_EQ(read.CollideSphereRadius, 0.375f);
    EXPECT_FLOAT_EQ(read.CollideSphereDetectionRadius, 2.5f);
    EXPECT_FLOAT_EQ(read.PathOptMinAngle, 0.12345678f);
    EXPECT_EQ(read.PathOptMethod, 2);
    EXPECT_TRUE(read.PathOptEnableAmp);
    EXPECT_EQ(read.PoliceDamMaxCount, 2);
    EXPECT_FALSE(read.CanChaseFromAhead);
    EXPECT_FLOAT_EQ(read.RecidiveTime, 99.5f);
    EXPECT_EQ(read.FineCarValue, 250);
    EXPECT_FLOAT_EQ(read.OpponentDifficulty, 1.0f); // the opponents are not read back

    // A capacity of the text's length has no room for its zero: nothing is written.
    std::vector<char> tight(size_t(length), 'x');
    EXPECT_EQ(written.WriteXml(tight.data(), uint32_t(length)), 0);
    // The buffer's first byte is unchanged, so a text that does not fit leaves no shortened
    // document at the front.
    EXPECT_EQ(tight.front(), 'x');
    EXPECT_EQ(written.WriteXml(tight.data(), uint32_t(length + 1) - 1), 0);
}

TEST(AiConfigFile, NumbersIgnoreACommaDecimalLocaleAndTheStoredFormDeciphers)
{
    const std::string document = AiConfigDocument(AiXmlElement("Pedestrians", {}, AiXmlText("MinSpeed", "0.5")));
    {
        testsupport::CommaLocale comma;
        // The skip leaves the whole test, so without such a locale the deciphering part below does
        // not run either.
        if (!comma.Active())
            GTEST_SKIP() << "no locale with a decimal comma could be made";
        AiConfig config;
        config.ReadXml(document.c_str());
        // A parser that followed the locale would stop at the point and read 0.
        EXPECT_FLOAT_EQ(config.MinSpeed, 0.5f);
        std::vector<char> text(65520);
        ASSERT_GT(config.WriteXml(text.data(), uint32_t(text.size())), 0);
        // Writing must ignore the locale as well; following it would give 0,50.
        EXPECT_NE(std::string(text.data()).find("<MinSpeed>0.50</MinSpeed>"), std::string::npos);
    }
    std::vector<uint8_t> stored = testsupport::EncipherAiDocument(document, testsupport::kTestDataBankKey);
    EXPECT_NE(std::string(stored.begin(), stored.end()).find("Pedestrians"), 0u);
    XteaKey key;
    ASSERT_TRUE(ParseXteaKey(testsupport::kTestDataBankKeyHex, key));
    DecipherBufferChained(stored.data(), uint32_t(stored.size()), key);
    AiConfig config;
    // ReadXml takes no length, so the deciphered buffer has to contain the closing zero itself.
    config.ReadXml(reinterpret_cast<const char*>(stored.data()));
    EXPECT_FLOAT_EQ(config.MinSpeed, 0.5f);
}

TEST(AiConfigFile, DistributionsSampleTheirDensity)
{
    // The density rises evenly from 0 at 0 to 1 at 10, so the share of its area below x is (x /
    // 10)^2. A draw of 0.25 therefore gives x = 5.
    AiValueDistribution ramp;
    ramp.min = 0;
    ramp.max = 10;
    ramp.points[0] = {0, 0};
    ramp.points[1] = {10, 1};
    // The spare points lie on the maximum, where a segment without width adds no area.
    for (int i = 2; i < 8; ++i)
        ramp.points[i] = {10, 0};
    uint32_t state = AiStateBefore(0x40000000u); // u = 0.25
    EXPECT_NEAR(ramp.Sample(state), 5.0f, 1e-4f);
    // One sample takes exactly one number from the generator.
    EXPECT_EQ(state, 0x40000000u);

    // A flat density samples uniformly: u = 0.75 gives 7.5.
    AiValueDistribution flat = ramp;
    flat.points[0] = {0, 1};
    state = AiStateBefore(0xC0000000u);
    EXPECT_NEAR(flat.Sample(state), 7.5f, 1e-4f);
    AiValueDistribution single;
    single.count = 1;
    single.min = 3;
    // With a single point the answer is min, whatever the draw.
    EXPECT_FLOAT_EQ(single.Sample(state), 3.0f);
}

TEST(AiConfigCars, TheCarWalkAndTheHandlingQueries)
{
    EXPECT_EQ(AiNextAvailableCarId(5), -1); // no car list
    {
        FakeAiCarList cars({{10, true, 200, 8}, {11, false, 300, 3}, {12, true, 250, 0}, {13, true, 180, 6.5f}});
        // Car 11 is not usable and is passed over; from 13, the last row, the walk starts again at
        // the top.
        EXPECT_EQ(AiNextAvailableCarId(10), 12);
        EXPECT_EQ(AiNextAvailableCarId(13), 10);
        EXPECT_EQ(AiNextAvailableCarId(0), 13); // an unknown id starts at the last row
        // Only usable cars count, so the 300 of car 11 is ignored.
        EXPECT_FLOAT_EQ(AiHighestTopSpeed(), 250.0f);
        // Car 11's 3 is left out as not usable, and car 12's 0 counts as no time at all; 6.5 then
        // beats 8.
        EXPECT_FLOAT_EQ(AiBestZeroToHundredTime(), 6.5f);

        AiConfig config;
        config.vehiclePhysicsCount = 2;
        config.vehiclePhysics[0] = {0.3f, 0.033f, 2.0f, 0.0f, 0, 10, 0};
        config.vehiclePhysics[1] = {0.5f, 0.02f, 3.0f, 0.0f, 0, 12, 0};
        // c1 sqrt(R) = 27: R = (27 / c1)^2.
        EXPECT_NEAR(AiTurningRadiusAtSpeed(3.0f, 0.0f, 27.0f), 81.0f, 1e-3f);
        // With both coefficients 1, a radius of 1 gives 1 + 1 = 2, the speed asked for.
        EXPECT_NEAR(AiTurningRadiusAtSpeed(1.0f, 1.0f, 2.0f), 1.0f, 1e-4f);
        EXPECT_FLOAT_EQ(AiTurningRadiusAtSpeed(1.0f, -1.0f, 10.0f), 1000.0f);
        // Car 10 gives (27 / 2)^2 = 182.25 and car 12 gives (27 / 3)^2 = 81, so 81 is the
        // smallest.
        EXPECT_NEAR(AiSmallestTurningRadius(config), 81.0f, 1e-3f);
        AiHandlingNorms norms;
        // This call fills norms, which is then handed on to the next ones. Car 12 has the smallest
        // radius and so gets the full 100.
        EXPECT_NEAR(AiHandlingMark(config, 12, norms), 100.0f, 1e-3f);
        EXPECT_NEAR(norms.smallestTurningRadius, 81.0f, 1e-3f);
        // The mark falls with the square of the ratio of radii: 81 / 182.25 = 0.444, squared
        // 0.1975, which gives about 19.75.
        EXPECT_NEAR(AiHandlingMark(config, 10, norms), 100.0f * 81.0f * 81.0f / (182.25f * 182.25f), 1e-2f);
        // A car without a physics entry has no mark, shown by -1.
        EXPECT_FLOAT_EQ(AiHandlingMark(config, 13, norms), -1.0f);
        // Car 13 has no entry: 1000 for both coefficients; car 12 brakes in 13.5 + 14.58.
        EXPECT_NEAR(AiShortestBrakingDistance(config), 27.0f * 0.5f + 729.0f * 0.02f, 1e-3f);
    }
    {
        FakeAiCarList one({{4, false, 0, 0}, {5, true, 120, 9}});
        EXPECT_EQ(AiNextAvailableCarId(5), 5); // the one usable car again
        // The given car need not be usable itself: the walk goes on from its row.
        EXPECT_EQ(AiNextAvailableCarId(4), 5);
    }
    {
        FakeAiCarList none({{4, false, 0, 0}});
        // An unknown id has no car to come back to, so a walk that finds nothing ends in -1.
        EXPECT_EQ(AiNextAvailableCarId(0), -1);
        EXPECT_EQ(AiNextAvailableCarId(4), 4); // back at the given car
        // With no usable car the queries give 0 and 1000, so callers cannot count on a top speed
        // above zero.
        EXPECT_FLOAT_EQ(AiHighestTopSpeed(), 0.0f);
        EXPECT_FLOAT_EQ(AiBestZeroToHundredTime(), 1000.0f);
    }
}
