/*
 * Saves and loads an avatar's look: style, body, skin and eye ids, clothes and colors for a car
 * set (index 0) and a bike set (index 1), face parameters and a moto clothes flag. Two stored
 * forms are read: a packed one with a fixed field order, which can also be written, and a named
 * one made of nested records found by hashed tags. The tag table is built once on first use and
 * shared by all instances. The named reader finishes by copying the shared slots between the sets,
 * while the packed reader takes both sets as stored.
 */
#include "player_data/avatar_configuration_record.h"

#include "core/ka_store.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// The order gives the slot index used in clotheId and color, and each name is hashed into four
// tags. Reordering or respelling an entry changes which stored records are recognised.
const char* const kAvatarSlotTagNames[AvatarConfiguration::kSlots] = {
    "HAIR", "PILOSITY", "EYEBROWS", "TOP", "BOTTOM", "HANDS", "SHOES", "GLASSES", "HELMET"};

// Position is the faceParam index. The exact spelling enters the hash, so altering a name means
// records stored under the old tag no longer match.
const char* const kAvatarFaceTagNames[AvatarConfiguration::kFaceParams] = {
    "AVATAR_EYES_HEIGHT",      "AVATAR_EYES_DEPTH",       "AVATAR_EYES_WIDTH",       "AVATAR_EYESBROWS_HEIGHT",
    "AVATAR_EYESBROWS_DEPTH",  "AVATAR_EARS_SIZE",        "AVATAR_EARS_HEIGHT",      "AVATAR_EARS_TILT",
    "AVATAR_NOSE_LENGHT",      "AVATAR_NOSE_WIDTH",       "AVATAR_NOSE_TILT",        "AVATAR_NOSE_DEPTH",
    "AVATAR_NOSE_HEIGHT",      "AVATAR_CHEEKBONES_DEPTH", "AVATAR_CHEEKBONES_WIDTH", "AVATAR_CHEEKBONES_HEIGHT",
    "AVATAR_CHEEKS_WIDTH",     "AVATAR_CHIN_DEPTH",       "AVATAR_CHIN_WIDTH",       "AVATAR_CHIN_HEIGHT",
    "AVATAR_MOUTH_THICKNESS",  "AVATAR_MOUTH_WIDTH",      "AVATAR_MOUTH_HEIGHT",     "AVATAR_MOUTH_DEPTH",
    "AVATAR_JAW_DEPTH",        "AVATAR_JAW_WIDTH",        "AVATAR_JAW_HEIGHT",       "AVATAR_FOREHEAD_DEPTH",
    "AVATAR_FOREHEAD_WIDTH",   "AVATAR_HEAD_HEIGHT",      "AVATAR_HEAD_WIDTH"};

// Where the tag groups begin in the field-tag table.
constexpr int32_t kAvatarTagRoot = 0;
constexpr int32_t kAvatarTagStyle = 2;
constexpr int32_t kAvatarTagBody = 3;
constexpr int32_t kAvatarTagSkin = 4;
constexpr int32_t kAvatarTagEye = 5;
constexpr int32_t kAvatarTagClothes = 6;
constexpr int32_t kAvatarTagFaces = 7;
constexpr int32_t kAvatarTagMoto = 8;
constexpr int32_t kAvatarTagCarClothe = 9;
// The four per-slot groups follow each other in steps of 9 slots (9, 18, 27, 36) and the face
// group starts at 45, so a new slot shifts every later start.
constexpr int32_t kAvatarTagBikeClothe = 18;
constexpr int32_t kAvatarTagCarColor = 27;
constexpr int32_t kAvatarTagBikeColor = 36;
constexpr int32_t kAvatarTagFace = 45;

// Scratch sizes of the nested records of the named form.
constexpr uint32_t kAvatarRootScratch = 1024;
// Used for the records inside the clothes and face records, each of which holds a single number.
constexpr uint32_t kAvatarNestedScratch = 128;

constexpr uint16_t kAvatarMotoClothes[] = {497, 911, 916, 917};

// The shared slots: hair, facial hair, glasses, eyebrows go car to bike; the helmet bike to car.
constexpr int32_t kAvatarCarSharedSlots[] = {0, 1, 7, 2};
constexpr int32_t kAvatarHelmetSlot = 8;
constexpr int32_t kAvatarTopSlot = 3;
constexpr int32_t kAvatarBottomSlot = 4;

uint16_t kAvatarFieldTags[kAvatarConfigurationTagCount];
std::once_flag gAvatarFieldTagsOnce;

// Runs under call_once, so it writes the table directly; calling GetAvatarConfigurationFieldTags
// from here would re-enter the same once flag.
void BuildAvatarFieldTags()
{
    const std::string prefix = "AvatarConfiguration::";
    auto tag = [&](const std::string& suffix) { return ComputeStoreTag((prefix + suffix).c_str()); };
    kAvatarFieldTags[kAvatarTagRoot] = tag("AvatarConfiguration()");
    kAvatarFieldTags[1] = AvatarConfiguration::kCompactTypeId;
    kAvatarFieldTags[kAvatarTagStyle] = tag("_StyleID");
    kAvatarFieldTags[kAvatarTagBody] = tag("_BodyID");
    kAvatarFieldTags[kAvatarTagSkin] = tag("_SkinID");
    kAvatarFieldTags[kAvatarTagEye] = tag("_EyeID");
    kAvatarFieldTags[kAvatarTagClothes] = tag("_ClotheID");
    kAvatarFieldTags[kAvatarTagFaces] = tag("_FaceParam");
    kAvatarFieldTags[kAvatarTagMoto] = tag("_WearMotoClothesOnBike");
    for (int32_t p = 0; p < AvatarConfiguration::kSlots; ++p) {
        const std::string part = std::string("[AVATAR_PART_") + kAvatarSlotTagNames[p] + "]";
        // Car clothes carry no set name in their tag, unlike the three groups below: slot 0 hashes
        // "AvatarConfiguration::_ClotheID16[AVATAR_PART_HAIR]".
        kAvatarFieldTags[kAvatarTagCarClothe + p] = tag("_ClotheID16" + part);
        kAvatarFieldTags[kAvatarTagBikeClothe + p] = tag("_ClotheID16[AVATAR_CLOTHE_SET_BIKE]" + part);
        kAvatarFieldTags[kAvatarTagCarColor + p] = tag("_ColorID8[AVATAR_CLOTHE_SET_CAR]" + part);
        kAvatarFieldTags[kAvatarTagBikeColor + p] = tag("_ColorID8[AVATAR_CLOTHE_SET_BIKE]" + part);
    }
    for (int32_t f = 0; f < AvatarConfiguration::kFaceParams; ++f)
        kAvatarFieldTags[kAvatarTagFace + f] = tag(std::string("_FaceParam[") + kAvatarFaceTagNames[f] + "]");
}

// The index of a tag within [first, first + count) of the table, -1 when none.
int32_t AvatarTagIndex(uint16_t tag, int32_t first, int32_t count)
{
    // Going through the getter guarantees the table is filled before the search. If two tags in
    // the range were equal, the lower index would win.
    const uint16_t* tags = GetAvatarConfigurationFieldTags();
    for (int32_t i = 0; i < count; ++i)
        if (tags[first + i] == tag)
            return i;
    return -1;
}

// Calls visit(tag, record) for each nested record of the store, each copied into a scratch
// store of the given size; records too large for it are skipped.
template <uint32_t ScratchSize, typename Visit>
void ForEachAvatarRecord(kaStore& store, Visit visit)
{
    // One buffer serves every record of the loop, so visit must take its values before returning;
    // the next record overwrites them.
    uint8_t memory[ScratchSize];
    while (store.can_read()) {
        kaStore record;
        record.set_buffer(memory, ScratchSize);
        if (store.pop_object_noalloc(record))
            visit(record.get_type_id(), record);
    }
}

// Sorts each nested record into car or bike, clothe or color, by the tag group it falls in.
// Unknown tags are ignored, and slots without a record keep their former value.
void ReadAvatarClotheRecords(AvatarConfiguration& c, kaStore& store)
{
    ForEachAvatarRecord<kAvatarNestedScratch>(store, [&](uint16_t tag, kaStore& record) {
        int32_t p;
        if ((p = AvatarTagIndex(tag, kAvatarTagCarClothe, AvatarConfiguration::kSlots)) >= 0)
            c.clotheId[0][p] = record.pop_ushort();
        else if ((p = AvatarTagIndex(tag, kAvatarTagBikeClothe, AvatarConfiguration::kSlots)) >= 0)
            c.clotheId[1][p] = record.pop_ushort();
        else if ((p = AvatarTagIndex(tag, kAvatarTagCarColor, AvatarConfiguration::kSlots)) >= 0)
            c.color[0][p] = record.pop_byte();
        else if ((p = AvatarTagIndex(tag, kAvatarTagBikeColor, AvatarConfiguration::kSlots)) >= 0)
            c.color[1][p] = record.pop_byte();
    });
}

void ReadAvatarFaceRecords(AvatarConfiguration& c, kaStore& store)
{
    ForEachAvatarRecord<kAvatarNestedScratch>(store, [&](uint16_t tag, kaStore& record) {
        const int32_t f = AvatarTagIndex(tag, kAvatarTagFace, AvatarConfiguration::kFaceParams);
        if (f >= 0)
            c.faceParam[f] = record.pop_byte();
    });
}

} // namespace

// Empty slots are marked with kNoClothe; everything else goes to zero.
void AvatarConfiguration::Clear()
{
    style = body = skin = eye = 0;
    for (auto& set : clotheId)
        for (uint16_t& id : set)
            id = kNoClothe;
    std::memset(color, 0, sizeof color);
    std::memset(faceParam, 0, sizeof faceParam);
    motoClothes = 0;
}

uint16_t ComputeStoreTag(const char* text)
{
    // The store's own rule for type ids of names: the final inversion cancels in the fold.
    return kaStore::TypeIdFromName(text);
}

// Safe to call from several threads at once: call_once makes latecomers wait until the table is
// complete.
const uint16_t* GetAvatarConfigurationFieldTags()
{
    std::call_once(gAvatarFieldTagsOnce, BuildAvatarFieldTags);
    return kAvatarFieldTags;
}

bool IsMotoClothe(uint16_t clotheId)
{
    for (uint16_t id : kAvatarMotoClothes)
        if (id == clotheId)
            return true;
    return false;
}

// Values go out without tags of their own, so the order here must stay identical to the one in
// ReadCompact.
void AvatarConfiguration::WriteCompact(kaStore& store) const
{
    store.begin_write(kCompactTypeId);
    store.push_ushort(style);
    store.push_ushort(body);
    store.push_ushort(skin);
    store.push_ushort(eye);
    // Each word holds the clothe id in the upper 12 bits and the color in the lower 4. Id 911 with
    // color 3 gives 911 * 16 + 3 = 14579. Ids must stay below 4096 and colors below 16 to survive
    // the round trip.
    for (int32_t s = 0; s < kSets; ++s)
        for (int32_t p = 0; p < kSlots; ++p)
            store.push_ushort(uint16_t(clotheId[s][p] << 4 | (color[s][p] & 0x0F)));
    // Two face parameters share a byte, the even index in the high half, so only values 0 to 15
    // are kept. With 31 parameters the last byte (k = 15) holds index 30 and a zero low half,
    // since index 31 does not exist.
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t low = 2 * k + 1;
        store.push_byte(uint8_t(faceParam[2 * k] << 4 | (low < kFaceParams ? faceParam[low] & 0x0F : 0)));
    }
    store.push_byte(motoClothes);
}

// Returns false with all fields untouched when the store does not open under the compact type id.
bool AvatarConfiguration::ReadCompact(kaStore& store)
{
    if (store.begin_read(kCompactTypeId) != 0)
        return false;
    style = store.pop_ushort();
    body = store.pop_ushort();
    skin = store.pop_ushort();
    eye = store.pop_ushort();
    for (int32_t s = 0; s < kSets; ++s)
        for (int32_t p = 0; p < kSlots; ++p) {
            // Undoes the packing: 14579 >> 4 is 911 and 14579 & 15 is 3.
            const uint16_t word = store.pop_ushort();
            clotheId[s][p] = uint16_t(word >> 4);
            color[s][p] = uint8_t(word & 0x0F);
        }
    for (int32_t k = 0; k < 16; ++k) {
        const uint8_t byte = store.pop_byte();
        faceParam[2 * k] = uint8_t(byte >> 4);
        // The low half of the last byte is padding; storing it would write past the end of
        // faceParam.
        if (2 * k + 1 < kFaceParams)
            faceParam[2 * k + 1] = uint8_t(byte & 0x0F);
    }
    motoClothes = store.pop_byte();
    return true;
}

// Records may come in any order and may be absent, in which case the field keeps its earlier
// value; call Clear first if defaults are wanted. False means the root tag did not match and
// nothing changed.
bool AvatarConfiguration::ReadFields(kaStore& store)
{
    if (store.begin_read(GetAvatarConfigurationFieldTags()[kAvatarTagRoot]) != 0)
        return false;
    ForEachAvatarRecord<kAvatarRootScratch>(store, [&](uint16_t tag, kaStore& record) {
        const uint16_t* tags = GetAvatarConfigurationFieldTags();
        if (tag == tags[kAvatarTagStyle])
            style = record.pop_ushort();
        else if (tag == tags[kAvatarTagSkin])
            skin = record.pop_ushort();
        else if (tag == tags[kAvatarTagBody])
            body = record.pop_ushort();
        else if (tag == tags[kAvatarTagEye])
            eye = record.pop_ushort();
        else if (tag == tags[kAvatarTagClothes])
            ReadAvatarClotheRecords(*this, record);
        else if (tag == tags[kAvatarTagFaces])
            ReadAvatarFaceRecords(*this, record);
        else if (tag == tags[kAvatarTagMoto])
            motoClothes = record.pop_byte();
    });
    // Must wait until the loop ends, because the clothes of both sets have to be loaded before one
    // can overwrite the other.
    SyncSharedParts();
    return true;
}

// The helmet runs the opposite way to the other shared slots, so a helmet stored only in the car
// set is replaced by the bike set's value. Tops, bottoms, hands and shoes stay separate.
void AvatarConfiguration::SyncSharedParts()
{
    for (int32_t p : kAvatarCarSharedSlots) {
        clotheId[1][p] = clotheId[0][p];
        color[1][p] = color[0][p];
    }
    clotheId[0][kAvatarHelmetSlot] = clotheId[1][kAvatarHelmetSlot];
    color[0][kAvatarHelmetSlot] = color[1][kAvatarHelmetSlot];
}

// A moto top or bottom in the car set is enough by itself; the stored flag decides only when
// neither is one.
bool AvatarConfiguration::WearsMotoClothes() const
{
    if (IsMotoClothe(clotheId[0][kAvatarTopSlot]) || IsMotoClothe(clotheId[0][kAvatarBottomSlot]))
        return true;
    return motoClothes != 0;
}

bool AvatarConfiguration::Equals(const AvatarConfiguration& other) const
{
    if (style != other.style || body != other.body || skin != other.skin || eye != other.eye)
        return false;
    if (std::memcmp(clotheId, other.clotheId, sizeof clotheId) != 0 || std::memcmp(color, other.color, sizeof color) != 0 ||
        std::memcmp(faceParam, other.faceParam, sizeof faceParam) != 0)
        return false;
    auto motoWorn = [](const AvatarConfiguration& c) {
        return IsMotoClothe(c.clotheId[0][kAvatarTopSlot]) || IsMotoClothe(c.clotheId[0][kAvatarBottomSlot]);
    };
    const bool mine = motoWorn(*this), theirs = motoWorn(other);
    // The clothes already compared equal, so both sides agree here. With a moto top or bottom
    // worn, the records are equal even if their motoClothes flags differ.
    if (mine || theirs)
        return mine && theirs;
    return motoClothes == other.motoClothes;
}
