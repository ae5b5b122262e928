#pragma once
// The settings of the configuration that the file services read: the resource root put in
// front of every relative retail data name, the DVD root, and the boot-data-first switch.
// The configuration service writes them when it reads its command files.

#include <string>

struct FileServiceSettings {
    std::string resPath = "EURO/BNK/";
    std::string dvdPath;
    bool useDvdPath = false;
    bool searchInBootFirst = true;

    // The resource root in use (the DVD root when selected).
    const std::string& ResourceRoot() const { return useDvdPath ? dvdPath : resPath; }
};

FileServiceSettings& GetFileServiceSettings();
