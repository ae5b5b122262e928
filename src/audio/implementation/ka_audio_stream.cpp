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
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

double StreamDefaultClock()
{
    return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency());
}

kaAudioStreamEntry::Clock gStreamClock = &StreamDefaultClock;

constexpr float kStreamGainEpsilon = 1.0f / 32768.0f;

// Frame k's gain: g0, plus k steps while the gain ramps.
template <bool kGainRamp>
float StreamGain(float g0, float gainStep, int32_t k)
{
    return kGainRamp ? g0 + float(k) * gainStep : g0;
}

// Adds the sample between v and s at the fraction of position e (15 bits), times g.
void StreamAddLerp(float& value, float v, float s, uint32_t e, float g)
{
    value += (v + float(e & 0x7FFFu) * (1.0f / 32768.0f) * (s - v)) * g;
}

#if defined(__SSE2__)
// The same for four frames from k on; the arithmetic is the scalar one, operation for
// operation, so both give the same bits.
template <bool kGainRamp>
__m128 StreamGain4(float g0, float gainStep, int32_t k)
{
    if (!kGainRamp)
        return _mm_set1_ps(g0);
    const __m128 lanes = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
    return _mm_add_ps(_mm_set1_ps(g0), _mm_mul_ps(lanes, _mm_set1_ps(gainStep)));
}

// The samples of four frames at positions `at` (15 fraction bits): *v the frame before each
// lane's own, *s the lane's own, each pair in one 32-bit load.
inline void StreamLoadPairs4(const int16_t* p, __m128i at, __m128* v, __m128* s)
{
    alignas(16) uint32_t frame[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(frame), _mm_srli_epi32(at, 15));
    int32_t pair[4];
    for (int32_t l = 0; l < 4; ++l)
        std::memcpy(&pair[l], p + frame[l] - 1, 4);
    const __m128i both = _mm_setr_epi32(pair[0], pair[1], pair[2], pair[3]);
    *v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(both, 16), 16));
    *s = _mm_cvtepi32_ps(_mm_srai_epi32(both, 16));
}

void StreamAddLerp4(float* values, __m128 v, __m128 s, __m128i at, __m128 g)
{
    const __m128 f =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(at, _mm_set1_epi32(0x7FFF))), _mm_set1_ps(1.0f / 32768.0f));
    _mm_storeu_ps(values, _mm_add_ps(_mm_loadu_ps(values), _mm_mul_ps(_mm_add_ps(v, _mm_mul_ps(f, _mm_sub_ps(s, v))), g)));
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVANE_STREAM_AVX2 1
// Eight frames at a time where the processor has AVX2 (asked once): a group of eight frames
// at a step of at most one source frame reads at most nine neighbouring samples, so two
// loads and a lane permute replace the eight separate reads. The arithmetic is
// StreamFineDirect's, operation for operation (no fused multiply-add), so the bits agree.
bool StreamHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The samples of eight frames at positions `at` (15 fraction bits), all within the nine
// source frames from f0 - 1 on: *v the frame before each lane's own, *s the lane's own.
__attribute__((target("avx2"))) inline void StreamLoadPairs8(const int16_t* p, __m256i at, uint32_t f0, __m256* v,
                                                            __m256* s)
{
    const __m256i offset = _mm256_sub_epi32(_mm256_srli_epi32(at, 15), _mm256_set1_epi32(int32_t(f0)));
    const __m256 before =
        _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + f0 - 1))));
    const __m256 own =
        _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + f0))));
    *v = _mm256_permutevar8x32_ps(before, offset);
    *s = _mm256_permutevar8x32_ps(own, offset);
}

// The lerp of eight frames' samples (*v before, *s own, f the fraction) times their gains,
// added into each target from frame j on.
__attribute__((target("avx2"))) inline void StreamAddLerp8(__m256 v, __m256 s, __m256 f, __m256 g, float* const* targets,
                                                          int32_t n, int32_t j)
{
    const __m256 term = _mm256_mul_ps(_mm256_add_ps(v, _mm256_mul_ps(f, _mm256_sub_ps(s, v))), g);
    if (n == 1) {
        float* o = targets[0] + j;
        _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), term));
        return;
    }
    const __m256 value = _mm256_add_ps(_mm256_setzero_ps(), term);
    for (int32_t t = 0; t < n; ++t) {
        float* o = targets[t] + j;
        _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), value));
    }
}

// From frame j on, while the group's samples lie at or before source frame `lastFrame`;
// returns the frame it stopped at.
template <bool kGainRamp>
__attribute__((target("avx2"))) int32_t StreamFineDirect8(const int16_t* p, uint32_t e0, uint32_t inc, float g0,
                                                         float gainStep, int32_t k0, int32_t count,
                                                         float* const* targets, int32_t n, int32_t j,
                                                         uint32_t lastFrame)
{
    const __m256i steps = _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(inc)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
    const __m256i fractionBits = _mm256_set1_epi32(0x7FFF);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; j + 8 <= count; j += 8) {
        const uint32_t first = e0 + uint32_t(j) * inc;
        const uint32_t f0 = first >> 15;
        if (f0 + 7 > lastFrame)
            break;
        const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(first)), steps);
        __m256 v, s;
        StreamLoadPairs8(p, at, f0, &v, &s);
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(at, fractionBits)), scale);
        __m256 g = _mm256_set1_ps(g0);
        if (kGainRamp)
            g = _mm256_add_ps(g, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k0 + j), lanes)),
                                               _mm256_set1_ps(gainStep)));
        StreamAddLerp8(v, s, f, g, targets, n, j);
    }
    return j;
}
// StreamFineRamp's frames from j on, eight at a time, read straight from the samples as
// StreamFineDirect8 reads them (a group's positions lie within eight source frames of its
// first one, since no step passes more than one), while the group's samples lie at or before
// source frame `lastFrame`; returns the frame it stopped at.
template <bool kGainRamp>
__attribute__((target("avx2"))) int32_t StreamFineRamp8(const int16_t* p, const uint32_t* positions, float g0,
                                                       float gainStep, int32_t k0, int32_t count, float* values,
                                                       int32_t j, uint32_t lastFrame)
{
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
    const __m256i fractionBits = _mm256_set1_epi32(0x7FFF);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; j + 8 <= count; j += 8) {
        const uint32_t f0 = positions[j] >> 15;
        if (f0 + 7 > lastFrame)
            break;
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(positions + j));
        __m256 v, s;
        StreamLoadPairs8(p, at, f0, &v, &s);
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(at, fractionBits)), scale);
        __m256 g = _mm256_set1_ps(g0);
        if (kGainRamp)
            g = _mm256_add_ps(g, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k0 + j), lanes)),
                                               _mm256_set1_ps(gainStep)));
        float* o = values + j;
        _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(_mm256_add_ps(v, _mm256_mul_ps(f, _mm256_sub_ps(s, v))), g)));
    }
    return j;
}
#endif

// Adds the values of a pass whose step ramps and stays within one source frame: frame j lies
// at positions[j] (15 fraction bits) between the sample of the frame before its own (`start` while it is still in
// the pass's first frame m0) and that of its own frame; its gain is that of frame k0 + j.
// Four frames at a time where the processor has SSE2, eight where it has AVX2, each with the
// scalar arithmetic, operation for operation.
template <bool kGainRamp>
void StreamFineRamp(const int16_t* p, float start, const uint32_t* positions, uint32_t m0, float g0, float gainStep,
                    int32_t k0, int32_t count, float* values)
{
    int32_t j = 0;
    // The positions rise: the frames still in the first source frame come first.
    for (; j < count && (positions[j] >> 15) == m0; ++j)
        StreamAddLerp(values[j], start, float(p[m0]), positions[j], StreamGain<kGainRamp>(g0, gainStep, k0 + j));
#if defined(RUVANE_STREAM_AVX2)
    if (count - j >= 16 && StreamHasAvx2())
        j = StreamFineRamp8<kGainRamp>(p, positions, g0, gainStep, k0, count, values, j, positions[count - 1] >> 15);
#endif
#if defined(__SSE2__)
    for (; j + 4 <= count; j += 4) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + j));
        __m128 v, s;
        StreamLoadPairs4(p, at, &v, &s);
        StreamAddLerp4(values + j, v, s, at, StreamGain4<kGainRamp>(g0, gainStep, k0 + j));
    }
#endif
    for (; j < count; ++j) {
        const uint32_t q = positions[j] >> 15;
        StreamAddLerp(values[j], float(p[q - 1]), float(p[q]), positions[j], StreamGain<kGainRamp>(g0, gainStep, k0 + j));
    }
}

// Adds the values of any other pass: frame j lies at positions[j], between the sample of
// source frame passed[j] (the frame the position last left) and that of its own frame; the
// first `lead` frames have not left a frame in this pass and start from `start` instead. When
// every step leaves a frame (kEveryStepLeaves), the frame left is that of the position before
// and `passed` is not read. Gains as above.
template <bool kGainRamp, bool kEveryStepLeaves>
void StreamCoarseValues(const int16_t* p, float start, const uint32_t* positions, const int32_t* passed,
                        int32_t lead, float g0, float gainStep, int32_t k0, int32_t count, float* values)
{
    int32_t j = 0;
    for (; j < lead && j < count; ++j)
        StreamAddLerp(values[j], start, float(p[positions[j] >> 15]), positions[j],
                      StreamGain<kGainRamp>(g0, gainStep, k0 + j));
#if defined(__SSE2__)
    // When every step leaves a frame, a frame's sample before is the sample of the frame
    // before it: the last lane of the previous group, then the group's own lanes.
    __m128 previousGroup = _mm_set1_ps(j > 0 && j < count ? float(p[positions[j - 1] >> 15]) : 0.0f);
    // The group's frame numbers k0 + j + lane, as floats: whole numbers below 2^24, so adding
    // four gives the same bits as converting the next group's numbers.
    __m128 frameNumbers = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k0 + j), _mm_setr_epi32(0, 1, 2, 3)));
    for (; j + 4 <= count; j += 4, frameNumbers = _mm_add_ps(frameNumbers, _mm_set1_ps(4.0f))) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + j));
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(at, 15));
        const __m128 s = _mm_cvtepi32_ps(_mm_setr_epi32(p[index[0]], p[index[1]], p[index[2]], p[index[3]]));
        __m128 v;
        if (kEveryStepLeaves) {
            const __m128 joined = _mm_shuffle_ps(previousGroup, s, _MM_SHUFFLE(0, 0, 3, 3));
            v = _mm_shuffle_ps(joined, s, _MM_SHUFFLE(2, 1, 2, 0));
            previousGroup = s;
        } else {
            const int32_t* from = passed + j;
            v = _mm_cvtepi32_ps(_mm_setr_epi32(p[from[0]], p[from[1]], p[from[2]], p[from[3]]));
        }
        const __m128 g = kGainRamp ? _mm_add_ps(_mm_set1_ps(g0), _mm_mul_ps(frameNumbers, _mm_set1_ps(gainStep)))
                                   : _mm_set1_ps(g0);
        StreamAddLerp4(values + j, v, s, at, g);
    }
#endif
    for (; j < count; ++j) {
        const int32_t from = kEveryStepLeaves ? int32_t(positions[j - 1] >> 15) : passed[j];
        StreamAddLerp(values[j], float(p[from]), float(p[positions[j] >> 15]), positions[j],
                      StreamGain<kGainRamp>(g0, gainStep, k0 + j));
    }
}

// The positions of a pass whose step never falls below zero: frame j + 1 lies at frame j's
// plus the upper bits of d + (j + 1) x stepStep. Fills `wanted` + 1 positions (room for
// kStreamPositionSlack more) and returns how many frames lie before `end`; the position after
// the last of them is then positions[count]. The same sums as one step at a time, four
// frames at once where the processor has SSE2.
constexpr int32_t kStreamPositionSlack = 4;

int32_t StreamRampPositions(uint32_t e0, int32_t d, int32_t stepStep, int32_t wanted, uint64_t end,
                            uint32_t* positions)
{
    int32_t j = 0;
    uint32_t e = e0;
#if defined(__SSE2__)
    __m128i steps = _mm_add_epi32(_mm_set1_epi32(d), _mm_setr_epi32(stepStep, 2 * stepStep, 3 * stepStep, 4 * stepStep));
    const __m128i stride = _mm_set1_epi32(4 * stepStep);
    // The position of the group's first frame, in every lane.
    __m128i base = _mm_set1_epi32(int32_t(e));
    for (; j <= wanted; j += 4) {
        // Each lane's increment, summed over the lanes up to it.
        __m128i sums = _mm_srai_epi32(steps, 11);
        sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 4));
        sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(positions + j), _mm_add_epi32(base, _mm_slli_si128(sums, 4)));
        base = _mm_add_epi32(base, _mm_shuffle_epi32(sums, 0xFF));
        steps = _mm_add_epi32(steps, stride);
    }
#endif
    for (; j <= wanted; ++j) {
        positions[j] = e;
        d += stepStep;
        e += uint32_t(d >> 11);
    }
    // The positions rise, so the frames before the end are a prefix.
    return int32_t(std::lower_bound(positions, positions + wanted, end,
                                    [](uint32_t position, uint64_t limit) { return position < limit; }) -
                   positions);
}

// Output channel k plays the values of the pass over `plane` that starts from `start`.
bool StreamSharesPlane(int32_t k, int32_t plane, float start, int32_t sources, const float* previous,
                       const bool* rendered)
{
    return !rendered[k] && k % sources == plane && previous[k] == start;
}

// Renders a pass channel by channel: fill(plane, start, target) adds to `target` the values
// of a source plane whose last block ended on `start`, and returns the sample the pass ends
// on. The values go straight into an output channel that no later one shares; output
// channels that read the same plane from the same state share one fill.
template <typename Fill>
void StreamRenderPlanes(const int16_t* chunk, int32_t stride, int32_t sources, int32_t outputs, float* previous,
                        float* out, int32_t frames, int32_t count, Fill&& fill)
{
    float values[kAudioBlockFrames];
    bool rendered[kaAudioStreamEntry::kMaxOutputChannels] = {};
    for (int32_t c = 0; c < outputs; ++c) {
        if (rendered[c])
            continue;
        const int32_t plane = c % sources;
        const float start = previous[c];
        int32_t sharers = 0;
        for (int32_t k = c; k < outputs; ++k)
            sharers += StreamSharesPlane(k, plane, start, sources, previous, rendered) ? 1 : 0;
        float* target = values;
        if (sharers == 1)
            target = out + size_t(c) * size_t(frames);
        else
            std::fill(values, values + count, 0.0f);
        const float last = fill(chunk + size_t(plane) * size_t(stride), start, target);
        for (int32_t k = c; k < outputs; ++k) {
            if (!StreamSharesPlane(k, plane, start, sources, previous, rendered))
                continue;
            float* o = out + size_t(k) * size_t(frames);
            if (o != target)
                for (int32_t j = 0; j < count; ++j)
                    o[j] += values[j];
            previous[k] = last;
            rendered[k] = true;
        }
    }
}

// The same as StreamRenderPlanes, with the fill writing to every output that shares a plane
// itself: fill(plane, start, targets, n) adds the pass's values to one target, or, to two or
// more, adds 0 + value to each (what summing through a zeroed buffer gives), and returns the
// sample the pass ends on.
template <typename Fill>
void StreamRenderShared(const int16_t* chunk, int32_t stride, int32_t sources, int32_t outputs, float* previous,
                        float* out, int32_t frames, Fill&& fill)
{
    bool rendered[kaAudioStreamEntry::kMaxOutputChannels] = {};
    for (int32_t c = 0; c < outputs; ++c) {
        if (rendered[c])
            continue;
        const int32_t plane = c % sources;
        const float start = previous[c];
        float* targets[kaAudioStreamEntry::kMaxOutputChannels];
        int32_t sharers[kaAudioStreamEntry::kMaxOutputChannels];
        int32_t n = 0;
        for (int32_t k = c; k < outputs; ++k)
            if (StreamSharesPlane(k, plane, start, sources, previous, rendered)) {
                targets[n] = out + size_t(k) * size_t(frames);
                sharers[n++] = k;
            }
        const float last = fill(chunk + size_t(plane) * size_t(stride), start, targets, n);
        for (int32_t i = 0; i < n; ++i) {
            previous[sharers[i]] = last;
            rendered[sharers[i]] = true;
        }
    }
}

// What StreamAddLerp adds.
inline float StreamLerpTerm(float v, float s, uint32_t e, float g)
{
    return (v + float(e & 0x7FFFu) * (1.0f / 32768.0f) * (s - v)) * g;
}

// One frame's value for StreamFineDirect's targets.
inline void StreamAddToTargets(float term, float* const* targets, int32_t n, int32_t j)
{
    if (n == 1) {
        targets[0][j] += term;
        return;
    }
    const float value = 0.0f + term;
    for (int32_t t = 0; t < n; ++t)
        targets[t][j] += value;
}


// The values of a pass at a constant step within one source frame, read straight from the
// samples: frame j lies at e0 + j x inc between the sample of the frame before its own
// (`start` while it is still in the pass's first frame m0) and that of its own frame. The
// arithmetic is that of StreamFineRamp, operation for operation.
template <bool kGainRamp>
void StreamFineDirect(const int16_t* p, float start, uint32_t e0, uint32_t inc, uint32_t m0, float g0,
                      float gainStep, int32_t k0, int32_t count, float* const* targets, int32_t n)
{
    int32_t j = 0;
    for (; j < count && ((e0 + uint32_t(j) * inc) >> 15) == m0; ++j) {
        const uint32_t e = e0 + uint32_t(j) * inc;
        StreamAddToTargets(StreamLerpTerm(start, float(p[m0]), e, StreamGain<kGainRamp>(g0, gainStep, k0 + j)),
                           targets, n, j);
    }
#if defined(RUVANE_STREAM_AVX2)
    if (count - j >= 16 && StreamHasAvx2())
        j = StreamFineDirect8<kGainRamp>(p, e0, inc, g0, gainStep, k0, count, targets, n, j,
                                         (e0 + uint32_t(count - 1) * inc) >> 15);
#endif
#if defined(__SSE2__)
    const __m128i steps = _mm_setr_epi32(0, int32_t(inc), int32_t(2 * inc), int32_t(3 * inc));
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128i fractionBits = _mm_set1_epi32(0x7FFF);
    const __m128i stride = _mm_set1_epi32(int32_t(4 * inc));
    // The positions of the group's frames, one group after the other.
    __m128i at = _mm_add_epi32(_mm_set1_epi32(int32_t(e0 + uint32_t(j) * inc)), steps);
    for (; j + 4 <= count; j += 4, at = _mm_add_epi32(at, stride)) {
        __m128 v, s;
        StreamLoadPairs4(p, at, &v, &s);
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(at, fractionBits)), scale);
        const __m128 term =
            _mm_mul_ps(_mm_add_ps(v, _mm_mul_ps(f, _mm_sub_ps(s, v))), StreamGain4<kGainRamp>(g0, gainStep, k0 + j));
        if (n == 1) {
            float* o = targets[0] + j;
            _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), term));
        } else {
            const __m128 value = _mm_add_ps(_mm_setzero_ps(), term);
            for (int32_t t = 0; t < n; ++t) {
                float* o = targets[t] + j;
                _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), value));
            }
        }
    }
#endif
    for (; j < count; ++j) {
        const uint32_t e = e0 + uint32_t(j) * inc;
        const uint32_t q = e >> 15;
        StreamAddToTargets(StreamLerpTerm(float(p[q - 1]), float(p[q]), e, StreamGain<kGainRamp>(g0, gainStep, k0 + j)),
                           targets, n, j);
    }
}

#if defined(RUVANE_STREAM_AVX2)
// A pass whose step ramps within one source frame, with its positions worked out eight at a
// time in the registers that read the samples instead of in a table first: frame j + 1 lies at
// frame j's position plus the upper bits of d0 + (j + 1) x stepStep, the sums of
// StreamRampPositions. The frames still in the first source frame m0 start from `start`; the
// pass ends after `wanted` frames or before the first position at or past `end`, and no group
// reads past the chunk's `available` frames. Adds to the targets as StreamFineDirect does and
// returns the frames rendered, the position and the step after them in *eOut and *dOut. The
// arithmetic is StreamFineRamp's, operation for operation.
template <bool kGainRamp>
__attribute__((target("avx2"))) int32_t StreamFineRampFused(const int16_t* p, float start, uint32_t e0, int32_t d0,
                                                           int32_t stepStep, int32_t wanted, uint32_t available,
                                                           float g0, float gainStep, int32_t k0,
                                                           float* const* targets, int32_t n, uint32_t* eOut,
                                                           int32_t* dOut)
{
    const uint64_t end = uint64_t(available) << 15;
    const uint32_t m0 = e0 >> 15;
    uint32_t e = e0;
    int32_t d = d0;
    int32_t j = 0;
    for (; j < wanted && e < end && (e >> 15) == m0; ++j) {
        StreamAddToTargets(StreamLerpTerm(start, float(p[m0]), e, StreamGain<kGainRamp>(g0, gainStep, k0 + j)),
                           targets, n, j);
        d += stepStep;
        e += uint32_t(d >> 11);
    }
    if (wanted - j >= 8) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
        const __m256i fractionBits = _mm256_set1_epi32(0x7FFF);
        // Lane l: the step that takes frame j + l to frame j + l + 1.
        __m256i steps = _mm256_add_epi32(
            _mm256_set1_epi32(d), _mm256_mullo_epi32(_mm256_set1_epi32(stepStep), _mm256_add_epi32(lanes, _mm256_set1_epi32(1))));
        const __m256i stride = _mm256_set1_epi32(8 * stepStep);
        // The group's frame numbers k0 + j + lane, as floats: whole numbers below 2^24, so adding
        // eight gives the same bits as converting the next group's numbers.
        __m256 frameNumbers = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k0 + j), lanes));
        for (; j + 8 <= wanted;
             j += 8, steps = _mm256_add_epi32(steps, stride), frameNumbers = _mm256_add_ps(frameNumbers, _mm256_set1_ps(8.0f))) {
            // No step passes more than one frame, so a group that starts eight frames before the
            // chunk's end reads within it and ends before `end`.
            const uint32_t f0 = e >> 15;
            if (f0 + 8 > available)
                break;
            // Each lane's increment, summed over the lanes up to it (the halves' sums, then the
            // low half's total carried into the high one); a frame's position is e plus the
            // increments of the lanes before it.
            const __m256i q = _mm256_srai_epi32(steps, 11);
            __m256i sums = _mm256_add_epi32(q, _mm256_slli_si256(q, 4));
            sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
            sums = _mm256_add_epi32(sums, _mm256_shuffle_epi32(_mm256_permute2x128_si256(sums, sums, 0x08), 0xFF));
            const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(e)), _mm256_sub_epi32(sums, q));
            __m256 v, s;
            StreamLoadPairs8(p, at, f0, &v, &s);
            const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(at, fractionBits)), scale);
            __m256 g = _mm256_set1_ps(g0);
            if (kGainRamp)
                g = _mm256_add_ps(g, _mm256_mul_ps(frameNumbers, _mm256_set1_ps(gainStep)));
            StreamAddLerp8(v, s, f, g, targets, n, j);
            e += uint32_t(_mm256_extract_epi32(sums, 7));
        }
        d = int32_t(int64_t(d0) + int64_t(j) * stepStep);
    }
    for (; j < wanted && e < end; ++j) {
        const uint32_t q = e >> 15;
        StreamAddToTargets(StreamLerpTerm(float(p[q - 1]), float(p[q]), e, StreamGain<kGainRamp>(g0, gainStep, k0 + j)),
                           targets, n, j);
        d += stepStep;
        e += uint32_t(d >> 11);
    }
    *eOut = e;
    *dOut = d;
    return j;
}
#endif

// Whether every step a pass of `wanted` frames takes, from d + stepStep to
// d + wanted x stepStep, moves the position forward by at most one source frame.
bool StreamStepsWithinOneFrame(int32_t d, int32_t stepStep, int32_t wanted)
{
    constexpr int64_t kLimit = (int64_t(0x8000) << 11) | 0x7FF;
    const int64_t firstStep = int64_t(d) + stepStep;
    const int64_t lastStep = int64_t(d) + int64_t(wanted) * stepStep;
    return firstStep >= 0 && firstStep <= kLimit && lastStep >= 0 && lastStep <= kLimit;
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
                                   float gainStart, float gainStep, int32_t stepStep)
{
    const int32_t sources = info.channels;
    if (!chunk || sources <= 0 || wanted <= 0)
        return 0;
    // Passes of at most a block, so that a pass's positions fit on the stack.
    int32_t done = 0;
    while (done < wanted) {
        const int32_t part = std::min(wanted - done, kAudioBlockFrames);
        const int32_t got =
            StreamStepsWithinOneFrame(currentStep, stepStep, part)
                ? RenderFine(part, offset + done, frames, out, outputs, gainStart, gainStep, stepStep)
                : RenderCoarse(part, offset + done, frames, out, outputs, gainStart, gainStep, stepStep);
        done += got;
        if (got < part)
            break;
    }
    return done;
}

// The resampler: frame j of the pass plays at a position of 15 fraction bits, between the
// sample the position last left and that of its own source frame, then the step grows by
// stepStep and the position by the step's upper bits. The positions and the frames they
// left come first, in one run of integer arithmetic; then each plane's values.
int32_t kaAudioStreamEntry::RenderCoarse(int32_t wanted, int32_t offset, int32_t frames, float* out,
                                         int32_t outputs, float gainStart, float gainStep, int32_t stepStep)
{
    const int32_t sources = info.channels;
    uint32_t positions[kAudioBlockFrames + kStreamPositionSlack];
    int32_t passed[kAudioBlockFrames];
    const uint32_t limit = uint32_t(std::max(available, 0));
    uint32_t e = fraction;
    int32_t d = currentStep;
    int32_t left = -1; // the source frame the position last left; -1: none in this pass
    int32_t lead = 0;
    int32_t count = 0;
    // A step of at least one source frame leaves a frame every time: only the positions are
    // needed then.
    const int64_t oneFrame = int64_t(0x8000) << 11;
    const bool everyStepLeaves =
        int64_t(d) + stepStep >= oneFrame && int64_t(d) + int64_t(wanted) * stepStep >= oneFrame;
    if (everyStepLeaves) {
        count = StreamRampPositions(e, d, stepStep, wanted, uint64_t(limit) << 15, positions);
        e = positions[count];
        d = int32_t(int64_t(d) + int64_t(count) * stepStep);
        lead = std::min(count, 1);
        left = count > 0 ? int32_t(positions[count - 1] >> 15) : -1;
    } else {
        while (count < wanted) {
            const uint32_t m = e >> 15;
            if (m >= limit)
                break;
            positions[count] = e;
            passed[count] = left;
            lead += left < 0 ? 1 : 0;
            ++count;
            d += stepStep;
            e += uint32_t(d >> 11);
            left = (e >> 15) > m ? int32_t(m) : left;
        }
    }
    const auto fill = gainStep != 0.0f ? (everyStepLeaves ? &StreamCoarseValues<true, true>
                                                            : &StreamCoarseValues<true, false>)
                                       : (everyStepLeaves ? &StreamCoarseValues<false, true>
                                                          : &StreamCoarseValues<false, false>);
    StreamRenderPlanes(chunk, info.channelStride, sources, outputs, previous, out + size_t(offset), frames, count,
                       [&](const int16_t* p, float start, float* target) {
                           fill(p, start, positions, passed, lead, gainStart, gainStep, offset, count, target);
                           return left >= 0 ? float(p[left]) : start;
                       });
    fraction = e;
    currentStep = d;
    return count;
}

// The same samples as the loop of Render when every step of the pass is at most one source
// frame: the sample before a frame's position is then the one just passed, so no frame waits
// for the previous one. The positions come first (a running sum while the step ramps), then
// the values, four at a time; output channels that read the same plane from the same state
// share one pass.
int32_t kaAudioStreamEntry::RenderFine(int32_t wanted, int32_t offset, int32_t frames, float* out, int32_t outputs,
                                       float gainStart, float gainStep, int32_t stepStep)
{
    const int32_t sources = info.channels;
    const uint32_t e0 = fraction;
    const uint32_t inc = uint32_t(currentStep) >> 11;
    const uint32_t m0 = e0 >> 15;
    // Frames before the position leaves the chunk.
    const uint64_t end = uint64_t(uint32_t(std::max(available, 0))) << 15;
#if defined(RUVANE_STREAM_AVX2)
    if (stepStep != 0 && StreamHasAvx2()) {
        const auto fused = gainStep != 0.0f ? &StreamFineRampFused<true> : &StreamFineRampFused<false>;
        int32_t count = 0;
        uint32_t e1 = e0;
        int32_t d1 = currentStep;
        StreamRenderShared(chunk, info.channelStride, sources, outputs, previous, out + size_t(offset), frames,
                           [&](const int16_t* p, float start, float* const* targets, int32_t n) {
                               count = fused(p, start, e0, currentStep, stepStep, wanted,
                                             uint32_t(std::max(available, 0)), gainStart, gainStep, offset, targets,
                                             n, &e1, &d1);
                               const uint32_t m1 = e1 >> 15;
                               return m1 > m0 ? float(p[m1 - 1]) : start;
                           });
        fraction = e1;
        currentStep = d1;
        return count;
    }
#endif
    uint32_t positions[kAudioBlockFrames + kStreamPositionSlack];
    int32_t count = 0;
    uint32_t e1 = e0;
    if (stepStep == 0) {
        if (e0 < end)
            count = inc == 0 ? wanted : int32_t(std::min<uint64_t>(uint64_t(wanted), (end - e0 + inc - 1) / inc));
        e1 = uint32_t(uint64_t(e0) + uint64_t(count) * inc);
    } else {
        count = StreamRampPositions(e0, currentStep, stepStep, wanted, end, positions);
        e1 = positions[count];
        currentStep = int32_t(int64_t(currentStep) + int64_t(count) * stepStep);
    }
    const uint32_t m1 = e1 >> 15;

    if (stepStep == 0) {
        const auto direct = gainStep != 0.0f ? &StreamFineDirect<true> : &StreamFineDirect<false>;
        StreamRenderShared(chunk, info.channelStride, sources, outputs, previous, out + size_t(offset), frames,
                           [&](const int16_t* p, float start, float* const* targets, int32_t n) {
                               direct(p, start, e0, inc, m0, gainStart, gainStep, offset, count, targets, n);
                               return m1 > m0 ? float(p[m1 - 1]) : start;
                           });
        fraction = e1;
        return count;
    }

    // Until the position passes its first frame, the sample before it is the one the last
    // block ended on; after that it is the frame just passed, read from the samples.
    const auto fill = gainStep != 0.0f ? &StreamFineRamp<true> : &StreamFineRamp<false>;
    StreamRenderPlanes(chunk, info.channelStride, sources, outputs, previous, out + size_t(offset), frames, count,
                       [&](const int16_t* p, float start, float* target) {
                           fill(p, start, positions, m0, gainStart, gainStep, offset, count, target);
                           return m1 > m0 ? float(p[m1 - 1]) : start;
                       });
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
        // Frame k of the block plays at the gain it starts with plus k steps, so that a
        // ramp ends on its target however the block splits into passes.
        const float gainStart = currentGain;
        float gainStep = (targetGain - gainStart) / float(n);
        if (std::fabs(targetGain - gainStart) <= kStreamGainEpsilon)
            gainStep = 0.0f;
        const int32_t stepStep = (targetStep - currentStep) / n;
        int32_t done = 0;
        for (int32_t pass = 0; pass <= n; ++pass) {
            done += Render(n - done, done, n, request.buffer, outputs, gainStart, gainStep, stepStep);
            if (done >= n)
                break;
            if (!Advance() && state == kStopped)
                break;
        }
        if (gainStep != 0.0f)
            currentGain = done >= n ? targetGain : gainStart + float(done) * gainStep;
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
