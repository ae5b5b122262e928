#pragma once
// Writes mod pack folders for tests: "CarPack.map" and "CarPack.big" built like the mod
// packer builds them, "files.txt" in map record order, and an optional "contentdesc.xml".

#include "support/map_writer.h"

#include <string>
#include <vector>

namespace testsupport {

struct ModPackSpec {
    std::vector<PackFile> files;
    bool writeMap = true;
    bool writeBig = true;
    bool writeList = true;
    std::string descriptor; // written as "contentdesc.xml" when not empty
};

// A pack file whose content is the text.
PackFile TextFile(const std::string& path, const std::string& text);

// Writes the pack's files into folder (created with its parents).
void WriteModPack(const std::string& folder, const ModPackSpec& spec);

// Writes one text file, creating its folder.
void WriteTextFile(const std::string& path, const std::string& text);

} // namespace testsupport
