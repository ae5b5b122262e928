// Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.
// Build and run from the repository root:
//   clang++ -std=c++20 -Isrc -Itests fuzz/corpus/make_seeds.cpp tests/support/xmb_writer.cpp \
//     src/core/ka_store.cpp src/core/crc32.cpp src/core/logger.cpp src/platform/*.cpp -o /tmp/make_seeds
//   /tmp/make_seeds fuzz/corpus

#include "core/ka_store.h"
#include "support/xmb_writer.h"

#include <cstdio>
#include <string>

namespace {

// Overwrites an existing file. If the file can't be opened, nothing is written or reported, and
// since fopen creates no folders, the target's folder must exist beforehand.
void Save(const std::string& path, const void* data, size_t size)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The default is relative, so without an argument the program has to run from the repository
    // root.
    const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
    using namespace testsupport::xmb;

    // Between them the documents cover repeated names (two ITEM values), scalars of several
    // widths, strings with and without a value, nested groups, arrays of unnamed elements and a
    // link.
    const Node documents[] = {
        Group("root", {UInt32("VALUE", 1), UInt32("ITEM", 2), UInt32("ITEM", 3)}),
        Group("doc", {Bool("on", true), Int16("i", -3), Float("f", 2.9f), Double("d", -1.5), String("s", "text"),
                      NoString("none"), Group("g", {UInt8("a", 1), UInt64("b", 2)})}),
        Group("arrays", {Array("nums", {Int32("", 1), Int32("", 2)}), Array("names", {String("", "a"), NoString("")}),
                         Array("structs", {Group("", {UInt8("id", 1)}), Group("", {UInt8("id", 2)})}),
                         Link("link", Group("target", {Float("x", 1.0f)}))}),
    };
    // Numbers the files in array order: three documents give seed0 to seed2, so inserting one in
    // the middle renames those after it.
    int n = 0;
    for (const Node& doc : documents) {
        Image image = Build(doc);
        Save(root + "/xmb_fuzz/seed" + std::to_string(n++), image.Data(), image.Size());
    }

    // One store with a value of each of several push kinds, so a single seed reaches many readers.
    kaStore s;
    s.begin_write(kaStore::TypeIdFromName("IFontDesc1.1"));
    s.push_byte(1);
    s.push_ushort(2);
    s.push_int(3);
    s.push_ulonglong(4);
    s.push_float(5.0f);
    s.push_double(6.0);
    s.push_string("seven");
    s.push_buffer("\x08\x09", 2);
    // Nests the finished store as an object, with an integer after it that can only be read
    // correctly once the object has been passed over exactly.
    kaStore outer;
    outer.begin_write(7);
    outer.push_object(s);
    outer.push_int(0xFFFFFFFF);
    Save(root + "/ka_store_fuzz/seed0", s.get_buffer(), s.get_size());
    Save(root + "/ka_store_fuzz/seed1", outer.get_buffer(), outer.get_size());
    return 0;
}
