/*
 * Builds the file names and the TGA header for debug image dumps and writes header and texels to
 * disk in one call. The path builder runs its name through the same clean-up as the plain name
 * function.
 */
#include "render/vulkan/render_snapshot.h"

#include <cstring>
#include <fstream>

std::string MakeSnapshotFileName(const char* name)
{
    std::string out = name ? name : "";
    for (char& c : out)
        if (c == '/' || c == '\\')
            c = '_';
    // Also true for an empty string, so "" and ".." both become "snapshot".
    if (out.find_first_not_of('.') == std::string::npos)
        return "snapshot";
    return out;
}

std::string MakeRawSnapshotPath(const char* name, uint32_t width, uint32_t height, uint32_t vkFormat)
{
    return MakeSnapshotFileName(name) + "_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
           std::to_string(vkFormat) + ".raw";
}

void BuildTgaHeader(uint8_t header[18], uint32_t width, uint32_t height)
{
    std::memset(header, 0, 18);
    header[2] = 2;
    // Sizes are stored low byte first: width 1920 (0x780) gives 0x80, then 0x07.
    header[12] = uint8_t(width);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height);
    header[15] = uint8_t(height >> 8);
    header[16] = 32;
    // 0x20 puts the origin at the top left; the low 8 means eight alpha bits.
    header[17] = 0x28;
}

bool WriteSnapshotFile(const std::string& path, const uint8_t* header, size_t headerSize, const void* data,
                       size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    if (header)
        out.write(reinterpret_cast<const char*>(header), std::streamsize(headerSize));
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}
