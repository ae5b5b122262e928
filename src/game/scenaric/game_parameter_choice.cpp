/*
 * Turns a parameter's value into an entry of a hashcode table, a database string list, the brand
 * rows or the cars of a brand; strings and brands are stored by key, so their data does not depend
 * on row order. A vehicle restriction ties six such parameters into a tree below itself. A change
 * of its mode reaches them through OnMasterChanged, where they compare the selected item with
 * their activationItem, enable themselves, adapt their list to the vehicle kind and pass the
 * change on with RefreshDependents. OnDependentChanged carries a change upwards, from the lowest
 * group to the highest. Register must run first, since it sets the links and activation items.
 */
#include "game/scenaric/game_parameter_choice.h"

#include "database/gs_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace game_parameter_items {
namespace {
const uint64_t kDefaultItems[] = {kUnsetText};
// GetVehicleKind matches the second and third hashcodes; the first entry matches neither and so
// gives kind 0, no filter.
const uint64_t kKindItems[] = {5471247, kKindCars, kKindBikes};
// The order matters: OnMasterChanged steps from kModeGroupRange to kModeGroup by subtracting 1
// from the value, 4 to 3.
const uint64_t kModeItems[] = {kModeNone, kModeBrand, kModeCar, kModeGroup, kModeGroupRange};
const uint64_t kCarGroupItems[] = {73900264, 74900264, 75900264, 76900264, 77900264, 78900264, 79900264};
const uint64_t kBikeGroupItems[] = {76800264, 77800264};
} // namespace
// The counts here are written by hand and have to match the arrays above, because SelectedItem and
// GetText use them as the bound of their table access.
const GameParameterItems kDefault{kDefaultItems, 1};
const GameParameterItems kVehicleKinds{kKindItems, 3};
const GameParameterItems kRestrictionModes{kModeItems, 5};
const GameParameterItems kCarGroups{kCarGroupItems, 7};
const GameParameterItems kBikeGroups{kBikeGroupItems, 2};
} // namespace game_parameter_items

namespace {

namespace gpi = game_parameter_items;

// Shifts the first byte in highest, the order GameDataWriter::U64BE is named for: six zero bytes
// followed by 01 02 give 0x0102.
uint64_t GpcReadU64BE(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// Falls back to an empty string, so callers can hand the result to snprintf or return it without a
// null check.
const char* GpcUnsetText(int32_t table)
{
    const char* text = gpDatabase ? gpDatabase->GetString(table, gpi::kUnsetText) : nullptr;
    return text ? text : "";
}

template <class T>
T GpcField(const uint8_t* row, size_t offset)
{
    // memcpy works for a field at an unaligned offset too; the caller has to name the type that
    // really lies there.
    T v;
    std::memcpy(&v, row + offset, sizeof(T));
    return v;
}

// A value of -1, a missing database and an unusable table all give nullptr, so callers can pass a
// parameter's value unchecked.
const uint8_t* GpcBrandRow(int32_t index)
{
    return gpDatabase && index >= 0 && gpDatabase->RowsUsable(kDbBrands) ? gpDatabase->Row(kDbBrands, uint32_t(index))
                                                                         : nullptr;
}

const uint8_t* GpcCarRow(int32_t index)
{
    return gpDatabase && index >= 0 && gpDatabase->RowsUsable(kDbCarPhysicsData)
               ? gpDatabase->Row(kDbCarPhysicsData, uint32_t(index))
               : nullptr;
}

// The item at the value of a choice within its range and table; 0 otherwise.
uint64_t GpcItemAt(const GameParameter* parameter)
{
    const auto* choice = dynamic_cast<const GameParameterChoice*>(parameter);
    return choice ? choice->SelectedItem() : 0;
}

} // namespace

// An invalid row leaves the buffer empty. A longer name is cut at 127 characters plus the
// terminator, and a null model prints as nothing.
void FormatCarDisplayName(int32_t carRow, char (&buffer)[128])
{
    buffer[0] = '\0';
    const uint8_t* car = GpcCarRow(carRow);
    if (!car)
        return;
    const char* name = GpcField<const char*>(car, 80);
    const char* model = GpcField<const char*>(car, 88);
    const char* variant = GpcField<const char*>(car, 96);
    if (name && name[0] != '?')
        std::snprintf(buffer, sizeof(buffer), "%s", name);
    else if (variant && variant[0] != '?')
        std::snprintf(buffer, sizeof(buffer), "%s %s", model ? model : "", variant);
    else
        std::snprintf(buffer, sizeof(buffer), "%s", model ? model : "");
}

// ---- choice --------------------------------------------------------------------------------

GameParameterChoice::GameParameterChoice() : items(&gpi::kDefault)
{
    widgetKind = kWidgetChoice;
}

// Checks the value against both the range and the table, since the two are set separately: value 3
// in range 0 to 6 with the two bike groups gives 0 instead of a read past the table. Callers
// compare the result with a hashcode, so 0 has to stay free of a meaning of its own.
uint64_t GameParameterChoice::SelectedItem() const
{
    if (!items || value < min || value > max || value < 0 || value >= items->count)
        return 0;
    return items->items[value];
}

// Differs from SelectedItem for a value outside the range or table: the first entry's text is
// shown then, so value 5 with the two bike groups reads as group 0. The unset text is left for a
// missing or empty table.
const char* GameParameterChoice::GetText()
{
    uint64_t item = gpi::kUnsetText;
    if (items && items->count > 0) {
        item = items->items[0];
        if (value >= min && value <= max && value >= 0 && value < items->count)
            item = items->items[value];
    }
    const char* text = gpDatabase ? gpDatabase->GetString(stringTable, item) : nullptr;
    return text ? text : "";
}

// The table is kept by pointer and has to outlive the parameter's use of it. With a null table
// SelectedItem gives 0 and GetText the unset text.
bool GameParameterChoice::SetChoices(int32_t newMin, int32_t newMax, int32_t v, const GameParameterItems* table)
{
    SetRangeAndValue(newMin, newMax, v);
    items = table;
    return table != nullptr;
}

int32_t GameParameterChoice::GetVehicleKind() const
{
    // For a direct dependent of the vehicle restriction, the master is the restriction and the
    // master's master is the choice of vehicle kind. A missing link, or one that is no choice,
    // ends in kind 0.
    const GameParameter* kindParameter = master ? master->master : nullptr;
    const uint64_t item = GpcItemAt(kindParameter);
    if (item == gpi::kKindCars)
        return 1;
    if (item == gpi::kKindBikes)
        return 2;
    return 0;
}

// Handles two sorts of dependent: one with an activationItem is enabled by its master's selected
// item, one with only followMaster copies its master's enabled state. False means the master is
// missing or of another widget kind, and nothing was touched.
bool GameParameterChoice::OnMasterChanged()
{
    if (!master || master->widgetKind != kWidgetChoice)
        return false;
    // The test for zero has to come first: GpcItemAt gives 0 for a master without a selection,
    // which would otherwise equal an unset activationItem.
    if (activationItem) {
        enabled = GpcItemAt(master) == activationItem;
        if (enabled && activationItem == gpi::kModeGroup) {
            if (GetVehicleKind() == 2) {
                // The table is swapped only when it differs, since SetChoices also puts the value
                // back to 0 and would drop a group already chosen.
                if (items != &gpi::kBikeGroups)
                    SetChoices(0, 1, 0, &gpi::kBikeGroups);
            } else if (items != &gpi::kCarGroups) {
                SetChoices(0, 6, 0, &gpi::kCarGroups);
            }
        } else if (enabled && activationItem == gpi::kModeGroupRange && GetVehicleKind() == 2) {
            // A range of groups turns into one vehicle group for bikes.
            enabled = false;
            // The dependents learn of the disabled state before the master's value moves from 4 to
            // 3. The early return is there because they have been refreshed already.
            RefreshDependents();
            master->SetValue(master->value - 1, true);
            return true;
        }
    } else if (followMaster) {
        enabled = master->enabled;
        const auto* masterChoice = dynamic_cast<const GameParameterChoice*>(master);
        // This is the lowest group below the highest one. If the highest drops to 2 while this
        // stands at 5, this follows to 2, but not below its own min.
        if (masterChoice && masterChoice->activationItem == gpi::kModeGroupRange) {
            if (master->value < value)
                SetValue(std::max(master->value, min), false);
        } else {
            SetChoices(0, 0, 0, &gpi::kDefault);
        }
    }
    RefreshDependents();
    return true;
}

// The counterpart of the clamp in OnMasterChanged: when the lowest group is raised to 5 above a
// highest group of 3, the highest follows to 5, capped at max. Parameters of other modes accept
// the change without acting on it.
bool GameParameterChoice::OnDependentChanged(GameParameter* dependent)
{
    if (!dynamic_cast<GameParameterChoice*>(dependent))
        return false;
    if (activationItem != gpi::kModeGroupRange)
        return true;
    if (dependent->value > value)
        SetValue(std::min(dependent->value, max), false);
    return true;
}

// ---- database string -----------------------------------------------------------------------

GameParameterDBString::GameParameterDBString()
{
    value = -1;
    // The widget kind is that of a choice, but the class is not a GameParameterChoice. GpcItemAt
    // therefore gives 0 when such a parameter is asked for its item.
    widgetKind = kWidgetChoice;
}

const char* GameParameterDBString::GetText()
{
    if (gpDatabase && value >= 0) {
        const DbStringList& list = gpDatabase->StringList(table);
        if (uint32_t(value) < list.Count())
            if (const char* text = list.TextAt(uint32_t(value)))
                return text;
    }
    return GpcUnsetText(0);
}

// From the unset state the step lands on min whatever n is. Otherwise the sum is made in 64 bits
// and capped, so value 3 with n 10 and max 8 gives 8 and a value near the int32 limit does not
// wrap.
const char* GameParameterDBString::StepForward(int32_t n)
{
    value = value < 0 ? min : int32_t(std::min<int64_t>(int64_t(value) + n, max));
    Notify();
    return GetText();
}

const char* GameParameterDBString::StepBack(int32_t n)
{
    // Compared in 64 bits before subtracting: value 3, n 10 and min 0 would give -7, so the result
    // is min.
    value = value < 0 || int64_t(value) - n < min ? min : value - n;
    Notify();
    return GetText();
}

void GameParameterDBString::SetRangeAndTable(int32_t newMin, int32_t newMax, int32_t v, int32_t newTable)
{
    SetRangeAndValue(newMin, newMax, v);
    table = newTable;
}

bool GameParameterDBString::WriteData(GameDataWriter& out)
{
    // The key is derived afresh from the value at each write. No selection, no database or a row
    // beyond the list writes 0, which ReadData takes as a valid empty selection.
    key = 0;
    if (value >= 0 && gpDatabase) {
        const DbStringList& list = gpDatabase->StringList(table);
        if (uint32_t(value) < list.Count())
            key = list.HashAt(uint32_t(value));
    }
    out.U64BE(key);
    return true;
}

// Searches the list for the stored key, so table has to be set beforehand. The value is reset
// first, which keeps an unknown key from leaving the previous row selected; false then reports the
// miss.
bool GameParameterDBString::ReadData(const uint8_t* in)
{
    key = GpcReadU64BE(in);
    SetValue(-1, false);
    if (key == 0)
        return true;
    if (!gpDatabase)
        return false;
    const DbStringList& list = gpDatabase->StringList(table);
    for (uint32_t i = 0; i < list.Count(); ++i)
        if (list.HashAt(i) == key) {
            SetValue(int32_t(i), false);
            return true;
        }
    return false;
}

// ---- brand ---------------------------------------------------------------------------------

GameParameterBrand::GameParameterBrand()
{
    // GameParameterModel::OnMasterChanged accepts a master of this widget kind only.
    widgetKind = kWidgetBrand;
}

const char* GameParameterBrand::GetText()
{
    return brandText ? brandText : GpcUnsetText(0);
}

// The text pointer is taken from the row without a copy, so it depends on the database staying
// loaded. A bad index clears text and key together.
void GameParameterBrand::TakeBrandRow(int32_t index)
{
    const uint8_t* row = GpcBrandRow(index);
    brandText = row ? GpcField<const char*>(row, 8) : nullptr;
    brandKey = row ? GpcField<uint64_t>(row, 0) : 0;
}

const char* GameParameterBrand::Step(bool forward)
{
    // The vehicle kind filters brands only in the two modes in which the brand belongs to a
    // restriction; elsewhere kind 0 is passed.
    const int32_t kind =
        activationItem == gpi::kModeBrand || activationItem == gpi::kModeCar ? GetVehicleKind() : 0;
    const int32_t index = !gpDatabase ? -1
                          : forward   ? gpDatabase->NextBrand(value, false, kind)
                                      : gpDatabase->PreviousBrand(value, false, kind);
    if (index >= 0) {
        // Text and key are taken before SetValue, because a dependent model reads brandKey when it
        // refreshes. A negative index leaves the selection as it was.
        TakeBrandRow(index);
        SetValue(index, true);
    }
    return GetText();
}

const char* GameParameterBrand::Increment()
{
    return Step(true);
}

const char* GameParameterBrand::Decrement()
{
    return Step(false);
}

bool GameParameterBrand::WriteData(GameDataWriter& out)
{
    out.U64BE(brandKey);
    return true;
}

// Looks the key up row by row to regain the index. After a miss brandKey still holds the number
// read, and WriteData would write that number again.
bool GameParameterBrand::ReadData(const uint8_t* in)
{
    brandKey = GpcReadU64BE(in);
    SetValue(-1, false);
    if (brandKey == 0)
        return true;
    if (!gpDatabase || !gpDatabase->RowsUsable(kDbBrands))
        return false;
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbBrands]; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbBrands, i);
        if (GpcField<uint64_t>(row, 0) == brandKey) {
            brandText = GpcField<const char*>(row, 8);
            SetValue(int32_t(i), true);
            return true;
        }
    }
    return false;
}

// Once enabled in brand or car mode, keeps the current brand if the vehicle kind allows it and
// otherwise moves to the first one that fits. If none fits, the key becomes 0, the unset text is
// shown and the result is false.
bool GameParameterBrand::OnMasterChanged()
{
    if (!master || master->widgetKind != kWidgetChoice || !activationItem)
        return true;
    enabled = GpcItemAt(master) == activationItem;
    if (!enabled || (activationItem != gpi::kModeBrand && activationItem != gpi::kModeCar)) {
        RefreshDependents();
        return true;
    }
    const int32_t kind = GetVehicleKind();
    if (!gpDatabase || !gpDatabase->IsBrandSelectable(value, false, kind)) {
        const int32_t first = gpDatabase ? gpDatabase->NextBrand(-1, false, kind) : -1;
        if (first < 0) {
            brandText = GpcUnsetText(0);
            brandKey = 0;
            return false;
        }
        SetValue(first, false);
    }
    // Needed even when the value did not change, since the value alone does not update the cached
    // text and key.
    TakeBrandRow(value);
    RefreshDependents();
    return true;
}

// ---- model ---------------------------------------------------------------------------------

GameParameterModel::GameParameterModel()
{
    value = -1;
}

// Moves by position among the brand's cars, while the value holds the car id. If GetBrandCar finds
// no row at the new position, ordinal, row and text stay as they were, so stepping stops there.
const char* GameParameterModel::Step(int32_t delta)
{
    const int32_t row = gpDatabase ? gpDatabase->GetBrandCar(brandKey, ordinal + delta, false) : -1;
    if (row >= 0) {
        ordinal += delta;
        carRow = row;
        FormatCarDisplayName(carRow, modelText);
        SetValue(int32_t(gpDatabase->GetCarIdOfRow(GpcCarRow(row))), false);
    }
    return modelText;
}

const char* GameParameterModel::Increment()
{
    return Step(1);
}

const char* GameParameterModel::Decrement()
{
    return Step(-1);
}

bool GameParameterModel::ReadData(const uint8_t* in)
{
    GameParameter::ReadData(in);
    if (value == -1 || !gpDatabase)
        return false;
    // Only the car id is read; row, brand, text and ordinal are rebuilt from it so that the next
    // Step continues from this car.
    carRow = gpDatabase->GetCarRowIndex(uint32_t(value));
    if (carRow < 0)
        return false;
    const uint8_t* brandRow = gpDatabase->GetCarBrand(GpcCarRow(carRow));
    brandKey = brandRow ? GpcField<uint64_t>(brandRow, 0) : 0;
    FormatCarDisplayName(carRow, modelText);
    ordinal = gpDatabase->GetCarIndexInBrand(brandKey, uint32_t(value));
    return true;
}

bool GameParameterModel::OnMasterChanged()
{
    const auto* brandMaster = dynamic_cast<const GameParameterBrand*>(master);
    if (!brandMaster || master->widgetKind != kWidgetBrand)
        return false;
    enabled = master->enabled;
    if (!enabled)
        return false;
    // A new brand starts at its first car. The same brand keeps the car, so switching the mode
    // away and back does not lose it.
    if (brandMaster->brandKey != brandKey) {
        brandKey = brandMaster->brandKey;
        ordinal = 0;
        carRow = gpDatabase ? gpDatabase->GetBrandCar(brandKey, 0, false) : -1;
    }
    if (carRow < 0) {
        std::snprintf(modelText, sizeof(modelText), "%s", GpcUnsetText(0));
    } else {
        SetValue(int32_t(gpDatabase->GetCarIdOfRow(GpcCarRow(carRow))), false);
        FormatCarDisplayName(carRow, modelText);
    }
    return true;
}

// ---- vehicle restriction -------------------------------------------------------------------

bool GameParameterVehicleRestriction::Register(GameParameterList& list)
{
    struct Member {
        GameParameterChoice* parameter;
        const char* fixedId;
        uint64_t labelId;
        uint64_t activationItem;
        int32_t stringTable;
    };
    // The order fixes the place in the list and, without fixedIds, the id: with id 100 the members
    // get 101 to 106. Both brand parameters share a label but differ in activationItem: brand
    // serves the brand mode, brandForModel the car mode.
    const Member members[] = {
        {&brand, "VBra", gpi::kModeBrand, gpi::kModeBrand, 0},
        {&brandForModel, "VBrM", gpi::kModeBrand, gpi::kModeCar, 0},
        {&model, "VMod", gpi::kModeCar, 0, 0},
        {&vehicleGroup, "VSca", gpi::kModeGroup, gpi::kModeGroup, 1},
        {&highestGroup, "VScf", 6191797, gpi::kModeGroupRange, 1},
        {&lowestGroup, "VSct", 6291797, 0, 1},
    };
    uint32_t n = 0;
    for (const Member& m : members) {
        ++n;
        GameParameterChoice& p = *m.parameter;
        list.Append(&p);
        const auto* c = reinterpret_cast<const uint8_t*>(m.fixedId);
        // Packs the four letters with the first one highest: "VBra" becomes 0x56427261.
        p.id = fixedIds ? uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3] : id + n;
        p.page = page;
        p.sinceVersion = sinceVersion;
        p.labelId = m.labelId;
        p.availabilityMask = 0;
        p.subKindMask = 0xFFFF;
        p.Register(list);
    }
    // Four members hang directly below the restriction, which is what GetVehicleKind relies on.
    // The lowest group and the model hang one level deeper, as they follow the highest group and
    // the brand.
    LinkDependent(this, &brand);
    LinkDependent(this, &vehicleGroup);
    LinkDependent(this, &brandForModel);
    LinkDependent(this, &highestGroup);
    LinkDependent(&highestGroup, &lowestGroup);
    LinkDependent(&brandForModel, &model);
    for (const Member& m : members) {
        // OnMasterChanged looks at followMaster only where activationItem is 0, which here applies
        // to the lowest group; the model has its own override.
        m.parameter->followMaster = true;
        m.parameter->activationItem = m.activationItem;
        m.parameter->stringTable = m.stringTable;
    }
    return true;
}

bool GameParameterVehicleRestriction::SetChoices(int32_t newMin, int32_t newMax, int32_t v,
                                                 const GameParameterItems* table)
{
    SetRangeAndValue(newMin, newMax, v);
    vehicleGroup.SetChoices(0, 6, 0, &gpi::kCarGroups);
    // Highest starts at 6 and lowest at 0, so a fresh range covers all seven car groups.
    highestGroup.SetChoices(0, 6, 6, &gpi::kCarGroups);
    lowestGroup.SetChoices(0, 6, 0, &gpi::kCarGroups);
    lowestGroup.SetValue(0, false);
    RefreshDependents();
    items = table;
    return table != nullptr;
}
