/*
 * Follows packs from folders on disk to mounted maps. Tests write packs below ruvane_data/mods in
 * a temporary data root and switch them on in mods.ini; Scan then settles order, state, file
 * checks and collisions. RunModMountPass does its own scan, so mods.ini must be written before it
 * runs; it then passes descriptors to the installer and maps to a fake file service. That service
 * keeps real FileMap slots, so a test can look up a path and read the bytes back. The written
 * contents start with the pack name, which shows whose file was found.
 */
#include "filesystem/mod_manager.h"

#include "filesystem/file_map.h"

#include "log_lines.h"
#include "support/mod_pack_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// The map slots of a file service: packs are mounted on them and files looked up in them.
class FakeFileService {
public:
    FakeFileService()
    {
        // Every slot gets its FileMap and CRC table here, because the code below dereferences
        // slots without testing for null.
        for (auto& slot : slots_) {
            slot = std::make_unique<FileMap>();
            slot->BuildCrcTable();
        }
    }

    // The lambdas capture this, so the returned services may be used only while this object lives.
    ModMountServices Services(const std::string& resourcePath = "EURO/BNK/")
    {
        ModMountServices services;
        services.resourcePath = resourcePath;
        // Starts at 2, so slots 0 and 1 are never touched and a repeated pass can begin again at
        // the first pack slot.
        services.unmountPackSlots = [this] {
            for (size_t i = 2; i < slots_.size(); ++i)
                slots_[i]->Detach();
        };
        // Takes the first free slot from first up to, but not including, count, which must not
        // exceed the 128 slots. Returns the slot number, or -1 when no slot is left, the map is
        // empty or cannot be read, or Attach refuses it.
        services.mountMap = [this](const char* strip, const char* big, const char* map, int32_t count, int32_t first,
                                   uint32_t* entries) -> int32_t {
            int32_t slot = first;
            while (slot < count && !slots_[size_t(slot)]->IsFree())
                ++slot;
            if (slot >= count)
                return -1;
            std::ifstream in(map, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that failed to open also leaves the buffer empty, so both cases end here.
            if (bytes.empty())
                return -1;
            void* image = FileMap::AllocImage(bytes.size() + 2049);
            std::memcpy(image, bytes.data(), bytes.size());
            FileMap& target = *slots_[size_t(slot)];
            // Attach is told the file's size, not the larger allocation. If it refuses, the image
            // still belongs to this function and is freed; after success the slot keeps using it,
            // so it must not be freed here.
            if (!target.Attach(image, uint32_t(bytes.size()))) {
                FileMap::FreeImage(image);
                return -1;
            }
            // The map stores paths without the resource path. The strip prefix lets a lookup of
            // "EURO/BNK/Sound/engine.wav" find the record of "Sound/engine.wav".
            target.SetStripPrefix(strip);
            target.SetBigFile(big);
            *entries = target.RecordCount();
            return slot;
        };
        return services;
    }

    // The bytes of a file from the first mounted map that holds it; "" when none does.
    std::string Read(const std::string& path)
    {
        // Slots are asked in rising order, so if two maps held the same path, the lower slot would
        // win.
        for (auto& slot : slots_) {
            const FileMapRecord* record = nullptr;
            if (slot->IsFree() || !slot->Lookup(path.c_str(), &record))
                continue;
            std::ifstream in(slot->BigFile(), std::ios::binary);
            // The map record gives the position and length of the file inside the big archive.
            in.seekg(record->offset);
            std::string data(record->size, '\0');
            in.read(data.data(), std::streamsize(data.size()));
            return data;
        }
        return std::string();
    }

    int MountedCount() const
    {
        int n = 0;
        for (const auto& slot : slots_)
            n += slot->IsFree() ? 0 : 1;
        return n;
    }

private:
    // Two slots are kept back and 126 remain for packs, the limit checked further down.
    std::array<std::unique_ptr<FileMap>, 128> slots_;
};

class ModManagerTest : public testing::Test {
protected:
    void SetUp() override { manager.SetDataRoot(root.Path().string()); }

    // Also used for paths inside the mods folder, such as "mods.ini" or "beta/files.txt". An empty
    // name gives the folder itself with a trailing slash.
    std::string ModFolder(const std::string& name) const { return root / ("ruvane_data/mods/" + name); }
    void WritePack(const std::string& name, const std::vector<std::string>& paths)
    {
        ModPackSpec spec;
        for (const std::string& path : paths)
            spec.files.push_back(TextFile(path, name + ":" + path));
        // Each file holds "name:path", for example "alpha:Sound/engine.wav", so a read shows which
        // pack supplied it.
        WriteModPack(ModFolder(name), spec);
    }
    // The built-in pack lives beside the mods folder, not in it, and needs no entry in mods.ini.
    void WriteBuiltIn(const std::vector<std::string>& paths)
    {
        ModPackSpec spec;
        for (const std::string& path : paths)
            spec.files.push_back(TextFile(path, "built-in:" + path));
        WriteModPack(root / "ruvane_data/localization", spec);
    }
    void WriteState(const std::string& text) { WriteTextFile(ModFolder("mods.ini"), text); }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const ModRecord& pack : manager.Packs())
            names.push_back(pack.name);
        return names;
    }
    ModRecord& Pack(const char* name)
    {
        ModRecord* pack = manager.FindByName(name);
        EXPECT_NE(pack, nullptr) << name;
        return *pack;
    }

    TempDir root;
    ModManager manager;
    CXmlInstaller installer;
    FakeFileService files;
};

} // namespace

TEST_F(ModManagerTest, BuiltInPackComesFirstThenFoldersInByteOrder)
{
    WriteBuiltIn({"Text/a.txt"});
    // Written out of order on purpose of the check: byte order puts "Zeta" before "alpha", since
    // capital letters have lower codes than small ones.
    for (const char* name : {"beta", "Zeta", "alpha"})
        WritePack(name, {std::string("Data/") + name + ".bin"});
    // A plain file among the folders must not be listed as a pack.
    WriteTextFile(ModFolder("not_a_folder.txt"), "x");
    manager.Scan();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ruvane Localization", "Zeta", "alpha", "beta"}));

    const ModRecord& builtIn = manager.Packs()[0];
    EXPECT_TRUE(builtIn.Has(ModRecord::kBuiltIn));
    EXPECT_TRUE(builtIn.Has(ModRecord::kEnabled));
    EXPECT_EQ(builtIn.folderPath, root / "ruvane_data/localization");
    // A new pack stays off until the state turns it on.
    EXPECT_FALSE(Pack("alpha").Has(ModRecord::kEnabled));
    EXPECT_EQ(Pack("alpha").reason, "disabled");
}

TEST_F(ModManagerTest, MissingFoldersLeaveOnlyWhatExists)
{
    {
        LogLines log;
        manager.Scan();
        EXPECT_TRUE(manager.Packs().empty());
        // A missing built-in pack is logged but does not stop the scan; a missing mods folder
        // simply gives no packs.
        EXPECT_EQ(log.Count("Built-in pack 'Ruvane Localization' is missing ('ruvane_data/localization')"), 1);
    }
    WriteBuiltIn({"Text/a.txt"});
    manager.Scan();
    EXPECT_EQ(Names(), std::vector<std::string>{"Ruvane Localization"});
}

TEST_F(ModManagerTest, StateFileTurnsPacksOnAndOff)
{
    WriteBuiltIn({"Text/a.txt"});
    WritePack("Alpha", {"a.bin"});
    WritePack("beta", {"b.bin"});
    WritePack("gamma", {"c.bin"});
    // Section and key names match in any case, and text after ';' or '#' is dropped. "[beta" opens
    // no section, so the line after it cannot turn beta on. "+7x" is read as the leading number 7,
    // and a value other than zero means on.
    WriteState("; comment\n"
               "[alpha]   # the name differs in case\n"
               "  enabled=1 ; trailing comment\n"
               "[beta\n"
               "Enabled = 1\n"
               "[Ruvane Localization]\n"
               "Enabled = 0\n"
               "[gamma]\n"
               "Other = 1\n"
               "Enabled = +7x\n");
    manager.Scan();
    EXPECT_TRUE(Pack("Alpha").Has(ModRecord::kEnabled));
    EXPECT_FALSE(Pack("beta").Has(ModRecord::kEnabled)); // the section line has no closing bracket
    EXPECT_TRUE(Pack("gamma").Has(ModRecord::kEnabled));
    EXPECT_TRUE(Pack("Ruvane Localization").Has(ModRecord::kEnabled)); // never changed by the file

    // The remembered state survives a rescan for packs the file does not list.
    WriteState("[gamma]\nEnabled = 0\n");
    manager.Scan();
    EXPECT_TRUE(Pack("Alpha").Has(ModRecord::kEnabled));
    EXPECT_FALSE(Pack("gamma").Has(ModRecord::kEnabled));

    // The built-in pack ignores the request, so nothing changes and there is nothing to save.
    manager.SetEnabled("ruvane localization", false);
    EXPECT_FALSE(manager.IsDirty());
    manager.SetEnabled("BETA", true);
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_TRUE(manager.IsEnabled("beta"));
    EXPECT_FALSE(manager.IsEnabled(nullptr));
    EXPECT_FALSE(manager.IsEnabled("missing"));

    ASSERT_TRUE(manager.SaveState());
    std::ifstream in(manager.StatePath());
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Sections follow the pack order and use the folder's own spelling, "Alpha" rather than the
    // "[alpha]" that was read. Packs that are off are written too, and the built-in one is left
    // out.
    EXPECT_EQ(written, "; Ruvane mod manager state. One section per folder in Mods/.\n"
                       "; A pack that is not listed here is off until you turn it on.\n"
                       "\n[Alpha]\nEnabled = 1\n"
                       "\n[beta]\nEnabled = 1\n"
                       "\n[gamma]\nEnabled = 0\n");
}

TEST_F(ModManagerTest, SaveStateFailureIsReported)
{
    WritePack("alpha", {"a.bin"});
    manager.Scan();
    // The hook stands in for the disk write, so the failure needs no unwritable folder.
    manager.WriteFileHook() = [](const char*, const void*, uint32_t) { return false; };
    LogLines log;
    EXPECT_FALSE(manager.SaveState());
    EXPECT_EQ(log.Count("Failed to write '" + manager.StatePath() + "'"), 1);
}

TEST_F(ModManagerTest, TwoPacksReplacingTheSameFileAreBothRefused)
{
    WritePack("alpha", {"Sound/engine.wav", "Data/a.bin"});
    // Differs from alpha's path only in case, which makes it the same file.
    WritePack("beta", {"sound/ENGINE.wav"});
    WritePack("quiet", {"Sound/engine.wav"}); // off: never collides
    WriteState("[alpha]\nEnabled=1\n[beta]\nEnabled=1\n");
    {
        LogLines log;
        // The pass refuses whole packs: alpha's Data/a.bin collides with nothing but is not
        // mounted either.
        RunModMountPass(manager, installer, files.Services());
        EXPECT_EQ(log.Count("Mods 'alpha' and 'beta' both replace 'Sound/engine.wav'; neither will be mounted until one "
                            "is turned off"),
                  1);
        EXPECT_EQ(log.Count("1 file collision(s) between enabled mods"), 1);
        EXPECT_EQ(log.Count("  -Skipping 'alpha': it replaces the same file(s) as 'beta'"), 1);
        EXPECT_EQ(log.Count("  -Skipping 'quiet': disabled"), 1);
    }
    EXPECT_EQ(Pack("alpha").reason, "it replaces the same file(s) as 'beta'");
    EXPECT_EQ(Pack("beta").reason, "it replaces the same file(s) as 'alpha'");
    EXPECT_EQ(files.MountedCount(), 0);

    // Turning beta off works the collisions out again at once, without a new scan.
    manager.SetEnabled("beta", false);
    EXPECT_FALSE(Pack("alpha").Has(ModRecord::kConflicting));
    // The pass rescans and reads mods.ini, where beta is still on, so the change has to be saved
    // first.
    ASSERT_TRUE(manager.SaveState());
    RunModMountPass(manager, installer, files.Services());
    EXPECT_TRUE(Pack("alpha").Has(ModRecord::kMounted));
    // Slot 2 is the first slot open to packs, and the two entries are alpha's two files.
    EXPECT_EQ(Pack("alpha").mapSlot, 2);
    EXPECT_EQ(Pack("alpha").entries, 2u);
    EXPECT_EQ(files.Read("EURO/BNK/Sound/engine.wav"), "alpha:Sound/engine.wav");
    EXPECT_FALSE(manager.IsDirty());
}

TEST_F(ModManagerTest, CollisionWithoutFileListNamesTheCrc)
{
    ModPackSpec spec;
    spec.files = {TextFile("x.bin", "1")};
    // Without files.txt the map offers only CRC keys, so there is no path to name in the message.
    spec.writeList = false;
    WriteModPack(ModFolder("alpha"), spec);
    spec.files = {TextFile("X.BIN", "2"), TextFile("y.bin", "3")};
    spec.writeList = true;
    WriteModPack(ModFolder("beta"), spec);
    // One path for two records cannot be matched up, so this list is ignored and beta has no names
    // either. Only the CRC is left for the collision message.
    WriteTextFile(ModFolder("beta/files.txt"), "only one line\n"); // does not match its two records
    WriteState("[alpha]\nEnabled=1\n[beta]\nEnabled=1\n");
    LogLines log;
    manager.Scan();
    char crc[16];
    // Eight hex digits with leading zeros, the same form the log uses.
    std::snprintf(crc, sizeof(crc), "%08X", MapKeyOf("x.bin"));
    EXPECT_EQ(log.Count("Mod 'beta': files.txt lists 1 path(s) for 2 map record(s); ignoring it"), 1);
    EXPECT_EQ(log.Count(std::string("both replace the file with CRC ") + crc), 1);
}

TEST_F(ModManagerTest, PackReplacingABuiltInFileIsRefusedAndTheBuiltInStays)
{
    WriteBuiltIn({"Text/menus.txt"});
    // Unlike a clash between two mods, this one is one-sided: only alpha is refused, and the
    // built-in pack stays mounted.
    WritePack("alpha", {"text/Menus.txt"});
    WriteState("[alpha]\nEnabled=1\n");
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_EQ(log.Count("Mod 'alpha' replaces 'Text/menus.txt', which the built-in pack 'Ruvane Localization' owns; it "
                        "will not be mounted"),
              1);
    EXPECT_EQ(Pack("alpha").reason, "it replaces file(s) owned by the built-in 'Ruvane Localization'");
    EXPECT_TRUE(Pack("Ruvane Localization").Has(ModRecord::kMounted));
    EXPECT_EQ(files.Read("EURO/BNK/Text/menus.txt"), "built-in:Text/menus.txt");
}

TEST_F(ModManagerTest, FileChecksMarkIncompleteAndDescriptorOnlyPacks)
{
    ModPackSpec spec;
    spec.files = {TextFile("a.bin", "1")};
    // The same spec is reused, so writeMap must go back to true before writeBig is turned off;
    // otherwise the second pack would lack both files.
    spec.writeMap = false;
    WriteModPack(ModFolder("bigonly"), spec);
    spec.writeMap = true;
    spec.writeBig = false;
    WriteModPack(ModFolder("maponly"), spec);
    // This folder holds neither map nor archive. With a descriptor that makes a valid pack, not an
    // incomplete one.
    WriteTextFile(ModFolder("desc/contentdesc.xml"),
                  "<CONTENTDESC><ACTION name=\"DESC\"><us>Hello</us><fr>Salut</fr></ACTION></CONTENTDESC>");
    WriteState("[bigonly]\nEnabled=1\n[maponly]\nEnabled=1\n[desc]\nEnabled=1\n");
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_TRUE(Pack("bigonly").Has(ModRecord::kIncomplete));
    EXPECT_EQ(Pack("bigonly").reason, "it has no CarPack.map");
    EXPECT_EQ(Pack("maponly").reason, "it has no CarPack.big");
    const ModRecord& desc = Pack("desc");
    EXPECT_TRUE(desc.Has(ModRecord::kDescriptorOnly));
    ASSERT_EQ(desc.descriptions.size(), 2u);
    EXPECT_EQ(desc.descriptions[1].code, "fr");
    EXPECT_EQ(desc.descriptions[1].text, "Salut");
    // The pack counts as loaded but occupies no slot, so its slot number stays -1.
    EXPECT_EQ(desc.mapSlot, -1);
    EXPECT_EQ(log.Count("  -Loaded 'desc' (content descriptor only)"), 1);
    EXPECT_EQ(log.Count("  -CXmlInstaller=> Content Desc is VALID"), 1);
    EXPECT_STREQ(installer.Description(), "Hello");
    EXPECT_EQ(files.MountedCount(), 0);
}

TEST_F(ModManagerTest, UnusableDescriptorSkipsThePack)
{
    ModPackSpec spec;
    spec.files = {TextFile("a.bin", "1")};
    // The archive itself is complete; the wrong root element alone is enough to keep the pack out.
    spec.descriptor = "<NOTCONTENT/>";
    WriteModPack(ModFolder("alpha"), spec);
    WriteState("[alpha]\nEnabled=1\n");
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_EQ(log.Count("  -Skipping pack 'alpha': its content descriptor is unusable"), 1);
    EXPECT_EQ(files.MountedCount(), 0);
}

TEST_F(ModManagerTest, SymbolicLinksAreNotFollowed)
{
    // The target outside the data root is a complete pack, so following any of the links below
    // would show up as a listed, described or mounted pack.
    TempDir outside;
    ModPackSpec spec;
    spec.files = {TextFile("secret.bin", "outside")};
    spec.descriptor = "<CONTENTDESC><ACTION name=\"DESC\"><us>Outside</us></ACTION></CONTENTDESC>";
    WriteModPack(outside / "pack", spec);

    namespace fs = std::filesystem;
    fs::create_directories(ModFolder(""));
    // A linked folder is not listed at all. A real folder with linked files is listed, but those
    // files count as absent: it is incomplete, and its descriptor is not read.
    fs::create_directory_symlink(outside / "pack", ModFolder("linked"));
    fs::create_directories(ModFolder("mixed"));
    fs::create_symlink(outside / "pack/CarPack.map", ModFolder("mixed/CarPack.map"));
    fs::create_symlink(outside / "pack/CarPack.big", ModFolder("mixed/CarPack.big"));
    fs::create_symlink(outside / "pack/contentdesc.xml", ModFolder("mixed/contentdesc.xml"));
    WriteState("[linked]\nEnabled=1\n[mixed]\nEnabled=1\n");
    RunModMountPass(manager, installer, files.Services());
    EXPECT_EQ(Names(), std::vector<std::string>{"mixed"});
    EXPECT_TRUE(Pack("mixed").Has(ModRecord::kIncomplete));
    EXPECT_FALSE(Pack("mixed").Has(ModRecord::kDescriptorOnly));
    EXPECT_TRUE(Pack("mixed").descriptions.empty());
    EXPECT_EQ(files.MountedCount(), 0);

    // A link in the place of the mods folder itself gives no packs either.
    TempDir other;
    fs::create_directories(other / "ruvane_data");
    fs::create_directory_symlink(root / "ruvane_data/mods", other / "ruvane_data/mods");
    ModManager linked;
    linked.SetDataRoot(other.Path().string());
    linked.Scan();
    EXPECT_TRUE(linked.Packs().empty());
}

TEST_F(ModManagerTest, OnlyOneHundredTwentySixPacksFindASlot)
{
    std::string state;
    // Each pack has a file name of its own, so no collision can lower the count. pack000 gets slot
    // 2 and pack125 gets slot 127; pack126 to pack129 find none, hence four log lines.
    for (int i = 0; i < 130; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "pack%03d", i);
        WritePack(name, {std::string("file") + name});
        state += std::string("[") + name + "]\nEnabled=1\n";
    }
    WriteState(state);
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_EQ(files.MountedCount(), 126);
    EXPECT_EQ(Pack("pack000").mapSlot, 2);
    EXPECT_EQ(Pack("pack125").mapSlot, 127);
    EXPECT_EQ(log.Count("there are no filemap slots left"), 4);
    EXPECT_EQ(Pack("pack129").reason, "there are no filemap slots left");
}

TEST_F(ModManagerTest, PackBuiltByTheModPackerReplacesRetailFiles)
{
#ifndef RUVANE_MOD_PACKER
    GTEST_SKIP() << "the mod packer is not built";
#else
    TempDir content;
    WriteTextFile(content / "CarPack/Vehicules/Racer.bnk", "packed racer");
    WriteTextFile(content / "CarPack/Sound/Radio/Rock.station", "packed station");
    // RUVANE_MOD_PACKER is a string with the program to run. It packs the CarPack folder straight
    // into the mods folder, so the scan finds the result like any other pack.
    const std::string command = std::string(RUVANE_MOD_PACKER) + " -input " + (content / "CarPack") + " -output " +
                                ModFolder("racer") + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    WriteState("[racer]\nEnabled = 1\n");
    RunModMountPass(manager, installer, files.Services());
    ASSERT_TRUE(Pack("racer").Has(ModRecord::kMounted));
    EXPECT_EQ(Pack("racer").entries, 2u);
    EXPECT_EQ(files.Read("EURO/BNK/Vehicules/Racer.bnk"), "packed racer");
    // The lookup uses small letters where the packed path has capitals, and still finds the file.
    EXPECT_EQ(files.Read("EURO/BNK/sound/radio/rock.station"), "packed station");
    // A path that was not packed gives an empty string, which shows that the matches above are not
    // accidental.
    EXPECT_EQ(files.Read("EURO/BNK/Vehicules/Other.bnk"), "");
#endif
}

TEST_F(ModManagerTest, OversizedMapIsRefusedAndALongFileListIsReadOnlyAsFarAsItMatters)
{
    WritePack("huge", {"a.bin"});
    {
        // A valid head and then zeros (a sparse file): one record past the cap.
        std::ofstream map(ModFolder("huge/CarPack.map"), std::ios::binary | std::ios::trunc);
        // Five bytes include the zero that ends the string literal.
        map.write("MAP4", 5);
    }
    // Growing the file fills it with zeros. The size is 67108864 bytes plus one record, just past
    // the 64 MiB cap.
    std::filesystem::resize_file(ModFolder("huge/CarPack.map"), (64ull << 20) + FileMap::kRecordSize);
    WritePack("listed", {"x.bin"});
    WritePack("other", {"X.BIN"});
    // The first line fits the single record of the map, so the list is wrong only through the
    // 50000 lines that follow.
    std::string list = "x.bin\n";
    for (int i = 0; i < 50000; ++i)
        list += "more/lines/than/the/map/has.bin\n";
    WriteTextFile(ModFolder("listed/files.txt"), list);
    WriteState("[huge]\nEnabled=1\n[listed]\nEnabled=1\n[other]\nEnabled=1\n");
    LogLines log;
    manager.Scan();
    EXPECT_EQ(log.Count("Mod 'huge': its CarPack.map is larger than 64 MiB; it will not be mounted"), 1);
    EXPECT_EQ(Pack("huge").reason, "its CarPack.map is larger than 64 MiB");
    EXPECT_EQ(log.Count("Mod 'listed': files.txt lists more paths than its 1 map record(s); ignoring it"), 1);
    // The name comes from the list of 'other'. The list of 'listed' was ignored, otherwise its
    // spelling 'x.bin' could appear.
    EXPECT_EQ(log.Count("both replace 'X.BIN'"), 1);
}

TEST_F(ModManagerTest, StateFileIsReadOnlyWhenItIsARegularFileOfSoundSize)
{
    namespace fs = std::filesystem;
    WritePack("alpha", {"a.bin"});
    TempDir outside;
    WriteTextFile(outside / "state.ini", "[alpha]\nEnabled=1\n");
    const std::string state = ModFolder("mods.ini");
    // The text turns alpha on in its first 18 bytes and then adds 1 MiB of comment characters.
    // Reading just the beginning would therefore enable alpha and fail the test.
    const std::string big = "[alpha]\nEnabled=1\n" + std::string(1 << 20, ';');
    struct StateCase {
        const char* what;
        std::function<void()> plant;
    };
    const StateCase cases[] = {
        {"a link to a state file", [&] { fs::create_symlink(outside / "state.ini", state); }},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0600), 0); }},
        {"more than 1 MiB", [&] { WriteTextFile(state, big); }},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case planted; on the first round there is nothing to remove,
        // which is no error.
        fs::remove(state);
        c.plant();
        // A new manager for each case, because a manager remembers the state from earlier scans.
        ModManager fresh;
        fresh.SetDataRoot(root.Path().string());
        LogLines log;
        fresh.Scan(); // a pipe opened for reading would block here
        EXPECT_FALSE(fresh.IsEnabled("alpha"));
        EXPECT_EQ(log.Count("'" + state + "' is not a regular file of at most 1 MiB; it is ignored"), 1);
    }

    // Saving replaces a planted link instead of writing through it.
    fs::remove(state);
    fs::create_symlink(outside / "state.ini", state);
    manager.Scan();
    ASSERT_TRUE(manager.SaveState());
    EXPECT_EQ(fs::symlink_status(state).type(), fs::file_type::regular);
    // The file behind the link must still hold its old text, which proves that the save went to a
    // new regular file.
    std::ifstream in(outside / "state.ini");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "[alpha]\nEnabled=1\n");
}

TEST_F(ModManagerTest, PackWhoseArchivePathIsTooLongIsNotMounted)
{
    const std::string base = ModFolder("");
    // The longest folder name whose archive path still fits, and one character more.
    const size_t fits = FileMap::kMaxBigFilePath - base.size() - std::strlen("/CarPack.big");
    // Common file systems allow 255 bytes in one name, so a very short base would ask for a folder
    // that cannot be created.
    ASSERT_LT(fits + 1, 256u) << "the temporary folder is too short for this test";
    const std::string shortName(fits, 'a');
    const std::string longName(fits + 1, 'b');
    WritePack(shortName, {"a.bin"});
    WritePack(longName, {"b.bin"});
    WriteState("[" + shortName + "]\nEnabled=1\n[" + longName + "]\nEnabled=1\n");
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_TRUE(Pack(shortName.c_str()).Has(ModRecord::kMounted));
    EXPECT_FALSE(Pack(longName.c_str()).Has(ModRecord::kMounted));
    EXPECT_EQ(Pack(longName.c_str()).reason, "the path of its CarPack.big is longer than 259 characters");
    EXPECT_EQ(log.Count("  -Skipping pack '" + longName + "': the path of its CarPack.big is longer than 259 characters"),
              1);
    EXPECT_EQ(files.MountedCount(), 1);
}

TEST_F(ModManagerTest, AFileNamedWithZcReplacesTheFileWithoutIt)
{
    // A lookup of a path tries path + ".zc" first, so both names are one file.
    WriteBuiltIn({"DataBase/DB_us.bnk"});
    WritePack("alpha", {"database/db_US.bnk.zc"});
    WritePack("beta", {"Sound/a.wav"});
    WritePack("gamma", {"sound/A.WAV.ZC"});
    WritePack("delta", {"c.bin", "c.bin.zc"}); // a pack never collides with itself
    WriteState("[alpha]\nEnabled=1\n[beta]\nEnabled=1\n[gamma]\nEnabled=1\n[delta]\nEnabled=1\n");
    LogLines log;
    RunModMountPass(manager, installer, files.Services());
    EXPECT_EQ(log.Count("Mod 'alpha' replaces 'database/db_US.bnk.zc', which the built-in pack 'Ruvane Localization' "
                        "owns; it will not be mounted"),
              1);
    EXPECT_EQ(log.Count("Mods 'beta' and 'gamma' both replace 'sound/A.WAV.ZC'"), 1);
    // The clash with the built-in pack is counted together with the one between the two mods.
    EXPECT_EQ(log.Count("2 file collision(s) between enabled mods"), 1);
    EXPECT_FALSE(Pack("alpha").Has(ModRecord::kMounted));
    EXPECT_FALSE(Pack("beta").Has(ModRecord::kMounted));
    EXPECT_FALSE(Pack("gamma").Has(ModRecord::kMounted));
    EXPECT_TRUE(Pack("delta").Has(ModRecord::kMounted));
    // The built-in file is still the one found, since alpha's ".zc" version never reached a slot.
    EXPECT_EQ(files.Read("EURO/BNK/DataBase/DB_us.bnk"), "built-in:DataBase/DB_us.bnk");
}
