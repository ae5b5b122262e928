// Converting ImGui's draw data into the draw list: 60,000 vertices and 90,000 indices in 20
// command lists, against a plain memcpy of the same bytes in the same run; reports the ratio.
#include "debug/debug_draw_list.h"
#include "debug/gs_imgui.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr int kConvertBenchLists = 20;
constexpr int kConvertBenchVertices = 60000;
constexpr int kConvertBenchIndices = 90000;
constexpr int kConvertBenchCommandsPerList = 30;

// A draw list with room for the whole frame, allocated once.
class ConvertBenchDrawList : public DebugDrawList {
public:
    bool Create(uint32_t p, uint32_t v, uint32_t i, bool, const char*, bool) override
    {
        maxPrimitives = p;
        maxVertices = v;
        maxIndices = i;
        vertices.resize(size_t(v) * 20);
        indices.resize(size_t(i) * 2);
        items.resize(p);
        created = true;
        return true;
    }
    void Reset() override { used = 0; }
    void Destroy() override { created = false; }
    bool IsCreated() const override { return created; }
    uint32_t GetMaxPrimitives() const override { return maxPrimitives; }
    uint32_t GetMaxVertices() const override { return maxVertices; }
    uint32_t GetMaxIndices() const override { return maxIndices; }
    void* GetVertexStorage(uint32_t) override { return vertices.data(); }
    void* GetIndexStorage(uint32_t) override { return indices.data(); }
    DebugDrawItem* AddDraw(Material*, SetupNodeList*) override { return used < items.size() ? &items[used++] : nullptr; }
    void ResetMatrix() override {}
    void SetMaterial(Material*) override {}
    void SetColor(uint32_t, uint32_t) override {}
    bool Begin(uint32_t, uint32_t) override { return false; }
    void Vertex(float, float, float) override {}
    void End() override {}

    std::vector<uint8_t> vertices, indices;
    std::vector<DebugDrawItem> items;
    size_t used = 0;
    uint32_t maxPrimitives = 0, maxVertices = 0, maxIndices = 0;
    bool created = false;
};

struct ConvertBenchFrame {
    ConvertBenchFrame()
    {
        for (int l = 0; l < kConvertBenchLists; ++l) {
            auto& list = lists.emplace_back(std::make_unique<ImDrawList>(nullptr));
            const int v = kConvertBenchVertices / kConvertBenchLists, n = kConvertBenchIndices / kConvertBenchLists;
            list->VtxBuffer.resize(v);
            for (int i = 0; i < v; ++i)
                list->VtxBuffer[i] = ImDrawVert{ImVec2(float(i), float(l)), ImVec2(0, 0), 0xFFFFFFFFu};
            list->IdxBuffer.resize(n);
            for (int i = 0; i < n; ++i)
                list->IdxBuffer[i] = ImDrawIdx(i % v);
            for (int c = 0; c < kConvertBenchCommandsPerList; ++c) {
                ImDrawCmd command;
                command.ClipRect = ImVec4(0, 0, 1280, 720);
                command.ElemCount = unsigned(n / kConvertBenchCommandsPerList);
                command.IdxOffset = unsigned(c) * command.ElemCount;
                list->CmdBuffer.push_back(command);
            }
            pointers.push_back(list.get());
        }
        data.Valid = true;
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
    ConvertBenchSetup()
    {
        gImguiIniFileName = nullptr;
        imgui.Init(nullptr);
        imgui.SetDrawList(&list);
        imgui.RenderDrawData(&frame.data); // creates the list once
    }
    ~ConvertBenchSetup() { imgui.Release(); }
    GSImgui imgui;
    ConvertBenchDrawList list;
    ConvertBenchFrame frame;
};

double ConvertBenchSeconds(ConvertBenchSetup& setup, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        setup.imgui.RenderDrawData(&setup.frame.data);
        benchmark::DoNotOptimize(setup.list.vertices.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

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
    double ratio = 0;
    for (auto _ : state) {
        const double copy = MemcpyBenchSeconds(setup, 200);
        const double convert = ConvertBenchSeconds(setup, 200);
        ratio = convert / copy;
        state.counters["convert_us"] = convert * 1e6;
        state.counters["memcpy_us"] = copy * 1e6;
    }
    state.counters["ratio"] = ratio;
    std::printf("imgui conversion: 60,000 vertices and 90,000 indices take %.2f times a memcpy of their bytes\n",
                ratio);
}
BENCHMARK(BM_ImguiConvertAgainstMemcpy)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
