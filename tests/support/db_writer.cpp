/*
 * Builds the tables, string files and banks of a small game database in memory and writes them
 * under a DataBase folder. A row holds a string's hashcode, which the language files map to its
 * text. BuildMiniDatabase collects table descriptions and strings side by side, then turns them
 * into one enciphered table bank and a plain string bank per language. Column widths decide byte
 * positions, so several tables are packed around fixed offsets. Row order, identities and
 * hashcodes tie the tables together, so a change to one may need a change to another.
 */
#include "support/db_writer.h"

#include "support/bnk_writer.h"
#include "support/world_bank_writer.h"
#include "support/xtea_cipher.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace testsupport {

// Cells are written in the order of the fields, not of the row's map, so a row may leave columns
// out or give them in any order. A row key that names no field is dropped without notice. Nothing
// is escaped: a cell text with a semicolon or a line break would shift the cells after it.
std::string WriteDbTable(const DbTableSpec& table)
{
    const std::string& nl = table.lineEnd;
    std::string out = "// " + table.name + ".db" + nl;
    out += "// Version: 1,0" + nl;
    out += "// Categories: " + std::to_string(table.categories) + nl;
    out += "// Fields: " + std::to_string(table.fields.size()) + nl;
    out += "{" + table.name + "} " + std::to_string(table.tableId) + nl;
    for (const DbFieldSpec& f : table.fields) {
        out += "{" + f.name + "} " + std::string(1, f.type);
        if (f.type == 'r' || f.type == 'l')
            out += " " + std::to_string(f.refTable);
        out += nl;
    }
    out += "// items: " + std::to_string(table.rows.size()) + nl;
    for (const auto& row : table.rows) {
        for (const DbFieldSpec& f : table.fields) {
            // The row's own cell wins, then the table's default for the column, then a dash for
            // 's' and 0 for other letters. A car without doors in its row thus gets 2 from the
            // table's defaults, and one without an IkAlias gets 0.
            auto it = row.find(f.name);
            auto fallback = table.defaultCells.find(f.name);
            if (it != row.end())
                out += it->second + ";";
            else if (fallback != table.defaultCells.end())
                out += fallback->second + ";";
            else
                out += std::string(f.type == 's' ? "-" : "0") + ";";
        }
        out += nl;
    }
    return out;
}

// Decodes one code point at a time from its lead byte and writes it low byte first: C3 A9 gives
// 0xE9 and so the bytes E9 00. Continuation bytes are masked, not checked, and a byte that starts
// no complete sequence goes out as a unit of its own value, so the input should be well-formed
// UTF-8.
std::vector<uint8_t> Utf8ToUtf16Bytes(const std::string& text)
{
    std::vector<uint8_t> out;
    auto unit = [&out](uint32_t u) {
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The length test keeps a sequence cut off by the end of the text from being read past it;
        // its lead byte then falls through with n at 1.
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (uint8_t(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((uint8_t(text[i + 1]) & 0x3Fu) << 6) | (uint8_t(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((uint8_t(text[i + 1]) & 0x3Fu) << 12) | ((uint8_t(text[i + 2]) & 0x3Fu) << 6) |
                 (uint8_t(text[i + 3]) & 0x3Fu);
            n = 4;
        }
        // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the rest is 0xF600: its
        // upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += n;
    }
    return out;
}

std::vector<uint8_t> WriteDbStrings(const std::string& tableName, const std::vector<DbStringSpec>& strings, bool utf16)
{
    std::string text = "// " + tableName + ".txt\r\n";
    for (const DbStringSpec& s : strings)
        text += "{" + s.text + "} " + std::to_string(s.hashcode) + "\r\n";
    if (!utf16)
        return std::vector<uint8_t>(text.begin(), text.end());
    // The byte order mark FF FE goes in front of the converted text and marks its units as low
    // byte first; the UTF-8 form carries no mark.
    std::vector<uint8_t> out = {0xFF, 0xFE};
    std::vector<uint8_t> body = Utf8ToUtf16Bytes(text);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> WriteDbTableBank(const std::vector<std::pair<int16_t, std::string>>& tables, const uint32_t key[4])
{
    std::vector<BnkEntrySpec> entries;
    for (const auto& [subtype, text] : tables) {
        BnkEntrySpec e;
        e.path = "Tables/" + std::to_string(subtype) + ".db";
        e.type = 6;
        e.subtype = subtype;
        e.data.assign(text.begin(), text.end());
        // The closing zero is added before the enciphering, so it is part of the enciphered data
        // and the text is terminated once decoded.
        e.data.push_back(0);
        ChainEncipher(e.data, key);
        entries.push_back(std::move(e));
    }
    return WriteBnk(entries);
}

// Unlike the tables, string files go in as they are, without a cipher or a closing zero.
// BuildMiniDatabase gives a string file the subtype of its table.
std::vector<uint8_t> WriteDbStringBank(const std::vector<std::pair<int16_t, std::vector<uint8_t>>>& files)
{
    std::vector<BnkEntrySpec> entries;
    for (const auto& [subtype, data] : files) {
        BnkEntrySpec e;
        e.path = "Strings/" + std::to_string(subtype) + ".txt";
        e.type = 7;
        e.subtype = subtype;
        e.data = data;
        entries.push_back(std::move(e));
    }
    return WriteBnk(entries);
}

namespace {

// Strings of one table with their English and French texts.
struct TableStrings {
    std::vector<DbStringSpec> us, fr;
    uint64_t next;
    explicit TableStrings(uint64_t first) : next(first) {}
    std::string Add(const std::string& text, const std::string& french = {}, uint64_t hash = 0)
    {
        // Zero stands for no given hashcode and takes the next number, so a string cannot be
        // stored under hashcode 0. A given hashcode leaves the counter alone, and nothing is
        // checked for duplicates: adding one text twice without a hashcode yields two strings with
        // different numbers.
        if (hash == 0)
            hash = next++;
        us.push_back({hash, text});
        fr.push_back({hash, french.empty() ? text : french});
        return std::to_string(hash);
    }
};

// Bytes a cell of the letter takes in a row.
uint32_t CellWidth(char letter)
{
    // PackFields adds these widths up to place columns, so a wrong width moves the columns after
    // it. Letters not listed, such as 'i' and 'f', take 4 bytes.
    switch (letter) {
    case 'c': return 1;
    case 'h': case 'u': case 'l': case 'r': case 'x': return 8;
    case 's': return 24;
    default: return 4;
    }
}

// The fields of a table whose placed fields lie at fixed bytes: the named fields fill the room
// between them in their order (each where it fits), 4-byte "Pad" cells the rest.
std::vector<DbFieldSpec> PackFields(const std::map<uint32_t, DbFieldSpec>& placed, std::vector<DbFieldSpec> named,
                                    uint32_t recordSize)
{
    // Walks the record from byte 0. A placed field is emitted when the walk stands exactly on its
    // offset, so placed fields must not overlap. Named fields still waiting at the end of the
    // record are left out, and cells that rows give for them are then dropped by WriteDbTable; a
    // new field therefore needs free room.
    std::vector<DbFieldSpec> out;
    uint32_t at = 0;
    int pads = 0;
    while (at < recordSize) {
        auto fixed = placed.find(at);
        if (fixed != placed.end()) {
            out.push_back(fixed->second);
            at += CellWidth(fixed->second.type);
            continue;
        }
        auto next = placed.lower_bound(at);
        const uint32_t room = (next == placed.end() ? recordSize : next->first) - at;
        // First fit, not best fit: a field too wide for this gap keeps its turn while a later,
        // narrower one goes ahead.
        auto fits = std::find_if(named.begin(), named.end(),
                                 [room](const DbFieldSpec& f) { return CellWidth(f.type) <= room; });
        if (fits == named.end()) {
            if (room < 4)
                break;
            out.push_back({"Pad" + std::to_string(pads++), 'i'});
            at += 4;
            continue;
        }
        out.push_back(*fits);
        at += CellWidth(fits->type);
        // The erase comes last because it invalidates fits, which the two lines above still read.
        named.erase(fits);
    }
    return out;
}

} // namespace

// Runs in two stages. The blocks below each describe a table, add its strings to the table's own
// set and append it to specs; the loop at the end writes the texts, the two language files and the
// banks. Flags add whole tables or extra rows, and the edits change single columns or values.
// Hashcodes are counted while rows are added, so a new string moves the generated numbers after it
// in the same table, though not the ones given outright.
MiniDatabase BuildMiniDatabase(const uint32_t key[4], bool withCharacters, bool withHouses, bool withTraffic,
                               bool withSample, const MiniDatabaseEdits& edits)
{
    // Table ids are the subtypes.
    enum : int16_t { kMenus = 1, kRims = 2, kCarRims = 3, kCars = 4, kInterior = 5, kColors = 6, kBrands = 7,
                     // A number here serves as subtype, as target of reference columns and as base
                     // of the table's generated hashcodes, so it must stay unique.
                     kHouses = 8, kShops = 9, kClothes = 10, kAmp = 13, kPacks = 14, kBots = 15, kAchievements = 16,
                     kCharacters = 17 };
    std::vector<std::pair<int16_t, DbTableSpec>> specs;
    std::map<int16_t, TableStrings> strings;
    auto str = [&strings](int16_t table) -> TableStrings& {
        // A table's strings start at its id times 1000 plus 1, so the cars, table 4, begin with
        // 4001 and have 1000 numbers before table 5's. An existing set is returned unchanged. Map
        // nodes stay put when others are added, so the references that the blocks hold remain
        // valid.
        return strings.try_emplace(table, uint64_t(table) * 1000 + 1).first->second;
    };

    // Menus: variable name, text, flags (24-byte rows).
    {
        DbTableSpec t{"KRV_Menus", kMenus, 1, {{"Name", 'h'}, {"Text", 'h'}, {"Flags", 'i'}}, {}};
        TableStrings& s = str(kMenus);
        auto row = [&](const std::string& name, const std::string& us, const std::string& fr, const char* flags) {
            t.rows.push_back({{"Name", s.Add(name)}, {"Text", s.Add(us, fr)}, {"Flags", flags}});
        };
        row("menu_title", "Hello", "Bonjour", "1");
        row("hud_speed", "Speed", "Vitesse", "2");
        row("never_pushed", "Never", "Jamais", "0");
        row("device_prompt", "§DEVICE§ found", "§DEVICE§ trouvé", "1");
        // The strings from here on have no row: Add puts them in the language files alone, under
        // hashcodes given outright.
        s.Add("FULL SCREEN (retail)", "PLEIN ÉCRAN", 61025810);
        // The speed units: the imperial one's text, then the metric one's.
        s.Add("mph", "mph", 5929587);
        s.Add("km/h", "km/h", 5519587);
        // The distance units: the metric one's text, then the imperial one's.
        s.Add("km", "km", 6339587);
        s.Add("mi", "mi", 6239587);
        s.Add("Any vehicle", "Tout véhicule", 59765810); // a challenge without a vehicle restriction
        s.Add("English", "Anglais", 56615810);
        s.Add("French", "Français", 57615810);
        s.Add("", "", 63275810); // an empty text: the interface string keeps its English one
        s.Add("Loading the sample...", "Chargement de l'exemple...", 57435810); // the loading screen
        specs.push_back({kMenus, t});
    }
    // Brands (48 bytes): identity, name, display name, flags at 40; the logo index by name.
    {
        // The cells ahead of Flags add up to 8 + 8 + 8 + 4 + 4 + 8 = 40 bytes, so this order puts
        // Flags at 40 without any packing. Moving or retyping a column would move it.
        DbTableSpec t{"KRV_Brands", kBrands, 1,
                      {{"Id", 'x'}, {"Name", 'h'}, {"Display", 'h'}, {"logoIndex", 'i'}, {"A", 'i'}, {"B", 'x'},
                       {"Flags", 'i'}},
                      {}};
        t.defaultCells["logoIndex"] = "-1";
        TableStrings& s = str(kBrands);
        auto row = [&](const char* id, const std::string& name, const char* flags, const char* logo,
                       uint64_t nameHash = 0, const std::string& display = {}) {
            // Name and display text are added separately and get different hashcodes even when the
            // text is the same. Braced lists are evaluated from left to right, so a counted name
            // takes the lower number.
            t.rows.push_back({{"Id", id}, {"Name", s.Add(name, {}, nameHash)},
                              {"Display", s.Add(display.empty() ? name : display)}, {"Flags", flags},
                              {"logoIndex", logo}});
        };
        row("100", "Alpha", "1", "0");
        row("101", "Bravo", "1", "1");
        row("102", "TRAFFIC_VANS", "1", "-1");
        row("103", "NOBRAND", "1", "-1", 55838337);
        row("104", "Hidden", "3", "4");
        if (withSample)
            row("200", "TORVEL", "1", "5", 0, "Torvel");
        specs.push_back({kBrands, t});
    }
    // Rims (96 bytes): identity, price at 56; the rest by name.
    {
        // After Id, 48 bytes are free up to Price: the four names take 32 and the next four fields
        // 16. Bytes 60 to 76 take the other four fields, and five pads fill the rest up to 96.
        DbTableSpec t{"KRV_Rims", kRims, 1,
                      PackFields({{0, {"Id", 'x'}}, {56, {"Price", 'i'}}},
                                 {{"name", 'h'}, {"folder", 'h'}, {"frontRim", 'h'}, {"rearRim", 'h'},
                                  {"frontSize", 'i'}, {"rearSize", 'i'}, {"tyreFlags", 'i'}, {"tyreWidth", 'i'},
                                  {"tyreAspect", 'i'}, {"rimDiameter", 'f'}, {"rearTyreWidth", 'i'},
                                  {"spokeCount", 'i'}},
                                 96),
                      {}};
        t.defaultCells["spokeCount"] = "5";
        TableStrings& s = str(kRims);
        const std::string folder = s.Add("Default"), wheel = s.Add("Default_F_01");
        // The helper leaves the tyre sizes out, so its rims have 0 there and 5 spokes from the
        // default cell; rim 203 is written out in full to set them.
        auto row = [&](const char* id, const std::string& name, const char* price) {
            t.rows.push_back({{"Id", id}, {"name", s.Add(name)}, {"folder", folder}, {"frontRim", wheel},
                              {"rearRim", wheel}, {"Price", price}});
        };
        // The cars' default cell for defaultRim is 0 and so refers to this row.
        row("0", "No rim", "0");
        row("201", "Star", "50");
        row("202", "Spoke", "70");
        // The free-ride car's default rim: its folder, names and tyre sizes.
        t.rows.push_back({{"Id", "203"}, {"name", s.Add("Sport")}, {"folder", s.Add("Mv-Agusta")},
                          {"frontRim", s.Add("Brutal_F_01")}, {"rearRim", s.Add("Brutal_R_01")}, {"Price", "90"},
                          {"frontSize", "18"}, {"rearSize", "18"}, {"tyreFlags", "1"}, {"tyreWidth", "225"},
                          {"tyreAspect", "45"}, {"rimDiameter", "18"}, {"rearTyreWidth", "245"}, {"spokeCount", "7"}});
        specs.push_back({kRims, t});
    }
    // Cars (504 bytes): the fields the lookups read at their byte positions, the rest by name.
    {
        // The named fields fill the gaps exactly: 67 of 4 bytes and 15 of 8 make 388, which is
        // what the placed fields leave of 504. No pad is written, and one more named field would
        // leave another without room, so a new one needs this sum done again.
        std::vector<DbFieldSpec> named;
        for (const char* n :
             {"weight", "frontWeightShare", "width", "length", "height", "groundClearance", "cogHeight", "frontTrack",
              "rearTrack", "wheelbase", "frontAxleOffset", "rearOverhang", "rideHeightFront", "rideHeightRear",
              "suspensionTravelFront", "suspensionTravelRear", "springFront", "springRear", "damperFront",
              "damperRear", "suspensionScale", "axleOffsetFront", "axleOffsetRear", "steeringRatio", "maxSteerAngle",
              "brakeBalance", "enginePower", "powerRpm", "torque", "torqueRpm", "maxRpm", "gearCount",
              "engineInertia", "drivelineInertia", "centreSplit", "gripScale", "gripBalance", "frictionScale",
              "brakeFrictionScale", "frontWheelDiameter", "rearWheelDiameter", "gaugeStyle", "handling",
              "displacement", "redLine", "doors", "flagByte", "cameraGroup"})
            named.push_back({n, 'i'});
        for (const char* n : {"gearRatio1", "gearRatio2", "gearRatio3", "gearRatio4", "gearRatio5", "gearRatio6",
                              "gearRatio7", "finalDrive", "crankTime", "dragCoefficient", "liftCoefficient",
                              "gaugeCount", "zeroToHundred", "brakingDistance", "quarterMile", "doorAngle",
                              "speedometerKnee", "kneeSlope", "rarity"})
            named.push_back({n, 'f'});
        for (const char* n : {"driveType", "gearboxType", "category", "code", "seat", "outfit", "engine",
                              "localisation", "balance", "frontBrakes", "rearBrakes", "group", "bodyType",
                              "windowType"})
            named.push_back({n, 'h'});
        // Last in the list, this reference gets the last gap, bytes 488 to 496 between IkAlias and
        // CarId.
        named.push_back({"defaultRim", 'r', uint64_t(kRims)});
        std::map<uint32_t, DbFieldSpec> placed = {
            {0, {"Id", 'x'}},        {8, {"Brand", 'r', uint64_t(kBrands)}}, {16, {"Model", 'h'}},
            {24, {"Version", 'h'}},  {44, {"Price", 'f'}},    {48, {"CarName", 'h'}}, {56, {"Bank", 'h'}},
            {80, {"Display", 'h'}},  {88, {"Part2", 'h'}},    {96, {"Part3", 'h'}},   {124, {"V124", 'i'}},
            {268, {"V268", 'i'}},    {400, {"V400", 'f'}},    {404, {"V404", 'i'}},   {408, {"V408", 'f'}},
            {484, {"IkAlias", 'i'}}, {496, {"CarId", 'i'}},   {500, {"Flags", 'i'}}};
        // The top speed with the row's 4 spare bytes after it.
        if (edits.topSpeedAsHashcode) {
            // An 8-byte hashcode cell covers 412 to 420 by itself, while the 4-byte number needs
            // Spare to do so; either way the fields after it keep their offsets.
            placed[412] = {"topSpeed", 'x'};
        } else {
            placed[412] = {"topSpeed", 'i'};
            placed[416] = {"Spare", 'i'};
        }
        DbTableSpec t{"KRV_CarPhysicsData", kCars, 1, PackFields(placed, named, 504), {}};
        TableStrings& s = str(kCars);
        // The strings the drive, gearbox and group fields compare with, and the row texts.
        const std::string rearDrive = s.Add("RWD", {}, 55356917), frontDrive = s.Add("FWD", {}, 56356917);
        const std::string manual = s.Add("Manual", {}, 573531);
        const std::string groupA = s.Add("groupA", {}, 73900264), groupC = s.Add("groupC", {}, 75900264);
        // Every sample car steers as the fallback set-up does: a row without a steering ratio
        // turns no wheel.
        t.defaultCells = {{"steeringRatio", "50"},
                          {"speedometerKnee", "-1"}, {"kneeSlope", "1"}, {"rarity", "1"}, {"cameraGroup", "-1"},
                          {"doors", "2"},           {"driveType", rearDrive}, {"gearboxType", manual},
                          {"category", s.Add("B")}, {"code", s.Add("CC_STD")}, {"seat", s.Add("2")},
                          {"outfit", s.Add("2")},   {"engine", s.Add("I4")}, {"localisation", s.Add("Front")},
                          {"balance", s.Add("55/45")}, {"frontBrakes", s.Add("Discs")},
                          {"rearBrakes", s.Add("Drums")}, {"group", groupA}, {"bodyType", s.Add("Coupe", {}, 5166317)},
                          {"windowType", s.Add("Electric", {}, 77578427)}, {"defaultRim", "0"}};
        // The identity is written twice, as Id and as CarId, and nameHash reaches the car name
        // only. Brand must be an identity from the brands table. A field set later through
        // t.rows.back() joins or replaces a cell of this row.
        auto row = [&](const char* id, const char* brand, const std::string& model, const std::string& version,
                       const char* price, const std::string& name, const std::string& bank, const std::string& display,
                       const std::string& part2, const std::string& part3, const char* flags, const char* topSpeed,
                       uint64_t nameHash = 0) {
            // V124, V268 and V404 hold their own byte offsets, so a read from a wrong place shows
            // in the value. V400 and V408 hold fractions, one with a decimal comma and one with a
            // point.
            t.rows.push_back({{"Id", id}, {"Brand", brand}, {"Model", s.Add(model)}, {"Version", s.Add(version)},
                              {"Price", price}, {"CarName", s.Add(name, {}, nameHash)}, {"Bank", s.Add(bank)},
                              {"Display", s.Add(display)}, {"Part2", s.Add(part2)}, {"Part3", s.Add(part3)},
                              {"V124", "124"}, {"V268", "268"}, {"V400", "4,5"}, {"V404", "404"}, {"V408", "40.25"},
                              {"CarId", id}, {"Flags", flags}, {"topSpeed", topSpeed}});
        };
        // The placeholder, the unavailable wreck and the coupe without a bank on disk are the
        // fastest: the AI must pass them by.
        row("1001", "100", "Roadster", "GT", "1000,7", "alpha_roadster_gt", "alpha_rs", "Alpha Roadster GT", "??", "??", "1",
            std::to_string(kSampleRoadsterTopSpeed).c_str());
        {
            // Without weight, torque and gear ratios every gear is as long as the top one and
            // the car gains about 1 km/h a second; without length and wheelbase it spins its
            // unloaded rear wheels and gains as little.
            auto& r = t.rows.back();
            r["length"] = std::to_string(kSampleRoadsterLength);
            r["wheelbase"] = std::to_string(kSampleRoadsterWheelbase);
            r["enginePower"] = std::to_string(kSampleRoadsterPower);
            r["zeroToHundred"] = "5.5";
            r["weight"] = std::to_string(kSampleRoadsterWeight);
            r["torque"] = std::to_string(kSampleRoadsterTorque);
            r["displacement"] = std::to_string(kSampleRoadsterDisplacement);
            r["gearCount"] = std::to_string(kSampleRoadsterGearCount);
            // Column names count from 1 and end at gearRatio7, so index 0 goes to gearRatio1 and a
            // count above 7 would name columns that do not exist.
            for (int32_t g = 0; g < kSampleRoadsterGearCount; ++g)
                r["gearRatio" + std::to_string(g + 1)] = std::to_string(kSampleRoadsterGearRatios[g]);
        }
        row("1002", "100", "Roadster", "S", "800", "alpha_roadster_s", "alpha_rs_s", "?", "Roadster", "??", "1", "255");
        t.rows.back()["rarity"] = "0.5";
        row("1003", "101", "Coupe", "", "500", "bravo_coupe", "bravo_coupe", "?", "Coupe", "Sport", "1", "262");
        t.rows.back()["driveType"] = frontDrive;
        // The bike: its car name is the reserved string that tells bikes.
        row("1004", "103", "Shell", "", "0", "NOCAR", "Default_Bike", "?", "??", "??", "1", "390", 56468917);
        // Flags 32 leaves bit 0 clear, which the other cars have set.
        row("1005", "101", "Wreck", "", "10", "bravo_wreck", "bravo_wreck", "Wreck", "??", "??", "32", "410");
        // Traffic: a car of the traffic brand and the police car, each bank named after its
        // model and version ("Traffic/SUV1"), and the sample bot's SUV of the van brand, which
        // takes a seated driver (the reserved brand's cars take none) and loads its own banks.
        if (withTraffic) {
            // These rows come after the five fixed cars, so switching traffic on does not change
            // their row numbers; it does move the row of car 117.
            row("1006", "103", "SUV", "1", "0", "traffic_suv_1", "traffic_suv_1", "SUV", "??", "??", "1", "150");
            row("1007", "102", "SUV", "2", "0", "traffic_suv_2", "traffic_suv_2", "SUV", "??", "??", "1", "150");
            row("2032", "103", "Police", "1", "0", "police_1", "police_1", "Police", "??", "??", "1", "200");
        }
        // The free-ride car: set up from its own figures, on its own rim.
        if (withSample) {
            row("117", "100", "Sample", "FR", "900", "alpha_sample_fr", "Default", "Alpha Sample FR", "??", "??", "1",
                "240");
            auto& r = t.rows.back();
            r["enginePower"] = std::to_string(kSampleFreeRidePower);
            r["weight"] = "1450";
            // A cell in the row beats the table's default, so this car is of category C while the
            // others share the string B; the group below works the same way.
            r["category"] = s.Add("C");
            r["group"] = groupC;
            r["cameraGroup"] = std::to_string(kSampleFreeRideCameraGroup);
            r["defaultRim"] = "203";
            r["zeroToHundred"] = "6.2";
            r["torque"] = "400";
            r["displacement"] = "2998";
            r["length"] = "4400";
            r["width"] = "1800";
            r["height"] = "1300";
            r["wheelbase"] = "2600";
            r["frontTrack"] = "1500";
            r["rearTrack"] = "1520";
            r["code"] = s.Add("CC_SAMPLE");
            r["gearCount"] = std::to_string(kSampleFreeRideGearCount);
            for (int32_t g = 0; g < kSampleFreeRideGearCount; ++g)
                r["gearRatio" + std::to_string(g + 1)] = std::to_string(kSampleFreeRideGearRatios[g]);
        }
        specs.push_back({kCars, t});
    }
    // Car rims (16 bytes): car, rim.
    {
        DbTableSpec t{"KRV_CarRims", kCarRims, 0, {{"Car", 'r', uint64_t(kCars)}, {"Rim", 'r', uint64_t(kRims)}}, {}};
        // Car 1001 takes rims 201 and 202 and car 1003 takes 201 again, so a rim serves several
        // cars; car 1002 has no row here. The cells are identities, and this table adds no
        // strings.
        t.rows = {{{"Car", "1001"}, {"Rim", "201"}}, {{"Car", "1001"}, {"Rim", "202"}}, {{"Car", "1003"}, {"Rim", "201"}}};
        specs.push_back({kCarRims, t});
    }
    // Interiors (56 bytes): identity, price at 48, the names by name; row 0 is the empty slot.
    {
        // The four names take bytes 8 to 40, two pads reach Price at 48 and a third fills 52 to
        // 56.
        DbTableSpec t{"KRV_Interior", kInterior, 1,
                      PackFields({{0, {"Id", 'x'}}, {48, {"Price", 'i'}}},
                                 {{"name", 'h'}, {"colour1", 'h'}, {"colour2", 'h'}, {"material", 'h'}}, 56),
                      {}};
        TableStrings& s = str(kInterior);
        auto row = [&](const char* id, const std::string& name, const char* price) {
            t.rows.push_back({{"Id", id}, {"name", s.Add(name)}, {"colour1", s.Add(name + "_C1")},
                              {"colour2", s.Add(name + "_C2")}, {"material", s.Add(name + "_MAT")}, {"Price", price}});
        };
        row("0", "None", "0");
        row("301", "Leather", "30");
        row("302", "Cloth", "40");
        specs.push_back({kInterior, t});
    }
    // Car colours (168 bytes): car, price at 40, fifteen interior slots from 48; the four
    // names by name.
    {
        std::map<uint32_t, DbFieldSpec> placed = {{0, {"Car", 'r', uint64_t(kCars)}}, {40, {"Price", 'i'}}};
        // Slot 0 lies at 48 and slot 14 at 48 + 8 x 14 = 160, ending at 168, the record size.
        for (uint32_t i = 0; i < 15; ++i)
            placed[48 + 8 * i] = {"Slot" + std::to_string(i), 'r', uint64_t(kInterior)};
        DbTableSpec t{"KRV_CarColors", kColors, 1,
                      PackFields(placed, {{"paint", 'h'}, {"name", 'h'}, {"secondPaint", 'h'}, {"caliper", 'h'}}, 168),
                      {}};
        TableStrings& s = str(kColors);
        auto row = [&](const char* car, const char* price, const std::string& name) {
            t.rows.push_back({{"Car", car}, {"Price", price}, {"paint", s.Add("PAINT_RED")}, {"name", s.Add(name)},
                              {"secondPaint", s.Add(name + "_2")}, {"caliper", s.Add("CALIPER_GREY")}});
        };
        row("1001", "10", "BLUE_01");
        // Slots left out are written as 0, the identity of the empty interior. Slot1 stays empty
        // between two used ones, so used slots need not be adjacent.
        t.rows.back()["Slot0"] = "301";
        t.rows.back()["Slot2"] = "302";
        row("1001", "20", "RED_02");
        row("1003", "5", "GREEN_01");
        t.rows.back()["Slot0"] = "301";
        if (withSample) {
            row("117", "15", "BLUE_01");
            t.rows.back()["Slot0"] = "301";
        }
        specs.push_back({kColors, t});
    }
    // Car shops (152 bytes): identity, name, shop identity (a clothes shop's brand code),
    // fifteen car slots, the flags word at 144 (bit 2: bike gear; bits 3 + s: the slots).
    {
        // Both types of the Identity column are 8 bytes wide, so Mask stays at 3 x 8 + 15 x 8 =
        // 144 whichever the edits choose.
        std::vector<DbFieldSpec> f = {{"Id", 'x'}, {"Name", 'h'},
                                      {"Identity", edits.shopIdentityAsText ? 'h' : 'x'}};
        for (int i = 0; i < 15; ++i)
            f.push_back({"Slot" + std::to_string(i), 'r', uint64_t(kCars)});
        f.push_back({"Mask", 'i'});
        DbTableSpec t{"KRV_CarShops", kShops, 1, f, {}};
        TableStrings& s = str(kShops);
        // The third column: the identity itself, or a text naming it.
        auto identity = [&](const char* value, const char* text) {
            // As text, the cell holds the counted hashcode of the string, not the number, so the
            // identity has to be found through the language files.
            return edits.shopIdentityAsText ? s.Add(text) : std::string(value);
        };
        // Mask 248 is 8 + 16 + 32 + 64 + 128, bits 3 to 7, so slots 0 to 4 are on offer.
        std::map<std::string, std::string> north = {
            {"Id", "1"}, {"Name", s.Add("ShopNorth")}, {"Identity", identity("900", "SHOP_900")}, {"Mask", "248"}};
        const char* northCars[5] = {"1001", "1002", "1003", "1004", "1005"};
        // Slots 5 to 14 name a real car although their mask bits are clear; a reader that ignores
        // the mask would offer ten cars more.
        for (int i = 0; i < 15; ++i)
            north["Slot" + std::to_string(i)] = i < 5 ? northCars[i] : "1001";
        // Mask 0 offers nothing although all fifteen slots name car 1003.
        std::map<std::string, std::string> south = {
            {"Id", "2"}, {"Name", s.Add("ShopSouth")}, {"Identity", identity("901", "SHOP_901")}, {"Mask", "0"}};
        for (int i = 0; i < 15; ++i)
            south["Slot" + std::to_string(i)] = "1003";
        t.rows = {north, south};
        // The clothes shop of the brand TORVEL (identity 200); it keeps its title.
        if (withSample) {
            std::map<std::string, std::string> clothes = {{"Id", "3"}, {"Name", s.Add("SHP_TORVEL")},
                                                          {"Identity", identity("200", "TORVEL")},
                                                          {"Mask", std::to_string(edits.clothesShopFlags)}};
            for (int i = 0; i < 15; ++i)
                clothes["Slot" + std::to_string(i)] = "1001";
            t.rows.push_back(clothes);
        }
        // The sample island's dealer: one car on offer (slot 0, mask bit 3); its rental: the
        // same car for hire.
        if (withTraffic) {
            std::map<std::string, std::string> dealer = {
                {"Id", "4"}, {"Name", s.Add(kIslandDealerName)}, {"Identity", identity("902", "SHOP_902")}, {"Mask", "8"}};
            for (int i = 0; i < 15; ++i)
                dealer["Slot" + std::to_string(i)] = "1001";
            t.rows.push_back(dealer);
            std::map<std::string, std::string> rental = {
                {"Id", "5"}, {"Name", s.Add(kIslandRentalName)}, {"Identity", identity("903", "SHOP_903")}, {"Mask", "8"}};
            for (int i = 0; i < 15; ++i)
                rental["Slot" + std::to_string(i)] = "1001";
            t.rows.push_back(rental);
        }
        specs.push_back({kShops, t});
    }
    // After-market packs (56 bytes): identity, name; the percentages by name.
    {
        // Seven floats follow Name from 16 to 44 and three pads fill the record to 56.
        DbTableSpec t{"KRV_AfterMarketPacks", kAmp, 1,
                      PackFields({{0, {"Id", 'x'}}, {8, {"Name", 'h'}}},
                                 {{"topSpeed", 'f'}, {"power", 'f'}, {"acceleration", 'f'}, {"drag", 'f'},
                                  {"weight", 'f'}, {"suspension", 'f'}, {"brakes", 'f'}},
                                 56),
                      {}};
        TableStrings& s = str(kAmp);
        // Sets no percentages, so this kit comes out with 0 in all seven. The tuning packs refer
        // to it as 400.
        t.rows.push_back({{"Id", "400"}, {"Name", s.Add("None", {}, 77)}});
        t.rows.push_back({{"Id", "401"}, {"Name", s.Add("KitStreet", {}, 78)}, {"topSpeed", "5"}, {"power", "10"},
                          {"acceleration", "8"}, {"drag", "-2"}, {"weight", "-3"}, {"suspension", "4"}, {"brakes", "6"}});
        t.rows.push_back({{"Id", "402"}, {"Name", s.Add("KitRace", {}, 79)}, {"topSpeed", "12"}, {"power", "25"},
                          {"acceleration", "15"}, {"drag", "-5"}, {"weight", "-8"}, {"suspension", "10"},
                          {"brakes", "12"}});
        specs.push_back({kAmp, t});
    }
    // Tuning packs (152 bytes): base car, shop identity at 24, three stages of kit and car;
    // the manufacturer and the stage prices by name.
    {
        std::map<uint32_t, DbFieldSpec> placed = {{0, {"Base", 'r', uint64_t(kCars)}}, {24, {"Shop", 'x'}}};
        // A stage takes 40 bytes from 32 on: its kit, 8 bytes that only the later stages place,
        // then its car. Stage 2 thus has its kit at 72, the cell between at 80 and its car at 88.
        for (uint32_t st = 0; st < 3; ++st) {
            const std::string n = std::to_string(st + 1);
            placed[32 + 40 * st] = {"Kit" + n, 'r', uint64_t(kAmp)};
            placed[48 + 40 * st] = {"Car" + n, 'r', uint64_t(kCars)};
            if (st > 0)
                placed[40 + 40 * st] = {"P" + n, 'x'};
        }
        // The first stage's free bytes are filled like other gaps. The manufacturer and two prices
        // take 8 to 24, and the third price lands at 40 with a pad after it.
        DbTableSpec t{"KRV_CarPacks", kPacks, 0,
                      PackFields(placed,
                                 {{"manufacturer", 'r', uint64_t(kBrands)}, {"stage1Price", 'i'},
                                  {"stage2Price", 'i'}, {"stage3Price", 'i'}},
                                 152),
                      {}};
        // The first row names its own manufacturer; the other two take this one.
        t.defaultCells["manufacturer"] = "100";
        // The stages lead from car 1001 to 1002, then to 1003 with the race kit; the last keeps
        // car 1003 with the kit None, 400.
        t.rows.push_back({{"Base", "1001"}, {"Shop", "900"}, {"Kit1", "401"}, {"Car1", "1002"}, {"Kit2", "402"},
                          {"Car2", "1003"}, {"Kit3", "400"}, {"Car3", "1003"}, {"manufacturer", "101"},
                          {"stage1Price", "1500"}, {"stage2Price", "3200"}, {"stage3Price", "5400"}});
        t.rows.push_back({{"Base", "1003"}, {"Shop", "900"}, {"Kit1", "401"}, {"Car1", "1002"}, {"Kit2", "400"},
                          {"Car2", "1004"}, {"Kit3", "400"}, {"Car3", "1004"}});
        // Filed under shop 901, ShopSouth, while the two rows above belong to 900, ShopNorth.
        t.rows.push_back({{"Base", "1002"}, {"Shop", "901"}, {"Kit1", "401"}, {"Car1", "1005"}, {"Kit2", "401"},
                          {"Car2", "1005"}, {"Kit3", "401"}, {"Car3", "1005"}});
        specs.push_back({kPacks, t});
    }
    // Clothes (88 bytes), all by name: five of the brand TORVEL, the last not in use.
    if (withSample) {
        DbTableSpec t{"KRV_Clothes", kClothes, 1,
                      {{"flags", 'i'}, {"id", 'i'}, {"price", 'i'}, {"colour_count", 'i'}, {"name", 'h'},
                       {"displayText", 'h'}, {"gender", 'h'}, {"vehicle", 'h'}, {"length", 'h'}, {"slot", 'h'},
                       {"size", 'h'}, {"brand", 'r', uint64_t(kBrands)}},
                      {}};
        TableStrings& s = str(kClothes);
        // Shared strings give equal cells one hashcode, so the male clothes compare equal by
        // number. The slot is added again for each row instead, and the two PART_TOP rows carry
        // different hashcodes for the same text.
        const std::string male = s.Add("Male"), female = s.Add("Female"), car = s.Add("Car"), bike = s.Add("Bike");
        const std::string mixte = s.Add("Mixte"), shortClothe = s.Add("SHORT_CLOTHE"), noLength = s.Add("NO_LENGHT");
        const std::string small = s.Add("Small"), large = s.Add("Large");
        auto row = [&](const char* flags, const char* id, const char* price, const char* colours, const std::string& name,
                       const std::string& gender, const std::string& vehicle, const std::string& length,
                       const std::string& slot, const std::string& size) {
            t.rows.push_back({{"flags", flags}, {"id", id}, {"price", price}, {"colour_count", colours},
                              {"name", s.Add(name)}, {"displayText", s.Add(name + " (Torvel)")}, {"gender", gender},
                              {"vehicle", vehicle}, {"length", length}, {"slot", s.Add(slot)}, {"size", size},
                              {"brand", "200"}});
        };
        // The order of these rows matters: the characters below refer to clothes by row index, not
        // by id. TOP_M_TORVEL is 0, the shoes are 2 and the hat is 4, so a row added in front
        // would dress them differently.
        row("1", "11", "120", "3", "TOP_M_TORVEL", male, car, shortClothe, "PART_TOP", small);
        row("1", "12", "180", "1", "TOP_M_BIKE", male, bike, shortClothe, "PART_TOP", small);
        row("1", "13", "90", "2", "SHOE_W_TORVEL", female, mixte, noLength, "PART_SHOES", large);
        row("1", "14", "240", "2", "DRESS_W_TORVEL", female, car, s.Add("LONG_CLOTHE"), "PART_BOTH", small);
        row("0", "15", "10", "1", "HAT_UNUSED", male, car, noLength, "PART_HELMET", small);
        specs.push_back({kClothes, t});
    }
    // Non-player characters (112 bytes): name, configuration file name, then the six clothes
    // (row indexes of the clothes table, -1 for none) and their colours.
    if (withCharacters) {
        std::vector<DbFieldSpec> f = {{"name", 'h'}, {"fileName", 'h'}};
        const char* const parts[] = {"top", "bottom", "shoes", "hands", "glasses", "helmet"};
        for (const char* part : parts)
            f.push_back({part, 'i'});
        for (const char* part : parts)
            f.push_back({std::string(part) + "Colour", 'i'});
        DbTableSpec t{"KRV_PNJ", kCharacters, 1, f, {}};
        // The clothes need -1 because 0 is a valid row index. The colours have no default cell and
        // fall to 0.
        for (const char* part : parts)
            t.defaultCells[part] = "-1";
        // Item n belongs to the nth name in the loop below. The second, for Seller_Bob, wears row
        // 0 in colour 2 and row 4 as helmet, the hat whose flags are 0.
        const std::vector<std::map<std::string, std::string>> worn = {
            {{"shoes", "2"}, {"top", "3"}, {"topColour", "1"}},
            {{"top", "0"}, {"topColour", "2"}, {"helmet", "4"}},
            {{"top", "1"}, {"shoes", "2"}, {"shoesColour", "1"}}};
        int n = 0;
        for (const char* name : {"Hostess_Ann", "Seller_Bob", "Seller_Eve"}) {
            std::string file = name;
            // tolower is defined for unsigned char values, hence the cast; Hostess_Ann gives the
            // file name hostess_ann.
            for (char& c : file)
                c = char(std::tolower(uint8_t(c)));
            std::map<std::string, std::string> row = {{"name", str(kCharacters).Add(name)},
                                                      {"fileName", str(kCharacters).Add(file)}};
            // The clothes table is written under the same flag, so without it the indexes would
            // point at nothing and the characters keep -1. A fourth name would need a fourth item
            // in worn, since n is not checked.
            if (withSample)
                row.insert(worn[size_t(n)].begin(), worn[size_t(n)].end());
            ++n;
            t.rows.push_back(row);
        }
        specs.push_back({kCharacters, t});
    }

    // Houses (56 bytes): identity, identifier, agency, display name, order, places, price, resale.
    if (withHouses) {
        DbTableSpec t{"KRV_Houses", kHouses, 1,
                      {{"Id", 'x'}, {"identifier", 'h'}, {"agency", 'h'}, {"name", 'h'}, {"order", 'i'}, {"places", 'i'},
                       {"price", 'i'}, {"resale", 'i'}}, {}};
        TableStrings& s = str(kHouses);
        t.rows.push_back({{"Id", "1"}, {"identifier", s.Add("EPH_TEST_01")}, {"agency", s.Add("ERE_NORTH")},
                          {"name", s.Add("Harbour Loft")}, {"order", "1"}, {"places", "3"}, {"price", "50000"},
                          {"resale", "40000"}});
        t.rows.push_back({{"Id", "2"}, {"identifier", s.Add("EPH_TEST_02")}, {"agency", s.Add(edits.cabinAgency)},
                          {"name", s.Add("Hill Cabin")}, {"order", "2"}, {"places", "1"}, {"price", "12000"},
                          {"resale", "9000"}});
        specs.push_back({kHouses, t});
    }

    // Bots (48 bytes), by name in an order of their own: the drivers that roam the districts.
    if (withSample) {
        DbTableSpec t{"KRV_Bots", kBots, 1,
                      {{"car", 'r', uint64_t(kCars)}, {"Name", 'h'}, {"home_district", 'i'}, {"category", 'h'},
                       {"colour", 'i'}, {edits.botsWithoutSpawnWeight ? "Weight" : "SPAWN WEIGHT", 'f'},
                       {"avatarConfiguration", 'h'}},
                      {}};
        TableStrings& s = str(kBots);
        // The same text as a character's name, but a string of this table with its own hashcode,
        // so the two match by text and not by number.
        const std::string avatar = s.Add("Seller_Bob");
        auto row = [&](const char* name, uint64_t category, const char* district, const char* car, const char* colour,
                       const char* weight) {
            // The category number is both the string's hashcode and part of its text, as in
            // BOT_54473256. The weight's key must follow the same edit as the column above, or the
            // cell would name no column and be dropped.
            t.rows.push_back({{"Name", s.Add(name)}, {"category", s.Add("BOT_" + std::to_string(category), {}, category)},
                              {"home_district", district}, {"car", car}, {"colour", colour},
                              {edits.botsWithoutSpawnWeight ? "Weight" : "SPAWN WEIGHT", weight},
                              {"avatarConfiguration", avatar}});
        };
        // Cars 1007 and 1006 are rows that withTraffic adds, so these two bots need both flags to
        // have a car row; the third uses car 1003, which is written in either case.
        row("Sample Bot", 54473256, "5", "1007", "2", "1");
        row("Far Bot", 55473256, "3", "1006", "0", "1");
        row("Third Bot", 60373256, "0", "1003", "0", "2");
        specs.push_back({kBots, t});
    }

    // Achievements (64 bytes): the keys the career counts, their texts and points.
    if (withSample) {
        DbTableSpec t{"KRV_Achievements", kAchievements, 1,
                      {{"key", 'h'}, {"title", 'h'}, {"description", 'h'}, {"popup", 'h'}, {"unlock", 'h'},
                       {"required", 'i'}, {"points", 'i'}, {"parameter", 'i'}},
                      {}};
        TableStrings& s = str(kAchievements);
        // The key's hashcode names the kind of check (0: one the career does not know); the
        // unlock text of a plain achievement hashes to 5337472.
        auto row = [&](const std::string& key, uint64_t kind, const char* required, const char* points,
                       const std::string& popup, uint64_t unlock) {
            // Add treats 0 as no hashcode. FirstRace, with kind 0, thus gets a counted key: the
            // two rows before it use up 16001 to 16007, and its key is 16008.
            t.rows.push_back({{"key", s.Add(key, {}, kind)}, {"title", s.Add(key + " title")},
                              {"description", s.Add(key + " description")}, {"popup", s.Add(popup)},
                              {"unlock", s.Add(key + " unlock", {}, unlock)}, {"required", required},
                              {"points", points}});
        };
        // The first level's threshold, a car owned (which the sample career has) and a row of
        // no known kind.
        row("NovicePts", 59136935, "40", "40", "NovicePts popup", 0);
        // The mark is spelled as its two UTF-8 bytes. Such an escape takes in any hex digit after
        // it, which N and the blank are not; a letter from A to F there would become part of it.
        row("CarsOwnedPC", 71366935, "1", "40", "Own a car: \xC2\xA7NB_PTS\xC2\xA7 points", 5337472);
        row("FirstRace", 0, "1", "10", "FirstRace popup", 0);
        specs.push_back({kAchievements, t});
    }

    // Tutorial rows (40 bytes): name, button, text, voice, delay in hundredths: the map hint,
    // a convoy trigger and the scripted tutorial's step messages (no hints).
    {
        // Declared here and not in the enum above, so the number 12 must stay free there.
        constexpr int16_t kTutorials = 12;
        DbTableSpec t{"KRV_Tutorials", kTutorials, 1,
                      {{"Name", 'h'}, {"Button", 'h'}, {"Text", 'h'}, {"Voice", 'h'}, {"Delay", 'i'}}, {}};
        TableStrings& s = str(kTutorials);
        auto row = [&](const char* name, const char* text, const char* delay) {
            t.rows.push_back({{"Name", s.Add(name)}, {"Button", s.Add("none")}, {"Text", s.Add(text)},
                              {"Voice", s.Add("none")}, {"Delay", delay}});
        };
        // The blank at the end belongs to the name and is written as it is.
        row("map ", "Open the map", "500");
        row("con1", "A convoy is near", "0");
        for (const char* step : {"tut_rental_pc", "tut_fr1", "tut_realtor", "tut_map", "tut_cardeal", "tut_fr2",
                                 "tut_challenge", "tut_fr3"})
            row(step, step, "0");
        row("tut_home", "Welcome home", "0");
        specs.push_back({kTutorials, t});
    }

    MiniDatabase db;
    std::vector<std::pair<int16_t, std::vector<uint8_t>>> us, fr;
    // The tables come out in the order in which the blocks added them. For the car rims and the
    // tuning packs, str makes an empty set here, so their language files hold just the heading.
    for (auto& [subtype, spec] : specs) {
        db.tables.push_back({subtype, WriteDbTable(spec)});
        TableStrings& s = str(subtype);
        us.push_back({subtype, WriteDbStrings(spec.name, s.us, false)});
        // French goes out as UTF-16 and English as UTF-8, so one database covers both forms of
        // string file.
        fr.push_back({subtype, WriteDbStrings(spec.name, s.fr, true)});
    }
    db.tableBank = WriteDbTableBank(db.tables, key);
    db.stringBanks["us"] = WriteDbStringBank(us);
    db.stringBanks["fr"] = WriteDbStringBank(fr);
    return db;
}

// sampleGame switches characters, houses and sample rows on together; traffic has a flag of its
// own. The result is false if a file could not be opened or written, and files already written
// stay on disk.
bool WriteMiniDatabase(const std::string& root, const uint32_t key[4], bool withTraffic, bool sampleGame,
                       const MiniDatabaseEdits& edits)
{
    const MiniDatabase db = BuildMiniDatabase(key, sampleGame, sampleGame, withTraffic, sampleGame, edits);
    const std::filesystem::path folder = std::filesystem::path(root) / "DataBase";
    std::error_code ec;
    // An error lands in ec and is not looked at, since a missing folder makes the writes below
    // fail.
    std::filesystem::create_directories(folder, ec);
    auto write = [](const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bool(out);
    };
    bool ok = write(folder / "DB.bnk", db.tableBank);
    // The write stands before && so that it runs even after an earlier failure; the files are
    // DB_us.bnk and DB_fr.bnk.
    for (const auto& [code, bank] : db.stringBanks)
        ok = write(folder / ("DB_" + code + ".bnk"), bank) && ok;
    return ok;
}

} // namespace testsupport
