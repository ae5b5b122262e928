#include "support/sample_game.h"

#include "support/db_writer.h"

#include <cstdio>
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
    bool ok = WriteText(root / "README.txt",
                        "Sample game folder generated for Ruvane's ./run; it holds synthetic data only.\n");
    // The game database: a few cars, brands, shops and packs, strings in English and French.
    ok = WriteMiniDatabase((root / "EURO" / "BNK").string(), kSampleDataBankKey) && ok;
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", unsigned((kSampleDataBankKey[i / 4] >> (8 * (i % 4))) & 0xFF));
    ok = WriteText(root / kSampleKeyFile, std::string(hex) + "\n") && ok;
    return ok;
}

} // namespace testsupport
