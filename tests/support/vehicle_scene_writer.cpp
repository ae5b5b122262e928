/*
 * Builds the scenes, geometry and materials of vehicle displays as render file bytes. The scene
 * functions describe a display as trees of named nodes, with VehicleTree turning flat path lists
 * into depth-first trees. Single nodes can then be adjusted through FindVehicleSceneNode before
 * WriteVehicleScene flattens all trees into shared lists of instances and records. Node, material
 * and slot names reach the files as ComputeNameKey values, and the lists refer to each other by
 * index.
 */
#include "support/vehicle_scene_writer.h"

#include "core/name_hash.h"
#include "support/render_file_writer.h"

#include <cstring>
#include <functional>

namespace testsupport {

std::vector<uint8_t> WriteVehicleScene(const VehicleSceneSpec& spec)
{
    Native3DDSpec scene;
    for (const auto& bank : spec.banks) {
        Native3DDBank b;
        for (const std::string& name : bank)
            b.materials.push_back(ComputeNameKey(name.c_str()));
        scene.banks.push_back(b);
    }
    for (uint64_t hashcode : spec.objects) {
        Native3DDObject object;
        object.hashcode = hashcode;
        scene.objects.push_back(object);
    }
    for (const VehicleSceneTree& tree : spec.trees) {
        // The records of all trees share one list, so a node's index in its tree becomes a record
        // index by adding first: in a tree that starts at record 40, parent 0 is written as 40.
        const int first = int(scene.records.size());
        // Subtree counts from the parents: every node counts toward each of its ancestors.
        std::vector<uint16_t> counts(tree.nodes.size(), 0);
        // Walks up from each node, adding one at every ancestor; a root with a child and a
        // grandchild gets 2, 1 and 0. The walk ends only at a negative parent, so the parent links
        // must not form a loop.
        for (size_t i = 0; i < tree.nodes.size(); ++i)
            for (int p = tree.nodes[i].parent; p >= 0; p = tree.nodes[size_t(p)].parent)
                ++counts[size_t(p)];
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const VehicleSceneNode& node = tree.nodes[i];
            Native3DDInstance instance;
            instance.hashcode = ComputeNameKey(node.name.c_str());
            const std::array<float, 3>* rows[4] = {&node.xAxis, &node.yAxis, &node.zAxis, &node.position};
            // Fills three columns of each of the four rows, the axes in rows 0 to 2 and the
            // position in elements 12 to 14. The vectors are written as given, without the
            // parent's transform folded in.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    instance.world[4 * r + c] = (*rows[r])[size_t(c)];
            instance.bank = node.bank;
            if (node.object >= 0)
                instance.levels = {{node.object, 1.0e9f}};
            scene.instances.push_back(instance);
            Native3DDRecord record;
            record.instance = int(scene.instances.size()) - 1;
            record.subtreeCount = counts[i];
            record.parent = node.parent >= 0 ? first + node.parent : -1;
            scene.records.push_back(record);
        }
        // The hierarchy takes its name from node 0, so the root must come first; a tree without
        // nodes writes no hierarchy.
        if (!tree.nodes.empty())
            scene.hierarchies.push_back({ComputeNameKey(tree.nodes[0].name.c_str()), first});
    }
    return WriteNative3DD(scene).bytes;
}

std::vector<uint8_t> WriteVehicleGeometry(const std::vector<uint64_t>& hashcodes)
{
    Native3DGSpec spec;
    Native3DGStream indices, vertices;
    // The two triangles share the edge between corners 1 and 2 and turn the same way, so both face
    // the same side.
    indices.data = IndexStreamData({0, 1, 2, 2, 1, 3}, true);
    vertices.data = PositionStreamData({-0.5f, 0, -0.5f, 0.5f, 0, -0.5f, -0.5f, 0, 0.5f, 0.5f, 0, 0.5f});
    spec.streams = {indices, vertices};
    // Each geometry has a primitive of its own but draws from the same two streams, so they differ
    // in hashcode alone.
    for (uint64_t hashcode : hashcodes) {
        Native3DGPrimitive prim;
        prim.vertexCount = 4;
        prim.indexCount = 6;
        prim.descriptors[0] = {1, 0};
        prim.indexStream = 0;
        prim.vertexStream = 1;
        spec.geometries.push_back({hashcode, RenderTag("GEOM"), {prim}});
    }
    return WriteNative3DG(spec).bytes;
}

std::vector<uint8_t> WriteVehicleMaterials(const std::vector<VehicleMaterialSpec>& materials,
                                           const VehicleMaterialOptions& options)
{
    Native2DMSpec spec;
    for (const VehicleMaterialSpec& m : materials) {
        Native2DMSlotSet set;
        for (const std::string& slot : m.slots) {
            Native2DMSlot s;
            s.name = ComputeNameKey(slot.c_str());
            s.hashcode = ComputeNameKey((slot + "_T").c_str());
            set.slots.push_back(s);
        }
        // The set is pushed even without slots, so a material, its layer and its set all stand at
        // the same index of their lists.
        spec.sets.push_back(set);
        Native2DMLayer layer;
        layer.parameterHashcode = m.shader;
        layer.sets = {int(spec.sets.size()) - 1};
        for (const auto& [offset, value] : m.layerBytes)
            layer.bytes[offset] = value;
        for (const auto& [id, values] : m.parameters) {
            Native2DMParameter p;
            p.id = id;
            p.value = 2;
            p.stage = options.parameterStage;
            p.data.resize(16);
            std::memcpy(p.data.data(), values.data(), 16);
            layer.parameters.push_back(p);
        }
        spec.layers.push_back(layer);
        Native2DMMaterial material;
        material.hashcode = ComputeNameKey(m.name.c_str());
        material.layers = {int(spec.layers.size()) - 1};
        if (options.opaqueTwoSided) {
            material.state[27] = 3; // cull mode 3: no culling
            material.state[34] = 6; // blend operation 6: no blending
        }
        spec.materials.push_back(material);
    }
    return WriteNative2DM(spec).bytes;
}

// Splits each path into a name and its parent's name, then adds nodes recursively from the root.
// For R, A, B and A/C this gives R, A, C, B with parents -1, 0, 1, 0. The list must not be empty,
// and a parent is given by its own name alone, not its full path, as in DISC_FL/D_RIM_FL.
VehicleSceneTree VehicleTree(const std::vector<std::string>& paths)
{
    VehicleSceneTree tree;
    // Depth-first order: children are inserted right after their parent's subtree.
    std::vector<std::pair<std::string, std::string>> entries; // name, parent name
    for (size_t i = 0; i < paths.size(); ++i) {
        const size_t slash = paths[i].find('/');
        if (i == 0)
            entries.push_back({paths[i], ""});
        else if (slash == std::string::npos)
            entries.push_back({paths[i], paths[0]});
        else
            entries.push_back({paths[i].substr(slash + 1), paths[i].substr(0, slash)});
    }
    std::function<void(const std::string&, int)> add = [&](const std::string& name, int parent) {
        const int index = int(tree.nodes.size());
        tree.nodes.push_back({name, parent});
        // Siblings keep the order of the list, and a child may be listed before its parent. An
        // entry whose parent is not found is left out of the tree; a parent name used twice gets
        // its children under both nodes.
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i].second == name)
                add(entries[i].first, index);
    };
    add(entries[0].first, -1);
    return tree;
}

// Gives the first exact match in tree order, so for a name that stands both in the body tree and
// in a later tree of its own, such as D_SHADOW, it is the body's node. Adding nodes to that tree
// may invalidate the pointer.
VehicleSceneNode* FindVehicleSceneNode(VehicleSceneSpec& spec, const std::string& name)
{
    for (VehicleSceneTree& tree : spec.trees)
        for (VehicleSceneNode& node : tree.nodes)
            if (node.name == name)
                return &node;
    return nullptr;
}

namespace {

void AddSingleTrees(VehicleSceneSpec& spec, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        spec.trees.push_back(VehicleTree({name}));
}

} // namespace

VehicleSceneSpec CarDisplayScene()
{
    VehicleSceneSpec spec;
    std::vector<std::string> body = {"D_CAR", "D_SHADOW", "D_SPLANE", "BODY_LR"};
    const char* corners[4] = {"FL", "FR", "RL", "RR"};
    for (const char* c : corners) {
        body.push_back(std::string("FORK_") + c);
        body.push_back(std::string("FORK_") + c + "/DISC_" + c);
        body.push_back(std::string("DISC_") + c + "/D_RIM_" + c);
        body.push_back(std::string("DISC_") + c + "/D_TIRE_" + c);
        body.push_back(std::string("WLR_") + c);
        body.push_back(std::string("SPRG_") + c);
    }
    for (const char* n : {"DOOR_L", "DOOR_R", "COCK_LR", "BODY_HR", "COCK_HR", "Int_HR_L", "Int_HR_R", "D_Int_HR_L",
                          "D_Int_HR_R", "D_CAST_I", "KIT_1", "KIT_2", "KIT_4", "EXH_FX0", "EXO_FX1", "LGT_FL", "LGT_FR", "LGT_FL_O", "LGT_FR_O"})
        body.push_back(n);
    body.push_back("DOOR_L/WND_L1");
    body.push_back("DOOR_L/WND_L2");
    body.push_back("DOOR_R/WND_R1");
    body.push_back("DOOR_R/WND_R2");
    for (const char* group : {"L", "W", "S"})
        for (const char* c : corners)
            body.push_back(std::string("FA_") + group + "_" + c);
    spec.trees.push_back(VehicleTree(body));
    // Must come before the single trees are added, while back() is still the body tree. Only the
    // root gets the bank; the other nodes keep -1.
    spec.trees.back().nodes[0].bank = 0;
    spec.banks = {{"LGT_FL", "PAINT", "GLASS"}};
    // These names stand in the body tree too; here each becomes a hierarchy of one node.
    AddSingleTrees(spec, {"D_SHADOW", "D_SPLANE", "BODY_LR", "WLR_FL", "WLR_FR", "WLR_RL", "WLR_RR"});
    for (int i = 0; i < 4; ++i) {
        // The left side has positive x and the front positive z: FL is at 0.8, 1.4 and RR at -0.8,
        // -1.4. Only the FORK nodes are moved, so the DISC nodes below them keep the origin.
        const float x = (i % 2 == 0) ? 0.8f : -0.8f, z = i < 2 ? 1.4f : -1.4f;
        FindVehicleSceneNode(spec, std::string("FORK_") + corners[i])->position = {x, 0.35f, z};
    }
    return spec;
}

VehicleSceneSpec CarInteriorScene()
{
    VehicleSceneSpec spec;
    // Each tree becomes a hierarchy of its own, named after its first entry. No banks are given,
    // so every node keeps bank -1.
    spec.trees.push_back(VehicleTree({"COCK_HR", "ND_SPD_1", "ND_SPD_2", "ND_RPM_1", "ND_RPM_2", "BELT_L", "BELT_R"}));
    spec.trees.push_back(VehicleTree({"INT_HR_L", "SEAT_L"}));
    spec.trees.push_back(VehicleTree({"D_CAST_I"}));
    return spec;
}

VehicleSceneSpec BikeDisplayScene()
{
    VehicleSceneSpec spec;
    spec.trees.push_back(VehicleTree({"D_BIKE", "D_SHADOW", "D_SPLANE", "BODY_LR", "WHR_F", "WHR_R", "WLR_F", "WLR_R", "BARS",
                                      "FORK", "ARM", "TIRE_R", "TIRE_F", "WHR_R/D_RIM_R", "WHR_F/D_RIM_F", "PAD"}));
    AddSingleTrees(spec, {"D_SHADOW", "D_SPLANE", "BODY_LR", "WLR_F", "WLR_R"});
    // The results are used unchecked, so each name looked up must be in the list above.
    FindVehicleSceneNode(spec, "WHR_F")->position = {0, 0.3f, 0.7f};
    FindVehicleSceneNode(spec, "WHR_R")->position = {0, 0.3f, -0.7f};
    FindVehicleSceneNode(spec, "ARM")->position = {0, 0.4f, -0.2f};
    FindVehicleSceneNode(spec, "FORK")->position = {0, 0.6f, 0.6f};
    return spec;
}

VehicleSceneSpec TrafficDisplayScene()
{
    VehicleSceneSpec spec;
    std::vector<std::string> body = {"D_CAR", "D_SHADOW", "D_SPLANE", "BODY_LR", "PERSO", "SP4"};
    for (const char* c : {"FL", "FR", "RL", "RR"}) {
        body.push_back(std::string("FORK_") + c);
        body.push_back(std::string("FORK_") + c + "/DISC_" + c);
        body.push_back(std::string("WLR_") + c);
    }
    for (const char* n : {"RIM_L1", "RIM_L2", "RIM_R1", "RIM_R2"})
        body.push_back(n);
    // Gives 16 names, from FA_G_R1 to FA_G_A4.
    for (const char* channel : {"R", "G", "B", "A"})
        for (int i = 1; i <= 4; ++i)
            body.push_back(std::string("FA_G_") + channel + std::to_string(i));
    for (const char* c : {"FL", "FR", "RL", "RR"})
        body.push_back(std::string("FA_S_") + c);
    spec.trees.push_back(VehicleTree(body));
    spec.trees.back().nodes[0].bank = 0;
    spec.banks = {{"FL", "P_FR", "GLASS_F", "GLASS_ML", "BODY"}};
    AddSingleTrees(spec, {"D_SHADOW", "D_SPLANE", "BODY_LR", "WLR_FL", "WLR_FR", "WLR_RL", "WLR_RR"});
    return spec;
}

VehicleSceneSpec RimScene()
{
    VehicleSceneSpec spec;
    spec.trees.push_back(VehicleTree({"RIM_MODEL"}));
    return spec;
}

} // namespace testsupport
