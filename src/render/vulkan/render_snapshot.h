#pragma once
// Render-target snapshots written by the debug tools: ".raw" files (texels as stored) and
// ".tga" files for BGRA8 targets, in the working directory.
//
// Names come from debug panels and tools; they are reduced to plain file names so that a
// snapshot is never written outside the working directory.

#include <cstddef>
#include <cstdint>
#include <string>

// The name with every path separator replaced by '_'; "snapshot" for an empty name or one
// that is only dots.
std::string MakeSnapshotFileName(const char* name);
// name_WxH_format.raw
std::string MakeRawSnapshotPath(const char* name, uint32_t width, uint32_t height, uint32_t vkFormat);
// The 18-byte header of an uncompressed 32-bit top-left-origin TGA.
void BuildTgaHeader(uint8_t header[18], uint32_t width, uint32_t height);
// Writes header (may be null) and data to path; false when it cannot be opened or written.
bool WriteSnapshotFile(const std::string& path, const uint8_t* header, size_t headerSize, const void* data,
                       size_t size);
