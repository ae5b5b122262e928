#include "support/world_bank_writer.h"

#include "support/sample_spot_models.h"
#include "support/sample_world_shapes.h"

#include "core/name_hash.h"
#include "support/byte_writer.h"
#include "support/entity_record_writer.h"
#include "support/island_map_picture.h"
#include "support/render_file_writer.h"
#include "support/road_strip_writer.h"
#include "support/roadmap_stream_writer.h"
#include "support/sample_clothes_shop.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

constexpr float kWbwTwoPi = 6.2831853071795864769f;

uint16_t WbwClampWord(double v)
{
    if (v < 0.0)
        return 0;
    if (v > 65535.0)
        return 65535;
    return uint16_t(std::lround(v));
}

uint32_t WbwStride(uint16_t dataSize)
{
    return (uint32_t(dataSize) + 47u) & ~15u;
}

BnkEntrySpec WbwEntry(const std::string& path, int16_t type, int16_t subtype, std::vector<uint8_t> data)
{
    BnkEntrySpec e;
    e.path = path;
    e.type = type;
    e.subtype = subtype;
    e.data = std::move(data);
    return e;
}

// A 4 x 4 bitmap named by its hashcode.
std::vector<uint8_t> WbwBitmap(uint64_t hashcode, const std::string& name)
{
    Bitmap2DBSpec b;
    b.name = name;
    b.hashcode = hashcode;
    return Write2DB(b);
}

// One material per hashcode, each with one layer of `sets` slot sets (kind 1, texture list)
// or a single-texture layer (kind 2) whose layer hashcode is given.
Native2DMSpec WbwMaterialSpec(const std::vector<uint64_t>& hashcodes, uint32_t kind,
                              const std::vector<uint64_t>& layerHashcodes, uint32_t sets,
                              const std::vector<uint64_t>& setTextures)
{
    Native2DMSpec spec;
    for (uint32_t n = 0; n < sets; ++n) {
        Native2DMSlotSet set;
        Native2DMSlot slot;
        slot.name = ComputeNameKey("TEX");
        slot.hashcode = n < setTextures.size() ? setTextures[n] : 0;
        set.slots.push_back(slot);
        spec.sets.push_back(set);
    }
    for (size_t m = 0; m < hashcodes.size(); ++m) {
        Native2DMLayer layer;
        layer.kind = kind;
        layer.parameterHashcode = m < layerHashcodes.size() ? layerHashcodes[m] : 0x1234;
        for (uint32_t n = 0; n < (kind == 1 ? sets : std::min<uint32_t>(sets, 1)); ++n)
            layer.sets.push_back(int(n));
        spec.layers.push_back(layer);
        Native2DMMaterial material;
        material.hashcode = hashcodes[m];
        material.layers = {int(m)};
        material.state = {{34, 6}};
        spec.materials.push_back(material);
    }
    return spec;
}

std::vector<uint8_t> WbwMaterials(const std::vector<uint64_t>& hashcodes, uint32_t kind,
                                  const std::vector<uint64_t>& layerHashcodes, uint32_t sets,
                                  const std::vector<uint64_t>& setTextures)
{
    return WriteNative2DM(WbwMaterialSpec(hashcodes, kind, layerHashcodes, sets, setTextures)).bytes;
}

// The hashcode of a terrain set's model material n (0 untextured, then one a model texture).
uint64_t WbwModelMaterial(size_t n)
{
    return 0x5E3A7000ull + n;
}

// The model materials, drawn both sides and unblended: the first untextured (the vertex colour
// alone, through the default pair), the others of the picture family (the vertex colour times
// the texture in their one slot).
void WbwAddModelMaterials(Native2DMSpec& spec, const std::vector<Bitmap2DBSpec>& textures)
{
    for (size_t n = 0; n <= textures.size(); ++n) {
        Native2DMSlotSet set;
        if (n > 0) {
            Native2DMSlot slot;
            slot.name = ComputeNameKey("TEX");
            slot.hashcode = textures[n - 1].hashcode ? textures[n - 1].hashcode : ComputeNameKey(textures[n - 1].name.c_str());
            set.slots.push_back(slot);
        }
        spec.sets.push_back(set);
        Native2DMLayer layer;
        layer.kind = 2;
        layer.parameterHashcode = n > 0 ? 0x73078865CA37336Dull : 0x1234;
        if (n > 0)
            layer.bytes[36] = 1; // one texture
        layer.sets = {int(spec.sets.size()) - 1};
        spec.layers.push_back(layer);
        Native2DMMaterial material;
        material.hashcode = WbwModelMaterial(n);
        material.layers = {int(spec.layers.size()) - 1};
        material.state = {{27, 3}, {34, 6}}; // no culling, no blending
        spec.materials.push_back(material);
    }
}

// The objects of a two-level descriptor: the near one (a sphere at (x, 0, 0) of that radius)
// and the far one, hashcodes first and first + 1.
std::vector<Native3DDObject> WbwLevelObjects(uint64_t first, float centreX, float radius)
{
    Native3DDObject near, far;
    near.hashcode = first;
    near.sphere[0] = centreX;
    near.sphere[3] = radius;
    far.hashcode = first + 1;
    return {near, far};
}

} // namespace

uint16_t PmiLocalWord(float local)
{
    return WbwClampWord((double(local) + 128.0) * 64.0);
}

uint16_t PmiScaleWord(float scale)
{
    return WbwClampWord(double(scale) * 16384.0);
}

uint16_t PmiAngleWord(float radians)
{
    double turns = double(radians) / kWbwTwoPi;
    turns -= std::floor(turns);
    return uint16_t(uint32_t(std::lround(turns * 65536.0)) & 0xFFFF);
}

size_t PmiRecordOffset(const PmiSpec& spec, size_t group, size_t record)
{
    size_t at = 464;
    for (size_t g = 0; g < group; ++g)
        at += 32 + size_t(WbwStride(spec.groups[g].dataSize)) * spec.groups[g].records.size();
    return at + 32 + size_t(WbwStride(spec.groups[group].dataSize)) * record;
}

std::vector<uint8_t> WritePmi(const PmiSpec& spec)
{
    ByteWriter w;
    w.U16LE(spec.word0).U16LE(spec.word2).Zeros(8).Text(spec.magic.substr(0, 4)).Zeros(16);
    w.U32LE(spec.groupCountOverride.value_or(uint32_t(spec.groups.size())));
    w.F32LE(spec.minHeight).F32LE(spec.maxHeight).Zeros(420);
    const double span = double(spec.maxHeight) - double(spec.minHeight);
    for (const PmiGroupSpec& g : spec.groups) {
        w.Zeros(16).U64LE(g.key).U16LE(g.countOverride.value_or(uint16_t(g.records.size()))).U16LE(g.dataSize);
        w.Zeros(2).U8(g.kind).U8(0);
        const uint32_t stride = WbwStride(g.dataSize);
        for (const PmiRecordSpec& r : g.records) {
            const size_t start = w.Size();
            std::vector<uint16_t> words;
            if (r.words) {
                words = *r.words;
            } else {
                const double heightWord = span != 0.0 ? (double(r.height) - spec.minHeight) * 65536.0 / span : 0.0;
                words = {PmiLocalWord(r.x),
                         WbwClampWord(heightWord),
                         PmiLocalWord(r.z),
                         PmiScaleWord(r.scale[0]),
                         PmiScaleWord(r.scale[1]),
                         PmiScaleWord(r.scale[2]),
                         PmiAngleWord(r.angles[0]),
                         PmiAngleWord(r.angles[1]),
                         PmiAngleWord(r.angles[2]),
                         r.node};
            }
            words.resize(10, 0);
            for (uint16_t v : words)
                w.U16LE(v);
            w.U8(r.grey).Zeros(11);
            w.Bytes(r.extra);
            w.Zeros(start + stride - w.Size());
        }
    }
    return w.bytes;
}

std::vector<uint8_t> WritePst(const std::vector<PstRecordSpec>& records, uint32_t version,
                              std::optional<uint32_t> countOverride)
{
    ByteWriter w;
    w.Text("PST").U8(0).U32LE(countOverride.value_or(uint32_t(records.size()))).U32LE(version).Zeros(4);
    for (const PstRecordSpec& r : records)
        w.U64LE(r.hashcode).U32LE(r.value).Zeros(4).F32LE(r.a).F32LE(r.b).F32LE(r.c).F32LE(r.d);
    return w.bytes;
}

std::vector<BnkEntrySpec> TerrainSetEntries(const TerrainSetSpec& spec)
{
    Native3DDSpec scene;
    scene.banks = {{{spec.materialHashcode}, {}}};
    Native3DDObject ground;
    ground.hashcode = 0xC0;
    ground.heightMap = true;
    Native3DGPrimitive groundPrimitive;
    if (spec.heightField) {
        const HeightFieldSpec& f = *spec.heightField;
        ground.heightMapWords[0] = f.tiles;
        ground.heightMapWords[1] = f.samplesX;
        ground.heightMapWords[2] = f.samplesZ;
        std::memcpy(&ground.heightMapWords[3], &f.spacing, 4);
        // The error pyramid: per tile four errors and a height; a hole has a height below -1
        // and a first error below 0.1.
        std::vector<float> pyramid(16 * 16 * 5, 0.0f);
        for (uint32_t t = 0; t < 256; ++t)
            for (int k = 0; k < 4; ++k)
                pyramid[5 * t + k] = 0.5f * float(k + 1);
        for (const auto& [c, r] : f.holes)
            if (c < 16 && r < 16) {
                pyramid[5 * (16 * r + c)] = 0.0f;
                pyramid[5 * (16 * r + c) + 4] = -5.0f;
            }
        ground.heightMapData.resize(pyramid.size() * 4);
        std::memcpy(ground.heightMapData.data(), pyramid.data(), ground.heightMapData.size());
        const uint32_t n = f.VerticesPerSide();
        groundPrimitive.type = 7;
        groundPrimitive.heights = f.heights;
        if (!f.heightCountOverride)
            groundPrimitive.heights.resize(size_t(n) * n, 0.0f);
        groundPrimitive.heightCountOverride = f.heightCountOverride;
    }
    Native3DDObject prop;
    prop.hashcode = 0xC1;
    scene.objects = {ground, prop};
    for (const TerrainModelSpec& m : spec.models) {
        Native3DDObject object;
        object.hashcode = m.hashcode;
        const std::array<float, 4> sphere = m.mesh.BoundingSphere();
        std::copy(sphere.begin(), sphere.end(), object.sphere);
        scene.objects.push_back(object);
    }
    if (!spec.models.empty())
        for (size_t n = 0; n <= spec.modelTextures.size(); ++n)
            scene.banks[0].materials.push_back(WbwModelMaterial(n));
    if (spec.heightMap) {
        Native3DDInstance map;
        map.hashcode = spec.heightMapHashcode;
        map.bank = 0;
        map.levels = {{0, 1000.0f}};
        scene.instances.push_back(map);
    }
    for (const TerrainInstanceSpec& i : spec.instances) {
        Native3DDInstance d;
        d.hashcode = i.hashcode;
        d.bank = 0;
        d.world[12] = i.translation[0];
        d.world[13] = i.translation[1];
        d.world[14] = i.translation[2];
        d.levels = {{1, 500.0f}};
        scene.instances.push_back(d);
    }
    for (size_t m = 0; m < spec.models.size(); ++m) {
        const TerrainModelSpec& model = spec.models[m];
        Native3DDInstance d;
        d.hashcode = model.hashcode;
        d.bank = 0;
        std::copy(std::begin(model.translation), std::end(model.translation), d.world + 12);
        // Seen from as far as the streaming keeps the sector.
        d.levels = {{int(2 + m), 5000.0f}};
        scene.instances.push_back(d);
    }
    scene.withHierarchies = false;
    Native3DGSpec geometry;
    geometry.geometries = {{0xC0, RenderTag("GEOM"), {groundPrimitive}},
                           {0xC1, RenderTag("GEOM"), {Native3DGPrimitive()}}};
    for (const TerrainModelSpec& m : spec.models) {
        // Material 0 of the bank is the terrain's: the models' follow it.
        const Native3DGPrimitive primitive = AddShadedMeshPrimitive(geometry, m.mesh, 1 + m.texture, m.texture != 0);
        geometry.geometries.push_back({m.hashcode, RenderTag("GEOM"), {primitive}});
    }
    std::vector<BnkEntrySpec> out;
    const int16_t t = spec.type;
    out.push_back(WbwEntry("Terrain/scene.3dd", t, 0, WriteNative3DD(scene).bytes));
    out.push_back(WbwEntry("Terrain/geometry.3dg", t, 1, WriteNative3DG(geometry).bytes));
    if (!spec.withMaterials)
        return out;
    Native2DMSpec materials = WbwMaterialSpec({spec.materialHashcode}, 1, {0x7E44A1}, spec.materialSets, spec.bitmaps);
    if (!spec.models.empty())
        WbwAddModelMaterials(materials, spec.modelTextures);
    out.push_back(WbwEntry("Terrain/materials.2dm", t, 2, WriteNative2DM(materials).bytes));
    for (size_t b = 0; b < spec.bitmaps.size(); ++b) {
        const bool pictured = std::any_of(spec.modelTextures.begin(), spec.modelTextures.end(),
                                          [&](const Bitmap2DBSpec& m) { return m.hashcode == spec.bitmaps[b]; });
        if (!pictured)
            out.push_back(WbwEntry("Terrain/bitmap" + std::to_string(b) + ".2db", t, 3,
                                   WbwBitmap(spec.bitmaps[b], "terrain" + std::to_string(b))));
    }
    for (size_t b = 0; b < spec.modelTextures.size(); ++b)
        out.push_back(WbwEntry("Terrain/model" + std::to_string(b) + ".2db", t, 3, Write2DB(spec.modelTextures[b])));
    return out;
}

std::vector<BnkEntrySpec> AreaNetworkEntries(const AreaNetworkSpec& spec)
{
    Native3DDSpec scene;
    scene.banks = {{{0xAE7}, {}}};
    Native3DDObject piece;
    piece.hashcode = 0xD0;
    scene.objects = {piece};
    for (const char* rootName : {"NETWORK", "BLOCK"}) {
        const int rootInstance = int(scene.instances.size());
        Native3DDInstance root;
        root.hashcode = ComputeNameKey(rootName);
        root.world[12] = spec.rootTranslation[0];
        root.world[13] = spec.rootTranslation[1];
        root.world[14] = spec.rootTranslation[2];
        scene.instances.push_back(root);
        const int rootRecord = int(scene.records.size());
        scene.records.push_back({0, rootInstance, uint16_t(spec.sectors.size()), 0, -1, {}});
        for (const auto& [k, j] : spec.sectors) {
            char name[48];
            std::snprintf(name, sizeof name, "Sector-%d-%d-%d-%d", spec.areaX, spec.areaZ, k, j);
            Native3DDInstance node;
            node.hashcode = ComputeNameKey(name);
            node.bank = 0;
            node.levels = {{0, 800.0f}};
            scene.records.push_back({0, int(scene.instances.size()), 0, 0, rootRecord, {}});
            scene.instances.push_back(node);
        }
        scene.hierarchies.push_back({ComputeNameKey(rootName), rootRecord});
    }
    Native3DGSpec geometry;
    geometry.geometries = {{0xD0, RenderTag("GEOM"), {Native3DGPrimitive()}}};
    return {WbwEntry("Network/scene.3dd", 5, 0, WriteNative3DD(scene).bytes),
            WbwEntry("Network/geometry.3dg", 5, 1, WriteNative3DG(geometry).bytes),
            WbwEntry("Network/materials.2dm", 5, 2, WbwMaterials({0xAE7}, 2, {0x1234}, 1, {}))};
}

std::vector<BnkEntrySpec> ContentGroupEntries(const ContentGroupSpec& spec)
{
    const int16_t g = spec.group;
    const std::string dir = "Group" + std::to_string(g) + "/";
    std::vector<BnkEntrySpec> out;
    for (uint32_t b = 0; b < spec.bitmaps; ++b)
        out.push_back(WbwEntry(dir + "bitmap" + std::to_string(b) + ".2db", g, 3,
                               WbwBitmap(0xB17000 + b + uint64_t(g) * 0x10000, "shared" + std::to_string(b))));
    for (uint32_t m = 0; m < spec.materials; ++m)
        out.push_back(WbwEntry(dir + "materials" + std::to_string(m) + ".2dm", g, 2,
                               WbwMaterials({0xA000, 0xA001}, 2, {0x1234, 0x83078865CACA336Dull}, 1, {})));
    Native3DGSpec geometry;
    Native3DGPrimitive near, far;
    far.word0 = 1; // material index 1 of the instance's bank
    geometry.geometries = {{0xB000, RenderTag("GEOM"), {near}}, {0xB001, RenderTag("GEOM"), {far}}};
    for (uint32_t n = 0; n < spec.geometries; ++n)
        out.push_back(WbwEntry(dir + "geometry" + std::to_string(n) + ".3dg", g, 1, WriteNative3DG(geometry).bytes));
    for (uint32_t s = 0; s < spec.scenes; ++s) {
        Native3DDSpec scene;
        scene.banks = {{{0xA000, 0xA001}, {}}};
        scene.objects = WbwLevelObjects(0xB000, 1.0f, 3.0f);
        for (uint64_t hashcode : s == 0 ? spec.instances : std::vector<uint64_t>{}) {
            Native3DDInstance d;
            d.hashcode = hashcode;
            d.bank = 0;
            d.levels = {{0, 100.0f}, {1, 400.0f}};
            scene.instances.push_back(d);
        }
        scene.withHierarchies = false;
        out.push_back(WbwEntry(dir + "scene" + std::to_string(s) + ".3dd", g, 0, WriteNative3DD(scene).bytes));
    }
    if (!spec.bounds.empty())
        out.push_back(WbwEntry(dir + "bounds.pst", g, 22, WritePst(spec.bounds)));
    return out;
}

std::vector<BnkEntrySpec> PlacementSetEntries(const PlacementSetSpec& spec)
{
    Native3DDSpec scene;
    Native3DDBank bank;
    for (const PlacementMaterialSpec& m : spec.materials)
        bank.materials.push_back(m.hashcode);
    scene.banks = {bank};
    scene.objects = WbwLevelObjects(0xE000, 2.0f, 6.0f);
    for (uint64_t key : spec.objects) {
        Native3DDInstance d;
        d.hashcode = key;
        d.bank = 0;
        d.world[12] = 0.5f; // the object's own offset
        d.levels = {{0, 100.0f}, {1, 300.0f}};
        scene.instances.push_back(d);
    }
    scene.withHierarchies = false;
    Native3DGSpec geometry;
    geometry.geometries = {{0xE000, RenderTag("GEOM"), {Native3DGPrimitive()}},
                           {0xE001, RenderTag("GEOM"), {Native3DGPrimitive()}}};
    Native2DMSpec materials;
    for (size_t m = 0; m < spec.materials.size(); ++m) {
        const PlacementMaterialSpec& pm = spec.materials[m];
        Native2DMSlotSet set;
        for (uint32_t k = 0; k < pm.slots; ++k) {
            Native2DMSlot slot;
            slot.name = ComputeNameKey(k == 1 ? "SHADOW" : "TEX");
            set.slots.push_back(slot);
        }
        materials.sets.push_back(set);
        Native2DMLayer layer;
        layer.kind = 2;
        layer.parameterHashcode = pm.layerHashcode;
        layer.sets = {int(m)};
        Native2DMParameter parameter;
        parameter.id = 0;
        parameter.data.resize(16);
        std::memcpy(parameter.data.data(), pm.parameter, 16);
        layer.parameters = {parameter};
        materials.layers.push_back(layer);
        Native2DMMaterial material;
        material.hashcode = pm.hashcode;
        material.layers = {int(m)};
        material.state = {{34, 6}};
        materials.materials.push_back(material);
    }
    return {WbwEntry("Placement/scene.3dd", 5, 0, WriteNative3DD(scene).bytes),
            WbwEntry("Placement/geometry.3dg", 5, 1, WriteNative3DG(geometry).bytes),
            WbwEntry("Placement/materials.2dm", 5, 2, WriteNative2DM(materials).bytes)};
}

} // namespace testsupport

namespace testsupport {

float IslandHeight(float x, float z)
{
    // Nearly flat, and about a metre below the default start, where free ride puts its car.
    return 10.8f + 0.0002f * x + 0.0002f * z;
}

HeightFieldSpec IslandHeightField(int32_t cornerX, int32_t cornerZ,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& holes)
{
    HeightFieldSpec field;
    field.holes = holes;
    const uint32_t n = field.VerticesPerSide();
    field.heights.resize(size_t(n) * n);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i)
            field.heights[i + size_t(j) * n] =
                IslandHeight(float(cornerX) + field.spacing * float(i), float(cornerZ) + field.spacing * float(j));
    return field;
}

RoadNetworkSpec IslandRoadNetwork(float x, float z)
{
    // The junctions have areas (24 m across) that the roads stop at, as the retail crossings
    // do: cars crossing one stand on it, and racing lines turn through it.
    // The blocks are 150 m apart, so that a racing line of a whole dense path never comes back
    // round a block to where it starts; the grid is centred on the position.
    const float spacing = 150.0f;
    RoadNetworkSpec spec = GridNetworkWithAreas(4, 4, 12.0f, spacing, 0.0f);
    // A coarse grid: the island's coordinates are large.
    spec.cellSize = 400.0f;
    // The road the position stands on: through the middle of the centre block along z, the
    // position 3 m west of its centre line, from a T junction on the block's +z road to one on
    // its -z road, which split those two roads. The junction behind (+z) is
    // wide enough that its area reaches past the simulation bubble's smallest radius (100 m)
    // around the position, so that the road's end there is an insertion point: a bot comes in
    // on the road under the car, which is all that a new career has discovered.
    {
        const float roadX = 1.5f * spacing + kIslandStartRoadEast, aheadZ = spacing, behindZ = 2.0f * spacing;
        const float aheadHalf = 12.0f, behindHalf = 26.0f;
        const auto junction = [](float cx, float cz, float h) {
            JunctionSpec j = JunctionAt(cx, cz);
            j.hasArea = true;
            j.area.first = {{cx - h, 0, cz - h}, {cx + h, 0, cz - h}, {cx + h, 0, cz + h}, {cx - h, 0, cz + h}};
            return j;
        };
        const uint32_t ahead = uint32_t(spec.junctions.size() + 1), behind = ahead + 1;
        spec.junctions.push_back(junction(roadX, aheadZ, aheadHalf));
        spec.junctions.push_back(junction(roadX, behindZ, behindHalf));
        // The block's two roads along x (5 on its -z side, 8 on its +z side, junctions 6 to 7
        // and 10 to 11) keep their ids for their western halves; their eastern halves follow
        // the grid's roads, and the new road comes last.
        const float west = spacing + 12.0f, east = 2.0f * spacing - 12.0f;
        spec.roads[4] = StraightRoad(6, ahead, {west, 0, aheadZ}, {roadX - aheadHalf, 0, aheadZ}, 2);
        spec.roads[7] = StraightRoad(10, behind, {west, 0, behindZ}, {roadX - behindHalf, 0, behindZ}, 2);
        spec.roads.push_back(StraightRoad(ahead, 7, {roadX + aheadHalf, 0, aheadZ}, {east, 0, aheadZ}, 2));
        spec.roads.push_back(StraightRoad(behind, 11, {roadX + behindHalf, 0, behindZ}, {east, 0, behindZ}, 2));
        spec.roads.push_back(StraightRoad(behind, ahead, {roadX, 0, behindZ - behindHalf}, {roadX, 0, aheadZ + aheadHalf}, 2));
    }
    const auto place = [&](RoadVec3& p) {
        p.x += x - 1.5f * spacing;
        p.z += z - 1.5f * spacing;
        p.y = IslandHeight(p.x, p.z);
    };
    for (JunctionSpec& junction : spec.junctions) {
        place(junction.centre);
        for (RoadVec3& corner : junction.area.first)
            place(corner);
    }
    for (RoadSpec& road : spec.roads)
        for (RoadSegmentSpec& segment : road.segments) {
            place(segment.knot0);
            for (RoadPieceSpec& piece : segment.pieces) {
                place(piece.p1);
                place(piece.p2);
                place(piece.p3);
            }
        }
    return spec;
}

std::vector<uint8_t> IslandRoadStrips(const RoadNetworkSpec& network)
{
    std::vector<RoadStripDesc> strips;
    for (size_t r = 0; r < network.roads.size(); ++r) {
        const RoadSpec& road = network.roads[r];
        for (size_t s = 0; s < road.segments.size(); ++s) {
            RoadVec3 from = road.segments[s].knot0;
            for (size_t k = 0; k < road.segments[s].pieces.size(); ++k) {
                const RoadPieceSpec& piece = road.segments[s].pieces[k];
                RoadStripDesc strip;
                const RoadVec3 points[4] = {from, piece.p1, piece.p2, piece.p3};
                Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
                for (int i = 0; i < 4; ++i) {
                    strip.p[i] = Vec4{points[i].x, points[i].y, points[i].z, 0.0f};
                    lo = Vec4{std::min(lo.x, points[i].x), std::min(lo.y, points[i].y), std::min(lo.z, points[i].z), 0};
                    hi = Vec4{std::max(hi.x, points[i].x), std::max(hi.y, points[i].y), std::max(hi.z, points[i].z), 0};
                }
                strip.laterals = {-4.0f, 4.0f};
                strip.boxMin = Vec4{lo.x - 4.0f, lo.y - 1.0f, lo.z - 4.0f, 0.0f};
                strip.boxMax = Vec4{hi.x + 4.0f, hi.y + 1.0f, hi.z + 4.0f, 0.0f};
                strip.road = uint16_t(road.id ? road.id : r + 1);
                strip.firstSection = uint8_t(s);
                strip.secondSection = uint8_t(k);
                strips.push_back(strip);
                from = piece.p3;
            }
        }
    }
    return RoadStripBytes(strips);
}

std::vector<uint8_t> IslandDealerSpotBank()
{
    // Relative to the spot's position (the bank is placed there): the detection box 16 m
    // across and 8 m high, and the parking marker 10 m before the spot on the start side.
    constexpr uint32_t kVersion = 32;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    EntityRecordSpec detection;
    detection.name = "Spot_Detection";
    detection.typeCode = EntityTypeCode("VELU");
    const std::array<float, 16> toLocal = {1.0f / 16, 0, 0, 0, 0, 1.0f / 8, 0, 0, 0, 0, 1.0f / 16, 0, 0, 0, 0, 1};
    spec.entities.push_back(WriteEntityRecordWith(detection, WriteVolumePayload(toLocal, 2), kVersion));
    spec.entityKeys.push_back(0x5D01);
    EntityRecordSpec parking;
    parking.name = "PosCarParking";
    parking.typeCode = EntityTypeCode("CARP");
    parking.position[2] = 10.0f;
    spec.entities.push_back(WriteEntityRecordWith(parking, WriteCarPositionPayload(0, 0), kVersion));
    spec.entityKeys.push_back(0x5D02);
    AddSampleDealerScenery(spec);
    return WriteScenarioBank(spec);
}

namespace {

// An area's bank: its terrain set places nothing, and its first material is the area's map
// picture (the minimap's tile at its closer zooms).
std::vector<uint8_t> IslandAreaBank(const RoadNetworkSpec& network, int32_t ax, int32_t az)
{
    constexpr float kArea = 6144.0f;
    constexpr uint64_t kAreaMapBitmap = 0x15A1A500ull;
    TerrainSetSpec terrain;
    terrain.heightMap = false;
    terrain.materialSets = 1;
    const uint64_t hashcode = kAreaMapBitmap + uint64_t(ax) * 16u + uint64_t(az);
    terrain.bitmaps = {hashcode};
    std::vector<BnkEntrySpec> entries = {{"level/notes.bin", 4, 26, {0, 0, 0, 0}}};
    for (BnkEntrySpec& entry : TerrainSetEntries(terrain)) {
        if (entry.subtype == 3)
            entry.data = IslandMapPicture(network, float(ax) * kArea, float(az) * kArea, kArea, 256, hashcode,
                                          "area_map_" + std::to_string(ax) + "_" + std::to_string(az));
        entries.push_back(std::move(entry));
    }
    return WriteBnk(entries);
}

} // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> IslandLevelBanks(float x, float z, const std::string& level)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> banks;
    const std::string folder = "Level/" + level + "/";
    const std::vector<uint8_t> empty = WriteBnk({{"level/notes.bin", 4, 26, {0, 0, 0, 0}}});
    banks.push_back({folder + "CommonWorld.bnk", empty});
    banks.push_back({folder + "CommonWorldDiv2.bnk", empty});
    const RoadNetworkSpec network = IslandRoadNetwork(x, z);
    const RoadmapStreams roads = WriteRoadmapStreams(network);
    // The level terrain holds no ground of its own here (the sectors do): its scene places
    // nothing, and its first material is the whole island's map picture.
    TerrainSetSpec levelTerrain;
    levelTerrain.heightMap = false;
    levelTerrain.materialSets = 1;
    levelTerrain.bitmaps = {kIslandMapBitmap};
    std::vector<BnkEntrySpec> island = {{"level/notes.bin", 4, 26, {0, 0, 0, 0}},
                                        {"level/roadmap.bin", 12, 0, roads.roadMap},
                                        {"level/roaddetails.bin", 12, 1, roads.details}};
    for (BnkEntrySpec& entry : TerrainSetEntries(levelTerrain))
        island.push_back(std::move(entry));
    banks.push_back({folder + "Rided.bnk", WriteBnk(island)});

    // The cells around the position, as the grid computes them.
    const int32_t areaX = int32_t(x / 6144.0f), areaZ = int32_t(z / 6144.0f);
    const int32_t row = int32_t(z / 768.0f);
    const int32_t column = (row & 1) ? int32_t((x - 384.0f) / 768.0f) : int32_t(x / 768.0f);

    // The island's spots: a car dealer 40 m ahead of the position on the default start heading
    // (-z) and a house behind it, whose scenario banks stream in, and a challenge (a solo race:
    // the map lists multi-player ones only with an online account), which never streams; the
    // position's sector places the three, the agency and the car rental (on the start's road
    // behind the start): an interior waits for its spot's placement before it is built, for
    // hundreds of frames when there is none. The clothes shop stands in the table alone. The
    // streaming keeps the three nearest spot banks, which change as the car drives: at the
    // start and the agency the rental's, the agency's and the dealer's; the house's while the
    // agency shows or sells the house (the estates mode streams there). The house is no
    // profile's home, which would move the start. The rental, the agency, the dealer and
    // the challenge are the first-play tutorial's own (its keys).
    {
        const float dealerZ = z - kIslandDealerAhead;
        MainSpot dealer{ComputeNameKey(kIslandDealerName), kIslandDealerCode, x, dealerZ, 1};
        dealer.y = IslandHeight(x, dealerZ);
        MainSpot challenge{ComputeNameKey(kIslandChallengeCode), kIslandChallengeCode, x + kIslandStartRoadEast,
                           z - kIslandChallengeAhead, 7};
        challenge.subKind = 0x30;
        challenge.y = IslandHeight(challenge.x, challenge.z);
        MainSpot house{ComputeNameKey(kIslandHouseName), kIslandHouseCode, x + kIslandHouseX - kIslandStartX,
                       z + kIslandHouseZ - kIslandStartZ, 0};
        house.subKind = 2;
        house.y = IslandHeight(house.x, house.z);
        MainSpot agency{ComputeNameKey(kIslandAgencyName), kIslandAgencyCode, x - kIslandAgencyWest, z, 8};
        agency.subKind = 4;
        agency.y = IslandHeight(agency.x, agency.z);
        MainSpot rental{ComputeNameKey(kIslandRentalName), kIslandRentalCode, x + kIslandStartRoadEast,
                        z + kIslandRentalBehind, 8};
        rental.subKind = 2;
        rental.y = IslandHeight(rental.x, rental.z);
        std::vector<MainSpot> spots = {dealer, challenge, house, agency, SampleClothesShopSpot(x, z), rental};
        std::sort(spots.begin(), spots.end(), [](const MainSpot& a, const MainSpot& b) { return a.key < b.key; });
        SectorSpotSpec placedDealer, placedChallenge;
        placedDealer.key = dealer.key;
        placedDealer.position[0] = dealer.x, placedDealer.position[1] = dealer.y, placedDealer.position[2] = dealer.z;
        // The marker faces the start; its sign's footprint is a 12 m box around the spot.
        placedDealer.markerHeading = 3.14159265f;
        const float footprint[16] = {12, 0, 0, 0, 0, 12, 0, 0, 0, 0, 12, 0, dealer.x, dealer.y, dealer.z, 1};
        std::copy(std::begin(footprint), std::end(footprint), placedDealer.signMatrix);
        const int32_t cornerX = column * 768 + ((row & 1) ? 384 : 0), cornerZ = row * 768;
        const int32_t cellX = int32_t((dealer.x - float(cornerX)) / 48.0f), cellZ = int32_t((dealer.z - float(cornerZ)) / 48.0f);
        placedDealer.cells = {uint16_t((cellX + 1) + (cellZ + 1) * 18)};
        // On the ground: a challenge's marker asks a car within 25 m of it (5 m up or down) to enter.
        placedChallenge.key = challenge.key;
        placedChallenge.position[0] = challenge.x, placedChallenge.position[1] = challenge.y;
        placedChallenge.position[2] = challenge.z;
        SectorSpotSpec placedHouse;
        placedHouse.key = house.key;
        placedHouse.position[0] = house.x, placedHouse.position[1] = house.y, placedHouse.position[2] = house.z;
        // Its footprint, a 12 m box, stands where the house does.
        const float houseFootprint[16] = {12, 0, 0, 0, 0, 12, 0, 0, 0, 0, 12, 0, house.x, house.y, house.z, 1};
        std::copy(std::begin(houseFootprint), std::end(houseFootprint), placedHouse.signMatrix);
        const int32_t houseCellX = int32_t((house.x - float(cornerX)) / 48.0f), houseCellZ = int32_t((house.z - float(cornerZ)) / 48.0f);
        placedHouse.cells = {uint16_t((houseCellX + 1) + (houseCellZ + 1) * 18)};
        // The agency's interior is built once its spot is placed.
        SectorSpotSpec placedAgency;
        placedAgency.key = agency.key;
        placedAgency.position[0] = agency.x, placedAgency.position[1] = agency.y, placedAgency.position[2] = agency.z;
        // So is the rental's.
        SectorSpotSpec placedRental;
        placedRental.key = rental.key;
        placedRental.position[0] = rental.x, placedRental.position[1] = rental.y, placedRental.position[2] = rental.z;
        char name[48];
        std::snprintf(name, sizeof name, "Spt\\Spt-%d-%d-%d-%d.spt", column / 8, row / 8, column % 8, row % 8);
        banks.push_back(
            {folder + "RidedSpt.bnk",
             WriteBnk({{"Spt\\World.spt", 8, 19, WriteSpotTableEntry(WriteMainSpotTable(spots))},
                       {name, 8, 19, WriteSpotTableEntry(WriteSectorSpots({placedDealer, placedChallenge, placedHouse, placedAgency, placedRental}))}})});
        banks.push_back({folder + "Spots/" + kIslandDealerCode + ".bnk", IslandDealerSpotBank()});
    }
    auto areaFolder = [&](int32_t ax, int32_t az) {
        char text[64];
        std::snprintf(text, sizeof text, "Area-%d/Area-%d-%d/", ax, ax, az);
        return folder + text;
    };
    for (int32_t dz = -1; dz <= 1; ++dz)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t ax = areaX + dx, az = areaZ + dz;
            if (ax < 0 || az < 0 || ax >= 11 || az >= 9)
                continue;
            char name[32];
            std::snprintf(name, sizeof name, "Area-%d-%d.bnk", ax, az);
            banks.push_back({areaFolder(ax, az) + name, IslandAreaBank(network, ax, az)});
        }
    for (int32_t r = row - 1; r <= row + 1; ++r)
        for (int32_t c = column - 1; c <= column + 1; ++c) {
            if (r < 0 || c < 0 || r >= 72 || c >= 88)
                continue;
            const int32_t cornerX = c * 768 + ((r & 1) ? 384 : 0), cornerZ = r * 768;
            TerrainSetSpec spec;
            spec.heightField = IslandHeightField(cornerX, cornerZ);
            // The ground's grass; the position's own sector holds the island's shapes.
            spec.bitmaps = {kSampleGrassTexture};
            spec.modelTextures = {SampleWorldTexture(kSampleGrassTexture)};
            if (r == row && c == column) {
                spec.modelTextures.push_back(SampleWorldTexture(kSampleRoadTexture));
                spec.modelTextures.push_back(SampleWorldTexture(kSampleFacadeTexture));
                SampleWorldShapes shapes = SampleIslandShapes(network, x, z);
                const float at[3] = {x - float(cornerX), 0.0f, z - float(cornerZ)};
                const std::pair<ShadedMesh*, uint32_t> models[] = {
                    {&shapes.ground, 1}, {&shapes.roads, 2}, {&shapes.buildings, 3}, {&shapes.props, 0}};
                for (size_t m = 0; m < std::size(models); ++m) {
                    TerrainModelSpec model;
                    model.hashcode = 0x5E3A0000ull + m;
                    model.mesh = std::move(*models[m].first);
                    model.texture = models[m].second;
                    std::copy(std::begin(at), std::end(at), model.translation);
                    spec.models.push_back(std::move(model));
                }
            }
            std::vector<BnkEntrySpec> entries = TerrainSetEntries(spec);
            if (r == row && c == column)
                entries.insert(entries.begin(), {"road.sr2", 5, 5, IslandRoadStrips(network)}); // the road ground
            char name[48];
            std::snprintf(name, sizeof name, "Sector-%d-%d-%d-%d.bnk", c / 8, r / 8, c % 8, r % 8);
            banks.push_back({areaFolder(c / 8, r / 8) + name, WriteBnk(entries)});
        }
    return banks;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> ZeroPointBanks(const std::string& level)
{
    const std::string folder = "Level/" + level + "/Area-0/Area-0-0/";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> banks;
    banks.push_back({folder + "Area-0-0.bnk", WriteBnk({{"level/notes.bin", 4, 26, {0, 0, 0, 0}}})});
    for (int32_t r = 0; r <= 1; ++r)
        for (int32_t c = 0; c <= 1; ++c) {
            TerrainSetSpec spec;
            spec.heightField = IslandHeightField(c * 768 + ((r & 1) ? 384 : 0), r * 768);
            char name[48];
            std::snprintf(name, sizeof name, "Sector-0-0-%d-%d.bnk", c, r);
            banks.push_back({folder + name, WriteBnk(TerrainSetEntries(spec))});
        }
    return banks;
}

} // namespace testsupport
