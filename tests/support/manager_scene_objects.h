#pragma once
// Render instances for the render-manager tests: each draws one 3DD object ("OBJ.") with a
// bounding sphere, placed by a world matrix, with an optional material bank of hashcodes and
// an optional hashcode of its own (its name key); hierarchy nodes hold them.

#include "core/name_hash.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"

#include <cstring>
#include <deque>
#include <vector>

namespace testsupport {

class ManagerSceneObjects {
public:
    // An instance at the position, its object's sphere of the radius around its origin.
    RenderInstance* Add(const Vec4& position, float radius = 1.0f, const char* name = nullptr)
    {
        Section& section = sections.emplace_back();
        auto* header = reinterpret_cast<RenderSection*>(section.bytes);
        header->tag = kRenderTagObject;
        header->size = header->childOffset = sizeof section.bytes;
        auto* object = reinterpret_cast<SceneObject*>(header->Body());
        object->sphere[3] = radius;
        RenderInstance& instance = instances.emplace_back();
        instance.world.row[3] = {position.x, position.y, position.z, 1.0f};
        instance.scale = 1.0f;
        instance.levels[0].object = header;
        instance.levelCount = 1;
        instance.currentLevel = 0;
        instance.hashcode = name ? ComputeNameKey(name) : 0;
        return &instance;
    }
    // A material bank of those hashcodes, with the materials when given (else none behind them).
    void SetBank(RenderInstance* instance, const std::vector<uint64_t>& hashcodes,
                 const std::vector<Material*>& materials = {})
    {
        auto& bank = banks.emplace_back(16 + 16 * hashcodes.size());
        auto* header = reinterpret_cast<RenderSection*>(bank.data());
        header->tag = MakeRenderTag('M', 'B', 'N', 'K');
        header->size = header->childOffset = uint32_t(bank.size());
        for (size_t i = 0; i < hashcodes.size(); ++i) {
            std::memcpy(bank.data() + 16 + 16 * i, &hashcodes[i], 8);
            RenderSection* section = i < materials.size() && materials[i] ? materials[i]->Section() : nullptr;
            std::memcpy(bank.data() + 24 + 16 * i, &section, 8);
        }
        instance->materialBank = header;
    }
    HierarchyNode* Node(RenderInstance* instance, uint16_t descendants = 0)
    {
        HierarchyNode& node = nodes.emplace_back();
        node.instance = instance;
        node.descendantCount = descendants;
        return &node;
    }

private:
    struct Section {
        alignas(16) uint8_t bytes[16 + sizeof(SceneObject)] = {};
    };
    std::deque<Section> sections;
    std::deque<RenderInstance> instances;
    std::deque<HierarchyNode> nodes;
    std::deque<std::vector<uint8_t>> banks;
};

} // namespace testsupport
