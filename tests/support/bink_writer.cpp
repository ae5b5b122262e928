#include "support/bink_writer.h"

#include "support/byte_writer.h"

namespace testsupport {

std::vector<uint8_t> BuildBinkFile(const BinkFileSpec& spec)
{
    // One frame: per track a size word and its packet (the decoded byte count, then zero
    // bits), then the picture.
    const uint32_t samplesPerFrame = spec.sampleRate * spec.rateDenominator / spec.rateNumerator;
    const uint32_t audioPacket = 4 + 64;
    const uint32_t frameSize = spec.audioTracks * (4 + audioPacket) + spec.pictureBytes;
    const uint32_t headerSize = 44 + spec.audioTracks * (4 + 4 + 4) + 4 * spec.frames;

    ByteWriter w;
    const uint32_t total = headerSize + frameSize * spec.frames;
    w.Text("BIKi");
    w.U32LE(total - 8);
    w.U32LE(spec.frames);
    w.U32LE(frameSize); // the largest frame
    w.U32LE(spec.frames);
    w.U32LE(spec.width);
    w.U32LE(spec.height);
    w.U32LE(spec.rateNumerator);
    w.U32LE(spec.rateDenominator);
    w.U32LE(0); // video flags: no alpha
    w.U32LE(spec.audioTracks);
    for (uint32_t t = 0; t < spec.audioTracks; ++t)
        w.U32LE(samplesPerFrame * 2 * (spec.stereo ? 2 : 1)); // largest decoded packet
    for (uint32_t t = 0; t < spec.audioTracks; ++t) {
        w.U16LE(spec.sampleRate);
        w.U16LE(uint16_t(0x4000 | (spec.stereo ? 0x2000 : 0))); // 16-bit, RDFT
    }
    for (uint32_t t = 0; t < spec.audioTracks; ++t)
        w.U32LE(t); // track id
    for (uint32_t k = 0; k < spec.frames; ++k)
        w.U32LE((headerSize + k * frameSize) | (k == 0 ? 1u : 0u)); // the first frame is a key frame
    for (uint32_t k = 0; k < spec.frames; ++k) {
        for (uint32_t t = 0; t < spec.audioTracks; ++t) {
            w.U32LE(audioPacket);
            w.U32LE(samplesPerFrame * 2 * (spec.stereo ? 2 : 1));
            for (uint32_t i = 0; i < audioPacket - 4; ++i)
                w.U8(0);
        }
        for (uint32_t i = 0; i < spec.pictureBytes; ++i)
            w.U8(0xFF);
    }
    return w.bytes;
}

} // namespace testsupport
