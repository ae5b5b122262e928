#include "support/sample_game.h"

#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

bool WriteText(const std::filesystem::path& file, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

} // namespace

bool WriteSampleGameFolder(const std::string& path)
{
    const std::filesystem::path root(path);
    std::error_code ec;
    std::filesystem::create_directories(root / "ruvane_data", ec);
    if (ec)
        return false;
    // Every subsystem adds the files it reads here as it arrives.
    return WriteText(root / "README.txt",
                     "Sample game folder generated for Ruvane's ./run; it holds synthetic data only.\n");
}

} // namespace testsupport
