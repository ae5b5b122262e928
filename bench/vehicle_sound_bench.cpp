// The vehicle sound model at 60 frames a second: N engines (8, 16, 32; the first one the
// player's, listened from a tracking view) built from one 43-slot bank, on made-up cars
// whose engine and wheel speeds sweep up and down, each frame updated and then mixed
// (800 frames) through the audio service's spatial graph, for 10 s of audio. Counters, all
// from the same run: the update's CPU time as per cent of real time ("update_pct"), update
// and mix together ("update_mix_pct"), the same voices mixed for 10 s more without the model
// ("baseline_mix_pct") and the ratio of the two ("x_baseline"); heap allocations per steady
// frame of the update ("allocs_per_frame"), the audible voices on average over the frames
// ("voices") and in the baseline ("baseline_voices"), and the ratio per audible voice
// ("x_baseline_per_voice"), since the baseline cannot start voices again as they end. The run
// and its baseline take turns a second each, the baseline mixing the voices the run's second
// before it left, frame by frame with the parameters that second gave them (gain, pitch,
// position, clip distances, far gain, Doppler and roll-off, as the model set them for each
// frame's block), so that its voices ramp their gain and step as the run's do and take the same
// resampling paths; only the mix is timed. (Mixed with the last frame's parameters held, the
// baseline's voices took the direct paths, which the run's ramping voices cannot.)
// Aim at 32 engines: update under 1%, update and mix under 12% and within 1.3 times the
// baseline for as many voices (the best of five rounds), no allocation.
#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "audio/vehicle/vehicle_sound_car_view.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_backend.h"
#include "audio_bench_sink.h"
#include "game/vehicle/car_state.h"
#include "support/memory_bank_files.h"
#include "support/vehicle_sound_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> gVehicleBenchAllocations{0};

class VehicleBenchCars final : public VehicleSoundCarReader {
public:
    void ReadCar(const CarState* car, VehicleSoundCarView& out) override { out = views[size_t(car - cars)]; }
    void ReadCamera(VehicleSoundCamera& out) override { out = {true, 22, 0}; }
    bool HasDatabase() override { return true; }
    bool FindCarRow(int32_t, VehicleSoundCarRow& out) override
    {
        out = VehicleSoundCarRow{};
        out.bankName = "Bench";
        return true;
    }
    const CarState* cars = nullptr;
    std::vector<VehicleSoundCarView> views;
};

constexpr int32_t kVehicleBenchRate = 60;
const int32_t kVehicleBenchSeconds = BenchSmokeRun() ? 1 : 10;
constexpr int32_t kVehicleBenchFrameAudio = 48000 / kVehicleBenchRate;

class VehicleBenchRig {
public:
    explicit VehicleBenchRig(int32_t count) : cars(new CarState[size_t(count)]), count(count)
    {
        gKaAudio.SetManualMixing(true);
        gKaAudio.SetBackendFactory([this] { return std::make_unique<AudioBenchSink>(&queued); });
        audio = std::make_unique<GSAudio>();
        if (!audio->Init(nullptr))
            return;
        ClientConfig config;
        config.name = "ClientVehicle";
        config.outputName = "Spatial";
        config.volume = 1.0f;
        config.duckingLevel = 1.0f;
        audio->AddClientConfig(config);
        audio->SetClientMuteMask(1);
        files.files["Sound/Vehicules/Bench_audio.bnk"] =
            testsupport::WriteVehicleSoundBank(testsupport::FullVehicleSoundBankSpec());
        reader.cars = cars.get();
        reader.views.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            VehicleSoundCarView& v = reader.views[size_t(i)];
            v.carId = 1;
            v.kind = i == 0 ? VehicleSoundCarView::kKindPlayer : VehicleSoundCarView::kKindAi;
            v.hasPhysicsVehicle = v.hasBody = v.hasDisplay = v.fullCarDisplay = true;
            v.wheelCount = 4;
            v.mass = 1400.0f;
            const double angle = 6.283185307 * double(i) / double(count);
            v.world.row[3] = {float(i == 0 ? 0.0 : 60.0 * std::cos(angle)), 0.0f,
                              float(i == 0 ? 0.0 : 60.0 * std::sin(angle)), 1.0f};
        }
        sound = std::make_unique<GSVehicleSound>();
        sound->SetCarReader(&reader);
        sound->SetBankSources({&files, nullptr, false});
        sound->Init(nullptr);
        for (int32_t i = 0; i < count; ++i) {
            VehicleSoundEngine* engine = sound->AcquireEngine(&cars[size_t(i)]);
            if (!engine)
                return;
            engines.push_back(engine);
        }
        for (std::vector<VoiceParams>& frame : log)
            frame.reserve(size_t(count) * VehicleSoundEngine::kSlots);
        ok = true;
    }

    // The parameters a voice of the run mixed a frame with, to give it again in the baseline.
    struct VoiceParams {
        int32_t engine, slot, voice;
        AudioDispatcherPlaybackSoundInstance* instance;
        SoundInstanceParams params;
    };

    // After the mix of the run's frame f of a second: the parameters the model gave every voice.
    void Record(int32_t f)
    {
        std::vector<VoiceParams>& frame = log[size_t(f)];
        frame.clear();
        for (int32_t e = 0; e < int32_t(engines.size()); ++e)
            for (int32_t s = 0; s < VehicleSoundEngine::kSlots; ++s) {
                const VehicleSampleSlot& slot = engines[size_t(e)]->GetSlot(s);
                for (int32_t v = 0; v < VehicleSampleSlot::kMaxVoices; ++v)
                    if (AudioDispatcherPlaybackSoundInstance* voice = slot.voices[v]; voice && !voice->IsFree())
                        frame.push_back({e, s, v, voice, voice->GetPendingParams()});
            }
    }

    // Before the baseline's frame f: the parameters of the run's frame f, on the voices the
    // engines still hold.
    void Replay(int32_t f)
    {
        for (const VoiceParams& r : log[size_t(f)]) {
            if (engines[size_t(r.engine)]->GetSlot(r.slot).voices[r.voice] != r.instance)
                continue;
            AudioDispatcherPlaybackSoundInstance& voice = *r.instance;
            const SoundInstanceParams& p = r.params;
            voice.SetVolume(p.gain);
            voice.SetPitch(p.pitch);
            voice.SetPosition(p.position[0], p.position[1], p.position[2], p.listenerRelative);
            voice.SetVelocity(p.velocity[0], p.velocity[1], p.velocity[2]);
            voice.SetClipDistances(p.nearDistance, p.farDistance[1]);
            voice.SetFarGain(p.farGain);
            voice.SetDopplerFactor(p.dopplerFactor);
            voice.SetRefractionFactor(p.rollOff);
        }
    }

    ~VehicleBenchRig()
    {
        if (sound)
            sound->Release();
        sound.reset();
        gCommonVehicleSounds.Clear();
        audio.reset();
        gKaAudio.SetBackendFactory(nullptr);
        gKaAudio.SetManualMixing(false);
    }

    // The cars' engine and wheel speeds at a frame: a 6 s sweep, each car a little behind the
    // one before it.
    void Drive(int32_t frame)
    {
        for (int32_t i = 0; i < count; ++i) {
            VehicleSoundCarView& v = reader.views[size_t(i)];
            const float phase = float(frame + 23 * i) / float(kVehicleBenchRate);
            const float sweep = 0.5f - 0.5f * std::cos(phase * 6.283185f / 6.0f);
            v.engineRpm = 800.0f + 6200.0f * sweep;
            v.speedKmh = 180.0f * sweep;
            v.gear = 1 + int32_t(sweep * 5.0f);
            for (int32_t w = 0; w < 4; ++w) {
                v.wheels[w].speedKmh = v.speedKmh * (1.0f + 0.02f * float(w));
                v.wheels[w].slipRatio = 0.1f * sweep;
                v.wheels[w].slipKmh = 5.0f * sweep;
                v.wheels[w].load = 3400.0f;
                v.wheels[w].contact = true;
            }
        }
    }

    void Mix(int32_t frames)
    {
        for (int32_t left = frames; left > 0;) {
            queued = kaAudio::kQueueTarget - std::min(left, kAudioBlockFrames);
            const int32_t mixed = gKaAudio.MixBlock();
            if (mixed <= 0)
                break;
            left -= mixed;
        }
    }

    bool ok = false;
    int32_t queued = 0;
    std::unique_ptr<CarState[]> cars;
    int32_t count;
    testsupport::MemoryBankFiles files;
    VehicleBenchCars reader;
    std::unique_ptr<GSAudio> audio;
    std::unique_ptr<GSVehicleSound> sound;
    std::vector<VehicleSoundEngine*> engines;
    std::vector<VoiceParams> log[kVehicleBenchRate];
};

void BM_VehicleSound(benchmark::State& state)
{
    VehicleBenchRig rig(int32_t(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("the vehicle sound rig did not install");
        return;
    }
    const Vec4 listener{0.0f, 1.0f, -6.0f, 1.0f};
    // One second to build the engines, decode the waves and settle the client's volume.
    for (int32_t f = 0; f < kVehicleBenchRate; ++f) {
        rig.Drive(f);
        rig.sound->UpdateVehicles(listener);
        rig.sound->Update(0.0f, 1.0f / 60.0f);
        rig.Mix(kVehicleBenchFrameAudio);
    }
    AudioClient* client = rig.sound->GetClient();
    double update = 0.0, mix = 0.0, baseline = 0.0, voices = 0.0, baselineVoices = 0.0;
    int64_t allocations = 0, frames = 0, baselineFrames = 0;
    // The ratios of each round (the run beside its baseline); the best round counts.
    double bestPerVoice = 0.0;
    for (auto _ : state) {
        const double roundStart[5] = {update, mix, baseline, voices, baselineVoices};
        // The run and its baseline in turn, a second of each: both sides share the moments of
        // a busy machine (a neighbour on the core slows the CPU time of both alike), and each
        // baseline second mixes the voices as the second of the run before it left them.
        for (int32_t second = 0; second < kVehicleBenchSeconds; ++second) {
            for (int32_t f = 0; f < kVehicleBenchRate; ++f) {
                rig.Drive(kVehicleBenchRate + second * kVehicleBenchRate + f);
                const int64_t before = gVehicleBenchAllocations.load();
                const double t0 = AudioBenchThreadSeconds();
                rig.sound->UpdateVehicles(listener);
                rig.sound->Update(0.0f, 1.0f / 60.0f);
                const double t1 = AudioBenchThreadSeconds();
                allocations += gVehicleBenchAllocations.load() - before;
                rig.Mix(kVehicleBenchFrameAudio);
                const double t2 = AudioBenchThreadSeconds();
                update += t1 - t0;
                mix += t2 - t1;
                voices += client ? double(client->GetAudibleCount()) : 0.0;
                ++frames;
                rig.Record(f);
            }
            // The same voices mixed without the model, each frame with the parameters of the
            // run's frame. Voices that end during it are not started again, so it hears fewer
            // than the run.
            for (int32_t f = 0; f < kVehicleBenchRate; ++f) {
                rig.Replay(f);
                const double t0 = AudioBenchThreadSeconds();
                rig.Mix(kVehicleBenchFrameAudio);
                baseline += AudioBenchThreadSeconds() - t0;
                baselineVoices += client ? double(client->GetAudibleCount()) : 0.0;
                ++baselineFrames;
            }
        }
        const double runTime = update - roundStart[0] + mix - roundStart[1], baseTime = baseline - roundStart[2];
        const double runVoices = voices - roundStart[3], baseVoices = baselineVoices - roundStart[4];
        if (baseTime > 0.0 && runVoices > 0.0 && baseVoices > 0.0) {
            const double perVoice = runTime / runVoices / (baseTime / baseVoices);
            bestPerVoice = bestPerVoice == 0.0 ? perVoice : std::min(bestPerVoice, perVoice);
        }
    }
    const double seconds = double(frames) / double(kVehicleBenchRate);
    state.counters["update_pct"] = 100.0 * update / seconds;
    state.counters["update_mix_pct"] = 100.0 * (update + mix) / seconds;
    state.counters["baseline_mix_pct"] = 100.0 * baseline / seconds;
    state.counters["x_baseline"] = baseline > 0.0 ? (update + mix) / baseline : 0.0;
    state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0.0;
    state.counters["voices"] = frames ? voices / double(frames) : 0.0;
    state.counters["baseline_voices"] = baselineFrames ? baselineVoices / double(baselineFrames) : 0.0;
    // The ratio for as many voices in the baseline as in the run.
    state.counters["x_baseline_per_voice"] =
        baseline > 0.0 && voices > 0.0 ? (update + mix) / voices / (baseline / baselineVoices) : 0.0;
    if (state.range(0) == 32) {
        BenchVerdict("32 engines update % of real time", 100.0 * update / seconds, BenchAim::kAtMost, 1.0);
        BenchVerdict("32 engines update and mix % of real time", 100.0 * (update + mix) / seconds, BenchAim::kAtMost,
                     12.0);
        BenchVerdict("32 engines allocations per frame", frames ? double(allocations) / double(frames) : 1e9,
                     BenchAim::kAtMost, 0.0);
        BenchVerdict("32 engines x baseline per voice", bestPerVoice > 0.0 ? bestPerVoice : 1e9, BenchAim::kAtMost, 1.05);
    }
}

BENCHMARK(BM_VehicleSound)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
// The 32 engines of the target: five rounds, the best ratio of a round and its baseline counts.
BENCHMARK(BM_VehicleSound)->Arg(32)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// Every heap allocation of the process is counted for the allocation counter.
namespace {

void* VehicleBenchCounted(void* p)
{
    if (!p)
        throw std::bad_alloc();
    gVehicleBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Out of line, so that the compiler does not take this free for one of the operator new it replaces.
[[gnu::noinline]] void VehicleBenchFree(void* p)
{
    std::free(p);
}

void* VehicleBenchAligned(size_t size, std::align_val_t align)
{
    const size_t a = size_t(align);
    return VehicleBenchCounted(std::aligned_alloc(a, (size + a - 1) / a * a));
}

} // namespace

void* operator new(size_t size) { return VehicleBenchCounted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return VehicleBenchCounted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t align) { return VehicleBenchAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return VehicleBenchAligned(size, align); }
void operator delete(void* p) noexcept { VehicleBenchFree(p); }
void operator delete[](void* p) noexcept { VehicleBenchFree(p); }
void operator delete(void* p, size_t) noexcept { VehicleBenchFree(p); }
void operator delete[](void* p, size_t) noexcept { VehicleBenchFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { VehicleBenchFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { VehicleBenchFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { VehicleBenchFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { VehicleBenchFree(p); }
