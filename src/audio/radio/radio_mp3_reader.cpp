// The MP3 reader over libmpg123 in feed mode: the reader keeps its own input buffer and
// file reads, and hands the decoder what it read; frames are parsed one at a time and
// synthesised only when their samples are wanted.
#include "audio/radio/radio_mp3_reader.h"

#include "filesystem/file_direct_access.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

struct RadioMp3Reader::Decoder {
    mpg123_handle* handle = nullptr;
    bool open = false;
};

namespace {

mpg123_handle* NewRadioDecoderHandle()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle)
        return nullptr;
    // Planar 16-bit output at the file's own rate and channels; every sample of every frame
    // (no gapless trimming); junk before a frame is searched for at most one input buffer.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(handle, MPG123_RESYNC_LIMIT, long(RadioMp3Reader::kInputSize), 0.0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    return handle;
}

} // namespace

RadioMp3Reader::RadioMp3Reader(FileDirectAccess* file)
    : file(file), decoder(std::make_unique<Decoder>()), input(std::make_unique<uint8_t[]>(kInputSize))
{
    decoder->handle = NewRadioDecoderHandle();
    ResetDecoder();
}

RadioMp3Reader::~RadioMp3Reader()
{
    if (decoder->handle) {
        if (decoder->open)
            mpg123_close(decoder->handle);
        mpg123_delete(decoder->handle);
    }
}

void RadioMp3Reader::ResetDecoder()
{
    // Clearing the decoder's header: the feed starts again, as for a new stream.
    if (!decoder->handle)
        return;
    if (decoder->open)
        mpg123_close(decoder->handle);
    decoder->open = mpg123_open_feed(decoder->handle) == MPG123_OK;
}

int32_t RadioMp3Reader::DecodeFrame(bool skipOutput)
{
    if (!decoder->open)
        return 0;
    mpg123_handle* h = decoder->handle;
    for (;;) {
        // The decoder takes every valid byte at once: they count as consumed.
        if (valid > 0) {
            if (mpg123_feed(h, input.get(), valid) != MPG123_OK)
                return 0;
            valid = 0;
        }
        const int result = mpg123_framebyframe_next(h);
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
            long frameRate = 0;
            int frameChannels = 0;
            int encoding = 0;
            if (mpg123_getformat(h, &frameRate, &frameChannels, &encoding) != MPG123_OK || frameChannels < 1 ||
                frameChannels > 2)
                return 0;
            int32_t samples = 0;
            if (skipOutput) {
                samples = int32_t(mpg123_spf(h));
            } else {
                off_t number = 0;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                if (mpg123_framebyframe_decode(h, &number, &audio, &bytes) != MPG123_OK)
                    return 0;
                bytes = std::min(bytes, sizeof frame);
                const size_t perFrame = size_t(frameChannels) * sizeof(int16_t);
                samples = int32_t(bytes / perFrame);
                if (audio)
                    std::memcpy(frame, audio, size_t(samples) * perFrame);
            }
            samples = std::min(samples, kChannelStride);
            if (samples > 0) {
                channels = frameChannels;
                rate = int32_t(frameRate);
                return samples;
            }
            continue; // a frame without samples: look at the next one
        }
        if (result != MPG123_NEED_MORE)
            return 0; // no frame within the resync limit, or a broken stream
        if (endOfFile)
            return 0;
        const uint32_t free = kInputSize - valid;
        if (free == 0)
            return 0;
        const uint32_t read = file ? file->ReadOpen(input.get() + valid, std::min(free, kReadChunk)) : 0;
        if (read == 0) {
            endOfFile = true;
            return 0;
        }
        valid += read;
    }
}

bool RadioMp3Reader::GetInfo(AudioStreamInfo& info)
{
    if (channels < 1 || rate < 1)
        return false;
    info = AudioStreamInfo{};
    info.channels = channels;
    info.channelStride = kChannelStride;
    info.rate = rate;
    info.totalFrames = 0;
    return true;
}

const int16_t* RadioMp3Reader::Read(int32_t& frames)
{
    int32_t count = pending;
    pending = 0;
    if (count == 0)
        count = DecodeFrame(false);
    if (count <= 0 || channels <= 0)
        return nullptr;
    const size_t needed = size_t(channels) * size_t(kChannelStride);
    if (output.size() < needed)
        output.resize(needed);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < count; ++j)
            output[size_t(c) * kChannelStride + size_t(j)] = frame[size_t(j) * size_t(channels) + size_t(c)];
    frames = count;
    return output.data();
}

int32_t RadioMp3Reader::Seek(int32_t target)
{
    valid = 0;
    endOfFile = false;
    pending = 0;
    ResetDecoder();
    if (file)
        file->Seek(0, false);
    if (target < 1)
        return 0;
    int32_t position = 0;
    for (;;) {
        const bool measureOnly = int64_t(position) < int64_t(target) - kSeekSynthesis;
        const int32_t samples = DecodeFrame(measureOnly);
        if (samples <= 0)
            return position;
        if (int64_t(target) < int64_t(position) + samples) {
            pending = samples;
            return position;
        }
        position += samples;
        if (position >= target)
            return position;
    }
}

bool RadioMp3Reader::Open()
{
    if (DecodeFrame(false) <= 0)
        return false;
    Seek(0);
    return true;
}

bool IsDecodableMp3(const char* path)
{
    FileDirectAccess file;
    if (!file.Open(path, true, false))
        return false;
    bool decodable = false;
    {
        RadioMp3Reader reader(&file);
        decodable = reader.Open();
    }
    file.Close();
    return decodable;
}
