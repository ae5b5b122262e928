// Seeds of the WAV sample decoder: PCM and float images with and without loop labels.
#include "fuzz_seeds.h"
#include "support/wav_writer.h"

RUVANE_FUZZ_SEEDS(audio_sample_fuzz)
{
    testsupport::WavSpec wav;
    wav.samples = testsupport::RampSamples(600);
    emit(testsupport::WriteWav(wav));
    wav.cues = {{1, 100}, {2, 500}, {3, 300}};
    wav.labels = {{1, "loop"}, {2, "loop"}, {3, "marker"}};
    emit(testsupport::WriteWav(wav));
    wav.channels = 2;
    wav.rate = 44100;
    wav.asFloat = true;
    wav.cues.push_back({4, 99999});
    emit(testsupport::WriteWav(wav));
}
