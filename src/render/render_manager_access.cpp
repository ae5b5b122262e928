/*
 * Copies the render service's scene table into one static record and publishes it through a global
 * pointer, so managers can reach scenes by row number without knowing the service. The scene
 * getters all pass through GetManagerSceneRow, which checks for the table and the row range, so a
 * missing table gives null or false. The render size, the widescreen flag and the post-effect
 * functions bypass the record and test their own global pointers. Installation has to come before
 * any scene lookup that expects a result.
 */
#include "render/render_manager_access.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "render/gs_render.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_2db.h"
#include "render/render_scene.h"
#include "render/render_target.h"

RenderManagerAccess* gpRenderManagerAccess = nullptr;

namespace {

RenderManagerAccess gRenderServiceManagerAccess;

} // namespace

void InstallRenderServiceManagerAccess(GSRender* service)
{
    if (!service)
        return;
    RenderManagerAccess& access = gRenderServiceManagerAccess;
    // Starting from a fresh record means a second install from a shorter table keeps no pointers
    // of the first. It also puts the switches back to their defaults, such as an object cull scale
    // of 0.3.
    access = RenderManagerAccess();
    const std::vector<SceneTableRow>& table = service->GetSceneTable();
    for (uint32_t row = 0; row < kRenderSceneCount && row < table.size(); ++row) {
        access.rows[row].scene = table[row].scene;
        access.rows[row].camera = table[row].camera;
        access.rows[row].viewport = table[row].viewport;
        access.rows[row].targets = table[row].targets;
        access.rows[row].setup = table[row].setup;
    }
    // These are addresses inside the service, not copies: later changes to the light are seen
    // here, and SetManagerMapFade writes straight into the service. The service must therefore
    // outlive the installed table.
    access.sunLight = &service->sunLight;
    access.mapFade = &service->constants[5].x;
    gpRenderManagerAccess = &access;
}

void UninstallRenderServiceManagerAccess(GSRender* service)
{
    // Comparing the pointer leaves a table installed by someone else in place. The record keeps
    // its old contents; dropping the pointer is what hides them.
    if (service && gpRenderManagerAccess == &gRenderServiceManagerAccess)
        gpRenderManagerAccess = nullptr;
}

const RenderSceneRow* GetManagerSceneRow(uint32_t row)
{
    // Rows run from 0 to 75, and 76 already gives null.
    if (!gpRenderManagerAccess || row >= kRenderSceneCount)
        return nullptr;
    return &gpRenderManagerAccess->rows[row];
}

RenderScene* GetManagerScene(uint32_t row)
{
    const RenderSceneRow* entry = GetManagerSceneRow(row);
    return entry ? entry->scene : nullptr;
}

Camera* GetManagerSceneCamera(uint32_t row)
{
    const RenderSceneRow* entry = GetManagerSceneRow(row);
    return entry ? entry->camera : nullptr;
}

SceneViewport* GetManagerSceneViewport(uint32_t row)
{
    const RenderSceneRow* entry = GetManagerSceneRow(row);
    return entry ? entry->viewport : nullptr;
}

RenderTarget** GetManagerSceneTargets(uint32_t row)
{
    const RenderSceneRow* entry = GetManagerSceneRow(row);
    return entry ? entry->targets : nullptr;
}

SetupNode* GetManagerSceneSetup(uint32_t row)
{
    const RenderSceneRow* entry = GetManagerSceneRow(row);
    return entry ? entry->setup : nullptr;
}

RenderSection* GetManagerSceneBitmap(uint32_t row)
{
    RenderTarget** targets = GetManagerSceneTargets(row);
    RenderTarget* target = targets ? targets[0] : nullptr;
    Render2DB* file = target ? target->GetRender2DB() : nullptr;
    return file ? file->GetBitmapSection() : nullptr;
}

void EnableManagerScene(uint32_t row, bool enabled)
{
    if (RenderScene* scene = GetManagerScene(row))
        scene->SetEnabled(enabled);
}

bool IsManagerSceneEnabled(uint32_t row)
{
    RenderScene* scene = GetManagerScene(row);
    return scene && scene->IsEnabled();
}

RenderScene* GetManagerMainView()
{
    return GetManagerScene(kSceneNear);
}

RenderLight* GetManagerSunLight()
{
    return gpRenderManagerAccess ? gpRenderManagerAccess->sunLight : nullptr;
}

void SetManagerMapFade(float value)
{
    if (gpRenderManagerAccess && gpRenderManagerAccess->mapFade)
        *gpRenderManagerAccess->mapFade = value;
}

const RenderManagerSwitches& GetManagerSwitches()
{
    // A static object keeps the returned reference valid after the call. A reference taken before
    // installation goes on showing these defaults, so fetch it again rather than storing it.
    static const RenderManagerSwitches kManagerDefaultSwitches;
    return gpRenderManagerAccess ? gpRenderManagerAccess->switches : kManagerDefaultSwitches;
}

uint32_t GetManagerRenderWidth()
{
    return gpRender ? gpRender->width : 0;
}

uint32_t GetManagerRenderHeight()
{
    return gpRender ? gpRender->height : 0;
}

bool IsManagerWideScreen()
{
    return gpConfig && gpConfig->GetDisplayFlag(kDisplayWideScreen);
}

bool ManagerPostFXExists()
{
    return gpPostFX != nullptr;
}

bool IsManagerFakeDofEnabled()
{
    PostFXStep* step = gpPostFX ? gpPostFX->GetStep(GSPostFX::kStepFakeDOF) : nullptr;
    const PostFXNode* output = step ? step->GetOutputNode() : nullptr;
    return output && output->IsEnabled();
}

void SetManagerRadialBlur(bool gpsVariant, float centreX, float centreY, float strength)
{
    // The cast is unchecked and relies on this slot holding a PostFXStepRadialBlur.
    auto* step = gpPostFX ? static_cast<PostFXStepRadialBlur*>(gpPostFX->GetStep(GSPostFX::kStepRadialBlur)) : nullptr;
    // While the service holds the radial blur, whoever set that hold drives it alone.
    if (!step || !step->blur || (gpPostFX->flags & GSPostFX::kFlagRadialBlurHold))
        return;
    // The mask is the parameter set: "rblurmaskmap" for the GPS look, "rblurmask" otherwise,
    // none while the service is not ready.
    step->blur->mask = gpPostFX->FindRadialBlurMask(gpsVariant ? 1 : 0);
    step->blur->centreX = centreX;
    step->blur->centreY = centreY;
    step->blur->strength = strength;
}
