/*
 * Exercises the reading, saving, listing and sorting of game-mode editor files against an
 * in-memory storage, so no disk or save context is touched. Test bytes come from the writer
 * helpers or from the game's own writer, go through the loader, and the resulting parameters,
 * entities or catalogue entries are checked. The code under test reaches its storage, settings,
 * scenaric service and route tracer through globals. The fixture therefore installs the fake and
 * resets two settings around each of its tests, and tests that attach stack objects to the other
 * globals or to a bank detach them again before they end.
 */
#include "../../ai/road_network_fixture.h"
#include "ai/ai_road_map.h"
#include "filesystem/file_settings.h"
#include "game/freeride/freeride_settings.h"
#include "game/mng_trac_road.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/game_parameter_choice.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenario_settings.h"
#include "support/ige_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

using testsupport::IgeCode;
using testsupport::IgeDamage;
using testsupport::IgeI32;
using testsupport::IgePayload;
using testsupport::IgeRecord;
using testsupport::IgeText64;
using testsupport::WrapIgeSave;
using testsupport::WriteIgePayload;

namespace {

// The parameters an editor file's summary and fix-ups read.
struct EditorDescription {
    // The references below are aliases into this member, so a copied EditorDescription would still
    // refer to the parameters of the object it was copied from. Create a new one instead of
    // copying.
    GameModeDescription d;
    GameParameterVersion& version = d.version;
    GameParameter& type = d.gmth;
    GameParameter& subKind = d.gmpm;
    GameParameterBool& test = d.TEST;
    GameParameterLaps& laps = d.nblp;
    GameParameterString& name = d.mnme;
    GameParameterString& text = d.DesC;
    GameParameterDBString& dbName = d.dbna;
    GameParameterDBString& dbText = d.dbd1;
    EditorDescription()
    {
        // The range has to include the -1 that the first test stores as a game type, and the one
        // below has to include 0xC0C1.
        type.SetRange(-1, 100);
        subKind.SetRange(0, 0xFFFF);
    }
};

// Stands in for the disk folder and the save context. Input maps are filled by a test, output maps
// and counters are read by it, and nothing written flows back into the inputs by itself.
class FakeEditorStorage : public EditorFileStorage {
public:
    // dataRoot is keyed by full path, context by file name with its extension. written and queued
    // only record what was saved: to load a saved file again, a test copies its bytes into
    // context.
    std::map<std::string, std::vector<uint8_t>> dataRoot, context, written, queued;
    // Replaces the default listing record of 1 January 2024 for the context file of the same name.
    std::map<std::string, EditorStoredFile> dates;
    std::vector<EditorStoredFile> folder;
    // Only PrepareContext reports this state. The other context calls keep working whatever it
    // says, which lets a test see whether the caller goes on after a failure.
    int32_t contextState = kContextReady;
    int popups = 0, opens = 0, closes = 0, cancels = 0;
    // A read that has been asked for but not delivered. owner is compared by address only and is
    // never dereferenced here.
    struct Pending {
        const void* owner;
        std::string path;
        std::function<void(bool, std::vector<uint8_t>&&)> done;
    };
    std::vector<Pending> pending;
    // Lent out by DefaultDescription as the description to parse into when the caller supplies
    // none, so it has to live as long as the storage.
    EditorDescription scratch;

    // A missing path returns false and leaves out as it was, so callers can't count on it being
    // cleared.
    bool ReadFile(const std::string& path, std::vector<uint8_t>& out) override
    {
        auto it = dataRoot.find(path);
        if (it == dataRoot.end())
            return false;
        out = it->second;
        return true;
    }
    bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) override
    {
        written[path] = bytes;
        return true;
    }
    bool ListFolder(const std::string&, std::vector<EditorStoredFile>& out) override
    {
        out = folder;
        return true;
    }
    int32_t PrepareContext() override { return contextState; }
    // The comma counts the call and then yields true. opens and closes together show whether the
    // context was closed again.
    bool OpenContext() override { return ++opens, true; }
    void CloseContext() override { ++closes; }
    bool ListContext(std::vector<EditorStoredFile>& out) override
    {
        out.clear();
        for (const auto& [name, bytes] : context) {
            EditorStoredFile file{name, true, 2024, 1, 1};
            // The whole record is replaced, its name included, so an entry in dates must repeat
            // the name it is keyed by.
            if (auto it = dates.find(name); it != dates.end())
                file = it->second;
            out.push_back(file);
        }
        return true;
    }
    bool LoadFromContext(const char*, const std::string& name, std::vector<uint8_t>& out) override
    {
        auto it = context.find(name);
        if (it == context.end())
            return false;
        out = it->second;
        return true;
    }
    bool QueueSave(const std::string& name, std::vector<uint8_t>&& bytes) override
    {
        queued[name] = std::move(bytes);
        return true;
    }
    void ShowContextPopup() override { ++popups; }
    bool ReadAsync(const std::string& path, const void* owner,
                   std::function<void(bool, std::vector<uint8_t>&&)> done) override
    {
        pending.push_back({owner, path, std::move(done)});
        return true;
    }
    // Removes at most one read for the owner and returns at once, because erasing invalidates the
    // iterator. The result is true even if nothing was waiting; only cancels tells the two cases
    // apart.
    bool CancelAsync(const void* owner) override
    {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->owner == owner) {
                pending.erase(it);
                ++cancels;
                return true;
            }
        return true;
    }
    // Delivers the waiting reads in the order they were asked for. Each one looks up its bytes
    // now, not when it was queued, and a missing file arrives as false with an empty buffer.
    void CompleteAll()
    {
        while (!pending.empty()) {
            // Taken out of the list before its callback runs, so the callback may queue or cancel
            // reads without disturbing this loop. Reads it queues are delivered too.
            Pending p = std::move(pending.front());
            pending.erase(pending.begin());
            std::vector<uint8_t> bytes;
            const bool ok = ReadFile(p.path, bytes);
            p.done(ok, std::move(bytes));
        }
    }
    GameModeDescription& DefaultDescription() override { return scratch.d; }
};

class EditorFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetEditorFileStorage(&storage);
        gFreerideSettings.gmeDesigner = false;
        gScenaricSettings.allChallengesSolo = false;
    }
    void TearDown() override
    {
        // The storage is a member of the fixture and dies with it, so the global pointer must be
        // dropped first.
        SetEditorFileStorage(nullptr);
        gFreerideSettings.gmeDesigner = false;
        gScenaricSettings.allChallengesSolo = false;
    }
    // The fake matches paths as exact strings, so this has to build the same path as the loader,
    // with the extension in capitals.
    static std::string RootPath(const std::string& name)
    {
        return GetFileServiceSettings().ResourceRoot() + "IGE/" + name + ".IGE";
    }
    // Builds a small valid file. Record 0 holds the format version, and the first test relies on
    // that position when it changes it. The trailing 2 on the nblp record comes back as the toggle
    // state of the laps.
    static IgePayload Sample(int32_t type, const std::string& name)
    {
        IgePayload p;
        p.records = {{0, 0, IgeI32(535)},
                     {IgeCode("gmth"), 514, IgeI32(type)},
                     {IgeCode("gmpm"), 514, IgeI32(0xC0C1)},
                     {IgeCode("TEST"), 534, IgeI32(1)},
                     {IgeCode("nblp"), 514, IgeI32(5), 2},
                     {IgeCode("mnme"), 514, IgeText64(name)}};
        return p;
    }
    FakeEditorStorage storage;
};

} // namespace

TEST_F(EditorFilesTest, ParametersAndTheGameTypeFixUps)
{
    EditorDescription e;
    const std::vector<uint8_t> file = WriteIgePayload(Sample(-1, "Dock run"));
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, file.data(), nullptr, nullptr, uint32_t(file.size()), false));
    // A stored type of -1 becomes 0, and in that case the sub-kind 0xC0C1 is changed to 0xC0C0 as
    // well.
    EXPECT_EQ(e.type.value, 0);
    EXPECT_EQ(e.subKind.value, 0xC0C0);
    EXPECT_EQ(e.laps.value, 5);
    EXPECT_EQ(e.laps.toggleState, 2u);
    EXPECT_STREQ(e.name.text, "Dock run");

    // A game type of its own keeps its sub-kind, unless every challenge is played solo.
    const std::vector<uint8_t> race = WriteIgePayload(Sample(3, "x"));
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, race.data(), nullptr, nullptr, uint32_t(race.size()), true));
    EXPECT_EQ(e.subKind.value, 0xC0C1);
    gScenaricSettings.allChallengesSolo = true;
    // The same bytes are parsed again with only the solo setting changed, so the setting alone
    // accounts for the different sub-kind.
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, race.data(), nullptr, nullptr, uint32_t(race.size()), true));
    EXPECT_EQ(e.subKind.value, 0xC0C0);

    // First format: the version from its first record.
    IgePayload first = Sample(2, "old");
    first.firstFormat = true;
    first.records[0].payload = IgeI32(514);
    const std::vector<uint8_t> old = WriteIgePayload(first);
    // A new description, so the values checked below can't be left over from the parses above.
    EditorDescription o;
    ASSERT_TRUE(ParseGameModeEditorFile(&o.d, old.data(), nullptr, nullptr, uint32_t(old.size()), false));
    EXPECT_EQ(o.type.value, 2);
    EXPECT_STREQ(o.name.text, "old");
    EXPECT_FALSE(ParseGameModeEditorFile(&o.d, nullptr, nullptr, nullptr, 0, false));
}

TEST_F(EditorFilesTest, LoadingFixesNamesAndAnswersFalseWhenNothingWasParsed)
{
    EditorDescription e;
    // A file with this stored name gets its own file name as the name instead. The code takes the
    // first eight characters of that, so Harbour_sprint gives Harbour_.
    storage.dataRoot[RootPath("Harbour_sprint")] = WriteIgePayload(Sample(1, "Vevidov Evovodoz"));
    EXPECT_TRUE(LoadGameModeEditorFile(nullptr, "Harbour_sprint", nullptr, true, &e.d, false, nullptr, nullptr));
    EXPECT_STREQ(e.name.text, "Harbour_sprint");
    EXPECT_STREQ(e.d.code, "Harbour_");

    // 42 differs from the 5 laps in the sample, so it would be overwritten if anything were
    // parsed.
    e.laps.value = 42;
    EXPECT_FALSE(LoadGameModeEditorFile(nullptr, "missing", nullptr, true, &e.d, false, nullptr, nullptr));
    EXPECT_EQ(e.laps.value, 42); // a failed read leaves the description alone
    for (const char* bad : {"../x", "a/b", "a\\b", "", "tab\there"}) {
        // A valid file is stored under each bad name, so the plain load below can only fail
        // because the name itself is refused, not because the file is missing.
        storage.dataRoot[RootPath(bad)] = WriteIgePayload(Sample(1, "n"));
        EXPECT_FALSE(LoadGameModeEditorFile(nullptr, bad, nullptr, true, &e.d, false, nullptr, nullptr)) << bad;
        EXPECT_FALSE(LoadGameModeEditorFileFromSave(nullptr, nullptr, bad, &e.d, true)) << bad;
        EXPECT_FALSE(SaveGameModeEditorFile(nullptr, nullptr, bad)) << bad;
    }
    // The names are refused before anything reaches QueueSave.
    EXPECT_TRUE(storage.queued.empty());
    EXPECT_FALSE(LoadGameModeEditorFile(nullptr, nullptr, nullptr, true, &e.d, false, nullptr, nullptr));

    // The save context: both checksums must hold.
    const std::vector<uint8_t> payload = WriteIgePayload(Sample(4, "mine"));
    storage.context["good.IGE"] = WrapIgeSave(payload);
    storage.context["outer.IGE"] = WrapIgeSave(payload, IgeDamage::Outer);
    storage.context["inner.IGE"] = WrapIgeSave(payload, IgeDamage::Inner);
    // Seven bytes are too few to unwrap, so this checks that the length is tested before the
    // checksums are read.
    storage.context["short.IGE"] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(LoadGameModeEditorFileFromSave(nullptr, nullptr, "good", &e.d, true));
    EXPECT_EQ(e.type.value, 4);
    for (const char* skipped : {"outer", "inner", "short", "none"}) {
        // The intact payload holds type 4. If 9 survives, the damaged file was rejected before any
        // of its parameters were applied.
        e.type.value = 9;
        EXPECT_FALSE(LoadGameModeEditorFileFromSave(nullptr, nullptr, skipped, &e.d, true)) << skipped;
        EXPECT_EQ(e.type.value, 9);
    }
    storage.contextState = EditorFileStorage::kContextUnopenable;
    // The context can't be opened, so the popup appears once, yet the file is still asked for and
    // the fake delivers it.
    EXPECT_TRUE(LoadGameModeEditorFileFromSave(nullptr, nullptr, "good", &e.d, true)); // still tried
    EXPECT_EQ(storage.popups, 1);
}

TEST_F(EditorFilesTest, AnAsynchronousLoadCancelsTheReadBeforeIt)
{
    EditorDescription e;
    storage.dataRoot[RootPath("a")] = WriteIgePayload(Sample(1, "first"));
    storage.dataRoot[RootPath("b")] = WriteIgePayload(Sample(2, "second"));
    EditorFileLoadRequest request;
    int calls = 0;
    // The callback is a plain function pointer and can't capture, so the counter travels through
    // the user argument.
    auto done = [](void* result, void* user) {
        EXPECT_EQ(result, nullptr);
        ++*static_cast<int*>(user);
    };
    ASSERT_TRUE(LoadGameModeEditorFile(&request, "a", nullptr, true, &e.d, true, done, &calls));
    // Using the same request again drops its waiting read. The first load had nothing to cancel,
    // which is why the count is 1 and not 2.
    ASSERT_TRUE(LoadGameModeEditorFile(&request, "b", nullptr, true, &e.d, true, done, &calls));
    EXPECT_EQ(storage.cancels, 1);
    storage.CompleteAll();
    // Only the second load reports back. The callback of the cancelled one is never called, so
    // code that waits for one call per load would wait forever.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(e.type.value, 2);
    EXPECT_STREQ(e.name.text, "second");
    // The request is cleared once its read has been delivered.
    EXPECT_EQ(request.callback, nullptr);
    EXPECT_FALSE(request.pending);
}

TEST_F(EditorFilesTest, SavedFilesCarryBothChecksumsOrGoRawToTheDesignerFolder)
{
    GSScenaric service;
    EditorDescription& e = *new EditorDescription; // the in-use description's parameters
    std::unique_ptr<EditorDescription> owner(&e);
    // The copied list still refers to the parameters of e: type and name are set after this line
    // and reach the saved file all the same. The list must therefore be emptied before e is freed.
    service.currentDescription.parameters = e.d.parameters;
    e.type.value = 7;
    e.name.SetText("Saved");
    ASSERT_TRUE(SaveGameModeEditorFile(nullptr, nullptr, "mine"));
    ASSERT_EQ(storage.queued.count("mine.IGE"), 1u);
    // A reference into queued, not a copy. payload is still used after the second save, which is
    // possible because that one goes to written and leaves this entry alone.
    const std::vector<uint8_t>& file = storage.queued["mine.IGE"];
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(UnwrapEditorSaveFile(file, &payload, &size));
    // Wrapping the payload again must give the identical file, which checks the header and both
    // checksums in one comparison.
    EXPECT_EQ(WrapIgeSave(std::vector<uint8_t>(payload, payload + size)), file); // zlib's CRC-32 agrees
    EXPECT_EQ(std::memcmp(payload, "MDWV", 4), 0);

    storage.context["mine.IGE"] = file;
    EditorDescription back;
    ASSERT_TRUE(LoadGameModeEditorFileFromSave(nullptr, nullptr, "mine", &back.d, false));
    EXPECT_EQ(back.type.value, 7);
    EXPECT_STREQ(back.name.text, "Saved");

    gFreerideSettings.gmeDesigner = true;
    ASSERT_TRUE(SaveGameModeEditorFile(nullptr, nullptr, "designed"));
    ASSERT_EQ(storage.written.count(RootPath("designed")), 1u);
    // In designer mode the bytes are the bare payload without the save wrapper, written under the
    // resource root instead of being queued.
    EXPECT_EQ(storage.written[RootPath("designed")], std::vector<uint8_t>(payload, payload + size));
    // owner is declared after service and so is destroyed first. Emptying the list here keeps the
    // service from holding parameters that are already gone.
    service.currentDescription.parameters = GameParameterList();
}

TEST_F(EditorFilesTest, EditorPlacedEntitiesComeBackWithTheBankBound)
{
    GSScenaric service;
    EditorDescription e;
    service.currentDescription.parameters = e.d.parameters;
    // Only the code at the start of the header is filled in. The template points to this array, so
    // the array has to outlive it.
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCode::k_ENT;
    std::memcpy(header, &code, 4);
    Entity templateEntity;
    templateEntity.record = header;
    ScenaricBank bank;
    // The bank only borrows the template from the stack, which is why the list is emptied again at
    // the end of the test.
    bank.entities.elements.push_back(&templateEntity);

    MngActor actors;
    Entity* placed = actors.SpawnEntity(&templateEntity);
    ASSERT_NE(placed, nullptr);
    // This flag decides whether the writer includes an entity, and it is set again on the entity
    // that is read back.
    placed->placementFlags |= Entity::kPlacementEditor;
    placed->world.row[3] = {12.0f, 3.0f, -40.0f, 1.0f};
    ASSERT_NE(actors.SpawnEntity(&templateEntity), nullptr); // not placed by the editor: not saved
    // 9 goes into the file and the value is then set to 2, so finding 9 after the parse proves
    // that it came from the bytes.
    e.laps.value = 9;
    GameDataWriter out;
    uint32_t size = 0;
    ASSERT_TRUE(WriteGameModeEditorData(&actors, out, &size));
    ASSERT_EQ(size, out.Size());
    actors.Release();

    // The file does not carry the template itself. With a bank attached here, a stored entity can
    // be matched to its template and spawned again.
    service.checkpointPack = &bank;
    e.laps.value = 2;
    MngActor loaded;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &loaded, size, false));
    EXPECT_EQ(e.laps.value, 9);
    ASSERT_EQ(loaded.GetEntityCount(), 1u);
    Entity* back = loaded.GetEntity(0);
    EXPECT_TRUE(back->placementFlags & Entity::kPlacementEditor);
    EXPECT_FLOAT_EQ(back->world.row[3].x, 12.0f);
    EXPECT_FLOAT_EQ(back->world.row[3].z, -40.0f);

    // Unbound (the lobby's map is open): read past and dropped.
    service.lobbyMapOpen = 1;
    MngActor unbound;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &unbound, size, false));
    EXPECT_EQ(unbound.GetEntityCount(), 0u);
    service.lobbyMapOpen = 0;

    // A list that stops at a record of the wrong size: the block is found by its offset.
    std::vector<uint8_t> wrong = out.bytes;
    // Byte 12 + 4 + 6 = 22 is the high byte of the record's size, so the size claimed is at least
    // 0x7F00 = 32512 bytes. The entity must still be found.
    wrong[12 + 4 + 6] = 0x7F; // the version record claims 0x7Fxx bytes
    MngActor again;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, wrong.data(), nullptr, &again, size, false));
    EXPECT_EQ(again.GetEntityCount(), 1u);
    // The loaded entities were spawned from the stack template, so they are released before the
    // bank lets go of it.
    loaded.Release();
    again.Release();
    service.checkpointPack = nullptr;
    bank.entities.elements.clear();
    service.currentDescription.parameters = GameParameterList();
}

TEST_F(EditorFilesTest, TruncatedFilesNeverReadPastTheirEnd)
{
    IgePayload p = Sample(1, "cut");
    // The first entity has a 64-byte transform and an attribute with an unknown id and 3 bytes of
    // data, so cuts fall inside known and unknown attributes alike.
    p.entities = {{"_ENT", 0, {{0, 0, std::vector<uint8_t>(64, 0)}, {77, 0, {1, 2, 3}}}},
                  {"CHPT", 3, {{0, 516, std::vector<uint8_t>(64, 0)}}}};
    IgePayload first = p;
    first.firstFormat = true; // shorter than its 8-byte header at the first cuts
    for (const IgePayload& format : {p, first}) {
        const std::vector<uint8_t> file = WriteIgePayload(format);
        // Runs from the empty file to the complete one, so the end falls once at each byte
        // position of both formats.
        for (size_t keep = 0; keep <= file.size(); ++keep) {
            EditorDescription e;
            // An exact-size copy instead of a shorter length over the full buffer: a read past the
            // cut then leaves the allocation, where a memory checker can notice it.
            const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(keep));
            MngActor actors;
            // The result is ignored, since a cut file may or may not parse. What matters is that
            // the parser stays inside the bytes it was given.
            ParseGameModeEditorFile(&e.d, cut.data(), nullptr, &actors, uint32_t(cut.size()), false);
        }
    }
}

// A whole-number attribute of no since-version carries the version of the attributes after it:
// from 100000 on an unknown attribute is skipped as its 4 bytes, below as its sized header and
// data. A matrix is no version and leaves it.
TEST(EditorFileAttributes, AWholeNumberAttributeSetsTheVersionTheLaterOnesAreSkippedBy)
{
    // Appends the value with its high byte first, as the attribute reader expects: 150000 is
    // 0x000249F0 and becomes 00 02 49 F0.
    const auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    const struct {
        uint32_t index;
        uint32_t expectedVersion;
        int64_t expectedRead;
    } cases[] = {
        // The unknown attribute's 4 bytes skipped, its data read as a third attribute's id
        // (unknown too: 4 bytes more).
        {150000, 150000, 4 + 8 + 8 + 8},
        {7, 7, 4 + 8 + 16 + 68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::vector<uint8_t> block;
        u32(block, 3);
        u32(block, 1); // the checkpoint's index
        u32(block, c.index);
        u32(block, 99); // an attribute the checkpoint does not know
        u32(block, 8);  // as a header: since-version 0, 8 bytes of data
        block.insert(block.end(), 8, 0xEE);
        u32(block, 0); // the transform
        block.insert(block.end(), 64, 0);
        EntityCheckPoint point;
        // Passed by reference and changed by the reader. It starts at 535 so that both cases have
        // to replace it.
        uint32_t version = 535;
        const int64_t read = ReadEntityAttributes(block.data(), block.size(), &point, version);
        EXPECT_EQ(version, c.expectedVersion);
        EXPECT_EQ(point.index, int32_t(c.index));
        EXPECT_EQ(read, c.expectedRead);
    }
    std::vector<uint8_t> matrixOnly;
    u32(matrixOnly, 1);
    u32(matrixOnly, 0);
    for (int i = 0; i < 16; ++i)
        u32(matrixOnly, 0x3F800000u); // 1.0f each
    EntityCheckPoint point;
    uint32_t version = 535;
    // 4 bytes of count, 4 of id and 64 of matrix: the 72 bytes are consumed to the end.
    EXPECT_EQ(ReadEntityAttributes(matrixOnly.data(), matrixOnly.size(), &point, version), int64_t(matrixOnly.size()));
    EXPECT_EQ(version, 535u);
}

TEST_F(EditorFilesTest, CataloguesListSortAndSkipDamagedFiles)
{
    gFreerideSettings.gmeDesigner = true;
    // 600 files exceed the 512 entries a catalogue holds, and the years cycle through 2000 to
    // 2019.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(1000 + i);
        storage.folder.push_back({name + ".IGE", true, uint16_t(2000 + i % 20), 1, 1});
    }
    storage.folder.push_back({"a.ige", true, 2030, 1, 1});
    // Only this file has contents. The others can't be read and are listed all the same, unlike
    // damaged files in the save context, which are left out.
    storage.dataRoot[RootPath("f1000")] = WriteIgePayload(Sample(6, "Vevidov Evovodoz"));
    auto catalogue = std::make_unique<EditorFileCatalogue>();
    // The first flag picks the save context instead of the folder, the second lists names without
    // reading the files.
    FillEditorFileCatalogue(*catalogue, false, false);
    EXPECT_EQ(catalogue->count, 512);
    EXPECT_EQ(catalogue->shownCount, 512);
    bool lowerCase = false;
    for (int i = 0; i < catalogue->count; ++i)
        lowerCase |= std::strcmp(catalogue->entries[i].fileName, "a") == 0;
    EXPECT_FALSE(lowerCase);
    const EditorFileEntry* first = nullptr;
    for (int i = 0; i < catalogue->count; ++i)
        if (std::strcmp(catalogue->entries[i].fileName, "f1000") == 0)
            first = &catalogue->entries[i];
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->gameType, 6);
    EXPECT_EQ(first->test, 1);
    EXPECT_STREQ(first->name, "f1000");

    // Key 1 sorts by date and true means descending. Sorting moves the entries within the array,
    // so first may no longer point to f1000 after this.
    SortEditorFileCatalogue(*catalogue, 1, true);
    EXPECT_EQ(catalogue->entries[0].year, 2019);
    EXPECT_EQ(catalogue->entries[catalogue->count - 1].year, 2000);
    SortEditorFileCatalogue(*catalogue, 1, false);
    EXPECT_EQ(catalogue->entries[0].year, 2000);

    // The save context: a bad second checksum and a short file make no entry.
    gFreerideSettings.gmeDesigner = false;
    const std::vector<uint8_t> payload = WriteIgePayload(Sample(5, "Mine"));
    storage.context["b_mine.IGE"] = WrapIgeSave(payload);
    storage.context["c_bad.IGE"] = WrapIgeSave(payload, IgeDamage::Inner);
    storage.context["d_short.IGE"] = {0, 0, 0};
    storage.dates["b_mine.IGE"] = {"b_mine.IGE", true, 2023, 7, 9};
    // Filling replaces the earlier contents: the 512 folder entries are gone and only the intact
    // one of three context files remains.
    FillEditorFileCatalogue(*catalogue, true, false);
    ASSERT_EQ(catalogue->count, 1);
    EXPECT_STREQ(catalogue->entries[0].fileName, "b_mine");
    EXPECT_STREQ(catalogue->entries[0].name, "Mine");
    EXPECT_EQ(catalogue->entries[0].gameType, 5);
    EXPECT_EQ(catalogue->entries[0].fromSave, 1);
    EXPECT_EQ(catalogue->entries[0].month, 7);
    // The folder listing before this opened no context, and this one closed what it opened.
    EXPECT_EQ(storage.opens, 1);
    EXPECT_EQ(storage.closes, 1);
    FillEditorFileCatalogue(*catalogue, true, true);
    EXPECT_EQ(catalogue->count, 3); // names only: nothing is read
    storage.contextState = EditorFileStorage::kContextUnopenable;
    FillEditorFileCatalogue(*catalogue, true, true);
    EXPECT_EQ(catalogue->count, 0);
    // With names only, an unopenable context gives an empty list without troubling the player. The
    // full listing below does show the popup.
    EXPECT_EQ(storage.popups, 0);
    FillEditorFileCatalogue(*catalogue, true, false);
    EXPECT_EQ(storage.popups, 1);
}

TEST(EditorFileSort, DescendingSwapsTheArgumentsAndKeepsEqualEqual)
{
    EditorFileEntry a, b;
    a.year = 2020, b.year = 2021;
    std::strcpy(a.name, "alpha");
    std::strcpy(b.name, "beta");
    EXPECT_LT(CompareEditorFileEntries(a, b, 1), 0);
    EXPECT_GT(CompareEditorFileEntries(b, a, 1), 0);
    EXPECT_EQ(CompareEditorFileEntries(a, a, 1), 0);
    // Key 0 compares names and key 1 dates. A key that is neither, such as 9, makes any two of
    // these entries equal.
    EXPECT_LT(CompareEditorFileEntries(a, b, 0), 0);
    EXPECT_EQ(CompareEditorFileEntries(a, b, 9), 0);
    // Many equal dates descending: a strict weak order, so the sort stays in bounds.
    auto catalogue = std::make_unique<EditorFileCatalogue>();
    catalogue->count = 300;
    // Each third entry gets 2005 and the rest 2001, so the sort meets 100 and 200 equal dates.
    for (int i = 0; i < 300; ++i)
        catalogue->entries[i].year = uint16_t(2000 + (i % 3 == 0 ? 5 : 1));
    SortEditorFileCatalogue(*catalogue, 1, true);
    EXPECT_EQ(catalogue->entries[0].year, 2005);
    EXPECT_EQ(catalogue->entries[299].year, 2001);
}

// A check point read back from a file takes its trigger volume to its placement: a car that
// drives through the placed check point crosses the volume, and one through the place the
// bank's template stands at does not.
TEST_F(EditorFilesTest, ABoundCheckPointsTriggerVolumeStandsAtItsPlacement)
{
    GSScenaric service;
    EditorDescription e;
    service.currentDescription.parameters = e.d.parameters;
    uint8_t pointHeader[EntityRecordHeader::kSize] = {}, volumeHeader[EntityRecordHeader::kSize] = {};
    const uint32_t pointCode = EntityCode::kCHPT, volumeCode = EntityCode::kVELU;
    std::memcpy(pointHeader, &pointCode, 4);
    std::memcpy(volumeHeader, &volumeCode, 4);
    // The bank's template at the origin, its volume a plane square 10 m across facing along z.
    EntityVolume templateVolume;
    templateVolume.record = volumeHeader;
    templateVolume.shape = EntityVolume::kShapePlane;
    // The matrix leads from the world into the volume, so a scale of 0.1 turns the 10 m width into
    // one local unit. A point 1 m from the centre lands at 0.1.
    templateVolume.recordMatrix.row[0] = Vec4{0.1f, 0.0f, 0.0f, 0.0f};
    templateVolume.recordMatrix.row[1] = Vec4{0.0f, 0.1f, 0.0f, 0.0f};
    templateVolume.worldToLocal = templateVolume.recordMatrix;
    uint8_t block[EntityCheckPoint::kBlockSize] = {};
    const int32_t index = 1;
    // The check point's index sits 12 bytes into its block. The remaining bytes stay zero.
    std::memcpy(block + 12, &index, 4);
    EntityCheckPoint templatePoint;
    templatePoint.record = pointHeader;
    templatePoint.block = block;
    templatePoint.volume = &templateVolume;
    ScenaricBank bank;
    bank.entities.elements.push_back(&templatePoint);

    MngActor actors;
    Entity* placed = actors.SpawnEntity(&templatePoint);
    ASSERT_NE(placed, nullptr);
    placed->placementFlags |= Entity::kPlacementEditor;
    // Far from the template at the origin, so a volume left behind can't be mistaken for one that
    // moved along.
    placed->world.row[3] = {500.0f, 0.0f, 700.0f, 1.0f};
    GameDataWriter out;
    uint32_t size = 0;
    ASSERT_TRUE(WriteGameModeEditorData(&actors, out, &size));
    actors.Release();

    service.checkpointPack = &bank;
    MngActor loaded;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &loaded, size, false));
    ASSERT_EQ(loaded.GetEntityCount(), 1u);
    auto* point = dynamic_cast<EntityCheckPoint*>(loaded.GetEntity(0));
    ASSERT_NE(point, nullptr);
    auto* volume = dynamic_cast<EntityVolume*>(point->volume);
    ASSERT_NE(volume, nullptr);
    // A plane has no thickness, so a single position can't show a crossing. The test hands over a
    // 2 m step along z that starts on one side and ends on the other.
    const auto crossedAlongZ = [&](float x, float z) {
        const Vec4 before{x, 0.0f, z - 1.0f, 1.0f}, after{x, 0.0f, z + 1.0f, 1.0f};
        return volume->Contains(after, &before);
    };
    EXPECT_TRUE(crossedAlongZ(501.0f, 700.0f));
    // The same 1 m offset as above, but from the template's place: this would hit if the volume
    // had stayed there.
    EXPECT_FALSE(crossedAlongZ(1.0f, 0.0f));
    loaded.Release();
    service.checkpointPack = nullptr;
    bank.entities.elements.clear();
    // The volume is a stack object borrowed by the template, so the link is cut before either is
    // destroyed.
    templatePoint.volume = nullptr;
    service.currentDescription.parameters = GameParameterList();
}

// Check points on the road network: a bound file's check point on a road of two lanes spawns
// the kind's narrow template and one on a road of three lanes (two and one) the wide one, the
// bank's last of the kind when it lacks the one asked for; an unbound file's check points go
// into the route tracer at their order numbers, on the roads nearest to them, and set its
// point count.
TEST_F(EditorFilesTest, CheckPointsFollowTheRoadsTheyArePlacedOn)
{
    testsupport::RoadNetworkSpec network = testsupport::DeadEndNetwork(); // z = 100, x 100..200..300
    // A default profile has two lanes, one each way. A second lane on the low side makes the wide
    // one three.
    testsupport::RoadLaneProfileSpec narrow, wide;
    wide.lowSideLanes = 2;
    network.profiles = {narrow, wide};
    // Profile ids count from one, so 2 selects wide, and the second road, from x 200 to 300,
    // becomes the three-lane one.
    network.roads[1].segments[0].laneProfileId = 2;
    // Declared before ai, so the image bytes still exist when ai is destroyed.
    BoundRoadImages images(testsupport::WriteRoadNetwork(network));
    GSScenaric service;
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    EditorDescription e;
    service.currentDescription.parameters = e.d.parameters;
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCode::kCHPT;
    std::memcpy(header, &code, 4);
    EntityCheckPoint narrowTemplate, wideTemplate;
    for (EntityCheckPoint* t : {&narrowTemplate, &wideTemplate})
        t->record = header;
    // The variant is what tells the two templates apart: 0 is narrow, 1 is wide.
    wideTemplate.variant = 1;
    ScenaricBank bank;
    bank.entities.elements = {&narrowTemplate, &wideTemplate};

    // The file: check point 1 on the two-lane road, 2 on the three-lane road.
    MngActor actors;
    const struct {
        float x;
        int32_t order;
    } placements[] = {{150.0f, 1}, {250.0f, 2}};
    for (const auto& p : placements) {
        // Both are spawned from the narrow template, so a wide one after loading can only have
        // been chosen by the road it lies on.
        auto* placed = static_cast<EntityCheckPoint*>(actors.SpawnEntity(&narrowTemplate));
        ASSERT_NE(placed, nullptr);
        placed->placementFlags |= Entity::kPlacementEditor;
        // 3 m beside the roads at z = 100, so the nearest road has to be searched for. x = 150
        // belongs to the first road and x = 250 to the second.
        placed->world.row[3] = {p.x, 0.0f, 103.0f, 1.0f};
        placed->index = p.order;
    }
    GameDataWriter out;
    uint32_t size = 0;
    ASSERT_TRUE(WriteGameModeEditorData(&actors, out, &size));
    actors.Release();

    service.checkpointPack = &bank;
    MngActor loaded;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &loaded, size, false));
    ASSERT_EQ(loaded.GetEntityCount(), 2u);
    EXPECT_EQ(loaded.GetEntity(0)->templateEntity, &narrowTemplate);
    EXPECT_EQ(loaded.GetEntity(1)->templateEntity, &wideTemplate);
    loaded.Release();
    // Without a wide template the kind's last one stands in.
    bank.entities.elements = {&narrowTemplate};
    MngActor onlyNarrow;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &onlyNarrow, size, false));
    ASSERT_EQ(onlyNarrow.GetEntityCount(), 2u);
    EXPECT_EQ(onlyNarrow.GetEntity(1)->templateEntity, &narrowTemplate);
    onlyNarrow.Release();

    // Unbound (the lobby's map is open): the tracer takes both.
    MngTracRoadMap tracer;
    // A pointer to a stack object in a global, which has to be cleared before the test returns.
    gpMngTracRoad = &tracer;
    service.lobbyMapOpen = 1;
    MngActor unbound;
    ASSERT_TRUE(ParseGameModeEditorFile(&e.d, out.bytes.data(), nullptr, &unbound, size, false));
    EXPECT_EQ(unbound.GetEntityCount(), 0u);
    EXPECT_EQ(tracer.checkpointCount, 2);
    for (int32_t i = 0; i < 2; ++i) {
        // Order numbers start at 1 and tracer slots at 0: check point 1 is in slot 0 on road 1,
        // check point 2 in slot 1 on road 2.
        const AiRoad* road = tracer.GetCheckpoint(i)->position.road;
        ASSERT_NE(road, nullptr) << i;
        EXPECT_EQ(road->id, uint32_t(i + 1));
    }
    gpMngTracRoad = nullptr;
    service.lobbyMapOpen = 0;
    service.checkpointPack = nullptr;
    bank.entities.elements.clear();
    service.currentDescription.parameters = GameParameterList();
}
