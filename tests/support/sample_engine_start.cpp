/*
 * Starts the engine inside a sample folder and lets a check control what is heard and wait on
 * physics time. A start runs in a fixed order: enter the folder, refresh the save key, adjust the
 * physics setting, run the caller's preparation, set up audio and log, then initialise. A failed
 * step before initialising leaves entered false and ends the start there.
 */
#include "support/sample_engine_start.h"

#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "physics/gs_physics.h"
#include "physics/physics_clock.h"
#include "physics/physics_tuning.h"
#include "player_data/enciphered_block.h"
#include "support/test_deadline.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

namespace {

bool SampleStartPhysicsInFrames()
{
    std::string text;
    {
        // The reader closes at the end of this block, before the same file is truncated for
        // writing.
        std::ifstream in("Physics.ini", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string threaded = "PHYSICSTHREAD NORMAL";
    const size_t at = text.find(threaded);
    // A file without this exact setting fails the start instead of leaving the physics on its
    // thread unnoticed.
    if (at == std::string::npos)
        return false;
    text.replace(at, threaded.size(), "PHYSICSTHREAD OFF");
    std::ofstream out("Physics.ini", std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

} // namespace

SampleEngineStart::SampleEngineStart(const std::string& folder, const SampleStartOptions& options)
    : entered(EnterSampleGameFolder(folder))
{
    if (!entered)
        return;
    // The folder's save key replaces whatever key an earlier test of this process looked up.
    RefreshSaveKey();
    if ((options.physicsInFrames && !SampleStartPhysicsInFrames()) || (options.prepare && !options.prepare())) {
        entered = false;
        return;
    }
    if (!options.audioFile.empty()) {
        audioPath = folder + "/" + options.audioFile;
        // SDL reads these variables when its audio starts, so they are set before Init.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", audioPath.c_str(), 1);
    }
    if (options.log && !LogOpen((folder + "/ruvane.log").c_str())) {
        entered = false;
        return;
    }
    gSysNoFocusPause = true;
    static const char* argv[] = {""};
    instance.emplace(argv, 1, ProgramComposition());
    started = instance->Init();
}

void HearOnlyAudioClient(const char* client)
{
    gpAudio->SetClientMuteMask(gpAudio->GetClientMask(client));
    gKaAudio.SetMasterVolume(1.0f);
    gKaSys.Sinks().audioMute = nullptr;
    gKaAudio.SetOutputMuted(false);
}

double PhysicsClock()
{
    return gpPhysics ? PhysicsSimulatedTime() : 0.0;
}

PhysicsPace WaitForPhysicsTime(double from, double seconds)
{
    if (!gpPhysics || physicsThreadMode.load() == 0 || !gpPhysics->IsThreadRunning())
        return PhysicsPace::kNoThread;
    const auto blocked = [] {
        return (gpPhysics->GetFlags() & (GSPhysics::kFlagSteppingBlocked | GSPhysics::kFlagPaused)) != 0;
    };
    // Within half a step of the time (the steps are a period long, give or take the clock).
    const double wanted = seconds - 0.5 * double(gpPhysics->GetPhysicsPeriod());
    // The block is polled along with the clock, so one that begins during the wait ends it. With a
    // period of 0.01 s, a wait for 0.5 s is met at 0.495 s.
    const bool done = WaitUntil("the physics thread's time of the frames", [&] {
        return blocked() || PhysicsClock() - from >= wanted;
    }, std::chrono::microseconds(1000));
    if (!done)
        return PhysicsPace::kNoThread;
    // A block that still holds is reported ahead of the time reached.
    return blocked() ? PhysicsPace::kBlocked : PhysicsPace::kCaughtUp;
}

} // namespace testsupport
