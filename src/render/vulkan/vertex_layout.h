#pragma once
// Vertex layouts: the 8-byte vertex elements of the retail declaration form turned into
// Vulkan vertex attributes and bindings, with the 64-bit key the pipeline factory uses.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <vector>

// One element of a declaration list (8 bytes in the retail data).
struct VertexElement {
    uint16_t stream = 0;
    uint16_t offset = 0;
    uint8_t type = 0;
    uint8_t method = 0;
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
};
static_assert(sizeof(VertexElement) == 8);

constexpr uint8_t kVertexTypeEnd = 26;
constexpr uint8_t kVertexTypeEndAlt = 255;
// A row of a per-instance transform: marks its stream as per-instance data. Read as four
// floats, 16 bytes.
constexpr uint8_t kVertexTypeInstanceRow = 27;

struct VertexAttribute {
    uint32_t binding = 0;
    uint32_t offset = 0;
    uint32_t format = 0; // VkFormat
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
};

struct VertexBinding {
    uint32_t binding = 0;
    uint32_t stride = 0;
    uint32_t inputRate = 0; // 0 per vertex, 1 per instance
};

struct VertexLayout {
    std::vector<VertexAttribute> attributes;
    std::vector<VertexBinding> bindings;
    uint64_t key = 0;
    uint8_t instanced = 0;

    // Computes and stores the layout's key from its attributes and bindings.
    void ComputeKey();
};

// Bytes of one element of a type; 0 for types without a size.
uint32_t GetVertexElementSize(uint8_t type);
// The Vulkan format of an element type (the type-27 rows included).
VkFormat GetVertexAttributeFormat(uint8_t type);

// Builds a layout from a list that ends with type 26 or 255. With packed, every binding's
// stride is the sum of all element sizes.
VertexLayout* BuildVertexLayout(const VertexElement* elements, bool packed);
