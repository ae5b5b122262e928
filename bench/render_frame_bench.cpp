// Frames of draw lists through the real render context: N lists of one material with one quad
// each (N = 1,000 and 10,000), and one list added N times (repeated geometry that the device's
// batching can merge). Each frame is timed on the main thread from RenderContext::BeginFrame to
// RenderContext::EndFrame (the frame graph submits, sorts and draws in between); filling the
// lists, presenting, advancing the frame and waiting for the driver to finish it are not
// timed. The same frames run with draw batching and with -nodrawbatching, the render module
// brought up anew between the two; the runs without batching report the time ratio batched /
// unbatched of the same workload (their best frames; the target: the repeated list at 10,000
// draws batched at most as long as without), and every run the state cache's hit ratio (forward-on-change
// setter calls that did not reach the device, over all of them).
//
// Needs a display and a Vulkan driver:
//   VK_ICD_FILENAMES=/usr/lib/chromium/vk_swiftshader_icd.json
//   xvfb-run -a -s "-screen 0 1280x720x24 -extension MIT-SHM" build/bench/bench/render_frame_bench

#include "render/vulkan/render_frame_bench_spirv.h"

#include "platform/debugger.h"
#include "render/draw_list.h"
#include "render/frame_graph.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/state_cache.h"
#include "render/vulkan/render_device.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/shader_table_writer.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FrameBenchBytes(const uint32_t* words, size_t bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(words);
    return std::vector<uint8_t>(begin, begin + bytes);
}

// The render module on the device, brought up with or without draw batching.
class FrameBenchModule {
public:
    explicit FrameBenchModule(bool batching)
    {
        platform::SetDebuggerOutputForced(std::getenv("RUVANE_BENCH_LOG") != nullptr);
        gNoDrawBatching = !batching;
        const std::vector<uint8_t> vert = FrameBenchBytes(kDrawListQuadVertSpirv, sizeof kDrawListQuadVertSpirv);
        const std::vector<uint8_t> frag = FrameBenchBytes(kDrawListQuadFragSpirv, sizeof kDrawListQuadFragSpirv);
        std::vector<testsupport::ShaderTableModule> modules;
        for (uint64_t h : {testsupport::kNoLayerVertexShader, testsupport::kOpaqueFallbackVertexShader,
                           testsupport::kDefaultVertexShader})
            modules.push_back({h, vert});
        for (uint64_t h : {testsupport::kNoLayerPixelShader, testsupport::kOpaqueFallbackPixelShader,
                           testsupport::kDefaultPixelShader})
            modules.push_back({h, frag});
        const std::vector<uint8_t> table = testsupport::WriteShaderTable(modules);
        dir.WriteFile("shader_cache.bin", table.data(), table.size());
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath(dir / "shader_cache.bin");

        gKaSys.Init();
        module = std::make_unique<testsupport::RenderModuleFixture>();
        gKaRender.SetPipelineCacheFolder(dir / "cache");
        started = gKaRender.StartDevice();

        material = Render2DM::BuildInMemory(image, 0x5151, 0, 0, 0, 0);
        material->layerCount = 0;
        material->cullMode = 0;
        gpRenderContext->RegisterMaterial(material);
        target = RenderTarget::Create(256, 256, 3, 0, RenderTarget::kNoDepth);
        targets[0] = target;
        viewport.clearColour = 0xFF000000u;
        viewport.clearFlags = 1;
        scene.Init(nullptr, &viewport, targets, 0, "BENCH", true, nullptr, nullptr);
    }
    ~FrameBenchModule()
    {
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        scene.Shutdown();
        for (auto& list : lists)
            list->Destroy();
        lists.clear();
        gpRenderContext->UnregisterMaterial(material);
        RenderTarget::Destroy(target);
        module.reset();
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
        gNoDrawBatching = false;
    }

    // At least n lists of one quad.
    void EnsureLists(size_t n)
    {
        while (lists.size() < n) {
            auto list = std::make_unique<DrawList>();
            list->Create(1, 4, 0, true, nullptr, "bench", false);
            lists.push_back(std::move(list));
        }
    }
    void FillQuad(DrawList& list, size_t i)
    {
        const float x = float(i % 100) / 50.0f - 1.0f, y = float(i / 100 % 100) / 50.0f - 1.0f;
        list.Reset();
        list.SetMaterial(material);
        list.SetColor(0, 0xFF00FF00u);
        list.Begin(4, 4);
        list.Vertex(x, y, 0.5f);
        list.Vertex(x + 0.02f, y, 0.5f);
        list.Vertex(x, y + 0.02f, 0.5f);
        list.Vertex(x + 0.02f, y + 0.02f, 0.5f);
        list.End();
    }
    // One frame: the lists are added untimed; answers the seconds from the context's frame
    // start to its end.
    double Frame(size_t n, bool repeated)
    {
        EnsureLists(repeated ? 1 : n);
        if (repeated)
            FillQuad(*lists[0], 0);
        for (size_t i = 0; i < n; ++i) {
            if (!repeated)
                FillQuad(*lists[i], i);
            scene.AddDrawList(lists[repeated ? 0 : i].get());
        }
        const auto start = std::chrono::steady_clock::now();
        gpRenderContext->BeginFrame();
        gFrameGraph.Execute(true);
        gpRenderContext->EndFrame(true);
        const auto end = std::chrono::steady_clock::now();
        gpRenderContext->Present();
        gpRenderContext->AdvanceFrame();
        gpRenderContext->InvalidateState();
        // The driver draws the frame before the next is timed: the figures are the main
        // thread's recording, not the wait for a software rasteriser.
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        return std::chrono::duration<double>(end - start).count();
    }

    bool started = false;

private:
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::RenderModuleFixture> module;
    alignas(16) uint8_t image[2048] = {};
    Material* material = nullptr;
    RenderTarget* target = nullptr;
    RenderTarget* targets[8] = {};
    SceneViewport viewport;
    RenderScene scene;
    std::vector<std::unique_ptr<DrawList>> lists;
};

std::unique_ptr<FrameBenchModule> gFrameBenchModule;
bool gFrameBenchBatching = true;
// Mean seconds per frame of the batched runs, by workload name.
std::map<std::string, double> gFrameBenchBatched;

FrameBenchModule* FrameBenchBringUp(bool batching)
{
    if (!gFrameBenchModule || gFrameBenchBatching != batching) {
        gFrameBenchModule.reset();
        gFrameBenchBatching = batching;
        gFrameBenchModule = std::make_unique<FrameBenchModule>(batching);
    }
    return gFrameBenchModule.get();
}

void FrameBenchRun(benchmark::State& state, bool batching, bool repeated)
{
    FrameBenchModule* module = FrameBenchBringUp(batching);
    if (!module->started) {
        state.SkipWithError("the render device did not start");
        return;
    }
    const size_t n = size_t(state.range(0));
    module->Frame(n, repeated); // the pipelines are made in the first frame
    gStateCache.ResetForwardCounts();
    double best = 0;
    for (auto _ : state) {
        const double seconds = module->Frame(n, repeated);
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    const StateCache::ForwardCounts& counts = gStateCache.GetForwardCounts();
    state.counters["state_cache_hits"] =
        counts.calls ? double(counts.calls - counts.forwarded) / double(counts.calls) : 0.0;
    state.counters["draws"] = double(n);
    const std::string key = std::string(repeated ? "repeated/" : "lists/") + std::to_string(n);
    if (batching) {
        gFrameBenchBatched[key] = best;
    } else if (gFrameBenchBatched.count(key) && best > 0) {
        state.counters["batched_over_unbatched"] = gFrameBenchBatched[key] / best;
        // Batching must pay for itself where it has most to merge (separate lists of one
        // quad each give it nothing to merge).
        if (n == 10000 && repeated)
            BenchVerdict((key + " batched x unbatched").c_str(), gFrameBenchBatched[key] / best, BenchAim::kAtMost,
                         1.0);
    }
}

void BM_FrameListsBatched(benchmark::State& state) { FrameBenchRun(state, true, false); }
void BM_FrameRepeatedBatched(benchmark::State& state) { FrameBenchRun(state, true, true); }
void BM_FrameListsUnbatched(benchmark::State& state) { FrameBenchRun(state, false, false); }
void BM_FrameRepeatedUnbatched(benchmark::State& state)
{
    FrameBenchRun(state, false, true);
    // The last run: the module goes before the process ends.
    if (state.range(0) == 10000)
        gFrameBenchModule.reset();
}

} // namespace

// Each frame waits untimed for the software driver to draw it, which takes far longer than the
// timed part: a fixed number of frames (the best counts), more in the larger run.
const int kFrameBenchFrames = BenchLargeRun() ? 100 : BenchSmokeRun() ? 2 : 8;

BENCHMARK(BM_FrameListsBatched)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kFrameBenchFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRepeatedBatched)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kFrameBenchFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameListsUnbatched)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kFrameBenchFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRepeatedUnbatched)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(kFrameBenchFrames)->Unit(benchmark::kMillisecond);
