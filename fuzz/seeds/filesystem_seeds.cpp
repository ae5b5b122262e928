// Seeds of the file-system fuzz targets, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/binary_array_writer.h"
#include "support/bnk_writer.h"
#include "support/byte_writer.h"
#include "support/map_writer.h"
#include "support/zc_writer.h"

#include <string>

using namespace testsupport;

namespace {

// Supplies banks, name trees, binary arrays, file maps and compressed streams, each built in
// memory by a fixture writer and then framed with the extra bytes its target expects. Entries is
// the common file list: the bank seeds store it and the names-tree seed takes its paths. Two of
// its paths have long runs of 130 and 200 letters, and two share a folder, so changing it affects
// both targets.
std::vector<BnkEntrySpec> Entries()
{
    return {{"Sound\\engine.wav", 9, 3, {1, 2, 3, 4}, PackBankDate(26, 11, 5, 14, 3, 7)},
            {"Sound\\horn.wav", 9, 3, {5, 6}, 0},
            {std::string(130, 'l') + ".x", 4, 1, std::vector<uint8_t>(40, 7), 0},
            {std::string(200, 'd') + "\\f", 2, 0, {9}, 0}};
}

// Puts the mode byte in front. The vector comes in by value, so the insertion works on the
// function's own copy.
std::vector<uint8_t> WithMode(uint8_t mode, std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), mode);
    return bytes;
}

} // namespace

RUVANE_FUZZ_SEEDS(bank_fuzz)
{
    emit(WithMode(0, WriteBnk(Entries())));
    emit(WithMode(1, WriteBnk(Entries())));
    BnkOptions options;
    options.typeTable = false;
    options.dataInFifthBlock = true;
    emit(WithMode(1, WriteBnk(Entries(), options)));
    // 300 entries, named e0 to e299, are more than one byte can count.
    std::vector<BnkEntrySpec> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        many[i].path = "e" + std::to_string(i);
    emit(WithMode(1, WriteBnk(many)));
}

RUVANE_FUZZ_SEEDS(names_tree_fuzz)
{
    std::vector<std::string> paths;
    for (const auto& e : Entries())
        paths.push_back(e.path);
    std::vector<uint32_t> leaves;
    std::vector<uint8_t> tree = BuildNamesTree(paths, &leaves);
    ByteWriter w;
    // Stores the count less one, so four paths give 3. An empty list would wrap to 255.
    w.U8(uint8_t(paths.size() - 1));
    for (uint32_t v : leaves)
        w.U8(uint8_t(v));
    w.Bytes(tree);
    emit(w.bytes);
    ByteWriter small;
    // The same layout by hand, for one path. The first argument of each head is the length of the
    // text after it: 5 for Sound, 4 for .wav, 6 for engine.
    small.U8(0).U8(0).Bytes(DirHead(5, 1)).Text("Sound").Bytes(DirHead(4, 1)).Text(".wav").Bytes(LeafHead(6)).Text("engine").U8(0);
    emit(small.bytes);
}

RUVANE_FUZZ_SEEDS(binary_array_fuzz)
{
    ByteWriter element;
    element.U32LE(0x0400).U32LE(7);
    emit(WriteArrayObject({element.bytes, element.bytes, element.bytes}));
    // An element that itself holds an array object, after a leading word.
    ByteWriter nested;
    nested.U32LE(0xA7).Bytes(WriteArrayObject({element.bytes}));
    emit(WriteArrayObject({nested.bytes, element.bytes}));
    emit(WriteArrayObject({}));
}

RUVANE_FUZZ_SEEDS(file_map_fuzz)
{
    // Bit 0 of the first word binds the archive that follows the map image.
    auto bound = [](const Pack& pack, size_t archiveLength) {
        ByteWriter w;
        // The map's size sits above the flag bit: 100 bytes give 100 * 2 + 1 = 201.
        w.U32LE(uint32_t(pack.map.size()) << 1 | 1).Bytes(pack.map);
        w.Bytes(pack.big.data(), archiveLength < pack.big.size() ? archiveLength : pack.big.size());
        return w.bytes;
    };
    std::vector<uint8_t> inflating(100000);
    for (size_t i = 0; i < inflating.size(); ++i)
        inflating[i] = uint8_t(i * 31 >> 3);
    // An unsorted map keeps the given order: the compressed file is the one at offset 0.
    Pack pack = WritePack({{"Level/A.bnk.zc", inflating, 1},
                           {"Level/A.bnk", std::vector<uint8_t>(3000, 1)},
                           {"Vehicules/Foo.bnk", std::vector<uint8_t>(10, 3)}},
                          '3');
    emit(bound(pack, pack.big.size()));
    Pack single = WritePack({{"DataBase/DB_us.bnk.zc", inflating, 1}}, '4');
    // Measures the compressed stream on its own, so that the archive can be cut at its exact end,
    // one byte before it, and after six bytes.
    const size_t stream = WriteZc(inflating).size();
    emit(bound(single, stream));
    emit(bound(single, stream - 1));
    emit(bound(single, 6));
    ByteWriter unsorted;
    unsorted.U32LE(0).Bytes(WritePack({{"a", {1}}, {"b", {2}}}, '3').map).U8(1);
    emit(unsorted.bytes);
}

RUVANE_FUZZ_SEEDS(zc_fuzz)
{
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * i >> 5);
    // The loop variable is a copy because the elements of an initializer list are const and could
    // not take the extra byte.
    for (auto bytes : {WriteZc({}), WriteZc({1}), WriteZc(data), WriteZc(std::vector<uint8_t>(3000, 9))}) {
        bytes.push_back(0xFF); // the target takes its capacity from the last byte
        emit(bytes);
    }
}
