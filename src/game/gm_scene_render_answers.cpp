// The answers read the published scene mode and driver list at each call.
#include "game/gm_scene_render_answers.h"

#include "game/game_driver_list.h"
#include "game/vehicle/vehicle_base.h"
#include "render/render_game_source.h"

namespace {

// Fills the list from scratch on each call. Without a driver list or a local vehicle it returns
// false with the drivers emptied and localPosition left as it was.
bool SceneLabelDrivers(RenderLabelDrivers& out)
{
    out.drivers.clear();
    if (!gpGameDriverList || !gpGameDriverList->localVehicle)
        return false;
    const VehicleBase* local = gpGameDriverList->localVehicle;
    out.localPosition = local->driverWorld.row[3];
    for (const GameDriverEntry& entry : gpGameDriverList->GetCurrent()) {
        RenderLabelDrivers::Driver driver;
        driver.name = entry.name.c_str();
        driver.nameSize = entry.name.size();
        // A driver without a vehicle still gets an entry, which keeps the default position and
        // alpha of a new Driver.
        if (const VehicleBase* vehicle = entry.vehicle) {
            driver.hasVehicle = true;
            driver.local = vehicle == local;
            driver.position = vehicle->driverWorld.row[3];
            driver.alpha = vehicle->alpha;
        }
        out.drivers.push_back(driver);
    }
    return true;
}

} // namespace

void InstallSceneRenderAnswers()
{
    RenderGameSource& source = GetRenderGameSource();
    source.sceneHasFixedLight = &GameModeSceneHasFixedLight;
    source.labelDrivers = &SceneLabelDrivers;
}

void RemoveSceneRenderAnswers()
{
    // Resets the whole source to its defaults, so an answer set elsewhere goes along with the two
    // installed above.
    GetRenderGameSource() = RenderGameSource{};
}
