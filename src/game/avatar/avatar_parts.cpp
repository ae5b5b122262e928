/*
 * Builds the lists of everything an avatar can be made of and answers questions about single
 * parts. Build fills one PartPool per kind, the clothes from database rows and the other kinds
 * from the tables and formulas here. A clothe record keeps its row index and converted values, and
 * fetches its texts from the database at each call, so the database must outlive its use. Which
 * colours the player owns is stored apart from the records, as bits in the player data's avatar
 * section.
 */
#include "game/avatar/avatar_parts.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "database/avatar_rows.h"
#include "database/gs_database.h"
#include "player_data/gs_player_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct PartTextValue {
    const char* text;
    int32_t value;
};

// The slot numbers are used as plain indices elsewhere: avatar_layers.cpp reads clotheIds[set][6]
// for the shoes and clothes[8] for the helmet, so renumbering here means changing those too.
constexpr PartTextValue kPartSlotTexts[] = {
    {"PART_HAIR", 0},   {"PART_PILOSITY", 1}, {"PART_EYEBROWS", 2}, {"PART_TOP", 3},     {"PART_BOTTOM", 4},
    {"PART_HANDS", 5},  {"PART_SHOES", 6},    {"PART_GLASSES", 7},  {"PART_HELMET", 8}};
constexpr PartTextValue kPartGenderTexts[] = {{"Male", 0}, {"Female", 1}};
// These texts are compared letter for letter, so the spelling NO_LENGHT decides which rows match
// and must agree with the data.
constexpr PartTextValue kPartLengthTexts[] = {{"SHORT_CLOTHE", 1}, {"LONG_CLOTHE", 0}, {"NO_LENGHT", 2}};
constexpr PartTextValue kPartSizeTexts[] = {{"Small", 0}, {"Large", 1}};
constexpr PartTextValue kPartVehicleTexts[] = {{"Car", 0}, {"Bike", 1}, {"Mixte", 2}};
constexpr int32_t kPartTopSlot = 3;

// An exact, case-sensitive search: "Bike" gives 1, while "bike", an unknown text or null gives the
// caller's fallback.
template <size_t N>
int32_t PartTextToValue(const PartTextValue (&table)[N], const char* text, int32_t otherwise)
{
    if (text)
        for (const PartTextValue& entry : table)
            if (std::strcmp(entry.text, text) == 0)
                return entry.value;
    return otherwise;
}

// Bit n of the mask stands for slot n. The range test comes first because a negative slot must not
// be used as a shift count.
bool PartSlotInCommonBank(int32_t slot)
{
    return slot >= 0 && slot < 9 && (AvatarClothePart::kCommonBankSlots >> slot & 1u) != 0;
}

// The table below fills these fields by position, so their order must not change. In the row with
// id 273 the numbers mean gender 0 (man), slot 8 (helmet), vehicle 1 (bike), length 0, size 0 and
// price 1.
struct PartDefaultClothe {
    uint16_t id;
    int32_t gender, slot, vehicle, length, size, price;
    const char *mesh, *display, *brand;
    int32_t number;
};

constexpr PartDefaultClothe kPartDefaultClothes[AvatarPartLists::kDefaultClothes] = {
    {1125, 0, 0, 2, 2, 0, 99, "M_NO_HAIR", "SHAVED HAIR", "COMMON", 0},
    {1132, 0, 1, 2, 2, 0, 99, "M_NO_PILOSITY", "NO PILOSITY", "COMMON", 0},
    {1145, 0, 2, 2, 2, 0, 99, "M_EYEBROWS01_COMMON", "EYEBROWS 4", "COMMON", 4},
    {200, 0, 7, 0, 2, 0, 1, "M_SUN_GLASSES_RIZIRA", "LUNETTES DE SOLEIL", "RIZIRA", 1},
    {0, 0, 3, 0, 0, 0, 1, "M_BLOUSON_TORVEL", "BLOUSON", "TORVEL", 3},
    {20, 0, 4, 0, 0, 0, 1, "M_BAGGY_TORVEL", "BAGGY", "TORVEL", 2},
    {850, 0, 5, 0, 1, 0, 1, "M_LEATHER_MITT_VAZOREVO", "MITTAINES DE CUIR", "VAZOREVO", 2},
    {35, 0, 6, 0, 0, 0, 1, "M_BASKET_TORVEL", "BASKETS", "TORVEL", 1},
    {273, 0, 8, 1, 0, 0, 1, "M_HELMET_VAR_UVODUZ", "HELMET", "VAR_UVODUZ", 8},
    {277, 0, 3, 1, 0, 0, 1, "M_MOTO_TOP_VAR_UVODUZ", "BLOUSON DE MOTO", "VAR_UVODUZ", 5},
    {275, 0, 4, 1, 0, 0, 1, "M_MOTO_BOTTOM_VAR_UVODUZ", "MOTO TROUSERS", "VAR_UVODUZ", 5},
    {276, 0, 5, 1, 0, 0, 1, "M_MOTO_GLOVES_VAR_UVODUZ", "GANTS DE MOTO", "VAR_UVODUZ", 5},
    {274, 0, 6, 1, 0, 0, 1, "M_MOTO_BOOT_VAR_UVODUZ", "MOTO SHOES", "VAR_UVODUZ", 5},
    {1127, 1, 0, 2, 2, 0, 99, "W_LONG_HAIR01_COMMON", "LONG HAIR 2", "COMMON", 7},
    {1131, 1, 1, 2, 2, 0, 99, "W_NO_PILOSITY", "NO PILOSITY", "COMMON", 0},
    {1154, 1, 2, 2, 2, 0, 99, "W_EYEBROWS01_COMMON", "EYEBROWS 3", "COMMON", 4},
    {520, 1, 7, 0, 2, 0, 1, "W_SUN_GLASSES01_VODE", "LUNETTES DE SOLEIL", "VODE", 7},
    {84, 1, 3, 0, 1, 0, 1, "W_TANK_TORVEL", "TANK", "TORVEL", 3},
    {103, 1, 4, 0, 0, 0, 1, "W_JEANS_LOW_TORVEL", "JEANS TAILLE BASSE", "TORVEL", 1},
    {919, 1, 5, 0, 1, 0, 1, "W_LEATHER_MITT_VAZOREVO", "MITTAINES DE CUIR", "VAZOREVO", 2},
    {112, 1, 6, 0, 0, 0, 1, "W_BASKET_TORVEL", "BASKETS", "TORVEL", 1},
    {350, 1, 8, 1, 0, 0, 1, "W_HELMET_VAR_UVODUZ", "HELMET", "VAR_UVODUZ", 8},
    {354, 1, 3, 1, 0, 0, 1, "W_MOTO_TOP_VAR_UVODUZ", "BLOUSON DE MOTO", "VAR_UVODUZ", 5},
    {352, 1, 4, 1, 0, 0, 1, "W_MOTO_BOTTOM_VAR_UVODUZ", "MOTO TROUSERS", "VAR_UVODUZ", 5},
    {353, 1, 5, 1, 0, 0, 1, "W_MOTO_GLOVES_VAR_UVODUZ", "GANTS DE MOTO", "VAR_UVODUZ", 5},
    {351, 1, 6, 1, 0, 0, 1, "W_MOTO_BOOT_VAR_UVODUZ", "MOTO SHOES", "VAR_UVODUZ", 5},
};

// Seat belts by id: gender, size, side, kind, mesh name.
struct PartBelt {
    int32_t gender, size, side, kind;
    const char* mesh;
};

// The position in this table becomes the belt id, so rows must not be moved. Women come first,
// then size 0 before 1, side 1 before 0, and kinds 0 to 2: a man's belt of size 1, side 0, kind 1
// has id 12 + 6 + 3 + 1 = 22. Only kind 1 has a different mesh for each side.
constexpr PartBelt kPartBelts[AvatarPartLists::kBelts] = {
    {1, 0, 1, 0, "W_BELT_2Sx_COMMON"}, {1, 0, 1, 1, "W_BELT_3SP_COMMON"}, {1, 0, 1, 2, "W_BELT_4Sx_COMMON"},
    {1, 0, 0, 0, "W_BELT_2Sx_COMMON"}, {1, 0, 0, 1, "W_BELT_3SD_COMMON"}, {1, 0, 0, 2, "W_BELT_4Sx_COMMON"},
    {1, 1, 1, 0, "W_BELT_2Lx_COMMON"}, {1, 1, 1, 1, "W_BELT_3LP_COMMON"}, {1, 1, 1, 2, "W_BELT_4Lx_COMMON"},
    {1, 1, 0, 0, "W_BELT_2Lx_COMMON"}, {1, 1, 0, 1, "W_BELT_3LD_COMMON"}, {1, 1, 0, 2, "W_BELT_4Lx_COMMON"},
    {0, 0, 1, 0, "M_BELT_2Sx_COMMON"}, {0, 0, 1, 1, "M_BELT_3SP_COMMON"}, {0, 0, 1, 2, "M_BELT_4Sx_COMMON"},
    {0, 0, 0, 0, "M_BELT_2Sx_COMMON"}, {0, 0, 0, 1, "M_BELT_3SD_COMMON"}, {0, 0, 0, 2, "M_BELT_4Sx_COMMON"},
    {0, 1, 1, 0, "M_BELT_2Lx_COMMON"}, {0, 1, 1, 1, "M_BELT_3LP_COMMON"}, {0, 1, 1, 2, "M_BELT_4Lx_COMMON"},
    {0, 1, 0, 0, "M_BELT_2Lx_COMMON"}, {0, 1, 0, 1, "M_BELT_3LD_COMMON"}, {0, 1, 0, 2, "M_BELT_4Lx_COMMON"},
};

constexpr const char* kPartEmptyMeshes[] = {"M_NO_GLOVES", "W_NO_GLOVES",  "M_NO_HELMET",   "W_NO_HELMET",
                                            "M_NO_GLASSES", "W_NO_GLASSES", "M_NO_HAIR",     "M_NO_PILOSITY",
                                            "W_NO_PILOSITY", "NO_MESH"};

// The owned-colour words of the wardrobe: one per clothe id, in the avatar section's block.
constexpr uint32_t kPartOwnedWords = AvatarSection::kBlockSize / 2;

// When the pool is full or could not be allocated, the part is left out without a message.
void AddNamedPart(PartPool& pool, uint16_t id, int32_t gender, const char* name)
{
    if (auto* part = pool.AllocateAs<AvatarNamedPartPart>()) {
        part->id = id;
        part->gender = gender;
        part->name = name;
    }
}

// Refuses either kind of slash, so a name can only be a single path component. Two dots are
// refused anywhere, even inside a name such as "A..B". The name must not be null.
bool PartNameStepsOut(const char* name)
{
    return std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..");
}

} // namespace

// The key is computed from the mesh name at each call; 0 means that the part has no mesh name.
uint64_t AvatarDBEntry::GetNameKey() const
{
    const char* mesh = GetMeshName();
    return mesh ? ComputeNameKey(mesh) : 0;
}

// Turns the row's texts into numbers once, so later comparisons need no strings. An invalid row
// returns false and leaves out untouched; a text that is unknown or null gets the fallback for its
// field and does not reject the row.
bool AvatarClothePart::FromDatabaseRow(int32_t rowIndex, const ClotheRow& source, AvatarClothePart& out)
{
    if (!source.IsValid())
        return false;
    out.row = rowIndex;
    out.id = source.id;
    const bool both = source.slot && std::strcmp(source.slot, "PART_BOTH") == 0;
    // PART_BOTH is not in the slot table: such a clothe takes the top slot (3) and is marked as a
    // dress.
    out.slot = both ? kPartTopSlot : PartTextToValue(kPartSlotTexts, source.slot, kSlotNone);
    out.dress = both;
    out.gender = PartTextToValue(kPartGenderTexts, source.gender, kGenderBoth);
    out.length = PartTextToValue(kPartLengthTexts, source.length, kLengthNone);
    out.size = PartTextToValue(kPartSizeTexts, source.size, kSizeNone);
    out.price = source.price;
    out.vehicle = PartTextToValue(kPartVehicleTexts, source.vehicle, kVehicleNone);
    out.inCommonBank = PartSlotInCommonBank(out.slot);
    return true;
}

// row is the position that Build counted in clotheRows, including the invalid rows it skipped. The
// accessors below go through here and return null or 0 when the row can't be found.
const ClotheRow* AvatarClothePart::Row() const
{
    return gpDatabase ? gpDatabase->GetClotheRow(row) : nullptr;
}

const char* AvatarClothePart::GetMeshName() const
{
    const ClotheRow* r = Row();
    return r ? r->name : nullptr;
}

// The bank carries the same name as the mesh, so renaming a row's mesh also changes the file
// BuildClotheBankPath points to.
const char* AvatarClothePart::GetBankName() const
{
    return GetMeshName();
}

const char* AvatarClothePart::GetSubFolder() const
{
    const ClotheRow* r = Row();
    return r ? r->brand : nullptr;
}

const char* AvatarClothePart::GetDisplayName() const
{
    const ClotheRow* r = Row();
    return r ? r->displayText : nullptr;
}

// Hair, pilosity and eyebrows (slots 0 to 2) report COMMON whatever their row says. GetSubFolder
// still returns the row's brand, so this text must not be used to build a path.
const char* AvatarClothePart::GetBrandName() const
{
    const ClotheRow* r = Row();
    if (!r)
        return nullptr;
    return slot >= 0 && slot <= 2 ? "COMMON" : r->brand;
}

int32_t AvatarClothePart::GetColourCount() const
{
    const ClotheRow* r = Row();
    return r ? r->colourCount : 0;
}

// Each colour is one bit of the clothe's word: with word 10 (binary 1010) colours 1 and 3 are
// owned. Colours outside 0..15 have no bit and count as not owned.
bool AvatarClothePart::IsColourOwned(int32_t colour) const
{
    uint16_t word = 0;
    return colour >= 0 && colour < 16 && ReadOwnedColourWord(id, word) && (word >> colour & 1u) != 0;
}

bool AvatarClothePart::IsAnyColourOwned() const
{
    uint16_t word = 0;
    return ReadOwnedColourWord(id, word) && word != 0;
}

// Reads the word first and adds the bit with OR, so colours already owned stay owned. Nothing
// happens without player data or when the id lies beyond the block.
void AvatarClothePart::SetColourOwned(int32_t colour)
{
    uint16_t word = 0;
    if (ReadOwnedColourWord(id, word))
        WriteOwnedColourWord(id, uint16_t(word | 1u << (uint32_t(colour) % 16)));
}

// The clothe id itself is the index: id 5 uses bytes 10 and 11 of the block. word is set to 0
// before the checks, so it is defined on failure as well, and memcpy avoids any demand on the
// block's alignment.
bool ReadOwnedColourWord(uint32_t clotheId, uint16_t& word)
{
    word = 0;
    if (!gpPlayerData || clotheId >= kPartOwnedWords)
        return false;
    std::memcpy(&word, gpPlayerData->GetAvatarSection().block + 2 * clotheId, sizeof word);
    return true;
}

// Changes the avatar section in memory only; saving it is left to others.
bool WriteOwnedColourWord(uint32_t clotheId, uint16_t word)
{
    if (!gpPlayerData || clotheId >= kPartOwnedWords)
        return false;
    std::memcpy(gpPlayerData->GetAvatarSection().block + 2 * clotheId, &word, sizeof word);
    return true;
}

// ---------------------------------------------------------------------------------------

PartPool::~PartPool()
{
    Destroy();
}

// Reset has to come first, since the entries it destroys live in the memory freed next. The
// cleared pointers and sizes make a second Destroy harmless, as when the destructor follows an
// explicit call.
void PartPool::Destroy()
{
    Reset();
    std::free(elements_);
    std::free(constructed_);
    elements_ = nullptr;
    constructed_ = nullptr;
    capacity_ = elementSize_ = 0;
}

// Drops the former contents first, so a pool can be set up again at any time. The capacity is
// stored only after both allocations succeeded; otherwise it stays 0 and Allocate returns null.
void PartPool::Init(int32_t capacity, int32_t elementSize, Constructor constructor)
{
    Destroy();
    constructor_ = constructor;
    if (capacity <= 0 || elementSize <= 0)
        return;
    elements_ = static_cast<unsigned char*>(std::calloc(size_t(capacity), size_t(elementSize)));
    constructed_ = static_cast<AvatarDBEntry**>(std::calloc(size_t(capacity), sizeof(AvatarDBEntry*)));
    if (!elements_ || !constructed_) {
        Destroy();
        return;
    }
    capacity_ = capacity;
    elementSize_ = elementSize;
}

// Slots are handed out in order and the memory never grows, so a pointer stays valid until Reset,
// Destroy or the next Init. The pointer returned by the constructor is kept separately because the
// base part need not start at the slot's own address.
AvatarDBEntry* PartPool::Allocate()
{
    if (count_ >= capacity_ || !constructor_)
        return nullptr;
    AvatarDBEntry* entry = constructor_(elements_ + size_t(count_) * size_t(elementSize_));
    constructed_[count_++] = entry;
    return entry;
}

// Runs the destructors by hand because the entries were built in raw memory. The memory is kept,
// and the next Allocate starts again at the first slot.
void PartPool::Reset()
{
    for (int32_t i = 0; i < count_; ++i)
        constructed_[i]->~AvatarDBEntry();
    count_ = 0;
}

AvatarDBEntry* PartPool::At(int32_t i) const
{
    return i >= 0 && i < count_ ? constructed_[i] : nullptr;
}

// ---------------------------------------------------------------------------------------

void AvatarPartLists::Build()
{
    // Each Init below destroys the former list, so pointers taken from an earlier Build are
    // invalid after this one. Without a database the clothes list is empty and the built-in lists
    // are still filled.
    const std::vector<ClotheRow>* rows = gpDatabase ? &gpDatabase->clotheRows : nullptr;
    // The extra slot keeps the capacity above 0 when there are no rows, which Init would otherwise
    // take as a request for no memory.
    clothes.Init<AvatarClothePart>((rows ? int32_t(rows->size()) : 0) + 1);
    for (size_t i = 0; rows && i < rows->size(); ++i) {
        // The row is converted into a local record first, so an invalid row uses up no slot. A
        // clothe's position in the pool can therefore be lower than its row index.
        AvatarClothePart record;
        if (!AvatarClothePart::FromDatabaseRow(int32_t(i), (*rows)[i], record))
            continue;
        AvatarClothePart* part = clothes.AllocateAs<AvatarClothePart>();
        if (!part)
            break;
        *part = record;
    }

    defaults.Init<AvatarDefaultPart>(kDefaultClothes);
    for (const PartDefaultClothe& d : kPartDefaultClothes) {
        AvatarDefaultPart* part = defaults.AllocateAs<AvatarDefaultPart>();
        if (!part)
            break;
        part->id = d.id;
        part->gender = d.gender;
        part->slot = d.slot;
        part->vehicle = d.vehicle;
        part->length = d.length;
        part->size = d.size;
        part->price = d.price;
        part->meshName = d.mesh;
        part->displayName = d.display;
        part->brandFolder = d.brand;
        part->number = d.number;
        part->inCommonBank = PartSlotInCommonBank(d.slot);
    }

    bodies.Init<AvatarNamedPartPart>(2);
    AddNamedPart(bodies, 0, AvatarDBEntry::kGenderMan, "MAN_BODY");
    AddNamedPart(bodies, 1, AvatarDBEntry::kGenderWoman, "WOMAN_BODY");
    lodBodies.Init<AvatarNamedPartPart>(2);
    // The ids are the other way round than in bodies: here 0 is the woman and 1 the man. Match by
    // gender, not by id.
    AddNamedPart(lodBodies, 0, AvatarDBEntry::kGenderWoman, "WOMAN_LOD");
    AddNamedPart(lodBodies, 1, AvatarDBEntry::kGenderMan, "MAN_LOD");

    styles.Init<AvatarStylePart>(kStyles);
    for (uint16_t i = 0; i < kStyles; ++i) {
        AvatarStylePart* style = styles.AllocateAs<AvatarStylePart>();
        if (!style)
            break;
        style->id = i;
        // Ids 0 to 7 are for men and the rest for women, while the name ids change series one step
        // later: style 8 gets 62575823, style 9 starts again at 53675823 and style 10 gets
        // 54675823.
        style->gender = i < 8 ? AvatarDBEntry::kGenderMan : AvatarDBEntry::kGenderWoman;
        style->nameId = i <= 8 ? 54575823u + 1000000u * i : 53675823u + 1000000u * (i - 9u);
    }

    skins.Init<AvatarSkinPart>(kSkins);
    for (int32_t g = 0; g < 2; ++g)
        for (int32_t j = 0; j < 20; ++j) {
            AvatarSkinPart* skin = skins.AllocateAs<AvatarSkinPart>();
            if (!skin)
                break;
            skin->id = uint16_t(20 * g + j);
            skin->gender = g;
            // 0.05263158 is 1/19, so the 20 steps run evenly from 0 to 1 for men and from 0 to
            // 0.86 for women. The first tone value lies halfway between t and its square, the last
            // two halfway between t and its root: the woman's last skin (id 39) gets about 0.80,
            // 0.86, 0.89 and 0.89.
            const float t = float(j) * 0.05263158f * (g == 0 ? 1.0f : 0.86f);
            const float root = (std::sqrt(t) + t) * 0.5f;
            skin->tone[0] = (t * t + t) * 0.5f;
            skin->tone[1] = t;
            skin->tone[2] = root;
            skin->tone[3] = root;
        }

    belts.Init<AvatarBeltPart>(kBeltCapacity);
    for (int32_t i = 0; i < kBelts; ++i) {
        AvatarBeltPart* belt = belts.AllocateAs<AvatarBeltPart>();
        if (!belt)
            break;
        const PartBelt& b = kPartBelts[i];
        belt->id = uint16_t(i);
        belt->gender = b.gender;
        belt->size = b.size;
        belt->side = b.side;
        belt->kind = b.kind;
        belt->meshName = b.mesh;
        // Computed once here, so belts can be compared by key without hashing the name again.
        belt->nameKey = ComputeNameKey(b.mesh);
    }

    eyes.Init<AvatarEyePart>(kEyes);
    for (uint16_t i = 0; i < 4; ++i) {
        // Each round makes two eye names for both genders. Round 1 uses names 57859 and 58859 and
        // makes ids 2, 10, 3 and 11, so men have ids 0 to 7 and women 8 to 15. The pool follows
        // this order, so a position in it is not the eye's id.
        const uint32_t names[2] = {55859u + 2000u * i, 56859u + 2000u * i};
        const struct {
            uint16_t id;
            int32_t gender;
            int32_t pair;
        } order[4] = {{uint16_t(2 * i), 0, 0}, {uint16_t(2 * i + 8), 1, 0}, {uint16_t(2 * i + 1), 0, 1},
                      {uint16_t(2 * i + 9), 1, 1}};
        for (const auto& o : order) {
            AvatarEyePart* eye = eyes.AllocateAs<AvatarEyePart>();
            if (!eye)
                break;
            eye->id = o.id;
            eye->gender = o.gender;
            eye->nameId = names[o.pair];
            // The round picks the column and the pair the row of a grid of 4 by 2 cells; a man's
            // and a woman's eye with the same name share a cell.
            eye->atlas[0] = float(i) * 0.25f;
            eye->atlas[1] = o.pair ? 0.5f : 0.0f;
        }
    }
    LOG_INFO("Avatar parts: %d clothes from the clothes table, %d built-in\n", clothes.Count(), defaults.Count());
}

// A null name returns false: a missing name is not the same as a mesh that stands for wearing
// nothing.
bool IsEmptyClotheMesh(const char* meshName)
{
    if (meshName)
        for (const char* empty : kPartEmptyMeshes)
            if (std::strcmp(empty, meshName) == 0)
                return true;
    return false;
}

// Gives "Avatar/F/S/B.bnk" for folder F, sub-folder S and bank B. The path is cleared first, so it
// is empty whenever the result is false. For a clothe from the database, S is the row's brand and
// B its mesh name.
bool BuildClotheBankPath(const AvatarDBEntry& entry, std::string& path)
{
    path.clear();
    const char* folder = entry.GetFolder();
    const char* subFolder = entry.GetSubFolder();
    const char* bank = entry.GetBankName();
    if (!folder || !subFolder || !bank || !*subFolder || !*bank)
        return false;
    // Rows that mods add name these: they must stay inside the clothes folder.
    if (PartNameStepsOut(subFolder) || PartNameStepsOut(bank))
        return false;
    path = std::string("Avatar/") + folder + "/" + subFolder + "/" + bank + ".bnk";
    return true;
}
