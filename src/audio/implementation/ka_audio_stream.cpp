#include "audio/implementation/ka_audio_stream.h"

#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/mutex.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

double StreamDefaultClock()
{
    return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency());
}

kaAudioStreamEntry::Clock gStreamClock = &StreamDefaultClock;

constexpr float kStreamGainEpsilon = 1.0f / 32768.0f;

// The values of a steady pass: frame j lies at e0 + j x inc (15 fraction bits), between
// before[i] and before[i + 1], where i is its source frame less the pass's first (m0).
// Four frames at a time where the processor has SSE2; the arithmetic is the scalar one,
// operation for operation, so both give the same bits.
void StreamSteadyValues(const float* before, uint32_t e0, uint32_t inc, uint32_t m0, float g, int32_t count,
                        float* values)
{
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128i steps = _mm_setr_epi32(0, int32_t(inc), int32_t(2 * inc), int32_t(3 * inc));
    const __m128i first = _mm_set1_epi32(int32_t(m0));
    const __m128i fractionMask = _mm_set1_epi32(0x7FFF);
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128 gain = _mm_set1_ps(g);
    for (; j + 4 <= count; j += 4) {
        const __m128i positions = _mm_add_epi32(_mm_set1_epi32(int32_t(e0 + uint32_t(j) * inc)), steps);
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_sub_epi32(_mm_srli_epi32(positions, 15), first));
        const __m128 v = _mm_setr_ps(before[index[0]], before[index[1]], before[index[2]], before[index[3]]);
        const __m128 s = _mm_setr_ps(before[index[0] + 1], before[index[1] + 1], before[index[2] + 1],
                                     before[index[3] + 1]);
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(positions, fractionMask)), scale);
        _mm_storeu_ps(values + j, _mm_mul_ps(_mm_add_ps(v, _mm_mul_ps(f, _mm_sub_ps(s, v))), gain));
    }
#endif
    for (; j < count; ++j) {
        const uint32_t e = e0 + uint32_t(j) * inc;
        const uint32_t i = (e >> 15) - m0;
        const float v = before[i];
        const float s = before[i + 1];
        values[j] = (v + float(e & 0x7FFFu) * (1.0f / 32768.0f) * (s - v)) * g;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Sample reader

bool kaAudioSampleReader::GetInfo(AudioStreamInfo& info)
{
    if (!data || data->samples.empty() || data->frames <= 0 || data->channels <= 0)
        return false;
    info.channels = data->channels;
    info.channelStride = data->frames;
    info.rate = data->rate;
    info.reserved = 0;
    info.totalFrames = data->frames;
    info.loopStart = data->loopStart;
    info.loopEnd = data->loopEnd;
    info.markerCount = int32_t(data->markers.size());
    if (info.loopStart >= info.loopEnd) {
        info.loopStart = 0;
        info.loopEnd = data->frames;
    }
    return true;
}

const int16_t* kaAudioSampleReader::Read(int32_t& frames)
{
    frames = 0;
    if (!data || data->samples.empty() || cursor >= data->frames)
        return nullptr;
    frames = std::min(kMaxReadFrames, data->frames - cursor);
    const int16_t* chunk = data->samples.data() + cursor;
    cursor += frames;
    return chunk;
}

int32_t kaAudioSampleReader::Seek(int32_t frame)
{
    cursor = std::clamp(frame, 0, data ? data->frames : 0);
    return cursor;
}

int32_t kaAudioSampleReader::GetMarker(int32_t index)
{
    if (!data || index < 0 || size_t(index) >= data->markers.size())
        return 0;
    return data->markers[size_t(index)];
}

// ---------------------------------------------------------------------------------------
// Voice

void kaAudioStreamEntry::SetClock(Clock clock)
{
    gStreamClock = clock ? clock : &StreamDefaultClock;
}

kaAudioStreamEntry::kaAudioStreamEntry() : kaAudioObject(0, 0) {}

kaAudioStreamEntry::~kaAudioStreamEntry() = default;

void kaAudioStreamEntry::OnAttached(kaAudioObject* parent)
{
    outputChannels = parent ? parent->GetInputChannels() : 0;
}

bool kaAudioStreamEntry::Prepare(AudioRequest& request)
{
    const int32_t s = state;
    return reader && (s == kPlaying || s == kStopping || s == kPausing);
}

int32_t kaAudioStreamEntry::ComputeStep(int32_t rate, float pitch)
{
    double q = double(rate) * double(pitch) / double(kAudioSampleRate);
    // A pitch read from a description may be NaN: it plays nothing rather than an undefined step.
    if (!(q == q))
        q = 0.0;
    q = std::min(std::fabs(q), 16.0);
    return int32_t(q * 67108864.0);
}

bool kaAudioStreamEntry::SetSample(const AudioSampleData* data)
{
    sample = data;
    if (!data)
        return SetReader(nullptr);
    // A sample is read through the voice's own reader, so starting a voice allocates nothing.
    MutexGuard guard(AudioMutex());
    sampleReader = kaAudioSampleReader(data);
    return AttachReader(&sampleReader, nullptr);
}

bool kaAudioStreamEntry::SetReader(std::unique_ptr<kaAudioStreamReader> newReader)
{
    MutexGuard guard(AudioMutex());
    kaAudioStreamReader* raw = newReader.get();
    return AttachReader(raw, std::move(newReader));
}

bool kaAudioStreamEntry::AttachReader(kaAudioStreamReader* newReader, std::unique_ptr<kaAudioStreamReader> owned)
{
    Rewind(-1, 0);
    markers.clear();
    ownedReader = std::move(owned);
    reader = newReader;
    position = 0;
    if (reader) {
        AudioStreamInfo read;
        if (reader->GetInfo(read)) {
            label[0] = '\0';
            info = read;
            for (int32_t i = 0; i < info.markerCount; ++i)
                markers.push_back(reader->GetMarker(i));
        }
        return true;
    }
    label[0] = '\0';
    info.channels = 0;
    info.rate = kAudioSampleRate;
    info.totalFrames = info.loopStart = info.loopEnd = info.markerCount = 0;
    state = kStopped;
    pendingAction = kPendingNone;
    return false;
}

void kaAudioStreamEntry::Rewind(int32_t frame, int32_t loops)
{
    MutexGuard guard(AudioMutex());
    pendingSeek = frame;
    chunk = remainder = nullptr;
    nextMarker = 0;
    fetched = position = skip = available = 0;
    fraction = 0;
    std::fill(std::begin(previous), std::end(previous), 0.0f);
    loopsDone = loops;
    firstBlock = 1;
}

void kaAudioStreamEntry::StartFade(int32_t kind, float duration, float level)
{
    if (duration == 0.0f) {
        fadeKind = kFadeNone;
        return;
    }
    bool running = false;
    const float current = FadeLevel(running);
    if (running)
        level = current;
    fadeLevel = std::clamp(level, 0.0f, 1.0f);
    fadeStart = gStreamClock();
    fadeDuration = duration;
    fadeKind = kind;
}

float kaAudioStreamEntry::FadeLevel(bool& running) const
{
    const int32_t kind = fadeKind;
    running = kind != kFadeNone;
    if (!running)
        return 1.0f;
    const float duration = fadeDuration;
    const float t = duration != 0.0f ? float((gStreamClock() - fadeStart) / double(duration)) : 1.0f;
    const float s = fadeLevel;
    return kind == kFadeIn ? s + (1.0f - s) * t : s - s * t;
}

void kaAudioStreamEntry::Play(float fadeIn)
{
    int32_t s = state;
    if (s == kStopping)
        s = kStopped;
    if (s == kPausing)
        s = kPaused;
    if (s == kStopped || s == kPlaying) {
        {
            // The audio thread consumes the pending seek under the audio mutex.
            MutexGuard guard(AudioMutex());
            Rewind(pendingSeek >= 0 ? pendingSeek : 0, 0);
        }
        state = kPlaying;
        for (kaAudioStreamEntryListener* l : listeners)
            if (l)
                l->OnPlay(this);
        StartFade(kFadeIn, fadeIn, 0.0f);
    } else if (s == kPaused) {
        state = kPlaying;
        for (kaAudioStreamEntryListener* l : listeners)
            if (l)
                l->OnResume(this);
        StartFade(kFadeIn, fadeIn, 0.0f);
    }
    pendingAction = fadeIn != 0.0f ? kPendingPlay : kPendingNone;
}

void kaAudioStreamEntry::PlayNamed(const char* name, float fadeIn)
{
    Play(fadeIn);
    std::strncpy(playedName, name ? name : "", sizeof playedName - 1);
    playedName[sizeof playedName - 1] = '\0';
    if (char* dot = std::strchr(playedName, '.'))
        *dot = '\0';
}

void kaAudioStreamEntry::Pause(float fadeOut)
{
    const int32_t s = state;
    if (s == kPlaying) {
        StartFade(kFadeOut, fadeOut, 1.0f);
        if (fadeOut == 0.0f)
            state = kPausing;
    } else if (s == kPaused) {
        StartFade(kFadeOut, fadeOut, 1.0f);
    }
    pendingAction = fadeOut != 0.0f ? kPendingPause : kPendingNone;
}

void kaAudioStreamEntry::Stop(float fadeOut)
{
    const int32_t s = state;
    if (s == kPlaying) {
        StartFade(kFadeOut, fadeOut, 1.0f);
        if (fadeOut == 0.0f)
            state = kStopping;
    } else if (s == kPaused) {
        FinishStop();
    } else if (s == kPausing) {
        state = kStopping;
    }
    pendingAction = fadeOut != 0.0f ? kPendingStop : kPendingNone;
}

void kaAudioStreamEntry::SetPositionSeconds(float seconds, bool wrapIntoLoops)
{
    const int32_t x = int32_t(double(info.rate) * double(seconds));
    int32_t frame = x;
    int32_t loops = 0;
    const int32_t count = loopCount;
    if (wrapIntoLoops && count != 0 && x >= info.loopEnd) {
        const int32_t length = info.loopEnd - info.loopStart;
        if (length > 0) {
            if (count == -1 || int64_t(x) < int64_t(info.loopStart) + int64_t(count) * length)
                loops = (x - info.loopStart) / length;
            else
                loops = count;
            frame = int32_t(int64_t(x) - int64_t(length) * loops);
        }
    }
    Rewind(std::min(info.totalFrames, frame), loops);
}

bool kaAudioStreamEntry::AddListener(kaAudioStreamEntryListener* listener)
{
    // The audio thread calls the listeners under the audio mutex: once this returns, a
    // removed listener is never called again.
    MutexGuard guard(AudioMutex());
    for (kaAudioStreamEntryListener*& slot : listeners)
        if (!slot) {
            slot = listener;
            return true;
        }
    return false;
}

void kaAudioStreamEntry::RemoveListener(kaAudioStreamEntryListener* listener)
{
    MutexGuard guard(AudioMutex());
    for (kaAudioStreamEntryListener*& slot : listeners)
        if (slot == listener)
            slot = nullptr;
}

void kaAudioStreamEntry::FinishStop()
{
    state = kStopped;
    for (kaAudioStreamEntryListener* l : listeners)
        if (l)
            l->OnStop(this);
}

void kaAudioStreamEntry::EndReached()
{
    for (kaAudioStreamEntryListener* l : listeners)
        if (l)
            l->OnEnd(this);
    if (!firstBlock && loopCount != -1 && loopsDone == loopCount)
        FinishStop();
}

void kaAudioStreamEntry::Fetch()
{
    if (!reader) {
        FinishStop();
        return;
    }
    reader->looping = LoopsRemain() ? 1 : 0;
    if (pendingSeek >= 0) {
        const int32_t target = pendingSeek;
        // The next marker is the first one at or after the target, so that a loop meets
        // its markers again.
        nextMarker = 0;
        while (nextMarker < int32_t(markers.size()) && markers[size_t(nextMarker)] < target)
            ++nextMarker;
        const int32_t reached = reader->Seek(target);
        position = fetched = reached;
        skip = std::max(0, target - reached);
        pendingSeek = -1;
    }
    int32_t k = 0;
    const int16_t* data = reader->Read(k);
    if (data && k > 0) {
        fetched += k;
        if (k < skip) {
            skip -= k;
            position += k;
            available = 0;
        } else {
            chunk = data + skip;
            available = k - skip;
            position += skip;
            skip = 0;
        }
    } else {
        available = 0;
        EndReached();
    }
}

bool kaAudioStreamEntry::Advance()
{
    position += available;
    if (remainder) {
        if (!markers.empty() && nextMarker > 0 && position == markers[size_t(nextMarker - 1)])
            for (kaAudioStreamEntryListener* l : listeners)
                if (l)
                    l->OnMarker(this, nextMarker - 1);
        if (state != kStopped && position == info.loopEnd && LoopsRemain()) {
            ++loopsDone;
            pendingSeek = info.loopStart;
            available = fetched = position = 0;
            for (kaAudioStreamEntryListener* l : listeners)
                if (l)
                    l->OnLoop(this);
        } else if (position == info.totalFrames) {
            EndReached();
        }
        if (pendingSeek < 1)
            firstBlock = 0;
        chunk = remainder;
        remainder = nullptr;
    }
    available = fetched - position;
    if (available <= 0 && state != kStopped) {
        available = 0;
        Fetch();
    }
    if (info.totalFrames > 0) {
        const int32_t limit = LoopsRemain() ? info.loopEnd : info.totalFrames;
        if (limit <= fetched) {
            available = std::max(0, limit - position);
            remainder = chunk + available;
        }
    }
    if (nextMarker < int32_t(markers.size()) && markers[size_t(nextMarker)] < position + available) {
        available = std::max(0, markers[size_t(nextMarker)] - position);
        remainder = chunk + available;
        ++nextMarker;
    }
    fraction &= 0x7FFFu;
    return available > 0;
}

int32_t kaAudioStreamEntry::Render(int32_t wanted, int32_t offset, int32_t frames, float* out, int32_t outputs,
                                   float gainStep, int32_t stepStep)
{
    const int32_t sources = info.channels;
    if (!chunk || sources <= 0 || wanted <= 0)
        return 0;
    if (gainStep == 0.0f && stepStep == 0 && currentStep >= 0 && (uint32_t(currentStep) >> 11) <= 0x8000u &&
        wanted <= kAudioBlockFrames)
        return RenderSteady(wanted, offset, frames, out, outputs);
    uint32_t e = fraction;
    float g = currentGain;
    int32_t d = currentStep;
    int32_t j = 0;
    for (int32_t c = 0; c < outputs; ++c) {
        const int16_t* p = chunk + size_t(c % sources) * size_t(info.channelStride);
        float* o = out + size_t(c) * size_t(frames) + size_t(offset);
        e = fraction;
        g = currentGain;
        d = currentStep;
        float v = previous[c];
        j = 0;
        while (j < wanted) {
            const uint32_t m = e >> 15;
            if (m >= uint32_t(available))
                break;
            const float s = float(p[m]);
            o[j] += (v + float(e & 0x7FFFu) * (1.0f / 32768.0f) * (s - v)) * g;
            d += stepStep;
            e += uint32_t(d >> 11);
            if ((e >> 15) > m)
                v = s;
            g += gainStep;
            ++j;
        }
        previous[c] = v;
    }
    fraction = e;
    currentGain = g;
    currentStep = d;
    return j;
}

// The same samples as the loop of Render when neither gain nor step ramp and the step is at
// most one source frame: each frame's position is then known in advance and the sample
// before it is the one just passed, so no frame waits for the previous one, and output
// channels that read the same plane from the same state share one pass.
int32_t kaAudioStreamEntry::RenderSteady(int32_t wanted, int32_t offset, int32_t frames, float* out,
                                         int32_t outputs)
{
    const int32_t sources = info.channels;
    const uint32_t e0 = fraction;
    const uint32_t inc = uint32_t(currentStep) >> 11;
    const uint32_t m0 = e0 >> 15;
    const float g = currentGain;
    // Frames before the position leaves the chunk.
    const uint64_t end = uint64_t(uint32_t(std::max(available, 0))) << 15;
    int32_t count = 0;
    if (e0 < end)
        count = inc == 0 ? wanted : int32_t(std::min<uint64_t>(uint64_t(wanted), (end - e0 + inc - 1) / inc));
    const uint32_t e1 = uint32_t(uint64_t(e0) + uint64_t(count) * inc);
    const uint32_t m1 = e1 >> 15;

    // The source frames the pass reads: m0 up to that of its last frame.
    const uint32_t span = count > 0 ? ((e0 + uint32_t(count - 1) * inc) >> 15) - m0 + 2 : 0;
    float before[kAudioBlockFrames + 2];
    float values[kAudioBlockFrames];
    bool rendered[kMaxOutputChannels] = {};
    for (int32_t c = 0; c < outputs; ++c) {
        if (rendered[c])
            continue;
        const int32_t plane = c % sources;
        const int16_t* p = chunk + size_t(plane) * size_t(info.channelStride);
        const float start = previous[c];
        const float last = m1 > m0 ? float(p[m1 - 1]) : start;
        // Until the position passes its first frame, the sample before it is the one the
        // last block ended on; after that it is the frame just passed.
        before[0] = start;
        for (uint32_t i = 1; i < span; ++i)
            before[i] = float(p[m0 + i - 1]);
        StreamSteadyValues(before, e0, inc, m0, g, count, values);
        for (int32_t k = c; k < outputs; ++k) {
            if (rendered[k] || k % sources != plane || previous[k] != start)
                continue;
            float* o = out + size_t(k) * size_t(frames) + size_t(offset);
            for (int32_t j = 0; j < count; ++j)
                o[j] += values[j];
            previous[k] = last;
            rendered[k] = true;
        }
    }
    fraction = e1;
    return count;
}

void kaAudioStreamEntry::Update(const AudioRequest& request)
{
    bool fading = false;
    float level = FadeLevel(fading);
    if (fading && (level > 1.0f || level < 0.0f)) {
        level = level > 1.0f ? 1.0f : 0.0f;
        fadeKind = kFadeNone;
        fading = false;
    }
    if (!fading) {
        const int32_t pending = pendingAction;
        if (pending == kPendingStop)
            state = kStopping;
        else if (pending == kPendingPause)
            state = kPausing;
        pendingAction = kPendingNone;
    }
    int32_t s = state;
    const float targetGain = (s == kStopping || s == kPausing) ? 0.0f : level * request.gain;
    const int32_t targetStep = ComputeStep(info.rate, request.pitch);
    const int32_t outputs = std::min(outputChannels, kMaxOutputChannels);
    if (firstBlock) {
        if (loopCount >= 1 && info.reserved == 0) {
            currentGain = 0.0f;
            currentStep = 0;
        } else {
            currentGain = targetGain;
            currentStep = targetStep;
        }
        firstBlock = 0;
    }
    const int32_t n = request.frames;
    if (request.buffer && n > 0 && outputs > 0) {
        float gainStep = (targetGain - currentGain) / float(n);
        if (std::fabs(targetGain - currentGain) <= kStreamGainEpsilon)
            gainStep = 0.0f;
        const int32_t stepStep = (targetStep - currentStep) / n;
        int32_t done = 0;
        for (int32_t pass = 0; pass <= n; ++pass) {
            done += Render(n - done, done, n, request.buffer, outputs, gainStep, stepStep);
            if (done >= n)
                break;
            if (!Advance() && state == kStopped)
                break;
        }
    }
    s = state;
    if (s == kStopped) {
        reader = nullptr;
        ownedReader.reset();
        chunk = remainder = nullptr;
    } else if (s == kStopping) {
        FinishStop();
    } else if (s == kPausing) {
        state = kPaused;
        currentGain = 0.0f;
        currentStep = 0;
        for (kaAudioStreamEntryListener* l : listeners)
            if (l)
                l->OnPause(this);
    }
}
