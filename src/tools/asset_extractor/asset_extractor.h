#pragma once
// The asset extraction: takes the six configuration files that the retail game executable
// carries packed out of it, and on request the Direct3D 9 bytecode of the retail shaders
// (six of them patched, see shader_reflection_patch.h) into per-group shader tables. The game
// runs it at start-up when a configuration file is missing; ruvane_assetextractor runs it by
// hand. The executable is never changed, and its headers are not read: an address of the
// retail image maps to the file offset address - 0x400000.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ShaderDescriptor;

constexpr uint64_t kRetailImageBase = 0x400000;

// A configuration file packed into the retail executable.
struct PackedConfigFile {
    uint32_t address;
    uint32_t size;
    const char* name;
};

// In the order they are checked and extracted.
extern const PackedConfigFile kPackedConfigFiles[6];

// The shaders that receive the tangent-space reflection patch, by retail bytecode address.
extern const uint32_t kReflectionVertexShaders[4];
extern const uint32_t kReflectionPixelShaders[2];

struct AssetExtractionParams {
    const char* pExecutablePath = nullptr;
    const char* pOutputPath = nullptr;
    bool bOverwrite = false;
    bool bExtractShaders = false;
    // The shader rows to extract (address = source offset, kind = stage, group = family), the
    // rows of one group contiguous; null: the built-in descriptor table.
    const std::vector<ShaderDescriptor>* pShaderRows = nullptr;
};

struct AssetExtractionResult {
    bool bSuccess = false; // the executable was read and every file the run attempted was written
    uint32_t numShaderTables = 0;
    uint32_t numIniFiles = 0;
};

// What the shader half of a run shares with it.
struct AssetExtractionContext {
    std::string outputRoot;
    bool bOverwrite = false;
    bool bWriteFailed = false; // a file could not be written
};

// The table of the group being extracted, in the layout of the game's shader table.
struct ShaderTableBuilder {
    struct Record {
        uint64_t hashcode = 0;
        uint64_t offset = 0; // in the bytecode block
        uint64_t size = 0;
        uint64_t extra = ~0ull; // all ones: no extra data
    };
    std::vector<Record> records;
    std::vector<uint8_t> bytecode;
    std::vector<uint8_t> extra;

    void Add(uint64_t hashcode, const std::vector<uint8_t>& code);
    void Clear();
};

// True when something exists at folder + "/" + name for each of the six files, in any letter
// case (a folder counts); logs the first one that is missing.
bool HasExtractedAssets(const char* folder);

AssetExtractionResult ExtractAssets(const AssetExtractionParams& params);

// Creates the folder with its parents when nothing exists at path.
void EnsureDirectory(const std::string& path);
// root + "/ruvane_data/"
std::string GetDataFolder(const std::string& root);

// Writes the builder's table at path unless something exists there and overwrite is off.
// True when the whole table was written; a failed write leaves no file.
bool WriteShaderTable(bool overwrite, const ShaderTableBuilder& builder, const std::string& path);
// Writes the group's table (data folder + "d3d9/<group>.bin") when the builder holds records,
// counting it when written, and empties the builder.
void FlushShaderTable(AssetExtractionContext& context, const std::string& group, ShaderTableBuilder& builder,
                      uint32_t& tableCount);
// Extracts the rows' bytecode from the open executable, one table per group.
void ExtractShaders(AssetExtractionContext& context, FILE* executable, const std::vector<ShaderDescriptor>& rows,
                    uint32_t& tableCount);
// Patches the bytecode in place when the row names one of the six reflection shaders.
void PatchTangentSpaceReflection(const ShaderDescriptor& row, std::vector<uint8_t>& bytecode);

// The rows of each group lie together; otherwise false with the first group met twice.
bool ShaderGroupsAreContiguous(const std::vector<ShaderDescriptor>& rows, std::string* brokenGroup);
