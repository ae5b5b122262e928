// Movie and font banks written by the bank writer and loaded through the real file
// service, at once and on the loader thread, with a fake render side.
#include "filesystem/file_service_fixture.h"
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_bank_render.h"
#include "flash/bank/flash_bank_services.h"
#include "flash/bank/flash_font_bank.h"
#include "flash/flash_player.h"
#include "support/bnk_writer.h"
#include "support/flash_draw_recorder.h"
#include "support/log_capture.h"
#include "support/vmf_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using testsupport::BnkEntrySpec;
using testsupport::VmfMovie;

namespace {

// Fake render files: a 2DB entry is its 64-bit hashcode; a 2DM entry is a count and one
// texture hashcode per material.
struct BankTestMaterial {
    // Starts at 0 so that a test can tell whether the loader called SetMaterialType; the tests
    // below expect 42 after a load.
    uint16_t type = 0;
    uint64_t slotHash = 0;
    // Only the address of this field matters: TextureSlot hands it out, and a binding is checked
    // against it.
    int slot = 0;
};

// Material() gives out pointers into this vector, so it must not grow once LoadMaterials has
// returned the file.
struct BankTestMaterials {
    std::vector<BankTestMaterial> materials;
};

// Each loaded object sits in its own unique_ptr, so the raw pointers handed to the loader stay
// valid while the outer vectors grow. Unloading and deleting only count, which lets a test still
// read a bitmap, material or draw list after the slot has let go of it.
struct BankTestServices : FlashBankServices {
    std::vector<std::unique_ptr<uint64_t>> bitmaps;
    std::vector<std::unique_ptr<BankTestMaterials>> materialFiles;
    std::vector<std::unique_ptr<testsupport::FlashDrawRecorder>> lists;
    // Bitmap and material files share the added, removed and unloaded counters, so these give
    // totals and not a count per kind.
    int collections = 0, added = 0, removed = 0, unloaded = 0, deletedLists = 0;
    bool refuseBitmaps = false;

    void* LoadBitmap(uint8_t* data, uint32_t size) override
    {
        if (refuseBitmaps || size < 8)
            return nullptr;
        // The entry's bytes need not be aligned for a 64-bit read, hence the copy; the size test
        // above guarantees the eight bytes.
        uint64_t hash;
        std::memcpy(&hash, data, 8);
        bitmaps.push_back(std::make_unique<uint64_t>(hash));
        return bitmaps.back().get();
    }
    uint64_t BitmapHashcode(void* bitmap) override { return *static_cast<uint64_t*>(bitmap); }
    void UnloadBitmap(void*) override { ++unloaded; }
    void* LoadMaterials(uint8_t* data, uint32_t size) override
    {
        auto file = std::make_unique<BankTestMaterials>();
        uint32_t count = 0;
        // A file too short for its count keeps count at 0 and loads as an empty material file, not
        // as null.
        if (size >= 4)
            std::memcpy(&count, data, 4);
        // The second condition stops at the last whole hashcode even if the count claims more.
        // With 20 bytes, i = 1 needs 4 + 16 = 20 and is read, while i = 2 would need 28 and ends
        // the loop.
        for (uint32_t i = 0; i < count && 4 + 8 * (i + 1) <= size; ++i) {
            BankTestMaterial m;
            std::memcpy(&m.slotHash, data + 4 + 8 * i, 8);
            file->materials.push_back(m);
        }
        materialFiles.push_back(std::move(file));
        return materialFiles.back().get();
    }
    uint32_t MaterialCount(void* file) override { return uint32_t(static_cast<BankTestMaterials*>(file)->materials.size()); }
    void* Material(void* file, uint32_t index) override
    {
        auto& m = static_cast<BankTestMaterials*>(file)->materials;
        return index < m.size() ? &m[index] : nullptr;
    }
    void SetMaterialType(void* material, uint16_t type) override { static_cast<BankTestMaterial*>(material)->type = type; }
    void* TextureSlot(void* material) override { return &static_cast<BankTestMaterial*>(material)->slot; }
    uint64_t TextureSlotHashcode(void* material) override { return static_cast<BankTestMaterial*>(material)->slotHash; }
    void UnloadMaterials(void*) override { ++unloaded; }
    // The counter's own address serves as the handle: it is never null, but it is the same for
    // every collection, so handles can't be told apart.
    void* CreateCollection() override { return &++collections; }
    void DestroyCollection(void*) override {}
    void AddBitmapFile(void*, void*) override { ++added; }
    void RemoveBitmapFile(void*, void*) override { ++removed; }
    void AddMaterialFile(void*, void*) override { ++added; }
    void RemoveMaterialFile(void*, void*) override { ++removed; }
    FlashDrawTarget* NewDrawList() override
    {
        lists.push_back(std::make_unique<testsupport::FlashDrawRecorder>());
        return lists.back().get();
    }
    void DeleteDrawList(FlashDrawTarget*) override { ++deletedLists; }
};

std::vector<uint8_t> BankTestHash(uint64_t hash)
{
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &hash, 8);
    return bytes;
}

// Builds the layout that LoadMaterials parses: two slots give 4 + 2 * 8 = 20 bytes, in the
// machine's own byte order on both sides.
std::vector<uint8_t> BankTestMaterialFile(std::vector<uint64_t> slots)
{
    std::vector<uint8_t> bytes(4);
    const uint32_t count = uint32_t(slots.size());
    std::memcpy(bytes.data(), &count, 4);
    for (uint64_t s : slots) {
        const auto h = BankTestHash(s);
        bytes.insert(bytes.end(), h.begin(), h.end());
    }
    return bytes;
}

class BankFlashTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        // The Flash configuration is global, so a copy is kept here and put back in TearDown;
        // otherwise changes during one test would carry over into the next.
        savedConfig = gKaFlash.getFlashConfig();
    }
    void TearDown() override
    {
        gKaFlash.getFlashConfig() = savedConfig;
        FileServiceTest::TearDown();
    }
    // Writes ui/<name>.bnk with the movie as its first entry and the given others.
    void WriteBank(const std::string& name, const VmfMovie& movie, std::vector<BnkEntrySpec> others)
    {
        // The subtype tells the loader what a type 3 entry holds: in these banks 0 is the movie, 1
        // a material file, 2 a bitmap and 3 a sound.
        std::vector<BnkEntrySpec> entries = {{.path = "Movies\\" + name + ".vmf", .type = 3, .subtype = 0, .data = movie.Write()}};
        entries.insert(entries.end(), others.begin(), others.end());
        Write("ui/" + name + ".bnk", testsupport::WriteBnk(entries));
    }
    // Prepares a slot but does not load it. The name goes in without ".bnk", unlike the font
    // bank's file name. The slot gets plain pointers to the file service and the fake services;
    // both belong to the fixture, so a slot held by the test body is gone before them.
    std::unique_ptr<BankFlash> Slot(const std::string& name)
    {
        auto slot = std::make_unique<BankFlash>();
        slot->MarkInUse();
        slot->SetPaths("ui/", name.c_str());
        slot->SetServices(file.get(), &services);
        return slot;
    }

    BankTestServices services;
    FlashConfig savedConfig;
};

} // namespace

TEST_F(BankFlashTest, ABankWithoutMaterialFileGivesAMovieWithoutPictures)
{
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 10, 0, 10}}).ShowFrame();
    WriteBank("plain", m, {});
    auto slot = Slot("plain");
    EXPECT_EQ(slot->Load(false), BankFlash::kReady);
    ASSERT_NE(slot->GetPlayer(), nullptr);
    EXPECT_TRUE(slot->Bindings().empty());
    // This pointer is still good after Unload, because the fake's DeleteDrawList keeps the
    // recorder.
    auto* list = services.lists.at(0).get();
    EXPECT_EQ(list->name, "FlashRes");
    EXPECT_EQ(list->primitiveLimit, 10);
    EXPECT_EQ(list->vertexLimit, 100);
    FlashResource* movie = slot->GetPlayer()->Resource();
    EXPECT_EQ(movie->render.list, list);
    EXPECT_FLOAT_EQ(movie->render.viewport[2], 1.0f);
    EXPECT_EQ(movie->getFlashConfig().buttonInstances, 128);
    EXPECT_EQ(movie->getFlashConfig().numActionVar, 10);
    EXPECT_TRUE(movie->getFlashConfig().modeFlags & kFlashModeUtf8);
    EXPECT_EQ(movie->getFlashConfig().Flags & 0x0F, 0x0F);
    // Unloading clears the paths: loading again needs new ones.
    slot->Unload();
    EXPECT_TRUE(slot->Folder().empty());
    EXPECT_TRUE(slot->MovieName().empty());
    EXPECT_EQ(slot->GetPlayer(), nullptr);
    EXPECT_EQ(slot->GetState(), BankFlash::kIdle);
    EXPECT_FALSE(slot->IsInUse());
    EXPECT_EQ(services.deletedLists, 1);
    // With its paths cleared the slot answers as it does for a bank file that does not exist.
    EXPECT_EQ(slot->Load(false), BankFlash::kUnreadable);
}

TEST_F(BankFlashTest, TheLetterFPicksTheCharacterAndOtherLettersTheIndexBlock)
{
    // The bitmap file's name starts with F, so its number 12 is the character id itself. Its
    // hashcode 0xAB is matched against the material slots 0x99 and 0xAB, which picks the material
    // at index 1.
    VmfMovie direct;
    direct.root.Bitmap({.id = 12, .width = 4, .height = 4}).ShowFrame();
    WriteBank("direct", direct,
              {{.path = "Tex\\Fab_12.2db", .type = 3, .subtype = 2, .data = BankTestHash(0xAB)},
               {.path = "Tex\\menu.2dm", .type = 3, .subtype = 1, .data = BankTestMaterialFile({0x99, 0xAB})}});
    auto a = Slot("direct");
    ASSERT_EQ(a->Load(false), BankFlash::kReady);
    ASSERT_EQ(a->Bindings().size(), 1u);
    const FlashTextureBinding& binding = a->Bindings()[0];
    EXPECT_EQ(binding.number, 12);
    const auto* material = static_cast<const BankTestMaterial*>(binding.material);
    ASSERT_EQ(material, &services.materialFiles[0]->materials[1]);
    EXPECT_EQ(material->type, 42);
    // The material that no bitmap matched gets the type as well, so the type is set for the whole
    // file and not just for bound materials.
    EXPECT_EQ(services.materialFiles[0]->materials[0].type, 42);
    EXPECT_EQ(binding.slot, &material->slot);

    VmfMovie indexed;
    indexed.root.Bitmap({.id = 7, .width = 1, .height = 1}).ShowFrame();
    // Character 7 is tied to picture number 12 here. "Gab_12" does not start with F, so its number
    // becomes -12, and the loader has to go through this entry to reach character 7.
    indexed.index = {{.id = 7, .number = 12, .width = 64, .height = 32, .umax = 0.5f, .vmax = 0.25f}};
    WriteBank("indexed", indexed,
              {{.path = "Tex\\Gab_12.2db", .type = 3, .subtype = 2, .data = BankTestHash(0xCD)},
               {.path = "Tex\\menu.2dm", .type = 3, .subtype = 1, .data = BankTestMaterialFile({0xCD})}});
    auto b = Slot("indexed");
    ASSERT_EQ(b->Load(false), BankFlash::kReady);
    ASSERT_EQ(b->Bindings().size(), 1u);
    EXPECT_EQ(b->Bindings()[0].number, -12);
    FlashResource* movie = b->GetPlayer()->Resource();
    EXPECT_EQ(movie->Character(7), nullptr); // bound through the index entry, so the sweep found nothing

    // A name without an underscore gives 0. Digits are cut after the seventh, so 123456789 becomes
    // 1234567, and a small f counts like a capital one. Another first letter turns the sign, so
    // x_5 gives -5.
    EXPECT_EQ(BankFlash::BitmapNumber("nounderscore.2db"), 0);
    EXPECT_EQ(BankFlash::BitmapNumber("fab_123456789.2db"), 1234567);
    EXPECT_EQ(BankFlash::BitmapNumber("x_5.2db"), -5);
}

TEST_F(BankFlashTest, SoundsBindByNumberAndLeftoverCharactersUnloadTheSlot)
{
    VmfMovie m;
    m.root.Sound(3).ShowFrame();
    WriteBank("sound", m, {{.path = "Sound\\click_3.wav", .type = 3, .subtype = 3, .data = {1, 2, 3, 4}}});
    auto bound = Slot("sound");
    EXPECT_EQ(bound->Load(false), BankFlash::kReady);
    ASSERT_EQ(bound->Sounds().size(), 1u);
    EXPECT_EQ(bound->Sounds()[0].number, 3);

    // The same movie, but the file name carries no number: SoundNumber gives -1, sound character 3
    // stays unbound, and the whole load fails with kNoMovie.
    WriteBank("mute", m, {{.path = "Sound\\click.wav", .type = 3, .subtype = 3, .data = {1, 2, 3, 4}}});
    auto slot = Slot("mute");
    // The capture must begin before Load, since the message is written during it.
    testsupport::StderrLog log;
    EXPECT_EQ(slot->Load(false), BankFlash::kNoMovie);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("flash/bank/bank_flash.cpp"), std::string::npos);
    EXPECT_NE(text.find("Unhandled tag with ID 14 (TODO: is it expected?)"), std::string::npos);
    EXPECT_EQ(slot->GetPlayer(), nullptr);
    EXPECT_EQ(BankFlash::SoundNumber("Sound\\click.wav"), -1);
}

TEST_F(BankFlashTest, MissingBanksAndMoviesAreReported)
{
    auto missing = Slot("nothing");
    EXPECT_EQ(missing->Load(false), BankFlash::kUnreadable);
    // This bank can be opened but holds no movie entry, so the answer is kNoMovie and not
    // kUnreadable.
    Write("ui/empty.bnk", testsupport::WriteBnk({{.path = "x.txt", .type = 1, .subtype = 0, .data = {1}}}));
    auto empty = Slot("empty");
    EXPECT_EQ(empty->Load(false), BankFlash::kNoMovie);
    VmfMovie m;
    m.root.ShowFrame();
    // The bank itself is sound; only the movie inside has a wrong checksum, which also ends in
    // kNoMovie.
    Write("ui/broken.bnk", testsupport::WriteBnk({{.path = "m.vmf", .type = 3, .subtype = 0,
                                                   .data = m.Write(testsupport::VmfDamage::kChecksum)}}));
    auto broken = Slot("broken");
    EXPECT_EQ(broken->Load(false), BankFlash::kNoMovie);
}

TEST_F(BankFlashTest, AnAsynchronousLoadGoesFromRequestedToReady)
{
    VmfMovie m;
    m.root.ShowFrame();
    WriteBank("later", m, {});
    auto slot = Slot("later");
    EXPECT_EQ(slot->Load(true), BankFlash::kAsyncRequested);
    // Nothing else pumps the file service in this test, so each poll does it. The wait ends on any
    // state other than requested, so a failed load shows up in the checks below and not as a
    // timeout.
    testsupport::WaitUntil("the asynchronous load's end", [&] {
        file->Pump();
        return slot->GetState() != BankFlash::kAsyncRequested;
    }, std::chrono::milliseconds(1));
    EXPECT_EQ(slot->GetState(), BankFlash::kAsyncReady);
    EXPECT_NE(slot->GetPlayer(), nullptr);
}

TEST_F(BankFlashTest, TheCommonFontBankBindsItsMaterialsByHashcode)
{
    const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // The material file is named after the 32 hashcode bytes as 64 hex digits: 'A' is 0x41 and
    // adds "41", '0' adds "30". The cast to uint8_t keeps a negative char from printing as more
    // than two digits.
    std::string hex;
    for (char c : hash) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", uint8_t(c));
        hex += pair;
    }
    Write("common/common.bnk",
          testsupport::WriteBnk({{.path = "Fonts\\page.2db", .type = 3, .subtype = 2, .data = BankTestHash(5)},
                                 {.path = "Materials\\" + hex + ".2dm", .type = 3, .subtype = 1, .data = BankTestMaterialFile({5})}}));
    FlashFontBank common;
    common.SetPaths("common/", "common.bnk");
    common.SetServices(file.get(), &services, nullptr);
    // The font bank loads only synchronously; a request for the loader thread is refused and
    // leaves it free to load normally.
    EXPECT_EQ(common.Load(true), FlashFontBank::kRefused);
    ASSERT_EQ(common.Load(false), FlashFontBank::kLoaded);
    // Loading again reports success without adding the bindings a second time.
    EXPECT_EQ(common.Load(false), FlashFontBank::kLoaded);
    ASSERT_EQ(common.Bindings().size(), 1u);
    // The binding holds the raw bytes decoded from the file name, compared by length because 32
    // characters leave no room to rely on a terminator.
    EXPECT_EQ(std::memcmp(common.Bindings()[0].hashcode, hash.data(), 32), 0);
    EXPECT_EQ(static_cast<BankTestMaterial*>(common.Bindings()[0].material)->type, 42);
    EXPECT_NE(common.GetEntryData(0), nullptr);

    VmfMovie m;
    // The movie's own bank has no material file, so this character can be bound only through the
    // common bank, which has to be set before Load and still be loaded.
    m.root.Material(4, hash).ShowFrame();
    WriteBank("shared", m, {});
    auto slot = Slot("shared");
    slot->SetFontBank(&common);
    EXPECT_EQ(slot->Load(false), BankFlash::kReady);

    FlashFontBank missing;
    missing.SetPaths("common/", "font_jap.bnk");
    missing.SetServices(file.get(), &services, nullptr);
    EXPECT_EQ(missing.Load(false), FlashFontBank::kMissing);
    common.Unload();
    EXPECT_FALSE(common.IsLoaded());
    EXPECT_EQ(common.GetEntryData(0), nullptr);
}

TEST(FlashBankRender, FilesThatDoNotLoadGiveNothing)
{
    FlashBankRenderServices render;
    // The bytes after the first three are zero, and the block is neither a valid bitmap nor a
    // valid material file. The real render services must answer null for it, and 0 for null
    // handles.
    uint8_t junk[16] = {1, 2, 3};
    EXPECT_EQ(render.LoadBitmap(junk, sizeof junk), nullptr);
    EXPECT_EQ(render.LoadMaterials(junk, sizeof junk), nullptr);
    EXPECT_EQ(render.BitmapHashcode(nullptr), 0u);
    EXPECT_EQ(render.TextureSlotHashcode(nullptr), 0u);
    EXPECT_EQ(render.MaterialCount(nullptr), 0u);
}
