/*
 * Fills in the plane layout for a movie size and creates decoders, from the installed factory if
 * there is one and through FFmpeg otherwise.
 */
#include "movie/movie_decoder.h"

namespace {

MovieDecoderFactory& DecoderFactory()
{
    // Being local, the factory is constructed on first use, so it can be set even during static
    // initialisation.
    static MovieDecoderFactory factory;
    return factory;
}

} // namespace

MovieFrameBuffers MovieFrameBuffers::ForSize(uint32_t width, uint32_t height, uint32_t frames, bool alpha)
{
    MovieFrameBuffers record;
    record.frameCount = frames;
    record.width = width;
    record.height = height;
    record.chromaWidth = width / 2;
    record.chromaHeight = height / 2;
    // A 1280 x 720 movie gets 640 x 360 chroma planes; odd sizes round down.
    const uint32_t sizes[4][2] = {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}, {width, height}};
    for (uint32_t p = 0; p < 4; ++p) {
        record.planes[p].width = sizes[p][0];
        record.planes[p].height = sizes[p][1];
        record.planes[p].pitch = sizes[p][0];
    }
    record.planeCount = alpha ? 4 : 3;
    return record;
}

void SetMovieDecoderFactory(MovieDecoderFactory factory)
{
    DecoderFactory() = std::move(factory);
}

std::unique_ptr<MovieDecoder> CreateMovieDecoder()
{
    return DecoderFactory() ? DecoderFactory()() : CreateFFmpegMovieDecoder();
}
