/*
 * Builds a Vulkan vertex layout from a terminated element list in two passes. The first gathers
 * the extent, element count and instancing of each stream; the second emits one attribute per
 * element and one binding per stream. The key is hashed last, from the finished attributes and
 * bindings, so a later change to either needs ComputeKey again.
 */
#include "render/vulkan/vertex_layout.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/vulkan/format_tables.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// Indexed by element type; types 8 and 25 have no size.
constexpr uint8_t kElementSizes[26] = {12, 8, 4, 4, 16, 8, 12, 16, 0, 4, 8, 8, 8,
                                       4,  4, 4, 2, 4, 4, 8, 12, 12, 4, 8, 8, 0};

bool IsEnd(uint8_t type) { return type == kVertexTypeEnd || type == kVertexTypeEndAlt; }

} // namespace

uint32_t GetVertexElementSize(uint8_t type)
{
    if (type < 26)
        return kElementSizes[type];
    return type == kVertexTypeInstanceRow ? 16u : 0u;
}

VkFormat GetVertexAttributeFormat(uint8_t type)
{
    if (type == kVertexTypeInstanceRow)
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    return GetVertexElementFormat(type);
}

// Copies the fields into 32-bit words first, so that the padding bytes of VertexAttribute never
// reach the hash. Order counts: the same elements listed differently give another key.
void VertexLayout::ComputeKey()
{
    std::vector<uint32_t> words;
    words.reserve(attributes.size() * 5 + bindings.size() * 3);
    for (const VertexAttribute& a : attributes) {
        words.insert(words.end(), {a.binding, a.offset, a.format, a.usage, a.usageIndex});
    }
    for (const VertexBinding& b : bindings)
        words.insert(words.end(), {b.binding, b.stride, b.inputRate});
    key = CityHash64(words.data(), words.size() * 4);
}

// The caller owns the result. A null list is logged and gives an empty layout whose key stays 0.
// The walk stops only at an end type, so the list must have one.
VertexLayout* BuildVertexLayout(const VertexElement* elements, bool packed)
{
    auto* layout = new VertexLayout;
    if (!elements) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pAttributes");
        return layout;
    }

    uint32_t packedTotal = 0;
    struct StreamInfo {
        uint32_t end = 0;
        uint32_t count = 0;
        bool instanced = false;
    };
    std::map<uint16_t, StreamInfo> streams;
    for (const VertexElement* e = elements; !IsEnd(e->type); ++e) {
        const uint32_t size = GetVertexElementSize(e->type);
        packedTotal += size;
        StreamInfo& s = streams[e->stream];
        // Takes the maximum because elements need not be sorted by offset.
        s.end = std::max(s.end, uint32_t(e->offset) + size);
        s.count++;
        s.instanced = s.instanced || e->type == kVertexTypeInstanceRow;
    }
    std::set<uint16_t> seen;
    for (const VertexElement* e = elements; !IsEnd(e->type); ++e) {
        layout->attributes.push_back(
            {e->stream, e->offset, uint32_t(GetVertexAttributeFormat(e->type)), e->usage, e->usageIndex});
        // The binding is added at the stream's first element, so bindings follow the order of
        // first appearance.
        if (!seen.insert(e->stream).second)
            continue;
        const StreamInfo& s = streams[e->stream];
        VertexBinding b;
        b.binding = e->stream;
        // For sizes 12 and 8 at offsets 0 and 12 in one stream, packed gives 20, while the
        // unpacked end of 20 rounds up to 32. A lone element of 12 bytes keeps a stride of 12.
        if (packed)
            b.stride = packedTotal;
        else if (s.count == 1)
            b.stride = GetVertexElementSize(e->type);
        else
            b.stride = (s.end + 15u) & ~15u;
        // Vulkan sets the rate per binding, so a single instance row makes the whole stream
        // advance per instance.
        b.inputRate = s.instanced ? 1u : 0u;
        if (s.instanced)
            layout->instanced = 1;
        layout->bindings.push_back(b);
    }
    layout->ComputeKey();
    return layout;
}
