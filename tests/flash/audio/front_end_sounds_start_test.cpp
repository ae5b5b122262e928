// The front-end sounds in a whole start: the engine started in-process in the sample folder
// (in a child process of its own) on SDL's disk driver; a mode other than 0 loads the sounds,
// and a frame script of its movie sends "sndp:ig_move", which the screen manager hands to the
// sounds: the mix written to disk is not silent.
#include "audio/gs_audio.h"
#include "flash/audio/flash_sounds.h"
#include "flash/bank/flash_bank_services.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "krv_instance.h"
#include "support/action_assembler.h"
#include "support/bnk_writer.h"
#include "support/disk_audio.h"
#include "support/fake_flash_bank_services.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/vmf_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t kSoundsTestMode = 12;

std::string SoundsReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A movie whose second frame asks for the sound once.
bool WriteSoundsTestMovie(const std::string& folder)
{
    testsupport::VmfMovie movie;
    movie.root.ShowFrame();
    movie.root.Action(testsupport::AssembleActions("GetURL \"FSCommand:sndp:ig_move\" \"\"; Stop")).ShowFrame();
    const std::vector<uint8_t> bank =
        testsupport::WriteBnk({{.path = "Movies\\SNDTEST.vmf", .type = 3, .subtype = 0, .data = movie.Write()}});
    for (const char* resolution : {"LowRes", "HiRes"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / "EURO/BNK/TestFlash" / resolution;
        std::filesystem::create_directories(path);
        std::ofstream out(path / "SNDTEST.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        if (!out)
            return false;
    }
    return true;
}

int FrontEndSoundsPlayInTheSample(const std::string& folder)
{
    testsupport::FakeFlashBankServices services;
    const auto prepare = [&] {
        FlashBankServicesInstance() = &services;
        return WriteSoundsTestMovie(folder);
    };
    testsupport::SampleEngineStart start(folder, {"mixed.raw", true, prepare});
    if (const int failure = start.Failure(11))
        return failure;
    if (!gpFlash || !gpFlashSounds || !gpAudio)
        return 11;
    EngineInstance& instance = *start.instance;
    const std::string& raw = start.audioPath;
    gpFlash->RegisterMovie({"SNDTEST", kSoundsTestMode, 64, 256, 1024, "EURO/BNK/TestFlash/"});
    instance.RequestGameMode(kSoundsTestMode);
    MngFlash screens;
    gpFlash->PushLevel(kSoundsTestMode, &screens, false);
    if (!gpFlashSounds->IsLoaded() || !gpFlash->GetLoadedMovie("SNDTEST"))
        return 12;
    // The sample mixes no mode: the front-end client is made audible as a menu's mix would.
    testsupport::HearOnlyAudioClient("ClientMenuSFX");
    // The tone is half a second long; the frames go on until the mixer has played it out (a
    // loaded machine mixes late).
    bool played = false;
    int frame = 0;
    testsupport::WaitUntil("the front-end tone played out", [&] {
        instance.Update(1.0f / 60.0f, float(frame) / 60.0f);
        const bool playing = gpFlashSounds->IsVoicePlaying(0);
        if (played && !playing && frame >= 40)
            return true;
        played = played || playing;
        ++frame;
        return false;
    });
    if (!played)
        _exit(16);
    gpFlashSounds->Unload();
    // The driver writes the rest of its file when the output closes; the program ends here.
    gpAudio->Release();
    std::fflush(nullptr);
    const std::string log = SoundsReadFile(folder + "/ruvane.log");
    if (log.find("Front end sounds loaded ('EURO/BNK/FrontEnd/sounds/fe_snd.bnk', 2 entries, 1 messages, 0 music "
                 "tracks)") == std::string::npos)
        _exit(13);
    const std::string bytes = SoundsReadFile(raw);
    if (bytes.size() < 4096u * 8u)
        _exit(14);
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    if (!(peak[0] + peak[1] > 0.05f))
        _exit(15);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(FrontEndSoundsStart, AModeMovieAsksForASoundAndTheMixIsNotSilent)
{
    testsupport::ExpectSampleFolderChildSucceeds(&FrontEndSoundsPlayInTheSample);
}
