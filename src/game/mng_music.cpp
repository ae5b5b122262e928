/*
 * Plays one looping stereo track at a time for the front end. LoadMusic drops the current track
 * and queues a read into buffer; the read's completion calls InstallMusicAsyncCLBK, which decodes
 * two channels, connects a source to the client's pipeline and sets kInstalled; Update then starts
 * or stops it from playRequested. installState gates the steps: a new request is ignored while a
 * read is under way, and Update does nothing until an install succeeds.
 */
#include "game/mng_music.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/ka_xmb.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

MngMusic* gpMngMusic = nullptr;

// Keeps the stereo source with the pipeline it was connected to, so that DeleteSource disconnects
// it from the same one.
struct MngMusic::Source {
    AudioPipeline::StereoSource stereo;
    AudioPipeline* pipeline = nullptr;
};

MngMusic::MngMusic() : aliveToken(std::make_shared<bool>(true)), mutex(std::make_unique<Mutex>("MusicMutex"))
{
    gpMngMusic = this;
    gpFrontEndMusic = this;
}

MngMusic::~MngMusic()
{
    if (gpMngMusic == this)
        gpMngMusic = nullptr;
    if (gpFrontEndMusic == this)
        gpFrontEndMusic = nullptr;
    // A read still queued would write into this manager: cancel it (or let it finish) first.
    if (installState == kInstalling && gpFile)
        gpFile->CancelOrWait(this);
    // From here a late completion finds its weak_ptr expired and returns before it touches a
    // member.
    aliveToken.reset();
    DeleteSource();
    samples[0].reset();
    samples[1].reset();
    FreeBuffer();
    mutex->Destroy();
}

bool MngMusic::Init(EngineInstance*)
{
    // Release drops the token, so a manager that is initialised again needs a new one; without it
    // completions would return at once and no track would install.
    if (!aliveToken)
        aliveToken = std::make_shared<bool>(true);
    client = gpAudio ? gpAudio->AcquireClient("ClientMenuMusic") : nullptr;
    if (!client)
        LOG_WARN("MngMusic: no 'ClientMenuMusic' audio client, front end music will stay silent\n");
    return true;
}

void MngMusic::FreeBuffer()
{
    std::free(buffer);
    buffer = nullptr;
    bufferSize = 0;
}

// The source holds raw pointers to the samples, so they are detached under the audio lock before
// it is disconnected and destroyed. Does nothing without a source.
void MngMusic::DeleteSource()
{
    if (!source)
        return;
    {
        MutexGuard lock(AudioMutex());
        source->stereo.Stop(0.0f);
        source->stereo.SetSamples(nullptr, nullptr);
    }
    if (source->pipeline)
        source->pipeline->DisconnectStereo(&source->stereo);
    source.reset();
}

void MngMusic::LoadMusic(const char* name, float newVolume)
{
    MutexGuard lock(*mutex);
    if (!name)
        return;
    // The pending read still has the addresses of buffer and bufferSize, so a second request is
    // dropped, not queued.
    if (installState == kInstalling)
        return;
    if (installState == kInstalled && std::strcmp(name, trackName) == 0) {
        LOG_DEBUG("MngMusic::LoadMusic: music already loaded\n");
        if (newVolume != volume && source) {
            MutexGuard audio(AudioMutex());
            source->stereo.SetVolume(newVolume);
            volume = newVolume;
        }
        return;
    }
    // Another track, or a new read of one that failed to install.
    const bool wasInstalled = installState == kInstalled;
    installState = kInstalling;
    // A track whose install failed keeps its name but not kInstalled, so asking for it again comes
    // through here and reads the file afresh.
    if (trackName[0]) {
        playing = false;
        trackName[0] = '\0';
        volume = -1.0f;
        DeleteSource();
        samples[0].reset();
        samples[1].reset();
        if (wasInstalled)
            FreeBuffer();
    }
    volume = newVolume;
    const std::string path = GetFileServiceSettings().ResourceRoot() + "Sound/Musics/" + name;
    FreeBuffer();
    bool queued = false;
    if (gpFile) {
        std::weak_ptr<bool> alive = aliveToken;
        queued = gpFile->LoadBankAsync(
            path.c_str(), &buffer, &bufferSize, this,
            [this, alive](int32_t status, int32_t success) {
                if (!alive.lock())
                    return;
                if (status != GSFile::kRequestDone || !success)
                    FreeBuffer(); // a failed read installs nothing
                // Called after a failure too: the null buffer makes it log the miss and return the
                // state to kNone, so that LoadMusic accepts requests again.
                InstallMusicAsyncCLBK();
            },
            0);
    }
    if (queued) {
        std::strncpy(trackName, name, sizeof(trackName) - 1);
        trackName[sizeof(trackName) - 1] = '\0';
    } else {
        LOG_WARN("MngMusic::LoadMusic: can't install '%s'\n", path.c_str());
        installState = kNone;
    }
}

void MngMusic::InstallMusicAsyncCLBK()
{
    if (!buffer) {
        LOG_WARN("MngMusic::InstallMusicAsyncCLBK: can't find music '%s'\n", trackName);
        installState = kNone;
        return;
    }
    XmbNode root = XmbNode::OpenRoot(buffer, bufferSize);
    XmbNode channels = root.GetChild("Channels");
    XmbNode buffers = root.GetChild("Buffers");
    for (uint32_t i = 0; i < 2; ++i) {
        samples[i].reset();
        XmbNode channel = channels.GetArrayElement(i);
        // A channel without a BufferIndex uses the buffer at its own position: channel 1 reads
        // Buffers[1].
        const uint32_t index = channel.GetChildUInt("BufferIndex", i);
        XmbNode data = buffers.GetArrayElement(index).GetChild("Data");
        uint32_t count = 0;
        const uint8_t* bytes = data.GetByteArray(count);
        if (!bytes || count == 0)
            continue;
        auto sample = std::make_unique<AudioSampleData>();
        if (sample->LoadFromMemory(bytes, count))
            samples[i] = std::move(sample);
    }
    // Both sides are needed: one missing or undecodable channel rejects the track.
    if (!samples[0] || !samples[1]) {
        LOG_WARN("MngMusic::InstallMusicAsyncCLBK: '%s' has no usable stereo pair\n", trackName);
        installState = kNone;
        return;
    }
    AudioPipeline* pipeline = client ? client->GetPipeline() : nullptr;
    if (!pipeline) {
        installState = kNone;
        return;
    }
    DeleteSource();
    source = std::make_unique<Source>();
    source->stereo.left.SetDescription("MngMusic");
    source->stereo.right.SetDescription("MngMusic");
    {
        // One lock covers connection and setup, so no other holder of the audio mutex finds the
        // source connected but without samples.
        MutexGuard lock(AudioMutex());
        pipeline->ConnectStereo(&source->stereo);
        source->pipeline = pipeline;
        source->stereo.SetSamples(samples[0].get(), samples[1].get());
        source->stereo.SetLoop(true);
        source->stereo.SetVolume(volume);
        source->stereo.SetPitch(1.0f);
    }
    LOG_INFO("Music '%s' installed (%d frames at %dHz, volume %.2f)\n", trackName, samples[0]->frames,
             samples[0]->rate, double(volume));
    installState = kInstalled;
}

// Play and Stop are sent only when the request differs from playing. Only bit 0 of playRequested
// counts: 1 and 3 start the music, 0 and 2 stop it.
void MngMusic::Update(float, float)
{
    if (installState != kInstalled)
        return;
    if (playing && !(playRequested & 1)) {
        if (source) {
            MutexGuard lock(AudioMutex());
            source->stereo.Stop(0.0f);
        }
        playing = false;
    } else if (!playing && (playRequested & 1) && source) {
        MutexGuard lock(AudioMutex());
        source->stereo.Play();
        source->stereo.SetVolume(volume);
        playing = true;
    }
}

void MngMusic::Unload()
{
    if (!trackName[0])
        return;
    trackName[0] = '\0';
    volume = -1.0f;
    playing = false;
    DeleteSource();
    samples[0].reset();
    samples[1].reset();
    // A pending read may still write to the buffer, so it is left alone here; Release frees it
    // after CancelOrWait.
    if (installState == kInstalled)
        FreeBuffer();
    installState = kNone;
}

void MngMusic::Release()
{
    if (installState == kInstalling) {
        LOG_WARN("MngMusic: '%s' is still installing, leaving its buffer behind\n", trackName);
        Unload();
        // The read must not land in a released manager: cancel it, or wait for the one under
        // way, and only then free what it wrote.
        if (gpFile)
            gpFile->CancelOrWait(this);
        FreeBuffer();
    } else {
        Unload();
    }
    installState = kNone;
    aliveToken.reset();
    client = nullptr;
}
