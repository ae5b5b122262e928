// The camera service inside a whole start: the engine instance started in-process in the
// sample folder (in a child process of its own, so that no service outlives the test) loads
// the sample camera database, and one round of frame steps puts its first cycle view, a
// vehicle camera without a car to follow, into the main view.
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "render/camera/camera_physics.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "support/camera_db_writer.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/sample_game.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool CameraStartRow(const Vec4& row, float x, float y, float z)
{
    return std::fabs(row.x - x) < 1e-5f && std::fabs(row.y - y) < 1e-5f && std::fabs(row.z - z) < 1e-5f;
}

// The exit code says which check failed (0: all held).
int CameraServiceStartAndStep(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(12))
        return failed;
    if (!gpCamera || gpCamera != StaticCamera() || !gpRender)
        return 13;
    const CameraGame* first = gpCamera->activeCamera;
    if (!first || first->type != 20 || !dynamic_cast<const CameraVehicle*>(first))
        return 14;
    // Every view of the sample's cycle.
    if (gpCamera->GetDatabase().viewCount != testsupport::SampleCameraDbSpec().cycle.size() ||
        !gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr))
        return 15;

    gpCamera->RunFrameSteps(1.0f / 60.0f, 0.0f, GetCameraPhysics().GetInterpolationAlpha());
    if (gpCamera->activeCamera != first)
        return 16;
    const Camera* main = gpRender->GetScene(GSRender::kMainViewRow)->camera;
    if (!main)
        return 17;
    if (!CameraStartRow(main->world.row[0], -1, 0, 0) || !CameraStartRow(main->world.row[1], 0, 1, 0) ||
        !CameraStartRow(main->world.row[2], 0, 0, -1) || !CameraStartRow(main->world.row[3], 0, 0, 0))
        return 18;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

// The physics steps the active camera after each of its sub-steps, on whichever thread it steps.
class StepCountingCamera : public CameraGame {
public:
    bool Update(float, bool, bool) override { return ++updates, false; }
    uint32_t updates = 0;
};

int CameraStepsWithEveryPhysicsStep(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(12))
        return failed;
    if (!gpCamera || !gpPhysics)
        return 13;
    StepCountingCamera counter;
    uint32_t first = 0;
    {
        PhysicsLock lock;
        gpCamera->SetActiveCamera(&counter);
        first = gpPhysics->GetStepCounter();
    }
    gpPhysics->Update(0.0f, 0.03f); // three sub-steps here, or the thread's own steps
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gpPhysics->GetStepCounter() < first + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PhysicsLock lock;
    const uint32_t steps = gpPhysics->GetStepCounter() - first;
    if (steps < 3)
        return 14;
    if (counter.updates != steps)
        return 15;
    gpCamera->SetActiveCamera(nullptr);
    std::fflush(nullptr);
    _exit(0);
}

// A two-second blend to the GPS camera ends within 125 frames and leaves the main view on its
// level-4 view of the map centre.
int CameraServiceBlendToGps(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(12))
        return failed;
    if (!gpCamera || !gpRender)
        return 12;
    gpCamera->SetView(GSCamera::kGpsCameraId, 1, 2.0f);
    float time = 0.0f;
    for (int i = 0; i < 125; ++i) {
        time += 1.0f / 60.0f;
        gpCamera->RunFrameSteps(1.0f / 60.0f, time, GetCameraPhysics().GetInterpolationAlpha());
    }
    if (!gpCamera->activeCamera || gpCamera->activeCamera->name != "GPS" || !gpCamera->IsGpsActive())
        return 13;
    const Camera* main = gpRender->GetScene(GSRender::kMainViewRow)->camera;
    if (!main)
        return 14;
    const Vec4& p = main->world.row[3];
    if (std::fabs(p.x) > 0.05f || std::fabs(p.y - 3360.8f) > 0.05f || std::fabs(p.z - 1567.2f) > 0.05f)
        return 15;
    // It looks along its negative back axis, at the origin.
    const Vec4& back = main->world.row[2];
    const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (!CameraStartRow(back, p.x / length, p.y / length, p.z / length))
        return 16;
    std::fflush(nullptr);
    _exit(0);
}

} // namespace

TEST(CameraServiceStart, ThePhysicsStepsTheActiveCameraOncePerSubStep)
{
    testsupport::ExpectSampleFolderChildSucceeds(&CameraStepsWithEveryPhysicsStep);
}

TEST(CameraServiceStart, ABlendToTheGpsCameraEndsOnItsMapView)
{
    testsupport::ExpectSampleFolderChildSucceeds(&CameraServiceBlendToGps);
}

TEST(CameraServiceStart, TheSampleFoldersFirstViewReachesTheMainView)
{
    testsupport::ExpectSampleFolderChildSucceeds(&CameraServiceStartAndStep);
}
