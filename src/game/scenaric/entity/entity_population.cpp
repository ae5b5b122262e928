#include "game/scenaric/entity/entity_population.h"

#include "render/render_instance.h"
#include "render/render_scene.h"

#include <memory>

namespace {

// The record headers of entities built in memory: their type code, no rotation, at the origin.
constexpr uint8_t kPopulationAircraftRecord[EntityRecordHeader::kSize] = {'C', 'R', 'I', 'A'};
constexpr uint8_t kPopulationAircraftPathRecord[EntityRecordHeader::kSize] = {'A', 'P', 'C', 'A'};
constexpr uint8_t kPopulationBoatRecord[EntityRecordHeader::kSize] = {'T', 'A', 'O', 'B'};
constexpr uint8_t kPopulationBoatPathRecord[EntityRecordHeader::kSize] = {'A', 'P', 'O', 'B'};

void PopulationDrawInstance(RenderScene* scene, RenderInstance* instance, const Matrix44& world)
{
    if (!scene || !instance)
        return;
    instance->world = world;
    scene->AddInstance(instance);
}

} // namespace

const Matrix44* ScenaricIdentityBonePalette()
{
    static const std::unique_ptr<Matrix44[]> palette(new Matrix44[kScenaricIdentityBones]);
    return palette.get();
}

EntityAircraft::EntityAircraft()
{
    record = kPopulationAircraftRecord;
}

bool EntityAircraft::Draw(RenderScene* scene)
{
    PopulationDrawInstance(scene, instance, world);
    return instance != nullptr;
}

EntityAircraftPath::EntityAircraftPath()
{
    record = kPopulationAircraftPathRecord;
}

EntityBoat::EntityBoat()
{
    record = kPopulationBoatRecord;
}

bool EntityBoat::Draw(RenderScene* scene)
{
    PopulationDrawInstance(scene, hull, world);
    if (wakeFoam)
        PopulationDrawInstance(scene, wakeFoamModel, world);
    return hull != nullptr;
}

EntityBoatPath::EntityBoatPath()
{
    record = kPopulationBoatPathRecord;
}
