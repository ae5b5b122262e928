/*
 * Turns a tree of nodes into one XMB image in memory. Small builders make the tree; a writer then
 * walks it twice, first for names and descriptors and then for values, and joins the separate
 * buffers behind the header. Value areas hold fixed-size slots, while strings, array elements and
 * linked nodes are queued, appended later and patched into their slots. The descriptors have to be
 * complete before the queue is drained, because a link's slot stores the index of its target's
 * descriptor.
 */
#include "support/xmb_writer.h"

#include <cstring>
#include <deque>
#include <map>

namespace testsupport::xmb {
namespace {

constexpr uint32_t kString = 12;
constexpr uint32_t kLink = 13;

template <typename T>
Node Scalar(std::string name, uint32_t type, T v)
{
    Node n;
    n.name = std::move(name);
    n.type = type;
    n.value.resize(sizeof(T));
    std::memcpy(n.value.data(), &v, sizeof(T)); // the test host is little-endian, like the images
    return n;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, v);
}

// Serves one Write only: the buffers and maps are never cleared, so a second call would build on
// the first image's data. Positions are kept as offsets and indexes because the buffers move as
// they grow.
class Writer {
public:
    // For a root "root" with UInt32 count = 3 and String name = "car", the pool takes 16 bytes
    // (names at 0, 5 and 11), so the descriptors start at 28 + 16 = 44. Their ten words put the
    // values at 84: 8 bytes of slots, then "car" and its zero.
    Image Write(const Node& root)
    {
        const uint32_t rootName = Name(root.name);
        const uint32_t rootDescriptor = Describe(root);
        WriteArea(root);
        while (!deferred_.empty()) {
            // Copied because the pop destroys the queue's entry; writing it may queue more, which
            // this same loop then picks up.
            Deferred d = deferred_.front();
            deferred_.pop_front();
            WriteDeferred(d);
        }

        Image image;
        std::vector<uint8_t>& out = image.bytes;
        for (char c : {'X', 'M', 'B', 'F'})
            out.push_back(uint8_t(c));
        // Six words held open after the magic; the one at byte 4 stays zero, the others are filled
        // in below once the offsets are known.
        for (int i = 0; i < 6; ++i)
            Append32(out, 0);
        image.poolOffset = uint32_t(out.size());
        out.insert(out.end(), pool_.begin(), pool_.end());
        while (out.size() % 4)
            out.push_back(0);
        image.descriptorOffset = uint32_t(out.size());
        for (uint32_t w : words_)
            Append32(out, w);
        image.valueOffset = uint32_t(out.size());
        out.insert(out.end(), values_.begin(), values_.end());
        Put32(out, 8, image.poolOffset);
        Put32(out, 12, image.descriptorOffset);
        Put32(out, 16, image.valueOffset);
        Put32(out, 20, rootName);
        Put32(out, 24, rootDescriptor);
        return image;
    }

private:
    enum class Kind { Array, Link, String };
    struct Deferred {
        size_t slot;
        const Node* node;
        Kind kind;
    };

    uint32_t Name(const std::string& name)
    {
        auto it = names_.find(name);
        if (it != names_.end())
            return it->second;
        const uint32_t at = uint32_t(pool_.size());
        pool_.insert(pool_.end(), name.begin(), name.end());
        pool_.push_back(0);
        names_[name] = at;
        return at;
    }

    // Size of one value as its descriptor states it: an override wins, an array answers for one
    // element, and a group adds up its children's slots, not their values.
    static uint32_t ValueSize(const Node& n)
    {
        if (n.valueSize)
            return *n.valueSize;
        if (n.link)
            return 8;
        if (n.isArray)
            return n.elements.empty() ? 4 : ValueSize(n.elements[0]);
        if (n.type == kString)
            return 4;
        if (n.type == 0) {
            uint32_t sum = 0;
            for (const Node& c : n.children)
                sum += SlotSize(c);
            return sum;
        }
        return uint32_t(n.value.size());
    }

    // Bytes the node takes inside its parent's area. An array has only a count and an offset
    // there, however many elements it holds, so a group of a UInt16 and an array has size 2 + 8 =
    // 10.
    static uint32_t SlotSize(const Node& n)
    {
        if (n.isArray)
            return 8;
        if (n.type == kString && !n.link)
            return 4;
        return ValueSize(n);
    }

    // Appends the node's descriptor (and those below it) and returns its word index.
    uint32_t Describe(const Node& n)
    {
        if (n.isArray && !n.elements.empty()) {
            // The elements share one descriptor, taken from the first; the copy lets the array's
            // own size override apply without touching the caller's tree.
            Node shape = n.elements[0];
            if (n.valueSize)
                shape.valueSize = n.valueSize;
            return Describe(shape);
        }
        const uint32_t index = uint32_t(words_.size());
        if (n.link) {
            words_.push_back(kLink | (ValueSize(n) << 15));
            words_.push_back(0);
            linked_[&n] = Describe(*n.link);
            return index;
        }
        const uint32_t size = n.isArray ? (n.valueSize ? *n.valueSize : 4) : ValueSize(n);
        // Type in the low 4 bits, child count from bit 4, size from bit 15: a UInt32 gives 8 | (4
        // << 15) = 0x20008. Nothing is masked, so a count has to stay below 2048 and a size below
        // 131072.
        words_.push_back(n.type | (uint32_t(n.children.size()) << 4) | (size << 15));
        words_.push_back(0);
        // Room for the child pairs is made before a child is described, as each child appends its
        // own words behind them.
        words_.resize(words_.size() + 2 * n.children.size());
        for (size_t i = 0; i < n.children.size(); ++i) {
            const Node& c = n.children[i];
            const uint32_t name = Name(c.name);
            // The top bit is what marks an array, since the descriptor referred to describes just
            // its element.
            const uint32_t ref = Describe(c) | (c.isArray ? 0x80000000u : 0u);
            words_[index + 2 + 2 * i] = name;
            words_[index + 3 + 2 * i] = ref;
        }
        return index;
    }

    void Pad(size_t start, uint32_t size)
    {
        // Sets the exact end: a short value is filled up with zeros, one longer than an overridden
        // size is cut.
        values_.resize(start + size);
    }

    // The value of an array element or a linked node: its slots, or its bytes.
    void WriteValue(const Node& n)
    {
        const size_t start = values_.size();
        if (n.type == kString) {
            Append32(values_, 0xFFFFFFFFu);
            if (n.text)
                deferred_.push_back({start, &n, Kind::String});
            return;
        }
        if (n.type == 0)
            WriteArea(n);
        else
            values_.insert(values_.end(), n.value.begin(), n.value.end());
        Pad(start, ValueSize(n));
    }

    void WriteArea(const Node& n)
    {
        for (const Node& c : n.children) {
            const size_t start = values_.size();
            if (c.isArray) {
                Append32(values_, 0);
                Append32(values_, 0);
                deferred_.push_back({start, &c, Kind::Array});
            } else if (c.link) {
                Append32(values_, 0);
                Append32(values_, 0);
                deferred_.push_back({start, &c, Kind::Link});
            } else {
                WriteValue(c);
                Pad(start, SlotSize(c));
            }
        }
    }

    void WriteDeferred(const Deferred& d)
    {
        // Content goes at the current end, without alignment, and the slot gets that offset,
        // counted from the start of the values.
        const uint32_t at = uint32_t(values_.size());
        switch (d.kind) {
        case Kind::String:
            values_.insert(values_.end(), d.node->text->begin(), d.node->text->end());
            values_.push_back(0);
            Put32(values_, d.slot, at);
            break;
        case Kind::Link:
            WriteValue(*d.node->link);
            Put32(values_, d.slot, linked_.at(d.node));
            Put32(values_, d.slot + 4, at);
            break;
        case Kind::Array:
            // Whatever the elements hold outside their slots is queued again, so the elements
            // themselves stay back to back.
            for (const Node& e : d.node->elements)
                WriteValue(e);
            Put32(values_, d.slot, uint32_t(d.node->elements.size()));
            Put32(values_, d.slot + 4, at);
            break;
        }
    }

    std::vector<uint8_t> pool_;
    std::map<std::string, uint32_t> names_;
    std::vector<uint32_t> words_;
    std::vector<uint8_t> values_;
    std::deque<Deferred> deferred_;
    std::map<const Node*, uint32_t> linked_;
};

} // namespace

Node Group(std::string name, std::vector<Node> children)
{
    Node n;
    n.name = std::move(name);
    n.children = std::move(children);
    return n;
}

Node Bool(std::string name, bool v) { return Scalar(std::move(name), 1, uint8_t(v ? 1 : 0)); }
Node Int8(std::string name, int8_t v) { return Scalar(std::move(name), 2, v); }
Node Int16(std::string name, int16_t v) { return Scalar(std::move(name), 3, v); }
Node Int32(std::string name, int32_t v) { return Scalar(std::move(name), 4, v); }
Node Int64(std::string name, int64_t v) { return Scalar(std::move(name), 5, v); }
Node UInt8(std::string name, uint8_t v) { return Scalar(std::move(name), 6, v); }
Node UInt16(std::string name, uint16_t v) { return Scalar(std::move(name), 7, v); }
Node UInt32(std::string name, uint32_t v) { return Scalar(std::move(name), 8, v); }
Node UInt64(std::string name, uint64_t v) { return Scalar(std::move(name), 9, v); }
Node Float(std::string name, float v) { return Scalar(std::move(name), 10, v); }
Node Double(std::string name, double v) { return Scalar(std::move(name), 11, v); }

Node String(std::string name, std::string text)
{
    Node n;
    n.name = std::move(name);
    n.type = kString;
    n.text = std::move(text);
    return n;
}

Node NoString(std::string name)
{
    Node n;
    n.name = std::move(name);
    n.type = kString;
    return n;
}

Node Raw(std::string name, uint32_t type, std::vector<uint8_t> bytes)
{
    Node n;
    n.name = std::move(name);
    n.type = type;
    n.value = std::move(bytes);
    return n;
}

Node Array(std::string name, std::vector<Node> elements, uint32_t emptyType, uint32_t emptySize)
{
    Node n;
    n.name = std::move(name);
    n.isArray = true;
    n.type = elements.empty() ? emptyType : elements[0].type;
    if (elements.empty())
        n.valueSize = emptySize;
    n.elements = std::move(elements);
    return n;
}

Node Link(std::string name, Node target)
{
    Node n;
    n.name = std::move(name);
    n.type = kLink;
    n.link = std::make_shared<Node>(std::move(target));
    return n;
}

Node Blob(std::string name, const std::vector<uint8_t>& bytes)
{
    std::vector<Node> elements;
    elements.reserve(bytes.size());
    for (uint8_t b : bytes)
        elements.push_back(UInt8("", b));
    // Type 6 and size 1 give an empty blob the same descriptor as a filled one.
    return Array(std::move(name), std::move(elements), 6, 1);
}

uint32_t Image::U32(size_t offset) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(bytes[offset + i]) << (8 * i);
    return v;
}

// Changes these four bytes only: the offset members keep their values even when a header word is
// patched.
void Image::Patch32(size_t offset, uint32_t v)
{
    Put32(bytes, offset, v);
}

Image Build(const Node& root)
{
    return Writer().Write(root);
}

} // namespace testsupport::xmb
