#include "game/cinematic/cinematic_music_emitter.h"

#include "audio/audio_client.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/mutex.h"
#include "game/cinematic/mng_cinematics.h"

struct CinematicMusicEmitter::Pair {
    AudioPipeline::StereoSource source;
};

namespace {

AudioPipeline* CinematicMusicPipeline()
{
    AudioClient* client = gpCinematics ? gpCinematics->GetMusicClient() : nullptr;
    return client ? client->GetPipeline() : nullptr;
}

} // namespace

CinematicMusicEmitter::CinematicMusicEmitter(CinematicMusicSound* leftSound, CinematicMusicSound* rightSound)
    : pair(std::make_unique<Pair>()), left(leftSound), right(rightSound)
{
    pair->source.left.SetDescription("CinematicMusic Left");
    pair->source.right.SetDescription("CinematicMusic Right");
    pipeline = CinematicMusicPipeline();
    if (pipeline) {
        pipeline->ConnectStereo(&pair->source);
        attached = true;
    }
}

CinematicMusicEmitter::~CinematicMusicEmitter()
{
    Release();
}

bool CinematicMusicEmitter::AreSoundsBusy() const
{
    return left && right && left->GetSoundState() == 1 && right->GetSoundState() == 1;
}

bool CinematicMusicEmitter::IsEitherSoundLoading() const
{
    return (left && left->GetSoundState() == 1) || (right && right->GetSoundState() == 1);
}

void CinematicMusicEmitter::PrepareSounds()
{
    if (left)
        left->PrepareSound();
    if (right)
        right->PrepareSound();
}

void CinematicMusicEmitter::Play(bool loop, float offset)
{
    if (!HasBothSounds() || released)
        return;
    MutexGuard lock(AudioMutex());
    pair->source.SetSamples(left->GetSample(), right->GetSample());
    pair->source.SetLoop(loop);
    looping = loop;
    startOffset = offset;
    pair->source.Play();
}

void CinematicMusicEmitter::Stop(float fade)
{
    if (released)
        return;
    MutexGuard lock(AudioMutex());
    pair->source.Stop(fade);
}

void CinematicMusicEmitter::SetPaused(bool paused, float fade)
{
    if (released)
        return;
    MutexGuard lock(AudioMutex());
    AudioPipeline::StereoSource& s = pair->source;
    if (paused) {
        s.left.Pause(fade);
        s.right.Pause(fade);
    } else if (s.IsPlaying() && s.left.GetState() == kaAudioStreamEntry::kPaused &&
               s.right.GetState() == kaAudioStreamEntry::kPaused) {
        startOffset = fade;
        s.left.Play(0.0f);
        s.right.Play(0.0f);
    }
}

void CinematicMusicEmitter::DetachSounds()
{
    {
        MutexGuard lock(AudioMutex());
        pair->source.SetSamples(nullptr, nullptr);
    }
    if (left)
        left->DetachSound();
    if (right)
        right->DetachSound();
}

bool CinematicMusicEmitter::IsPlaying() const
{
    return pair->source.IsPlaying();
}

void CinematicMusicEmitter::Release()
{
    if (released)
        return;
    released = true;
    {
        MutexGuard lock(AudioMutex());
        pair->source.Stop(0.0f);
        pair->source.SetSamples(nullptr, nullptr);
    }
    if (attached) {
        pipeline->DisconnectStereo(&pair->source);
        pipeline = nullptr;
        attached = false;
    }
}
