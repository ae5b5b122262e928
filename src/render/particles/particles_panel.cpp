// The particle service's panel in the debug menu: what was loaded, and a tool that spawns a
// test effect of any type in front of the camera.

#include "render/particles/gs_particles.h"

#include "render/camera/camera.h"
#include "render/particles/particle_render_links.h"
#include "render/render_scene.h"

#include <imgui.h>

// Lets someone start any loaded particle type by hand and see what the service holds. DrawDebug
// keeps the settings in function statics, so they last from frame to frame, and hands them to
// SpawnTestEffect, which borrows an emitter by the type's key and then writes its place and
// parameters. The panel drops the returned emitter, so its only way to end test effects is Stop
// all, which covers every other emitter too.
ParticleEmitter* GSParticles::SpawnTestEffect(uint32_t type, const Vec4& colour, float scale, float speed,
                                              float density, bool inFrontOfCamera, const Vec4& position)
{
    if (type >= types.size())
        return nullptr;
    ParticleEmitter* emitter = StartEffect(types[type]->key, true);
    if (!emitter)
        return nullptr;
    Vec4 at{position.x, position.y, position.z, 1.0f};
    RenderScene* view = ParticleNearScene();
    if (inFrontOfCamera && view && view->camera) {
        const Matrix44& world = view->camera->world;
        // Row 3 is the camera's position and the view runs along minus row 2: a camera at (0, 2,
        // 0) with row 2 (0, 0, 1) gives (0, 2, -5).
        at = world.row[3] - world.row[2] * 5.0f;
        at.w = 1.0f;
    }
    // The emitter is reused from a pool, so the whole matrix is replaced before the translation
    // goes in.
    emitter->world = Matrix44{};
    emitter->world.row[3] = at;
    emitter->colour = colour;
    emitter->scale = scale;
    emitter->speed = speed;
    emitter->density = density;
    emitter->alpha = colour.w;
    return emitter;
}

void GSParticles::DrawDebug(float /*delta*/)
{
    ImGui::Text("Bank loaded: %s", bank.IsLoaded() ? "yes" : "no");
    ImGui::Text("Particle types: %d   2DM: %d   2DB: %d", int(types.size()), int(materialCount), int(bitmapCount));
    if (types.empty()) {
        ImGui::Text("No particle types loaded (is FX/particles.bnk present?).");
        return;
    }
    ImGui::Separator();
    ImGui::Text("Spawn a test particle");
    static int selected = 0;
    static float colour[4] = {1, 1, 1, 1};
    static float scale = 1.0f, speed = 1.0f, density = 1.0f;
    static bool inFront = true;
    static float position[3] = {0, 0, 0};
    // The static selection can outlive a change of the type list; index 0 is valid because the
    // empty list returned above.
    if (selected < 0 || selected >= int(types.size()))
        selected = 0;
    if (ImGui::BeginCombo("Type", types[size_t(selected)]->name.c_str())) {
        for (int i = 0; i < int(types.size()); ++i)
            if (ImGui::Selectable(types[size_t(i)]->name.c_str(), i == selected))
                selected = i;
        // ImGui wants EndCombo only when BeginCombo returned true.
        ImGui::EndCombo();
    }
    ImGui::ColorEdit4("Colour", colour);
    ImGui::DragFloat("Scale", &scale, 0.1f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("Speed", &speed, 0.1f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("Density", &density, 0.1f, 0.0f, 100.0f, "%.3f");
    ImGui::Checkbox("Spawn 5m in front of the camera", &inFront);
    if (!inFront)
        ImGui::DragFloat3("Position", position, 0.5f, 0.0f, 0.0f, "%.3f");
    if (ImGui::Button("Spawn"))
        SpawnTestEffect(uint32_t(selected), Vec4{colour[0], colour[1], colour[2], colour[3]}, scale, speed, density,
                        inFront, Vec4{position[0], position[1], position[2], 1.0f});
    ImGui::SameLine();
    if (ImGui::Button("Stop all"))
        KillAllEmitters();
    // Stopping emitters count too, until their state returns to free.
    int active = 0;
    for (const auto& type : types)
        for (const auto& emitter : type->emitters)
            active += emitter->state != ParticleEmitter::kStateFree;
    ImGui::Text("Active instances: %d", active);
}
