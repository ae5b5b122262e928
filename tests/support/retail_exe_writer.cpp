/*
 * Each shader and configuration block is written at its address minus the image base, and the gaps
 * between them are skipped by seeking. Block texts are padded to their table size and packed on
 * the way out. The final resize sets the file's length, whatever was written.
 */
#include "support/retail_exe_writer.h"

#include <filesystem>
#include <fstream>

namespace testsupport {

const RetailConfigBlock kRetailConfigBlocks[6] = {
    {0xF9C460, 855, "SystemPC.ini"}, {0xF9C7B8, 5291, "ZeruDU.ini"}, {0xF9DC68, 5445, "DevicesPC.ini"},
    {0xF9F1B0, 4709, "Audio.ini"},   {0xFA0418, 1031, "Replay.ini"}, {0xFA0820, 3582, "Physics.ini"},
};

std::string RetailConfigText(const RetailExe& exe, int i)
{
    const RetailConfigBlock& block = kRetailConfigBlocks[i];
    std::string text = exe.texts[i].empty() ? "; " + std::string(block.name) + " of the test executable\n" : exe.texts[i];
    // Besides padding, this cuts a longer text, so a block cannot run into the next one.
    text.resize(block.size, '\n');
    return text;
}

std::vector<uint8_t> PackRunningXor(const std::string& text)
{
    std::vector<uint8_t> packed(text.size());
    uint8_t previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each byte is combined with the previous plain byte, not the packed one: "AB" (0x41,
        // 0x42) becomes 0x41, 0x03.
        packed[i] = uint8_t(uint8_t(text[i]) ^ previous);
        previous = uint8_t(text[i]);
    }
    return packed;
}

bool WriteRetailExe(const std::string& path, const RetailExe& exe)
{
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, error);
    {
        // The enclosing braces close the stream, and so flush it, before the length is set.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        auto put = [&out](uint64_t address, const std::vector<uint8_t>& bytes) {
            out.seekp(std::streamoff(address - kRetailExeImageBase));
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
        for (const RetailExeShader& shader : exe.shaders)
            put(shader.address, shader.bytes);
        for (int i = 0; i < 6; ++i)
            put(kRetailConfigBlocks[i].address, PackRunningXor(RetailConfigText(exe, i)));
        if (!out)
            return false;
    }
    std::filesystem::resize_file(path, exe.cutAt ? exe.cutAt : kRetailExeSize, error);
    return !error;
}

} // namespace testsupport
