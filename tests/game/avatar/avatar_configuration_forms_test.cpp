/*
 * Exercises the two stored forms of an AvatarConfiguration: the fixed-layout compact record and
 * the tagged-field file, plus the comparison rule for the motorcycle flag. Images are built in
 * memory by the test writers or by WriteCompact, lent to a kaStore, and read back through
 * ReadCompact or ReadFields. The checks pin down exact byte offsets, what a refused or shortened
 * image leaves behind, and which clothes slots the car set (index 0) and bike set (index 1) share.
 * A store only borrows its image, so each vector is declared beside the store that reads it.
 */
#include "core/ka_store.h"
#include "game/avatar/avatar_configuration.h"
#include "support/avatar_writer.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::AvtClotheField;
using testsupport::AvtColorField;
using testsupport::AvtFaceField;
using testsupport::AvtGroup;
using testsupport::AvtU16;
using testsupport::AvtU8;

namespace {

// A store reading the image in place (the vector must outlive it).
void LendImage(kaStore& store, std::vector<uint8_t>& image)
{
    store.set_buffer(image.data(), uint32_t(image.size()));
}

// Fills the slots with differing values so that a swapped or dropped field shows up in Equals. The
// largest id is 100 + 7 * 8 + 1 = 157 and the largest colour (1 + 8) % 16 = 9, so the ids fit the
// compact form's 12 bits and the colours its 4, and a round trip loses nothing.
AvatarConfiguration DressedConfiguration()
{
    AvatarConfiguration c;
    c.style = 9;
    c.body = 1;
    c.skin = 33;
    c.eye = 14;
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 9; ++p) {
            c.clotheId[s][p] = uint16_t(100 * s + 7 * p + 1);
            c.color[s][p] = uint8_t((s + p) % 16);
        }
    c.motoClothes = 1;
    return c;
}

} // namespace

TEST(AvatarConfigurationTags, FoldTheFieldNamesOnce)
{
    // The table's order is part of the contract. Entry 44 is the colour of the bike set's last
    // part, the helmet, and entry 75 is the last face parameter, 31 entries later, one for each
    // face parameter.
    const uint16_t* tags = GetAvatarConfigurationFieldTags();
    EXPECT_EQ(tags[0], 0x5EE9);
    EXPECT_EQ(tags[1], 0x5053);
    EXPECT_EQ(tags[9], 0xF4A4);
    EXPECT_EQ(tags[75], testsupport::AvatarFieldTag(AvtFaceField("AVATAR_HEAD_WIDTH")));
    EXPECT_EQ(tags[44], testsupport::AvatarFieldTag(AvtColorField(true, "HELMET")));
    // A second call must give back the same pointer: the tags are computed once and shared.
    EXPECT_EQ(GetAvatarConfigurationFieldTags(), tags);
}

TEST(AvatarConfigurationCompact, WritesIdColourWordsAndFaceNibbles)
{
    AvatarConfiguration c;
    c.clotheId[0][0] = 12;
    c.color[0][0] = 3;
    // The pattern starts over after 16 values, so parameter 15 is 0 and parameter 30 is 31 % 16 =
    // 15.
    for (int f = 0; f < 31; ++f)
        c.faceParam[f] = uint8_t((f + 1) % 16); // 1..15, then 0
    kaStore out;
    c.WriteCompact(out);
    // The sizes are the type id (2), style, body, skin and eye as 16-bit values (8), 18 clothe
    // words (36), 31 face nibbles rounded up to 16 bytes, and the motorcycle flag (1), 63 bytes in
    // all.
    ASSERT_EQ(out.get_size(), 2u + 8 + 36 + 16 + 1);
    const uint8_t* bytes = out.get_buffer();
    // A clothe word is the id shifted up by 4 with the colour in the low nibble, high byte first:
    // id 12 and colour 3 give 12 * 16 + 3 = 0x00C3. The words start at byte 10, after the type id
    // and the four body fields.
    EXPECT_EQ(bytes[10], 0x00);
    EXPECT_EQ(bytes[11], 0xC3);
    // The face block starts at 10 + 36 = 46, and the even parameter takes the high nibble.
    EXPECT_EQ(bytes[46], 0x12); // face parameters 0 and 1
    EXPECT_EQ(bytes[61], 0xF0); // parameter 30 (0) in the high nibble of the last, low nibble 0
    // The bike-set hair is none: 0xFFFF keeps its low 12 bits.
    EXPECT_EQ(bytes[28], 0xFF);
    EXPECT_EQ(bytes[29], 0xF0);

    AvatarConfiguration back;
    std::vector<uint8_t> image(bytes, bytes + out.get_size());
    kaStore in;
    LendImage(in, image);
    ASSERT_TRUE(back.ReadCompact(in));
    EXPECT_EQ(back.clotheId[0][0], 12);
    EXPECT_EQ(back.color[0][0], 3);
    // No clothe does not survive the compact form as kNoClothe: only 12 bits are stored, so 0xFFFF
    // comes back as 0x0FFF.
    EXPECT_EQ(back.clotheId[1][0], 0x0FFF);
    for (int f = 0; f < 31; ++f)
        EXPECT_EQ(back.faceParam[f], c.faceParam[f]) << f;

    // Reading over a configuration that already holds the first record shows that ReadCompact
    // replaces the old values instead of merging with them.
    const AvatarConfiguration dressed = DressedConfiguration();
    kaStore again;
    dressed.WriteCompact(again);
    std::vector<uint8_t> dressedImage(again.get_buffer(), again.get_buffer() + again.get_size());
    kaStore dressedIn;
    LendImage(dressedIn, dressedImage);
    ASSERT_TRUE(back.ReadCompact(dressedIn));
    EXPECT_TRUE(back.Equals(dressed));
}

TEST(AvatarConfigurationCompact, RefusesAnotherTypeAndReadsACutRecordAsZeros)
{
    testsupport::CompactAvatar record;
    record.style = 5;
    record.body = 1;
    record.clotheWords[0] = 0x00C3;
    record.motoClothes = 1;

    const AvatarConfiguration dressed = DressedConfiguration();
    AvatarConfiguration c = dressed;
    // A type id other than 0x5053 must be refused before any field is stored, so the configuration
    // stays as it was.
    record.typeId = 0x5054;
    std::vector<uint8_t> wrong = testsupport::WriteCompactAvatar(record);
    kaStore wrongStore;
    LendImage(wrongStore, wrong);
    EXPECT_FALSE(c.ReadCompact(wrongStore));
    EXPECT_TRUE(c.Equals(dressed));
    EXPECT_EQ(c.motoClothes, 1);

    // Cut after the body: skin, eye, every clothe word, face and flag read 0.
    record.typeId = 0x5053;
    // Dropping 57 of the 63 bytes leaves 6: type id, style and body. The clothe word 0x00C3 and
    // the flag set above lie beyond the cut, so neither may show up, nor may the values c held
    // before.
    std::vector<uint8_t> cut = testsupport::WriteCompactAvatar(record, 63 - 6);
    kaStore cutStore;
    LendImage(cutStore, cut);
    ASSERT_TRUE(c.ReadCompact(cutStore));
    EXPECT_EQ(c.style, 5);
    EXPECT_EQ(c.body, 1);
    EXPECT_EQ(c.skin + c.eye + c.clotheId[0][0] + c.color[0][0] + c.clotheId[1][8] + c.faceParam[30] + c.motoClothes, 0);
}

TEST(AvatarConfigurationFields, AStyleOnlyFileSyncsTheSharedSlots)
{
    AvatarConfiguration c;
    c.clotheId[0][0] = 40; // hair, facial hair, eyebrows, glasses: car to bike
    c.color[0][0] = 2;
    c.clotheId[0][1] = 41;
    c.clotheId[0][2] = 42;
    c.clotheId[0][7] = 47;
    c.color[0][7] = 5;
    c.clotheId[1][8] = 58; // the helmet: bike to car
    c.color[1][8] = 6;
    c.clotheId[1][3] = 53; // a top stays per set
    // The file names no clothes at all, so the slots keep what c held and the copying between the
    // sets has to happen regardless of which fields were read.
    std::vector<uint8_t> image = testsupport::WriteAvt({AvtU16("_StyleID", 7)});
    kaStore store;
    LendImage(store, image);
    ASSERT_TRUE(c.ReadFields(store));
    EXPECT_EQ(c.style, 7);
    EXPECT_EQ(c.body + c.skin + c.eye, 0);
    for (int p : {0, 1, 2, 7, 8}) {
        EXPECT_EQ(c.clotheId[0][p], c.clotheId[1][p]) << p;
        EXPECT_EQ(c.color[0][p], c.color[1][p]) << p;
    }
    EXPECT_EQ(c.clotheId[1][0], 40);
    EXPECT_EQ(c.color[1][7], 5);
    EXPECT_EQ(c.clotheId[0][8], 58);
    EXPECT_EQ(c.color[0][8], 6);
    // Part 3 is not shared: the bike top 53 neither reaches the car set nor is wiped by the car
    // set's empty slot.
    EXPECT_EQ(c.clotheId[0][3], AvatarConfiguration::kNoClothe);
    EXPECT_EQ(c.clotheId[1][3], 53);
}

TEST(AvatarConfigurationFields, ReadsEveryNamedFieldAndSkipsStrangers)
{
    // The false argument names the car set and true the bike set. Two entries must be skipped: an
    // unknown field at the top level, and a face field placed in the clothes group.
    std::vector<uint8_t> image = testsupport::WriteAvt({
        AvtU16("_BodyID", 1),
        AvtU16("_SomethingElse", 77),
        AvtU16("_SkinID", 25),
        AvtU16("_EyeID", 9),
        AvtGroup("_ClotheID", {AvtU16(AvtClotheField(false, "TOP"), 497), AvtU16(AvtClotheField(true, "SHOES"), 274),
                               AvtU8(AvtColorField(false, "TOP"), 4), AvtU8(AvtColorField(true, "SHOES"), 11),
                               AvtU16(AvtFaceField("AVATAR_EYES_HEIGHT"), 3)}),
        AvtGroup("_FaceParam", {AvtU8(AvtFaceField("AVATAR_EYES_DEPTH"), 9), AvtU8(AvtFaceField("AVATAR_HEAD_WIDTH"), 15)}),
        AvtU8("_WearMotoClothesOnBike", 1),
    });
    AvatarConfiguration c;
    kaStore store;
    LendImage(store, image);
    ASSERT_TRUE(c.ReadFields(store));
    EXPECT_EQ(c.body, 1);
    EXPECT_EQ(c.skin, 25);
    EXPECT_EQ(c.eye, 9);
    EXPECT_EQ(c.clotheId[0][3], 497);
    EXPECT_EQ(c.color[0][3], 4);
    EXPECT_EQ(c.clotheId[1][6], 274);
    EXPECT_EQ(c.color[1][6], 11);
    EXPECT_EQ(c.faceParam[0], 0); // a face tag among the clothes is not a clothe record
    EXPECT_EQ(c.faceParam[1], 9);
    EXPECT_EQ(c.faceParam[30], 15);
    EXPECT_EQ(c.motoClothes, 1);
    EXPECT_TRUE(c.WearsMotoClothes());

    // Another root tag: refused, nothing changed.
    std::vector<uint8_t> other = testsupport::WriteAvt({AvtU16("_StyleID", 3)}, "Other()");
    kaStore otherStore;
    LendImage(otherStore, other);
    const AvatarConfiguration before = c;
    EXPECT_FALSE(c.ReadFields(otherStore));
    EXPECT_TRUE(c.Equals(before));
    // The first file had no style field, so style is still 0; a 3 here would mean the refused file
    // had been read.
    EXPECT_EQ(c.style, 0);
}

// The flag counts in Equals only while no motorcycle clothes are worn. With them on,
// WearsMotoClothes is true whatever the flag says, and two configurations differing only in the
// flag are equal.
TEST(AvatarConfiguration, MotorcycleClothesDecideHowTheFlagCompares)
{
    EXPECT_TRUE(IsMotoClothe(497) && IsMotoClothe(911) && IsMotoClothe(916) && IsMotoClothe(917));
    EXPECT_FALSE(IsMotoClothe(912) || IsMotoClothe(277));

    AvatarConfiguration a, b;
    b.motoClothes = 1;
    EXPECT_FALSE(a.Equals(b));
    EXPECT_FALSE(a.WearsMotoClothes());
    a.clotheId[0][3] = b.clotheId[0][3] = 497;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(a.WearsMotoClothes());
    // Part 4 is checked as well as part 3: the flags still differ, and 917 there makes them
    // irrelevant again.
    a.clotheId[0][3] = b.clotheId[0][3] = 0;
    a.clotheId[0][4] = b.clotheId[0][4] = 917;
    EXPECT_TRUE(a.Equals(b));
    // Motorcycle clothes excuse only the flag; a differing face parameter still breaks equality.
    b.faceParam[12] = 1;
    EXPECT_FALSE(a.Equals(b));
}
