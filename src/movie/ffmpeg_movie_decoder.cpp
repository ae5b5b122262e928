// The movie decoder over FFmpeg: any container FFmpeg probes (the retail movies go through
// its Bink demuxer and decoders). The first video stream is the picture, every audio stream
// a track. Pictures must decode to planar 4:2:0 with or without alpha; each decoded picture
// is copied into the registered set of its index, clipped to the record's plane sizes.
#include "movie/movie_decoder.h"

#include "core/logger.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

std::string FFmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's own messages (damaged packets and the like) go to the verbose log, not stderr.
void FFmpegLogLine(void* context, int level, const char* format, va_list arguments)
{
    // FFmpeg's levels grow with detail, so this keeps warnings and anything more severe.
    if (level > AV_LOG_WARNING)
        return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    LOG_DEBUG("FFmpeg: %s", line);
}

// A track beyond either limit keeps a chunk size of 0, which BinkAudioStream::Open refuses. Within
// both, rate * channels * 2 is at most 97920000 and fits 32 bits.
constexpr uint32_t kFFmpegMaxAudioRate = 192000;
constexpr uint32_t kFFmpegMaxAudioChannels = 255;

// One audio stream with its decoder and resampler. The struct has no destructor, so whoever drops
// a track must free both pointers first, as Close does.
struct FFmpegAudioTrack {
    int streamIndex = -1;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    MovieAudioTrackInfo info;
    std::vector<int16_t> pending; // what the packets read before the last picture decoded to
};

// Reads one file front to back, with video and audio packets mixed. Open sets up the decoders and
// the frame count; DecodeNextFrame then reads packets until a picture is out, and the audio
// packets met on the way are decoded into their track's pending samples. ReadAudio hands those out
// until the next frame is decoded. A non-null format context is what counts as open, and the
// FFmpeg objects are owned here and released by Close.
class FFmpegMovieDecoder final : public MovieDecoder {
public:
    ~FFmpegMovieDecoder() override { Close(); }

    bool Open(const char* path) override;
    void Close() override;
    bool IsOpen() const override { return format != nullptr; }
    const std::string& GetLastError() const override { return lastError; }

    MovieFrameBuffers GetFrameBufferInfo() const override { return info; }
    uint32_t GetFrameCount() const override { return info.frameCount; }
    float GetFrameRate() const override { return frameRate; }
    void RegisterFrameBuffers(const MovieFrameBuffers& buffers) override { registered = buffers; }
    int32_t DecodeNextFrame() override;

    uint32_t GetAudioTrackCount() const override { return uint32_t(tracks.size()); }
    MovieAudioTrackInfo GetAudioTrackInfo(uint32_t track) const override
    {
        return track < tracks.size() ? tracks[track].info : MovieAudioTrackInfo{};
    }
    uint32_t ReadAudio(uint32_t track, int16_t* destination, uint32_t capacity) override;

private:
    // Close leaves lastError alone, so the text can still be asked for after the failure.
    bool Fail(const std::string& text)
    {
        lastError = text;
        Close();
        return false;
    }
    bool OpenStreams(const char* path);
    uint32_t CountVideoPackets();
    bool OpenAudioTrack(int streamIndex);
    void DecodeAudio(FFmpegAudioTrack& track, const AVPacket* packet);
    // The next picture into `picture`: 1 decoded, 0 undecodable, -1 at the end of the file.
    int ReceivePicture();
    void CopyPicture(uint32_t set);
    // The audio behind the last picture belongs to the last frame.
    void DrainAudio();
    void KeepLastPicture(uint32_t set);

    std::string path;
    std::string lastError;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    int videoStream = -1;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    std::vector<FFmpegAudioTrack> tracks;
    MovieFrameBuffers info;
    MovieFrameBuffers registered;
    float frameRate = 0.0f;
    // Frames handed out so far, undecodable ones included; also the index of the next frame.
    uint32_t decoded = 0;
    // Set once the file has ended and the video decoder was told to give out what it still holds.
    bool flushing = false;
    bool damageReported = false;
};

// Opens the container and its video decoder. Open calls it a second time after counting packets,
// so it must leave format and video ready for a fresh start at the beginning of the file. On
// failure everything is already closed through Fail.
bool FFmpegMovieDecoder::OpenStreams(const char* file)
{
    int code = avformat_open_input(&format, file, nullptr, nullptr);
    if (code < 0) {
        format = nullptr;
        return Fail(FFmpegErrorText(code));
    }
    code = avformat_find_stream_info(format, nullptr);
    if (code < 0)
        return Fail(FFmpegErrorText(code));
    // Serves as the test whether there is a video stream; the loop below picks the index. With
    // video in streams 0 and 2, stream 0 is used even if 2 ranks best.
    videoStream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoStream < 0)
        return Fail("no video stream");
    // The first video stream, whatever FFmpeg ranks best.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoStream = int(i);
            break;
        }
    const AVCodecParameters* parameters = format->streams[videoStream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return Fail("no decoder for the video stream");
    video = avcodec_alloc_context3(codec);
    if (!video || avcodec_parameters_to_context(video, parameters) < 0)
        return Fail("cannot set up the video decoder");
    // One thread avoids the delay of several frames that frame threading adds, which would also
    // shift the sound gathered along with a picture.
    video->thread_count = 1;
    code = avcodec_open2(video, codec, nullptr);
    if (code < 0)
        return Fail(FFmpegErrorText(code));
    return true;
}

// Counts the video packets by reading the file to its end without decoding. The read position is
// then used up, so the caller has to reopen the file before playing.
uint32_t FFmpegMovieDecoder::CountVideoPackets()
{
    uint32_t count = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoStream)
            ++count;
        av_packet_unref(packet);
    }
    return count;
}

// Adds a track for the stream even when it cannot be decoded, so that track numbers follow the
// order of the audio streams in the file. Such a track has all-zero info and no decoder.
bool FFmpegMovieDecoder::OpenAudioTrack(int streamIndex)
{
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    FFmpegAudioTrack track;
    track.streamIndex = streamIndex;
    track.info.sampleRate = parameters->sample_rate > 0 ? uint32_t(parameters->sample_rate) : 0;
    track.info.channels = parameters->ch_layout.nb_channels > 0 ? uint32_t(parameters->ch_layout.nb_channels) : 0;
    // One second of decoded audio a chunk; a rate or channel count no sound has (a damaged
    // header) gets no buffer rather than an allocation the file chose.
    if (track.info.sampleRate <= kFFmpegMaxAudioRate && track.info.channels <= kFFmpegMaxAudioChannels)
        track.info.chunkBytes = track.info.sampleRate * track.info.channels * 2;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec) {
        track.codec = avcodec_alloc_context3(codec);
        // avcodec_free_context also nulls the pointer, so every failure here ends in the test for
        // a missing decoder below.
        if (track.codec && (avcodec_parameters_to_context(track.codec, parameters) < 0 ||
                            avcodec_open2(track.codec, codec, nullptr) < 0))
            avcodec_free_context(&track.codec);
    }
    if (!track.codec)
        track.info = {}; // an undecodable track is unusable
    tracks.push_back(std::move(track));
    return true;
}

// Closes what was open, then checks the picture format and size before the frame buffers are
// described. Each failure after that leaves the decoder closed with the reason in lastError,
// except that an unusable audio track does not fail the movie.
bool FFmpegMovieDecoder::Open(const char* file)
{
    Close();
    // FFmpeg has one log callback for the whole process, so it is set once, at the first Open.
    static const bool logRouted = [] {
        av_log_set_callback(&FFmpegLogLine);
        return true;
    }();
    (void)logRouted;
    lastError.clear();
    if (!file)
        return Fail("no path");
    path = file;
    packet = av_packet_alloc();
    picture = av_frame_alloc();
    sound = av_frame_alloc();
    if (!packet || !picture || !sound)
        return Fail("out of memory");
    if (!OpenStreams(file))
        return false;
    // Decides whether the frame buffers get an alpha plane; all other formats are refused because
    // CopyPicture copies planes without converting them.
    const bool alpha = video->pix_fmt == AV_PIX_FMT_YUVA420P;
    if (video->pix_fmt != AV_PIX_FMT_YUV420P && !alpha)
        return Fail(std::string("unsupported picture format ") +
                    (av_get_pix_fmt_name(video->pix_fmt) ? av_get_pix_fmt_name(video->pix_fmt) : "none"));
    if (video->width <= 0 || video->height <= 0 || video->width > 16384 || video->height > 16384)
        return Fail("unusable picture size");
    const AVStream* stream = format->streams[videoStream];
    AVRational rate = stream->avg_frame_rate;
    // The average rate is preferred, and the stream's base rate stands in when it is unknown.
    // 30000/1001 gives about 29.97; with neither usable the rate is 0.
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    frameRate = rate.num > 0 && rate.den > 0 ? float(double(rate.num) / double(rate.den)) : 0.0f;
    // FFmpeg reports 0 when the count is unknown. The upper bound keeps frame indices within
    // int32_t.
    uint32_t frames = stream->nb_frames > 0 && stream->nb_frames <= INT32_MAX ? uint32_t(stream->nb_frames) : 0;
    if (frames == 0) {
        // A container without a frame count: count the pictures, then start again.
        frames = CountVideoPackets();
        // Just the two objects that OpenStreams creates are released; the packet and the frames
        // stay, since decoding still needs them.
        avcodec_free_context(&video);
        avformat_close_input(&format);
        if (!OpenStreams(file))
            return false;
    }
    if (frames == 0)
        return Fail("the movie has no frames");
    info = MovieFrameBuffers::ForSize(uint32_t(video->width), uint32_t(video->height), frames, alpha);
    registered = info;
    // Comes after the possible reopening, so that the tracks are built from the format context
    // that stays open.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            OpenAudioTrack(int(i));
    for (FFmpegAudioTrack& track : tracks) {
        if (!track.codec)
            continue;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, int(track.info.channels));
        // Some streams give no channel layout; the default one for the channel count then serves
        // as input too.
        AVChannelLayout* in = track.codec->ch_layout.nb_channels > 0 ? &track.codec->ch_layout : &layout;
        // Rate and channel count stay as they are; the resampler is there to turn the decoder's
        // sample format into interleaved 16-bit samples.
        if (swr_alloc_set_opts2(&track.resampler, &layout, AV_SAMPLE_FMT_S16, int(track.info.sampleRate), in,
                                track.codec->sample_fmt, track.codec->sample_rate, 0, nullptr) < 0 ||
            swr_init(track.resampler) < 0) {
            // The track stays in the list with empty info, which keeps the numbers of the later
            // tracks.
            swr_free(&track.resampler);
            avcodec_free_context(&track.codec);
            track.info = {};
        }
        av_channel_layout_uninit(&layout);
    }
    decoded = 0;
    flushing = false;
    damageReported = false;
    return true;
}

// May run after a half-finished Open or twice in a row: FFmpeg's free functions accept null
// pointers and reset the ones they free. The path and lastError are kept.
void FFmpegMovieDecoder::Close()
{
    for (FFmpegAudioTrack& track : tracks) {
        swr_free(&track.resampler);
        avcodec_free_context(&track.codec);
    }
    tracks.clear();
    avcodec_free_context(&video);
    avformat_close_input(&format);
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    videoStream = -1;
    info = registered = MovieFrameBuffers{};
    frameRate = 0.0f;
    decoded = 0;
}

// Appends the samples of one packet to the track's pending list; a null packet makes the decoder
// give out what it still holds. A packet the decoder refuses adds nothing.
void FFmpegMovieDecoder::DecodeAudio(FFmpegAudioTrack& track, const AVPacket* data)
{
    if (!track.codec || !track.resampler || avcodec_send_packet(track.codec, data) < 0)
        return;
    while (avcodec_receive_frame(track.codec, sound) >= 0) {
        // An upper bound per channel, including samples the resampler still holds. For stereo with
        // room 1100 and 1024 made, the list grows by 2200 samples and is then cut back to 2048 new
        // ones.
        const int room = swr_get_out_samples(track.resampler, sound->nb_samples);
        if (room > 0) {
            const size_t at = track.pending.size();
            track.pending.resize(at + size_t(room) * track.info.channels);
            // Taken after the resize, which may have moved the samples.
            auto* out = reinterpret_cast<uint8_t*>(track.pending.data() + at);
            const int made = swr_convert(track.resampler, &out, room, const_cast<const uint8_t**>(sound->extended_data),
                                         sound->nb_samples);
            // A failed conversion is negative and counts as 0, so the list returns to its former
            // length.
            track.pending.resize(at + size_t(std::max(made, 0)) * track.info.channels);
        }
        av_frame_unref(sound);
    }
}

// Asks the decoder for a picture first and feeds it another packet when it wants more input, since
// one packet need not yield one picture at once.
int FFmpegMovieDecoder::ReceivePicture()
{
    for (;;) {
        const int got = avcodec_receive_frame(video, picture);
        if (got >= 0)
            return 1;
        if (got == AVERROR_EOF)
            return -1;
        // An error other than wanting input is a damaged frame; the caller counts it and goes on.
        if (got != AVERROR(EAGAIN))
            return 0;
        if (flushing)
            return -1;
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            flushing = true;
            // The null packet starts draining: the decoder gives out its remaining pictures and
            // then reports the end.
            avcodec_send_packet(video, nullptr);
            continue;
        }
        if (packet->stream_index == videoStream) {
            const int sent = avcodec_send_packet(video, packet);
            // The decoder keeps its own reference to the data, so the packet can be released
            // whether or not it was accepted.
            av_packet_unref(packet);
            // A packet the decoder refuses is a frame of its own: the last picture stays.
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return 0;
            continue;
        }
        // Sound lying between the video packets is collected for the frame being decoded; packets
        // of other streams are dropped.
        for (FFmpegAudioTrack& track : tracks)
            if (track.streamIndex == packet->stream_index)
                DecodeAudio(track, packet);
        av_packet_unref(packet);
    }
}

void FFmpegMovieDecoder::CopyPicture(uint32_t set)
{
    const uint32_t planes = std::min<uint32_t>(registered.planeCount, 4);
    for (uint32_t p = 0; p < planes; ++p) {
        const MoviePlane& plane = registered.planes[p];
        // A plane without registered memory is skipped, so decoding also works before buffers are
        // registered.
        uint8_t* target = plane.buffers[set];
        const uint8_t* source = picture->data[p];
        if (!target || !source)
            continue;
        // FFmpeg's chroma is one column (row) larger at odd sizes: the record's sizes bound it.
        const bool chroma = p == MovieFrameBuffers::kCb || p == MovieFrameBuffers::kCr;
        // A picture 101 wide has 51 chroma columns; where the record's plane is 50 wide, 50 are
        // copied.
        const uint32_t sourceWidth = chroma ? (uint32_t(picture->width) + 1) / 2 : uint32_t(picture->width);
        const uint32_t sourceHeight = chroma ? (uint32_t(picture->height) + 1) / 2 : uint32_t(picture->height);
        // The pitch is a bound as well, so that a row cannot run into the next one.
        const uint32_t width = std::min({sourceWidth, plane.width, plane.pitch});
        const uint32_t height = std::min(sourceHeight, plane.height);
        // Rows are copied one at a time because the source and target pitch may differ. The signed
        // offset also suits FFmpeg's line sizes, which may be negative.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(target + size_t(y) * plane.pitch, source + ptrdiff_t(y) * picture->linesize[p], width);
    }
}

// Copies the other set into this one: frame 7 goes to set 1, so the picture of frame 6 comes from
// set 0. Both sets must share the plane's pitch and height.
void FFmpegMovieDecoder::KeepLastPicture(uint32_t set)
{
    for (uint32_t p = 0; p < std::min<uint32_t>(registered.planeCount, 4); ++p) {
        const MoviePlane& plane = registered.planes[p];
        if (plane.buffers[set] && plane.buffers[set ^ 1u])
            std::memcpy(plane.buffers[set], plane.buffers[set ^ 1u], size_t(plane.pitch) * plane.height);
    }
}

// Reads the rest of the file for its sound and drops any video packets left. It then flushes the
// audio decoders, after which they take no more packets, so it belongs after the last frame. If
// the file has already ended, the flush alone remains.
void FFmpegMovieDecoder::DrainAudio()
{
    while (!flushing && av_read_frame(format, packet) >= 0) {
        for (FFmpegAudioTrack& track : tracks)
            if (track.streamIndex == packet->stream_index)
                DecodeAudio(track, packet);
        av_packet_unref(packet);
    }
    for (FFmpegAudioTrack& track : tracks)
        DecodeAudio(track, nullptr);
}

// Answers the index of the frame just handled, or -1 when the decoder is closed or all frames are
// out. A damaged frame still gets its index, so indices rise by one without gaps.
int32_t FFmpegMovieDecoder::DecodeNextFrame()
{
    if (!format || decoded >= info.frameCount)
        return -1;
    // The sound of the previous frame is discarded here, so ReadAudio has to be called between two
    // frames.
    for (FFmpegAudioTrack& track : tracks)
        track.pending.clear();
    const int32_t index = int32_t(decoded);
    const int got = ReceivePicture();
    if (got > 0) {
        CopyPicture(uint32_t(index) % 2);
        av_frame_unref(picture);
    } else {
        // Damage or a short file: the frame counts, so that playback keeps its pace, and
        // shows the last picture again.
        if (index > 0)
            KeepLastPicture(uint32_t(index) % 2);
        if (!damageReported) {
            damageReported = true;
            LOG_WARN("Movie '%s' has frames that do not decode; their pictures are skipped\n", path.c_str());
        }
    }
    ++decoded;
    // Frames stop at the count, so this is reached once per opened file.
    if (decoded == info.frameCount)
        DrainAudio();
    // Both records name the frame that comes next: after frame 0 they hold 1.
    registered.nextFrame = info.nextFrame = decoded;
    return index;
}

// Copies without consuming: a second call before the next frame gives the same bytes again, and
// whatever exceeds the capacity is not kept for later.
uint32_t FFmpegMovieDecoder::ReadAudio(uint32_t track, int16_t* destination, uint32_t capacity)
{
    if (track >= tracks.size() || !destination)
        return 0;
    const std::vector<int16_t>& pending = tracks[track].pending;
    // The capacity is rounded down to whole 16-bit samples: 5 bytes allow 4.
    const uint32_t bytes = uint32_t(std::min<size_t>(pending.size() * 2, capacity & ~1u));
    if (bytes > 0)
        std::memcpy(destination, pending.data(), bytes);
    return bytes;
}

} // namespace

// The decoder comes back closed; the caller owns it and has to call Open.
std::unique_ptr<MovieDecoder> CreateFFmpegMovieDecoder()
{
    return std::make_unique<FFmpegMovieDecoder>();
}
