#include "support/sample_spot_models.h"

#include "support/entity_record_writer.h"
#include "support/render_file_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/shaded_mesh.h"
#include "support/vehicle_scene_writer.h"

#include <string>
#include <utility>

namespace testsupport {

namespace {

// The key lists of a scenario bank that name its materials, geometries and scenes.
constexpr uint32_t kSpotModelMaterials = 1, kSpotModelGeometries = 2, kSpotModelScenes = 3;

// Upright boards facing along z, every corner in its colour: one geometry per hashcode, from
// `bottom` to `top` over the model's origin and `halfWidth` to each side; with `posts`, a grey
// post under each end down to the ground.
std::vector<uint8_t> SpotModelGeometries(const std::vector<std::pair<uint64_t, uint32_t>>& plates, float halfWidth,
                                         float bottom, float top, bool posts)
{
    Native3DGSpec spec;
    for (const auto& [hashcode, colour] : plates) {
        ShadedMesh mesh;
        mesh.AddFlatQuad({MeshPoint{-halfWidth, bottom, 0}, {halfWidth, bottom, 0}, {halfWidth, top, 0}, {-halfWidth, top, 0}},
                         colour, 0, 0);
        if (posts)
            for (const float x : {-halfWidth, halfWidth})
                mesh.AddBox({x - 0.2f, -0.5f, -0.2f}, {x + 0.2f, top, 0.2f}, 0x9A9A9Au);
        // Each board has streams of its own: a stream is uploaded by one primitive only.
        const Native3DGPrimitive prim = AddShadedMeshPrimitive(spec, mesh, 0, false);
        spec.geometries.push_back({hashcode, RenderTag("GEOM"), {prim}});
    }
    return WriteNative3DG(spec).bytes;
}

// The values a scenery record lists: the geometry key is the second of them (a record with one
// value names no geometry, and the bank's collection would hold none).
std::vector<std::pair<uint32_t, uint32_t>> SceneryGeometryKeys(uint64_t geometry)
{
    return {{0, 0}, {uint32_t(geometry), uint32_t(geometry >> 32)}};
}

// The model's three files joined to the bank (raw entries come first, named by the key lists)
// and named by the actor's references.
void AddSpotModel(ScenarioBankSpec& bank, ActorPayloadSpec& actor, const std::string& name, uint64_t keyBase,
                  uint64_t geometry, uint64_t object)
{
    const uint64_t material = keyBase + 2, scene = keyBase + 3;
    VehicleSceneSpec sceneSpec;
    VehicleSceneNode plate;
    plate.name = name;
    plate.bank = 0;
    plate.object = 0;
    sceneSpec.trees = {{{plate}}};
    sceneSpec.banks = {{name + "_PAINT"}};
    sceneSpec.objects = {object};
    const std::string folder = "spots/" + name + "/";
    bank.raw.push_back({folder + "marker.2dm", 9, 2, WriteVehicleMaterials({{name + "_PAINT", 0x1234, {}, {}, {}}}, {1, true})});
    bank.keyLists[kSpotModelMaterials].push_back({uint32_t(bank.raw.size() - 1), material});
    bank.raw.push_back({folder + "marker.3dd", 9, 0, WriteVehicleScene(sceneSpec)});
    bank.keyLists[kSpotModelScenes].push_back({uint32_t(bank.raw.size() - 1), scene});
    actor.modelReferences = {scene, geometry, material};
}

} // namespace

std::vector<uint8_t> SampleSpotMarkerModelBank()
{
    constexpr uint32_t kVersion = 32;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    spec.keyLists.resize(11);
    const struct {
        const char* name;
        int32_t kind, variant;
        uint32_t colour;
    } markers[] = {{"SPTM_CARDEALER", 1, -1, kSampleDealerMarkerColour}, {"SPTM_HIKER", 8, 6, kSampleHikerMarkerColour}};
    // The markers' plates share one geometry file, which the bank's scenery names so that the
    // bank's model files hold it.
    constexpr uint64_t kGeometryFile = 0x5BF1;
    std::vector<std::pair<uint64_t, uint32_t>> plates;
    for (size_t i = 0; i < std::size(markers); ++i)
        plates.push_back({0x5B01 + 0x10 * i, markers[i].colour});
    // A board 12 m across over the road on two posts, from 2.5 m to 6.5 m over the ground.
    spec.raw.push_back({"spots/markers.3dg", 9, 1, SpotModelGeometries(plates, 6.0f, 2.5f, 6.5f, true)});
    spec.keyLists[kSpotModelGeometries].push_back({uint32_t(spec.raw.size() - 1), kGeometryFile});
    spec.scenery.push_back(WriteSceneryRecord("", SceneryGeometryKeys(kGeometryFile), kVersion));
    for (size_t i = 0; i < std::size(markers); ++i) {
        EntityRecordSpec record;
        record.name = markers[i].name;
        record.typeCode = EntityTypeCode("SPTM");
        ActorPayloadSpec actor;
        AddSpotModel(spec, actor, markers[i].name, 0x5B00 + 0x10 * i, kGeometryFile, plates[i].first);
        spec.entities.push_back(
            WriteActorRecordWith(record, actor, WriteSpotMeshPayload(markers[i].kind, markers[i].variant), kVersion));
        spec.entityKeys.push_back(0x5A00 + uint64_t(i));
    }
    return WriteScenarioBank(spec);
}

void AddSampleDealerScenery(ScenarioBankSpec& bank)
{
    constexpr uint64_t kGeometryFile = 0x5CF1, kPlate = 0x5C01, kMaterial = 0x5C02, kScene = 0x5C03;
    const std::string name = "CD_SAMPL_SCENERY";
    bank.keyLists.resize(11);
    // The showroom's front, 24 m across and 12 m high (its node stands 5 m over the ground).
    bank.raw.push_back(
        {"spots/scenery.3dg", 9, 1, SpotModelGeometries({{kPlate, kSampleDealerSceneryColour}}, 12.0f, -5.5f, 7.0f, false)});
    bank.keyLists[kSpotModelGeometries].push_back({uint32_t(bank.raw.size() - 1), kGeometryFile});
    bank.raw.push_back(
        {"spots/scenery.2dm", 9, 2, WriteVehicleMaterials({{name + "_PAINT", 0x1234, {}, {}, {}}}, {1, true})});
    bank.keyLists[kSpotModelMaterials].push_back({uint32_t(bank.raw.size() - 1), kMaterial});
    // The plate stands 30 m beyond the spot and 60 m to its left, so that from the start it
    // shows left of the marker's board on the spot, clear of the buildings by the start's road.
    // The bank's placement replaces the root's matrix, so the plate hangs below a bare root.
    VehicleSceneSpec sceneSpec;
    VehicleSceneNode root, plate;
    root.name = name;
    plate.name = name + "_PLATE";
    plate.parent = 0;
    plate.position = {-60.0f, 5.0f, -30.0f};
    plate.bank = 0;
    plate.object = 0;
    sceneSpec.trees = {{{root, plate}}};
    sceneSpec.banks = {{name + "_PAINT"}};
    sceneSpec.objects = {kPlate};
    bank.raw.push_back({"spots/scenery.3dd", 9, 0, WriteVehicleScene(sceneSpec)});
    bank.keyLists[kSpotModelScenes].push_back({uint32_t(bank.raw.size() - 1), kScene});
    bank.scenery.push_back(
        WriteSceneryRecord(name, SceneryGeometryKeys(kGeometryFile), bank.version));
}

} // namespace testsupport
