/*
 * Owns the open BinkMovie objects and the audio graph that their voices feed. Open adds a movie to
 * the list, Update advances each one and frees it once its state is kReleased, and CloseAll frees
 * whatever is left. The graph is built on the first AttachVoice that finds an audio root; sound
 * then runs from the voice through buffer, adapter and pipeline to that root.
 */
#include "movie/ka_movie.h"

#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_object.h"
#include "audio/implementation/ka_audio_spatializer.h"
#include "core/logger.h"
#include "movie/bink_movie.h"

kaMovie gKaMovie;

kaMovie::kaMovie() : kaBase(kModuleMovie) {}

kaMovie::~kaMovie()
{
    CloseAll();
    DestroyPipeline();
}

int kaMovie::Init()
{
    SetInitialised(true);
    return 0;
}

void kaMovie::Shutdown()
{
    SetInitialised(false);
    // Movies go before the pipeline: once the buffer is deleted, DetachVoice has nothing left to
    // detach a voice from.
    CloseAll();
    DestroyPipeline();
}

MovieHandle* kaMovie::Open(const char* path)
{
    auto* movie = new BinkMovie(path);
    // The constructor reports failure only through the state, so a movie that is still closed is
    // freed here and never enters the list.
    if (movie->GetState() == BinkMovie::kClosed) {
        movie->Close();
        delete movie;
        return nullptr;
    }
    movies.push_front(movie);
    return new MovieHandle{movie};
}

void kaMovie::Update()
{
    for (auto it = movies.begin(); it != movies.end();) {
        BinkMovie* movie = *it;
        movie->Update();
        // Handles from Open are not cleared here, so their movie pointer must not be used once the
        // movie has been released.
        if (movie->GetState() == BinkMovie::kReleased) {
            movie->Close();
            delete movie;
            it = movies.erase(it);
        } else {
            ++it;
        }
    }
}

void kaMovie::CloseAll()
{
    for (BinkMovie* movie : movies) {
        movie->Close();
        delete movie;
    }
    movies.clear();
}

bool kaMovie::AttachVoice(kaAudioObject* voice)
{
    if (!voice)
        return false;
    if (!gpAudio || !gKaAudio.GetRoot()) {
        LOG_WARN("No audio output, movies stay silent\n");
        return false;
    }
    if (!pipeline && !CreatePipeline())
        return false;
    kaAudioObject::AddInput(buffer, voice);
    return true;
}

void kaMovie::DetachVoice(kaAudioObject* voice)
{
    if (buffer && voice)
        kaAudioObject::RemoveInput(buffer, voice);
}

bool kaMovie::CreatePipeline()
{
    kaAudioObject* root = gKaAudio.GetRoot();
    if (!root)
        return false;
    const int32_t channels = root->GetInputChannels();
    pipeline = new kaAudioObject(channels, channels);
    // With a root of 6 input channels the adapter turns 2 into 6 and the pipeline carries 6.
    adapter = new kaAudioChannelAdapter(2, channels);
    buffer = new kaAudioBuffer(2);
    pipeline->SetDescription("MoviePipeline");
    adapter->SetDescription("MoviePipeline Adapter");
    buffer->SetDescription("MoviePipeline Buffer");
    kaAudioObject::AddInput(adapter, buffer);
    kaAudioObject::AddInput(pipeline, adapter);
    kaAudioObject::AddInput(root, pipeline);
    return true;
}

void kaMovie::DestroyPipeline()
{
    // A null pipeline means that buffer and adapter are null too, so a second call, as from the
    // destructor after Shutdown, does nothing.
    if (!pipeline)
        return;
    // Every link is cut, starting at the root, before the three objects are deleted, so no
    // remaining object keeps a pointer to a freed one.
    if (kaAudioObject* parent = pipeline->GetParent())
        kaAudioObject::RemoveInput(parent, pipeline);
    if (buffer->GetInputCount() > 0) {
        LOG_WARN("Movie audio pipeline still had %d voice(s) attached\n", int(buffer->GetInputCount()));
        kaAudioObject::RemoveAllInputs(buffer);
    }
    kaAudioObject::RemoveAllInputs(pipeline);
    kaAudioObject::RemoveAllInputs(adapter);
    delete buffer;
    delete adapter;
    delete pipeline;
    buffer = nullptr;
    adapter = nullptr;
    pipeline = nullptr;
}
