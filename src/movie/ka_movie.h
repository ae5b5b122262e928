#pragma once
// The movie module: the open movies (most recent first) and the audio pipeline that mixes
// every movie voice as stereo into the output, adapted to its channel count.

#include "core/ka_base.h"

#include <list>

class BinkMovie;
class kaAudioObject;
class kaAudioBuffer;
class kaAudioChannelAdapter;

// The cell kaMovie::Open hands out; the caller owns it, the module the movie.
struct MovieHandle {
    BinkMovie* movie = nullptr;
};

class kaMovie : public kaBase {
public:
    kaMovie();
    ~kaMovie() override;

    int Init() override;
    void Shutdown() override;

    // Null (after the error log) when the movie cannot be opened.
    MovieHandle* Open(const char* path);
    // Updates every movie and frees those released.
    void Update();
    bool AttachVoice(kaAudioObject* voice);
    void DetachVoice(kaAudioObject* voice);

    size_t GetMovieCount() const { return movies.size(); }
    kaAudioObject* GetPipeline() const { return pipeline; }
    kaAudioBuffer* GetPipelineBuffer() const { return buffer; }
    // Closes and frees every movie (tests and shut-down).
    void CloseAll();

private:
    bool CreatePipeline();
    void DestroyPipeline();

    std::list<BinkMovie*> movies;
    kaAudioObject* pipeline = nullptr;
    kaAudioChannelAdapter* adapter = nullptr;
    kaAudioBuffer* buffer = nullptr;
};

extern kaMovie gKaMovie;
