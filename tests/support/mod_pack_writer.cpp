/*
 * Turns a ModPackSpec into files on disk. WriteModPack builds the map and the archive in memory,
 * then writes just the parts the spec asks for, so a test can produce an incomplete pack. Existing
 * files of the same name are replaced.
 */
#include "support/mod_pack_writer.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace testsupport {

namespace {

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

} // namespace

PackFile TextFile(const std::string& path, const std::string& text)
{
    PackFile file;
    file.path = path;
    file.data.assign(text.begin(), text.end());
    return file;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    WriteBytes(path, text.data(), text.size());
}

void WriteModPack(const std::string& folder, const ModPackSpec& spec)
{
    std::filesystem::create_directories(folder);
    // Built even when neither the map nor the archive is written, because the list takes its order
    // from the records.
    const Pack pack = WritePack(spec.files, '4');
    if (spec.writeMap)
        WriteBytes(folder + "/CarPack.map", pack.map.data(), pack.map.size());
    if (spec.writeBig)
        WriteBytes(folder + "/CarPack.big", pack.big.data(), pack.big.size());
    if (spec.writeList) {
        // Records hold keys, not paths, so this leads back to the path. Paths that share a key
        // collapse to the last one: "A.txt" and "a.txt" list "a.txt" twice.
        std::map<uint32_t, std::string> byKey;
        for (const PackFile& file : spec.files)
            byKey[MapKeyOf(file.path)] = file.path;
        std::string list;
        for (const MapRecordSpec& record : pack.records)
            list += byKey[record.key] + "\n";
        WriteTextFile(folder + "/files.txt", list);
    }
    if (!spec.descriptor.empty())
        WriteTextFile(folder + "/contentdesc.xml", spec.descriptor);
}

} // namespace testsupport
