// Converting ImGui's draw data into the render core's draw list: 60,000 vertices and 90,000
// indices in 20 command lists, against a plain memcpy of the same bytes in the same run;
// reports the ratio.
#include "debug/gs_imgui.h"
#include "render/draw_list.h"
#include "render/stream_buffer.h"
#include "support/fake_geometry_device.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The vertex and index counts are totals over the lists and must divide evenly: a list gets 3,000
// vertices and 4,500 indices, and each of its 6 commands 750 indices, or 250 triangles. A
// remainder would be lost in the integer divisions while the totals in the draw data still claimed
// it.
constexpr int kConvertBenchLists = 20;
constexpr int kConvertBenchVertices = 60000;
constexpr int kConvertBenchIndices = 90000;
// 120 draws: within the 128 scissor nodes of a frame.
constexpr int kConvertBenchCommandsPerList = 6;

struct ConvertBenchFrame {
    ConvertBenchFrame()
    {
        for (int l = 0; l < kConvertBenchLists; ++l) {
            // Each list is held by pointer so that its address, kept in pointers below, stays
            // valid when this vector grows.
            auto& list = lists.emplace_back(std::make_unique<ImDrawList>(nullptr));
            const int v = kConvertBenchVertices / kConvertBenchLists, n = kConvertBenchIndices / kConvertBenchLists;
            list->VtxBuffer.resize(v);
            for (int i = 0; i < v; ++i)
                list->VtxBuffer[i] = ImDrawVert{ImVec2(float(i), float(l)), ImVec2(0, 0), 0xFFFFFFFFu};
            list->IdxBuffer.resize(n);
            // The modulo keeps the indices within the list's own vertices: entry 3,000 wraps to
            // vertex 0 and the last, 4,499, to vertex 1,499.
            for (int i = 0; i < n; ++i)
                list->IdxBuffer[i] = ImDrawIdx(i % v);
            for (int c = 0; c < kConvertBenchCommandsPerList; ++c) {
                ImDrawCmd command;
                command.ClipRect = ImVec4(0, 0, 1280, 720);
                command.ElemCount = unsigned(n / kConvertBenchCommandsPerList);
                // The commands take consecutive ranges starting at 0, 750 and so on to 3,750,
                // which together cover the list's indices once.
                command.IdxOffset = unsigned(c) * command.ElemCount;
                list->CmdBuffer.push_back(command);
            }
            pointers.push_back(list.get());
        }
        data.Valid = true;
        // Taken after the loop, since a push_back may move the array and leave an earlier data()
        // pointer dangling.
        data.CmdLists = pointers.data();
        data.CmdListsCount = int(pointers.size());
        data.TotalVtxCount = kConvertBenchVertices;
        data.TotalIdxCount = kConvertBenchIndices;
        data.DisplaySize = ImVec2(1280, 720);
        data.FramebufferScale = ImVec2(1, 1);
    }
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
};

struct ConvertBenchSetup {
    // Rendering once here keeps the creation of the list out of the timed conversions and gives
    // the benchmark a frame to check before it measures.
    ConvertBenchSetup()
    {
        gImguiIniFileName = nullptr;
        imgui.Init(nullptr);
        imgui.RenderDrawData(&frame.data); // creates the list once
    }
    // The destructor's body runs before the members are destroyed, so the device and the frame
    // still exist during the release.
    ~ConvertBenchSetup() { imgui.Release(); }
    // The buffers of the list, as the render device would make them.
    testsupport::FakeGeometryDevice device;
    GSImgui imgui;
    ConvertBenchFrame frame;
};

double ConvertBenchSeconds(ConvertBenchSetup& setup, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        setup.imgui.RenderDrawData(&setup.frame.data);
        benchmark::DoNotOptimize(setup.imgui.GetRenderList()->GetVertexStream()->cpuCopy);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

// The baseline's buffers are allocated and zeroed before the clock starts, so only the copying is
// timed. A vertex is 20 bytes (two ImVec2 and a 32-bit colour) and an index 2, which makes
// 1,380,000 bytes a repeat.
double MemcpyBenchSeconds(ConvertBenchSetup& setup, int repeats)
{
    std::vector<uint8_t> vertices(size_t(kConvertBenchVertices) * 20), indices(size_t(kConvertBenchIndices) * 2);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        uint8_t* v = vertices.data();
        uint8_t* x = indices.data();
        for (ImDrawList* list : setup.frame.pointers) {
            std::memcpy(v, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * 20);
            std::memcpy(x, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * 2);
            v += size_t(list->VtxBuffer.Size) * 20;
            x += size_t(list->IdxBuffer.Size) * 2;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

void BM_ImguiConvertAgainstMemcpy(benchmark::State& state)
{
    ConvertBenchSetup setup;
    // Expects 120 primitives, one per command; with fewer, the ratio would compare a partial
    // conversion with a full copy.
    if (!setup.imgui.GetRenderList()->IsCreated() ||
        setup.imgui.GetRenderList()->GetNumPrimitives() != kConvertBenchLists * kConvertBenchCommandsPerList) {
        state.SkipWithError("the draw list holds no frame");
        return;
    }
    double ratio = 0;
    for (auto _ : state) {
        const double copy = MemcpyBenchSeconds(setup, 200);
        const double convert = ConvertBenchSeconds(setup, 200);
        // Zero means no round has been measured yet; without that case the minimum would stay at
        // zero.
        ratio = ratio == 0 ? convert / copy : std::min(ratio, convert / copy); // the best round counts
        // These two counters are overwritten each round and so show the last one, which need not
        // be the round that gave the ratio.
        state.counters["convert_us"] = convert * 1e6;
        state.counters["memcpy_us"] = copy * 1e6;
    }
    state.counters["ratio"] = ratio;
    std::printf("imgui conversion: 60,000 vertices and 90,000 indices take %.2f times a memcpy of their bytes\n",
                ratio);
    BenchVerdict("conversion x memcpy", ratio, BenchAim::kAtMost, 2.0);
}
BENCHMARK(BM_ImguiConvertAgainstMemcpy)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
