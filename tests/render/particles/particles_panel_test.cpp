// The particle service's debug panel draws both of its forms in a headless ImGui frame.
#include "render/particles/gs_particles.h"

#include "support/fake_geometry_device.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// Runs one whole ImGui frame around DrawDebug. With no platform backend, the display size and the
// time step are set by hand before NewFrame, which needs both, and Render closes the frame so that
// the caller can read its draw data.
void DrawParticlePanelFrame(GSParticles& service)
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::Begin("Particles");
    service.DrawDebug(0.016f);
    ImGui::End();
    ImGui::Render();
}

} // namespace

TEST(ParticlesPanel, DrawsTheEmptyNoteAndTheSpawnTool)
{
    testsupport::FakeGeometryDevice geometry;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the font atlas, which a renderer backend would otherwise do
    // before the first NewFrame; the pixels themselves go unused.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    {
        GSParticles service;
        DrawParticlePanelFrame(service);
        const std::vector<uint8_t> image = testsupport::WritePrt(testsupport::SimplePrtSpec(8, 10, 1, 0x42));
        service.CreateType("PRT_DUST", image.data(), uint32_t(image.size()));
        service.CreateSparkleType();
        DrawParticlePanelFrame(service);
        DrawParticlePanelFrame(service);
        // Vertices are counted on the last frame, the one that has two types to show.
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        service.Release();
    }
    ImGui::DestroyContext();
}
