// Entity records and tables: names and their padding, the header length by bank version,
// the base payload by version, the factory's codes, records that do not fit their element,
// the plain path, scenery and sound records, and the in-place references.
#include "core/record_cursor.h"
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/scenario_bank_writer.h"
#include "support/binary_array_writer.h"
#include "support/byte_writer.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;
using testsupport::WriteArrayObject;
using testsupport::WriteEntityRecord;

namespace {

// The scenario service with the version of the bank being read.
struct RecordsVersion {
    // The record readers are passed no version and take it from the service, so one of these has
    // to be alive, with the right version, before a record is read.
    GSScenaric service;
    explicit RecordsVersion(uint32_t version) { service.formatVersion = version; }
};

// The entity keeps pointers into the record's bytes, so both live together. The bytes are declared
// first and are therefore destroyed after the entity.
struct RecordsEntity {
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    explicit RecordsEntity(std::vector<uint8_t> record) : bytes(std::move(record))
    {
        // A refused record gives null here, which is why the tests check the entity before they
        // use it.
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
};

// A table of records read as the bank reads it.
struct RecordsTable {
    // The elements point into this block as well, so it has to live as long as the table.
    std::vector<uint8_t> block;
    SerializedEntity table;
    bool ok = false;
    explicit RecordsTable(const std::vector<std::vector<uint8_t>>& records, const std::vector<uint64_t>& keys = {})
        : block(WriteArrayObject(records, keys))
    {
        BinaryArrayReader reader(block.data(), block.size());
        // This tells whether the table as a whole was read. A refused record does not make it
        // false; it only leaves a null element.
        ok = table.Read(reader, nullptr);
    }
    ~RecordsTable()
    {
        // The table holds untyped pointers and does not delete the entities in this fixture's
        // place, so they are cast back to their base first. Deleting the null of a refused record
        // does nothing.
        for (void* e : table.elements)
            delete static_cast<Entity*>(e);
    }
};

} // namespace

TEST(EntityRecords, NamesPadToFourBytesAndTheHeaderLengthFollowsTheVersion)
{
    // The name takes its letters plus the closing zero, rounded up to 4 bytes: "ab" needs 3 and
    // takes 4, "abc" fills 4 exactly, and "abcd" needs 5 and takes 8.
    struct Case {
        const char* name;
        size_t headerAt;
    } names[] = {{"ab", 4}, {"abc", 4}, {"abcd", 8}};
    for (const Case& c : names) {
        RecordsVersion version(4);
        EntityRecordSpec spec;
        spec.name = c.name;
        RecordsEntity read(WriteEntityRecord(spec, 4));
        ASSERT_NE(read.entity, nullptr) << c.name;
        // Comparing addresses rather than contents shows that the header is used in place, not
        // copied out of the bytes.
        EXPECT_EQ(read.entity->record, read.bytes.data() + c.headerAt) << c.name;
        EXPECT_EQ(read.entity->name, c.name);
    }
    // The node's physics description follows the node flag right after the header.
    for (uint32_t v : {4u, 5u}) {
        RecordsVersion at(v);
        EntityRecordSpec spec;
        spec.name = "abc";
        // A node flag of 0 means that a node follows; other values mean there is none.
        spec.nodeFlag = 0;
        RecordsEntity read(WriteEntityRecord(spec, v));
        ASSERT_NE(read.entity, nullptr);
        ASSERT_NE(read.entity->entityNode, nullptr);
        // The name takes 4 bytes, the header 52 before version 5 and 56 from then on, and the flag
        // another 4. The description thus starts at byte 60 in version 4 and at byte 64 in version
        // 5.
        EXPECT_EQ(read.entity->entityNode->physicsDescription, read.bytes.data() + 4 + (v < 5 ? 52 : 56) + 4) << v;
    }
}

TEST(EntityRecords, BasePayloadByVersion)
{
    // Each version is a step at which the payload grows: version 1 has neither part, 17 reads the
    // node but not yet the sound reference, and 18 reads both.
    struct Case {
        uint32_t version;
        bool node, sound;
    } cases[] = {{1, false, false}, {17, true, false}, {18, true, true}};
    for (const Case& c : cases) {
        RecordsVersion version(c.version);
        EntityRecordSpec spec;
        spec.nodeFlag = 0;
        spec.soundKey = 0x77;
        std::vector<uint8_t> bytes = WriteEntityRecord(spec, c.version);
        if (c.version == 1)
            bytes.resize(bytes.size() + 4, 0); // a zero that version 1 does not take for a node flag
        RecordsEntity read(bytes);
        ASSERT_NE(read.entity, nullptr) << c.version;
        EXPECT_EQ(read.entity->entityNode != nullptr, c.node) << c.version;
        EXPECT_EQ(read.entity->soundReference != nullptr, c.sound) << c.version;
        if (c.sound) {
            EXPECT_EQ(LoadReferenceSlot(read.entity->soundReference), 0x77u);
        }
    }
    // A non-zero node flag reads nothing more for the node.
    RecordsVersion version(18);
    EntityRecordSpec spec;
    // The sound key comes straight after the flag when there is no node. Reading 0x99 back shows
    // that no bytes were skipped or taken for a node.
    spec.nodeFlag = 5;
    spec.soundKey = 0x99;
    RecordsEntity read(WriteEntityRecord(spec, 18));
    ASSERT_NE(read.entity, nullptr);
    EXPECT_EQ(read.entity->entityNode, nullptr);
    EXPECT_EQ(LoadReferenceSlot(read.entity->soundReference), 0x99u);
}

TEST(EntityRecords, FactoryCodes)
{
    // Two codes lead to the same Actor type, so a code cannot be worked out from the type name.
    struct Case {
        uint32_t code;
        const char* typeName; // null: unknown
    } cases[] = {{0x5F454E54, "Entity"},        {EntityCode::kACTS, "Actor"}, {EntityCode::k_ACT, "Actor"},
                 {EntityCode::k321G, "321GoData"}, {EntityCode::kZONE, "Zone"},  {0x12345678, nullptr}};
    for (const Case& c : cases) {
        // The caller owns what the factory creates. The first and third arguments can be null for
        // a creation.
        std::unique_ptr<Entity> e(EntityFactory::Dispatch(nullptr, c.code, nullptr, EntityFactory::kCreate));
        if (!c.typeName) {
            EXPECT_EQ(e, nullptr) << std::hex << c.code;
            continue;
        }
        ASSERT_NE(e, nullptr) << std::hex << c.code;
        EXPECT_STREQ(e->GetTypeName(), c.typeName);
        // Every type starts with the name "Entity" and state 7 until a record fills it in, the
        // actor and the zone included.
        EXPECT_EQ(e->name, "Entity");
        EXPECT_EQ(e->state, 7u);
    }
    // Destroying nothing is allowed and returns null.
    EXPECT_EQ(EntityFactory::Dispatch(nullptr, 0, nullptr, EntityFactory::kDestroy), nullptr);
}

TEST(EntityRecords, UnknownAndCutRecordsAreNullAndTheNextReads)
{
    RecordsVersion version(18);
    EntityRecordSpec unknown;
    unknown.name = "Mystery";
    unknown.typeCode = EntityTypeCode("QQQQ");
    EntityRecordSpec good;
    good.name = "Second";
    EntityRecordSpec cut;
    cut.name = "CutShort";
    cut.nodeFlag = 0;
    std::vector<uint8_t> cutBytes = WriteEntityRecord(cut, 18);
    cutBytes.resize(cutBytes.size() - 12); // the physics description and sound key run past it
    std::vector<uint8_t> cutHeader = WriteEntityRecord(cut, 18);
    // The name takes 12 bytes and the version 18 header 56, so a record of 30 bytes ends inside
    // the header. The record cut before it has a whole header and ends in its payload.
    cutHeader.resize(30);
    // Four letters and no closing zero: a reader that looked for the end of the name without a
    // limit would run into the next record.
    std::vector<uint8_t> noNul = {'a', 'b', 'c', 'd'};

    // The log has to be listening before the table is read, since the refusals are written during
    // the read.
    LogLines log;
    RecordsTable t({WriteEntityRecord(unknown, 18), cutBytes, cutHeader, noNul, WriteEntityRecord(good, 18)});
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.table.elements.size(), 5u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(t.table.GetEntity(i), nullptr) << i;
    // The good record comes last, so it is found only if each of the four failures before it
    // leaves the reader at the start of the next element.
    ASSERT_NE(t.table.GetEntity(4), nullptr);
    EXPECT_EQ(t.table.GetEntity(4)->name, "Second");
    // Both cut records carry this name, hence 2. The record without a name end is reported with
    // its own text, because there is no name to print.
    EXPECT_EQ(log.Count("Entity record 'CutShort' refused"), 2);
    EXPECT_EQ(log.Count("its name does not end inside"), 1);
}

TEST(EntityRecords, ActorCountsThatDoNotFitAreRefused)
{
    RecordsVersion version(24);
    EntityRecordSpec spec;
    spec.typeCode = EntityTypeCode("ACTS");
    spec.name = "Crate";
    testsupport::ActorPayloadSpec fits;
    fits.skeletonKeys = {0x51};
    testsupport::ActorPayloadSpec tooMany = fits;
    // At 8 bytes for a key this count asks for 2^32 bytes, which is 0 in 32-bit arithmetic. A size
    // check done in 32 bits would let it pass, so the count has to be tested against the bytes
    // that are left.
    tooMany.skeletonCountOverride = 0x20000000;
    LogLines log;
    RecordsTable t({testsupport::WriteActorRecord(spec, fits, 24), testsupport::WriteActorRecord(spec, tooMany, 24),
                    testsupport::WriteActorRecord(spec, fits, 24)});
    ASSERT_TRUE(t.ok);
    auto* first = dynamic_cast<EntityActor*>(t.table.GetEntity(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->skeletonKeyCount, 1u);
    EXPECT_EQ(t.table.GetEntity(1), nullptr);
    // The same record as the first one, placed after the refused one, shows that reading goes on
    // from the element's end and not from where the refusal stopped.
    EXPECT_NE(t.table.GetEntity(2), nullptr);
    EXPECT_EQ(log.Count("Entity record 'Crate' refused"), 1);
}

TEST(EntityTables, EmptyTableIsSkippedByItsLengthAndKeysFindElements)
{
    RecordsVersion version(18);
    std::vector<uint8_t> bytes = WriteArrayObject({});
    // Taken before the second table is appended, as this is where the reader has to stand once the
    // empty table is behind it.
    const size_t firstLength = bytes.size();
    EntityRecordSpec spec;
    spec.name = "Keyed";
    const std::vector<uint8_t> second = WriteArrayObject({WriteEntityRecord(spec, 18)}, {0xBEEF});
    bytes.insert(bytes.end(), second.begin(), second.end());
    BinaryArrayReader reader(bytes.data(), bytes.size());
    SerializedEntity empty, keyed;
    ASSERT_TRUE(empty.Read(reader, nullptr));
    EXPECT_EQ(reader.position, bytes.data() + firstLength);
    EXPECT_EQ(empty.slots, nullptr);
    EXPECT_EQ(empty.GetCount(), 0u);
    ASSERT_TRUE(keyed.Read(reader, nullptr));
    EXPECT_EQ(static_cast<Entity*>(keyed.FindByKey(0xBEEF))->name, "Keyed");
    // A key that no element has gives null, not the first element.
    EXPECT_EQ(keyed.FindByKey(0), nullptr);
    // The table is used here without the fixture that frees its elements, so the test deletes the
    // one entity itself.
    delete static_cast<Entity*>(keyed.elements[0]);
}

TEST(EntityTables, ReferencesResolveInPlace)
{
    GSScenaric service;
    ScenaricBank bank;
    Entity a, b;
    testsupport::SetArrayElements(bank.entities, {{0xA1, &a}, {0xB2, &b}});
    // Registering makes the bank one that the service searches when a reference is resolved
    // without naming a bank.
    service.RegisterBank(&bank);
    testsupport::ByteWriter w;
    // A reference list is a 32-bit count followed by 8-byte keys, here 3 entries with an empty one
    // in the middle.
    w.U32LE(3).U64LE(0xA1).U64LE(0).U64LE(0xB2);
    // The keys are overwritten in the buffer by what they resolve to. Key 0 gives null and does
    // not stop the entries after it.
    ResolveEntityReferenceList(w.bytes.data());
    EXPECT_EQ(ResolvedReference<Entity>(ReferenceListSlot(w.bytes.data(), 0)), &a);
    EXPECT_EQ(ResolvedReference<Entity>(ReferenceListSlot(w.bytes.data(), 1)), nullptr);
    EXPECT_EQ(ResolvedReference<Entity>(ReferenceListSlot(w.bytes.data(), 2)), &b);

    // The given bank first; an unknown key becomes null.
    ScenaricBank own;
    Entity mine;
    // The registered bank also has 0xA1, but for another entity. Getting &mine back shows that the
    // given bank is asked before the registered one.
    testsupport::SetArrayElements(own.entities, {{0xA1, &mine}});
    uint8_t slots[16];
    // 0xC3 is in neither bank, so its slot must end up null and not keep the raw key, which would
    // later be taken for a pointer.
    const uint64_t keys[2] = {0xA1, 0xC3};
    std::memcpy(slots, keys, 16);
    ResolveEntityReferenceIn(slots, &own);
    ResolveEntityReferenceIn(slots + 8, &own);
    EXPECT_EQ(ResolvedReference<Entity>(slots), &mine);
    EXPECT_EQ(ResolvedReference<Entity>(slots + 8), nullptr);
    // The bank is a local that is destroyed before the service, so it is taken out of the service
    // while it still exists.
    service.UnloadBank(&bank);
}

TEST(EntityTables, PathSceneryAndSoundRecords)
{
    RecordsVersion version(17);
    const uint32_t words[3] = {7, 8, 9};
    std::vector<uint8_t> cutPath = testsupport::WritePathRecord(words, 1, 3);
    // One byte short is enough for a refusal: the lists have to fit completely.
    cutPath.resize(cutPath.size() - 1);
    const std::vector<uint8_t> paths = WriteArrayObject({testsupport::WritePathRecord(words, 2, 1), cutPath});
    PathBinArray pathTable;
    BinaryArrayReader pr(paths.data(), paths.size());
    {
        LogLines log;
        ASSERT_TRUE(pathTable.Read(pr, nullptr));
        EXPECT_EQ(log.Count("Path record refused"), 1);
    }
    auto* path = static_cast<ScenaricPath*>(pathTable.elements[0]);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->words[2], 9u);
    EXPECT_EQ(ReferenceListCount(path->listA), 2u);
    EXPECT_EQ(ReferenceListCount(path->listB), 1u);
    // The second list starts right behind the first, after its 4-byte count and 64 bytes for two
    // entries, so an entry takes 32 bytes.
    EXPECT_EQ(path->listB, path->listA + 4 + 64);
    EXPECT_EQ(pathTable.elements[1], nullptr);

    const std::vector<uint8_t> scenery =
        WriteArrayObject({testsupport::WriteSceneryRecord("rock", {{1, 2}, {3, 4}}, 17),
                          testsupport::WriteSceneryRecord("tree", {{1, 2}}, 17)});
    SceneryBinArray sceneryTable;
    BinaryArrayReader sr(scenery.data(), scenery.size());
    ASSERT_TRUE(sceneryTable.Read(sr, nullptr));
    auto* rock = static_cast<ScenaricScenery*>(sceneryTable.elements[0]);
    auto* tree = static_cast<ScenaricScenery*>(sceneryTable.elements[1]);
    EXPECT_STREQ(rock->name, "rock");
    // Of the two pairs in the record the second is the one kept, so 3 and 4 are expected rather
    // than 1 and 2.
    EXPECT_EQ(rock->pair[0], 3u);
    EXPECT_EQ(rock->pair[1], 4u);
    // "tree" has just one pair, so there is no second to keep and the field stays 0.
    EXPECT_EQ(tree->pair[0], 0u);

    // The first seven values arrive as params, and the eighth becomes the flag.
    const uint32_t params[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    std::vector<uint8_t> keyed = testsupport::WriteSoundRecord(ScenaricSound::kTag, 0x5D, params);
    SoundBinArray sounds;
    BinaryArrayReader reader(keyed.data(), keyed.size());
    // ReadElement is called directly, without the table's Read around it, so the test sets the end
    // of the element by hand.
    reader.elementEnd = keyed.data() + keyed.size();
    auto* sound = static_cast<ScenaricSound*>(sounds.ReadElement(reader, nullptr));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(LoadReferenceSlot(sound->key), 0x5Du);
    EXPECT_EQ(sound->params[6], 7u);
    EXPECT_TRUE(sound->flag);
    delete sound;
    std::vector<uint8_t> untagged = testsupport::WriteSoundRecord(0x12345678, 0, params);
    BinaryArrayReader ur(untagged.data(), untagged.size());
    ur.elementEnd = untagged.data() + untagged.size();
    EXPECT_EQ(sounds.ReadElement(ur, nullptr), nullptr);
    // Only the 4-byte tag is consumed before an unknown tag is turned down; the rest of the record
    // is left unread.
    EXPECT_EQ(ur.position, untagged.data() + 4);
}

TEST(EntityAttributes, BigEndianMatrixAndInteger)
{
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SerializedMatrix matrix(identity);
    uint8_t out[64];
    ASSERT_TRUE(matrix.Get(out));
    for (int word = 0; word < 16; ++word) {
        // In a 4 x 4 matrix stored row by row the diagonal lies at words 0, 5, 10 and 15, the
        // multiples of 5.
        const bool diagonal = word % 5 == 0;
        // The float 1.0 is 0x3F800000, so with the high byte first it is written as 3F 80 00 00.
        const uint8_t expected[4] = {uint8_t(diagonal ? 0x3F : 0), uint8_t(diagonal ? 0x80 : 0), 0, 0};
        EXPECT_EQ(std::memcmp(out + 4 * word, expected, 4), 0) << word;
    }
    float restored[16] = {};
    SerializedMatrix back(restored);
    // The same bytes go back in through a second wrapper on another array, so a matching result
    // proves that Set undoes Get.
    ASSERT_TRUE(back.Set(out));
    EXPECT_EQ(std::memcmp(restored, identity, 64), 0);
    EXPECT_EQ(back.Size(), 64);

    int32_t value = 0;
    SerializedInt32 integer(&value);
    // With the high byte first these are 1 * 256 = 256. Read the other way round they would give
    // 65536.
    const uint8_t bytes[4] = {0, 0, 1, 0};
    ASSERT_TRUE(integer.Set(bytes));
    EXPECT_EQ(value, 256);
}

TEST(EntityRecords, AvatarAndDriverRecordsReadTheirListsAndACountPastTheRecordIsRefused)
{
    RecordsVersion version(31);
    EntityRecordSpec avatarSpec;
    avatarSpec.typeCode = EntityTypeCode("AVAT");
    avatarSpec.name = "Walker";
    EntityRecordSpec driverSpec;
    driverSpec.typeCode = EntityTypeCode("AVPL");
    driverSpec.name = "Driver";
    testsupport::DriverRecordSpec lists;
    lists.bikeKeys = {0xB1, 0xB2, 0xB3};
    lists.carKeys = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
    lists.stanceKeys = {0xD1};
    testsupport::DriverRecordSpec tooMany = lists;
    // Multiplied by any entry size that is a multiple of 4 bytes, this count comes to 0 in 32
    // bits, so only a check that does not wrap refuses it.
    tooMany.bikeCountOverride = 0x40000000;
    LogLines log;
    RecordsTable t({testsupport::WriteAvatarRecord(avatarSpec, {}, 31),
                    testsupport::WriteDriverRecord(driverSpec, {}, lists, 31),
                    testsupport::WriteDriverRecord(driverSpec, {}, tooMany, 31),
                    testsupport::WriteAvatarRecord(avatarSpec, {}, 31)});
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.table.GetEntity(0), nullptr);
    EXPECT_STREQ(t.table.GetEntity(0)->GetTypeName(), "Avatar");
    auto* driver = dynamic_cast<EntityDriver*>(t.table.GetEntity(1));
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->GetTypeName(), "DrivEr");
    EXPECT_EQ(driver->bikeAnimCount, 3);
    EXPECT_EQ(driver->carAnimCount, 7);
    // The last entry of the longest list is checked: index 6 holds the seventh key, so none was
    // dropped or shifted.
    EXPECT_EQ(driver->carAnims[6].ref.keys.front(), 0xC7u);
    // One stance key was written, so the first place is filled. The second can still be asked and
    // reports that it is empty.
    EXPECT_TRUE(driver->stanceAnims[0].Present());
    EXPECT_FALSE(driver->stanceAnims[1].Present());
    EXPECT_EQ(t.table.GetEntity(2), nullptr) << "its references run past the record";
    EXPECT_NE(t.table.GetEntity(3), nullptr);
    EXPECT_EQ(log.Count("Entity record 'Driver' refused"), 1);

    // A live copy as the actor manager makes one keeps the lists; destroyed, it leaves the
    // manager's list.
    MngActor actors;
    // The driver from the table is resolved, instantiated and updated first, so the copy is made
    // from an entity already in use and not from a freshly read one.
    driver->ResolveReferences(nullptr, 0);
    driver->Instantiate();
    driver->Update(nullptr, 0.02f, 1.0);
    // The copy belongs to the actor manager while the original stays with the table, so each is
    // destroyed by its own holder.
    auto* copy = dynamic_cast<EntityDriver*>(actors.SpawnEntity(driver));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->carAnimCount, 7);
    EXPECT_EQ(copy->bikeAnims[2].ref.keys.front(), 0xB3u);
    copy->Update(nullptr, 0.02f, 1.0);
    // The copy is gone after this call and its pointer must not be used again; only the manager's
    // list is looked at.
    MngActor::DestroyEntity(&actors, copy);
    EXPECT_TRUE(actors.Entities().empty());
}

// Avatar and driver records of every layout (versions 22 to 31), cut at every length: a cut
// record is refused without reading past its bytes, and the record after it still reads.
TEST(EntityTableFuzz, AvatarAndDriverRecordsCutAnywhere)
{
    EntityRecordSpec avatarSpec;
    avatarSpec.typeCode = EntityTypeCode("AVAT");
    avatarSpec.name = "Walker";
    EntityRecordSpec driverSpec;
    driverSpec.typeCode = EntityTypeCode("AVPL");
    driverSpec.name = "Driver";
    // The lists are given entries so that cuts also fall inside counts and keys, not only in the
    // fixed part of the record.
    testsupport::ActorPayloadSpec actor;
    actor.animationKeys = {0xA1};
    actor.skeletonKeys = {0x51};
    testsupport::DriverRecordSpec lists;
    lists.bikeKeys = {0xB1, 0xB2};
    lists.carKeys = {0xC1, 0xC2, 0xC3};
    lists.stanceKeys = {0xD1, 0xD2};
    EntityRecordSpec nextSpec;
    nextSpec.name = "Next";
    for (uint32_t v = 22; v <= 31; ++v) {
        RecordsVersion version(v);
        // The following record is written in the same version, since one service version applies
        // to the whole table.
        const std::vector<uint8_t> next = WriteEntityRecord(nextSpec, v);
        for (const std::vector<uint8_t>& whole : {testsupport::WriteAvatarRecord(avatarSpec, actor, v),
                                                  testsupport::WriteDriverRecord(driverSpec, actor, lists, v)}) {
            // The range runs from an empty record up to and including the full length, and the
            // full length is the one case in which the entity must exist.
            for (size_t length = 0; length <= whole.size(); ++length) {
                SCOPED_TRACE(testing::Message() << "version " << v << " length " << length << " of " << whole.size());
                const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
                LogLines log;
                // The cut record is directly followed by the good one in the same block, so a
                // reader that ignored the element's end would take in bytes of "Next".
                RecordsTable t({cut, next});
                ASSERT_TRUE(t.ok);
                ASSERT_EQ(t.table.elements.size(), 2u);
                EXPECT_EQ(t.table.GetEntity(0) != nullptr, length == whole.size());
                ASSERT_NE(t.table.GetEntity(1), nullptr);
                EXPECT_EQ(t.table.GetEntity(1)->name, "Next");
            }
        }
    }
}
