#pragma once
// Writers of the render files of a vehicle display: a scene (3DD) of named node trees, in
// depth-first order with parents by index, and a material file (2DM) of named materials with
// their first layer's shader, parameters and texture slots. The named trees of the car, bike
// and traffic displays carry the node names the displays look up.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct VehicleSceneNode {
    std::string name;
    int parent = -1; // index into the tree, -1 for its root
    std::array<float, 3> position = {0, 0, 0};
    std::array<float, 3> xAxis = {1, 0, 0};
    std::array<float, 3> yAxis = {0, 1, 0};
    std::array<float, 3> zAxis = {0, 0, 1};
    int bank = -1;   // material bank of the instance
    int object = -1; // object of the instance (drawn at every distance)
};

// One hierarchy, named by its root; nodes in depth-first order.
struct VehicleSceneTree {
    std::vector<VehicleSceneNode> nodes;
};

struct VehicleSceneSpec {
    std::vector<VehicleSceneTree> trees;
    std::vector<std::vector<std::string>> banks; // material names of each bank
    std::vector<uint64_t> objects;               // the geometry hashcode each object draws
};

// A geometry file of one geometry per hashcode: a quad of two triangles, one metre across.
std::vector<uint8_t> WriteVehicleGeometry(const std::vector<uint64_t>& hashcodes);

std::vector<uint8_t> WriteVehicleScene(const VehicleSceneSpec& spec);

struct VehicleMaterialSpec {
    std::string name;
    uint64_t shader = 0;
    std::vector<std::pair<uint32_t, uint8_t>> layerBytes; // first-layer bytes 16 to 63
    std::vector<std::pair<uint32_t, std::array<float, 4>>> parameters;
    std::vector<std::string> slots; // texture slot names
};

// How every material of a file is written: the stage its parameters go to (0 the vertex
// shader's constants, 1 the pixel shader's), and whether it draws both faces without blending
// (a zero-filled record culls one face and blends).
struct VehicleMaterialOptions {
    uint8_t parameterStage = 0;
    bool opaqueTwoSided = false;
};

std::vector<uint8_t> WriteVehicleMaterials(const std::vector<VehicleMaterialSpec>& materials,
                                           const VehicleMaterialOptions& options = {});

// A tree from names: each entry is "PARENT/NAME" or "NAME" for a child of the root, the
// first entry being the root.
VehicleSceneTree VehicleTree(const std::vector<std::string>& paths);

// The scenes of the three displays: the body tree with every display element name, the
// flare and exhaust nodes, and the separate shadow, shadow-plane, low-body and low-wheel
// hierarchies.
VehicleSceneSpec CarDisplayScene();
VehicleSceneSpec CarInteriorScene();
VehicleSceneSpec BikeDisplayScene();
VehicleSceneSpec TrafficDisplayScene();
// The node of that name in any tree, or null.
VehicleSceneNode* FindVehicleSceneNode(VehicleSceneSpec& spec, const std::string& name);
// A rim scene whose first instance is the rim.
VehicleSceneSpec RimScene();

} // namespace testsupport
