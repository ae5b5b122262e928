#include "game/scenaric/entity/entity_population.h"

#include "render/render_instance.h"
#include "render/render_scene.h"

#include <memory>

namespace {

// The records of entities built in memory: their type code and nothing else.
constexpr uint8_t kPopulationAircraftRecord[4] = {'C', 'R', 'I', 'A'};
constexpr uint8_t kPopulationAircraftPathRecord[4] = {'A', 'P', 'C', 'A'};
constexpr uint8_t kPopulationBoatRecord[4] = {'T', 'A', 'O', 'B'};
constexpr uint8_t kPopulationBoatPathRecord[4] = {'A', 'P', 'O', 'B'};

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

void EntityAircraft::Draw(RenderScene* scene)
{
    PopulationDrawInstance(scene, instance, world);
}

EntityAircraftPath::EntityAircraftPath()
{
    record = kPopulationAircraftPathRecord;
}

EntityBoat::EntityBoat()
{
    record = kPopulationBoatRecord;
}

void EntityBoat::Draw(RenderScene* scene)
{
    PopulationDrawInstance(scene, hull, world);
    if (wakeFoam)
        PopulationDrawInstance(scene, wakeFoamModel, world);
}

EntityBoatPath::EntityBoatPath()
{
    record = kPopulationBoatPathRecord;
}
