/*
 * Resolves the named fields of a table against its parsed header and reads typed values out of raw
 * rows at the places found. Resolve fills places_ in the order of the field list, and the getters
 * index it with the enum values made from the same macros. Until Resolve has run, or after Clear,
 * Has refuses every field and the getters fall back to a default, null or 0. The layout holds
 * pointers to the string lists given to Resolve, so those lists must outlive its hash reads.
 */
#include "database/db_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The field's identifier becomes the name searched in the header, so renaming a macro entry
// changes which column is read.
#define RUVANE_DB_INFO_ENTRY(field, letters, table, value) {#field, letters, table, float(value)},
const DbFieldInfo kCarFields[] = {RUVANE_CAR_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kRimFields[] = {RUVANE_RIM_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kColourFields[] = {RUVANE_COLOUR_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kInteriorFields[] = {RUVANE_INTERIOR_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kBrandFields[] = {RUVANE_BRAND_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kAfterMarketFields[] = {RUVANE_AFTERMARKET_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kCarPackFields[] = {RUVANE_CARPACK_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kHouseFields[] = {RUVANE_HOUSE_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kClotheFields[] = {RUVANE_CLOTHE_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kPnjFields[] = {RUVANE_PNJ_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kBotFields[] = {RUVANE_BOT_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kTutorialFields[] = {RUVANE_TUTORIAL_FIELDS(RUVANE_DB_INFO_ENTRY)};
const DbFieldInfo kAchievementFields[] = {RUVANE_ACHIEVEMENT_FIELDS(RUVANE_DB_INFO_ENTRY)};
#undef RUVANE_DB_INFO_ENTRY

// The count comes from the array's own size, so a field added to a macro needs no change here.
template <size_t N>
constexpr DbTableFields Fields(const DbFieldInfo (&list)[N])
{
    return DbTableFields{list, uint32_t(N)};
}

// Indexed by database index, so the entries must stay in the order of the table indices. An empty
// entry resolves no fields and reports none missing.
const DbTableFields kTableFields[kNumDatabases] = {
    {},                          // menus: placed
    Fields(kCarFields),          // car physics data
    Fields(kRimFields),          // rims
    {},                          // car rims: placed
    Fields(kInteriorFields),     // interiors
    Fields(kColourFields),       // car colours
    Fields(kBrandFields),        // brands
    Fields(kHouseFields),        // houses
    {},                          // car shops: placed
    Fields(kClotheFields),       // clothes
    {},                          // hair: not read
    Fields(kTutorialFields),     // tutorials
    Fields(kAfterMarketFields),  // after-market packs
    Fields(kCarPackFields),      // car packs
    Fields(kBotFields),          // bots
    Fields(kAchievementFields),  // achievements
    Fields(kPnjFields),          // characters
    {},                          // subtitles: not loaded
};

// These cells hold a pointer to the string, unlike 's', whose characters lie in the row itself.
bool IsListText(char letter)
{
    return letter == 'h' || letter == 'u' || letter == 'l';
}

// Rows are plain bytes, so a cell is copied out instead of being read through a cast pointer that
// might be misaligned.
template <class T>
T Load(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace

bool IsDbNumberLetter(char letter)
{
    // strchr also finds the terminating zero, so letter 0, which stands for a missing field, must
    // be ruled out first.
    return letter != 0 && std::strchr(RUVANE_DB_NUMBER, letter) != nullptr;
}

const DbTableFields& DbFieldsOf(int32_t dbIndex)
{
    static const DbTableFields kNone;
    return dbIndex >= 0 && dbIndex < kNumDatabases ? kTableFields[dbIndex] : kNone;
}

DbLayout::DbLayout(int32_t dbIndex) : dbIndex_(dbIndex), fields_(DbFieldsOf(dbIndex)) {}

void DbLayout::Clear()
{
    places_.clear();
    missing_.clear();
}

void DbLayout::Resolve(int32_t dbIndex, const DbTextReader& reader, const int64_t* tableIds,
                       const DbStringList* lists)
{
    Clear();
    dbIndex_ = dbIndex;
    fields_ = DbFieldsOf(dbIndex);
    // Every place starts at offset -1, so a field that fails a check below simply stays missing.
    places_.assign(fields_.count, DbFieldPlace{});
    for (uint32_t i = 0; i < fields_.count; ++i) {
        const DbFieldInfo& info = fields_.fields[i];
        DbFieldPlace& place = places_[i];
        const DbHeaderField* header = reader.FindField(info.name);
        bool letterOk = false, ok = false;
        if (header) {
            // Recorded before the checks, so a refused letter stays known.
            place.headerLetter = header->letter;
            letterOk = std::strchr(info.letters, header->letter) != nullptr;
            ok = letterOk;
            // Only an 'r' cell is tied to a table; a field that also accepts numbers passes with a
            // number cell. The test for a negative id comes before the unsigned comparison, so a
            // table that is not loaded matches nothing.
            if (ok && header->letter == 'r' && info.refTable >= 0 && tableIds)
                ok = tableIds[info.refTable] >= 0 && uint64_t(tableIds[info.refTable]) == header->refTable;
            // The sum is made in 64 bits so that it cannot wrap. In a 100-byte row a 4-byte cell
            // at 96 fits, and one at 97 does not.
            if (ok && reader.recordSize > 0)
                ok = uint64_t(header->offset) + DbFieldWidth(header->letter) <= uint64_t(reader.recordSize);
        }
        if (!ok) {
            if (!missing_.empty())
                missing_ += ", ";
            missing_ += info.name;
            // The letter is added only when it was the reason; a wrong table or a cell past the
            // row's end leaves the bare name.
            if (header && !letterOk)
                missing_ += std::string(" (") + header->letter + ")";
            continue;
        }
        place.offset = int32_t(header->offset);
        place.letter = header->letter;
        if (lists && (header->letter == 'h' || header->letter == 'u'))
            place.list = &lists[dbIndex];
        // An 'l' text belongs to another table, found by the id in the header. If no loaded table
        // has that id, the list stays null and Hash gives 0.
        if (lists && tableIds && header->letter == 'l')
            for (int32_t t = 0; t < kNumDatabases; ++t)
                if (tableIds[t] >= 0 && uint64_t(tableIds[t]) == header->refTable) {
                    place.list = &lists[t];
                    break;
                }
    }
}

bool DbLayout::Has(uint32_t field) const
{
    // The size test also covers a layout not yet resolved, whose places_ is empty.
    return field < places_.size() && places_[field].offset >= 0;
}

char DbLayout::Letter(uint32_t field) const
{
    return Has(field) ? places_[field].letter : 0;
}

int32_t DbLayout::Offset(uint32_t field) const
{
    return Has(field) ? places_[field].offset : -1;
}

float DbLayout::Default(uint32_t field) const
{
    // Taken from the field list, not from places_, so defaults work before any parse:
    // speedometerKnee gives -1.
    return field < fields_.count ? fields_.fields[field].defaultValue : 0.0f;
}

int32_t DbLayout::Int(const uint8_t* row, uint32_t field) const
{
    if (!row || !Has(field) || !IsDbNumberLetter(places_[field].letter))
        return int32_t(Default(field));
    const DbFieldPlace& p = places_[field];
    if (p.letter == 'f' || p.letter == 'p') {
        // 2.9 gives 2 and -2.9 gives -2. The upper limit is the largest float below 2^31, since
        // 2^31 itself would overflow the cast: 3e9 gives 2147483520. NaN and the infinities give
        // 0.
        const float value = Load<float>(row + p.offset);
        // Toward zero, and a value outside the 32-bit range at its limit.
        return std::isfinite(value) ? int32_t(std::clamp(value, -2147483648.0f, 2147483520.0f)) : 0;
    }
    return Load<int32_t>(row + p.offset);
}

float DbLayout::Float(const uint8_t* row, uint32_t field) const
{
    if (!row || !Has(field) || !IsDbNumberLetter(places_[field].letter))
        return Default(field);
    const DbFieldPlace& p = places_[field];
    if (p.letter == 'f' || p.letter == 'p')
        return Load<float>(row + p.offset);
    // A float holds integers exactly only up to 2^24, so 16777217 reads as 16777216.
    return float(Load<int32_t>(row + p.offset));
}

const char* DbLayout::Text(const uint8_t* row, uint32_t field) const
{
    if (!row || !Has(field))
        return nullptr;
    const DbFieldPlace& p = places_[field];
    if (IsListText(p.letter))
        return Load<const char*>(row + p.offset);
    if (p.letter == 's') {
        // The result points into the row, so it lives no longer than the row does. Empty text is
        // answered as null, like a missing field.
        const char* own = static_cast<const char*>(static_cast<const void*>(row + p.offset));
        return own[0] ? own : nullptr;
    }
    return nullptr;
}

uint64_t DbLayout::Hash(const uint8_t* row, uint32_t field) const
{
    if (!row || !Has(field))
        return 0;
    const DbFieldPlace& p = places_[field];
    if (p.letter == 'x')
        return Load<uint64_t>(row + p.offset);
    // The cell holds only the text, so its hashcode is searched in the list it came from; without
    // a list the answer is 0.
    if (IsListText(p.letter))
        return p.list ? p.list->FindHashcodeByText(Load<const char*>(row + p.offset)) : 0;
    // The step through uint32_t stops sign extension: -1 gives 4294967295, not a value with all 64
    // bits set.
    if (IsDbNumberLetter(p.letter))
        return uint64_t(uint32_t(Int(row, field)));
    return 0;
}

const uint8_t* DbLayout::RowRef(const uint8_t* row, uint32_t field) const
{
    // A field that accepts both a reference and a number answers null here when its cell is a
    // number; Letter tells which read applies.
    if (!row || !Has(field) || places_[field].letter != 'r')
        return nullptr;
    return Load<const uint8_t*>(row + places_[field].offset);
}
