#pragma once
// Builds XMB images from a small node tree, so a test states its document in a few lines:
//
//   using namespace testsupport::xmb;
//   Image image = Build(Group("root", {UInt32("count", 3), String("name", "car"),
//                                      Array("gears", {Float("", 3.1f), Float("", 1.9f)})}));
//   XmbNode root = XmbNode::OpenRoot(image.Data(), image.Size());
//
// Layout written: the 28-byte header, the name pool (each name once), the descriptor table
// (one descriptor per node), then the value data: the root's value area first, with the
// slots of nested groups inline, followed by array elements, strings and linked areas.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::xmb {

struct Node {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> value;           // little-endian value bytes of a scalar
    std::optional<std::string> text;      // type 12; none writes the -1 slot
    std::vector<Node> children;           // type 0 groups (and struct array elements)
    bool isArray = false;
    std::vector<Node> elements;           // array elements, all of one shape
    std::shared_ptr<Node> link;           // type 13: the node stored elsewhere
    std::optional<uint32_t> valueSize;    // overrides the descriptor's value size
};

Node Group(std::string name, std::vector<Node> children);
Node Bool(std::string name, bool v);
Node Int8(std::string name, int8_t v);
Node Int16(std::string name, int16_t v);
Node Int32(std::string name, int32_t v);
Node Int64(std::string name, int64_t v);
Node UInt8(std::string name, uint8_t v);
Node UInt16(std::string name, uint16_t v);
Node UInt32(std::string name, uint32_t v);
Node UInt64(std::string name, uint64_t v);
Node Float(std::string name, float v);
Node Double(std::string name, double v);
Node String(std::string name, std::string text);
Node NoString(std::string name); // string child whose slot holds -1
// A node of any type with the given value bytes (its value size is their count).
Node Raw(std::string name, uint32_t type, std::vector<uint8_t> bytes);
// Array of elements that share the first one's type and shape; element names are unused.
// An empty array takes its type and element size from the arguments.
Node Array(std::string name, std::vector<Node> elements, uint32_t emptyType = 8, uint32_t emptySize = 4);
Node Link(std::string name, Node target);
// An array of 8-bit values: the form a blob (an embedded file) takes.
Node Blob(std::string name, const std::vector<uint8_t>& bytes);

struct Image {
    std::vector<uint8_t> bytes;
    uint32_t poolOffset = 0;
    uint32_t descriptorOffset = 0;
    uint32_t valueOffset = 0;

    const uint8_t* Data() const { return bytes.data(); }
    size_t Size() const { return bytes.size(); }
    uint32_t U32(size_t offset) const;
    void Patch32(size_t offset, uint32_t v);
    // Offset in the image of descriptor word `index`.
    size_t DescriptorWordOffset(uint32_t index) const { return descriptorOffset + size_t(index) * 4; }
};

Image Build(const Node& root);

} // namespace testsupport::xmb
