/*
 * Checks the avatar part records, the pools that hold them and the cursors that walk them. Most
 * tests write clothe rows into a database, build the lists from it, then reach the records by list
 * index or through a cursor filtering on gender, slot, vehicle, brand or ownership. Rows must be
 * in place before the build, and a clothe record goes on reading its texts from its row
 * afterwards. Owned colours are kept apart from both, as bits in the player data. The last tests
 * need no database: they check the built-in tables and the limits of a bare pool.
 */
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "game/avatar/avatar_cursors.h"
#include "game/avatar/avatar_parts.h"
#include "player_data/gs_player_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives a row that converts without trouble, so a test changes only the fields it is about. The
// brand may be null, which stands for a row without one.
ClotheRow PartsRow(uint16_t id, const char* slot, const char* gender, const char* vehicle, const char* brand = "TORVEL")
{
    ClotheRow row;
    row.flags = ClotheRow::kFlagValid;
    row.id = id;
    row.name = "M_SHIRT";
    row.brand = brand;
    row.slot = slot;
    row.gender = gender;
    row.vehicle = vehicle;
    row.length = "SHORT_CLOTHE";
    row.size = "Large";
    row.price = 250;
    row.displayText = "SHIRT";
    row.colourCount = 4;
    return row;
}

// A database holding typed clothe rows, and the clothes list built from them.
class AvatarClothesList : public testing::Test {
protected:
    // The rows go in first because Build reads them as they are at that moment. It takes no
    // argument and finds the database by itself.
    void Fill(std::vector<ClotheRow> rows)
    {
        db.clotheRows = std::move(rows);
        lists.Build();
    }
    // The ids a cursor stops on, from Reset to its end.
    static std::vector<int> Walk(AvatarPartCursor& cursor)
    {
        // The guard stops the walk after 64 stops, since a wrapping cursor that has a match never
        // reaches an end. A stop without a record is listed as -1, so it shows up in the
        // comparison instead of crashing.
        std::vector<int> ids;
        cursor.Reset();
        for (int guard = 0; !cursor.IsAtEnd() && guard < 64; ++guard, cursor.Next())
            ids.push_back(cursor.Current() ? cursor.Current()->id : -1);
        return ids;
    }

    // Declared before the lists, so the database is there first and is destroyed after them.
    GSDatabase db;
    AvatarPartLists lists;
};

} // namespace

TEST(AvatarClothePart, ReadsItsDatabaseRowTexts)
{
    struct Case {
        const char* slot;
        const char* gender;
        const char* vehicle;
        const char* length;
        const char* size;
        // Texts are matched with their case: "Male" gives gender 0 but "male" gives 2, the value
        // for an unknown or null text. The other fallbacks are 9 for the slot, 3 for the vehicle,
        // 3 for the length and 2 for the size. PART_BOTH shares slot 3 with the tops and is told
        // apart by the dress flag.
        int32_t wantSlot, wantGender, wantVehicle, wantLength, wantSize;
        bool dress, common;
    } cases[] = {
        {"PART_BOTH", "Female", "Bike", "LONG_CLOTHE", "Small", 3, 1, 1, 0, 0, true, false},
        {"PART_HAIR", "Male", "Car", "SHORT_CLOTHE", "Large", 0, 0, 0, 1, 1, false, true},
        {"PART_HANDS", "male", "Mixte", "NO_LENGHT", "large", 5, 2, 2, 2, 2, false, true},
        {"PART_SHOES", nullptr, "car", nullptr, nullptr, 6, 2, 3, 3, 2, false, false},
        {"PART_HELMET", "Male", "Bike", "", "", 8, 0, 1, 3, 2, false, true},
        {"PART_TOPS", "Male", "Car", "", "", 9, 0, 0, 3, 2, false, false},
    };
    for (const Case& c : cases) {
        ClotheRow row = PartsRow(77, c.slot, c.gender, c.vehicle);
        row.length = c.length;
        row.size = c.size;
        AvatarClothePart part;
        // Row index 12 and id 77 differ on purpose: swapping the two would fail the checks below.
        ASSERT_TRUE(AvatarClothePart::FromDatabaseRow(12, row, part)) << c.slot;
        EXPECT_EQ(part.slot, c.wantSlot) << c.slot;
        EXPECT_EQ(part.gender, c.wantGender) << c.slot;
        EXPECT_EQ(part.vehicle, c.wantVehicle) << c.slot;
        EXPECT_EQ(part.length, c.wantLength) << c.slot;
        EXPECT_EQ(part.size, c.wantSize) << c.slot;
        EXPECT_EQ(part.dress, c.dress) << c.slot;
        EXPECT_EQ(part.IsInCommonBank(), c.common) << c.slot;
        EXPECT_EQ(part.id, 77);
        EXPECT_EQ(part.row, 12);
        EXPECT_EQ(part.price, 250);
    }
    ClotheRow unused = PartsRow(3, "PART_TOP", "Male", "Car");
    unused.flags = 2;
    AvatarClothePart part;
    EXPECT_FALSE(AvatarClothePart::FromDatabaseRow(0, unused, part));
    // A refused row leaves the part without a row, which is written -1.
    EXPECT_EQ(part.row, -1);
}

TEST_F(AvatarClothesList, ClotheCursorsStopOnTheirSlotGenderAndVehicle)
{
    // The seven rows differ from the first in one or two fields each. PART_JACKET and Scooter are
    // texts the conversion does not know.
    Fill({PartsRow(10, "PART_TOP", "Male", "Car"), PartsRow(11, "PART_TOP", "Male", "Bike"),
          PartsRow(12, "PART_TOP", "Female", "Car"), PartsRow(13, "PART_TOP", "Male", "Mixte"),
          PartsRow(14, "PART_JACKET", "Male", "Car"), PartsRow(15, "PART_BOTTOM", "Male", "Car"),
          PartsRow(16, "PART_TOP", "Male", "Scooter")});
    ASSERT_EQ(lists.clothes.Count(), 7);
    // A clothe for both vehicles passes either filter: vehicle 0 stops on 10 (Car) and 13 (Mixte),
    // vehicle 1 on 11 (Bike) and 13. Id 16, whose vehicle is unknown, comes up only under vehicle
    // 2.
    struct Case {
        int32_t gender, slot, vehicle;
        std::vector<int> ids;
    } cases[] = {
        {0, 3, 2, {10, 11, 13, 16}}, // vehicle 2 takes every vehicle, even one not given
        {0, 3, 0, {10, 13}},
        {0, 3, 1, {11, 13}},
        {1, 3, 2, {12}},
        {0, 4, 0, {15}},
    };
    for (const Case& c : cases) {
        AvatarClotheCursor cursor(lists.clothes, c.gender, c.slot, c.vehicle);
        EXPECT_EQ(Walk(cursor), c.ids) << c.slot << " " << c.vehicle;
    }
    for (int32_t slot = 0; slot < 9; ++slot) {
        AvatarClotheCursor cursor(lists.clothes, 0, slot, 2);
        for (int id : Walk(cursor))
            EXPECT_NE(id, 14) << slot; // the unknown slot text is slot 9
    }
}

TEST_F(AvatarClothesList, WrappingCursorsComeRoundAndPlainOnesEnd)
{
    Fill({PartsRow(20, "PART_SHOES", "Male", "Car"), PartsRow(21, "PART_TOP", "Male", "Car"),
          PartsRow(22, "PART_SHOES", "Male", "Car"), PartsRow(23, "PART_SHOES", "Female", "Car"),
          PartsRow(24, "PART_SHOES", "Male", "Car"), PartsRow(25, "PART_TOP", "Male", "Car")});
    // The filter is gender 0, slot 6, vehicle 0, which fits the rows at 0, 2 and 4. The cursors'
    // first, last and current are list indices, not clothe ids.
    AvatarWrappingClotheCursor wrapping(lists.clothes, 0, 6, 0);
    wrapping.Reset();
    EXPECT_EQ(wrapping.first, 0);
    EXPECT_EQ(wrapping.last, 4);
    wrapping.Next();
    EXPECT_EQ(wrapping.current, 2);
    wrapping.Next();
    EXPECT_EQ(wrapping.current, 4);
    EXPECT_FALSE(wrapping.IsAtEnd());
    wrapping.Next();
    EXPECT_EQ(wrapping.current, 0);
    wrapping.Previous();
    EXPECT_EQ(wrapping.current, 4);
    wrapping.Previous();
    EXPECT_EQ(wrapping.current, 2);

    AvatarClotheCursor plain(lists.clothes, 0, 6, 0);
    plain.Reset();
    plain.Previous();
    EXPECT_EQ(plain.current, 0); // nothing before the first
    plain.Next();
    plain.Next();
    EXPECT_EQ(plain.current, 4);
    plain.Next();
    // The end is one past the last match, not the list's count: index 5 still holds a row, the top
    // with id 25. Callers have to ask IsAtEnd rather than compare with Count.
    EXPECT_EQ(plain.current, 5);
    EXPECT_TRUE(plain.IsAtEnd());

    AvatarWrappingGenderCursor women(lists.clothes, 1);
    women.Reset();
    women.Next();
    // Only index 3 is of gender 1, so Next goes round the list and lands on the same record.
    EXPECT_EQ(women.current, 3);

    // Seek: a listed id outside the filter is not found; wrapping cursors give up too.
    EXPECT_TRUE(plain.Seek(22));
    // The cursor stood at its end before this seek, so the search covers the whole list and not
    // just what follows the current position.
    EXPECT_EQ(plain.current, 2);
    EXPECT_FALSE(plain.Seek(21));
    EXPECT_FALSE(plain.Seek(23));
    EXPECT_TRUE(wrapping.Seek(24));
    EXPECT_FALSE(wrapping.Seek(25));
    AvatarGenericCursor all(lists.clothes);
    all.Reset();
    EXPECT_TRUE(all.Seek(25));
    EXPECT_EQ(all.current, 5);
    EXPECT_FALSE(all.Seek(99));

    // No row is a female one of slot 0. Without a match both bounds are -1 and there is no current
    // record.
    AvatarClotheCursor none(lists.clothes, 1, 0, 0);
    none.Reset();
    EXPECT_EQ(none.first, -1);
    EXPECT_EQ(none.last, -1);
    EXPECT_EQ(none.Current(), nullptr);
    EXPECT_FALSE(none.Seek(20));
    // A pool that was never given a capacity must also be walkable: the cursor starts at its end.
    PartPool empty;
    AvatarGenericCursor nothing(empty);
    nothing.Reset();
    EXPECT_FALSE(nothing.Seek(0));
    EXPECT_TRUE(nothing.IsAtEnd());
}

TEST_F(AvatarClothesList, ClothesReadBrandNamesAndFoldersFromTheirRows)
{
    Fill({PartsRow(30, "PART_HAIR", "Male", "Mixte", "VODE"), PartsRow(31, "PART_TOP", "Male", "Car", "VODE"),
          PartsRow(32, "PART_TOP", "Male", "Car", "TORVEL"), PartsRow(33, "PART_TOP", "Male", "Car", nullptr)});
    const auto* hair = static_cast<const AvatarClothePart*>(lists.clothes.At(0));
    const auto* top = static_cast<const AvatarClothePart*>(lists.clothes.At(1));
    // Hair lies in the common bank, so its brand name is the fixed COMMON and the row's own brand
    // serves as the subfolder.
    EXPECT_STREQ(hair->GetBrandName(), "COMMON");
    EXPECT_STREQ(hair->GetSubFolder(), "VODE");
    EXPECT_STREQ(top->GetBrandName(), "VODE");
    EXPECT_STREQ(top->GetMeshName(), "M_SHIRT");
    EXPECT_STREQ(top->GetBankName(), "M_SHIRT");
    EXPECT_STREQ(top->GetFolder(), "CLOTHES");
    EXPECT_STREQ(top->GetDisplayName(), "SHIRT");
    EXPECT_EQ(top->GetColourCount(), 4);
    EXPECT_EQ(top->GetNameKey(), ComputeNameKey("M_SHIRT"));

    // Index 0 has the brand but is hair, 2 has another brand and 3 has none, which leaves index 1
    // as first and last. The brand is compared with its case, so "vode" finds nothing.
    AvatarBrandClotheCursor vode(lists.clothes, 0, 3, 0, "VODE");
    vode.Reset();
    EXPECT_EQ(vode.first, 1);
    EXPECT_EQ(vode.last, 1);
    AvatarBrandClotheCursor lower(lists.clothes, 0, 3, 0, "vode");
    lower.Reset();
    EXPECT_EQ(lower.first, -1);

    std::string path;
    EXPECT_TRUE(BuildClotheBankPath(*top, path));
    EXPECT_EQ(path, "Avatar/CLOTHES/VODE/M_SHIRT.bnk");

    // A row gone (or the database): the record reads nothing.
    db.clotheRows[1].flags = 0;
    // The record keeps its row's index and looks the row up on each call, so clearing the flag
    // after the build takes effect at once. Callers must be ready for null texts and a zero key.
    EXPECT_EQ(top->GetBrandName(), nullptr);
    EXPECT_EQ(top->GetMeshName(), nullptr);
    EXPECT_EQ(top->GetNameKey(), 0u);
    EXPECT_FALSE(BuildClotheBankPath(*top, path));
    // A failed build empties the string, so the path of the earlier success cannot be used by
    // mistake.
    EXPECT_EQ(path, "");
}

TEST_F(AvatarClothesList, AClotheBankNameThatStepsOutOfItsFolderNamesNoBank)
{
    // Brands and names pair up by index. Row 0 has only a bad brand, and row 5, added below, only
    // a bad name, so both texts have to be checked. Row 4 is the one that gets a path.
    const char* brands[] = {"../SYSTEM", "A/B", "A\\B", "..", "OK"};
    const char* names[] = {"M_SHIRT", "..\\..\\x", "a/b", "M..X", "M_SHIRT"};
    std::vector<ClotheRow> rows;
    for (int i = 0; i < 5; ++i) {
        ClotheRow row = PartsRow(uint16_t(40 + i), "PART_TOP", "Male", "Car", brands[i]);
        row.name = names[i];
        rows.push_back(row);
    }
    rows.push_back(PartsRow(45, "PART_TOP", "Male", "Car", "TORVEL"));
    rows.back().name = "..";
    Fill(rows);
    std::string path;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(BuildClotheBankPath(*lists.clothes.At(i), path), i == 4) << i;
}

TEST_F(AvatarClothesList, OwnedColoursLiveInTheWardrobeWordsOfTheirIds)
{
    // The ids sit around the wardrobe's limit: 2048 has the last of the 2,049 words, 2049 is the
    // first without one. Id 8 has a word but is never given a colour.
    Fill({PartsRow(7, "PART_TOP", "Male", "Car"), PartsRow(2048, "PART_TOP", "Male", "Car"),
          PartsRow(2049, "PART_TOP", "Male", "Car"), PartsRow(4095, "PART_TOP", "Male", "Car"),
          PartsRow(8, "PART_TOP", "Male", "Car")});
    // Takes a list index, not an id: part(1) is clothe 2048.
    auto part = [&](int i) { return static_cast<AvatarClothePart*>(lists.clothes.At(i)); };
    // Without a career nothing is owned, nothing is set.
    part(0)->SetColourOwned(3);
    EXPECT_FALSE(part(0)->IsColourOwned(3));

    GSPlayerData player;
    AvatarSection& section = player.GetAvatarSection();
    // Copies the whole section, not just the block, so that a write landing in a neighbouring
    // field would show too.
    const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(&section),
                                      reinterpret_cast<const uint8_t*>(&section) + sizeof section);
    part(0)->SetColourOwned(19); // colour taken modulo 16
    EXPECT_TRUE(part(0)->IsColourOwned(3));
    // Only the setter wraps the colour: 19 was stored as 19 - 16 = 3, yet asking for 19 answers
    // no.
    EXPECT_FALSE(part(0)->IsColourOwned(19));
    EXPECT_FALSE(part(0)->IsColourOwned(2));
    // Each id has a 16-bit word at byte id * 2, low byte first. Id 7 is at bytes 14 and 15, and
    // colour 3 is the bit worth 8.
    EXPECT_EQ(section.block[14] | section.block[15] << 8, 1 << 3);
    part(1)->SetColourOwned(15);
    EXPECT_TRUE(part(1)->IsAnyColourOwned());
    // Id 2048 starts at byte 4096. Colour 15 is the top bit of the word, so it falls in the high
    // byte, 4097, as 0x80.
    EXPECT_EQ(section.block[4097], 0x80);

    // Ids past the wardrobe's 2,049 words own and set nothing.
    std::vector<uint8_t> after(reinterpret_cast<const uint8_t*>(&section),
                               reinterpret_cast<const uint8_t*>(&section) + sizeof section);
    part(2)->SetColourOwned(1);
    part(3)->SetColourOwned(1);
    EXPECT_FALSE(part(2)->IsAnyColourOwned() || part(3)->IsColourOwned(1));
    EXPECT_EQ(std::memcmp(after.data(), &section, sizeof section), 0);
    EXPECT_EQ(section.length, 0u); // the block's length as a save gave it: none was read
    EXPECT_NE(before, after);

    AvatarOwnedClotheCursor owned(lists.clothes, 0, 3, 0);
    // One owned colour is enough to be listed. Id 8 owns none, and 2049 and 4095 cannot own any.
    EXPECT_EQ(Walk(owned), (std::vector<int>{7, 2048}));
}

TEST(AvatarPartLists, BuildTheBuiltInTables)
{
    AvatarPartLists lists;
    lists.Build(); // no database: no clothes
    EXPECT_EQ(lists.clothes.Count(), 0);
    ASSERT_EQ(lists.defaults.Count(), 26);
    const auto* tank = static_cast<const AvatarDefaultPart*>(lists.defaults.At(17));
    // The id is not the list position: index 17 holds id 84 and index 8 holds id 273.
    EXPECT_EQ(tank->id, 84);
    EXPECT_EQ(tank->gender, 1);
    EXPECT_EQ(tank->slot, 3);
    EXPECT_EQ(tank->length, 1);
    EXPECT_STREQ(tank->GetMeshName(), "W_TANK_TORVEL");
    EXPECT_STREQ(tank->GetBankName(), "W_TANK_TORVEL");
    EXPECT_STREQ(tank->GetSubFolder(), "TORVEL");
    EXPECT_FALSE(tank->IsInCommonBank());
    // Built-in parts come from no database row.
    EXPECT_EQ(tank->row, -1);
    const auto* helmet = static_cast<const AvatarDefaultPart*>(lists.defaults.At(8));
    EXPECT_EQ(helmet->id, 273);
    EXPECT_TRUE(helmet->IsInCommonBank());

    ASSERT_EQ(lists.styles.Count(), 12);
    const uint32_t nameIds[] = {54575823, 62575823, 53675823, 55675823};
    // The samples lie on both sides of index 8, from which the styles are of gender 1.
    const int styleIds[] = {0, 8, 9, 11};
    for (int i = 0; i < 4; ++i) {
        const auto* style = static_cast<const AvatarStylePart*>(lists.styles.At(styleIds[i]));
        EXPECT_EQ(style->nameId, nameIds[i]) << styleIds[i];
        EXPECT_EQ(style->gender, styleIds[i] < 8 ? 0 : 1);
    }

    ASSERT_EQ(lists.skins.Count(), 40);
    const auto* pale = static_cast<const AvatarSkinPart*>(lists.skins.At(39));
    EXPECT_EQ(pale->id, 39);
    EXPECT_EQ(pale->gender, 1);
    // 0.05263158 is 1/19, so step 19 brings t to about 0.86. The first tone value is the mean of t
    // and its square, about 0.80, and the fourth the mean of t and its root, about 0.89.
    const float t = 19 * 0.05263158f * 0.86f;
    EXPECT_FLOAT_EQ(pale->tone[0], (t * t + t) * 0.5f);
    EXPECT_FLOAT_EQ(pale->tone[1], t);
    EXPECT_FLOAT_EQ(pale->tone[3], (std::sqrt(t) + t) * 0.5f);

    ASSERT_EQ(lists.belts.Count(), 24);
    const auto* belt = static_cast<const AvatarBeltPart*>(lists.belts.At(16));
    EXPECT_EQ(belt->gender, 0);
    EXPECT_EQ(belt->side, 0);
    EXPECT_EQ(belt->kind, 1);
    EXPECT_EQ(belt->slot, 9);
    // The key comes from the belt's own name, not from the bank name, DEFAULT_BELTS.
    EXPECT_EQ(belt->GetNameKey(), ComputeNameKey("M_BELT_3SD_COMMON"));
    EXPECT_STREQ(belt->GetBankName(), "DEFAULT_BELTS");
    EXPECT_STREQ(belt->GetSubFolder(), "BELTS");
    EXPECT_TRUE(belt->IsInCommonBank());

    ASSERT_EQ(lists.eyes.Count(), 16);
    // The two halves of the ids alternate: an even position 2n holds id n and the next one n + 8,
    // so position 7 holds 3 + 8 = 11.
    const int eyeIds[] = {0, 8, 1, 9, 2, 10};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lists.eyes.At(i)->id, eyeIds[i]) << i;
    const auto* eye = static_cast<const AvatarEyePart*>(lists.eyes.At(7)); // id 11: i = 1, second name
    EXPECT_EQ(eye->nameId, 58859u);
    EXPECT_EQ(eye->gender, 1);
    EXPECT_FLOAT_EQ(eye->atlas[0], 0.25f);
    EXPECT_FLOAT_EQ(eye->atlas[1], 0.5f);

    ASSERT_EQ(lists.bodies.Count(), 2);
    EXPECT_STREQ(lists.bodies.At(1)->GetMeshName(), "WOMAN_BODY");
    // This list starts with gender 1 while the woman is second in bodies, so an index into one
    // must not be used for the other.
    EXPECT_EQ(lists.lodBodies.At(0)->gender, 1);
    // Bodies have no bank name, and the null has to be handled.
    EXPECT_EQ(lists.bodies.At(0)->GetBankName(), nullptr);
    EXPECT_TRUE(IsEmptyClotheMesh("NO_MESH") && IsEmptyClotheMesh("W_NO_GLASSES"));
    // The whole name must match: a trailing underscore is enough to make it an ordinary mesh, and
    // so is a null name.
    EXPECT_FALSE(IsEmptyClotheMesh("M_NO_GLASSES_") || IsEmptyClotheMesh(nullptr));
}

TEST(PartPool, RefusesElementsBeyondItsCapacity)
{
    PartPool pool;
    // Before Init there is no room, and Allocate answers null.
    EXPECT_EQ(pool.Allocate(), nullptr);
    pool.Init<AvatarStylePart>(2);
    AvatarDBEntry* a = pool.Allocate();
    AvatarDBEntry* b = pool.Allocate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.At(1), b);
    EXPECT_EQ(pool.At(2), nullptr);
    pool.Reset();
    // Reset hands out the same elements again from the first, so a pointer kept from before it now
    // points to a reused element.
    EXPECT_EQ(pool.Allocate(), a); // elements never move
    // A pool already in use can be set up again, even with no room at all.
    pool.Init<AvatarStylePart>(0);
    EXPECT_EQ(pool.Capacity(), 0);
    EXPECT_EQ(pool.Allocate(), nullptr);
}
