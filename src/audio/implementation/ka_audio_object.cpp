/*
 * Links the nodes of the audio graph and renders a block by recursion. Gain and pitch multiply on
 * the way down; on the way back each node gets the list of buffers its inputs wrote and processes
 * them. Buffer nodes take their memory when attached and return it when detached, and mixers sum
 * the listed buffers into their own. Pull takes no lock, so its caller must hold the audio mutex,
 * as relinking during a pull would break the walk.
 */
#include "audio/implementation/ka_audio_object.h"

#include "audio/implementation/audio_memory.h"
#include "core/mutex.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RUVANE_AUDIO_BLOCK_AVX2 1
#endif

namespace {

#if defined(RUVANE_AUDIO_BLOCK_AVX2)
// The processor is asked once and the answer kept. The AVX2 functions below may run just when this
// is true, since they are compiled for AVX2 regardless of the rest of the program.
bool AudioBlockHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The frames up to the last multiple of eight; the caller sums the rest.
__attribute__((target("avx2"))) size_t AudioBlockAdd8(float* out, const float* in, size_t n)
{
    size_t k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_loadu_ps(in + k)));
    return k;
}

__attribute__((target("avx2"))) size_t AudioBlockAddScaled8(float* out, const float* in, float g, size_t n)
{
    const __m256 gain = _mm256_set1_ps(g);
    size_t k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps(out + k,
                         _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_mul_ps(gain, _mm256_loadu_ps(in + k))));
    return k;
}
#endif

} // namespace

void AudioBlockAdd(float* out, const float* in, size_t n)
{
    size_t k = 0;
#if defined(RUVANE_AUDIO_BLOCK_AVX2)
    if (n >= 8 && AudioBlockHasAvx2())
        k = AudioBlockAdd8(out, in, n);
#endif
    // Finishes what the vector loop left: for n = 20 it did 16 and this does 4. Without AVX2, k is
    // still 0 and this does them all.
    for (; k < n; ++k)
        out[k] += in[k];
}

void AudioBlockAddScaled(float* out, const float* in, float g, size_t n)
{
    size_t k = 0;
#if defined(RUVANE_AUDIO_BLOCK_AVX2)
    if (n >= 8 && AudioBlockHasAvx2())
        k = AudioBlockAddScaled8(out, in, g, n);
#endif
    for (; k < n; ++k)
        out[k] += g * in[k];
}

kaAudioObject::kaAudioObject(int32_t inputChannels, int32_t outputChannels)
    : inputChannels(inputChannels), outputChannels(outputChannels)
{
}

kaAudioObject::~kaAudioObject()
{
    RemoveAllInputs(this);
}

void kaAudioObject::SetDescription(const char* text)
{
    std::strncpy(description, text ? text : "", kDescriptionSize - 1);
    // strncpy writes no terminator when the text fills the space, so longer texts are cut to 31
    // characters here.
    description[kDescriptionSize - 1] = '\0';
}

void kaAudioObject::AddInput(kaAudioObject* parent, kaAudioObject* child)
{
    if (!parent || !child)
        return;
    MutexGuard guard(AudioMutex());
    AddInputHeld(parent, child);
}

// The child must be detached beforehand: its links are overwritten, not unhooked from an earlier
// list.
void kaAudioObject::AddInputHeld(kaAudioObject* parent, kaAudioObject* child)
{
    if (!parent || !child)
        return;
    child->parent = parent;
    child->previous = nullptr;
    child->next = parent->firstInput;
    if (parent->firstInput)
        parent->firstInput->previous = child;
    parent->firstInput = child;
    ++parent->inputCount;
    child->OnAttached(parent);
}

void kaAudioObject::Unlink(kaAudioObject* parent, kaAudioObject* child)
{
    // The hook runs while the links are still in place, so the child can still see its parent and
    // siblings.
    child->OnDetached(parent);
    if (child->previous)
        child->previous->next = child->next;
    else if (parent->firstInput == child)
        parent->firstInput = child->next;
    if (child->next)
        child->next->previous = child->previous;
    // Cleared links let the child be attached again, and make a later RemoveInput on it return
    // early.
    child->parent = child->previous = child->next = nullptr;
    --parent->inputCount;
}

void kaAudioObject::RemoveInput(kaAudioObject* parent, kaAudioObject* child)
{
    if (!parent || !child)
        return;
    MutexGuard guard(AudioMutex());
    // Tested under the lock; a child of another parent, or of none, is left alone.
    if (child->parent != parent)
        return;
    Unlink(parent, child);
}

void kaAudioObject::RemoveAllInputs(kaAudioObject* node)
{
    if (!node)
        return;
    MutexGuard guard(AudioMutex());
    RemoveAllInputsHeld(node);
}

void kaAudioObject::RemoveAllInputsHeld(kaAudioObject* node)
{
    if (!node)
        return;
    // Unlink moves firstInput on to the next child, so the loop ends with an empty list.
    while (node->firstInput)
        Unlink(node, node->firstInput);
}

float* kaAudioObject::Pull(const AudioRequest& request)
{
    // A copy, so that Prepare can redirect the buffer without changing the caller's request.
    AudioRequest r = request;
    AudioInputList list;
    if (Prepare(r) && !bypass) {
        // A volume of 0.5 under a gain of 0.8 gives 0.4. A muted node gets 0, yet its subtree is
        // still pulled.
        r.gain = (muted ? 0.0f : float(volume)) * r.gain;
        r.pitch = r.pitch * pitch;
        PullInputs(r, list);
        Process(r, list);
    }
    return r.buffer;
}

// Runs the steps of Pull on each child, but also collects the buffers. The request comes with this
// node's gain and pitch already multiplied in, and each child starts from a fresh copy, so
// siblings do not affect one another.
void kaAudioObject::PullInputs(const AudioRequest& request, AudioInputList& list)
{
    for (kaAudioObject* child = firstInput; child; child = child->next) {
        AudioRequest s = request;
        AudioInputList childList;
        childList.count = 0;
        if (child->Prepare(s) && !child->bypass) {
            s.gain = (child->muted ? 0.0f : float(child->volume)) * s.gain;
            s.pitch = s.pitch * child->pitch;
            child->PullInputs(s, childList);
            child->Process(s, childList);
        }
        // A muted child has been processed with gain 0, but its buffer is not offered to this
        // node.
        if (child->muted)
            continue;
        // Children without a buffer of their own all hand back the one they were given; listed
        // twice, it would be summed twice by a mixer.
        bool listed = false;
        for (uint32_t i = 0; i < list.count && !listed; ++i)
            listed = list.buffers[i] == s.buffer;
        if (!listed && list.count < kAudioMaxInputBuffers)
            list.buffers[list.count++] = s.buffer;
    }
}

kaAudioBuffer::kaAudioBuffer(int32_t channels) : kaAudioObject(channels, channels) {}

kaAudioBuffer::~kaAudioBuffer()
{
    AudioMemFree(memory);
    memory = nullptr;
}

void kaAudioBuffer::OnAttached(kaAudioObject* parent)
{
    AudioMemFree(memory);
    // Sized for the longest block, so shorter ones fit too: stereo takes 2 x 1024 x 4 = 8192
    // bytes.
    memory = static_cast<float*>(AudioMemAlloc(uint32_t(inputChannels) * kAudioBlockFrames * sizeof(float)));
}

void kaAudioBuffer::OnDetached(kaAudioObject* parent)
{
    AudioMemFree(memory);
    memory = nullptr;
}

bool kaAudioBuffer::Prepare(AudioRequest& request)
{
    // Just the part this block uses is cleared: 512 stereo frames are 4096 bytes. Inputs add to
    // the buffer, so old samples would otherwise be heard again.
    if (memory && request.frames > 0)
        std::memset(memory, 0, sizeof(float) * size_t(inputChannels) * size_t(request.frames));
    // Replaces the parent's buffer even when memory is null, so the subtree does not write into
    // the parent's by mistake.
    request.buffer = memory;
    return true;
}

kaAudioMixer::kaAudioMixer(int32_t channels) : kaAudioObject(channels, channels) {}

// Inputs should bring buffers of their own, as a kaAudioBuffer does: one that wrote into the
// request's buffer would have it added to itself and doubled.
void kaAudioMixer::Process(const AudioRequest& request, const AudioInputList& inputs)
{
    if (!request.buffer)
        return;
    const int32_t n = request.frames;
    for (uint32_t b = 0; b < inputs.count; ++b) {
        const float* in = inputs.buffers[b];
        // A buffer node that got no memory is listed with a null buffer.
        if (!in)
            continue;
        for (int32_t c = 0; c < outputChannels; ++c)
            AudioBlockAdd(request.buffer + size_t(c) * size_t(n), in + size_t(c) * size_t(n), size_t(std::max(n, 0)));
    }
}
