#include "tools/shader_packer/shader_packer.h"

#include "core/logger.h"
#include "support/byte_writer.h"
#include "support/run_program.h"
#include "tools/console_tool_test.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using testing::HasSubstr;
using testsupport::ByteWriter;
using testsupport::TempDir;

namespace {

// Shared steps for the packer tests. Captured runs a call and hands back its result, while the
// text it printed is matched afterwards through output. Each test gets a fresh fixture, so files
// of one test are never seen by another.
class ShaderPackerTest : public ConsoleToolTest {
protected:
    // Writes the text to shaders.list, replacing the previous one, and parses it. The return value
    // carries the entries, so success is kept in listOk.
    std::vector<ShaderListEntry> List(const std::string& text)
    {
        dir.WriteFile("shaders.list", text);
        std::vector<ShaderListEntry> entries;
        listOk = Captured([&] { return ReadShaderList(dir / "shaders.list", entries); });
        return entries;
    }

    // Packs modules from the in folder to table.bin. A refused list gives 1, the same code as a
    // failed write, so a test expecting 1 must also check the message to know which step failed.
    int Pack(const std::string& listText)
    {
        std::vector<ShaderListEntry> entries = List(listText);
        if (!listOk)
            return 1;
        return Captured([&] { return WriteShaderPack(entries, dir / "in", dir / "table.bin"); });
    }

    TempDir dir;
    // Result of the latest List call, including the one made inside Pack.
    bool listOk = false;
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Hashcodes are hexadecimal with or without 0x, and words after the module name are ignored.
TEST_F(ShaderPackerTest, TableHoldsEachModuleOnceInFirstMentionOrder)
{
    dir.WriteFile("in/12.vert.spv", "VERTEX");
    dir.WriteFile("in/12.frag.spv", "PIX");
    ASSERT_EQ(Pack("0x10 12.vert.spv\n"
                   "20 12.frag.spv extra words\n"
                   "30 12.vert.spv\n"
                   "40 12.vert.spv\n"),
              0);

    // Four records (three of them naming one module), then the two modules back to back.
    const uint64_t modules = 8 + 32 * 4;
    ByteWriter expected;
    expected.U64LE(4);
    // The records take 8 + 32 * 4 = 136 bytes, so VERTEX starts at 136 and PIX at 142. Offsets
    // count from the start of the table, not from the end of the records.
    expected.U64LE(0x10).U64LE(modules).U64LE(6).U64LE(~0ull);
    expected.U64LE(0x20).U64LE(modules + 6).U64LE(3).U64LE(~0ull);
    expected.U64LE(0x30).U64LE(modules).U64LE(6).U64LE(~0ull);
    expected.U64LE(0x40).U64LE(modules).U64LE(6).U64LE(~0ull);
    expected.Text("VERTEX").Text("PIX");
    EXPECT_EQ(Bytes(dir.ReadFile("table.bin")), expected.bytes);
    EXPECT_THAT(output, HasSubstr("Packed 4 shaders (2 modules, 9 bytes) into '" + (dir / "table.bin") + "'\n"));
}

// "5" and "0x5" are one hashcode, so the second line is dropped, and the one-word and blank lines
// are passed over. Module b is still packed because hashcode 6 names it.
TEST_F(ShaderPackerTest, FirstLineOfAHashcodeWins)
{
    dir.WriteFile("in/a.vert.spv", "AAAA");
    dir.WriteFile("in/b.vert.spv", "BB");
    ASSERT_EQ(Pack("5 a.vert.spv\n"
                   "0x5 b.vert.spv\n"
                   "lonely\n"
                   "\n"
                   "6 b.vert.spv\n"),
              0);
    std::string table = dir.ReadFile("table.bin");
    // Two records and both modules make 8 + 64 + 4 + 2 = 78 bytes. Had the second line won, AAAA
    // would be absent and the table shorter.
    ASSERT_EQ(table.size(), 8u + 2 * 32 + 4 + 2);
    EXPECT_EQ(table.substr(8 + 2 * 32), "AAAABB");
    EXPECT_THAT(output, HasSubstr("Packed 2 shaders (2 modules, 6 bytes)"));
}

// Lines with fewer than two words are skipped before their hashcode is looked at, but one bad
// hashcode in a full line refuses the whole list, even after a good line. Seventeen hex digits are
// refused because they overflow 64 bits.
TEST_F(ShaderPackerTest, ListLinesThatCannotBeUsed)
{
    struct Case {
        const char* text;
        bool accepted;
        const char* message;
    } cases[] = {
        {"", false, "names no shaders"},
        {"12\n   \nonly-one-word\n", false, "names no shaders"},
        {"1 a.spv\nzz b.spv\n", false, "line 2: 'zz' is not a 64-bit hexadecimal hashcode"},
        {"1FFFFFFFFFFFFFFFF a.spv\n", false, "line 1: '1FFFFFFFFFFFFFFFF' is not"},
        {"  0xFFFFFFFFFFFFFFFF a.spv\r\n", true, ""},
        {"12gh a.spv\n", true, ""}, // the leading digits count
    };
    for (const Case& c : cases) {
        std::vector<ShaderListEntry> entries = List(c.text);
        EXPECT_EQ(listOk, c.accepted) << c.text;
        // An accepted case has an empty message, which matches any output, so for those only
        // listOk is really tested.
        EXPECT_THAT(output, HasSubstr(c.message)) << c.text;
    }
    // Parsing stops at the first character that is not a hex digit, so "12gh" gives 0x12.
    std::vector<ShaderListEntry> entries = List("12gh a.spv\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hashcode, 0x12u);
    EXPECT_EQ(entries[0].module, "a.spv");
    entries = List("  0xFFFFFFFFFFFFFFFF a.spv\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hashcode, ~0ull);

    std::vector<ShaderListEntry> none;
    EXPECT_FALSE(Captured([&] { return ReadShaderList(dir / "missing.list", none); }));
    EXPECT_THAT(output, HasSubstr("Cannot open '" + (dir / "missing.list") + "'\n"));
}

TEST_F(ShaderPackerTest, MissingOrEmptyModuleWritesNothing)
{
    dir.WriteFile("in/good.vert.spv", "GOOD");
    dir.WriteFile("in/empty.frag.spv", "");
    // The good module comes first, so the failure is met after one module was already usable. No
    // partial table may remain.
    for (const char* bad : {"empty.frag.spv", "absent.frag.spv"}) {
        EXPECT_EQ(Pack(std::string("1 good.vert.spv\n2 ") + bad + "\n"), 1);
        EXPECT_THAT(output, HasSubstr("Cannot read '" + (dir / (std::string("in/") + bad)) + "'\n"));
        EXPECT_FALSE(std::filesystem::exists(dir / "table.bin"));
    }
}

TEST_F(ShaderPackerTest, FailedWritesAreReported)
{
    dir.WriteFile("in/a.vert.spv", "AAAA");
    std::vector<ShaderListEntry> entries = List("1 a.vert.spv\n");
    ASSERT_TRUE(listOk);
    // A full disk shows only when the bytes are written; a missing folder when the file is created.
    for (std::string target : {std::string("/dev/full"), dir / "no/such/folder/table.bin"}) {
        // The entries were parsed once, before the loop, so a failure here can come only from the
        // pack step.
        EXPECT_EQ(Captured([&] { return WriteShaderPack(entries, dir / "in", target); }), 1) << target;
        EXPECT_THAT(output, HasSubstr("Cannot write '" + target + "'\n"));
        // The success line must not be printed before the write is known to have worked.
        EXPECT_THAT(output, testing::Not(HasSubstr("Packed")));
    }
}

TEST_F(ShaderPackerTest, UnpackGivesBackEveryModuleByteForByte)
{
    // The explicit lengths keep the zero byte inside the text: 4 + 6 + 1 + 5 = 16. Without a
    // length the string would end at that zero and the test would miss a truncating copy.
    std::string vertex("\x03\x02\x23\x07vertex\0bytes", 16);
    std::string pixel("\x03\x02\x23\x07pixel", 9);
    dir.WriteFile("in/7.vert.spv", vertex);
    dir.WriteFile("in/8.frag.spv", pixel);
    ASSERT_EQ(Pack("A1 7.vert.spv\nB2 8.frag.spv\nC3 7.vert.spv\n"), 0);

    std::vector<ShaderListEntry> entries = List("A1 7.vert.spv\nB2 8.frag.spv\nC3 7.vert.spv\n");
    // The nested output folder does not exist yet, so unpacking has to create it. Files are named
    // by the hashcode as 16 upper-case hex digits, and C3 gets a file of its own although it
    // shares its stored module with A1.
    EXPECT_EQ(Captured([&] { return UnpackShaderPack(entries, dir / "table.bin", dir / "out/nested"); }), 0);
    EXPECT_EQ(dir.ReadFile("out/nested/00000000000000A1.vert.spv"), vertex);
    EXPECT_EQ(dir.ReadFile("out/nested/00000000000000B2.frag.spv"), pixel);
    EXPECT_EQ(dir.ReadFile("out/nested/00000000000000C3.vert.spv"), vertex);
    EXPECT_THAT(output, HasSubstr("Unpacked 3 shaders into '" + (dir / "out/nested") + "'\n"));

    // Records the list does not name are skipped, one line each, and still count as unpacked.
    entries = List("B2 whatever\n");
    EXPECT_EQ(Captured([&] { return UnpackShaderPack(entries, dir / "table.bin", dir / "out2"); }), 0);
    EXPECT_THAT(output, HasSubstr("Skipping entry 00000000000000A1\n"));
    EXPECT_THAT(output, HasSubstr("Skipping entry 00000000000000C3\n"));
    EXPECT_THAT(output, HasSubstr("Unpacked 3 shaders"));
    EXPECT_EQ(dir.ReadFile("out2/00000000000000B2.frag.spv"), pixel); // no ".vert." in the name
}

// A damaged header or record area fails the whole unpack, while a record whose module range is bad
// is only skipped and the rest still come out with exit code 0.
TEST_F(ShaderPackerTest, UnpackRefusesTablesThatDoNotHoldTheirRecords)
{
    // All three hashcodes are listed, so a skipped record in the ranges case is due to its range
    // and not to a missing name.
    std::vector<ShaderListEntry> entries = {{1, "a.vert.spv"}, {2, "b.vert.spv"}, {3, "c.vert.spv"}};
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        int exitCode;
        const char* message;
    };
    ByteWriter wraps; // 2^59 records: 32 times that wraps to 0 in 64 bits
    wraps.U64LE(1ull << 59).Zeros(32);
    ByteWriter tooShort;
    // Two records need 64 bytes after the count, but only 32 follow.
    tooShort.U64LE(2).Zeros(32);
    ByteWriter ranges;
    ranges.U64LE(3);
    // The offset is 2^64 - 4, so adding 8 wraps to 4, which would look inside the table if only
    // the sum were compared with its size.
    ranges.U64LE(1).U64LE(~0ull - 3).U64LE(8).U64LE(~0ull); // offset + size wraps
    ranges.U64LE(2).U64LE(8).U64LE(~0ull).U64LE(~0ull);    // size past the end
    // The one valid record: its module starts at 8 + 96 = 104 and its 2 bytes end exactly at the
    // table's end, 106, which must be accepted.
    ranges.U64LE(3).U64LE(8 + 3 * 32).U64LE(2).U64LE(~0ull);
    ranges.Text("OK");
    Case cases[] = {
        {"tiny", {1, 2, 3}, 1, "Cannot read '"},
        {"wraps", wraps.bytes, 1, "' is corrupt\n"},
        {"short", tooShort.bytes, 1, "' is corrupt\n"},
        {"ranges", ranges.bytes, 0, "Skipping entry 0000000000000001\nSkipping entry 0000000000000002\n"},
    };
    for (const Case& c : cases) {
        dir.WriteFile(c.name, c.table.data(), c.table.size());
        EXPECT_EQ(Captured([&] { return UnpackShaderPack(entries, dir / c.name, dir / "out"); }), c.exitCode)
            << c.name;
        EXPECT_THAT(output, HasSubstr(c.message)) << c.name;
    }
    EXPECT_EQ(dir.ReadFile("out/0000000000000003.vert.spv"), "OK");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/0000000000000001.vert.spv"));

    EXPECT_EQ(Captured([&] { return UnpackShaderPack(entries, dir / "absent", dir / "out"); }), 1);
    EXPECT_THAT(output, HasSubstr("Cannot read '" + (dir / "absent") + "'\n"));
}

TEST_F(ShaderPackerTest, UnpackReportsAModuleItCouldNotWrite)
{
    dir.WriteFile("in/a.vert.spv", "AAAA");
    std::vector<ShaderListEntry> entries = List("1 a.vert.spv\n");
    ASSERT_EQ(Captured([&] { return WriteShaderPack(entries, dir / "in", dir / "table.bin"); }), 0);
    std::filesystem::create_directories(dir / "out");
    // The link sits at the very name unpacking will open, so the file opens normally and the write
    // then fails for lack of space. The folder must exist before the link can be made.
    std::filesystem::create_symlink("/dev/full", dir / "out/0000000000000001.vert.spv");
    EXPECT_EQ(Captured([&] { return UnpackShaderPack(entries, dir / "table.bin", dir / "out"); }), 1);
    EXPECT_THAT(output, HasSubstr("Cannot write '" + (dir / "out/0000000000000001.vert.spv") + "'\n"));
    EXPECT_THAT(output, testing::Not(HasSubstr("Unpacked")));
}

TEST_F(ShaderPackerTest, ProgramCommandLine)
{
    const std::string program = RUVANE_SHADER_PACKER;
    dir.WriteFile("in/a.vert.spv", "AAAA");
    dir.WriteFile("shaders.list", "1 a.vert.spv\n");
    const std::string list = dir / "shaders.list";

    // The order of the cases matters: the "-LIST" case writes t.bin, which the final "-unpack"
    // case reads. That same case shows that option names match in any letter case.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{}, 1, "USAGE: ruvane_shaderPacker -list <list> -input <dir> -output <pack>\n"},
        {{"-list", list, "-output", dir / "t.bin"}, 1, "USAGE:"},          // neither input nor unpack
        {{"-list", list, "-input", dir / "in"}, 1, "USAGE:"},              // no output
        {{"-list", list, "-input", dir / "in", "-output"}, 1, "USAGE:"},   // output without a value
        {{"-list", list, "-input", dir / "in", "-output", dir / "t.bin", "-bogus"}, 1, "Unknown option '-bogus'"},
        {{"-list", list, "stray", "-input", dir / "in", "-output", dir / "t.bin"}, 1, "Unexpected argument 'stray'"},
        {{"-HELP"}, 0, "-unpack: Pack to extract.\n"},
        {{"-LIST", list, "-Input", dir / "in", "-output", dir / "t.bin", "-disable_assert"}, 0, "Packed 1 shaders"},
        {{"-unpack", dir / "t.bin", "-list", list, "-output", dir / "out"}, 0, "Unpacked 1 shaders"},
    };
    for (const Case& c : cases) {
        testsupport::ProgramResult result = testsupport::RunProgram(program, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
    }
    // Left by the last case, so this also shows that the pack and unpack runs of the program agree
    // on the format.
    EXPECT_EQ(dir.ReadFile("out/0000000000000001.vert.spv"), "AAAA");
}

} // namespace

#ifdef RUVANE_SAMPLE_SHADER_CACHE
namespace {

// Reads a little-endian value by starting at the highest byte, offset + 7, and shifting down to
// the lowest. The uint8_t cast stops bytes of 0x80 and above from being sign-extended where char
// is signed. All eight bytes must lie within the text.
uint64_t U64At(const std::string& bytes, size_t offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[offset + size_t(i)]);
    return value;
}

// The table the build packs from the sample GLSL shaders for the sample game folder.
TEST(SampleShaderTable, HoldsTheCompiledSampleModules)
{
    std::string table = TempDir().ReadFile(RUVANE_SAMPLE_SHADER_CACHE);
    ASSERT_GE(table.size(), 8u);
    const uint64_t count = U64At(table, 0);
    ASSERT_EQ(count, 42u);
    // Modules begin after the count and the records, here at 8 + 32 * 42 = 1352.
    const uint64_t first = 8 + 32 * count;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset = U64At(table, size_t(8 + 32 * i + 8));
        uint64_t size = U64At(table, size_t(8 + 32 * i + 16));
        EXPECT_GE(offset, first);
        EXPECT_LE(offset + size, table.size());
        EXPECT_EQ(U64At(table, size_t(8 + 32 * i + 24)), ~0ull);
        EXPECT_EQ(uint8_t(table[size_t(offset)]), 0x03); // SPIR-V magic 0x07230203, little-endian
        EXPECT_EQ(uint8_t(table[size_t(offset + 3)]), 0x07);
    }
    // Twenty-three modules: the sample world's pair behind the first four "Common" hashcodes,
    // the program's default material pair behind the default pair, the debug font's own pair,
    // the debug windows' own pair (entries 8 and 9), the nine post-effect test shaders behind
    // the 24 "PostFX" entries, the movie screen's pair, the Flash movies' pair behind four
    // entries and the picture material's pair behind the last two; each module is stored once.
    EXPECT_EQ(U64At(table, 8), 0x67749905253F9918ull);
    EXPECT_EQ(U64At(table, 8 + 32), 0xE7ECCEF60A121305ull);
    EXPECT_EQ(U64At(table, 8 + 8), first);
    EXPECT_EQ(U64At(table, 8 + 32 + 8), first + U64At(table, 8 + 16));
    // Keyed by offset, so records that share a module fall together and 42 records leave 23
    // entries, which the walk below then visits in ascending offset.
    std::map<uint64_t, uint64_t> modules;
    for (uint64_t i = 0; i < count; ++i)
        modules[U64At(table, size_t(8 + 32 * i + 8))] = U64At(table, size_t(8 + 32 * i + 16));
    EXPECT_EQ(modules.size(), 23u);
    uint64_t end = first;
    for (const auto& [offset, size] : modules) {
        // Each module must start where the one before it ended, which rules out gaps, padding and
        // overlaps. The final end must be the table size, so nothing trails the last module.
        EXPECT_EQ(offset, end);
        end = offset + size;
    }
    EXPECT_EQ(table.size(), end);
    EXPECT_EQ(U64At(table, 8 + 32 * 8), 0xF123445D9D1D1FE4ull);
    EXPECT_EQ(U64At(table, 8 + 32 * 9), 0x71BB13AEB23095F9ull);
}

} // namespace
#endif
