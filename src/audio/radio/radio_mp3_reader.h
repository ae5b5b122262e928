#pragma once
// The radio's MP3 stream reader: decodes a file frame by frame and hands the voice planar
// 16-bit samples, one frame (at most 1152 samples per channel) a read. It also serves as
// the test of whether a file plays at all (Open, IsDecodableMp3).
//
// The file is read in chunks of at most 16384 bytes through a 32768-byte input buffer; the
// decoder library stays behind this reader (its state is an opaque record of the .cpp).

#include "audio/implementation/ka_audio_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

class FileDirectAccess;

class RadioMp3Reader final : public kaAudioStreamReader {
public:
    static constexpr uint32_t kInputSize = 32768;
    static constexpr uint32_t kReadChunk = 16384;
    static constexpr int32_t kChannelStride = 1152;
    static constexpr int32_t kFrameSamples = 2304;   // the largest decoded frame, interleaved
    static constexpr int32_t kSeekSynthesis = 4608;  // frames this close before a target are decoded

    // The file stays the caller's; it must outlive the reader.
    explicit RadioMp3Reader(FileDirectAccess* file);
    ~RadioMp3Reader() override;
    RadioMp3Reader(const RadioMp3Reader&) = delete;
    RadioMp3Reader& operator=(const RadioMp3Reader&) = delete;

    // False until a frame was decoded; no length, loop points or markers (a radio track
    // simply plays to its end).
    bool GetInfo(AudioStreamInfo& info) override;
    const int16_t* Read(int32_t& frames) override;
    // The start of the frame that holds `frame` (or the end); the next Read gives that frame.
    int32_t Seek(int32_t frame) override;
    int32_t GetMarker(int32_t) override { return 0; }

    // The samples per channel of the next frame (0 at the end or when no frame is found);
    // skipping only measures the frame.
    int32_t DecodeFrame(bool skipOutput);
    // The probe: true when a first frame decodes; the reader is then rewound to the start.
    bool Open();

    int32_t GetChannels() const { return channels; }
    int32_t GetRate() const { return rate; }

private:
    struct Decoder;
    void ResetDecoder();

    FileDirectAccess* file;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<uint8_t[]> input;
    uint32_t valid = 0;
    int16_t frame[kFrameSamples] = {};
    std::vector<int16_t> output;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t pending = 0;
    bool endOfFile = false;
};

// Opens the file from disk, probes it and closes it.
bool IsDecodableMp3(const char* path);
