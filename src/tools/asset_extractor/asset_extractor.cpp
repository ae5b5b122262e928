/*
 * Copies packed configuration files and shader bytecode out of a game executable into files below
 * an output folder. ExtractAssets drives a run: it makes the folders, opens the executable, hands
 * shader rows to ExtractShaders when asked, then unpacks the configuration files. Shader code
 * collects in one ShaderTableBuilder, which is written and emptied at each change of group, so the
 * rows of a group must lie together. Write failures in the shader half reach the result through
 * the context's bWriteFailed flag, those of the configuration half through a local one.
 */
#include "tools/asset_extractor/asset_extractor.h"

#include "core/logger.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "render/shaders/shader_descriptor_table.h"
#include "tools/asset_extractor/shader_reflection_patch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

// Addresses are image addresses, so SystemPC.ini at 0xF9C460 is read from file offset 0xB9C460.
// Unpacking keeps the length, so size is both the bytes read and the bytes written.
const PackedConfigFile kPackedConfigFiles[6] = {
    {0xF9C460, 855, "SystemPC.ini"}, {0xF9C7B8, 5291, "ZeruDU.ini"}, {0xF9DC68, 5445, "DevicesPC.ini"},
    {0xF9F1B0, 4709, "Audio.ini"},   {0xFA0418, 1031, "Replay.ini"}, {0xFA0820, 3582, "Physics.ini"},
};

const uint32_t kReflectionVertexShaders[4] = {0xD95758, 0xD96C78, 0xD97080, 0xD97488};
const uint32_t kReflectionPixelShaders[2] = {0xD95B18, 0xD95F48};

namespace {

// Anything at folder/relative, spelt in any letter case.
bool ExistsBelow(const std::string& folder, const std::string& relative)
{
    return platform::PathExists((folder + "/" + relative).c_str()) ||
           platform::ResolvePathCaseInsensitive(folder, relative).has_value();
}

bool ExistsAnyCase(const std::string& path)
{
    return platform::PathExists(path.c_str()) || platform::ResolvePathCaseInsensitive(path).has_value();
}

struct FilePart {
    const void* data;
    size_t size;
};

// Creates or truncates the file and writes the parts; on any failure the file is removed, so
// that no partial file passes for an extracted one later.
bool WriteWholeFile(const std::string& path, std::initializer_list<FilePart> parts)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        LOG_ERROR("Failed to create '%s' (%s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const FilePart& part : parts)
        ok = ok && (part.size == 0 || std::fwrite(part.data, 1, part.size, file) == part.size);
    // Closing comes first in the expression so that the file is closed even after a failed write,
    // and a failure to flush buffered data at close also counts.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        LOG_ERROR("Failed to write '%s' (%s); the file was removed\n", path.c_str(), std::strerror(errno));
        platform::RemoveFile(path.c_str());
    }
    return ok;
}

bool ReadWholeFileBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    // On some platforms fopen succeeds on a folder and only the reading fails, so folders are
    // refused beforehand.
    if (platform::IsFolder(path.c_str()))
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Seeks to the file offset of a retail image address; false for an address outside the image.
bool SeekToAddress(FILE* executable, uint64_t address)
{
    // The first test stops the subtraction from wrapping below zero. An address past the end of
    // the file can still seek successfully, so callers notice it by a short read.
    if (address < kRetailImageBase || address - kRetailImageBase > uint64_t(INT64_MAX))
        return false;
    return fseeko(executable, off_t(address - kRetailImageBase), SEEK_SET) == 0;
}

[[noreturn]] void InvalidShaderEntry()
{
    FATAL("Invalid magic found (shader table entry might be invalid)\n");
}

// The retail bytecode as stored: 24 bytes carrying "CTAB" at byte 8, then 16-bit words up to
// and including the first 0xFFFF. An entry that is not there, or runs to the end of the file,
// is as invalid as one without the magic.
std::vector<uint8_t> ReadRetailBytecode(FILE* executable, uint64_t address)
{
    uint8_t head[24];
    if (!SeekToAddress(executable, address) || std::fread(head, 1, sizeof head, executable) != sizeof head ||
        std::memcmp(head + 8, "CTAB", 4) != 0)
        InvalidShaderEntry();
    LOG_DEBUG("Reading shader binary at offset %llx\n", (unsigned long long)address);
    std::vector<uint8_t> code(head, head + sizeof head);
    // The end is looked for in whole words counted from the start: bytes 12 FF FF 34 are the words
    // 12 FF and FF 34 and do not end the code. The 24 head bytes are not searched, so the shortest
    // result is 26 bytes.
    for (;;) {
        uint8_t word[2];
        if (std::fread(word, 1, 2, executable) != 2)
            InvalidShaderEntry();
        code.push_back(word[0]);
        code.push_back(word[1]);
        if (word[0] == 0xFF && word[1] == 0xFF)
            return code;
    }
}

bool IsSystemShaderGroup(const std::string& group)
{
    return group == "imgui" || group == "dbg_font";
}

template <size_t N>
bool Listed(const uint32_t (&addresses)[N], uint32_t address)
{
    return std::find(addresses, addresses + N, address) != addresses + N;
}

// Unpacks a packed configuration file in place: output byte i is the XOR of input bytes 0 to i.
void UnpackRunningXor(std::vector<uint8_t>& bytes)
{
    // The accumulator equals the previous output byte, so the bytes must be taken in order: 41 03
    // 01 in hexadecimal becomes 41 42 43.
    uint8_t accumulator = 0;
    for (uint8_t& byte : bytes) {
        accumulator ^= byte;
        byte = accumulator;
    }
}

} // namespace

void ShaderTableBuilder::Add(uint64_t hashcode, const std::vector<uint8_t>& code)
{
    // The offset is the block's size before the append, so this must precede the insert: codes of
    // 100 and 40 bytes get offsets 0 and 100. No extra data is attached.
    records.push_back({hashcode, bytecode.size(), code.size(), ~0ull});
    bytecode.insert(bytecode.end(), code.begin(), code.end());
}

void ShaderTableBuilder::Clear()
{
    records.clear();
    bytecode.clear();
    extra.clear();
}

bool HasExtractedAssets(const char* folder)
{
    const std::string root = folder ? folder : "";
    for (const PackedConfigFile& file : kPackedConfigFiles) {
        if (ExistsBelow(root, file.name))
            continue;
        LogMessage("'%s' not found\n", (root + "/" + file.name).c_str());
        return false;
    }
    return true;
}

std::string GetDataFolder(const std::string& root)
{
    return root + "/" + "ruvane_data/";
}

void EnsureDirectory(const std::string& path)
{
    if (platform::PathExists(path.c_str()))
        return;
    LOG_DEBUG("'%s' does not exist yet; creating directory...\n", path.c_str());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // Success is judged by the folder being there, not by what create_directories reports; its
    // error code serves only the message.
    if (!platform::IsFolder(path.c_str()))
        LOG_ERROR("Failed to create directory '%s' (%s)\n", path.c_str(), error.message().c_str());
}

namespace {

// A skipped table is kept apart from a failed one because it must neither be counted nor fail the
// run.
enum class TableWrite { kWritten, kSkipped, kFailed };

TableWrite WriteShaderTableFile(bool overwrite, const ShaderTableBuilder& builder, const std::string& path)
{
    if (!overwrite && ExistsAnyCase(path)) {
        LOG_INFO("'%s' already exists; skipping...\n", path.c_str());
        return TableWrite::kSkipped;
    }
    const uint64_t count = builder.records.size();
    // One 8-byte count and four 8-byte fields for each record. With two records the header takes
    // 72 bytes, so codes at block offsets 0 and 100 are stored with file offsets 72 and 172.
    const uint64_t headerSize = 8 + 32 * count;
    std::vector<uint64_t> header;
    header.reserve(1 + 4 * count);
    header.push_back(count);
    for (const ShaderTableBuilder::Record& record : builder.records) {
        header.push_back(record.hashcode);
        header.push_back(record.offset + headerSize);
        header.push_back(record.size);
        // Extra data lies behind the bytecode, so its offset moves by both sizes; the all-ones
        // marker must stay as it is or it would read as an offset.
        header.push_back(record.extra == ~0ull ? ~0ull : record.extra + builder.bytecode.size() + headerSize);
    }
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table is written in host order");
    if (!WriteWholeFile(path, {{header.data(), header.size() * 8},
                               {builder.bytecode.data(), builder.bytecode.size()},
                               {builder.extra.data(), builder.extra.size()}}))
        return TableWrite::kFailed;
    LOG_INFO("Wrote shader table '%s'\n", path.c_str());
    return TableWrite::kWritten;
}

} // namespace

bool WriteShaderTable(bool overwrite, const ShaderTableBuilder& builder, const std::string& path)
{
    return WriteShaderTableFile(overwrite, builder, path) == TableWrite::kWritten;
}

void FlushShaderTable(AssetExtractionContext& context, const std::string& group, ShaderTableBuilder& builder,
                      uint32_t& tableCount)
{
    // No records, no file: this covers the call made before the first group as well as a group
    // whose rows were all passed over.
    if (!builder.records.empty()) {
        const std::string path = GetDataFolder(context.outputRoot) + "d3d9/" + group + ".bin";
        switch (WriteShaderTableFile(context.bOverwrite, builder, path)) {
        case TableWrite::kWritten: ++tableCount; break;
        case TableWrite::kSkipped: break;
        case TableWrite::kFailed: context.bWriteFailed = true; break;
        }
    }
    // Emptied whatever the outcome, so that the next group's offsets start at 0 again.
    builder.Clear();
}

void PatchTangentSpaceReflection(const ShaderDescriptor& row, std::vector<uint8_t>& bytecode)
{
    const uint32_t address = uint32_t(row.sourceOffset);
    const bool vertex = row.stage == 1 && Listed(kReflectionVertexShaders, address);
    const bool pixel = row.stage == 0 && Listed(kReflectionPixelShaders, address);
    if (!vertex && !pixel)
        return;
    // The patch works on split tokens and bytecode is replaced only at the end, so a failed patch
    // leaves the retail bytes for the table.
    shaderpatch::ShaderTokens shader = shaderpatch::SplitTokens(bytecode);
    const bool patched = vertex ? shaderpatch::PatchVertexShaderReflection(shader.tokens)
                                : shaderpatch::PatchPixelShaderReflection(shader.tokens);
    if (!patched) {
        LOG_WARN("Failed to patch tangent space reflection in shader %llx (offset %llx); keeping retail bytecode\n",
                 (unsigned long long)row.hashcode, (unsigned long long)row.sourceOffset);
        return;
    }
    bytecode = shaderpatch::JoinTokens(shader);
}

// Writes a table whenever the group name changes. With rows in the order A, B, A the second A
// would aim at the same file as the first: skipped without overwrite, replacing it with overwrite.
void ExtractShaders(AssetExtractionContext& context, FILE* executable, const std::vector<ShaderDescriptor>& rows,
                    uint32_t& tableCount)
{
    const uint32_t total = uint32_t(rows.size());
    std::string current;
    ShaderTableBuilder builder;
    for (uint32_t i = 0; i < total; ++i) {
        if (i % 100 == 0)
            LOG_INFO("Shader(s) extracted: %u/%u\n", i, total);
        const ShaderDescriptor& row = rows[i];
        const std::string group = row.family ? row.family : "";
        if (group != current) {
            FlushShaderTable(context, current, builder, tableCount);
            current = group;
        }
        std::vector<uint8_t> code;
        if (IsSystemShaderGroup(group)) {
            // For example, imgui with stage 1 reads d3d9/imgui_vs.bin in the data folder; other
            // stages take the _ps file. A file that cannot be read drops only this row from the
            // table.
            const std::string path =
                GetDataFolder(context.outputRoot) + "d3d9/" + group + (row.stage == 1 ? "_vs.bin" : "_ps.bin");
            if (!ReadWholeFileBytes(path, code)) {
                LOG_WARN("Failed to open %s shader binary (path: '%s')!\n", group.c_str(), path.c_str());
                continue;
            }
        } else if (row.sourceOffset == 0) {
            // A shader of this system's own build: there is no retail bytecode to copy.
            LOG_DEBUG("Shader %llx has no retail bytecode address; passing over\n", (unsigned long long)row.hashcode);
            continue;
        } else {
            code = ReadRetailBytecode(executable, row.sourceOffset);
            PatchTangentSpaceReflection(row, code);
        }
        builder.Add(row.hashcode, code);
    }
    // The last group has no change of name after it, so it is written here.
    FlushShaderTable(context, current, builder, tableCount);
}

// Remembers each group name once the rows move on from it; meeting such a name again means a split
// group. For A, A, B, A the set holds A when the fourth row comes, and the result is false with A
// in brokenGroup, which may be null.
bool ShaderGroupsAreContiguous(const std::vector<ShaderDescriptor>& rows, std::string* brokenGroup)
{
    std::set<std::string> finished;
    std::string current;
    for (const ShaderDescriptor& row : rows) {
        const std::string group = row.family ? row.family : "";
        if (group == current)
            continue;
        if (finished.count(group)) {
            if (brokenGroup)
                *brokenGroup = group;
            return false;
        }
        finished.insert(current);
        current = group;
    }
    return true;
}

AssetExtractionResult ExtractAssets(const AssetExtractionParams& params)
{
    ASSERT(params.pExecutablePath != nullptr);
    ASSERT(params.pOutputPath != nullptr);
    AssetExtractionResult result;
    if (!params.pExecutablePath || !params.pOutputPath)
        return result;
    LOG_DEBUG("executable: '%s'\n", params.pExecutablePath);
    LOG_DEBUG("asset_output_path: '%s'\n", params.pOutputPath);

    AssetExtractionContext context;
    context.outputRoot = params.pOutputPath;
    context.bOverwrite = params.bOverwrite;
    // Files are created later without making their folders, so the folders must exist first; they
    // are made even if the executable then fails to open.
    EnsureDirectory(context.outputRoot + "/");
    if (params.bExtractShaders)
        EnsureDirectory(GetDataFolder(context.outputRoot) + "d3d9/");

    FILE* executable = platform::IsFolder(params.pExecutablePath) ? nullptr : std::fopen(params.pExecutablePath, "rb");
    if (!executable) {
        LogMessage("Failed to open executable '%s' for read!\n", params.pExecutablePath);
        return result;
    }
    if (params.bExtractShaders)
        ExtractShaders(context, executable,
                       params.pShaderRows ? *params.pShaderRows : GetBuiltInShaderDescriptorTable().Rows(),
                       result.numShaderTables);

    bool complete = true;
    for (const PackedConfigFile& file : kPackedConfigFiles) {
        const std::string target = context.outputRoot + "/" + file.name;
        // A skipped file leaves complete as it is: a run that finds all six in place can succeed
        // with numIniFiles at 0.
        if (!params.bOverwrite && ExistsBelow(context.outputRoot, file.name)) {
            LOG_INFO("'%s' already exists; skipping...\n", target.c_str());
            continue;
        }
        const uint64_t offset = file.address - kRetailImageBase;
        const bool seeked = SeekToAddress(executable, file.address);
        LOG_INFO("Reading packed config file '%s' at offset %p...\n", file.name, reinterpret_cast<void*>(uintptr_t(offset)));
        std::vector<uint8_t> bytes(file.size, 0);
        if (!seeked || std::fread(bytes.data(), 1, bytes.size(), executable) != bytes.size()) {
            // A cut or different executable: a zero-filled file would pass for the real one.
            LOG_ERROR("Executable '%s' ends inside packed config file '%s'; not written\n", params.pExecutablePath,
                      file.name);
            complete = false;
            continue;
        }
        UnpackRunningXor(bytes);
        if (!WriteWholeFile(target, {{bytes.data(), bytes.size()}})) {
            complete = false;
            continue;
        }
        LOG_INFO("Wrote .ini to '%s'\n", target.c_str());
        ++result.numIniFiles;
    }
    std::fclose(executable);
    LogMessage("==== Summary ====\nFound and extracted %u shader table(s) and %u .ini file(s) to disk\n",
               result.numShaderTables, result.numIniFiles);
    // Shader rows passed over and files skipped do not count against success.
    result.bSuccess = complete && !context.bWriteFailed;
    return result;
}
