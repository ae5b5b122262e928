/*
 * Builds small key tracks and chunk blocks in memory and checks the values read back from them.
 * The track tests begin with the search for the two keys around a time and the blend factor
 * between them, then sample vectors, four-float keys and quaternions. The last test covers the
 * working buffer size computed from a cinematic's data chunk, where a damaged or oversized block
 * must give 0. The tests share no state; each builds its own bytes.
 */
#include "game/cinematic/key_track.h"
#include "support/cinematic_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testsupport::WriteKeyTrack;

TEST(KeyTrack, FindsTheKeysAroundATime)
{
    struct Case {
        std::vector<float> times;
        float t;
        int32_t a, b;
        float f;
    } cases[] = {
        {{2.0f}, 5.0f, 0, 0, 0.0f},                  // one key
        {{1.0f, 2.0f, 3.0f}, 1.0f, 0, 0, 0.0f},      // at the first key
        {{1.0f, 2.0f, 3.0f}, -4.0f, 0, 0, 0.0f},     // before it
        {{1.0f, 2.0f, 3.0f}, 3.0f, 2, 2, 0.0f},      // at the last
        {{1.0f, 2.0f, 3.0f}, 9.0f, 2, 2, 0.0f},      // past it
        {{0, 1, 2, 3}, 1.5f, 1, 2, 0.5f},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 0.5f, 0, 1, 0.5f}, // the halving start comes down to key 1
        {{0, 1, 2, 3, 4, 5, 6, 7}, 6.25f, 6, 7, 0.25f},
        {{0, 1, 1, 3}, 1.0f, 2, 3, 0.0f},            // equal times: the later of them, factor 0
    };
    for (const Case& c : cases) {
        // Only the times matter to the search, so every key gets the same zero vector.
        std::vector<std::vector<float>> values(c.times.size(), std::vector<float>{0, 0, 0});
        const std::vector<uint8_t> track = WriteKeyTrack(c.times, values);
        // Starting from -1, which is never a valid index, makes an output left unwritten fail the
        // checks.
        int32_t a = -1, b = -1;
        EXPECT_FLOAT_EQ(KeyTrack::FindKeys(track.data(), c.t, a, b), c.f) << c.t;
        EXPECT_EQ(a, c.a) << c.t;
        EXPECT_EQ(b, c.b) << c.t;
    }
}

TEST(KeyTrack, SamplesVectorAndFourFloatTracks)
{
    const std::vector<uint8_t> vectors = WriteKeyTrack({0, 2}, {{0, 10, -4}, {4, 20, 4}});
    float out[3];
    // Time 0.5 between keys at 0 and 2 gives a factor of 0.25, so the second component is 10 +
    // 0.25 x 10 = 12.5.
    KeyTrack::SampleVector3(out, vectors.data(), 0.5f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 12.5f);
    EXPECT_FLOAT_EQ(out[2], -2.0f);

    const std::vector<uint8_t> fours = WriteKeyTrack({0, 1, 2}, {{7, 0, 0, 0}, {8, 2, 4, 6}, {9, 4, 8, 12}});
    float s = 0.0f;
    // The factor is 0.5 between keys 1 and 2. The last three floats are blended, for example (2 +
    // 4) / 2 = 3, while the first is returned separately.
    KeyTrack::SampleVector4(out, fours.data(), 1.5f, &s);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
    EXPECT_FLOAT_EQ(out[1], 6.0f);
    EXPECT_FLOAT_EQ(out[2], 9.0f);
    EXPECT_FLOAT_EQ(s, 8.0f); // key a's, not blended
    // The last argument is optional. Past the final key the sample holds that key's values.
    KeyTrack::SampleVector4(out, fours.data(), 5.0f);
    EXPECT_FLOAT_EQ(out[2], 12.0f);

    // With flag bit 0 the values begin at 8 + 2 x the even part of n.
    const std::vector<uint8_t> second = WriteKeyTrack({0, 1, 2, 3}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, 1);
    EXPECT_EQ(KeyTrack::ValueOffset(second.data()), 16u);
    // Three keys have an even part of 2, so the offset is 8 + 2 x 2 = 12, against 8 + 2 x 4 = 16
    // for four keys.
    const std::vector<uint8_t> odd = WriteKeyTrack({0, 1, 2}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 1);
    EXPECT_EQ(KeyTrack::ValueOffset(odd.data()), 12u);
}

TEST(KeyTrack, QuaternionsBlendSphericallyOrLinearlyWhenNearlyEqual)
{
    const float h = std::sqrt(0.5f);
    const std::vector<uint8_t> turn = WriteKeyTrack({0, 1}, {{0, 0, 0, 1}, {0, 0, h, h}});
    float q[4];
    KeyTrack::SampleQuaternion(q, turn.data(), 0.5f);
    // The second key is a quarter turn about z. Halfway is 45 degrees, and a quaternion stores
    // half the angle: pi / 8 = 0.3926991.
    EXPECT_NEAR(q[2], std::sin(0.3926991f), 1e-5f);
    EXPECT_NEAR(q[3], std::cos(0.3926991f), 1e-5f);

    // Dot product -1: a linear blend with the second negated.
    const std::vector<uint8_t> opposite = WriteKeyTrack({0, 1}, {{0, 0, 0, 1}, {0, 0, 0, -1}});
    KeyTrack::SampleQuaternion(q, opposite.data(), 0.25f);
    // Without the negation the result would be 0.75 - 0.25 = 0.5.
    EXPECT_FLOAT_EQ(q[3], 1.0f);
    EXPECT_FLOAT_EQ(q[0] + q[1] + q[2], 0.0f);

    // Not normalised afterwards: the linear blend of two unequal lengths keeps its length.
    const std::vector<uint8_t> same = WriteKeyTrack({0, 1}, {{0, 0, 0, 1}, {0, 0, 0, 3}});
    KeyTrack::SampleQuaternion(q, same.data(), 0.5f);
    EXPECT_FLOAT_EQ(q[3], 2.0f);
}

TEST(CinematicDataSize, SizesTheWorkingBufferFromTheFirstDataChunk)
{
    // Offsets are counted from the chunk's start, so the 8-byte header is subtracted. The third
    // word ends at payload byte 59, which makes 60 bytes the shortest payload that holds it.
    auto data = [](uint32_t a, uint32_t b, uint32_t c, size_t payload = 60) {
        std::vector<uint8_t> bytes(payload, 0);
        auto put = [&](size_t chunkOffset, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                if (chunkOffset - 8 + i < bytes.size())
                    bytes[chunkOffset - 8 + i] = uint8_t(v >> (8 * i));
        };
        put(32, a);
        put(20, b);
        put(64, c);
        return bytes;
    };
    constexpr uint32_t kData = 0x41544144, kRefs = 0x53464552;
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        // The expected sizes follow 256 + 32A + 64B + 64C, so 1, 2, 3 gives 256 + 32 + 128 + 192 =
        // 608. With A = 134217719 the sum is 4294967264; one more would reach 2^32 and must give
        // 0.
        uint32_t size;
    } cases[] = {
        {"A 1, B 2, C 3", testsupport::WriteCinChunks({{kData, data(1, 2, 3)}}), 608},
        {"after another chunk", testsupport::WriteCinChunks({{kRefs, {1, 2, 3}}, {kData, data(1, 2, 3)}}), 608},
        {"the first of two", testsupport::WriteCinChunks({{kData, data(0, 0, 1)}, {kData, data(1, 2, 3)}}), 320},
        {"no DATA chunk", testsupport::WriteCinChunks({{kRefs, data(1, 2, 3)}}), 0},
        {"largest that fits", testsupport::WriteCinChunks({{kData, data(134217719, 0, 0)}}), 4294967264u},
        // Sizes past 32 bits used to wrap into a small buffer.
        {"wraps to 256", testsupport::WriteCinChunks({{kData, data(0x08000000, 0, 0)}}), 0},
        {"every word at its top", testsupport::WriteCinChunks({{kData, data(~0u, ~0u, ~0u)}}), 0},
        // Reads stay inside the block.
        {"DATA too short for its words", testsupport::WriteCinChunks({{kData, data(1, 2, 3, 59)}}), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CinematicDataSize(c.block.data(), c.block.size()), c.size) << c.what;

    std::vector<uint8_t> cut = testsupport::WriteCinChunks({{kData, data(1, 2, 3)}});
    cut.resize(cut.size() - 1); // the chunk runs past the block
    EXPECT_EQ(CinematicDataSize(cut.data(), cut.size()), 0u);
    std::vector<uint8_t> header = testsupport::WriteCinChunks({{kRefs, {1, 2, 3, 4}}});
    header.insert(header.end(), {0x44, 0x41, 0x54, 0x41, 60}); // a DATA header cut after 5 bytes
    EXPECT_EQ(CinematicDataSize(header.data(), header.size()), 0u);
    // A null block gives 0 even when the size passed with it is not zero.
    EXPECT_EQ(CinematicDataSize(nullptr, 100), 0u);
}
