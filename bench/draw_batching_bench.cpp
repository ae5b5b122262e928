// Recording 10,000 draws of one mesh with draw batching and without it (one indexed draw
// each). Two workloads: each draw with its own per-draw constants (consecutive draw indices
// merge into instanced draws; every draw still uploads its 512-byte per-draw block, in both
// modes), and the same draw repeated (gathered into one indirect multi-draw). Only the
// recording is timed: setters, draws and the final flush.
//
// Needs a display and a Vulkan driver:
//   VK_ICD_FILENAMES=/usr/lib/chromium/vk_swiftshader_icd.json
//   xvfb-run -a -s "-screen 0 1280x720x24 -extension MIT-SHM" build/bench/bench/draw_batching_bench

#include "render/vulkan/draw_test_spirv.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/render_device.h"

#include "platform/debugger.h"

#include <SDL.h>
#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Vertex {
    float x, y, z;
    uint32_t colour;
};

struct Scene {
    Scene()
    {
        platform::SetDebuggerOutputForced(getenv("RUVANE_BENCH_LOG") != nullptr);
        SDL_Init(SDL_INIT_VIDEO);
        window = SDL_CreateWindow("draw batching", 0, 0, 64, 64, SDL_WINDOW_VULKAN);
        ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kDrawTestVertSpirv), sizeof kDrawTestVertSpirv,
                                      &vsReflection);
        ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kDrawTestFragSpirv), sizeof kDrawTestFragSpirv,
                                      &psReflection);
        device = std::make_unique<RenderDevice>();
        device->SetWindow(window);
        device->Init();
        vs = device->CreateShader(sizeof kDrawTestVertSpirv, kDrawTestVertSpirv, &vsReflection, 1);
        ps = device->CreateShader(sizeof kDrawTestFragSpirv, kDrawTestFragSpirv, &psReflection, 2);
        const VertexElement elements[] = {{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
        layout = device->CreateVertexLayout(elements, false);
        const Vertex vertices[3] = {{-1, -1, 0, ~0u}, {1, -1, 0, ~0u}, {-1, 1, 0, ~0u}};
        BufferDesc desc;
        desc.kind = 1;
        desc.size = sizeof vertices;
        desc.format = sizeof(Vertex);
        vertexBuffer = device->CreateBuffer(desc);
        std::memcpy(device->LockBuffer(vertexBuffer, 0, sizeof vertices, false), vertices, sizeof vertices);
        device->UnlockBuffer(vertexBuffer);
        const uint16_t indices[3] = {0, 1, 2};
        desc.kind = 2;
        desc.size = sizeof indices;
        desc.format = 2;
        indexBuffer = device->CreateBuffer(desc);
        std::memcpy(device->LockBuffer(indexBuffer, 0, sizeof indices, false), indices, sizeof indices);
        device->UnlockBuffer(indexBuffer);
        target = device->CreateTargetImage(16, 16, 3, 0);
    }
    ~Scene()
    {
        device->WaitIdle();
        device->DestroyBuffer(vertexBuffer);
        device->DestroyBuffer(indexBuffer);
        device->DestroyVertexLayout(layout);
        device->DestroyShader(vs);
        device->DestroyShader(ps);
        device->DestroyTexture(target);
        device.reset();
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderDevice> device;
    ShaderReflection vsReflection, psReflection;
    VulkanShader* vs = nullptr;
    VulkanShader* ps = nullptr;
    VertexLayout* layout = nullptr;
    VulkanBuffer* vertexBuffer = nullptr;
    VulkanBuffer* indexBuffer = nullptr;
    VulkanTexture* target = nullptr;
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void RecordDraws(benchmark::State& state, bool batching, bool perDrawConstants)
{
    Scene& s = GetScene();
    RenderDevice& d = *s.device;
    d.SetDrawBatching(batching);
    constexpr int kDraws = 10000;
    uint64_t recorded = 0;
    bool warm = false;
    double best = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t slot = 0; !warm && slot < RenderDevice::kNumFrameSlots; ++slot) {
            // Untimed frames first, one per frame slot: pipelines, ring buffers and descriptor
            // sets are made once.
            d.BeginFrame();
            d.SetRenderTarget(s.target, 0);
            d.SetVertexShader(s.vs);
            d.SetPixelShader(s.ps);
            d.SetVertexLayout(s.layout);
            d.SetVertexBuffer(s.vertexBuffer, 0, sizeof(Vertex), 0);
            d.SetIndexBuffer(s.indexBuffer);
            d.SetCullMode(3);
            for (int i = 0; i < kDraws; ++i) {
                const float perDraw[4] = {float(i), 0, 0, 0};
                d.SetShaderConstants(eShaderType::ST_Vertex, perDraw, 8, 1);
                d.DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
            }
            d.EndFrame();
            d.AdvanceFrame();
            d.WaitIdle();
        }
        warm = true;
        const RenderDevice::DrawStatistics before = d.GetDrawStatistics();
        d.BeginFrame();
        d.SetRenderTarget(s.target, 0);
        d.SetVertexShader(s.vs);
        d.SetPixelShader(s.ps);
        d.SetVertexLayout(s.layout);
        d.SetVertexBuffer(s.vertexBuffer, 0, sizeof(Vertex), 0);
        d.SetIndexBuffer(s.indexBuffer);
        d.SetCullMode(3);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDraws; ++i) {
            if (perDrawConstants) {
                const float perDraw[4] = {float(i), 0, 0, 0};
                d.SetShaderConstants(eShaderType::ST_Vertex, perDraw, 8, 1);
            }
            d.DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
        }
        d.EndRenderPass();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        recorded = d.GetDrawStatistics().indexedDraws - before.indexedDraws +
                   d.GetDrawStatistics().indirectDraws - before.indirectDraws;
        d.EndFrame();
        d.AdvanceFrame();
        d.WaitIdle();
        state.ResumeTiming();
    }
    state.counters["recorded_draw_commands"] = double(recorded);
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
    // Batching must pay for itself: the best batched recording of a workload at most as long
    // as its best unbatched one (the batched run of each workload comes first).
    static double batchedBest[2] = {};
    if (batching) {
        batchedBest[perDrawConstants] = best;
    } else if (batchedBest[perDrawConstants] > 0.0) {
        BenchVerdict(perDrawConstants ? "own constants batched x unbatched" : "same draw batched x unbatched",
                     batchedBest[perDrawConstants] / best, BenchAim::kAtMost, 1.0);
    }
}

// Most of a round is the software driver drawing the frame, which is not timed: the default
// run keeps to a few rounds, the larger one has sixty.
const int kDrawBatchingRounds = BenchLargeRun() ? 60 : BenchSmokeRun() ? 2 : 8;

void BM_RecordDrawsBatched(benchmark::State& state) { RecordDraws(state, true, true); }
void BM_RecordDrawsUnbatched(benchmark::State& state) { RecordDraws(state, false, true); }
void BM_RecordSameDrawsBatched(benchmark::State& state) { RecordDraws(state, true, false); }
void BM_RecordSameDrawsUnbatched(benchmark::State& state) { RecordDraws(state, false, false); }

} // namespace

BENCHMARK(BM_RecordDrawsBatched)->Unit(benchmark::kMillisecond)->Iterations(kDrawBatchingRounds);
BENCHMARK(BM_RecordDrawsUnbatched)->Unit(benchmark::kMillisecond)->Iterations(kDrawBatchingRounds);
BENCHMARK(BM_RecordSameDrawsBatched)->Unit(benchmark::kMillisecond)->Iterations(kDrawBatchingRounds);
BENCHMARK(BM_RecordSameDrawsUnbatched)->Unit(benchmark::kMillisecond)->Iterations(kDrawBatchingRounds);
