/*
 * Holds the full parameter set of a game mode and derives from it what the menus show. The
 * constructor registers the parameters with their page, masks and format version, links dependent
 * ones and then applies the defaults; ReadSet can later overwrite the values from stored data. The
 * mode type in gmth and the run mode in gmpm steer the rest: they select the page mask, decide
 * which parameters appear and supply the letters of the generated code. The remaining methods turn
 * the values into names, restriction texts and checks against the player's level and cars.
 */
#include "game/scenaric/game_mode_description.h"

#include "config/gs_config.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "game/scenaric/spots.h"

#include <cstdio>
#include <cstring>

namespace {

// Packs four characters with the first in the highest byte: "gmth" becomes 0x676D7468.
constexpr uint32_t GmdId(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Has the bits 2, 4 and 8 that IsParameterShown tests, so a parameter with this mask passes in
// each run mode.
constexpr uint32_t kGmdAllRuns = 0xFFFF;
constexpr uint64_t kGmdNoLabel = 9080967;

// The position in the array is the value of the choice, so reordering these labels would change
// what a stored value means.
const uint64_t kGmdLevelItems[] = {57383731, 58383731, 59383731, 61383731, 60383731, 62383731, 104043810};
const uint64_t kGmdAidItems[] = {53635810, 54635810, 55635810, 62385810};
const GameParameterItems kGmdLevels{kGmdLevelItems, 7};
const GameParameterItems kGmdAids{kGmdAidItems, 4};

// The rows in the constructor fill these fields by position, so their order must match. The mask
// holds the parameter's bit in the page masks, and page 0 keeps a parameter off the menu pages.
struct GmdAttributes {
    uint32_t id;
    int32_t page;
    uint32_t mask;
    uint32_t run;
    uint32_t version;
    uint64_t label;
};

// The first letter of the generated code; a type outside 0 to 3 gives U.
char GmdModeTypeLetter(int64_t type)
{
    switch (type) {
    case 0: return 'T';
    case 1: return 'S';
    case 2: return 'D';
    case 3: return 'R';
    default: return 'U';
    }
}

char GmdRunModeLetter(int64_t run)
{
    switch (run) {
    case GameModeDescription::kRunModeSolo: return 'S';
    case GameModeDescription::kRunModeMulti: return 'M';
    case GameModeDescription::kRunModeClub: return 'C';
    default: return 'U';
    }
}

// Without a database the count is 0, so a description can still be built.
int32_t GmdStringCount(int32_t table)
{
    return gpDatabase ? int32_t(gpDatabase->StringList(table).Count()) : 0;
}

} // namespace

// Replaces the system time in GenerateCode when set; null means std::time.
std::time_t (*GameModeDescription::clock)() = nullptr;

GameModeDescription::GameModeDescription()
{
    // Stores the addresses of members in the list, so the registered parameters live exactly as
    // long as this description.
    auto add = [this](GameParameter& p, const GmdAttributes& a) {
        parameters.Append(&p);
        p.id = a.id;
        p.page = a.page;
        p.availabilityMask = a.mask;
        p.subKindMask = a.run;
        p.sinceVersion = a.version;
        p.labelId = a.label;
        p.Register(parameters);
    };
    add(version, {0, 0, 0, kGmdAllRuns, 0, kGmdNoLabel});
    add(gmth, {GmdId("gmth"), 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(gmpm, {GmdId("gmpm"), 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(TEST, {GmdId("TEST"), 0, 0, kGmdAllRuns, 534, kGmdNoLabel});
    add(ChCD, {GmdId("ChCD"), 1, 2, kGmdAllRuns, 516, 5591797});
    add(offR, {GmdId("offR"), 1, 4, kGmdAllRuns, 516, 5475387});
    add(CCol, {GmdId("CCol"), 0, 0, kGmdAllRuns, 519, 5501797});
    add(ChTR, {GmdId("ChTR"), 1, 8, kGmdAllRuns, 516, 5691797});
    add(ChCO, {GmdId("ChCO"), 1, 16, kGmdAllRuns, 516, 5791797});
    add(forc, {GmdId("forc"), 1, 32, kGmdAllRuns, 515, 5891797});
    add(ChST, {GmdId("ChST"), 1, 128, kGmdAllRuns, 517, 5991797});
    add(ChGP, {GmdId("ChGP"), 1, 512, kGmdAllRuns, 528, 6101797});
    add(ChNC, {GmdId("ChNC"), 1, 1024, 4, 528, 6201797});
    add(SP2R, {GmdId("SP2R"), 3, 0x8000, kGmdAllRuns, 517, 6165387});
    add(SPSi, {GmdId("SPSi"), 3, 0x10000, 2, 520, 5601797});
    add(SPBr, {GmdId("SPBr"), 3, 0x20000, 2, 520, 5701797});
    add(timG, {GmdId("timG"), 3, 2048, kGmdAllRuns, 514, 5865387});
    add(timS, {GmdId("timS"), 3, 4096, kGmdAllRuns, 514, 103865387});
    add(timB, {GmdId("timB"), 3, 8192, kGmdAllRuns, 514, 104865387});
    add(CtDw, {GmdId("CtDw"), 3, 0, kGmdAllRuns, 515, 5491797});
    add(ChBo, {GmdId("ChBo"), 3, 64, kGmdAllRuns, 520, 5801797});
    add(next, {GmdId("next"), 3, 4, kGmdAllRuns, 520, 5901797});
    add(PeCr, {GmdId("PeCr"), 3, 0, kGmdAllRuns, 519, 6181797});
    add(trat, {GmdId("trat"), 3, 0, kGmdAllRuns, 514, 5765387});
    add(nblp, {GmdId("nblp"), 3, 0, kGmdAllRuns, 514, 5871797});
    add(tras, {GmdId("tras"), 3, 512, kGmdAllRuns, 515, 53425810});
    add(cops, {GmdId("cops"), 3, 0, kGmdAllRuns, 514, 5465387});
    add(NbIA, {GmdId("NbIA"), 3, 32, 2, 519, 5401797});
    add(IAVT, {GmdId("IAVT"), 3, 32, 2, 533, 5611797});
    add(IAS0, {GmdId("IAS0"), 3, 32, 2, 533, 5711797});
    add(DrAi, {GmdId("DrAi"), 3, 1, kGmdAllRuns, 528, 56635810});
    add(Cock, {GmdId("Cock"), 3, 16, kGmdAllRuns, 528, 6301797});
    add(Plvl, {GmdId("Plvl"), 3, 1, kGmdAllRuns, 521, 6001797});
    add(VTyp, {GmdId("VTyp"), 3, 8, kGmdAllRuns, 532, 6171797});
    add(VSpe, {GmdId("VSpe"), 3, 2, kGmdAllRuns, 518, 5681797});
    add(fee1, {GmdId("fee1"), 4, 4, kGmdAllRuns, 515, 5456667});
    add(rewm, {GmdId("rewm"), 4, 8, 2, 519, 58846810});
    add(nbtm, {GmdId("nbtm"), 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(vector34, {34, 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(loop35, {35, 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(mnme, {GmdId("mnme"), 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(DesC, {GmdId("DesC"), 0, 0, kGmdAllRuns, 535, kGmdNoLabel});
    add(lcpi, {GmdId("lcpi"), 0, 0, kGmdAllRuns, 514, kGmdNoLabel});
    add(dbna, {GmdId("dbna"), 0, 0, kGmdAllRuns, 529, kGmdNoLabel});
    add(dbd1, {GmdId("dbd1"), 0, 0, kGmdAllRuns, 529, kGmdNoLabel});

    // The first parameter governs the second, and chains such as timG, timS, timB are linked pair
    // by pair. The links must stand before SetDefaults, which ends by notifying dependents.
    GameParameter::LinkDependent(&ChCD, &CtDw);
    GameParameter::LinkDependent(&ChCD, &ChBo);
    GameParameter::LinkDependent(&offR, &PeCr);
    GameParameter::LinkDependent(&ChTR, &trat);
    GameParameter::LinkDependent(&ChCO, &cops);
    GameParameter::LinkDependent(&loop35, &nblp);
    GameParameter::LinkDependent(&timG, &timS);
    GameParameter::LinkDependent(&timS, &timB);
    GameParameter::LinkDependent(&SP2R, &SPSi);
    GameParameter::LinkDependent(&SPSi, &SPBr);
    GameParameter::LinkDependent(&VTyp, &VSpe);
    GameParameter::LinkDependent(&IAVT, &IAS0);

    // One row per mode type, one column for each of the pages 1 to 4. A parameter is offered when
    // its bit is in the cell: ChST has 128, which is part of 1439 but not of 895, so type 1 offers
    // it and type 0 does not. On page 3, 0x38000 in the second row is the sum of the bits of SP2R,
    // SPSi and SPBr.
    const uint32_t masks[kModeTypes][kPages] = {
        {895, 0, 0x385F, 0xC}, {1439, 0, 0x3821B, 0xC}, {895, 0, 0x385F, 0xC}, {1917, 0, 0x7B, 0xC}};
    std::memcpy(pageMasks, masks, sizeof masks);
    SPSi.followMaster = SPBr.followMaster = true;
    fee1.groupThousands = rewm.groupThousands = true;
    SetDefaults();
    // Stands until GenerateCode runs. It cannot be mistaken for a generated code, whose number
    // never exceeds 2A2FFF.
    std::strcpy(code, "UUFF0000");
}

void GameModeDescription::SetName(const char* text)
{
    // Null gives an empty name. strncpy writes no terminator when the text fills the buffer, so
    // the last byte is set by hand and longer names are cut.
    std::strncpy(name, text ? text : "", kNameSize - 1);
    name[kNameSize - 1] = '\0';
}

void GameModeDescription::SetDefaults()
{
    version.value = GameParameterVersion::kVersion;
    gmth.Configure(-1, 100, -1, 1, false);
    gmpm.Configure(0, 0xFFFF, kRunModeNone, 1, false);
    for (GameParameterBool* b : {&TEST, &ChCD, &offR, &CCol, &ChTR, &ChCO, &forc, &ChNC, &next, &Cock, &loop35})
        b->SetValue(0, false);
    ChST.SetValue(1, false);
    ChGP.SetValue(1, false);
    SP2R.SetRangeAndValue(3000, 45000, 13000);
    SPSi.SetRangeAndValue(3000, 45000, 12000);
    SPBr.SetRangeAndValue(3000, 45000, 11000);
    // The bounds of timG, timS and timB are staggered by 5000, from 10000 over 15000 to 20000 at
    // the low end and likewise at the high end. Change them together.
    timG.Configure(10000, 10800000, 160000, 5000, true);
    timS.Configure(15000, 10805000, 200000, 5000, true);
    timB.Configure(20000, 10810000, 240000, 5000, true);
    CtDw.Configure(10000, 10800000, 240000, 5000, true);
    ChBo.Configure(0, 10800000, 0, 5000, true);
    PeCr.Configure(10, 9990, 100, 10, true);
    trat.SetValue(5, false);
    nblp.SetRangeAndValue(0, 99, 2);
    NbIA.SetRangeAndValue(1, 7, 3);
    IAVT.SetChoices(0, 2, 0, &game_parameter_items::kVehicleKinds);
    IAS0.SetChoices(0, 4, 0, &game_parameter_items::kRestrictionModes);
    // The upper bound is the last index of the label array, 3 for four labels here and 6 for seven
    // below, so it has to follow when a label is added.
    DrAi.SetChoices(0, 3, 0, &kGmdAids);
    Plvl.SetChoices(0, 6, 0, &kGmdLevels);
    VTyp.SetChoices(0, 2, 0, &game_parameter_items::kVehicleKinds);
    VSpe.SetChoices(0, 4, 0, &game_parameter_items::kRestrictionModes);
    fee1.Configure(0, 1000, 50, 10, true);
    rewm.Configure(0, configtext::LargeRewardsEnabled() ? 1000000 : 200000, 20000, 1000, false);
    nbtm.SetRangeAndValue(1, 4, 1);
    mnme.SetText("Vevidov Evovodoz");
    DesC.SetText("OAHU");
    lcpi.SetRangeAndValue(0, 0, 1);
    // An index of -1 means that no database string is chosen, and the getters then use the plain
    // text set above. The upper bound is the size of the string table at this moment, 0 without a
    // database, so it does not follow a database loaded later.
    dbna.SetRangeAndTable(1, GmdStringCount(7), -1, 7);
    dbd1.SetRangeAndTable(1, GmdStringCount(11), -1, 11);
    // The page-1 switches tell their children.
    for (GameParameterBool* b : {&ChCD, &offR, &ChTR, &ChCO})
        b->Notify();
}

bool GameModeDescription::ReadSet(const uint8_t* data, size_t size, uint32_t& storedVersion, size_t* used)
{
    return ReadParameterList(parameters, data, size, storedVersion, used);
}

void GameModeDescription::GenerateCode()
{
    const std::time_t now = clock ? clock() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds since the start of the month, with the day counted from 1. The first at 01:02:03
    // gives 86400 + 3600 + 120 + 3 = 90123, or 01600B, so type 0 in solo mode yields TS01600B. The
    // largest value, 2764799, still fits six hex digits, and the same code can come up again in
    // another month.
    const uint32_t seconds = uint32_t(local.tm_mday) * 86400u + uint32_t(local.tm_hour) * 3600u +
                             uint32_t(local.tm_min) * 60u + uint32_t(local.tm_sec);
    const char letters[3] = {GmdModeTypeLetter(gmth.GetValue()), GmdRunModeLetter(gmpm.GetValue()), '\0'};
    char text[32];
    std::snprintf(text, sizeof text, "%s%06X", letters, seconds);
    std::memcpy(code, text, 8);
    code[8] = '\0';
}

const char* GameModeDescription::GetMissionName() const
{
    // A negative index or an empty database string falls back to the text stored in the mode.
    // GetText is not const, hence the cast.
    const char* text = dbna.value >= 0 ? const_cast<GameParameterDBString&>(dbna).GetText() : nullptr;
    return text && text[0] ? text : mnme.text;
}

const char* GameModeDescription::GetAreaName() const
{
    // Follows the same fallback as GetMissionName, with DesC as the stored text.
    const char* text = dbd1.value >= 0 ? const_cast<GameParameterDBString&>(dbd1).GetText() : nullptr;
    return text && text[0] ? text : DesC.text;
}

void GameModeDescription::SetNameVariable(FlashPlayer* movie, const char* variable) const
{
    if (!movie || !variable)
        return;
    if (dbna.value < 0) {
        // At most 31 characters of the name.
        char copy[32] = {};
        // The buffer starts zeroed and its last byte is never written, so the copy stays
        // terminated.
        std::memcpy(copy, mnme.text, strnlen(mnme.text, sizeof copy - 1));
        movie->SetVariableString(variable, copy);
        return;
    }
    // Reached only with a database index. An empty string there still falls back to the stored
    // name, which then goes out without the 31-character limit.
    movie->SetVariableStringRef(variable, GetMissionName());
}

uint32_t GameModeDescription::PageMask(int32_t page) const
{
    const int64_t type = const_cast<GameParameter&>(gmth).GetValue();
    // Pages count from 1, so page 1 reads column 0. A type without a row in the table gets an
    // empty mask, not a read outside the array.
    if (type < 0 || type >= kModeTypes || page < 1 || page > kPages)
        return 0;
    return pageMasks[type][page - 1];
}

bool GameModeDescription::IsParameterShown(const GameParameter* parameter, int32_t page) const
{
    if (!parameter || parameter->page != page)
        return false;
    const int64_t type = const_cast<GameParameter&>(gmth).GetValue();
    // Tested before the masks because type 1 lacks this bit on page 3, and an enabled ChBo would
    // otherwise still be shown through the fallback below.
    if (parameter == &ChBo && type == 1)
        return false;
    if (page < 1 || page > kPages)
        return false;
    // A parameter the mode type does not offer is shown only while it is enabled. Those with a
    // mask of 0, such as CtDw or trat, always end here.
    if ((parameter->availabilityMask & PageMask(page)) == 0)
        return parameter->enabled;
    // The run mode limits an offered parameter by one bit: SPSi has 2, so it shows in solo mode,
    // but in multi or club mode only while enabled. Any other run mode shows it.
    switch (const_cast<GameParameter&>(gmpm).GetValue()) {
    case kRunModeSolo: return parameter->enabled || (parameter->subKindMask & 2) != 0;
    case kRunModeMulti: return parameter->enabled || (parameter->subKindMask & 4) != 0;
    case kRunModeClub: return parameter->enabled || (parameter->subKindMask & 8) != 0;
    default: return true;
    }
}

const char* GameModeDescription::GetRestrictionSummary(char* out, size_t capacity, bool withGroups) const
{
    if (!out || capacity == 0)
        return out;
    // Combinations that no branch below handles, such as groups without withGroups, leave the text
    // empty.
    out[0] = '\0';
    // Never answers null, because the result goes straight into a %s.
    auto text = [](int32_t table, uint64_t hash) -> const char* {
        const char* t = gpDatabase ? gpDatabase->GetString(table, hash) : nullptr;
        return t ? t : "";
    };
    // The first seven names belong to groups 0 to 6 and the last two to type 2, whose groups are
    // shifted by 7: its group 1 reads index 8.
    static constexpr uint64_t kGroupNames[] = {73900264, 74900264, 75900264, 76900264, 77900264,
                                               78900264, 79900264, 76800264, 77800264};
    auto group = [&](int32_t index) -> const char* {
        return index >= 0 && index < 9 ? text(1, kGroupNames[index]) : "";
    };
    // The type says which sort of vehicle is allowed and the kind how the choice is narrowed
    // further; both at 0 mean no restriction, which has its own text.
    const int32_t type = VTyp.value, kind = VSpe.value;
    if (type == 0 && kind == 0)
        std::snprintf(out, capacity, "%s", text(0, 59765810));
    else if (kind == 0)
        std::snprintf(out, capacity, "%s ", const_cast<GameParameterChoice&>(VTyp).GetText());
    else if (kind == 1)
        std::snprintf(out, capacity, "%s", VSpe.brand.brandText ? VSpe.brand.brandText : "");
    else if (kind == 2 && capacity > 98)
        std::snprintf(out, capacity, "%s", VSpe.model.modelText[0] ? VSpe.model.modelText : text(0, 62746810));
    else if (kind == 3 && withGroups)
        std::snprintf(out, capacity, "%s", group(VSpe.vehicleGroup.value + (type == 2 ? 7 : 0)));
    else if (kind == 4 && withGroups)
        std::snprintf(out, capacity, "%s - %s", group(VSpe.highestGroup.value + (type == 2 ? 7 : 0)),
                      group(VSpe.lowestGroup.value + (type == 2 ? 7 : 0)));
    out[capacity - 1] = '\0';
    return out;
}

void GameModeDescription::EvaluateRequirements(bool* levelTooLow, bool* currentCarFits, bool* otherCarFits) const
{
    const int32_t level = Plvl.value;
    // The player's level is raised by one before it is compared: a value of 2 counts as 3, which
    // meets a required 3 but not a 4. A required level of 0 asks for nothing.
    const bool tooLow = level != 0 && SpotPlayerLevel() + 1 < level;
    auto fits = [this](uint32_t carId) {
        return VehicleRestriction::Matches(carId, uint8_t(VTyp.value), uint8_t(VSpe.value), VSpe.brand.brandKey,
                                           uint32_t(VSpe.model.value), uint8_t(VSpe.vehicleGroup.value),
                                           uint8_t(VSpe.highestGroup.value), uint8_t(VSpe.lowestGroup.value));
    };
    uint32_t current = 0;
    const bool hasCurrent = SpotsCurrentCarId(&current);
    const bool currentFits = hasCurrent && fits(current);
    bool otherFits = false;
    // The garage is searched only when the current car does not fit, so otherCarFits is also false
    // when the current car does. Callers have to look at currentCarFits first.
    if (!currentFits) {
        const int32_t cars = SpotsGarageCarCount();
        for (int32_t n = 0; !otherFits && n < cars; ++n) {
            const uint32_t car = SpotsGarageCarId(n);
            // The current car has already failed the test and is skipped; the loop stops at the
            // first car that fits.
            otherFits = (!hasCurrent || car != current) && fits(car);
        }
    }
    // Each result is optional, and a null pointer just drops it.
    if (levelTooLow)
        *levelTooLow = tooLow;
    if (currentCarFits)
        *currentCarFits = currentFits;
    if (otherCarFits)
        *otherCarFits = otherFits;
}

void GameModeDescription::SetRestrictionTexts(FlashPlayer* movie) const
{
    const int32_t kind = VSpe.value;
    if (!movie || kind > 4)
        return;
    // Both variables are reset first, so that a restriction shown earlier does not remain when the
    // present one sets fewer texts.
    movie->SetVariableString("/:GroupRestriction01", "empty");
    movie->SetVariableString("/:GroupRestriction02", "empty");
    const int32_t type = VTyp.value;
    char first[4] = {}, second[4] = {};
    // A single group fills only the first text: group 2 becomes "C", while for type 2 group 1
    // becomes "mB". Other values leave it at "empty".
    if (kind == 3) {
        const int32_t group = VSpe.vehicleGroup.value;
        if (type < 2 && group >= 0 && group <= 6)
            std::snprintf(first, sizeof first, "%c", 'A' + group);
        else if (type == 2 && (group == 0 || group == 1))
            std::snprintf(first, sizeof first, "m%c", 'A' + group);
    } else if (kind == 4) {
        // A range of groups fills both texts, the highest group first.
        const int32_t a = VSpe.highestGroup.value, b = VSpe.lowestGroup.value;
        if (type < 2) {
            std::snprintf(first, sizeof first, "%c", 'A' + a);
            std::snprintf(second, sizeof second, "%c", 'A' + b);
        } else if (type == 2 && a >= 0 && a <= 1 && b >= 0 && b <= 1) {
            std::snprintf(first, sizeof first, "m%c", 'A' + a);
            std::snprintf(second, sizeof second, "m%c", 'A' + b);
        }
    }
    // A text that was not filled above is not sent, so its variable keeps the reset value.
    if (first[0])
        movie->SetVariableString("/:GroupRestriction01", first);
    if (second[0])
        movie->SetVariableString("/:GroupRestriction02", second);
}
