// What a frame of free ride costs the program: the sample's free ride, started in-process in a
// fresh sample folder, with its traffic, police and HUD, run frame by frame as the mode loop
// runs it (the mode's step, the services' and the mode's drawing, the render module's frame
// with its recording, the resource worker's jobs). A frame is the main thread's CPU time of
// that work (its thread CPU clock) and the physics thread's CPU time per 1/60 s it simulated.
// The driver's own work is left out: the submission thread submits and presents each frame
// and the driver's threads draw it, and neither is counted; the main thread's waits for a free
// frame slot take no CPU time.
//
// The same free ride is measured first without AI cars (no traffic, no police), then with 16
// (the traffic and police limits raised to the pool's 16 vehicles, each of them with a car),
// at the player's start, the car standing. Figures: the program's CPU per frame with 0 and
// with 16 cars and their ratio. Targets: at most 2 ms a frame with 16 cars, and the 16-car
// frame at most 1.5 times the empty one.
//
// The engine runs in a child process of its own, as the whole-start tests run it: no service
// outlives the measurement. Needs a display and a Vulkan driver:
//   VK_ICD_FILENAMES=/usr/lib/chromium/vk_swiftshader_icd.json
//   xvfb-run -a -s "-screen 0 1280x720x24 -extension MIT-SHM" build/bench/bench/free_ride_frame_bench

#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "render/ka_render.h"
#include "support/sample_engine_start.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "world/gs_world.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// ---- the main thread's allocations during the measured frames: operator new counted while a
// frame runs, and with RUVANE_BENCH_ALLOC_SITES=N in the environment the N call chains that
// allocate most printed after each population (the allocations a frame should not make).

namespace {

thread_local bool tFreeRideCounting = false;
thread_local bool tFreeRideInside = false;
int64_t gFreeRideAllocations = 0;
int64_t gFreeRideAllocatedBytes = 0;
bool gFreeRideSites = false;

struct FreeRideSite {
    static constexpr int kDepth = 6;
    void* frames[kDepth] = {};
    bool operator==(const FreeRideSite& o) const { return std::equal(frames, frames + kDepth, o.frames); }
};
struct FreeRideSiteHash {
    size_t operator()(const FreeRideSite& s) const
    {
        size_t h = 0;
        for (void* f : s.frames)
            h = h * 1000003u ^ size_t(f);
        return h;
    }
};
struct FreeRideSiteCount {
    int64_t calls = 0;
    int64_t bytes = 0;
};
std::unordered_map<FreeRideSite, FreeRideSiteCount, FreeRideSiteHash>* gFreeRideSiteCounts = nullptr;

void FreeRideCount(size_t size)
{
    if (!tFreeRideCounting || tFreeRideInside)
        return;
    ++gFreeRideAllocations;
    gFreeRideAllocatedBytes += int64_t(size);
    if (!gFreeRideSites)
        return;
    tFreeRideInside = true;
    void* frames[FreeRideSite::kDepth + 2] = {};
    const int n = backtrace(frames, FreeRideSite::kDepth + 2);
    FreeRideSite site;
    for (int i = 2; i < n; ++i)
        site.frames[i - 2] = frames[i];
    if (!gFreeRideSiteCounts)
        gFreeRideSiteCounts = new std::unordered_map<FreeRideSite, FreeRideSiteCount, FreeRideSiteHash>();
    FreeRideSiteCount& count = (*gFreeRideSiteCounts)[site];
    ++count.calls;
    count.bytes += int64_t(size);
    tFreeRideInside = false;
}

void* FreeRideAllocate(size_t size)
{
    FreeRideCount(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* FreeRideAllocateAligned(size_t size, std::align_val_t align)
{
    FreeRideCount(size);
    const size_t a = size_t(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

// The sites that allocated most often and those that allocated the most bytes, with their
// call chains, to stderr; the table emptied.
void FreeRidePrintSites(const char* population, int frames)
{
    if (!gFreeRideSiteCounts)
        return;
    tFreeRideInside = true;
    std::vector<std::pair<FreeRideSiteCount, FreeRideSite>> sites;
    for (const auto& [site, count] : *gFreeRideSiteCounts)
        sites.push_back({count, site});
    const size_t shown = std::min(sites.size(), size_t(std::max(1, std::atoi(std::getenv("RUVANE_BENCH_ALLOC_SITES")))));
    for (const bool byBytes : {false, true}) {
        std::sort(sites.begin(), sites.end(), [&](const auto& a, const auto& b) {
            return byBytes ? a.first.bytes > b.first.bytes : a.first.calls > b.first.calls;
        });
        std::fprintf(stderr, "allocation sites of the %s frames by %s (calls and bytes per frame):\n", population,
                     byBytes ? "bytes" : "calls");
        for (size_t i = 0; i < shown; ++i) {
            std::fprintf(stderr, "%8.2f %10.0f\n", double(sites[i].first.calls) / double(frames),
                         double(sites[i].first.bytes) / double(frames));
            int depth = 0;
            while (depth < FreeRideSite::kDepth && sites[i].second.frames[depth])
                ++depth;
            char** names = backtrace_symbols(sites[i].second.frames, depth);
            for (int d = 0; names && d < depth; ++d)
                std::fprintf(stderr, "           %s\n", names[d]);
            std::free(names);
        }
    }
    gFreeRideSiteCounts->clear();
    tFreeRideInside = false;
}

} // namespace

void* operator new(size_t size) { return FreeRideAllocate(size); }
void* operator new[](size_t size) { return FreeRideAllocate(size); }
void* operator new(size_t size, std::align_val_t align) { return FreeRideAllocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return FreeRideAllocateAligned(size, align); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    FreeRideCount(size);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    FreeRideCount(size);
    return std::malloc(size ? size : 1);
}
// The aligned forms that answer null instead of throwing (the draw lists' blocks come from them).
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return FreeRideAllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return FreeRideAllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

double FreeRideThreadSeconds(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU clock of a thread of this process known by its kernel id (the kernel's encoding of a
// per-thread scheduler clock); the thread is found by the name the physics service gives it.
bool FreeRidePhysicsClock(clockid_t& clock)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "PhysThread") {
            const pid_t tid = pid_t(std::atoi(entry->d_name));
            clock = clockid_t((~clockid_t(tid) << 3) | 6);
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}

// The AI vehicles of the pool that drive a car.
int32_t FreeRideAiCars()
{
    int32_t cars = 0;
    for (int32_t i = 0; gpAI && i < gpAI->pool.VehicleCount(); ++i)
        cars += gpAI->pool.VehicleAt(i)->Car() ? 1 : 0;
    return cars;
}

// What the child hands back: per frame, the main thread's and the physics thread's CPU
// seconds of each population, and the cars there were.
struct FreeRideFigures {
    double main[2] = {};
    double physics[2] = {};
    double cars[2] = {};
    double allocations[2] = {}; // the main thread's operator new calls per frame
    double allocated[2] = {};   // and their bytes
    int32_t failure = 0;
};

// The free ride in the child: figures written to `out` (a pipe); the exit code the failure.
int FreeRideChild(const std::string& folder, int out, int frames)
{
    FreeRideFigures figures;
    const auto give = [&](int32_t failure) {
        figures.failure = failure;
        const ssize_t written = write(out, &figures, sizeof figures);
        std::fflush(nullptr);
        _exit(written == ssize_t(sizeof figures) ? failure : 99);
    };
    // The mix runs on the audio thread, which is not counted; a machine without a sound
    // device still starts (the sample's own tests run with the dummy output too).
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testsupport::SampleStartOptions options;
    options.log = true;
    testsupport::SampleEngineStart engine(folder, options);
    if (engine.Failure(11))
        give(engine.Failure(11));
    EngineInstance& instance = *engine.instance;
    instance.RequestGameMode(GM_FREE_RIDE);
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld || !gpAI || !gKaRender.GetDevice())
        give(12);
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    // The intro's reserved banks go back and the AI's streaming thaws, as the mode loop does
    // for a start in a mode other than the login or intro.
    ReleaseIntroResources();

    clockid_t physicsClock{};
    const bool physicsThread = FreeRidePhysicsClock(physicsClock);
    double physicsStart = testsupport::PhysicsClock();
    bool pace = physicsThread;
    bool running = true;
    double unused = 0.0;
    gFreeRideSites = std::getenv("RUVANE_BENCH_ALLOC_SITES") != nullptr;
    // A frame as the mode loop runs it; its main-thread CPU time added to `cpu`.
    const auto frame = [&](double& cpu) {
        tFreeRideCounting = &cpu != &unused;
        const double start = FreeRideThreadSeconds(CLOCK_THREAD_CPUTIME_ID);
        run.time += 1.0f / 60.0f;
        ++run.frames;
        mode->StepFrame(1.0f / 60.0f, run.time);
        instance.DrawServices(1.0f / 60.0f);
        mode->Draw(1.0f / 60.0f, run.time);
        for (Manager* manager : mode->GetManagers())
            manager->Draw();
        instance.DispatchResource();
        running = running && gKaRender.RenderFrame(true) == kaRender::kStateRunning;
        instance.FlushResources(true);
        cpu += FreeRideThreadSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        tFreeRideCounting = false;
        // Each frame is given its 1/60 s of physics, as at 60 frames a second.
        if (!pace)
            return;
        const double gameTime = double(run.frames) / 60.0;
        switch (testsupport::WaitForPhysicsTime(physicsStart, gameTime)) {
        case testsupport::PhysicsPace::kCaughtUp:
            if (testsupport::PhysicsClock() - physicsStart > gameTime + 1.0 / 60.0)
                physicsStart = testsupport::PhysicsClock() - gameTime;
            break;
        case testsupport::PhysicsPace::kBlocked:
            physicsStart = testsupport::PhysicsClock() - gameTime;
            break;
        case testsupport::PhysicsPace::kNoThread:
            pace = false;
            break;
        }
    };
    // The car on the island and the HUD's movies in: the start's loads are no frame's cost.
    if (!testsupport::WaitUntil("the free-ride car", [&] {
            frame(unused);
            return !running || world->GetPlayerCar() != nullptr;
        }, std::chrono::microseconds(0)) || !running)
        give(13);

    // A population's frames, the first ones (the pipelines and buffers their draws first
    // need) left out.
    const auto measure = [&](int population) {
        for (int i = 0; i < frames / 2 && running; ++i)
            frame(unused);
        double cpu = 0.0;
        const double physicsCpu = physicsThread ? FreeRideThreadSeconds(physicsClock) : 0.0;
        const double simulated = testsupport::PhysicsClock();
        // The traffic comes and goes (a car far out of sight gives its place to one nearer):
        // the cars of the population are their mean over the frames.
        int64_t cars = 0;
        const int64_t allocations = gFreeRideAllocations, allocated = gFreeRideAllocatedBytes;
        for (int i = 0; i < frames && running; ++i) {
            frame(cpu);
            cars += FreeRideAiCars();
        }
        const double physicsSeconds = physicsThread ? FreeRideThreadSeconds(physicsClock) - physicsCpu : 0.0;
        const double simulatedFrames = (testsupport::PhysicsClock() - simulated) * 60.0;
        figures.main[population] = cpu / double(frames);
        figures.physics[population] = simulatedFrames > 0.5 ? physicsSeconds / simulatedFrames : 0.0;
        figures.cars[population] = double(cars) / double(frames);
        figures.allocations[population] = double(gFreeRideAllocations - allocations) / double(frames);
        figures.allocated[population] = double(gFreeRideAllocatedBytes - allocated) / double(frames);
        if (gFreeRideSites)
            FreeRidePrintSites(population ? "16-car" : "empty", frames);
    };

    // No AI cars: neither traffic nor police.
    AiPool& pool = gpAI->pool;
    const uint8_t trafficAllowed = pool.trafficAllowed;
    const uint8_t copsDisabled = gpAI->copsDisabled;
    pool.trafficAllowed = 0;
    gpAI->copsDisabled = 1;
    testsupport::WaitUntil("no AI cars", [&] {
        frame(unused);
        return !running || FreeRideAiCars() == 0;
    }, std::chrono::microseconds(0));
    if (!running)
        give(14);
    measure(0);

    // Sixteen: the pool's every vehicle, traffic and police.
    gAiConfig.VehicleMaxCount = AiPool::kVehicles;
    gAiConfig.TrafficMaxCount = AiPool::kVehicles;
    // No car out of sight is swapped for one in sight: each swap leaves a place empty until
    // the new car has spawned.
    gAiConfig.VisibleSwapInterval = 1e9f;
    pool.trafficAllowed = trafficAllowed ? trafficAllowed : 1;
    gpAI->copsDisabled = copsDisabled;
    const int32_t wanted = BenchSmokeRun() ? 1 : AiPool::kVehicles;
    testsupport::WaitUntil("16 AI cars", [&] {
        frame(unused);
        return !running || FreeRideAiCars() >= wanted;
    }, std::chrono::microseconds(0));
    if (!running)
        give(15);
    std::fprintf(stderr, "AI cars %d of %d wanted: the bubble wants %d traffic of its %zu insertion points\n",
                 FreeRideAiCars(), wanted, gpAI->bubble.wantedTraffic, gpAI->bubble.insertionPoints.size());
    measure(1);
    // A car that drives out of the simulation's reach gives its place to a new one: a
    // population that kept fewer than 14 of its 16 cars on average measured something else.
    give(figures.cars[1] >= (BenchSmokeRun() ? 0.5 : AiPool::kVehicles - 2.0) ? 0 : 16);
    return 0;
}

void BM_FreeRideFrame(benchmark::State& state)
{
    const int frames = BenchSmokeRun() ? 20 : BenchLargeRun() ? 1200 : 300;
    for (auto _ : state) {
        testsupport::TempDir dir;
        if (!testsupport::WriteSampleGameFolder(dir.Path().string())) {
            state.SkipWithError("the sample folder was not written");
            return;
        }
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            FreeRideChild(dir.Path().string(), pipeEnds[1], frames);
            _exit(98);
        }
        close(pipeEnds[1]);
        FreeRideFigures figures;
        const ssize_t got = child > 0 ? read(pipeEnds[0], &figures, sizeof figures) : -1;
        close(pipeEnds[0]);
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        if (got != ssize_t(sizeof figures) || figures.failure != 0) {
            const std::string log = dir.ReadFile("ruvane.log");
            std::fprintf(stderr, "the free ride's log ends:\n%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
            char message[128];
            std::snprintf(message, sizeof message, "the free ride failed (step %d, exit status %d, %.1f cars)",
                          got == ssize_t(sizeof figures) ? figures.failure : -1, status, figures.cars[1]);
            state.SkipWithError(message);
            return;
        }
        const double empty = figures.main[0] + figures.physics[0];
        const double full = figures.main[1] + figures.physics[1];
        state.counters["cars"] = figures.cars[1];
        state.counters["0 cars main us"] = figures.main[0] * 1e6;
        state.counters["0 cars physics us"] = figures.physics[0] * 1e6;
        state.counters["16 cars main us"] = figures.main[1] * 1e6;
        state.counters["16 cars physics us"] = figures.physics[1] * 1e6;
        state.counters["0 cars allocations/frame"] = figures.allocations[0];
        state.counters["16 cars allocations/frame"] = figures.allocations[1];
        state.counters["0 cars allocated KiB/frame"] = figures.allocated[0] / 1024.0;
        state.counters["16 cars allocated KiB/frame"] = figures.allocated[1] / 1024.0;
        state.counters["0 cars ms/frame"] = empty * 1e3;
        BenchVerdict("16 cars ms/frame", full * 1e3, BenchAim::kAtMost, 2.0);
        BenchVerdict("16 cars x 0 cars", full / (empty > 0.0 ? empty : 1e-9), BenchAim::kAtMost, 1.5);
    }
}

} // namespace

BENCHMARK(BM_FreeRideFrame)->Iterations(1)->Unit(benchmark::kSecond);
