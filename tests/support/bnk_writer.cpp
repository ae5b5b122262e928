/*
 * Assembles complete bank images in memory and can renew their checksums after bytes were edited.
 * Every block is a size, a checksum and a payload, and the header at the front stores the offsets
 * of the others. WriteBnk and WriteBnkWithTree both go through Write, which appends the tables,
 * reserves the entry table, appends the data, and then goes back to fill the entry table and
 * finally the header. BuildNamesTree and OrderTableBytes belong together: the tree regroups the
 * paths, and the order table maps its leaves back to entry indices.
 */
#include "support/bnk_writer.h"

#include "support/byte_writer.h"

#include "core/crc32.h"

#include <cstring>
#include <memory>

namespace testsupport {

namespace {

// Yields 0 when the four bytes do not all lie inside the buffer, which ResealBnk relies on for
// short input. Write32 has no such check, so its callers must make sure of the range.
uint32_t Read32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

void Write32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: 300 becomes AC
// 02. The loop tests at its end so that 0 still writes one byte.
void Varint(std::vector<uint8_t>& out, uint32_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out.push_back(b | (v ? 0x80 : 0));
    } while (v);
}

struct Node {
    std::string name;
    bool leaf = false;
    uint32_t entry = 0;
    // Held by pointer so that the Node addresses returned by Child stay valid when this vector
    // grows.
    std::vector<std::unique_ptr<Node>> children;
};

// Finds or creates a directory. Leaves are passed over, so a file and a directory of the same name
// can stand side by side.
Node* Child(Node& parent, const std::string& name)
{
    for (auto& c : parent.children)
        if (!c->leaf && c->name == name)
            return c.get();
    parent.children.push_back(std::make_unique<Node>());
    parent.children.back()->name = name;
    return parent.children.back().get();
}

// Writes a node before its children. Directories carry their child count and need no end mark, and
// the entry indices land in leaves in the order the leaves are written.
void Emit(const Node& node, std::vector<uint8_t>& out, std::vector<uint32_t>* leaves)
{
    if (node.leaf) {
        auto head = LeafHead(uint32_t(node.name.size()));
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), node.name.begin(), node.name.end());
        if (leaves)
            leaves->push_back(node.entry);
        return;
    }
    auto head = DirHead(uint32_t(node.name.size()), uint32_t(node.children.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), node.name.begin(), node.name.end());
    for (const auto& c : node.children)
        Emit(*c, out, leaves);
}

void AppendBlock(ByteWriter& w, const std::vector<uint8_t>& payload)
{
    w.U32LE(uint32_t(payload.size())).U32LE(crc::Bank(payload.data(), payload.size())).Bytes(payload);
}

} // namespace

uint32_t PackBankDate(uint32_t years, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    // From the low end the fields take 6, 6, 5, 5, 4 and 6 bits. The arguments 1, 2, 3, 4, 5, 6
    // pack to 0x04864146; years above 63 lose their upper bits in the shift.
    return (second & 0x3F) | ((minute & 0x3F) << 6) | ((hour & 0x1F) << 12) | ((day & 0x1F) << 17) |
           ((month & 0x0F) << 22) | (years << 26);
}

std::vector<uint8_t> LeafHead(uint32_t length)
{
    if (length < 127)
        return {uint8_t(length)};
    // The value 127 announces a second byte with the rest of the length: 130 becomes 7F 03.
    return {127, uint8_t(int8_t(length - 127))};
}

std::vector<uint8_t> DirHead(uint32_t length, uint32_t childCount)
{
    std::vector<uint8_t> out;
    if (length < 128) {
        // Directories store the negated length, which sets them apart from leaves: 5 becomes FB.
        // Lengths up to 127 reach down to 81, which leaves 80 free to announce the long form,
        // where 130 is 80 02.
        out.push_back(uint8_t(-int32_t(length)));
    } else {
        out.push_back(0x80);
        out.push_back(uint8_t(int8_t(length - 128)));
    }
    Varint(out, childCount);
    return out;
}

std::vector<uint8_t> BuildNamesTree(const std::vector<std::string>& paths, std::vector<uint32_t>* leafEntries)
{
    Node root;
    for (uint32_t i = 0; i < paths.size(); ++i) {
        // An entry without a path gets no leaf, so leafEntries can be shorter than paths.
        if (paths[i].empty())
            continue;
        std::vector<std::string> levels;
        std::string level;
        // The added separator flushes the last level through the same branch as the others.
        for (char c : paths[i] + "\\") {
            if (c != '\\' && c != '/') {
                level.push_back(c);
                continue;
            }
            size_t dot = level.find('.');
            if (dot == std::string::npos) {
                levels.push_back(level);
            } else {
                // A level splits at its first dot and the extension becomes the outer directory,
                // so files of one extension share a node. The paths "a.x", "b.y", "c.x" give .x
                // with a and c, then .y with b, and leafEntries becomes 0, 2, 1.
                levels.push_back(level.substr(dot));
                levels.push_back(level.substr(0, dot));
            }
            level.clear();
        }
        Node* at = &root;
        for (size_t l = 0; l + 1 < levels.size(); ++l)
            at = Child(*at, levels[l]);
        // The last level is added without a search, so duplicate paths keep one leaf each.
        at->children.push_back(std::make_unique<Node>());
        at->children.back()->name = levels.back();
        at->children.back()->leaf = true;
        at->children.back()->entry = i;
    }
    std::vector<uint8_t> out;
    for (const auto& c : root.children)
        Emit(*c, out, leafEntries);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> OrderTableBytes(const std::vector<uint32_t>& values, uint32_t n)
{
    ByteWriter w;
    for (uint32_t v : values) {
        // The width follows the entry count, not the values: n = 256 already takes two bytes
        // although its highest index is 255.
        if (n < 256)
            w.U8(uint8_t(v));
        else if (n < 65536)
            w.U16LE(uint16_t(v));
        else
            w.U32LE(v);
    }
    return w.bytes;
}

static std::vector<uint8_t> Write(const std::vector<BnkEntrySpec>& entries, const BnkOptions& options,
                                  const std::vector<uint8_t>* tree, const std::vector<uint8_t>* order,
                                  BnkLayout* layoutOut)
{
    const uint32_t n = uint32_t(entries.size());
    BnkLayout layout;
    ByteWriter w;
    w.Zeros(8 + 64); // header block, filled at the end

    auto section = [&](const std::vector<uint8_t>& payload) {
        uint32_t at = uint32_t(w.Size());
        AppendBlock(w, payload);
        w.Align(4);
        return at;
    };

    if (tree) {
        layout.namesTree = section(*tree);
    } else if (options.namesTree) {
        std::vector<std::string> paths;
        for (const auto& e : entries)
            paths.push_back(e.path);
        std::vector<uint32_t> leaves;
        layout.namesTree = section(BuildNamesTree(paths, &leaves));
        if (options.orderTable)
            layout.orderTable = section(OrderTableBytes(leaves, n));
    }
    if (order)
        layout.orderTable = section(*order);
    if (options.typeTable) {
        ByteWriter t;
        for (const auto& e : entries)
            t.U16LE(uint16_t(e.subtype)).U16LE(uint16_t(e.type));
        layout.typeTable = section(t.bytes);
    }
    if (options.fifthBlock && !options.dataInFifthBlock)
        layout.fifthBlock = section({1, 2, 3, 4, 5, 6, 7});

    // The entry table's size is known before the data offsets are.
    const uint32_t entryTableAt = uint32_t(w.Size());
    layout.entryTable = entryTableAt;
    // Room for the block head and n + 1 records of 16 bytes; two entries reserve 8 + 48 bytes.
    w.Zeros(8 + size_t(n + 1) * 16);
    if (options.dataInFifthBlock) {
        // The block head sits right before the aligned data offset.
        while ((w.Size() + 8) % options.alignment)
            w.U8(0);
        layout.fifthBlock = uint32_t(w.Size());
        w.Zeros(8);
    }
    w.Align(options.alignment);
    layout.dataOffset = uint32_t(w.Size());
    ByteWriter records;
    for (const auto& e : entries) {
        w.Align(options.alignment);
        layout.entryOffsets.push_back(uint32_t(w.Size()));
        records.U32LE(uint32_t(w.Size())).U32LE(uint32_t(e.data.size())).U32LE(e.date).U32LE(0);
        w.Bytes(e.data);
    }
    w.Align(options.alignment);
    // A closing record holds the aligned end of the data with size 0, so the table has one record
    // more than there are entries.
    records.U32LE(uint32_t(w.Size())).U32LE(0).U32LE(0).U32LE(0);
    if (options.dataInFifthBlock) {
        // The payload runs to the aligned end, so the checksum also covers the padding between
        // entries.
        uint32_t payload = uint32_t(w.Size()) - layout.dataOffset;
        Write32(w.bytes, layout.fifthBlock, payload);
        Write32(w.bytes, layout.fifthBlock + 4, crc::Bank(w.bytes.data() + layout.dataOffset, payload));
    }
    std::memcpy(w.bytes.data() + entryTableAt + 8, records.Data(), records.Size());
    Write32(w.bytes, entryTableAt, uint32_t(records.Size()));
    Write32(w.bytes, entryTableAt + 4, crc::Bank(records.Data(), records.Size()));

    std::vector<uint8_t>& b = w.bytes;
    b[8] = 'K', b[9] = 'N', b[10] = 'A', b[11] = 'B';
    Write32(b, 12, 0x00010002u);
    Write32(b, 16, 0);
    std::memcpy(b.data() + 20, &options.defaultSubtype, 2);
    std::memcpy(b.data() + 22, &options.defaultType, 2);
    Write32(b, 24, uint32_t(b.size()));
    Write32(b, 28, uint32_t(b.size()) - layout.dataOffset);
    Write32(b, 36, options.alignment);
    Write32(b, 40, n);
    Write32(b, 44, options.baseYear);
    Write32(b, 48, layout.entryTable);
    Write32(b, 52, layout.typeTable);
    Write32(b, 56, layout.namesTree);
    Write32(b, 60, layout.orderTable);
    Write32(b, 64, layout.fifthBlock);
    Write32(b, 68, layout.dataOffset);
    Write32(b, 0, 64);
    // Must come after all the header fields, since the checksum covers bytes 8 to 71.
    Write32(b, 4, crc::Bank(b.data() + 8, 64));
    if (layoutOut)
        *layoutOut = layout;
    return b;
}

std::vector<uint8_t> WriteBnk(const std::vector<BnkEntrySpec>& entries, const BnkOptions& options, BnkLayout* layout)
{
    return Write(entries, options, nullptr, nullptr, layout);
}

std::vector<uint8_t> WriteBnkWithTree(const std::vector<BnkEntrySpec>& entries, const std::vector<uint8_t>& tree,
                                      const std::vector<uint8_t>& order, BnkLayout* layout)
{
    BnkOptions options;
    options.namesTree = false;
    // The given tree and order bytes are written unchanged and not compared with the entries, so
    // the caller must pick the order width that fits the entry count.
    return Write(entries, options, &tree, &order, layout);
}

void ResealBnk(std::vector<uint8_t>& b)
{
    auto reseal = [&](uint32_t at) {
        if (at < 8 || size_t(at) + 8 > b.size())
            return;
        uint32_t size = Read32(b, at);
        // The size comes from the block itself, so an edited size decides what is summed. If it
        // reaches past the end of the image, the old checksum stays.
        if (size_t(at) + 8 + size <= b.size())
            Write32(b, at + 4, crc::Bank(b.data() + at + 8, size));
    };
    // Covers the five block offsets in the header; the data offset at 68 is left out because no
    // block head of its own belongs to it.
    for (uint32_t field = 48; field <= 64; field += 4)
        reseal(Read32(b, field));
    uint32_t size = Read32(b, 0);
    if (size_t(size) + 8 <= b.size())
        Write32(b, 4, crc::Bank(b.data() + 8, size));
}

} // namespace testsupport
