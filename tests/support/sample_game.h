#pragma once
// Writes a small game folder that holds what the program reads at start-up, built with
// the project's own fixture writers (never copies of retail files).

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// What the sample folder holds, for the tests that read it back.
inline constexpr const char* kSampleBootFile = "Config/SampleBoot.ini";   // in the boot data bank
inline constexpr const char* kSampleBootText = "# boot data of the sample game\n";
inline constexpr const char* kSamplePackFolder = "ruvane_data/mods/SamplePack";
inline constexpr const char* kSamplePackFile = "Sample/PackNote.txt";     // in the pack, below the resource root
inline constexpr const char* kSamplePackText = "served from the sample pack\n";
inline constexpr unsigned long long kSampleShaderHashcode = 0x5A3B1E0F00000001ull;

// The particle bank "FX/particles.bnk" holds a "PRT_DUST" system whose render record names
// this material (not in the bank).
inline constexpr unsigned long long kSampleParticleMaterial = 0x00000000005053A1ull;

// The seed pipeline library: pipelines of the shader pair that the packed sample shader
// table holds (the "Common" vertex and pixel shaders), for a first run to build.
inline constexpr const char* kSampleSeedLibrary = "ruvane_data/pso_library.bin";
inline constexpr unsigned long long kSampleVertexShader = 0xE7ECCEF60A121305ull;
inline constexpr unsigned long long kSamplePixelShader = 0x67749905253F9918ull;
inline constexpr unsigned kSampleSeedPipelineCount = 2;

// The made-up key the sample folder's database bank is enciphered with. ./run hands it to
// the program through RUVANE_DATA_BANK_KEY, read from kSampleKeyFile in the folder.
inline constexpr uint32_t kSampleDataBankKey[4] = {0x5A4D504Cu, 0x45204B45u, 0x59206E6Fu, 0x74207265u};
inline constexpr const char* kSampleKeyFile = "sample_data_bank_key.txt";

// Creates (or refreshes) the sample game folder at path. Returns false on a write error.
bool WriteSampleGameFolder(const std::string& path);

// Prepares an in-process start in a written sample folder: makes it the working folder and
// the home and documents folders, and hands the program its database key. False when the
// folder or its key file cannot be used.
bool EnterSampleGameFolder(const std::string& path);

// The command files of the sample folder: system, audio, game, physics, devices and replay
// files in the folder itself, effect, weather, radio and leaderboard files under EURO/BNK/.
bool WriteSampleCommandFiles(const std::string& path);

// Writes the seed pipeline library (kSampleSeedPipelineCount records) to file.
bool WriteSampleSeedLibrary(const std::string& file);

// "FX/radialblur.bnk": 2DB entries (type 15, subtype 3) "rblurmask", "rblurmaskmap" and, for a
// count of 3, a third mask; each a 4 x 4 white bitmap.
std::vector<uint8_t> WriteRadialBlurBank(uint32_t maskCount = 2);

} // namespace testsupport
