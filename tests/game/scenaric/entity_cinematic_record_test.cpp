// The cinematic entity's record in each version form, and how it finds its data block in a
// bank by name.
#include "filesystem/bank.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "support/bnk_writer.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::CinematicRecordSpec;
using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;

namespace {

// Writes a cinematic record for one version and reads it back, leaving the entity null when the
// reader refuses it. The name "C_Test" set here is the one the tests expect back as dataName.
struct CinematicRecordRead {
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    CinematicRecordRead(const CinematicRecordSpec& spec, uint32_t version, bool cutLastByte = false)
    {
        service.formatVersion = version;
        EntityRecordSpec record;
        record.name = "C_Test";
        record.typeCode = EntityTypeCode("CINE");
        bytes = testsupport::WriteEntityRecordWith(record, testsupport::WriteCinematicPayload(spec, version), version);
        // Cut after writing, so the content is right in every other way and the reader is told a
        // size one byte too small.
        if (cutLastByte)
            bytes.pop_back();
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
    EntityCinematic* Cinematic() const { return dynamic_cast<EntityCinematic*>(entity.get()); }
};

} // namespace

TEST(EntityCinematicRecord, EachVersionReadsItsOwnFields)
{
    CinematicRecordSpec spec;
    spec.flags = 0x112;
    spec.endMode = 1;
    spec.referenceA = 0xA;
    spec.referenceB = 0xB;
    spec.nearClip = 0.5f;
    spec.farClip = 900.0f;
    spec.musicLeft = 0x11;
    spec.musicRight = 0x12;
    spec.listener = 0x13;
    spec.streamAnchor = 0x14;
    spec.dataReferences = {0xDA7A};
    spec.keys = {1, 2};
    // Only "w" and "whh" are expected to be kept; "other" stands between them to show that an
    // unwanted list is stepped over by its full length.
    spec.namedLists = {{"w", {3, 4}}, {"other", {5, 6}}, {"whh", {7, 8}}};
    // The spec's end mode 1 shows from version 18 on, with 3 standing in before that. The clip
    // distances appear from 9, with -1 in version 8. The listener and anchor are there by 12, the
    // music by 31, and the key lists only in 32.
    struct Case {
        uint32_t version;
        uint32_t endMode;
        float nearClip;
        bool music, listener, anchor, keys;
    } cases[] = {
        {8, 3, -1.0f, false, false, false, false},
        {9, 3, 0.5f, false, false, false, false},
        {12, 3, 0.5f, false, true, true, false},
        {18, 1, 0.5f, false, true, true, false},
        {31, 1, 0.5f, true, true, true, false},
        {32, 1, 0.5f, true, true, true, true},
    };
    for (const Case& c : cases) {
        CinematicRecordRead read(spec, c.version);
        EntityCinematic* cinematic = read.Cinematic();
        ASSERT_NE(cinematic, nullptr) << c.version;
        EXPECT_STREQ(cinematic->GetTypeName(), "SCCinematic");
        EXPECT_EQ(cinematic->recordFlags32, 0x112u);
        EXPECT_EQ(cinematic->endMode, c.endMode) << c.version;
        EXPECT_FLOAT_EQ(cinematic->nearClip, c.nearClip) << c.version;
        // This reference is expected in every version of the table, so it has no column there.
        EXPECT_EQ(LoadReferenceSlot(cinematic->entityReferenceB), 0xBu);
        EXPECT_EQ(cinematic->musicLeftSlot != nullptr, c.music) << c.version;
        EXPECT_EQ(cinematic->listenerSlot != nullptr, c.listener) << c.version;
        EXPECT_EQ(cinematic->streamAnchorSlot != nullptr, c.anchor) << c.version;
        // Version 18 with both presence words 0 reads no legacy references.
        EXPECT_EQ(cinematic->legacyReferences[0], nullptr) << c.version;
        ASSERT_NE(cinematic->dataReferences, nullptr) << c.version;
        EXPECT_EQ(LoadReferenceSlot(ReferenceListSlot(cinematic->dataReferences, 0)), 0xDA7Au) << c.version;
        // Slot 0 holds the record's own keys, slot 1 the list named "w" and slot 2 the one named
        // "whh".
        EXPECT_EQ(cinematic->keyLists[0] != nullptr, c.keys) << c.version;
        if (c.keys) {
            // One count serves the lists, each of which has two keys in this spec.
            EXPECT_EQ(cinematic->keyCount, 2u);
            // "other" is skipped whole: "whh" after it still reads.
            EXPECT_EQ(LoadReferenceSlot(cinematic->keyLists[1]), 3u);
            EXPECT_EQ(LoadReferenceSlot(cinematic->keyLists[2]), 7u);
        }
        // The name is kept whole, prefix included; dropping "C_" is left to the data lookup.
        EXPECT_EQ(cinematic->dataName, "C_Test");
        // One byte short is refused.
        EXPECT_EQ(CinematicRecordRead(spec, c.version, true).entity, nullptr) << c.version;
    }
    // Legacy references of the versions before 19, each after its presence word.
    {
        CinematicRecordSpec legacy = spec;
        // Only the second legacy reference is set, so the first has a presence word of 0 and no
        // key. The anchor checked below still reads 0x14, which shows that the reader kept its
        // place.
        legacy.legacy[1] = 0x1E;
        CinematicRecordRead read(legacy, 15);
        ASSERT_NE(read.Cinematic(), nullptr);
        EXPECT_EQ(read.Cinematic()->legacyReferences[0], nullptr);
        ASSERT_NE(read.Cinematic()->legacyReferences[1], nullptr);
        EXPECT_EQ(LoadReferenceSlot(read.Cinematic()->legacyReferences[1]), 0x1Eu);
        EXPECT_EQ(LoadReferenceSlot(read.Cinematic()->streamAnchorSlot), 0x14u);
    }

    // No keys: no key list is kept, the named lists hold none either.
    CinematicRecordSpec empty = spec;
    // Version 32 is used because it is the one in the table that stores keys. Empty lists must
    // come back as null pointers, not as lists of length 0.
    empty.keys.clear();
    empty.namedLists = {{"w", {}}};
    CinematicRecordRead none(empty, 32);
    ASSERT_NE(none.Cinematic(), nullptr);
    for (const uint8_t* list : none.Cinematic()->keyLists)
        EXPECT_EQ(list, nullptr);
}

TEST(EntityCinematicRecord, DataIsFoundByTheEndOfItsFileBaseName)
{
    const std::vector<uint8_t> cin = {'C', 'I', 'N', '!', 1, 2, 3, 4};
    // Differs from the valid data in its first byte only, so the "CIN!" mark alone decides.
    const std::vector<uint8_t> notCin = {'X', 'I', 'N', '!', 1, 2, 3, 4};
    // The order matters. "C_Test" becomes "Test", which ends the base names of entries 0, 1 and 3.
    // Entry 0 lacks the mark, and of the other two the earlier one, intro_test.cin, is expected.
    // The paths also mix both kinds of slash.
    std::vector<testsupport::BnkEntrySpec> entries(4);
    entries[0].path = "cine\\other_test.txt";
    entries[0].data = notCin;
    entries[1].path = "cine\\intro_test.cin";
    entries[1].data = cin;
    entries[2].path = "cine/C_X.cin";
    entries[2].data = cin;
    entries[3].path = "cine/c_test.cin";
    entries[3].data = cin;
    std::vector<uint8_t> image = testsupport::WriteBnk(entries);
    BankData bank;
    ASSERT_EQ(bank.Parse(image.data(), uint32_t(image.size())), BankData::kOk);
    struct Case {
        const char* name;
        const char* found; // null: none
    } cases[] = {
        {"C_Test", "intro_test.cin"}, // prefix dropped, any letter case
        {"c_test", "c_test.cin"},     // a lower-case c keeps its prefix
        {"C_", nullptr},              // two characters keep theirs
        {"C_X", "C_X.cin"},           // "X" ends the base name "C_X"
        {"OTHER_TEST", nullptr},      // data without "CIN!"
    };
    for (const Case& c : cases) {
        BankEntry entry;
        const bool found = EntityCinematic::LocateCinematicData(bank, c.name, entry);
        EXPECT_EQ(found, c.found != nullptr) << c.name;
        // Also tests c.found, so a wrong hit is reported above without building a string from
        // null.
        if (found && c.found) {
            const std::string leaf = c.found;
            // The subtraction below is unsigned and would wrap for a shorter name. Only the end is
            // compared, as the entry's name may include its folder.
            ASSERT_GE(entry.name.size(), leaf.size()) << c.name;
            EXPECT_EQ(entry.name.substr(entry.name.size() - leaf.size()), leaf) << c.name;
        }
    }
}
