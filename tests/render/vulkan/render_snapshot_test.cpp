/*
 * Pins how snapshot names are reduced to one path component, and how a TGA header and its texels
 * end up in one file.
 */
#include "render/vulkan/render_snapshot.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(RenderSnapshot, NamesArePlainFileNames)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // Each slash or backslash becomes an underscore and dots stay, while "..", empty and null fall
    // back to "snapshot".
    const Case cases[] = {
        {"shadow_map0", "shadow_map0"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/tmp/x", "_tmp_x"},
        {"a\\b", "a_b"},
        {"..", "snapshot"},
        {"", "snapshot"},
        {nullptr, "snapshot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeSnapshotFileName(c.name), c.file) << (c.name ? c.name : "null");
    EXPECT_EQ(MakeRawSnapshotPath("cap_bloom", 1280, 720, 97), "cap_bloom_1280x720_97.raw");
    EXPECT_EQ(MakeRawSnapshotPath("../cap", 2, 1, 44), ".._cap_2x1_44.raw");
}

TEST(RenderSnapshot, TgaHeaderAndFile)
{
    uint8_t h[18];
    BuildTgaHeader(h, 2048, 0x1234);
    // Sizes are little-endian, so 2048 (0x0800) is stored 00 08; 0x28 means 8 alpha bits and rows
    // from the top.
    const uint8_t expected[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x34, 0x12, 32, 0x28};
    EXPECT_EQ(std::memcmp(h, expected, 18), 0);
    testsupport::TempDir dir;
    const uint8_t texels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(WriteSnapshotFile(dir / "shot.tga", h, 18, texels, 8));
    // 18 header bytes plus 8 texel bytes.
    EXPECT_EQ(dir.ReadFile("shot.tga").size(), 26u);
    EXPECT_FALSE(WriteSnapshotFile(dir / "missing/shot.raw", nullptr, 0, texels, 8));
}
